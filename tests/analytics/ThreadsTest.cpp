// What a second thread can hold of the analytics objects, destroyed while it holds it: the OSD layer settings'
// node store (the "OSD Layers" dialog's side), the custom layer settings (a layer picker shown from a menu item,
// and a thread inside the settings' lock), and a frame's infos asked for on two threads while the frame goes.
// The font caches and the TCP event receiver are not here: a cache belongs to the rendering thread's detector,
// and the receiver only draws its record's text (it listens on nothing).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "analytics/ZRTrackerInfo.h"
#include "analytics/classic/ZRCustomRenderInfo.h"
#include "analytics/second/ZRPelluxOSDDisplayDetector.h"
#include "tests/analytics/ClassicTestUtil.h"
#include "tests/analytics/FakeInfo.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace analytics_threads_test {
using namespace classictest;

namespace {

// Polls until AReady answers true, for at most a generous deadline; false when it never did.
template <class F> bool WaitFor(F AReady) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!AReady()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

} // namespace

// The dialog's thread holds the node store and its lock while the settings that made it go on another thread:
// the store lives on, the dialog's edits under the lock and its release afterwards are sound.
TEST(AnalyticsThreads, TheOSDNodeStoreOutlivesItsSettingsWhileTheDialogHoldsIt) {
  auto settings = std::make_unique<TZRPelluxOSDDisplayDetectorSettings>();
  ZRPtr<IZRData> nodes = NewZRData();
  for (const char *id : {"A*", "A*B*"}) {
    ZRPtr<IZRData> node = nodes->AddZRData();
    node->WriteString("ID", id);
    node->WriteString("Name", id);
  }
  ZRPtr<IZRData> saved = NewZRData();
  saved->WriteZRData("Nodes", nodes);
  settings->LoadFromZRData(saved);
  std::atomic<bool> held{false}, gone{false};
  int32_t count = -1;
  std::thread dialog([store = settings->Nodes(), &held, &gone, &count]() mutable {
    store->Lock();
    held = true;
    WaitFor([&] { return gone.load(); });
    for (int32_t i = 0; i < store->Count(); ++i) store->Node(i).SetVisible(true);
    count = store->Count();
    store->Unlock();
    store = nullptr;
  });
  ASSERT_TRUE(WaitFor([&] { return held.load(); }));
  settings.reset();
  gone = true;
  dialog.join();
  EXPECT_EQ(count, 2);
}

// A layer picker runs on the menu's thread while the settings it was opened for go on another: the choice is
// kept nowhere and nothing freed is touched.
TEST(AnalyticsThreads, CustomLayerSettingsGoingWhileTheirPickerRunsKeepNothing) {
  auto settings = std::make_unique<TZRCustomRenderDisplayDetectorSettings>();
  settings->FLayerStates = {{"Scene", 0}};
  std::atomic<bool> picking{false}, gone{false};
  SetCustomRenderLayersPicker([&](const std::string &, TZRNameStates &AStates) {
    picking = true;
    WaitFor([&] { return gone.load(); });
    AStates = {{"Scene", 1}, {"More", 1}};
    return true;
  });
  ZRPtr<TZRInterfaceList> items = NewInterfaceList();
  TZRCustomRenderDisplayDetector detector(TGUID{}, nullptr, -1, nullptr);
  detector.OnCollectOSDItems(CreateRootDropDownItem("", 0, false, nullptr), *items, settings.get());
  ASSERT_EQ(items->GetCount(), 3);
  const ZRPtr<IZRDisplayDropDownMenu> layers = items->GetItem(TZRCustomRenderDisplayDetector::idLayers).As<IZRDisplayDropDownMenu>();
  std::thread menu([&] { layers->OnClick(); });
  ASSERT_TRUE(WaitFor([&] { return picking.load(); }));
  settings.reset();
  gone = true;
  menu.join();
  SetCustomRenderLayersPicker(nullptr);
}

// The settings go while another thread is inside their lock: they wait for it, and what it wrote was written
// into settings still alive.
TEST(AnalyticsThreads, CustomLayerSettingsWaitForAThreadInsideTheirLock) {
  auto settings = std::make_unique<TZRCustomRenderDisplayDetectorSettings>();
  std::atomic<bool> held{false}, destroying{false};
  std::thread holder([&, s = settings.get()] {
    std::unique_lock g(s->Lock());
    held = true;
    WaitFor([&] { return destroying.load(); });
    s->FOSDStates.emplace_back("Written while held", 1);
  });
  ASSERT_TRUE(WaitFor([&] { return held.load(); }));
  destroying = true;
  settings.reset(); // waits for the holder
  holder.join();
}

// A frame's version-2.0 info (which looks the frame's tracker up while it is made) asked for on two threads at
// once: both get the one info, and the frame going while a thread still holds it leaves the info whole.
TEST(AnalyticsThreads, AFramesInfosAskedForOnTwoThreadsWhileTheFrameGoes) {
  ZRPtr<IZRData> tracker = NewZRData();
  tracker->WriteString("Class", "Tracker");
  ZRPtr<IZRData> data = tracker->WriteZRData("Data");
  data->WriteInteger("Version", 0x00020000);
  ZRPtr<IZRData> figure = data->WriteZRData("Figures")->AddZRData();
  figure->WriteInt64("Id", 7);
  figure->WriteString("Type", "Human");
  ZRPtr<IZRData> box = figure->WriteZRData("BoundingBox");
  box->WriteInteger("X1", 100), box->WriteInteger("Y1", 100), box->WriteInteger("X2", 900), box->WriteInteger("Y2", 900);
  ZRPtr<IZRData> entry = NewZRData();
  entry->WriteString("Class", "AlarmDetectorEntry");
  ZRPtr<IZRData> d = entry->WriteZRData("Data");
  d->WriteInteger("Version", 0x00020000);
  d->WriteZRData("Figures")->AddZRData()->WriteInt64("Id", 7);
  const TGUID entryID = TGUID::Parse("{B0000000-0000-4000-8000-00000000E201}");
  for (int round = 0; round < 20; ++round) {
    ZRPtr<IZRVideoFrame> frame = FrameWith({{TrackerDetectorID, tracker}, {entryID, entry}});
    std::atomic<int> ready{0};
    ZRPtr<IZRMotionInfo> got[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t)
      threads[t] = std::thread([&, t, f = frame] {
        ++ready;
        WaitFor([&] { return ready.load() == 2; });
        got[t] = f->GetMotionInfos().GetMotionInfo(entryID).As<IZRMotionInfo>();
      });
    frame = nullptr;
    for (auto &t : threads) t.join();
    ASSERT_TRUE(got[0]);
    EXPECT_EQ(got[0].Get(), got[1].Get());
    EXPECT_EQ(got[0]->GetKorviFigureCount(), 1u);
  }
}

} // namespace analytics_threads_test
