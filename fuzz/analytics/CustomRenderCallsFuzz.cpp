// A caller's calls on a custom render info ("FrameInfo"), its display detector, its settings and its menu items,
// chosen by the input and held to a model: the info is made of a record the input writes (text blocks and
// layers among items of other types, layer programs of known and unknown commands, a time stamp), read back
// through its data, its layers and its interface, planned for panels of any aspect, drawn by its detector with
// and without settings; the detector's menu items are collected and clicked with a host picker that does what
// the input says (confirms a choice of its own, declines, raises, or lets the settings go meanwhile).
//
// Rules after every call:
//   - no sanitizer report and no hang;
//   - the info answers its record: its blocks (name and text) and layers in record order, by index and outside
//     the lists (an empty name, nil), each layer's commands in program order and its count of lines, the time
//     stamp; its interface and its data answer alike; the language's command names each find their own kind;
//   - a layer planned from a program that starts with its frame width (and sets no other) takes that width, and
//     a height from the aspect;
//   - a detector's draw with settings adds the info's new names to the settings hidden, after the names they
//     held (which keep their states), up to the settings' bound; a draw that raised (a failed allocation) left
//     the settings as they were; the device is left at rest;
//   - a frame makes at most a few fonts, and a frame that made fewer than that made every font it needed: drawn
//     again, it makes none;
//   - the menu items are the blocks', the layers' and the texts' switch, the last checked while texts are drawn;
//     the switch's click turns them over; a picker's confirmed choice becomes the list (the first state of each
//     name, as the drawing reads it), a declined or raised one leaves it, and settings that went while the picker was open keep nothing and crash nothing; the picker
//     form without a host picker declines;
//   - settings saved and loaded into new ones give the same lists and switch;
//   - once the input's objects are gone, the resource manager's live fonts and the device's default-pool objects
//     are back where they were.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRAnalyticsUnits.h"
#include "analytics/ZRDisplayMenu.h"
#include "analytics/classic/ZRCustomRenderInfo.h"
#include "display/ZRDirectXResourceMgr.h"
#include "fuzz/FuzzDevice.h"
#include "fuzz/calls/CallFuzz.h"
#include "overlay/ZRPaperPoints.h"
#include "platform/d3d9/SoftD3D9.h"
#include "runtime/data/ZRData.h"

template class std::set<std::string>;

