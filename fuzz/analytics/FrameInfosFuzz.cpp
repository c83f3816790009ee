// A frame's analytics infos kept under any detector ID: the records of a frame, each under an ID the input
// picks (the tracker's, the privacy masks', one a recording keeps a class under, an earlier record's, a few
// others or any 16 bytes), of a class and with contents the input picks (the recording generator's record of a
// registered class, any stream-form tree, nothing, or an earlier record's very node). The frame's infos are
// then asked for by detector ID, by index and by class, in any order and again, by the codec's detectors (which
// draw them) and by every display detector, also from a second thread while the first asks. While an info is
// made, the factory may do what the input picks to the frame: ask for another entry, replace one, add one.
//
// Rules, after every call:
//   - no sanitizer report and no hang (an info that asks for itself through any chain of records ends);
//   - once a look-up gave an entry's info, every later look-up of that entry gives the same object, from either
//     thread (while the frame's entries are not replaced or added to);
//   - a detector's info by ID is the info of its first entry by index; a walk by class finds exactly the
//     entries whose info is of that class;
//   - an info is of the class its record asks for, and that class is registered;
//   - the count of entries and of IDs is the count of records kept;
//   - after the codec's detectors met the frame, the detector of an ID whose record is not empty holds that
//     ID's info; after every draw the device is at rest;
//   - a host's own list of infos (entries added, updated, cleared, named, saved, with a lock and a frame
//     handler of the program's that gives a frame, none, raises or changes the list) keeps the entries a model
//     of it says, answers their names, saves exactly the listed detectors' records, and a call that raised
//     changes nothing; a call must be taken but for its failed allocation or the handler's raise; emptying a
//     copy of the frame's list leaves the frame's entries.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRAnalyticsNames.h"
#include "analytics/ZRDisplayDetector.h"
#include "analytics/ZRMotionInfo.h"
#include "analytics/ZRTrackerInfo.h"
#include "codec/ZRCodecDetectors.h"
#include "fuzz/analytics/RecordFrame.h"
#include "fuzz/calls/CallFuzz.h"
#include "runtime/ZRSysUtilsEnv.h"
#include "tools/krv1gen/ClassicRecords.h"
#include "tools/krv1gen/SecondRecords.h"

using namespace callfuzz;

