// Private heaps: an allocator interface with an arena implementation that releases every block it
// handed out when it goes, the default heap over the general allocator, a block bound to its heap and
// a stream over one such block.
#pragma once
#include <cstdint>
#include <mutex>

#include "platform/win/Classes.h"
#include "platform/win/Interface.h"

// The lists sit below the runtime, so a refused heap call cannot write the debug log itself: it reports through
// this hook, which the runtime's start list sets (RegisterRuntimeUnits) to write the log line. ACall names the
// heap call ("HeapCreate", "HeapAlloc", "HeapReAlloc"), APtr is the block being resized (nullptr otherwise),
// ASize the bytes asked for and AError the system's error code. Unset, a failure is only raised.
using TZRHeapFailureProc = void (*)(const char *ACall, const void *APtr, int64_t ASize, int32_t AError);
void SetHeapFailureProc(TZRHeapFailureProc AProc);

class IZRHeap : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{862B4488-2193-4761-9BB9-6D01651E56DA}");
  // nullptr for 0 bytes; raises EOutOfMemory when the heap cannot serve the request.
  virtual void *AllocMem(int32_t ASize) = 0;
  // nullptr grows from nothing; size 0 frees and sets APtr to nullptr. On failure APtr keeps its block.
  virtual void ReallocMem(void *&APtr, int32_t ANewSize) = 0;
  virtual void FreeMem(void *APtr) = 0;
};

// An arena: blocks are kept on a list, so destroying the heap frees every block still allocated.
// Thread-safe (serialised by the heap's own lock).
class TZRHeap : public TInterfacedObject, public virtual IZRHeap {
public:
  // Raises EOutOfMemory when AInitialSize is refused (negative, or more than the address space allows).
  explicit TZRHeap(int32_t AInitialSize);
  ~TZRHeap() override;
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRHeap)

  void *AllocMem(int32_t ASize) override;
  void ReallocMem(void *&APtr, int32_t ANewSize) override;
  void FreeMem(void *APtr) override;

  // Blocks now allocated (for tests and diagnostics).
  size_t BlockCount();

  // Test hook: makes the next allocations fail as if the system refused them.
  void FailNextAllocationsForTesting(int ACount) { FFailNext = ACount; }

  struct Block;

private:
  std::mutex FLock;
  Block *FHead = nullptr;
  size_t FCount = 0;
  int FFailNext = 0;
};

class TZRDefaultHeap : public TInterfacedObject, public virtual IZRHeap {
public:
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRHeap)
  void *AllocMem(int32_t ASize) override;
  void ReallocMem(void *&APtr, int32_t ANewSize) override;
  void FreeMem(void *APtr) override;
  static ZRPtr<IZRHeap> GetDefaultHeap();
};

ZRPtr<IZRHeap> CreateZRHeap(int32_t AInitialSize);
ZRPtr<IZRHeap> GetDefaultZRHeap();

// One block bound to the heap it came from. Moving hands the block over; it cannot be copied, since a
// copy would free it twice.
struct TZRHeapMem {
  ZRPtr<IZRHeap> FHeap;
  void *FPtr = nullptr;
  int32_t FSize = 0;

  TZRHeapMem() = default;
  // Raises the heap's out-of-memory error for a size the heap refuses, a negative one included, and
  // EArgumentException "TZRHeapMem: heap is nil" for a nil heap.
  explicit TZRHeapMem(ZRPtr<IZRHeap> AHeap, int32_t ASize = 0);
  TZRHeapMem(const TZRHeapMem &) = delete;
  TZRHeapMem &operator=(const TZRHeapMem &) = delete;
  TZRHeapMem(TZRHeapMem &&o) noexcept;
  TZRHeapMem &operator=(TZRHeapMem &&o) noexcept;
  ~TZRHeapMem() { Destroy(); }

  void Alloc(int32_t ASize);
  // Keeps the old block and size when the heap refuses.
  void Realloc(int32_t ASize);
  void FreeMem();
  void Destroy();
};

class TZRHeapMemoryStream : public TStream {
public:
  // A nil heap is refused as TZRHeapMem refuses it.
  TZRHeapMemoryStream(ZRPtr<IZRHeap> AHeap, int32_t ASize);
  ~TZRHeapMemoryStream() override = default;

  // A nil buffer with a positive count raises EArgumentException "Heap memory stream: buffer is nil" before
  // anything changes.
  int32_t Read(void *ABuffer, int32_t ACount) override;
  int32_t Write(const void *ABuffer, int32_t ACount) override;
  int64_t Seek(int64_t AOffset, uint16_t AOrigin) override;
  void SetSize(int64_t ANewSize) override;
  int64_t GetSize() override { return FHeapMem.FSize; }

  const TZRHeapMem &HeapMem() const { return FHeapMem; }
  // Writes the whole block, whatever the position.
  void SaveToStream(TStream &AStream);
  // Hands the block to the caller and re-binds the stream to an empty block on the same heap.
  TZRHeapMem ReleaseMem();

private:
  TZRHeapMem FHeapMem;
  int32_t FPosition = 0;
};
