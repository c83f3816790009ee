// Calls on the codec as a host makes them through the library it loads: the driver entry's messages (load and
// free, opens of every mode and of none, closes, the decompress query, format, begin, frames and end, the
// compress side, information, state, configure, about, quality, draw and segment messages, and messages no
// handler knows) with any header (sizes, bit counts, compression codes, planes, image sizes, nil headers and
// structures where a host may pass none), and the control exports (key-frame-only mode, decode scale, tray
// icon, zoom mode and rectangles, picture size and caption reads, the instance's context menu: its items,
// its before-popup event and its opening, the motion-info snapshot) with every instance number. Samples are
// made as a writer makes them (a caption tree, or the bytes of the input's own stream form, scrambled with
// the stream key) and damaged on the way as the input says (cut, bytes flipped, left unscrambled). The host's
// callbacks (the before-popup event, its items' clicks) do what the input says: read back, add an item, close
// the instance whose menu opens, close another one, open the menu again, raise.
//
// The program is the host's GUI thread: it runs the library's menus itself, so an opening builds the tree,
// runs the host's event and opens the menu, which the program closes (clicking one of its entries first when
// the input says so). Every input opens its own instances and closes them all at its end; the library-wide
// switches, the motion-info snapshot and the settings folder are set back, so each input starts where the
// first did.
//
// Rules after every call:
//   - no sanitizer report and no hang; no exception leaves an export;
//   - a message the codec refuses (an error answer, a refused open, a frame it does not draw) leaves every
//     instance, the switches and the caller's buffers as they were; a call with values the codec must take
//     (a query or begin of its own format at a sane size, a frame of a sample made as a writer makes it, a
//     close, an open of a video type) is not refused, unless the chosen allocation failed;
//   - an export given a number that names no instance changes nothing;
//   - the registry holds exactly the instances the host opened and did not close, each at its opening
//     position; its label font and company image are live records of the display engine or none, and its
//     branding file, when there is one, is the codec's data file in the system folder; the picture size and caption the exports read are the instance's own;
//   - a frame call does not write the caller's sample; a pre-roll or null frame leaves the buffer alone; on
//     the Direct3D path a drawn frame fills the whole buffer; a compressed frame unscrambles to its payload;
//   - the zoom factor is finite, and positive for a client area of some width;
//   - cost: the allocations a call makes on the host's thread stay within a bound of the sample's size, never
//     of the headers' sizes.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "codec/KorvaneVideoCodec.h"
#include "codec/ZRCodecCommon.h"
#include "codec/ZRCodecDriver.h"
#include "codec/ZRInstanceMgr.h"
#include "codec/ui/ZRCodecConfigureForm.h"
#include "codec/ui/ZRPopUpManager.h"
#include "display/ZRDirectX.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRVideoFeatures.h"
#include "fuzz/calls/CallFuzz.h"
#include "runtime/data/ZRData.h"
#include "video/ZRGPUSupport.h"

