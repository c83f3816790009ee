// Small building blocks of the runtime: the in-house base classes of plain and reference-counted
// objects, three streams over memory (a caller's fixed buffer, a byte string, a shared byte array), a
// reference-counted event, and the process-wide 64-bit millisecond tick count.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "lists/ZRKeyedList.h"
#include "lists/ZRList.h"
#include "platform/win/Classes.h"
#include "platform/win/Handles.h"
#include "platform/win/Interface.h"
#include "platform/win/Messages.h"
#include "platform/win/SourceLocation.h"
#include "platform/win/SyncObjs.h"
#include "platform/win/SysUtils.h"
#include "platform/win/ThreadObject.h"
#include "runtime/ZRSysUtils.h"

class IZRData;

// The class name of an object's dynamic type as written in the source ("TZRList<int>").
std::string ZRClassNameOf(const std::type_info &AType);

// The in-house base of plain objects.
class TZRObject {
public:
  virtual ~TZRObject() = default;
  std::string ClassName() const { return ZRClassNameOf(typeid(*this)); }
  // Writes "ClassName.Method" to the debug log, naming the method that called it.
  virtual void DebugTrace(TZRSourceLocation ACaller = TZRSourceLocation::current());
  // A snapshot for diagnostics: a new container holding the text item "ClassName"; descendants add to it.
  virtual ZRPtr<IZRData> GetDebugData();
};

class IZRInterface : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{101BE88B-4028-46BC-8F0F-57128F39FF86}");
  virtual std::string GetClassName() = 0;
  virtual ZRPtr<IZRData> GetDebugData() = 0;
};

// The in-house base of reference-counted objects. Its count is 1 from allocation until construction has
// finished, so that references taken and dropped inside a constructor cannot free the object. C++ has no
// call after the last constructor, so objects are made through TZRInterfacedObject::Create<T>(...), which
// drops that count once the whole object exists (a plain new of such a class does not compile). The
// release that leaves 0 marks the object as being destroyed (bit 31) before it destroys it, so references
// taken and dropped inside the destructor cannot destroy it a second time.
class TZRInterfacedObject : public TInterfacedObject, public virtual IZRInterface {
public:
  // Makes a T and finishes its construction: the count is then 0, the count of an object that nothing
  // refers to yet; the caller hands it to a ZRPtr.
  template <class T, class... Args> static T *Create(Args &&...AArgs) {
    T *object = new T(std::forward<Args>(AArgs)...);
    static_cast<TZRInterfacedObject *>(object)->AfterConstruction();
    return object;
  }

  TZRInterfacedObject() { FRefCount.store(1, std::memory_order_relaxed); }
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRInterface)
  std::string GetClassName() override { return ZRClassNameOf(typeid(*this)); }
  // A new container holding the text item "ClassName"; descendants add to it.
  ZRPtr<IZRData> GetDebugData() override;
  // Writes "ClassName.Method" to the debug log, naming the method that called it.
  virtual void DebugTrace(TZRSourceLocation ACaller = TZRSourceLocation::current());
  // The count without the being-destroyed mark.
  int32_t RefCount() const { return TInterfacedObject::RefCount() & 0x7FFFFFFF; }

protected:
  ~TZRInterfacedObject() override = default;
  // Marks the object as being destroyed, then destroys it.
  void LastRelease() override;

private:
  // Drops the count that construction held.
  void AfterConstruction() { FRefCount.fetch_sub(1, std::memory_order_acq_rel); }
  // Only Create makes objects.
  static void *operator new(size_t ASize) { return ::operator new(ASize); }
};

// ---- Streams -------------------------------------------------------------------------------------------

