// The quick menu and its animator: the segment-circle intersection, the three layouts (row, column, ring cut
// by the viewport), hits strictly inside an item, presets, hint placement inside the viewport, and drawing on
// the software device with a tick count of the test's own (fades, delays, hints, hiding); the cube vertex lists.
#include <cmath>
#include <functional>
#include <numbers>
#include <set>
#include <sstream>
#include <stdexcept>

#include "analytics/second/ZRMapFastMenu.h"
#include "analytics/second/ZRMapRenderUtils.h"
#include "tests/AllocFailure.h"
#include "tests/overlay/FigureTestUtil.h"
#include "tests/overlay/PaperTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace second_tracker_menu_test {
using namespace PaperTest;
using namespace FigureTest;

namespace {

D3DVIEWPORT9 ViewPort(DWORD AX, DWORD AY, DWORD AW, DWORD AH) {
  return D3DVIEWPORT9{AX, AY, AW, AH, 0, 1};
}

void ExpectRect(const TZRDXRect &AGot, float ALeft, float ATop, float ARight, float ABottom) {
  EXPECT_NEAR(AGot.FLeft, ALeft, 0.01);
  EXPECT_NEAR(AGot.FTop, ATop, 0.01);
  EXPECT_NEAR(AGot.FRight, ARight, 0.01);
  EXPECT_NEAR(AGot.FBottom, ABottom, 0.01);
}

// A menu over a 200 x 100 working area with ACount items "I0", "I1", ...
std::unique_ptr<TFastMenu> Menu(int32_t ACount, std::vector<std::string> *AClicks = nullptr) {
  auto menu = std::make_unique<TFastMenu>(TZRDXRect(0, 0, 200, 100), nullptr);
  for (int32_t i = 0; i < ACount; ++i) {
    const std::string name = "I" + std::to_string(i);
    menu->AddMenuItem(i, name, "hint " + name, false,
                      [AClicks, name](void *) {
                        if (AClicks) AClicks->push_back(name);
                      },
                      "", hpAuto, false, -1);
  }
  return menu;
}

} // namespace

TEST(QuickMenuGeometry, SegmentsMeetTheCircleWhereTheyCrossIt) {
  const D3DXVECTOR2 c(0, 0);
  struct TCase {
    D3DXVECTOR2 A, B;
    int32_t Count;
    D3DXVECTOR2 P1, P2;
  } cases[] = {
      {{-20, 0}, {20, 0}, 2, {-10, 0}, {10, 0}},  // through the centre, in order from A
      {{20, 0}, {-20, 0}, 2, {10, 0}, {-10, 0}},  // the other way
      {{-20, 10}, {20, 10}, 1, {0, 10}, {}},      // touching
      {{0, 0}, {0, 30}, 1, {0, 10}, {}},          // one end inside
      {{-20, 11}, {20, 11}, 0, {}, {}},           // passing by
      {{1, 1}, {2, 2}, 0, {}, {}},                // wholly inside
      {{-20, 0}, {-15, 0}, 0, {}, {}},            // the line would cross, the segment stops short
      {{30, 30}, {30, 30}, 0, {}, {}},            // no segment
  };
  for (const TCase &t : cases) {
    D3DXVECTOR2 p1(-99, -99), p2(-99, -99);
    const int32_t n = IntersectSegmentCircle(t.A, t.B, c, 10, p1, p2);
    ASSERT_EQ(n, t.Count) << t.A.x << "," << t.A.y << " " << t.B.x << "," << t.B.y;
    if (n >= 1) EXPECT_TRUE(std::fabs(p1.x - t.P1.x) < 1e-4 && std::fabs(p1.y - t.P1.y) < 1e-4);
    if (n == 2) EXPECT_TRUE(std::fabs(p2.x - t.P2.x) < 1e-4 && std::fabs(p2.y - t.P2.y) < 1e-4);
  }
}

TEST(QuickMenuLayout, RowsAndColumnsPlaceSquaresFromTheAreasBottomEdge) {
  std::unique_ptr<TFastMenu> menu = Menu(3);
  // Items as made: 32-pixel squares along the working area's bottom, 33 pixels apart.
  ExpectRect(menu->MenuItems()[0]->CurrentRect(), 5, 62, 37, 94);
  ExpectRect(menu->MenuItems()[2]->CurrentRect(), 71, 62, 103, 94);
  const TZRDXRect area(40, 20, 140, 80);
  menu->SetWorkingArea(area, ViewPort(0, 0, 200, 100), 32, false);
  EXPECT_EQ(menu->Radius(), -1);
  ExpectRect(menu->MenuItems()[0]->CurrentRect(), 40, 42, 72, 74);
  ExpectRect(menu->MenuItems()[1]->CurrentRect(), 78, 42, 110, 74);
  // Centred: the row's left edge is the centre less half of three squares with their gaps.
  menu->SetWorkingArea(area, ViewPort(0, 0, 200, 100), 32, true);
  ExpectRect(menu->MenuItems()[0]->CurrentRect(), 90 - 57, 42, 90 - 57 + 32, 74);
  // A hidden item keeps its place in the row, but only the visible ones centre it (and a centred column).
  menu->SetVisibleItem("I2", false);
  menu->SetWorkingArea(area, ViewPort(0, 0, 200, 100), 32, true);
  ExpectRect(menu->MenuItems()[0]->CurrentRect(), 90 - 38, 42, 90 - 38 + 32, 74);
  ExpectRect(menu->MenuItems()[2]->CurrentRect(), 90 + 38, 42, 90 + 38 + 32, 74);
  menu->SetWorkingAreaV(area, ViewPort(0, 0, 200, 100), 32, true);
  ExpectRect(menu->MenuItems()[0]->CurrentRect(), 6, 50 + 38 - 38, 38, 50 + 38 - 6);
  menu->SetVisibleItem("I2", true);
  // A column starts at the panel's left edge, not the area's, and climbs.
  menu->SetWorkingAreaV(area, ViewPort(0, 0, 200, 100), 32, false);
  ExpectRect(menu->MenuItems()[0]->CurrentRect(), 6, 42, 38, 74);
  ExpectRect(menu->MenuItems()[1]->CurrentRect(), 6, 4, 38, 36);
  menu->SetWorkingAreaV(area, ViewPort(0, 0, 200, 100), 32, true);
  ExpectRect(menu->MenuItems()[0]->CurrentRect(), 6, 50 + 57 - 38, 38, 50 + 57 - 6);
  // A column's first square has both its top and its bottom edge rounded (74.4 down, 41.8 up); the next one
  // climbs by size and gap.
  menu->SetWorkingAreaV(TZRDXRect(40, 20, 140, 80.4f), ViewPort(0, 0, 200, 100), 32.6f, false);
  ExpectRect(menu->MenuItems()[0]->CurrentRect(), 6, 42, 38.6f, 74);
  ExpectRect(menu->MenuItems()[1]->CurrentRect(), 6, 42 - 38.6f, 38.6f, 74 - 38.6f);
}

