#include "codec/ZRSampleTimeline.h"

#include <algorithm>
#include <limits>
#include <tuple>

void TZRSampleTimeline::Sample(TUTCTime ATime) {
  if (ATime <= 0) return;
  if (FLast > 0) {
    const TUTCTime gap = ATime - FLast;
    if (gap <= 0) {
      FWentBack = true;
    } else {
      FLargestGap = std::max(FLargestGap, gap);
      FGaps[FNextGap] = gap;
      FNextGap = (FNextGap + 1) % FGaps.size();
    }
  }
  FLast = ATime;
}

void TZRSampleTimeline::Segment(bool ARestart, bool AKeysOnly) {
  if (ARestart) {
    FRestarted = true;
    // The gap to the first sample after it is no step of the stream.
    FLast = 0;
  }
  if (AKeysOnly != FKeysOnly) {
    FKeysOnly = AKeysOnly;
    FGaps.fill(0);
    FNextGap = 0;
  }
}

TUTCTime TZRSampleTimeline::JumpGap() const {
  if (FKeysOnly) {
    // Key frames need not lie evenly apart (a scene change brings one early): the interval is the middle one
    // of those seen, which neither an early key frame nor a hole moves.
    std::array<TUTCTime, std::tuple_size_v<decltype(FGaps)>> known{};
    size_t n = 0;
    for (TUTCTime gap : FGaps)
      if (gap > 0) known[n++] = gap;
    if (n == 0) return std::numeric_limits<TUTCTime>::max();
    std::nth_element(known.begin(), known.begin() + n / 2, known.begin() + n);
    return std::max(JumpSteps * known[n / 2], MinJumpGap);
  }
  TUTCTime step = 0;
  for (TUTCTime gap : FGaps)
    if (gap > 0 && (step == 0 || gap < step)) step = gap;
  if (step == 0) return MaxJumpGap;
  return std::clamp(JumpSteps * step, MinJumpGap, MaxJumpGap);
}

bool TZRSampleTimeline::Jumped() {
  const bool jumped = FRestarted || FWentBack || FLargestGap > JumpGap();
  FRestarted = false;
  FWentBack = false;
  FLargestGap = 0;
  return jumped;
}
