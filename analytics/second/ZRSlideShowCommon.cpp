/*
 * Steps two separate animations, a colour fade and a rectangle's move and resize. A start method
 * records the end points and the start tick, the matching Next method is then called with the
 * elapsed milliseconds until it returns true, and the End method jumps to the destination. The
 * clock only decides when a start delay is over; progress comes from the elapsed time passed in.
 * Both animations share FFlags.
 */
#include "analytics/second/ZRSlideShowCommon.h"

#include <algorithm>
#include <cmath>

#include "platform/win/ThreadIdsAndTicks.h"

namespace {

// Milliseconds a whole fade or move takes at speed 1.
constexpr double kAnimationSpan = 200.0;

uint8_t ChannelByte(float AValue) {
  if (!(AValue <= 1.0f)) return AValue > 1.0f ? 255 : 0; // NaN counts as 0
  if (AValue < 0.0f) return 0;
  // Adding 0.5 rounds to the nearest byte, so a byte divided by 255 in ColorValueFromARGB comes
  // back unchanged.
  return uint8_t(AValue * 255.0f + 0.5f);
}

float Mix(float AFrom, float ATo, double APhase) {
  return float(AFrom + APhase * (ATo - AFrom));
}

} // namespace

D3DCOLORVALUE ColorValueFromARGB(uint32_t AColor) {
  return D3DCOLORVALUE{float((AColor >> 16) & 0xFF) / 255.0f, float((AColor >> 8) & 0xFF) / 255.0f,
                       float(AColor & 0xFF) / 255.0f, float(AColor >> 24) / 255.0f};
}

uint32_t ARGBFromColorValue(const D3DCOLORVALUE &AColor) {
  return uint32_t(ChannelByte(AColor.a)) << 24 | uint32_t(ChannelByte(AColor.r)) << 16 |
         uint32_t(ChannelByte(AColor.g)) << 8 | uint32_t(ChannelByte(AColor.b));
}

TZRSlideShowAnimator::TZRSlideShowAnimator(TZRAnimationTickSource ATickSource)
    : FTickSource(std::move(ATickSource)) {}

uint64_t TZRSlideShowAnimator::Now() const {
  // A supplied source must count in milliseconds too, since the start delays are added to its
  // ticks.
  return FTickSource ? FTickSource() : GetTickCount64();
}

bool TZRSlideShowAnimator::StartColorAnim(uint32_t ASourceColor, uint32_t ADestColor, double ASpeed,
                                          uint32_t AStartDelayMs, TZRAnimationFlags AFlags) {
  TColorAnimData &c = FColorAnimData;
  c.FColor = ColorValueFromARGB(ASourceColor);
  c.FStartColor = c.FColor;
  c.FDestColor = ColorValueFromARGB(ADestColor);
  c.FSpeed = ASpeed;
  c.FStarted = true;
  c.FAnimStart = Now();
  c.FStartDelay = AStartDelayMs;
  c.FColorAnimPhase = 0;
  FAnimStarted = false;
  FFlags |= AFlags;
  return true;
}

bool TZRSlideShowAnimator::NextColorAnim(uint32_t AElapsedTimeInMs) {
  TColorAnimData &c = FColorAnimData;
  if (!c.FStarted) return true;
  // Held back until the tick count has passed the start plus the delay (a fade without delay takes its first
  // step at the next tick).
  if (Now() <= c.FAnimStart + c.FStartDelay) return false;
  if (FFlags & AnimationFlag(afShowtFirstUpDate)) FVisible = true;
  const double phase = c.FColorAnimPhase;
  // The colour uses the phase from before this step. At speed 1 with 50 ms per call, the first
  // three calls show phases 0, 0.25 and 0.5; the fourth brings the phase to 1 and shows the
  // destination colour.
  c.FColor = D3DCOLORVALUE{Mix(c.FStartColor.r, c.FDestColor.r, phase), Mix(c.FStartColor.g, c.FDestColor.g, phase),
                           Mix(c.FStartColor.b, c.FDestColor.b, phase), Mix(c.FStartColor.a, c.FDestColor.a, phase)};
  // A speed that is not positive would never finish: it ends the fade at once.
  const double step = c.FSpeed > 0 ? AElapsedTimeInMs / (kAnimationSpan / c.FSpeed) : 1.0;
  c.FColorAnimPhase += step;
  FAnimStarted = true;
  if (c.FColorAnimPhase >= 1.0) {
    c.FStarted = false;
    c.FColor = c.FDestColor;
    c.FColorAnimPhase = 1.0;
    return true;
  }
  return false;
}

