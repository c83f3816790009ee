// The interpolator's series and the form animator's steps.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QWidget>
#include <cmath>
#include <memory>
#include <vector>

#include "codec/ui/ZRInterpolator.h"
#include "tests/ui/QtTestApp.h"

namespace {

std::vector<double> Series(TZRInterpolator &AInt) {
  std::vector<double> values;
  for (int32_t i = 0; i < AInt.Count(); ++i)
    values.push_back(AInt.GetValue(i));
  return values;
}

double Round1(double AValue) {
  return std::round(AValue * 10) / 10;
}

} // namespace

TEST(Interpolator, QuadraticEaseInFrom0To255) {
  TZRInterpolator it(0, 255, 8, imQuadraticEaseIn);
  const std::vector<double> expected = {0, 5.2, 20.8, 46.8, 83.3, 130.1, 187.3, 255};
  std::vector<double> got;
  while (!it.IsFinished())
    got.push_back(Round1(it.GetNext()));
  EXPECT_EQ(got, expected);
  // Past the end the last value stays.
  EXPECT_EQ(it.GetNext(), 255);
  EXPECT_TRUE(it.IsFinished());
  EXPECT_EQ(it.GetValue(-3), 0);
  EXPECT_EQ(it.GetValue(100), 255);
}

TEST(Interpolator, CountsAreAbsoluteAndAtLeastOne) {
  struct TCase {
    int32_t Count, Expected;
  };
  for (TCase c : {TCase{-5, 5}, TCase{0, 1}, TCase{1, 1}, TCase{-1, 1}, TCase{2, 2}}) {
    TZRInterpolator it(10, 20, c.Count, imLinear);
    EXPECT_EQ(it.Count(), c.Expected) << c.Count;
    if (c.Expected == 1) {
      EXPECT_EQ(Series(it), std::vector<double>{20});
      EXPECT_TRUE(it.IsFinished());
    }
  }
  EXPECT_EQ(Series(*std::make_unique<TZRInterpolator>(10, 20, -5, imLinear)),
            (std::vector<double>{10, 12.5, 15, 17.5, 20}));
  // The most negative count has no 32-bit absolute value: it is the largest count, a series like any other
  // (no memory of its own, no failure half way through a setter).
  TZRInterpolator wide(0, 100, INT32_MIN, imLinear);
  EXPECT_EQ(wide.Count(), INT32_MAX);
  EXPECT_EQ(wide.GetValue(0), 0);
  EXPECT_EQ(wide.GetValue(INT32_MAX - 1), 100);
  EXPECT_EQ(wide.GetValue(INT32_MAX / 2), 50);
  EXPECT_FALSE(wide.IsFinished());
  TZRInterpolator set(0, 10, 3, imLinear);
  set.SetCount(INT32_MAX);
  EXPECT_EQ(set.Count(), INT32_MAX);
  EXPECT_EQ(set.GetValue(INT32_MAX), 10);
}

// Every method starts at the minimum (snap: at the maximum) and ends at the maximum (none: at the minimum);
// the in-and-out curves pass the middle value half-way and are point-symmetric about it.
TEST(Interpolator, EveryCurveEndsWhereItShould) {
  const double b = 40, e = 240;
  for (int m = imLinear; m <= imNone; ++m) {
    const auto method = static_cast<TZRInterpolationMethod>(m);
    TZRInterpolator it(b, e, 9, method);
    const std::vector<double> v = Series(it);
    SCOPED_TRACE(m);
    EXPECT_DOUBLE_EQ(v.front(), method == imSnap ? e : b);
    EXPECT_NEAR(v.back(), method == imNone ? b : e, 1e-9);
    if (method == imQuadraticEaseInAndOut || method == imCubicEaseInOut) {
      EXPECT_DOUBLE_EQ(v[4], (b + e) / 2);
      for (size_t i = 0; i < v.size(); ++i)
        EXPECT_NEAR(v[i] + v[v.size() - 1 - i], b + e, 1e-9);
      EXPECT_LT(v[1] - v[0], v[4] - v[3]); // slow at the start
    }
  }
}

