#include "runtime/ZRClasses.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/win/CodePage.h"
#include "platform/win/ThreadIdsAndTicks.h"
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
  DebugWrite(AClassName + "." + GetShortProcName(0, ACaller));
}

// ABase + AOffset, held at the ends of the 64-bit range instead of overflowing.
int64_t SaturatingAdd(int64_t ABase, int64_t AOffset) {
  int64_t r;
  if (__builtin_add_overflow(ABase, AOffset, &r)) return AOffset > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// The new position of a stream over ASize bytes, clamped to 0..ASize (an offset of any size lands at an end).
int32_t SeekWithin(int64_t APosition, int64_t ASize, int64_t AOffset, uint16_t AOrigin) {
  int64_t pos = APosition;
  switch (AOrigin) {
  case soFromBeginning: pos = AOffset; break;
  case soFromCurrent: pos = SaturatingAdd(APosition, AOffset); break;
  case soFromEnd: pos = SaturatingAdd(ASize, AOffset); break;
  default: break;
  }
  return static_cast<int32_t>(std::clamp<int64_t>(pos, 0, std::max<int64_t>(ASize, 0)));
}

// Where ABuffer starts inside AData's ASize bytes (a stream saved into itself, a part of its content written
// over another), its offset there, so that the bytes are found again once growing has moved the content;
// -1 for a buffer of the caller's own.
int64_t OffsetInside(const void *ABuffer, const void *AData, size_t ASize) {
  const auto at = reinterpret_cast<uintptr_t>(ABuffer), begin = reinterpret_cast<uintptr_t>(AData);
  return AData && at >= begin && at < begin + ASize ? static_cast<int64_t>(at - begin) : -1;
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
constexpr int32_t kDestroyingMark = INT32_MIN; // bit 31
}

void TZRInterfacedObject::LastRelease() {
  // Only the release that marks the object destroys it: with the mark set, references the destructor
  // takes and drops cannot bring the count to 0 again.
  int32_t expected = 0;
  if (FRefCount.compare_exchange_strong(expected, kDestroyingMark, std::memory_order_acq_rel)) delete this;
}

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

namespace {
// A caller's buffer must be there when bytes are to be read into it or written from it: a nil one is refused
// before anything moves.
void CheckBuffer(const void *ABuffer, int32_t ACount, const char *ARoutine) {
  if (!ABuffer && ACount > 0) throw EArgumentException(std::string(ARoutine) + ": no buffer given");
}
} // namespace

void TZRStaticBufferStream::SetBuffer(void *ABuffer, int32_t ASize) {
  if (ASize < 0) throw EArgumentOutOfRangeException("TZRStaticBufferStream.SetBuffer: size out of range (" + std::to_string(ASize) + ")");
  CheckBuffer(ABuffer, ASize, "TZRStaticBufferStream.SetBuffer");
  FBuffer = static_cast<uint8_t *>(ABuffer);
  FSize = ASize;
  FPosition = 0;
}

int32_t TZRStaticBufferStream::Read(void *ABuffer, int32_t ACount) {
  CheckBuffer(ABuffer, ACount, "TZRStaticBufferStream.Read");
  int32_t n = static_cast<int32_t>(std::min<int64_t>(ACount, static_cast<int64_t>(FSize) - FPosition));
  if (n <= 0) return n;
  memcpy(ABuffer, FBuffer + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int32_t TZRStaticBufferStream::Write(const void *ABuffer, int32_t ACount) {
  CheckBuffer(ABuffer, ACount, "TZRStaticBufferStream.Write");
  if (ACount > 0) {
    if (static_cast<int64_t>(FPosition) + ACount > FSize) throw EZRStaticBufferStream("Static buffer overwrite");
    memmove(FBuffer + FPosition, ABuffer, static_cast<size_t>(ACount)); // the bytes may be the buffer's own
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
  CheckBuffer(ABuffer, ACount, "TZRStringStream.Read");
  int32_t n = static_cast<int32_t>(std::min<int64_t>(ACount, static_cast<int64_t>(FDataString.size()) - FPosition));
  if (n <= 0) return n;
  memcpy(ABuffer, FDataString.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int32_t TZRStringStream::Write(const void *ABuffer, int32_t ACount) {
  CheckBuffer(ABuffer, ACount, "TZRStringStream.Write");
  if (ACount > 0) {
    int32_t end = CheckedLength(static_cast<int64_t>(FPosition) + ACount);
    const int64_t own = OffsetInside(ABuffer, FDataString.data(), FDataString.size());
    if (FDataString.size() < static_cast<size_t>(end)) FDataString.resize(static_cast<size_t>(end));
    // The bytes may be the stream's own and overlap where they go.
    memmove(FDataString.data() + FPosition, own >= 0 ? FDataString.data() + own : ABuffer, static_cast<size_t>(ACount));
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
  CheckBuffer(ABuffer, ACount, "TZRByteStream.Read");
  int32_t n = static_cast<int32_t>(std::min<int64_t>(ACount, static_cast<int64_t>(FBytes.Length()) - FPosition));
  if (n <= 0) return n;
  memcpy(ABuffer, FBytes.Data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int32_t TZRByteStream::Write(const void *ABuffer, int32_t ACount) {
  CheckBuffer(ABuffer, ACount, "TZRByteStream.Write");
  if (ACount > 0) {
    int32_t end = CheckedLength(static_cast<int64_t>(FPosition) + ACount);
    const int64_t own = OffsetInside(ABuffer, FBytes.Data(), FBytes.size());
    if (FBytes.Length() < end) FBytes.SetLength(end);
    // The bytes may be the stream's own and overlap where they go.
    memmove(FBytes.Data() + FPosition, own >= 0 ? FBytes.Data() + own : ABuffer, static_cast<size_t>(ACount));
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

// ---- WaitForEvents ---------------------------------------------------------------------------------------

ZRPtr<IEvent> WaitForEvents(const std::vector<ZRPtr<IEvent>> &AEvents, uint32_t ATimeout, bool AWaitAll) {
  if (AEvents.empty()) return nullptr;
  std::vector<HANDLE> handles;
  handles.reserve(AEvents.size());
  for (const auto &e : AEvents) {
    if (!e) return nullptr;
    handles.push_back(e->GetHandle());
  }
  const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), AWaitAll ? TRUE : FALSE,
                                         ATimeout);
  if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + handles.size()) return AWaitAll ? AEvents[0] : AEvents[r - WAIT_OBJECT_0];
  return nullptr;
}

// ---- TZRInterfacedThread --------------------------------------------------------------------------------

HRESULT TZRInterfacedThread::QueryInterface(const TGUID &AIID, void **AObj) {
  if (!AObj) return E_POINTER;
  if (ZRQueryInterfaceOf<IZRInterfacedThread, IInterface>(this, AIID, AObj)) return S_OK;
  *AObj = nullptr;
  return E_NOINTERFACE;
}

int32_t TZRInterfacedThread::AddRef() { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

int32_t TZRInterfacedThread::Release() {
  const int32_t n = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) {
    // Only the release that marks the object destroys it; references the destructor takes and drops
    // cannot bring the count to 0 again. Dropped on the thread itself, which cannot wait for its own end,
    // Free tells it to end and it frees itself.
    int32_t expected = 0;
    if (FRefCount.compare_exchange_strong(expected, kDestroyingMark, std::memory_order_acq_rel)) Free();
  }
  return n;
}

void TZRInterfacedThread::AfterConstruction() {
  FRefCount.fetch_sub(1, std::memory_order_acq_rel);
  TThread::AfterConstruction();
}

void TZRInterfacedThread::BeforeFree() {
  int32_t count = FRefCount.load(std::memory_order_acquire);
  do {
    if (count & kDestroyingMark) return; // the last Release decided it
    if (count != 0) throw EInvalidPointer("Invalid pointer operation");
  } while (!FRefCount.compare_exchange_weak(count, kDestroyingMark, std::memory_order_acq_rel));
}

bool TZRInterfacedThread::MayFreeItself() {
  // Its Free ran on the thread itself (perhaps from the last Release): the destruction is the thread's own.
  if (FreedOnItsOwnThread()) return true;
  // Otherwise it takes the destruction the way the last Release does; a reference still held, or a mark
  // that a Free or Release on another thread set (which waits for this end and then frees it), refuses.
  int32_t expected = 0;
  return FRefCount.compare_exchange_strong(expected, kDestroyingMark, std::memory_order_acq_rel);
}

// ---- TZRMessageThread -----------------------------------------------------------------------------------

TZRMessageThread::TZRMessageThread(std::string AThreadName)
    : TZRInterfacedThread(false), FThreadName(std::move(AThreadName)),
      FStartEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

TZRMessageThread::~TZRMessageThread() {
  if (FStartEvent) CloseHandle(FStartEvent);
}

void TZRMessageThread::AfterConstruction() {
  TZRInterfacedThread::AfterConstruction();
  WaitForSingleObject(FStartEvent, INFINITE);
  CloseHandle(FStartEvent);
  FStartEvent = nullptr;
}

bool TZRMessageThread::PostMessage(UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (Terminated()) return false;
  // Under the lock the body ends with: the id is this thread's for as long as the post takes.
  std::lock_guard<std::mutex> g(FEndLock);
  if (FBodyEnded) return false;
  return ::PostThreadMessage(ThreadID(), Msg, wParam, lParam) != FALSE;
}

void TZRMessageThread::Terminate() {
  TBusy busy(*this); // a thread set to free itself may end as soon as the flag is set
  TZRInterfacedThread::Terminate();
  std::lock_guard<std::mutex> g(FEndLock);
  if (!FBodyEnded) ::PostThreadMessage(ThreadID(), WM_QUIT, 0, 0);
}

void TZRMessageThread::BodyEnded() {
  std::lock_guard<std::mutex> g(FEndLock);
  FBodyEnded = true;
}

void TZRMessageThread::Execute() {
  HANDLE startEvent = FStartEvent; // the creator closes it once signalled
  bool signalled = false;
  try {
    EnsureMessageQueue();
    SetEvent(startEvent);
    signalled = true;
    SetCurrentThreadName(FThreadName, ThreadNameFlag(tnDontDebugPrintName));
    DoThreadStart();
  } catch (...) {
    LogCurrentExceptionWithLine();
    // The loop never runs: end the queue now, so that posts fail instead of being accepted and lost.
    EndMessageQueue();
    BodyEnded();
    if (!signalled) SetEvent(startEvent);
    return;
  }
  MSG msg;
  while (!Terminated()) {
    try {
      // Messages sent to this thread's windows are delivered inside the wait. A quit message only ends
      // the loop once the terminated flag is set; one without it is taken and ignored.
      const BOOL r = GetMessage(&msg, nullptr, 0, 0);
      if (r == -1) break; // the queue is gone
      if (r == FALSE) continue;
      if (msg.hwnd) {
        DispatchMessage(&msg);
      } else {
        TMessage m;
        m.Msg = msg.message;
        m.WParam = msg.wParam;
        m.LParam = msg.lParam;
        Dispatch(m);
      }
    } catch (...) {
      LogCurrentExceptionWithLine();
    }
  }
  try {
    DoThreadStop();
  } catch (...) {
    LogCurrentExceptionWithLine();
  }
  EndMessageQueue();
  BodyEnded();
}

// ---- Delayed procedures -----------------------------------------------------------------------------------

namespace {

class TZRAnonimProcObject : public TInterfacedObject, public virtual IZRAnonimProc {
public:
  explicit TZRAnonimProcObject(std::function<void()> AProc) : FProc(std::move(AProc)) {}
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRAnonimProc)
  void Invoke() override {
    if (FProc) FProc();
  }

private:
  std::function<void()> FProc;
};

// Frees its object when the last identity holding it goes, unless disarmed.
class TZRObjectGuard : public TInterfacedObject {
public:
  explicit TZRObjectGuard(TZRObject *AObject) : FObject(AObject) {}
  void Disarm() { FObject = nullptr; }

protected:
  ~TZRObjectGuard() override { delete FObject; }

private:
  TZRObject *FObject;
};

// Holds a list's re-entrant lock for one scope.
template <class L> struct TListLock {
  explicit TListLock(L &AList) : List(AList) { List.Lock(); }
  ~TListLock() { List.Unlock(); }
  L &List;
};

constexpr uint32_t kMaxDelayedWait = 2147483647u; // 2^31 - 1 ms, then the wait is computed again

std::mutex gClassesUnitLock;
int gClassesUnitRefCount = 0;
std::atomic<TZRDelayedProcessThread *> gDelayedProcessThread{nullptr};

} // namespace

TZRAnonimProc MakeAnonimProc(std::function<void()> AProc) {
  return TZRAnonimProc(new TZRAnonimProcObject(std::move(AProc)));
}

TZRDelayedProcItemID::TZRDelayedProcItemID(void *APointer) : FType(dptPointer), FGUID{} { FPointer = APointer; }
TZRDelayedProcItemID::TZRDelayedProcItemID(const TGUID &AGUID) : FType(dptGUID), FGUID(AGUID) {}
TZRDelayedProcItemID::TZRDelayedProcItemID(int64_t AInt64) : FType(dptInt64), FGUID{} { FInt64 = AInt64; }
TZRDelayedProcItemID::TZRDelayedProcItemID(int32_t AInteger) : FType(dptInteger), FGUID{} { FInteger = AInteger; }
TZRDelayedProcItemID::TZRDelayedProcItemID(TZRObject *AObject, TZRListOwnsObjectsType AOwnerType)
    : FType(dptObject), FGUID{} {
  FObject = AObject;
  if (AOwnerType == otOwner && AObject) {
    try {
      FInterface = ZRPtr<IInterface>(new TZRObjectGuard(AObject));
    } catch (...) {
      delete AObject; // owned from here on: also a guard that cannot be made leaves nothing behind
      throw;
    }
  }
}
TZRDelayedProcItemID::TZRDelayedProcItemID(const ZRPtr<IInterface> &AInterface)
    : FInterface(AInterface), FType(dptInterface), FGUID{} {}
TZRDelayedProcItemID::TZRDelayedProcItemID(const TZRAnonimProc &AAnonimProc)
    : FAnonimProc(AAnonimProc), FType(dptAnonimProc), FGUID{} {}

bool TZRDelayedProcItemID::OwnsObject() const { return FType == dptObject && FInterface; }

TZRDelayedProcItem::TZRDelayedProcItem(const TZRDelayedProcRef &AProc, const TZRDelayedProcItemID &AItemID,
                                       const ZRPtr<IZRAsyncMethodCounter> &AThreadCounter)
    : FProc(AProc), FItemID(AItemID), FThreadCounter(AThreadCounter) {}

bool TZRDelayedProcItem::IsEqualItem(const TZRDelayedProcRef &AProc, const TZRDelayedProcItemID &AItemID) {
  if (!(FProc == AProc) || FItemID.FType != AItemID.FType) return false;
  switch (FItemID.FType) {
  case dptEmpty: return true;
  case dptPointer: return FItemID.FPointer == AItemID.FPointer;
  case dptObject: return FItemID.FObject == AItemID.FObject;
  case dptInt64: return FItemID.FInt64 == AItemID.FInt64;
  case dptInteger: return FItemID.FInteger == AItemID.FInteger;
  case dptGUID: return FItemID.FGUID == AItemID.FGUID;
  case dptInterface: return FItemID.FInterface == AItemID.FInterface;
  case dptAnonimProc: return FItemID.FAnonimProc == AItemID.FAnonimProc;
  }
  DebugWriteProcFmt("Invalid DelayedProcItem type: %d", static_cast<int32_t>(FItemID.FType));
  return false;
}

void TZRDelayedProcItem::AdoptObjectOwnership(TZRDelayedProcItemID &AItemID) {
  if (!AItemID.OwnsObject() || FItemID.FType != dptObject || FItemID.FObject != AItemID.FObject) return;
  if (FItemID.OwnsObject()) {
    // Already the owner: the other guard must never free the object.
    if (auto *guard = dynamic_cast<TZRObjectGuard *>(AItemID.FInterface.Get())) guard->Disarm();
  } else {
    FItemID.FInterface = AItemID.FInterface;
  }
}

void TZRDelayedProcItem::AsyncProcess() {
  void *data = FProc.Data;
  switch (FItemID.FType) {
  case dptAnonimProc:
    if (FItemID.FAnonimProc) FItemID.FAnonimProc->Invoke();
    return;
  case dptEmpty:
  case dptPointer:
  case dptGUID:
  case dptInt64:
  case dptInteger:
  case dptObject:
  case dptInterface:
    if (!FProc.Proc) return;
    break;
  default:
    DebugWriteProcFmt("Invalid DelayedProcItem type: %d", static_cast<int32_t>(FItemID.FType));
    return;
  }
  switch (FItemID.FType) {
  case dptEmpty: reinterpret_cast<void (*)(void *)>(FProc.Proc)(data); break;
  case dptPointer: reinterpret_cast<void (*)(void *, void *)>(FProc.Proc)(data, FItemID.FPointer); break;
  case dptGUID: reinterpret_cast<void (*)(void *, const TGUID &)>(FProc.Proc)(data, FItemID.FGUID); break;
  case dptInt64: reinterpret_cast<void (*)(void *, int64_t)>(FProc.Proc)(data, FItemID.FInt64); break;
  case dptInteger: reinterpret_cast<void (*)(void *, int32_t)>(FProc.Proc)(data, FItemID.FInteger); break;
  case dptObject: reinterpret_cast<void (*)(void *, TZRObject *)>(FProc.Proc)(data, FItemID.FObject); break;
  case dptInterface:
    reinterpret_cast<void (*)(void *, const ZRPtr<IInterface> &)>(FProc.Proc)(data, FItemID.FInterface);
    break;
  default: break;
  }
}

TZRDelayedProcessThread::TZRDelayedProcessThread(std::string AThreadName, bool AAsyncProcess)
    : TThread(false), FThreadName(std::move(AThreadName)), FAsyncProcess(AAsyncProcess),
      FList(new TZRSortedList<int64_t, ZRPtr<IZRDelayedProcItem>>()),
      FNewItemEvent(
          TZRInterfacedObject::Create<TZRInterfacedEvent>(TZRInterfacedEvent::rmAutomaticReset, false)),
      FTerminateEvent(
          TZRInterfacedObject::Create<TZRInterfacedEvent>(TZRInterfacedEvent::rmManualReset, false)),
      FProcessStaticProcMethod{&TZRDelayedProcessThread::ProcessStaticProc, this} {}

TZRDelayedProcessThread::~TZRDelayedProcessThread() = default;

void TZRDelayedProcessThread::ProcessStaticProc(void *, void *APointer) { reinterpret_cast<TZRStaticProc>(APointer)(); }

bool TZRDelayedProcessThread::AddItem(uint32_t ADelayInMilliSec, const TZRDelayedProcRef &AProc,
                                      TZRDelayedProcItemID AItemID, const ZRPtr<IZRAsyncMethodCounter> &AThreadCounter,
                                      bool AAddOnce) {
  // The flag is read under the list's lock: Terminate sets it and then clears the list under that lock,
  // so an entry is either refused here or dropped by that clear, never left in a terminated queue.
  TListLock lock(*FList);
  if (Terminated()) return false;
  ZRPtr<IZRDelayedProcItem> item(new TZRDelayedProcItem(AProc, AItemID, AThreadCounter));
  if (!AAddOnce) {
    FList->AddObject(TZRTickCount64::GetTickCount64() + static_cast<int64_t>(ADelayInMilliSec), item);
  } else {
    const int32_t count = FList->GetCount();
    for (int32_t i = 0; i < count; ++i) {
      ZRPtr<IZRDelayedProcItem> queued = FList->GetObject(i);
      if (!queued->IsEqualItem(AProc, AItemID)) continue;
      // The new item is dropped. Should it carry the guard of an object, the queued item keeps that
      // object alive (or already does): dropping must never free an object still queued.
      if (auto *q = dynamic_cast<TZRDelayedProcItem *>(queued.Get())) q->AdoptObjectOwnership(AItemID);
      return false;
    }
    FList->AddObject(TZRTickCount64::GetTickCount64() + static_cast<int64_t>(ADelayInMilliSec), item);
  }
  FNewItemEvent->SetEvent();
  return true;
}

bool TZRDelayedProcessThread::RemoveItem(const TZRDelayedProcRef &AProc, const TZRDelayedProcItemID &AItemID,
                                         bool AAll) {
  TListLock lock(*FList);
  bool removed = false;
  for (int32_t i = FList->GetCount() - 1; i >= 0; --i) {
    if (!FList->GetObject(i)->IsEqualItem(AProc, AItemID)) continue;
    FList->Delete(i);
    removed = true;
    if (!AAll) break;
  }
  return removed;
}

bool TZRDelayedProcessThread::AddStaticProc(uint32_t ADelayInMilliSec, TZRStaticProc AProc,
                                            const ZRPtr<IZRAsyncMethodCounter> &AThreadCounter, bool AAddOnce) {
  // The entry binds the thread's own runner, which would call the nil routine when it falls due.
  if (!AProc) return false;
  return AddItem(ADelayInMilliSec, TZRDelayedProcRef::From(FProcessStaticProcMethod),
                 TZRDelayedProcItemID(reinterpret_cast<void *>(AProc)), AThreadCounter, AAddOnce);
}
bool TZRDelayedProcessThread::AddProcEmpty(uint32_t ADelayInMilliSec, const TZRDelayedProcEmpty &AProc,
                                           const ZRPtr<IZRAsyncMethodCounter> &AThreadCounter, bool AAddOnce) {
  return AddItem(ADelayInMilliSec, TZRDelayedProcRef::From(AProc), TZRDelayedProcItemID::CreateEmpty(), AThreadCounter,
                 AAddOnce);
}
bool TZRDelayedProcessThread::AddProcPointer(uint32_t ADelayInMilliSec, const TZRDelayedProcPointer &AProc,
                                             void *APointer, const ZRPtr<IZRAsyncMethodCounter> &AThreadCounter,
                                             bool AAddOnce) {
  return AddItem(ADelayInMilliSec, TZRDelayedProcRef::From(AProc), TZRDelayedProcItemID(APointer), AThreadCounter,
                 AAddOnce);
}
bool TZRDelayedProcessThread::AddProcGUID(uint32_t ADelayInMilliSec, const TZRDelayedProcGUID &AProc,
                                          const TGUID &AGUID, const ZRPtr<IZRAsyncMethodCounter> &AThreadCounter,
                                          bool AAddOnce) {
  return AddItem(ADelayInMilliSec, TZRDelayedProcRef::From(AProc), TZRDelayedProcItemID(AGUID), AThreadCounter,
                 AAddOnce);
}
bool TZRDelayedProcessThread::AddProcInt64(uint32_t ADelayInMilliSec, const TZRDelayedProcInt64 &AProc,
                                           int64_t AInt64, const ZRPtr<IZRAsyncMethodCounter> &AThreadCounter,
                                           bool AAddOnce) {
  return AddItem(ADelayInMilliSec, TZRDelayedProcRef::From(AProc), TZRDelayedProcItemID(AInt64), AThreadCounter,
                 AAddOnce);
}
bool TZRDelayedProcessThread::AddProcInteger(uint32_t ADelayInMilliSec, const TZRDelayedProcInteger &AProc,
                                             int32_t AInteger, const ZRPtr<IZRAsyncMethodCounter> &AThreadCounter,
                                             bool AAddOnce) {
  return AddItem(ADelayInMilliSec, TZRDelayedProcRef::From(AProc), TZRDelayedProcItemID(AInteger), AThreadCounter,
                 AAddOnce);
}
bool TZRDelayedProcessThread::AddProcObject(uint32_t ADelayInMilliSec, const TZRDelayedProcObject &AProc,
                                            TZRObject *AObject, TZRListOwnsObjectsType AOwnerType,
                                            const ZRPtr<IZRAsyncMethodCounter> &AThreadCounter, bool AAddOnce) {
  if (AAddOnce && AOwnerType == otOwner && AObject) {
    // Handed over to an equal entry already queued: that entry becomes the object's owner and nothing is
    // queued. Looked for before the owning guard is made, since a guard that cannot be made frees its object,
    // which the entry still uses; here a failure leaves the entry and the object as they were.
    TListLock lock(*FList);
    if (!Terminated()) {
      const TZRDelayedProcRef proc = TZRDelayedProcRef::From(AProc);
      TZRDelayedProcItemID handed(AObject, otNotOwner);
      const int32_t count = FList->GetCount();
      for (int32_t i = 0; i < count; ++i) {
        ZRPtr<IZRDelayedProcItem> queued = FList->GetObject(i);
        if (!queued->IsEqualItem(proc, handed)) continue;
        auto *q = dynamic_cast<TZRDelayedProcItem *>(queued.Get());
        if (q && !q->FItemID.OwnsObject()) {
          handed.FInterface = ZRPtr<IInterface>(new TZRObjectGuard(AObject));
          q->AdoptObjectOwnership(handed);
        }
        return false;
      }
    }
  }
  return AddItem(ADelayInMilliSec, TZRDelayedProcRef::From(AProc), TZRDelayedProcItemID(AObject, AOwnerType),
                 AThreadCounter, AAddOnce);
}
bool TZRDelayedProcessThread::AddProcInterface(uint32_t ADelayInMilliSec, const TZRDelayedProcInterface &AProc,
                                               const ZRPtr<IInterface> &AInterface,
                                               const ZRPtr<IZRAsyncMethodCounter> &AThreadCounter, bool AAddOnce) {
  return AddItem(ADelayInMilliSec, TZRDelayedProcRef::From(AProc), TZRDelayedProcItemID(AInterface), AThreadCounter,
                 AAddOnce);
}
bool TZRDelayedProcessThread::AddAnonymProc(uint32_t ADelayInMilliSec, const TZRAnonimProc &AAnonimProc,
                                            const ZRPtr<IZRAsyncMethodCounter> &AThreadCounter, bool AAddOnce) {
  return AddItem(ADelayInMilliSec, TZRDelayedProcRef(), TZRDelayedProcItemID(AAnonimProc), AThreadCounter, AAddOnce);
}

bool TZRDelayedProcessThread::RemoveStaticProc(TZRStaticProc AProc) {
  return RemoveItem(TZRDelayedProcRef::From(FProcessStaticProcMethod), TZRDelayedProcItemID(reinterpret_cast<void *>(AProc)),
                    false);
}
bool TZRDelayedProcessThread::RemoveStaticProcs(TZRStaticProc AProc) {
  return RemoveItem(TZRDelayedProcRef::From(FProcessStaticProcMethod), TZRDelayedProcItemID(reinterpret_cast<void *>(AProc)),
                    true);
}
bool TZRDelayedProcessThread::RemoveProcEmpty(const TZRDelayedProcEmpty &AProc) {
  return RemoveItem(TZRDelayedProcRef::From(AProc), TZRDelayedProcItemID::CreateEmpty(), false);
}
bool TZRDelayedProcessThread::RemoveProcPointer(const TZRDelayedProcPointer &AProc, void *APointer) {
  return RemoveItem(TZRDelayedProcRef::From(AProc), TZRDelayedProcItemID(APointer), false);
}
bool TZRDelayedProcessThread::RemoveProcGUID(const TZRDelayedProcGUID &AProc, const TGUID &AGUID) {
  return RemoveItem(TZRDelayedProcRef::From(AProc), TZRDelayedProcItemID(AGUID), false);
}
bool TZRDelayedProcessThread::RemoveProcInt64(const TZRDelayedProcInt64 &AProc, int64_t AInt64) {
  return RemoveItem(TZRDelayedProcRef::From(AProc), TZRDelayedProcItemID(AInt64), false);
}
bool TZRDelayedProcessThread::RemoveProcInteger(const TZRDelayedProcInteger &AProc, int32_t AInteger) {
  return RemoveItem(TZRDelayedProcRef::From(AProc), TZRDelayedProcItemID(AInteger), false);
}
bool TZRDelayedProcessThread::RemoveProcObject(const TZRDelayedProcObject &AProc, TZRObject *AObject,
                                               TZRListOwnsObjectsType) {
  // The search identity never owns: owning it would free the object when the search ends.
  return RemoveItem(TZRDelayedProcRef::From(AProc), TZRDelayedProcItemID(AObject, otNotOwner), false);
}

bool TZRDelayedProcessThread::RemoveMethodObjects(const void *AObject) {
  // The entries go when the walk is over and the lock is free: an object an entry owns may, as it is
  // freed, change the queue (remove, add, terminate), which the walk by index must not see.
  std::vector<ZRPtr<IZRDelayedProcItem>> gone;
  TListLock lock(*FList);
  for (int32_t i = FList->GetCount() - 1; i >= 0; --i) {
    ZRPtr<IZRDelayedProcItem> item = FList->GetObject(i);
    if (!item->IsEqualMethodObject(AObject)) continue;
    gone.push_back(std::move(item));
    FList->Delete(i);
  }
  return !gone.empty();
}

void TZRDelayedProcessThread::Terminate() {
  TBusy busy(*this); // a thread set to free itself may end as soon as the flag is set
  TThread::Terminate();
  FTerminateEvent->SetEvent();
  FList->Clear();
}

void TZRDelayedProcessThread::Shutdown() {
  Terminate();
  if (Started() && GetCurrentThreadId() != ThreadID()) WaitFor();
}

void TZRDelayedProcessThread::BeforeDestruction() {
  Terminate();
  RemoveMethodObjects(this);
  TThread::BeforeDestruction();
  const int32_t left = FList->GetCount();
  if (left > 0) DebugWriteProcFmt("Queued events: %d", left);
}

void TZRDelayedProcessThread::Execute() {
  try {
    SetCurrentThreadName(FThreadName, ThreadNameFlag(tnDontDebugPrintName));
    const std::vector<ZRPtr<IEvent>> events{FNewItemEvent, FTerminateEvent};
    while (!Terminated()) {
      try {
        uint32_t wait = kMaxDelayedWait;
        while (!Terminated()) {
          wait = kMaxDelayedWait;
          int64_t untilDue;
          {
            TListLock lock(*FList);
            if (FList->GetCount() == 0) break;
            untilDue = FList->GetItem(0) - TZRTickCount64::GetTickCount64();
          }
          if (untilDue > 0) {
            if (untilDue < kMaxDelayedWait) wait = static_cast<uint32_t>(untilDue);
            break;
          }
          ProcessDueItems();
        }
        if (WaitForEvents(events, wait, false) == FTerminateEvent) break;
      } catch (...) {
        LogCurrentExceptionWithLine();
      }
    }
  } catch (...) {
    LogCurrentExceptionWithLine();
  }
}

void TZRDelayedProcessThread::ProcessDueItems() {
  while (!Terminated()) {
    ZRPtr<IZRDelayedProcItem> item;
    ZRPtr<IZRAsyncMethodCounter> counter;
    {
      TListLock lock(*FList);
      if (FList->GetCount() == 0 || FList->GetItem(0) > TZRTickCount64::GetTickCount64()) return;
      item = FList->GetObject(0);
      if (Terminated()) return;
      FList->Delete(0);
      counter = item->GetThreadCounter();
      if (counter) counter->CallQueued();
    }
    if (FAsyncProcess) {
      CallMethodAsync(ZRPtr<IZRAsyncProcessor>(item), counter, std::string(),
                      ThreadNameFlag(tnDontDebugPrintName) | ThreadNameFlag(tnDontSendNameToDebugger), false);
    } else {
      try {
        item->AsyncProcess();
      } catch (...) {
        if (counter) counter->CallEnded();
        throw;
      }
      if (counter) counter->CallEnded();
    }
  }
}

TZRDelayedProcessThread *GlobalDelayedProcessThread() { return gDelayedProcessThread.load(std::memory_order_acquire); }

void InitializeZRClassesUnit() {
  std::lock_guard g(gClassesUnitLock);
  if (gClassesUnitRefCount++ > 0) return;
  TZRTickCount64::InitTickCount64();
  // Only a program has the thread: the loader answers whether this code lies in the program's own file or in
  // a library, before any unit starts.
  if (!IsLibrary())
    gDelayedProcessThread.store(TThread::Create<TZRDelayedProcessThread>("DelayedProcessThread", true),
                                std::memory_order_release);
}

void FinalizeZRClassesUnit() {
  std::lock_guard g(gClassesUnitLock);
  if (gClassesUnitRefCount == 0 || --gClassesUnitRefCount > 0) return;
  if (TZRDelayedProcessThread *t = gDelayedProcessThread.exchange(nullptr, std::memory_order_acq_rel)) t->Free();
}
