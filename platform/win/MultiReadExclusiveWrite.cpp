/*
 * One mutex guards all the state here, and one condition variable, FChanged, carries all the
 * wake-ups. FReaders has one entry with a nesting depth for each reading thread, while FWriter and
 * FWriteDepth describe the writer. Waiters test their own condition again after each wake-up, so
 * steps that may free the lock call notify_all. Holds are looked up by thread id, so begin and end
 * calls must pair up on the same thread.
 */
#include "platform/win/MultiReadExclusiveWrite.h"

#include <algorithm>

#include "platform/win/ThreadIdsAndTicks.h"

TMultiReadExclusiveWriteSynchronizer::~TMultiReadExclusiveWriteSynchronizer() {
  BeginWrite();
  EndWrite();
}

// The caller must hold FMutex, and the pointer is good only until FReaders next grows or shrinks.
std::pair<DWORD, int32_t> *TMultiReadExclusiveWriteSynchronizer::FindReader(DWORD AThreadID) {
  for (auto &r : FReaders)
    if (r.first == AThreadID) return &r;
  return nullptr;
}

int32_t TMultiReadExclusiveWriteSynchronizer::OtherReaders(DWORD AThreadID) const {
  int32_t n = 0;
  for (const auto &r : FReaders)
    if (r.first != AThreadID) ++n;
  return n;
}

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
  const DWORD self = GetCurrentThreadId();
  std::unique_lock lock(FMutex);
  if (auto *r = FindReader(self)) {
    ++r->second;
    return;
  }
  // The writer itself gets in at once, as it would otherwise wait for its own EndWrite. A newcomer
  // also waits behind queued writers, so a steady flow of readers cannot starve them.
  if (FWriter != self && !(FWriter == 0 && FWaitingWriters == 0)) {
    ++FWaitingReaders;
    FChanged.wait(lock, [&] { return FWriter == 0 && FWaitingWriters == 0; });
    --FWaitingReaders;
  }
  FReaders.emplace_back(self, 1);
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
  const DWORD self = GetCurrentThreadId();
  std::lock_guard lock(FMutex);
  auto it = std::find_if(FReaders.begin(), FReaders.end(), [&](const auto &r) { return r.first == self; });
  if (it == FReaders.end()) return; // an unmatched EndRead changes nothing
  if (--it->second == 0) {
    FReaders.erase(it);
    FChanged.notify_all();
  }
}

bool TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
  const DWORD self = GetCurrentThreadId();
  std::unique_lock lock(FMutex);
  if (FWriter == self) {
    ++FWriteDepth;
    return true;
  }
  const uint32_t revision = FRevisionLevel;
  int32_t droppedReads = 0;
  // The thread's own reads do not count, so a sole reader is upgraded at once and keeps its entry.
  auto free = [&] { return FWriter == 0 && OtherReaders(self) == 0; };
  if (!free()) {
    if (auto *r = FindReader(self)) {
      droppedReads = r->second;
      FReaders.erase(FReaders.begin() + (r - FReaders.data()));
      FChanged.notify_all();
    }
    ++FWaitingWriters;
    FChanged.wait(lock, free);
    --FWaitingWriters;
  }
  FWriter = self;
  FWriteDepth = 1;
  ++FRevisionLevel;
  if (droppedReads > 0) FReaders.emplace_back(self, droppedReads);
  // If the level was 7 at the call, this grant alone makes it 8 and the answer true; another
  // writer counted during the wait makes it 9 and the answer false.
  return FRevisionLevel == revision + 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
  std::lock_guard lock(FMutex);
  if (FWriter != GetCurrentThreadId()) return; // only the writer can end its write
  // Reads the thread began while writing stay in FReaders, so it goes on as a reader.
  if (--FWriteDepth == 0) {
    FWriter = 0;
    FChanged.notify_all();
  }
}

uint32_t TMultiReadExclusiveWriteSynchronizer::RevisionLevel() const {
  std::lock_guard lock(FMutex);
  return FRevisionLevel;
}

int32_t TMultiReadExclusiveWriteSynchronizer::WaitingReaders() const {
  std::lock_guard lock(FMutex);
  return FWaitingReaders;
}

int32_t TMultiReadExclusiveWriteSynchronizer::WaitingWriters() const {
  std::lock_guard lock(FMutex);
  return FWaitingWriters;
}

bool TMultiReadExclusiveWriteSynchronizer::IsFree() const {
  std::lock_guard lock(FMutex);
  return FWriter == 0 && FReaders.empty();
}

bool TMultiReadExclusiveWriteSynchronizer::ThreadReads() const {
  const DWORD self = GetCurrentThreadId();
  std::lock_guard lock(FMutex);
  return std::any_of(FReaders.begin(), FReaders.end(), [&](const auto &r) { return r.first == self; });
}

bool TMultiReadExclusiveWriteSynchronizer::ThreadWrites() const {
  std::lock_guard lock(FMutex);
  return FWriter == GetCurrentThreadId();
}

void TMultiReadExclusiveWriteSynchronizer::UndoBeginWrite() {
  std::lock_guard lock(FMutex);
  if (FWriter != GetCurrentThreadId() || FWriteDepth != 1) return;
  // Nobody else was granted write access while this thread held it, so the count goes back to what it was.
  --FRevisionLevel;
  FWriteDepth = 0;
  FWriter = 0;
  FChanged.notify_all();
}