namespace {

using namespace callfuzz;
using test_support::TFailNthAllocation;

constexpr int kMaxCalls = 48;
constexpr size_t kMaxOpens = 5;
constexpr int kMaxDepth = 2;
constexpr FOURCC kKRV1 = mmioFOURCC('K', 'R', 'V', '1');
constexpr char kKeyText[] = "fuzz-only key 000003";
// What one input may draw: the pixels of its output buffers and render targets, summed.
constexpr uint64_t kPixelBudget = uint64_t(1) << 22;
// The allocations one call may make on the host's thread: a floor for the calls' own bookkeeping and the
// frame's render request, and a few per byte of the sample it parses.
constexpr uint64_t kAllocFloor = 4096;
constexpr uint64_t kAllocPerSampleByte = 2;

TChoices *gIn = nullptr;
int gDepth = 0;
bool gYUY2 = false;
bool gUseGPU = false; // the user's hardware-decoding switch, which a menu click turns
std::filesystem::path gDir;
// Once the menu or a box opened in this input, allocations fail no more: the widget library does not
// survive them.
bool gWidgets = false;

// A message the codec refused, as the program sees it: its answer.
struct TRefused : std::runtime_error {
  explicit TRefused(LRESULT AAnswer)
      : std::runtime_error("refused, answer " + std::to_string(int32_t(AAnswer))) {}
};

// ---- The host's view: the instances it opened
// ----------------------------------------------------------------

struct THostInstance {
  DWORD_PTR ID = 0;
  uint32_t Mode = 0;
  bool Open = true;
};
std::vector<THostInstance> gInstances;   // in opening order, closed ones kept for their stale IDs
std::vector<ZRPtr<IZRPopUpItem>> gItems; // the items the host holds
bool gLoaded = true;
bool gReloaded = false;

std::vector<DWORD_PTR> OpenIDs() {
  std::vector<DWORD_PTR> ids;
  for (const auto &i : gInstances)
    if (i.Open) ids.push_back(i.ID);
  return ids;
}

void Closed(DWORD_PTR AID) {
  for (auto &i : gInstances)
    if (i.ID == AID) i.Open = false;
}

LRESULT Send(DWORD_PTR AID, UINT AMsg, LPARAM A1 = 0, LPARAM A2 = 0) {
  return DriverProc(AID, nullptr, AMsg, A1, A2);
}
LPARAM P(const void *A) {
  return reinterpret_cast<LPARAM>(A);
}
int32_t Answer(LRESULT A) {
  return static_cast<int32_t>(static_cast<uint32_t>(A));
}

std::string Caption(int32_t AIndex) {
  char *c = GetCaption(AIndex);
  std::string r = c ? c : "(nil)";
  std::free(c);
  return r;
}

void TreeText(std::string &AOut, IZRPopUpItem *AItem, int ADepth) {
  for (int32_t i = 0, n = AItem->SubItemCount(); i < n; ++i) {
    ZRPtr<IZRPopUpItem> sub = AItem->SubItem(i);
    AOut += "[" + sub->GetName() + (sub->GetChecked() ? "+" : "");
    if (ADepth < 3) TreeText(AOut, sub.Get(), ADepth + 1);
    AOut += "]";
  }
}

// Set around a frame call: a sample read whole stays read even when its drawing then fails (the decoder chain
// goes on from it, as the next frames need), so what the sample sets (its time and names, the caption made of
// them, the last frame, the key-frame-only mode a key frame resets) is not part of what a refused frame call
// must leave; the parse's own failures leave all of it, which the instance's tests pin.
bool gSampleMayStay = false;

// What a host and the library's own objects show of every instance, the switches and the registry.
std::string InstancesState() {
  std::string s = "switches " + std::to_string(GetDecompressKeyFrameOnly()) +
                  std::to_string(GetCreateTrayIconOnLoad()) + " scale " +
                  std::to_string(GetDecompressScale());
  TZRInstanceMgr *mgr = InstanceMgr();
  if (!mgr) return s + " no registry";
  const int32_t count = mgr->InstanceCount();
  s += " count " + std::to_string(count);
  for (int32_t i = 0; i < count; ++i) {
    TZRCodecInstanceRef inst = mgr->GetInstanceByIndex(i);
    if (!inst) continue;
    const TZRDXRect z = inst->ZoomRect();
    s += "\n  #" + std::to_string(i) + " id " + std::to_string(inst->ID()) + " mode " +
         std::to_string(inst->Flags()) + " sessions " + std::to_string(inst->DecompressCount()) + "/" +
         std::to_string(inst->CompressCount()) + " draw " + std::to_string(inst->CanDraw()) + " zoom " +
         std::to_string(inst->ZoomEnabled()) + " " + std::to_string(z.FLeft) + "," + std::to_string(z.FTop) +
         "," + std::to_string(z.FRight) + "," + std::to_string(z.FBottom) + " labels " +
         std::to_string(inst->ShowLabels()) + " sw " + std::to_string(inst->IsSoftwareDecompress()) +
         " target " + std::to_string(inst->RenderBufferWidth()) + "x" +
         std::to_string(inst->RenderBufferHeight()) + " bytes " + std::to_string(inst->BytePerPixel());
    if (!gSampleMayStay)
      s += " time " + std::to_string(inst->ImageTime()) + " names " + inst->SiteName() + "/" + inst->CameraName() +
           " caption \"" + inst->GetCaption() + "\"" + " key-only " + std::to_string(inst->DecompressKeyFrameOnly()) +
           " last " + (inst->LastFrame() ? std::to_string(inst->LastFrame()->GetImageTime()) : std::string("none"));
    if (auto *form = dynamic_cast<TZRCodecConfigureForm *>(inst->InstanceUI())) {
      s += " menu ";
      TreeText(s, form->PopUpMgr().Root().Get(), 0);
    }
  }
  return s;
}

// ---- Choices of values
// -------------------------------------------------------------------------------------

// A driver ID: one the host opened (open or closed), the configuration IDs 0 and 1, or any.
DWORD_PTR PickID() {
  const std::vector<DWORD_PTR> open = OpenIDs();
  switch (gIn->Pick(8)) {
  case 0:
    return gIn->Bool() ? 0 : 1;
  case 1:
    return gInstances.empty() ? 0 : gInstances[gIn->Pick(int(gInstances.size()))].ID;
  case 2:
    return static_cast<DWORD_PTR>(gIn->U64());
  default:
    return open.empty() ? gIn->Pick(2) : open[gIn->Pick(int(open.size()))];
  }
}

bool NamesInstance(DWORD_PTR AID) {
  for (const auto &i : gInstances)
    if (i.Open && i.ID == AID) return true;
  return false;
}

// An instance number for the exports: mostly one of the open instances or one past them.
int32_t PickIndex() {
  const int32_t n = int32_t(OpenIDs().size());
  if (gIn->Pick(4) != 0) return gIn->Pick(n + 1);
  return gIn->Int();
}

bool IndexNamesInstance(int32_t AIndex) {
  return AIndex >= 0 && AIndex < int32_t(OpenIDs().size());
}

// A picture side: sane mostly, the edges sometimes.
int32_t Side() {
  switch (gIn->Pick(8)) {
  case 0:
    return gIn->Int();
  case 1: {
    const int32_t v = gIn->IntIn(1, 640);
    return v == INT32_MIN ? v : -v;
  }
  default:
    return gIn->IntIn(1, 640);
  }
}

bool SaneSide(int32_t A) {
  return A != 0 && A != INT32_MIN && std::abs(A) <= 4096;
}

struct THeader {
  BITMAPINFOHEADER H{};
  bool Sane = true; // the codec's own format at a size it must take
};

// A header of the codec's format (or another compression), with any size, bit count and planes.
THeader InputHeader() {
  THeader h;
  h.H.biSize = gIn->Chance(8) ? DWORD(gIn->Int()) : 40;
  h.H.biWidth = Side();
  h.H.biHeight = Side();
  h.H.biPlanes = gIn->Chance(8) ? WORD(gIn->U16()) : 1;
  h.H.biBitCount = gIn->Chance(4) ? WORD(gIn->PickOf({0, 1, 8, 16, 24, 32, 64, 65535})) : 32;
  h.H.biCompression =
      gIn->Chance(6) ? gIn->PickOf({DWORD(0), DWORD(3), mmioFOURCC('K', 'R', 'V', '2'), gIn->U32()}) : kKRV1;
  h.Sane = h.H.biPlanes == 1 && h.H.biCompression == kKRV1 && SaneSide(h.H.biWidth) && SaneSide(h.H.biHeight);
  return h;
}

// A 32-bit RGB output header (or another) of any size.
THeader OutputHeader() {
  THeader h;
  h.H.biSize = 40;
  h.H.biWidth = Side();
  h.H.biHeight = Side();
  h.H.biPlanes = gIn->Chance(8) ? WORD(gIn->U16()) : 1;
  h.H.biBitCount = gIn->Chance(6) ? WORD(gIn->PickOf({0, 8, 16, 24, 64})) : 32;
  h.H.biCompression = gIn->Chance(6) ? gIn->PickOf({DWORD(1), DWORD(3), kKRV1, gIn->U32()}) : DWORD(0);
  h.H.biSizeImage = gIn->Chance(4) ? gIn->U32() : 0;
  h.Sane = h.H.biPlanes == 1 && h.H.biBitCount == 32 && h.H.biCompression == 0 && SaneSide(h.H.biWidth) &&
           SaneSide(h.H.biHeight);
  return h;
}

// ---- Samples
// ---------------------------------------------------------------------------------------------------

constexpr TUTCTime kT0 = 13300000000000;

struct TSample {
  std::vector<uint8_t> Bytes; // as handed to the codec
  bool Made = false;          // made as a writer makes it, undamaged
};

TSample MakeSample() {
  TSample s;
  std::vector<uint8_t> plain;
  if (gIn->Pick(3) != 0) {
    // A caption tree as the writer makes it, perhaps with the frames a later one builds on.
    ZRPtr<IZRData> t = NewZRData();
    t->WriteUTCTime("ImageTime", kT0 + gIn->Int());
    t->WriteText("SiteName", gIn->Word({"North", "Süd", ""}));
    t->WriteText("CameraName", gIn->Word({"Gate 2", "Door", ""}));
    t->WriteBoolean("KeyFrame", gIn->Bool());
    if (gIn->Chance(4)) {
      ZRPtr<IZRData> list = t->WriteZRData("FramesForDecode");
      for (int i = 0, n = gIn->Pick(3); i < n; ++i) {
        ZRPtr<IZRData> f = list->AddZRData();
        f->WriteBoolean("KeyFrame", gIn->Bool());
        f->WriteUTCTime("ImageTime", kT0 + gIn->IntIn(-100, 100));
      }
    }
    const TBytes bytes = t->SaveToBytes();
    plain.assign(bytes.begin(), bytes.end());
    s.Made = true;
  } else {
    // The input's own stream form (the seeds hold pictures of every decoder kind).
    plain = gIn->Bytes(size_t(gIn->U16()) % 4096);
  }
  std::vector<uint8_t> scrambled = plain;
  if (!scrambled.empty()) ScrambleSample(scrambled.data(), uint32_t(scrambled.size()));
  switch (gIn->Pick(8)) {
  case 0: // left unscrambled
    s.Bytes = plain;
    s.Made = s.Made && plain.empty();
    break;
  case 1: // cut
    scrambled.resize(gIn->Pick(int(scrambled.size()) + 1));
    s.Bytes = scrambled;
    s.Made = false;
    break;
  case 2: // bytes flipped
    for (int i = 0, n = 1 + gIn->Pick(4); i < n && !scrambled.empty(); ++i)
      scrambled[gIn->Pick(int(scrambled.size()))] ^= uint8_t(1 + gIn->Pick(255));
    s.Bytes = scrambled;
    s.Made = false;
    break;
  default:
    s.Bytes = scrambled;
    break;
  }
  return s;
}

// ---- The host's callbacks
// ---------------------------------------------------------------------------------------

void Closer();
void CloseInstanceCall(DWORD_PTR AID, const char *AWhy);

// The data of a host event: the instance number it was set for.
struct TEventData {
  int32_t Index = 0;
};
std::vector<std::unique_ptr<TEventData>> gEventData;
int gBeforePopups = 0;
int gClicks = 0;

void HostDeed(int32_t AIndex) {
  if (!gIn || gDepth >= kMaxDepth) return;
  RunAsCaller(gDepth, [&] {
    const TDeed deed = PickDeed(*gIn);
    TTrail::Note(std::string("    host callback of #") + std::to_string(AIndex) + ": " + DeedName(deed));
    switch (deed) {
    case TDeed::ReadBack:
      Caption(AIndex);
      GetCurrentImageWidth(AIndex);
      break;
    case TDeed::RemoveOther:
    case TDeed::RemoveSelf:
    case TDeed::DropOwner: {
      const std::vector<DWORD_PTR> open = OpenIDs();
      const int32_t at = deed == TDeed::RemoveOther ? gIn->Pick(int(open.size())) : AIndex;
      if (at >= 0 && at < int32_t(open.size())) CloseInstanceCall(open[size_t(at)], "by a callback");
      break;
    }
    case TDeed::AddEntry: {
      IZRPopUpItem *parent =
          gItems.empty() || gIn->Bool() ? nullptr : gItems[gIn->Pick(int(gItems.size()))].Get();
      const bool checked = gIn->Bool(), toRoot = gIn->Bool();
      ZRPtr<IZRPopUpItem> item = ZRPtr<IZRPopUpItem>::Attach(
          AddInstancePopupItem(AIndex, parent, "added by a callback", TZRPopUpEvent{}, checked, toRoot));
      if (item) gItems.push_back(item);
      break;
    }
    case TDeed::Raise:
      throw TDeedRaise();
    case TDeed::Reenter:
      ShowInstancePopup(AIndex, 0, 0);
      break;
    default:
      break;
    }
  });
}

void OnBeforePopUp(void *AData) {
  ++gBeforePopups;
  HostDeed(static_cast<TEventData *>(AData)->Index);
}

void OnItemClick(void *AData, IZRPopUpItem *) {
  ++gClicks;
  HostDeed(static_cast<TEventData *>(AData)->Index);
}

TEventData *EventData(int32_t AIndex) {
  gEventData.push_back(std::make_unique<TEventData>());
  gEventData.back()->Index = AIndex;
  return gEventData.back().get();
}

// ---- Menus and boxes the library opens on this thread: closed at once, an entry clicked first when asked
// ----------

bool gClickInMenu = false;
int gCloserTicks = 0;

void CloseWidgets() {
  for (int i = 0; i < 10; ++i) {
    if (QWidget *w = QApplication::activePopupWidget())
      w->close();
    else if (QWidget *m = QApplication::activeModalWidget())
      m->close();
    else
      break;
  }
}

void Closer() {
  ++gCloserTicks;
  if (QWidget *w = QApplication::activePopupWidget()) {
    if (gClickInMenu) {
      gClickInMenu = false;
      if (auto *menu = qobject_cast<QMenu *>(w)) {
        std::vector<QAction *> entries;
        for (QAction *a : menu->actions())
          if (!a->isSeparator() && !a->menu()) entries.push_back(a);
        if (!entries.empty() && gIn) {
          QAction *a = entries[size_t(gIn->Pick(int(entries.size())))];
          TTrail::Note("    menu entry \"" + a->text().toStdString() + "\" clicked");
          // Clicked from the event loop, not from inside this tick: what the click opens (a message box) runs
          // its own loop, in which the closer's later ticks close it. The menu closes at the next tick.
          QTimer::singleShot(0, a, [a] { a->trigger(); });
          return;
        }
      }
    }
  }
  CloseWidgets();
}

QTimer *gCloser = nullptr;

// Runs ACall with the closer running, so that whatever modal loop it opens ends; false when one did not.
bool WithWidgets(const std::function<void()> &ACall) {
  gWidgets = true;
  bool late = false;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, [&] {
    late = true;
    CloseWidgets();
  });
  gCloser->start(0);
  deadline.start(20000);
  ACall();
  deadline.stop();
  gCloser->stop();
  return !late;
}

