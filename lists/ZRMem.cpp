/*
 * Runs a memory block's two modes behind one set of calls: FType decides whether the address and
 * size come from FHeapMem or are worked out from a source block plus an offset. Map switches a
 * block to a view and ClearPoolObject switches it back to an empty heap block, so FType, FHeapMem
 * and FMappedMem change together there. The free functions at the end fetch blocks from a given
 * pool or the shared default one, then fill them by SetSize followed by GetMemory.
 */
#include "lists/ZRMem.h"

#include <cstring>
#include <utility>

#include "platform/win/Classes.h"

namespace {
std::string SizeText(int64_t ASize) { return std::to_string(ASize); }

TZRDefaultPool<IZRMemPool> gDefaultPool;
} // namespace

// ---- TZRMem --------------------------------------------------------------------------------------------

TZRMem::TZRMem(const ZRPtr<IZRMemPool> &APool)
    : TZRInterfacedPoolObject(APool), FHeapMem(APool ? APool->GetHeap() : GetDefaultZRHeap()) {}

TZRMem::TZRMem(const ZRPtr<IZRMemPool> &APool, int32_t Size) : TZRMem(APool) {
  if (Size != 0) FHeapMem.Alloc(Size);
  if (Size > 0 && !FHeapMem.FPtr) throw EZRMemOutOfMemory("CreateZRMem failed (Size=" + SizeText(Size) + ")");
}

ZRPtr<IZRMemPool> TZRMem::GetPool() { return FPool.As<IZRMemPool>(); }

void *TZRMem::GetMemory() {
  if (FType == mtHeapMem) return FHeapMem.FPtr;
  auto *source = static_cast<uint8_t *>(FMappedMem.FSource->GetMemory());
  // A source without memory gives nil here, not a bogus address made of the offset alone.
  return source ? source + FMappedMem.Offset : nullptr;
}

int32_t TZRMem::GetSize() { return FType == mtHeapMem ? FHeapMem.FSize : FMappedMem.Size; }

PCZRMemBuffer TZRMem::GetMemBuffer() {
  FMemBuffer.FData = GetMemory();
  FMemBuffer.FSize = static_cast<uint64_t>(GetSize());
  return &FMemBuffer;
}

void TZRMem::SetSize(int32_t ASize) {
  if (ASize == GetSize()) return;
  if (FType == mtHeapMem) {
    FHeapMem.Realloc(ASize);
  } else {
    // The sum is taken in 64 bits: offset 2,000,000,000 plus size 1,000,000,000 would overflow an
    // int32_t and could slip past the test. The limit is the source's size at this moment, not its
    // size when the view was made.
    if (ASize < 0 || static_cast<int64_t>(FMappedMem.Offset) + ASize > FMappedMem.FSource->GetSize())
      throw EZRMem("ZRMem mapped SetSize failed: Value is out of range (" + SizeText(ASize) + ")");
    FMappedMem.Size = ASize;
  }
  if (ASize > 0 && !GetMemory()) throw EZRMemOutOfMemory("ZRMem.SetSize failed (Size=" + SizeText(ASize) + ")");
}

void TZRMem::Map(const ZRPtr<IZRMem> &ASource, int32_t AOffset, int32_t ACount) {
  if (!ASource) throw EZRMem("ZRMem.Map failed: Source is nil");
  ZRPtr<IZRMem> source = ASource; // held while this block lets go of what it showed before
  if (AOffset < 0 || ACount < 0 || static_cast<int64_t>(AOffset) + ACount > source->GetSize())
    throw EZRMem("ZRMem.Map failed: Offset and Count are out of range");
  // Flattening a view of a view reads the source's private fields, so another implementation of
  // IZRMem cannot serve as source.
  auto *sourceMem = dynamic_cast<TZRMem *>(source.Get());
  if (!sourceMem) throw EInvalidCast("Invalid class typecast");
  // The root is the block that owns the bytes.
  ZRPtr<IZRMem> root = source;
  int64_t offset = AOffset;
  // Offsets add up when the source is itself a view: mapping from 20 in a view that starts at 100
  // shows the root from byte 120.
  if (sourceMem->FType == mtMappedMem) {
    root = sourceMem->FMappedMem.FSource;
    offset += sourceMem->FMappedMem.Offset;
  }
  // Clearing this block would free the very bytes the view is to show.
  if (dynamic_cast<TZRMem *>(root.Get()) == this) throw EZRMem("ZRMem.Map failed: a block cannot show its own bytes");
  // Comes after every check, so a refused Map changes nothing, and before the fields below, which
  // it would reset.
  ClearPoolObject();
  FMappedMem.FSource = std::move(root);
  FMappedMem.Offset = static_cast<int32_t>(offset);
  FMappedMem.Size = ACount;
  FType = mtMappedMem;
}

