#include "analytics/classic/ZRLayerPictureCache.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "analytics/classic/ZRLayerBudget.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRVideoFeatures.h"
#include "runtime/ZRSysUtils.h"
#include "video/ZRImage.h"

TZRLayerPictureKey LayerPictureKey(IZRMem &AEncoded) {
  const int32_t size = std::max(AEncoded.GetSize(), 0);
  const std::string_view bytes(static_cast<const char *>(AEncoded.GetMemory()), size_t(size));
  return TZRLayerPictureKey{.Hash = uint64_t(std::hash<std::string_view>{}(bytes)), .Size = size};
}

TZRLayerPictureCache::~TZRLayerPictureCache() {
  Clear();
}

int64_t TZRLayerPictureCache::Bytes() const {
  int64_t r = 0;
  for (const TEntry &e : FEntries)
    r += e.Bytes();
  return r;
}

TZRLayerPictureCache::TEntry *TZRLayerPictureCache::Find(const TZRLayerPictureKey &AKey) {
  for (TEntry &e : FEntries)
    if (e.Key == AKey) return &e;
  return nullptr;
}

bool TZRLayerPictureCache::MakeRoom(int64_t ABytes) {
  while (FEntries.size() >= MaxPictures || Bytes() + ABytes > MaxBytes) {
    auto oldest = FEntries.end();
    for (auto it = FEntries.begin(); it != FEntries.end(); ++it)
      if (it->LastFrame != FFrame && (oldest == FEntries.end() || it->LastFrame < oldest->LastFrame))
        oldest = it;
    if (oldest == FEntries.end()) return false;
    if (DirectXResourceMgr && oldest->Texture >= 0) DirectXResourceMgr->DeleteTexture(oldest->Texture);
    FEntries.erase(oldest);
  }
  return true;
}

TZRLayerPictureCache::TTexture TZRLayerPictureCache::Texture(TZRDirectX *ADirectX,
                                                             const TZRLayerPicture &APicture,
                                                             TZRLayerBudget &ABudget) {
  if (!APicture.Encoded || !ADirectX) return {TState::NoPicture};
  UseDevice(ADirectX);
  Charge(ABudget);
  TEntry entry{.Key = APicture.Key, .State = TState::Refused};
  if (TEntry *found = Find(APicture.Key)) {
    found->LastFrame = FFrame;
    if (found->State != TState::Refused) return {found->State, found->Texture};
    // Refused by an earlier frame: tried again below, its size asked for before it is decoded.
    entry = *found;
    FEntries.erase(FEntries.begin() + (found - FEntries.data()));
  }
  entry.LastFrame = FFrame;
  if (!MakeRoom(0)) {
    ABudget.StopDrawing();
    return {TState::Refused};
  }
  Load(ADirectX, APicture, ABudget, entry);
  FEntries.push_back(entry);
  return {entry.State, entry.Texture};
}

void TZRLayerPictureCache::Load(TZRDirectX *ADirectX, const TZRLayerPicture &APicture,
                                TZRLayerBudget &ABudget, TEntry &AEntry) {
  const auto uploadBytes = [&] { return LayerPictureUploadBytes(AEntry.Width, AEntry.Height); };
  // What the frame owes once an upload is taken.
  const auto owe = [&] { FOwedBytes = ABudget.Overdraft(); };
  const bool sizeKnown = AEntry.Width > 0;
  // A frame without uploads left decodes nothing new (its size then is asked for before the next decode).
  if (!sizeKnown && !ABudget.HasUploadLeft()) {
    ABudget.StopDrawing();
    return;
  }
  if (!ABudget.TakeDecode() || (sizeKnown && !ABudget.TakeUpload(uploadBytes()))) return;
  if (sizeKnown) owe();
  ZRPtr<IZRImage> image;
  try {
    image = CreateImageFromZRMem(APicture.Encoded);
  } catch (const Exception &) {
    LogCurrentException();
  }
  ++FDecodes;
  const int32_t w = image ? image->GetWidth() : 0, h = image ? image->GetHeight() : 0;
  // A picture larger than a layer's may be takes its place without picture.
  if (w <= 0 || h <= 0 || w > ZRLayerMaxPictureSide || h > ZRLayerMaxPictureSide) {
    AEntry = TEntry{.Key = AEntry.Key, .State = TState::NoPicture, .LastFrame = FFrame};
    return;
  }
  AEntry.Width = w;
  AEntry.Height = h;
  if (!sizeKnown) {
    if (!ABudget.TakeUpload(uploadBytes())) return;
    owe();
  }
  // The texture's bytes are kept until the pictures of earlier frames make room, or the frame stops here.
  if (!MakeRoom(AEntry.TextureBytes())) {
    ABudget.StopDrawing();
    return;
  }
  AEntry.Texture = Upload(ADirectX, image);
  AEntry.State = AEntry.Texture >= 0 ? TState::Ready : TState::Failed;
}

