// The calls of the display engine's stateful units in any order: the resource manager's records (every creation,
// look-up and deletion, texture pools, the out-of-memory event, device loss, reset, scale change and
// destruction on two devices of the engine), the image link (real and dummy, providers that act as the input
// says) and the branding store (every edit, look-up, load and save, the warning dialog of a refused
// replacement). Every callback acts as the input says: a device's lost, reset, destroy and scale handlers, the
// glyph-cache fonts of the records (on loss, on reset and as they go), the out-of-memory event, the image
// providers and the dialog sink; each may delete another record, delete its own, end the engine, make a
// resource, raise or call in again.
//
// Rules after every call: no sanitizer report; each kind's count is its records that are not deleted, and a
// deleted record holds no interface; no record outlives its device; a handler or provider is called only
// while it is registered; the branding store holds exactly what its edits made (a model kept beside it); a
// call that raises (a refusal or a failed allocation) leaves the store, the link and the records as they
// were; a device's teardown leaves none of its records, whatever its callbacks make meanwhile; a reader on a
// second thread that holds the manager's lock sees whole records; a re-creation adds and takes no record.
// Cost: a text up to eight times the input's bound, measured or drawn with a device's write font, hands the
// font no more characters than the device's output can show (a few passes of them), and GetTextRectW measures
// no more characters than the output has pixels across.
// Time: the input moves the clock the animations read, and a strip's phase follows it. Nothing is left under
// way after a call (no walk of the manager, no pool request). Balance: once every record is gone, each device
// holds the default-pool objects it held when it was made.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "display/ZRClientOEMHandler.h"
#include "display/ZRDirectX.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRFastDirectXFont.h"
#include "display/ZRVCLImageLink.h"
#include "display/ZRVideoFeatures.h"
#include "fuzz/calls/CallFuzz.h"
#include "platform/d3d9/SoftD3D9.h"
#include "platform/text/Graphics.h"
#include "platform/vcl/Dialogs.h"
#include "platform/wic/WICImage.h"
#include "runtime/data/ZRData.h"
#include "tests/display/DisplayTestUtil.h"

using namespace callfuzz;

namespace {

constexpr int kDevices = 2;
constexpr int kRegistrations = 4;
constexpr int kProviders = 3;

std::filesystem::path gDir;
std::string gPng; // bytes of a small PNG file
DisplayTest::TFakeDirect3D *gFake = nullptr;

// ---- What the fuzzer holds ---------------------------------------------------------------------------------------

// The IDs the fuzzer was given, by kind: what its calls and callbacks pick from (stale ones included).
struct TIDs {
  std::vector<int32_t> Textures, Surfaces, SwapChains, Fonts, Sprites;
  std::vector<int32_t> Effects; // given only by an effect creation, which this device cannot compile
  std::vector<int32_t> &Of(int AKind) {
    switch (AKind % 5) {
    case 0: return Textures;
    case 1: return Surfaces;
    case 2: return SwapChains;
    case 3: return Fonts;
    default: return Sprites;
    }
  }
};

// What a callback does, chosen by the input when the callback is made.
struct TScript {
  TDeed Deed = TDeed::Nothing;
  uint8_t Pick = 0; // which other entry
  uint8_t Times = 1; // how often it acts before it turns quiet
};
TScript ReadScript(TChoices &AIn) {
  TScript s;
  s.Deed = PickDeed(AIn);
  s.Pick = AIn.Byte();
  s.Times = uint8_t(1 + AIn.Byte() % 3);
  return s;
}

struct TRegistration {
  int Index = 0;
  bool Registered = false;
  int Adapter = -1;
  TScript OnLost, OnReset, OnDestroy, OnScale;
  TZRDeviceEvent Lost() { return MakeDeviceEvent<&TRegistration::Lost_>(this); }
  TZRDeviceEvent Reset() { return MakeDeviceEvent<&TRegistration::Reset_>(this); }
  TZRDeviceEvent Destroy() { return MakeDeviceEvent<&TRegistration::Destroy_>(this); }
  TZROnChangeScale Scale() { return MakeScaleEvent<&TRegistration::Scale_>(this); }
  void Lost_(TZRDirectX *ADevice);
  void Reset_(TZRDirectX *ADevice);
  void Destroy_(TZRDirectX *ADevice);
  void Scale_(TZRDirectX *ADevice, double);
};

// One picture of the branding model.
struct TPictureModel {
  std::string Name;
  bool CheckRes = false;
  bool Known = true; // its stream and resolution are known
  bool HasStream = false;
  TPoint Resolution{};
};

struct TStoreModel {
  std::vector<std::pair<std::string, std::string>> Texts;
  std::vector<std::pair<std::string, TColor>> Colors;
  std::vector<std::pair<std::string, std::string>> Sounds; // name, bytes
  std::vector<TPictureModel> Pictures;
};

// A picture file the edits read, with what it gives.
struct TPictureFile {
  const char *Name;
  bool Exists;
  TPoint Resolution;
};
const TPictureFile kPictureFiles[] = {{"p2x2.bmp", true, {2, 2}}, {"p3x2.bmp", true, {3, 2}},
                                      {"junk.bmp", true, {0, 0}}, {"pic.png", true, {0, 0}},
                                      {"missing.bmp", false, {0, 0}}, {"p2x2.jpg", true, {0, 0}}};

// ---- Image providers ---------------------------------------------------------------------------------------------

TLiveSet gProvidersCalled; // providers that may be asked now (registered when the request began)

class TProvider : public TInterfacedObject, public IZRVCLImageRequest {
public:
  explicit TProvider(TScript AScript) : FScript(AScript) {}
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRVCLImageRequest)
  ZRPtr<TWICImage> GetWICImage(const std::string &AName) override {
    gProvidersCalled.CheckCalled(uintptr_t(this), "image provider");
    Act();
    if (AName == "pixels") return new TWICImage(2, 2, {0xFF102030, 0x80405060, 0x00708090, 0xFFFFFFFF});
    if (AName == "png") return new TWICImage(std::vector<uint8_t>(gPng.begin(), gPng.end()));
    if (AName == "junk") return new TWICImage(std::vector<uint8_t>{'n', 'o', 'p', 'e'});
    if (AName == "mismatch") return new TWICImage(3, 3, {0xFF000000});
    if (AName == "empty") return new TWICImage();
    if (AName == "wide") return new TWICImage(1 << 20, 1, std::vector<uint32_t>(1, 0));
    return nullptr;
  }
  TBitmap *GetBitmap(const std::string &) override {
    gProvidersCalled.CheckCalled(uintptr_t(this), "image provider");
    Act();
    return FScript.Pick & 1 ? &FBitmap : nullptr;
  }

protected:
  ~TProvider() override = default;

private:
  void Act();
  TScript FScript;
  TBitmap FBitmap{2, 2};
};


struct TWorld {
  TIDs IDs;
  std::array<TRegistration, kRegistrations> Registrations;
  std::vector<std::string> PoolNames;
  ZRPtr<IZRVCLImageLink> Link;
  bool DummyLink = false;
  std::map<TGUID, TProvider *> Collections; // the link's collections as the fuzzer made them
  std::vector<TGUID> GUIDs;                 // every GUID the link handed out (stale ones too)
  ZRPtr<TProvider> Providers[kProviders];
  ZRPtr<TZRClientOEMHandler> Store;
  TStoreModel Model;
  TScript OutOfMemory, Dialog;
  int Depth = 0; // of callbacks that call in again
  bool Changed = false; // a callback changed the records during the last call
  bool Quiet = false;   // the callbacks do nothing (while the input's balance is taken)
  // The program's own texture pool (not the manager's), and whether its request is under way.
  TZRTexturePool *OwnPool = nullptr;
  TScript OwnPoolDeed;
  // The default-pool objects each device holds by itself, noted when the device is made: once every record
  // is gone, the device is back at that count.
  std::array<TBalance, kDevices> DeviceObjects;
  std::array<TZRDirectX *, kDevices> Noted{};
  TClock *Clock = nullptr;
};
TWorld *gW = nullptr;

TZRDirectX *DeviceOf(int AAdapter) {
  TZRDirectXManager *manager = DirectXManager;
  if (!manager) return nullptr;
  try {
    return manager->GetDirectXByMonitorIndex(AAdapter);
  } catch (const Exception &) {
    return nullptr;
  }
}

int32_t PickID(std::vector<int32_t> &AIDs, uint8_t APick) {
  if (AIDs.empty()) return int32_t(APick % 4) - 1;
  return AIDs[APick % AIDs.size()];
}

// ---- The rules of the records -----------------------------------------------------------------------------------

bool IsLiveDevice(TZRDirectX *ADevice) {
  for (int a = 0; a < kDevices; ++a)
    if (DeviceOf(a) == ADevice) return true;
  return false;
}

template <class R, class Get, class Has>
int32_t CheckKind(const char *AKind, Get &&AGet, Has &&AHasInterface) {
  int32_t live = 0;
  for (int32_t i = 0;; ++i) {
    R *rec = AGet(i);
    if (!rec) break;
    if (rec->Deleted) {
      CALLFUZZ_RULE(!AHasInterface(*rec), std::string(AKind) + ": a deleted record holds no interface");
      continue;
    }
    ++live;
    CALLFUZZ_RULE(!rec->DirectX || IsLiveDevice(rec->DirectX), std::string(AKind) + ": no record outlives its device");
  }
  return live;
}

// A text of every record's state, for the before-and-after comparison.
std::string RecordsState() {
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  if (!mgr) return "no engine";
  std::string s;
  auto kind = [&s](auto &&AGet) {
    for (int32_t i = 0;; ++i) {
      auto *rec = AGet(i);
      if (!rec) break;
      s += rec->Deleted ? 'd' : 'l';
    }
    s += '|';
  };
  kind([mgr](int32_t i) { return mgr->GetTexture(i); });
  kind([mgr](int32_t i) { return mgr->GetSurface(i); });
  kind([mgr](int32_t i) { return mgr->GetSwapChain(i); });
  kind([mgr](int32_t i) { return mgr->GetFont(i); });
  kind([mgr](int32_t i) { return mgr->GetSprite(i); });
  return s;
}

// The records before and after a call that raised: a callback's own deeds (a font that makes a texture as it
// goes, a handler that deletes a record) are the callback's, not the call's, so a call during which one acted
// is not held to them.
struct TRecordsState {
  std::string Text;
  const bool *Changed = nullptr;
  bool operator==(const TRecordsState &AOther) const { return (Changed && *Changed) || Text == AOther.Text; }
};
std::string ToText(const TRecordsState &AState) { return AState.Text; }

void CheckRecords() {
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  if (!mgr) return;
  // Nothing is left under way once a call is over: no walk of the manager, no pool request.
  CALLFUZZ_RULE(!mgr->Walking(), "no walk of the manager is left open after a call");
  for (const char *name : {"a", "b", ""})
    if (TZRTexturePool *pool = mgr->GetTexturePool(name)) CALLFUZZ_RULE(!pool->Busy(), "no pool request is left under way");
  if (gW && gW->OwnPool) CALLFUZZ_RULE(!gW->OwnPool->Busy(), "the program's pool has no request left under way");
  CALLFUZZ_RULE(mgr->TextureCount() ==
                    CheckKind<TZRDirectXTexture>("texture", [mgr](int32_t i) { return mgr->GetTexture(i); },
                                                 [](TZRDirectXTexture &r) { return bool(r.Texture); }),
                "the texture count counts the live records");
  CALLFUZZ_RULE(mgr->SurfaceCount() ==
                    CheckKind<TZRDirectXSurface>("surface", [mgr](int32_t i) { return mgr->GetSurface(i); },
                                                 [](TZRDirectXSurface &r) { return bool(r.Surface); }),
                "the surface count counts the live records");
  CALLFUZZ_RULE(mgr->SwapChainCount() ==
                    CheckKind<TZRDirectXSwapChain>("swap chain", [mgr](int32_t i) { return mgr->GetSwapChain(i); },
                                                   [](TZRDirectXSwapChain &r) { return bool(r.SwapChain); }),
                "the swap-chain count counts the live records");
  CALLFUZZ_RULE(mgr->FontCount() ==
                    CheckKind<TZRDirectXFont>("font", [mgr](int32_t i) { return mgr->GetFont(i); },
                                              [](TZRDirectXFont &r) { return r.Font || r.FastFont; }),
                "the font count counts the live records");
  CALLFUZZ_RULE(mgr->SpriteCount() ==
                    CheckKind<TZRDirectXSprite>("sprite", [mgr](int32_t i) { return mgr->GetSprite(i); },
                                                [](TZRDirectXSprite &r) { return bool(r.Sprite); }),
                "the sprite count counts the live records");
  // A texture's level and depth-stencil surfaces live as long as it does.
  for (int32_t i = 0; PZRDirectXTexture t = mgr->GetTexture(i); ++i) {
    if (t->Deleted) continue;
    if (t->NeedSurfaceLevel)
      if (PZRDirectXSurface s = mgr->GetSurface(t->SurfaceID))
        CALLFUZZ_RULE(!s->Deleted, "a texture's level surface lives with it");
  }
}

