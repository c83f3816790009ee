#include "lists/ZRHeap.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/win/SysUtils.h"


// Each block carries a header that links it into its heap's list; the header keeps the payload aligned
// to 16 bytes.
struct alignas(16) TZRHeap::Block {
  Block *Prev;
  Block *Next;
};

namespace {
constexpr int64_t kMaxHeapSize = int64_t(1) << 46;

[[noreturn]] void RaiseOutOfMemory() { throw EOutOfMemory("Out of memory"); }

std::atomic<TZRHeapFailureProc> gHeapFailureProc{nullptr};

void ReportFailure(const char *ACall, const void *APtr, int64_t ASize, uint32_t AError) {
  if (TZRHeapFailureProc proc = gHeapFailureProc.load(std::memory_order_acquire))
    proc(ACall, APtr, ASize, static_cast<int32_t>(AError));
}

void *PayloadOf(void *b) { return static_cast<uint8_t *>(b) + sizeof(TZRHeap::Block); }
} // namespace

void SetHeapFailureProc(TZRHeapFailureProc AProc) { gHeapFailureProc.store(AProc, std::memory_order_release); }

TZRHeap::TZRHeap(int32_t AInitialSize) {
  if (AInitialSize < 0 || AInitialSize > kMaxHeapSize) {
    ReportFailure("HeapCreate", nullptr, AInitialSize, ERROR_INVALID_PARAMETER);
    RaiseOutOfMemory();
  }
}

TZRHeap::~TZRHeap() {
  Block *b = FHead;
  while (b) {
    Block *next = b->Next;
    std::free(b);
    b = next;
  }
}

void *TZRHeap::AllocMem(int32_t ASize) {
  if (ASize == 0) return nullptr;
  {
    std::lock_guard g(FLock);
    Block *b = nullptr;
    if (ASize > 0 && FFailNext <= 0)
      b = static_cast<Block *>(std::malloc(sizeof(Block) + static_cast<size_t>(ASize)));
    if (FFailNext > 0) --FFailNext;
    if (b) {
      b->Prev = nullptr;
      b->Next = FHead;
      if (FHead) FHead->Prev = b;
      FHead = b;
      ++FCount;
      return PayloadOf(b);
    }
  }
  // Reported outside the lock and with nothing of the heap touched afterwards: the failure procedure may
  // call back into this heap, or drop the last reference to it.
  ReportFailure("HeapAlloc", nullptr, ASize, ASize < 0 ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY);
  RaiseOutOfMemory();
}

void TZRHeap::ReallocMem(void *&APtr, int32_t ANewSize) {
  if (!APtr) {
    APtr = AllocMem(ANewSize);
    return;
  }
  if (ANewSize == 0) {
    FreeMem(APtr);
    APtr = nullptr;
    return;
  }
  {
    std::lock_guard g(FLock);
    Block *old = reinterpret_cast<Block *>(static_cast<uint8_t *>(APtr) - sizeof(Block));
    Block *b = nullptr;
    if (ANewSize > 0 && FFailNext <= 0)
      b = static_cast<Block *>(std::realloc(old, sizeof(Block) + static_cast<size_t>(ANewSize)));
    if (FFailNext > 0) --FFailNext;
    if (b) {
      if (b != old) {
        if (b->Prev) b->Prev->Next = b;
        else FHead = b;
        if (b->Next) b->Next->Prev = b;
      }
      APtr = PayloadOf(b);
      return;
    }
  }
  // As in AllocMem: reported outside the lock; APtr keeps its block.
  ReportFailure("HeapReAlloc", APtr, ANewSize, ANewSize < 0 ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY);
  RaiseOutOfMemory();
}

void TZRHeap::FreeMem(void *APtr) {
  if (!APtr) return;
  std::lock_guard g(FLock);
  Block *b = reinterpret_cast<Block *>(static_cast<uint8_t *>(APtr) - sizeof(Block));
  if (b->Prev) b->Prev->Next = b->Next;
  else FHead = b->Next;
  if (b->Next) b->Next->Prev = b->Prev;
  --FCount;
  std::free(b);
}

size_t TZRHeap::BlockCount() {
  std::lock_guard g(FLock);
  return FCount;
}

void *TZRDefaultHeap::AllocMem(int32_t ASize) {
  if (ASize == 0) return nullptr;
  if (ASize < 0) RaiseOutOfMemory();
  void *p = std::malloc(static_cast<size_t>(ASize));
  if (!p) RaiseOutOfMemory();
  return p;
}

void TZRDefaultHeap::ReallocMem(void *&APtr, int32_t ANewSize) {
  if (!APtr) {
    APtr = AllocMem(ANewSize);
    return;
  }
  if (ANewSize == 0) {
    std::free(APtr);
    APtr = nullptr;
    return;
  }
  if (ANewSize < 0) RaiseOutOfMemory();
  void *p = std::realloc(APtr, static_cast<size_t>(ANewSize));
  if (!p) RaiseOutOfMemory();
  APtr = p;
}

void TZRDefaultHeap::FreeMem(void *APtr) { std::free(APtr); }

ZRPtr<IZRHeap> TZRDefaultHeap::GetDefaultHeap() {
  // Made on first use; never freed, so blocks handed out during static destruction stay valid.
  static IZRHeap *const heap = [] {
    IZRHeap *h = new TZRDefaultHeap();
    h->AddRef();
    return h;
  }();
  return ZRPtr<IZRHeap>(heap);
}