void TZRSlideShowAnimator::EndColorAnim() {
  FVisible = true;
  TColorAnimData &c = FColorAnimData;
  if (!c.FStarted) return;
  c.FColor = c.FDestColor;
  // FStarted stays set, so the next NextColorAnim call finishes the fade and returns true; a start
  // tick of 0 lets it pass the delay check once the tick count exceeds the delay.
  c.FAnimStart = 0;
  c.FColorAnimPhase = 1.0;
}

bool TZRSlideShowAnimator::StartAnim(const TZRDXRect &AStartRect, const TZRDXRect &ADestRect, double ASpeed,
                                     uint32_t AStartDelayInMs, TZRAnimationFlags AFlags) {
  TRectAnimData &r = FRectAnimData;
  // Progress goes back to 0 only after a finished move; a start during a running one keeps FTime,
  // so at 0.4 the new path is entered 40 percent along.
  if (r.FFinished) {
    r.FTime = 0;
    r.FFinished = false;
    r.FTimeDelta = 1.0;
  }
  r.FSpeed = ASpeed;
  FFlags |= AFlags;
  r.FStarted = true;
  r.FStartRect = AStartRect;
  r.FDestRect = ADestRect;
  r.FStartTime = Now();
  r.FStartCenter = AStartRect.FCenter;
  r.FStartDelayInMs = AStartDelayInMs;
  r.FDimDiff = D3DXVECTOR2(ADestRect.GetWidth() - AStartRect.GetWidth(),
                           ADestRect.GetHeight() - AStartRect.GetHeight());
  r.FMoveVector = D3DXVECTOR2(ADestRect.FCenter.x - AStartRect.FCenter.x, ADestRect.FCenter.y - AStartRect.FCenter.y);
  const double move = std::hypot(double(r.FMoveVector.x), double(r.FMoveVector.y));
  // False means that the two rectangles practically coincide; the animation is set up all the
  // same.
  return move > 0.001 || std::fabs(r.FDimDiff.x) > 0.001 || std::fabs(r.FDimDiff.y) > 0.001;
}

bool TZRSlideShowAnimator::NextAnim(uint32_t AElapsedTimeInMs) {
  TRectAnimData &r = FRectAnimData;
  if (r.FFinished) return true;
  // Unlike the fade, a move without delay takes its first step within the starting tick.
  if (Now() < r.FStartTime + r.FStartDelayInMs) return false;
  const float t = float(r.FTime);
  const float w = r.FStartRect.GetWidth() + r.FDimDiff.x * t;
  const float h = r.FStartRect.GetHeight() + r.FDimDiff.y * t;
  const float cx = r.FStartCenter.x + r.FMoveVector.x * t;
  const float cy = r.FStartCenter.y + r.FMoveVector.y * t;
  UpDateAnim(TZRDXRect(cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2));
  // Tested before FTime advances, so the destination is shown before the move counts as finished.
  // At speed 1 with 100 ms per call, a fresh move shows 0, 0.5 and 1.0, and the third call returns
  // true.
  if (r.FTime >= 1.0) r.FFinished = true;
  const double step = r.FSpeed > 0 ? AElapsedTimeInMs / (kAnimationSpan / r.FSpeed) : 1.0;
  r.FTime += step * r.FTimeDelta;
  // Easing: faster in the first third, slower in the last.
  if (r.FTime < 0.3)
    r.FTimeDelta *= 1.01;
  else if (r.FTime > 0.7)
    r.FTimeDelta = std::max(0.001, r.FTimeDelta / 1.01);
  // Without this cap a long frame would carry the rectangle past its destination.
  r.FTime = std::min(r.FTime, 1.0);
  return r.FFinished;
}

void TZRSlideShowAnimator::EndAnim() {
  TRectAnimData &r = FRectAnimData;
  if (!r.FStarted) return;
  r.FTime = 1.0;
  // Makes later NextAnim calls return true without an update, and the next StartAnim begin from 0.
  r.FFinished = true;
  UpDateAnim(r.FDestRect);
}
