// The process's driver table driven by its calls, with two driver libraries built for the program (FuzzDriverA.so
// and FuzzDriverB.so, which keep the state a real driver relies on and complain about any message out of order):
// opens by key of the drivers file (in its sections, any case), by plain file name and by path, names that lead
// nowhere or outside; loads and opens the drivers refuse; closes of live, stale and unknown handles; messages
// with answers of any width; the compressor calls on top (open by type and handler, info into buffers of any size,
// about and configure and their queries, format sizes); the two-character code and the AVI library's init count.
// The drivers' messages reach the program's hook, which answers as the input says and, as a driver may, acts
// again on the table from inside a message: reads its own library back, closes another open, opens another
// driver, or raises.
//
// The rules, after every call:
//   - each library is loaded exactly while it has opens: it has heard one more DRV_LOAD and DRV_ENABLE than
//     DRV_DISABLE and DRV_FREE then, as many DRV_OPENs answered as the opens it has beyond its DRV_CLOSEs, and it
//     is mapped in the process only then (drivers unloaded once their last handle is gone);
//   - every live handle names its own library (DrvGetModuleHandle) and every message on it carries the driver ID
//     its DRV_OPEN answered; a handle closed or never given names nothing, and a message to it reaches no driver;
//   - an open that fails leaves every library and handle as it was (a refusal, a failed allocation);
//   - a message's answer comes back unchanged, and the compressor helpers send their own message with their own
//     parameters and hand back its 32-bit answer; the info copies min(asked, the driver's size) bytes and not one
//     more;
//   - no driver ever complains.
// Every input ends with its handles closed: no library is left loaded and the AVI init count is back at zero.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/calls/CallFuzz.h"
#include "platform/vfw/Vfw.h"
#include "tests/vfw/FakeDriver.h"