// ---- Calls
// --------------------------------------------------------------------------------------------------

constexpr uint8_t kNoFailByte[1] = {1};

// A call through Checked, without failing allocations once widgets exist in this input. The call throws
// TRefused for an answer that refuses, so a refusal is compared before and after as a raise is.
TOutcome Call(const std::string &AName, TExpect AExpect, const std::function<std::string()> &AExtra,
              const std::function<void()> &ACall) {
  TChoices noFail(kNoFailByte, 1);
  auto state = [&] { return InstancesState() + (AExtra ? "\n  caller: " + AExtra() : std::string()); };
  return Checked(gWidgets ? noFail : *gIn, AName.c_str(), AExpect, state, ACall);
}

// The allocations the host's thread makes in ACall, when no allocation is armed to fail (else 0). Nothing of
// the program's own allocates before the call, so an armed failure always falls inside the library.
template <class TCall> uint64_t CountedAllocations(TCall &&ACall) {
  if (test_support::alloc_failure::State().Countdown != 0) {
    ACall();
    return 0;
  }
  TFailNthAllocation counting(UINT64_MAX);
  ACall();
  return counting.Allocations();
}

void CheckCost(const char *AName, uint64_t AAllocations, size_t ASampleBytes) {
  const uint64_t bound = kAllocFloor + kAllocPerSampleByte * ASampleBytes;
  CALLFUZZ_RULE(AAllocations <= bound, std::string(AName) + " made " + std::to_string(AAllocations) +
                                           " allocations, more than " + std::to_string(bound));
}

std::string Digest(const void *AData, size_t ASize) {
  uint64_t h = 1469598103934665603ull;
  const auto *p = static_cast<const uint8_t *>(AData);
  for (size_t i = 0; i < ASize; ++i)
    h = (h ^ p[i]) * 1099511628211ull;
  return std::to_string(ASize) + ":" + std::to_string(h);
}

// A message whose answer refuses when ARefused says so.
TOutcome Message(const std::string &AName, TExpect AExpect, DWORD_PTR AID, UINT AMsg, LPARAM A1, LPARAM A2,
                 const std::function<bool(LRESULT)> &ARefused,
                 const std::function<std::string()> &AExtra = {}, LRESULT *AAnswer = nullptr,
                 size_t ASampleBytes = 0) {
  LRESULT answer = 0;
  const TOutcome r = Call(AName, AExpect, AExtra, [&] {
    const uint64_t n = CountedAllocations([&] { answer = Send(AID, AMsg, A1, A2); });
    if (n) CheckCost(AName.c_str(), n, ASampleBytes);
    if (ARefused(answer)) throw TRefused(answer);
  });
  if (AAnswer) *AAnswer = answer;
  return r;
}

bool Negative(LRESULT A) {
  return Answer(A) < 0;
}