TEST(Interpolator, SettersAndSwapRecompute) {
  TZRInterpolator it(0, 10, 3, imLinear);
  it.Swap();
  EXPECT_EQ(Series(it), (std::vector<double>{10, 5, 0}));
  it.SetCount(2);
  it.SetMaximum(4);
  EXPECT_EQ(Series(it), (std::vector<double>{10, 4}));
}

class FormAnimatorTest : public testing::Test {
protected:
  static void SetUpTestSuite() { QtTestApp(); }
};

// The dialogs' fade-in: opacity 0 to 255 at speed 30 is 8 steps along the quadratic ease-in, each step
// reported as apAnim, the end as apOut.
TEST_F(FormAnimatorTest, FadeInStepsAlongItsSeries) {
  QWidget form;
  std::vector<TZRFormAnimatorPhase> phases;
  ZRPtr<IZRFormAnimator> a =
      CreateFormAnimator(&form, [&](TZRFormAnimatorPhase p) { phases.push_back(p); }, {});
  EXPECT_EQ(a->CurrentOpacity(), 0);
  a->Toggle();
  EXPECT_EQ(a->GetPhase(), apOut);
  EXPECT_TRUE(a->Running());
  std::vector<int32_t> opacities;
  while (a->Running()) {
    a->RunNextPhase();
    opacities.push_back(a->CurrentOpacity());
  }
  EXPECT_EQ(opacities, (std::vector<int32_t>{0, 5, 21, 47, 83, 130, 187, 255}));
  ASSERT_EQ(phases.size(), 9u);
  EXPECT_EQ(phases.back(), apOut);
  EXPECT_EQ(phases[0], apAnim);
}

// A toggle half-way fades out from the opacity reached; the out series is counted from there.
TEST_F(FormAnimatorTest, ToggleDuringTheFadeInFadesOutFromWhereItWas) {
  QWidget form;
  ZRPtr<IZRFormAnimator> a = CreateFormAnimator(&form, nullptr, {});
  a->Toggle();
  for (int i = 0; i < 5; ++i)
    a->RunNextPhase();
  ASSERT_EQ(a->CurrentOpacity(), 83);
  a->Toggle();
  EXPECT_EQ(a->GetPhase(), apIn);
  std::vector<int32_t> opacities;
  while (a->Running()) {
    a->RunNextPhase();
    opacities.push_back(a->CurrentOpacity());
  }
  // 83 div 30 = 2 values along the quadratic ease-out from 83 to 0.
  EXPECT_EQ(opacities, (std::vector<int32_t>{83, 0}));
}

// A speed of 0 never divides: the series is one step straight to its end.
TEST_F(FormAnimatorTest, ZeroSpeedsJumpToTheEnd) {
  QWidget form;
  TZRFormAnimatorSettings s;
  s.FadeSpeed = 0;
  s.PosSpeed = 0;
  s.DoNotTouchBounds = false;
  s.PosMin = QPoint(0, 10);
  s.PosMax = QPoint(0, 90);
  ZRPtr<IZRFormAnimator> a = CreateFormAnimator(&form, nullptr, s);
  a->Toggle();
  a->RunNextPhase();
  EXPECT_EQ(a->CurrentOpacity(), 255);
  EXPECT_EQ(form.height(), 90);
  EXPECT_FALSE(a->Running());
}

