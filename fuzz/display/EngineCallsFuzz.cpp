// Calls on the display engine's device manager and on the resources made from pictures, chosen by the input:
// devices made, handed out again, let go by adapter and by control, looked up by control and by monitor, their
// scale changed; surfaces and textures made from bitmaps of any depth and size, from pictures of any format
// and size, from files (a picture, a broken one, a missing one, the input's bytes) and from memory, plain
// textures and surfaces of any size, format, usage and pool; snapshots of any record into bitmaps, with IDs
// of any kind (foreign, deleted, missing); deletions.
//
// Rules after every call:
//   - no sanitizer report and no hang;
//   - the manager holds the devices its calls made, each with the users its calls counted, and the primary
//     device is one of them (or none);
//   - the live records are exactly the devices' own (made with them) and those the program was answered with
//     and has not deleted: a creation that answers -1, a snapshot and a call that raised leave none behind, a
//     creation that answers an ID adds that one record, of its kind and on its device, and a device that goes
//     takes all its records with it;
//   - a call that raised (a failed allocation, or a refusal) leaves the manager and the records as they were;
//   - a call the units must take does not raise; one they must refuse does;
//   - once the input's devices are gone, no record is left;
//   - balance: once the program has let go of its records, each device holds the default-pool objects it held
//     when it was made;
//   - a lost device's test resets it and it is lost no more; without a texture loader it names no status texture;
//   - cost: a text up to eight times the input's bound is measured one unit at a time for no more units than
//     the device's output has pixels across.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "display/ZRDirectX.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRVideoFeatures.h"
#include "fuzz/calls/CallFuzz.h"
#include "platform/d3d9/SoftD3D9.h"
#include "platform/text/Graphics.h"
#include "platform/wic/WICImage.h"
#include "tests/display/DisplayTestUtil.h"
#include "video/ZRImage.h"

using namespace callfuzz;