void TZRMem::LoadFromFile(const std::string &FileName) {
  TFileStream stream(FileName, fmOpenRead);
  int64_t size = stream.GetSize();
  if (size > INT32_MAX)
    throw EZRMem("ZRMem.LoadFromFile failed: the file is too large for a block (" + SizeText(size) + " bytes)");
  // Read aside and taken over only once complete: a read that fails leaves the block as it was.
  TZRHeapMem loaded(FType == mtHeapMem ? FHeapMem.FHeap : GetDefaultZRHeap(), static_cast<int32_t>(size));
  if (size > 0) stream.ReadBuffer(loaded.FPtr, size);
  if (FType == mtHeapMem) {
    // Both buffers belong to the same heap, so trading pointers is enough; the old bytes go away
    // with loaded.
    std::swap(FHeapMem.FPtr, loaded.FPtr);
    std::swap(FHeapMem.FSize, loaded.FSize);
  } else {
    // A view cannot trade buffers. SetSize raises when the file exceeds what the source has left
    // after the offset, before a byte is copied; the copy then lands in the source's own memory,
    // where its other views see it too.
    SetSize(static_cast<int32_t>(size));
    if (size > 0) memcpy(GetMemory(), loaded.FPtr, static_cast<size_t>(size));
  }
}

void TZRMem::SaveToFile(const std::string &FileName) {
  TFileStream stream(FileName, fmCreate);
  int32_t size = GetSize();
  if (size > 0) stream.WriteBuffer(GetMemory(), size);
}

void TZRMem::ClearPoolObject() {
  TZRInterfacedPoolObject::ClearPoolObject();
  // A view has no heap bytes to free, because Map cleared them when the block became one.
  if (FType == mtHeapMem) FHeapMem.FreeMem();
  FMappedMem.FSource = nullptr;
  FMappedMem.Offset = 0;
  FMappedMem.Size = 0;
  FType = mtHeapMem;
}

// ---- TZRMemPool ----------------------------------------------------------------------------------------

ZRPtr<IZRMem> TZRMemPool::GetZRMem() { return ZRPtr<IZRMem>(NewObject()); }

ZRPtr<IZRMem> TZRMemPool::GetZRMem(int32_t ASize) {
  ZRPtr<IZRMem> mem = GetZRMem();
  mem->SetSize(ASize);
  return mem;
}

namespace {
// The default pool without taking a reference: it lives until the end of the process.
IZRMemPool *DefaultPool() {
  return gDefaultPool.Get([] { return new TZRMemPool(GetDefaultZRHeap(), 2048); });
}
} // namespace

ZRPtr<IZRMemPool> TZRMemPool::GetDefaultPool() { return ZRPtr<IZRMemPool>(DefaultPool()); }

// ---- Functions -----------------------------------------------------------------------------------------

ZRPtr<IZRMemPool> CreateZRMemPool(ZRPtr<IZRHeap> AHeap, int32_t AMaxCapacity) {
  return ZRPtr<IZRMemPool>(new TZRMemPool(std::move(AHeap), AMaxCapacity));
}

ZRPtr<IZRMemPool> GetDefaultZRMemPool() { return TZRMemPool::GetDefaultPool(); }

ZRPtr<IZRMem> NewZRMemFromPool(const ZRPtr<IZRMemPool> &APool) {
  return APool ? APool->GetZRMem() : DefaultPool()->GetZRMem();
}

ZRPtr<IZRMem> NewZRMem() { return DefaultPool()->GetZRMem(); }

ZRPtr<IZRMem> NewMappedZRMem(const ZRPtr<IZRMem> &ASource, int32_t AOffset, int32_t ACount) {
  if (!ASource) throw EZRMem("ZRMem.Map failed: Source is nil");
  ZRPtr<IZRMem> mem = NewZRMemFromPool(ASource->GetPool());
  mem->Map(ASource, AOffset, ACount);
  return mem;
}

void CopyToZRMem(const ZRPtr<IZRMem> &AMem, const void *AData, int32_t ACount) {
  if (!AMem) return;
  if (!AData && ACount > 0) throw EZRMem("CopyToZRMem failed: Data is nil");
  // Resizing may move the block, so GetMemory is asked only afterwards.
  AMem->SetSize(ACount);
  if (ACount > 0) memcpy(AMem->GetMemory(), AData, static_cast<size_t>(ACount));
}

void ZRMemWriteCallback(void *AContext, const void *ASource, int32_t ACount) {
  auto *mem = static_cast<IZRMem *>(AContext);
  if (mem == nullptr) return;
  if (ASource == nullptr && ACount > 0) return; // nothing to copy from: the block keeps its content
  try {
    // The temporary ZRPtr holds a reference while the block is filled. A negative count is taken
    // as 0 and empties the block.
    CopyToZRMem(ZRPtr<IZRMem>(mem), ASource, ACount < 0 ? 0 : ACount);
  } catch (...) {
    try {
      mem->SetSize(0);
    } catch (...) {
      // Emptying the block failed as well: a C callback must not raise, so the block is left as it is.
    }
  }
}
