// The motion infos' own drawing into a texture the caller gives, chosen by the input: the block map's info
// (its map any size and content) into a texture of any format, size, level count, usage and pool (or none),
// and the version-2.0 motion info (up to four maps of any mask size, with or without areas, any rotation)
// into a texture ID of the resource manager of any format, size, usage and pool, a deleted, a foreign (another
// device's) or a missing one; each with a failed allocation per call.
//
// Rules after every call:
//   - no sanitizer report and no hang (nothing is written outside the texture);
//   - the block map's info answers the share of its blocks that move (0 without a map), as its data does;
//   - a 32-bit texture at least the map's size holds the map: the colour where a block moves, 0 elsewhere;
//   - the render-target stack is as it was, and so are the live records (but for the textures of the
//     info's own pool), also when the call raised;
//   - a call that raised did so after a failed allocation;
//   - once the input's records are gone and its scene has ended (a device keeps a scene's clears and draws, and
//     the targets they write to, until then), each device holds as many default-pool objects as it did before
//     the input.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analytics/ZRAnalyticsUnits.h"
#include "analytics/ZRMotionInfo.h"
#include "analytics/classic/ZRBlockMotionInfo.h"
#include "analytics/second/ZRSimpleMotionInfo.h"
#include "display/ZRDirectX.h"
#include "display/ZRDirectXResourceMgr.h"
#include "fuzz/FuzzDevice.h"
#include "fuzz/calls/CallFuzz.h"
#include "platform/d3d9/SoftD3D9.h"
#include "runtime/data/ZRData.h"
#include "video/ZRImage.h"

using namespace callfuzz;

namespace {

constexpr int kMaxCalls = 24;
TChoices *gIn = nullptr;

ZRPtr<IZRMem> GreyMap(int32_t AWidth, int32_t AHeight, std::vector<uint8_t> &ABytes) {
  ZRPtr<IZRImage> image = CreateImageBySizeInPixels(zrpfGray8, AWidth, AHeight);
  ABytes.assign(size_t(AWidth) * size_t(AHeight), 0);
  for (int32_t y = 0; y < AHeight; ++y) {
    auto *row = static_cast<uint8_t *>(image->GetPtrOfPixelRow(y));
    for (int32_t x = 0; x < AWidth; ++x) row[x] = ABytes[size_t(y * AWidth + x)] = gIn->Chance(3) ? gIn->Byte() : 0;
  }
  return image->SaveToZRMem();
}

// A texture's side: small, or an edge (none, negative, past the adapter's textures).
int32_t Side(int32_t AMax) {
  static const int32_t edges[] = {-1, 0, 1, 600, 4096, 65536, INT32_MAX};
  return gIn->Chance(16) ? gIn->PickOf(edges) : gIn->Pick(AMax + 1);
}

D3DFORMAT Format() {
  static const D3DFORMAT formats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_L8, D3DFMT_A8, D3DFMT_R5G6B5,
                                      D3DFMT_A1R5G5B5, D3DFMT_YUY2, D3DFMT_D24S8, D3DFMT_A8L8};
  return gIn->PickOf(formats);
}
D3DPOOL Pool() { return D3DPOOL(gIn->Pick(4)); }
uint32_t Usage() {
  static const uint32_t usages[] = {0, D3DUSAGE_RENDERTARGET, D3DUSAGE_DYNAMIC, D3DUSAGE_DEPTHSTENCIL};
  return gIn->PickOf(usages);
}

// The live records but the textures of the pools the infos fill.
std::set<std::pair<int, int32_t>> Records(TZRDirectX &ADX) {
  std::set<std::pair<int, int32_t>> live;
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  std::set<int32_t> pooled;
  if (TZRTexturePool *pool = mgr->GetTexturePool("SimpleMotion" + std::to_string(ADX.Adapter())))
    for (int32_t id : pool->TextureIDs()) pooled.insert(id);
  for (int32_t i = 0; PZRDirectXTexture t = mgr->GetTexture(i); ++i)
    if (!t->Deleted && !pooled.count(i)) live.insert({0, i});
  for (int32_t i = 0; PZRDirectXSurface s = mgr->GetSurface(i); ++i)
    if (!s->Deleted) live.insert({1, i});
  return live;
}

std::string State(TZRDirectX &ADX) {
  std::string s = "stack " + std::to_string(ADX.RenderTargetStackCount()) + ", records";
  for (const auto &r : Records(ADX)) s += (r.first ? " s" : " t") + std::to_string(r.second);
  return s;
}

// One drawing: it must leave the stack and the records as they were, however it ends.
void Draw(TZRDirectX &ADX, const std::string &AName, const std::function<void()> &ACall) {
  const uint64_t failAt = gIn->FailAt();
  TTrail::Note(failAt ? AName + " [allocation " + std::to_string(failAt) + " fails]" : AName);
  const std::string before = State(ADX);
  const TOutcome r = Run(failAt, ACall);
  const std::string after = State(ADX);
  if (before != after)
    Violation(__FILE__, __LINE__,
              AName + (r.Raised ? " raised \"" + r.What + "\" and" : "") + " changed the device's state\n  before: " +
                  before + "\n  after:  " + after);
  CALLFUZZ_RULE(!r.Raised || r.FailedAlloc, AName + " raised \"" + r.What + "\" without a failed allocation");
}