// A stream over a caller's buffer of fixed size, which it never owns or frees. Positions and sizes are
// signed 32-bit. A negative size raises EArgumentOutOfRangeException, and no buffer for a size above 0
// EArgumentException. In all three streams a read into or a write from no buffer, of a count above 0, raises
// EArgumentException "<class>.Read: no buffer given" (".Write") and moves nothing.
class TZRStaticBufferStream : public TStream {
public:
  ZR_DECLARE_EXCEPTION(EZRStaticBufferStream, Exception);

  TZRStaticBufferStream(void *ABuffer, int32_t ASize) { SetBuffer(ABuffer, ASize); }
  void SetBuffer(void *ABuffer, int32_t ASize);

  // Reads what is left, at most ACount bytes.
  int32_t Read(void *ABuffer, int32_t ACount) override;
  // Raises "Static buffer overwrite" and writes nothing when the bytes do not fit.
  int32_t Write(const void *ABuffer, int32_t ACount) override;
  // The position is clamped to 0..size.
  int64_t Seek(int64_t AOffset, uint16_t AOrigin) override;
  // Always raises "Invalid operation: SetSize".
  void SetSize(int64_t ANewSize) override;

  // The caller's buffer, for readers that parse it in place.
  void *Memory() const { return FBuffer; }
  int32_t Size() const { return FSize; }

private:
  uint8_t *FBuffer = nullptr;
  int32_t FSize = 0;
  int32_t FPosition = 0;
};

// A stream over a byte string that it owns; writing grows the string at its end.
class TZRStringStream : public TStream {
public:
  explicit TZRStringStream(std::string AString = {}) : FDataString(std::move(AString)) {}

  int32_t Read(void *ABuffer, int32_t ACount) override;
  int32_t Write(const void *ABuffer, int32_t ACount) override;
  int64_t Seek(int64_t AOffset, uint16_t AOrigin) override;
  void SetSize(int64_t ANewSize) override;

  // The whole content in one write that must complete; an empty content writes nothing.
  void SaveToStream(TStream &AStream);
  // Creates (or replaces) the file with the content.
  void SaveToFile(const std::string &FileName);

  const std::string &DataString() const { return FDataString; }

private:
  std::string FDataString;
  int32_t FPosition = 0;
};

// A stream over a shared byte array: writing inside its length changes the shared bytes; growing or
// resizing it gives the stream an array of its own.
class TZRByteStream : public TStream {
public:
  explicit TZRByteStream(TZRArray<uint8_t> ABytes = {}) : FBytes(std::move(ABytes)) {}

  int32_t Read(void *ABuffer, int32_t ACount) override;
  int32_t Write(const void *ABuffer, int32_t ACount) override;
  int64_t Seek(int64_t AOffset, uint16_t AOrigin) override;
  void SetSize(int64_t ANewSize) override;

  void SaveToStream(TStream &AStream);
  void SaveToFile(const std::string &FileName);

  const TZRArray<uint8_t> &Bytes() const { return FBytes; }
  // Sets the array and position 0.
  void SetBytes(TZRArray<uint8_t> ABytes);

private:
  TZRArray<uint8_t> FBytes;
  int32_t FPosition = 0;
};

// ---- Events --------------------------------------------------------------------------------------------

class IEvent : public virtual IZRInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{EADF6110-3AA3-44F8-9236-7BD267EC899D}");
  virtual void SetEvent() = 0;
  virtual void ResetEvent() = 0;
  virtual TWaitResult WaitFor(uint32_t ATimeout) = 0;
  virtual TWaitResult WaitForEver() = 0;
  virtual HANDLE GetHandle() = 0;
};

// A reference-counted platform event; the handle is closed with the object. Failures of the platform
// calls are not reported; a wait then answers wrError.
class TZRInterfacedEvent : public TZRInterfacedObject, public virtual IEvent {
public:
  enum TZRResetMode { rmAutomaticReset, rmManualReset };

