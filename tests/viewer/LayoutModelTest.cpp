// The camera-layout model and the nine predefined layouts.
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <utility>

#include "runtime/ZRSysUtils.h"
#include "viewer/ZRLayout.h"
#include "viewer/ZRPredefinedLayouts.h"

namespace {

struct TEdges {
  float L, T, R, B;
};

std::vector<TEdges> CellsOf(const TZRLayout &ALayout) {
  std::vector<TEdges> r;
  for (int32_t i = 0; i < ALayout.ItemCount(); ++i) {
    const TZRDisplayPanelRect &c = ALayout.GetItem(i)->Rect();
    r.push_back({c.Left, c.Top, c.Right, c.Bottom});
  }
  return r;
}

void ExpectCells(const TZRLayout &ALayout, const std::vector<TEdges> &AExpected) {
  const std::vector<TEdges> got = CellsOf(ALayout);
  ASSERT_EQ(got.size(), AExpected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_FLOAT_EQ(got[i].L, AExpected[i].L) << "cell " << i;
    EXPECT_FLOAT_EQ(got[i].T, AExpected[i].T) << "cell " << i;
    EXPECT_FLOAT_EQ(got[i].R, AExpected[i].R) << "cell " << i;
    EXPECT_FLOAT_EQ(got[i].B, AExpected[i].B) << "cell " << i;
  }
}

std::unique_ptr<TZRLayout> FullAreaLayout() {
  auto layout = std::make_unique<TZRLayout>(4.0f / 3.0f, false);
  auto item = std::make_unique<TZRLayoutItem>(layout.get(), nullptr, 0);
  item->SetRect({0, 0, 1, 1});
  layout->AddItem(std::move(item));
  return layout;
}

} // namespace

TEST(LayoutModel, LoadingWithoutIdOrParamsGivesNewIdAndFourThirds) {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteString("Name", "x");
  TZRLayout a(d), b(d);
  EXPECT_NE(a.ID(), GUID_NULL);
  EXPECT_NE(a.ID(), b.ID());
  EXPECT_FLOAT_EQ(a.Aspect(), 4.0f / 3.0f);
  EXPECT_EQ(a.ItemCount(), 0);
  EXPECT_TRUE(a.Empty());
}

TEST(LayoutModel, SaveAndLoadKeepCellsSpotsAndPreviousLayoutUnderTheStoredKeys) {
  auto layout = FullAreaLayout();
  layout->DivideItem(0, 2, 1);
  layout->GetItem(1)->SetPanelIndex(1);
  layout->GetItem(1)->SetSpot(true);
  layout->SetName("two");
  auto previous = FullAreaLayout();
  layout->SetPreviuseLayout(previous.get());

  ZRPtr<IZRData> saved = layout->SaveToZRData();
  EXPECT_TRUE(saved->Exists("HasPreviusLayout"));
  EXPECT_TRUE(saved->Exists("PreviusLayout"));
  TZRLayout loaded(saved);
  EXPECT_EQ(loaded.ID(), layout->ID());
  EXPECT_EQ(loaded.Name(), "two");
  ExpectCells(loaded, {{0, 0, 0.5f, 1}, {0.5f, 0, 1, 1}});
  EXPECT_EQ(loaded.Spots(), std::vector<int32_t>{1});
  ASSERT_TRUE(loaded.HasPreviousLayout());
  ExpectCells(*loaded.PreviousLayout(), {{0, 0, 1, 1}});
}

// A node that cannot be read whole (a cell's edge stored as a node, read where a value of another type raises)
// raises and leaves the layout, and a cell loaded from it, as they were: no cells lost, none half read.
TEST(LayoutModel, ALoadThatRaisesChangesNothing) {
  const TZRDebugOptions saved = *DebugOptions();
  TZRDebugOptions strict = saved;
  strict.ZRData.ExceptOnTypeDifference = true;
  SetDebugOptions(strict);
  struct TRestore {
    const TZRDebugOptions &Saved;
    ~TRestore() { SetDebugOptions(Saved); }
  } restore{saved};
  auto source = FullAreaLayout();
  source->DivideItem(0, 2, 1);
  ZRPtr<IZRData> bad = source->SaveToZRData();
  ZRPtr<IZRData> second = bad->ReadZRData("Items")->ReadZRData(1);
  second->Delete(second->IndexOf("Top"));
  second->WriteZRData("Top", NewZRData());

  auto layout = FullAreaLayout();
  layout->SetName("kept");
  layout->GetItem(0)->SetSpot(true);
  const TGUID id = layout->ID();
  EXPECT_ANY_THROW(layout->LoadFromZRData(bad));
  EXPECT_EQ(layout->ID(), id);
  EXPECT_EQ(layout->Name(), "kept");
  ExpectCells(*layout, {{0, 0, 1, 1}});
  EXPECT_EQ(layout->Spots(), std::vector<int32_t>{0});

  TZRLayoutItem &cell = *layout->GetItem(0);
  cell.SetCameraID(id);
  EXPECT_ANY_THROW(cell.LoadFromZRData(bad->ReadZRData("Items")->ReadZRData(1)));
  EXPECT_EQ(cell.CameraID(), id);
  ExpectCells(*layout, {{0, 0, 1, 1}});
}

