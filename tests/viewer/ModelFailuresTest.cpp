// The widget-free model when allocations fail: every operation of a layout and of its cells that can allocate
// either completes or raises with the layout as it was, and the reads of an export descriptor, of the INI text and
// of the command line either give their whole result or raise. Under AddressSanitizer nothing a failed run made
// is left behind.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/AllocFailure.h"
#include "viewer/ZRExportDescriptor.h"
#include "viewer/ZRLayout.h"
#include "viewer/ZRPredefinedLayouts.h"
#include "viewer/ZRViewerSettings.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace model_failures_test {
using test_support::ExpectFailedAllocationsChangeNothing;
using test_support::ForEachAllocationFailure;
using test_support::TFailNthAllocation;

namespace {

// Everything a layout holds, written out: its own values, its spot list, each cell and the previous layout.
std::string LayoutState(const TZRLayout &ALayout) {
  std::ostringstream s;
  s << ALayout.ID().ToString() << " '" << ALayout.Name() << "' " << ALayout.Aspect() << ' ' << ALayout.Vertical()
    << " spot " << ALayout.CurrentSpot() << " spots";
  for (const int32_t i : ALayout.Spots()) s << ' ' << i;
  for (const TZRLayoutItem *c : ALayout) {
    const TZRDisplayPanelRect &r = c->Rect();
    s << " | " << r.Left << ',' << r.Top << ',' << r.Right << ',' << r.Bottom << ' ' << c->Empty() << ' '
      << c->SiteID().ToString() << ' ' << c->CameraID().ToString() << ' ' << c->Spot() << c->SpotEnable() << ' '
      << c->SpotShowIndex() << ' ' << c->SpotPrevPanelIndex() << ' ' << c->PanelIndex() << ' '
      << c->ExtensionPanelIndex() << ' ' << (c->Info() ? c->Info()->GetCount() : 0);
  }
  s << " previous " << ALayout.HasPreviousLayout();
  if (ALayout.PreviousLayout()) s << " {" << LayoutState(*ALayout.PreviousLayout()) << '}';
  return s.str();
}

// A small layout: four cells of a 2 x 2 division, the second a spot with a camera and data of its own, and a
// previous layout of one cell.
std::unique_ptr<TZRLayout> SmallLayout(const char *AName = "four") {
  auto layout = std::make_unique<TZRLayout>(4.0f / 3.0f, false);
  layout->SetName(AName);
  auto cell = std::make_unique<TZRLayoutItem>(layout.get(), nullptr, 0);
  cell->SetRect({0, 0, 1, 1});
  layout->AddItem(std::move(cell));
  layout->DivideItem(0, 2, 2);
  for (int32_t i = 0; i < layout->ItemCount(); ++i) layout->GetItem(i)->SetPanelIndex(i);
  TZRLayoutItem *second = layout->GetItem(1);
  second->SetSpot(true);
  second->SetSpotEnable(true);
  second->SetCameraID(NewLayoutGUID());
  second->Info()->WriteString("Note", "kept");
  TZRLayout previous(1.0f, true);
  previous.AddItem(std::make_unique<TZRLayoutItem>(&previous, nullptr, 0));
  layout->SetPreviuseLayout(&previous);
  return layout;
}

} // namespace

