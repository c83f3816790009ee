/*
 * Turns encoded layer pictures into device textures and finds them again in later frames.
 * BeginFrame has to run before a frame's first Texture call: it advances the frame number that use
 * marks, eviction and the work debt rest on, and sets the byte limit. Texture then checks the
 * device, charges the debt, reads the picture's header and looks up its key; on a miss it makes
 * room, asks the budget for the work and goes through Load and Upload.
 */
#include "analytics/classic/ZRLayerPictureCache.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>

#include "analytics/classic/ZRLayerBudget.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRVideoFeatures.h"
#include "runtime/ZRLockGuard.h"
#include "runtime/ZRSysUtils.h"
#include "video/ZRImage.h"

TZRLayerPictureKey LayerPictureKey(IZRMem &AEncoded) {
  // A negative size becomes 0, since the cast to size_t below would turn it into a huge length.
  const int32_t size = std::max(AEncoded.GetSize(), 0);
  const std::string_view bytes(static_cast<const char *>(AEncoded.GetMemory()), size_t(size));
  return TZRLayerPictureKey{.Hash = uint64_t(std::hash<std::string_view>{}(bytes)), .Size = size};
}

TZRLayerPictureCache::~TZRLayerPictureCache() {
  Clear();
}

int64_t TZRLayerPictureCache::MaxBytes(const TZRDXRect &APanel) {
  const double pixels = TZRLayerBudget(APanel).AreaLeft() / ZRLayerPicturePixelCost;
  // In floating point, saturated: a panel of a billion pixels a side would overflow the product.
  const double bytes = 2.0 * 4.0 * pixels;
  // Written as a negation so that a NaN gives 0 as well. A million pixels give 8,000,000 bytes;
  // the 9.2e18 limit lies just below INT64_MAX, so the cast below it is always defined.
  if (!(bytes > 0)) return 0;
  return bytes >= 9.2e18 ? INT64_MAX : int64_t(bytes);
}

void TZRLayerPictureCache::BeginFrame(const TZRDXRect &APanel) {
  // The first frame is number 1, so the 0 of a new entry's LastFrame never equals a running frame.
  // Advancing the number also makes every entry evictable until Use marks it again.
  ++FFrame;
  FFrameCount = 0;
  FFrameBytes = 0;
  FMaxBytes = MaxBytes(APanel);
}

void TZRLayerPictureCache::Use(TEntry &AEntry) {
  // A picture drawn at several places with one key counts once, or the frame's totals would exceed
  // what the cache really holds.
  if (AEntry.LastFrame == FFrame) return;
  AEntry.LastFrame = FFrame;
  ++FFrameCount;
  FFrameBytes += AEntry.Bytes;
}

bool TZRLayerPictureCache::MakeRoom(int64_t ABytes) {
  // Tested first, so that a picture which cannot fit beside this frame's own evicts nothing. With
  // a limit of 8,000,000, 3,000,000 used by the frame and 7,500,000 held, a new 1,000,000 passes
  // here (4,000,000), and the loop then evicts until at most 7,000,000 are held.
  if (FFrameCount + 1 > MaxPictures || FFrameBytes + ABytes > FMaxBytes) return false;
  while (FEntries.size() + 1 > MaxPictures || FBytes + ABytes > FMaxBytes) {
    auto oldest = FEntries.end();
    for (auto it = FEntries.begin(); it != FEntries.end(); ++it)
      if (it->second.LastFrame != FFrame && (oldest == FEntries.end() || it->second.LastFrame < oldest->second.LastFrame))
        oldest = it;
    if (oldest == FEntries.end()) return false;
    Delete(oldest);
  }
  return true;
}

void TZRLayerPictureCache::Delete(TEntries::iterator AEntry) {
  // Entries in state NoPicture or Failed have no texture and 0 bytes, though they still count
  // towards MaxPictures.
  if (DirectXResourceMgr && AEntry->second.Texture >= 0) DirectXResourceMgr->DeleteTexture(AEntry->second.Texture);
  FBytes -= AEntry->second.Bytes;
  FEntries.erase(AEntry);
}

