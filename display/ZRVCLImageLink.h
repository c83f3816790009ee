// The image link: the display engine's one door to named pictures that the host program provides (icons,
// markers, menu images). Providers register image collections under GUIDs; users ask for a picture by
// collection and name, as a bitmap or as a texture of the resource manager.
//
// One process-wide link (VCLImageLink) starts as the real link, TZRVCLImageLink, made on first use. The codec
// replaces it at start by the dummy link (UseDummyImageLink), which answers every request with no picture,
// so inside the codec every named texture is -1 and its users draw without it.
//
// Providers hand a TWICImage: in place of the platform's imaging object, either a 32-bit picture (ARGB rows
// from the top) or the bytes of a PNG, JPEG or BMP file. Provider pictures are outside input: their sizes
// are checked against the texture limit before they are decoded.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "lists/ZRKeyedList.h"
#include "lists/ZRList.h"
#include "platform/d3d9/D3D9.h"
#include "platform/text/Graphics.h"
#include "platform/win/Guid.h"
#include "platform/win/Interface.h"

class TZRDirectX;

ZR_DECLARE_EXCEPTION(EZRVCLImageLinkException, Exception);

enum TZRVCLImageCollectionType : uint8_t { iltBasic, iltCustom };

// A provider's picture: 32-bit pixels, or the encoded bytes of a picture file.
class TWICImage : public TInterfacedObject {
public:
  TWICImage() = default;
  // AWidth x AHeight ARGB values, row by row from the top.
  TWICImage(int32_t AWidth, int32_t AHeight, std::vector<uint32_t> APixels);
  // A PNG, JPEG or BMP file.
  explicit TWICImage(std::vector<uint8_t> AEncoded);

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  const std::vector<uint32_t> &Pixels() const { return FPixels; }
  const std::vector<uint8_t> &Encoded() const { return FEncoded; }
  // Neither pixels nor file bytes (the platform's "no bitmap").
  bool Empty() const { return FPixels.empty() && FEncoded.empty(); }
  // The picture as 32-bit BGRA pixels (the format converter's work); false for bytes that do not decode,
  // pixels that do not match the size, or a picture beyond AMaxSide on either axis.
  bool ConvertToBGRA(int32_t AMaxSide, int32_t &AWidth, int32_t &AHeight, std::vector<uint32_t> &APixels) const;
  // The picture in an encoded form: its own file bytes, or a BMP file of its pixels.
  std::vector<uint8_t> SaveToBytes() const;

protected:
  ~TWICImage() override = default;

private:
  int32_t FWidth = 0, FHeight = 0;
  std::vector<uint32_t> FPixels;
  std::vector<uint8_t> FEncoded;
};

class IZRVCLImageRequest : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{9820F003-3983-4524-B908-95C6EEFF60D4}");
  // The picture of that name, or nil.
  virtual ZRPtr<TWICImage> GetWICImage(const std::string &AImageName) = 0;
  // The bitmap of that name, or nil; the provider owns it.
  virtual TBitmap *GetBitmap(const std::string &AImageName) = 0;
};

class IZRVCLImageLink : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{0E5E7987-A89D-4ABC-9CC4-F85F70F133DD}");
  virtual TGUID AddLink(const ZRPtr<IZRVCLImageRequest> &ALink, TZRVCLImageCollectionType ACollectionType) = 0;
  virtual void RemoveLink(const TGUID &ACollectionID) = 0;
  virtual TBitmap *RequestImage(const TGUID &ACollectionID, const std::string &AImageName) = 0;
  virtual int32_t RequestTexture(const TGUID &ACollectionID, const std::string &AImageName, TZRDirectX *ADirectX,
                                 D3DPOOL ATargetPool, D3DFORMAT ATargetFormat) = 0;
  virtual int32_t RequestTexture(const std::string &AImageName, TZRDirectX *ADirectX, D3DPOOL ATargetPool,
                                 D3DFORMAT ATargetFormat) = 0;
  virtual int32_t RequestTexture(TZRVCLImageCollectionType ACollectionType, const std::string &AImageName,
                                 TZRDirectX *ADirectX, D3DPOOL ATargetPool, D3DFORMAT ATargetFormat) = 0;
  virtual TGUID BuiltInCollectionID(TZRVCLImageCollectionType AType) = 0;
};