TEST(LayoutModel, DivideTwoByTwoThenCollapseRestoresOneCell) {
  auto layout = FullAreaLayout();
  layout->DivideItem(0, 2, 2);
  ExpectCells(*layout, {{0, 0, 0.5f, 0.5f}, {0, 0.5f, 0.5f, 1}, {0.5f, 0, 1, 0.5f}, {0.5f, 0.5f, 1, 1}});
  layout->CollapseItem(0);
  ExpectCells(*layout, {{0, 0, 1, 1}});
}

// The walk gives the cells in the layout's order, once each: by MoveNext and Current (which starts before the
// first cell and stays on the last), and by range-for. A cell deleted during a walk ends it at the new last
// cell instead of reading past the end.
TEST(LayoutModel, EnumeratorWalksTheCellsInOrder) {
  auto layout = FullAreaLayout();
  layout->DivideItem(0, 2, 2);
  std::vector<const TZRLayoutItem *> expected;
  for (int32_t i = 0; i < layout->ItemCount(); ++i) expected.push_back(layout->GetItem(i));
  ASSERT_EQ(expected.size(), 4u);

  TZRLayoutEnumerator e = layout->GetEnumerator();
  EXPECT_EQ(e.Current(), nullptr);
  std::vector<const TZRLayoutItem *> walked;
  while (e.MoveNext()) walked.push_back(e.Current());
  EXPECT_EQ(walked, expected);
  EXPECT_FALSE(e.MoveNext());
  EXPECT_EQ(e.Current(), expected.back());

  std::vector<const TZRLayoutItem *> ranged;
  for (const TZRLayoutItem *item : *layout) ranged.push_back(item);
  EXPECT_EQ(ranged, expected);

  std::vector<const TZRLayoutItem *> shrinking;
  for (const TZRLayoutItem *item : *layout) {
    shrinking.push_back(item);
    if (shrinking.size() == 1) layout->DeleteItem(3);
  }
  EXPECT_EQ(shrinking, (std::vector<const TZRLayoutItem *>{expected[0], expected[1], expected[2]}));

  TZRLayout none;
  TZRLayoutEnumerator empty = none.GetEnumerator();
  EXPECT_FALSE(empty.MoveNext());
  EXPECT_EQ(empty.Current(), nullptr);
  EXPECT_TRUE(none.begin() == none.end());
}

TEST(LayoutModel, DivideByZeroChangesNothing) {
  auto layout = FullAreaLayout();
  layout->DivideItem(0, 0, 2);
  layout->DivideItem(0, 2, 0);
  ExpectCells(*layout, {{0, 0, 1, 1}});
}

// More cells than 32 bits can count are refused before anything changes.
TEST(LayoutModel, ADivisionBeyondTheCellCountRaisesAndChangesNothing) {
  auto layout = FullAreaLayout();
  layout->GetItem(0)->SetSpot(true);
  for (const auto &[x, y] : {std::pair{INT32_MAX, INT32_MAX}, std::pair{65536, 32768}}) {
    EXPECT_THROW(layout->DivideItem(0, x, y), std::length_error) << x << " x " << y;
    ExpectCells(*layout, {{0, 0, 1, 1}});
    EXPECT_TRUE(layout->GetItem(0)->Spot());
    EXPECT_EQ(layout->SpotCount(), 1);
  }
  // A division that fits takes the spot from the cell and gives it to none of the new ones.
  layout->DivideItem(0, 2, 1);
  ExpectCells(*layout, {{0, 0, 0.5f, 1}, {0.5f, 0, 1, 1}});
  EXPECT_FALSE(layout->GetItem(0)->Spot());
  EXPECT_FALSE(layout->GetItem(1)->Spot());
  EXPECT_EQ(layout->GetItem(1)->PanelIndex(), 1);
  EXPECT_EQ(layout->SpotCount(), 0);
}

