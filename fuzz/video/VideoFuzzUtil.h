// Shared pieces of the video fuzz targets: the input as a memory block of exactly its size, and a check
// that aborts so that the fuzzer and the replay report a broken promise as a crash.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lists/ZRMem.h"

#define VIDEOFUZZ_CHECK(cond)                                                                                 \
  do {                                                                                                        \
    if (!(cond)) {                                                                                            \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                                \
      abort();                                                                                                \
    }                                                                                                         \
  } while (0)

namespace videofuzz {

using Bytes = std::vector<uint8_t>;

// A heap block holding a copy of the input, so that a read past its end shows under the address sanitizer.
inline ZRPtr<IZRMem> BlockOf(const uint8_t *AData, size_t ASize) {
  ZRPtr<IZRMem> mem = NewZRMem();
  CopyToZRMem(mem, AData, int32_t(ASize));
  return mem;
}

inline Bytes BytesOf(const ZRPtr<IZRMem> &AMem) {
  const auto *p = static_cast<const uint8_t *>(AMem->GetMemory());
  return p != nullptr ? Bytes(p, p + AMem->GetSize()) : Bytes();
}

// Largest input the targets take; the formats' own limits lie far below it.
constexpr size_t MaxInput = 1 << 22;

} // namespace videofuzz