namespace {

using namespace callfuzz;

constexpr int kMaxCalls = 80;
constexpr int kLibs = 2;
const char *const kTags[kLibs] = {"A", "B"};

std::string LibFile(int ALib) { return std::string("FuzzDriver") + kTags[ALib] + ".so"; }
std::string LibPath(int ALib) { return std::string(FUZZ_DRIVER_DIR) + "/" + LibFile(ALib); }

// ---- The model ------------------------------------------------------------------------------------------------

struct TOpen {
  uintptr_t Handle = 0;
  int Lib = 0;
  std::optional<DWORD_PTR> Id; // the driver ID its messages carry, once one was seen
};

// What each library heard through the hook.
struct TLibHeard {
  int64_t Loads = 0, Enables = 0, Disables = 0, Frees = 0, Opens = 0, Closes = 0;
};

TChoices *In = nullptr;
std::vector<TOpen> gOpens;
std::vector<uintptr_t> gClosed; // handles this input closed, tried again as stale ones
TLibHeard gHeard[kLibs];
int64_t gMessages = 0; // every message any driver heard
LONG gAviInits = 0;
std::vector<std::string> gComplaints;

// The current call's messages as the hook saw them.
struct TSeen {
  uintptr_t Handle;
  UINT Msg;
  LPARAM L1, L2;
  int Lib;
};
std::vector<TSeen> gSeen;

// What the hook does: the answer that replaces the driver's for one message of the outermost call, refusals of
// the sequence messages, and the deed a compressor message does.
struct TPlan {
  UINT Msg = 0;
  std::optional<LRESULT> Answer;
  bool RefuseLoad = false, RefuseOpen = false;
  TDeed Deed = TDeed::Nothing;
} gPlan;
int gHookDepth = 0;
std::vector<uintptr_t> gBusy;      // handles with a message running (a deed never closes one of them)
uintptr_t gOpening = 0;            // the handle the last DRV_OPEN was sent on
bool gRaised = false;              // the hook raised out of the current call's message

int LibOfTag(const char *ATag) { return ATag && ATag[0] == 'B' ? 1 : 0; }

TOpen *FindOpen(uintptr_t AHandle) {
  for (auto &o : gOpens)
    if (o.Handle == AHandle) return &o;
  return nullptr;
}

int LiveOf(int ALib) {
  return int(std::count_if(gOpens.begin(), gOpens.end(), [&](const TOpen &o) { return o.Lib == ALib; }));
}

bool Mapped(int ALib) {
  void *h = dlopen(LibPath(ALib).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

std::string TagOf(HMODULE AModule) {
  auto tag = AModule ? reinterpret_cast<const char *(*)()>(dlsym(AModule, "FakeDriverTag")) : nullptr;
  return tag ? tag() : std::string();
}

// The table's observable state: the libraries mapped and what they heard, the live handles and their libraries.
std::string TableState() {
  TOwnAllocations own;
  std::string s;
  for (int i = 0; i < kLibs; ++i)
    s += std::string(kTags[i]) + (Mapped(i) ? " mapped" : " gone") + " loaded " +
         std::to_string(gHeard[i].Loads - gHeard[i].Frees) + " enabled " +
         std::to_string(gHeard[i].Enables - gHeard[i].Disables) + " opens " +
         std::to_string(gHeard[i].Opens - gHeard[i].Closes) + "; ";
  for (auto &o : gOpens)
    s += std::to_string(o.Handle) + "=" + TagOf(DrvGetModuleHandle(reinterpret_cast<HDRVR>(o.Handle))) + " ";
  return s;
}

void CheckTable(const char *AWhen) {
  TQuiet quiet;
  TOwnAllocations own;
  if (!gComplaints.empty()) Violation(__FILE__, __LINE__, std::string(AWhen) + ": a driver complained: " + gComplaints[0]);
  for (int i = 0; i < kLibs; ++i) {
    const int live = LiveOf(i);
    const TLibHeard &h = gHeard[i];
    CALLFUZZ_RULE(h.Loads - h.Frees == (live > 0 ? 1 : 0), std::string(AWhen) + ": a library is loaded exactly while it has opens");
    CALLFUZZ_RULE(h.Enables - h.Disables == (live > 0 ? 1 : 0), std::string(AWhen) + ": a library is enabled exactly while it has opens");
    CALLFUZZ_RULE(h.Opens - h.Closes == live, std::string(AWhen) + ": a library's opens beyond its closes are its live handles");
    CALLFUZZ_RULE(Mapped(i) == (live > 0), std::string(AWhen) + ": a library is mapped exactly while it has opens");
  }
  for (auto &o : gOpens) {
    HMODULE m = DrvGetModuleHandle(reinterpret_cast<HDRVR>(o.Handle));
    CALLFUZZ_RULE(m != nullptr && TagOf(m) == kTags[o.Lib], std::string(AWhen) + ": a live handle names its own library");
  }
  for (uintptr_t h : gClosed)
    if (!FindOpen(h))
      CALLFUZZ_RULE(DrvGetModuleHandle(reinterpret_cast<HDRVR>(h)) == nullptr, std::string(AWhen) + ": a closed handle names nothing");
  CALLFUZZ_RULE(AVIFileInitCount() == gAviInits, std::string(AWhen) + ": the AVI init count is the inits beyond the exits");
}

} // namespace

// ---- The drivers' hooks (looked up by the driver libraries in the program) -----------------------------------------

extern "C" __attribute__((visibility("default"))) void FakeDriverViolation(const char *ATag, const char *AWhat, UINT AMsg) {
  TOwnAllocations own;
  gComplaints.push_back(std::string(ATag) + ": " + AWhat + " (message " + std::to_string(AMsg) + ")");
}

namespace {

void Forget(uintptr_t AHandle) {
  gOpens.erase(std::remove_if(gOpens.begin(), gOpens.end(), [&](const TOpen &o) { return o.Handle == AHandle; }),
               gOpens.end());
  gClosed.push_back(AHandle);
}

// The names an open may be asked for, and the library each one opens (-1: none), as the drivers file of the
// program says (written at start).
struct TName {
  const char *Name;
  const char *Section;
  int Lib;
};
// Filled at start: the absolute paths need the library folder.
std::vector<std::string> gAbsolute;

HDRVR OpenAs(const TName &AName, LPARAM AParam) {
  return OpenDriver(AName.Name, AName.Section, AParam);
}

const std::vector<TName> &Names() {
  static const std::vector<TName> names = [] {
    std::vector<TName> n = {
        {"fuzza", nullptr, 0},
        {"FUZZA", "drivers32", 0},
        {"fuzza", "other", 1}, // the other section names the other library
        {"FuzzB", nullptr, 1},
        {"fuzzb", "DRIVERS32", 1},
        {"FuzzDriverA.so", nullptr, 0},
        {"FuzzDriverB.so", "other", 1},
        {"fuzzdrivera.so", nullptr, -1}, // file names keep their case
        {"missing", nullptr, -1},
        {"outside", nullptr, -1}, // "../FuzzDriverA.so"
        {"dotted", nullptr, -1},  // "."
        {"NoSuch.so", nullptr, -1},
        {"", nullptr, -1},
        {"fuzzb", "nosection", -1},
    };
    n.push_back({gAbsolute[0].c_str(), nullptr, 0});
    n.push_back({gAbsolute[1].c_str(), "other", 1});
    return n;
  }();
  return names;
}

// Opens one driver as the input says; the model takes what opened. A deed's open runs with its caller's armed
// allocation put aside.
void DoOpen(bool AChecked);

// A deed a compressor message does, from inside the driver.
void HookDeed(const TFakeDriverCall &ACall) {
  if (gHookDepth > 2 || gPlan.Deed == TDeed::Nothing) return;
  const TDeed deed = std::exchange(gPlan.Deed, TDeed::Nothing);
  switch (deed) {
  case TDeed::ReadBack: {
    HMODULE m = DrvGetModuleHandle(ACall.Handle);
    CALLFUZZ_RULE(m && TagOf(m) == ACall.Tag, "inside its message, a handle names the library that hears it");
    break;
  }
  case TDeed::RemoveOther: {
    std::vector<uintptr_t> idle;
    for (auto &o : gOpens)
      if (std::find(gBusy.begin(), gBusy.end(), o.Handle) == gBusy.end()) idle.push_back(o.Handle);
    if (idle.empty()) break;
    const uintptr_t h = idle[size_t(In->Pick(int(idle.size())))];
    TTrail::Note("  (from the driver) CloseDriver " + std::to_string(h));
    CALLFUZZ_RULE(CloseDriver(reinterpret_cast<HDRVR>(h), 0, 0) == 1, "a driver closes another open from inside its message");
    Forget(h);
    break;
  }
  case TDeed::AddEntry:
  case TDeed::Reenter:
    TTrail::Note("  (from the driver) open");
    DoOpen(false);
    break;
  case TDeed::Raise:
    gRaised = true;
    throw TDeedRaise();
  default:
    break;
  }
}

} // namespace

extern "C" __attribute__((visibility("default"))) int FakeDriverHook(const TFakeDriverCall *ACall, LRESULT *AResult) {
  TOwnAllocations own;
  ++gMessages;
  const int lib = LibOfTag(ACall->Tag);
  const uintptr_t handle = reinterpret_cast<uintptr_t>(ACall->Handle);
  gSeen.push_back({handle, ACall->Msg, ACall->LParam1, ACall->LParam2, lib});
  TLibHeard &heard = gHeard[lib];
  switch (ACall->Msg) {
  case DRV_LOAD:
    if (gPlan.RefuseLoad) {
      *AResult = 0;
      return 1;
    }
    ++heard.Loads;
    return 0;
  case DRV_ENABLE:
    ++heard.Enables;
    return 0;
  case DRV_DISABLE:
    ++heard.Disables;
    return 0;
  case DRV_FREE:
    ++heard.Frees;
    return 0;
  case DRV_OPEN:
    gOpening = handle;
    if (gPlan.RefuseOpen) {
      *AResult = 0;
      return 1;
    }
    ++heard.Opens;
    return 0;
  case DRV_CLOSE: {
    ++heard.Closes;
    TOpen *o = FindOpen(handle);
    CALLFUZZ_RULE(o && o->Lib == lib, "a close reaches the library of its handle");
    if (o && o->Id) CALLFUZZ_RULE(*o->Id == ACall->DriverId, "a close carries the driver ID of its open");
    return 0;
  }
  default:
    break;
  }
  // A message of an open.
  TOpen *o = FindOpen(handle);
  CALLFUZZ_RULE(o && o->Lib == lib, "a message reaches only a live handle's own library");
  if (o->Id)
    CALLFUZZ_RULE(*o->Id == ACall->DriverId, "every message of an open carries the same driver ID");
  else
    o->Id = ACall->DriverId;
  if (gQuiet) return 0;
  const bool outer = gHookDepth == 0;
  ++gHookDepth;
  gBusy.push_back(handle);
  struct TLeave {
    ~TLeave() {
      --gHookDepth;
      gBusy.pop_back();
    }
  } leave;
  if (outer) HookDeed(*ACall);
  if (outer && gPlan.Answer && ACall->Msg == gPlan.Msg) {
    *AResult = *gPlan.Answer;
    return 1;
  }
  return 0;
}

namespace {

LONG Result32(LRESULT AValue) { return static_cast<LONG>(static_cast<uint32_t>(AValue)); }

// A handle to call with: a live one mostly, else one closed before, nil, or any value.
uintptr_t PickHandle() {
  switch (In->Pick(8)) {
  case 0:
    return gClosed.empty() ? 0 : gClosed[size_t(In->Pick(int(gClosed.size())))];
  case 1:
    return 0;
  case 2:
    return uintptr_t(uint32_t(In->Int()));
  default:
    return gOpens.empty() ? 0 : gOpens[size_t(In->Pick(int(gOpens.size())))].Handle;
  }
}

// Sets the hook's plan for the next message AMsg: the driver's own answer, or one of the input's.
void PlanAnswer(UINT AMsg, std::initializer_list<LRESULT> AUsual) {
  gPlan = TPlan();
  gPlan.Msg = AMsg;
  switch (In->Pick(4)) {
  case 0:
    break; // the driver's own
  case 1:
    gPlan.Answer = LRESULT(In->Int64());
    break;
  default:
    gPlan.Answer = *(AUsual.begin() + In->Pick(int(AUsual.size())));
  }
  gPlan.Deed = PickDeed(*In);
}

// What the driver answers to AMsg when the hook leaves it be.
LRESULT OwnAnswer() { return LRESULT(uint32_t(ICERR_UNSUPPORTED)); }

// The message one helper call sends, checked against what it must send: on a live handle exactly one message of
// the outermost call reaches the driver with those parameters, on any other none does. Answers what the helper
// must hand back before its 32-bit narrowing (nullopt: the handle is not live).
std::optional<LRESULT> SentOnce(uintptr_t AHandle, UINT AMsg, LPARAM AL1, LPARAM AL2, const char *AName,
                                LRESULT AOnRaise) {
  const bool live = FindOpen(AHandle) != nullptr;
  int outer = 0;
  for (auto &s : gSeen)
    if (s.Msg == AMsg && s.Handle == AHandle && s.L1 == AL1 && s.L2 == AL2) ++outer;
  if (!live) {
    CALLFUZZ_RULE(gSeen.empty(), std::string(AName) + ": a handle that is not live reaches no driver");
    return std::nullopt;
  }
  CALLFUZZ_RULE(outer >= 1, std::string(AName) + ": the helper sends its own message with its own parameters");
  if (gRaised) return AOnRaise; // the driver raised: the call failed
  return gPlan.Answer ? *gPlan.Answer : OwnAnswer();
}

void BeginCall() {
  gSeen.clear();
  gRaised = false;
}

void DoOpen(bool AChecked) {
  const auto &names = Names();
  TName name{"", nullptr, -1};
  std::string text, section;
  const bool own = In->Pick(5) != 0;
  if (own) {
    name = names[size_t(In->Pick(int(names.size())))];
  } else {
    text = In->Word({"fuzza", "FuzzB", "FuzzDriverA.so", "missing", "outside"});
    name.Name = text.c_str();
    if (In->Bool()) {
      section = In->Word({"drivers32", "other"});
      name.Section = section.c_str();
    }
  }
  const bool nilName = In->Nil();
  const LPARAM param = In->Bool() ? 0 : LPARAM(In->Int64());
  const bool refuseLoad = In->Chance(6), refuseOpen = In->Chance(6);
  const int lib = name.Lib;
  const bool firstOpen = lib >= 0 && LiveOf(lib) == 0;
  const bool mustOpen = own && !nilName && lib >= 0 && !(refuseLoad && firstOpen) && !refuseOpen;
  const bool mayOpen = mustOpen || (!own && !nilName);
  TTrail::Note(std::string("OpenDriver \"") + (nilName ? "(nil)" : name.Name) + "\" section " +
               (name.Section ? name.Section : "(nil)") + (refuseLoad ? " load refused" : "") +
               (refuseOpen ? " open refused" : ""));
  const TPlan saved = gPlan;
  gPlan = TPlan();
  gPlan.RefuseLoad = refuseLoad;
  gPlan.RefuseOpen = refuseOpen;
  const std::string before = TableState();
  const int64_t opensBefore[kLibs] = {gHeard[0].Opens, gHeard[1].Opens};
  HDRVR h = nullptr;
  TOutcome r;
  if (AChecked) {
    r = Run(In->FailAtOften(), [&] { h = OpenAs({nilName ? nullptr : name.Name, name.Section, lib}, param); });
  } else {
    h = OpenAs({nilName ? nullptr : name.Name, name.Section, lib}, param);
  }
  gPlan = saved;
  CALLFUZZ_RULE(!r.Raised, "OpenDriver never raises");
  if (!h) {
    CALLFUZZ_RULE(!mustOpen || r.FailedAlloc, "OpenDriver opens a library the drivers file names");
    CALLFUZZ_RULE(TableState() == before, "an open that fails leaves every library and handle as it was");
    return;
  }
  CALLFUZZ_RULE(mayOpen, "OpenDriver opens nothing for a name that leads to no driver");
  const uintptr_t handle = reinterpret_cast<uintptr_t>(h);
  CALLFUZZ_RULE(!FindOpen(handle), "a new open has a handle of its own");
  CALLFUZZ_RULE(handle <= 0x7FFFFFFFu, "a handle fits a positive 32-bit field");
  CALLFUZZ_RULE(gOpening == handle, "the driver heard its DRV_OPEN on the handle the open answers");
  int opened = -1;
  for (int i = 0; i < kLibs; ++i)
    if (gHeard[i].Opens != opensBefore[i]) opened = i;
  CALLFUZZ_RULE(opened >= 0, "an open that answers a handle was answered by a driver");
  if (own) CALLFUZZ_RULE(opened == lib, "OpenDriver opens the library the drivers file names");
  gOpens.push_back({handle, opened, std::nullopt});
}

// The compressor open: "vidc.<handler>" in the drivers file.
void DoICOpen() {
  static const DWORD handlers[] = {mmioFOURCC('F', 'A', 'K', 'A'), mmioFOURCC('F', 'A', 'K', 'B'),
                                   mmioFOURCC('f', 'a', 'k', 'a'), mmioFOURCC('N', 'O', 'N', 'E'), 0};
  const int which = In->Pick(6);
  const DWORD handler = which < 5 ? handlers[which] : In->U32();
  const DWORD type = In->Chance(6) ? In->U32() : ICTYPE_VIDEO;
  const UINT mode = UINT(In->EnumValue(0, 8));
  // The keys are found without regard to case: "faka" is "FAKA".
  const int lib = type != ICTYPE_VIDEO ? -1 : which == 0 || which == 2 ? 0 : which == 1 ? 1 : -1;
  TTrail::Note("ICOpen " + std::to_string(type) + " " + std::to_string(handler) + " mode " + std::to_string(mode));
  gPlan = TPlan();
  const std::string before = TableState();
  const int64_t opensBefore[kLibs] = {gHeard[0].Opens, gHeard[1].Opens};
  HIC h = nullptr;
  const TOutcome r = Run(In->FailAt(), [&] { h = ICOpen(type, handler, mode); });
  CALLFUZZ_RULE(!r.Raised, "ICOpen never raises");
  if (!h) {
    CALLFUZZ_RULE(lib < 0 || r.FailedAlloc || which == 5, "ICOpen opens the compressor the drivers file names");
    CALLFUZZ_RULE(TableState() == before, "a compressor open that fails leaves the table as it was");
    return;
  }
  int opened = -1;
  for (int i = 0; i < kLibs; ++i)
    if (gHeard[i].Opens != opensBefore[i]) opened = i;
  CALLFUZZ_RULE(opened >= 0 && (which == 5 || opened == lib), "ICOpen opens the library of its handler");
  // The open's parameters reach the driver as an ICOPEN whose life ends with the call: checked by the driver's
  // reading it under AddressSanitizer.
  gOpens.push_back({reinterpret_cast<uintptr_t>(h), opened, std::nullopt});
}

void DoClose(bool ACompressor) {
  const uintptr_t h = PickHandle();
  const bool live = FindOpen(h) != nullptr;
  gPlan = TPlan();
  BeginCall();
  TTrail::Note(std::string(ACompressor ? "ICClose " : "CloseDriver ") + std::to_string(h));
  const LPARAM l1 = LPARAM(In->Int()), l2 = LPARAM(In->Int());
  const TOutcome r = Run(In->FailAt(), [&] {
    if (ACompressor)
      CALLFUZZ_RULE(ICClose(reinterpret_cast<HIC>(h)) == (live ? ICERR_OK : ICERR_BADHANDLE),
                    "ICClose answers OK exactly for a live handle");
    else
      CALLFUZZ_RULE(CloseDriver(reinterpret_cast<HDRVR>(h), l1, l2) == (live ? 1 : 0),
                    "CloseDriver answers nonzero exactly for a live handle");
  });
  CALLFUZZ_RULE(!r.Raised, "a close never raises");
  if (live) {
    bool closeSent = false;
    for (auto &s : gSeen)
      if (s.Msg == DRV_CLOSE && s.Handle == h)
        closeSent = !ACompressor ? s.L1 == l1 && s.L2 == l2 : true;
    CALLFUZZ_RULE(closeSent, "a close sends DRV_CLOSE with its parameters");
    Forget(h);
  } else {
    CALLFUZZ_RULE(gSeen.empty(), "a close of a handle that is not live reaches no driver");
  }
}

// A message of the input's: anything at or above the compressor range but the info (whose lParam1 the driver
// fills), with any parameters.
void DoSend() {
  static const UINT msgs[] = {ICM_COMPRESS_QUERY, ICM_DECOMPRESS_END, ICM_GETDEFAULTQUALITY, ICM_KORVANE_SEGMENT,
                              ICM_KORVANE_GETINSTANCEINDEX, ICM_RESERVED_HIGH + 77};
  UINT msg = In->Bool() ? In->PickOf(msgs) : DRV_USER + (In->U32() % 0x10000);
  if (msg == ICM_GETINFO) msg = ICM_GETSTATE;
  const uintptr_t h = PickHandle();
  const LPARAM l1 = LPARAM(In->Int64()), l2 = LPARAM(In->Int64());
  PlanAnswer(msg, {0, 1, -1, LRESULT(INT64_MIN), LRESULT(0xFFFFFFFFu)});
  BeginCall();
  TTrail::Note("SendDriverMessage " + std::to_string(h) + " " + std::to_string(msg) + " deed " + DeedName(gPlan.Deed));
  LRESULT got = 0;
  const TOutcome r = Run(In->FailAtOften(), [&] { got = SendDriverMessage(reinterpret_cast<HDRVR>(h), msg, l1, l2); });
  CALLFUZZ_RULE(!r.Raised, "SendDriverMessage never raises");
  const std::optional<LRESULT> want = SentOnce(h, msg, l1, l2, "SendDriverMessage", 0);
  CALLFUZZ_RULE(got == want.value_or(0), "SendDriverMessage hands back the driver's answer unchanged, 0 for no open");
  gPlan = TPlan();
}

void DoGetInfo() {
  const uintptr_t h = PickHandle();
  static const DWORD counts[] = {0, 1, 4, 12, sizeof(ICINFO) - 1, sizeof(ICINFO), sizeof(ICINFO) + 16, 0x7FFFFFFF};
  const DWORD count = In->Bool() ? In->PickOf(counts) : In->U32();
  PlanAnswer(ICM_GETINFO, {0, LRESULT(sizeof(ICINFO)), 8, -1, LRESULT(0x80000000u)});
  BeginCall();
  TTrail::Note("ICGetInfo " + std::to_string(h) + " count " + std::to_string(count));
  std::vector<uint8_t> buffer(sizeof(ICINFO) + 32, 0xAB);
  const bool nil = In->Nil();
  DWORD got = 0;
  const TOutcome r = Run(In->FailAtOften(), [&] {
    got = ICGetInfo(reinterpret_cast<HIC>(h), nil ? nullptr : reinterpret_cast<ICINFO *>(buffer.data()), count);
  });
  CALLFUZZ_RULE(!r.Raised, "ICGetInfo never raises");
  if (nil) {
    CALLFUZZ_RULE(got == 0 && gSeen.empty(), "ICGetInfo into no buffer copies nothing and asks no driver");
    gPlan = TPlan();
    return;
  }
  const bool live = FindOpen(h) != nullptr;
  size_t want = 0;
  if (live && !gRaised) { // a driver that raised copied nothing
    const LONG answer = Result32(gPlan.Answer ? *gPlan.Answer : LRESULT(sizeof(ICINFO)));
    if (answer > 0) want = std::min<size_t>({size_t(count), sizeof(ICINFO), size_t(answer)});
  }
  if (!live) CALLFUZZ_RULE(gSeen.empty(), "ICGetInfo on a handle that is not live reaches no driver");
  CALLFUZZ_RULE(got == want, "ICGetInfo copies min(asked, the driver's size, a whole ICINFO) bytes");
  for (size_t i = want; i < buffer.size(); ++i)
    CALLFUZZ_RULE(buffer[i] == 0xAB, "ICGetInfo writes not one byte past what it answers");
  if (want >= 12) {
    ICINFO info{};
    std::memcpy(&info, buffer.data(), want);
    CALLFUZZ_RULE(info.dwSize == sizeof(ICINFO) && info.fccType == ICTYPE_VIDEO &&
                      info.fccHandler == mmioFOURCC('F', 'A', 'K', kTags[FindOpen(h)->Lib][0]),
                  "ICGetInfo copies the driver's own info");
  }
  gPlan = TPlan();
}

// The one-message helpers: about and configure, their queries, the format sizes.
void DoHelper() {
  const uintptr_t h = PickHandle();
  const HIC hic = reinterpret_cast<HIC>(h);
  const int which = In->Pick(6);
  const uintptr_t parent = In->Nil() ? 0 : uintptr_t(In->U64());
  BITMAPINFOHEADER header{};
  header.biSize = sizeof(header);
  header.biWidth = In->Int();
  header.biHeight = In->Int();
  header.biCompression = In->U32();
  static const char *const names[] = {"ICAbout", "ICQueryAbout", "ICConfigure", "ICQueryConfigure",
                                      "ICCompressGetFormatSize", "ICDecompressGetFormatSize"};
  const UINT msgs[] = {ICM_ABOUT, ICM_ABOUT, ICM_CONFIGURE, ICM_CONFIGURE, ICM_COMPRESS_GET_FORMAT,
                       ICM_DECOMPRESS_GET_FORMAT};
  const LPARAM l1s[] = {LPARAM(parent), LPARAM(-1), LPARAM(parent), LPARAM(-1), LPARAM(&header), LPARAM(&header)};
  const LPARAM l2s[] = {0, LPARAM(ICMF_ABOUT_QUERY), 0, LPARAM(ICMF_CONFIGURE_QUERY), 0, 0};
  PlanAnswer(msgs[which], {ICERR_OK, LRESULT(uint32_t(ICERR_UNSUPPORTED)), ICERR_UNSUPPORTED, 40, LRESULT(0x100000000)});
  BeginCall();
  TTrail::Note(std::string(names[which]) + " " + std::to_string(h) + " deed " + DeedName(gPlan.Deed));
  LONG got = 0;
  const TOutcome r = Run(In->FailAtOften(), [&] {
    switch (which) {
    case 0:
      got = ICAbout(hic, reinterpret_cast<HANDLE>(parent));
      break;
    case 1:
      got = ICQueryAbout(hic);
      break;
    case 2:
      got = ICConfigure(hic, reinterpret_cast<HANDLE>(parent));
      break;
    case 3:
      got = ICQueryConfigure(hic);
      break;
    case 4:
      got = ICCompressGetFormatSize(hic, &header);
      break;
    default:
      got = ICDecompressGetFormatSize(hic, &header);
    }
  });
  CALLFUZZ_RULE(!r.Raised, std::string(names[which]) + " never raises");
  const std::optional<LRESULT> answer = SentOnce(h, msgs[which], l1s[which], l2s[which], names[which],
                                                ICERR_BADHANDLE);
  // A handle that is not live answers ICERR_BADHANDLE, and so does a message whose driver raised.
  const LONG result = answer ? Result32(*answer) : ICERR_BADHANDLE;
  if (which == 1 || which == 3)
    CALLFUZZ_RULE(got == (answer && result == ICERR_OK ? TRUE : FALSE),
                  std::string(names[which]) + " is true exactly when the driver answers ICERR_OK");
  else
    CALLFUZZ_RULE(got == result, std::string(names[which]) + " hands back the driver's 32-bit answer");
  gPlan = TPlan();
}

void DoSmall() {
  switch (In->Pick(3)) {
  case 0: {
    const char c0 = char(In->Byte()), c1 = char(In->Byte());
    const WORD w = aviTWOCC(c0, c1);
    CALLFUZZ_RULE((w & 0xFF) == uint8_t(c0) && (w >> 8) == uint8_t(c1), "aviTWOCC: the first character in the lowest byte");
    break;
  }
  case 1:
    AVIFileInit();
    ++gAviInits;
    break;
  default:
    AVIFileExit();
    gAviInits = std::max<LONG>(gAviInits - 1, 0);
  }
  CALLFUZZ_RULE(AVIFileInitCount() == gAviInits, "the AVI init count is the inits beyond the exits, never below 0");
}

// Writes the drivers file of the program: keys for both libraries in two sections, names that lead nowhere.
void WriteDriversFile() {
  char dirTemplate[] = "/tmp/fuzz-driver-table-XXXXXX";
  const char *dir = mkdtemp(dirTemplate);
  if (!dir) abort();
  const std::string file = std::string(dir) + "/drivers32";
  std::ofstream(file) << "; the program's drivers\n"
                      << "[drivers32]\n"
                      << "fuzza=FuzzDriverA.so\n"
                      << "FuzzB=" << LibPath(1) << "\n"
                      << "missing=NoSuch.so\n"
                      << "outside=../FuzzDriverA.so\n"
                      << "dotted=.\n"
                      << "vidc.FAKA=FuzzDriverA.so\n"
                      << "vidc.FAKB=" << LibPath(1) << "\n"
                      << "[other]\n"
                      << "fuzza=FuzzDriverB.so\n";
  setenv("KORVANE_VFW_DRIVERS", file.c_str(), 1);
  static std::string folder = dir;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  });
  gAbsolute = {LibPath(0), LibPath(1)};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  WriteDriversFile();
  (void)Names();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TChoices in(AData, ASize);
  In = &in;
  TTrail::Clear();
  ResetBudget();
  gOpens.clear();
  gClosed.clear();
  gComplaints.clear();
  gPlan = TPlan();
  // Every input starts with nothing open, and the counts it checks start from there.
  for (auto &h : gHeard) h = TLibHeard();
  gAviInits = AVIFileInitCount();
  CheckTable("at start");
  for (int n = 0; n < kMaxCalls && in.More(); ++n) {
    switch (in.Pick(9)) {
    case 0:
    case 1:
      DoOpen(true);
      break;
    case 2:
      DoICOpen();
      break;
    case 3:
      DoClose(in.Bool());
      break;
    case 4:
      DoSend();
      break;
    case 5:
      DoGetInfo();
      break;
    case 6:
    case 7:
      DoHelper();
      break;
    default:
      DoSmall();
    }
    CheckTable("after a call");
  }
  // The input's objects go: every library is unloaded and every count is back.
  {
    TQuiet quiet;
    gPlan = TPlan();
    while (!gOpens.empty()) {
      const uintptr_t h = gOpens.back().Handle;
      CALLFUZZ_RULE(CloseDriver(reinterpret_cast<HDRVR>(h), 0, 0) == 1, "a live handle closes at the end");
      Forget(h);
    }
    while (gAviInits > 0) {
      AVIFileExit();
      --gAviInits;
    }
  }
  CheckTable("at the end");
  for (int i = 0; i < kLibs; ++i)
    CALLFUZZ_RULE(!Mapped(i), "no library is left loaded once its handles are gone");
  CALLFUZZ_RULE(AVIFileInitCount() == 0, "the AVI init count is back at zero");
  In = nullptr;
  return 0;
}
