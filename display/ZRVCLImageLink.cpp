// The image link, its dummy and the process-wide link.
#include "display/ZRVCLImageLink.h"

#include <cstring>
#include <mutex>

#include "display/ZRClientOEMHandler.h"
#include "display/ZRDirectX.h"
#include "display/ZRDirectXResourceMgr.h"
#include "platform/wic/WICImage.h"
#include "platform/win/SysUtils.h"
#include "runtime/Ankrel.h"
#include "runtime/ZRLockGuard.h"

// ---- Provider pictures -------------------------------------------------------------------------------------------

TWICImage::TWICImage(int32_t AWidth, int32_t AHeight, std::vector<uint32_t> APixels)
    : FWidth(AWidth), FHeight(AHeight), FPixels(std::move(APixels)) {}

// Only the header is decoded here, enough for the size. Bytes that do not decode leave the size at
// 0 x 0 but are still kept, so Empty() stays false and the failure shows only when the pixels are
// asked for.
TWICImage::TWICImage(std::vector<uint8_t> AEncoded) : FEncoded(std::move(AEncoded)) {
  WIC::TImage header;
  if (WIC::DecodeImage(FEncoded.data(), FEncoded.size(), true, header) == D3D_OK) {
    FWidth = int32_t(header.Width);
    FHeight = int32_t(header.Height);
  }
}

// The three outputs are written only on success, so a caller that gets false still has its own
// values. Pixels, when present, win over file bytes.
bool TWICImage::ConvertToBGRA(int32_t AMaxSide, int32_t &AWidth, int32_t &AHeight,
                              std::vector<uint32_t> &APixels) const {
  // Compares in 64 bits, so a large unsigned header size cannot turn negative and pass as small;
  // zero sizes are refused too.
  auto fits = [AMaxSide](int64_t w, int64_t h) { return w > 0 && h > 0 && w <= AMaxSide && h <= AMaxSide; };
  if (!FPixels.empty()) {
    // A 3 x 2 picture must hold exactly 6 values, because callers copy rows of AWidth from this
    // vector without checking again.
    if (!fits(FWidth, FHeight) || uint64_t(FPixels.size()) != uint64_t(FWidth) * uint64_t(FHeight)) return false;
    AWidth = FWidth;
    AHeight = FHeight;
    APixels = FPixels;
    return true;
  }
  WIC::TImage image;
  // The header pass comes first so that an oversized picture is refused before memory for its
  // pixels is needed. A DDS file is refused at any size, which leaves it to the encoded path of
  // RequestTexture.
  if (WIC::DecodeImage(FEncoded.data(), FEncoded.size(), true, image) != D3D_OK ||
      image.FileType == D3DXIFF_DDS || !fits(image.Width, image.Height))
    return false;
  if (WIC::DecodeImage(FEncoded.data(), FEncoded.size(), false, image) != D3D_OK ||
      image.Pixels.size() != size_t(image.Width) * size_t(image.Height))
    return false;
  AWidth = int32_t(image.Width);
  AHeight = int32_t(image.Height);
  APixels = std::move(image.Pixels);
  return true;
}

std::vector<uint8_t> TWICImage::SaveToBytes() const {
  if (!FEncoded.empty() || FPixels.empty()) return FEncoded;
  // The row copy below reads FWidth * FHeight values, so a vector of any other length gives no
  // bytes at all.
  if (FWidth <= 0 || FHeight <= 0 || uint64_t(FPixels.size()) != uint64_t(FWidth) * uint64_t(FHeight)) return {};
  // A 32-bit BMP file of the pixels.
  TBitmap bitmap(FWidth, FHeight, pf32bit);
  for (int32_t y = 0; y < FHeight; ++y)
    std::memcpy(bitmap.ScanLine(y), FPixels.data() + size_t(y) * size_t(FWidth), size_t(FWidth) * 4);
  TMemoryStream stream;
  bitmap.SaveToStream(stream);
  return stream.Bytes();
}

// ---- The real link -------------------------------------------------------------------------------------------

namespace {

// A new random GUID (version 4).
TGUID NewGUID() {
  TBytes bytes = RandomBytes(16);
  // Keeps the low four bits and sets the high ones to 4: 0xAB becomes 0x4B. The result can
  // therefore never equal the empty GUID, which marks an unregistered collection.
  bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);
  // Sets the top two bits to binary 10: 0xFF becomes 0xBF.
  bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);
  return TGUID::FromBytes(bytes.data());
}

const char *const kCollectionNotFound = "TZRVCLImageLink.RequestTexture(). Collection not found.";

} // namespace

TZRVCLImageLink::TZRVCLImageLink() : FLinks(new TZRList<TGUID, ZRPtr<IZRVCLImageRequest>>()) {}

TZRVCLImageLink::~TZRVCLImageLink() = default;