namespace {

using namespace callfuzz;

constexpr int kMaxCalls = 32;
constexpr int32_t kPanelW = 64, kPanelH = 48;

TChoices *gIn = nullptr;

struct TLayerModel {
  std::string Name;
  std::vector<TZRLayerCommand> Commands;
  bool Known = true; // the program was written as commands (else raw text, read as it parses)
  std::string Text;
};

struct TModel {
  std::vector<std::pair<std::string, std::string>> Blocks;
  std::vector<TLayerModel> Layers;
  TUTCTime Stamp = 0;
};

const char *const kWords[] = {"frame_size_x", "circle", "circlef", "line", "str", "poly", "polyf", "pic", "lines", ""};

// An argument: a number in the panel's range, an edge value, or a word.
std::string Argument() {
  switch (gIn->Pick(8)) {
  case 0: return std::to_string(gIn->Int());
  case 1: return gIn->Bool() ? "x" : "";
  default: return std::to_string(gIn->IntIn(-4, 300));
  }
}

// A program of commands, each a name and its arguments; the first sets the frame width three times in four.
std::vector<TZRLayerCommand> Program() {
  std::vector<TZRLayerCommand> r;
  if (!gIn->Chance(4)) r.push_back({"frame_size_x", Argument()});
  for (int i = 0, n = gIn->Pick(6); i < n; ++i) {
    TZRLayerCommand c{gIn->PickOf(kWords), ""};
    if (c.Name.empty()) c.Name = "q" + std::to_string(i);
    for (int a = 0, na = gIn->Pick(14); a < na; ++a) c.Args += (a ? " " : "") + Argument();
    r.push_back(std::move(c));
  }
  return r;
}

std::string ProgramText(const std::vector<TZRLayerCommand> &ACommands) {
  std::string text;
  for (const TZRLayerCommand &c : ACommands) {
    if (!text.empty()) text += gIn->Chance(4) ? ";\n" : ";";
    text += c.Name;
    if (!c.Args.empty()) text += " " + c.Args;
  }
  return text;
}

// A name from a few, so that some repeat (a repeated name is written over by the record).
std::string Name(const char *APrefix) { return gIn->Chance(8) ? gIn->Text(12) : APrefix + std::to_string(gIn->Pick(6)); }

ZRPtr<IZRData> MakeRecord(TModel &AModel) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "FrameInfo");
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  data->WriteInteger("Marker", 1);
  if (gIn->Bool()) data->WriteUTCTime("FTimeStamp", AModel.Stamp = gIn->Int64());
  if (!gIn->Chance(6)) {
    ZRPtr<IZRData> osd = data->WriteZRData("OSD");
    for (int i = 0, n = gIn->Pick(6); i < n; ++i) {
      if (gIn->Chance(5))
        osd->WriteInteger(Name("n"), gIn->Int());
      else if (gIn->Chance(6))
        osd->WriteText(Name("b"), gIn->Text(16));
      else
        osd->WriteString(Name("b"), gIn->Text(16));
    }
    // The blocks as the record holds them: its text items in order.
    for (int32_t i = 0; i < osd->GetCount(); ++i)
      if (osd->GetDataType(i) == dtString || osd->GetDataType(i) == dtText)
        AModel.Blocks.emplace_back(osd->GetName(i), osd->GetTextAt(i));
  }
  if (!gIn->Chance(6)) {
    ZRPtr<IZRData> layers = data->WriteZRData("Layers");
    std::vector<TLayerModel> written;
    for (int i = 0, n = gIn->Pick(5); i < n; ++i) {
      if (gIn->Chance(6)) {
        layers->WriteInteger(Name("n"), gIn->Int());
        continue;
      }
      TLayerModel layer;
      layer.Name = Name("L");
      layer.Known = !gIn->Chance(8);
      if (layer.Known) layer.Commands = Program();
      layer.Text = layer.Known ? ProgramText(layer.Commands) : gIn->Text(48);
      layers->WriteString(layer.Name, layer.Text);
      written.push_back(std::move(layer));
    }
    // A name written again holds its last program, at its first place.
    for (int32_t i = 0; i < layers->GetCount(); ++i) {
      if (layers->GetDataType(i) != dtString) continue;
      const std::string name = layers->GetName(i);
      for (auto it = written.rbegin(); it != written.rend(); ++it)
        if (it->Name == name) {
          AModel.Layers.push_back(*it);
          break;
        }
    }
  }
  return record;
}

// ---- Checks ----------------------------------------------------------------------------------------------------

struct TUnit {
  ZRPtr<IZRMotionInfo> Info;
  TZRCustomRenderInfoData *Data = nullptr;
  IZRCustomRenderInfo *Face = nullptr;
  std::unique_ptr<TZRBaseDisplayDetector> Detector;
  std::unique_ptr<TZRCustomRenderDisplayDetectorSettings> Settings;
  TModel Model;
  TZRDirectX *DX = nullptr;
};

void CheckInfo(TUnit &U) {
  const TModel &M = U.Model;
  TZRCustomRenderInfoData &d = *U.Data;
  CALLFUZZ_RULE(d.OSDs() == M.Blocks, "the blocks of the record, in order");
  CALLFUZZ_RULE(d.OSDCount() == int32_t(M.Blocks.size()), "the count of blocks");
  CALLFUZZ_RULE(d.LayerCount() == int32_t(M.Layers.size()), "the count of layers");
  CALLFUZZ_RULE(d.TimeStamp() == M.Stamp, "the time stamp of the record");
  std::vector<std::string> blocks, layers;
  for (const auto &b : M.Blocks) blocks.push_back(b.first);
  for (const auto &l : M.Layers) layers.push_back(l.Name);
  CALLFUZZ_RULE(U.Face->GetOSDNames() == blocks, "the block names through the interface");
  CALLFUZZ_RULE(U.Face->GetLayerNames() == layers, "the layer names through the interface");
  for (const int32_t i : {-1, 0, 1, int32_t(M.Blocks.size()), INT32_MIN, INT32_MAX})
    CALLFUZZ_RULE(d.GetOSDByIndex(i) == (i >= 0 && i < int32_t(blocks.size()) ? blocks[size_t(i)] : std::string()),
                  "a block by index " + std::to_string(i));
  for (const int32_t i : {-1, int32_t(M.Layers.size()), INT32_MIN, INT32_MAX})
    CALLFUZZ_RULE(d.GetLayerByIndex(i) == nullptr, "no layer outside the list, index " + std::to_string(i));
  for (int32_t i = 0; i < int32_t(M.Layers.size()); ++i) {
    const TLayerModel &m = M.Layers[size_t(i)];
    TZRCustomRenderLayer *layer = d.GetLayerByIndex(i);
    CALLFUZZ_RULE(layer == &d.Layer(i), "a layer by index is the layer at that place");
    CALLFUZZ_RULE(layer->Name() == m.Name, "the layer's name");
    if (!m.Known) continue;
    CALLFUZZ_RULE(layer->LayerObjects() == m.Commands, "the layer's commands in program order: " + m.Text);
    const auto lines = std::count_if(m.Commands.begin(), m.Commands.end(),
                                     [](const TZRLayerCommand &c) { return c.Name == "line"; });
    CALLFUZZ_RULE(layer->LineCount() == int32_t(lines), "the layer's count of lines");
  }
}

