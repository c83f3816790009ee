// The viewer's widgets on fake players and fake codec exports (QT_QPA_PLATFORM=offscreen): captions, the
// camera selection, the fan-out of jumps, the layout picker and the surface.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "codec/ui/ZRPopUpManager.h"
#include "tests/ui/QtTestApp.h"
#include "tests/viewer/FakePlayers.h"
#include "viewer/ZRLayoutsFrm.h"
#include "viewer/ZRScreenPanel.h"
#include "viewer/ZRSelectCamerasDlg.h"
#include "viewer/ZRVideoDisplay.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace viewer_ui_test {
using namespace viewer_test;

namespace {

std::map<int32_t, std::string> Captions;
char *FakeGetCaption(int32_t AIndex) {
  auto it = Captions.find(AIndex);
  if (it == Captions.end()) return nullptr;
  char *r = static_cast<char *>(std::malloc(it->second.size() + 1));
  std::memcpy(r, it->second.c_str(), it->second.size() + 1);
  return r;
}

class ViewerUi : public TWidgetSuite {
protected:
  void SetUp() override {
    Captions.clear();
    Parent.resize(800, 600);
    Control = new QWidget(&Parent);
    TZRCodecExports e;
    e.GetCaption = FakeGetCaption;
    Link = TZRCodecLink(e);
  }
  // A display of ACount panels, the players' frame rates AFps, the codec instances AInstances.
  std::unique_ptr<TZRVideoDisplay> Display(const std::vector<double> &AFps, const std::vector<int32_t> &AInstances) {
    for (size_t i = 0; i < AFps.size(); ++i) Pool.Players.push_back(std::make_unique<TFakePlayer>(AFps[i], AInstances[i]));
    TZRViewerServices s;
    s.Codec = &Link;
    s.Pool = &Pool;
    auto d = std::make_unique<TZRVideoDisplay>(Control, s);
    d->SetLayout(PredefinedLayouts(static_cast<int32_t>(AFps.size())).front());
    for (int32_t i = 0; i < d->PanelCount(); ++i) d->Panel(i)->SetURL("cam" + std::to_string(i) + ".avi");
    return d;
  }

  QWidget Parent;
  QWidget *Control = nullptr;
  TZRCodecLink Link;
  TFakePool Pool;
};

} // namespace

// The codec's captions break their lines with LF CR; older codecs with CR LF. Each pair is one break.
TEST(CaptionLines, SplitAtEachLineBreak) {
  using L = std::vector<std::string>;
  EXPECT_EQ(SplitCaptionLines("05/01/24 10:00:03\n\rSite/Camera 1"), (L{"05/01/24 10:00:03", "Site/Camera 1"}));
  EXPECT_EQ(SplitCaptionLines("a\r\nb"), (L{"a", "b"}));
  EXPECT_EQ(SplitCaptionLines("a\nb\r\nc\rd"), (L{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitCaptionLines("a\n\r\n\rb"), (L{"a", "", "b"}));
  EXPECT_EQ(SplitCaptionLines("a\n\r"), (L{"a"}));
  EXPECT_EQ(SplitCaptionLines("one"), (L{"one"}));
  EXPECT_TRUE(SplitCaptionLines("").empty());
}

TEST_F(ViewerUi, TwoLineCaptionIsTwoLinesHighAtTheCellsBottomLeftFromThePlayersOwnInstance) {
  // Panel 0 plays a file the codec does not decode; panel 1's player holds codec instance 0.
  auto d = Display({25, 25}, {-1, 0});
  Captions[0] = "2026-12-14 04:00:00\n\rSite/Camera 2";
  Captions[1] = "not this one";
  d->UpdateCaptions();
  QLabel *none = d->Panel(0)->CaptionLabel();
  QLabel *label = d->Panel(1)->CaptionLabel();
  EXPECT_TRUE(none->isHidden());
  EXPECT_FALSE(label->isHidden());
  EXPECT_EQ(label->text(), QString("2026-12-14 04:00:00\nSite/Camera 2"));
  const QFontMetrics fm(label->font());
  EXPECT_EQ(label->height(), 2 * fm.height() + 3);
  EXPECT_GE(label->width(), fm.horizontalAdvance("2026-12-14 04:00:00"));
  const TZRCellRect &cell = d->Panel(1)->DisplayRect();
  EXPECT_EQ(label->x(), std::lround(cell.Left));
  EXPECT_EQ(label->y() + label->height(), std::lround(cell.Bottom));
  // A resize moves it with the cell.
  Parent.resize(600, 400);
  d->UpDateSize(true);
  const TZRCellRect &moved = d->Panel(1)->DisplayRect();
  EXPECT_EQ(label->y() + label->height(), std::lround(moved.Bottom));
  // In full size the hidden panels' captions stay hidden while their text changes.
  d->FullSwitchMode(d->Panel(0), true);
  Captions[0] = "changed";
  d->UpdateCaptions();
  EXPECT_TRUE(label->isHidden());
  d->FullSwitchMode(d->Panel(0), true);
  EXPECT_FALSE(label->isHidden());
}

// A site name of 200,000 characters from the recording: the label is given no more than its panel can show,
// the name cut at as many characters as the panel has pixels across, and ends at the panel's edge rather than
// over its neighbour.
TEST_F(ViewerUi, ACaptionLongerThanThePanelIsCutToIt) {
  auto d = Display({25, 25}, {0, 1});
  Captions[0] = "2026-12-14 04:00:00\n\r" + std::string(200000, 'W') + "/Camera 1";
  d->UpdateCaptions();
  QLabel *label = d->Panel(0)->CaptionLabel();
  const TZRCellRect &cell = d->Panel(0)->DisplayRect();
  const QStringList lines = label->text().split('\n');
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], QString("2026-12-14 04:00:00"));
  ASSERT_EQ(lines[1].size(), std::lround(cell.Width()));
  EXPECT_EQ(lines[1], QString(int(std::lround(cell.Width())), 'W'));
  EXPECT_EQ(label->x(), std::lround(cell.Left));
  EXPECT_EQ(label->width(), std::lround(cell.Width()));
}

namespace {
// A picture of 4 x 2 black pixels carrying ACaption.
TZRPlayerFramePtr CaptionedPicture(std::optional<std::string> ACaption) {
  struct TFrame : TZRPlayerFrame {
    std::vector<uint8_t> Data = std::vector<uint8_t>(32, 0);
  };
  auto frame = std::make_shared<TFrame>();
  frame->Width = 4;
  frame->Height = 2;
  frame->Stride = 16;
  frame->Bits = frame->Data.data();
  frame->Caption = std::move(ACaption);
  return frame;
}
} // namespace

// The codec draws ahead of the screen: a picture's own caption shows with it, at once, rather than the codec's
// caption of the moment; a picture without one (a recording the codec does not draw) takes the codec's, and
// when the codec gives none (its labels switched off) the caption goes.
TEST_F(ViewerUi, ThePanelShowsThePicturesOwnCaption) {
  auto d = Display({25}, {0});
  TFakePlayer &player = *Pool.Players[0];
  QLabel *label = d->Panel(0)->CaptionLabel();
  Captions[0] = "05/01/24 10:00:03\n\rSite/Camera 1";
  player.Pending = CaptionedPicture("05/01/24 10:00:02\n\rSite/Camera 1");
  player.Sink->FrameReady();
  EXPECT_EQ(label->text(), QString("05/01/24 10:00:02\nSite/Camera 1"));
  EXPECT_FALSE(label->isHidden());
  d->UpdateCaptions(); // the 500 ms update keeps the picture's own
  EXPECT_EQ(label->text(), QString("05/01/24 10:00:02\nSite/Camera 1"));
  player.Pending = CaptionedPicture(std::nullopt);
  player.Sink->FrameReady();
  EXPECT_EQ(label->text(), QString("05/01/24 10:00:03\nSite/Camera 1"));
  Captions.erase(0);
  d->UpdateCaptions();
  EXPECT_TRUE(label->isHidden());
}

TEST_F(ViewerUi, StepBackwardMovesEachPanelByTwoOfItsFramePeriods) {
  auto d = Display({25.0, 12.5}, {0, 1});
  d->JumpTime(-250, true);
  EXPECT_EQ(Pool.Players[0]->Position, 1000 - 80);
  EXPECT_EQ(Pool.Players[1]->Position, 1000 - 160);
  d->JumpTime(250, true);
  EXPECT_EQ(Pool.Players[0]->Position, 1000);
  EXPECT_EQ(Pool.Players[1]->Position, 1000);
}

// One timeline for cameras of different lengths: it follows the longest recording, a seek puts every camera at
// the same time from the start and a shorter one at its last picture; jumps and steps keep a camera at its end
// until the timeline comes back into its recording. Cameras of one length seek as before.
TEST_F(ViewerUi, CamerasOfDifferentLengthsShareOneTimeline) {
  auto d = Display({10, 10}, {0, 1});
  TFakePlayer &shorter = *Pool.Players[0], &longer = *Pool.Players[1];
  shorter.Duration = 30000;
  longer.Duration = 60000;
  EXPECT_EQ(d->TimelinePlayer(), &longer);
  const struct {
    double Percent;
    int32_t Shorter, Longer;
  } seeks[] = {{0.4, 24000, 24000}, {0.25, 15000, 15000}, {0.75, 29999, 45000}, {1.0, 29999, 59999}, {0, 0, 0}};
  for (const auto &c : seeks) {
    SCOPED_TRACE(c.Percent);
    d->SetTimeInPercent(c.Percent);
    EXPECT_EQ(shorter.Position, c.Shorter);
    EXPECT_EQ(longer.Position, c.Longer);
  }

  // At 45 s a step back moves the longer one by two frames; the shorter one stays at its end, also on a step.
  shorter.StepControl = longer.StepControl = true;
  d->SetTime(45000);
  d->JumpTime(-250, true);
  EXPECT_EQ(longer.Position, 44800);
  EXPECT_EQ(shorter.Position, 29999);
  d->StepForward(1);
  EXPECT_EQ(longer.Position, 44900);
  EXPECT_EQ(shorter.Position, 29999);
  // Just past its end, a step back brings it into its recording with the timeline.
  d->SetTime(30100);
  d->JumpTime(-250, true);
  EXPECT_EQ(longer.Position, 29900);
  EXPECT_EQ(shorter.Position, 29900);

  // Equal lengths: each camera at the fraction of its own, which is the same moment.
  shorter.Duration = 60000;
  d->SetTimeInPercent(0.4);
  EXPECT_EQ(shorter.Position, 24000);
  EXPECT_EQ(longer.Position, 24000);
  EXPECT_EQ(d->TimelinePlayer(), &shorter); // the first of equal ones
  // A camera that could not open its recording is no part of the timeline.
  shorter.State = TZRPlayerGraphState::Uninitialised;
  longer.Duration = 20000;
  EXPECT_EQ(d->TimelinePlayer(), &longer);
}