// Each mutating operation of a layout, walked through its allocations on one small layout: a run that raises
// leaves every value, cell and spot as it was; the last run completes as the operation should.
TEST(ModelFailures, ALayoutOperationThatRunsOutOfMemoryChangesNothing) {
  const auto other = SmallLayout("other");
  other->DivideItem(3, 1, 2);
  const ZRPtr<IZRData> otherForm = other->SaveToZRData();
  struct TCase {
    const char *What;
    std::function<void(TZRLayout &)> Prepare; // before the walk, allocating freely
    std::function<void(TZRLayout &)> Operation;
    std::function<void(const TZRLayout &)> Done; // what holds once it has completed
  };
  const TCase cases[] = {
      {"a load", nullptr, [&](TZRLayout &L) { L.LoadFromZRData(otherForm); },
       [&](const TZRLayout &L) { EXPECT_EQ(LayoutState(L), LayoutState(*other)); }},
      {"an assignment", nullptr, [&](TZRLayout &L) { L.Assign(other.get()); },
       [&](const TZRLayout &L) { EXPECT_EQ(LayoutState(L), LayoutState(*other)); }},
      {"a previous layout given", nullptr, [&](TZRLayout &L) { L.SetPreviuseLayout(other.get()); },
       [&](const TZRLayout &L) { EXPECT_EQ(LayoutState(*L.PreviousLayout()), LayoutState(*other)); }},
      {"a first previous layout", [](TZRLayout &L) { L.SetPreviuseLayout(nullptr); },
       [&](TZRLayout &L) { L.SetPreviuseLayout(other.get()); },
       [&](const TZRLayout &L) { EXPECT_TRUE(L.HasPreviousLayout()); }},
      {"a cell that is a spot added", nullptr,
       [](TZRLayout &L) {
         ZRPtr<IZRData> form = NewZRData();
         form->WriteBoolean("Spot", true);
         L.AddItem(std::make_unique<TZRLayoutItem>(&L, form, 9));
       },
       [](const TZRLayout &L) {
         EXPECT_EQ(L.ItemCount(), 5);
         EXPECT_EQ(L.Spots(), (std::vector<int32_t>{1, 9}));
       }},
      {"a cell made a spot", nullptr, [](TZRLayout &L) { L.GetItem(2)->SetSpot(true); },
       [](const TZRLayout &L) { EXPECT_EQ(L.Spots(), (std::vector<int32_t>{1, 2})); }},
      {"a division", nullptr, [](TZRLayout &L) { L.DivideItem(1, 3, 2); },
       [](const TZRLayout &L) {
         EXPECT_EQ(L.ItemCount(), 9);
         EXPECT_TRUE(L.Spots().empty());
       }},
      {"a collapse", nullptr, [](TZRLayout &L) { L.CollapseItem(0); },
       [](const TZRLayout &L) {
         ASSERT_EQ(L.ItemCount(), 1);
         EXPECT_FLOAT_EQ(L.GetItem(0)->Rect().Right, 1);
         EXPECT_FLOAT_EQ(L.GetItem(0)->Rect().Bottom, 1);
       }},
      {"a cell loaded", nullptr, [&](TZRLayout &L) { L.GetItem(0)->LoadFromZRData(other->GetItem(4)->SaveToZRData()); },
       [&](const TZRLayout &L) { EXPECT_FLOAT_EQ(L.GetItem(0)->Rect().Bottom, other->GetItem(4)->Rect().Bottom); }},
      {"a cell assigned", nullptr, [](TZRLayout &L) { L.GetItem(0)->Assign(*L.GetItem(1)); },
       [](const TZRLayout &L) { EXPECT_EQ(L.GetItem(0)->CameraID(), L.GetItem(1)->CameraID()); }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    const auto layout = SmallLayout();
    if (c.Prepare) c.Prepare(*layout);
    const std::string before = LayoutState(*layout);
    const uint64_t failures = ExpectFailedAllocationsChangeNothing(
        [&] { c.Operation(*layout); }, [&] { ASSERT_EQ(LayoutState(*layout), before); });
    // Under a sanitizer only operator new fails, and the structured data's own blocks come from malloc.
    if (test_support::alloc_failure::FailsMalloc())
      EXPECT_GT(failures, 0u) << "the operation allocates nothing: the walk shows nothing";
    c.Done(*layout);
  }
}

// Making a layout (from its stored form, a copy, a bitmap) either gives the whole layout or raises; and a layout
// that saves itself is left as it was whatever fails.
TEST(ModelFailures, MakingOrSavingALayoutGivesItWholeOrRaises) {
  const auto source = SmallLayout();
  const std::string whole = LayoutState(*source);
  const ZRPtr<IZRData> form = source->SaveToZRData();
  const std::vector<uint32_t> pixels = {0xFFFFFF, 0, 0xFFFFFF, 0xFFFFFF};
  const struct {
    const char *What;
    std::function<std::unique_ptr<TZRLayout>()> Make;
    std::function<void(const TZRLayout &)> Check;
  } cases[] = {
      {"from its form", [&] { return std::make_unique<TZRLayout>(form); },
       [&](const TZRLayout &L) { EXPECT_EQ(LayoutState(L), whole); }},
      {"a copy", [&] { return std::make_unique<TZRLayout>(source.get()); },
       [&](const TZRLayout &L) { EXPECT_EQ(LayoutState(L), whole); }},
      {"from a bitmap", [&] { return TZRLayout::CreateFromBitmap(pixels, 2, 2); },
       [](const TZRLayout &L) { EXPECT_EQ(L.ItemCount(), 3); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    const uint64_t failures = ForEachAllocationFailure([&](uint64_t AN) {
      std::unique_ptr<TZRLayout> made;
      bool raised = false, hit;
      {
        TFailNthAllocation f(AN);
        try {
          made = c.Make();
        } catch (const std::exception &) {
          raised = true;
        }
        hit = f.Hit();
      }
      EXPECT_TRUE(!raised || hit) << "raised without a failed allocation, at N = " << AN;
      if (made) c.Check(*made);
      return hit;
    });
    EXPECT_GT(failures, 0u);
  }
  ExpectFailedAllocationsChangeNothing([&] { source->SaveToZRData(); },
                                       [&] { ASSERT_EQ(LayoutState(*source), whole); });
}

// The predefined layouts come all nine or none: a build that runs out of memory leaves none (and no pointer to a
// layout it freed), so the next build makes them all.
TEST(ModelFailures, APredefinedLayoutsBuildThatRunsOutOfMemoryLeavesNone) {
  auto counts = [] {
    std::vector<size_t> r;
    for (int32_t n = 1; n <= 4; ++n) r.push_back(PredefinedLayouts(n).size());
    return r;
  };
  const std::vector<size_t> none{0, 0, 0, 0}, all{1, 2, 3, 3};
  const uint64_t failures = ForEachAllocationFailure([&](uint64_t AN) {
    FreePredefinedLayouts();
    bool raised = false, hit;
    {
      TFailNthAllocation f(AN);
      try {
        CreatePredefinedLayouts();
      } catch (const std::exception &) {
        raised = true;
      }
      hit = f.Hit();
    }
    EXPECT_EQ(counts(), raised ? none : all) << "at N = " << AN;
    CreatePredefinedLayouts();
    EXPECT_EQ(counts(), all) << "built again after N = " << AN;
    for (int32_t n = 1; n <= 4; ++n)
      for (const TZRLayout *l : PredefinedLayouts(n)) EXPECT_EQ(l->ItemCount(), n);
    return hit;
  });
  EXPECT_GT(failures, 0u);
  FreePredefinedLayouts();
}

// The reads of what the viewer is given (an export descriptor's node, the INI text, the command line) either give
// their whole result or raise: never part of the files, the first part of a setting or a file to open that is
// not the one named.
TEST(ModelFailures, TheReadsOfTheViewersInputsGiveTheirWholeResultOrRaise) {
  ZRPtr<IZRData> descriptor = NewZRData();
  descriptor->WriteZRData("Interval")->WriteUTCTime("Start", 7);
  ZRPtr<IZRData> files = descriptor->WriteZRData("Files");
  for (const char *name : {"a.avi", "../out.avi", "sub/b.avi"}) files->AddZRData()->WriteString("FileName", name);
  files->AddZRData();
  const struct {
    const char *What;
    std::function<std::string()> Read; // the result, written out
    std::string Whole;
  } cases[] = {
      {"a descriptor",
       [&] {
         const TZRExportDescriptor d = ReadExportDescriptor(descriptor);
         std::string r = std::to_string(d.StartTime) + " " + std::to_string(d.Unnamed) + " " + d.Lacks;
         for (const std::string &f : d.Files) r += " +" + f;
         for (const std::string &f : d.Dropped) r += " -" + f;
         return r;
       },
       "7 1  +a.avi +sub/b.avi -../out.avi"},
      {"a descriptor that names nothing",
       [] { return ReadExportDescriptor(NewZRData()).Lacks; }, "It has no list of recordings (\"Files\")."},
      {"the INI text",
       [] {
         const TZRViewerSettings s =
             ParseViewerIni("[renderer]\r\ndefaultrenderer = vmr9-windowless\r\n[Experimental]\nShowStepControls=$101\n");
         return s.RendererChoice + " " + std::to_string(s.ShowStepControlsFlag);
       },
       "VMR9-WINDOWLESS 1"},
      {"the command line",
       [] {
         const TZRViewerCommandLine l = ParseViewerCommandLine({"/recordings/a long name.avi", "/filters"});
         return std::to_string(l.CanShowFiltersButton) + " '" + l.FileToOpen + "'";
       },
       "1 ''"},
      {"the file to open",
       [] { return ParseViewerCommandLine({"/recordings/a long name of a file.avi"}).FileToOpen; },
       "/recordings/a long name of a file.avi"},
      {"the codec library's name", [] { return CodecLibraryName("KorvaneCompanyName").value_or("none"); },
       "KorvaneCompanyNameVideoCodec.so"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_EQ(c.Read(), c.Whole);
    const uint64_t failures = ForEachAllocationFailure([&](uint64_t AN) {
      std::string got;
      bool raised = false, hit;
      {
        TFailNthAllocation f(AN);
        try {
          got = c.Read();
        } catch (const std::exception &) {
          raised = true;
        }
        hit = f.Hit();
      }
      EXPECT_TRUE(!raised || hit) << "raised without a failed allocation, at N = " << AN;
      if (!raised) {
        EXPECT_EQ(got, c.Whole) << "at N = " << AN;
      }
      return hit;
    });
    EXPECT_GT(failures, 0u);
  }
}

} // namespace model_failures_test
