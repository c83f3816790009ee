#include "platform/win/Messages.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/win/ThreadIdsAndTicks.h"

namespace {

struct TThreadQueue;

// One SendMessage from another thread, waiting in the owner's queue. The answer fields are guarded by
// the sender's queue lock, because the sender waits on its own queue (where it also takes the sends
// addressed to its windows).
struct TSentMessage {
  HWND Wnd = nullptr;
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  std::shared_ptr<TThreadQueue> Sender;
  bool Done = false;
  DWORD Error = 0; // 0: answered with Result
  LRESULT Result = 0;
};
using TSentPtr = std::shared_ptr<TSentMessage>;

struct TThreadQueue : std::enable_shared_from_this<TThreadQueue> {
  explicit TThreadQueue(DWORD AThreadId) : ThreadId(AThreadId) {}
  const DWORD ThreadId;
  std::mutex Lock;
  // Only the owning thread ever waits here; every producer notifies after changing the queue.
  std::condition_variable Wake;
  // Guarded by Lock:
  std::deque<MSG> Posted;
  std::deque<TSentPtr> Sent;
  bool QuitPosted = false;
  int QuitCode = 0;
  bool Ended = false;
  bool HookPending = false;
  UINT Arrived = 0; // QS_* kinds that arrived since the owner last looked
  TSendWaitHook Hook;
};
using TQueuePtr = std::shared_ptr<TThreadQueue>;

struct TWindow {
  HWND Handle = nullptr;
  TQueuePtr Owner;
  TWndProc Proc;
  bool Destroyed = false; // guarded by Owner->Lock, so a send is either queued before it or refused
};
using TWindowPtr = std::shared_ptr<TWindow>;

// Both tables outlive every thread, the main thread's exit-time teardown included, so they are never freed.
struct TQueueTable {
  std::mutex Lock;
  std::unordered_map<DWORD, TQueuePtr> Queues;
};
TQueueTable &Queues() {
  static auto *t = new TQueueTable();
  return *t;
}

struct TWindowTable {
  std::mutex Lock;
  std::unordered_map<uintptr_t, TWindowPtr> Windows;
  uintptr_t NextHandle = 0x10000; // handles are never reused, so a stale one can never reach a new window
};
TWindowTable &Windows() {
  static auto *t = new TWindowTable();
  return *t;
}

TQueuePtr FindQueue(DWORD AThreadId) {
  auto &t = Queues();
  std::lock_guard g(t.Lock);
  auto it = t.Queues.find(AThreadId);
  return it == t.Queues.end() ? nullptr : it->second;
}

TWindowPtr FindWindow(HWND AWnd) {
  if (!AWnd) return nullptr;
  auto &t = Windows();
  std::lock_guard g(t.Lock);
  auto it = t.Windows.find(reinterpret_cast<uintptr_t>(AWnd));
  return it == t.Windows.end() ? nullptr : it->second;
}

void Complete(const TSentPtr &AMessage, LRESULT AResult, DWORD AError) {
  TQueuePtr sender = AMessage->Sender;
  {
    std::lock_guard g(sender->Lock);
    AMessage->Done = true;
    AMessage->Result = AResult;
    AMessage->Error = AError;
  }
  sender->Wake.notify_all();
}

// Ends a queue whose thread is going away: later posts and sends fail, sends still waiting fail now,
// and the thread's windows are destroyed. Nothing here allocates: it runs at a thread's exit, where it must
// not raise, and a queue ended half way would strand the senders it had already taken out.
void EndQueue(const TQueuePtr &AQueue) {
  TSendWaitHook hook;
  {
    std::lock_guard g(AQueue->Lock);
    AQueue->Ended = true;
    AQueue->Posted.clear();
    hook = std::move(AQueue->Hook);
    AQueue->Hook = nullptr;
  }
  {
    auto &t = Queues();
    std::lock_guard g(t.Lock);
    auto it = t.Queues.find(AQueue->ThreadId);
    if (it != t.Queues.end() && it->second == AQueue) t.Queues.erase(it);
  }
  // One window at a time, each released outside the table lock: procedures may own anything.
  for (;;) {
    TWindowPtr w;
    {
      auto &t = Windows();
      std::lock_guard g(t.Lock);
      for (auto it = t.Windows.begin(); it != t.Windows.end(); ++it) {
        if (it->second->Owner != AQueue) continue;
        w = std::move(it->second);
        t.Windows.erase(it);
        break;
      }
    }
    if (!w) break;
  }
  // No send can join the queue once it is ended; those waiting are answered one at a time.
  for (;;) {
    TSentPtr s;
    {
      std::lock_guard g(AQueue->Lock);
      if (AQueue->Sent.empty()) break;
      s = std::move(AQueue->Sent.front());
      AQueue->Sent.pop_front();
    }
    Complete(s, 0, ERROR_INVALID_WINDOW_HANDLE);
  }
}

// The calling thread's queue. The raw pointer and the flag are trivially destructible, so they can be
// read safely from any thread-exit code, also after the queue has been ended.
thread_local TThreadQueue *tQueue = nullptr;
thread_local bool tQueueEnded = false;

struct TQueueOwner {
  TQueuePtr Queue;
  ~TQueueOwner() {
    tQueue = nullptr;
    tQueueEnded = true;
    if (Queue) EndQueue(Queue);
  }
};

// Constructed on the first call, so its destructor (the end of the queue) runs when the thread ends.
// Only called while tQueue is unset and tQueueEnded false, or while tQueue is set: never after it died.
TQueueOwner &QueueOwner() {
  static thread_local TQueueOwner owner;
  return owner;
}

TThreadQueue *CurrentQueue() {
  if (tQueue || tQueueEnded) return tQueue;
  TQueueOwner &owner = QueueOwner();
  owner.Queue = std::make_shared<TThreadQueue>(GetCurrentThreadId());
  TQueuePtr stale;
  {
    auto &t = Queues();
    std::lock_guard g(t.Lock);
    auto &slot = t.Queues[owner.Queue->ThreadId];
    // A thread id is reused only after its thread has gone; an entry still here belongs to a thread that
    // ended without its exit-time teardown, so it is ended now rather than left to strand its senders.
    stale = std::move(slot);
    slot = owner.Queue;
  }
  if (stale) EndQueue(stale);
  tQueue = owner.Queue.get();
  return tQueue;
}

// Runs one sent message on the owning thread and answers its sender.
void HandleSent(TThreadQueue *AQueue, const TSentPtr &AMessage) {
  TWindowPtr w = FindWindow(AMessage->Wnd);
  if (!w || w->Owner.get() != AQueue) {
    Complete(AMessage, 0, ERROR_INVALID_WINDOW_HANDLE);
    return;
  }
  LRESULT r;
  try {
    r = w->Proc(AMessage->Wnd, AMessage->Msg, AMessage->WParam, AMessage->LParam);
  } catch (...) {
    Complete(AMessage, 0, ERROR_OPERATION_ABORTED);
    throw;
  }
  Complete(AMessage, r, 0);
}

// Delivers every sent message waiting in the queue. Called and returns with ALock held.
void DeliverSent(TThreadQueue *AQueue, std::unique_lock<std::mutex> &ALock) {
  while (!AQueue->Sent.empty()) {
    TSentPtr s = std::move(AQueue->Sent.front());
    AQueue->Sent.pop_front();
    ALock.unlock();
    HandleSent(AQueue, s);
    ALock.lock();
  }
}

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

bool Matches(const MSG &AMsg, HWND AWnd, UINT AMin, UINT AMax) {
  if (AMsg.message == WM_QUIT) return true;
  if (AWnd == kThreadMessagesOnly) {
    if (AMsg.hwnd) return false;
  } else if (AWnd && AMsg.hwnd != AWnd) {
    return false;
  }
  return (AMin == 0 && AMax == 0) || (AMin <= AMsg.message && AMsg.message <= AMax);
}

// Takes (or, without ARemove, copies) the first posted message that passes the filters, else the quit
// request. Called with the queue lock held.
bool TakePosted(TThreadQueue &AQueue, MSG *AMsg, HWND AWnd, UINT AMin, UINT AMax, bool ARemove) {
  for (auto it = AQueue.Posted.begin(); it != AQueue.Posted.end(); ++it) {
    if (!Matches(*it, AWnd, AMin, AMax)) continue;
    *AMsg = *it;
    if (ARemove) AQueue.Posted.erase(it);
    return true;
  }
  if (AQueue.QuitPosted) {
    *AMsg = MSG{};
    AMsg->message = WM_QUIT;
    AMsg->wParam = static_cast<WPARAM>(static_cast<intptr_t>(AQueue.QuitCode));
    AMsg->time = GetTickCount();
    if (ARemove) AQueue.QuitPosted = false;
    return true;
  }
  return false;
}

BOOL PostTo(const TQueuePtr &AQueue, const TWindowPtr &AWindow, const MSG &AMsg, DWORD AEndedError) {
  {
    std::lock_guard g(AQueue->Lock);
    if (AQueue->Ended || (AWindow && AWindow->Destroyed)) {
      SetLastError(AEndedError);
      return FALSE;
    }
    if (AQueue->Posted.size() >= kPostedMessageLimit) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return FALSE;
    }
    try {
      AQueue->Posted.push_back(AMsg);
    } catch (const std::bad_alloc &) {
      // A quit message must get through, or the loop it ends waits for ever: without memory for its entry
      // it becomes the queue's quit request, which needs none (and then comes after the messages posted
      // before it, as PostQuitMessage's does).
      if (AMsg.message != WM_QUIT || AWindow) throw;
      AQueue->QuitPosted = true;
      AQueue->QuitCode = static_cast<int>(static_cast<intptr_t>(AMsg.wParam));
    }
    AQueue->Arrived |= QS_POSTMESSAGE;
  }
  AQueue->Wake.notify_all();
  return TRUE;
}