TLiveSet gRegistered;

void SyncRegistrations(TWorld &W) {
  // A device that went took its registrations with it.
  for (TRegistration &r : W.Registrations)
    if (r.Registered && !DeviceOf(r.Adapter)) {
      r.Registered = false;
      gRegistered.Remove(uintptr_t(&r));
    }
}

// ---- Balance: a device's own objects ----------------------------------------------------------------------------

// Notes the default-pool objects a device holds by itself, once per device (a device made again is noted again).
void NoteDevices(TWorld &W) {
  for (int a = 0; a < kDevices; ++a) {
    TZRDirectX *device = DeviceOf(a);
    if (device == W.Noted[size_t(a)]) continue;
    W.Noted[size_t(a)] = device;
    TBalance &b = W.DeviceObjects[size_t(a)];
    b.Clear();
    if (!device) continue;
    b.Count("the default-pool objects of device " + std::to_string(a),
            [a] { TZRDirectX *d = DeviceOf(a); return d ? int64_t(SoftD3D9::LiveDefaultPoolObjects(d->D3DDevice())) : -1; });
    b.Start();
  }
}

// ---- Callback deeds on the records -------------------------------------------------------------------------------

// A record made by a callback, on a device that is there.
void MakeTexture(TWorld &W, uint8_t APick) {
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  TZRDirectX *device = DeviceOf(APick % kDevices);
  if (!mgr || !device) return;
  int32_t id = -1;
  mgr->CreateTexture(device, 4, 4, 1, 0, D3DFMT_A8R8G8B8, (APick & 2) ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED, id);
  if (id >= 0) W.IDs.Textures.push_back(id);
}

void DeleteOther(TWorld &W, uint8_t APick) {
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  if (!mgr) return;
  int32_t id = PickID(W.IDs.Of(APick), uint8_t(APick >> 3));
  switch (APick % 5) {
  case 0: mgr->DeleteTexture(id); break;
  case 1: mgr->DeleteSurface(id); break;
  case 2: mgr->DeleteSwapChain(id); break;
  case 3: mgr->DeleteFont(id); break;
  default: mgr->DeleteSprite(id); break;
  }
}

// The deeds every record callback shares; ASelf deletes the callback's own entry.
void RecordDeed(TWorld &W, TScript &AScript, const std::function<void()> &ASelf, const std::function<void()> &AReenter) {
  if (AScript.Times == 0 || W.Quiet) return;
  --AScript.Times;
  switch (AScript.Deed) {
  case TDeed::ReadBack:
    RecordsState();
    break;
  case TDeed::RemoveOther:
    W.Changed = true;
    DeleteOther(W, AScript.Pick);
    break;
  case TDeed::RemoveSelf:
    W.Changed = true;
    if (ASelf) ASelf();
    break;
  case TDeed::DropOwner:
    W.Changed = true;
    if (AScript.Pick & 1) {
      TTrail::Note("    (a callback ends the engine)");
      DestroyDirectXEngine();
    } else if (TZRDirectXManager *manager = DirectXManager) {
      TTrail::Note("    (a callback lets go of device " + std::to_string(AScript.Pick / 2 % kDevices) + ")");
      manager->DeleteDirectX(AScript.Pick / 2 % kDevices);
    }
    break;
  case TDeed::AddEntry:
    W.Changed = true;
    MakeTexture(W, AScript.Pick);
    break;
  case TDeed::Raise:
    throw Exception("a callback raised");
  case TDeed::Reenter:
    if (W.Depth < 2 && AReenter) {
      W.Changed = true;
      ++W.Depth;
      try {
        AReenter();
      } catch (...) {
        --W.Depth;
        throw;
      }
      --W.Depth;
    }
    break;
  default:
    break;
  }
}

// ---- Device handlers ---------------------------------------------------------------------------------------------

void CheckCall(TRegistration &R, TZRDirectX *ADevice, const char *AEvent) {
  gRegistered.CheckCalled(uintptr_t(&R), AEvent);
  CALLFUZZ_RULE(DeviceOf(R.Adapter) == ADevice || !IsLiveDevice(ADevice), "a handler hears its own device");
}

void Unregister(TRegistration &R) {
  TZRDirectX *device = DeviceOf(R.Adapter);
  if (!R.Registered || !device) return;
  device->UnRegisterDeviceEvent(R.Destroy(), R.Lost(), R.Reset(), R.Scale());
  R.Registered = false;
  gRegistered.Remove(uintptr_t(&R));
}

void HandlerDeed(TRegistration &R, TScript &AScript, TZRDirectX *ADevice, bool AReenterReset) {
  TWorld &W = *gW;
  if (AScript.Deed == TDeed::RemoveOther && (AScript.Pick & 4)) {
    // Another registration goes.
    if (AScript.Times == 0) return;
    --AScript.Times;
    Unregister(W.Registrations[AScript.Pick % kRegistrations]);
    return;
  }
  const int adapter = R.Adapter;
  RecordDeed(
      W, AScript, [&R] { Unregister(R); },
      [adapter, AReenterReset] {
        if (TZRDirectX *device = DeviceOf(adapter)) {
          if (AReenterReset) {
            SoftD3D9::LoseDevice(device->D3DDevice());
            device->TestLost();
          } else {
            device->UpdateScaleFactor(1.25);
          }
        }
      });
}

void TRegistration::Lost_(TZRDirectX *ADevice) {
  CheckCall(*this, ADevice, "lost handler");
  HandlerDeed(*this, OnLost, ADevice, true);
}
void TRegistration::Reset_(TZRDirectX *ADevice) {
  CheckCall(*this, ADevice, "reset handler");
  HandlerDeed(*this, OnReset, ADevice, true);
}
void TRegistration::Destroy_(TZRDirectX *ADevice) {
  gRegistered.CheckCalled(uintptr_t(this), "destroy handler");
  HandlerDeed(*this, OnDestroy, ADevice, false);
}
void TRegistration::Scale_(TZRDirectX *ADevice, double) {
  CheckCall(*this, ADevice, "scale handler");
  HandlerDeed(*this, OnScale, ADevice, false);
}

// ---- Glyph-cache fonts that act -----------------------------------------------------------------------------------

TLiveSet gFonts;
// The characters the device handed to the program's glyph-cache fonts to lay out or draw: the text calls'
// work, which must follow what the device's output can show, not the text's length.
uint64_t gFontChars = 0;
uint64_t CodePoints(const std::string &AText) {
  uint64_t n = 0;
  for (unsigned char c : AText) n += (c & 0xC0) != 0x80;
  return n;
}
// The script the next font takes.
TScript gNextFontLost, gNextFontReset, gNextFontGone;

class TActingFont : public TInterfacedObject, public IZRFastDirectXFont {
public:
  TActingFont() : FLost(gNextFontLost), FReset(gNextFontReset), FGone(gNextFontGone) { gFonts.Add(uintptr_t(this)); }
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRFastDirectXFont)
  int32_t RecordID = -1; // set once the manager has stored it
  bool IsValid() override { return true; }
  HRESULT DrawText(const std::string &AText, const TZRTextInfo &, uint32_t, uint32_t) override {
    gFontChars += CodePoints(AText);
    return S_OK;
  }
  HRESULT DrawText(const std::string &AText, const TZRDXRect &, uint32_t, uint32_t, float, uint32_t) override {
    gFontChars += CodePoints(AText);
    return S_OK;
  }
  TZRTextInfo GetTextInfo(const std::string &AText, const TZRDXRect &, uint32_t, float) override {
    gFontChars += CodePoints(AText);
    return {};
  }
  void OnLostDevice() override {
    gFonts.CheckCalled(uintptr_t(this), "font on loss");
    Act(FLost);
  }
  void OnResetDevice(IDirect3DDevice9 *) override {
    gFonts.CheckCalled(uintptr_t(this), "font on reset");
    Act(FReset);
  }
  void SaveToFile(const std::string &) override {}

protected:
  ~TActingFont() override {
    gFonts.Remove(uintptr_t(this));
    // A font goes inside the manager's deletions and teardown, where nothing may raise.
    if (FGone.Deed == TDeed::Raise) return;
    try {
      if (gW) Act(FGone);
    } catch (...) {
    }
  }

private:
  void Act(TScript &AScript) {
    if (!gW) return;
    const int32_t id = RecordID;
    RecordDeed(*gW, AScript, [id] {
      int32_t own = id;
      if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr) mgr->DeleteFont(own);
    }, nullptr);
  }
  TScript FLost, FReset, FGone;
};

TActingFont *gLastFont = nullptr;

ZRPtr<IZRFastDirectXFont> MakeActingFont(IDirect3DDevice9 *, int32_t, uint32_t, bool, uint32_t, uint32_t, uint32_t,
                                         uint32_t, const std::u16string &, TZRInitialFontCacheSize) {
  auto *font = new TActingFont();
  gLastFont = font;
  return ZRPtr<IZRFastDirectXFont>(font);
}

// ---- The out-of-memory event -------------------------------------------------------------------------------------

std::string gPoolInUse; // the texture pool whose request is under way

void OnOutOfMemory(TZRDirectXResourceMgr *) {
  TWorld &W = *gW;
  if (W.OwnPool && W.OwnPool->Busy()) {
    // A request of the program's own pool is under way: the event may let go of the pool (it then frees
    // itself once the request is over), or act as every other callback does.
    if (W.OwnPoolDeed.Deed == TDeed::DropOwner && W.OwnPoolDeed.Times > 0 && !W.Quiet) {
      --W.OwnPoolDeed.Times;
      TTrail::Note("    (the event lets go of the program's pool)");
      W.OwnPool->FreeWhenIdle();
      W.OwnPool = nullptr;
      W.Changed = true;
      return;
    }
  }
  RecordDeed(
      W, W.OutOfMemory,
      [] {
        if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr; mgr && !gPoolInUse.empty())
          mgr->DestroyTexturePool(gPoolInUse);
      },
      [&W] { MakeTexture(W, W.OutOfMemory.Pick); });
}

void ForgetCollection(TWorld &W, const TGUID &AID) {
  auto it = W.Collections.find(AID);
  if (it == W.Collections.end()) return;
  it->second = nullptr;
  W.Collections.erase(it);
}

void TProvider::Act() {
  TWorld &W = *gW;
  if (FScript.Times == 0) return;
  switch (FScript.Deed) {
  case TDeed::RemoveSelf:
  case TDeed::RemoveOther: {
    --FScript.Times;
    if (!W.Link || W.GUIDs.empty()) break;
    TGUID id = W.GUIDs[FScript.Pick % W.GUIDs.size()];
    if (FScript.Deed == TDeed::RemoveSelf)
      for (auto &[guid, provider] : W.Collections)
        if (provider == this) id = guid;
    ZRPtr<IZRVCLImageLink> link = W.Link;
    link->RemoveLink(id);
    if (!W.DummyLink) ForgetCollection(W, id);
    break;
  }
  case TDeed::DropOwner:
    --FScript.Times;
    TTrail::Note("    (a provider lets go of the link)");
    W.Link = nullptr;
    W.Collections.clear();
    break;
  case TDeed::AddEntry:
    if (W.Link) {
      --FScript.Times;
      ZRPtr<IZRVCLImageLink> link = W.Link;
      const TZRVCLImageCollectionType type = FScript.Pick & 1 ? iltCustom : iltBasic;
      const TGUID id = link->AddLink(ZRPtr<IZRVCLImageRequest>(this), type);
      if (!W.DummyLink) {
        W.Collections[id] = this;
        W.GUIDs.push_back(id);
      }
    }
    break;
  default: {
    std::function<void()> reenter;
    if (W.Link && !W.GUIDs.empty()) {
      const TGUID id = W.GUIDs[FScript.Pick % W.GUIDs.size()];
      reenter = [&W, id] {
        ZRPtr<IZRVCLImageLink> link = W.Link;
        if (!link) return;
        TZRDirectX *device = DeviceOf(0);
        try {
          int32_t texture = link->RequestTexture(id, "pixels", device, D3DPOOL_MANAGED, D3DFMT_A8R8G8B8);
          if (texture >= 0) W.IDs.Textures.push_back(texture);
        } catch (const EZRVCLImageLinkException &) {
        }
      };
    }
    RecordDeed(W, FScript, nullptr, reenter);
    break;
  }
  }
}