namespace {

constexpr int32_t kW = 96, kH = 72;
constexpr int kMaxRecords = 8;
constexpr int kMaxCalls = 64;

// ---- What the input picks from ----------------------------------------------------------------------------

struct TTemplate {
  TGUID ID;               // the detector the recording keeps the class under
  ZRPtr<IZRData> Record;  // the generator's record of the class
};

// The generator's record of every class it writes (the classic ones beside a tracker record, the version-2.0
// ones), made once.
const std::vector<TTemplate> &Templates() {
  static const std::vector<TTemplate> *const all = [] {
    auto *out = new std::vector<TTemplate>();
    krv1gen::TClassicScene scene{{}, kW, kH, 3, 0.3};
    scene.Objects = {{1001, "Vehicle", 10, 20, 24, 24}, {1002, "Human", 50, 30, 12, 24}};
    ZRPtr<IZRData> classic = NewZRData(), second = NewZRData();
    ZRPtr<IZRData> tracker = classic->WriteZRData(TrackerDetectorID);
    tracker->WriteString("Class", "Tracker");
    ZRPtr<IZRData> figures = tracker->WriteZRData("Data")->WriteZRData("TrackInfo")->WriteZRData("Figures");
    for (const krv1gen::TSceneObject &o : scene.Objects) {
      ZRPtr<IZRData> node = figures->AddZRData();
      node->WriteInt64("ID", o.ID);
      ZRPtr<IZRData> box = node->WriteZRData("BoundingBox");
      box->WriteInteger("X1", scene.VX(o.X));
      box->WriteInteger("Y1", scene.VY(o.Y));
      box->WriteInteger("X2", scene.VX(o.X + o.W));
      box->WriteInteger("Y2", scene.VY(o.Y + o.H));
      node->WriteString("FigureState", "active");
    }
    krv1gen::AddClassicRecords(scene, *classic);
    krv1gen::AddMoreClassicRecords(scene, *classic);
    krv1gen::AddSecondRecords(scene, *second);
    for (const ZRPtr<IZRData> &infos : {classic, second})
      for (int32_t i = 0; i < infos->GetCount(); ++i)
        out->push_back({AnsiStringToGUID(infos->GetName(i)), infos->ReadZRData(i)});
    return out;
  }();
  return *all;
}

const TGUID kOthers[] = {TGUID{}, TGUID::Parse("{F0000000-0000-4000-8000-000000000001}"),
                         TGUID::Parse("{F0000000-0000-4000-8000-000000000002}")};

// The class name a record asks for, as the registry forms it.
std::string AskedClass(const ZRPtr<IZRData> &ARecord) {
  const ZRPtr<IZRData> copy = ARecord->Clone();
  const std::string name = copy->ReadString("Class", "");
  const ZRPtr<IZRData> data = copy->ReadZRData("Data");
  return MotionInfoClassNameWithVersion(name, uint32_t(data->ReadInteger("Version", int32_t(ZRMotionInfoVersion10))));
}

// ---- One input ------------------------------------------------------------------------------------------------

struct TRun {
  ZRPtr<IZRVideoFrame> Frame;
  std::vector<TGUID> IDs;             // every ID a record was kept under, and the others
  std::vector<ZRPtr<IZRData>> Records; // the records made, for replacements and additions
  int32_t Count = 0;                  // the entries the frame must have
  // Counts the replacements and additions: an info made while the entries changed may belong to entries the
  // frame no longer holds, so the rules compare only look-ups of one generation.
  uint64_t Generation = 0;
  // The info each entry gave a look-up in generation KnownGeneration.
  std::map<int32_t, ZRPtr<IInterface>> Known;
  uint64_t KnownGeneration = 0;
  // The second thread asks now: the factory changes no entry meanwhile, and the records (which readers may
  // complete as they read them) are read only under the frame's lock.
  bool SecondRuns = false;
};

TRun *gRun = nullptr;
// The factory's deeds on this thread (nil: none).
thread_local TChoices *tDeeds = nullptr;

std::string GUIDText(const TGUID &AID) { return GUIDToAnsiString(AID); }

const TGUID &PickID(TChoices &AIn, const TRun &ARun) { return AIn.PickOf(ARun.IDs); }

// The factory of the frame's infos: the registry's, after the deed the input picks for this build.
ZRPtr<IInterface> DeedFactory(const ZRPtr<IZRData> &AData, const ZRPtr<IInterface> &AFrame) {
  TChoices *deeds = tDeeds;
  const ZRPtr<IZRVideoFrame> frame = AFrame.As<IZRVideoFrame>();
  if (deeds && deeds->More() && frame && gRun) {
    TRun &run = *gRun;
    switch (deeds->Pick(6)) {
    case 0:
      break;
    case 1: {
      const TGUID &id = PickID(*deeds, run);
      TTrail::Note("  while made: ask " + GUIDText(id));
      frame->GetMotionInfos().GetMotionInfo(id);
      break;
    }
    case 2: {
      const int32_t index = deeds->IntIn(-1, run.Count);
      TTrail::Note("  while made: ask index " + std::to_string(index));
      frame->GetMotionInfos().GetMotionInfoByIndex(index);
      break;
    }
    case 3: {
      TTrail::Note("  while made: walk every entry");
      TZRVideoFrameMotionInfos infos = frame->GetMotionInfos();
      for (int32_t i = 0; i < infos.MotionInfoCount(); ++i) infos.GetMotionInfoByIndex(i);
      break;
    }
    case 4:
    case 5: {
      if (run.SecondRuns || run.Records.empty()) break;
      const bool replace = deeds->Bool();
      const TGUID &id = PickID(*deeds, run);
      const ZRPtr<IZRData> &record = deeds->PickOf(run.Records);
      TTrail::Note(std::string("  while made: ") + (replace ? "replace " : "add ") + GUIDText(id));
      const bool existed = frame->GetMotionInfos().Exists(id);
      frame->SetMotionInfoData(id, GUIDText(id), record, replace);
      if (!(replace && existed)) ++run.Count;
      ++run.Generation;
      break;
    }
    }
  }
  return ZRPtr<IInterface>(CreateMotionInfo(AData, AFrame));
}

// ---- The records ----------------------------------------------------------------------------------------------

ZRPtr<IZRData> MakeRecord(TChoices &AIn, TRun &ARun, TGUID &AID) {
  const std::vector<TTemplate> &templates = Templates();
  const TTemplate &t = AIn.PickOf(templates);
  switch (AIn.Pick(8)) {
  case 0: AID = TrackerDetectorID; break;
  case 1: AID = PrivacyMaskDetectorID; break;
  case 2: AID = ARun.IDs.empty() ? TrackerDetectorID : AIn.PickOf(ARun.IDs); break;
  case 3:
  case 4: AID = t.ID; break;
  case 5:
  case 6: AID = AIn.PickOf(kOthers); break;
  default: {
    const std::vector<uint8_t> b = AIn.Bytes(16);
    if (!b.empty()) std::memcpy(&AID, b.data(), std::min(b.size(), sizeof AID));
    break;
  }
  }
  ZRPtr<IZRData> record;
  switch (AIn.Pick(4)) {
  case 0:
    record = t.Record->Clone();
    break;
  case 1: {
    // A template's class over any "Data" tree the input gives.
    record = NewZRData();
    record->WriteString("Class", AIn.Chance(8) ? AIn.Text(24) : t.Record->Clone()->ReadString("Class", ""));
    const std::vector<uint8_t> bytes = AIn.Bytes(1024);
    ZRPtr<IZRData> data = NewZRData();
    try {
      data->LoadFromBuffer(bytes.data(), int32_t(bytes.size()));
    } catch (const std::exception &) {
      data = NewZRData();
    }
    record->WriteZRData("Data", data);
    break;
  }
  case 2:
    record = NewZRData();
    record->WriteString("Class", t.Record->Clone()->ReadString("Class", ""));
    break;
  default:
    // An earlier record's very node: two entries share one record.
    record = ARun.Records.empty() ? t.Record->Clone() : AIn.PickOf(ARun.Records);
    break;
  }
  if (AIn.Chance(8)) record->WriteBoolean("Empty", true);
  return record;
}

// ---- Rules --------------------------------------------------------------------------------------------------

void CheckClass(TRun &ARun, int32_t AIndex, const ZRPtr<IInterface> &AInfo);

// A look-up of entry AIndex that began in generation AGeneration gave AInfo: the same object as every earlier
// one, of the class its record asks.
void Saw(TRun &ARun, int32_t AIndex, const ZRPtr<IInterface> &AInfo, uint64_t AGeneration) {
  if (ARun.KnownGeneration != ARun.Generation) {
    ARun.Known.clear();
    ARun.KnownGeneration = ARun.Generation;
  }
  if (!AInfo || AGeneration != ARun.Generation) return;
  const auto [it, fresh] = ARun.Known.emplace(AIndex, AInfo);
  CALLFUZZ_RULE(it->second == AInfo, "entry " + std::to_string(AIndex) + " gave another info than before");
  if (fresh && !ARun.SecondRuns) CheckClass(ARun, AIndex, AInfo);
}

// The info of entry AIndex is of the class its record asks for, and that class is registered.
void CheckClass(TRun &ARun, int32_t AIndex, const ZRPtr<IInterface> &AInfo) {
  const ZRPtr<IZRMotionInfo> info = AInfo.As<IZRMotionInfo>();
  CALLFUZZ_RULE(info, "an entry's object is no info");
  const ZRPtr<IZRData> record = ARun.Frame->GetMotionInfos().GetMotionInfoDataByIndex(AIndex);
  CALLFUZZ_RULE(record, "an info without a record");
  const std::string asked = AskedClass(record);
  CALLFUZZ_RULE(info->GetClassName() == asked, "an info of class " + info->GetClassName() + " for a record of " + asked);
  CALLFUZZ_RULE(FindMotionInfoClass(asked) != nullptr, "an info of an unregistered class");
}

void CheckCounts(TRun &ARun) {
  TZRVideoFrameMotionInfos infos = ARun.Frame->GetMotionInfos();
  CALLFUZZ_RULE(infos.MotionInfoCount() == ARun.Count, "entries: " + std::to_string(infos.MotionInfoCount()) +
                                                           ", records kept: " + std::to_string(ARun.Count));
  CALLFUZZ_RULE(int32_t(infos.GetMotionInfoIDs().size()) == ARun.Count, "IDs and entries differ in number");
}

// The info of entry AIndex, the Nth allocation of the look-up failing (0: none).
ZRPtr<IInterface> ByIndex(TRun &ARun, int32_t AIndex, uint64_t AFailAt = 0) {
  const uint64_t generation = ARun.Generation;
  const int32_t count = ARun.Count;
  ZRPtr<IInterface> info;
  TZRVideoFrameMotionInfos infos = ARun.Frame->GetMotionInfos();
  const TOutcome outcome = Run(AFailAt, [&] { info = infos.GetMotionInfoByIndex(AIndex); });
  CALLFUZZ_RULE(!outcome.Raised || outcome.FailedAlloc, "a look-up by index raised \"" + outcome.What + "\"");
  if (AIndex < 0 || AIndex >= count) CALLFUZZ_RULE(!info, "an info outside the entries");
  Saw(ARun, AIndex, info, generation);
  return info;
}

// The detector's info by ID, the Nth allocation of the look-up failing (0: none); then its first entry's by
// index, which must be the same while the entries stay.
void ByID(TRun &ARun, const TGUID &AID, uint64_t AFailAt = 0) {
  const uint64_t generation = ARun.Generation;
  TZRVideoFrameMotionInfos infos = ARun.Frame->GetMotionInfos();
  const int32_t index = infos.IndexOfMotionInfo(AID);
  ZRPtr<IInterface> info;
  const TOutcome outcome = Run(AFailAt, [&] { info = infos.GetMotionInfo(AID); });
  CALLFUZZ_RULE(!outcome.Raised || outcome.FailedAlloc, "a look-up raised \"" + outcome.What + "\"");
  if (index < 0) {
    CALLFUZZ_RULE(!info, "an info for a detector without an entry");
    return;
  }
  Saw(ARun, index, info, generation);
  const ZRPtr<IInterface> again = ByIndex(ARun, index);
  if (info && generation == ARun.Generation) CALLFUZZ_RULE(again == info, "by ID and by index differ");
}

void ByClass(TRun &ARun, const std::string &AClass) {
  const uint64_t generation = ARun.Generation;
  TZRVideoFrameMotionInfos infos = ARun.Frame->GetMotionInfos();
  int32_t found = 0, expected = 0;
  for (int32_t i = 0; i < infos.MotionInfoCount(); ++i) {
    const ZRPtr<IInterface> info = ByIndex(ARun, i);
    const ZRPtr<IZRMotionInfo> motion = info.As<IZRMotionInfo>();
    if (motion && motion->GetClassName() == AClass) ++found;
    if (info && AskedClass(infos.GetMotionInfoDataByIndex(i)) == AClass) ++expected;
  }
  if (generation == ARun.Generation)
    CALLFUZZ_RULE(found == expected, "a walk by class found another count than the records ask");
}

// ---- Drawing --------------------------------------------------------------------------------------------------

void CheckAtRest(TZRDirectX &ADX) { CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(ADX), "device not at rest after a draw"); }

