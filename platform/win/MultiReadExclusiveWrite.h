// The class library's multiple-reader/exclusive-writer synchronizer: any number of readers together, one
// writer alone, per-thread nesting, writers preferred over threads that do not read yet, and a revision
// number that counts the times write access was newly granted.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/win/WinTypes.h"

class TMultiReadExclusiveWriteSynchronizer {
public:
  TMultiReadExclusiveWriteSynchronizer() = default;
  // Takes write access first, so it waits until every other holder has left.
  virtual ~TMultiReadExclusiveWriteSynchronizer();
  TMultiReadExclusiveWriteSynchronizer(const TMultiReadExclusiveWriteSynchronizer &) = delete;
  TMultiReadExclusiveWriteSynchronizer &operator=(const TMultiReadExclusiveWriteSynchronizer &) = delete;

  // Nested reads of a thread that reads or writes already return at once; a thread that holds nothing
  // waits while another thread writes or waits to write.
  void BeginRead();
  void EndRead();
  // True when no other writer got access between the call and the grant (always for nested access).
  // A thread that reads and asks to write gives up its reads while it waits, so that two readers asking at
  // once cannot block each other; it holds them again, together with write access, on return. Another
  // writer may then have come first, and the answer is false.
  bool BeginWrite();
  void EndWrite();

  uint32_t RevisionLevel() const;
  // Threads now waiting to read and to write (for diagnostics and tests).
  int32_t WaitingReaders() const;
  int32_t WaitingWriters() const;
  // Whether no thread holds read or write access.
  bool IsFree() const;
  // Whether the calling thread holds read access, or write access, now (only the thread itself can change that).
  bool ThreadReads() const;
  bool ThreadWrites() const;

protected:
  // Gives back a write that BeginWrite has just granted the calling thread (not a nested one), as if it had
  // never been: for a descendant whose begin fails once the write is held. The grant is not counted.
  void UndoBeginWrite();

private:
  // The calling thread's read holds, or nullptr.
  std::pair<DWORD, int32_t> *FindReader(DWORD AThreadID);
  int32_t OtherReaders(DWORD AThreadID) const;

  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  // Threads holding read access and their nesting depth.
  std::vector<std::pair<DWORD, int32_t>> FReaders;
  DWORD FWriter = 0;
  int32_t FWriteDepth = 0;
  int32_t FWaitingReaders = 0;
  int32_t FWaitingWriters = 0;
  uint32_t FRevisionLevel = 0;
};
