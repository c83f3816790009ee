#include "codec/ZRSampleTimeline.h"

#include <algorithm>
#include <limits>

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
  TUTCTime step = 0;
  for (TUTCTime gap : FGaps)
    if (gap > 0 && (step == 0 || gap < step)) step = gap;
  if (FKeysOnly) return step == 0 ? std::numeric_limits<TUTCTime>::max() : std::max(JumpSteps * step, MinJumpGap);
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
