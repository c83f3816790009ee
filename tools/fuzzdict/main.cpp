// fuzzdict: writes the libFuzzer dictionaries of the fuzz programs that read records and settings, from what the
// code knows at run time, so that a class or key added to the code lands in them.
//
//   fuzzdict records|settings|viewer|layer
//
// The words come from the tables and from the readers themselves, never from the source text:
//   - the class registry: every registered class name, the metadata class names of the family table and of the
//     recording generator's records, every class's interface GUID;
//   - the detector IDs the code knows: the tracker's, the privacy masks', and those the recording generator
//     keeps its records under;
//   - the item names the readers ask for: a name watch on the structured-data containers (SetZRDataNameWatch)
//     notes every name asked for while the readers run over the generator's records of every registered class.
//     "records": a frame built from each frame record of those records, every info of the frame made, the
//     codec's detectors updated with them, and every event-info parser run over each record; "settings": every
//     family's settings loaded from each detector-state node the generator writes, and the codec's detectors
//     loaded from the detector-state file of them; "viewer": the export descriptor's reader;
//   - "layer": the commands of the custom layer language, from its table (a command with the space before its
//     arguments, and after the separator before it).
// Inputs are stream-form trees (item := type character, name length byte, name, payload length Int32,
// payload): each name is a word as it is and with its length byte before it (so that it may replace or add an
// item's name), a class name is also a whole "Class" item, a GUID also its 16 bytes as a GUID item holds them,
// and the version numbers whole "Version" items.
//
// The checked-in dictionaries (fuzz/dict/) are this program's output; the test fuzzdict.current compares them
// with what the built program writes, and scripts/fuzz_dicts.sh writes them again.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRAnalyticsNames.h"
#include "analytics/ZRAnalyticsUnits.h"
#include "analytics/ZRDisplayDetector.h"
#include "analytics/ZRMotionInfo.h"
#include "analytics/ZRTrackerInfo.h"
#include "analytics/classic/ZRCustomRenderInfo.h"
#include "analytics/classic/ZREventInfoParser.h"
#include "codec/ZRCodecDetectors.h"
#include "display/ZRDisplayRegistration.h"
#include "runtime/ZRRuntimeUnits.h"
#include "runtime/ZRSysUtilsEnv.h"
#include "runtime/data/ZRData.h"
#include "tools/krv1gen/ClassicRecords.h"
#include "tools/krv1gen/SecondRecords.h"
#include "video/ZRVideoMonitoring.h"
#include "video/ZRVideoUnits.h"
#include "viewer/ZRExportDescriptor.h"

namespace {

// ---- The names asked for ------------------------------------------------------------------------------------

std::mutex gWatchedLock;
std::set<std::string> *gWatched = nullptr;

void NoteName(std::string_view AName) {
  std::lock_guard g(gWatchedLock);
  if (gWatched) gWatched->emplace(AName);
}

// The names the readers ask for while AReaders runs.
std::set<std::string> NamesAskedBy(const std::function<void()> &AReaders) {
  std::set<std::string> names;
  {
    std::lock_guard g(gWatchedLock);
    gWatched = &names;
  }
  SetZRDataNameWatch(&NoteName);
  try {
    AReaders();
  } catch (...) {
    SetZRDataNameWatch(nullptr);
    throw;
  }
  SetZRDataNameWatch(nullptr);
  std::lock_guard g(gWatchedLock);
  gWatched = nullptr;
  return names;
}

// ---- The generator's records --------------------------------------------------------------------------------

krv1gen::TClassicScene Scene() {
  krv1gen::TClassicScene s{{}, 128, 112, 3, 0.3};
  s.Objects = {{1001, "Vehicle", 10, 20, 24, 24}, {1002, "Human", 70, 50, 12, 24}};
  return s;
}

// A tracker record of the scene's objects, as the recordings carry it.
ZRPtr<IZRData> TrackerRecord(const krv1gen::TClassicScene &AScene) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "Tracker");
  ZRPtr<IZRData> figures = record->WriteZRData("Data")->WriteZRData("TrackInfo")->WriteZRData("Figures");
  for (const krv1gen::TSceneObject &o : AScene.Objects) {
    ZRPtr<IZRData> node = figures->AddZRData();
    node->WriteInt64("ID", o.ID);
    node->WriteString("Type", o.Type);
    ZRPtr<IZRData> box = node->WriteZRData("BoundingBox");
    box->WriteInteger("X1", AScene.VX(o.X));
    box->WriteInteger("Y1", AScene.VY(o.Y));
    box->WriteInteger("X2", AScene.VX(o.X + o.W));
    box->WriteInteger("Y2", AScene.VY(o.Y + o.H));
    node->WriteString("FigureState", "active");
    node->WriteBoolean("Tracked", true);
  }
  return record;
}

