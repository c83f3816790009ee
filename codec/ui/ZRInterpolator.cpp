#include "codec/ui/ZRInterpolator.h"

#include <QRect>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/ui/GuardedCall.h"

namespace {

// A count's absolute value, at least 1; the one count whose absolute value no 32-bit count holds (the most
// negative) is taken as the largest.
int32_t NormalCount(int32_t ACount) {
  const int64_t count = std::min<int64_t>(std::abs(int64_t(ACount)), INT32_MAX);
  return count < 2 ? 1 : int32_t(count);
}

// The number of values for a distance at a speed; never a division by 0 or a quotient beyond 32 bits (the
// distance between two 32-bit ends needs 33).
int32_t SeriesCount(int64_t ADistance, int32_t ASpeed) {
  if (ASpeed == 0) return 1;
  return int32_t(std::clamp<int64_t>(ADistance / ASpeed, INT32_MIN, INT32_MAX));
}

// Rounded to the nearest 32-bit value (a series between 32-bit ends may run past them on a linear out).
int32_t RoundValue(double AValue) {
  return static_cast<int32_t>(std::clamp(std::nearbyint(AValue), double(INT32_MIN), double(INT32_MAX)));
}

} // namespace

double InterpolatedValue(TZRInterpolationMethod AMethod, double AMinimum, double AMaximum, int32_t AIndex,
                         int32_t ACount) {
  const double b = AMinimum, c = AMaximum - AMinimum, d = ACount - 1, p = AIndex / d;
  switch (AMethod) {
  case imLinear:
    return b + c * p;
  case imSnap:
    return AMaximum;
  case imQuadraticEaseIn:
    return b + c * p * p;
  case imQuadraticEaseOut:
    return b - c * p * (p - 2);
  case imQuadraticEaseInAndOut: {
    // The first half eases in, the second half eases out, meeting at b + c/2 and ending at the maximum.
    const double q = 2 * p;
    if (q < 1) return b + c / 2 * q * q;
    return b - c / 2 * ((q - 1) * (q - 3) - 1);
  }
  case imCubicEaseIn:
    return b + c * p * p * p;
  case imCubicEaseOut:
    return b + c * ((p - 1) * (p - 1) * (p - 1) + 1);
  case imCubicEaseInOut: {
    const double q = 2 * p;
    if (q < 1) return b + c / 2 * q * q * q;
    const double r = q - 2;
    return b + c / 2 * (r * r * r + 2);
  }
  case imQuarticEaseIn:
    return b + c * p * p * p * p;
  case imExponentialEaseIn:
    return AIndex == 0 ? b : b + c * std::pow(2.0, 10 * (p - 1));
  case imExponentialEaseOut:
    return AIndex == ACount - 1 ? b + c : b + c * (1 - std::pow(2.0, -10 * p));
  case imNone:
    return AMinimum;
  }
  return AMinimum;
}

// ---- TZRInterpolator
// ----------------------------------------------------------------------------------------------

// The series is a pure function of the count, the ends and the method, so each value is computed when it is
// read: a count of any size costs no memory, and a setter cannot fail half way.
TZRInterpolator::TZRInterpolator() = default;

TZRInterpolator::TZRInterpolator(int32_t ACount, TZRInterpolationMethod AMethod)
    : FCount(NormalCount(ACount)), FInterpolationMethod(AMethod) {}

TZRInterpolator::TZRInterpolator(double AMinimum, double AMaximum, int32_t ACount,
                                 TZRInterpolationMethod AMethod)
    : FCount(NormalCount(ACount)), FMinimum(AMinimum), FMaximum(AMaximum), FInterpolationMethod(AMethod) {}

TZRInterpolator::~TZRInterpolator() = default;

void TZRInterpolator::SetCount(int32_t AValue) { FCount = NormalCount(AValue); }
void TZRInterpolator::SetMinimum(double AValue) { FMinimum = AValue; }
void TZRInterpolator::SetMaximum(double AValue) { FMaximum = AValue; }
void TZRInterpolator::SetInterpolationMethod(TZRInterpolationMethod AValue) { FInterpolationMethod = AValue; }