  // Security attributes and names are accepted for the signature's sake; events are never shared by name.
  TZRInterfacedEvent(SECURITY_ATTRIBUTES *AEventAttributes, bool AManualReset, bool AInitialState,
                     const std::string &AName);
  TZRInterfacedEvent(bool AManualReset, bool AInitialState);
  TZRInterfacedEvent(TZRResetMode AResetMode, bool AInitialState);
  ZR_INTERFACE_TABLE(TZRInterfacedObject, IEvent)

  void SetEvent() override;
  void ResetEvent() override;
  TWaitResult WaitFor(uint32_t ATimeout) override;
  TWaitResult WaitForEver() override { return WaitFor(INFINITE); }
  HANDLE GetHandle() override { return FHandle; }
  HANDLE Handle() const { return FHandle; }

protected:
  ~TZRInterfacedEvent() override;

private:
  HANDLE FHandle = nullptr;
};

// ---- 64-bit tick count -------------------------------------------------------------------------------

// A process-wide millisecond count built from the platform's 32-bit tick count: the high word counts the
// wraps of the 32-bit count. It starts at 2^32 plus the tick count and stays monotonic as long as it is
// read at least once in every wrap period (about 49.7 days). The unit's initialisation starts it.
class TZRTickCount64 {
public:
  static void InitTickCount64();
  static int64_t GetTickCount64();

private:
  TZRTickCount64() = delete;
};

// Waits on every event of AEvents at once. Answers the event whose signal ended the wait (with
// AWaitAll, the first of the array), or nullptr after the time-out or a failure.
ZRPtr<IEvent> WaitForEvents(const std::vector<ZRPtr<IEvent>> &AEvents, uint32_t ATimeout, bool AWaitAll);

// ---- Threads with a reference count and with a message queue ------------------------------------------------

class IZRInterfacedThread : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{99BFA1D5-E501-4191-ACB2-48708C586CC4}");
  virtual DWORD GetThreadID() = 0;
  virtual void Start() = 0;
  virtual void Terminate() = 0;
  virtual DWORD WaitFor() = 0;
};

// A thread object that is also reference-counted. It is made with one reference held by its
// construction (so references taken meanwhile cannot free it), which AfterConstruction drops; the last
// Release then frees it (when that Release runs on the thread itself, the thread is told to end and
// frees itself once its body has returned). Freeing it directly while references exist raises
// EInvalidPointer, on any thread, its own handlers included, before anything is stopped. Once its
// destruction is decided (by the last Release or by a Free that passed that check) it is marked, so that
// references its handlers take and drop while it shuts down cannot start a second destruction.
class TZRInterfacedThread : public TThread, public virtual IZRInterfacedThread {
public:
  HRESULT QueryInterface(const TGUID &AIID, void **AObj) override;
  int32_t AddRef() override;
  int32_t Release() override;
  // The count without the being-destroyed mark.
  int32_t RefCount() const { return FRefCount.load(std::memory_order_acquire) & 0x7FFFFFFF; }

  DWORD GetThreadID() override { return ThreadID(); }
  void Start() override { TThread::Start(); }
  void Terminate() override { TThread::Terminate(); }
  DWORD WaitFor() override { return TThread::WaitFor(); }

  void AfterConstruction() override;

protected:
  explicit TZRInterfacedThread(bool ACreateSuspended) : TThread(ACreateSuspended) {}
  ~TZRInterfacedThread() override = default;

  // Refuses a destruction while references exist, and marks the object as being destroyed.
  void BeforeFree() override;
  // A thread set to free itself does so at its end only when no reference is left and no one else has
  // begun its destruction; otherwise the last release (or the Free under way) frees it.
  bool MayFreeItself() override;

  // Bit 31: being destroyed; bits 0 to 30: references.
  std::atomic<int32_t> FRefCount{1};
};

