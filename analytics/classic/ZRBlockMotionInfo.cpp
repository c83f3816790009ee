/*
 * Shows a motion map, one byte per block, as a texture over the picture, and converts the motion
 * detector's configuration. A record's image becomes FData; on each UpDate the display detector
 * makes a texture of the map's size and has the info fill it, and Draw only puts that texture on
 * screen. The texture ID is the state these steps share, with -1 for no texture. The converter
 * works apart from this and builds a new record with one bitmap per mask.
 */
#include "analytics/classic/ZRBlockMotionInfo.h"

#include <cstring>

#include "analytics/classic/ClassicRows.h"
#include "display/ZRDirectXResourceMgr.h"
#include "analytics/classic/ZRPolygonFill.h"
#include "display/ZRVideoFeatures.h"
#include "platform/zrlib/ZRLib.h"
#include "runtime/ZRFormat.h"
#include "runtime/ZRSysUtils.h"

namespace {

// Gives the row's CanShow a function to point to. Inside the detector's methods the same name
// finds the base class's static member instead.
bool CanDrawMotionInfos() { return TZRBaseDisplayDetector::CanDrawMotionInfos(); }

std::unique_ptr<TZRClassicInfoData> ReadBlockMotion(const TZRClassicReadContext &AContext) {
  auto data = std::make_unique<TZRBlockMotionInfoData>(AContext.Kind);
  // A data object is returned in every case; FData stays null when the image is absent,
  // unreadable, empty, too large or not 8-bit grey. The loops below rely on this check, as they
  // read one byte per pixel.
  if (!AContext.Data->Exists("Image")) return data;
  const ZRPtr<IZRMem> mem = AContext.Data->ReadZRMem("Image");
  if (!mem) return data;
  ZRPtr<IZRImage> image = CreateImageFromZRMem(mem);
  if (image && image->GetPixelFormat() == zrpfGray8 && image->GetPtr() && image->GetWidth() > 0 &&
      image->GetHeight() > 0 && image->GetWidth() <= ZRMaxBlockMapSize && image->GetHeight() <= ZRMaxBlockMapSize)
    data->FData = image;
  return data;
}

std::unique_ptr<TZRBaseDisplayDetector> MakeBlockMotionDetector(const TGUID &ADetectorID,
                                                                const ZRPtr<IZRMotionInfo> &AInfo,
                                                                int32_t ASourceSurface, TZRDirectX *ADirectX) {
  return CreateDisplayDetectorOf<TZRBlockMotionDisplayDetector>(ADetectorID, AInfo, ASourceSurface, ADirectX);
}

} // namespace

int32_t TZRBlockMotionInfoData::GetWidth() const { return FData ? FData->GetWidth() : 0; }
int32_t TZRBlockMotionInfoData::GetHeight() const { return FData ? FData->GetHeight() : 0; }

float TZRBlockMotionInfoData::GetDetectRatio() const {
  // Multiplied in 64 bits. No map gives 0 here and so a ratio of 0 without a division; a 4 x 2 map
  // with 3 non-zero bytes gives 3 / 8 = 0.375.
  const int64_t total = int64_t(GetWidth()) * GetHeight();
  if (total <= 0) return 0;
  int64_t set = 0;
  for (int32_t y = 0; y < GetHeight(); ++y) {
    const auto *row = static_cast<const uint8_t *>(FData->GetPtrOfPixelRow(y));
    for (int32_t x = 0; x < GetWidth(); ++x) set += row[x] != 0;
  }
  return float(double(set) / double(total));
}

void TZRBlockMotionInfoData::DrawToTexture(IDirect3DTexture9 *ATarget, uint32_t AMotionInfoColor) const {
  if (!FData || !ATarget) return;
  // The texture may be larger than the map but not smaller; texels beyond the map are left as they
  // were.
  D3DSURFACE_DESC desc{};
  if (ATarget->GetLevelDesc(0, &desc) != D3D_OK || int64_t(desc.Width) < GetWidth() ||
      int64_t(desc.Height) < GetHeight())
    return;
  // The map's texels are 32-bit: a texture of another format has rows too short for them.
  if (desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_X8R8G8B8) return;
  D3DLOCKED_RECT locked{};
  if (ATarget->LockRect(0, &locked, nullptr, 0) != D3D_OK) return;
  for (int32_t y = 0; y < GetHeight(); ++y) {
    const auto *map = static_cast<const uint8_t *>(FData->GetPtrOfPixelRow(y));
    // Pitch counts bytes and may exceed the row's texels, so the row is found through a byte
    // pointer: with 3 texels and a pitch of 16, row 1 starts at byte 16, not 12.
    auto *texels = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(locked.pBits) + int64_t(y) * locked.Pitch);
    for (int32_t x = 0; x < GetWidth(); ++x) texels[x] = map[x] ? AMotionInfoColor : 0;
  }
  ATarget->UnlockRect(0);
}

