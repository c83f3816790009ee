#include "video/ZRMMFContainer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform/win/SysInfo.h"
#include "platform/win/WinTypes.h"
#include "runtime/ZRSysUtils.h"

namespace {
DWORD ErrorOf(int AErrno) {
  switch (AErrno) {
  case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
  case EACCES:
  case EPERM: return ERROR_ACCESS_DENIED;
  default: return ERROR_INVALID_PARAMETER;
  }
}
} // namespace

TZRMMFContainer::TZRMMFContainer(int64_t ASize) : FSize(0) {
  // Known before any view is made: a view then needs nothing that can fail but the mapping itself.
  Granularity();
  int fd = ASize >= 0 && ASize <= int64_t(UINT32_MAX) ? memfd_create("korvane-mmf", MFD_CLOEXEC) : -1;
  if (fd >= 0 && ftruncate(fd, off_t(ASize)) != 0) {
    close(fd);
    fd = -1;
  }
  FMMFHandle = fd;
  // A store that could not be made holds nothing: it reports no size and no free space.
  if (fd >= 0)
    FSize = ASize;
  else
    DebugWrite("MMFContainer create failed with size: " + std::to_string(ASize));
}

TZRMMFContainer::~TZRMMFContainer() {
  // Views still given out stay valid after the file is closed, as they would on the mapping object.
  if (FMMFHandle >= 0) close(FMMFHandle);
}

int64_t TZRMMFContainer::Granularity() {
  // Read once: the system's answer is made by reading files, which a view must not depend on.
  static const int64_t value = [] {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwAllocationGranularity > 0 ? int64_t(info.dwAllocationGranularity) : int64_t(4096);
  }();
  return value;
}

void TZRMMFContainer::ViewWindow(int64_t APosition, int64_t &AFileOffset, int64_t &APageOffset) {
  const int64_t g = Granularity();
  AFileOffset = (APosition / g) * g;
  APageOffset = APosition - AFileOffset;
}

int64_t TZRMMFContainer::GetFreeSize() {
  std::lock_guard<std::mutex> lock(FLock);
  return FSize - FWriteOffset;
}

int64_t TZRMMFContainer::GetWriteOffset() {
  std::lock_guard<std::mutex> lock(FLock);
  return FWriteOffset;
}

void TZRMMFContainer::SetWriteOffset(int64_t AValue) {
  // No byte lies before the store's start: such an offset is refused, so the free size stays a difference
  // of two values of 0 and above.
  if (AValue < 0) return;
  std::lock_guard<std::mutex> lock(FLock);
  FWriteOffset = AValue;
}

void TZRMMFContainer::LogViewError(const char *AText, int64_t APosition, uint32_t ACount, bool ALocked) {
  try {
    WriteViewError(AText, APosition, ACount, ALocked);
  } catch (const std::exception &) {
    // Lines that cannot be made are not written: a failed view still only answers false.
  }
}

void TZRMMFContainer::WriteViewError(const char *AText, int64_t APosition, uint32_t ACount, bool ALocked) {
  int64_t fileOffset = 0, pageOffset = 0;
  if (APosition >= 0) ViewWindow(APosition, fileOffset, pageOffset);
  const DWORD error = GetLastError();
  // A reader holds no lock while writers move the offset.
  const int64_t writeOffset = ALocked ? FWriteOffset : GetWriteOffset();
  DebugWrite(std::string(AText) + " Error Code = " + std::to_string(error));
  DebugWrite("WriteOffset     = " + std::to_string(writeOffset));
  DebugWrite("ContentSize     = " + std::to_string(ACount));
  DebugWrite("FileOffset      = " + std::to_string(fileOffset));
  DebugWrite("FileLockCount   = " + std::to_string(pageOffset + int64_t(ACount)));
  DebugWrite("PageOffset      = " + std::to_string(pageOffset));
  DebugWrite("MapSize         = " + std::to_string(FSize));
}

bool TZRMMFContainer::MapView(int64_t APosition, uint32_t ACount, bool AWrite, const char *AText, void *&AData) {
  AData = nullptr;
  if (FMMFHandle < 0) return false;
  if (APosition < 0 || APosition > FSize || int64_t(ACount) > FSize - APosition) {
    SetLastError(ERROR_INVALID_PARAMETER);
    LogViewError(AText, APosition, ACount, AWrite);
    return false;
  }
  int64_t fileOffset = 0, pageOffset = 0;
  ViewWindow(APosition, fileOffset, pageOffset);
  // A view of no bytes still needs one to exist.
  size_t length = size_t(pageOffset) + ACount;
  if (length == 0) length = 1;
  void *base = mmap(nullptr, length, AWrite ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, FMMFHandle,
                    off_t(fileOffset));
  if (base == MAP_FAILED) {
    SetLastError(ErrorOf(errno));
    LogViewError(AText, APosition, ACount, AWrite);
    return false;
  }
  void *data = static_cast<uint8_t *>(base) + pageOffset;
  try {
    std::lock_guard<std::mutex> lock(FViewsLock);
    FViews[data] = TView{base, length};
  } catch (const std::bad_alloc &) {
    // A view that could not be recorded could never be unmapped: it is no view.
    munmap(base, length);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    LogViewError(AText, APosition, ACount, AWrite);
    return false;
  }
  AData = data;
  return true;
}

bool TZRMMFContainer::MapRead(uint32_t APosition, uint32_t ACount, void *&AData) {
  return MapView(APosition, ACount, false, "TZRMMFContainer.MapRead() ERROR.", AData);
}

bool TZRMMFContainer::MapWrite(uint32_t ACount, uint32_t &APosition, void *&AData) {
  AData = nullptr;
  if (FMMFHandle < 0) return false;
  std::lock_guard<std::mutex> lock(FLock);
  const int64_t position = FWriteOffset;
  if (!MapView(position, ACount, true, "TZRMMFContainer.MapWrite() ERROR.", AData)) return false;
  APosition = uint32_t(position);
  FWriteOffset = position + ACount;
  return true;
}

bool TZRMMFContainer::UnMap(void *AData) {
  if (AData == nullptr) return true;
  TView view{nullptr, 0};
  {
    std::lock_guard<std::mutex> lock(FViewsLock);
    auto it = FViews.find(AData);
    if (it == FViews.end()) return true;
    view = it->second;
    FViews.erase(it);
  }
  munmap(view.Base, view.Length);
  return true;
}

size_t TZRMMFContainer::OpenViews() {
  std::lock_guard<std::mutex> lock(FViewsLock);
  return FViews.size();
}

bool TZRMMFContainer::AddContent(const void *AData, uint32_t ACount, uint32_t &APosition) {
  // No bytes to copy from: refused before the write offset moves.
  if (AData == nullptr && ACount > 0) return false;
  void *view = nullptr;
  if (!MapWrite(ACount, APosition, view)) return false;
  if (ACount > 0) memcpy(view, AData, ACount);
  UnMap(view);
  return true;
}

bool TZRMMFContainer::GetContent(uint32_t APosition, uint32_t ACount, void *AData) {
  if (AData == nullptr && ACount > 0) return false;
  void *view = nullptr;
  if (!MapRead(APosition, ACount, view)) return false;
  if (ACount > 0) memcpy(AData, view, ACount);
  UnMap(view);
  return true;
}

ZRPtr<IZRMMFContainer> NewMMFContainer(int32_t ASize) { return MakeZR<IZRMMFContainer, TZRMMFContainer>(int64_t(ASize)); }
