// The memory-mapped store driven by any sequence of appends, reads and write-offset moves at any positions
// and counts, checked against a plain byte array: everything inside the store reads back as written,
// everything reaching past its end fails without touching memory.
#include <algorithm>

#include "fuzz/video/VideoFuzzUtil.h"
#include "video/ZRMMFContainer.h"

using namespace videofuzz;

namespace {
struct Reader {
  const uint8_t *P;
  size_t N, At = 0;
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(At < N ? P[At++] : 0) << (8 * i);
    return v;
  }
  uint8_t U8() { return At < N ? P[At++] : 0; }
  bool Done() const { return At >= N; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  Reader in{data, size};
  const uint32_t storeSize = in.U32() % (1u << 18);
  ZRPtr<IZRMMFContainer> store = NewMMFContainer(int32_t(storeSize));
  Bytes model(storeSize, 0);
  int64_t offset = 0;
  for (int op = 0; op < 64 && !in.Done(); ++op) {
    const uint8_t kind = in.U8() % 4;
    // Counts mostly small, positions anywhere, with a bias to the store's end.
    uint32_t a = in.U32(), b = in.U32();
    if (a & 0x80000000u) a = storeSize - (a & 0xFF);
    b = (b & 0x80000000u) ? b : b % 5000;
    switch (kind) {
    case 0: { // append b bytes
      Bytes content(std::min<uint32_t>(b, 1u << 20), uint8_t(op + 1));
      uint32_t position = 0;
      const bool fits = b <= (1u << 20) && offset >= 0 && offset + int64_t(b) <= int64_t(storeSize);
      if (b > (1u << 20)) break;
      const bool ok = store->AddContent(content.data(), b, position);
      VIDEOFUZZ_CHECK(ok == fits);
      if (ok) {
        VIDEOFUZZ_CHECK(int64_t(position) == offset);
        std::copy(content.begin(), content.end(), model.begin() + offset);
        offset += b;
      }
      VIDEOFUZZ_CHECK(store->GetWriteOffset() == offset);
      break;
    }
    case 1: { // read b bytes at a
      if (b > (1u << 20)) break;
      Bytes out(b);
      const bool fits = int64_t(a) + int64_t(b) <= int64_t(storeSize);
      VIDEOFUZZ_CHECK(store->GetContent(a, b, out.data()) == fits);
      if (fits) VIDEOFUZZ_CHECK(std::equal(out.begin(), out.end(), model.begin() + a));
      break;
    }
    case 2: { // map b bytes at a and unmap
      void *view = nullptr;
      const bool fits = int64_t(a) + int64_t(b) <= int64_t(storeSize);
      VIDEOFUZZ_CHECK(store->MapRead(a, b, view) == fits);
      if (fits && b > 0) VIDEOFUZZ_CHECK(memcmp(view, model.data() + a, std::min<uint32_t>(b, 64)) == 0);
      VIDEOFUZZ_CHECK(store->UnMap(view));
      break;
    }
    default: // move the write offset anywhere, also past the end; one before the start is refused
      store->SetWriteOffset(int64_t(int32_t(a)));
      if (int32_t(a) >= 0) offset = int64_t(int32_t(a));
      VIDEOFUZZ_CHECK(store->GetWriteOffset() == offset);
      VIDEOFUZZ_CHECK(store->GetFreeSize() == int64_t(storeSize) - offset);
      break;
    }
  }
  return 0;
}
