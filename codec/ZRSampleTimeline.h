// Where a stream's samples lie in time, so that a codec instance can tell when the frames it shows stop
// following each other: a seek, a replay, a hole in the recording. Every sample of a stream is parsed,
// pre-rolled and late ones too, so while the stream plays on each sample follows the last by about the
// stream's frame step. A sample at or before the last one, or further after it than a few steps, starts the
// stream at another place, and what the instance's detectors remember of the frames before it (a tracker's
// paths) must not be drawn with the frames after it.
//
// The step is the smallest gap among the last few samples (a seek's own gap is never the smallest one). The
// samples between two frames the detectors meet jumped when one of them lies at or before the sample before
// it, or when their largest gap exceeds five steps, bounded to half a second at least and two seconds at most
// (a tracker's path waits two seconds for its object: across a longer gap no path may be continued). While no
// step is known, only a gap of more than two seconds counts: after a seek the samples pre-rolled up to the
// target give the step in time. Samples without a time say nothing and are left out.
//
// A host that knows more says so (Segment). A seek or flush it reports is a jump at the next frame, whatever
// the samples' times. While it hands only key samples (a fast playback), they lie a key-frame interval apart,
// often more than two seconds: the step is then the middle one of the intervals the key samples show (an early
// key frame or a hole does not move it), a gap counts from five steps on with no upper bound, and while no interval is known no gap forward counts (the host reports its
// seeks). Either change of that mode starts the step anew.
//
// The caller's thread notes the samples and the host's segments, the rendering thread asks before the
// detectors meet a frame; the two take turns, as a render runs while the caller waits for it.
#pragma once
#include <array>
#include <cstddef>

#include "runtime/UTCTime.h"

class TZRSampleTimeline {
public:
  static constexpr TUTCTime MinJumpGap = 500;
  static constexpr TUTCTime MaxJumpGap = 2000;
  static constexpr TUTCTime JumpSteps = 5;

  // A full sample's time; 0 (none) is left out.
  void Sample(TUTCTime ATime);
  // The host's word on the samples from the next one on: ARestart, they do not follow those before; AKeysOnly,
  // only key samples come.
  void Segment(bool ARestart, bool AKeysOnly);
  // Whether the samples noted since the last call jumped; the next call looks at the samples after this one.
  bool Jumped();
  // The largest gap that still counts as the stream playing on.
  TUTCTime JumpGap() const;

private:
  TUTCTime FLast = 0;
  // The last few gaps between samples that followed each other (0: none yet).
  std::array<TUTCTime, 8> FGaps{};
  size_t FNextGap = 0;
  bool FKeysOnly = false;
  // Since the last question: a restart the host reported, a sample at or before the one before it, and the
  // largest gap.
  bool FRestarted = false;
  bool FWentBack = false;
  TUTCTime FLargestGap = 0;
};
