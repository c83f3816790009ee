// An append-only byte store of fixed size in an anonymous shared memory file, outside the process heap.
// Decoded pictures are parked in it (see TZRMMFImage); nothing is written to disk and the content lives as
// long as the container.
#pragma once
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "platform/win/Interface.h"

class IZRMMFContainer : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{4B4BAEE9-297F-4043-AF63-4F350AADD4BB}");
  virtual int64_t GetSize() = 0;
  virtual int64_t GetFreeSize() = 0;
  virtual int64_t GetWriteOffset() = 0;
  virtual void SetWriteOffset(int64_t AValue) = 0;
  // Maps ACount bytes from APosition for reading.
  virtual bool MapRead(uint32_t APosition, uint32_t ACount, void *&AData) = 0;
  // Reserves and maps the next ACount bytes for writing.
  virtual bool MapWrite(uint32_t ACount, uint32_t &APosition, void *&AData) = 0;
  // Unmaps a view given by MapRead or MapWrite; nothing for nil. Always true.
  virtual bool UnMap(void *AData) = 0;
  // Both refuse a nil AData with a count above 0 (false, nothing changes).
  virtual bool AddContent(const void *AData, uint32_t ACount, uint32_t &APosition) = 0;
  virtual bool GetContent(uint32_t APosition, uint32_t ACount, void *AData) = 0;
};

// Views start at a multiple of the allocation granularity G: a position P is mapped from (P div G) x G and
// the caller receives the view's address plus P mod G. Every view must lie inside the store: positions and
// counts are checked in 64 bits, so a view past the end fails (and is logged) instead of mapping bytes that
// do not exist. No method raises.
class TZRMMFContainer : public TInterfacedObject, public virtual IZRMMFContainer {
public:
  // A store of ASize bytes (0 to 4 GiB - 1). When the memory file cannot be made, or for a size outside that
  // range, the debug log gets "MMFContainer create failed with size: <ASize>" and the container exists
  // without one: its size and free size are 0 and every map fails.
  explicit TZRMMFContainer(int64_t ASize);
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRMMFContainer)

  int64_t GetSize() override { return FSize; }
  int64_t GetFreeSize() override;
  int64_t GetWriteOffset() override;
  // Any offset from 0 on, also past the end (the next write then fails); a negative one changes nothing.
  void SetWriteOffset(int64_t AValue) override;
  bool MapRead(uint32_t APosition, uint32_t ACount, void *&AData) override;
  bool MapWrite(uint32_t ACount, uint32_t &APosition, void *&AData) override;
  bool UnMap(void *AData) override;
  bool AddContent(const void *AData, uint32_t ACount, uint32_t &APosition) override;
  bool GetContent(uint32_t APosition, uint32_t ACount, void *AData) override;

  bool HasMapping() const { return FMMFHandle >= 0; }
  // The view start of a position and the bytes the view has in front of it.
  static void ViewWindow(int64_t APosition, int64_t &AFileOffset, int64_t &APageOffset);
  static int64_t Granularity();
  // Views given out and not yet unmapped.
  size_t OpenViews();

protected:
  ~TZRMMFContainer() override;

private:
  // Maps D + ACount bytes at P's window; logs the failure with AText. A writer calls it under FLock.
  bool MapView(int64_t APosition, uint32_t ACount, bool AWrite, const char *AText, void *&AData);
  // ALocked: the caller holds FLock. Raises nothing.
  void LogViewError(const char *AText, int64_t APosition, uint32_t ACount, bool ALocked);
  void WriteViewError(const char *AText, int64_t APosition, uint32_t ACount, bool ALocked);

  int64_t FSize;
  std::mutex FLock;
  int FMMFHandle = -1;
  int64_t FWriteOffset = 0;

  struct TView {
    void *Base;
    size_t Length;
  };
  std::mutex FViewsLock;
  std::unordered_map<void *, TView> FViews;
};

// A container of ASize bytes; a negative size gives one without a mapping.
ZRPtr<IZRMMFContainer> NewMMFContainer(int32_t ASize);
