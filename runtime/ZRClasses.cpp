#include "runtime/ZRClasses.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/win/CodePage.h"
#include "platform/win/Threads.h"
#include "runtime/ZRSysUtils.h"
#include "runtime/data/ZRData.h"

std::string ZRClassNameOf(const std::type_info &AType) {
  int status = 0;
  std::unique_ptr<char, void (*)(void *)> name(abi::__cxa_demangle(AType.name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(AType.name());
}

namespace {
void WriteTrace(const std::string &AClassName, const TZRSourceLocation &ACaller) {
  DebugWrite(AClassName + "." + ExtractShortProcName(ProcNameOf(ACaller)));
}

// The new position of a stream over ASize bytes, clamped to 0..ASize.
int32_t SeekWithin(int64_t APosition, int64_t ASize, int64_t AOffset, uint16_t AOrigin) {
  int64_t pos = APosition;
  switch (AOrigin) {
  case soFromBeginning: pos = AOffset; break;
  case soFromCurrent: pos = APosition + AOffset; break;
  case soFromEnd: pos = ASize + AOffset; break;
  default: break;
  }
  return static_cast<int32_t>(std::clamp<int64_t>(pos, 0, std::max<int64_t>(ASize, 0)));
}

// Sizes and ends of the growing streams stay within 32 bits.
int32_t CheckedLength(int64_t ALength) {
  if (ALength < 0 || ALength > INT32_MAX) throw EStreamError("Stream size out of range");
  return static_cast<int32_t>(ALength);
}
} // namespace

void TZRObject::DebugTrace(TZRSourceLocation ACaller) { WriteTrace(ClassName(), ACaller); }
void TZRInterfacedObject::DebugTrace(TZRSourceLocation ACaller) { WriteTrace(GetClassName(), ACaller); }

namespace {
ZRPtr<IZRData> NewDebugData(const std::string &AClassName) {
  ZRPtr<IZRData> data = NewZRData();
  data->WriteText("ClassName", AClassName);
  return data;
}
} // namespace

ZRPtr<IZRData> TZRObject::GetDebugData() { return NewDebugData(ClassName()); }
ZRPtr<IZRData> TZRInterfacedObject::GetDebugData() { return NewDebugData(GetClassName()); }

// ---- TZRStaticBufferStream -----------------------------------------------------------------------------

void TZRStaticBufferStream::SetBuffer(void *ABuffer, int32_t ASize) {
  FBuffer = static_cast<uint8_t *>(ABuffer);
  FSize = ASize;
  FPosition = 0;
}

int32_t TZRStaticBufferStream::Read(void *ABuffer, int32_t ACount) {
  int32_t n = static_cast<int32_t>(std::min<int64_t>(ACount, static_cast<int64_t>(FSize) - FPosition));
  if (n <= 0) return n;
  memcpy(ABuffer, FBuffer + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int32_t TZRStaticBufferStream::Write(const void *ABuffer, int32_t ACount) {
  if (ACount > 0) {
    if (static_cast<int64_t>(FPosition) + ACount > FSize) throw EZRStaticBufferStream("Static buffer overwrite");
    memcpy(FBuffer + FPosition, ABuffer, static_cast<size_t>(ACount));
    FPosition += ACount;
  }
  return ACount;
}

int64_t TZRStaticBufferStream::Seek(int64_t AOffset, uint16_t AOrigin) {
  FPosition = SeekWithin(FPosition, FSize, AOffset, AOrigin);
  return FPosition;
}

void TZRStaticBufferStream::SetSize(int64_t) { throw EZRStaticBufferStream("Invalid operation: SetSize"); }

// ---- TZRStringStream -----------------------------------------------------------------------------------

int32_t TZRStringStream::Read(void *ABuffer, int32_t ACount) {
  int32_t n = static_cast<int32_t>(std::min<int64_t>(ACount, static_cast<int64_t>(FDataString.size()) - FPosition));
  if (n <= 0) return n;
  memcpy(ABuffer, FDataString.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int32_t TZRStringStream::Write(const void *ABuffer, int32_t ACount) {
  if (ACount > 0) {
    int32_t end = CheckedLength(static_cast<int64_t>(FPosition) + ACount);
    if (FDataString.size() < static_cast<size_t>(end)) FDataString.resize(static_cast<size_t>(end));
    memcpy(FDataString.data() + FPosition, ABuffer, static_cast<size_t>(ACount));
    FPosition = end;
  }
  return ACount;
}

int64_t TZRStringStream::Seek(int64_t AOffset, uint16_t AOrigin) {
  FPosition = SeekWithin(FPosition, static_cast<int64_t>(FDataString.size()), AOffset, AOrigin);
  return FPosition;
}

void TZRStringStream::SetSize(int64_t ANewSize) {
  int32_t size = CheckedLength(ANewSize);
  FDataString.resize(static_cast<size_t>(size));
  if (size < FPosition) FPosition = size;
}

void TZRStringStream::SaveToStream(TStream &AStream) {
  if (!FDataString.empty()) AStream.WriteBuffer(FDataString.data(), static_cast<int64_t>(FDataString.size()));
}

void TZRStringStream::SaveToFile(const std::string &FileName) {
  TFileStream file(FileName, fmCreate);
  SaveToStream(file);
}

// ---- TZRByteStream -------------------------------------------------------------------------------------

void TZRByteStream::SetBytes(TZRArray<uint8_t> ABytes) {
  FBytes = std::move(ABytes);
  FPosition = 0;
}

int32_t TZRByteStream::Read(void *ABuffer, int32_t ACount) {
  int32_t n = static_cast<int32_t>(std::min<int64_t>(ACount, static_cast<int64_t>(FBytes.Length()) - FPosition));
  if (n <= 0) return n;
  memcpy(ABuffer, FBytes.Data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int32_t TZRByteStream::Write(const void *ABuffer, int32_t ACount) {
  if (ACount > 0) {
    int32_t end = CheckedLength(static_cast<int64_t>(FPosition) + ACount);
    if (FBytes.Length() < end) FBytes.SetLength(end);
    memcpy(FBytes.Data() + FPosition, ABuffer, static_cast<size_t>(ACount));
    FPosition = end;
  }
  return ACount;
}

int64_t TZRByteStream::Seek(int64_t AOffset, uint16_t AOrigin) {
  FPosition = SeekWithin(FPosition, FBytes.Length(), AOffset, AOrigin);
  return FPosition;
}

void TZRByteStream::SetSize(int64_t ANewSize) {
  int32_t size = CheckedLength(ANewSize);
  FBytes.SetLength(size);
  if (size < FPosition) FPosition = size;
}

void TZRByteStream::SaveToStream(TStream &AStream) {
  if (FBytes.Length() > 0) AStream.WriteBuffer(FBytes.Data(), FBytes.Length());
}

void TZRByteStream::SaveToFile(const std::string &FileName) {
  TFileStream file(FileName, fmCreate);
  SaveToStream(file);
}

// ---- TZRInterfacedEvent --------------------------------------------------------------------------------

TZRInterfacedEvent::TZRInterfacedEvent(SECURITY_ATTRIBUTES *AEventAttributes, bool AManualReset, bool AInitialState,
                                       const std::string &AName) {
  std::u16string name = Utf8ToUtf16(AName);
  FHandle = CreateEventW(AEventAttributes, AManualReset ? TRUE : FALSE, AInitialState ? TRUE : FALSE,
                         name.empty() ? nullptr : name.c_str());
}

TZRInterfacedEvent::TZRInterfacedEvent(bool AManualReset, bool AInitialState)
    : TZRInterfacedEvent(nullptr, AManualReset, AInitialState, std::string()) {}

TZRInterfacedEvent::TZRInterfacedEvent(TZRResetMode AResetMode, bool AInitialState)
    : TZRInterfacedEvent(AResetMode == rmManualReset, AInitialState) {}

TZRInterfacedEvent::~TZRInterfacedEvent() {
  if (FHandle) CloseHandle(FHandle);
}

void TZRInterfacedEvent::SetEvent() { ::SetEvent(FHandle); }
void TZRInterfacedEvent::ResetEvent() { ::ResetEvent(FHandle); }

TWaitResult TZRInterfacedEvent::WaitFor(uint32_t ATimeout) {
  switch (WaitForSingleObject(FHandle, ATimeout)) {
  case WAIT_OBJECT_0: return wrSignaled;
  case WAIT_TIMEOUT: return wrTimeout;
  case WAIT_ABANDONED_0: return wrAbandoned;
  default: return wrError;
  }
}

// ---- TZRTickCount64 ------------------------------------------------------------------------------------

namespace {
// Low and high words of the count, changed together under the spin lock.
TSpinLock gTickLock;
uint32_t gTickLow = 0;
uint32_t gTickHigh = 0;

struct TTickCountInit {
  TTickCountInit() { TZRTickCount64::InitTickCount64(); }
} gTickCountInit;
} // namespace

void TZRTickCount64::InitTickCount64() {
  std::lock_guard g(gTickLock);
  gTickLow = ::GetTickCount();
  gTickHigh = 1; // every reading is at least 2^32
}

int64_t TZRTickCount64::GetTickCount64() {
  std::lock_guard g(gTickLock);
  uint32_t t = ::GetTickCount();
  if (t < gTickLow) ++gTickHigh; // the 32-bit count has wrapped
  gTickLow = t;
  return static_cast<int64_t>((static_cast<uint64_t>(gTickHigh) << 32) | gTickLow);
}