// A handler of a message identifier, for TZRMessageThread::Dispatch overrides.
template <class T> struct TZRMessageHandler {
  UINT Msg;
  void (T::*Handler)(TMessage &AMessage);
};
// Calls the handler registered for AMessage.Msg; false when there is none. A nil ASelf raises
// EArgumentException before any handler is looked up.
template <class T>
bool ZRDispatchMessage(T *ASelf, TMessage &AMessage, std::initializer_list<TZRMessageHandler<T>> AHandlers) {
  if (!ASelf) throw EArgumentException("ZRDispatchMessage: object is nil");
  for (const auto &h : AHandlers)
    if (h.Msg == AMessage.Msg) {
      (ASelf->*h.Handler)(AMessage);
      return true;
    }
  return false;
}

// A thread with its own message queue and loop. Other threads post it numbered messages; the thread
// takes them one at a time, in posting order, and hands each to the handler its class registered for
// the identifier (or to the window it is addressed to). Messages sent to windows the thread created are
// handled while it waits. The queue exists when Create returns, so nothing posted afterwards is lost.
//
// A class registers handlers by overriding Dispatch:
//   void Dispatch(TMessage &M) override {
//     if (!ZRDispatchMessage(this, M, {{WM_INITCODEC, &TMyThread::WMInitCodec}})) TZRMessageThread::Dispatch(M);
//   }
// so that lookup starts at the object's own class and walks to its ancestors; an identifier no class
// handles goes to DefaultHandler, which ignores it.
class TZRMessageThread : public TZRInterfacedThread {
public:
  const std::string &ThreadName() const { return FThreadName; }

  // Queues a thread message. False when the thread is terminated, its body has ended (its start failed, say)
  // or its queue refuses the message (full).
  bool PostMessage(UINT Msg, WPARAM wParam, LPARAM lParam);
  // Sets the terminated flag, then posts the quit message that wakes the loop (none once the body has ended).
  // Through the interface too.
  void Terminate() override;
  virtual void DefaultHandler(TMessage &AMessage) {}

  // Made through TThread::Create<T>(name), which returns once the queue exists.
  explicit TZRMessageThread(std::string AThreadName);

  // Starts the thread and waits until its queue exists.
  void AfterConstruction() override;

protected:
  ~TZRMessageThread() override;

  // Runs on the thread after its loop ends.
  virtual void DoThreadStop() {}
  // Runs on the thread before its loop starts. An exception here ends the thread: it is logged, the
  // stop hook does not run, and posts to the thread fail from then on.
  virtual void DoThreadStart() {}
  // Hands a thread message to its handler; see the class comment.
  virtual void Dispatch(TMessage &AMessage) { DefaultHandler(AMessage); }

  void Execute() override;

private:
  // Marks the body's end; posts and the quit of Terminate check the mark under the same lock.
  void BodyEnded();

  std::string FThreadName;
  HANDLE FStartEvent = nullptr;
  // Once the body has ended, the system may give the thread's id to another thread: nothing is posted to it
  // from then on.
  std::mutex FEndLock;
  bool FBodyEnded = false;
};

// ---- Delayed procedures -------------------------------------------------------------------------------------

// A bound procedure: a routine together with the object it acts on. Two are the same procedure when
// both parts are equal.
template <class... A> struct TZRBoundProc {
  void (*Proc)(void *AObject, A... AArgs) = nullptr;
  void *Data = nullptr;
  void operator()(A... AArgs) const { Proc(Data, AArgs...); }
  explicit operator bool() const { return Proc != nullptr; }
};

using TZRDelayedProcEmpty = TZRBoundProc<>;
using TZRDelayedProcPointer = TZRBoundProc<void *>;
using TZRDelayedProcGUID = TZRBoundProc<const TGUID &>;
using TZRDelayedProcInt64 = TZRBoundProc<int64_t>;
using TZRDelayedProcInteger = TZRBoundProc<int32_t>;
using TZRDelayedProcObject = TZRBoundProc<TZRObject *>;
using TZRDelayedProcInterface = TZRBoundProc<const ZRPtr<IInterface> &>;