// ---- The branding model -------------------------------------------------------------------------------------------

// Whether a picture has bytes. A picture saved without bytes comes back with an empty stream, which holds as
// much: the two are one state.
bool HasBytes(const ZRPtr<TZRClientOEMHandler> &AStore, const std::string &AName) {
  TMemoryStream *stream = AStore->GetImageStream(AName);
  return stream && stream->GetSize() > 0;
}

std::string StoreState(const ZRPtr<TZRClientOEMHandler> &AStore) {
  if (!AStore) return "no store";
  std::string s;
  for (int32_t i = 0; i < AStore->TextCount(); ++i) s += "T" + AStore->GetTextName(i) + "=" + AStore->GetText(AStore->GetTextName(i)) + ";";
  for (int32_t i = 0; i < AStore->ColorCount(); ++i)
    s += "C" + AStore->GetColorName(i) + "=" + std::to_string(AStore->GetColor(AStore->GetColorName(i))) + ";";
  for (int32_t i = 0; i < AStore->SoundCount(); ++i) {
    TMemoryStream *stream = AStore->GetSoundStream(AStore->GetSoundName(i));
    s += "S" + AStore->GetSoundName(i) + "=" + std::to_string(stream ? stream->Bytes().size() : 0) + ";";
  }
  for (int32_t i = 0; i < AStore->PictureCount(); ++i) {
    const std::string name = AStore->GetPictureName(i);
    const TSize size = AStore->GetImageStreamSize(name);
    s += "P" + name + "=" + std::to_string(size.cx) + "x" + std::to_string(size.cy) +
         (AStore->GetPictureResCheck(name) ? "!" : "") + (HasBytes(AStore, name) ? "s" : "") + ";";
  }
  return s;
}

// The first entry of a name, as a look-up finds it.
template <class V> const V *FirstOf(const std::vector<std::pair<std::string, V>> &AList, const std::string &AName) {
  for (const auto &e : AList)
    if (e.first == AName) return &e.second;
  return nullptr;
}
const TPictureModel *FirstPicture(const TStoreModel &M, const std::string &AName) {
  for (const TPictureModel &p : M.Pictures)
    if (p.Name == AName) return &p;
  return nullptr;
}

void CheckStore(TWorld &W) {
  const ZRPtr<TZRClientOEMHandler> &S = W.Store;
  if (!S) return;
  const TStoreModel &M = W.Model;
  CALLFUZZ_RULE(S->TextCount() == int32_t(M.Texts.size()) && S->ColorCount() == int32_t(M.Colors.size()) &&
                    S->SoundCount() == int32_t(M.Sounds.size()) && S->PictureCount() == int32_t(M.Pictures.size()),
                "the store holds what its edits made: counts\n  store: " + StoreState(S));
  for (size_t i = 0; i < M.Texts.size(); ++i) {
    CALLFUZZ_RULE(S->GetTextName(int32_t(i)) == M.Texts[i].first, "texts in order");
    CALLFUZZ_RULE(S->GetText(M.Texts[i].first) == *FirstOf(M.Texts, M.Texts[i].first), "a text's look-up finds the first");
    CALLFUZZ_RULE(!S->TestTextNameValid(M.Texts[i].first), "a present text's name is taken");
  }
  for (size_t i = 0; i < M.Colors.size(); ++i) {
    CALLFUZZ_RULE(S->GetColorName(int32_t(i)) == M.Colors[i].first, "colours in order");
    CALLFUZZ_RULE(S->GetColor(M.Colors[i].first) == *FirstOf(M.Colors, M.Colors[i].first),
                  "a colour's look-up finds the first\n  store: " + StoreState(S));
  }
  for (size_t i = 0; i < M.Sounds.size(); ++i) {
    CALLFUZZ_RULE(S->GetSoundName(int32_t(i)) == M.Sounds[i].first, "sounds in order");
    TMemoryStream *stream = S->GetSoundStream(M.Sounds[i].first);
    const std::string *bytes = FirstOf(M.Sounds, M.Sounds[i].first);
    CALLFUZZ_RULE(stream && std::string(stream->Bytes().begin(), stream->Bytes().end()) == *bytes,
                  "a sound's bytes are what was added");
  }
  for (size_t i = 0; i < M.Pictures.size(); ++i) {
    CALLFUZZ_RULE(S->GetPictureName(int32_t(i)) == M.Pictures[i].Name, "pictures in order\n  store: " + StoreState(S));
    const TPictureModel &p = *FirstPicture(M, M.Pictures[i].Name);
    CALLFUZZ_RULE(S->GetPictureResCheck(p.Name) == p.CheckRes, "a picture's check flag\n  store: " + StoreState(S));
    if (p.Known) {
      const TSize size = S->GetImageStreamSize(p.Name);
      CALLFUZZ_RULE(size.cx == p.Resolution.x && size.cy == p.Resolution.y,
                    "a picture's resolution (" + p.Name + ": " + std::to_string(p.Resolution.x) + "x" +
                        std::to_string(p.Resolution.y) + " made)\n  store: " + StoreState(S));
      CALLFUZZ_RULE(HasBytes(S, p.Name) == p.HasStream, "a picture's bytes\n  store: " + StoreState(S));
    }
  }
  CALLFUZZ_RULE(S->GetImageByIndex(-1) == nullptr && S->GetImageByIndex(S->PictureCount()) == nullptr,
                "no picture outside the list");
}

// The model's picture of a file.
TPictureModel PictureOfFile(const std::string &AName, const TPictureFile &AFile) {
  TPictureModel p;
  p.Name = AName;
  p.HasStream = AFile.Exists;
  p.Resolution = AFile.Resolution;
  // A JPEG's size is what its decoder says: 2 x 2 for the file written here.
  if (std::string(AFile.Name) == "p2x2.jpg") p.Resolution = {2, 2};
  return p;
}

template <class V> void RemoveFirst(std::vector<V> &AList, const std::string &AName) {
  for (auto it = AList.begin(); it != AList.end(); ++it)
    if (it->first == AName) {
      AList.erase(it);
      return;
    }
}

void RemoveFirstPicture(TStoreModel &M, const std::string &AName) {
  for (auto it = M.Pictures.begin(); it != M.Pictures.end(); ++it)
    if (it->Name == AName) {
      M.Pictures.erase(it);
      return;
    }
}

// The model read back from the store (after a load whose pictures the model cannot foresee).
TStoreModel ModelOf(const ZRPtr<TZRClientOEMHandler> &S) {
  TStoreModel m;
  if (!S) return m;
  for (int32_t i = 0; i < S->TextCount(); ++i) m.Texts.emplace_back(S->GetTextName(i), "");
  for (auto &t : m.Texts) t.second = S->GetText(t.first);
  for (int32_t i = 0; i < S->ColorCount(); ++i) m.Colors.emplace_back(S->GetColorName(i), 0);
  for (auto &c : m.Colors) c.second = S->GetColor(c.first);
  for (int32_t i = 0; i < S->SoundCount(); ++i) {
    const std::string name = S->GetSoundName(i);
    m.Sounds.emplace_back(name, "");
  }
  for (auto &snd : m.Sounds)
    if (TMemoryStream *stream = S->GetSoundStream(snd.first)) snd.second.assign(stream->Bytes().begin(), stream->Bytes().end());
  for (int32_t i = 0; i < S->PictureCount(); ++i) {
    TPictureModel p;
    p.Name = S->GetPictureName(i);
    p.Known = false;
    m.Pictures.push_back(p);
  }
  for (TPictureModel &p : m.Pictures) p.CheckRes = S->GetPictureResCheck(p.Name);
  return m;
}

std::string gDialogPicture; // the picture whose replacement the dialog refuses

TModalResult DialogSink(const std::string &AText, TMsgDlgType, TMsgDlgButtons) {
  TWorld &W = *gW;
  CALLFUZZ_RULE(AText.rfind("Replace denied! You must set the same resolution image. (", 0) == 0,
                "the only dialog is the refused replacement");
  TScript &s = W.Dialog;
  if (s.Times == 0) return mrOk;
  --s.Times;
  switch (s.Deed) {
  case TDeed::RemoveSelf:
    if (W.Store) {
      W.Store->RemovePicture(gDialogPicture);
      RemoveFirstPicture(W.Model, gDialogPicture);
    }
    break;
  case TDeed::DropOwner:
    TTrail::Note("    (the dialog lets go of the store)");
    W.Store = nullptr;
    W.Model = {};
    break;
  case TDeed::AddEntry:
    if (W.Store) {
      W.Store->AddText("dialog", "said");
      W.Model.Texts.emplace_back("dialog", "said");
    }
    break;
  case TDeed::RemoveOther:
    if (W.Store && !W.Model.Texts.empty()) {
      const std::string name = W.Model.Texts[s.Pick % W.Model.Texts.size()].first;
      W.Store->RemoveText(name);
      RemoveFirst(W.Model.Texts, name);
    }
    break;
  case TDeed::Raise:
    throw Exception("the dialog raised");
  default:
    break;
  }
  return mrOk;
}

// ---- Values ------------------------------------------------------------------------------------------------------

std::string Name(TChoices &AIn) {
  return AIn.Word({"CompanyName", "Footer", "Splitter", "MainLightColor", "OldSplitter", "CompanyLogo", "a", "b", ""});
}

// A text of the branding file, which keeps texts as UTF-16: any valid UTF-8 text.
std::string Phrase(TChoices &AIn) {
  static const char *const kPhrases[] = {"", "a", "Acme", "\xC3\xA9t\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87", "%s%d",
                                         "two words", "\xF0\x9F\x98\x80", "line\nbreak"};
  return AIn.Chance(8) ? std::string(size_t(AIn.Byte()), 'x') : AIn.PickOf(kPhrases);
}

D3DFORMAT Format(TChoices &AIn) {
  static constexpr D3DFORMAT kFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_L8, D3DFMT_R5G6B5,
                                           D3DFMT_YUY2,     D3DFMT_YV12,     D3DFMT_D24S8, D3DFMT_UNKNOWN};
  return AIn.Chance(8) ? D3DFORMAT(AIn.U32()) : AIn.PickOf(kFormats);
}

D3DPOOL Pool(TChoices &AIn) { return D3DPOOL(AIn.EnumValue(D3DPOOL_DEFAULT, D3DPOOL_SCRATCH)); }

uint32_t Side(TChoices &AIn) { return uint32_t(AIn.IntIn(0, 40)); }

uint32_t Usage(TChoices &AIn) {
  static constexpr uint32_t kUsages[] = {0, D3DUSAGE_RENDERTARGET, D3DUSAGE_DYNAMIC, D3DUSAGE_AUTOGENMIPMAP,
                                         D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC};
  return AIn.Chance(8) ? AIn.U32() : AIn.PickOf(kUsages);
}

// ---- The calls on the records ------------------------------------------------------------------------------------

// A creation: a failure writes -1; a call that raises leaves the records as they were; a success adds a live
// record of the kind (when no callback changed the records meanwhile).
void Create(TChoices &AIn, TWorld &W, const char *AName, std::vector<int32_t> &AIDs, int32_t (TZRDirectXResourceMgr::*ACount)(),
            const std::function<HRESULT(TZRDirectXResourceMgr &, int32_t &)> &ACall) {
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  if (!mgr) return;
  const int32_t before = (mgr->*ACount)();
  int32_t id = 12345;
  HRESULT hr = E_FAIL;
  W.Changed = false;
  const TOutcome r = Checked(AIn, AName, [&W] { return TRecordsState{RecordsState(), &W.Changed}; },
                             [&] { hr = ACall(*mgr, id); });
  if (r.Raised || W.Changed || !DirectXResourceMgr) return;
  if (FAILED(hr)) {
    CALLFUZZ_RULE(id == -1, std::string(AName) + ": a failed creation answers -1");
    CALLFUZZ_RULE((mgr->*ACount)() == before, std::string(AName) + ": a failed creation adds nothing");
    return;
  }
  if (hr == S_FALSE) {
    // A picture that is no hardware picture: nothing made, the caller's ID untouched.
    CALLFUZZ_RULE(id == 12345 && (mgr->*ACount)() == before, std::string(AName) + ": S_FALSE makes nothing");
    return;
  }
  AIDs.push_back(id);
  CALLFUZZ_RULE((mgr->*ACount)() == before + 1, std::string(AName) + ": a creation adds one record");
}