// The longest camera stopped at damage (held on its last picture there): the time goes on with the cameras that
// still play, and steps take the timeline's place from them; without damage the longest camera's place holds.
TEST_F(ViewerUi, TheTimelineGoesOnWithTheCamerasThatPlayWhenTheLongestIsHeldAtDamage) {
  auto d = Display({10, 10, 10}, {0, 1, 2});
  TFakePlayer &longest = *Pool.Players[0], &a = *Pool.Players[1], &b = *Pool.Players[2];
  longest.Duration = 60000, a.Duration = 40000, b.Duration = 30000;
  longest.Position = a.Position = b.Position = 3000;
  EXPECT_EQ(d->TimelinePosition(), 3000);
  longest.Held = true;
  a.Position = b.Position = 7000;
  EXPECT_EQ(d->TimelinePlayer(), &longest); // it still spans the timeline
  EXPECT_EQ(d->TimelinePosition(), 7000);
  // A camera that could not open its recording tells no time.
  b.State = TZRPlayerGraphState::Uninitialised, b.Position = 50000;
  EXPECT_EQ(d->TimelinePosition(), 7000);
  // The others at their ends: the time stays at the furthest of them.
  a.Position = 39999;
  EXPECT_EQ(d->TimelinePosition(), 39999);
  // Past its end a step leaves the shorter camera there, as the timeline's place is past it.
  a.StepControl = true;
  d->StepForward(1);
  EXPECT_EQ(a.Position, 39999);
  longest.Held = false;
  EXPECT_EQ(d->TimelinePosition(), 3000);
  // Of equally long cameras the timeline follows the first that is not held.
  a.Duration = 60000;
  longest.Held = true;
  EXPECT_EQ(d->TimelinePlayer(), &a);
}

// A play waits for cameras that are still settling (a seek while paused); what comes meanwhile takes its place:
// a pause leaves them paused as they are (no player toggled to playing), a stop stops them, and a play that waited
// starts them together once the last has settled.
TEST_F(ViewerUi, WhatComesWhileAPlayWaitsForPicturesTakesItsPlace) {
  for (const char *then : {"pause", "stop", "nothing"}) {
    SCOPED_TRACE(then);
    Pool.Players.clear();
    Pool.Next = 0;
    auto d = Display({25, 25}, {0, 1});
    for (auto &p : Pool.Players) {
      p->Duration = 10000;
      p->SettlesLater = true;
    }
    d->SetTime(5000);
    ASSERT_TRUE(Pool.Players[0]->Settling());
    d->SetState(TPlayerState::psPlay);
    EXPECT_TRUE(d->StartPending());
    for (auto &p : Pool.Players) EXPECT_EQ(p->State, TZRPlayerGraphState::Paused);
    const std::string what = then;
    if (what == "pause") d->SetState(TPlayerState::psPause);
    if (what == "stop") d->SetState(TPlayerState::psStop);
    for (auto &p : Pool.Players) p->Settle();
    const TZRPlayerGraphState expected = what == "pause"  ? TZRPlayerGraphState::Paused
                                         : what == "stop" ? TZRPlayerGraphState::Stopped
                                                          : TZRPlayerGraphState::Playing;
    for (auto &p : Pool.Players) EXPECT_EQ(p->State, expected);
    EXPECT_FALSE(d->StartPending());
  }
}

// A camera held at its damage stays at its stop through steps back and forward that land after it, while the others
// step from the timeline's place and the time goes on with them; a step that lands before its stop lets it go to
// that moment with the others, as a seek there does. Whether it is the longest camera or not.
TEST_F(ViewerUi, AHeldCameraStaysAtItsStopThroughStepsThatLandAfterIt) {
  for (const bool heldIsLongest : {true, false}) {
    SCOPED_TRACE(heldIsLongest ? "the longest camera held" : "a shorter camera held");
    Pool.Players.clear();
    auto d = Display({10, 10, 10, 10}, {0, 1, 2, 3}); // steps of two frames: 200 ms
    for (auto &p : Pool.Players) {
      p->Duration = 20000;
      p->Position = 7600;
      p->StepControl = true;
    }
    TFakePlayer &held = *Pool.Players[1];
    held.Duration = heldIsLongest ? 30000 : 10000;
    held.DamageAt = 6900;
    held.SetPosition(7600);
    ASSERT_TRUE(held.Held);
    const struct {
      int32_t Jump; // 0: a frame step forward
      int32_t Held, Others;
      bool StillHeld;
    } steps[] = {{-250, 6900, 7400, true}, {-250, 6900, 7200, true}, {0, 6900, 7300, true}, {250, 6900, 7500, true},
                 {-250, 6900, 7300, true}, {-250, 6900, 7100, true}, {-250, 6900, 6900, true},
                 {-250, 6700, 6700, false}, {-250, 6500, 6500, false}};
    for (const auto &s : steps) {
      SCOPED_TRACE(s.Jump);
      if (s.Jump)
        d->JumpTime(s.Jump, true);
      else
        d->StepForward(1);
      EXPECT_EQ(held.Position, s.Held);
      EXPECT_EQ(held.Held, s.StillHeld);
      for (int32_t i : {0, 2, 3}) EXPECT_EQ(Pool.Players[size_t(i)]->Position, s.Others);
      EXPECT_EQ(d->TimelinePosition(), s.Others);
    }
    Pool.Next = 0;
  }
}

// Every value a caller may pass to the display's transport, at and beyond its bounds: a place beyond the
// recordings seeks to their nearer end and NaN nowhere; a rate that is no speed, or a step count below one,
// changes nothing (not even a pause); jumps of any size end inside the recordings. Two cameras of 10 s at 25 and
// 10 frames a second, both at 1 s, playing.
TEST_F(ViewerUi, EveryTransportValueAtAndBeyondItsBounds) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN(), Inf = std::numeric_limits<double>::infinity();
  auto d = Display({25, 10}, {0, 1});
  TFakePlayer &a = *Pool.Players[0], &b = *Pool.Players[1];
  std::vector<std::string> calls;
  for (TFakePlayer *p : {&a, &b}) {
    p->Duration = 10000;
    p->StepControl = true;
    p->Calls = &calls;
  }
  d->SetState(TPlayerState::psPlay);
  const struct {
    std::string What;
    std::function<double()> Do; // answers the rate where the call is a rate's
    int32_t A, B;               // the places afterwards
    double Rate;                // the rate the players hold afterwards, and the answer of a rate's call
    bool Moves;                 // the players were paused and started again (or stepped, or sought)
  } rows[] = {
      {"percent NaN", [&] { d->SetTimeInPercent(NaN); return 0.0; }, 1000, 1000, 1, false},
      {"percent -inf", [&] { d->SetTimeInPercent(-Inf); return 0.0; }, 0, 0, 1, true},
      {"percent -0.5", [&] { d->SetTimeInPercent(-0.5); return 0.0; }, 0, 0, 1, true},
      {"percent 0", [&] { d->SetTimeInPercent(0); return 0.0; }, 0, 0, 1, true},
      {"percent 0.5", [&] { d->SetTimeInPercent(0.5); return 0.0; }, 5000, 5000, 1, true},
      {"percent 1", [&] { d->SetTimeInPercent(1); return 0.0; }, 9999, 9999, 1, true},
      {"percent 1.5", [&] { d->SetTimeInPercent(1.5); return 0.0; }, 9999, 9999, 1, true},
      {"percent +inf", [&] { d->SetTimeInPercent(Inf); return 0.0; }, 9999, 9999, 1, true},
      {"time INT_MIN", [&] { d->SetTime(INT32_MIN); return 0.0; }, 0, 0, 1, true},
      {"time -1", [&] { d->SetTime(-1); return 0.0; }, 0, 0, 1, true},
      {"time 9999", [&] { d->SetTime(9999); return 0.0; }, 9999, 9999, 1, true},
      {"time 10000", [&] { d->SetTime(10000); return 0.0; }, 9999, 9999, 1, true},
      {"time INT_MAX", [&] { d->SetTime(INT32_MAX); return 0.0; }, 9999, 9999, 1, true},
      {"rate NaN", [&] { return d->SetRate(NaN); }, 1000, 1000, 1, false},
      {"rate -inf", [&] { return d->SetRate(-Inf); }, 1000, 1000, 1, false},
      {"rate -1", [&] { return d->SetRate(-1); }, 1000, 1000, 1, false},
      {"rate 0", [&] { return d->SetRate(0); }, 1000, 1000, 1, false},
      {"rate +inf", [&] { return d->SetRate(Inf); }, 1000, 1000, 1, false},
      {"rate 1", [&] { return d->SetRate(1); }, 1000, 1000, 1, true},
      {"rate 16", [&] { return d->SetRate(16); }, 1000, 1000, 16, true},
      {"rate 17", [&] { return d->SetRate(17); }, 1000, 1000, 16, true},
      {"jump INT_MIN", [&] { d->JumpTime(INT32_MIN, false); return 0.0; }, 0, 0, 1, true},
      {"jump -1", [&] { d->JumpTime(-1, false); return 0.0; }, 999, 999, 1, true},
      {"jump 0", [&] { d->JumpTime(0, false); return 0.0; }, 1000, 1000, 1, true},
      {"jump INT_MAX", [&] { d->JumpTime(INT32_MAX, false); return 0.0; }, 9999, 9999, 1, true},
      {"jump INT_MIN by frames", [&] { d->JumpTime(INT32_MIN, true); return 0.0; }, 920, 800, 1, true},
      {"jump INT_MAX by frames", [&] { d->JumpTime(INT32_MAX, true); return 0.0; }, 1080, 1200, 1, true},
      {"steps INT_MIN", [&] { d->StepForward(INT32_MIN); return 0.0; }, 1000, 1000, 1, false},
      {"steps -1", [&] { d->StepForward(-1); return 0.0; }, 1000, 1000, 1, false},
      {"steps 0", [&] { d->StepForward(0); return 0.0; }, 1000, 1000, 1, false},
      {"steps 1", [&] { d->StepForward(1); return 0.0; }, 1040, 1100, 1, true},
      {"steps INT_MAX", [&] { d->StepForward(INT32_MAX); return 0.0; }, 9999, 9999, 1, true},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.What);
    for (TFakePlayer *p : {&a, &b}) {
      p->Position = 1000;
      p->Rate = 1;
    }
    calls.clear();
    const double answer = r.Do();
    EXPECT_EQ(a.Position, r.A);
    EXPECT_EQ(b.Position, r.B);
    EXPECT_EQ(a.Rate, r.Rate);
    EXPECT_EQ(b.Rate, r.Rate);
    if (r.What.rfind("rate", 0) == 0) {
      EXPECT_EQ(answer, r.Rate);
    }
    EXPECT_EQ(!calls.empty(), r.Moves) << ::testing::PrintToString(calls);
    EXPECT_EQ(a.State, TZRPlayerGraphState::Playing);
    EXPECT_EQ(b.State, TZRPlayerGraphState::Playing);
  }
}

