// Scope guards over the tree's own lock kinds, so that a lock is left however its scope ends, a raise
// included. TZRLockGuard takes Lock/Unlock, Lock/UnLock or Enter/Leave, whichever the lock has; TZRReadGuard
// and TZRWriteGuard take BeginRead/EndRead and BeginWrite/EndWrite. Each may end its hold early (Unlock), for
// an unlock that must come before a call-out within the scope. scripts/check_locks.py names these guards.
#pragma once
#include <utility>

namespace ZRLockGuardDetail {
struct TLockPair {
  template <class L> static void Take(L &ALock) {
    if constexpr (requires { ALock.Lock(); })
      ALock.Lock();
    else
      ALock.Enter();
  }
  template <class L> static void Give(L &ALock) {
    if constexpr (requires { ALock.Unlock(); })
      ALock.Unlock();
    else if constexpr (requires { ALock.UnLock(); })
      ALock.UnLock();
    else
      ALock.Leave();
  }
};
struct TReadPair {
  template <class L> static void Take(L &ALock) { ALock.BeginRead(); }
  template <class L> static void Give(L &ALock) { ALock.EndRead(); }
};
struct TWritePair {
  template <class L> static void Take(L &ALock) { ALock.BeginWrite(); }
  template <class L> static void Give(L &ALock) { ALock.EndWrite(); }
};

template <class L, class Pair> class TScopedPair {
public:
  explicit TScopedPair(L &ALock) : FLock(&ALock) { Pair::Take(ALock); }
  ~TScopedPair() {
    if (FLock) Pair::Give(*FLock);
  }
  TScopedPair(const TScopedPair &) = delete;
  TScopedPair &operator=(const TScopedPair &) = delete;
  // Leaves the lock now instead of at the end of the scope; the guard then holds nothing.
  void Unlock() {
    if (L *lock = std::exchange(FLock, nullptr)) Pair::Give(*lock);
  }

private:
  L *FLock;
};
} // namespace ZRLockGuardDetail

template <class L> class TZRLockGuard : public ZRLockGuardDetail::TScopedPair<L, ZRLockGuardDetail::TLockPair> {
public:
  using ZRLockGuardDetail::TScopedPair<L, ZRLockGuardDetail::TLockPair>::TScopedPair;
};
template <class L> TZRLockGuard(L &) -> TZRLockGuard<L>;

template <class L> class TZRReadGuard : public ZRLockGuardDetail::TScopedPair<L, ZRLockGuardDetail::TReadPair> {
public:
  using ZRLockGuardDetail::TScopedPair<L, ZRLockGuardDetail::TReadPair>::TScopedPair;
};
template <class L> TZRReadGuard(L &) -> TZRReadGuard<L>;

template <class L> class TZRWriteGuard : public ZRLockGuardDetail::TScopedPair<L, ZRLockGuardDetail::TWritePair> {
public:
  using ZRLockGuardDetail::TScopedPair<L, ZRLockGuardDetail::TWritePair>::TScopedPair;
};
template <class L> TZRWriteGuard(L &) -> TZRWriteGuard<L>;
