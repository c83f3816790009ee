// The allocation functions of every test program, replaced so that tests/AllocFailure.h can fail the calling
// thread's Nth allocation. Unarmed they only pass on: operator new to malloc, and (without a sanitizer)
// malloc, calloc and realloc to the C library's own entry points, so every allocator in the process stays the
// C library's and memory may be freed by any of its functions.
#include "tests/AllocFailureCore.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KV_SANITIZED 1
#endif
#endif

#include <dlfcn.h>

#ifndef KV_SANITIZED
#include <link.h>
#include <sys/auxv.h>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
}
#endif

namespace {

// Constant-initialised, so reading it needs no allocation and no guard, even inside malloc.
using TThreadState = test_support::alloc_failure::TThreadState;
__attribute__((tls_model("initial-exec"))) thread_local TThreadState tState{0, 0, false};

#ifndef KV_SANITIZED
// Code whose allocations the hook leaves alone, uncounted: the C library registers a thread-local's destructor
// at its first use, and the loader makes a thread's thread-local storage, with allocations whose failure ends
// the process or that no code of ours can answer. Filled before main, read-only afterwards.
struct TCodeRange {
  uintptr_t Begin, End;
};
constexpr int kMaxExemptRanges = 8;
TCodeRange gExempt[kMaxExemptRanges];
int gExemptCount = 0;

void AddExempt(uintptr_t ABegin, uintptr_t AEnd) {
  if (gExemptCount < kMaxExemptRanges) gExempt[gExemptCount++] = {ABegin, AEnd};
}

// The loader is the object loaded at the auxiliary vector's base address; its executable segments count.
int AddLoaderCode(dl_phdr_info *AInfo, size_t, void *ABase) noexcept {
  if (AInfo->dlpi_addr != *static_cast<uintptr_t *>(ABase)) return 0;
  for (int i = 0; i < AInfo->dlpi_phnum; ++i) {
    const auto &ph = AInfo->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X))
      AddExempt(AInfo->dlpi_addr + ph.p_vaddr, AInfo->dlpi_addr + ph.p_vaddr + ph.p_memsz);
  }
  return 1;
}

const bool gExemptFound = [] {
  uintptr_t base = getauxval(AT_BASE);
  if (base != 0) dl_iterate_phdr(&AddLoaderCode, &base);
  if (void *f = dlsym(RTLD_DEFAULT, "__cxa_thread_atexit_impl")) {
    Dl_info info;
    ElfW(Sym) *sym = nullptr;
    if (dladdr1(f, &info, reinterpret_cast<void **>(&sym), RTLD_DL_SYMENT) && sym && sym->st_size > 0)
      AddExempt(reinterpret_cast<uintptr_t>(f), reinterpret_cast<uintptr_t>(f) + sym->st_size);
  }
  return gExemptCount > 0;
}();

bool IsExempt(const void *ACaller) {
  const auto a = reinterpret_cast<uintptr_t>(ACaller);
  for (int i = 0; i < gExemptCount; ++i)
    if (a >= gExempt[i].Begin && a < gExempt[i].End) return true;
  return false;
}
#else
bool IsExempt(const void *) { return false; }
#endif

// Whether this allocation, made from ACaller's code, is the armed one; counts it when the thread is armed.
inline bool FailThisOne(const void *ACaller = nullptr) {
  auto &s = tState;
  if (s.Countdown == 0) return false;
  if (ACaller && IsExempt(ACaller)) return false;
  ++s.Allocations;
  if (--s.Countdown != 0) return false;
  s.Hit = true;
  return true;
}

// Without a sanitizer operator new takes its memory from malloc below, which counts (and fails) it; under a
// sanitizer it counts itself.
inline bool NewFails() {
#ifdef KV_SANITIZED
  return FailThisOne();
#else
  return false;
#endif
}