namespace {

constexpr int kMaxCalls = 48;
std::filesystem::path gDir;
std::vector<std::string> gFiles; // a picture, a broken one, a bitmap file, a missing one

// Controls on the first monitor, on the second, across both, and on none (the nearest one counts).
TWinControl gControls[] = {TWinControl(nullptr, TRect{4, 4, 40, 30}), TWinControl(nullptr, TRect{70, 2, 90, 20}),
                           TWinControl(nullptr, TRect{50, 0, 90, 10}), TWinControl(nullptr, TRect{-90, 5, -50, 8})};
// The monitor whose device each control's look-up finds.
constexpr int32_t kMonitorOf[] = {0, 1, 1, 0};
constexpr int kControls = 4;

TChoices *gIn = nullptr;

// ---- The model ----------------------------------------------------------------------------------------------

struct TDevice {
  int32_t Users = 1;
  TWinControl *Owner = nullptr;
};
std::map<int32_t, TDevice> gDevices; // by adapter, in the manager's order of adapters is not kept: by key

// A record: its kind (0 textures, 1 surfaces, 2 swap chains, 3 fonts, 4 sprites, 5 effects) and ID.
using TRecord = std::pair<int, int32_t>;
std::set<TRecord> gOwn;  // made with the devices
std::set<TRecord> gMine; // answered to the program and not deleted

const char *KindName(int AKind) {
  static const char *const names[] = {"texture", "surface", "swap chain", "font", "sprite", "effect"};
  return names[AKind];
}

// The live records and the device each belongs to.
std::map<TRecord, TZRDirectX *> LiveRecords() {
  std::map<TRecord, TZRDirectX *> live;
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  if (!mgr) return live;
  auto kind = [&](int AKind, auto &&AGet) {
    for (int32_t i = 0;; ++i) {
      auto *rec = AGet(i);
      if (!rec) break;
      if (!rec->Deleted) live.emplace(TRecord{AKind, i}, rec->DirectX);
    }
  };
  kind(0, [mgr](int32_t i) { return mgr->GetTexture(i); });
  kind(1, [mgr](int32_t i) { return mgr->GetSurface(i); });
  kind(2, [mgr](int32_t i) { return mgr->GetSwapChain(i); });
  kind(3, [mgr](int32_t i) { return mgr->GetFont(i); });
  kind(4, [mgr](int32_t i) { return mgr->GetSprite(i); });
  kind(5, [mgr](int32_t i) { return mgr->GetEffect(i); });
  return live;
}

TZRDirectX *DeviceOf(int32_t AAdapter) {
  TZRDirectXManager *manager = DirectXManager;
  if (!manager) return nullptr;
  try {
    return manager->GetDirectXByMonitorIndex(AAdapter);
  } catch (const std::exception &) {
    return nullptr;
  }
}

// The manager's devices and the live records, for the before-and-after comparison.
std::string State() {
  std::string s = "devices:";
  TZRDirectXManager *manager = DirectXManager;
  for (int32_t a = -2; a < 4; ++a)
    if (TZRDirectX *d = DeviceOf(a))
      s += " " + std::to_string(a) + "x" + std::to_string(d->GetReferenceCount()) + (manager->Primary() == d ? "p" : "");
  s += " of " + std::to_string(manager->Count()) + "\nrecords:";
  for (const auto &[rec, device] : LiveRecords()) s += std::string(" ") + KindName(rec.first) + " " + std::to_string(rec.second);
  return s;
}

void CheckDevices() {
  TZRDirectXManager *manager = DirectXManager;
  CALLFUZZ_RULE(manager->Count() == int32_t(gDevices.size()),
                "the manager holds " + std::to_string(manager->Count()) + " devices, its calls made " +
                    std::to_string(gDevices.size()) + "\n" + State());
  bool primaryHeld = manager->Primary() == nullptr;
  for (const auto &[adapter, model] : gDevices) {
    TZRDirectX *d = DeviceOf(adapter);
    CALLFUZZ_RULE(d, "the device of adapter " + std::to_string(adapter) + " is missing\n" + State());
    CALLFUZZ_RULE(d->GetReferenceCount() == model.Users,
                  "the device of adapter " + std::to_string(adapter) + " counts " +
                      std::to_string(d->GetReferenceCount()) + " users, its calls " + std::to_string(model.Users));
    primaryHeld = primaryHeld || manager->Primary() == d;
  }
  CALLFUZZ_RULE(primaryHeld, "the primary device is none of the manager's");
}

// ---- Calls ---------------------------------------------------------------------------------------------------

enum class TExpect { Takes, Refuses, Either };

struct TCall {
  bool Completed = false;
  bool FailedAlloc = false;
  std::set<TRecord> Added, Gone; // live records that came and went
};

// One call. A raise must leave everything as it was; records made or gone are handed back for the call's
// own rule.
TCall Do(const std::string &AName, TExpect AExpect, const std::function<void()> &ACall) {
  const uint64_t failAt = gIn->FailAt();
  TTrail::Note(failAt ? AName + " [allocation " + std::to_string(failAt) + " fails]" : AName);
  const std::string before = State();
  const std::map<TRecord, TZRDirectX *> liveBefore = LiveRecords();
  const TOutcome r = Run(failAt, ACall);
  if (r.Raised) {
    const std::string after = State();
    if (before != after)
      Violation(__FILE__, __LINE__,
                AName + " raised \"" + r.What + "\" and changed the engine\n  before: " + before + "\n  after:  " + after);
    CALLFUZZ_RULE(AExpect != TExpect::Takes || r.FailedAlloc, AName + " raised \"" + r.What + "\" where it must act");
  } else {
    CALLFUZZ_RULE(AExpect != TExpect::Refuses, AName + " completed where it must refuse");
  }
  TCall c;
  c.Completed = !r.Raised;
  c.FailedAlloc = r.FailedAlloc;
  const std::map<TRecord, TZRDirectX *> liveAfter = LiveRecords();
  for (const auto &entry : liveAfter)
    if (!liveBefore.count(entry.first)) c.Added.insert(entry.first);
  for (const auto &entry : liveBefore)
    if (!liveAfter.count(entry.first)) c.Gone.insert(entry.first);
  return c;
}

std::string Records(const std::set<TRecord> &ARecords) {
  std::string s;
  for (const TRecord &r : ARecords) s += std::string(" ") + KindName(r.first) + " " + std::to_string(r.second);
  return s.empty() ? " none" : s;
}

// A call that makes no record and deletes none.
void NoRecordsChange(const std::string &AName, const TCall &ACall) {
  CALLFUZZ_RULE(ACall.Added.empty() && ACall.Gone.empty(),
                AName + " left records behind or took some: made" + Records(ACall.Added) + ", gone" +
                    Records(ACall.Gone));
}

// A creation that answered AID (-1: none) of kind AKind on ADevice.
void Created(const std::string &AName, const TCall &ACall, int AKind, int32_t AID, TZRDirectX *ADevice) {
  if (!ACall.Completed) return;
  CALLFUZZ_RULE(ACall.Gone.empty(), AName + " deleted records:" + Records(ACall.Gone));
  if (AID < 0) {
    CALLFUZZ_RULE(ACall.Added.empty(), AName + " answered -1 and left records behind:" + Records(ACall.Added));
    return;
  }
  const std::set<TRecord> made{{AKind, AID}};
  CALLFUZZ_RULE(ACall.Added == made,
                AName + " answered " + KindName(AKind) + " " + std::to_string(AID) + " and made" + Records(ACall.Added));
  const std::map<TRecord, TZRDirectX *> live = LiveRecords();
  CALLFUZZ_RULE(live.at({AKind, AID}) == ADevice, AName + " made its record on another device");
  gMine.insert({AKind, AID});
}

// The device's records go with it.
void DeviceGone(const std::string &AName, const TCall &ACall, const std::set<TRecord> &ARecords) {
  CALLFUZZ_RULE(ACall.Added.empty(), AName + " made records:" + Records(ACall.Added));
  CALLFUZZ_RULE(ACall.Gone == ARecords, AName + " took" + Records(ACall.Gone) + ", its device held" + Records(ARecords));
  for (const TRecord &r : ARecords) {
    gOwn.erase(r);
    gMine.erase(r);
  }
}

std::set<TRecord> RecordsOf(TZRDirectX *ADevice) {
  std::set<TRecord> s;
  for (const auto &[rec, device] : LiveRecords())
    if (device == ADevice) s.insert(rec);
  return s;
}

int32_t Adapter() { return gIn->IntIn(-1, 2); }

TWinControl *Control(int *AIndex = nullptr) {
  if (gIn->Nil()) return nullptr;
  const int i = gIn->Pick(kControls);
  if (AIndex) *AIndex = i;
  return &gControls[i];
}

// Balance: the default-pool objects each device holds by itself, noted when it is made (a scale change makes
// its fonts anew, in the managed pool); once the program has let go of its records, each device is back there.
std::map<int32_t, TBalance> gDeviceObjects;

void NoteDevice(int32_t AAdapter) {
  TBalance &b = gDeviceObjects[AAdapter];
  b.Clear();
  TZRDirectX *device = DeviceOf(AAdapter);
  if (!device) return;
  b.Count("the default-pool objects of device " + std::to_string(AAdapter), [AAdapter] {
    TZRDirectX *d = DeviceOf(AAdapter);
    return d ? int64_t(SoftD3D9::LiveDefaultPoolObjects(d->D3DDevice())) : -1;
  });
  b.Start();
}

// ---- Hardware decoder devices, the primary device, a device let go from its own event ---------------------------

// The adapters' hardware decoder devices, made by the program's hook: the last one made for each adapter (nil when
// the adapter declined or the object could not be made), and how many are alive.
struct TFakeDecoder : TInterfacedObject {
  static inline int64_t Live = 0;
  TFakeDecoder() { ++Live; }
  ~TFakeDecoder() override { --Live; }
};
std::map<int32_t, IInterface *> gDecoderOf;
bool gDecoderDeclines = false;
// Devices whose Direct3D device is lost while their own handling of the loss has not run: a test of the loss
// that raised left them as they were, holding their decoder device until a test runs whole.
std::set<TZRDirectX *> gLossUnhandled;

ZRPtr<IInterface> MakeDecoder(int32_t AAdapter, IDirect3D9 *, IDirect3DDevice9 *) {
  {
    TOwnAllocations own;
    gDecoderOf[AAdapter] = nullptr;
  }
  if (gDecoderDeclines) return nullptr;
  ZRPtr<TFakeDecoder> made = new TFakeDecoder;
  gDecoderOf[AAdapter] = made.Get();
  return ZRPtr<IInterface>(made.Get());
}

// Sets a device's scale to a new factor while a handler of that scale change lets go of the device through the
// manager: the device leaves the manager at once and is freed when its event is over (its destroy handler runs
// then), or, with other users, counts one user out.
struct TLetGo {
  int32_t Adapter = 0;
  int Destroyed = 0;
  void OnScale(TZRDirectX *, double) { DirectXManager->DeleteDirectX(Adapter); }
  void OnDestroy(TZRDirectX *) { ++Destroyed; }
};

void LetGoFromEvent() {
  if (gDevices.empty()) return;
  auto it = gDevices.begin();
  std::advance(it, gIn->Pick(int(gDevices.size())));
  const int32_t adapter = it->first;
  TZRDirectX *device = DeviceOf(adapter);
  TLetGo letGo{adapter};
  const TZRDeviceEvent destroy = MakeDeviceEvent<&TLetGo::OnDestroy>(&letGo);
  const TZROnChangeScale scale = MakeScaleEvent<&TLetGo::OnScale>(&letGo);
  {
    TTrail::Note("RegisterDeviceEvent on " + std::to_string(adapter) + ": let go of the device on a scale change");
    device->RegisterDeviceEvent(destroy, {}, {}, scale);
  }
  const bool frees = it->second.Users < 2;
  const std::set<TRecord> records = frees ? RecordsOf(device) : std::set<TRecord>{};
  // A factor that differs from the device's (which may be huge, where a small step is no change).
  const double factor = std::fabs(device->CurrentScale() - 1.0) > 0.125 ? 1.0 : 1.5;
  const TCall c = Do("UpdateScaleFactor " + std::to_string(adapter) + " whose handler lets go of the device",
                     TExpect::Takes, [&] { DirectXManager->UpdateScaleFactor(adapter, factor); });
  if (!c.Completed) {
    device->UnRegisterDeviceEvent(destroy, {}, {}, scale);
    return;
  }
  if (frees) {
    CALLFUZZ_RULE(!DeviceOf(adapter), "a device let go of by its only user from its own event is still held");
    CALLFUZZ_RULE(letGo.Destroyed == 1, "the device let go of from its own event was destroyed " +
                                            std::to_string(letGo.Destroyed) + " times");
    // Its fonts were made anew at the new scale before it went: the device's own records are what it took.
    for (const TRecord &r : c.Gone) gOwn.erase(r);
    for (const TRecord &r : records)
      CALLFUZZ_RULE(!gMine.count(r) || c.Gone.count(r), "a record of the program's on the freed device outlived it");
    for (const TRecord &r : records) gMine.erase(r);
    CALLFUZZ_RULE(c.Added.empty(), "the freed device left new records behind:" + Records(c.Added));
    gDevices.erase(it);
  } else {
    CALLFUZZ_RULE(DeviceOf(adapter) == device && letGo.Destroyed == 0, "a device with other users went");
    --it->second.Users;
    for (const TRecord &r : c.Gone) {
      CALLFUZZ_RULE(!gMine.count(r), "a scale change took a record of the program's");
      gOwn.erase(r);
    }
    for (const TRecord &r : c.Added) gOwn.insert(r);
    device->UnRegisterDeviceEvent(destroy, {}, {}, scale);
  }
}

void EngineCall(int AWhich) {
  TZRDirectXManager *manager = DirectXManager;
  if (AWhich < 2) {
    gDecoderDeclines = AWhich == 1;
    TTrail::Note(gDecoderDeclines ? "the adapters decline a decoder device" : "the adapters offer a decoder device");
  } else if (AWhich < 8) {
    // The decoder device of an adapter: the one made for its device, found through the manager or the engine.
    const int32_t adapter = gIn->IntIn(-2, 2);
    const bool byEngine = gIn->Bool();
    const bool held = gDevices.count(adapter) != 0;
    ZRPtr<IInterface> got;
    const TCall c = Do((byEngine ? "GetGPUDecoderDeviceByMonitor " : "DecoderDeviceOf ") + std::to_string(adapter),
                       byEngine && adapter < 0 ? TExpect::Takes : held ? TExpect::Takes : TExpect::Refuses, [&] {
                         got = byEngine ? GetGPUDecoderDeviceByMonitor(adapter) : manager->DecoderDeviceOf(adapter);
                       });
    NoRecordsChange("a decoder device's look-up", c);
    if (c.Completed) {
      // A loss lets go of the decoder device; the reset that ends it makes a new one. A device whose test of the
      // loss raised still holds it, or has let go of it where a later call of its own ran the test again.
      const bool lost = held && DeviceOf(adapter)->IsDirectXLost();
      const bool mayHold = lost && gLossUnhandled.count(DeviceOf(adapter)) != 0;
      IInterface *expected = (byEngine && adapter < 0) || (lost && !mayHold) ? nullptr : gDecoderOf[adapter];
      CALLFUZZ_RULE(got.Get() == expected || (mayHold && !got), "the decoder device of adapter " +
                                                                    std::to_string(adapter) +
                                                                    " is not the one made for its device");
      const IInterface *holds = held ? DeviceOf(adapter)->GPUDecoderDevice().Get() : nullptr;
      CALLFUZZ_RULE(!held || (lost && !mayHold) || holds == gDecoderOf[adapter] || (mayHold && !holds),
                    "the device holds another decoder device");
    }
  } else if (AWhich < 12) {
    TZRDirectX *device = nullptr;
    if (!gDevices.empty() && !gIn->Chance(4)) {
      auto it = gDevices.begin();
      std::advance(it, gIn->Pick(int(gDevices.size())));
      device = DeviceOf(it->first);
    }
    TTrail::Note("SetPrimary " + std::string(device ? "a device" : "none"));
    manager->SetPrimary(device);
    CALLFUZZ_RULE(manager->Primary() == device, "the primary device is not the one set");
  } else {
    LetGoFromEvent();
  }
}

void ManagerCall() {
  TZRDirectXManager *manager = DirectXManager;
  // The first 240 values of the choice keep the calls below; the last 16 pick the decoder devices' look-ups, the
  // primary device and a device let go of from its own event.
  const uint8_t which = gIn->Byte();
  if (which >= 240) {
    EngineCall(which - 240);
    return;
  }
  switch (which % 6) {
  case 0:
  case 1: {
    const int32_t adapter = Adapter();
    TWinControl *control = Control();
    const bool lockable = gIn->Bool();
    const bool exists = gDevices.count(adapter) != 0;
    const TCall c = Do("CreateDirectX " + std::to_string(adapter), TExpect::Takes,
                       [&] { manager->CreateDirectX(adapter, control, lockable); });
    if (!c.Completed) return;
    CALLFUZZ_RULE(c.Gone.empty(), "CreateDirectX took records:" + Records(c.Gone));
    if (exists) {
      ++gDevices[adapter].Users;
      // A reset of a lost device makes nothing new.
      CALLFUZZ_RULE(c.Added.empty(), "handing a device out again made records:" + Records(c.Added));
    } else {
      gDevices[adapter] = TDevice{1, control};
      NoteDevice(adapter);
      TZRDirectX *device = DeviceOf(adapter);
      for (const TRecord &r : c.Added) {
        CALLFUZZ_RULE(LiveRecords().at(r) == device, "a new device made records on another one");
        gOwn.insert(r);
      }
    }
    return;
  }
  case 2: {
    const int32_t adapter = Adapter();
    auto it = gDevices.find(adapter);
    const bool frees = it != gDevices.end() && it->second.Users < 2;
    const std::set<TRecord> records = frees ? RecordsOf(DeviceOf(adapter)) : std::set<TRecord>{};
    const TCall c = Do("DeleteDirectX " + std::to_string(adapter), TExpect::Takes, [&] { manager->DeleteDirectX(adapter); });
    if (!c.Completed) return;
    DeviceGone("DeleteDirectX", c, records);
    if (frees)
      gDevices.erase(it);
    else if (it != gDevices.end())
      --it->second.Users;
    return;
  }
  case 3: {
    TWinControl *control = Control();
    auto it = gDevices.begin();
    // The first device of the control in the manager's list: the list keeps its adapters in the order they
    // were added, which the model does not know; with one device per control there is no choice.
    int owned = 0;
    for (auto i = gDevices.begin(); i != gDevices.end(); ++i)
      if (i->second.Owner == control) {
        if (!owned++) it = i;
      }
    if (owned > 1) return;
    const std::set<TRecord> records = owned ? RecordsOf(DeviceOf(it->first)) : std::set<TRecord>{};
    const TCall c = Do("DeleteDirectX by control", TExpect::Takes, [&] { manager->DeleteDirectX(control); });
    if (!c.Completed) return;
    DeviceGone("DeleteDirectX by control", c, records);
    if (owned) gDevices.erase(it);
    return;
  }
  case 4: {
    int index = -1;
    TWinControl *control = Control(&index);
    const bool found = control && gDevices.count(kMonitorOf[index]);
    TZRDirectX *answer = nullptr;
    const TCall c = Do("GetDirectXByControl", found ? TExpect::Takes : TExpect::Refuses,
                       [&] { answer = manager->GetDirectXByControl(control); });
    NoRecordsChange("GetDirectXByControl", c);
    if (c.Completed) CALLFUZZ_RULE(answer == DeviceOf(kMonitorOf[index]), "GetDirectXByControl found another monitor's device");
    return;
  }
  default: {
    const int32_t adapter = Adapter();
    const double factor = gIn->Chance(4) ? gIn->Float() : 0.5 + gIn->Pick(8) * 0.25;
    const TCall c = Do("UpdateScaleFactor " + std::to_string(adapter), gDevices.count(adapter) ? TExpect::Takes : TExpect::Refuses,
                       [&] { manager->UpdateScaleFactor(adapter, factor); });
    // Fonts are made again at the new scale: the device's own records may change, the program's stay.
    for (const TRecord &r : c.Gone) {
      CALLFUZZ_RULE(!gMine.count(r), "a scale change took a record of the program's");
      gOwn.erase(r);
    }
    for (const TRecord &r : c.Added) gOwn.insert(r);
    return;
  }
  }
}

std::unique_ptr<TBitmap> MakeBitmap() {
  int w = gIn->Chance(8) ? gIn->IntIn(-1, 300) : gIn->Pick(24);
  int h = gIn->Chance(8) ? gIn->IntIn(-1, 300) : gIn->Pick(24);
  // The program's own bitmap stays within what one input may make (4 Mpixels: the height shrinks first, then
  // the width): writing gigabytes of pixels is the program's cost, not the unit's.
  constexpr int64_t kMaxPixels = int64_t(1) << 22;
  if (w > 0 && h > 0 && int64_t(w) * h > kMaxPixels) {
    h = int(std::max<int64_t>(1, kMaxPixels / w));
    if (int64_t(w) * h > kMaxPixels) w = int(kMaxPixels);
  }
  const TPixelFormat format = gIn->Bool() ? pf32bit : gIn->Bool() ? pf24bit : pfDevice;
  TOwnAllocations own;
  try {
    auto bitmap = std::make_unique<TBitmap>(w, h, format);
    for (int y = 0; y < bitmap->Height() && gIn->Bool(); ++y)
      std::memset(bitmap->ScanLine(y), gIn->Byte(), size_t(bitmap->RowBytes()));
    return bitmap;
  } catch (const std::exception &) {
    return std::make_unique<TBitmap>();
  }
}

ZRPtr<IZRImage> MakeImage() {
  if (gIn->Nil()) return nullptr;
  static const TZRPixelFormat formats[] = {zrpfGray8, zrpfL8, zrpfBGRX, zrpfRGB24, zrpfYUY2, zrpfUYVY, zrpfYV12, zrpfNV12, zrpfRGB565};
  const TZRPixelFormat format = gIn->Chance(8) ? TZRPixelFormat(gIn->Int()) : gIn->PickOf(formats);
  const int32_t w = gIn->Chance(8) ? gIn->IntIn(-1, 300) : gIn->Pick(24), h = gIn->Chance(8) ? gIn->IntIn(-1, 300) : gIn->Pick(24);
  TOwnAllocations own;
  try {
    return CreateImageBySizeInPixels(format, w, h);
  } catch (const std::exception &) {
    return nullptr;
  }
}

D3DFORMAT Format() {
  static const D3DFORMAT formats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_L8, D3DFMT_A8, D3DFMT_R5G6B5,
                                      D3DFMT_YUY2, D3DFMT_UYVY, D3DFMT_YV12, D3DFMT_NV12, D3DFMT_D24S8,
                                      D3DFMT_UNKNOWN};
  return gIn->Chance(8) ? D3DFORMAT(gIn->U32()) : gIn->PickOf(formats);
}
D3DPOOL Pool() {
  return gIn->Chance(8) ? D3DPOOL(gIn->Int()) : D3DPOOL(gIn->Pick(4));
}
uint32_t Usage() {
  static const uint32_t usages[] = {0, D3DUSAGE_RENDERTARGET, D3DUSAGE_DYNAMIC, D3DUSAGE_DEPTHSTENCIL, D3DUSAGE_AUTOGENMIPMAP};
  return gIn->Chance(8) ? gIn->U32() : gIn->PickOf(usages);
}
uint32_t Side() { return gIn->Chance(8) ? uint32_t(gIn->Int()) : uint32_t(gIn->Pick(40)); }