void OpenCall() {
  ICOPEN open{sizeof(ICOPEN), ICTYPE_VIDEO, kKRV1, ICVERSION, ICMODE_DECOMPRESS, 0, nullptr, nullptr, 0};
  const bool none = gIn->Chance(8);
  if (gIn->Chance(8)) open.fccType = gIn->PickOf({mmioFOURCC('v', 'i', 'd', 's'), DWORD(0), gIn->U32()});
  if (gIn->Chance(8)) open.fccHandler = gIn->U32();
  open.dwFlags =
      gIn->Chance(4)
          ? gIn->PickOf({ICMODE_COMPRESS, ICMODE_QUERY, ICMODE_DRAW, ICMODE_FASTCOMPRESS, 0u, gIn->U32()})
          : gIn->PickOf({ICMODE_DECOMPRESS, ICMODE_FASTDECOMPRESS});
  const bool video = open.fccType == ICTYPE_VIDEO;
  // An instance costs a few tenths of a second to make under the sanitizers: a few per input.
  if (!none && (OpenIDs().size() >= 4 || gInstances.size() >= kMaxOpens)) return;
  const std::string name =
      none ? "DRV_OPEN without ICOPEN"
           : "DRV_OPEN type " + std::to_string(open.fccType) + " mode " + std::to_string(open.dwFlags);
  LRESULT answer = 0;
  Message(
      name,
      !gLoaded        ? TExpect::Refuses
      : none || video ? TExpect::Takes
                      : TExpect::Refuses,
      0, DRV_OPEN, 0, none ? 0 : P(&open), [](LRESULT A) { return A == 0; }, {}, &answer);
  if (!none && answer != 0) {
    gInstances.push_back({static_cast<DWORD_PTR>(answer), open.dwFlags, true});
    CALLFUZZ_RULE(open.dwError == ICERR_OK, "an open that answered an ID set an error");
  }
  if (!none && answer == 0 && gLoaded)
    CALLFUZZ_RULE(open.dwError == ICERR_MEMORY || !video, "a refused open without its error");
}

void CloseInstanceCall(DWORD_PTR AID, const char *AWhy) {
  const bool known = NamesInstance(AID);
  // A close whose message cannot reach the runner thread (its allocation failed) is refused, and the instance
  // stays open as it was.
  const TOutcome r = Message(std::string("DRV_CLOSE ") + std::to_string(AID) + " " + AWhy,
                             known || AID == 0 || AID == 1 ? TExpect::Takes : TExpect::Refuses, AID,
                             DRV_CLOSE, 0, 0, [](LRESULT A) { return Answer(A) != 1; });
  if (!r.Raised) Closed(AID);
}

void DecompressFormatCall() {
  const DWORD_PTR id = PickID();
  THeader in = InputHeader(), out = OutputHeader();
  const bool noIn = gIn->Chance(8), noOut = gIn->Chance(4);
  BITMAPINFOHEADER outCopy = out.H;
  const bool idOK = NamesInstance(id) || id == 0 || id == 1;
  if (gIn->Bool()) {
    // The query: the codec's own format (and a 32-bit RGB output, or none) is taken at any size.
    const bool ours = !noIn && in.H.biCompression == kKRV1 && in.H.biPlanes == 1 &&
                      (noOut || (out.H.biBitCount == 32 && out.H.biPlanes == 1 && out.H.biCompression == 0));
    Message("ICM_DECOMPRESS_QUERY", !idOK ? TExpect::Refuses : RefusedIf(!ours), id, ICM_DECOMPRESS_QUERY,
            noIn ? 0 : P(&in.H), noOut ? 0 : P(&out.H), Negative);
  } else {
    // The format request: the size of a header without an output; else the output header written, and the
    // input left as it is.
    const BITMAPINFOHEADER inCopy = in.H;
    LRESULT answer = 0;
    Message(
        "ICM_DECOMPRESS_GET_FORMAT",
        !idOK   ? TExpect::Refuses
        : noOut ? TExpect::Takes
                : EitherIf(!in.Sane || noIn),
        id, ICM_DECOMPRESS_GET_FORMAT, noIn ? 0 : P(&in.H), noOut ? 0 : P(&outCopy), Negative,
        [&] { return Digest(&outCopy, sizeof(outCopy)); }, &answer);
    CALLFUZZ_RULE(std::memcmp(&inCopy, &in.H, sizeof(inCopy)) == 0,
                  "the format request wrote the input header");
    if (noOut && idOK) CALLFUZZ_RULE(answer == sizeof(BITMAPINFOHEADER), "the format request without output");
    if (!noOut && idOK && answer == ICERR_OK)
      CALLFUZZ_RULE(outCopy.biBitCount == 32 && outCopy.biCompression == 0 && outCopy.biPlanes == 1 &&
                        uint64_t(std::abs(int64_t(outCopy.biWidth))) * std::abs(int64_t(outCopy.biHeight)) *
                                4 ==
                            outCopy.biSizeImage,
                    "the format request answered an output that is not 32-bit RGB of its size");
  }
}

void BeginCall() {
  const DWORD_PTR id = PickID();
  THeader in = InputHeader(), out = OutputHeader();
  const bool noIn = gIn->Chance(16), noOut = gIn->Chance(16);
  const bool software = gIn->Chance(3);
  const uint64_t pixels = uint64_t(std::min<int64_t>(std::abs(int64_t(in.H.biWidth)), 4096)) *
                          uint64_t(std::min<int64_t>(std::abs(int64_t(in.H.biHeight)), 4096));
  if (!Afford(pixels)) return;
  VideoFeatures.YUY2Supported = gYUY2 && !software;
  const bool known = NamesInstance(id);
  const bool format =
      !noIn && !noOut && in.H.biCompression == kKRV1 && out.H.biBitCount == 32 && out.H.biCompression == 0;
  TExpect expect = !known    ? TExpect::Refuses
                   : !format ? TExpect::Refuses
                   : in.Sane ? TExpect::Takes
                             : TExpect::Either;
  Message(std::string("ICM_DECOMPRESS_BEGIN") + (software ? " (software)" : ""), expect, id,
          ICM_DECOMPRESS_BEGIN, noIn ? 0 : P(&in.H), noOut ? 0 : P(&out.H), Negative);
  VideoFeatures.YUY2Supported = gYUY2;
}

void EndCall() {
  const DWORD_PTR id = PickID();
  const bool known = NamesInstance(id) || id == 0 || id == 1;
  Message("ICM_DECOMPRESS_END", RefusedIf(!known), id, ICM_DECOMPRESS_END, 0, 0, Negative);
}