int32_t TZRLayerPictureCache::Upload(TZRDirectX *ADirectX, const ZRPtr<IZRImage> &AImage) {
  if (!DirectXResourceMgr) return -1;
  int32_t surface = -1, texture = -1;
  try {
    if (AImage->GetPixelFormat() != zrpfYUY2) AImage->SetPixelFormat(zrpfYUY2);
    surface = ADirectX->CreateSurfaceFromZRImage(AImage);
    DirectXResourceMgr->CreateTexture(ADirectX, uint32_t(AImage->GetWidth()), uint32_t(AImage->GetHeight()),
                                      1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, texture);
    PZRDirectXTexture record = DirectXResourceMgr->GetTexture(texture);
    ZRPtr<IDirect3DSurface9> level;
    if (!(surface >= 0 && record && record->Texture &&
          SUCCEEDED(record->Texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf())) &&
          SUCCEEDED(ADirectX->StretchRectToSurface(level.Get(), surface, nullptr, nullptr,
                                                   D3DTEXTUREFILTERTYPE(VideoFeatures.StrechRectFilter)))))
      DirectXResourceMgr->DeleteTexture(texture);
  } catch (const Exception &) {
    LogCurrentException();
    DirectXResourceMgr->DeleteTexture(texture);
  }
  DirectXResourceMgr->DeleteSurface(surface);
  if (texture >= 0) ++FUploads;
  return texture;
}

// ---- The device
// ------------------------------------------------------------------------------------------------

void TZRLayerPictureCache::Charge(TZRLayerBudget &ABudget) {
  if (FChargedFrame == FFrame) return;
  // Each frame since the last charged one paid its allowance.
  const uint64_t paid = FFrame - FChargedFrame - 1;
  const int64_t owed = paid > uint64_t(FOwedBytes / ZRLayerMaxTextureBytesPerFrame)
                           ? 0
                           : FOwedBytes - int64_t(paid) * ZRLayerMaxTextureBytesPerFrame;
  ABudget.CarryTextureBytes(owed);
  // What stays owed when this frame uploads nothing.
  FOwedBytes = std::max<int64_t>(owed - ZRLayerMaxTextureBytesPerFrame, 0);
  FChargedFrame = FFrame;
}

void TZRLayerPictureCache::UseDevice(TZRDirectX *ADirectX) {
  if (ADirectX == FDevice && ADirectX->Serial() == FDeviceSerial && ADirectX->Losses() == FDeviceLosses)
    return;
  Clear();
  FDevice = ADirectX;
  FDeviceSerial = ADirectX->Serial();
  FDeviceLosses = ADirectX->Losses();
}

void TZRLayerPictureCache::Clear() {
  if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr) {
    mgr->Lock();
    for (TEntry &e : FEntries) {
      // A live record's device is alive: its serial tells whether the record is still the cache's.
      const PZRDirectXTexture record = e.Texture >= 0 ? mgr->GetTexture(e.Texture) : nullptr;
      if (record && !record->Deleted && record->DirectX == FDevice &&
          record->DirectX->Serial() == FDeviceSerial)
        mgr->DeleteTexture(e.Texture);
    }
    mgr->UnLock();
  }
  FEntries.clear();
}
