// The balance counts of the display programs: how many records of one kind the resource manager holds that are
// not deleted.
#pragma once
#include <cstdint>

namespace displayfuzz {

// AGet(i) answers the manager's i-th record of a kind, nil past the last.
template <class Get>
int64_t LiveRecords(Get AGet) {
  int64_t n = 0;
  for (int32_t i = 0;; ++i) {
    auto *r = AGet(i);
    if (!r) return n;
    n += !r->Deleted;
  }
}

} // namespace displayfuzz