// Ends at the edges of the 32-bit range and a speed of -1: a distance of the most negative value divided by -1,
// or one between the two edges, needs more than 32 bits; neither overflows nor traps.
TEST_F(FormAnimatorTest, EndsAtTheEdgesOfTheIntegerRangeNeverOverflow) {
  QWidget form;
  TZRFormAnimatorSettings s;
  s.FadeMin = 0;
  s.FadeMax = INT32_MIN;
  s.FadeSpeed = -1;
  s.PosSpeed = -1;
  s.PosMin = QPoint(INT32_MIN, INT32_MIN);
  s.PosMax = QPoint(INT32_MAX, INT32_MAX);
  s.LinearOut = true;
  ZRPtr<IZRFormAnimator> a = CreateFormAnimator(&form, nullptr, s);
  a->Toggle();
  a->RunNextPhase();
  // The fade has the largest count: its first step is still at its start, and it runs on.
  EXPECT_EQ(a->CurrentOpacity(), 0);
  EXPECT_TRUE(a->Running());
  a->Toggle();
  a->RunNextPhase();
  EXPECT_EQ(a->CurrentOpacity(), 0);
  EXPECT_FALSE(a->Running());
}

// Showing the form through the animator leaves it where it was: a dialog shown the first time is placed by
// Qt over its parent, and the animator puts its bounds back.
TEST_F(FormAnimatorTest, ShowingThroughTheVisiblePropertyKeepsTheFormsBounds) {
  QWidget parent;
  parent.setGeometry(300, 200, 400, 300);
  parent.show();
  QDialog form(&parent);
  form.setGeometry(20, 30, 120, 90);
  form.setAttribute(Qt::WA_Moved, false); // as a form placed by its owner, not yet moved by the user
  const QRect bounds = form.geometry();
  ZRPtr<IZRFormAnimator> a = CreateFormAnimator(&form, nullptr, {});
  a->SetAnimateVisibleProperty(true);
  a->Toggle();
  a->RunNextPhase(); // opacity 0: still hidden
  EXPECT_FALSE(form.isVisible());
  a->RunNextPhase();
  ASSERT_TRUE(form.isVisible());
  EXPECT_EQ(form.geometry(), bounds);
  while (a->Running()) a->RunNextPhase();
  EXPECT_EQ(form.geometry(), bounds);
}