TEST(LayoutModel, BiggestEmptyAreaNeedsFivePercentMore) {
  TZRLayout layout(1.0f, false);
  for (TEdges e : {TEdges{0, 0, 0.5f, 0.5f}, TEdges{0.5f, 0, 1, 0.52f}}) {
    auto item = std::make_unique<TZRLayoutItem>(&layout, nullptr, layout.ItemCount());
    item->SetRect({e.T, e.L, e.B, e.R});
    item->SetEmpty(true);
    layout.AddItem(std::move(item));
  }
  int32_t index = -2;
  EXPECT_FLOAT_EQ(layout.GetBigestEmptyItemArea(index), 0.25f);
  EXPECT_EQ(index, 0);
}

TEST(LayoutModel, EdgesWithinAThousandthAreTheSame) {
  const TZRLayoutEdge a{1, 1, 0.5f, 0.5f};
  EXPECT_TRUE(a.SameAs({1.0005f, 1, 0.5f, 0.4995f}));
  EXPECT_FALSE(a.SameAs({1.002f, 1, 0.5f, 0.5f}));
}

// A layout's new ID is a random GUID of version 4: in its text form the third group starts with 4 and the fourth
// with 8, 9, a or b; two are never the same.
TEST(LayoutModel, NewIdsAreVersionFourRandomGuids) {
  for (int i = 0; i < 64; ++i) {
    const TGUID id = NewLayoutGUID();
    const std::string text = id.ToString();
    ASSERT_EQ(text.size(), 38u) << text;
    EXPECT_EQ(text[15], '4') << text;
    EXPECT_NE(std::string("89abAB").find(text[20]), std::string::npos) << text;
    EXPECT_NE(id, NewLayoutGUID());
  }
}

TEST(LayoutModel, ALayoutWithoutCellsNeverDivides) {
  TZRLayout layout;
  EXPECT_FALSE(layout.IsUsableAtBandwidth(100));
  EXPECT_EQ(layout.GetNextSpot(), -1);
  EXPECT_EQ(layout.GetItem(0), nullptr);
  int32_t index = 7;
  EXPECT_FLOAT_EQ(layout.GetBigestEmptyItemArea(index), 0.0f);
  EXPECT_EQ(index, -1);
  layout.DivideItem(0, 2, 2);
  layout.CollapseItem(0);
  EXPECT_EQ(layout.ItemCount(), 0);
}

TEST(LayoutModel, SpotCyclingPrefersEmptyThenFreshCells) {
  auto layout = FullAreaLayout();
  layout->DivideItem(0, 2, 1);
  for (int32_t i = 0; i < 2; ++i) {
    TZRLayoutItem *item = layout->GetItem(i);
    item->SetPanelIndex(i);
    item->SetSpotEnable(true);
    item->SetSpot(true);
    item->SetEmpty(false);
    item->SetSpotPrevPanelIndex(3);
  }
  layout->GetItem(1)->SetEmpty(true);
  EXPECT_EQ(layout->GetNextSpot(), 1);
  layout->GetItem(1)->SetEmpty(false);
  EXPECT_EQ(layout->GetNextSpot(), 0); // wraps from 1 to 0
  EXPECT_EQ(layout->GetNextSpot(), 1);

  // Three spots of which only the one last chosen is enabled: a whole turn comes back to it.
  {
    auto three = FullAreaLayout();
    three->DivideItem(0, 3, 1);
    for (int32_t i = 0; i < 3; ++i) {
      TZRLayoutItem *item = three->GetItem(i);
      item->SetPanelIndex(i);
      item->SetSpot(true);
      item->SetSpotEnable(i == 2);
      item->SetSpotPrevPanelIndex(3);
    }
    ZRPtr<IZRData> d = three->SaveToZRData();
    d->WriteInteger("CurrentSpot", 2);
    TZRLayout last(d);
    EXPECT_EQ(last.GetNextSpot(), 2);
    EXPECT_EQ(last.GetNextSpot(), 2);
  }

  // A stored position outside the spot list starts the cycle again at the first spot.
  for (const int32_t stored : {INT32_MAX, 2, -5, INT32_MIN}) {
    ZRPtr<IZRData> d = layout->SaveToZRData();
    d->WriteInteger("CurrentSpot", stored);
    TZRLayout loaded(d);
    EXPECT_EQ(loaded.GetNextSpot(), 0) << stored;
    EXPECT_EQ(loaded.GetNextSpot(), 1) << stored;
  }

  // At spot 1, a spot that never showed a camera comes before the turn of the next one.
  layout->GetItem(1)->SetSpotPrevPanelIndex(-1);
  EXPECT_EQ(layout->GetNextSpot(), 1);
  EXPECT_EQ(layout->GetNextSpot(), 1);
}