MSG MakeMsg(HWND AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam) {
  MSG m;
  m.hwnd = AWnd;
  m.message = AMsg;
  m.wParam = AWParam;
  m.lParam = ALParam;
  m.time = GetTickCount();
  return m;
}

} // namespace

BOOL EnsureMessageQueue() {
  return CurrentQueue() ? TRUE : FALSE;
}

void EndMessageQueue() {
  TQueuePtr q;
  if (tQueue) q = std::move(QueueOwner().Queue);
  tQueue = nullptr;
  tQueueEnded = true;
  if (q) EndQueue(q);
}

BOOL PostThreadMessage(DWORD AThreadId, UINT AMsg, WPARAM AWParam, LPARAM ALParam) {
  TQueuePtr q = FindQueue(AThreadId);
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return PostTo(q, nullptr, MakeMsg(nullptr, AMsg, AWParam, ALParam), ERROR_INVALID_THREAD_ID);
}

BOOL PostMessage(HWND AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam) {
  if (!AWnd) return PostThreadMessage(GetCurrentThreadId(), AMsg, AWParam, ALParam);
  TWindowPtr w = FindWindow(AWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return PostTo(w->Owner, w, MakeMsg(AWnd, AMsg, AWParam, ALParam), ERROR_INVALID_WINDOW_HANDLE);
}

void PostQuitMessage(int AExitCode) {
  TThreadQueue *q = CurrentQueue();
  if (!q) return;
  std::lock_guard g(q->Lock);
  q->QuitPosted = true;
  q->QuitCode = AExitCode;
  q->Arrived |= QS_POSTMESSAGE;
}

LRESULT SendMessage(HWND AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam) {
  TWindowPtr w = FindWindow(AWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (tQueue && w->Owner.get() == tQueue) return w->Proc(AWnd, AMsg, AWParam, ALParam);

  TThreadQueue *self = CurrentQueue();
  if (!self) { // this thread is ending and can no longer wait for an answer
    SetLastError(ERROR_OPERATION_ABORTED);
    return 0;
  }
  auto s = std::make_shared<TSentMessage>();
  s->Wnd = AWnd;
  s->Msg = AMsg;
  s->WParam = AWParam;
  s->LParam = ALParam;
  s->Sender = self->shared_from_this();
  {
    std::lock_guard g(w->Owner->Lock);
    if (w->Owner->Ended || w->Destroyed) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    w->Owner->Sent.push_back(s);
    w->Owner->Arrived |= QS_SENDMESSAGE;
  }
  w->Owner->Wake.notify_all();

  std::unique_lock lk(self->Lock);
  while (!s->Done) {
    if (!self->Sent.empty()) {
      TSentPtr incoming = std::move(self->Sent.front());
      self->Sent.pop_front();
      lk.unlock();
      HandleSent(self, incoming);
      lk.lock();
      continue;
    }
    if (self->HookPending && self->Hook) {
      self->HookPending = false;
      TSendWaitHook hook = self->Hook; // the hook may replace itself while it runs
      lk.unlock();
      hook();
      lk.lock();
      continue;
    }
    self->Wake.wait(lk);
  }
  if (s->Error) {
    SetLastError(s->Error);
    return 0;
  }
  return s->Result;
}

BOOL GetMessage(MSG *AMsg, HWND AWnd, UINT AMsgFilterMin, UINT AMsgFilterMax) {
  TThreadQueue *current = CurrentQueue();
  if (!current || !AMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // A procedure called from here may end the queue (EndMessageQueue): it stays alive until the wait is
  // over, and a wait on an ended queue ends as one without a queue.
  const TQueuePtr q = current->shared_from_this();
  std::unique_lock lk(q->Lock);
  q->Arrived = 0;
  for (;;) {
    DeliverSent(q.get(), lk);
    if (q->Ended) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return -1;
    }
    if (TakePosted(*q, AMsg, AWnd, AMsgFilterMin, AMsgFilterMax, true)) return AMsg->message != WM_QUIT;
    q->Wake.wait(lk);
  }
}

BOOL PeekMessage(MSG *AMsg, HWND AWnd, UINT AMsgFilterMin, UINT AMsgFilterMax, UINT ARemoveMsg) {
  TThreadQueue *current = CurrentQueue();
  if (!current) return FALSE;
  const TQueuePtr q = current->shared_from_this(); // a procedure called from here may end the queue
  std::unique_lock lk(q->Lock);
  q->Arrived = 0;
  DeliverSent(q.get(), lk);
  if (!AMsg || q->Ended) return FALSE;
  return TakePosted(*q, AMsg, AWnd, AMsgFilterMin, AMsgFilterMax, (ARemoveMsg & PM_REMOVE) != 0) ? TRUE
                                                                                                 : FALSE;
}

LRESULT DispatchMessage(const MSG *AMsg) {
  if (!AMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!AMsg->hwnd) return 0;
  TWindowPtr w = FindWindow(AMsg->hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (w->Owner.get() != tQueue) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  return w->Proc(AMsg->hwnd, AMsg->message, AMsg->wParam, AMsg->lParam);
}

BOOL TranslateMessage(const MSG *) {
  return FALSE;
}

DWORD GetQueueStatus(UINT AFlags) {
  TThreadQueue *q = CurrentQueue();
  if (!q) return 0;
  std::lock_guard g(q->Lock);
  UINT now = 0;
  if (!q->Posted.empty() || q->QuitPosted) now |= QS_POSTMESSAGE;
  if (!q->Sent.empty()) now |= QS_SENDMESSAGE;
  DWORD r = (DWORD(now & AFlags) << 16) | (q->Arrived & AFlags);
  q->Arrived &= ~AFlags;
  return r;
}

HWND CreateMessageWindow(TWndProc AProc) {
  if (!AProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  TThreadQueue *q = CurrentQueue();
  if (!q) {
    SetLastError(ERROR_OPERATION_ABORTED);
    return nullptr;
  }
  auto w = std::make_shared<TWindow>();
  w->Owner = q->shared_from_this();
  w->Proc = std::move(AProc);
  auto &t = Windows();
  std::lock_guard g(t.Lock);
  w->Handle = reinterpret_cast<HWND>(t.NextHandle);
  t.NextHandle += 2;
  t.Windows.emplace(reinterpret_cast<uintptr_t>(w->Handle), w);
  return w->Handle;
}

BOOL DestroyWindow(HWND AWnd) {
  TWindowPtr w = FindWindow(AWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->Owner.get() != tQueue) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Nothing from here on allocates, so a window is never left half destroyed (refusing posts while it is
  // still listed) nor a waiting sender taken out of the queue and then forgotten.
  {
    std::lock_guard g(w->Owner->Lock);
    w->Destroyed = true;
  }
  {
    auto &t = Windows();
    std::lock_guard g(t.Lock);
    t.Windows.erase(reinterpret_cast<uintptr_t>(AWnd));
  }
  // No send can join for the window once it is destroyed; those waiting are answered one at a time.
  for (;;) {
    TSentPtr s;
    {
      std::lock_guard g(w->Owner->Lock);
      auto &sent = w->Owner->Sent;
      for (auto it = sent.begin(); it != sent.end(); ++it) {
        if ((*it)->Wnd != AWnd) continue;
        s = std::move(*it);
        sent.erase(it);
        break;
      }
    }
    if (!s) break;
    Complete(s, 0, ERROR_INVALID_WINDOW_HANDLE);
  }
  return TRUE; // w, and with it the procedure, goes when the last caller inside it returns
}

BOOL IsWindow(HWND AWnd) {
  return FindWindow(AWnd) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND AWnd, DWORD *APid) {
  TWindowPtr w = FindWindow(AWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (APid) *APid = GetCurrentProcessId();
  return w->Owner->ThreadId;
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) {
  return 0;
}

HWND AllocateHWnd(TWndMethod AMethod) {
  if (!AMethod) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateMessageWindow([m = std::move(AMethod)](HWND, UINT AMsg, WPARAM AWParam, LPARAM ALParam) {
    TMessage msg;
    msg.Msg = AMsg;
    msg.WParam = AWParam;
    msg.LParam = ALParam;
    m(msg);
    return msg.Result;
  });
}

void DeallocateHWnd(HWND AWnd) {
  DestroyWindow(AWnd);
}

TSendWaitHook SetSendWaitHook(TSendWaitHook AHook) {
  TThreadQueue *q = CurrentQueue();
  if (!q) return nullptr;
  std::lock_guard g(q->Lock);
  std::swap(q->Hook, AHook);
  return AHook;
}

BOOL WakeSendWait(DWORD AThreadId) {
  TQueuePtr q = FindQueue(AThreadId);
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  {
    std::lock_guard g(q->Lock);
    if (q->Ended) {
      SetLastError(ERROR_INVALID_THREAD_ID);
      return FALSE;
    }
    q->HookPending = true;
  }
  q->Wake.notify_all();
  return TRUE;
}