// Every entry's info drawn by a display detector of its class, with settings and without.
void DrawEvery(TRun &ARun, TZRDirectX &ADX) {
  const TZRMotionInfoRenderingData view = InitRenderingData(TZRDXRect(0, 0, kW, kH), rt0, false);
  for (int32_t i = 0; i < ARun.Count; ++i) {
    const ZRPtr<IZRMotionInfo> info = ByIndex(ARun, i).As<IZRMotionInfo>();
    const TGUID id = ARun.Frame->GetMotionInfos().GetMotionInfoIDs().at(size_t(i));
    std::unique_ptr<TZRBaseDisplayDetector> detector = CreateDisplayDetectorForMotionInfo(id, info, 1, &ADX);
    std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = CreateDisplayDetectorSettings(detector->ObjectClass());
    detector->Draw(&ADX, view, settings.get());
    CheckAtRest(ADX);
    detector->Draw(&ADX, view, nullptr);
    CheckAtRest(ADX);
  }
}

// The codec's detectors meet the frame and draw it; each detector of an ID whose record has content holds the
// ID's info.
void CodecDraw(TRun &ARun, TZRCodecDetectors &ADetectors, TZRDirectX &ADX) {
  TZRVideoFrameMotionInfos infos = ARun.Frame->GetMotionInfos();
  for (const TGUID &id : infos.GetMotionInfoIDs()) ADetectors.SetDetectorVisible(id, true, true, nullptr);
  const uint64_t generation = ARun.Generation;
  ADetectors.DrawFrameInfos(1, infos, &ADX, TZRDXRect(0, 0, kW, kH), TZRDXRect(0, 0, 1, 1));
  CheckAtRest(ADX);
  if (generation != ARun.Generation) return;
  // The check's own look-ups may make infos the detectors did not ask for: their factory does nothing to the
  // frame meanwhile.
  struct TNoDeeds {
    TChoices *Saved = tDeeds;
    TNoDeeds() { tDeeds = nullptr; }
    ~TNoDeeds() { tDeeds = Saved; }
  } noDeeds;
  const std::vector<TZRCodecDetectors::TEntry> entries = ADetectors.Snapshot();
  for (const TGUID &id : infos.GetMotionInfoIDs()) {
    const ZRPtr<IZRData> record = infos.GetMotionInfoData(id);
    if (!record || record->ReadBoolean("Empty", false)) continue;
    const ZRPtr<IZRMotionInfo> info = infos.GetMotionInfo(id).As<IZRMotionInfo>();
    if (!info) continue;
    const bool held = std::any_of(entries.begin(), entries.end(), [&](const TZRCodecDetectors::TEntry &E) {
      return E.Detector->ID() == id && E.Detector->MotionInfo().Get() == info.Get();
    });
    CALLFUZZ_RULE(held, "the codec's detector of " + GUIDText(id) + " does not hold its info");
  }
}