TZRBlockMotionDisplayDetector::TZRBlockMotionDisplayDetector(const TGUID &ADetectorID,
                                                             const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                                             int32_t ASourceSurface, TZRDirectX *ADirectX)
    : TZRBaseDisplayDetector(ADetectorID, AMotionInfo, ASourceSurface, ADirectX) {}

TZRBlockMotionDisplayDetector::~TZRBlockMotionDisplayDetector() {
  if (FMotionInfoTextureID != -1 && DirectXResourceMgr) DirectXResourceMgr->DeleteTexture(FMotionInfoTextureID);
}

void TZRBlockMotionDisplayDetector::ReCreateTexture(int32_t AWidth, int32_t AHeight) {
  // The old texture goes first and the ID is reset, so each early return below leaves the detector
  // without a texture. A size of 0 x 0 therefore just deletes.
  if (FMotionInfoTextureID != -1 && DirectXResourceMgr) DirectXResourceMgr->DeleteTexture(FMotionInfoTextureID);
  FMotionInfoTextureID = -1;
  // A map larger than the adapter's textures gets none (and draws the untextured rectangle).
  const TPoint &limit = VideoFeatures.MaxTextureSize;
  if ((limit.x > 0 && AWidth > limit.x) || (limit.y > 0 && AHeight > limit.y)) return;
  // One level is enough, as DrawToTexture fills level 0 only. The managed pool lets the texture be
  // locked and keeps its content over a device reset.
  if (AWidth != 0 && AHeight != 0 && FDirectX && DirectXResourceMgr)
    DirectXResourceMgr->CreateTexture(FDirectX, uint32_t(AWidth), uint32_t(AHeight), 1, 0, D3DFMT_A8R8G8B8,
                                      D3DPOOL_MANAGED, FMotionInfoTextureID);
}

void TZRBlockMotionDisplayDetector::UpDate(const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface) {
  TZRBaseDisplayDetector::UpDate(AMotionInfo, ASourceSurface);
  const ZRPtr<IZRBlockMotionInfo> info = AMotionInfo.As<IZRBlockMotionInfo>();
  if (!CanDrawMotionInfos()) {
    // The map of a frame from before would show again once the feature is back, until the next frame.
    ReCreateTexture(0, 0);
    return;
  }
  if (!info) return;
  ReCreateTexture(info->GetWidth(), info->GetHeight());
  // Past this test the manager is known to exist, because the ID was reset to -1 and only its
  // CreateTexture can have changed it.
  if (FMotionInfoTextureID == -1) return;
  if (PZRDirectXTexture texture = DirectXResourceMgr->GetTexture(FMotionInfoTextureID); texture && texture->Texture)
    info->DrawToTexture(texture->Texture.Get(), ZRMotionInfoColor);
}

void TZRBlockMotionDisplayDetector::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                         TZRBaseDisplayDetectorSettings *) {
  // Without its map (a record without "Image", or a map no texture could take) there is nothing to show: the
  // bare rectangle, with the map's source factor one, would wash the whole picture with its grey. With "Draw
  // Motioninfos" off the map is hidden.
  if (ADirectX && FMotionInfoTextureID != -1 && CanDrawMotionInfos() && ShowsAnything(ARenderData))
    DrawMotionLayerTexture(ADirectX, FMotionInfoTextureID, ARenderData);
}

// Settings is empty, for which the table would give no display detector, but it looks at
// CreateDisplayDetector first. ConfigConverter replaces the family's own in WithClassicKind.
constexpr TZRClassicKind ClassicBlockMotionKind{
    .Name = "AlarmDetectorMotion",
    .InfoClass = "TZRBlockMotionInfo",
    .InterfaceID = IID_IZRBlockMotionInfo,
    .Base = nullptr,
    .CreateInfo = &ConstructMotionInfo<TZRBlockMotionInfo>,
    .ReadData = &ReadBlockMotion,
    .Render = nullptr, // drawn only through its display detector
    .Settings = {},
    .CanShow = &CanDrawMotionInfos,
    .CreateDisplayDetector = &MakeBlockMotionDetector,
    .ConfigConverter = &ConvertMotionDetectorConfig,
};