TEST(QuickMenuLayout, ARingSpreadsItsItemsOverTheArcInsideTheViewport) {
  std::unique_ptr<TFastMenu> menu = Menu(4);
  auto angle = [&](int32_t i) {
    const D3DXVECTOR2 p = menu->MenuItems()[size_t(i)]->CurrentRect().FCenter;
    double a = std::atan2(p.y - 100.0, p.x - 100.0);
    return a < 0 ? a + 2 * std::numbers::pi : a;
  };
  const double pi = std::numbers::pi;
  // Wholly inside: the whole turn from straight up, the first item half a step in.
  menu->SetWorkingCircle(D3DXVECTOR2(100, 100), 40, 10, ViewPort(0, 0, 400, 400), 0);
  EXPECT_NEAR(angle(0), 1.5 * pi + pi / 4, 1e-4);
  EXPECT_NEAR(angle(1), pi / 4, 1e-4);
  ExpectRect(menu->WorkingArea(), 60, 60, 140, 140);
  // The viewport's left edge runs through the centre: only the right half shows, from the top round to the
  // bottom, four items in quarter-steps of that half.
  menu->SetWorkingCircle(D3DXVECTOR2(100, 100), 40, 10, ViewPort(100, 0, 300, 400), 0);
  for (int32_t i = 0; i < 4; ++i)
    EXPECT_NEAR(std::fmod(angle(i) - 1.5 * pi + 2 * pi, 2 * pi), pi / 8 + i * pi / 4, 1e-4) << i;
  // A start angle other than 0 places the first item there.
  menu->SetWorkingCircle(D3DXVECTOR2(100, 100), 40, 10, ViewPort(0, 0, 400, 400), 1.0);
  EXPECT_NEAR(angle(0), 1.0, 1e-4);
  ExpectRect(menu->MenuItems()[0]->CurrentRect(), float(100 + 40 * std::cos(1.0) - 10),
             float(100 + 40 * std::sin(1.0) - 10), float(100 + 40 * std::cos(1.0) + 10),
             float(100 + 40 * std::sin(1.0) + 10));
}

TEST(QuickMenuInput, OnlyPointsStrictlyInsideAnItemHitIt) {
  std::vector<std::string> clicks;
  std::unique_ptr<TFastMenu> menu = Menu(2, &clicks);
  menu->SetWorkingArea(TZRDXRect(40, 20, 140, 80), ViewPort(0, 0, 200, 100), 32, false);
  // Invisible: nothing.
  EXPECT_FALSE(menu->OnMouseMove(50, 50));
  EXPECT_FALSE(menu->OnMouseClick(50, 50));
  menu->Show(nullptr, false, 0);
  struct TCase {
    int32_t X, Y;
    const char *Hit; // nil: none
  } cases[] = {{41, 43, "I0"}, {71, 73, "I0"}, {40, 50, nullptr}, {72, 50, nullptr}, {50, 42, nullptr},
               {50, 74, nullptr}, {75, 50, nullptr}, {79, 43, "I1"}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.X << "," << c.Y);
    TFastMenu::TFastMenuItem *hit = menu->GetSelected(c.X, c.Y);
    EXPECT_EQ(hit ? hit->Name() : std::string("-"), c.Hit ? c.Hit : "-");
    bool changed;
    menu->SetSelectedByCoord(-5, -5, changed);
    EXPECT_EQ(menu->OnMouseMove(c.X, c.Y), c.Hit != nullptr);
    EXPECT_EQ(menu->MenuItems()[0]->Selected(), c.Hit && std::string(c.Hit) == "I0");
    clicks.clear();
    EXPECT_EQ(menu->OnMouseClick(c.X, c.Y), c.Hit != nullptr);
    EXPECT_EQ(clicks, c.Hit ? std::vector<std::string>{c.Hit} : std::vector<std::string>{});
  }
  // Items that overlap (a ring of radius 2 with squares of half-side 10): a point inside them all selects them all;
  // the selection answers the last of them, a click goes to the first.
  menu->AddMenuItem(2, "I2", "", false, [&](void *) { clicks.push_back("I2"); }, "", hpAuto, false, -1);
  menu->SetWorkingCircle(D3DXVECTOR2(100, 50), 2, 10, ViewPort(0, 0, 200, 100), 0);
  bool changed = false;
  TFastMenu::TFastMenuItem *last = menu->SetSelectedByCoord(100, 50, changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(last ? last->Name() : "-", "I2");
  for (TFastMenu::TFastMenuItem *item : menu->MenuItems()) EXPECT_TRUE(item->Selected()) << item->Name();
  clicks.clear();
  EXPECT_TRUE(menu->OnMouseClick(100, 50));
  EXPECT_EQ(clicks, std::vector<std::string>{"I0"});
  menu->SetWorkingArea(TZRDXRect(40, 20, 140, 80), ViewPort(0, 0, 200, 100), 32, false);
  // A moving mouse that stays on the same item changes nothing.
  menu->OnMouseMove(50, 50);
  EXPECT_FALSE(menu->OnMouseMove(51, 51));
  // A disabled checkable item flips its check but runs no handler.
  TFastMenu::TFastMenuItem &box = menu->AddMenuItem(9, "Box", "", true, [&](void *) { clicks.push_back("Box"); },
                                                    "", hpAuto, false, -1);
  menu->SetDisableItem("Box", true);
  clicks.clear();
  menu->EmulateClick("Box");
  EXPECT_TRUE(box.Checked());
  EXPECT_TRUE(clicks.empty());
}

// A nil at each entry of the quick menu: an item without a click handler flips its check on a click and runs
// nothing; showing and hiding without handlers, and drawing without a device, do nothing more.
TEST(QuickMenuItems, ANilAtEveryEntryMeansNothing) {
  TFastMenu menu(TZRDXRect(0, 0, 200, 100), nullptr);
  TFastMenu::TFastMenuItem &item = menu.AddMenuItem(1, "I", "", true, nullptr, "", hpAuto, false, -1);
  menu.SetWorkingArea(TZRDXRect(0, 0, 200, 100), D3DVIEWPORT9{0, 0, 200, 100, 0, 1}, 32, false);
  menu.Show(nullptr, false, 0);
  menu.EmulateClick("I");
  EXPECT_TRUE(item.Checked());
  const D3DXVECTOR2 centre = item.CurrentRect().FCenter;
  EXPECT_TRUE(menu.OnMouseClick(int32_t(centre.x), int32_t(centre.y)));
  EXPECT_FALSE(item.Checked());
  menu.Draw(nullptr);
  menu.SetOnMenuHide(nullptr);
  menu.Hide(nullptr, true);
  EXPECT_FALSE(menu.Visible());
}

TEST(QuickMenuItems, PresetsKeepRemovedItemsInTheMainList) {
  std::unique_ptr<TFastMenu> menu = Menu(2);
  menu->AddMenuItem(5, "Other", "", false, nullptr, "second", hpAuto, false, -1);
  ASSERT_EQ(menu->MenuItems().size(), 2u);
  menu->RemoveMenuItem("I0");
  menu->RemoveMenuItem("Unknown");
  ASSERT_EQ(menu->MenuItems().size(), 1u);
  EXPECT_EQ(menu->MenuItems()[0]->Name(), "I1");
  menu->SetPreset("second");
  ASSERT_EQ(menu->MenuItems().size(), 1u);
  EXPECT_EQ(menu->MenuItems()[0]->Name(), "Other");
  menu->SetPreset("");
  ASSERT_EQ(menu->MenuItems().size(), 2u);
  EXPECT_EQ(menu->MenuItems()[0]->Name(), "I0");
  menu->SetVisibleItem("I1", false);
  EXPECT_EQ(menu->GetVisibleItemCount(), 1);
  menu->ChangeItem("I0", "new", 42);
  EXPECT_EQ(menu->MenuItems()[0]->Hint(), "new");
  EXPECT_EQ(menu->MenuItems()[0]->TextureIndex(), 42);
}

