// Thread message queues and message-only windows.
//
// Every thread gets a message queue the first time it needs one (EnsureMessageQueue, PeekMessage,
// GetMessage, SendMessage to another thread's window, creating a window). The queue ends with its
// thread: from then on posts to it fail, sends waiting on it fail, and the thread's windows are gone.
//
// A window belongs to the thread that created it and its procedure runs only there:
// - PostMessage and PostThreadMessage queue a message and return at once;
// - SendMessage on the owning thread calls the procedure directly; from another thread it waits until
//   the owner takes the message inside GetMessage, PeekMessage or a send of its own. While it waits,
//   the sender handles messages that other threads send to its own windows, so two threads sending to
//   each other cannot deadlock, and it runs the thread's send-wait hook when woken for it.
// - GetMessage and PeekMessage deliver every waiting sent message before they hand out a posted one;
//   posted messages come out in the order they were posted.
//
// An exception thrown by a procedure travels to whoever called it on the owning thread (the caller of
// SendMessage, DispatchMessage, GetMessage or PeekMessage); a sender on another thread then gets 0 with
// ERROR_OPERATION_ABORTED instead of waiting for an answer that never comes.
#pragma once
#include <cstddef>
#include <functional>

#include "platform/win/Gdi.h"
#include "platform/win/WinTypes.h"

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_USER = 0x0400;

// PeekMessage flags. PM_NOYIELD is accepted and means nothing here.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

// GetQueueStatus flags.
constexpr UINT QS_POSTMESSAGE = 0x0008;
constexpr UINT QS_SENDMESSAGE = 0x0040;

// A queue holds at most this many posted messages; a post beyond it fails with ERROR_NOT_ENOUGH_QUOTA.
constexpr std::size_t kPostedMessageLimit = 10000;

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0; // tick count when the message was queued
  POINT pt;       // always 0,0: there is no pointer here
};

// The record that window methods and message handlers receive.
struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

using TWndProc = std::function<LRESULT(HWND AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam)>;
using TWndMethod = std::function<void(TMessage &AMessage)>;

// Makes sure the calling thread has a message queue. FALSE only while the thread is ending.
BOOL EnsureMessageQueue();
// Ends the calling thread's queue now, as the thread's end would: a thread that will take no more
// messages calls it so that posts fail from here on instead of being accepted and lost. The thread gets
// no new queue afterwards.
void EndMessageQueue();

// FALSE with ERROR_INVALID_THREAD_ID when the thread has no queue (unknown, never asked for one, or
// ended), with ERROR_NOT_ENOUGH_QUOTA when its queue is full. A WM_QUIT that finds no memory for its entry
// becomes the thread's quit request (as PostQuitMessage's, after the messages already posted) instead of
// failing.
BOOL PostThreadMessage(DWORD AThreadId, UINT AMsg, WPARAM AWParam, LPARAM ALParam);
// A null window posts a thread message to the calling thread. FALSE with ERROR_INVALID_WINDOW_HANDLE
// when the window does not exist (destroyed, or its thread ended).
BOOL PostMessage(HWND AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam);
// Makes the calling thread's GetMessage answer FALSE with WM_QUIT (wParam = AExitCode) once no posted
// message is left before it.
void PostQuitMessage(int AExitCode);

// The procedure's answer; 0 with ERROR_INVALID_WINDOW_HANDLE when the window is destroyed, or its
// thread ends, before the message is handled.
LRESULT SendMessage(HWND AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam);

// Waits for a posted message, delivering sent messages meanwhile. Answers FALSE for WM_QUIT, TRUE for
// any other message, -1 when the calling thread cannot have a queue. Filters: AWnd null takes every
// message of the thread, (HWND)-1 only thread messages, another value only that window's messages; a
// range of 0, 0 takes every message number. WM_QUIT passes every filter.
BOOL GetMessage(MSG *AMsg, HWND AWnd, UINT AMsgFilterMin, UINT AMsgFilterMax);
// Delivers waiting sent messages, then looks for a posted message as GetMessage does without waiting.
// With PM_NOREMOVE the message stays queued. On a thread without a queue this creates it.
BOOL PeekMessage(MSG *AMsg, HWND AWnd, UINT AMsgFilterMin, UINT AMsgFilterMax, UINT ARemoveMsg);
// Calls the procedure of the message's window (which must belong to the calling thread) and answers
// its result. A thread message (no window) goes nowhere and answers 0.
LRESULT DispatchMessage(const MSG *AMsg);
// There are no keyboard messages here, so nothing is ever translated.
BOOL TranslateMessage(const MSG *AMsg);
// High word: the kinds of message in the calling thread's queue now; low word: the kinds that arrived
// since the last GetQueueStatus, GetMessage or PeekMessage. Both masked with AFlags.
DWORD GetQueueStatus(UINT AFlags);

// A message-only window of the calling thread with AProc as its procedure.
HWND CreateMessageWindow(TWndProc AProc);
// Only the owning thread may destroy a window (else FALSE with ERROR_ACCESS_DENIED). Sends still
// waiting for the window fail at once.
BOOL DestroyWindow(HWND AWnd);
BOOL IsWindow(HWND AWnd);
// The owning thread's id, 0 for no window. APid, when given, receives the process id.
DWORD GetWindowThreadProcessId(HWND AWnd, DWORD *APid);
// The default handling of a message a procedure does not take: nothing, answer 0.
LRESULT DefWindowProc(HWND AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam);

// The class library's window allocation: a message-only window of the calling thread that hands each
// message to AMethod as a TMessage and answers its Result.
HWND AllocateHWnd(TWndMethod AMethod);
void DeallocateHWnd(HWND AWnd);

// A host whose thread may block in SendMessage while it owes work to others (a GUI thread with queued
// calls) installs a hook on that thread; WakeSendWait from any thread makes the hook run inside the
// thread's current or next send wait. Answers the previous hook.
using TSendWaitHook = std::function<void()>;
TSendWaitHook SetSendWaitHook(TSendWaitHook AHook);
// FALSE with ERROR_INVALID_THREAD_ID when the thread has no queue.
BOOL WakeSendWait(DWORD AThreadId);