// Full size takes a panel of the display: asked with none (or one of another display) nothing changes and
// nobody is told. Leaving full size shows every panel again, also when the panel given is not the one shown.
TEST_F(ViewerUi, FullSizeNeedsAPanelOfTheDisplayAndLeavingItShowsEveryPanel) {
  auto d = Display({25, 25, 25, 25}, {0, 1, 2, 3});
  auto other = Display({25}, {0});
  int told = 0;
  d->OnFullModeSwitch = [&](bool) { ++told; };
  auto shown = [&] {
    std::vector<bool> r;
    for (int32_t i = 0; i < d->PanelCount(); ++i) r.push_back(!d->Panel(i)->Surface()->isHidden());
    return r;
  };
  const std::vector<bool> all(4, true);
  for (TZRVideoPanel *foreign : {static_cast<TZRVideoPanel *>(nullptr), other->Panel(0)}) {
    EXPECT_TRUE(d->FullSwitchMode(foreign, true));
    EXPECT_EQ(d->FullModePanel(), nullptr);
    EXPECT_EQ(shown(), all);
    EXPECT_EQ(told, 0);
  }
  EXPECT_TRUE(d->FullSwitchMode(d->Panel(0), true));
  EXPECT_EQ(d->FullModePanel(), d->Panel(0));
  EXPECT_EQ(shown(), (std::vector<bool>{true, false, false, false}));
  // A double click that reaches another panel (or none) while one is at full size leaves full size whole.
  EXPECT_TRUE(d->FullSwitchMode(d->Panel(2), true));
  EXPECT_EQ(d->FullModePanel(), nullptr);
  EXPECT_EQ(shown(), all);
  EXPECT_TRUE(d->FullSwitchMode(d->Panel(1), true));
  EXPECT_TRUE(d->FullSwitchMode(nullptr, true));
  EXPECT_EQ(d->FullModePanel(), nullptr);
  EXPECT_EQ(shown(), all);
  EXPECT_EQ(told, 4);
}

// A load leaves full size on its way (the new layout), and the handler told of that may end the display: the
// load then answers False and touches nothing of it, for one recording and for a descriptor alike.
TEST_F(ViewerUi, ALoadWhoseFullSizeHandlerEndsTheDisplayAnswersFalse) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / ("viewer-end-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ZRPtr<IZRData> descriptor = NewZRData();
  ZRPtr<IZRData> files = descriptor->WriteZRData("Files");
  for (const char *name : {"cam1.avi", "cam2.avi"}) files->AddZRData()->WriteString("FileName", name);
  descriptor->SaveToFile((dir / "export.zrv").string());
  for (const std::string file : {(dir / "one.avi").string(), (dir / "export.zrv").string()}) {
    SCOPED_TRACE(file);
    std::unique_ptr<TZRVideoDisplay> d = Display({25, 25}, {0, 1});
    ASSERT_TRUE(d->FullSwitchMode(d->Panel(0), true));
    d->OnFullModeSwitch = [&](bool AFull) {
      if (!AFull) d.reset();
    };
    EXPECT_FALSE(d->LoadFromZRData(file, nullptr));
    EXPECT_EQ(d, nullptr);
    Pool.Reset();
    Pool.Players.clear();
    // The caller's own start of the load may end the display too.
    d = Display({25, 25}, {0, 1});
    EXPECT_FALSE(d->LoadFromZRData(file, [&] { d.reset(); }));
    EXPECT_EQ(d, nullptr);
    Pool.Reset();
    Pool.Players.clear();
  }
}

// A play that waits for a camera's picture waits no longer once a new layout has taken that camera's panel away:
// the display does not stay waiting for a picture that no panel will bring.
TEST_F(ViewerUi, ANewLayoutEndsAPlayWaitingForPicturesOfPanelsGone) {
  for (const bool toNone : {true, false}) {
    SCOPED_TRACE(toNone ? "no layout" : "another layout");
    std::unique_ptr<TZRVideoDisplay> d = Display({25, 25}, {0, 1});
    Pool.Players[0]->SettlesLater = true;
    d->SetTime(1000);
    ASSERT_TRUE(Pool.Players[0]->Settling());
    d->SetState(TPlayerState::psPlay);
    ASSERT_TRUE(d->StartPending());
    d->SetLayout(toNone ? nullptr : PredefinedLayouts(2)[1]);
    EXPECT_FALSE(d->StartPending());
    d.reset();
    Pool.Reset();
    Pool.Players.clear();
  }
}

TEST_F(ViewerUi, FanOutOfStatesSeeksAndRates) {
  auto d = Display({25, 25, 25}, {0, 1, 2});
  ASSERT_EQ(d->PanelCount(), 3);
  Pool.Players[1]->MaxRate = 4;
  EXPECT_EQ(d->Panel(0)->PlayerState(), TPlayerState::psPause); // as a panel starts
  d->SetState(TPlayerState::psPlay);
  for (auto &p : Pool.Players) EXPECT_EQ(p->State, TZRPlayerGraphState::Playing);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(d->Panel(i)->PlayerState(), TPlayerState::psPlay);
  EXPECT_DOUBLE_EQ(d->SetRate(16), 16);
  Pool.Players[0]->MaxRate = Pool.Players[2]->MaxRate = 2;
  EXPECT_DOUBLE_EQ(d->SetRate(16), 4); // the highest rate any player holds
  for (auto &p : Pool.Players) EXPECT_EQ(p->State, TZRPlayerGraphState::Playing);
  Pool.Players[0]->Duration = 10000;
  d->SetTimeInPercent(0.5); // a duration of 0 seeks to 0, never divides
  EXPECT_EQ(Pool.Players[0]->Position, 5000);
  EXPECT_EQ(Pool.Players[1]->Position, 0);
  d->SetState(TPlayerState::psStop);
  for (auto &p : Pool.Players) EXPECT_EQ(p->State, TZRPlayerGraphState::Stopped);
  // Morphing keeps the players; a layout of another size does nothing.
  d->MorfToLayout(PredefinedLayouts(3)[2]);
  EXPECT_EQ(d->CurrentLayout(), PredefinedLayouts(3)[2]);
  EXPECT_EQ(d->Panel(2)->Player(), Pool.Players[2].get());
  d->MorfToLayout(PredefinedLayouts(4)[0]);
  EXPECT_EQ(d->CurrentLayout(), PredefinedLayouts(3)[2]);
  EXPECT_NE(d->GetFilterLists().find("Panel[2]\r\n--------\r\n[0]: fake"), std::string::npos);
}