TEST(QuickMenuHints, HintsGoBelowUnlessTheyDoNotFitAndStayInsideTheViewport) {
  // An item at (40, 40)-(72, 72); its box for the hint is 5 pixels larger: (35, 35)-(77, 77). Text 60 x 20.
  struct TCase {
    THintPosition Pos;
    D3DVIEWPORT9 View;
    float Left, Top; // of the hint rectangle
    float ItemLeft = 40;
  } cases[] = {
      {hpAuto, ViewPort(0, 0, 200, 200), 26, 77},  // below
      {hpUp, ViewPort(0, 0, 200, 200), 26, 77},    // the first candidate that fits wins over the choice
      {hpAuto, ViewPort(0, 0, 200, 90), 26, 15},   // no room below: above
      {hpAuto, ViewPort(20, 30, 180, 60), 82, 46}, // neither below nor above: right
      {hpAuto, ViewPort(20, 30, 120, 60), 30, 46, 100}, // nor right (the item at 100): left
      {hpShift, ViewPort(20, 30, 180, 60), 26, 70},// shift tries only below and above, then moves inside
      {hpLeft, ViewPort(30, 40, 50, 40), 20, 46},  // nothing fits: the right-hand candidate, moved left
      // Only corners fit: upper right before lower right, lower left before upper left (the item at 100).
      {hpAuto, ViewPort(77, 0, 63, 200), 77, 15},
      {hpAuto, ViewPort(77, 30, 63, 170), 77, 77},
      {hpAuto, ViewPort(35, 0, 61, 200), 35, 77, 100},
      {hpAuto, ViewPort(35, 0, 61, 60), 35, 15, 100},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.Pos) << " " << c.View.X << "," << c.View.Y);
    TFastMenu menu(TZRDXRect(0, 0, 200, 200), nullptr);
    TFastMenu::TFastMenuItem &item = menu.AddMenuItem(0, "A", "hint", false, nullptr, "", c.Pos, false, -1);
    menu.SetWorkingArea(TZRDXRect(c.ItemLeft, 40, 140, 78), c.View, 32, false);
    ExpectRect(item.CurrentRect(), c.ItemLeft, 40, c.ItemLeft + 32, 72);
    const TZRDXRect r = item.PlaceHint(60, 20);
    EXPECT_NEAR(r.GetWidth(), 60, 0.01);
    EXPECT_NEAR(r.FLeft, c.Left, 0.01);
    EXPECT_NEAR(r.FTop, c.Top, 0.01);
  }
}

TEST(QuickMenuAnimator, FadesStepByPhaseAfterTheirDelay) {
  uint64_t tick = 1000;
  ZRPtr<TZRSlideShowAnimator> anim(new TZRSlideShowAnimator([&] { return tick; }));
  EXPECT_EQ(anim->GetColorAnimTime(), 1.0);
  anim->StartColorAnim(0x00000000, 0xC8FF6400, 1.0, 100, 0);
  EXPECT_TRUE(anim->GetStarted());
  // Held back by the delay.
  EXPECT_FALSE(anim->NextColorAnim(20));
  EXPECT_EQ(anim->GetColorAnimTime(), 0.0);
  EXPECT_FALSE(anim->GetAnimStarted());
  tick += 101;
  // Each step shows the colour of the phase before it; 200 ms make the whole fade.
  EXPECT_FALSE(anim->NextColorAnim(50));
  EXPECT_EQ(anim->GetColor(), 0x00000000u);
  EXPECT_TRUE(anim->GetAnimStarted());
  EXPECT_FALSE(anim->NextColorAnim(50));
  EXPECT_EQ(anim->GetColor(), 0x32401900u); // a quarter: 50, 64, 25, 0
  EXPECT_FALSE(anim->NextColorAnim(50));
  EXPECT_TRUE(anim->NextColorAnim(50));
  EXPECT_EQ(anim->GetColor(), 0xC8FF6400u);
  EXPECT_FALSE(anim->GetStarted());
  // Twice the speed: done in half the time. Without a delay the first step still waits for the next tick.
  anim->StartColorAnim(0xFF000000, 0x00000000, 2.0, 0, 0);
  EXPECT_FALSE(anim->NextColorAnim(50));
  EXPECT_FALSE(anim->GetAnimStarted());
  tick += 1;
  EXPECT_FALSE(anim->NextColorAnim(50));
  EXPECT_TRUE(anim->NextColorAnim(50));
  // A rectangle eases: its time speeds up by 1 % a step below 0.3 and slows down as much above 0.7. Steps of 20 ms
  // at speed 1 show the times 0, 0.1, 0.201, 0.30301, then grow by 0.10201 to 0.71105, then by 0.101.
  anim->StartAnim(TZRDXRect(0, 0, 10, 10), TZRDXRect(100, 0, 110, 10), 1.0, 0, 0);
  const double times[] = {0, 0.1, 0.201, 0.30301, 0.40502, 0.50703, 0.60904, 0.71105, 0.81205};
  for (double t : times) {
    EXPECT_FALSE(anim->NextAnim(20));
    EXPECT_NEAR(anim->GetCurrentRect().FLeft, 100 * t, 1e-3) << t;
  }
  // Rectangles: the step that reaches the end still answers False, the next one True.
  anim->StartAnim(TZRDXRect(0, 0, 10, 10), TZRDXRect(100, 0, 120, 20), 1.0, 0, 0);
  int32_t steps = 0;
  while (!anim->NextAnim(100) && steps < 100)
    ++steps;
  EXPECT_LT(steps, 100);
  ExpectRect(anim->GetCurrentRect(), 100, 0, 120, 20);
  EXPECT_TRUE(anim->GetAnimFinished());
}

// ---- Drawing ----------------------------------------------------------------------------------------------

class QuickMenuDraw : public TPaperDrawTest {
protected:
  void SetUp() override {
    TPaperDrawTest::SetUp();
    Menu = std::make_unique<TFastMenu>(TZRDXRect(0, 0, kWidth, kHeight), nullptr);
    Menu->SetTickSource([this] { return Tick; });
  }
  // The textured rectangles the last draw made (fans of four vertices), as their first vertex colours.
  std::vector<uint32_t> ItemColors() {
    std::vector<uint32_t> colors;
    for (const auto &d : Draws())
      if (d.Type == D3DPT_TRIANGLEFAN && d.VertexCount() == 4) colors.push_back(d.Vertex<TZRScreenVertex>(0).Color);
    return colors;
  }
  std::unique_ptr<TFastMenu> Menu;
  uint64_t Tick = 5000;
};

TEST_F(QuickMenuDraw, AMenuWithoutItemsHidesAtItsFirstDraw) {
  int32_t hidden = 0;
  Menu->SetOnMenuHide([&](void *) { ++hidden; });
  Menu->Show(nullptr, true, 0);
  ASSERT_TRUE(Menu->Visible());
  Menu->Draw(DX.get());
  EXPECT_FALSE(Menu->Visible());
  EXPECT_EQ(hidden, 1);
  ExpectRestingStates();
}