namespace zr_bind_detail {
template <class M> struct TMemberTraits;
template <class T, class... A> struct TMemberTraits<void (T::*)(A...)> {
  using Object = T;
};
template <auto M, class T, class... A> TZRBoundProc<A...> Bind(T *AObject, void (T::*)(A...)) {
  return {[](void *AObj, A... AArgs) { (static_cast<T *>(AObj)->*M)(AArgs...); }, AObject};
}
} // namespace zr_bind_detail

// Binds the member function M to AObject: BindProc<&TFoo::Tick>(foo). The object part is AObject as
// M's class sees it. A nil AObject raises EArgumentException: the bound procedure would call M on nothing.
template <auto M>
auto BindProc(typename zr_bind_detail::TMemberTraits<decltype(M)>::Object *AObject) {
  if (!AObject) throw EArgumentException("BindProc: object is nil");
  return zr_bind_detail::Bind<M>(AObject, M);
}

// A parameterless closure with an identity: copies of one reference are the same closure.
class IZRAnonimProc : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{6B1C5E0F-3A47-4C1D-9E52-8F0D2B7A4C13}");
  virtual void Invoke() = 0;
};
using TZRAnonimProc = ZRPtr<IZRAnonimProc>;
TZRAnonimProc MakeAnonimProc(std::function<void()> AProc);

using TZRStaticProc = void (*)();

enum TZRDelayedProcType : uint8_t {
  dptEmpty,
  dptPointer,
  dptGUID,
  dptInt64,
  dptInteger,
  dptObject,
  dptInterface,
  dptAnonimProc,
};

// The identity and argument of one delayed procedure. An owned object (dptObject created with otOwner)
// is held by a counted guard in FInterface and freed when the last copy holding the guard goes.
struct TZRDelayedProcItemID {
  ZRPtr<IInterface> FInterface;
  TZRAnonimProc FAnonimProc;
  TZRDelayedProcType FType = dptEmpty;
  union {
    void *FPointer;
    TGUID FGUID;
    int64_t FInt64;
    int32_t FInteger;
    TZRObject *FObject;
  };

  TZRDelayedProcItemID() : FGUID{} {}
  static TZRDelayedProcItemID CreateEmpty() { return TZRDelayedProcItemID(); }
  explicit TZRDelayedProcItemID(void *APointer);
  explicit TZRDelayedProcItemID(const TGUID &AGUID);
  explicit TZRDelayedProcItemID(int64_t AInt64);
  explicit TZRDelayedProcItemID(int32_t AInteger);
  TZRDelayedProcItemID(TZRObject *AObject, TZRListOwnsObjectsType AOwnerType);
  explicit TZRDelayedProcItemID(const ZRPtr<IInterface> &AInterface);
  explicit TZRDelayedProcItemID(const TZRAnonimProc &AAnonimProc);

  // Whether this identity holds the guard that frees its object.
  bool OwnsObject() const;
};

// A procedure stored whatever its argument type: the routine (cast to one common type) and its object.
struct TZRDelayedProcRef {
  void (*Proc)() = nullptr;
  void *Data = nullptr;
  template <class... A> static TZRDelayedProcRef From(const TZRBoundProc<A...> &AProc) {
    return TZRDelayedProcRef{reinterpret_cast<void (*)()>(AProc.Proc), AProc.Data};
  }
  bool operator==(const TZRDelayedProcRef &) const = default;
};

class IZRDelayedProcItem : public virtual IZRAsyncProcessor {
public:
  static constexpr TGUID IID = TGUID::Parse("{54CF7239-F994-4473-8692-50EEDAF55DBF}");
  virtual ZRPtr<IZRAsyncMethodCounter> GetThreadCounter() = 0;
  virtual bool IsEqualItem(const TZRDelayedProcRef &AProc, const TZRDelayedProcItemID &AItemID) = 0;
  virtual bool IsEqualMethodObject(const void *AObject) = 0;
};