std::string SettingsForm(const TZRCustomRenderDisplayDetectorSettings *S) {
  if (!S) return "(none)";
  std::string s = S->FRenderTexts ? "texts;" : "no texts;";
  for (const auto *list : {&S->FOSDStates, &S->FLayerStates}) {
    s += " [";
    for (const auto &[name, state] : *list) s += name + "=" + std::to_string(state) + " ";
    s += "]";
  }
  return s;
}

// The settings' lists after a draw met the info's names: the names held, then each new one hidden, up to the
// bound (a name too long to keep is left out).
TZRNameStates WithNewNames(TZRNameStates AStates, const std::vector<std::string> &ANames) {
  for (const std::string &name : ANames) {
    if (std::any_of(AStates.begin(), AStates.end(), [&](const auto &s) { return s.first == name; })) continue;
    if (int32_t(AStates.size()) < ZRCustomRenderMaxStoredNames && name.size() <= ZRCustomRenderMaxNameLength)
      AStates.emplace_back(name, 0);
  }
  return AStates;
}

// ---- Calls -----------------------------------------------------------------------------------------------------

void PlanCall(TUnit &U) {
  if (U.Model.Layers.empty()) return;
  const int32_t i = gIn->Pick(int32_t(U.Model.Layers.size()));
  const double aspects[] = {4.0 / 3, 16.0 / 9, 1.0, 0.5};
  const double aspect = gIn->Chance(6) ? gIn->Float() : gIn->PickOf(aspects);
  const TZRDXRect panel(0, 0, 1 + gIn->Pick(400), 1 + gIn->Pick(300));
  TZRCustomRenderLayer &layer = U.Data->Layer(i);
  TTrail::Note("Plan layer " + std::to_string(i) + " aspect " + std::to_string(aspect));
  TLayerModel &m = U.Model.Layers[size_t(i)];
  const TOutcome r = Expected(*gIn, "Plan", TExpect::Takes, [&] { layer.Plan(panel, aspect); });
  if (r.Raised || !m.Known || m.Commands.empty() || m.Commands[0].Name != "frame_size_x") return;
  // A later frame width would take over where the plan reaches it.
  if (std::count_if(m.Commands.begin(), m.Commands.end(), [](const auto &c) { return c.Name == "frame_size_x"; }) > 1)
    return;
  // Without its argument the command is short and ends the program before it sets anything.
  if (m.Commands[0].Args.empty()) {
    CALLFUZZ_RULE(layer.FrameSizeX() == -1 && layer.FrameSizeY() == -1, "a frame width without its argument");
    return;
  }
  const int32_t width = LayerIntDef(m.Commands[0].Args, -1);
  // A frame width that is no number (or has more than one argument's worth) reads as its default.
  if (m.Commands[0].Args.find(' ') != std::string::npos) return;
  CALLFUZZ_RULE(layer.FrameSizeX() == width, "the frame width the program set: " + m.Commands[0].Args);
  if (std::isfinite(width / aspect))
    CALLFUZZ_RULE(layer.FrameSizeY() == SafeRound(width / aspect),
                  "the frame height from the aspect: " + std::to_string(layer.FrameSizeY()) + " for " +
                      std::to_string(width) + " / " + std::to_string(aspect));
}