void BlockCall(TZRDirectX &ADX) {
  const int32_t w = gIn->Chance(8) ? gIn->Pick(161) : gIn->Pick(12), h = gIn->Chance(8) ? gIn->Pick(161) : gIn->Pick(12);
  std::vector<uint8_t> bytes;
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "AlarmDetectorMotion");
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  data->WriteInteger("Version", 0x00010000);
  if (w > 0 && h > 0) data->WriteZRMem("Image", GreyMap(w, h, bytes));
  const ZRPtr<IZRBlockMotionInfo> info = CreateMotionInfo(record, nullptr).As<IZRBlockMotionInfo>();
  if (!info) return;
  {
    // The share of the map's blocks that move, through the info and its data alike; 0 without a map.
    const size_t moving = size_t(std::count_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; }));
    const double share = bytes.empty() ? 0.0 : double(moving) / double(bytes.size());
    const float ratio = info->GetDetectRatio();
    TZRClassicInfo *classic = ClassicInfoOf(info.Get());
    CALLFUZZ_RULE(classic && classic->DataAs<TZRBlockMotionInfoData>().GetDetectRatio() == ratio,
                  "the data's ratio is the info's");
    CALLFUZZ_RULE(std::fabs(double(ratio) - share) <= 1e-6, "the ratio " + std::to_string(ratio) + " of " +
                                                               std::to_string(moving) + " moving blocks in " +
                                                               std::to_string(bytes.size()));
  }
  const bool mapSize = gIn->Chance(4); // a texture just the map's size
  const int32_t tw = mapSize ? w : Side(16), th = mapSize ? h : Side(16);
  const uint32_t levels = uint32_t(gIn->Pick(3)), usage = Usage();
  const D3DFORMAT format = Format();
  const D3DPOOL pool = Pool();
  const uint32_t color = gIn->Bool() ? ZRMotionInfoColor : gIn->U32();
  ZRPtr<IDirect3DTexture9> texture;
  if (!gIn->Nil())
    ADX.D3DDevice()->CreateTexture(UINT(tw), UINT(th), levels, usage, format, pool, texture.ReleaseAndGetAddressOf(), nullptr);
  // The texture's level 0 as it was, where it can be read.
  const auto levelBytes = [&texture] {
    std::vector<uint8_t> bytes;
    D3DSURFACE_DESC d{};
    D3DLOCKED_RECT l{};
    if (!texture || texture->GetLevelDesc(0, &d) != D3D_OK || texture->LockRect(0, &l, nullptr, D3DLOCK_READONLY) != D3D_OK)
      return bytes;
    const auto *p = static_cast<const uint8_t *>(l.pBits);
    bytes.assign(p, p + size_t(l.Pitch) * d.Height);
    texture->UnlockRect(0);
    return bytes;
  };
  const std::vector<uint8_t> before = levelBytes();
  Draw(ADX,
       "block map " + std::to_string(w) + "x" + std::to_string(h) + " into a texture " + std::to_string(tw) + "x" +
           std::to_string(th) + " format " + std::to_string(format) + " pool " + std::to_string(pool) + " usage " +
           std::to_string(usage) + (texture ? "" : " (none made)"),
       [&] { info->DrawToTexture(texture.Get(), color); });
  // A 32-bit texture at least the map's size holds the map, where it can be read.
  D3DSURFACE_DESC desc{};
  if (!texture || info->GetWidth() <= 0 || texture->GetLevelDesc(0, &desc) != D3D_OK) return;
  // Texels of another size are no place for the map: such a texture is left as it was.
  if (desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_X8R8G8B8) {
    CALLFUZZ_RULE(levelBytes() == before, "the map was written into a texture of format " + std::to_string(desc.Format));
    return;
  }
  if (int64_t(desc.Width) < info->GetWidth() || int64_t(desc.Height) < info->GetHeight()) return;
  D3DLOCKED_RECT locked{};
  if (texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY) != D3D_OK) return;
  for (int32_t y = 0; y < info->GetHeight(); ++y)
    for (int32_t x = 0; x < info->GetWidth(); ++x) {
      const uint32_t texel = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(locked.pBits) + y * locked.Pitch)[x];
      const uint32_t expected = bytes[size_t(y * w + x)] ? color : 0;
      if (texel != expected) {
        texture->UnlockRect(0);
        Violation(__FILE__, __LINE__,
                  "the texel at " + std::to_string(x) + ", " + std::to_string(y) + " is " + std::to_string(texel) +
                      ", the map asks for " + std::to_string(expected));
      }
    }
  texture->UnlockRect(0);
}

