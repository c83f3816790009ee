// The interpolator's series and the form animator's steps.
#include <gtest/gtest.h>

#include <QDialog>
#include <QWidget>
#include <cmath>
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