// Every call in every state of an interpolator of 8 linear values from 0 to 70 (and of one of a single value),
// once and twice in a row: the value the (last) call answered, where the index stands after it, whether the
// series is finished, and the current value; for StartAnimate the events its timer gave up to the end.
TEST_F(FormAnimatorTest, InterpolatorAnswersEveryCallInEveryState) {
  enum TState { Fresh, Mid, Finished, Single };
  enum TCall { GetNext, GetCurrent, IsFinished, Swap, Reset, SetCount4, Animate };
  struct TOutcome {
    double Answer; // of GetNext and GetCurrent; the number of events for Animate; unused otherwise
    int32_t Index;
    bool IsFinished;
    double Current;
  };
  struct TRow {
    TState State;
    TCall Call;
    TOutcome Once, Twice;
  };
  const double n = 0; // no answer
  const TRow rows[] = {
      {Fresh, GetNext, {0, 1, false, 10}, {10, 2, false, 20}},
      {Fresh, GetCurrent, {0, 0, false, 0}, {0, 0, false, 0}},
      {Fresh, IsFinished, {n, 0, false, 0}, {n, 0, false, 0}},
      {Fresh, Swap, {n, 0, false, 70}, {n, 0, false, 0}},
      {Fresh, Reset, {n, 0, false, 0}, {n, 0, false, 0}},
      {Fresh, SetCount4, {n, 0, false, 0}, {n, 0, false, 0}},
      {Fresh, Animate, {8, 8, true, 70}, {8, 8, true, 70}},
      {Mid, GetNext, {30, 4, false, 40}, {40, 5, false, 50}},
      {Mid, GetCurrent, {30, 3, false, 30}, {30, 3, false, 30}},
      {Mid, IsFinished, {n, 3, false, 30}, {n, 3, false, 30}},
      {Mid, Swap, {n, 3, false, 40}, {n, 3, false, 30}},
      {Mid, Reset, {n, 0, false, 0}, {n, 0, false, 0}},
      {Mid, SetCount4, {n, 3, false, 70}, {n, 3, false, 70}},
      {Mid, Animate, {5, 8, true, 70}, {5, 8, true, 70}},
      // Past the end the last value stays and the index does not run on.
      {Finished, GetNext, {70, 8, true, 70}, {70, 8, true, 70}},
      {Finished, GetCurrent, {70, 8, true, 70}, {70, 8, true, 70}},
      {Finished, IsFinished, {n, 8, true, 70}, {n, 8, true, 70}},
      {Finished, Swap, {n, 8, true, 0}, {n, 8, true, 70}},
      {Finished, Reset, {n, 0, false, 0}, {n, 0, false, 0}},
      {Finished, SetCount4, {n, 8, true, 70}, {n, 8, true, 70}},
      {Finished, Animate, {1, 8, true, 70}, {1, 8, true, 70}},
      // A single value is the maximum and always finished.
      {Single, GetNext, {70, 1, true, 70}, {70, 1, true, 70}},
      {Single, GetCurrent, {70, 0, true, 70}, {70, 0, true, 70}},
      {Single, IsFinished, {n, 0, true, 70}, {n, 0, true, 70}},
      {Single, Swap, {n, 0, true, 0}, {n, 0, true, 70}},
      {Single, Reset, {n, 0, true, 70}, {n, 0, true, 70}},
      {Single, SetCount4, {n, 0, false, 0}, {n, 0, false, 0}},
      {Single, Animate, {1, 1, true, 70}, {1, 1, true, 70}},
  };
  for (const TRow &row : rows) {
    for (const int times : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "state " << row.State << ", call " << row.Call << ", " << times << "x");
      const TOutcome &want = times == 1 ? row.Once : row.Twice;
      TZRInterpolator it(0, 70, row.State == Single ? 1 : 8, imLinear);
      if (row.State == Mid)
        for (int i = 0; i < 3; ++i) it.GetNext();
      if (row.State == Finished)
        while (!it.IsFinished()) it.GetNext();
      double answer = n;
      int events = 0;
      for (int i = 0; i < times; ++i) {
        switch (row.Call) {
        case GetNext:
          answer = it.GetNext();
          break;
        case GetCurrent:
          answer = it.GetCurrent();
          break;
        case IsFinished:
          EXPECT_EQ(it.IsFinished(), want.IsFinished);
          break;
        case Swap:
          it.Swap();
          break;
        case Reset:
          it.ResetCurrentIndex();
          break;
        case SetCount4:
          it.SetCount(4);
          break;
        case Animate:
          it.StartAnimate([&](TZRInterpolator &) { ++events; }, 1);
          break;
        }
      }
      if (row.Call == Animate) {
        QElapsedTimer clock;
        clock.start();
        while (!(events > 0 && it.IsFinished()) && clock.elapsed() < 10000)
          QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        answer = events;
      }
      EXPECT_NEAR(answer, want.Answer, 1e-9);
      EXPECT_EQ(it.CurrentIndex(), want.Index);
      EXPECT_EQ(it.IsFinished(), want.IsFinished);
      EXPECT_NEAR(it.GetCurrent(), want.Current, 1e-9);
      if (row.Call == SetCount4) {
        EXPECT_EQ(it.Count(), 4);
        EXPECT_NEAR(it.GetValue(1), 70.0 / 3, 1e-9);
      }
    }
  }
}

