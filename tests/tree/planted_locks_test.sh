#!/usr/bin/env bash
# The lock check catches what it is for: in a small tree with the real configuration's folders and guards, a clean
# tree passes (guards, a guard's own end, an early end, a lock's own unlock), and each planted unlock by hand
# fails with a line naming its function, while an allowed function passes and a stale allowance fails.
set -euo pipefail
src=$1
python=${2:-python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/runtime" "$work/display"
cp "$src/scripts/check_locks.py" "$work/scripts/"
grep -E '^(folders|guards) ' "$src/scripts/locks.conf" >"$work/scripts/locks.conf"
cat >"$work/runtime/Lock.h" <<'H'
struct TLock {
  void Lock();
  void Unlock() { FSection.unlock(); }
  std::mutex FSection;
};
struct TUnlocker {
  TLock &L;
  ~TUnlocker() { L.Unlock(); }
};
H
cat >"$work/display/Draw.cpp" <<'H'
#include "runtime/Lock.h"
void Draw(TLock &L, std::mutex &M) {
  TZRLockGuard lock(L);
  std::unique_lock<std::mutex> lk(M);
  lk.unlock();
  Call();
  lk.lock();
  TZRFinally leave([&] { L.Unlock(); });
  const char *text = "L.Unlock();"; // L.Unlock();
}
void Guarded(TLock &L, std::mutex &M) {
  if (L.TryLock()) {
    TZRFinally leave([&] { L.Unlock(); });
    Call();
  }
  M.lock();
  std::lock_guard<std::mutex> g(M, std::adopt_lock);
}
// A player leaves its clock: no lock, though the words look alike.
void TPlayer::LeaveClock() { FClock->Leave(); }
void TPlayer::Stop() { LeaveClock(); Call(); }
H
check() { "$python" "$work/scripts/check_locks.py" "$work" 2>&1; }

out=$(check) || { echo "FAIL: the clean tree was refused:"; echo "$out"; exit 1; }

# expect_offence FILE TEXT NAME [WHAT]: the planted text makes the check fail and names NAME in FILE with WHAT
# (default: unlocks by hand)
expect_offence() {
  local file=$1 text=$2 name=$3 what=${4:-unlocks by hand} rc=0
  cp "$work/$file" "$work/$file.keep"
  printf '%s\n' "$text" >>"$work/$file"
  out=$(check) || rc=$?
  mv "$work/$file.keep" "$work/$file"
  if [ "$rc" -ne 1 ]; then echo "FAIL: '$text' in $file: exit $rc, expected 1"; echo "$out"; exit 1; fi
  if ! grep -qF "$name $what" <<<"$(grep "^$file:[0-9]*: " <<<"$out" | sed 's/^[^ ]* //')"; then
    echo "FAIL: '$text' in $file: no line naming $name"; echo "$out"; exit 1
  fi
  echo "ok: $file refused $name"
}
expect_offence display/Draw.cpp 'int Count(TLock &L) { L.Lock(); int n = Size(); L.Unlock(); return n; }' Count
expect_offence display/Draw.cpp 'void TView::Paint() { FList->Lock(); Walk(); FList->Unlock(); }' 'TView::Paint'
expect_offence display/Draw.cpp 'void Read(ISync *S) { S->BeginRead(); try { Use(); } catch (...) { S->EndRead(); throw; } S->EndRead(); }' Read
expect_offence runtime/Lock.h 'struct TList { void Clear() { EnterCriticalSection(&F); Free(); LeaveCriticalSection(&F); } };' 'TList::Clear'
expect_offence display/Draw.cpp 'void Wait(TSync &S) { S.Acquire(); Work(); S.Release(); }' Wait
expect_offence display/Draw.cpp 'void Hold(TLock &L) { auto f = [&] { L.Lock(); Work(); L.Unlock(); }; f(); }' 'Hold(lambda)'
# A guard built after a step that can raise leaves the lock taken when that step raises.
late='builds the guard that leaves its lock after a step that can raise'
expect_offence display/Draw.cpp 'void Late(TLock &L) { L.Lock(); Work(); TZRFinally leave([&] { L.Unlock(); }); }' Late "$late"
expect_offence display/Draw.cpp 'void Adopt(std::mutex &M) { M.lock(); Work(); std::lock_guard<std::mutex> g(M, std::adopt_lock); }' Adopt "$late"
# A helper named as an end that unlocks is an unlock at its callers.
expect_offence display/Draw.cpp 'struct TFrames { void UnlockFrames() { for (auto *f : F) f->Unlock(); } }; void Render(TFrames &Fr) { Fr.LockFrames(); Paint(); Fr.UnlockFrames(); }' Render
expect_offence runtime/Lock.h 'struct TSection { void LeaveAfterFailure() { LeaveCriticalSection(&S); } void Take() { EnterCriticalSection(&S); try { Add(); } catch (...) { LeaveAfterFailure(); throw; } } };' 'TSection::Take'
# A guard named lock in one function does not make an object named lock in another a guard.
expect_offence display/Draw.cpp 'void Other(TLock &lock) { lock.Lock(); Work(); lock.Unlock(); }' Other

# An allowed function passes; an allowance whose function no longer unlocks by hand fails.
printf 'void Handover(TLock &L) { L.Lock(); Work(); L.Unlock(); }\n' >>"$work/display/Draw.cpp"
echo 'allow display/Draw.cpp Handover hand over hand' >>"$work/scripts/locks.conf"
out=$(check) || { echo "FAIL: an allowed function was refused:"; echo "$out"; exit 1; }
echo 'allow display/Draw.cpp Gone no longer here' >>"$work/scripts/locks.conf"
rc=0
out=$(check) || rc=$?
if [ "$rc" -ne 1 ] || ! grep -q 'Gone is allowed to unlock by hand but no longer does' <<<"$out"; then
  echo "FAIL: a stale allowance passed (exit $rc)"; echo "$out"; exit 1
fi
echo "all planted offences refused"
