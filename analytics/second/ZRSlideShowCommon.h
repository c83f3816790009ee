// The animator behind each quick-menu item and the menu's backdrop: a colour that fades from one ARGB value to
// another, and a rectangle that moves and resizes from one place to another, each stepped by its owner with
// the milliseconds that passed (the animator keeps no timer). A step takes 200 ms / speed for a whole fade;
// an optional start delay holds the first step back until the tick count has passed it. The tick count is the
// system's 64-bit millisecond count unless the owner hands in another source (tests do).
//
// An animator is reference-counted and used on the thread that draws.
#pragma once
#include <cstdint>
#include <functional>

#include "display/ZRRect.h"
#include "platform/d3d9/D3D9Types.h"
#include "platform/d3d9/D3DX9.h"
#include "platform/win/Interface.h"

enum TZRAnimationFlag : uint8_t {
  afForceGetImageAfterAnimation,
  afDeletAfterAnimation,
  afDeletAfterColorAnimation,
  afShowtFirstUpDate
};
// A set of TZRAnimationFlag bits (1 << flag).
using TZRAnimationFlags = uint8_t;
constexpr TZRAnimationFlags AnimationFlag(TZRAnimationFlag AFlag) {
  return TZRAnimationFlags(1u << AFlag);
}

enum TZRAnimationType : uint8_t { atRect, atColor };

// The millisecond tick count of animations; nil means the system's.
using TZRAnimationTickSource = std::function<uint64_t()>;

// ARGB to four channels of 0..1 and back (a channel above 1 gives 255, below 0 gives 0, else the integer part
// of f x 255 + 0.5).
D3DCOLORVALUE ColorValueFromARGB(uint32_t AColor);
uint32_t ARGBFromColorValue(const D3DCOLORVALUE &AColor);

class IZRSlideShowAnimator : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{8E0C6B41-5D2A-4F7E-9B13-6A4C2E71D905}");
  // The reference count without its top bit.
  virtual int32_t GetRef() = 0;
  virtual TZRAnimationFlags GetFlags() = 0;
  virtual void ProcessFlags(TZRAnimationType AType) = 0;
  virtual uint32_t GetColor() = 0;
  virtual double GetColorAnimTime() = 0;
  // True when the colour animation has finished (or none runs).
  virtual bool NextColorAnim(uint32_t AElapsedTimeInMs) = 0;
  virtual bool StartColorAnim(uint32_t ASourceColor, uint32_t ADestColor, double ASpeed, uint32_t AStartDelayMs,
                              TZRAnimationFlags AFlags) = 0;
  // The colour animation is running.
  virtual bool GetStarted() = 0;
  // The colour animation has made a step.
  virtual bool GetAnimStarted() = 0;
  virtual uint32_t GetDestColor() = 0;
  virtual void EndColorAnim() = 0;
  virtual bool NextAnim(uint32_t AElapsedTimeInMs) = 0;
  virtual bool StartAnim(const TZRDXRect &AStartRect, const TZRDXRect &ADestRect, double ASpeed,
                         uint32_t AStartDelayInMs, TZRAnimationFlags AFlags) = 0;
  virtual void UpDateAnim(const TZRDXRect &ARect) = 0;
};

class TZRSlideShowAnimator : public TInterfacedObject, public virtual IZRSlideShowAnimator {
public:
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRSlideShowAnimator)

  struct TRectAnimData {
    double FTime = 0;
    double FSpeed = 1.0;
    bool FStarted = false;
    D3DXVECTOR2 FDimDiff{0, 0};
    bool FFinished = false;
    TZRDXRect FDestRect;
    TZRDXRect FStartRect;
    double FTimeDelta = 1.0;
    uint64_t FStartTime = 0;
    D3DXVECTOR2 FMoveVector{0, 0};
    TZRDXRect FCurrentRect;
    D3DXVECTOR2 FStartCenter{0, 0};
    uint32_t FStartDelayInMs = 0;
  };
  struct TColorAnimData {
    double FSpeed = 1.0;
    D3DCOLORVALUE FColor{0, 0, 0, 1};
    bool FStarted = false;
    uint64_t FAnimStart = 0;
    D3DCOLORVALUE FDestColor{0, 0, 0, 0};
    uint32_t FStartDelay = 0;
    D3DCOLORVALUE FStartColor{0, 0, 0, 0};
    double FColorAnimPhase = 1.0;
  };

  explicit TZRSlideShowAnimator(TZRAnimationTickSource ATickSource = nullptr);

  int32_t GetRef() override { return RefCount() & 0x7FFFFFFF; }
  TZRAnimationFlags GetFlags() override { return FFlags; }
  void ProcessFlags(TZRAnimationType) override {}
  uint32_t GetColor() override { return ARGBFromColorValue(FColorAnimData.FColor); }
  double GetColorAnimTime() override { return FColorAnimData.FColorAnimPhase; }
  bool NextColorAnim(uint32_t AElapsedTimeInMs) override;
  bool StartColorAnim(uint32_t ASourceColor, uint32_t ADestColor, double ASpeed, uint32_t AStartDelayMs,
                      TZRAnimationFlags AFlags) override;
  bool GetStarted() override { return FColorAnimData.FStarted; }
  bool GetAnimStarted() override { return FAnimStarted; }
  uint32_t GetDestColor() override { return ARGBFromColorValue(FColorAnimData.FDestColor); }
  void EndColorAnim() override;
  bool NextAnim(uint32_t AElapsedTimeInMs) override;
  bool StartAnim(const TZRDXRect &AStartRect, const TZRDXRect &ADestRect, double ASpeed, uint32_t AStartDelayInMs,
                 TZRAnimationFlags AFlags) override;
  // Stores ARect as the current rectangle.
  void UpDateAnim(const TZRDXRect &ARect) override { FRectAnimData.FCurrentRect = ARect; }

  bool GetVisible() const { return FVisible; }
  double GetAnimTime() const { return FRectAnimData.FTime; }
  void SetAnimTime(double AValue) { FRectAnimData.FTime = AValue; }
  bool GetAnimFinished() const { return FRectAnimData.FFinished; }
  const TZRDXRect &GetAnimDestination() const { return FRectAnimData.FDestRect; }
  const TZRDXRect &GetCurrentRect() const { return FRectAnimData.FCurrentRect; }
  void EndAnim();

protected:
  ~TZRSlideShowAnimator() override = default;
  uint64_t Now() const;

  TZRAnimationFlags FFlags = 0;
  bool FVisible = true;
  bool FAnimStarted = false;
  TRectAnimData FRectAnimData;
  TColorAnimData FColorAnimData;
  TZRAnimationTickSource FTickSource;
};