class TZRDelayedProcItem : public TZRAsyncProcessor, public virtual IZRDelayedProcItem {
public:
  TZRDelayedProcItem(const TZRDelayedProcRef &AProc, const TZRDelayedProcItemID &AItemID,
                     const ZRPtr<IZRAsyncMethodCounter> &AThreadCounter);
  ZR_INTERFACE_TABLE(TZRAsyncProcessor, IZRDelayedProcItem)

  ZRPtr<IZRAsyncMethodCounter> GetThreadCounter() override { return FThreadCounter; }
  bool IsEqualItem(const TZRDelayedProcRef &AProc, const TZRDelayedProcItemID &AItemID) override;
  bool IsEqualMethodObject(const void *AObject) override { return FProc.Data == AObject; }
  void AsyncProcess() override;

  // Takes over the owning guard of AItemID when this item does not own its object yet, so that an equal
  // item dropped in favour of this one cannot free the object this one still holds.
  void AdoptObjectOwnership(TZRDelayedProcItemID &AItemID);

protected:
  ~TZRDelayedProcItem() override = default;

  // Its queue hands an object over to an equal entry without making anything the entry already has.
  friend class TZRDelayedProcessThread;

private:
  TZRDelayedProcRef FProc;
  TZRDelayedProcItemID FItemID;
  ZRPtr<IZRAsyncMethodCounter> FThreadCounter;
};

// Runs procedures once their delay has passed, earliest due first, on itself or (with AAsyncProcess)
// each on a pool thread. Due times are readings of TZRTickCount64. Every Add answers whether the
// procedure was queued; with AAddOnce an equal queued entry makes it answer False. Every Remove answers
// whether at least one entry went; a removed procedure never runs. All may be called from any thread.
class TZRDelayedProcessThread : public TThread {
public:
  // A nil AProc is refused (False). The bound forms take a nil routine and skip it when it falls due.
  bool AddStaticProc(uint32_t ADelayInMilliSec, TZRStaticProc AProc,
                     const ZRPtr<IZRAsyncMethodCounter> &AThreadCounter = nullptr, bool AAddOnce = false);
  bool AddProcEmpty(uint32_t ADelayInMilliSec, const TZRDelayedProcEmpty &AProc,
                    const ZRPtr<IZRAsyncMethodCounter> &AThreadCounter = nullptr, bool AAddOnce = false);
  bool AddProcPointer(uint32_t ADelayInMilliSec, const TZRDelayedProcPointer &AProc, void *APointer,
                      const ZRPtr<IZRAsyncMethodCounter> &AThreadCounter = nullptr, bool AAddOnce = false);
  bool AddProcGUID(uint32_t ADelayInMilliSec, const TZRDelayedProcGUID &AProc, const TGUID &AGUID,
                   const ZRPtr<IZRAsyncMethodCounter> &AThreadCounter = nullptr, bool AAddOnce = false);
  bool AddProcInt64(uint32_t ADelayInMilliSec, const TZRDelayedProcInt64 &AProc, int64_t AInt64,
                    const ZRPtr<IZRAsyncMethodCounter> &AThreadCounter = nullptr, bool AAddOnce = false);
  bool AddProcInteger(uint32_t ADelayInMilliSec, const TZRDelayedProcInteger &AProc, int32_t AInteger,
                      const ZRPtr<IZRAsyncMethodCounter> &AThreadCounter = nullptr, bool AAddOnce = false);
  // With otOwner the queue owns AObject from here on (also when the call answers False, or raises): it is
  // freed once no queued entry holds it any more. One exception: handed over with AAddOnce while an equal
  // entry holds it as the caller's, a call that raises leaves that entry and the object as they were (the
  // object still the caller's), since freeing it would leave the entry with a freed object.
  bool AddProcObject(uint32_t ADelayInMilliSec, const TZRDelayedProcObject &AProc, TZRObject *AObject,
                     TZRListOwnsObjectsType AOwnerType, const ZRPtr<IZRAsyncMethodCounter> &AThreadCounter = nullptr,
                     bool AAddOnce = false);
  bool AddProcInterface(uint32_t ADelayInMilliSec, const TZRDelayedProcInterface &AProc,
                        const ZRPtr<IInterface> &AInterface,
                        const ZRPtr<IZRAsyncMethodCounter> &AThreadCounter = nullptr, bool AAddOnce = false);
  bool AddAnonymProc(uint32_t ADelayInMilliSec, const TZRAnonimProc &AAnonimProc,
                     const ZRPtr<IZRAsyncMethodCounter> &AThreadCounter = nullptr, bool AAddOnce = false);