// ---- The second thread ----------------------------------------------------------------------------------------

// Its look-ups, noted for the rule once it has ended (the first thread's map is its own).
struct TSecondSeen {
  std::vector<std::pair<int32_t, ZRPtr<IInterface>>> Seen;
};

void SecondScript(TChoices AIn, TZRVideoFrameMotionInfos AInfos, std::vector<TGUID> AIDs, int32_t ACount,
                  TSecondSeen &AOut) {
  TChoices deeds = AIn.Split(16);
  tDeeds = &deeds;
  while (AIn.More()) {
    switch (AIn.Pick(3)) {
    case 0: {
      const TGUID &id = AIn.PickOf(AIDs);
      const int32_t index = AInfos.IndexOfMotionInfo(id);
      ZRPtr<IInterface> info = AInfos.GetMotionInfo(id);
      if (index >= 0) AOut.Seen.push_back({index, info});
      break;
    }
    case 1: {
      const int32_t index = AIn.IntIn(0, ACount - 1);
      AOut.Seen.push_back({index, AInfos.GetMotionInfoByIndex(index)});
      break;
    }
    default:
      for (int32_t i = 0; i < AInfos.MotionInfoCount(); ++i) AOut.Seen.push_back({i, AInfos.GetMotionInfoByIndex(i)});
      break;
    }
  }
  tDeeds = nullptr;
}