void DecompressCall() {
  const DWORD_PTR id = PickID();
  TSample sample = MakeSample();
  THeader in = InputHeader(), out = OutputHeader();
  in.H.biSizeImage = DWORD(sample.Bytes.size());
  if (gIn->Chance(8)) in.H.biSizeImage = DWORD(gIn->Pick(int(sample.Bytes.size()) + 1));
  const bool noInput = gIn->Chance(16), noDecompress = gIn->Chance(32);
  const DWORD flags = gIn->Chance(3)
                          ? gIn->PickOf({ICDECOMPRESS_PREROLL, ICDECOMPRESS_HURRYUP, ICDECOMPRESS_NULLFRAME,
                                         ICDECOMPRESS_UPDATE, ICDECOMPRESS_NOTKEYFRAME, gIn->U32()})
                          : 0u;
  // The host's buffer holds what the output header names; a header naming more than the input may draw gets
  // an image size that does not cover it (the codec must then leave the buffer alone).
  const uint64_t w = uint64_t(std::abs(int64_t(out.H.biWidth))),
                 h = uint64_t(std::abs(int64_t(out.H.biHeight)));
  const uint64_t named = w * h * 4;
  bool fits = named <= 0xFFFFFFFFull && (out.H.biSizeImage == 0 || out.H.biSizeImage >= named);
  if (fits && !Afford(w * h)) {
    out.H.biSizeImage = 4;
    fits = false;
  }
  const size_t room = fits ? size_t(named) : size_t(std::min<uint64_t>(out.H.biSizeImage, 1u << 16));
  std::vector<uint8_t> buffer(std::max<size_t>(room, 1), 0x77);
  const std::vector<uint8_t> given = sample.Bytes;
  std::vector<uint8_t> &bytes = sample.Bytes;
  ICDECOMPRESS d{flags, &in.H, noInput || bytes.empty() ? nullptr : bytes.data(), &out.H, buffer.data(), 0};
  // What the codec must do: refuse a frame it cannot draw (no session, another format, an output the buffer
  // cannot hold); draw a sample made as a writer makes it.
  TZRCodecInstanceRef inst =
      InstanceMgr() && NamesInstance(id) ? InstanceMgr()->GetInstanceByID(id) : TZRCodecInstanceRef();
  const bool session = inst && inst->DecompressCount() > 0;
  inst.Reset();
  const bool format = in.H.biCompression == kKRV1 && out.H.biBitCount == 32 && out.H.biCompression == 0;
  const bool refuse = noDecompress || !session || !format || !fits;
  const bool mustTake =
      !refuse && sample.Made && in.H.biSizeImage == bytes.size() && !noInput && in.Sane && out.Sane;
  LRESULT answer = 0;
  struct TMayStay {
    TMayStay() { gSampleMayStay = true; }
    ~TMayStay() { gSampleMayStay = false; }
  };
  std::optional<TMayStay> mayStay(std::in_place);
  Message(
      "ICM_DECOMPRESS flags " + std::to_string(flags) + " sample " + std::to_string(bytes.size()) +
          (sample.Made ? " made" : " damaged") + " out " + std::to_string(out.H.biWidth) + "x" +
          std::to_string(out.H.biHeight) + " size " + std::to_string(out.H.biSizeImage),
      refuse     ? TExpect::Refuses
      : mustTake ? TExpect::Takes
                 : TExpect::Either,
      id, ICM_DECOMPRESS, noDecompress ? 0 : P(&d), 0, [](LRESULT A) { return Answer(A) != 0; },
      [&] { return Digest(buffer.data(), buffer.size()); }, &answer, bytes.size());
  mayStay.reset();
  CALLFUZZ_RULE(answer == ICERR_OK || answer == ICERR_DONTDRAW || Answer(answer) == ICERR_ERROR ||
                    (!NamesInstance(id) && Answer(answer) == ICERR_CUSTOM) ||
                    ((id == 0 || id == 1) && answer == ICERR_DONTDRAW),
                "a frame answered " + std::to_string(Answer(answer)));
  CALLFUZZ_RULE(bytes == given, "the frame call wrote the caller's sample");
  const bool untouched = std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0x77; });
  if (flags & (ICDECOMPRESS_PREROLL | ICDECOMPRESS_NULLFRAME))
    if (!(flags & ICDECOMPRESS_PREROLL) ? !(flags & ICDECOMPRESS_HURRYUP) : true)
      CALLFUZZ_RULE(untouched, "a pre-roll or null frame wrote the buffer");
}

void CompressCall() {
  const DWORD_PTR id = PickID();
  const bool known = NamesInstance(id);
  const bool idOK = known || id == 0 || id == 1;
  THeader in = InputHeader();
  if (gIn->Chance(3)) in.H.biBitCount = WORD(gIn->PickOf({8, 16, 24, 32}));
  switch (gIn->Pick(6)) {
  case 0:
    Message("ICM_COMPRESS_QUERY", !idOK ? TExpect::Refuses : RefusedIf(in.H.biCompression != kKRV1), id,
            ICM_COMPRESS_QUERY, P(&in.H), 0, Negative);
    break;
  case 1: {
    // A size of 2^31 and more reads as negative to a 32-bit host; only the refusal's own answer refuses.
    const int64_t size = GetCompressSize(&in.H);
    Message("ICM_COMPRESS_GET_SIZE", !idOK ? TExpect::Refuses : RefusedIf(size > 0xFFFFFFFFll), id,
            ICM_COMPRESS_GET_SIZE, P(&in.H), 0, [&](LRESULT A) {
              return idOK ? Answer(A) == ICERR_BADFORMAT && size != 0xFFFFFFFEll : Negative(A);
            });
    break;
  }
  case 2: {
    BITMAPINFOHEADER out{};
    const bool noOut = gIn->Chance(4);
    Message("ICM_COMPRESS_GET_FORMAT", !idOK ? TExpect::Refuses : TExpect::Either, id,
            ICM_COMPRESS_GET_FORMAT, P(&in.H), noOut ? 0 : P(&out), Negative,
            [&] { return Digest(&out, sizeof(out)); });
    break;
  }
  case 3:
    Message("ICM_COMPRESS_BEGIN", RefusedIf(!known), id, ICM_COMPRESS_BEGIN, P(&in.H), 0, Negative);
    break;
  case 4:
    Message("ICM_COMPRESS_END", RefusedIf(!known), id, ICM_COMPRESS_END, 0, 0, Negative);
    break;
  default: {
    // A frame: the 8-byte head (payload size, flags) and the payload, into an output of the size the codec
    // asked for.
    const int64_t outSize = GetCompressSize(&in.H);
    if (outSize < 0 || outSize > (1 << 20)) return;
    std::vector<uint8_t> payload = gIn->Bytes(size_t(gIn->U16() % 2048));
    const uint32_t n = gIn->Chance(8) ? gIn->U32() : uint32_t(payload.size());
    const uint32_t keyFlag = gIn->Bool() ? ZRCompressKeyFrameFlag : gIn->U32();
    std::vector<uint8_t> input(8 + payload.size());
    std::memcpy(input.data(), &n, 4);
    std::memcpy(input.data() + 4, &keyFlag, 4);
    std::copy(payload.begin(), payload.end(), input.begin() + 8);
    in.H.biSizeImage = gIn->Chance(8) ? DWORD(gIn->Pick(int(input.size()) + 1)) : DWORD(input.size());
    std::vector<uint8_t> output(size_t(std::max<int64_t>(outSize, 1)), 0x55);
    BITMAPINFOHEADER outHeader{};
    DWORD ckid = 0, frameFlags = 0;
    const bool noCkid = gIn->Chance(4), noFlags = gIn->Chance(4), noOut = gIn->Chance(16);
    ICCOMPRESS c{};
    c.lpbiInput = &in.H;
    c.lpInput = input.data();
    c.lpbiOutput = &outHeader;
    c.lpOutput = noOut ? nullptr : output.data();
    c.lpckid = noCkid ? nullptr : &ckid;
    c.lpdwFlags = noFlags ? nullptr : &frameFlags;
    const bool fits = in.H.biSizeImage >= 8 && uint64_t(n) + 8 <= in.H.biSizeImage && int64_t(n) <= outSize;
    LRESULT answer = 0;
    Message(
        "ICM_COMPRESS payload " + std::to_string(n), !idOK ? TExpect::Refuses : RefusedIf(noOut || !fits), id,
        ICM_COMPRESS, P(&c), 0, Negative, [&] { return Digest(output.data(), output.size()); }, &answer);
    if (idOK && answer == ICERR_OK) {
      std::vector<uint8_t> back(output.begin(), output.begin() + n);
      if (!back.empty()) ScrambleSample(back.data(), uint32_t(back.size()));
      CALLFUZZ_RULE(std::equal(back.begin(), back.end(), input.begin() + 8),
                    "a compressed frame does not unscramble to its payload");
      CALLFUZZ_RULE(outHeader.biSizeImage == n && outHeader.biCompression == kKRV1,
                    "a compressed frame's header");
      if (!noFlags)
        CALLFUZZ_RULE((frameFlags == AVIIF_KEYFRAME) == (keyFlag == ZRCompressKeyFrameFlag),
                      "a frame's key flag");
    }
    break;
  }
  }
}

