// Frame headers and layers: frame information, layer count and sizes, and splitting and joining, on any
// bytes. Whatever splits must join back to the same bytes.
#include <algorithm>
#include <cstring>

#include "fuzz/zrlib/ZRLibFuzzUtil.h"

using namespace zrfuzz;

namespace {

void Check(const Bytes &input) {
  const size_t size = input.size();
  const uint8_t *p = input.data();
  int32_t w = -1, h = -1, format = 0, id = 0, type = -1, payloadSize = -1;
  uint8_t kind = 9;
  const void *payload = nullptr;
  int32_t rc = zrlib_getFrameInfo2(p, uint32_t(size), &w, &h, &format, &id, &kind, &type, &payload, &payloadSize);
  TCZRMemBuffer buf = Buffer(p, size);
  int32_t layers = zrlib_getLayerCount(&buf);
  if (rc == ZRLIB_OK) {
    ZRFUZZ_CHECK(w >= 1 && w <= ZRLIB_MAX_SIDE && h >= 1 && h <= ZRLIB_MAX_SIDE);
    ZRFUZZ_CHECK(format >= 0 && format < 0x8000 && kind <= 1 && (type == 0 || type == 1));
    ZRFUZZ_CHECK(payload == p + 112 && payloadSize >= 0 && size_t(payloadSize) <= size - 112);
    ZRFUZZ_CHECK(layers >= 1 && layers <= 4);
    // Sizes into arrays of exactly the capacity.
    for (int32_t capacity = 1; capacity <= 4; ++capacity) {
      std::vector<int32_t> sizes(size_t(capacity), -1);
      int32_t n = zrlib_getLayerSizes(&buf, sizes.data(), capacity);
      ZRFUZZ_CHECK(n == std::min(capacity, layers));
    }
  } else {
    ZRFUZZ_CHECK(format == -1 && w == 0 && h == 0 && payloadSize == 0 && payload == p && layers == 0);
  }

  Blob parts[4];
  int32_t count = zrlib_decomposeToLayers(&buf, &parts[0], &parts[1], &parts[2], &parts[3], &WriteBlob);
  if (count > 0) {
    ZRFUZZ_CHECK(rc == ZRLIB_OK && count <= layers);
    int first = 0;
    while (parts[first].Calls == 0) ++first;
    if (first == 0) {
      std::vector<TCZRMemBuffer> bufs;
      for (int i = 0; i < count; ++i) bufs.push_back(Buffer(parts[i].Data.data(), parts[i].Data.size()));
      std::vector<PCZRMemBuffer> ptrs;
      for (auto &b : bufs) ptrs.push_back(&b);
      Blob joined;
      ZRFUZZ_CHECK(zrlib_composeFromLayers(&joined, &WriteBlob, ptrs.data(), count) == ZRLIB_OK);
      ZRFUZZ_CHECK(joined.Data == input);
    }
  } else {
    for (auto &b : parts) ZRFUZZ_CHECK(b.Calls == 0);
  }

  // The input cut in two, joined as two layers.
  if (size >= 2) {
    size_t cut = (size_t(p[0]) | size_t(p[1]) << 8) % size;
    TCZRMemBuffer halves[2] = {Buffer(p, cut), Buffer(p + cut, size - cut)};
    PCZRMemBuffer ptrs[2] = {&halves[0], &halves[1]};
    Blob joined;
    if (zrlib_composeFromLayers(&joined, &WriteBlob, ptrs, 2) == ZRLIB_OK) {
      TCZRMemBuffer j = Buffer(joined.Data.data(), joined.Data.size());
      ZRFUZZ_CHECK(zrlib_getLayerCount(&j) >= 2);
    } else {
      ZRFUZZ_CHECK(joined.Calls == 0);
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Copies of exactly the input's size, so that any read past them shows; once as it is and once with the
  // checksum made right.
  Check(Bytes(data, data + size));
  Check(WithChecksum(data, size));
  return 0;
}