// A version-2.0 motion record: up to four maps of one mask size, each with or without areas.
ZRPtr<IZRData> SecondRecord() {
  static const int32_t edges[] = {-1, 0, 300, 65536, INT32_MAX};
  const int32_t w = gIn->Chance(8) ? gIn->PickOf(edges) : gIn->Pick(16), h = gIn->Chance(8) ? gIn->PickOf(edges) : gIn->Pick(16);
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "AlarmDetectorMotion");
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  data->WriteInteger("Version", 0x00020000);
  ZRPtr<IZRData> res = data->WriteZRData("Resolution");
  res->WriteInteger("Width", w);
  res->WriteInteger("Height", h);
  static const char *const rotations[] = {"rt0", "rt90", "rt180", "rt270"};
  if (gIn->Bool()) data->WriteString("RotateType", gIn->PickOf(rotations));
  ZRPtr<IZRData> motions = data->WriteZRData("Motions");
  for (int i = gIn->Pick(5); i > 0; --i) {
    ZRPtr<IZRData> item = motions->AddZRData();
    const int32_t mw = gIn->Chance(4) ? gIn->Pick(20) : w, mh = gIn->Chance(4) ? gIn->Pick(20) : h;
    std::vector<uint8_t> bytes;
    if (mw > 0 && mh > 0 && int64_t(mw) * mh <= 90000) item->WriteZRMem("Motion", GreyMap(mw, mh, bytes));
    if (gIn->Bool()) {
      ZRPtr<IZRData> masks = item->WriteZRData("Masks");
      for (int a = gIn->Pick(3); a > 0; --a) {
        std::vector<int16_t> points;
        for (int p = gIn->Pick(6) * 2; p > 0; --p) points.push_back(int16_t(gIn->U16()));
        masks->AddInt16Array(TInt16Array(points));
      }
    }
  }
  return record;
}

void SecondCall(TZRDirectX &ADX, TZRDirectX &AForeign) {
  const ZRPtr<IZRSimpleMotionInfo> info = CreateMotionInfo(SecondRecord(), nullptr).As<IZRSimpleMotionInfo>();
  if (!info) return;
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  int32_t target = -1;
  std::string what;
  int owned = -1; // the kind of record the program made for the call (0 texture, 1 surface), -1 none
  switch (gIn->Pick(5)) {
  case 0:
  case 1: {
    const uint32_t tw = uint32_t(Side(20)), th = uint32_t(Side(20)), usage = Usage();
    const D3DFORMAT format = Format();
    const D3DPOOL pool = Pool();
    mgr->SetCreateDepthSencilForRenderTarget(gIn->Bool());
    mgr->CreateTexture(gIn->Chance(4) ? &AForeign : &ADX, tw, th, 1, usage, format, pool, target);
    mgr->SetCreateDepthSencilForRenderTarget(false);
    owned = 0;
    what = "texture " + std::to_string(tw) + "x" + std::to_string(th) + " format " + std::to_string(format) +
           " pool " + std::to_string(pool) + " usage " + std::to_string(usage);
    break;
  }
  case 2: {
    mgr->CreateTexture(&ADX, 8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, target);
    int32_t gone = target;
    mgr->DeleteTexture(gone);
    what = "deleted texture";
    break;
  }
  case 3: {
    int32_t surface = -1;
    mgr->CreateSurface(&ADX, 8, 8, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, surface);
    target = surface; // a surface's ID where a texture's belongs
    owned = 1;
    what = "a surface's ID";
    break;
  }
  default:
    target = gIn->IntIn(-2, 1000);
    what = "ID " + std::to_string(target);
    break;
  }
  Draw(ADX, "motion layer of " + std::to_string(info->GetMaskCount()) + " maps " + std::to_string(info->GetMaskWidth()) + "x" +
                std::to_string(info->GetMaskHeight()) + " into " + what,
       [&] { info->DrawToTexture(&ADX, target, gIn->U32()); });
  // The program's own record goes with the call.
  if (owned >= 0 && target >= 0) {
    int32_t id = target;
    owned ? mgr->DeleteSurface(id) : mgr->DeleteTexture(id);
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  RegisterAnalyticsUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  static fuzzdevice::TFuzzDevice engine("calls_motion_draw", 64, 48);
  static auto foreign = std::make_unique<TZRDirectX>(nullptr, 1, "Foreign", false, 16, 16, true, false);
  TZRDirectX &dx = *engine.DX;
  TChoices in(AData, ASize);
  gIn = &in;
  TTrail::Clear();
  // The drawings run in a scene, as a frame's do.
  dx.D3DDevice()->BeginScene();
  const std::string start = State(dx);
  // The default-pool objects each device holds before the input.
  TBalance objects;
  for (TZRDirectX *device : {&dx, foreign.get()})
    objects.Count("the default-pool objects of device " + device->Name(),
                  [device] { return int64_t(SoftD3D9::LiveDefaultPoolObjects(device->D3DDevice())); });
  objects.Start();
  for (int calls = 0; in.More() && calls < kMaxCalls; ++calls) {
    if (in.Bool())
      BlockCall(dx);
    else
      SecondCall(dx, *foreign);
  }
  // Every input starts from the same records.
  CALLFUZZ_RULE(State(dx) == start, "records left behind: " + State(dx) + " (at the start: " + start + ")");
  dx.D3DDevice()->EndScene();
  objects.Check("once the input's records are gone");
  gIn = nullptr;
  return 0;
}