// An ID of the kind: the program's, the devices' own, a deleted or missing one.
int32_t AnyID(int AKind) {
  std::vector<int32_t> ids;
  for (const TRecord &r : gMine)
    if (r.first == AKind) ids.push_back(r.second);
  for (const TRecord &r : gOwn)
    if (r.first == AKind) ids.push_back(r.second);
  if (ids.empty() || gIn->Chance(4)) return gIn->IntIn(-2, 64);
  return gIn->PickOf(ids);
}

void DeviceLoss(TZRDirectX *device) {
  // The device lost (its fonts drop what they hold on it) and found again through its test, its loss asked,
  // and its status textures.
  if (gIn->Bool() && device->D3DDevice()) {
    TTrail::Note("the device is lost");
    SoftD3D9::LoseDevice(device->D3DDevice());
  }
  bool lost = false;
  NoRecordsChange("IsDirectXLost", Do("IsDirectXLost", TExpect::Takes, [&] { lost = device->IsDirectXLost(); }));
  if (lost) {
    TZRDirectXLostResult result = dxNoReset;
    const TCall c = Do("TestLost", TExpect::Takes, [&] { result = device->TestLost(); });
    NoRecordsChange("TestLost", c);
    if (c.Completed)
      gLossUnhandled.erase(device);
    else
      gLossUnhandled.insert(device);
    if (c.Completed) CALLFUZZ_RULE(result != dxNoReset, "a lost device's test tries a reset");
    if (c.Completed && result == dxResetOk) CALLFUZZ_RULE(!device->IsDirectXLost(), "a device reset is no longer lost");
  }
  // This program installs no texture loader: a device names no status texture (0 in every field), whatever
  // its loss and reset made meanwhile.
  for (int32_t status : {device->CameraWaitForTextureID(), device->CameraNoDataTextureID(),
                         device->CameraNoImageTextureID(), device->CameraLostTextureID(),
                         device->ServerLostTextureID()})
    CALLFUZZ_RULE(status == 0, "a device without a texture loader names status texture " + std::to_string(status));
}