void DrawCall(TUnit &U) {
  TZRCustomRenderDisplayDetectorSettings *settings = gIn->Chance(4) ? nullptr : U.Settings.get();
  const TZRMotionInfoRenderingData render = InitRenderingData(TZRDXRect(0, 0, kPanelW, kPanelH), rt0, false);
  auto *detector = static_cast<TZRCustomRenderDisplayDetector *>(U.Detector.get());
  auto draw = [&] {
    U.DX->D3DDevice()->BeginScene();
    const uint64_t failAt = gIn->FailAt();
    TTrail::Note(std::string("Draw") + (settings ? " with settings" : "") +
                 (failAt ? " [allocation " + std::to_string(failAt) + " fails]" : ""));
    const std::string before = SettingsForm(settings);
    const int32_t made = detector->Fonts().FontsMade();
    const TOutcome r = Run(failAt, [&] { detector->Draw(U.DX, render, settings); });
    U.DX->D3DDevice()->EndScene();
    CheckExpected("Draw", TExpect::Takes, r);
    CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(*U.DX), "the device at rest after a draw");
    if (r.Raised)
      CALLFUZZ_RULE(SettingsForm(settings) == before, "a draw that raised changed the settings: " + before + " / " +
                                                          SettingsForm(settings));
    const int32_t fonts = detector->Fonts().FontsMade() - made;
    CALLFUZZ_RULE(fonts >= 0 && fonts <= TZRFontCache::MaxNewFontsPerFrame, "a frame makes at most a few fonts");
    CALLFUZZ_RULE(detector->Fonts().Count() <= size_t(detector->Fonts().FontsMade()), "fonts kept were made");
    return std::make_pair(r, fonts);
  };
  TZRNameStates blocks, layers;
  if (settings) {
    blocks = WithNewNames(settings->FOSDStates, U.Face->GetOSDNames());
    layers = WithNewNames(settings->FLayerStates, U.Face->GetLayerNames());
  }
  const auto [r, fonts] = draw();
  if (settings && !r.Raised) {
    CALLFUZZ_RULE(settings->FOSDStates == blocks, "the blocks' new names enter hidden: " + SettingsForm(settings));
    CALLFUZZ_RULE(settings->FLayerStates == layers, "the layers' new names enter hidden: " + SettingsForm(settings));
  }
  // A frame that made fewer fonts than it may made every one it needed: the same frame again makes none.
  if (!r.Raised && !r.FailedAlloc && fonts < TZRFontCache::MaxNewFontsPerFrame &&
      detector->Fonts().Count() < TZRFontCache::MaxFonts && gIn->Bool()) {
    const auto [again, more] = draw();
    if (!again.FailedAlloc) CALLFUZZ_RULE(more == 0, "the same frame again made new fonts");
  }
}

// What the host's picker does when a menu item opens it.
enum class TPick : uint8_t { Confirm, Decline, Raise, DropSettings, Count };
TPick gPick = TPick::Decline;
TZRNameStates gPicked;
TUnit *gUnit = nullptr;
int gPickerCalls = 0;

bool Picker(const std::string &ATitle, TZRNameStates &AStates) {
  ++gPickerCalls;
  switch (gPick) {
  case TPick::Confirm: AStates = gPicked; return true;
  case TPick::Raise: throw TDeedRaise();
  case TPick::DropSettings:
    gUnit->Settings.reset();
    AStates = gPicked;
    return true;
  default: return false;
  }
}

void PickerChoice() {
  gPick = TPick(gIn->Pick(int(TPick::Count)));
  gPicked.clear();
  for (int i = 0, n = gIn->Pick(4); i < n; ++i) gPicked.emplace_back(Name("c"), gIn->IntIn(-1, 2));
}