TEST_F(QuickMenuDraw, ItemsFadeInAfterTheirDelayAndAForceColourDrawsAtOnce) {
  Menu->AddMenuItem(-1, "A", "", false, nullptr, "", hpAuto, false, -1);
  Menu->SetWorkingArea(TZRDXRect(10, 10, 100, 100), ViewPort(0, 0, kWidth, kHeight), 32, false);
  Record();
  // Without animation and force colour nothing is drawn, however often.
  Menu->Show(nullptr, false, 0);
  for (int i = 0; i < 3; ++i) {
    Menu->Draw(DX.get());
    EXPECT_TRUE(ItemColors().empty());
  }
  EXPECT_EQ(Menu->MenuItems()[0]->State(), TFastMenu::adAnimStart);
  // A force colour draws in it.
  Menu->Show(nullptr, false, 0xFF010101);
  Menu->Draw(DX.get());
  EXPECT_EQ(ItemColors(), std::vector<uint32_t>{0xFF010101});
  // Animated: undrawn until its delay has passed, then from 0xFF666666 to 0xCC000000, done at last.
  Menu->Show(nullptr, true, 0);
  Menu->Draw(DX.get());
  EXPECT_TRUE(ItemColors().empty());
  Tick += 300;
  std::vector<uint32_t> drawn;
  for (int i = 0; i < 15 && Menu->MenuItems()[0]->State() != TFastMenu::adNone; ++i, Tick += 20) {
    Menu->Draw(DX.get());
    for (uint32_t c : ItemColors())
      drawn.push_back(c);
  }
  EXPECT_EQ(Menu->MenuItems()[0]->State(), TFastMenu::adNone);
  ASSERT_GE(drawn.size(), 2u);
  EXPECT_EQ(drawn.front(), 0xFF666666u);
  // Hiding with animation fades out and hides the menu when the item is done.
  int32_t hidden = 0;
  Menu->Hide([&](void *) { ++hidden; }, false);
  Menu->Draw(DX.get());
  Tick += 300;
  for (int i = 0; i < 15 && Menu->Visible(); ++i, Tick += 20)
    Menu->Draw(DX.get());
  EXPECT_FALSE(Menu->Visible());
  EXPECT_EQ(hidden, 1);
  ExpectRestingStates();
  // A disabled item fades out from its disabled colour, an enabled one from 0xFF666666.
  for (const bool disabled : {true, false}) {
    SCOPED_TRACE(disabled ? "disabled" : "enabled");
    Menu->SetDisableItem("A", disabled);
    Menu->Show(nullptr, true, 0);
    Tick += 300;
    for (int i = 0; i < 15 && Menu->MenuItems()[0]->State() != TFastMenu::adNone; ++i, Tick += 20)
      Menu->Draw(DX.get());
    Menu->Hide(nullptr, false);
    Menu->Draw(DX.get());
    Tick += 300;
    Record();
    Menu->Draw(DX.get());
    Menu->Draw(DX.get());
    const std::vector<uint32_t> fading = ItemColors();
    ASSERT_FALSE(fading.empty());
    EXPECT_EQ(fading.front(), disabled ? 0x33000000u : 0xFF666666u);
  }
}

// Items that become current while the menu fades out (one added to its preset, or those of the preset it is
// switched to) fade out with it: once the fades are over the menu is hidden and its hide handler has run, not
// left shown for good with a hide that no later Hide can restart.
TEST_F(QuickMenuDraw, ItemsThatBecomeCurrentDuringAHideFadeOutWithIt) {
  const struct {
    const char *Name;
    std::function<void(TFastMenu &)> Change;
  } cases[] = {
      {"an item added to the current preset",
       [](TFastMenu &M) { M.AddMenuItem(-1, "B", "", false, nullptr, "", hpAuto, false, -1); }},
      {"the preset switched to one with shown items", [](TFastMenu &M) { M.SetPreset("p"); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Menu = std::make_unique<TFastMenu>(TZRDXRect(0, 0, kWidth, kHeight), nullptr);
    Menu->SetTickSource([this] { return Tick; });
    Menu->AddMenuItem(-1, "A", "", false, nullptr, "", hpAuto, false, -1);
    Menu->AddMenuItem(-1, "P", "", false, nullptr, "p", hpAuto, false, -1);
    Menu->SetWorkingArea(TZRDXRect(10, 10, 100, 100), ViewPort(0, 0, kWidth, kHeight), 32, false);
    int32_t hidden = 0;
    Menu->Show(nullptr, true, 0);
    Menu->Draw(DX.get());
    Menu->Hide([&](void *) { ++hidden; }, false);
    c.Change(*Menu);
    for (int i = 0; i < 30 && Menu->Visible(); ++i, Tick += 300)
      Menu->Draw(DX.get());
    EXPECT_FALSE(Menu->Visible());
    EXPECT_EQ(hidden, 1);
    for (const TFastMenu::TFastMenuItem *item : Menu->MenuItems()) EXPECT_EQ(item->State(), TFastMenu::adDone) << item->Name();
    Menu.reset();
  }
}

TEST_F(QuickMenuDraw, AShowRightAfterAHideShowsTheMenuAgain) {
  Menu->AddMenuItem(-1, "A", "", false, nullptr, "", hpAuto, false, -1);
  Menu->SetWorkingArea(TZRDXRect(10, 10, 100, 100), ViewPort(0, 0, kWidth, kHeight), 32, false);
  int32_t hidden = 0;
  // Draws until the fades are over (every delay passed).
  auto settle = [&] {
    Tick += 300;
    for (int i = 0; i < 30; ++i, Tick += 20)
      Menu->Draw(DX.get());
  };
  // A hide with its fade, and one at once, each followed by a show before the next draw.
  for (bool atOnce : {false, true}) {
    SCOPED_TRACE(atOnce);
    Menu->Show(nullptr, true, 0);
    settle();
    ASSERT_EQ(Menu->MenuItems()[0]->State(), TFastMenu::adNone);
    Menu->Hide([&](void *) { ++hidden; }, atOnce);
    Menu->Show(nullptr, true, 0);
    settle();
    EXPECT_TRUE(Menu->Visible());
    EXPECT_EQ(Menu->MenuItems()[0]->State(), TFastMenu::adNone);
    Record();
    Menu->Draw(DX.get());
    EXPECT_EQ(ItemColors(), std::vector<uint32_t>{0xCC000000});
  }
  EXPECT_EQ(hidden, 0);
  // The handler of the hides that did not happen must not outlive this test's counter.
  Menu.reset();
}

TEST_F(QuickMenuDraw, AHintShowsAfterItsHoverDelay) {
  TRecordingFontScope font(*DX);
  Menu->SetHintFontID(DX->WriteFont());
  Menu->AddMenuItem(-1, "A", "Jump", false, nullptr, "", hpShift, false, -1);
  Menu->SetWorkingArea(TZRDXRect(10, 10, 100, 100), ViewPort(0, 0, kWidth, kHeight), 32, false);
  Menu->Show(nullptr, false, 0xFF010101);
  auto hints = [&] {
    int32_t n = 0;
    for (const auto &d : font.Take())
      n += d.Text == "Jump";
    return n;
  };
  Menu->OnMouseMove(20, 70);
  Menu->Draw(DX.get());
  EXPECT_EQ(hints(), 0); // 500 ms not yet over
  Tick += 500;
  Menu->Draw(DX.get());
  // The shadow in dark grey one pixel up and left of the text.
  const std::vector<TRecordingFont::TDrawn> drawn = font.Take();
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0].Color, 0xFF404040u);
  EXPECT_EQ(drawn[0].Box.FLeft, drawn[1].Box.FLeft - 1);
  EXPECT_EQ(drawn[0].Box.FTop, drawn[1].Box.FTop - 1);
  EXPECT_NE(drawn[1].Color, 0xFF404040u);
  Tick += 20;
  Menu->Draw(DX.get());
  EXPECT_EQ(hints(), 2); // shadow and text
  EXPECT_EQ(DX->WriteFont(), DX->DefaultFont());
  // With no delay the hint shows in the first frame of hovering.
  Menu->SetHintDelayMs(0);
  Menu->OnMouseMove(0, 0);
  Menu->OnMouseMove(20, 70);
  Menu->Draw(DX.get());
  EXPECT_EQ(hints(), 2);
}