double TZRInterpolator::GetNext() {
  const double value = GetValue(FCurrentIndex);
  if (FCurrentIndex < FCount) ++FCurrentIndex;
  return value;
}

double TZRInterpolator::GetValue(int32_t AIndex) const {
  if (FCount < 2) return FMaximum;
  return InterpolatedValue(FInterpolationMethod, FMinimum, FMaximum, std::clamp(AIndex, 0, FCount - 1), FCount);
}

void TZRInterpolator::Swap() {
  std::swap(FMinimum, FMaximum);
}

void TZRInterpolator::StartAnimate(TZRInterpolatorEvent AEvent, int32_t AInterval) {
  FAnimEvent = std::move(AEvent);
  FTimer = std::make_unique<QTimer>();
  FTimer->setInterval(AInterval);
  // Qt's event loop runs the step: what the event raises ends there, and the animation goes on to its end.
  QObject::connect(FTimer.get(), &QTimer::timeout, FTimer.get(), [this] {
    GetNext();
    if (FAnimEvent) GuardedCall("Interpolator animation event", [&] { FAnimEvent(*this); });
    if (IsFinished() && FTimer) FTimer->stop();
  });
  FTimer->start();
}

// ---- TZRFormAnimator
// ----------------------------------------------------------------------------------------------

namespace {

class TZRFormAnimator : public TInterfacedObject, public virtual IZRFormAnimator {
public:
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRFormAnimator)

  TZRFormAnimator(QWidget *AForm, TZRFormAnimationPhaseChange AEvent,
                  const TZRFormAnimatorSettings &ASettings)
      : FForm(AForm), FPhaseChangeEvent(std::move(AEvent)), S(ASettings) {
    FTimer.setInterval(20);
    QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this] { RunNextPhase(); });
    FAnchorPoint = AForm->pos();
    FOpacity = S.FadeMin;
    AForm->setWindowOpacity(FOpacity / 255.0);
    if (!S.DoNotTouchBounds) AForm->resize(AForm->width(), S.PosMin.y());
  }
  ~TZRFormAnimator() override { FTimer.stop(); }

  void Toggle() override {
    if (FPhase == apAnim) return;
    const bool in = FPhase == apIn;
    StartSeries(in);
    FPhase = in ? apOut : apIn;
    if (!FTimer.isActive()) FTimer.start();
  }

  void RunNextPhase() override {
    QWidget *form = FForm;
    if (!form || !FFadeInt) {
      FTimer.stop();
      return;
    }
    if (!S.DoNotTouchBounds && FPosYInt) {
      // The anchor is the form's place with its frame (pos()), so it is placed by the same measure; a client
      // rectangle there would move a framed form by its frame at every step.
      const int32_t height = RoundValue(FPosYInt->GetNext());
      form->move(FAnchorPoint);
      form->resize(form->width(), height);
    }
    FOpacity = RoundValue(FFadeInt->GetNext());
    form->setWindowOpacity(FOpacity / 255.0);
    if (!form->isVisible()) {
      if (FAnimateVisibleProperty) {
        // Showing may place the window anew (a dialog shown the first time goes over its parent): the form
        // stays where it was.
        const QRect bounds = form->geometry();
        form->setVisible(FOpacity != 0);
        if (form->isVisible() && form->geometry() != bounds) form->setGeometry(bounds);
      }
      else if (FOpacity > 0)
        form->raise();
    }
    // The step and the end may close and free the form's owner of this animator: keep it until done.
    ZRPtr<IZRFormAnimator> keep(this);
    if (FPhaseChangeEvent) FPhaseChangeEvent(apAnim);
    if (FFadeInt->IsFinished() && (!FPosYInt || FPosYInt->IsFinished())) {
      FTimer.stop();
      if (FPhaseChangeEvent) FPhaseChangeEvent(FPhase);
    }
  }

  TZRFormAnimatorPhase GetPhase() override { return FPhase; }
  void SetAnchorPoint(QPoint APoint) override { FAnchorPoint = APoint; }
  void MoveAnchorPoint(QPoint ADelta) override { FAnchorPoint += ADelta; }
  void SetAnimateVisibleProperty(bool AValue) override { FAnimateVisibleProperty = AValue; }
  // The window system keeps a window above others by its flags; the form's flags are left as they are.
  void SetStayOnStop(bool AValue) override { FStayOnStop = AValue; }
  int32_t CurrentOpacity() override { return FOpacity; }
  bool Running() override { return FTimer.isActive(); }