void MenuCall(TUnit &U) {
  if (!U.Settings) U.Settings = std::make_unique<TZRCustomRenderDisplayDetectorSettings>();
  TZRCustomRenderDisplayDetectorSettings *settings = U.Settings.get();
  ZRPtr<TZRInterfaceList> items = NewInterfaceList();
  TTrail::Note("OnCollectOSDItems");
  const TOutcome collected =
      Expected(*gIn, "OnCollectOSDItems", TExpect::Takes, [&] { U.Detector->OnCollectOSDItems(nullptr, *items, settings); });
  if (collected.Raised) return;
  CALLFUZZ_RULE(items->GetCount() >= 3, "the three items of the detector");
  const int32_t base = items->GetCount() - 3;
  auto item = [&](int32_t i) { return items->GetItem(base + i).As<IZRDisplayDropDownMenu>(); };
  const char *const texts[] = {SCustomRenderOSDs, SCustomRenderLayers, SCustomRenderDisableTexts};
  for (int32_t i = 0; i < 3; ++i) {
    CALLFUZZ_RULE(item(i) && item(i)->GetText() == texts[i] && item(i)->GetID() == i, "the detector's items in order");
    CALLFUZZ_RULE(item(i)->GetData() == settings, "an item bound to the settings");
  }
  CALLFUZZ_RULE(item(2)->GetCheckState() == (settings->FRenderTexts ? dcsChecked : dcsNonChecked),
                "the texts' switch checked while texts are drawn");
  const int32_t which = gIn->Pick(4);
  if (which == 3) {
    TTrail::Note("ItemClick (nil)");
    Expected(*gIn, "ItemClick", TExpect::Takes, [&] { TZRCustomRenderDisplayDetector::ItemClick(nullptr); });
    return;
  }
  PickerChoice();
  gUnit = &U;
  const bool hosted = !gIn->Chance(6);
  SetCustomRenderLayersPicker(hosted ? TZRCustomRenderLayersPicker(&Picker) : nullptr);
  TZRNameStates *list = which == 0 ? &settings->FOSDStates : &settings->FLayerStates;
  const TZRNameStates before = *list;
  const bool drawsTexts = settings->FRenderTexts;
  const std::weak_ptr<TZRCustomRenderDisplayDetectorSettings::TGuard> guard = settings->Guard();
  gPickerCalls = 0;
  TTrail::Note("ItemClick " + std::string(texts[which]) + " picker " + std::to_string(int(gPick)) +
               (hosted ? "" : " (none)"));
  const ZRPtr<IZRDisplayDropDownMenu> clicked = item(which);
  items = nullptr;
  const TOutcome r = Expected(*gIn, "ItemClick", EitherIf(hosted && gPick == TPick::Raise && which < 2),
                              [&] { TZRCustomRenderDisplayDetector::ItemClick(clicked); });
  SetCustomRenderLayersPicker(nullptr);
  if (which == 2) {
    CALLFUZZ_RULE(gPickerCalls == 0, "the texts' switch opens no picker");
    if (!r.Raised) CALLFUZZ_RULE(settings->FRenderTexts == !drawsTexts, "the texts' switch turns them over");
    return;
  }
  // A failed allocation may end the click before the picker opens.
  CALLFUZZ_RULE(gPickerCalls == (hosted ? 1 : 0) || (r.FailedAlloc && gPickerCalls == 0),
                "a list's item opens the host's picker once");
  if (!U.Settings) {
    // The settings went while the picker was open: the choice is kept nowhere.
    CALLFUZZ_RULE(guard.expired() || !guard.lock()->Owner, "a guard of gone settings names no owner");
    return;
  }
  const bool taken = hosted && gPick == TPick::Confirm && !r.Raised;
  // The settings keep the first state of each name they can store, up to their bound.
  TZRNameStates kept;
  for (const auto &picked : gPicked)
    if (int32_t(kept.size()) < ZRCustomRenderMaxStoredNames && picked.first.size() <= ZRCustomRenderMaxNameLength &&
        std::none_of(kept.begin(), kept.end(), [&](const auto &k) { return k.first == picked.first; }))
      kept.push_back(picked);
  CALLFUZZ_RULE(*list == (taken ? kept : before), "a confirmed choice becomes the list, any other leaves it: " +
                                                      SettingsForm(settings));
}

void FormCall() {
  PickerChoice();
  if (gPick == TPick::DropSettings) gPick = TPick::Confirm;
  const bool hosted = gIn->Bool();
  SetCustomRenderLayersPicker(hosted ? TZRCustomRenderLayersPicker(&Picker) : nullptr);
  TZRNameStates states;
  for (int i = 0, n = gIn->Pick(3); i < n; ++i) states.emplace_back(Name("s"), gIn->IntIn(-1, 2));
  const TZRNameStates before = states;
  bool answer = false;
  TTrail::Note("ShowCustomRenderLayersForm picker " + std::to_string(int(gPick)) + (hosted ? "" : " (none)"));
  const TOutcome r = Checked(*gIn, "ShowCustomRenderLayersForm", EitherIf(hosted && gPick == TPick::Raise),
                             [&] { return states; }, [&] { answer = ShowCustomRenderLayersForm("t", states); });
  SetCustomRenderLayersPicker(nullptr);
  if (r.Raised) return;
  const bool confirmed = hosted && gPick == TPick::Confirm;
  CALLFUZZ_RULE(answer == confirmed, "the form says whether the host's picker confirmed");
  CALLFUZZ_RULE(states == (confirmed ? gPicked : before), "the form's states are the confirmed choice or as they were");
}