// The messages a host sends besides the frames: information, state, configuration, about, quality, draw,
// segment, instance index, the driver's own, and messages no handler knows.
void OtherMessageCall() {
  const DWORD_PTR id = PickID();
  const bool known = NamesInstance(id);
  const bool idOK = known || id == 0 || id == 1;
  ICINFO info{};
  uint8_t state[64] = {};
  switch (gIn->Pick(9)) {
  case 0: {
    const bool none = gIn->Chance(4);
    LRESULT answer = 0;
    const TOutcome r =
        Message("ICM_GETINFO", RefusedIf(!idOK), id, ICM_GETINFO, none ? 0 : P(&info), 0, Negative, {}, &answer);
    // One that ran out of memory may answer nothing (its refusal left the unit as it was, which Message checked).
    if (idOK && !none && !r.FailedAlloc)
      CALLFUZZ_RULE(answer == sizeof(ICINFO) && info.fccHandler == kKRV1, "the codec's information");
    break;
  }
  case 1: {
    const bool get = gIn->Bool(), buffer = gIn->Bool();
    const int32_t size = gIn->Int();
    Message(get ? "ICM_GETSTATE" : "ICM_SETSTATE", RefusedIf(!idOK), id, get ? ICM_GETSTATE : ICM_SETSTATE,
            buffer ? P(state) : 0, size, Negative, [&] { return Digest(state, sizeof(state)); });
    break;
  }
  case 2:
    Message("ICM_CONFIGURE", TExpect::Refuses, id, ICM_CONFIGURE, gIn->Bool() ? -1 : 0, 0, Negative);
    break;
  case 3: {
    // The about box: asked whether there is one, or opened (modal here, closed by the program).
    const LPARAM ask = gIn->Bool() ? -1 : 0;
    bool returned = true;
    if (ask == -1)
      Message("ICM_ABOUT query", RefusedIf(!idOK), id, ICM_ABOUT, ask, 0, Negative);
    else
      returned =
          WithWidgets([&] { Message("ICM_ABOUT", RefusedIf(!idOK), id, ICM_ABOUT, ask, 0, Negative); });
    CALLFUZZ_RULE(returned, "the about box did not close");
    break;
  }
  case 4: {
    const UINT msg =
        gIn->PickOf({ICM_GETDEFAULTQUALITY, ICM_GETQUALITY, ICM_SETQUALITY, ICM_GETDEFAULTKEYFRAMERATE,
                     ICM_DECOMPRESS_SET_PALETTE, ICM_DECOMPRESS_GET_PALETTE, ICM_COMPRESS_FRAMES_INFO,
                     ICM_DRAW_BEGIN, ICM_DRAW_END, ICM_DRAW_QUERY, ICM_DRAW, ICM_DRAW_WINDOW, ICM_DRAW_START,
                     ICM_DRAW_STOP, ICM_DECOMPRESSEX_BEGIN, ICM_DECOMPRESSEX, ICM_SET_STATUS_PROC});
    // Answered as unsupported; the draw start and stop switch the instance's drawing on and off.
    const bool draws = msg == ICM_DRAW_START || msg == ICM_DRAW_STOP;
    const int32_t a1 = gIn->Int(), a2 = gIn->Int();
    if (draws) {
      const LRESULT answer = Send(id, msg, a1, a2);
      TTrail::Note("message " + std::to_string(msg));
      CALLFUZZ_RULE(Answer(answer) == (idOK ? ICERR_UNSUPPORTED : ICERR_CUSTOM), "the draw switch's answer");
    } else {
      Message("message " + std::to_string(msg), TExpect::Refuses, id, msg, a1, a2, Negative);
    }
    break;
  }
  case 5: {
    const LPARAM flags = gIn->Chance(4) ? LPARAM(gIn->U64()) : LPARAM(gIn->Pick(4));
    TZRCodecInstanceRef inst =
        known && InstanceMgr() ? InstanceMgr()->GetInstanceByID(id) : TZRCodecInstanceRef();
    const bool decompressing = inst && inst->IsDecompressMode();
    inst.Reset();
    Message("ICM_KORVANE_SEGMENT " + std::to_string(flags), RefusedIf(!decompressing), id,
            ICM_KORVANE_SEGMENT, flags, 0, Negative);
    break;
  }
  case 6: {
    LRESULT answer = 0;
    Message("ICM_KORVANE_GETINSTANCEINDEX", RefusedIf(!known), id, ICM_KORVANE_GETINSTANCEINDEX, 0, 0,
            Negative, {}, &answer);
    break;
  }
  case 7: {
    const UINT msg =
        gIn->PickOf({DRV_ENABLE, DRV_DISABLE, DRV_CONFIGURE, DRV_INSTALL, DRV_REMOVE, DRV_QUERYCONFIGURE});
    const int32_t a1 = gIn->Int(), a2 = gIn->Int();
    LRESULT answer = 0;
    Message("driver message " + std::to_string(msg), RefusedIf(!idOK), id, msg, a1, a2, Negative, {},
            &answer);
    if (idOK) CALLFUZZ_RULE(answer == (msg == DRV_QUERYCONFIGURE ? 0 : 1), "a driver message's answer");
    break;
  }
  default: {
    // A message no handler takes.
    UINT msg = gIn->Chance(2) ? gIn->U32() : UINT(DRV_USER + 0x3000 + gIn->Pick(0x1000));
    static const UINT known_[] = {DRV_LOAD, DRV_FREE, DRV_OPEN, DRV_CLOSE};
    if (msg < DRV_USER || std::find(std::begin(known_), std::end(known_), msg) != std::end(known_))
      msg = DRV_USER + 0x3FF0;
    const bool handled = (msg >= ICM_USER && msg <= ICM_USER + 72) ||
                         (msg >= ICM_RESERVED && msg <= ICM_RESERVED + 32) ||
                         msg == ICM_KORVANE_GETINSTANCEINDEX || msg == ICM_KORVANE_SEGMENT;
    if (handled) return;
    const int32_t a1 = gIn->Int(), a2 = gIn->Int();
    Message("unknown message " + std::to_string(msg), TExpect::Refuses, id, msg, a1, a2, Negative);
    break;
  }
  }
}

// An export given a number that names no instance changes nothing; one that names an instance acts on it.
void Export(const std::string &AName, int32_t AIndex, const std::function<void()> &ACall,
            bool *AFailed = nullptr) {
  const std::string name = AName + "(" + std::to_string(AIndex) + ")";
  const std::string before = IndexNamesInstance(AIndex) ? std::string() : InstancesState();
  const TOutcome r = Call(name, TExpect::Takes, {}, ACall);
  if (AFailed) *AFailed = r.FailedAlloc;
  if (!before.empty() && gLoaded)
    CALLFUZZ_RULE(InstancesState() == before,
                  name + " changed something though the number names no instance");
}