// A text up to the input's bound (eight times its largest length): a run of one character, words, rows with
// their breaks, a run of two-byte characters, or text of the input's choosing.
std::string LongText(TChoices &AIn) {
  const size_t n = AIn.U16() % (8 * 4096 + 1);
  auto repeated = [n](const char *APiece) {
    std::string s;
    while (s.size() < n) s += APiece;
    return s;
  };
  switch (AIn.Pick(5)) {
  case 0: return std::string(n, 'W');
  case 1: return repeated("word ");
  case 2: return repeated("ab\r\n");
  case 3: return repeated("\xC3\xA9");
  default: return AIn.Text(256);
  }
}

// The UTF-16 form of a text's bytes, one unit a byte, or a surrogate pair a byte (ASurrogates).
std::u16string WideOf(const std::string &AText, bool ASurrogates) {
  std::u16string s;
  for (unsigned char c : AText) {
    if (ASurrogates) s += u"\xD83D";
    s += ASurrogates ? char16_t(0xDE00 + (c & 0x3F)) : char16_t(c ? c : '?');
  }
  return s;
}

void CallRecords(TChoices &AIn, TWorld &W) {
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  const int adapter = AIn.Pick(kDevices);
  TZRDirectX *device = AIn.Chance(16) ? nullptr : DeviceOf(adapter);
  switch (AIn.Byte() % 30) {
  case 0: {
    const uint32_t w = Side(AIn), h = Side(AIn), levels = AIn.IntIn(0, 3), usage = Usage(AIn);
    const D3DFORMAT format = Format(AIn);
    const D3DPOOL pool = Pool(AIn);
    const bool surface = AIn.Bool();
    TTrail::Note("  " + std::to_string(w) + "x" + std::to_string(h) + " pool " + std::to_string(pool) +
                 " usage " + std::to_string(usage) + " format " + std::to_string(format));
    if (surface) {
      int32_t level = -1;
      Create(AIn, W, "CreateTextureWithSurface", W.IDs.Textures, &TZRDirectXResourceMgr::TextureCount,
             [&](TZRDirectXResourceMgr &M, int32_t &AID) {
               return M.CreateTextureWithSurface(device, w, h, levels, usage, format, pool, AID, level);
             });
      // Kept after the call: the fuzzer's own bookkeeping takes no part in the allocation that fails.
      if (level >= 0) W.IDs.Surfaces.push_back(level);
    } else {
      Create(AIn, W, "CreateTexture", W.IDs.Textures, &TZRDirectXResourceMgr::TextureCount,
             [&](TZRDirectXResourceMgr &M, int32_t &AID) {
               return M.CreateTexture(device, w, h, levels, usage, format, pool, AID);
             });
    }
    break;
  }
  case 1: {
    const uint32_t w = Side(AIn), h = Side(AIn);
    const D3DFORMAT format = Format(AIn);
    const D3DPOOL pool = Pool(AIn);
    const int form = AIn.Pick(3);
    const BOOL lockable = AIn.Bool();
    Create(AIn, W, "CreateSurface", W.IDs.Surfaces, &TZRDirectXResourceMgr::SurfaceCount,
           [&](TZRDirectXResourceMgr &M, int32_t &AID) {
             if (form == 0) return M.CreateSurface(device, w, h, format, pool, AID);
             if (form == 1) return M.CreateDepthSencilSurface(device, w, h, D3DFMT_D24S8, AID);
             return M.CreateRenderTarget(device, w, h, format, D3DMULTISAMPLE_NONE, 0, lockable, AID);
           });
    break;
  }
  case 2: {
    const bool screen = AIn.Bool();
    const int32_t w = AIn.IntIn(-1, 40), h = AIn.IntIn(-1, 40);
    Create(AIn, W, "CreateSwapChain", W.IDs.SwapChains, &TZRDirectXResourceMgr::SwapChainCount,
           [&](TZRDirectXResourceMgr &M, int32_t &AID) {
             return screen ? M.CreateSwapChainForScreen(device, nullptr, AID)
                           : M.CreateSwapChain(device, nullptr, false, w, h, AID);
           });
    break;
  }
  case 3: {
    // A glyph-cache font that acts on loss, on reset and as it goes.
    gNextFontLost = ReadScript(AIn);
    gNextFontReset = ReadScript(AIn);
    gNextFontGone = ReadScript(AIn);
    const int32_t height = AIn.IntIn(-2, 40);
    const auto cache = AIn.Enum<TZRInitialFontCacheSize>(0, 3);
    gLastFont = nullptr;
    Create(AIn, W, "CreateFastFont", W.IDs.Fonts, &TZRDirectXResourceMgr::FontCount,
           [&](TZRDirectXResourceMgr &M, int32_t &AID) {
             return M.CreateFastFont(device, height, 0, 400, 1, FALSE, 0, 0, 0, 0, u"Arial", cache, AID);
           });
    if (gLastFont && !W.IDs.Fonts.empty() && DirectXResourceMgr) {
      if (PZRDirectXFont rec = DirectXResourceMgr->GetFont(W.IDs.Fonts.back()); rec && rec->FastFont.Get() == gLastFont)
        gLastFont->RecordID = W.IDs.Fonts.back();
    }
    break;
  }
  case 4:
    Create(AIn, W, "CreateSprite", W.IDs.Sprites, &TZRDirectXResourceMgr::SpriteCount,
           [&](TZRDirectXResourceMgr &M, int32_t &AID) { return M.CreateSprite(device, AID); });
    break;
  case 5: {
    // Textures from pictures in memory, from a stream, animated strips.
    const int form = AIn.Pick(3);
    const std::vector<uint8_t> bytes = AIn.Chance(2) ? std::vector<uint8_t>(gPng.begin(), gPng.end()) : AIn.Bytes(64);
    const int32_t size = AIn.Chance(8) ? AIn.Int() : int32_t(bytes.size());
    const int32_t phases = AIn.IntIn(-1, 4);
    const D3DPOOL pool = Pool(AIn);
    const bool nilData = AIn.Nil();
    Create(AIn, W, "CreateTextureFrom...", W.IDs.Textures, &TZRDirectXResourceMgr::TextureCount,
           [&](TZRDirectXResourceMgr &M, int32_t &AID) {
             if (form == 0)
               return M.CreateTextureFromFileInMemory(device, 0, 0, nilData ? nullptr : bytes.data(),
                                                      std::min<int32_t>(size, int32_t(bytes.size())), D3DFMT_A8R8G8B8,
                                                      1, pool, AID);
             TMemoryStream stream;
             if (!bytes.empty()) stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
             if (form == 1) return M.CreateTextureFromStream(device, nilData ? nullptr : &stream, 0, 0, 1, 0,
                                                             D3DFMT_A8R8G8B8, pool, AID);
             return M.CreateAnimatedTextureFromStream(device, nilData ? nullptr : &stream, 0, 2, 0, phases, 100, 1, 0,
                                                      D3DFMT_A8R8G8B8, pool, AID);
           });
    break;
  }
  case 6: {
    // Deletions of any ID: one that names a live record deletes it and only it (and a texture's surfaces).
    if (!mgr) break;
    const int kind = AIn.Pick(5);
    int32_t id = AIn.Chance(4) ? AIn.Int() : PickID(W.IDs.Of(kind), AIn.Byte());
    TTrail::Note("Delete kind " + std::to_string(kind) + " id " + std::to_string(id));
    const std::string before = RecordsState();
    W.Changed = false;
    bool deleted = false;
    const TOutcome r = Run(AIn.FailAt(), [&] {
      switch (kind) {
      case 0: deleted = mgr->DeleteTexture(id); break;
      case 1: deleted = mgr->DeleteSurface(id); break;
      case 2: deleted = mgr->DeleteSwapChain(id); break;
      case 3: deleted = mgr->DeleteFont(id); break;
      default: deleted = mgr->DeleteSprite(id); break;
      }
    });
    CALLFUZZ_RULE(!r.Raised, "a deletion never raises");
    CALLFUZZ_RULE(id == -1, "a deletion sets the caller's ID to -1");
    if (!deleted) CALLFUZZ_RULE(RecordsState() == before || W.Changed, "a deletion of no live record changes nothing");
    break;
  }
  case 7: {
    // Look-ups at any ID.
    if (!mgr) break;
    const int32_t id = AIn.Chance(2) ? AIn.Int() : PickID(W.IDs.Of(AIn.Byte()), AIn.Byte());
    TTrail::Note("Get " + std::to_string(id));
    double scale = -1;
    PZRDirectXFont font = mgr->GetFont(id, scale);
    CALLFUZZ_RULE(font || scale == 1.0, "a font out of range has scale 1");
    mgr->GetTexture(id);
    mgr->GetSurface(id);
    mgr->GetSwapChain(id);
    mgr->GetEffect(id);
    mgr->GetSprite(id);
    break;
  }
  case 8: {
    // Texture pools by name, their requests, their destruction.
    if (!mgr) break;
    static const char *const kPools[] = {"a", "b", ""};
    const std::string name = AIn.PickOf(kPools);
    const int op = AIn.Pick(3);
    W.Changed = false;
    W.OutOfMemory = ReadScript(AIn);
    TTrail::Note(std::string(op == 2 ? "DestroyTexturePool " : "pool GetTexture ") + name);
    if (op == 2) {
      mgr->DestroyTexturePool(name);
      break;
    }
    TZRTexturePool *pool = mgr->GetTexturePool(name);
    const int32_t w = AIn.IntIn(1, 8), h = AIn.IntIn(1, 8), key = AIn.IntIn(0, 3);
    const int oom = AIn.Pick(3);
    if (auto *fake = gFake ? gFake->LastWrapped.Get() : nullptr) fake->OutOfMemory = oom;
    gPoolInUse = name;
    W.Changed = false;
    int32_t id = -1;
    const TOutcome r = Run(AIn.FailAt(), [&] { id = pool->GetTexture(device, w, h, D3DFMT_A8R8G8B8, key, D3DPOOL_MANAGED, 0); });
    if (id >= 0) W.IDs.Textures.push_back(id);
    gPoolInUse.clear();
    if (auto *fake = gFake ? gFake->LastWrapped.Get() : nullptr) fake->OutOfMemory = 0;
    (void)r;
    // A pool that went during its request is no longer there to look at. A pool may still list textures that
    // went behind its back (their device went); it hands out only its own live ones, and keeps every one of
    // those.
    if (TZRDirectXResourceMgr *now = DirectXResourceMgr)
      if (pool == now->GetTexturePool(name)) {
        const std::vector<int32_t> ids = pool->TextureIDs();
        CALLFUZZ_RULE(ids.size() <= 11, "a pool keeps at most 11 textures");
        if (id >= 0) {
          PZRDirectXTexture rec = now->GetTexture(id);
          CALLFUZZ_RULE(rec && !rec->Deleted && rec->OwnerPool == pool, "a pool hands out its own live texture");
        }
        for (int32_t i = 0; PZRDirectXTexture rec = now->GetTexture(i); ++i)
          if (!rec->Deleted && rec->OwnerPool == pool)
            CALLFUZZ_RULE(std::find(ids.begin(), ids.end(), i) != ids.end(), "a pool keeps every texture it made");
      }
    break;
  }
  case 9: {
    // A creation that runs out of video memory, with the event acting.
    if (!mgr) break;
    W.OutOfMemory = ReadScript(AIn);
    const int oom = 1 + AIn.Pick(3);
    TTrail::Note("out of video memory x" + std::to_string(oom));
    if (auto *fake = gFake ? gFake->LastWrapped.Get() : nullptr) fake->OutOfMemory = oom;
    const bool surface = AIn.Bool();
    int32_t level = -1;
    Create(AIn, W, "CreateTexture (no video memory)", W.IDs.Textures, &TZRDirectXResourceMgr::TextureCount,
           [&](TZRDirectXResourceMgr &M, int32_t &AID) {
             if (surface) {
               return M.CreateTextureWithSurface(device, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, AID, level);
             }
             return M.CreateTexture(device, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, AID);
           });
    if (level >= 0) W.IDs.Surfaces.push_back(level);
    if (auto *fake = gFake ? gFake->LastWrapped.Get() : nullptr) fake->OutOfMemory = 0;
    break;
  }
  case 10: {
    // A device lost and reset (TestLost runs the handlers, the manager's walks and the fonts).
    if (!device) break;
    TTrail::Note("lose and test device " + std::to_string(adapter));
    W.Changed = false;
    SoftD3D9::LoseDevice(device->D3DDevice());
    const TOutcome r = Run(AIn.FailAt(), [&] {
      TZRDirectX::TBusy busy(*device);
      device->TestLost();
    });
    (void)r;
    break;
  }
  case 11: {
    if (!device) break;
    const double factor = AIn.Chance(4) ? AIn.Float() : 1.0 + AIn.Pick(4) * 0.25;
    TTrail::Note("UpdateScaleFactor " + std::to_string(factor));
    Run(AIn.FailAt(), [&] {
      TZRDirectX::TBusy busy(*device);
      device->UpdateScaleFactor(factor);
    });
    break;
  }
  case 12: {
    // A registration of handlers on a device.
    TRegistration &R = W.Registrations[AIn.Pick(kRegistrations)];
    if (!device || R.Registered) break;
    R.OnLost = ReadScript(AIn);
    R.OnReset = ReadScript(AIn);
    R.OnDestroy = ReadScript(AIn);
    R.OnScale = ReadScript(AIn);
    TTrail::Note("RegisterDeviceEvent " + std::to_string(R.Index) + " on " + std::to_string(adapter) + ": " +
                 DeedName(R.OnLost.Deed) + ", " + DeedName(R.OnReset.Deed) + ", " + DeedName(R.OnDestroy.Deed) + ", " +
                 DeedName(R.OnScale.Deed));
    const TOutcome r = Run(AIn.FailAt(), [&] { device->RegisterDeviceEvent(R.Destroy(), R.Lost(), R.Reset(), R.Scale()); });
    if (!r.Raised) {
      R.Registered = true;
      R.Adapter = adapter;
      gRegistered.Add(uintptr_t(&R));
    }
    break;
  }
  case 13: {
    TRegistration &R = W.Registrations[AIn.Pick(kRegistrations)];
    TTrail::Note("UnRegisterDeviceEvent " + std::to_string(R.Index));
    Unregister(R);
    break;
  }
  case 14: {
    // A device of the manager let go of (its destroy handlers run, its records go), or made again.
    TZRDirectXManager *manager = DirectXManager;
    if (!manager) break;
    if (device) {
      TTrail::Note("DeleteDirectX " + std::to_string(adapter));
      manager->DeleteDirectX(adapter);
    } else if (!DeviceOf(adapter)) {
      TTrail::Note("AddDirectX " + std::to_string(adapter));
      auto made = std::make_unique<TZRDirectX>(nullptr, adapter, "Fuzz" + std::to_string(adapter), false, 32, 32,
                                               false, false);
      manager->AddDirectX(made.release(), adapter == 0);
    }
    SyncRegistrations(W);
    break;
  }
  case 15:
    // The engine ended and made again.
    TTrail::Note(DirectXResourceMgr ? "DestroyDirectXEngine" : "CreateDirectXEngine");
    if (DirectXResourceMgr) {
      DestroyDirectXEngine();
      W.IDs = {};
    } else {
      CreateDirectXEngine();
      DirectXResourceMgr->SetOutOfMemoryEvent(&OnOutOfMemory);
    }
    SyncRegistrations(W);
    break;
  case 16:
    if (mgr) {
      TTrail::Note("DestroyResources");
      mgr->DestroyResources();
      W.IDs = {};
    }
    break;
  case 17:
    if (mgr) {
      const bool depth = AIn.Bool();
      TTrail::Note("SetCreateDepthSencilForRenderTarget");
      mgr->SetCreateDepthSencilForRenderTarget(depth);
    }
    break;
  case 18: {
    // A hardware picture's surface wrapped, and a software picture refused.
    if (!mgr || !device) break;
    ZRPtr<IDirect3DSurface9> nv12;
    if (FAILED(device->D3DDevice()->CreateOffscreenPlainSurface(16, 16, D3DFMT_NV12, D3DPOOL_DEFAULT,
                                                                 nv12.ReleaseAndGetAddressOf(), nullptr)))
      break;
    ZRPtr<IZRImage> image =
        AIn.Bool() ? DisplayTest::HardwareImage(nv12.Get(), 16, 16) : CreateImageBySizeInPixels(zrpfBGRX, 2, 2);
    if (AIn.Nil()) image = nullptr;
    Create(AIn, W, "AddSurfaceFromHWImage", W.IDs.Surfaces, &TZRDirectXResourceMgr::SurfaceCount,
           [&](TZRDirectXResourceMgr &M, int32_t &AID) { return M.AddSurfaceFromHWImage(image, AID); });
    break;
  }
  case 19: {
    // Animation phases of any texture record.
    if (!mgr) break;
    PZRDirectXTexture rec = mgr->GetTexture(PickID(W.IDs.Textures, AIn.Byte()));
    if (!rec || rec->Deleted || rec->PhaseCount == 0) break;
    TZRAnimatedTextureControl control;
    control.FPhaseIndex = AIn.U32() % (rec->PhaseCount + 2);
    control.FPhaseChangeInterval = 1 + AIn.Byte();
    TTrail::Note("phases");
    rec->SetPhase(control);
    rec->UpDatePhaseByFrame(control);
    CALLFUZZ_RULE(control.FPhaseIndex < rec->PhaseCount, "a phase stays within the strip");
    rec->UpDatePhaseByTime(control);
    break;
  }
  case 20: {
    // Textures from files (animated strips too), and an effect, which this device cannot compile.
    static const char *const kFiles[] = {"pic.png", "p2x2.bmp", "junk.bmp", "missing.bmp", "p2x2.jpg", ""};
    const std::string file = (gDir / AIn.PickOf(kFiles)).string();
    const int form = AIn.Pick(3);
    const int32_t phases = AIn.IntIn(-1, 4);
    const D3DPOOL pool = Pool(AIn);
    const uint32_t usage = Usage(AIn);
    TTrail::Note("  file " + file + " form " + std::to_string(form));
    if (form == 2) {
      std::vector<int32_t> effects;
      Create(AIn, W, "CreateEffectFromFile", effects, &TZRDirectXResourceMgr::EffectCount,
             [&](TZRDirectXResourceMgr &M, int32_t &AID) {
               return M.CreateEffectFromFile(device, file, nullptr, nullptr, 0, nullptr, AID, nullptr);
             });
      break;
    }
    Create(AIn, W, form ? "CreateAnimatedTextureFromFile" : "CreateTextureFromFile", W.IDs.Textures,
           &TZRDirectXResourceMgr::TextureCount, [&](TZRDirectXResourceMgr &M, int32_t &AID) {
             if (form == 0) return M.CreateTextureFromFile(device, file, 0, 0, 1, usage, D3DFMT_A8R8G8B8, pool, AID);
             return M.CreateAnimatedTextureFromFile(device, file, 0, 2, 0, phases, 100, 1, usage, D3DFMT_A8R8G8B8,
                                                    pool, AID);
           });
    break;
  }
  case 21: {
    // The manager's device events called as the device calls them, without the device's own steps.
    if (!mgr || !device) break;
    const int event = AIn.Pick(3);
    TTrail::Note(event == 0 ? "OnLostDevice" : event == 1 ? "OnResetDevice" : "ScaleFactorChanged");
    W.Changed = false;
    Run(AIn.FailAt(), [&] {
      TZRDirectX::TBusy busy(*device);
      if (event == 0) mgr->OnLostDevice(device);
      if (event == 1) mgr->OnResetDevice(device);
      if (event == 2) mgr->ScaleFactorChanged(device);
    });
    break;
  }
  case 22: {
    // A font of the plain kind (the device's own font object).
    // The edges seldom: a font at the largest pixel height rasterises its preloaded letters at that size,
    // which is slow work though bounded.
    const int32_t height = AIn.Chance(32) ? AIn.Int() : int32_t(AIn.Byte() % 43) - 2;
    const int32_t width = AIn.Chance(32) ? AIn.Int() : int32_t(AIn.Byte() % 22) - 1;
    const uint32_t weight = AIn.Chance(4) ? AIn.U32() : 400;
    const BOOL italic = AIn.Bool();
    const std::u16string face = AIn.Chance(4) ? u"" : AIn.Chance(2) ? u"Arial" : u"No Such Face";
    TTrail::Note("  height " + std::to_string(height) + " width " + std::to_string(width) + " weight " +
                 std::to_string(weight) + (italic ? " italic" : "") + " face " + std::to_string(face.size()));
    Create(AIn, W, "CreateFont", W.IDs.Fonts, &TZRDirectXResourceMgr::FontCount,
           [&](TZRDirectXResourceMgr &M, int32_t &AID) {
             return M.CreateFont(device, height, width, weight, 1, italic, 0, 0, 0, 0, face, AID);
           });
    break;
  }
  case 23: {
    // An effect deleted by any ID; a device's records let go of as the device does when it ends.
    if (!mgr) break;
    if (AIn.Bool() || !device) {
      int32_t id = AIn.Chance(2) ? AIn.Int() : PickID(W.IDs.Effects, AIn.Byte());
      TTrail::Note("DeleteEffect " + std::to_string(id));
      const std::string before = RecordsState();
      const int32_t effects = mgr->EffectCount();
      bool deleted = false;
      const TOutcome r = Run(AIn.FailAt(), [&] { deleted = mgr->DeleteEffect(id); });
      CALLFUZZ_RULE(!r.Raised, "a deletion never raises");
      CALLFUZZ_RULE(id == -1, "a deletion sets the caller's ID to -1");
      CALLFUZZ_RULE(deleted ? mgr->EffectCount() == effects - 1 : (mgr->EffectCount() == effects && RecordsState() == before),
                    "an effect deletion takes one live effect or nothing");
      break;
    }
    TTrail::Note("DestroyDevice " + std::to_string(adapter));
    W.Changed = false;
    const TOutcome r = Run(AIn.FailAt(), [&] {
      TZRDirectX::TBusy busy(*device);
      mgr->DestroyDevice(device);
    });
    // However the callbacks act meanwhile, no record of the device is left (unless the engine went).
    if (!r.Raised && DirectXResourceMgr == mgr && IsLiveDevice(device)) {
      auto none = [device](auto &&AGet, const char *AKind) {
        for (int32_t i = 0;; ++i) {
          auto *rec = AGet(i);
          if (!rec) break;
          CALLFUZZ_RULE(rec->Deleted || rec->DirectX != device,
                        std::string("DestroyDevice leaves no ") + AKind + " of the device");
        }
      };
      none([mgr](int32_t i) { return mgr->GetTexture(i); }, "texture");
      none([mgr](int32_t i) { return mgr->GetSurface(i); }, "surface");
      none([mgr](int32_t i) { return mgr->GetSwapChain(i); }, "swap chain");
      none([mgr](int32_t i) { return mgr->GetFont(i); }, "font");
      none([mgr](int32_t i) { return mgr->GetSprite(i); }, "sprite");
      none([mgr](int32_t i) { return mgr->GetEffect(i); }, "effect");
    }
    break;
  }
  case 24: {
    // A second thread that holds the manager's lock (and a device's) while it reads the records, while this
    // one makes and deletes textures: the counts stay the records' under the lock.
    if (!mgr) break;
    const int rounds = 1 + AIn.Pick(8);
    const bool deviceLock = device && AIn.Bool();
    const int32_t made = 1 + AIn.Byte() % 6;
    TTrail::Note("a second thread locks the manager x" + std::to_string(rounds));
    std::atomic<int> seen{0};
    {
      TSecondThread reader([mgr, rounds, deviceLock, device, &seen] {
        for (int k = 0; k < rounds; ++k) {
          if (deviceLock) device->Lock();
          mgr->Lock();
          int32_t live = 0;
          // A live record may be empty (its device lost, its re-creation out of memory); what it holds is read
          // whole, so a change outside the lock shows as a race.
          for (int32_t i = 0; PZRDirectXTexture t = mgr->GetTexture(i); ++i)
            if (!t->Deleted) {
              ++live;
              if (t->Texture) {
                D3DSURFACE_DESC desc{};
                t->Texture->GetLevelDesc(0, &desc);
              }
            }
          if (live != mgr->TextureCount())
            Violation(__FILE__, __LINE__, "under the lock, the texture count counts the live records");
          mgr->UnLock();
          if (deviceLock) device->UnLock();
          ++seen;
        }
      });
      for (int32_t k = 0; k < made; ++k) {
        int32_t id = -1;
        mgr->CreateTexture(device, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id);
        if (k % 2) mgr->DeleteTexture(id);
        else if (id >= 0) W.IDs.Textures.push_back(id);
      }
    }
    CALLFUZZ_RULE(seen == rounds, "the second thread finished its rounds");
    break;
  }
  case 25: {
    // The program's own texture pool: made, asked for textures (the out-of-memory event may let go of it
    // meanwhile), deleted.
    if (!mgr) break;
    const int op = AIn.Pick(3);
    if (op == 2 && W.OwnPool) {
      TTrail::Note("the program's pool deleted");
      CALLFUZZ_RULE(!W.OwnPool->Busy(), "an idle pool is not busy");
      delete W.OwnPool;
      W.OwnPool = nullptr;
      break;
    }
    if (!W.OwnPool) {
      TTrail::Note("the program's pool made");
      W.OwnPool = new TZRTexturePool();
    }
    TZRTexturePool *pool = W.OwnPool;
    W.OwnPoolDeed = ReadScript(AIn);
    // Letting go of the pool during its own request is the rare choice that needs an out-of-memory retry as
    // well: it is made often.
    if (AIn.Chance(2)) W.OwnPoolDeed.Deed = TDeed::DropOwner;
    W.OutOfMemory = W.OwnPoolDeed;
    const int32_t w = AIn.IntIn(1, 8), h = AIn.IntIn(1, 8), key = AIn.IntIn(0, 3);
    const int oom = AIn.Chance(2) ? 1 : AIn.Pick(3);
    TTrail::Note(std::string("own pool GetTexture, event: ") + DeedName(W.OwnPoolDeed.Deed));
    if (auto *fake = gFake ? gFake->LastWrapped.Get() : nullptr) fake->OutOfMemory = oom;
    int32_t id = -1;
    Run(AIn.FailAt(), [&] { id = pool->GetTexture(device, w, h, D3DFMT_A8R8G8B8, key, D3DPOOL_MANAGED, 0); });
    if (auto *fake = gFake ? gFake->LastWrapped.Get() : nullptr) fake->OutOfMemory = 0;
    if (!W.OwnPool) {
      // Let go of during its request: it went with its textures, and the request answered none.
      CALLFUZZ_RULE(id == -1, "a pool let go of during its request answers -1");
      break;
    }
    if (id >= 0) {
      W.IDs.Textures.push_back(id);
      if (TZRDirectXResourceMgr *now = DirectXResourceMgr) {
        PZRDirectXTexture rec = now->GetTexture(id);
        CALLFUZZ_RULE(rec && !rec->Deleted && rec->OwnerPool == pool, "a pool hands out its own live texture");
      }
    }
    break;
  }
  case 26: {
    // A record made again from its own values, as after a reset: a texture, a surface or a swap chain.
    if (!mgr) break;
    const int kind = AIn.Pick(3);
    const int32_t id = PickID(kind == 0 ? W.IDs.Textures : kind == 1 ? W.IDs.Surfaces : W.IDs.SwapChains, AIn.Byte());
    TTrail::Note(std::string(kind == 0 ? "texture" : kind == 1 ? "surface" : "swap chain") + " ReCreate " +
                 std::to_string(id));
    W.Changed = false;
    const std::string before = RecordsState();
    HRESULT hr = S_OK;
    const TOutcome r = Run(AIn.FailAt(), [&] {
      if (kind == 0) {
        if (PZRDirectXTexture t = mgr->GetTexture(id); t && !t->Deleted) hr = t->ReCreate(AIn.Bool() ? mgr : nullptr);
      } else if (kind == 1) {
        if (PZRDirectXSurface t = mgr->GetSurface(id); t && !t->Deleted) hr = t->ReCreate();
      } else if (PZRDirectXSwapChain t = mgr->GetSwapChain(id); t && !t->Deleted) {
        hr = t->ReCreate();
      }
    });
    // A re-creation answers its failure (out of memory included) and raises nothing; it adds and takes no
    // record.
    CALLFUZZ_RULE(!r.Raised, "a re-creation answers its failure rather than raising");
    if (!W.Changed && DirectXResourceMgr == mgr) {
      CALLFUZZ_RULE(RecordsState() == before, "a re-creation adds and deletes no record");
      if (kind == 0 && SUCCEEDED(hr) && hr != S_FALSE)
        if (PZRDirectXTexture t = mgr->GetTexture(id); t && !t->Deleted && t->NeedSurfaceLevel && t->Texture)
          if (PZRDirectXSurface level = mgr->GetSurface(t->SurfaceID); level && !level->Deleted)
            CALLFUZZ_RULE(bool(level->Surface), "a texture made again gives its level surface the new level");
    }
    break;
  }
  case 27: {
    // The clock moves; an animated strip's phase follows the time since its last change.
    if (!W.Clock) break;
    PZRDirectXTexture rec = mgr ? mgr->GetTexture(PickID(W.IDs.Textures, AIn.Byte())) : nullptr;
    if (!rec || rec->Deleted || !rec->Animated) {
      W.Clock->Step(AIn, 1000);
      break;
    }
    const uint32_t phases = std::max<uint32_t>(rec->PhaseCount, 1);
    TZRAnimatedTextureControl c;
    c.FPhaseIndex = AIn.U32() % phases;
    c.FPhaseChangeInterval = AIn.Chance(8) ? AIn.U32() : 1 + AIn.Byte();
    c.FLastPhaseChange = AIn.Chance(4) ? 0 : uint32_t(W.Clock->Now());
    const TZRAnimatedTextureControl before = c;
    const uint32_t interval = std::max<uint32_t>(c.FPhaseChangeInterval, 1);
    W.Clock->Step(AIn, uint64_t(interval) * phases);
    const uint32_t now = uint32_t(W.Clock->Now());
    TTrail::Note("UpDatePhaseByTime: phase " + std::to_string(c.FPhaseIndex) + " of " + std::to_string(phases) +
                 ", every " + std::to_string(interval) + " ms");
    rec->UpDatePhaseByTime(c);
    uint32_t expected = before.FPhaseIndex;
    uint64_t steps = 0;
    if (before.FLastPhaseChange != 0) {
      steps = uint32_t(now - before.FLastPhaseChange) / interval;
      if (steps != 0) expected = before.FPhaseIndex + steps > phases - 1 ? 0 : uint32_t(before.FPhaseIndex + steps);
    }
    CALLFUZZ_RULE(c.FPhaseIndex == expected, "a strip's phase follows the time since its last change (past the "
                                             "last phase it starts again at 0)");
    CALLFUZZ_RULE(c.FPhaseIndex < phases, "a phase stays within the strip");
    // A step notes its time even where it comes back to the phase it left (a strip of one phase, or past the
    // last phase to 0 from 0).
    const bool changed = before.FLastPhaseChange == 0 || steps != 0;
    CALLFUZZ_RULE(c.FLastPhaseChange == (changed ? now : before.FLastPhaseChange),
                  "a phase change notes its time, and only a change does");
    const float left = float(double(c.FPhaseIndex) / phases);
    CALLFUZZ_RULE(rec->PhaseTextRect.FLeft == left || !changed, "the strip shows the phase it is at");
    break;
  }
  case 28: {
    // Text with a device's write font (the program's glyph-cache font, a plain font, or none), up to the
    // input's bound: what the device measures and draws follows what its output can show.
    if (!device) break;
    device->SetWriteFont(PickID(W.IDs.Fonts, AIn.Byte()));
    const std::string text = LongText(AIn);
    static constexpr uint32_t kFormats[] = {0, DT_WORDBREAK, DT_SINGLELINE, DT_WORDBREAK | DT_CENTER,
                                            DT_SINGLELINE | DT_VCENTER | DT_RIGHT};
    const uint32_t format = AIn.PickOf(kFormats);
    const TRect box{AIn.IntIn(-8, 40), AIn.IntIn(-8, 40), AIn.IntIn(-8, 40), AIn.IntIn(-8, 40)};
    const int call = AIn.Pick(5);
    static const char *const kNames[] = {"GetTextRect", "GetTextRectW", "RenderText", "RenderTextColor",
                                         "RenderTextColorShadow"};
    TTrail::Note(std::string(kNames[call]) + ": " + std::to_string(text.size()) + " bytes, format " +
                 std::to_string(format));
    D3DVIEWPORT9 view{};
    const bool hasView = device->D3DDevice() && SUCCEEDED(device->D3DDevice()->GetViewport(&view));
    const bool pairs = call == 1 && AIn.Bool();
    const std::u16string wide = call == 1 ? WideOf(text, pairs) : std::u16string();
    TRectArray rects;
    gFontChars = 0;
    const TOutcome r = Expected(AIn, kNames[call], TExpect::Takes, [&] {
      switch (call) {
      case 0: device->GetTextRect(text, TZRDXRect(box), format); break;
      case 1: device->GetTextRectW(wide, rects); break;
      case 2: device->RenderText(text, box, format, true, true); break;
      case 3: device->RenderTextColor(text, box, format, true, 0xFF00FF00, 0x80000000, 0xFFFFFFFF); break;
      default: device->RenderTextColorShadow(text, box, format, 0xFFFFFFFF, 0xFF000000, TPoint{1, 1}); break;
      }
    });
    if (r.Raised || !hasView) break;
    // The output shows at most one character a pixel across and one row a pixel down (a row partly inside
    // counts), with a row's break; a call measures and draws its text a few times at most (the box, the text,
    // its shadow).
    const uint64_t width = std::max<DWORD>(view.Width, 1), rows = std::max<DWORD>(view.Height, 1) + 1;
    if (call == 1) {
      // One measured box per UTF-16 unit, each measured on its own; a character that shows (at least a pixel
      // across) is one unit, or two of a surrogate pair.
      const uint64_t units = (pairs ? 2 : 1) * width;
      CheckCost("UTF-16 units measured by GetTextRectW", rects.size(), units);
      CheckCost("characters the font laid out for GetTextRectW", gFontChars, units);
    } else {
      CheckCost(kNames[call], gFontChars, 4 * (width * rows + 2 * rows));
    }
    break;
  }
  case 29: {
    // A device's loss as it asks for it, and its status textures: a device made without its textures names
    // none.
    if (!device) break;
    TTrail::Note("IsDirectXLost, status textures");
    bool lost = false;
    Expected(AIn, "IsDirectXLost", TExpect::Takes, [&] { lost = device->IsDirectXLost(); });
    if (!lost) CALLFUZZ_RULE(device->TestLost() == dxNoReset, "a device that is not lost needs no reset");
    CALLFUZZ_RULE(device->CameraLostTextureID() == 0 && device->ServerLostTextureID() == 0 &&
                      device->CameraWaitForTextureID() == 0 && device->CameraNoDataTextureID() == 0 &&
                      device->CameraNoImageTextureID() == 0,
                  "a device made without its textures names no camera or server status texture");
    // And every record read back.
    RecordsState();
    break;
  }
  default:
    // Every record read back.
    TTrail::Note("records read");
    RecordsState();
    break;
  }
}