// The real link. Every failure raises EZRVCLImageLinkException; a texture it makes belongs to the caller.
class TZRVCLImageLink : public TInterfacedObject, public virtual IZRVCLImageLink {
public:
  TZRVCLImageLink();
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRVCLImageLink)

  // The basic collection has one GUID whose provider a second registration replaces; every custom
  // registration makes a new collection. A nil provider, or a type beside the two, is refused
  // (EArgumentException) and registers nothing.
  TGUID AddLink(const ZRPtr<IZRVCLImageRequest> &ALink, TZRVCLImageCollectionType ACollectionType) override;
  void RemoveLink(const TGUID &ACollectionID) override;
  TBitmap *RequestImage(const TGUID &ACollectionID, const std::string &AImageName) override;
  // A texture of the picture with a full mip chain, filled from its 32-bit pixels; when that cannot be done,
  // made by the resource manager from the picture's encoded form. Only D3DFMT_A8R8G8B8 is served.
  int32_t RequestTexture(const TGUID &ACollectionID, const std::string &AImageName, TZRDirectX *ADirectX,
                         D3DPOOL ATargetPool, D3DFORMAT ATargetFormat) override;
  int32_t RequestTexture(const std::string &AImageName, TZRDirectX *ADirectX, D3DPOOL ATargetPool,
                         D3DFORMAT ATargetFormat) override;
  int32_t RequestTexture(TZRVCLImageCollectionType ACollectionType, const std::string &AImageName,
                         TZRDirectX *ADirectX, D3DPOOL ATargetPool, D3DFORMAT ATargetFormat) override;
  TGUID BuiltInCollectionID(TZRVCLImageCollectionType AType) override;

protected:
  ~TZRVCLImageLink() override;

private:
  ZRPtr<IZRVCLImageRequest> FindProvider(const TGUID &ACollectionID);
  // The direct path: -1 when any of its steps fails (the texture made so far is deleted).
  int32_t TextureFromPixels(const TWICImage &AImage, TZRDirectX *ADirectX, D3DPOOL ATargetPool,
                            D3DFORMAT ATargetFormat);

  ZRPtr<TZRList<TGUID, ZRPtr<IZRVCLImageRequest>>> FLinks;
  TGUID FBuiltInIDs[2] = {};
};

// Answers every request with nothing: nil, -1 or the empty GUID. Never raises.
class TZRVCLDummyImageLink : public TInterfacedObject, public virtual IZRVCLImageLink {
public:
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRVCLImageLink)
  TGUID AddLink(const ZRPtr<IZRVCLImageRequest> &, TZRVCLImageCollectionType) override { return TGUID{}; }
  void RemoveLink(const TGUID &) override {}
  TBitmap *RequestImage(const TGUID &, const std::string &) override { return nullptr; }
  int32_t RequestTexture(const TGUID &, const std::string &, TZRDirectX *, D3DPOOL, D3DFORMAT) override { return -1; }
  int32_t RequestTexture(const std::string &, TZRDirectX *, D3DPOOL, D3DFORMAT) override { return -1; }
  int32_t RequestTexture(TZRVCLImageCollectionType, const std::string &, TZRDirectX *, D3DPOOL, D3DFORMAT) override {
    return -1;
  }
  TGUID BuiltInCollectionID(TZRVCLImageCollectionType) override { return TGUID{}; }

protected:
  ~TZRVCLDummyImageLink() override = default;
};

// The process-wide link: the real one, made on first use, until UseDummyImageLink replaces it.
ZRPtr<IZRVCLImageLink> VCLImageLink();
// Stores a new dummy link as the process-wide link, releasing the previous one.
void UseDummyImageLink();
// Releases the process-wide link (the unit's finalisation); the next use makes a real link again.
void ReleaseVCLImageLink();
