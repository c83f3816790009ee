#include "codec/ZRSampleTimeline.h"

#include <algorithm>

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

TUTCTime TZRSampleTimeline::JumpGap() const {
  TUTCTime step = 0;
  for (TUTCTime gap : FGaps)
    if (gap > 0 && (step == 0 || gap < step)) step = gap;
  if (step == 0) return MaxJumpGap;
  return std::clamp(JumpSteps * step, MinJumpGap, MaxJumpGap);
}

bool TZRSampleTimeline::Jumped() {
  const bool jumped = FWentBack || FLargestGap > JumpGap();
  FWentBack = false;
  FLargestGap = 0;
  return jumped;
}
