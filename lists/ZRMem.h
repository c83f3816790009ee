// Memory blocks: reference-counted byte blocks that either own bytes on the heap of their pool or show a
// slice of another block without copying. Blocks are pooled objects; a block whose last reference goes
// returns its bytes to the heap and itself to its pool. A process-wide default pool keeps up to 2,048
// idle blocks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "lists/ZRHeap.h"
#include "lists/ZRInterfacePool.h"
#include "platform/zrlib/ZRLib.h"
#include "platform/win/SysUtils.h"

// The descriptor handed to the image library is the library's own C type.
using TCZRMemBufferArray = std::vector<PCZRMemBuffer>;

class IZRMemPool;

class IZRMem : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{39D7BE1B-4998-4D52-8246-C6A9BA1B9280}");
  virtual ZRPtr<IZRMemPool> GetPool() = 0;
  // First byte of the block (nil for an empty heap block).
  virtual void *GetMemory() = 0;
  virtual void *GetData() = 0;
  virtual int32_t GetSize() = 0;
  // The block's own descriptor, filled with GetMemory and GetSize; overwritten by the next call.
  virtual PCZRMemBuffer GetMemBuffer() = 0;
  virtual void SetSize(int32_t ASize) = 0;
  // Turns this block into a view of ACount bytes of ASource from AOffset.
  virtual void Map(const ZRPtr<IZRMem> &ASource, int32_t AOffset, int32_t ACount) = 0;
  virtual void LoadFromFile(const std::string &FileName) = 0;
  virtual void SaveToFile(const std::string &FileName) = 0;
};
using TZRMemArray = std::vector<ZRPtr<IZRMem>>;

class IZRMemPool : public virtual IZRInterfacePool {
public:
  static constexpr TGUID IID = TGUID::Parse("{026A16B0-EA7E-4BF1-9F18-696E56F7D62D}");
  // An empty heap block.
  virtual ZRPtr<IZRMem> GetZRMem() = 0;
  virtual ZRPtr<IZRMem> GetZRMem(int32_t ASize) = 0;
};

ZR_DECLARE_EXCEPTION(EZRMem, Exception);
ZR_DECLARE_EXCEPTION(EZRMemOutOfMemory, EZRMem);

enum TZRMemType { mtHeapMem, mtMappedMem };

class TZRMem : public TZRInterfacedPoolObject, public virtual IZRMem {
protected:
  // Made through TZRInterfacedPoolObject::Create<TZRMem>(pool[, size]) only (its pool's NewObject, say).
  // An empty heap block on the heap of APool (the default heap when APool is nil).
  explicit TZRMem(const ZRPtr<IZRMemPool> &APool);
  // Raises EZRMemOutOfMemory "CreateZRMem failed (Size=%d)" when Size > 0 yields no memory.
  TZRMem(const ZRPtr<IZRMemPool> &APool, int32_t Size);
  friend class TZRInterfacedPoolObject;

public:
  ZR_INTERFACE_TABLE(TZRInterfacedPoolObject, IZRMem)

  ZRPtr<IZRMemPool> GetPool() override;
  // A view follows its source: its memory is computed from the source's at each call.
  void *GetMemory() override;
  void *GetData() override { return GetMemory(); }
  int32_t GetSize() override;
  PCZRMemBuffer GetMemBuffer() override;
  // A heap block is resized on its heap (the first bytes stay, the block may move); a view grows or
  // shrinks within its source, or raises EZRMem "ZRMem mapped SetSize failed: Value is out of range (%d)".
  void SetSize(int32_t ASize) override;
  // Raises EZRMem "ZRMem.Map failed: Offset and Count are out of range", or "ZRMem.Map failed: Source is
  // nil", before anything changes. Views
  // never chain: a view of a view shows the block that owns the bytes.
  void Map(const ZRPtr<IZRMem> &ASource, int32_t AOffset, int32_t ACount) override;
  // The whole file; a file that does not fit a block or a short read raises, never truncates, and leaves
  // the block as it was.
  void LoadFromFile(const std::string &FileName) override;
  // Creates or truncates the file; a short write raises.
  void SaveToFile(const std::string &FileName) override;

  // The block that owns the bytes of a view (nil for a heap block).
  ZRPtr<IZRMem> Source() const { return FMappedMem.FSource; }
  TZRMemType MemType() const { return FType; }

  // Frees the block's own bytes and drops any view: a block back from its pool is an empty heap block.
  void ClearPoolObject() override;

protected:
  ~TZRMem() override = default;

private:
  TZRMemType FType = mtHeapMem;
  struct {
    ZRPtr<IZRMem> FSource;
    int32_t Offset = 0;
    int32_t Size = 0;
  } FMappedMem;
  TZRHeapMem FHeapMem;
  TCZRMemBuffer FMemBuffer;
};

class TZRMemPool : public TZRTypedPool<TZRMem, IZRMemPool> {
public:
  using TZRTypedPool::TZRTypedPool;

  // An idle block re-initialised, or a new one made with this pool.
  ZRPtr<IZRMem> GetZRMem() override;
  ZRPtr<IZRMem> GetZRMem(int32_t ASize) override;

  // The process-wide pool on the default heap, made on first use; every caller gets the same pool.
  static ZRPtr<IZRMemPool> GetDefaultPool();

protected:
  ~TZRMemPool() override = default;
};

ZRPtr<IZRMemPool> CreateZRMemPool(ZRPtr<IZRHeap> AHeap, int32_t AMaxCapacity);
ZRPtr<IZRMemPool> GetDefaultZRMemPool();
// A block of APool, or of the default pool when APool is nil.
ZRPtr<IZRMem> NewZRMemFromPool(const ZRPtr<IZRMemPool> &APool);
ZRPtr<IZRMem> NewZRMem();
// A new block of ASource's pool showing ACount bytes of ASource from AOffset; a nil ASource raises as Map.
ZRPtr<IZRMem> NewMappedZRMem(const ZRPtr<IZRMem> &ASource, int32_t AOffset, int32_t ACount);
// Replaces the block's content by ACount bytes from AData; does nothing for a nil block. Nil data with a positive
// count raises EZRMem "CopyToZRMem failed: Data is nil" before anything changes.
void CopyToZRMem(const ZRPtr<IZRMem> &AMem, const void *AData, int32_t ACount);
// The output callback handed to the image library, with a memory block (an IZRMem *) as context: each call
// replaces the block's content by ACount bytes from ASource; a nil block is ignored. The library calls it
// through a C interface, so a block that cannot grow is left empty instead of raising; nil bytes with a positive
// count are ignored.
void ZRMemWriteCallback(void *AContext, const void *ASource, int32_t ACount);