void SwitchCall() {
  switch (gIn->Pick(3)) {
  case 0: {
    const bool v = gIn->Bool();
    bool r = !v;
    Call(std::string("SetDecompressKeyFrameOnly ") + (v ? "on" : "off"), TExpect::Takes, {},
         [&] { r = SetDecompressKeyFrameOnly(v); });
    CALLFUZZ_RULE(r == v && GetDecompressKeyFrameOnly() == v, "key-frame-only mode");
    break;
  }
  case 1: {
    const int32_t s = gIn->Chance(3) ? gIn->Int() : gIn->PickOf({0, 1, 2, 3, 4, 5, 8, 16, -1});
    Call("SetDecompressScale " + std::to_string(s), TExpect::Takes, {}, [&] { SetDecompressScale(s); });
    CALLFUZZ_RULE(GetDecompressScale() == s, "the decode scale");
    break;
  }
  default: {
    const bool v = gIn->Bool();
    Call(std::string("SetCreateTrayIconOnLoad ") + (v ? "on" : "off"), TExpect::Takes, {},
         [&] { SetCreateTrayIconOnLoad(v); });
    break;
  }
  }
}

float Edge() {
  if (gIn->Chance(4)) return float(gIn->Float());
  return float(gIn->IntIn(-4, 12)) / 8.0f;
}

void ZoomCall() {
  const int32_t index = PickIndex();
  if (gIn->Chance(3)) {
    Export("EnableZoomMode", index, [&] { EnableZoomMode(index); });
    return;
  }
  TZRDXRectData rect;
  float edges[4];
  for (float &e : edges)
    e = Edge();
  rect.Init(edges[0], edges[1], edges[2], edges[3]);
  RECT client{0, 0, gIn->IntIn(0, 2000), gIn->IntIn(0, 2000)};
  if (gIn->Chance(8)) client = RECT{gIn->Int(), gIn->Int(), gIn->Int(), gIn->Int()};
  const bool noRect = gIn->Chance(16), noClient = gIn->Chance(16);
  double factor = 0;
  Export("SetZoomRect " + std::to_string(rect.FLeft) + "," + std::to_string(rect.FTop) + "," +
             std::to_string(rect.FRight) + "," + std::to_string(rect.FBottom) + " on " +
             std::to_string(int64_t(client.right) - client.left),
         index, [&] { factor = SetZoomRect(index, noRect ? nullptr : &rect, noClient ? nullptr : &client); });
  // The factor is the host's client width over the part shown: finite, and above 0 for a client of some
  // width.
  const double clientWidth = double(client.right) - double(client.left);
  CALLFUZZ_RULE(std::isfinite(factor) && (noClient || clientWidth <= 0 || factor > 0),
                "the zoom factor " + std::to_string(factor));
  if (noRect || noClient || !IndexNamesInstance(index))
    CALLFUZZ_RULE(factor == 1.0, "a zoom without an instance or values");
}

void ReadCall() {
  const int32_t index = PickIndex();
  int32_t w = 0, h = 0;
  std::string caption;
  bool failed = false;
  Export(
      "GetCurrentImageWidth/Height/GetCaption", index,
      [&] {
        w = GetCurrentImageWidth(index);
        h = GetCurrentImageHeight(index);
        caption = Caption(index);
      },
      &failed);
  // A caption whose copy cannot be allocated comes back nil.
  if (failed && caption == "(nil)")
    caption = IndexNamesInstance(index) && InstanceMgr()
                  ? InstanceMgr()->GetInstanceByIndex(index)->GetCaption()
                  : "";
  if (!IndexNamesInstance(index)) {
    CALLFUZZ_RULE(w == 0 && h == 0 && caption.empty(), "an export read something of no instance");
    return;
  }
  TZRCodecInstanceRef inst = InstanceMgr() ? InstanceMgr()->GetInstanceByIndex(index) : TZRCodecInstanceRef();
  CALLFUZZ_RULE(inst && w == inst->RenderBufferWidth() && h == inst->RenderBufferHeight() &&
                    caption == inst->GetCaption(),
                "the exports read another instance's values");
}

IZRPopUpItem *PickItem() {
  if (gItems.empty() || gIn->Bool()) return nullptr;
  return gItems[gIn->Pick(int(gItems.size()))].Get();
}

void PopupCall() {
  const int32_t index = PickIndex();
  switch (gIn->Pick(4)) {
  case 0:
  case 1: {
    IZRPopUpItem *parent = PickItem();
    if (!parent && gIn->Chance(4)) {
      // An item of the host's own making.
      const std::string own = gIn->Word({"-", "Host", ""});
      const bool ownChecked = gIn->Bool();
      gItems.push_back(
          CreatePopUpItem(own, TZRPopUpEvent{&OnItemClick, EventData(index)}, nullptr, ownChecked));
      parent = gItems.back().Get();
    }
    const std::string name = gIn->Word({"-", "Host item", "Original video", "Hide Label", ""});
    const bool noName = gIn->Chance(16), checked = gIn->Bool(), toRoot = gIn->Chance(3);
    const TZRPopUpEvent event =
        gIn->Chance(4) ? TZRPopUpEvent{} : TZRPopUpEvent{&OnItemClick, EventData(index)};
    IZRPopUpItem *answer = nullptr;
    TZRCodecInstanceRef inst = IndexNamesInstance(index) && InstanceMgr()
                                   ? InstanceMgr()->GetInstanceByIndex(index)
                                   : TZRCodecInstanceRef();
    const bool menu = inst && inst->InstanceUI();
    inst.Reset();
    bool failed = false;
    Export(
        "AddInstancePopupItem \"" + name + "\"" + (parent ? " under an item" : "") +
            (toRoot ? " to the root" : ""),
        index,
        [&] {
          answer =
              AddInstancePopupItem(index, parent, noName ? nullptr : name.c_str(), event, checked, toRoot);
        },
        &failed);
    ZRPtr<IZRPopUpItem> item = ZRPtr<IZRPopUpItem>::Attach(answer);
    if (!menu || toRoot)
      CALLFUZZ_RULE(!item, "an item from no instance's menu, or for the root");
    else
      CALLFUZZ_RULE(item || failed, "an instance's menu added no item");
    if (item) {
      // The export takes a C string: a name from the input ends at its first NUL byte.
      CALLFUZZ_RULE(item->GetName() == (noName ? "" : std::string(name.c_str())) && item->GetChecked() == checked,
                    "the host's item as asked (\"" + item->GetName() + "\", " +
                        (item->GetChecked() ? "checked" : "not checked") + ", asked " + (checked ? "checked" : "not checked") + ")");
      if (gItems.size() < 32) gItems.push_back(item);
    }
    break;
  }
  case 2: {
    const TZRPopUpMgrEvent event =
        gIn->Chance(4) ? TZRPopUpMgrEvent{} : TZRPopUpMgrEvent{&OnBeforePopUp, EventData(index)};
    Export("SetInstancePopupMgrEvent", index, [&] { SetInstancePopupMgrEvent(index, event); });
    break;
  }
  default: {
    const int32_t x = gIn->IntIn(-10, 2000), y = gIn->IntIn(-10, 2000);
    gClickInMenu = gIn->Bool();
    const int before = gBeforePopups;
    bool returned = true;
    TTrail::Note("ShowInstancePopup(" + std::to_string(index) + ") at " + std::to_string(x) + "," +
                 std::to_string(y));
    returned = WithWidgets([&] {
      const TOutcome r = Run(0, [&] { ShowInstancePopup(index, x, y); });
      CALLFUZZ_RULE(!r.Raised, "ShowInstancePopup raised \"" + r.What + "\"");
    });
    gClickInMenu = false;
    CALLFUZZ_RULE(returned, "ShowInstancePopup did not return while its menu was closed");
    CALLFUZZ_RULE(gBeforePopups - before <= 1, "one opening ran the before-popup event more than once");
    break;
  }
  }
}