// ---- The calls on the image link ---------------------------------------------------------------------------------

std::string LinkState(TWorld &W) {
  std::string s = W.Link ? "link" : "none";
  if (W.Link)
    for (TZRVCLImageCollectionType t : {iltBasic, iltCustom}) s += " " + W.Link->BuiltInCollectionID(t).ToString();
  if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr) s += " textures " + std::to_string(mgr->TextureCount());
  return s;
}

void CallLink(TChoices &AIn, TWorld &W) {
  switch (AIn.Byte() % 8) {
  case 0: {
    TTrail::Note(W.Link ? "release the link" : "make a link");
    const int form = AIn.Pick(4);
    if (W.Link) {
      W.Link = nullptr;
    } else if (form < 2) {
      W.DummyLink = form == 1;
      W.Link = W.DummyLink ? ZRPtr<IZRVCLImageLink>(new TZRVCLDummyImageLink()) : ZRPtr<IZRVCLImageLink>(new TZRVCLImageLink());
    } else {
      // The process-wide link: the real one made anew, or the dummy the codec puts in its place.
      ReleaseVCLImageLink();
      if (form == 3) UseDummyImageLink();
      W.Link = VCLImageLink();
      W.DummyLink = form == 3;
    }
    W.Collections.clear();
    W.GUIDs.clear();
    break;
  }
  case 1: {
    if (!W.Link) break;
    const int p = AIn.Pick(kProviders);
    if (!W.Providers[p] || AIn.Chance(4)) W.Providers[p] = new TProvider(ReadScript(AIn));
    ZRPtr<TProvider> provider = AIn.Nil() ? nullptr : W.Providers[p];
    const auto type = AIn.Enum<TZRVCLImageCollectionType>(iltBasic, iltCustom);
    TTrail::Note("AddLink type " + std::to_string(int(type)));
    ZRPtr<IZRVCLImageLink> link = W.Link;
    const TGUID basic = link->BuiltInCollectionID(iltBasic);
    TGUID id;
    const TOutcome r = Checked(AIn, "AddLink", [&] { return LinkState(W); },
                               [&] { id = link->AddLink(ZRPtr<IZRVCLImageRequest>(provider), type); });
    if (r.Raised || W.DummyLink) break;
    if (type == iltBasic && !basic.IsEmpty()) CALLFUZZ_RULE(id == basic, "the basic collection keeps its GUID");
    CALLFUZZ_RULE(link->BuiltInCollectionID(iltCustom).IsEmpty(), "the custom type has no built-in collection");
    W.Collections[id] = provider.Get();
    W.GUIDs.push_back(id);
    break;
  }
  case 2: {
    if (!W.Link) break;
    const TGUID id = W.GUIDs.empty() || AIn.Chance(4) ? TGUID{} : W.GUIDs[AIn.Pick(int(W.GUIDs.size()))];
    TTrail::Note("RemoveLink");
    W.Link->RemoveLink(id);
    ForgetCollection(W, id);
    break;
  }
  case 3:
  case 4:
  case 5: {
    // A texture request by GUID, by name or by type.
    if (!W.Link) break;
    static const char *const kNames[] = {"pixels", "png", "junk", "mismatch", "empty", "wide", "none"};
    const std::string name = AIn.PickOf(kNames);
    const int form = AIn.Pick(3);
    const TGUID id = W.GUIDs.empty() || AIn.Chance(4) ? TGUID{} : W.GUIDs[AIn.Pick(int(W.GUIDs.size()))];
    const auto type = AIn.Enum<TZRVCLImageCollectionType>(iltBasic, iltCustom);
    const D3DPOOL pool = AIn.Chance(2) ? D3DPOOL_MANAGED : Pool(AIn);
    const D3DFORMAT format = AIn.Chance(2) ? D3DFMT_A8R8G8B8 : Format(AIn);
    TZRDirectX *device = AIn.Chance(8) ? nullptr : DeviceOf(AIn.Pick(kDevices));
    TTrail::Note("RequestTexture " + name + " form " + std::to_string(form) + " type " + std::to_string(int(type)) +
                 " pool " + std::to_string(pool) + " format " + std::to_string(format));
    // The providers that may be asked: those registered now.
    for (auto &[guid, provider] : W.Collections) gProvidersCalled.Add(uintptr_t(provider));
    ZRPtr<IZRVCLImageLink> link = W.Link;
    TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
    const int32_t before = mgr ? mgr->TextureCount() : 0;
    W.Changed = false;
    int32_t texture = -2;
    const TOutcome r = Run(AIn.FailAt(), [&] {
      if (form == 0) texture = link->RequestTexture(id, name, device, pool, format);
      else if (form == 1) texture = link->RequestTexture(name, device, pool, format);
      else texture = link->RequestTexture(type, name, device, pool, format);
    });
    gProvidersCalled = TLiveSet();
    if (W.DummyLink) {
      CALLFUZZ_RULE(!r.Raised && texture == -1, "the dummy link answers -1 and never raises");
      break;
    }
    mgr = DirectXResourceMgr;
    if (texture >= 0) W.IDs.Textures.push_back(texture);
    if (W.Changed || !mgr) break;
    if (r.Raised) {
      CALLFUZZ_RULE(mgr->TextureCount() == before, "a request that raises leaves no texture behind");
    } else {
      CALLFUZZ_RULE(texture >= 0 && mgr->TextureCount() == before + 1, "a request answers one new texture");
      PZRDirectXTexture rec = mgr->GetTexture(texture);
      CALLFUZZ_RULE(rec && !rec->Deleted, "the texture is live");
    }
    break;
  }
  case 6: {
    if (!W.Link) break;
    const TGUID id = W.GUIDs.empty() || AIn.Chance(4) ? TGUID{} : W.GUIDs[AIn.Pick(int(W.GUIDs.size()))];
    for (auto &[guid, provider] : W.Collections) gProvidersCalled.Add(uintptr_t(provider));
    TTrail::Note("RequestImage");
    ZRPtr<IZRVCLImageLink> link = W.Link;
    Run(AIn.FailAt(), [&] { link->RequestImage(id, Name(AIn)); });
    gProvidersCalled = TLiveSet();
    break;
  }
  default: {
    if (!W.Link) break;
    const auto type = AIn.Enum<TZRVCLImageCollectionType>(iltBasic, iltCustom);
    TTrail::Note("BuiltInCollectionID " + std::to_string(int(type)));
    const TGUID id = W.Link->BuiltInCollectionID(type);
    CALLFUZZ_RULE(type == iltBasic || id.IsEmpty(), "only the basic type has a built-in collection");
    break;
  }
  }
}