void DeviceText(TZRDirectX *device) {
  // A text up to the input's bound measured one UTF-16 unit at a time with the device's own write font: no
  // more units than its output has pixels across.
  const size_t n = gIn->U16() % (8 * 4096 + 1);
  const bool pairs = gIn->Bool();
  std::u16string text;
  for (size_t i = 0; i < n; ++i) text += pairs ? u"\xD83D\xDE00" : u"W";
  D3DVIEWPORT9 view{};
  const bool hasView = device->D3DDevice() && SUCCEEDED(device->D3DDevice()->GetViewport(&view));
  TRectArray rects;
  const TCall c = Do("GetTextRectW " + std::to_string(text.size()) + " units", TExpect::Takes,
                     [&] { device->GetTextRectW(text, rects); });
  NoRecordsChange("GetTextRectW", c);
  if (c.Completed && hasView)
    CheckCost("UTF-16 units measured by GetTextRectW", rects.size(), (pairs ? 2 : 1) * uint64_t(std::max<DWORD>(view.Width, 1)));
}

void DeviceCall() {
  if (gDevices.empty()) return;
  auto it = gDevices.begin();
  std::advance(it, gIn->Pick(int(gDevices.size())));
  TZRDirectX *device = DeviceOf(it->first);
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  int32_t id = -1;
  switch (gIn->Pick(12)) {
  case 0: {
    std::unique_ptr<TBitmap> bitmap = MakeBitmap();
    const TCall c = Do("CreateSurfaceFromBitmap " + std::to_string(bitmap->Width()) + "x" + std::to_string(bitmap->Height()),
                       TExpect::Takes, [&] { id = device->CreateSurfaceFromBitmap(*bitmap); });
    Created("CreateSurfaceFromBitmap", c, 1, id, device);
    return;
  }
  case 1: {
    ZRPtr<IZRImage> image = MakeImage();
    const TCall c = Do("CreateSurfaceFromZRImage", TExpect::Takes, [&] { id = device->CreateSurfaceFromZRImage(image); });
    Created("CreateSurfaceFromZRImage", c, 1, id, device);
    return;
  }
  case 2: {
    std::unique_ptr<TBitmap> bitmap = MakeBitmap();
    const TPoint size{int32_t(gIn->Chance(8) ? gIn->Int() : gIn->Pick(40)), int32_t(gIn->Chance(8) ? gIn->Int() : gIn->Pick(40))};
    const int32_t mips = gIn->IntIn(-1, 8);
    const TCall c = Do("CreateTextureFromBitmap " + std::to_string(size.x) + "x" + std::to_string(size.y) + " mips " +
                           std::to_string(mips),
                       TExpect::Takes, [&] { id = device->CreateTextureFromBitmap(*bitmap, size, mips); });
    Created("CreateTextureFromBitmap", c, 0, id, device);
    return;
  }
  case 3: {
    std::unique_ptr<TBitmap> bitmap = MakeBitmap();
    const uint32_t key = gIn->U32(), alpha = gIn->Byte();
    const int32_t threshold = gIn->IntIn(-1, 256);
    const TCall c = Do("CreateAlphaTextureFromBitmap", bitmap->BitsPerPixel() == 32 ? TExpect::Takes : TExpect::Refuses,
                       [&] { id = device->CreateAlphaTextureFromBitmap(*bitmap, key, alpha, threshold); });
    Created("CreateAlphaTextureFromBitmap", c, 0, id, device);
    return;
  }
  case 4: {
    std::string file = gIn->PickOf(gFiles);
    if (gIn->Chance(4)) {
      const std::vector<uint8_t> bytes = gIn->Bytes(256);
      file = (gDir / "input.bin").string();
      std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    const uint32_t w = Side(), h = Side(), mips = uint32_t(gIn->IntIn(-1, 4)), usage = Usage();
    const D3DFORMAT format = Format();
    const D3DPOOL pool = Pool();
    const TCall c = Do("CreateTextureFromFile " + std::filesystem::path(file).filename().string(), TExpect::Takes,
                       [&] { mgr->CreateTextureFromFile(device, file, w, h, mips, usage, format, pool, id); });
    Created("CreateTextureFromFile", c, 0, id, device);
    return;
  }
  case 5: {
    std::vector<uint8_t> bytes = gIn->Bool() ? gIn->Bytes(256) : std::vector<uint8_t>();
    if (bytes.empty()) {
      std::ifstream in(gFiles[0], std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (!bytes.empty() && gIn->Bool()) bytes.resize(gIn->Pick(int(bytes.size())));
    }
    const int32_t w = int32_t(Side()), h = int32_t(Side()), mips = gIn->IntIn(-1, 4);
    const D3DFORMAT format = Format();
    const D3DPOOL pool = Pool();
    const TCall c = Do("CreateTextureFromFileInMemory " + std::to_string(bytes.size()) + " bytes", TExpect::Takes, [&] {
      mgr->CreateTextureFromFileInMemory(device, w, h, bytes.data(), int32_t(bytes.size()), format, uint32_t(mips), pool, id);
    });
    Created("CreateTextureFromFileInMemory", c, 0, id, device);
    return;
  }
  case 6: {
    const uint32_t w = Side(), h = Side(), levels = uint32_t(gIn->IntIn(-1, 4)), usage = Usage();
    const D3DFORMAT format = Format();
    const D3DPOOL pool = Pool();
    const TCall c = Do("CreateTexture " + std::to_string(w) + "x" + std::to_string(h) + " format " + std::to_string(format) +
                           " pool " + std::to_string(pool) + " usage " + std::to_string(usage),
                       TExpect::Takes, [&] { mgr->CreateTexture(device, w, h, levels, usage, format, pool, id); });
    Created("CreateTexture", c, 0, id, device);
    return;
  }
  case 7: {
    const uint32_t w = Side(), h = Side();
    const D3DFORMAT format = Format();
    const D3DPOOL pool = Pool();
    const TCall c = Do("CreateSurface " + std::to_string(w) + "x" + std::to_string(h) + " format " + std::to_string(format) +
                           " pool " + std::to_string(pool),
                       TExpect::Takes, [&] { mgr->CreateSurface(device, w, h, format, pool, id); });
    Created("CreateSurface", c, 1, id, device);
    return;
  }
  case 8:
  case 9: {
    const int which = gIn->Pick(3);
    const int32_t source = AnyID(which == 0 ? 1 : 0);
    const int32_t w = gIn->IntIn(-1, 40), h = gIn->IntIn(-1, 40);
    ZRPtr<IZRImage> image = which == 2 ? MakeImage() : nullptr;
    std::unique_ptr<TBitmap> bitmap;
    static const char *const names[] = {"CreateBitmapFromSurface", "CreateBitmapFromTexture", "CreateBitmapFromZRImage"};
    const TCall c = Do(std::string(names[which]) + " " + std::to_string(source) + " at " + std::to_string(w) + "x" + std::to_string(h),
                       TExpect::Takes, [&] {
                         bitmap = which == 0   ? device->CreateBitmapFromSurface(source, w, h)
                                  : which == 1 ? device->CreateBitmapFromTexture(source, w, h)
                                               : device->CreateBitmapFromZRImage(image, w, h);
                       });
    NoRecordsChange(names[which], c);
    if (bitmap) CALLFUZZ_RULE(bitmap->BitsPerPixel() == 32, std::string(names[which]) + " answered a bitmap of another depth");
    return;
  }
  default: {
    // One time in four the device's loss, one time in four a long text, else a deletion.
    if (const int other = gIn->Pick(4); other < 2) {
      if (other == 0) DeviceLoss(device);
      else DeviceText(device);
      return;
    }
    const int kind = gIn->Pick(2);
    const int32_t original = AnyID(kind);
    int32_t victim = original;
    const bool mine = gMine.count({kind, original}) != 0;
    // Deleting a device's own record is the device's business: the program deletes only what it was given,
    // or IDs that name nothing live.
    if (!mine && LiveRecords().count({kind, original})) return;
    bool deleted = false;
    const TCall c = Do(std::string("Delete") + (kind ? "Surface " : "Texture ") + std::to_string(victim), TExpect::Takes,
                       [&] { deleted = kind ? mgr->DeleteSurface(victim) : mgr->DeleteTexture(victim); });
    if (!c.Completed) return;
    CALLFUZZ_RULE(deleted == mine, "a deletion answered " + std::to_string(deleted) + " for a record that was " +
                                       (mine ? "live" : "not live"));
    CALLFUZZ_RULE(c.Added.empty(), "a deletion made records");
    const std::set<TRecord> gone = mine ? std::set<TRecord>{{kind, original}} : std::set<TRecord>{};
    CALLFUZZ_RULE(c.Gone == gone, "a deletion took" + Records(c.Gone));
    CALLFUZZ_RULE(victim == -1, "a deletion leaves the caller's ID other than -1");
    gMine.erase({kind, original});
    return;
  }
  }
}

// The live records are the devices' own and the program's.
void CheckRecords() {
  std::set<TRecord> live;
  for (const auto &entry : LiveRecords()) live.insert(entry.first);
  std::set<TRecord> expected = gOwn;
  expected.insert(gMine.begin(), gMine.end());
  CALLFUZZ_RULE(live == expected, "live records:" + Records(live) + "; the devices' and the program's:" + Records(expected));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  gDir = std::filesystem::temp_directory_path() / ("korvane-engine-calls-" + std::to_string(getpid()));
  std::filesystem::create_directories(gDir);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(gDir, ec);
  });
  const uint32_t argb[4] = {0xFF000000, 0xFFFFFFFF, 0xFF00FF00, 0xFFFF0000};
  WIC::WritePngFile((gDir / "pic.png").string(), argb, 2, 2, false);
  const std::vector<uint8_t> bmp = DisplayTest::MakeBmp(3, 2, 0xFF445566);
  std::ofstream(gDir / "pic.bmp", std::ios::binary).write(reinterpret_cast<const char *>(bmp.data()), std::streamsize(bmp.size()));
  std::ofstream(gDir / "junk.png", std::ios::binary) << "\x89PNG\r\n\x1a\n broken";
  gFiles = {(gDir / "pic.png").string(), (gDir / "pic.bmp").string(), (gDir / "junk.png").string(),
            (gDir / "missing.png").string()};
  // Two small monitors: a device's screen-sized back buffer stays small.
  SoftD3D9::SetMonitors({{"\\\\.\\DISPLAY1", 0, 0, 64, 48, true}, {"\\\\.\\DISPLAY2", 64, 0, 32, 24, false}});
  SetScreenSource(TScreenSource::Direct3DAdapters);
  DisplayTest::SetCodecVideoFeatures();
  TZRDirectXHooks hooks = GetDirectXHooks();
  hooks.CreateGPUDecoderDevice = &MakeDecoder;
  SetDirectXHooks(hooks);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TChoices in(AData, ASize);
  gIn = &in;
  TTrail::Clear();
  gDevices.clear();
  gDeviceObjects.clear();
  gOwn.clear();
  gMine.clear();
  gDecoderOf.clear();
  gLossUnhandled.clear();
  gDecoderDeclines = false;
  CreateDirectXEngine();
  for (int calls = 0; calls < kMaxCalls && in.More(); ++calls) {
    if (in.Pick(3) == 0)
      ManagerCall();
    else
      DeviceCall();
    CheckDevices();
    CheckRecords();
  }
  // The program lets go of what it was given, then of the devices: nothing is left.
  TTrail::Note("the input's records and devices let go");
  for (const TRecord &r : std::set<TRecord>(gMine)) {
    int32_t id = r.second;
    r.first ? DirectXResourceMgr->DeleteSurface(id) : DirectXResourceMgr->DeleteTexture(id);
  }
  gMine.clear();
  CheckRecords();
  for (auto &[adapter, balance] : gDeviceObjects)
    if (gDevices.count(adapter)) balance.Check("once the program let go of its records");
  for (const auto &[adapter, model] : std::map<int32_t, TDevice>(gDevices))
    for (int i = 0; i < model.Users; ++i) DirectXManager->DeleteDirectX(adapter);
  CALLFUZZ_RULE(DirectXManager->Count() == 0, "devices left after every user let go");
  CALLFUZZ_RULE(LiveRecords().empty(), "records left after every device went:" + Records([] {
                  std::set<TRecord> s;
                  for (const auto &entry : LiveRecords()) s.insert(entry.first);
                  return s;
                }()));
  DestroyDirectXEngine();
  CALLFUZZ_RULE(TFakeDecoder::Live == 0, std::to_string(TFakeDecoder::Live) + " decoder devices outlived their devices");
  gIn = nullptr;
  return 0;
}