// Lookup and store happen under one hold of the list's lock, so two threads registering the basic
// collection at once end up with one GUID, the later provider replacing the earlier. The same lock
// guards FBuiltInIDs.
TGUID TZRVCLImageLink::AddLink(const ZRPtr<IZRVCLImageRequest> &ALink, TZRVCLImageCollectionType ACollectionType) {
  // A collection without a provider could answer nothing, one of a type beside the two has no place: both are
  // refused before a GUID is handed out.
  if (!ALink) throw EArgumentException("TZRVCLImageLink.AddLink(). No image provider.");
  // Also keeps the type a valid index into the two entries of FBuiltInIDs.
  if (ACollectionType > iltCustom) throw EArgumentException("TZRVCLImageLink.AddLink(). Unknown collection type.");
  FLinks->Lock();
  struct TUnlock {
    TZRList<TGUID, ZRPtr<IZRVCLImageRequest>> &L;
    ~TUnlock() { L.Unlock(); }
  } unlock{*FLinks};
  // The iltCustom entry is never written, so a custom registration reads an empty GUID here and
  // goes on to a new one.
  TGUID id = FBuiltInIDs[ACollectionType];
  if (!id.IsEmpty()) {
    // The GUID can be known but not listed, after RemoveLink. Registering again then reuses it,
    // and users who stored it reach the new provider.
    const int32_t i = FLinks->IndexOf(id);
    if (i >= 0)
      FLinks->SetObject(i, ALink);
    else
      FLinks->AddObject(id, ALink);
    return id;
  }
  id = NewGUID();
  FLinks->AddObject(id, ALink);
  if (ACollectionType != iltCustom) FBuiltInIDs[ACollectionType] = id;
  return id;
}

// An unknown GUID is ignored. FBuiltInIDs is left alone, so the basic collection keeps its GUID
// while it has no provider.
void TZRVCLImageLink::RemoveLink(const TGUID &ACollectionID) {
  TZRLockGuard lock(*FLinks);
  const int32_t i = FLinks->IndexOf(ACollectionID);
  if (i >= 0) FLinks->Delete(i);
}

// Hands out a reference of its own, so the provider can be called after the lookup even if another
// thread removes its collection meanwhile.
ZRPtr<IZRVCLImageRequest> TZRVCLImageLink::FindProvider(const TGUID &ACollectionID) {
  ZRPtr<IZRVCLImageRequest> provider;
  FLinks->TryGetObject(ACollectionID, provider);
  return provider;
}

TBitmap *TZRVCLImageLink::RequestImage(const TGUID &ACollectionID, const std::string &AImageName) {
  // A provider may let go of the link it is asked by: the link lives until its request is over.
  const ZRPtr<TZRVCLImageLink> self(this);
  ZRPtr<IZRVCLImageRequest> provider = FindProvider(ACollectionID);
  if (!provider) throw EZRVCLImageLinkException("TZRVCLImageLink.RequestImage(). Collection not found.");
  TBitmap *bitmap = provider->GetBitmap(AImageName);
  if (!bitmap) throw EZRVCLImageLinkException("TZRVCLImageLink.RequestImage(). Image " + AImageName + " not found.");
  return bitmap;
}

int32_t TZRVCLImageLink::TextureFromPixels(const TWICImage &AImage, TZRDirectX *ADirectX, D3DPOOL ATargetPool,
                                           D3DFORMAT ATargetFormat) {
  int32_t w = 0, h = 0;
  std::vector<uint32_t> pixels;
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  if (!mgr || !AImage.ConvertToBGRA(MaxPictureSide(), w, h, pixels)) return -1;
  int32_t id = -1;
  // Level count 0 with automatic mipmaps asks for the whole chain; only level 0 is filled below
  // and the smaller levels are derived from it.
  if (FAILED(mgr->CreateTexture(ADirectX, uint32_t(w), uint32_t(h), 0, D3DUSAGE_AUTOGENMIPMAP, ATargetFormat,
                                ATargetPool, id)) ||
      id < 0) {
    mgr->DeleteTexture(id);
    return -1;
  }
  ZRPtr<IDirect3DTexture9> texture;
  {
    // The record is read under the manager's lock, and the reference taken there keeps the texture
    // alive once the lock is gone.
    TZRLockGuard lock(*mgr);
    if (PZRDirectXTexture rec = mgr->GetTexture(id)) texture = rec->Texture;
  }
  D3DLOCKED_RECT locked{};
  if (!texture || FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD))) {
    mgr->DeleteTexture(id);
    return -1;
  }
  // Rows are copied singly because the pitch may exceed the row: with w = 100 a row is 400 bytes,
  // and at a pitch of 512 row 2 starts at byte 1024.
  const bool fits = locked.pBits && locked.Pitch >= w * 4;
  if (fits)
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(static_cast<uint8_t *>(locked.pBits) + size_t(y) * size_t(locked.Pitch),
                  pixels.data() + size_t(y) * size_t(w), size_t(w) * 4);
  // Unlocked on both outcomes, before the texture is either returned or deleted.
  texture->UnlockRect(0);
  if (fits) return id;
  // The texture holds no picture: it goes, and the caller takes the fall-back.
  mgr->DeleteTexture(id);
  return -1;
}