// ---- The calls on the branding store -----------------------------------------------------------------------------

std::string FileOf(const TPictureFile &AFile) { return (gDir / AFile.Name).string(); }

void CallStore(TChoices &AIn, TWorld &W) {
  if (!W.Store) {
    const bool force = AIn.Bool();
    TTrail::Note(force ? "a new store that makes bitmaps of icons" : "a new store");
    W.Store = new TZRClientOEMHandler(ZRPtr<IZRData>(), force);
    CALLFUZZ_RULE(W.Store->ForceCreateBitmap() == force, "a store keeps whether it makes bitmaps of icons");
    W.Model = {};
    return;
  }
  ZRPtr<TZRClientOEMHandler> S = W.Store;
  TStoreModel &M = W.Model;
  // Every edit of the store is taken: a name it does not hold, an index past either end, a file it cannot read
  // change nothing, and only a failed allocation may make one raise.
  auto edit = [&](const char *AName, const std::function<void()> &ACall, const std::function<void()> &AModel) {
    const TOutcome r = Checked(AIn, AName, TExpect::Takes, [&] { return StoreState(S); }, ACall);
    if (!r.Raised) AModel();
  };
  const std::string name = Name(AIn);
  switch (AIn.Byte() % 28) {
  case 0: {
    const std::string text = Phrase(AIn);
    edit("AddText", [&] { S->AddText(name, text); }, [&] { M.Texts.emplace_back(name, text); });
    break;
  }
  case 1: {
    const TColor color = TColor(AIn.Int());
    edit("AddColor", [&] { S->AddColor(name, color); }, [&] { M.Colors.emplace_back(name, color); });
    break;
  }
  case 2: {
    const bool exists = AIn.Bool();
    const std::string file = (gDir / (exists ? "chime.wav" : "nowhere.wav")).string();
    edit("AddSound", [&] { S->AddSound(name, file); }, [&] {
      if (exists) M.Sounds.emplace_back(name, "RIFF chime");
    });
    break;
  }
  case 3: {
    const TPictureFile &f = AIn.PickOf(kPictureFiles);
    edit("AddPicture", [&] { S->AddPicture(name, FileOf(f)); }, [&] { M.Pictures.push_back(PictureOfFile(name, f)); });
    break;
  }
  case 4: edit("RemoveText", [&] { S->RemoveText(name); }, [&] { RemoveFirst(M.Texts, name); }); break;
  case 5: edit("RemoveColor", [&] { S->RemoveColor(name); }, [&] { RemoveFirst(M.Colors, name); }); break;
  case 6: edit("RemoveSound", [&] { S->RemoveSound(name); }, [&] { RemoveFirst(M.Sounds, name); }); break;
  case 7: edit("RemovePicture", [&] { S->RemovePicture(name); }, [&] { RemoveFirstPicture(M, name); }); break;
  case 8: {
    const int32_t index = AIn.IntIn(-1, int32_t(M.Pictures.size()));
    edit("RemovePictureByIndex", [&] { S->RemovePictureByIndex(index); }, [&] {
      if (index >= 0 && size_t(index) < M.Pictures.size()) M.Pictures.erase(M.Pictures.begin() + index);
    });
    break;
  }
  case 9: {
    const std::string to = Name(AIn), text = Phrase(AIn);
    edit("ChangeText", [&] { S->ChangeText(name, to, text); }, [&] {
      for (auto &e : M.Texts)
        if (e.first == name) {
          e = {to, text};
          break;
        }
    });
    break;
  }
  case 10: {
    const std::string to = Name(AIn);
    const TColor color = TColor(AIn.Int());
    edit("ChangeColor", [&] { S->ChangeColor(name, to, color); }, [&] {
      for (auto &e : M.Colors)
        if (e.first == name) {
          e = {to, color};
          break;
        }
    });
    break;
  }
  case 11: {
    const bool exists = AIn.Bool();
    const std::string file = (gDir / (exists ? "bell.wav" : "nowhere.wav")).string();
    edit("ChangeSound", [&] { S->ChangeSound(name, file); }, [&] {
      for (auto &e : M.Sounds)
        if (e.first == name && exists) {
          e.second = "RIFF bell, longer";
          break;
        }
    });
    break;
  }
  case 12: {
    const std::string to = Name(AIn);
    edit("ChangeSoundName", [&] { S->ChangeSoundName(name, to); }, [&] {
      for (auto &e : M.Sounds)
        if (e.first == name) {
          e.first = to;
          break;
        }
    });
    break;
  }
  case 13: {
    const std::string to = Name(AIn);
    edit("ChangePictureName", [&] { S->ChangePictureName(name, to); }, [&] {
      for (auto &p : M.Pictures)
        if (p.Name == name) {
          p.Name = to;
          break;
        }
    });
    break;
  }
  case 14: {
    const TPictureFile &f = AIn.PickOf(kPictureFiles);
    const bool check = AIn.Bool();
    W.Dialog = ReadScript(AIn);
    gDialogPicture = name;
    TTrail::Note(std::string("  file ") + f.Name + (check ? ", checked" : "") + ", dialog: " + DeedName(W.Dialog.Deed));
    // What the model expects, worked out before the call: the dialog's deeds change the model as they go.
    TPictureModel *old = nullptr;
    for (auto &p : M.Pictures)
      if (p.Name == name) {
        old = &p;
        break;
      }
    const TPictureModel made = PictureOfFile(name, f);
    const bool refused = old && check && old->CheckRes && (!old->Known || !(made.Resolution == old->Resolution));
    const bool unknown = old && check && old->CheckRes && !old->Known;
    const size_t at = old ? size_t(old - M.Pictures.data()) : 0;
    // A dialog's deed other than reading back may raise out of the call.
    const TExpect expect =
        EitherIf(W.Dialog.Deed != TDeed::Nothing && W.Dialog.Deed != TDeed::ReadBack);
    const TOutcome r = Checked(AIn, "ChangePicture", expect, [&] { return W.Dialog.Deed == TDeed::Nothing || W.Dialog.Deed == TDeed::ReadBack || W.Dialog.Deed == TDeed::Raise ? StoreState(S) : std::string(); },
                               [&] { S->ChangePicture(name, FileOf(f), check); });
    if (r.Raised || !W.Store || unknown) {
      if (unknown) W.Model = ModelOf(W.Store);
      break;
    }
    if (old && !refused && made.HasStream && at < W.Model.Pictures.size() && W.Model.Pictures[at].Name == name) {
      TPictureModel &p = W.Model.Pictures[at];
      const bool flag = p.CheckRes;
      p = made;
      p.CheckRes = flag;
    }
    break;
  }
  case 15: {
    const bool check = AIn.Bool();
    edit("SetPictureResCheck", [&] { S->SetPictureResCheck(name, check); }, [&] {
      for (auto &p : M.Pictures)
        if (p.Name == name) {
          p.CheckRes = check;
          break;
        }
    });
    break;
  }
  case 16:
    edit("ClearColors", [&] { S->ClearColors(); }, [&] {
      const TColor *splitter = FirstOf(M.Colors, std::string("Splitter"));
      M.Colors.emplace_back("OldSplitter", splitter ? *splitter : 0);
      for (const char *reset : {"Footer", "Splitter", "MainLightColor"})
        for (auto &e : M.Colors)
          if (e.first == reset) {
            e.second = 0;
            break;
          }
    });
    break;
  case 17: {
    // Saved and loaded back: the same store.
    ZRPtr<IZRData> tree;
    const TOutcome saved = Checked(AIn, "SaveToZRData", TExpect::Takes, [&] { return StoreState(S); }, [&] { tree = S->SaveToZRData(); });
    if (saved.Raised) break;
    const std::string before = StoreState(S);
    edit("LoadFromZRData (its own)", [&] { S->LoadFromZRData(tree); }, [] {});
    CALLFUZZ_RULE(StoreState(S) == before, "a store loads back what it saved\n  before: " + before + "\n  after:  " + StoreState(S));
    break;
  }
  case 18: {
    // A tree of the input's: texts and colours of any type, pictures of known files, sounds with or without data.
    ZRPtr<IZRData> tree = NewZRData();
    TStoreModel expected;
    const int texts = AIn.Pick(4), colors = AIn.Pick(4), pictures = AIn.Pick(3), sounds = AIn.Pick(3);
    TZRData *t = TZRData::FromInterface(tree->WriteZRData("Texts").Get());
    for (int i = 0; i < texts; ++i) {
      const std::string n = Name(AIn), v = Phrase(AIn);
      if (AIn.Chance(4)) {
        t->AppendItem(n).SetInteger(7);
        expected.Texts.emplace_back(n, "");
      } else {
        t->AppendItem(n).SetText(v);
        expected.Texts.emplace_back(n, v);
      }
    }
    TZRData *c = TZRData::FromInterface(tree->WriteZRData("Colors").Get());
    for (int i = 0; i < colors; ++i) {
      const std::string n = Name(AIn);
      const int32_t v = AIn.Int();
      if (AIn.Chance(4)) {
        c->AppendItem(n).SetText("red");
        expected.Colors.emplace_back(n, 0);
      } else {
        c->AppendItem(n).SetInteger(v);
        expected.Colors.emplace_back(n, v);
      }
    }
    ZRPtr<IZRData> p = tree->WriteZRData("Pictures");
    for (int i = 0; i < pictures; ++i) {
      const TPictureFile &f = AIn.PickOf(kPictureFiles);
      const std::string n = Name(AIn);
      TTrail::Note("  picture " + n + " of " + f.Name);
      ZRPtr<IZRData> node = p->AddZRData();
      const bool check = AIn.Bool();
      node->WriteBoolean("CheckResOnReplace", check);
      node->WriteString("Name", n);
      node->WriteText("Extension", std::filesystem::path(f.Name).extension().string());
      std::ifstream in(gDir / f.Name, std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (f.Exists) node->WriteRawData("Data", TBytes(bytes.begin(), bytes.end()));
      TPictureModel m = PictureOfFile(n, f);
      m.CheckRes = check;
      m.Known = f.Exists;
      expected.Pictures.push_back(m);
    }
    ZRPtr<IZRData> s = tree->WriteZRData("Sounds");
    for (int i = 0; i < sounds; ++i) {
      ZRPtr<IZRData> node = s->AddZRData();
      const std::string n = Name(AIn);
      node->WriteString("Name", n);
      if (AIn.Bool()) {
        const std::string b = AIn.Text(8);
        node->WriteRawData("Data", TBytes(b.begin(), b.end()));
        expected.Sounds.emplace_back(n, b);
      }
    }
    if (AIn.Nil()) tree = nullptr;
    const TOutcome r = Checked(AIn, "LoadFromZRData", TExpect::Takes, [&] { return StoreState(S); }, [&] { S->LoadFromZRData(tree); });
    if (!r.Raised && tree) M = expected;
    break;
  }
  case 19: {
    // Look-ups of any name.
    TTrail::Note("look-ups");
    S->GetIcon(name);
    S->GetImage(name);
    S->GetImageByIndex(AIn.Int());
    S->GetImageStream(name);
    S->GetSoundStream(name);
    CALLFUZZ_RULE(S->TestTextNameValid(name) == (FirstOf(M.Texts, name) == nullptr), "a free text name is free");
    CALLFUZZ_RULE(S->TestColorNameValid(name) == (FirstOf(M.Colors, name) == nullptr), "a free colour name is free");
    CALLFUZZ_RULE(S->TestSoundNameValid(name) == (FirstOf(M.Sounds, name) == nullptr), "a free sound name is free");
    CALLFUZZ_RULE(S->TestPictureNameValid(name) == (FirstPicture(M, name) == nullptr), "a free picture name is free");
    break;
  }
  case 20: {
    TBitmap image(1, 1);
    Expected(AIn, "AssignImage", TExpect::Takes, [&] { S->AssignImage(AIn.Nil() ? nullptr : &image, name); });
    break;
  }
  case 25: {
    // The names by any index: an index within a collection is taken, any other refused, and neither changes
    // the store.
    const int kind = AIn.Pick(4);
    const int32_t index = AIn.Chance(2) ? AIn.IntIn(-1, 4) : AIn.Int();
    const int32_t count = kind == 0 ? S->TextCount() : kind == 1 ? S->ColorCount() : kind == 2 ? S->SoundCount() : S->PictureCount();
    std::string got;
    const TOutcome r = Checked(AIn, kind == 0 ? "GetTextName" : kind == 1 ? "GetColorName" : kind == 2 ? "GetSoundName" : "GetPictureName",
                               RefusedIf(index < 0 || index >= count), [&] { return StoreState(S); }, [&] {
                                 got = kind == 0 ? S->GetTextName(index) : kind == 1 ? S->GetColorName(index)
                                       : kind == 2 ? S->GetSoundName(index) : S->GetPictureName(index);
                               });
    if (!r.Raised) {
      const std::string expected = kind == 0 ? M.Texts[size_t(index)].first : kind == 1 ? M.Colors[size_t(index)].first
                                   : kind == 2 ? M.Sounds[size_t(index)].first : M.Pictures[size_t(index)].Name;
      CALLFUZZ_RULE(got == expected, "a name by index is the entry's at that place");
    }
    break;
  }
  case 26: {
    // The footer and logo of a dialog: the footer (when given) paints its own button-face background, and the
    // image (when given) takes the company header's picture, when the store has one.
    struct TFooter : TZRFooterBarControl {
      int Calls = 0;
      bool ParentBackground = true;
      TColor Color = clBlack;
      void SetParentBackground(bool AValue) override { ++Calls, ParentBackground = AValue; }
      void SetColor(TColor AValue) override { ++Calls, Color = AValue; }
    } footer;
    const bool withFooter = !AIn.Nil(), withImage = !AIn.Nil();
    TBitmap image(1, 1);
    TTrail::Note("SetBaseFooterAndLogo");
    Expected(AIn, "SetBaseFooterAndLogo", TExpect::Takes,
             [&] { S->SetBaseFooterAndLogo(withFooter ? &footer : nullptr, withImage ? &image : nullptr); });
    if (withFooter)
      CALLFUZZ_RULE(footer.Calls == 2 && !footer.ParentBackground && footer.Color == clBtnFace,
                    "the footer paints its own button-face background");
    break;
  }
  case 21:
    TTrail::Note("let go of the store");
    W.Store = nullptr;
    W.Model = {};
    break;
  case 22: {
    // The process-wide store, made from the data folder's (missing) branding file or replaced by another missing
    // one: the empty store with its logo, held here after the process lets go of it.
    const int form = AIn.Pick(3);
    TTrail::Note(form == 0 ? "GetClientOEMHandler" : form == 1 ? "LoadClientOEMHandler" : "FreeClientOEMHandler");
    if (form == 2) {
      FreeClientOEMHandler();
      break;
    }
    W.Store = form == 0 ? GetClientOEMHandler() : LoadClientOEMHandler((gDir / "none.zre").string());
    W.Model = ModelOf(W.Store);
    CALLFUZZ_RULE(W.Store && W.Store->Logo() && W.Store->Logo()->Width() == 1280, "a store has its logo");
    break;
  }
  default:
    TTrail::Note("store read");
    StoreState(S);
    break;
  }
}

} // namespace