// An item over a red texture of its own and a green check texture, at (10, 62)-(42, 94), shown with the force
// colour opaque black (which adds nothing to the texture) or faded in to 0xCC000000.
TEST_F(QuickMenuDraw, AnItemShowsItsSelectionDisablingAndCheckInItsSquareColourAndTexture) {
  int32_t own = SolidTexture(0xFFFF0000), check = SolidTexture(0xFF00FF00);
  ASSERT_TRUE(own >= 0 && check >= 0);
  struct TCase {
    const char *Name;
    bool Checkable, Checked, Disabled, Hovered, Faded;
    uint32_t Colour;
    float Grown;  // pixels added on every side
    TRgb Centre;
  } cases[] = {
      {"plain", false, false, false, false, false, 0xFF000000, 0, {255, 0, 0}},
      {"hovered: larger", false, false, false, true, false, 0xFF000000, 3, {255, 0, 0}},
      {"checked: the check texture", true, true, false, false, false, 0xFF000000, 0, {0, 255, 0}},
      {"checkable, unchecked", true, false, false, false, false, 0xFF000000, 0, {255, 0, 0}},
      {"checked, not checkable", false, true, false, false, false, 0xFF000000, 0, {255, 0, 0}},
      {"faded in", false, false, false, false, true, 0xCC000000, 0, {204, 0, 0}},
      {"disabled: the disabled colour", false, false, true, false, true, 0x33000000, 0, {51, 0, 0}},
      {"disabled and hovered: not larger", false, false, true, true, true, 0x33000000, 0, {51, 0, 0}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    Menu = std::make_unique<TFastMenu>(TZRDXRect(0, 0, kWidth, kHeight), nullptr);
    Menu->SetTickSource([this] { return Tick; });
    Menu->AddMenuItem(own, "A", "", c.Checkable, nullptr, "", hpAuto, c.Checked, check);
    Menu->SetWorkingArea(TZRDXRect(10, 10, 100, 100), ViewPort(0, 0, kWidth, kHeight), 32, false);
    Menu->SetDisableItem("A", c.Disabled);
    Menu->Show(nullptr, c.Faded, c.Faded ? 0 : 0xFF000000);
    if (c.Faded) {
      Tick += 300;
      for (int i = 0; i < 30; ++i, Tick += 20) Menu->Draw(DX.get());
    }
    if (c.Hovered) Menu->OnMouseMove(20, 70);
    Clear(kBlack);
    Record();
    Menu->Draw(DX.get());
    const std::vector<SoftD3D9::TRecordedDraw> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
    for (size_t k = 0; k < draws[0].VertexCount(); ++k) {
      const TZRScreenVertex v = draws[0].Vertex<TZRScreenVertex>(k);
      EXPECT_EQ(v.Color, c.Colour);
      left = std::min(left, v.Position.x);
      top = std::min(top, v.Position.y);
      right = std::max(right, v.Position.x);
      bottom = std::max(bottom, v.Position.y);
    }
    ExpectRect(TZRDXRect(left, top, right, bottom), 10 - c.Grown, 62 - c.Grown, 42 + c.Grown, 94 + c.Grown);
    ExpectPixel(26, 78, c.Centre, 2);
  }
  Menu.reset();
  DirectXResourceMgr->DeleteTexture(own);
  DirectXResourceMgr->DeleteTexture(check);
}

// Four items on a ring too small for them: the first draw lays the ring out again at the radius where
// neighbours just do not overlap, over a disc in the backdrop's colour with a border of twice its alpha.
TEST_F(QuickMenuDraw, ARingGrowsUntilItsItemsDoNotOverlapOverABackdropDisc) {
  for (int i = 0; i < 4; ++i) Menu->AddMenuItem(-1, "I" + std::to_string(i), "", false, nullptr, "", hpAuto, false, -1);
  Menu->SetWorkingCircle(D3DXVECTOR2(64, 56), 4, 4, ViewPort(0, 0, kWidth, kHeight), 0);
  Menu->Show(nullptr, false, 0xFF010101);
  // The backdrop fades in over 200 ms.
  for (int i = 0; i < 15; ++i, Tick += 20) Menu->Draw(DX.get());
  // A quarter turn between neighbours: the radius is the item's half size times the square root of 2 over
  // sin(pi / 4), twice the half size.
  const double half = DX->ScaleCache()[20];
  EXPECT_NEAR(Menu->Radius(), 2 * half, 1e-3);
  const D3DXVECTOR2 first = Menu->MenuItems()[0]->CurrentRect().FCenter;
  EXPECT_NEAR(std::hypot(first.x - 64.0, first.y - 56.0), 2 * half, 1e-3);
  EXPECT_NEAR(Menu->MenuItems()[0]->CurrentRect().GetWidth(), 2 * half, 1e-3);
  Clear(kBlack);
  Record();
  Menu->Draw(DX.get());
  const std::set<uint32_t> colours = ColoursOf(Draws());
  EXPECT_TRUE(colours.count(0x80808080u) && colours.count(0xFF808080u));
  // The disc's half-transparent grey at the centre, where no item lies.
  ExpectPixel(64, 56, TRgb{64, 64, 64}, 1);
  Menu.reset();
}

namespace {

// What a caller can see of the menu: its preset, its items (all, and the current ones with their squares and
// states), visibility, layout and backdrop.
std::string FormOf(const TFastMenu &AMenu) {
  std::ostringstream s;
  s << AMenu.PresetName() << " | " << AMenu.MainItemCount() << " items | visible " << AMenu.Visible() << " hiding "
    << AMenu.Hiding() << " | radius " << AMenu.Radius() << " centre " << AMenu.Center().x << "," << AMenu.Center().y
    << " | area " << AMenu.WorkingArea().FLeft << "," << AMenu.WorkingArea().FTop << "," << AMenu.WorkingArea().FRight
    << "," << AMenu.WorkingArea().FBottom << " | view " << AMenu.ViewPort().X << "," << AMenu.ViewPort().Width
    << " | backdrop " << AMenu.BackdropAnimator() << " |";
  for (const TFastMenu::TFastMenuItem *item : AMenu.MenuItems()) {
    const TZRDXRect &r = item->CurrentRect();
    s << " " << item->Name() << "@" << r.FLeft << "," << r.FTop << "," << r.FRight << "," << r.FBottom << " state "
      << int(item->State()) << " selected " << item->Selected() << " checked " << item->Checked();
  }
  return s.str();
}

} // namespace

// Each change of the menu that allocates (a preset, a ring, an item added, a show, a hide, a click) is made whole
// or not at all: a failed allocation leaves the menu as a caller sees it, and a show or a click that fails calls
// no handler.
TEST_F(QuickMenuDraw, EachChangeIsMadeWholeOrNotAtAll) {
  const std::string preset = "a preset whose name is too long to be kept in place";
  // Four items: the current list is full when the preset is set, so the item added next makes it grow.
  for (int i = 0; i < 4; ++i)
    Menu->AddMenuItem(-1, "preset item " + std::to_string(i) + " of a long name", "", false, nullptr, preset, hpAuto,
                      false, -1);
  Menu->AddMenuItem(-1, "A", "", false, nullptr, "", hpAuto, false, -1);
  // A checkable item whose handler holds a long text: copying the handler allocates.
  int clicks = 0;
  const std::string held = "a text long enough to live outside the string object";
  Menu->AddMenuItem(-1, "check", "", true, [&clicks, held](void *) { clicks += int(held.size() > 0); }, preset, hpAuto,
                    false, -1);
  Menu->SetWorkingArea(TZRDXRect(10, 10, 100, 100), ViewPort(0, 0, kWidth, kHeight), 32, false);
  int shows = 0;
  struct TStep {
    const char *Name;
    std::function<void()> Call;
    bool Allocates;
  } steps[] = {
      {"a preset", [&] { Menu->SetPreset(preset); }, true},
      // The viewport's left edge cuts the ring, so its arc comes from where they cross.
      {"a ring", [&] { Menu->SetWorkingCircle(D3DXVECTOR2(100, 50), 40, 10, ViewPort(100, 0, 300, 400), 0); }, false},
      {"an item", [&] { Menu->AddMenuItem(-1, "an item added with a long name", "", false, nullptr, preset, hpAuto, false, -1); }, true},
      {"a show", [&] { Menu->Show([&](void *) { ++shows; }, true, 0); }, true},
      {"a hide", [&] { Menu->Hide(nullptr, false); }, true},
      {"a click", [&] { Menu->EmulateClick("check"); }, true},
  };
  for (const TStep &step : steps) {
    SCOPED_TRACE(step.Name);
    const std::string before = FormOf(*Menu);
    const uint64_t failures = test_support::ExpectFailedAllocationsChangeNothing(
        step.Call, [&] { EXPECT_EQ(FormOf(*Menu), before); });
    if (step.Allocates) {
      EXPECT_GT(failures, 0u);
    }
    EXPECT_NE(FormOf(*Menu), before);
  }
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(Menu->MenuItems().size(), 6u);
  EXPECT_EQ(Menu->MainItemCount(), 7);
}

TEST_F(QuickMenuDraw, AMenuGoingWhileShownCallsItsHideHandler) {
  int hides = 0;
  Menu->SetOnMenuHide([&](void *) { ++hides; });
  Menu.reset();
  EXPECT_EQ(hides, 0) << "never shown";
  for (bool shown : {true, false}) {
    Menu = std::make_unique<TFastMenu>(TZRDXRect(0, 0, kWidth, kHeight), nullptr);
    Menu->AddMenuItem(-1, "A", "", false, nullptr, "", hpAuto, false, -1);
    Menu->SetOnMenuHide([&](void *) { ++hides; });
    Menu->Show(nullptr, false, 0xFF010101);
    if (!shown) Menu->Hide(nullptr, true);
    hides = 0;
    Menu.reset();
    EXPECT_EQ(hides, shown ? 1 : 0) << shown;
  }
}

// ---- States and handlers ----------------------------------------------------------------------------------

namespace {

enum TMenuState { msHidden, msOpening, msOpen, msClosing, msClosed, msOpenAfterReset, msClosingStill, msOpenHovered };
enum TMenuCall { mcShow, mcHide, mcHideAtOnce, mcClick, mcMouseMove, mcDraw };

const char *StateName(TMenuState A) {
  const char *names[] = {"hidden",  "opening", "open", "closing", "closed", "open after a device reset",
                         "closing, shown without animation", "open, its item hovered"};
  return names[A];
}
const char *CallName(TMenuCall A) {
  const char *names[] = {"Show", "Hide", "Hide at once", "click", "mouse move", "Draw"};
  return names[A];
}

} // namespace

// The menu in each of its states (hidden before any Show, opening mid fade, open, closing mid fade, closed after
// its fade, open on a device that was lost and reset, hidden with a fade after a show without one, open with its
// item hovered) under each
// call, made twice: visible or not, hiding or not, the item's animation state, and which handlers ran.
TEST_F(QuickMenuDraw, TheMenuAnswersEveryCallInEveryState) {
  using TF = TFastMenu;
  struct TRow {
    TMenuState State;
    TMenuCall Call;
    bool Visible, Hiding;
    TF::TAnimDir Item;
    int Shows, Hides, Clicks;
    bool Selected;
  } rows[] = {
      {msHidden, mcShow, true, false, TF::adStart, 2, 0, 0, false},
      {msHidden, mcHide, false, true, TF::adStart, 0, 0, 0, false},
      {msHidden, mcHideAtOnce, false, true, TF::adStart, 0, 0, 0, false},
      {msHidden, mcClick, false, false, TF::adStart, 0, 0, 0, false},
      {msHidden, mcMouseMove, false, false, TF::adStart, 0, 0, 0, false},
      {msHidden, mcDraw, false, false, TF::adStart, 0, 0, 0, false},
      {msOpening, mcShow, true, false, TF::adStart, 2, 0, 0, false},
      {msOpening, mcHide, true, true, TF::adStop, 0, 0, 0, false},
      {msOpening, mcHideAtOnce, false, true, TF::adStop, 0, 0, 0, false},
      {msOpening, mcClick, true, false, TF::adAnimStart, 0, 0, 2, false},
      {msOpening, mcMouseMove, true, false, TF::adAnimStart, 0, 0, 0, true},
      {msOpening, mcDraw, true, false, TF::adAnimStart, 0, 0, 0, false},
      {msOpen, mcShow, true, false, TF::adStart, 2, 0, 0, false},
      {msOpen, mcHide, true, true, TF::adStop, 0, 0, 0, false},
      {msOpen, mcHideAtOnce, false, true, TF::adStop, 0, 0, 0, false},
      {msOpen, mcClick, true, false, TF::adNone, 0, 0, 2, false},
      {msOpen, mcMouseMove, true, false, TF::adNone, 0, 0, 0, true},
      {msOpen, mcDraw, true, false, TF::adNone, 0, 0, 0, false},
      {msClosing, mcShow, true, false, TF::adStart, 2, 0, 0, false},
      {msClosing, mcHide, true, true, TF::adAnimStop, 0, 0, 0, false},       // a hide is under way
      {msClosing, mcHideAtOnce, true, true, TF::adAnimStop, 0, 0, 0, false}, // likewise
      {msClosing, mcClick, true, true, TF::adAnimStop, 0, 0, 2, false},
      {msClosing, mcMouseMove, true, true, TF::adAnimStop, 0, 0, 0, true},
      {msClosing, mcDraw, true, true, TF::adAnimStop, 0, 0, 0, false},
      {msClosed, mcShow, true, false, TF::adStart, 2, 0, 0, false},
      {msClosed, mcHide, false, true, TF::adDone, 0, 0, 0, false},
      {msClosed, mcHideAtOnce, false, true, TF::adDone, 0, 0, 0, false},
      {msClosed, mcClick, false, true, TF::adDone, 0, 0, 0, false},
      {msClosed, mcMouseMove, false, true, TF::adDone, 0, 0, 0, false},
      {msClosed, mcDraw, false, true, TF::adDone, 0, 0, 0, false},
      {msOpenAfterReset, mcShow, true, false, TF::adStart, 2, 0, 0, false},
      {msOpenAfterReset, mcHide, true, true, TF::adStop, 0, 0, 0, false},
      {msOpenAfterReset, mcClick, true, false, TF::adNone, 0, 0, 2, false},
      {msOpenAfterReset, mcDraw, true, false, TF::adNone, 0, 0, 0, false},
      // Without a fade of its own the item is done at its first draw: the menu hides.
      {msClosingStill, mcDraw, false, true, TF::adDone, 0, 1, 0, false},
      {msClosingStill, mcClick, true, true, TF::adStop, 0, 0, 2, false},
      {msClosingStill, mcShow, true, false, TF::adStart, 2, 0, 0, false},
      // A hide or a show drops the selection; a draw keeps it.
      {msOpenHovered, mcShow, true, false, TF::adStart, 2, 0, 0, false},
      {msOpenHovered, mcHide, true, true, TF::adStop, 0, 0, 0, false},
      {msOpenHovered, mcHideAtOnce, false, true, TF::adStop, 0, 0, 0, false},
      {msOpenHovered, mcDraw, true, false, TF::adNone, 0, 0, 0, true},
  };
  const int32_t x = 20, y = 70; // inside the item's square (10, 62)-(42, 94)
  for (const TRow &row : rows) {
    SCOPED_TRACE(std::string(StateName(row.State)) + ", " + CallName(row.Call) + " twice");
    int shows = 0, hides = 0, clicks = 0;
    Menu = std::make_unique<TFastMenu>(TZRDXRect(0, 0, kWidth, kHeight), nullptr);
    Menu->SetTickSource([this] { return Tick; });
    Menu->AddMenuItem(-1, "A", "", false, [&](void *) { ++clicks; }, "", hpAuto, false, -1);
    Menu->SetWorkingArea(TZRDXRect(10, 10, 100, 100), ViewPort(0, 0, kWidth, kHeight), 32, false);
    TFastMenu::TFastMenuItem &item = *Menu->MenuItems()[0];
    auto settle = [&] {
      Tick += 300;
      for (int i = 0; i < 30; ++i, Tick += 20) Menu->Draw(DX.get());
    };
    auto hide = [&](void *) { ++hides; };
    if (row.State == msClosingStill) {
      Menu->Show(nullptr, false, 0xFF010101);
      Menu->Draw(DX.get());
      Menu->Hide(hide, false);
    }
    if (row.State != msHidden && row.State != msClosingStill) {
      Menu->Show(nullptr, true, 0);
      Tick += 300;
      Menu->Draw(DX.get()); // the fade has begun
      ASSERT_EQ(item.State(), TF::adAnimStart);
    }
    if (row.State >= msOpen && row.State != msClosingStill) settle();
    if (row.State == msOpenHovered) ASSERT_TRUE(Menu->OnMouseMove(x, y));
    if (row.State == msClosing || row.State == msClosed) {
      Menu->Hide(hide, false);
      Tick += 300;
      Menu->Draw(DX.get());
      ASSERT_EQ(item.State(), TF::adAnimStop);
    }
    if (row.State == msClosed) {
      settle();
      ASSERT_FALSE(Menu->Visible());
      ASSERT_EQ(hides, 1);
      hides = 0;
    }
    if (row.State == msOpenAfterReset) {
      SoftD3D9::LoseDevice(Dev());
      ASSERT_EQ(DX->TestLost(), dxResetOk);
      Dev()->BeginScene();
      Clear(kBlack);
    }
    for (int twice = 0; twice < 2; ++twice) {
      switch (row.Call) {
      case mcShow: Menu->Show([&](void *) { ++shows; }, true, 0); break;
      case mcHide: Menu->Hide(hide, false); break;
      case mcHideAtOnce: Menu->Hide(hide, true); break;
      case mcClick: EXPECT_EQ(Menu->OnMouseClick(x, y), row.Visible); break;
      case mcMouseMove: EXPECT_EQ(Menu->OnMouseMove(x, y), row.Visible && twice == 0); break;
      case mcDraw: Menu->Draw(DX.get()); break;
      }
    }
    EXPECT_EQ(Menu->Visible(), row.Visible);
    EXPECT_EQ(Menu->Hiding(), row.Hiding);
    EXPECT_EQ(item.State(), row.Item);
    EXPECT_EQ(shows, row.Shows);
    EXPECT_EQ(hides, row.Hides);
    EXPECT_EQ(clicks, row.Clicks);
    EXPECT_EQ(item.Selected(), row.Selected);
    ExpectRestingStates();
    // An open menu drawn after the reset still draws its item, in its colour.
    if (row.State == msOpenAfterReset && row.Call == mcDraw) {
      Record();
      Menu->Draw(DX.get());
      EXPECT_EQ(ItemColors(), std::vector<uint32_t>{0xCC000000});
    }
    // The handlers count into this row's counters: gone with it.
    Menu.reset();
  }
}

// A click handler, the show handler and the hide handler each dropping the menu, calling back into it, or
// raising: the call that ran the handler returns soundly (under AddressSanitizer nothing freed is touched) or
// passes the raise on, and the menu, when it lives, ends as the table says.
TEST_F(QuickMenuDraw, EveryHandlerDroppingTheMenuCallingBackOrRaisingLeavesItSound) {
  enum THandler { hClick, hShow, hHide };
  enum TDoes { dDrops, dCallsBack, dRaises };
  for (THandler handler : {hClick, hShow, hHide})
    for (TDoes does : {dDrops, dCallsBack, dRaises}) {
      SCOPED_TRACE("handler " + std::to_string(handler) + " does " + std::to_string(does));
      Menu = std::make_unique<TFastMenu>(TZRDXRect(0, 0, kWidth, kHeight), nullptr);
      Menu->SetTickSource([this] { return Tick; });
      // A long text in every handler's captures, so a handler freed while it runs is seen reading freed memory.
      const std::string held = "a text long enough to live outside the string object";
      std::string seen;
      auto act = [this, held, does, &seen](void *) {
        switch (does) {
        case dDrops: Menu.reset(); break;
        case dCallsBack: Menu->EmulateClick("B"); break; // reaches back into the menu
        case dRaises: throw std::runtime_error("handler failed");
        }
        seen = held;
      };
      int clicksB = 0;
      Menu->AddMenuItem(-1, "A", "", false, handler == hClick ? TFastMenuNotify(act) : nullptr, "", hpAuto, false, -1);
      Menu->AddMenuItem(-1, "B", "", false, [&](void *) { ++clicksB; }, "", hpAuto, false, -1);
      Menu->SetWorkingArea(TZRDXRect(10, 10, 100, 100), ViewPort(0, 0, kWidth, kHeight), 32, false);
      bool raised = false;
      try {
        switch (handler) {
        case hClick:
          Menu->Show(nullptr, false, 0xFF010101);
          Menu->OnMouseClick(20, 70);
          break;
        case hShow: Menu->Show(act, true, 0); break;
        case hHide:
          Menu->Show(nullptr, false, 0xFF010101);
          Menu->Hide(act, true);
          Menu->Show(nullptr, false, 0xFF010101);
          Menu->Hide(act, false);
          Tick += 300;
          for (int i = 0; i < 30 && Menu && Menu->Visible(); ++i, Tick += 20) Menu->Draw(DX.get());
          break;
        }
      } catch (const std::runtime_error &) {
        raised = true;
      }
      EXPECT_EQ(raised, does == dRaises);
      EXPECT_EQ(seen.empty(), does == dRaises);
      EXPECT_EQ(bool(Menu), does != dDrops);
      if (does == dCallsBack) EXPECT_EQ(clicksB, 1);
      if (Menu) {
        // Shown by the click's and the show's calls; hidden once the hide handler ran.
        EXPECT_EQ(Menu->Visible(), handler != hHide);
        if (handler == hShow) EXPECT_TRUE(Menu->BackdropAnimator());
      }
      ExpectRestingStates();
      Menu.reset();
    }
}

// Sizes, radii, angles, hint positions and delays a caller may pass, beside the usable ones: the layouts and the
// draws that follow run without fault, a layout that leaves an item without a finite square draws nothing of it,
// and the menu laid out again with usable values draws as a menu never given the others.
TEST_F(QuickMenuDraw, EveryLayoutValueIsTakenOrDrawsNothing) {
  const float nan = std::nanf(""), inf = HUGE_VALF;
  struct TCase {
    const char *Name;
    std::function<void(TFastMenu &)> Layout;
  } cases[] = {
      {"row of size 0", [&](TFastMenu &M) { M.SetWorkingArea(TZRDXRect(10, 10, 100, 100), ViewPort(0, 0, kWidth, kHeight), 0, true); }},
      {"row of negative size", [&](TFastMenu &M) { M.SetWorkingArea(TZRDXRect(10, 10, 100, 100), ViewPort(0, 0, kWidth, kHeight), -32, false); }},
      {"row of NaN size", [&](TFastMenu &M) { M.SetWorkingArea(TZRDXRect(10, 10, 100, 100), ViewPort(0, 0, kWidth, kHeight), nan, true); }},
      {"row of infinite size", [&](TFastMenu &M) { M.SetWorkingArea(TZRDXRect(10, 10, 100, 100), ViewPort(0, 0, kWidth, kHeight), inf, false); }},
      {"row in a NaN area", [&](TFastMenu &M) { M.SetWorkingArea(TZRDXRect(nan, nan, nan, nan), ViewPort(0, 0, kWidth, kHeight), 32, true); }},
      {"column of huge size", [&](TFastMenu &M) { M.SetWorkingAreaV(TZRDXRect(10, 10, 100, 100), ViewPort(0, 0, kWidth, kHeight), 1e30f, true); }},
      {"ring of radius 0", [&](TFastMenu &M) { M.SetWorkingCircle(D3DXVECTOR2(64, 56), 0, 16, ViewPort(0, 0, kWidth, kHeight), 0); }},
      {"ring of negative radius", [&](TFastMenu &M) { M.SetWorkingCircle(D3DXVECTOR2(64, 56), -40, 16, ViewPort(0, 0, kWidth, kHeight), 0); }},
      {"ring of NaN radius", [&](TFastMenu &M) { M.SetWorkingCircle(D3DXVECTOR2(64, 56), std::nan(""), 16, ViewPort(0, 0, kWidth, kHeight), 0); }},
      {"ring of infinite radius", [&](TFastMenu &M) { M.SetWorkingCircle(D3DXVECTOR2(64, 56), HUGE_VAL, 16, ViewPort(0, 0, kWidth, kHeight), 0); }},
      {"ring of huge radius", [&](TFastMenu &M) { M.SetWorkingCircle(D3DXVECTOR2(64, 56), 1e30, 16, ViewPort(0, 0, kWidth, kHeight), 0); }},
      {"ring at a NaN angle", [&](TFastMenu &M) { M.SetWorkingCircle(D3DXVECTOR2(64, 56), 40, 16, ViewPort(0, 0, kWidth, kHeight), std::nan("")); }},
      {"ring at an infinite angle", [&](TFastMenu &M) { M.SetWorkingCircle(D3DXVECTOR2(64, 56), 40, 16, ViewPort(0, 0, kWidth, kHeight), HUGE_VAL); }},
      {"ring with a NaN centre", [&](TFastMenu &M) { M.SetWorkingCircle(D3DXVECTOR2(nan, nan), 40, 16, ViewPort(0, 0, kWidth, kHeight), 0); }},
      {"ring in an empty viewport", [&](TFastMenu &M) { M.SetWorkingCircle(D3DXVECTOR2(64, 56), 40, 16, ViewPort(0, 0, 0, 0), 0); }},
  };
  auto build = [&] {
    Menu = std::make_unique<TFastMenu>(TZRDXRect(0, 0, kWidth, kHeight), nullptr);
    Menu->SetTickSource([this] { return Tick; });
    Menu->SetHintDelayMs(0);
    for (int i = 0; i < 3; ++i)
      Menu->AddMenuItem(-1, "I" + std::to_string(i), "hint", false, nullptr, "", THintPosition(i == 0 ? 6 : 255 * (i - 1)), false, -1);
    Menu->Show(nullptr, false, 0xFF010101);
  };
  auto picture = [&] {
    Clear(kBlack);
    Menu->Draw(DX.get());
    return BackBufferPixels();
  };
  build();
  Menu->SetWorkingArea(TZRDXRect(10, 10, 100, 100), ViewPort(0, 0, kWidth, kHeight), 32, false);
  Menu->OnMouseMove(20, 70);
  const std::vector<uint32_t> usable = picture();
  ASSERT_NE(usable, std::vector<uint32_t>(usable.size(), kBlack));
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    build();
    c.Layout(*Menu);
    Menu->OnMouseMove(20, 70);
    Menu->OnMouseClick(20, 70);
    const std::vector<uint32_t> drawn = picture();
    bool finite = true;
    for (const TFastMenu::TFastMenuItem *item : Menu->MenuItems()) {
      const TZRDXRect &r = item->CurrentRect();
      finite = finite && std::isfinite(r.FLeft) && std::isfinite(r.FTop) && std::isfinite(r.FRight) && std::isfinite(r.FBottom);
    }
    if (!finite) EXPECT_EQ(drawn, std::vector<uint32_t>(drawn.size(), kBlack)) << "items without a finite square drawn";
    ExpectRestingStates();
    Menu->SetWorkingArea(TZRDXRect(10, 10, 100, 100), ViewPort(0, 0, kWidth, kHeight), 32, false);
    Menu->OnMouseMove(20, 70);
    EXPECT_EQ(picture(), usable);
  }
  Menu.reset();
}