// ---- A host's own list --------------------------------------------------------------------------------------

// A list of infos a host keeps itself, and what it must hold: each entry's ID, name and record.
struct TEntryModel {
  TGUID ID;
  std::string Name;
  ZRPtr<IZRData> Data;
};

struct TOwnList {
  TZRVideoFrameMotionInfos List;
  std::vector<TEntryModel> Model;
  int Raises = 0; // the frame handler's raises so far
};

TOwnList *gOwn = nullptr;

// The handler's raise.
struct THandlerRaise : std::runtime_error {
  THandlerRaise() : std::runtime_error("the frame handler raised") {}
};

std::string OwnForm(TOwnList &AOwn) {
  std::string s;
  TZRVideoFrameMotionInfos &l = AOwn.List;
  const std::vector<TGUID> ids = l.GetMotionInfoIDs();
  for (size_t i = 0; i < ids.size(); ++i)
    s += GUIDText(ids[i]) + " '" + l.GetMotionInfoIDNameByIndex(int32_t(i)) + "' " +
         std::to_string(uintptr_t(l.GetMotionInfoDataByIndex(int32_t(i)).Get())) + "; ";
  return s;
}

std::vector<TEntryModel>::iterator FirstOf(TOwnList &AOwn, const TGUID &AID) {
  return std::find_if(AOwn.Model.begin(), AOwn.Model.end(), [&](const TEntryModel &E) { return E.ID == AID; });
}