TEST_F(ViewerUi, PlayersLoadOneAfterAnotherInPanelOrderAndAPlayWaitsForTheLast) {
  // Three cameras whose players hold their loads until the test gives each its outcome.
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / ("viewer-ui-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ZRPtr<IZRData> descriptor = NewZRData();
  ZRPtr<IZRData> files = descriptor->WriteZRData("Files");
  for (const char *name : {"cam1.avi", "cam2.avi", "cam3.avi"}) files->AddZRData()->WriteString("FileName", name);
  descriptor->SaveToFile((dir / "export.zrv").string());
  for (int32_t i = 0; i < 3; ++i) {
    Pool.Players.push_back(std::make_unique<TFakePlayer>(25, i));
    Pool.Players.back()->HoldLoads = true;
  }
  TZRViewerServices services;
  services.Codec = &Link;
  services.Pool = &Pool;
  TZRVideoDisplay d(Control, services);
  std::vector<TZRPlayerGraphState> atLoaded;
  d.OnLoaded = [&] {
    for (auto &p : Pool.Players) atLoaded.push_back(p->State);
  };
  ASSERT_TRUE(d.LoadFromZRData((dir / "export.zrv").string(), nullptr));
  EXPECT_TRUE(d.Loading());
  auto loaded = [&] {
    std::vector<std::string> r;
    for (auto &p : Pool.Players) r.push_back(std::filesystem::path(p->Loaded).filename().string());
    return r;
  };
  EXPECT_EQ(loaded(), (std::vector<std::string>{"cam1.avi", "", ""}));
  // While loading, a play waits and a seek reaches no player.
  d.SetState(TPlayerState::psPlay);
  Pool.Players[0]->Duration = 10000;
  d.SetTimeInPercent(0.5);
  EXPECT_EQ(Pool.Players[0]->Position, 1000);
  EXPECT_EQ(Pool.Players[0]->State, TZRPlayerGraphState::Loading);
  // Each outcome, also a failed one, lets the next panel's player load.
  ASSERT_TRUE(Pool.Players[0]->FinishLoad(true));
  EXPECT_EQ(loaded(), (std::vector<std::string>{"cam1.avi", "cam2.avi", ""}));
  ASSERT_TRUE(Pool.Players[1]->FinishLoad(false));
  EXPECT_EQ(loaded(), (std::vector<std::string>{"cam1.avi", "cam2.avi", "cam3.avi"}));
  EXPECT_TRUE(d.Loading());
  EXPECT_TRUE(atLoaded.empty());
  ASSERT_TRUE(Pool.Players[2]->FinishLoad(true));
  EXPECT_FALSE(d.Loading());
  // The caller hears of the loaded display before the play starts its players.
  EXPECT_EQ(atLoaded, (std::vector<TZRPlayerGraphState>{TZRPlayerGraphState::Paused, TZRPlayerGraphState::Uninitialised,
                                                         TZRPlayerGraphState::Paused}));
  EXPECT_EQ(Pool.Players[0]->State, TZRPlayerGraphState::Playing);
  EXPECT_EQ(Pool.Players[2]->State, TZRPlayerGraphState::Playing);
  EXPECT_EQ(d.PlayerState(), TPlayerState::psPlay);
  EXPECT_EQ(Pool.Players[0]->Position, 1000);

  // A load that comes while another one loads drops the earlier one: an outcome of it that still arrives goes
  // nowhere. A stop while loading leaves the players paused on their first pictures.
  ASSERT_TRUE(d.LoadFromZRData((dir / "export.zrv").string(), nullptr));
  const TZRLoadDone earlier = Pool.Players[0]->HeldLoad;
  ASSERT_TRUE(earlier);
  ASSERT_TRUE(d.LoadFromZRData((dir / "export.zrv").string(), nullptr));
  earlier(true);
  EXPECT_NE(Pool.Players[1]->State, TZRPlayerGraphState::Loading) << "the earlier load went on";
  d.SetState(TPlayerState::psStop);
  for (auto &p : Pool.Players) ASSERT_TRUE(p->FinishLoad(true));
  EXPECT_FALSE(d.Loading());
  for (auto &p : Pool.Players) EXPECT_EQ(p->State, TZRPlayerGraphState::Paused);
  std::filesystem::remove_all(dir);
}

// An export of up to four cameras shows them all at once; only one of more asks which four to show.
TEST_F(ViewerUi, TheCameraSelectionShowsOnlyForMoreThanFourCameras) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / ("viewer-ui-four-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (int32_t i = 0; i < 4; ++i) Pool.Players.push_back(std::make_unique<TFakePlayer>(25, i));
  int selections = 0;
  TZRViewerServices services;
  services.Codec = &Link;
  services.Pool = &Pool;
  services.SelectCameras = [&](std::vector<std::string> &, const std::vector<std::string> &, int32_t AMax,
                               const std::vector<std::string> &) {
    EXPECT_EQ(AMax, 4);
    ++selections;
    return true;
  };
  for (const int files : {4, 5}) {
    SCOPED_TRACE(files);
    ZRPtr<IZRData> descriptor = NewZRData();
    ZRPtr<IZRData> list = descriptor->WriteZRData("Files");
    for (int i = 1; i <= files; ++i) list->AddZRData()->WriteString("FileName", "cam" + std::to_string(i) + ".avi");
    descriptor->SaveToFile((dir / "export.zrv").string());
    selections = 0;
    TZRVideoDisplay d(Control, services);
    ASSERT_TRUE(d.LoadFromZRData((dir / "export.zrv").string(), nullptr));
    EXPECT_EQ(selections, files > 4 ? 1 : 0);
    EXPECT_EQ(d.PanelCount(), 4);
  }
  std::filesystem::remove_all(dir);
}

// A seek or a rate change while playing pauses every camera first and starts them all together afterwards, so
// they go on from one base time; while stopped, only the change itself happens.
TEST_F(ViewerUi, WhilePlayingSeeksAndRatesPauseEveryCameraFirstAndStartThemTogether) {
  auto d = Display({25, 25, 25}, {0, 1, 2});
  std::vector<std::string> calls;
  for (auto &p : Pool.Players) p->Calls = &calls;
  auto each = [](std::initializer_list<const char *> ACalls) {
    std::vector<std::string> r;
    for (const char *c : ACalls)
      for (int i = 0; i < 3; ++i) r.push_back(std::string(c) + " " + std::to_string(i));
    return r;
  };
  const struct {
    const char *What;
    std::function<void()> Act;
    const char *Call;
  } cases[] = {{"a seek", [&] { d->SetTimeInPercent(0.5); }, "seek"}, {"a rate", [&] { d->SetRate(8); }, "rate"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    d->SetState(TPlayerState::psPlay);
    calls.clear();
    c.Act();
    EXPECT_EQ(calls, each({"pause", c.Call, "start"}));
    for (auto &p : Pool.Players) EXPECT_EQ(p->State, TZRPlayerGraphState::Playing);
    d->SetState(TPlayerState::psStop);
    calls.clear();
    c.Act();
    EXPECT_EQ(calls, each({c.Call}));
  }
}

// Every walk of the display over its cameras that calls their players: the first player called changes the layout
// to fewer or to more panels (every panel it walks goes, new ones come) or ends the display, as a handler or a
// nested loop of that call may. No player of a panel that went is called afterwards, nothing freed is read
// (the ASan tree), and the walk returns.
TEST_F(ViewerUi, WalksOverTheCamerasSurviveAPlayerThatChangesTheLayoutOrEndsTheDisplay) {
  const struct {
    const char *What;
    bool Playing; // the display plays before the walk
    std::function<void(TZRVideoDisplay &)> Walk;
  } walks[] = {
      {"pause", true, [](TZRVideoDisplay &D) { D.SetState(TPlayerState::psPause); }},
      {"stop", true, [](TZRVideoDisplay &D) { D.SetState(TPlayerState::psStop); }},
      {"play", false, [](TZRVideoDisplay &D) { D.SetState(TPlayerState::psPlay); }},
      {"seek while playing", true, [](TZRVideoDisplay &D) { D.SetTime(500); }},
      {"seek", false, [](TZRVideoDisplay &D) { D.SetTime(500); }},
      {"rate", false, [](TZRVideoDisplay &D) { D.SetRate(2); }},
      {"step", false, [](TZRVideoDisplay &D) { D.StepForward(1); }},
      {"jump", false, [](TZRVideoDisplay &D) { D.JumpTime(1000, false); }},
  };
  const char *actions[] = {"fewer panels", "more panels", "the display ends"};
  for (const auto &walk : walks)
    for (const std::string action : actions) {
      SCOPED_TRACE(std::string(walk.What) + ", " + action);
      Pool.Players.clear();
      Pool.Next = 0;
      auto d = Display({25, 25, 25}, {0, 1, 2});
      for (auto &p : Pool.Players) {
        p->Duration = 10000;
        p->StepControl = true;
      }
      if (walk.Playing) d->SetState(TPlayerState::psPlay);
      std::vector<std::string> calls;
      for (auto &p : Pool.Players) p->Calls = &calls;
      bool hooked = false;
      Pool.Players[0]->OnCall = [&](const char *) {
        hooked = true;
        calls.push_back("|");
        if (action == "fewer panels") d->SetLayout(PredefinedLayouts(2).front());
        else if (action == "more panels") d->SetLayout(PredefinedLayouts(4).front());
        else d.reset();
      };
      walk.Walk(*d);
      ASSERT_TRUE(hooked);
      const auto at = std::find(calls.begin(), calls.end(), "|");
      EXPECT_EQ(std::vector<std::string>(at + 1, calls.end()), std::vector<std::string>{})
          << "players of panels that went were called: " << ::testing::PrintToString(calls);
      if (d) EXPECT_EQ(d->PanelCount(), action == "fewer panels" ? 2 : 4);
    }
}

TEST_F(ViewerUi, SelectionTicksTheFirstFourAndRefusesAFifthAndTheLastUntick) {
  std::vector<std::string> files;
  for (int i = 6; i >= 1; --i) files.push_back("Cam" + std::to_string(i) + "_0001.avi");
  TZRSelectCamerasDialog dialog(files, {}, 4);
  EXPECT_EQ(dialog.windowTitle(), QString("Select Cameras (up to 4)"));
  QTreeWidget *tree = dialog.CamerasVST();
  ASSERT_EQ(tree->topLevelItemCount(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(tree->topLevelItem(i)->text(0), QString("Cam%1").arg(i + 1));
  EXPECT_EQ(dialog.CheckedFiles(),
            (std::vector<std::string>{"Cam1_0001.avi", "Cam2_0001.avi", "Cam3_0001.avi", "Cam4_0001.avi"}));
  tree->topLevelItem(4)->setCheckState(0, Qt::Checked);
  EXPECT_EQ(tree->topLevelItem(4)->checkState(0), Qt::Unchecked);
  for (int i = 0; i < 3; ++i) tree->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(dialog.CheckedCount(), 1);
  tree->topLevelItem(3)->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(tree->topLevelItem(3)->checkState(0), Qt::Checked);
  EXPECT_EQ(dialog.CheckedFiles(), std::vector<std::string>{"Cam4_0001.avi"});

  // A click on the "Cameras" header first keeps the ascending order, the next one reverses it; the ticks go
  // with their cameras.
  dialog.show();
  QtClickHeaderSection(tree->header(), 0);
  EXPECT_EQ(tree->topLevelItem(0)->text(0), QString("Cam1"));
  QtClickHeaderSection(tree->header(), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(tree->topLevelItem(i)->text(0), QString("Cam%1").arg(6 - i));
  EXPECT_EQ(dialog.CheckedFiles(), std::vector<std::string>{"Cam4_0001.avi"});

  TZRSelectCamerasDialog again(files, {"Cam6_0001.avi", "Cam2_0001.avi"}, 4);
  EXPECT_EQ(again.CheckedFiles(), (std::vector<std::string>{"Cam2_0001.avi", "Cam6_0001.avi"}));
  // A previous choice of more than the maximum ticks the maximum; one of another recording ticks the first.
  const std::vector<std::string> firstFour = {"Cam1_0001.avi", "Cam2_0001.avi", "Cam3_0001.avi",
                                              "Cam4_0001.avi"};
  for (const std::vector<std::string> &previous : {files, std::vector<std::string>{"Other_0001.avi"}})
    EXPECT_EQ(TZRSelectCamerasDialog(files, previous, 4).CheckedFiles(), firstFour) << previous.front();
  for (const int32_t max : {0, -1, INT32_MIN})
    EXPECT_THROW(TZRSelectCamerasDialog(files, {}, max), std::invalid_argument) << max;
  EXPECT_EQ(CameraNameOfFile("/x/plain.avi"), "plain.avi");
}

namespace {

// A double click on a row's name, clear of its box, with Qt's own events in the order a double click brings
// them: press, release, press, double click, release.
void DoubleClickRow(QTreeWidget *ATree, int ARow) {
  const QRect row = ATree->visualItemRect(ATree->topLevelItem(ARow));
  const QPoint at(row.right() - 40, row.center().y());
  QWidget *viewport = ATree->viewport();
  QTest::mousePress(viewport, Qt::LeftButton, {}, at);
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
  QTest::mousePress(viewport, Qt::LeftButton, {}, at);
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
}

} // namespace

// A double click on a row toggles its tick as a click on its box does: within the maximum, never the last tick
// away, never on the row of a camera whose file is missing. Through Qt's own events on the row's name.
TEST_F(ViewerUi, ADoubleClickOnARowTogglesItsTick) {
  std::vector<std::string> files;
  for (int i = 1; i <= 6; ++i) files.push_back("Cam" + std::to_string(i) + "_0001.avi");
  TZRSelectCamerasDialog dialog(files, {"Cam1_0001.avi"}, 2, {"Cam6_0001.avi"});
  dialog.show();
  QTreeWidget *tree = dialog.CamerasVST();
  int doubleClicks = 0;
  QObject::connect(tree, &QTreeWidget::itemDoubleClicked, [&] { ++doubleClicks; });
  const auto cam = [](int AIndex) { return "Cam" + std::to_string(AIndex) + "_0001.avi"; };
  const struct {
    int Row;
    std::vector<std::string> Ticked;
    bool Bold; // the row is drawn bold afterwards
  } steps[] = {
      {1, {cam(1), cam(2)}, true},  // a second tick
      {2, {cam(1), cam(2)}, false}, // a third is beyond the maximum
      {0, {cam(2)}, false},         // an untick
      {1, {cam(2)}, true},          // the last tick stays
      {5, {cam(2)}, false},         // the missing camera's row
      {2, {cam(2), cam(3)}, true},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(s.Row);
    DoubleClickRow(tree, s.Row);
    EXPECT_EQ(dialog.CheckedFiles(), s.Ticked);
    EXPECT_EQ(tree->topLevelItem(s.Row)->font(0).bold(), s.Bold);
  }
  EXPECT_EQ(doubleClicks, 6) << "each double click reached the tree as one";
}

// Every call of the camera selection in every state it can be in, each twice in a row: before it shows; shown
// below the maximum, at it, with one tick, with nothing that can be ticked (every file missing) and shown again
// after a change and "Cancel"; after "Select" and after "Cancel". Six cameras Cam1..Cam6 at most three, Cam6's
// file missing. After each call the ticked cameras, which rows are bold, whether it shows and the answers given
// ("A" accepted, "R" rejected) are as the row says.
TEST_F(ViewerUi, SelectionAnswersEveryCallInEveryState) {
  const auto names = [](const std::vector<int> &ACams) {
    std::vector<std::string> r;
    for (const int c : ACams) r.push_back("Cam" + std::to_string(c) + "_0001.avi");
    return r;
  };
  const std::vector<std::string> six = names({1, 2, 3, 4, 5, 6});
  enum TState { NotShown, Some, AtMax, One, NothingToTick, ShownAgain, AfterSelect, AfterCancel };
  const char *const stateNames[] = {"not shown", "some",         "at the maximum", "one tick",
                                    "nothing to tick", "shown again", "after Select",  "after Cancel"};
  const auto boxOf = [](QTreeWidget *ATree, int ARow) {
    QStyleOptionViewItem o;
    o.initFrom(ATree->viewport());
    o.rect = ATree->visualItemRect(ATree->topLevelItem(ARow));
    o.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    o.text = ATree->topLevelItem(ARow)->text(0);
    o.widget = ATree;
    return ATree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &o, ATree).center();
  };
  const auto clickBox = [&](TZRSelectCamerasDialog &ADialog, int ARow) {
    QWidget *viewport = ADialog.CamerasVST()->viewport();
    const QPoint at = boxOf(ADialog.CamerasVST(), ARow);
    QTest::mousePress(viewport, Qt::LeftButton, {}, at);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
  };
  const auto make = [&](TState AState) {
    const std::vector<std::string> previous =
        AState == AtMax ? names({1, 2, 3}) : AState == One ? names({1}) : names({1, 2});
    auto d = std::make_unique<TZRSelectCamerasDialog>(six, previous, 3, AState == NothingToTick ? six : names({6}));
    if (AState != NotShown) d->show();
    if (AState == ShownAgain) clickBox(*d, 3);
    if (AState == AfterSelect) d->SelectButton()->click();
    if (AState == AfterCancel || AState == ShownAgain) d->CancelButton()->click();
    if (AState == ShownAgain) d->show();
    return d;
  };
  const auto check = [&](TZRSelectCamerasDialog &ADialog, const std::vector<int> &ATicked, const char *AWhen) {
    SCOPED_TRACE(AWhen);
    EXPECT_EQ(ADialog.CheckedFiles(), names(ATicked));
    EXPECT_EQ(ADialog.CheckedCount(), static_cast<int32_t>(ATicked.size()));
    QTreeWidget *tree = ADialog.CamerasVST();
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      EXPECT_EQ(tree->topLevelItem(i)->font(0).bold(), tree->topLevelItem(i)->checkState(0) == Qt::Checked) << i;
  };
  const std::map<TState, std::vector<int>> ticked = {
      {NotShown, {1, 2}}, {Some, {1, 2}},  {AtMax, {1, 2, 3}},      {One, {1}},
      {NothingToTick, {}}, {ShownAgain, {1, 2, 4}}, {AfterSelect, {1, 2}}, {AfterCancel, {1, 2}}};

  // The ticking calls, on Cam4's row (row 3) and Cam1's (row 0), in the states that show.
  const auto boxCam4 = [&](TZRSelectCamerasDialog &ADialog) { clickBox(ADialog, 3); };
  const auto boxCam1 = [&](TZRSelectCamerasDialog &ADialog) { clickBox(ADialog, 0); };
  const auto dblCam4 = [&](TZRSelectCamerasDialog &ADialog) { DoubleClickRow(ADialog.CamerasVST(), 3); };
  const auto dblCam1 = [&](TZRSelectCamerasDialog &ADialog) { DoubleClickRow(ADialog.CamerasVST(), 0); };
  const struct {
    TState State;
    const char *What;
    std::function<void(TZRSelectCamerasDialog &)> Call;
    std::vector<int> Once, Twice;
  } ticks[] = {
      {Some, "box of Cam4", boxCam4, {1, 2, 4}, {1, 2}},
      {Some, "box of Cam1", boxCam1, {2}, {1, 2}},
      {Some, "double click on Cam4", dblCam4, {1, 2, 4}, {1, 2}},
      {Some, "double click on Cam1", dblCam1, {2}, {1, 2}},
      {AtMax, "box of Cam4", boxCam4, {1, 2, 3}, {1, 2, 3}},
      {AtMax, "box of Cam1", boxCam1, {2, 3}, {1, 2, 3}},
      {AtMax, "double click on Cam4", dblCam4, {1, 2, 3}, {1, 2, 3}},
      {AtMax, "double click on Cam1", dblCam1, {2, 3}, {1, 2, 3}},
      {One, "box of Cam4", boxCam4, {1, 4}, {1}},
      {One, "box of Cam1", boxCam1, {1}, {1}},
      {One, "double click on Cam4", dblCam4, {1, 4}, {1}},
      {One, "double click on Cam1", dblCam1, {1}, {1}},
      {NothingToTick, "box of Cam4", boxCam4, {}, {}},
      {NothingToTick, "box of Cam1", boxCam1, {}, {}},
      {NothingToTick, "double click on Cam4", dblCam4, {}, {}},
      {NothingToTick, "double click on Cam1", dblCam1, {}, {}},
      {ShownAgain, "box of Cam4", boxCam4, {1, 2}, {1, 2, 4}},
      {ShownAgain, "box of Cam1", boxCam1, {2, 4}, {1, 2, 4}},
      {ShownAgain, "double click on Cam4", dblCam4, {1, 2}, {1, 2, 4}},
      {ShownAgain, "double click on Cam1", dblCam1, {2, 4}, {1, 2, 4}},
  };
  for (const auto &t : ticks) {
    SCOPED_TRACE(std::string(stateNames[t.State]) + ", " + t.What);
    auto d = make(t.State);
    check(*d, ticked.at(t.State), "before");
    t.Call(*d);
    check(*d, t.Once, "once");
    t.Call(*d);
    check(*d, t.Twice, "twice");
    EXPECT_TRUE(d->isVisible());
  }

  // The calls that leave the ticks as they are, in every state; the mouse and the keys only reach a dialog that
  // shows.
  const struct {
    const char *What;
    std::function<void(TZRSelectCamerasDialog &)> Call;
    bool NeedsShown;
    std::optional<bool> Shows; // none: as before
    const char *Answers;
  } calls[] = {
      {"reading the choice", [](TZRSelectCamerasDialog &ADialog) { ADialog.CheckedFiles(); }, false, {}, ""},
      {"box of the missing Cam6", [&](TZRSelectCamerasDialog &ADialog) { clickBox(ADialog, 5); }, true, {}, ""},
      {"double click on the missing Cam6",
       [&](TZRSelectCamerasDialog &ADialog) { DoubleClickRow(ADialog.CamerasVST(), 5); },
       true, {}, ""},
      {"Select", [](TZRSelectCamerasDialog &ADialog) { ADialog.SelectButton()->click(); }, false, false, "AA"},
      {"Cancel", [](TZRSelectCamerasDialog &ADialog) { ADialog.CancelButton()->click(); }, false, false, "RR"},
      {"Escape", [](TZRSelectCamerasDialog &ADialog) { QTest::keyClick(&ADialog, Qt::Key_Escape); }, true, false,
       "RR"},
      {"show", [](TZRSelectCamerasDialog &ADialog) { ADialog.show(); }, false, true, ""},
  };
  for (const TState state : {NotShown, Some, AtMax, One, NothingToTick, ShownAgain, AfterSelect, AfterCancel})
    for (const auto &c : calls) {
      auto d = make(state);
      if (c.NeedsShown && !d->isVisible()) continue;
      SCOPED_TRACE(std::string(stateNames[state]) + ", " + c.What);
      const bool shown = d->isVisible();
      std::string answers;
      QObject::connect(d.get(), &QDialog::accepted, [&] { answers += 'A'; });
      QObject::connect(d.get(), &QDialog::rejected, [&] { answers += 'R'; });
      c.Call(*d);
      check(*d, ticked.at(state), "once");
      c.Call(*d);
      check(*d, ticked.at(state), "twice");
      EXPECT_EQ(d->isVisible(), c.Shows.value_or(shown));
      EXPECT_EQ(answers, c.Answers);
    }
}

TEST_F(ViewerUi, LayoutPickerWidthsGlyphsAndFade) {
  TZRLayoutsForm picker;
  picker.DoShowLayouts(10, 10, PredefinedLayouts(2));
  EXPECT_EQ(picker.width(), 128);
  EXPECT_EQ(picker.Buttons().size(), 2u);
  EXPECT_TRUE(picker.testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(picker.windowFlags() & Qt::WindowDoesNotAcceptFocus);
  const TZRLayout *chosen = nullptr;
  picker.OnLayoutChosen = [&](const TZRLayout *ALayout) { chosen = ALayout; };
  picker.LayoutButtonClick(1);
  EXPECT_EQ(chosen, PredefinedLayouts(2)[1]);
  EXPECT_FALSE(picker.isVisible());
  picker.DoShowLayouts(10, 10, PredefinedLayouts(4));
  EXPECT_EQ(picker.width(), 192);
  EXPECT_TRUE(picker.Buttons()[1]->isChecked());
  // The four-column glyph is short and wide. Each glyph fits the 64 x 46 button less 8 pixels at its right and
  // bottom (56 x 38) at the layout's aspect.
  const QSize glyph = picker.Buttons()[1]->property("glyphSize").toSize();
  EXPECT_GT(glyph.width(), 3 * glyph.height());
  std::vector<QSize> glyphs;
  for (QToolButton *b : picker.Buttons()) glyphs.push_back(b->property("glyphSize").toSize());
  EXPECT_EQ(glyphs, (std::vector<QSize>{{51, 38}, {56, 11}, {13, 38}}));
  picker.DoShowLayouts(10, 10, PredefinedLayouts(4)); // a second click closes it
  EXPECT_FALSE(picker.isVisible());
  picker.DoShowLayouts(10, 10, {});
  EXPECT_EQ(picker.width(), 0);
  // A place beyond any screen: the picker stays within the widget coordinate range, its far edge a sum that fits.
  for (const int32_t at : {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}) {
    TZRLayoutsForm far;
    far.DoShowLayouts(at, at, PredefinedLayouts(3));
    EXPECT_EQ(far.x(), at > 0 ? QWIDGETSIZE_MAX : -QWIDGETSIZE_MAX) << at;
    EXPECT_EQ(far.y(), at > 0 ? QWIDGETSIZE_MAX : -QWIDGETSIZE_MAX) << at;
    EXPECT_EQ(far.width(), 192) << at;
    TZRLayoutsForm quality;
    quality.DoShowQuality(at, at);
    EXPECT_EQ(quality.pos(), far.pos()) << at;
  }
  // The fade from 180: 201, 224, 248, 255.
  TZRLayoutsForm fresh;
  std::vector<int32_t> steps;
  for (int i = 0; i < 4; ++i) {
    fresh.TimerTimer();
    steps.push_back(fresh.Alpha());
  }
  EXPECT_EQ(steps, (std::vector<int32_t>{201, 224, 248, 255}));
}

// The picker never has the focus, yet Escape anywhere, a press outside it and the application losing the focus
// close it; a press on its opener is left to the opener's click (which toggles it), a press on its own buttons
// keeps it open.
TEST_F(ViewerUi, LayoutPickerClosesOnEscapeAndOnPressesOutsideIt) {
  QWidget window;
  auto *opener = new QToolButton(&window);
  auto *elsewhere = new QWidget(&window);
  window.show();
  TZRLayoutsForm picker;
  picker.SetOpener(opener);
  auto press = [](QWidget *AWidget, QEvent::Type AType = QEvent::MouseButtonPress) { SendMouse(AWidget, AType); };
  auto key = [](QWidget *AWidget, int AKey) { SendKey(AWidget, AKey); };
  const struct {
    const char *What;
    std::function<void()> Act;
    bool StaysOpen;
  } cases[] = {
      {"Escape in the main window", [&] { key(&window, Qt::Key_Escape); }, false},
      {"Escape in a widget of it", [&] { key(elsewhere, Qt::Key_Escape); }, false},
      {"another key", [&] { key(elsewhere, Qt::Key_Space); }, true},
      {"a press outside", [&] { press(elsewhere); }, false},
      {"a double click outside", [&] { press(elsewhere, QEvent::MouseButtonDblClick); }, false},
      {"a press on the main window's frame", [&] { press(&window, QEvent::NonClientAreaMouseButtonPress); }, false},
      {"the application losing the focus",
       [&] {
         QApplicationStateChangeEvent e(Qt::ApplicationInactive);
         QApplication::sendEvent(qApp, &e);
       },
       false},
      {"a press on the opener", [&] { press(opener); }, true},
      {"a press on a layout button", [&] { press(picker.Buttons()[0]); }, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    picker.DoShowLayouts(10, 10, PredefinedLayouts(3));
    ASSERT_TRUE(picker.isVisible());
    c.Act();
    EXPECT_EQ(picker.isVisible(), c.StaysOpen);
    picker.hide();
  }
}

// Every call of the layout picker in every state it can be in, each twice in a row: never shown; open with the
// three-camera layouts, with none and with the quality panel; closed by a choice (the third layout); open again
// after it; closed by Escape. After each call the picker is summed up as: open or hidden, its size, its layout
// buttons ("*" down), "Q" while its quality panel is up, the layout chosen last, and the layouts and scales handed
// out since the state was reached. A call and state without a row leaves the picker as it was. The clicks and
// presses are the user's, so they only reach what shows.
TEST_F(ViewerUi, LayoutPickerAnswersEveryCallInEveryState) {
  QWidget outside;
  outside.show();
  enum TState { Never, Three, None, Quality, Chosen, Again, Escaped };
  const char *const stateNames[] = {"never shown", "three", "none", "quality", "chosen", "again", "escaped"};
  enum TCall { OpenThree, OpenNone, OpenQuality, ClickLayout1, ClickMedium, Escape, PressOutside, Resize, Hide };
  const char *const callNames[] = {"open for three", "open with none", "open the quality panel",
                                   "layout button 1", "medium quality",  "Escape",
                                   "a press outside", "a resize",       "hide"};
  std::unique_ptr<TZRLayoutsForm> picker;
  std::string handedOut;
  const auto summary = [&] {
    std::string s = picker->isVisible() ? "open " : "hid ";
    s += std::to_string(picker->width()) + "x" + std::to_string(picker->height()) + " [";
    for (const QToolButton *b : picker->Buttons()) s += b->isChecked() ? '*' : '-';
    s += "]";
    auto *quality = picker->findChild<QWidget *>("QualityPanel");
    if (quality->isVisibleTo(picker.get())) s += " Q";
    // Qt keeps a hidden widget's resize until it shows.
    if (picker->isVisible()) EXPECT_EQ(quality->geometry(), picker->rect()) << "the quality panel fills the picker";
    return s + " s" + std::to_string(picker->LayoutSetted()) + handedOut;
  };
  const auto call = [&](TCall ACall) {
    switch (ACall) {
    case OpenThree: picker->DoShowLayouts(5, 5, PredefinedLayouts(3)); break;
    case OpenNone: picker->DoShowLayouts(5, 5, {}); break;
    case OpenQuality: picker->DoShowQuality(5, 5); break;
    case ClickLayout1:
      if (picker->isVisible() && picker->Buttons().size() > 1) QTest::mouseClick(picker->Buttons()[1], Qt::LeftButton);
      break;
    case ClickMedium:
      if (auto *b = picker->findChild<QToolButton *>("MediumQButton"); b->isVisible())
        QTest::mouseClick(b, Qt::LeftButton);
      break;
    case Escape:
      if (picker->isVisible()) SendKey(&outside, Qt::Key_Escape);
      break;
    case PressOutside:
      if (picker->isVisible()) SendMouse(&outside, QEvent::MouseButtonPress);
      break;
    case Resize: picker->resize(400, 80); break;
    case Hide: picker->hide(); break;
    }
  };
  const auto make = [&](TState AState) {
    picker = std::make_unique<TZRLayoutsForm>();
    picker->OnLayoutChosen = [&](const TZRLayout *ALayout) {
      for (int32_t n = 1; n <= 4; ++n)
        for (size_t i = 0; i < PredefinedLayouts(n).size(); ++i)
          if (PredefinedLayouts(n)[i] == ALayout) handedOut += " chose " + std::to_string(n) + ":" + std::to_string(i);
    };
    picker->OnScaleChosen = [&](int32_t AScale) { handedOut += " scale " + std::to_string(AScale); };
    if (AState == None) call(OpenNone);
    if (AState == Quality) call(OpenQuality);
    if (AState == Three || AState == Chosen || AState == Again || AState == Escaped) call(OpenThree);
    if (AState == Chosen || AState == Again) QTest::mouseClick(picker->Buttons()[2], Qt::LeftButton);
    if (AState == Again) call(OpenThree);
    if (AState == Escaped) call(Escape);
    handedOut.clear();
  };
  const std::map<TState, std::string> reached = {
      {Never, "hid 210x46 [] Q s0"},       {Three, "open 192x46 [*--] s0"}, {None, "open 0x46 [] s0"},
      {Quality, "open 210x48 [] Q s0"},    {Chosen, "hid 192x46 [--*] s2"}, {Again, "open 192x46 [--*] s2"},
      {Escaped, "hid 192x46 [*--] s0"}};
  const struct {
    TState State;
    TCall Call;
    const char *Once, *Twice;
  } rows[] = {
      {Never, OpenThree, "open 192x46 [*--] s0", "hid 192x46 [] s0"},
      {Never, OpenNone, "open 0x46 [] s0", "hid 0x46 [] s0"},
      {Never, OpenQuality, "open 210x48 [] Q s0", "hid 210x48 [] Q s0"},
      {Never, Resize, "hid 400x80 [] Q s0", "hid 400x80 [] Q s0"},

      {Three, OpenThree, "hid 192x46 [] s0", "open 192x46 [*--] s0"},
      {Three, OpenNone, "hid 192x46 [] s0", "open 0x46 [] s0"},
      {Three, OpenQuality, "hid 192x46 [] s0", "open 210x48 [] Q s0"},
      {Three, ClickLayout1, "hid 192x46 [-*-] s1 chose 3:1", "hid 192x46 [-*-] s1 chose 3:1"},
      {Three, Escape, "hid 192x46 [*--] s0", "hid 192x46 [*--] s0"},
      {Three, PressOutside, "hid 192x46 [*--] s0", "hid 192x46 [*--] s0"},
      {Three, Hide, "hid 192x46 [*--] s0", "hid 192x46 [*--] s0"},

      {None, OpenThree, "hid 0x46 [] s0", "open 192x46 [*--] s0"},
      {None, OpenNone, "hid 0x46 [] s0", "open 0x46 [] s0"},
      {None, OpenQuality, "hid 0x46 [] s0", "open 210x48 [] Q s0"},
      {None, Escape, "hid 0x46 [] s0", "hid 0x46 [] s0"},
      {None, PressOutside, "hid 0x46 [] s0", "hid 0x46 [] s0"},
      {None, Hide, "hid 0x46 [] s0", "hid 0x46 [] s0"},

      {Quality, OpenThree, "hid 210x48 [] Q s0", "open 192x46 [*--] s0"},
      {Quality, OpenNone, "hid 210x48 [] Q s0", "open 0x46 [] s0"},
      {Quality, OpenQuality, "hid 210x48 [] Q s0", "open 210x48 [] Q s0"},
      {Quality, ClickMedium, "hid 210x48 [] Q s0 scale 2", "hid 210x48 [] Q s0 scale 2"},
      {Quality, Escape, "hid 210x48 [] Q s0", "hid 210x48 [] Q s0"},
      {Quality, PressOutside, "hid 210x48 [] Q s0", "hid 210x48 [] Q s0"},
      {Quality, Hide, "hid 210x48 [] Q s0", "hid 210x48 [] Q s0"},

      {Chosen, OpenThree, "open 192x46 [--*] s2", "hid 192x46 [] s2"},
      {Chosen, OpenNone, "open 0x46 [] s2", "hid 0x46 [] s2"},
      {Chosen, OpenQuality, "open 210x48 [] Q s2", "hid 210x48 [] Q s2"},

      {Again, OpenThree, "hid 192x46 [] s2", "open 192x46 [--*] s2"},
      {Again, OpenNone, "hid 192x46 [] s2", "open 0x46 [] s2"},
      {Again, OpenQuality, "hid 192x46 [] s2", "open 210x48 [] Q s2"},
      {Again, ClickLayout1, "hid 192x46 [-*-] s1 chose 3:1", "hid 192x46 [-*-] s1 chose 3:1"},
      {Again, Escape, "hid 192x46 [--*] s2", "hid 192x46 [--*] s2"},
      {Again, PressOutside, "hid 192x46 [--*] s2", "hid 192x46 [--*] s2"},
      {Again, Hide, "hid 192x46 [--*] s2", "hid 192x46 [--*] s2"},

      {Escaped, OpenThree, "open 192x46 [*--] s0", "hid 192x46 [] s0"},
      {Escaped, OpenNone, "open 0x46 [] s0", "hid 0x46 [] s0"},
      {Escaped, OpenQuality, "open 210x48 [] Q s0", "hid 210x48 [] Q s0"},
  };
  for (const TState state : {Never, Three, None, Quality, Chosen, Again, Escaped})
    for (const TCall c : {OpenThree, OpenNone, OpenQuality, ClickLayout1, ClickMedium, Escape, PressOutside, Resize,
                          Hide}) {
      SCOPED_TRACE(std::string(stateNames[state]) + ", " + callNames[c]);
      make(state);
      const std::string before = summary();
      EXPECT_EQ(before, reached.at(state)) << "the state itself";
      if (before != reached.at(state)) continue;
      std::string once = reached.at(state), twice = once;
      for (const auto &r : rows)
        if (r.State == state && r.Call == c) {
          once = r.Once;
          twice = r.Twice;
        }
      call(c);
      EXPECT_EQ(summary(), once) << "once";
      call(c);
      EXPECT_EQ(summary(), twice) << "twice";
    }
  picker.reset();
}

TEST_F(ViewerUi, SurfaceShowsTheLatestPictureAndOverlayRoundsThePercentage) {
  auto d = Display({25}, {0});
  auto *player = Pool.Players[0].get();
  struct TFrame : TZRPlayerFrame {
    std::vector<uint8_t> Data;
  };
  auto frame = std::make_shared<TFrame>();
  frame->Width = 4;
  frame->Height = 2;
  frame->Stride = 16;
  frame->Data.assign(32, 0);
  for (int i = 0; i < 8; ++i) frame->Data[static_cast<size_t>(i) * 4 + 2] = 0xFF; // red, B G R x
  frame->Bits = frame->Data.data();
  player->Pending = frame;
  ASSERT_EQ(player->Sink, d->Panel(0)->Surface());
  player->Sink->FrameReady();
  const QImage &shown = d->Panel(0)->Surface()->LastFrame();
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(QColor(shown.pixel(1, 1)), QColor(255, 0, 0));
  // A line of 2^30 pixels does not fit in a stride of 16 bytes, even where the width times four wraps to 0.
  auto wide = std::make_shared<TFrame>(*frame);
  wide->Width = 1 << 30;
  player->Pending = wide;
  player->Sink->FrameReady();
  EXPECT_EQ(d->Panel(0)->Surface()->Frame(), frame.get());
  TZRZoomOverlayForm *overlay = d->ZoomOverlay();
  overlay->Show(d->Panel(0)->Surface(), 22.6);
  EXPECT_EQ(overlay->text(), QString("23%"));
  EXPECT_EQ(overlay->geometry(), d->Panel(0)->Surface()->geometry());
  EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// At full size the wheel zooms the panel shown, wherever on it it turns: the hidden panels keep the cells of
// the layout view, which lie under it. Back in the layout view the same place is the first panel's again.
TEST_F(ViewerUi, AtFullSizeTheWheelZoomsThePanelShown) {
  auto d = Display({25, 25, 25, 25}, {0, 1, 2, 3});
  TZRVideoPanel *shown = d->Panel(3);
  d->FullSwitchMode(shown, true);
  ASSERT_TRUE(d->Panel(0)->DisplayRect().Contains({2, 2}));
  SendWheel(shown->Surface(), 120, QPointF(2, 2));
  EXPECT_TRUE(shown->Zoom().ZoomEnabled());
  for (int32_t i = 0; i < 3; ++i) EXPECT_FALSE(d->Panel(i)->Zoom().ZoomEnabled()) << i;
  EXPECT_EQ(d->ZoomOverlay()->geometry(), shown->Surface()->geometry());
  d->FullSwitchMode(shown, true);
  SendWheel(d->Panel(0)->Surface(), 120, QPointF(2, 2));
  EXPECT_TRUE(d->Panel(0)->Zoom().ZoomEnabled());
}

// A double click on a zoomed panel switches its size: the move that follows belongs to the click and does not
// drag the picture; the next one does.
TEST_F(ViewerUi, TheMoveRightAfterADoubleClickDoesNotDragThePicture) {
  TZRCodecExports e;
  e.GetCaption = FakeGetCaption;
  e.GetCurrentImageWidth = [](int32_t) { return int32_t(8192); };
  Link = TZRCodecLink(e);
  Parent.show();
  auto d = Display({25}, {0});
  QWidget *surface = d->Panel(0)->Surface();
  const auto zoomRect = [&] {
    const TZRZoomRect &z = d->Panel(0)->Zoom().ZoomRect();
    return std::vector<double>{z.Left, z.Top, z.Right, z.Bottom};
  };
  for (int i = 0; i < 3; ++i)
    SendWheel(surface, 120, QPointF(40, 40));
  ASSERT_LT(d->Panel(0)->Zoom().ZoomRect().Width(), 0.5);
  SendMouse(surface, QEvent::MouseButtonPress, QPointF(40, 40));
  SendMouse(surface, QEvent::MouseButtonDblClick, QPointF(40, 40));
  const std::vector<double> before = zoomRect();
  SendMouse(surface, QEvent::MouseMove, QPointF(20, 20));
  EXPECT_EQ(zoomRect(), before);
  SendMouse(surface, QEvent::MouseMove, QPointF(10, 10));
  EXPECT_NE(zoomRect(), before);
}

// The owner's handlers of a surface run inside Qt's delivery of its events: one that raises is logged there and
// the event returns (the next one reaches the handler again); one that calls back into the surface works.
TEST_F(ViewerUi, ASurfaceHandlerThatRaisesOrCallsBackLeavesTheEventWhole) {
  Parent.show();
  TZRScreenPanel surface(&Parent);
  surface.show();
  int calls = 0;
  const auto raise = [&] {
    ++calls;
    throw std::runtime_error("handler");
  };
  surface.OnMouseDown = surface.OnMouseUp = surface.OnMouseMove = surface.OnDblClick = [&](QMouseEvent *) { raise(); };
  surface.OnWheel = [&](QWheelEvent *) { raise(); };
  surface.OnKeyDown = surface.OnKeyUp = [&](TZRScreenPanel *, int &, Qt::KeyboardModifiers) { raise(); };
  surface.OnPaint = [&](TZRScreenPanel *) { raise(); };
  surface.OnResized = [&] { raise(); };
  const std::function<void()> events[] = {
      [&] { SendMouse(&surface, QEvent::MouseButtonPress); },
      [&] { SendMouse(&surface, QEvent::MouseButtonRelease); },
      [&] { SendMouse(&surface, QEvent::MouseMove); },
      [&] { SendMouse(&surface, QEvent::MouseButtonDblClick); },
      [&] { SendWheel(&surface, 120); },
      [&] { SendKey(&surface, Qt::Key_A); },
      [&] { surface.grab(); },
      [&] { surface.resize(surface.width() + 1, surface.height()); },
  };
  for (int round = 1; round <= 2; ++round)
    for (size_t i = 0; i < std::size(events); ++i) {
      const int before = calls;
      EXPECT_NO_THROW(events[i]()) << i;
      EXPECT_EQ(calls, before + 1) << i;
      EXPECT_FALSE(surface.Dispatching()) << i;
    }
  // A handler that calls back: the surface gives itself a new press handler inside the old one.
  int second = 0;
  surface.OnMouseDown = [&](QMouseEvent *) { surface.OnMouseDown = [&](QMouseEvent *) { ++second; }; };
  SendMouse(&surface, QEvent::MouseButtonPress);
  SendMouse(&surface, QEvent::MouseButtonPress);
  EXPECT_EQ(second, 1);
}

// The display's full-size handler is told once the switch, or the layout change that leaves full size, is whole.
// One that ends the display (from a double click on the surface of the panel switched, or from a layout change)
// finds nothing of it touched afterwards, the surface going once its event is over; one that switches again
// leaves the display whole in the view it chose; one that raises leaves the change done (a double click's raise
// is logged by the surface).
TEST_F(ViewerUi, AFullSizeHandlerThatEndsTheDisplaySwitchesAgainOrRaises) {
  {
    // Called directly, the switch answers whether the display is still there after its handler.
    auto d = Display({25, 25}, {0, 1});
    TZRVideoDisplay *display = d.get();
    d->OnFullModeSwitch = [](bool) {};
    EXPECT_TRUE(display->FullSwitchMode(display->Panel(1), true));
    d->OnFullModeSwitch = [&](bool) { d.reset(); };
    EXPECT_FALSE(display->FullSwitchMode(display->Panel(1), true));
    EXPECT_EQ(d, nullptr);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  for (const char *how : {"ends the display", "switches again", "raises"}) {
    for (const bool byClick : {true, false}) {
      SCOPED_TRACE(std::string(how) + (byClick ? ", by a double click" : ", by a layout change"));
      Pool.Players.clear();
      Pool.Next = 0;
      auto d = Display({25, 25}, {0, 1});
      TZRVideoDisplay *display = d.get();
      if (!byClick) d->FullSwitchMode(d->Panel(1), true);
      std::vector<bool> told;
      d->OnFullModeSwitch = [&, how = std::string(how)](bool AFull) {
        told.push_back(AFull);
        if (how == "ends the display") d.reset();
        if (how == "switches again" && told.size() == 1) display->FullSwitchMode(display->Panel(1), true);
        if (how == "raises") throw std::runtime_error("handler");
      };
      QPointer<TZRScreenPanel> surface = d->Panel(1)->Surface();
      bool raised = false;
      try {
        if (byClick)
          SendMouse(surface, QEvent::MouseButtonDblClick);
        else
          d->SetLayout(PredefinedLayouts(2)[0]);
      } catch (const std::runtime_error &) {
        raised = true;
      }
      EXPECT_EQ(raised, std::string(how) == "raises" && !byClick);
      if (std::string(how) == "ends the display") {
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(told, std::vector<bool>{byClick});
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(surface.isNull());
        continue;
      }
      if (std::string(how) == "switches again") {
        EXPECT_EQ(told, (std::vector<bool>{byClick, !byClick}));
        // Where the handler's own switch left it.
        EXPECT_EQ(d->FullModePanel(), byClick ? nullptr : d->Panel(1));
      } else {
        EXPECT_EQ(told, std::vector<bool>{byClick});
        EXPECT_EQ(d->FullModePanel(), byClick ? d->Panel(1) : nullptr);
      }
      // The sizes follow the view the display is in.
      if (TZRVideoPanel *full = d->FullModePanel()) {
        EXPECT_EQ(full->Surface()->size(), d->VideoWinControl()->size());
        EXPECT_TRUE(d->Panel(0)->Surface()->isHidden());
        // Full size is 4:3 whatever the layout's aspect, also after the window's size changes.
        Parent.resize(900, 400);
        d->UpDateSize(true);
        EXPECT_EQ(d->VideoWinControl()->size(), QSize(533, 400));
        EXPECT_EQ(full->Surface()->size(), QSize(533, 400));
        Parent.resize(800, 600);
      } else {
        EXPECT_FALSE(d->Panel(0)->Surface()->isHidden());
        EXPECT_LT(d->Panel(1)->Surface()->width(), d->VideoWinControl()->width());
      }
    }
  }
}

// The overlay shows every factor it is given as a whole percentage: halves to even, NaN as 0, and beyond 32 bits
// the nearest end; each Show over the same surface covers it alike.
TEST_F(ViewerUi, TheZoomOverlayShowsEveryFactorAsAWholePercentage) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN(), Inf = std::numeric_limits<double>::infinity();
  auto d = Display({25}, {0});
  TZRZoomOverlayForm *overlay = d->ZoomOverlay();
  const struct {
    double Zoom;
    const char *Text;
  } rows[] = {{NaN, "0%"},  {-Inf, "-2147483648%"}, {-0.5, "0%"},         {0, "0%"},
              {22.5, "22%"}, {23.5, "24%"},         {1e300, "2147483647%"}, {Inf, "2147483647%"}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.Text);
    overlay->Show(d->Panel(0)->Surface(), r.Zoom);
    EXPECT_EQ(overlay->text(), QString(r.Text));
    EXPECT_EQ(overlay->geometry(), d->Panel(0)->Surface()->geometry());
  }
}

// What the display keeps between calls gives the same result when a call comes again with the same input: the
// captions (measured once per text), the cells' sizes, a layout morphed to again, the overlay shown again, the zoom
// sent again; once, twice and four times in a row, and after each kind of change (a caption of another text and
// back, a full-size switch there and back, a resize there and back).
TEST_F(ViewerUi, CallsRepeatedWithTheSameInputGiveTheSameResult) {
  Parent.show();
  Captions[0] = "2026-12-14 04:00:00\n\rSite/Camera 0";
  Captions[1] = "one line";
  auto d = Display({25, 25}, {0, 1});
  bool handled = false;
  d->OnMouseWheel(120, {10, 10}, handled);
  ASSERT_TRUE(d->Panel(0)->Zoom().ZoomEnabled());
  const auto state = [&] {
    std::ostringstream s;
    for (int32_t i = 0; i < d->PanelCount(); ++i) {
      const TZRVideoPanel *p = d->Panel(i);
      const QRect g = p->Surface()->geometry(), l = p->CaptionLabel()->geometry();
      const TZRZoomRect &z = p->Zoom().ZoomRect();
      s << g.x() << ',' << g.y() << ',' << g.width() << ',' << g.height() << " '"
        << p->CaptionLabel()->text().toStdString() << "' " << l.x() << ',' << l.y() << ',' << l.width() << ','
        << l.height() << ' ' << p->CaptionLabel()->isVisible() << ' ' << z.Left << ',' << z.Top << ',' << z.Right
        << ',' << z.Bottom << ' ' << p->Zoom().CurrentZoom() << " | ";
    }
    const QRect o = d->ZoomOverlay()->geometry();
    s << o.x() << ',' << o.y() << ',' << o.width() << ',' << o.height() << ' ' << d->ZoomOverlay()->text().toStdString();
    return s.str();
  };
  const struct {
    const char *What;
    std::function<void()> Call;
  } calls[] = {
      {"captions", [&] { d->UpdateCaptions(); }},
      {"sizes", [&] { d->UpDateSize(true); }},
      {"the same layout", [&] { d->MorfToLayout(d->CurrentLayout()); }},
      {"the overlay", [&] { d->ZoomOverlay()->Show(d->Panel(0)->Surface(), d->Panel(0)->Zoom().CurrentZoom() * 100); }},
      {"the zoom sent again", [&] { d->OnMouseWheel(0, {10, 10}, handled); }},
  };
  const struct {
    const char *What;
    std::function<void()> There, Back;
  } changes[] = {
      {"none", [] {}, [] {}},
      {"another caption", [] { Captions[0] = "x"; }, [&] { Captions[0] = "2026-12-14 04:00:00\n\rSite/Camera 0"; }},
      {"full size", [&] { d->FullSwitchMode(d->Panel(1), true); }, [&] { d->FullSwitchMode(d->Panel(1), true); }},
      {"a resize", [&] { Parent.resize(640, 480); }, [&] { Parent.resize(800, 600); }},
  };
  for (const auto &change : changes)
    for (const auto &call : calls) {
      SCOPED_TRACE(std::string(change.What) + ", " + call.What);
      call.Call();
      const std::string once = state();
      change.There();
      call.Call();
      change.Back();
      for (int times = 1; times <= 4; times *= 2) {
        for (int k = 0; k < times; ++k) call.Call();
        EXPECT_EQ(state(), once) << times << " times";
      }
    }
}

// A screen point selects the panel whose surface it lies on, and no other.
TEST_F(ViewerUi, AScreenPointSelectsThePanelUnderIt) {
  auto d = Display({25, 25}, {0, 1});
  for (int32_t i = 0; i < 2; ++i) {
    TZRScreenPanel *surface = d->Panel(i)->Surface();
    const QRect r = surface->rect();
    for (const QPoint at : {r.center(), r.topLeft(), r.bottomRight()}) {
      EXPECT_TRUE(d->Panel(i)->IsSelected(surface->mapToGlobal(at))) << i;
      EXPECT_FALSE(d->Panel(1 - i)->IsSelected(surface->mapToGlobal(at))) << i;
    }
    EXPECT_FALSE(d->Panel(i)->IsSelected(surface->mapToGlobal(QPoint(r.width(), r.height() + 1))));
  }
}

namespace {

// A codec instance's menu as the exports build it (the host's items under an unnamed root), and its
// before-popup event, which each opening calls first.
struct TFakeInstanceMenu {
  std::unique_ptr<TZRPopUpManager> Menu;
  TZRPopUpMgrEvent BeforePopUp;
  int32_t Openings = 0;
} InstanceMenu;
void FakeSetInstancePopupMgrEvent(int32_t, TZRPopUpMgrEvent AEvent) { InstanceMenu.BeforePopUp = AEvent; }
void FakeShowInstancePopup(int32_t, int32_t, int32_t) {
  ++InstanceMenu.Openings;
  if (InstanceMenu.BeforePopUp.Code) InstanceMenu.BeforePopUp.Code(InstanceMenu.BeforePopUp.Data);
}
IZRPopUpItem *FakeAddInstancePopupItem(int32_t, IZRPopUpItem *AParent, const char *AName, TZRPopUpEvent AEvent,
                                       bool AChecked, bool AAddToRoot) {
  const ZRPtr<IZRPopUpItem> parent(AParent);
  if (AAddToRoot) {
    if (parent) InstanceMenu.Menu->AddItem("", parent, true);
    return nullptr;
  }
  if (parent) return parent->AddItem(AName, AEvent, nullptr, AChecked).Detach();
  return CreatePopUpItem(AName, AEvent, nullptr, AChecked).Detach();
}

// The entries of a menu: their texts, "*" after a checked one.
std::vector<std::string> MenuEntries(QMenu *AMenu) {
  std::vector<std::string> r;
  for (QAction *a : AMenu->actions()) r.push_back(a->text().toStdString() + (a->isChecked() ? "*" : ""));
  return r;
}

} // namespace

// A right click offers the recording's audio streams, the selected one checked; a click on another selects
// it. Over a recording the codec draws they are "Audio Channels" in the codec instance's menu, put there anew
// at each opening; over another recording the panel opens its own menu of them. Without streams to choose
// from, the codec's menu opens without them and the panel opens none.
TEST_F(ViewerUi, ARightClickOffersTheAudioStreams) {
  TZRCodecExports e;
  e.GetCaption = FakeGetCaption;
  e.ShowInstancePopup = FakeShowInstancePopup;
  e.SetInstancePopupMgrEvent = FakeSetInstancePopupMgrEvent;
  e.AddInstancePopupItem = FakeAddInstancePopupItem;
  Link = TZRCodecLink(e);
  InstanceMenu = {};
  InstanceMenu.Menu = std::make_unique<TZRPopUpManager>();
  auto d = Display({25, 25}, {0, -1}); // the codec draws the first recording only
  for (auto &p : Pool.Players) {
    p->AudioStreams = {{1, "English"}, {2, "Deutsch"}};
    p->SelectedAudio = 1;
  }
  auto rightClick = [&](int32_t APanel) {
    SendMouse(d->Panel(APanel)->Surface(), QEvent::MouseButtonRelease, QPointF(5, 5), Qt::RightButton);
  };

  const ZRPtr<IZRPopUpItem> &root = InstanceMenu.Menu->Root();
  for (int32_t opening = 1; opening <= 2; ++opening) {
    rightClick(0);
    EXPECT_EQ(InstanceMenu.Openings, opening);
    ASSERT_EQ(root->SubItemCount(), 1);
    const ZRPtr<IZRPopUpItem> channels = root->SubItem(0);
    EXPECT_EQ(channels->GetName(), "Audio Channels");
    ASSERT_EQ(channels->SubItemCount(), 2);
    std::vector<std::string> items;
    for (int32_t i = 0; i < 2; ++i) {
      const ZRPtr<IZRPopUpItem> item = channels->SubItem(i);
      items.push_back(item->GetName() + (item->GetChecked() ? "* " : " ") + std::to_string(item->GetTag()));
    }
    EXPECT_EQ(items, (opening == 1 ? std::vector<std::string>{"English* 1", "Deutsch 2"}
                                   : std::vector<std::string>{"English 1", "Deutsch* 2"}));
    channels->SubItem(1)->Click();
    EXPECT_EQ(Pool.Players[0]->SelectedAudio, 2);
  }

  // The panel's own menu, opened twice: each time the streams once, the selected one checked.
  std::vector<std::vector<std::string>> shown;
  auto answerMenu = [&](int32_t AClick) {
    QTimer::singleShot(0, [&, AClick] {
      auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
      if (!menu) return;
      shown.push_back(MenuEntries(menu));
      if (AClick < menu->actions().size()) menu->actions()[AClick]->trigger();
      menu->close();
    });
  };
  answerMenu(1);
  rightClick(1);
  EXPECT_EQ(Pool.Players[1]->SelectedAudio, 2);
  answerMenu(0);
  rightClick(1);
  EXPECT_EQ(Pool.Players[1]->SelectedAudio, 1);
  EXPECT_EQ(shown, (std::vector<std::vector<std::string>>{{"English*", "Deutsch"}, {"English", "Deutsch*"}}));

  for (auto &p : Pool.Players) p->AudioStreams.clear();
  InstanceMenu.Menu->Clear();
  rightClick(0);
  EXPECT_EQ(InstanceMenu.Openings, 3);
  EXPECT_EQ(root->SubItemCount(), 0);
  answerMenu(0);
  rightClick(1);
  QApplication::processEvents(); // the answer runs, and finds no menu
  EXPECT_EQ(shown.size(), 2u);
  InstanceMenu = {};
}

} // namespace viewer_ui_test