// ---- The program -----------------------------------------------------------------------------------------------

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // libjpeg and libpng answer a failed malloc as damaged data: where malloc fails too, no call fails at all.
  OnlyNewMayFail();
  gDir = std::filesystem::temp_directory_path() / ("korvane-display-calls-" + std::to_string(getpid()));
  std::filesystem::create_directories(gDir);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(gDir, ec);
  });
  // No local replacement picture: the data folder is an empty folder of the program's.
  std::filesystem::create_directories(gDir / "data");
  SetDataFolder((gDir / "data").string() + "/");
  auto write = [](const char *AName, const std::vector<uint8_t> &ABytes) {
    std::ofstream(gDir / AName, std::ios::binary).write(reinterpret_cast<const char *>(ABytes.data()),
                                                        std::streamsize(ABytes.size()));
  };
  write("p2x2.bmp", DisplayTest::MakeBmp(2, 2, 0xFF112233));
  write("p3x2.bmp", DisplayTest::MakeBmp(3, 2, 0xFF445566));
  write("junk.bmp", {'B', 'M', 0, 0, 0, 1, 2, 3});
  const uint32_t argb[4] = {0xFF000000, 0xFFFFFFFF, 0xFF00FF00, 0xFFFF0000};
  WIC::WritePngFile((gDir / "pic.png").string(), argb, 2, 2, false);
  {
    std::ifstream in(gDir / "pic.png", std::ios::binary);
    gPng.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  CreateImageBySizeInPixels(zrpfBGRX, 2, 2)->SaveToBitmap((gDir / "p2x2.jpg").string());
  write("chime.wav", {'R', 'I', 'F', 'F', ' ', 'c', 'h', 'i', 'm', 'e'});
  const std::string bell = "RIFF bell, longer";
  write("bell.wav", std::vector<uint8_t>(bell.begin(), bell.end()));

  // Two monitors, and devices of the engine that can run out of video memory on request.
  SoftD3D9::SetMonitors({{"\\\\.\\DISPLAY1", 0, 0, 640, 480, true}, {"\\\\.\\DISPLAY2", 640, 0, 640, 480, false}});
  SetScreenSource(TScreenSource::Direct3DAdapters);
  DisplayTest::SetCodecVideoFeatures();
  SetFastDirectXFontFactory(&MakeActingFont);
  SetMessageDlgSink(&DialogSink);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TChoices in(AData, ASize);
  TTrail::Clear();
  // Nothing of an earlier input is registered now.
  gRegistered = TLiveSet();
  gProvidersCalled = TLiveSet();
  DisplayTest::TFakeDirect3DScope fake;
  fake.Fake->WrapDevices = true;
  gFake = fake.Fake.Get();
  {
    TWorld world;
    gW = &world;
    for (int i = 0; i < kRegistrations; ++i) world.Registrations[size_t(i)].Index = i;
    CreateDirectXEngine();
    DirectXResourceMgr->SetOutOfMemoryEvent(&OnOutOfMemory);
    for (int a = 0; a < kDevices; ++a)
      DirectXManager->AddDirectX(new TZRDirectX(nullptr, a, "Fuzz" + std::to_string(a), false, 32, 32, false, false),
                                 a == 0);
    world.Link = new TZRVCLImageLink();
    world.Store = new TZRClientOEMHandler(ZRPtr<IZRData>(), false);
    // The input moves the clock the animations read.
    TClock clock;
    // Half the inputs end with the balance (the records let go of first, quietly); the others end the engine
    // with the records in place, so the fonts act once more as they go.
    const bool balance = in.Bool();
    world.Clock = &clock;
    NoteDevices(world);
    for (int calls = 0; calls < 40 && in.More(); ++calls) {
      switch (in.Byte() % 4) {
      case 0:
      case 1: CallRecords(in, world); break;
      case 2: CallLink(in, world); break;
      default: CallStore(in, world); break;
      }
      SyncRegistrations(world);
      CheckRecords();
      CheckStore(world);
      NoteDevices(world);
    }
    // Balance: once every record is gone, each device that lived through the input holds what it held when
    // it was made (a record that let go of its interface but not of its object shows here). The callbacks are
    // quiet meanwhile, so nothing is made while the records go.
    world.Quiet = true;
    if (world.OwnPool) {
      CALLFUZZ_RULE(!world.OwnPool->Busy(), "an idle pool is not busy");
      delete world.OwnPool;
      world.OwnPool = nullptr;
    }
    if (TZRDirectXResourceMgr *mgr = balance ? DirectXResourceMgr : nullptr) {
      for (const char *name : {"a", "b", ""}) mgr->DestroyTexturePool(name);
      mgr->DestroyResources();
      if (DirectXResourceMgr == mgr) {
        CALLFUZZ_RULE(mgr->TextureCount() == 0 && mgr->SurfaceCount() == 0 && mgr->SwapChainCount() == 0 &&
                          mgr->FontCount() == 0 && mgr->SpriteCount() == 0 && mgr->EffectCount() == 0,
                      "no record is left once the resources are destroyed");
        for (int a = 0; a < kDevices; ++a)
          if (DeviceOf(a) && DeviceOf(a) == world.Noted[size_t(a)]) world.DeviceObjects[size_t(a)].Check("once every record is gone");
      }
    }
    world.Quiet = false;
    // The engine ends with the input: its devices' destroy handlers and the fonts act once more.
    world.Link = nullptr;
    for (auto &p : world.Providers) p = nullptr;
    DestroyDirectXEngine();
    world.Store = nullptr;
    // Nothing process-wide outlives the input.
    ReleaseVCLImageLink();
    FreeClientOEMHandler();
    gW = nullptr;
  }
  gFake = nullptr;
  return 0;
}
