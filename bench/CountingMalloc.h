// Heap-allocation counting for a benchmark program: malloc, calloc, realloc and the aligned allocations of the
// whole process (the program's, the libraries' and ffmpeg's, on every thread) are counted here and passed on to
// the C library's own entry points. The definitions replace the C library's, so exactly one source file of a
// program includes this header.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace countingmalloc {
inline std::atomic<uint64_t> gAllocations{0};
inline void Count() { gAllocations.fetch_add(1, std::memory_order_relaxed); }
} // namespace countingmalloc

// The allocations counted so far.
inline uint64_t HeapAllocations() { return countingmalloc::gAllocations.load(std::memory_order_relaxed); }

extern "C" {
__attribute__((visibility("default"))) void *malloc(size_t ASize) __THROW {
  countingmalloc::Count();
  return __libc_malloc(ASize);
}
__attribute__((visibility("default"))) void *calloc(size_t ACount, size_t ASize) __THROW {
  countingmalloc::Count();
  return __libc_calloc(ACount, ASize);
}
__attribute__((visibility("default"))) void *realloc(void *APtr, size_t ASize) __THROW {
  countingmalloc::Count();
  return __libc_realloc(APtr, ASize);
}
__attribute__((visibility("default"))) void free(void *APtr) __THROW { __libc_free(APtr); }
__attribute__((visibility("default"))) void *memalign(size_t AAlignment, size_t ASize) __THROW {
  countingmalloc::Count();
  return __libc_memalign(AAlignment, ASize);
}
__attribute__((visibility("default"))) void *aligned_alloc(size_t AAlignment, size_t ASize) __THROW {
  return memalign(AAlignment, ASize);
}
__attribute__((visibility("default"))) int posix_memalign(void **AResult, size_t AAlignment, size_t ASize) __THROW {
  if (AAlignment < sizeof(void *) || (AAlignment & (AAlignment - 1)) != 0) return EINVAL;
  void *p = memalign(AAlignment, ASize);
  if (!p) return ENOMEM;
  *AResult = p;
  return 0;
}
}