struct TPredefinedCase {
  int32_t Cameras;
  size_t Index;
  float Aspect;
  int32_t FittedHeight;
  std::vector<TEdges> Cells;
};

class PredefinedLayoutTable : public testing::TestWithParam<TPredefinedCase> {
protected:
  static void SetUpTestSuite() { CreatePredefinedLayouts(); }
  static void TearDownTestSuite() { FreePredefinedLayouts(); }
};

TEST_P(PredefinedLayoutTable, CellsAspectAndFitting) {
  const TPredefinedCase &c = GetParam();
  const TZRLayoutArray &layouts = PredefinedLayouts(c.Cameras);
  ASSERT_GT(layouts.size(), c.Index);
  const TZRLayout &layout = *layouts[c.Index];
  EXPECT_FLOAT_EQ(layout.Aspect(), c.Aspect);
  EXPECT_EQ(FittedAspectHeight(layout.Aspect()), c.FittedHeight);
  ExpectCells(layout, c.Cells);
  // Each camera needs 30 KB/s; one camera plays at any bandwidth.
  const int32_t cameras = layout.ItemCount();
  EXPECT_TRUE(layout.IsUsableAtBandwidth(30 * cameras));
  EXPECT_EQ(layout.IsUsableAtBandwidth(30 * cameras - 1), cameras == 1);
  EXPECT_TRUE(layout.IsUsableAtBandwidth(-1));
  for (int32_t i = 0; i < layout.ItemCount(); ++i) {
    const TZRLayoutItem *item = layout.GetItem(i);
    EXPECT_TRUE(item->Empty());
    EXPECT_FALSE(item->Spot());
    EXPECT_EQ(item->ExtensionPanelIndex(), -1);
    // Every cell of every layout is 4:3.
    const TZRDisplayPanelRect &r = item->Rect();
    EXPECT_NEAR((r.Right - r.Left) * layout.Aspect() / (r.Bottom - r.Top), 4.0 / 3.0, 0.05);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Nine, PredefinedLayoutTable,
    testing::Values(
        TPredefinedCase{1, 0, 4.0f / 3, 75, {{0, 0, 1, 1}}},
        TPredefinedCase{2, 0, 8.0f / 3, 37, {{0, 0, 0.5f, 1}, {0.5f, 0, 1, 1}}},
        TPredefinedCase{2, 1, 2.0f / 3, 150, {{0, 0, 1, 0.5f}, {0, 0.5f, 1, 1}}},
        TPredefinedCase{3, 0, 4.0f / 3, 75, {{0, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 1, 1}, {0.25f, 0, 0.75f, 0.5f}}},
        TPredefinedCase{3, 1, 4.0f, 25, {{0, 0, 0.33f, 1}, {0.33f, 0, 0.66f, 1}, {0.66f, 0, 1, 1}}},
        TPredefinedCase{3, 2, 4.0f / 9, 225, {{0, 0, 1, 0.33f}, {0, 0.33f, 1, 0.66f}, {0, 0.66f, 1, 1}}},
        TPredefinedCase{4, 0, 4.0f / 3, 75,
                        {{0, 0, 0.5f, 0.5f}, {0.5f, 0, 1, 0.5f}, {0, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 1, 1}}},
        TPredefinedCase{4, 1, 16.0f / 3, 19,
                        {{0, 0, 0.25f, 1}, {0.25f, 0, 0.5f, 1}, {0.5f, 0, 0.75f, 1}, {0.75f, 0, 1, 1}}},
        TPredefinedCase{4, 2, 1.0f / 3, 300,
                        {{0, 0, 1, 0.25f}, {0, 0.25f, 1, 0.5f}, {0, 0.5f, 1, 0.75f}, {0, 0.75f, 1, 1}}}));

TEST(PredefinedLayoutCounts, OneToFourCamerasOnlyAndNoAspectDividesByZero) {
  CreatePredefinedLayouts();
  CreatePredefinedLayouts(); // once only
  EXPECT_EQ(PredefinedLayouts(1).size(), 1u);
  EXPECT_EQ(PredefinedLayouts(2).size(), 2u);
  EXPECT_EQ(PredefinedLayouts(3).size(), 3u);
  EXPECT_EQ(PredefinedLayouts(4).size(), 3u);
  EXPECT_TRUE(PredefinedLayouts(0).empty());
  EXPECT_TRUE(PredefinedLayouts(5).empty());
  EXPECT_EQ(FittedAspectHeight(0.0f), 75);
  EXPECT_EQ(FittedAspectHeight(1e-30f), INT32_MAX);
  FreePredefinedLayouts();
  EXPECT_TRUE(PredefinedLayouts(1).empty());
}

// Every index a caller may pass to a layout of four cells (one of them a spot), and every division count: an index
// outside 0..3 (or the spot list) names no cell and changes nothing, a count below one divides nothing, a count
// whose cells 32 bits cannot number raises with nothing changed; 1 x 1 keeps the cell and takes its spot.
TEST(LayoutModel, EveryIndexAndDivisionCountAtAndBeyondItsBounds) {
  const auto fourCells = [] {
    auto layout = FullAreaLayout();
    layout->DivideItem(0, 2, 2);
    for (int32_t i = 0; i < 4; ++i) layout->GetItem(i)->SetPanelIndex(i);
    layout->GetItem(2)->SetSpot(true);
    return layout;
  };
  const auto cells = [](const TZRLayout &L) {
    std::vector<const TZRLayoutItem *> r;
    for (const TZRLayoutItem *c : L) r.push_back(c);
    return r;
  };
  for (const int32_t index : {INT32_MIN, -1, 4, 5, INT32_MAX}) {
    SCOPED_TRACE(index);
    auto layout = fourCells();
    const auto before = cells(*layout);
    EXPECT_EQ(layout->GetItem(index), nullptr);
    EXPECT_EQ(layout->GetSpotItem(index), nullptr);
    EXPECT_FALSE(layout->SetItemIDs(index, false, NewLayoutGUID(), NewLayoutGUID()));
    layout->DeleteItem(index);
    layout->DivideItem(index, 2, 2);
    layout->CollapseItem(index);
    layout->SwapItems(index, 0);
    layout->SwapItems(0, index);
    EXPECT_EQ(cells(*layout), before);
    ExpectCells(*layout, {{0, 0, 0.5f, 0.5f}, {0, 0.5f, 0.5f, 1}, {0.5f, 0, 1, 0.5f}, {0.5f, 0.5f, 1, 1}});
    EXPECT_EQ(layout->Spots(), std::vector<int32_t>{2});
    for (const TZRLayoutItem *c : *layout) EXPECT_EQ(c->CameraID(), GUID_NULL);
  }
  // The first and the last index name cells; the spot list's first entry names the spot.
  auto layout = fourCells();
  EXPECT_NE(layout->GetItem(0), nullptr);
  EXPECT_NE(layout->GetItem(3), nullptr);
  EXPECT_EQ(layout->GetSpotItem(0), layout->GetItem(2));
  EXPECT_EQ(layout->GetSpotItem(1), nullptr);

  const struct {
    int32_t X, Y;
    int32_t Cells;  // afterwards; -1: it raises
    bool SpotKept;  // the cell divided is still a spot
  } divisions[] = {{INT32_MIN, 2, 4, true}, {-1, 2, 4, true},     {0, 2, 4, true},        {2, 0, 4, true},
                   {2, -1, 4, true},        {2, INT32_MIN, 4, true}, {1, 1, 4, false},   {2, 1, 5, false},
                   {1, 3, 6, false},        {65536, 32768, -1, true}, {INT32_MAX, INT32_MAX, -1, true}};
  for (const auto &c : divisions) {
    SCOPED_TRACE(std::to_string(c.X) + " x " + std::to_string(c.Y));
    auto l = fourCells();
    const TZRDisplayPanelRect r = l->GetItem(2)->Rect();
    if (c.Cells < 0) {
      EXPECT_THROW(l->DivideItem(2, c.X, c.Y), std::length_error);
    } else {
      l->DivideItem(2, c.X, c.Y);
    }
    EXPECT_EQ(l->ItemCount(), c.Cells < 0 ? 4 : c.Cells);
    EXPECT_EQ(l->GetItem(2)->Spot(), c.SpotKept);
    EXPECT_EQ(l->SpotCount(), c.SpotKept ? 1 : 0);
    if (c.Cells == 4) EXPECT_FLOAT_EQ(l->GetItem(2)->Rect().Right, r.Right);
  }
}