// The list holds the model's entries: IDs, names and records (an entry without a record gets an empty one when
// its info is first asked for).
void CheckOwn(TOwnList &AOwn) {
  TZRVideoFrameMotionInfos &l = AOwn.List;
  CALLFUZZ_RULE(l.MotionInfoCount() == int32_t(AOwn.Model.size()), "the own list's count is not its entries");
  const std::vector<TGUID> ids = l.GetMotionInfoIDs();
  CALLFUZZ_RULE(ids.size() == AOwn.Model.size(), "the own list's IDs are not its entries");
  for (size_t i = 0; i < ids.size(); ++i) {
    TEntryModel &m = AOwn.Model[i];
    CALLFUZZ_RULE(ids[i] == m.ID, "an own entry's ID is not the one given");
    CALLFUZZ_RULE(l.GetMotionInfoIDNameByIndex(int32_t(i)) == m.Name, "an own entry's name is not the one given");
    const ZRPtr<IZRData> data = l.GetMotionInfoDataByIndex(int32_t(i));
    if (m.Data) CALLFUZZ_RULE(data == m.Data, "an own entry's record is not the one given");
    m.Data = data;
    const auto first = FirstOf(AOwn, m.ID);
    CALLFUZZ_RULE(l.IndexOfMotionInfo(m.ID) == int32_t(first - AOwn.Model.begin()), "the first entry of an ID is another");
    CALLFUZZ_RULE(l.GetMotionInfoIDName(m.ID) == first->Name, "an ID's name is not its first entry's");
  }
  CALLFUZZ_RULE(l.GetMotionInfoIDNameByIndex(-1).empty() && l.GetMotionInfoIDNameByIndex(int32_t(ids.size())).empty(),
                "a name outside the entries");
  CALLFUZZ_RULE(!l.GetMotionInfoDataByIndex(int32_t(ids.size())), "a record outside the entries");
}

// What the frame handler does while an own entry's info is made: gives the run's frame or none, raises, asks
// for an entry again, or empties or adds to the list (the build in hand then keeps to the entries it began in).
void OwnHandler(ZRPtr<IInterface> &AFrame) {
  TChoices *deeds = tDeeds;
  TOwnList *own = gOwn;
  if (!deeds || !own || !gRun) return;
  switch (deeds->Pick(6)) {
  case 0:
    AFrame = ZRPtr<IInterface>(gRun->Frame);
    break;
  case 1:
    break;
  case 2:
    TTrail::Note("  frame handler: raise");
    ++own->Raises;
    throw THandlerRaise();
  case 3:
    TTrail::Note("  frame handler: ask again");
    (void)own->List.GetMotionInfoByIndex(deeds->IntIn(-1, int32_t(own->Model.size())));
    break;
  case 4:
    TTrail::Note("  frame handler: clear");
    own->List.Clear();
    own->Model.clear();
    break;
  default: {
    TTrail::Note("  frame handler: add");
    const ZRPtr<IZRData> data = gRun->Records.empty() ? nullptr : deeds->PickOf(gRun->Records);
    own->List.AddMotionInfoData(TrackerDetectorID, "added", data);
    own->Model.push_back({TrackerDetectorID, "added", data});
    break;
  }
  }
}