private:
  // Where a replaced series stands: the value it gave last (its first before any step), rounded.
  static int32_t StartOf(const std::unique_ptr<TZRInterpolator> &AOld, int32_t ADefault) {
    return AOld ? RoundValue(AOld->GetValue(AOld->CurrentIndex() - 1)) : ADefault;
  }

  // An in series from where AOld stands (or AStart) to AEnd, counted (end - start) div speed.
  static std::unique_ptr<TZRInterpolator> InSeries(const std::unique_ptr<TZRInterpolator> &AOld,
                                                   int32_t AStart, int32_t AEnd, int32_t ASpeed,
                                                   TZRInterpolationMethod AMethod) {
    const int32_t start = StartOf(AOld, AStart);
    return std::make_unique<TZRInterpolator>(start, AEnd, SeriesCount(int64_t(AEnd) - start, ASpeed), AMethod);
  }

  void StartSeries(bool AIn) {
    const QPoint &mn = S.PosMin, &mx = S.PosMax;
    if (AIn) {
      FPosXInt = InSeries(FPosXInt, mn.x(), mx.x(), S.PosSpeed, S.PosInMethod);
      FPosYInt = InSeries(FPosYInt, mn.y(), mx.y(), S.PosSpeed, S.PosInMethod);
      FFadeInt = InSeries(FFadeInt, S.FadeMin, S.FadeMax, S.FadeSpeed, S.FadeInMethod);
    } else {
      // The out series run from the start back to the minimum (counted start - minimum), or, linear, on by
      // the in distance.
      FPosXInt = OutSeries(FPosXInt, mx.x(), mn.x(), int64_t(mx.x()) - mn.x());
      FPosYInt = OutSeries(FPosYInt, mx.y(), mn.y(), int64_t(mx.y()) - mn.y());
      const int32_t start = StartOf(FFadeInt, S.FadeMax);
      FFadeInt = std::make_unique<TZRInterpolator>(
          start, S.FadeMin, SeriesCount(int64_t(start) - S.FadeMin, S.FadeSpeed), S.FadeOutMethod);
    }
  }

  std::unique_ptr<TZRInterpolator> OutSeries(const std::unique_ptr<TZRInterpolator> &AOld, int32_t AStart,
                                             int32_t AMinimum, int64_t AInDistance) {
    const int32_t start = StartOf(AOld, AStart);
    const double end = S.LinearOut ? double(start + AInDistance) : AMinimum;
    return std::make_unique<TZRInterpolator>(start, end, SeriesCount(int64_t(start) - AMinimum, S.PosSpeed),
                                             S.PosOutMethod);
  }

  QPointer<QWidget> FForm;
  QTimer FTimer;
  TZRFormAnimatorPhase FPhase = apIn;
  std::unique_ptr<TZRInterpolator> FFadeInt, FPosXInt, FPosYInt;
  TZRFormAnimationPhaseChange FPhaseChangeEvent;
  TZRFormAnimatorSettings S;
  QPoint FAnchorPoint;
  bool FStayOnStop = true;
  bool FAnimateVisibleProperty = false;
  int32_t FOpacity = 0;
};

} // namespace

ZRPtr<IZRFormAnimator> CreateFormAnimator(QWidget *AForm, TZRFormAnimationPhaseChange APhaseChangeEvent,
                                          const TZRFormAnimatorSettings &ASettings) {
  return ZRPtr<IZRFormAnimator>(new TZRFormAnimator(AForm, std::move(APhaseChangeEvent), ASettings));
}