// An animation whose event raises at every step ends each step there: the timer, run by Qt's event loop,
// never sees it, and the animation runs to its end.
TEST_F(FormAnimatorTest, AnAnimationEventThatRaisesStaysInsideItsStep) {
  TZRInterpolator it(0, 70, 8, imLinear);
  int events = 0;
  it.StartAnimate(
      [&](TZRInterpolator &) {
        ++events;
        throw std::runtime_error("animation event");
      },
      1);
  QElapsedTimer clock;
  clock.start();
  EXPECT_NO_THROW({
    while (!it.IsFinished() && clock.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  });
  EXPECT_TRUE(it.IsFinished());
  EXPECT_EQ(events, 8);
}

// Every call in every state of the form animator, once and twice in a row: the phase, whether it runs, the
// opacity, the steps (apAnim) and ends it reported, and the form's height and place. The fade runs from 0 to
// 255 at speed 30 and the height from 10 to 90 at speed 10, 8 values each; the form starts at (30, 40). The
// anchor calls and the visible property show at a step, so those rows make one step after the call(s).
TEST_F(FormAnimatorTest, AnimatorAnswersEveryCallInEveryState) {
  enum TState { Created, RunningIn, FinishedIn, RunningOut, FinishedOut, FormGone };
  enum TCall { Toggle, Step, Anchor, Move, Visible, StayOnStop };
  struct TOutcome {
    TZRFormAnimatorPhase Phase;
    bool Running;
    int32_t Opacity, Steps, Ends;
    int32_t Height, X, Y; // unused once the form is gone
    bool Shown;
  };
  struct TRow {
    TState State;
    TCall Call;
    TOutcome Once, Twice;
  };
  const TRow rows[] = {
      // Nothing started: a step has no series and stops; a toggle starts the in, a second the out animation.
      {Created, Toggle, {apOut, true, 0, 0, 0, 10, 30, 40, false}, {apIn, true, 0, 0, 0, 10, 30, 40, false}},
      {Created, Step, {apIn, false, 0, 0, 0, 10, 30, 40, false}, {apIn, false, 0, 0, 0, 10, 30, 40, false}},
      {Created, Anchor, {apIn, false, 0, 0, 0, 10, 30, 40, false}, {apIn, false, 0, 0, 0, 10, 30, 40, false}},
      {Created, Move, {apIn, false, 0, 0, 0, 10, 30, 40, false}, {apIn, false, 0, 0, 0, 10, 30, 40, false}},
      {Created, Visible, {apIn, false, 0, 0, 0, 10, 30, 40, false}, {apIn, false, 0, 0, 0, 10, 30, 40, false}},
      {Created, StayOnStop, {apIn, false, 0, 0, 0, 10, 30, 40, false}, {apIn, false, 0, 0, 0, 10, 30, 40, false}},
      // Two steps into the fade-in (opacity 5, height 31): a toggle fades out from there (5 div 30 gives one
      // value), a second one fades in again from where that stands.
      {RunningIn, Toggle, {apIn, true, 5, 0, 0, 31, 30, 40, false}, {apOut, true, 5, 0, 0, 31, 30, 40, false}},
      {RunningIn, Step, {apOut, true, 21, 1, 0, 49, 30, 40, false}, {apOut, true, 47, 2, 0, 64, 30, 40, false}},
      {RunningIn, Anchor, {apOut, true, 21, 1, 0, 49, 200, 300, false}, {apOut, true, 21, 1, 0, 49, 200, 300, false}},
      {RunningIn, Move, {apOut, true, 21, 1, 0, 49, 40, 60, false}, {apOut, true, 21, 1, 0, 49, 50, 80, false}},
      {RunningIn, Visible, {apOut, true, 21, 1, 0, 49, 30, 40, true}, {apOut, true, 21, 1, 0, 49, 30, 40, true}},
      {RunningIn, StayOnStop, {apOut, true, 5, 0, 0, 31, 30, 40, false}, {apOut, true, 5, 0, 0, 31, 30, 40, false}},
      // Faded in: a step gives the last values and the end again.
      {FinishedIn, Toggle, {apIn, true, 255, 0, 0, 90, 30, 40, false}, {apOut, true, 255, 0, 0, 90, 30, 40, false}},
      {FinishedIn, Step, {apOut, false, 255, 1, 1, 90, 30, 40, false}, {apOut, false, 255, 2, 2, 90, 30, 40, false}},
      {FinishedIn, Anchor, {apOut, false, 255, 1, 1, 90, 200, 300, false}, {apOut, false, 255, 1, 1, 90, 200, 300, false}},
      {FinishedIn, Move, {apOut, false, 255, 1, 1, 90, 40, 60, false}, {apOut, false, 255, 1, 1, 90, 50, 80, false}},
      {FinishedIn, Visible, {apOut, false, 255, 1, 1, 90, 30, 40, true}, {apOut, false, 255, 1, 1, 90, 30, 40, true}},
      {FinishedIn, StayOnStop, {apOut, false, 255, 0, 0, 90, 30, 40, false}, {apOut, false, 255, 0, 0, 90, 30, 40, false}},
      // Two steps into the fade-out (opacity 187, height 69): a toggle fades in from there in (255 - 187) div 30
      // values, a second fades out again in 187 div 30.
      {RunningOut, Toggle, {apOut, true, 187, 0, 0, 69, 30, 40, false}, {apIn, true, 187, 0, 0, 69, 30, 40, false}},
      {RunningOut, Step, {apIn, true, 130, 1, 0, 51, 30, 40, false}, {apIn, true, 83, 2, 0, 36, 30, 40, false}},
      {RunningOut, Anchor, {apIn, true, 130, 1, 0, 51, 200, 300, false}, {apIn, true, 130, 1, 0, 51, 200, 300, false}},
      {RunningOut, Move, {apIn, true, 130, 1, 0, 51, 40, 60, false}, {apIn, true, 130, 1, 0, 51, 50, 80, false}},
      {RunningOut, Visible, {apIn, true, 130, 1, 0, 51, 30, 40, true}, {apIn, true, 130, 1, 0, 51, 30, 40, true}},
      {RunningOut, StayOnStop, {apIn, true, 187, 0, 0, 69, 30, 40, false}, {apIn, true, 187, 0, 0, 69, 30, 40, false}},
      // Faded out: the visible property keeps a form at opacity 0 hidden.
      {FinishedOut, Toggle, {apOut, true, 0, 0, 0, 10, 30, 40, false}, {apIn, true, 0, 0, 0, 10, 30, 40, false}},
      {FinishedOut, Step, {apIn, false, 0, 1, 1, 10, 30, 40, false}, {apIn, false, 0, 2, 2, 10, 30, 40, false}},
      {FinishedOut, Anchor, {apIn, false, 0, 1, 1, 10, 200, 300, false}, {apIn, false, 0, 1, 1, 10, 200, 300, false}},
      {FinishedOut, Move, {apIn, false, 0, 1, 1, 10, 40, 60, false}, {apIn, false, 0, 1, 1, 10, 50, 80, false}},
      {FinishedOut, Visible, {apIn, false, 0, 1, 1, 10, 30, 40, false}, {apIn, false, 0, 1, 1, 10, 30, 40, false}},
      {FinishedOut, StayOnStop, {apIn, false, 0, 0, 0, 10, 30, 40, false}, {apIn, false, 0, 0, 0, 10, 30, 40, false}},
      // The form freed two steps into the fade-in: a step only stops the timer; nothing reaches the form.
      {FormGone, Toggle, {apIn, true, 5, 0, 0, 0, 0, 0, false}, {apOut, true, 5, 0, 0, 0, 0, 0, false}},
      {FormGone, Step, {apOut, false, 5, 0, 0, 0, 0, 0, false}, {apOut, false, 5, 0, 0, 0, 0, 0, false}},
      {FormGone, Anchor, {apOut, false, 5, 0, 0, 0, 0, 0, false}, {apOut, false, 5, 0, 0, 0, 0, 0, false}},
      {FormGone, Move, {apOut, false, 5, 0, 0, 0, 0, 0, false}, {apOut, false, 5, 0, 0, 0, 0, 0, false}},
      {FormGone, Visible, {apOut, false, 5, 0, 0, 0, 0, 0, false}, {apOut, false, 5, 0, 0, 0, 0, 0, false}},
      {FormGone, StayOnStop, {apOut, true, 5, 0, 0, 0, 0, 0, false}, {apOut, true, 5, 0, 0, 0, 0, 0, false}},
  };
  for (const TRow &row : rows) {
    for (const int times : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "state " << row.State << ", call " << row.Call << ", " << times << "x");
      const TOutcome &want = times == 1 ? row.Once : row.Twice;
      auto form = std::make_unique<QWidget>();
      form->setGeometry(30, 40, 100, 100);
      const Qt::WindowFlags flags = form->windowFlags();
      int32_t steps = 0, ends = 0;
      TZRFormAnimatorSettings s;
      s.DoNotTouchBounds = false;
      s.PosMin = QPoint(0, 10);
      s.PosMax = QPoint(0, 90);
      s.PosSpeed = 10;
      ZRPtr<IZRFormAnimator> a =
          CreateFormAnimator(form.get(), [&](TZRFormAnimatorPhase p) { ++(p == apAnim ? steps : ends); }, s);
      const auto runOut = [&] {
        while (a->Running()) a->RunNextPhase();
      };
      switch (row.State) {
      case Created:
        break;
      case RunningIn:
      case FormGone:
        a->Toggle();
        a->RunNextPhase();
        a->RunNextPhase();
        if (row.State == FormGone) form.reset();
        break;
      case FinishedIn:
        a->Toggle();
        runOut();
        break;
      case RunningOut:
      case FinishedOut:
        a->Toggle();
        runOut();
        a->Toggle();
        a->RunNextPhase();
        a->RunNextPhase();
        if (row.State == FinishedOut) runOut();
        break;
      }
      steps = ends = 0;
      for (int i = 0; i < times; ++i) {
        switch (row.Call) {
        case Toggle:
          a->Toggle();
          break;
        case Step:
          a->RunNextPhase();
          break;
        case Anchor:
          a->SetAnchorPoint(QPoint(200, 300));
          break;
        case Move:
          a->MoveAnchorPoint(QPoint(10, 20));
          break;
        case Visible:
          a->SetAnimateVisibleProperty(true);
          break;
        case StayOnStop:
          a->SetStayOnStop(false);
          break;
        }
      }
      if (row.Call == Anchor || row.Call == Move || row.Call == Visible) a->RunNextPhase();
      EXPECT_EQ(a->GetPhase(), want.Phase);
      EXPECT_EQ(a->Running(), want.Running);
      EXPECT_EQ(a->CurrentOpacity(), want.Opacity);
      EXPECT_EQ(steps, want.Steps);
      EXPECT_EQ(ends, want.Ends);
      if (!form) continue;
      EXPECT_EQ(form->height(), want.Height);
      // The client's place: a form first shown by the step keeps its client there and gets its frame around it.
      EXPECT_EQ(form->geometry().topLeft(), QPoint(want.X, want.Y));
      EXPECT_EQ(form->isVisible(), want.Shown);
      EXPECT_NEAR(form->windowOpacity(), want.Opacity / 255.0, 1e-3);
      EXPECT_EQ(form->windowFlags(), flags);
    }
  }
}

// The anchor point is the form's place with its frame, and each step puts the form back there: a shown form
// (whose frame the window system draws) does not move by its frame when its height is animated.
TEST_F(FormAnimatorTest, AStepKeepsAShownFormWhereItIs) {
  QWidget form;
  form.setGeometry(30, 40, 100, 100);
  form.show();
  const QPoint place = form.pos();
  TZRFormAnimatorSettings s;
  s.DoNotTouchBounds = false;
  s.PosMin = QPoint(0, 10);
  s.PosMax = QPoint(0, 90);
  s.PosSpeed = 10;
  ZRPtr<IZRFormAnimator> a = CreateFormAnimator(&form, nullptr, s);
  a->Toggle();
  while (a->Running()) a->RunNextPhase();
  EXPECT_EQ(form.pos(), place);
  EXPECT_EQ(form.height(), 90);
  a->SetAnchorPoint(QPoint(200, 300));
  a->RunNextPhase();
  EXPECT_EQ(form.pos(), QPoint(200, 300));
}