// The "MotionInfos" nodes of the generator: the classic records beside a tracker record, and the version-2.0
// records (their own tracker among them).
std::vector<ZRPtr<IZRData>> GeneratorInfos() {
  const krv1gen::TClassicScene scene = Scene();
  ZRPtr<IZRData> classic = NewZRData(), second = NewZRData();
  classic->WriteZRData(TrackerDetectorID, TrackerRecord(scene));
  krv1gen::AddClassicRecords(scene, *classic);
  krv1gen::AddMoreClassicRecords(scene, *classic);
  krv1gen::AddSecondRecords(scene, *second);
  return {classic, second};
}

ZRPtr<IZRData> GeneratorStates() {
  ZRPtr<IZRData> states = NewZRData();
  krv1gen::AddClassicDetectorStates(*states);
  krv1gen::AddMoreClassicDetectorStates(*states);
  krv1gen::AddSecondDetectorStates(*states);
  return states;
}

ZRPtr<IZRVideoFrame> FrameOf(const ZRPtr<IZRData> &AInfos) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteZRData("MotionInfos", AInfos->Clone());
  TGUID site, camera;
  return CreateVideoFrameFromZRData(GetVideoFramePool(), record, site, camera, nullptr, 0, -1, false, 0, 0, 0.0,
                                    nullptr);
}

// ---- The words ----------------------------------------------------------------------------------------------

// The words of one dictionary, each once, in the order first added within its group.
class TWords {
public:
  void Add(const std::string &AWord) {
    if (!AWord.empty() && FSeen.insert(AWord).second) FWords.push_back(AWord);
  }
  // A name as it is and with its length byte (names over 255 bytes have no stream form).
  void AddName(const std::string &AName) {
    Add(AName);
    if (!AName.empty() && AName.size() <= 255) Add(std::string(1, char(AName.size())) + AName);
  }
  // A whole stream-form item: type character, name, payload.
  void AddItem(char AType, const std::string &AName, const std::string &APayload) {
    std::string item(1, AType);
    item += char(AName.size());
    item += AName;
    for (int i = 0; i < 4; ++i) item += char((APayload.size() >> (8 * i)) & 0xFF);
    Add(item + APayload);
  }
  void AddGUID(const TGUID &AID) {
    AddName(GUIDToAnsiString(AID));
    std::string bytes(16, '\0');
    for (int i = 0; i < 4; ++i) bytes[size_t(i)] = char(AID.D1 >> (8 * i));
    for (int i = 0; i < 2; ++i) bytes[size_t(4 + i)] = char(AID.D2 >> (8 * i));
    for (int i = 0; i < 2; ++i) bytes[size_t(6 + i)] = char(AID.D3 >> (8 * i));
    for (int i = 0; i < 8; ++i) bytes[size_t(8 + i)] = char(AID.D4[i]);
    Add(bytes);
  }
  void AddClassName(const std::string &AName) {
    AddName(AName);
    AddItem('S', "Class", AName);
  }
  void Write(std::ostream &AOut, const char *AKind) const {
    AOut << "# The libFuzzer dictionary \"" << AKind << "\", written by tools/fuzzdict (scripts/fuzz_dicts.sh writes\n"
         << "# it again) from the tables of the code and the names its readers ask for.\n";
    for (const std::string &w : FWords) {
      AOut << '"';
      for (unsigned char c : w) {
        if (c == '"' || c == '\\') AOut << '\\' << c;
        else if (c >= 0x20 && c < 0x7F) AOut << c;
        else {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          AOut << hex;
        }
      }
      AOut << "\"\n";
    }
  }

private:
  std::set<std::string> FSeen;
  std::vector<std::string> FWords;
};

// Class names, detector IDs and class GUIDs: what every record dictionary holds.
void AddRegistryWords(TWords &AWords, const std::vector<ZRPtr<IZRData>> &AInfos) {
  TZRMotionInfoClassList &classes = MotionInfoClasses();
  for (int32_t i = 0; i < classes.GetCount(); ++i) AWords.AddClassName(classes.GetItem(i));
  for (const TZRAnalyticsFamily &family : AnalyticsFamilies()) AWords.AddClassName(family.Name);
  // The wire names of the versioned classes, as the generator's records carry them.
  for (const ZRPtr<IZRData> &infos : AInfos)
    for (int32_t i = 0; i < infos->GetCount(); ++i) {
      ZRPtr<IZRData> copy = infos->ReadZRData(i)->Clone();
      AWords.AddClassName(copy->ReadString("Class", ""));
    }
  for (const uint32_t version : {ZRMotionInfoVersion10, uint32_t(0x00020000)}) {
    std::string payload;
    for (int i = 0; i < 4; ++i) payload += char((version >> (8 * i)) & 0xFF);
    AWords.AddItem('I', "Version", payload);
  }
  AWords.AddGUID(TrackerDetectorID);
  AWords.AddGUID(PrivacyMaskDetectorID);
  for (const ZRPtr<IZRData> &infos : AInfos)
    for (int32_t i = 0; i < infos->GetCount(); ++i) AWords.AddGUID(AnsiStringToGUID(infos->GetName(i)));
  for (int32_t i = 0; i < classes.GetCount(); ++i) AWords.AddGUID(classes.GetObject(i)->InterfaceID);
}

