// Fades and slides of the codec's dialogs. TZRInterpolator is a precomputed series of values from a minimum
// to a maximum along an easing curve, read one value at a time. TZRFormAnimator steps a window's opacity
// (0..255, shown through setWindowOpacity) and optionally its height along such series on a 20 ms QTimer, and
// reports each step and the end of each animation through its phase-change event.
//
// The animator knows the opacity it set last (CurrentOpacity); callers decide by that value, never by reading
// the window's opacity back, which a display without a compositor does not keep.
//
// Counts of a series come from a distance divided by a speed; a speed of 0 gives a single step to the end,
// and a count is taken as its absolute value, at least 1.
#pragma once
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/win/Interface.h"

class QWidget;

enum TZRInterpolationMethod : uint8_t {
  imLinear,
  imSnap,
  imQuadraticEaseIn,
  imQuadraticEaseOut,
  imQuadraticEaseInAndOut,
  imCubicEaseIn,
  imCubicEaseOut,
  imCubicEaseInOut,
  imQuarticEaseIn,
  imExponentialEaseIn,
  imExponentialEaseOut,
  imNone
};

class TZRInterpolator;
using TZRInterpolatorEvent = std::function<void(TZRInterpolator &AInterpolator)>;

class TZRInterpolator {
public:
  // 10 values, minimum and maximum 0, linear.
  TZRInterpolator();
  TZRInterpolator(int32_t ACount, TZRInterpolationMethod AMethod);
  TZRInterpolator(double AMinimum, double AMaximum, int32_t ACount,
                  TZRInterpolationMethod AMethod = imLinear);
  ~TZRInterpolator();
  TZRInterpolator(const TZRInterpolator &) = delete;
  TZRInterpolator &operator=(const TZRInterpolator &) = delete;

  int32_t Count() const { return FCount; }
  double Minimum() const { return FMinimum; }
  double Maximum() const { return FMaximum; }
  TZRInterpolationMethod InterpolationMethod() const { return FInterpolationMethod; }
  // The series follows at once; the current index stays.
  void SetCount(int32_t AValue);
  void SetMinimum(double AValue);
  void SetMaximum(double AValue);
  void SetInterpolationMethod(TZRInterpolationMethod AValue);

  // The value at the current index, then the index advances (past the end: the last value again).
  double GetNext();
  double GetCurrent() const { return GetValue(FCurrentIndex); }
  int32_t CurrentIndex() const { return FCurrentIndex; }
  // The first value for a negative index, the last one beyond the end.
  double GetValue(int32_t AIndex) const;
  bool IsFinished() const { return FCount < 2 || FCurrentIndex >= FCount; }
  void Swap();
  void ResetCurrentIndex() { FCurrentIndex = 0; }
  // A timer of its own (UI thread): every AInterval ms GetNext, then AEvent; stops once finished.
  void StartAnimate(TZRInterpolatorEvent AEvent, int32_t AInterval);

private:
  std::unique_ptr<QTimer> FTimer;
  TZRInterpolatorEvent FAnimEvent;
  int32_t FCount = 10;
  double FMinimum = 0;
  double FMaximum = 0;
  int32_t FCurrentIndex = 0;
  TZRInterpolationMethod FInterpolationMethod = imLinear;
};

// The value of one method at position AIndex of ACount values (ACount >= 2) from AMinimum to AMaximum.
double InterpolatedValue(TZRInterpolationMethod AMethod, double AMinimum, double AMaximum, int32_t AIndex,
                         int32_t ACount);

enum TZRFormAnimatorPhase : uint8_t { apIn, apOut, apAnim };
using TZRFormAnimationPhaseChange = std::function<void(TZRFormAnimatorPhase ANewPhase)>;

class IZRFormAnimator : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{6B1E3C52-8E2A-4F4B-9C57-3A0E2D9B7F15}");
  // apIn: starts the in animation (the phase becomes apOut); apOut: the out animation (phase apIn); apAnim:
  // nothing.
  virtual void Toggle() = 0;
  // One animation step at once.
  virtual void RunNextPhase() = 0;
  virtual TZRFormAnimatorPhase GetPhase() = 0;
  virtual void SetAnchorPoint(QPoint APoint) = 0;
  virtual void MoveAnchorPoint(QPoint ADelta) = 0;
  virtual void SetAnimateVisibleProperty(bool AValue) = 0;
  virtual void SetStayOnStop(bool AValue) = 0;
  // The opacity the animator set last (0..255).
  virtual int32_t CurrentOpacity() = 0;
  // The step timer runs.
  virtual bool Running() = 0;
};

struct TZRFormAnimatorSettings {
  TZRInterpolationMethod PosInMethod = imQuadraticEaseOut;
  TZRInterpolationMethod PosOutMethod = imQuadraticEaseOut;
  TZRInterpolationMethod FadeInMethod = imQuadraticEaseIn;
  TZRInterpolationMethod FadeOutMethod = imQuadraticEaseOut;
  QPoint PosMin, PosMax;
  int32_t FadeMin = 0, FadeMax = 255;
  int32_t PosSpeed = 1, FadeSpeed = 30;
  bool ShowForm = true, ActivateForm = true, LinearOut = false, DoNotTouchBounds = true;
};

// The animator of AForm (UI thread). Sets the form's opacity to FadeMin and, unless DoNotTouchBounds, its
// height to PosMin's y; the anchor point is the form's position.
ZRPtr<IZRFormAnimator> CreateFormAnimator(QWidget *AForm, TZRFormAnimationPhaseChange APhaseChangeEvent,
                                          const TZRFormAnimatorSettings &ASettings);