  bool RemoveStaticProc(TZRStaticProc AProc);
  bool RemoveStaticProcs(TZRStaticProc AProc);
  bool RemoveProcEmpty(const TZRDelayedProcEmpty &AProc);
  bool RemoveProcPointer(const TZRDelayedProcPointer &AProc, void *APointer);
  bool RemoveProcGUID(const TZRDelayedProcGUID &AProc, const TGUID &AGUID);
  bool RemoveProcInt64(const TZRDelayedProcInt64 &AProc, int64_t AInt64);
  bool RemoveProcInteger(const TZRDelayedProcInteger &AProc, int32_t AInteger);
  // The owner type plays no part in finding the entry; the search never owns or frees AObject.
  bool RemoveProcObject(const TZRDelayedProcObject &AProc, TZRObject *AObject,
                        TZRListOwnsObjectsType AOwnerType = otNotOwner);
  // Every entry whose procedure acts on AObject.
  bool RemoveMethodObjects(const void *AObject);

  // Stops the thread and empties the queue (queued procedures never run).
  void Terminate() override;
  // Terminate, then waits for the thread.
  void Shutdown();

  // Terminate, drop the entries bound to this thread, wait for the thread, then report entries that a
  // racing Add left behind.
  void BeforeDestruction() override;

  const std::string &ThreadName() const { return FThreadName; }

  // Made through TThread::Create<TZRDelayedProcessThread>(name, async); it starts at once.
  TZRDelayedProcessThread(std::string AThreadName, bool AAsyncProcess);

protected:
  ~TZRDelayedProcessThread() override;
  void Execute() override;

private:

  bool AddItem(uint32_t ADelayInMilliSec, const TZRDelayedProcRef &AProc, TZRDelayedProcItemID AItemID,
               const ZRPtr<IZRAsyncMethodCounter> &AThreadCounter, bool AAddOnce);
  bool RemoveItem(const TZRDelayedProcRef &AProc, const TZRDelayedProcItemID &AItemID, bool AAll);
  void ProcessDueItems();
  // Runs the plain procedure at APointer. Bound to this thread only for the entry's identity (so that
  // RemoveMethodObjects(this) finds it): it touches nothing of the thread, as it may run on a pool thread after
  // the thread is gone.
  static void ProcessStaticProc(void *AThread, void *APointer);

  std::string FThreadName;
  const bool FAsyncProcess;
  ZRPtr<TZRSortedList<int64_t, ZRPtr<IZRDelayedProcItem>>> FList;
  ZRPtr<IEvent> FNewItemEvent;
  ZRPtr<IEvent> FTerminateEvent;
  TZRDelayedProcPointer FProcessStaticProcMethod;
};

// The process-wide delayed-procedure thread ("DelayedProcessThread", handing procedures to pool
// threads); only a program has one, never a library.
TZRDelayedProcessThread *GlobalDelayedProcessThread();

// The 64-bit tick count, then, in a program only, the delayed-procedure thread; the finalisation frees the
// thread. Counted: only the first initialisation and the last finalisation act.
void InitializeZRClassesUnit();
void FinalizeZRClassesUnit();