namespace {

// The source is outside data and must stay as it is: a container is looked at only when it is there (reading an
// absent one would add it).
ZRPtr<IZRData> ExistingNode(const ZRPtr<IZRData> &AParent, std::string_view AName) {
  // A null parent gives null, so calls can be nested along a path. An entry of that name that is
  // not a container counts as absent.
  if (!AParent || !AParent->Exists(AName) || AParent->GetDataTypeByName(AName) != dtZRData) return nullptr;
  return AParent->ReadZRData(AName);
}

// 1 on every pixel of the polygon (virtual points, converted with the map's width on both axes).
void PaintPolygon(IZRImage &AImage, const TZRPointArray &AVirtual) {
  const int32_t w = AImage.GetWidth(), h = AImage.GetHeight();
  std::vector<TPoint> points;
  points.reserve(AVirtual.size());
  for (const TPoint &p : AVirtual)
    points.push_back(TPoint{zrlib_getPixelXByVirtualX(p.x, w), zrlib_getPixelYByVirtualY(p.y, w)});
  const TRect bound = PolygonBounds(points);
  for (int32_t y = std::max(bound.top, 0); y < std::min(bound.bottom, h); ++y) {
    auto *row = static_cast<uint8_t *>(AImage.GetPtrOfPixelRow(y));
    for (const TRange &run : PolygonRangesAtRow(points, y)) {
      // Runs are clipped to the row: X = -2 with Count 5 sets bytes 0 to 2. The sum is taken in 64
      // bits, and from < to keeps a negative length from turning into a huge size_t.
      const int64_t from = std::max<int64_t>(run.X, 0), to = std::min<int64_t>(int64_t(run.X) + run.Count, w);
      if (from < to) std::memset(row + from, 1, size_t(to - from));
    }
  }
}

} // namespace

// The result has the same layout whatever the source lacks: without a "Config" it holds a
// scaledown of 3, false, a size of 0 x 0 and empty "Masks".
ZRPtr<IZRData> ConvertMotionDetectorConfig(const ZRPtr<IZRData> &ASource) {
  const ZRPtr<IZRData> config = ExistingNode(ASource, "Config");
  const ZRPtr<IZRData> inner = ExistingNode(ExistingNode(config, "InnerCFG"), "Data");
  const int32_t width = inner ? inner->ReadInteger("Width", 0) : 0;
  const int32_t height = inner ? inner->ReadInteger("Height", 0) : 0;

  ZRPtr<IZRData> result = NewZRData();
  const ZRPtr<IZRData> outConfig = result->WriteZRData("Config");
  outConfig->WriteInteger("ImageScaledown", config ? config->ReadInteger("ImageScaledown", 3) : 3);
  outConfig->WriteBoolean("ShutdownAtLowBrightness",
                          config ? config->ReadBoolean("ShutdownAtLowBrightness", false) : false);
  const ZRPtr<IZRData> outData = outConfig->WriteZRData("InnerCFG")->WriteZRData("Data");
  outData->WriteInteger("Width", width);
  outData->WriteInteger("Height", height);
  const ZRPtr<IZRData> outMasks = outData->WriteZRData("Masks");

  const ZRPtr<IZRData> masks = ExistingNode(inner, "Masks");
  // Bounds the bitmap allocated for each mask and keeps the casts of width to size_t valid.
  const bool sized = width > 0 && height > 0 && width <= ZRMaxBlockMapSize && height <= ZRMaxBlockMapSize;
  if (masks && masks->GetCount() > 0 && !sized)
    DebugWrite(Format("Motion detector config: map size %dx%d out of range, masks get no bitmap", width, height));
  for (int32_t i = 0, n = masks ? masks->GetCount() : 0; i < n; ++i) {
    // Entries that are not containers are dropped, so later masks move up: the third source entry
    // becomes the second mask if the second is a plain number.
    if (masks->GetDataType(i) != dtZRData) continue;
    const ZRPtr<IZRData> mask = masks->ReadZRData(i);
    const ZRPtr<IZRData> out = outMasks->AddZRData();
    out->WriteInteger("BlockDeltaThreshold", mask->ReadInteger("BlockDeltaThreshold", 0));
    out->WriteDouble("BlockPercentThreshold", mask->ReadDouble("BlockPercentThreshold", 0));
    // The thresholds are already written, so a mask without a usable map size still keeps its
    // place and its limits.
    if (!sized) continue;
    ZRPtr<IZRImage> bitmap = CreateImageBySizeInPixels(zrpfGray8, width, height);
    // Cleared first because PaintPolygon only sets ones; overlapping polygons thus add up to their
    // union.
    for (int32_t y = 0; y < height; ++y) std::memset(bitmap->GetPtrOfPixelRow(y), 0, size_t(width));
    const TZRMask areas = ReadMaskFromData(ExistingNode(mask, "Areas"));
    // A mask without areas covers the whole map.
    if (areas.empty()) {
      for (int32_t y = 0; y < height; ++y) std::memset(bitmap->GetPtrOfPixelRow(y), 1, size_t(width));
    } else {
      for (const TZRPointArray &polygon : areas) PaintPolygon(*bitmap, polygon);
    }
    out->WriteZRMem("Mask", bitmap->SaveToZRMem());
  }
  return result;
}