void OwnCall(TChoices &AIn, TRun &ARun, TOwnList &AOwn) {
  auto form = [&] { return OwnForm(AOwn); };
  const TGUID id = PickID(AIn, ARun);
  const std::string name = AIn.Bool() ? GUIDText(id) : AIn.Text(64);
  const ZRPtr<IZRData> data = AIn.Nil() || ARun.Records.empty() ? nullptr : AIn.PickOf(ARun.Records);
  switch (AIn.Pick(9)) {
  case 0:
    if (!Checked(AIn, "own AddMotionInfoData", TExpect::Takes, form,
                 [&] { AOwn.List.AddMotionInfoData(id, name, data); }).Raised)
      AOwn.Model.push_back({id, name, data});
    break;
  case 1: {
    const TGUID to = PickID(AIn, ARun);
    if (!Checked(AIn, "own UpdateMotionInfo", TExpect::Takes, form,
                 [&] { AOwn.List.UpdateMotionInfo(id, to, name, data); }).Raised) {
      const auto it = FirstOf(AOwn, id);
      if (it != AOwn.Model.end())
        *it = {to, name, data};
      else
        AOwn.Model.push_back({to, name, data});
    }
    break;
  }
  case 2:
    if (!Checked(AIn, "own Clear", TExpect::Takes, form, [&] { AOwn.List.Clear(); }).Raised) AOwn.Model.clear();
    break;
  case 3: {
    // An info made: the handler's deeds change the model themselves.
    const int32_t index = AIn.IntIn(-1, int32_t(AOwn.Model.size()));
    const int raises = AOwn.Raises;
    const uint64_t failAt = AIn.FailAt();
    TTrail::Note("own GetMotionInfoByIndex " + std::to_string(index) +
                 (failAt ? " [allocation " + std::to_string(failAt) + " fails]" : ""));
    ZRPtr<IInterface> info;
    const TOutcome r = Run(failAt, [&] { info = AOwn.List.GetMotionInfoByIndex(index); });
    CALLFUZZ_RULE(!r.Raised || r.FailedAlloc || AOwn.Raises != raises,
                  "an own look-up raised \"" + r.What + "\" where it must be taken");
    if (info) CALLFUZZ_RULE(info.As<IZRMotionInfo>(), "an own entry's object is no info");
    break;
  }
  case 4: {
    // The listed detectors only: each saved item is a listed entry's, and each listed entry with a record is
    // saved.
    std::vector<TGUID> enabled;
    for (int i = 0, n = AIn.Pick(5); i < n; ++i) enabled.push_back(PickID(AIn, ARun));
    ZRPtr<IZRData> saved;
    Checked(AIn, "own SaveToZRData(enabled)", TExpect::Takes, form, [&] { saved = AOwn.List.SaveToZRData(enabled); });
    if (!saved) break;
    std::set<std::string> names;
    for (const TGUID &e : enabled)
      if (const auto it = FirstOf(AOwn, e); it != AOwn.Model.end() && it->Data) names.insert(it->Name);
    for (int32_t i = 0; i < saved->GetCount(); ++i)
      CALLFUZZ_RULE(names.count(saved->GetName(i)), "a saved record of a detector not listed");
    for (const std::string &n : names) CALLFUZZ_RULE(saved->Exists(n), "a listed detector's record not saved");
    break;
  }
  case 5:
    TTrail::Note("own SetLock");
    AOwn.List.SetLock(AIn.Bool() ? ZRPtr<TCriticalSection>(new TCriticalSection()) : nullptr);
    break;
  case 6:
    TTrail::Note("own SetOnRequestVideoFrame");
    AOwn.List.SetOnRequestVideoFrame(AIn.Nil() ? nullptr : TZROnRequestVideoFrame(&OwnHandler));
    break;
  case 7: {
    // A copy of the frame's list emptied or added to: the frame keeps its entries.
    TTrail::Note("a copy of the frame's list emptied or added to");
    TZRVideoFrameMotionInfos copy = ARun.Frame->GetMotionInfos();
    if (AIn.Bool())
      copy.Clear();
    else
      copy.AddMotionInfoData(id, name, data);
    CheckCounts(ARun);
    break;
  }
  default: {
    TTrail::Note("own names");
    const int32_t index = AIn.IntIn(-1, int32_t(AOwn.Model.size()));
    const std::string byIndex = AOwn.List.GetMotionInfoIDNameByIndex(index);
    CALLFUZZ_RULE(index < 0 || index >= int32_t(AOwn.Model.size()) ? byIndex.empty()
                                                                   : byIndex == AOwn.Model[size_t(index)].Name,
                  "a name by index that is not the entry's");
    break;
  }
  }
  CheckOwn(AOwn);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzdevice::AnalyticsDevice("frame_infos", kW, kH);
  Templates();
  SetCreateMotionInfoProc(&DeedFactory);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TChoices in(AData, ASize);
  TTrail::Clear();
  TZRDirectX &dx = *fuzzdevice::AnalyticsDevice("frame_infos", kW, kH).DX;
  TRun run;
  run.IDs = {TrackerDetectorID, PrivacyMaskDetectorID, kOthers[1]};

  // The frame: records under new IDs in its frame record, later ones of an ID added to the frame.
  ZRPtr<IZRData> frameRecord = NewZRData();
  frameRecord->WriteInteger("FrameID", 1);
  frameRecord->WriteBoolean("KeyFrame", true);
  ZRPtr<IZRData> list = frameRecord->WriteZRData("MotionInfos");
  std::vector<std::pair<TGUID, ZRPtr<IZRData>>> later;
  const int records = 1 + in.Pick(kMaxRecords);
  for (int r = 0; r < records; ++r) {
    TGUID id{};
    ZRPtr<IZRData> record = MakeRecord(in, run, id);
    TTrail::Note("record " + AskedClass(record) + " under " + GUIDText(id));
    if (list->Exists(id))
      later.push_back({id, record});
    else
      list->WriteZRData(id, record);
    run.Records.push_back(record);
    if (std::find(run.IDs.begin(), run.IDs.end(), id) == run.IDs.end()) run.IDs.push_back(id);
  }
  TGUID site, camera;
  run.Frame = CreateVideoFrameFromZRData(GetVideoFramePool(), frameRecord, site, camera, nullptr, 0, -1, false, 0, 0,
                                         0.0, nullptr);
  CALLFUZZ_RULE(run.Frame, "no frame");
  for (const auto &[id, record] : later) run.Frame->SetMotionInfoData(id, GUIDText(id), record, false);
  run.Count = records;
  gRun = &run;
  TChoices deeds = in.Split(48);
  tDeeds = &deeds;
  CheckCounts(run);

  TZRCodecDetectors codecDetectors;
  IDirect3DDevice9 *D = dx.D3DDevice();
  TOwnList own;
  gOwn = &own;
  struct TOwnEnd {
    ~TOwnEnd() { gOwn = nullptr; }
  } ownEnd;
  for (int call = 0; call < kMaxCalls && in.More(); ++call) {
    switch (in.Pick(10)) {
    case 8:
    case 9:
      OwnCall(in, run, own);
      break;
    case 0: {
      const TGUID &id = PickID(in, run);
      const uint64_t failAt = in.FailAt();
      TTrail::Note("by ID " + GUIDText(id) + (failAt ? " [allocation " + std::to_string(failAt) + " fails]" : ""));
      ByID(run, id, failAt);
      break;
    }
    case 1: {
      const int32_t index = in.IntIn(-1, run.Count);
      const uint64_t failAt = in.FailAt();
      TTrail::Note("by index " + std::to_string(index) +
                   (failAt ? " [allocation " + std::to_string(failAt) + " fails]" : ""));
      ByIndex(run, index, failAt);
      break;
    }
    case 2: {
      const std::string cls = AskedClass(in.PickOf(run.Records));
      TTrail::Note("by class " + cls);
      ByClass(run, cls);
      break;
    }
    case 3:
      TTrail::Note("every display detector draws");
      D->BeginScene();
      DrawEvery(run, dx);
      D->EndScene();
      break;
    case 4:
      TTrail::Note("the codec's detectors draw");
      D->BeginScene();
      CodecDraw(run, codecDetectors, dx);
      D->EndScene();
      break;
    case 5: {
      // A second thread asks while this one asks too.
      TTrail::Note("a second thread asks");
      TSecondSeen seen;
      const uint64_t generation = run.Generation;
      run.SecondRuns = true;
      {
        TSecondThread second([script = in.Split(32), infos = run.Frame->GetMotionInfos(), ids = run.IDs,
                              count = run.Count, &seen]() mutable { SecondScript(script, infos, ids, count, seen); });
        for (int i = 0; i < 4 && in.More(); ++i) {
          if (in.Bool())
            ByID(run, PickID(in, run));
          else
            ByIndex(run, in.IntIn(0, run.Count - 1));
        }
      }
      run.SecondRuns = false;
      for (const auto &[index, info] : seen.Seen) Saw(run, index, info, generation);
      // The classes of what both threads saw in this generation (a map of an earlier one is no longer checked).
      if (run.KnownGeneration == run.Generation)
        for (const auto &[index, info] : run.Known) CheckClass(run, index, info);
      break;
    }
    case 6: {
      // The frame's record of a detector replaced, or one more added, between look-ups.
      const bool replace = in.Bool();
      const TGUID &id = PickID(in, run);
      const ZRPtr<IZRData> &record = in.PickOf(run.Records);
      TTrail::Note(std::string(replace ? "replace " : "add ") + GUIDText(id));
      const bool existed = run.Frame->GetMotionInfos().Exists(id);
      run.Frame->SetMotionInfoData(id, GUIDText(id), record, replace);
      if (!(replace && existed)) ++run.Count;
      ++run.Generation;
      break;
    }
    default:
      TTrail::Note("save");
      run.Frame->GetMotionInfos().SaveToZRData();
      break;
    }
    CheckCounts(run);
  }
  tDeeds = nullptr;
  gRun = nullptr;
  return 0;
}