void AddNames(TWords &AWords, const std::set<std::string> &ANames) {
  for (const std::string &name : ANames) AWords.AddName(name);
}

// The record readers: frames, their infos, the codec's detectors over them, the event-info parsers.
std::set<std::string> RecordNames(const std::vector<ZRPtr<IZRData>> &AInfos) {
  return NamesAskedBy([&] {
    // A frame record without items: every key the frame's reader asks for.
    TGUID site, camera;
    CreateVideoFrameFromZRData(GetVideoFramePool(), NewZRData(), site, camera, nullptr, 0, -1, false, 0, 0, 0.0,
                               nullptr);
    TZRCodecDetectors detectors;
    for (const ZRPtr<IZRData> &infos : AInfos) {
      const ZRPtr<IZRVideoFrame> frame = FrameOf(infos);
      TZRVideoFrameMotionInfos list = frame->GetMotionInfos();
      for (int32_t i = 0; i < list.MotionInfoCount(); ++i) list.GetMotionInfoByIndex(i);
      detectors.UpDateDetectors(0, list, nullptr);
      TZREventInfoParserList &parsers = EventInfoParsers();
      for (int32_t p = 0; p < parsers.GetCount(); ++p)
        for (int32_t code = -128; code < 128; ++code) {
          parsers.GetObject(p)->ReadText(code, NewZRData());
          for (int32_t i = 0; i < infos->GetCount(); ++i) parsers.GetObject(p)->ReadText(code, infos->ReadZRData(i));
        }
    }
  });
}

// The settings readers: every family's settings over every detector-state node, the codec's detector states.
std::set<std::string> SettingsNames(const std::vector<ZRPtr<IZRData>> &AInfos, const ZRPtr<IZRData> &AStates) {
  return NamesAskedBy([&] {
    for (const TZRAnalyticsFamily &family : AnalyticsFamilies()) {
      std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = CreateDisplayDetectorSettings(family.Name);
      settings->LoadFromZRData(NewZRData());
      for (int32_t i = 0; i < AStates->GetCount(); ++i) settings->LoadFromZRData(AStates->ReadZRData(i));
    }
    ZRPtr<IZRData> file = NewZRData();
    file->WriteZRData("DetectorStates", AStates->Clone());
    TZRCodecDetectors detectors;
    detectors.LoadDetectorStates(file);
    for (const ZRPtr<IZRData> &infos : AInfos) {
      const ZRPtr<IZRVideoFrame> frame = FrameOf(infos);
      TZRVideoFrameMotionInfos list = frame->GetMotionInfos();
      detectors.UpDateDetectors(0, list, nullptr);
    }
    detectors.SaveDetectorStates();
  });
}

std::set<std::string> ViewerNames() {
  return NamesAskedBy([] {
    ZRPtr<IZRData> descriptor = NewZRData();
    descriptor->WriteZRData("Files")->AddZRData()->WriteText("FileName", "camera1.avi");
    ReadExportDescriptor(NewZRData());
    ReadExportDescriptor(descriptor);
  });
}

int Run(const std::string &AKind) {
  const std::vector<ZRPtr<IZRData>> infos = GeneratorInfos();
  TWords words;
  if (AKind == "records") {
    AddRegistryWords(words, infos);
    AddNames(words, RecordNames(infos));
  } else if (AKind == "settings") {
    const ZRPtr<IZRData> states = GeneratorStates();
    for (int32_t i = 0; i < states->GetCount(); ++i) words.AddGUID(AnsiStringToGUID(states->GetName(i)));
    words.AddGUID(TrackerDetectorID);
    words.AddGUID(PrivacyMaskDetectorID);
    for (const TZRAnalyticsFamily &family : AnalyticsFamilies()) words.AddClassName(family.Name);
    AddNames(words, SettingsNames(infos, states));
  } else if (AKind == "viewer") {
    AddNames(words, ViewerNames());
  } else if (AKind == "layer") {
    for (const TZRLayerCommandName &command : LayerCommandNames()) {
      words.Add(command.Name);
      words.Add(std::string(command.Name) + " ");
      words.Add(std::string(";") + command.Name + " ");
    }
  } else {
    std::cerr << "usage: fuzzdict records|settings|viewer|layer\n";
    return 2;
  }
  words.Write(std::cout, AKind.c_str());
  return std::cout.good() ? 0 : 1;
}

} // namespace

// The units start as in every program that links them, in the codec library's order.
int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzzdict records|settings|viewer|layer\n";
    return 2;
  }
  InitializeRuntimeUnits();
  RegisterVideoUnits();
  RegisterDisplayUnits();
  RegisterAnalyticsUnits();
  int result = 1;
  try {
    result = Run(argv[1]);
  } catch (const std::exception &e) {
    std::cerr << "fuzzdict: " << e.what() << "\n";
  }
  UnregisterAnalyticsUnits();
  UnregisterDisplayUnits();
  UnregisterVideoUnits();
  FinalizeRuntimeUnits();
  return result;
}