int32_t TZRVCLImageLink::RequestTexture(const TGUID &ACollectionID, const std::string &AImageName,
                                        TZRDirectX *ADirectX, D3DPOOL ATargetPool, D3DFORMAT ATargetFormat) {
  // A provider may let go of the link it is asked by: the link lives until its request is over.
  const ZRPtr<TZRVCLImageLink> self(this);
  ZRPtr<IZRVCLImageRequest> provider = FindProvider(ACollectionID);
  if (!provider) throw EZRVCLImageLinkException(kCollectionNotFound);
  ZRPtr<TWICImage> image = provider->GetWICImage(AImageName);
  // The picture is checked before the format, so a wrong name is reported as such even when the
  // format is unsupported too.
  if (!image || image->Empty())
    throw EZRVCLImageLinkException("TZRVCLImageLink.RequestTexture(). Image " + AImageName + " not found.");
  if (ATargetFormat != D3DFMT_A8R8G8B8)
    throw EZRVCLImageLinkException("TZRVCLImageLink.RequestTexture(). Unsupported input format.");
  int32_t id = TextureFromPixels(*image, ADirectX, ATargetPool, ATargetFormat);
  if (id >= 0) return id;

  // The picture's encoded form through the resource manager, which keeps its own copy of the bytes for a
  // re-creation.
  TMemoryStream stream;
  const std::vector<uint8_t> bytes = image->SaveToBytes();
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  // Writing left the position at the end; the manager has to read from the first byte.
  stream.SetPosition(0);
  // The id is still -1 here and stays so without a manager. The call's own result is not looked
  // at: the id alone decides below.
  if (TZRDirectXResourceMgr *mgr = DirectXResourceMgr)
    mgr->CreateTextureFromStream(ADirectX, &stream, 0, 0, 0, 0, ATargetFormat, ATargetPool, id);
  if (id == -1)
    throw EZRVCLImageLinkException("TZRVCLImageLink.RequestTexture(). Failed to create texture. Image: " + AImageName);
  return id;
}

int32_t TZRVCLImageLink::RequestTexture(const std::string &AImageName, TZRDirectX *ADirectX, D3DPOOL ATargetPool,
                                        D3DFORMAT ATargetFormat) {
  return RequestTexture(iltBasic, AImageName, ADirectX, ATargetPool, ATargetFormat);
}

int32_t TZRVCLImageLink::RequestTexture(TZRVCLImageCollectionType ACollectionType, const std::string &AImageName,
                                        TZRDirectX *ADirectX, D3DPOOL ATargetPool, D3DFORMAT ATargetFormat) {
  // With no basic provider ever registered this passes the empty GUID, which ends in the
  // "Collection not found" exception.
  return RequestTexture(BuiltInCollectionID(ACollectionType), AImageName, ADirectX, ATargetPool, ATargetFormat);
}

// Gives the empty GUID for iltCustom, and for iltBasic until its first registration; after
// RemoveLink the basic GUID is still returned.
TGUID TZRVCLImageLink::BuiltInCollectionID(TZRVCLImageCollectionType AType) {
  // A type beside the two has no built-in collection (and a request of it finds none).
  if (AType > iltCustom) return TGUID{};
  TZRLockGuard lock(*FLinks);
  return FBuiltInIDs[AType];
}

// ---- The process-wide link -------------------------------------------------------------------------------------

namespace {

std::mutex gLinkLock;
// Never destroyed at exit; ReleaseVCLImageLink lets go of the link.
ZRPtr<IZRVCLImageLink> &Link() {
  static auto *link = new ZRPtr<IZRVCLImageLink>();
  return *link;
}

void ReplaceLink(ZRPtr<IZRVCLImageLink> ANew) {
  // Declared before the guard and so destroyed after it: the old link is released with the mutex
  // free. Otherwise a destructor that came back to VCLImageLink would deadlock, as the mutex is
  // not recursive.
  ZRPtr<IZRVCLImageLink> previous;
  std::lock_guard<std::mutex> g(gLinkLock);
  previous = std::exchange(Link(), std::move(ANew));
}

} // namespace

// The returned reference is copied under the mutex, so a caller's link outlives a replacement. A
// link made again after a release starts with no collections and will hand out new GUIDs.
ZRPtr<IZRVCLImageLink> VCLImageLink() {
  std::lock_guard<std::mutex> g(gLinkLock);
  ZRPtr<IZRVCLImageLink> &link = Link();
  if (!link) link = ZRPtr<IZRVCLImageLink>(new TZRVCLImageLink());
  return link;
}

// Collections registered with the previous link are not carried over.
void UseDummyImageLink() { ReplaceLink(ZRPtr<IZRVCLImageLink>(new TZRVCLDummyImageLink())); }

void ReleaseVCLImageLink() { ReplaceLink(nullptr); }
