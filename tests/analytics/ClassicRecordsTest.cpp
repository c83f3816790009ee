// The classic records krv1gen writes: a frame of its scene carries one record of every classic class under
// that class's detector ID, each builds its info in the frame (objects taken from the tracker record where the
// class names them by ID), and a display detector draws it with every option on without an "Error" line; the
// detector-state tree switches each on with every option; hand-made records from zrdtool JSON replace the
// generated ones by detector ID, frame i taking entry min(i, n - 1).
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRDisplayDetector.h"
#include "analytics/ZRTrackerInfo.h"
#include "analytics/classic/ClassicKinds.h"
#include "tests/TestSupport.h"
#include "tests/analytics/ClassicTestUtil.h"
#include "tests/overlay/PaperTestUtil.h"
#include "tools/krv1gen/ClassicRecords.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace classic_records_test {
using namespace classictest;
using namespace PaperTest;

namespace {

krv1gen::TClassicScene Scene(int AFrame) {
  krv1gen::TClassicScene s{{}, 128, 112, AFrame, AFrame / 10.0};
  s.Objects = {{1001, "Vehicle", 10, 20, 24, 24}, {1002, "Human", 70, 50, 12, 24}};
  return s;
}

// The frame: the scene's tracker record and the classic records.
ZRPtr<IZRData> MotionInfosOf(const krv1gen::TClassicScene &AScene) {
  ZRPtr<IZRData> infos = NewZRData();
  std::vector<std::pair<int64_t, TRect>> objects;
  for (const auto &o : AScene.Objects)
    objects.push_back({o.ID, Rect(AScene.VX(o.X), AScene.VY(o.Y), AScene.VX(o.X + o.W), AScene.VY(o.Y + o.H))});
  infos->WriteZRData(TrackerDetectorID, TrackerRecordOf(objects));
  krv1gen::AddClassicRecords(AScene, *infos);
  return infos;
}

class ClassicRecords : public TPaperDrawTest {};

// A folder of its own for the test's files, removed afterwards.
struct TFolder {
  std::filesystem::path Path = std::filesystem::temp_directory_path() /
                               ("classic_records_" + std::to_string(::getpid()));
  TFolder() { std::filesystem::create_directories(Path); }
  ~TFolder() { std::filesystem::remove_all(Path); }
};

} // namespace

TEST_F(ClassicRecords, EveryClassHasItsRecordAndDrawsWithoutError) {
  const ZRPtr<IZRData> infos = MotionInfosOf(Scene(3));
  std::vector<std::pair<TGUID, ZRPtr<IZRData>>> records;
  for (int32_t i = 0; i < infos->GetCount(); ++i) records.push_back({AnsiStringToGUID(infos->GetName(i)), infos->ReadZRData(i)});
  const ZRPtr<IZRVideoFrame> frame = FrameWith(records);
  ZRPtr<IZRData> states = NewZRData();
  krv1gen::AddClassicDetectorStates(*states);
  test_support::TDebugLog log;
  const TZRMotionInfoRenderingData view = InitRenderingData(TZRDXRect(0, 0, kWidth, kHeight), rt0, false);
  for (const TZRClassicKind *kind : ClassicKinds()) {
    SCOPED_TRACE(kind->Name);
    const TGUID id = krv1gen::ClassicDetectorID(kind->Name);
    ASSERT_NE(id, TGUID{});
    const ZRPtr<IZRMotionInfo> info = frame->GetMotionInfos().GetMotionInfo(id).As<IZRMotionInfo>();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetClassName(), kind->Name);
    // Records with objects name both scene objects, by their own keys or by the tracker's IDs; the plate zooms to
    // the vehicle's plate, the faces are the persons'.
    if (kind->SupportKorviZoom) {
      const std::string name = kind->Name;
      const uint32_t want = name == "AlarmDetectorLicensePlateRecognition" || name == "AlaramDetectorFaceTracker" ? 1 : 2;
      EXPECT_EQ(info->GetKorviFigureCount(), want);
    }
    // The detector state switches every option on.
    ASSERT_TRUE(states->Exists(GUIDToAnsiString(id)));
    std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = CreateDisplayDetectorSettings(kind->Name);
    settings->LoadFromZRData(states->ReadZRData(GUIDToAnsiString(id)));
    // (Settings classes of their own store more than the rows' switches.)
    const ZRPtr<IZRData> saved = settings->SaveToZRData();
    if (!kind->CreateSettings) {
      EXPECT_EQ(saved->GetCount(), int32_t(kind->Settings.size()));
      for (int32_t i = 0; i < saved->GetCount(); ++i) EXPECT_TRUE(saved->ReadBoolean(i)) << saved->GetName(i);
    }
    std::unique_ptr<TZRBaseDisplayDetector> detector = CreateDisplayDetectorForMotionInfo(id, info, -1, DX.get());
    detector->Draw(view, settings.get());
    ExpectRestingStates();
  }
  EXPECT_EQ(log.Count("Error"), 0);
}

TEST(ClassicRecordsFile, OneNodeOrAListOfNodesReplacesRecordsByDetectorID) {
  const TFolder folder;
  const std::filesystem::path &dir = folder.Path;
  const TGUID entry = krv1gen::ClassicDetectorID("AlarmDetectorEntry");
  auto write = [&](const std::string &AName, const std::string &AText) {
    std::ofstream(dir / AName) << AText;
    return (dir / AName).string();
  };
  const std::string node = "[{\"name\": \"" + GUIDToAnsiString(entry) +
                           "\", \"type\": \"ZRData\", \"value\": [{\"name\": \"Class\", \"type\": \"String\", "
                           "\"value\": \"Hand\"}]}]";
  const auto one = krv1gen::LoadRecordsFile(write("one.json", node));
  ASSERT_EQ(one.size(), 1u);
  const auto list = krv1gen::LoadRecordsFile(write("list.json", "[" + node + ", []]"));
  ASSERT_EQ(list.size(), 2u);
  // Frame i takes entry min(i, n - 1).
  EXPECT_EQ(krv1gen::RecordsOfFrame(list, 0), list[0]);
  EXPECT_EQ(krv1gen::RecordsOfFrame(list, 1), list[1]);
  EXPECT_EQ(krv1gen::RecordsOfFrame(list, 7), list[1]);
  EXPECT_EQ(krv1gen::RecordsOfFrame(one, 7), one[0]);
  EXPECT_FALSE(krv1gen::RecordsOfFrame({}, 0));

  ZRPtr<IZRData> infos = MotionInfosOf(Scene(0));
  const int32_t count = infos->GetCount();
  krv1gen::ApplyRecords(one[0], *infos);
  EXPECT_EQ(infos->GetCount(), count);
  EXPECT_EQ(infos->ReadZRData(GUIDToAnsiString(entry))->ReadString("Class", ""), "Hand");

  EXPECT_THROW(krv1gen::LoadRecordsFile(write("bad.json", "{\"a\": 1}")), std::runtime_error);
  EXPECT_THROW(krv1gen::LoadRecordsFile(write("broken.json", "[")), std::runtime_error);
  EXPECT_THROW(krv1gen::LoadRecordsFile((dir / "missing.json").string()), std::runtime_error);
}

} // namespace classic_records_test