TZRLayerPictureCache::TTexture TZRLayerPictureCache::Texture(TZRDirectX *ADirectX, const TZRLayerPicture &APicture,
                                                             const TPoint &APlace, TZRLayerBudget &ABudget) {
  if (!APicture.Encoded || !ADirectX) return {TState::NoPicture};
  // Before the lookup, because a change of device empties the cache and a texture found earlier
  // would belong to the old one.
  UseDevice(ADirectX);
  Charge(ABudget);
  // The header tells the picture's size: what it costs is known before anything of it is decoded.
  TZRStoredImageInfo stored;
  if (!ReadStoredImageInfo(*APicture.Encoded, stored) || stored.Width > ZRLayerMaxPictureSide ||
      stored.Height > ZRLayerMaxPictureSide)
    return {TState::NoPicture};
  // The place limits the texture's size but never enlarges it: a 4096 x 4096 picture in a place of
  // 200 x 100 gets a 200 x 100 texture of 80,000 bytes, while a 50 x 50 picture there stays 50 x
  // 50.
  const TEntryKey key{.Picture = APicture.Key,
                      .Width = std::clamp<int32_t>(APlace.x, 1, stored.Width),
                      .Height = std::clamp<int32_t>(APlace.y, 1, stored.Height)};
  if (auto found = FEntries.find(key); found != FEntries.end()) {
    Use(found->second);
    return {found->second.State, found->second.Texture};
  }
  const int64_t bytes = int64_t(key.Width) * key.Height * 4;
  if (!MakeRoom(bytes)) {
    ABudget.StopDrawing();
    return {TState::Refused};
  }
  // A refusal leaves no entry behind, so a later frame asks again.
  if (!ABudget.TakePicture(LayerPictureWork(stored.DecodedBytes, key.Width, key.Height)))
    return {TState::Refused};
  // Replaces the figure Charge left, which held only if this frame took no new picture.
  FOwedWork = ABudget.Overdraft();
  TEntry &entry = FEntries.emplace(key, Load(ADirectX, APicture, key)).first->second;
  FBytes += entry.Bytes;
  Use(entry);
  return {entry.State, entry.Texture};
}

TZRLayerPictureCache::TEntry TZRLayerPictureCache::Load(TZRDirectX *ADirectX, const TZRLayerPicture &APicture,
                                                       const TEntryKey &AKey) {
  ZRPtr<IZRImage> image;
  try {
    image = CreateImageFromZRMem(APicture.Encoded);
    // Counted once the decoder has returned, so a picture it throws on is not counted.
    ++FDecodes;
    // Scaled to the texture's size in the conversion to YUY2 that the picture's surface needs anyway.
    if (image->GetPtr() && (AKey.Width != image->GetWidth() || AKey.Height != image->GetHeight()))
      image = MakeZR<IZRImage, TZRImage>(image, zrpfYUY2, AKey.Width, AKey.Height);
  } catch (const Exception &) {
    LogCurrentException();
    image = nullptr;
  }
  // Becomes an entry too, so the same bytes at the same size are not decoded again in each frame.
  if (!image || !image->GetPtr()) return TEntry{.State = TState::NoPicture};
  const int32_t texture = Upload(ADirectX, image);
  if (texture < 0) return TEntry{.State = TState::Failed};
  return TEntry{.State = TState::Ready, .Texture = texture, .Bytes = int64_t(AKey.Width) * AKey.Height * 4};
}

int32_t TZRLayerPictureCache::Upload(TZRDirectX *ADirectX, const ZRPtr<IZRImage> &AImage) {
  if (!DirectXResourceMgr) return -1;
  int32_t surface = -1, texture = -1;
  try {
    if (AImage->GetPixelFormat() != zrpfYUY2) AImage->SetPixelFormat(zrpfYUY2);
    // The surface only carries the YUY2 pixels to the device; StretchRectToSurface converts them
    // into the texture's RGB level 0, which is why the texture is a render target. The surface is
    // deleted whether or not that worked.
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
  // Comparing by division first keeps the product below from overflowing after a long gap. With an
  // allowance of 100 and 250 owed after frame 5, a charge in frame 8 finds two frames paid,
  // carries 50 and leaves 0 owed; in frame 9 nothing would be carried.
  const int64_t owed = paid > uint64_t(FOwedWork / ZRLayerMaxPictureWorkPerFrame)
                           ? 0
                           : FOwedWork - int64_t(paid) * ZRLayerMaxPictureWorkPerFrame;
  ABudget.CarryPictureWork(owed);
  // What stays owed when this frame takes no new picture.
  FOwedWork = std::max<int64_t>(owed - ZRLayerMaxPictureWorkPerFrame, 0);
  FChargedFrame = FFrame;
}

void TZRLayerPictureCache::UseDevice(TZRDirectX *ADirectX) {
  // The serial is compared besides the pointer because a new device may be created at the address
  // of an old one.
  if (ADirectX == FDevice && ADirectX->Serial() == FDeviceSerial && ADirectX->Losses() == FDeviceLosses)
    return;
  // Has to precede the assignments: Clear compares the texture records with the old device and
  // serial.
  Clear();
  FDevice = ADirectX;
  FDeviceSerial = ADirectX->Serial();
  FDeviceLosses = ADirectX->Losses();
}

void TZRLayerPictureCache::Clear() {
  if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr) {
    // Held over the whole loop, so that no other user of the manager's lock can change a record
    // between its check and its deletion.
    TZRLockGuard lock(*mgr);
    for (auto &[key, e] : FEntries) {
      // A live record's device is alive: its serial tells whether the record is still the cache's.
      const PZRDirectXTexture record = e.Texture >= 0 ? mgr->GetTexture(e.Texture) : nullptr;
      if (record && !record->Deleted && record->DirectX == FDevice &&
          record->DirectX->Serial() == FDeviceSerial)
        mgr->DeleteTexture(e.Texture);
    }
  }
  FEntries.clear();
  FBytes = 0;
  // With no entries left, the running frame counts its pictures anew. FOwedWork is left alone:
  // work already done stays owed.
  FFrameCount = 0;
  FFrameBytes = 0;
}