ZRPtr<IZRHeap> CreateZRHeap(int32_t AInitialSize) { return MakeZR<IZRHeap, TZRHeap>(AInitialSize); }
ZRPtr<IZRHeap> GetDefaultZRHeap() { return TZRDefaultHeap::GetDefaultHeap(); }

// ---- TZRHeapMem ------------------------------------------------------------------------------------------

TZRHeapMem::TZRHeapMem(ZRPtr<IZRHeap> AHeap, int32_t ASize) : FHeap(std::move(AHeap)) {
  // Every later allocation goes to the heap: a descriptor without one could only fail later, on first use.
  if (!FHeap) throw EArgumentException("TZRHeapMem: heap is nil");
  // A negative size goes to the heap too, which refuses it: a descriptor that kept it would let a stream
  // over it place its position before the block.
  if (ASize != 0) FPtr = FHeap->AllocMem(ASize);
  FSize = ASize;
}

TZRHeapMem::TZRHeapMem(TZRHeapMem &&o) noexcept
    : FHeap(std::move(o.FHeap)), FPtr(std::exchange(o.FPtr, nullptr)), FSize(std::exchange(o.FSize, 0)) {}

TZRHeapMem &TZRHeapMem::operator=(TZRHeapMem &&o) noexcept {
  if (this != &o) {
    Destroy();
    FHeap = std::move(o.FHeap);
    FPtr = std::exchange(o.FPtr, nullptr);
    FSize = std::exchange(o.FSize, 0);
  }
  return *this;
}

void TZRHeapMem::Alloc(int32_t ASize) {
  FPtr = FHeap->AllocMem(ASize);
  FSize = ASize;
}

void TZRHeapMem::Realloc(int32_t ASize) {
  if (ASize == FSize) return;
  void *p = FPtr;
  FHeap->ReallocMem(p, ASize); // raises and leaves FPtr/FSize when refused
  FPtr = p;
  FSize = ASize;
}

void TZRHeapMem::FreeMem() {
  if (FPtr) {
    FHeap->FreeMem(FPtr);
    FPtr = nullptr;
    FSize = 0;
  }
}

void TZRHeapMem::Destroy() {
  FreeMem();
  FHeap = nullptr;
}

// ---- TZRHeapMemoryStream -------------------------------------------------------------------------------

TZRHeapMemoryStream::TZRHeapMemoryStream(ZRPtr<IZRHeap> AHeap, int32_t ASize) : FHeapMem(std::move(AHeap), ASize) {}

int32_t TZRHeapMemoryStream::Read(void *ABuffer, int32_t ACount) {
  if (!ABuffer && ACount > 0) throw EArgumentException("Heap memory stream: buffer is nil");
  int64_t n = std::min<int64_t>(ACount, static_cast<int64_t>(FHeapMem.FSize) - FPosition);
  if (n <= 0) return 0;
  memcpy(ABuffer, static_cast<uint8_t *>(FHeapMem.FPtr) + FPosition, static_cast<size_t>(n));
  FPosition += static_cast<int32_t>(n);
  return static_cast<int32_t>(n);
}

int32_t TZRHeapMemoryStream::Write(const void *ABuffer, int32_t ACount) {
  if (ACount <= 0) return 0;
  if (!ABuffer) throw EArgumentException("Heap memory stream: buffer is nil");
  int64_t end = static_cast<int64_t>(FPosition) + ACount;
  if (end > INT32_MAX) throw EWriteError("Stream write error");
  if (end > FHeapMem.FSize) FHeapMem.Realloc(static_cast<int32_t>(end));
  memcpy(static_cast<uint8_t *>(FHeapMem.FPtr) + FPosition, ABuffer, static_cast<size_t>(ACount));
  FPosition = static_cast<int32_t>(end);
  return ACount;
}

int64_t TZRHeapMemoryStream::Seek(int64_t AOffset, uint16_t AOrigin) {
  // The base is 0..2^31 - 1, so a sum that overflows comes from an offset far beyond the end: it is taken
  // as the largest position and clamped to the size like any other.
  auto from = [AOffset](int64_t ABase) {
    int64_t pos;
    return __builtin_add_overflow(ABase, AOffset, &pos) ? INT64_MAX : pos;
  };
  int64_t pos = FPosition;
  switch (AOrigin) {
  case soFromBeginning: pos = AOffset; break;
  case soFromCurrent: pos = from(FPosition); break;
  case soFromEnd: pos = from(FHeapMem.FSize); break;
  default: break;
  }
  if (pos < 0) pos = 0;
  if (pos > FHeapMem.FSize) pos = FHeapMem.FSize;
  FPosition = static_cast<int32_t>(pos);
  return FPosition;
}

void TZRHeapMemoryStream::SetSize(int64_t ANewSize) {
  if (ANewSize < 0 || ANewSize > INT32_MAX) throw EStreamError("Stream write error");
  FHeapMem.Realloc(static_cast<int32_t>(ANewSize));
  if (ANewSize < FPosition) FPosition = static_cast<int32_t>(ANewSize);
}

void TZRHeapMemoryStream::SaveToStream(TStream &AStream) {
  if (FHeapMem.FSize > 0) AStream.WriteBuffer(FHeapMem.FPtr, FHeapMem.FSize);
}

TZRHeapMem TZRHeapMemoryStream::ReleaseMem() {
  TZRHeapMem released = std::move(FHeapMem);
  FHeapMem.FHeap = released.FHeap;
  return released;
}