void *NewOrThrow(size_t ASize) {
  if (NewFails()) throw std::bad_alloc();
  void *p = std::malloc(ASize ? ASize : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void *NewOrNull(size_t ASize) noexcept {
  if (NewFails()) return nullptr;
  return std::malloc(ASize ? ASize : 1);
}

void *AlignedNewOrNull(size_t ASize, std::align_val_t AAlign) noexcept {
  if (FailThisOne()) return nullptr;
  size_t a = static_cast<size_t>(AAlign);
  if (a < sizeof(void *)) a = sizeof(void *);
  void *p = nullptr;
  if (posix_memalign(&p, a, ASize ? ASize : 1) != 0) return nullptr;
  return p;
}

void *AlignedNewOrThrow(size_t ASize, std::align_val_t AAlign) {
  if (void *p = AlignedNewOrNull(ASize, AAlign)) return p;
  throw std::bad_alloc();
}
} // namespace

namespace test_support::alloc_failure {
TThreadState &State() { return tState; }
bool FailsMalloc() {
#ifdef KV_SANITIZED
  return false;
#else
  return true;
#endif
}
} // namespace test_support::alloc_failure

// A library that does not survive every failed allocation inside it (fontconfig) brackets its calls with
// this: while inside, the thread's countdown is put aside, so those allocations are neither counted nor
// failed and the failure loops judge only our code. Declared weak where it is called, so that programs
// without this hook call nothing.
namespace {
__attribute__((tls_model("initial-exec"))) thread_local uint64_t tSetAside = 0;
__attribute__((tls_model("initial-exec"))) thread_local int tLeftAlone = 0;
} // namespace
extern "C" __attribute__((visibility("default"))) void KvLeaveAllocationsAlone(bool AEnter) {
  auto &s = tState;
  if (AEnter) {
    if (tLeftAlone++ == 0) tSetAside = std::exchange(s.Countdown, 0);
  } else if (tLeftAlone > 0 && --tLeftAlone == 0) {
    s.Countdown = std::exchange(tSetAside, 0);
  }
}

// What a library's static initialisers allocate while the loader loads it is left alone as well: an initialiser
// whose allocation fails raises out of the loader's own code, which leaves the library half made and in the
// process, and no code of ours could answer it. Every dlopen of the program passes through here; the
// sanitizers' own dlopen (which keeps their view of the loaded modules) comes next where there is one.
#if defined(__clang__) && defined(KV_SANITIZED)
extern "C" __attribute__((weak)) void *__interceptor_dlopen(const char *, int);
#endif
extern "C" __attribute__((visibility("default"))) void *dlopen(const char *AFile, int AMode) __THROWNL {
  using TDlopen = void *(*)(const char *, int);
  KvLeaveAllocationsAlone(true);
  static const TDlopen next = [] {
#if defined(__clang__) && defined(KV_SANITIZED)
    if (&__interceptor_dlopen) return &__interceptor_dlopen;
#endif
    return reinterpret_cast<TDlopen>(dlsym(RTLD_NEXT, "dlopen"));
  }();
  void *handle = next ? next(AFile, AMode) : nullptr;
  KvLeaveAllocationsAlone(false);
  return handle;
}

void *operator new(size_t ASize) { return NewOrThrow(ASize); }
void *operator new[](size_t ASize) { return NewOrThrow(ASize); }
void *operator new(size_t ASize, const std::nothrow_t &) noexcept { return NewOrNull(ASize); }
void *operator new[](size_t ASize, const std::nothrow_t &) noexcept { return NewOrNull(ASize); }
void *operator new(size_t ASize, std::align_val_t AAlign) { return AlignedNewOrThrow(ASize, AAlign); }
void *operator new[](size_t ASize, std::align_val_t AAlign) { return AlignedNewOrThrow(ASize, AAlign); }
void *operator new(size_t ASize, std::align_val_t AAlign, const std::nothrow_t &) noexcept {
  return AlignedNewOrNull(ASize, AAlign);
}
void *operator new[](size_t ASize, std::align_val_t AAlign, const std::nothrow_t &) noexcept {
  return AlignedNewOrNull(ASize, AAlign);
}
void operator delete(void *APtr) noexcept { std::free(APtr); }
void operator delete[](void *APtr) noexcept { std::free(APtr); }
void operator delete(void *APtr, size_t) noexcept { std::free(APtr); }
void operator delete[](void *APtr, size_t) noexcept { std::free(APtr); }
void operator delete(void *APtr, const std::nothrow_t &) noexcept { std::free(APtr); }
void operator delete[](void *APtr, const std::nothrow_t &) noexcept { std::free(APtr); }
void operator delete(void *APtr, std::align_val_t) noexcept { std::free(APtr); }
void operator delete[](void *APtr, std::align_val_t) noexcept { std::free(APtr); }
void operator delete(void *APtr, size_t, std::align_val_t) noexcept { std::free(APtr); }
void operator delete[](void *APtr, size_t, std::align_val_t) noexcept { std::free(APtr); }
void operator delete(void *APtr, std::align_val_t, const std::nothrow_t &) noexcept { std::free(APtr); }
void operator delete[](void *APtr, std::align_val_t, const std::nothrow_t &) noexcept { std::free(APtr); }

// Weak, so that a program that counts allocations its own way (tests/zrdata/MemoryTest.cpp) keeps its own.
#ifndef KV_SANITIZED
extern "C" {
// A failure answers as the C library's does: null, with errno ENOMEM (some callers assert on it).
__attribute__((visibility("default"), weak)) void *malloc(size_t ASize) __THROW {
  if (FailThisOne(__builtin_return_address(0))) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(ASize);
}
__attribute__((visibility("default"), weak)) void *calloc(size_t ACount, size_t ASize) __THROW {
  if (FailThisOne(__builtin_return_address(0))) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(ACount, ASize);
}
__attribute__((visibility("default"), weak)) void *realloc(void *APtr, size_t ASize) __THROW {
  // A shrink to zero frees and allocates nothing; only a real allocation may fail.
  if (ASize != 0 && FailThisOne(__builtin_return_address(0))) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(APtr, ASize);
}
}
#endif