void SettingsCall(TUnit &U) {
  if (!U.Settings) U.Settings = std::make_unique<TZRCustomRenderDisplayDetectorSettings>();
  TZRCustomRenderDisplayDetectorSettings &s = *U.Settings;
  CALLFUZZ_RULE(s.Guard() && s.Guard()->Owner == &s, "the settings' guard names them");
  if (gIn->Bool()) s.FRenderTexts = !s.FRenderTexts;
  TTrail::Note("SaveToZRData, LoadFromZRData");
  ZRPtr<IZRData> saved;
  TZRCustomRenderDisplayDetectorSettings loaded;
  const TOutcome r = Expected(*gIn, "save and load", TExpect::Takes, [&] {
    saved = s.SaveToZRData();
    loaded.LoadFromZRData(saved);
  });
  if (r.Raised) return;
  CALLFUZZ_RULE(SettingsForm(&loaded) == SettingsForm(&s), "settings saved and loaded: " + SettingsForm(&s) + " / " +
                                                               SettingsForm(&loaded));
  if (gIn->Chance(4)) U.Settings.reset();
}

void CommandNamesCall() {
  std::set<std::string> names;
  for (const TZRLayerCommandName &c : LayerCommandNames()) {
    const TZRLayerCommandKind *kind = FindLayerCommand(c.Name);
    CALLFUZZ_RULE(kind && *kind == c.Kind, std::string("a command name finds its own kind: ") + c.Name);
    names.insert(c.Name);
  }
  CALLFUZZ_RULE(names.size() == LayerCommandNames().size(), "the command names are distinct");
  CALLFUZZ_RULE(!FindLayerCommand(gIn->Text(8) + "#"), "a name the language does not know");
}

void UnitCall(TUnit &U) {
  switch (gIn->Pick(8)) {
  case 0: PlanCall(U); break;
  case 1:
  case 2: DrawCall(U); break;
  case 3: MenuCall(U); break;
  case 4: FormCall(); break;
  case 5: SettingsCall(U); break;
  case 6: CommandNamesCall(); break;
  default:
    CALLFUZZ_RULE(U.Detector->GetUsePopUpSubMenu(), "the detector's items go in a sub-menu");
    break;
  }
  CheckInfo(U);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  RegisterAnalyticsUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  static fuzzdevice::TFuzzDevice engine("calls_custom_render", kPanelW, kPanelH);
  TChoices in(AData, ASize);
  gIn = &in;
  TTrail::Clear();
  ResetBudget();
  TBalance balance;
  fuzzdevice::CountDeviceObjectsAndFonts(balance, *engine.DX);
  balance.Start();
  {
    TUnit unit;
    unit.DX = engine.DX.get();
    const ZRPtr<IZRData> record = MakeRecord(unit.Model);
    TTrail::Note("record of " + std::to_string(unit.Model.Blocks.size()) + " blocks, " +
                 std::to_string(unit.Model.Layers.size()) + " layers");
    const TOutcome made =
        Expected(in, "CreateMotionInfo", TExpect::Takes, [&] { unit.Info = CreateMotionInfo(record, nullptr); });
    CALLFUZZ_RULE(unit.Info || made.FailedAlloc, "a custom render record makes an info");
    if (unit.Info) {
      unit.Data = CustomRenderDataOf(unit.Info.Get());
      CALLFUZZ_RULE(unit.Data, "the record's info is a custom render info");
      unit.Face = unit.Info.As<IZRCustomRenderInfo>().Get();
      CALLFUZZ_RULE(unit.Face, "the info answers the custom render interface");
      CheckInfo(unit);
      unit.Detector = CreateDisplayDetectorForMotionInfo(GUID_NULL, unit.Info, -1, engine.DX.get());
      CALLFUZZ_RULE(dynamic_cast<TZRCustomRenderDisplayDetector *>(unit.Detector.get()), "its display detector");
      unit.Settings = std::make_unique<TZRCustomRenderDisplayDetectorSettings>();
      for (int calls = 0; in.More() && calls < kMaxCalls; ++calls) UnitCall(unit);
    }
  }
  balance.Check("once the input's objects are gone");
  gIn = nullptr;
  gUnit = nullptr;
  return 0;
}