// ---- The cube vertex lists of the quick-menu family --------------------------------------------------------

TEST(MapRenderUtils, TwoCubesOfSixFacesInStripOrder) {
  struct TFace {
    int Axis;
    float Side;
  } faces[] = {{2, -0.5f}, {2, 0.5f}, {1, 0.5f}, {1, -0.5f}, {0, 0.5f}, {0, -0.5f}}; // -Z, +Z, +Y, -Y, +X, -X
  for (const auto &[list, colour] : {std::pair{&ZRRedCubeVertices, 0xFFFF0000u}, {&ZRGreenCubeVertices, 0xFF00FF00u}}) {
    ASSERT_EQ(list->size(), 24u);
    for (int f = 0; f < 6; ++f) {
      SCOPED_TRACE(f);
      std::set<std::pair<float, float>> corners;
      for (int c = 0; c < 4; ++c) {
        const TZRScreenVertex_T &v = (*list)[size_t(4 * f + c)];
        const float p[3] = {v.Position.x, v.Position.y, v.Position.z};
        EXPECT_EQ(p[faces[f].Axis], faces[f].Side);
        for (float q : p) EXPECT_EQ(std::abs(q), 0.5f);
        EXPECT_EQ(v.Color, colour);
        corners.insert({v.Texture.u, v.Texture.v});
      }
      EXPECT_EQ(corners, (std::set<std::pair<float, float>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
      // Strip order: the first and the last vertex are opposite corners of the face.
      const TZRScreenVertex_T &a = (*list)[size_t(4 * f)], &d = (*list)[size_t(4 * f + 3)];
      EXPECT_NE(a.Texture.u, d.Texture.u);
      EXPECT_NE(a.Texture.v, d.Texture.v);
    }
  }
  EXPECT_EQ(ZRCubeRenderCount, 0);
  EXPECT_FALSE(ZRCubeRenderEnabled);
}

} // namespace second_tracker_menu_test