void MotionInfoCall() {
  if (gIn->Bool())
    Call("SaveInstancesMotionInfo", TExpect::Takes, {}, [] { SaveInstancesMotionInfo(); });
  else
    Call("LoadInstancesMotionInfo", TExpect::Takes, {}, [] { LoadInstancesMotionInfo(); });
}

// The driver freed and loaded again: every instance goes with the registry.
void ReloadCall() {
  if (gReloaded) return; // once an input: the runner thread and its device are made anew
  gReloaded = true;
  LRESULT answer = 0;
  if (Message(
          "DRV_FREE", TExpect::Takes, 0, DRV_FREE, 0, 0, [](LRESULT A) { return A != 1; }, {}, &answer)
          .Raised)
    return;
  for (auto &i : gInstances)
    i.Open = false;
  gLoaded = false;
  if (gIn->Chance(4)) return; // left unloaded for a while: opens are refused
  Message(
      "DRV_LOAD", TExpect::Takes, 0, DRV_LOAD, 0, 0, [](LRESULT A) { return A != 1; }, {}, &answer);
  gLoaded = answer == 1;
}

// The registry holds the instances the host opened and did not close, in opening order, each answering its
// position.
void CheckRegistry() {
  TZRInstanceMgr *mgr = InstanceMgr();
  const std::vector<DWORD_PTR> open = OpenIDs();
  if (!gLoaded) {
    CALLFUZZ_RULE(!mgr, "a registry while the driver is freed");
    return;
  }
  CALLFUZZ_RULE(mgr && mgr->InstanceCount() == int32_t(open.size()),
                "the registry holds " + std::to_string(mgr ? mgr->InstanceCount() : -1) +
                    " instances, the host opened " + std::to_string(open.size()));
  for (size_t i = 0; i < open.size(); ++i)
    CALLFUZZ_RULE(Answer(Send(open[i], ICM_KORVANE_GETINSTANCEINDEX)) == int32_t(i),
                  "an instance is not at its position");
  // The registry's label font and company image are records of the display engine's resources while it has
  // them, or none; without a display engine it has no font.
  const auto live = [](auto ARecord) { return ARecord && !ARecord->Deleted; };
  const int32_t font = mgr->LabelFontID(), image = mgr->CompanyImageID();
  CALLFUZZ_RULE(font == -1 || (DirectXResourceMgr && live(DirectXResourceMgr->GetFont(font))),
                "the registry's label font " + std::to_string(font) + " is no font of the display engine");
  CALLFUZZ_RULE(image == -1 || (DirectXResourceMgr && live(DirectXResourceMgr->GetTexture(image))),
                "the registry's company image " + std::to_string(image) + " is no texture of the display engine");
  if (!mgr->DirectX()) CALLFUZZ_RULE(font == -1, "a label font without a display engine");
  // The branding file, when there is one, is the codec's data file in the system folder.
  const std::string branding = CodecBrandingFileName();
  if (!branding.empty()) {
    std::error_code ec;
    CALLFUZZ_RULE(branding.rfind(CodecSystemFolder(), 0) == 0 && std::filesystem::is_regular_file(branding, ec) &&
                      branding.size() >= 13 && branding.compare(branding.size() - 13, 13, "CodecData.zre") == 0,
                  "a branding file of " + branding);
  }
  for (int32_t i = 0; i < int32_t(open.size()); ++i) {
    TZRCodecInstanceRef inst = mgr->GetInstanceByIndex(i);
    if (!inst) continue;
    // A begin takes only 32-bit RGB output, so the render surface stays 32-bit whatever was refused.
    CALLFUZZ_RULE(inst->BytePerPixel() == 4 && inst->GetBitmapFormat() == pf32bit,
                  "an instance's render surface is 32-bit, the only output a begin takes");
  }
}

void Reset() {
  TOwnAllocations own;
  for (DWORD_PTR id : OpenIDs())
    Send(id, DRV_CLOSE);
  if (!gLoaded) Send(0, DRV_LOAD);
  gLoaded = true;
  gReloaded = false;
  gInstances.clear();
  gItems.clear();
  // The snapshot of no instance, so the next input's loads find none.
  SaveInstancesMotionInfo();
  SetDecompressKeyFrameOnly(false);
  SetDecompressScale(0);
  SetCreateTrayIconOnLoad(true);
  VideoFeatures.YUY2Supported = gYUY2;
  TZRGPUSupport::UseGPU = gUseGPU;
  QApplication::sendPostedEvents(nullptr, 0);
  QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  gEventData.clear();
  gWidgets = false;
  std::error_code ec;
  std::filesystem::remove_all(gDir / "config", ec);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  static int argc = 1;
  static char arg0[] = "fuzz_calls_codec";
  static char *argv[] = {arg0, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
  gDir = std::filesystem::temp_directory_path() / ("korvane-codec-calls-fuzz-" + std::to_string(getpid()));
  std::filesystem::create_directories(gDir / "keys");
  std::ofstream(gDir / "keys/StreamKey.txt") << kKeyText;
  setenv("KORVANE_KEY_DIR", (gDir / "keys").c_str(), 1);
  setenv("KORVANE_SYSTEM_DIR", (gDir / "system").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (gDir / "config").c_str(), 1);
  // The host is a Qt program: the library's menus and boxes run on its GUI thread, this one.
  new QApplication(argc, argv);
  gCloser = new QTimer;
  QObject::connect(gCloser, &QTimer::timeout, [] { Closer(); });
  if (Send(0, DRV_LOAD) != 1) {
    std::fprintf(stderr, "codec calls fuzz: the library did not start\n");
    std::abort();
  }
  std::error_code ec;
  std::filesystem::remove_all(gDir / "keys", ec);
  // The driver is freed as a host frees it, before the library's finish and the process's own objects.
  std::atexit([] {
    Send(0, DRV_FREE);
    std::error_code ec;
    std::filesystem::remove_all(gDir, ec);
  });
  gYUY2 = VideoFeatures.YUY2Supported;
  gUseGPU = TZRGPUSupport::UseGPU;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TChoices in(AData, ASize);
  gIn = &in;
  TTrail::Clear();
  ResetBudget(kPixelBudget);
  gBeforePopups = gClicks = 0;
  for (int calls = 0; in.More() && calls < kMaxCalls; ++calls) {
    switch (in.Pick(16)) {
    case 0:
    case 1:
      OpenCall();
      break;
    case 2:
      CloseInstanceCall(PickID(), "by the host");
      break;
    case 3:
      DecompressFormatCall();
      break;
    case 4:
      BeginCall();
      break;
    case 5:
    case 6:
      DecompressCall();
      break;
    case 7:
      EndCall();
      break;
    case 8:
      CompressCall();
      break;
    case 9:
      OtherMessageCall();
      break;
    case 10:
      SwitchCall();
      break;
    case 11:
      ZoomCall();
      break;
    case 12:
      ReadCall();
      break;
    case 13:
      PopupCall();
      break;
    case 14:
      if (in.Chance(8))
        ReloadCall();
      else
        MotionInfoCall();
      break;
    default:
      PopupCall();
      break;
    }
    CheckRegistry();
  }
  Reset();
  gIn = nullptr;
  return 0;
}
