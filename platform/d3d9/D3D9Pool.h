// The worker threads of the software device, as a graphics adapter has its units: a scene's bands of target rows,
// and the large conversions and copies, are spread over them and the calling thread, which waits until all are
// done. Calls still come to the device from the threads that make them; the parallelism stays inside.
//
// One pool per process, shared by every device. Its size is the number of cores the process may run on (its
// affinity), at most 8; the environment variable KORVANE_RENDER_THREADS=N sets it (at most 8), and N = 1 keeps
// all the work on the calling thread, drawing each call as it comes. The workers start with the first run that
// needs them and end when the last device goes, so a host that closes its devices keeps no thread of ours.
//
// The copies into and out of a locked surface (a picture uploaded into its surface, a target read back into the
// host's buffer) are the adapter's transfers too: CopyRows spreads them over the same pool.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace SoftD3D9 {

constexpr int kMaxRenderThreads = 8;

// The pool size for the environment value AValue (null when the variable is not set) and ACores, the cores the
// process may use: a whole number from 1 up, capped at kMaxRenderThreads; anything else leaves the cores.
int RenderThreadsFor(const char *AValue, int ACores);

class TRenderPool {
public:
  // Threads that share a run, the calling one included (1: none of ours).
  static int Threads();
  // Tests: the size from now on (0: back to the environment and the affinity).
  static void SetThreads(int AThreads);
  // Each device holds the pool while it lives; with the last one the workers end.
  static void AddUser();
  static void RemoveUser();
  // Runs ATask(0) .. ATask(ACount - 1), spread over the workers and the calling thread, and returns when every
  // one has finished. Runs asked for by several threads at once take their turns. A task that throws ends
  // alone: the others still run, the run writes one debug line for all of its failed tasks, and answers false.
  static bool Run(int ACount, const std::function<void(int)> &ATask);
  // Rows 0 .. ARows - 1 of ARowBytes each, in bands of rows [y0, y1) handed to AWork: on the pool when the whole
  // is large enough to be worth it, else at once on the calling thread. False when a band threw (as Run).
  static bool RunRows(int ARows, size_t ARowBytes, const std::function<void(int, int)> &AWork);
  // ARows rows of ABytes each from ASource to ADest, rows ASourcePitch and ADestPitch bytes apart (either may be
  // negative, to turn the picture upside down), through RunRows. Rows that lie back to back on both sides go as
  // one block per band.
  static bool CopyRows(uint8_t *ADest, ptrdiff_t ADestPitch, const uint8_t *ASource, ptrdiff_t ASourcePitch,
                       size_t ABytes, int ARows);
  // Number of worker threads running now (tests).
  static int RunningWorkers();
};

} // namespace SoftD3D9
