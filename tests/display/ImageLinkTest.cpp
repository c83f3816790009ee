// The image link: collections and their GUIDs, textures made from provider pictures (pixels or PNG, JPEG and
// BMP bytes) on the direct path and through the resource manager, the link's exceptions, and the dummy link.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "BrandingTestUtil.h"
#include "display/ZRVCLImageLink.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace image_link_test {
using namespace BrandingTest;
using namespace DisplayTest;

namespace {

class TFakeProvider : public TInterfacedObject, public IZRVCLImageRequest {
public:
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRVCLImageRequest)
  std::map<std::string, ZRPtr<TWICImage>> Images;
  std::map<std::string, TBitmap *> Bitmaps;
  ZRPtr<TWICImage> GetWICImage(const std::string &AName) override {
    auto it = Images.find(AName);
    return it == Images.end() ? nullptr : it->second;
  }
  TBitmap *GetBitmap(const std::string &AName) override {
    auto it = Bitmaps.find(AName);
    return it == Bitmaps.end() ? nullptr : it->second;
  }

protected:
  ~TFakeProvider() override = default;
};

class ImageLinkTest : public TEngineTest {
protected:
  void SetUp() override {
    TEngineTest::SetUp();
    Device = NewDevice();
    ASSERT_TRUE(Device->Valid()) << Device->Errors();
    Link = new TZRVCLImageLink();
    Provider = new TFakeProvider();
  }
  void TearDown() override {
    Link = nullptr;
    Device.reset();
    ReleaseVCLImageLink();
    TEngineTest::TearDown();
  }
  // The message of the link's exception, or "" when the request succeeded.
  std::string RequestError(const std::string &AName, D3DPOOL APool = D3DPOOL_MANAGED,
                           D3DFORMAT AFormat = D3DFMT_A8R8G8B8) {
    try {
      Link->RequestTexture(AName, Device.get(), APool, AFormat);
    } catch (const EZRVCLImageLinkException &e) {
      return e.what();
    }
    return "";
  }
  // Level 0 of a lockable texture, rows from the top.
  std::vector<uint32_t> Texels(int32_t AID, int AWidth, int AHeight) {
    std::vector<uint32_t> r;
    PZRDirectXTexture rec = Mgr().GetTexture(AID);
    D3DLOCKED_RECT lr{};
    if (!rec || FAILED(rec->Texture->LockRect(0, &lr, nullptr, D3DLOCK_READONLY))) return r;
    for (int y = 0; y < AHeight; ++y)
      for (int x = 0; x < AWidth; ++x)
        r.push_back(reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(lr.pBits) + y * lr.Pitch)[x]);
    rec->Texture->UnlockRect(0);
    return r;
  }
  std::unique_ptr<TZRDirectX> Device;
  ZRPtr<IZRVCLImageLink> Link;
  ZRPtr<TFakeProvider> Provider;
};

TEST_F(ImageLinkTest, CollectionsKeepTheirGUIDs) {
  EXPECT_EQ(RequestError("Stop"), "TZRVCLImageLink.RequestTexture(). Collection not found.");
  EXPECT_TRUE(Link->BuiltInCollectionID(iltBasic).IsEmpty());

  ZRPtr<TFakeProvider> second = new TFakeProvider();
  second->Images["Stop"] = new TWICImage(1, 1, {0xFF00FF00});
  const TGUID basic = Link->AddLink(Provider, iltBasic);
  EXPECT_FALSE(basic.IsEmpty());
  EXPECT_EQ(Link->BuiltInCollectionID(iltBasic), basic);
  EXPECT_EQ(Link->AddLink(second, iltBasic), basic);
  EXPECT_EQ(RequestError("Stop"), "") << "the second provider replaced the first";
  EXPECT_EQ(Provider->RefCount(), 1) << "the replaced provider is released";
  // A request by type asks that type's own collection: the custom type has none.
  EXPECT_GE(Link->RequestTexture(iltBasic, "Stop", Device.get(), D3DPOOL_MANAGED, D3DFMT_A8R8G8B8), 0);
  try {
    Link->RequestTexture(iltCustom, "Stop", Device.get(), D3DPOOL_MANAGED, D3DFMT_A8R8G8B8);
    ADD_FAILURE() << "the custom type served from the basic collection";
  } catch (const EZRVCLImageLinkException &e) {
    EXPECT_STREQ(e.what(), "TZRVCLImageLink.RequestTexture(). Collection not found.");
  }

  const TGUID custom1 = Link->AddLink(Provider, iltCustom), custom2 = Link->AddLink(Provider, iltCustom);
  EXPECT_NE(custom1, custom2);
  EXPECT_NE(custom1, basic);
  EXPECT_TRUE(Link->BuiltInCollectionID(iltCustom).IsEmpty());

  // A type beyond the two has no built-in collection: nothing is registered under it and nothing is served.
  for (const auto type : {TZRVCLImageCollectionType(2), TZRVCLImageCollectionType(255)}) {
    SCOPED_TRACE(int(type));
    EXPECT_TRUE(Link->BuiltInCollectionID(type).IsEmpty());
    EXPECT_THROW(Link->AddLink(Provider, type), EArgumentException);
    EXPECT_TRUE(Link->BuiltInCollectionID(type).IsEmpty());
    EXPECT_THROW(Link->RequestTexture(type, "Stop", Device.get(), D3DPOOL_MANAGED, D3DFMT_A8R8G8B8),
                 EZRVCLImageLinkException);
  }
  EXPECT_EQ(Link->BuiltInCollectionID(iltBasic), basic);

  // A removed basic collection comes back under its GUID.
  Link->RemoveLink(basic);
  EXPECT_EQ(RequestError("Stop"), "TZRVCLImageLink.RequestTexture(). Collection not found.");
  EXPECT_EQ(Link->AddLink(second, iltBasic), basic);
  EXPECT_EQ(RequestError("Stop"), "");

  TBitmap bitmap(2, 2);
  second->Bitmaps["Icon"] = &bitmap;
  EXPECT_EQ(Link->RequestImage(basic, "Icon"), &bitmap);
  EXPECT_THROW(Link->RequestImage(basic, "None"), EZRVCLImageLinkException);
  try {
    Link->RequestImage(TGUID{}, "Icon");
    ADD_FAILURE();
  } catch (const EZRVCLImageLinkException &e) {
    EXPECT_STREQ(e.what(), "TZRVCLImageLink.RequestImage(). Collection not found.");
  }
}

TEST_F(ImageLinkTest, RequestsThatCannotBeServedRaise) {
  Link->AddLink(Provider, iltBasic);
  Provider->Images["Empty"] = new TWICImage();
  Provider->Images["Garbage"] = new TWICImage(std::vector<uint8_t>{'n', 'o', 'p', 'e'});
  Provider->Images["Mismatch"] = new TWICImage(2, 2, {0xFF000000});
  Provider->Images["Good"] = new TWICImage(1, 1, {0xFF000000});
  EXPECT_EQ(RequestError("Stop"), "TZRVCLImageLink.RequestTexture(). Image Stop not found.");
  EXPECT_EQ(RequestError("Empty"), "TZRVCLImageLink.RequestTexture(). Image Empty not found.");
  EXPECT_EQ(RequestError("Good", D3DPOOL_MANAGED, D3DFMT_X8R8G8B8),
            "TZRVCLImageLink.RequestTexture(). Unsupported input format.");
  const int32_t before = Mgr().TextureCount();
  EXPECT_EQ(RequestError("Garbage"), "TZRVCLImageLink.RequestTexture(). Failed to create texture. Image: Garbage");
  EXPECT_EQ(RequestError("Mismatch"), "TZRVCLImageLink.RequestTexture(). Failed to create texture. Image: Mismatch");
  EXPECT_EQ(Mgr().TextureCount(), before) << "no texture is left behind";
}

TEST_F(ImageLinkTest, TexturesCarryTheProvidersPixels) {
  Link->AddLink(Provider, iltBasic);
  const std::vector<uint32_t> pixels = {0xFF102030, 0x80405060, 0x00708090, 0xFFFFFFFF, 0xFF000000, 0x01020304};
  std::vector<uint8_t> bmp = MakeBmp(3, 2, 0xFF123456);
  Provider->Images["Pixels"] = new TWICImage(3, 2, pixels);
  Provider->Images["Png"] = new TWICImage(PngFileBytes(3, 2, pixels));
  Provider->Images["Bmp"] = new TWICImage(bmp);
  Provider->Images["Jpeg"] = new TWICImage(MakeJpeg(3, 2, 255, 255, 255));

  for (const char *name : {"Pixels", "Png"}) {
    const int32_t id = Link->RequestTexture(name, Device.get(), D3DPOOL_MANAGED, D3DFMT_A8R8G8B8);
    ASSERT_GE(id, 0) << name;
    PZRDirectXTexture rec = Mgr().GetTexture(id);
    D3DSURFACE_DESC desc{};
    rec->Texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 3u) << name;
    EXPECT_EQ(desc.Height, 2u) << name;
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8) << name;
    EXPECT_EQ(rec->Usage, D3DUSAGE_AUTOGENMIPMAP) << name;
    EXPECT_EQ(rec->Levels, 0u) << name << ": a full mip chain";
    EXPECT_EQ(Texels(id, 3, 2), pixels) << name;
  }
  const int32_t bmpID = Link->RequestTexture("Bmp", Device.get(), D3DPOOL_MANAGED, D3DFMT_A8R8G8B8);
  EXPECT_EQ(Texels(bmpID, 3, 2), std::vector<uint32_t>(6, 0xFF123456));
  const int32_t jpegID = Link->RequestTexture("Jpeg", Device.get(), D3DPOOL_MANAGED, D3DFMT_A8R8G8B8);
  for (uint32_t t : Texels(jpegID, 3, 2)) EXPECT_GE(t & 0xFF, 0xFCu);

  // A default-pool texture cannot be filled directly here, so the resource manager makes it from the
  // picture's encoded form (for pixels, a BMP file of them).
  const int32_t defaultID = Link->RequestTexture("Pixels", Device.get(), D3DPOOL_DEFAULT, D3DFMT_A8R8G8B8);
  ASSERT_GE(defaultID, 0);
  EXPECT_EQ(Mgr().GetTexture(defaultID)->Location, LOCATION_MEMORY);
  D3DSURFACE_DESC defaultDesc{};
  Mgr().GetTexture(defaultID)->Texture->GetLevelDesc(0, &defaultDesc);
  EXPECT_EQ(defaultDesc.Pool, D3DPOOL_DEFAULT) << "made in the pool asked for";
  EXPECT_EQ(FirstTexel(Mgr().GetTexture(defaultID)->Texture.Get()) & 0xFFFFFF, 0x102030u);
}

// A direct copy that cannot be made (the new texture's lock fails, answers no pointer, or a pitch shorter than
// a row): the texture made for it goes, and the picture comes through the resource manager's decoder instead.
TEST_F(ImageLinkTest, ADirectCopyThatDoesNotFitFallsBack) {
  TFakeDirect3DScope fake;
  fake.Fake->WrapDevices = true;
  // Small and without the device's own textures: only the request's textures go through the wrapper.
  auto device = std::make_unique<TZRDirectX>(nullptr, 0, "wrapped", false, 64, 64, false, false);
  ASSERT_TRUE(device->Valid());
  TOutOfMemoryDevice &wrapped = *fake.Fake->LastWrapped;
  Link->AddLink(Provider, iltBasic);
  // Sides of powers of two, which the decoder keeps.
  const std::vector<uint32_t> pixels = {0xFF102030, 0xFF405060, 0xFF708090, 0xFFFFFFFF,
                                        0xFF000000, 0xFF020304, 0xFFA0B0C0, 0xFF0A0B0C};
  Provider->Images["Pixels"] = new TWICImage(4, 2, pixels);
  for (TOddLock kind : {TOddLock::Fails, TOddLock::NoPointer, TOddLock::ShortPitch}) {
    SCOPED_TRACE(int(kind));
    wrapped.OddLock = kind;
    wrapped.OddLocks = 1;
    const int32_t before = Mgr().TextureCount();
    int32_t id = Link->RequestTexture("Pixels", device.get(), D3DPOOL_MANAGED, D3DFMT_A8R8G8B8);
    EXPECT_EQ(wrapped.OddLocks, 0) << "the direct path was tried";
    PZRDirectXTexture rec = Mgr().GetTexture(id);
    ASSERT_NE(rec, nullptr);
    EXPECT_FALSE(rec->Deleted);
    EXPECT_EQ(rec->Location, LOCATION_MEMORY);
    EXPECT_EQ(Texels(id, 4, 2), pixels);
    // One texture a request: the one of the direct path did not stay behind.
    EXPECT_EQ(Mgr().TextureCount(), before + 1);
    Mgr().DeleteTexture(id);
  }
  device.reset();
}

TEST_F(ImageLinkTest, ProviderPicturesBeyondTheTextureLimitAreNotDecoded) {
  Link->AddLink(Provider, iltBasic);
  VideoFeatures.MaxTextureSize = Point(4, 4);
  std::vector<uint8_t> png = PngFileBytes(5, 1, std::vector<uint32_t>(5, 0xFF000000));
  int32_t w = 0, h = 0;
  std::vector<uint32_t> px;
  auto converts = [&](ZRPtr<TWICImage> AImage, int32_t AMaxSide) { return AImage->ConvertToBGRA(AMaxSide, w, h, px); };
  EXPECT_FALSE(converts(new TWICImage(png), 4));
  EXPECT_TRUE(converts(new TWICImage(png), 5));
  EXPECT_FALSE(converts(new TWICImage(5, 1, std::vector<uint32_t>(5)), 4));
  // Sizes whose product passes 32 bits, over one pixel.
  EXPECT_FALSE(converts(new TWICImage(0x10000, 0x10000, std::vector<uint32_t>(1)), 0x7FFFFFFF));

  // Through the link: a picture within the limit is filled directly, one beyond it goes to the resource
  // manager's own decoder, which has the device's limit.
  Provider->Images["Small"] = new TWICImage(PngFileBytes(4, 1, std::vector<uint32_t>(4, 0xFF000000)));
  Provider->Images["Wide"] = new TWICImage(png);
  const int32_t small = Link->RequestTexture("Small", Device.get(), D3DPOOL_MANAGED, D3DFMT_A8R8G8B8);
  const int32_t wide = Link->RequestTexture("Wide", Device.get(), D3DPOOL_MANAGED, D3DFMT_A8R8G8B8);
  EXPECT_EQ(Mgr().GetTexture(small)->Location, LOCATION_RESOURCE);
  EXPECT_EQ(Mgr().GetTexture(wide)->Location, LOCATION_MEMORY);
}

TEST_F(ImageLinkTest, TheDummyLinkAnswersNothing) {
  EXPECT_NE(dynamic_cast<TZRVCLImageLink *>(VCLImageLink().Get()), nullptr) << "the real link until replaced";
  UseDummyImageLink();
  ZRPtr<IZRVCLImageLink> dummy = VCLImageLink();
  EXPECT_NE(dynamic_cast<TZRVCLDummyImageLink *>(dummy.Get()), nullptr);
  EXPECT_TRUE(dummy->AddLink(Provider, iltBasic).IsEmpty());
  EXPECT_TRUE(dummy->BuiltInCollectionID(iltBasic).IsEmpty());
  EXPECT_EQ(dummy->RequestTexture("Stop", Device.get(), D3DPOOL_MANAGED, D3DFMT_A8R8G8B8), -1);
  EXPECT_EQ(dummy->RequestTexture(iltCustom, "Stop", Device.get(), D3DPOOL_MANAGED, D3DFMT_X8R8G8B8), -1);
  EXPECT_EQ(dummy->RequestImage(TGUID{}, "Stop"), nullptr);
  EXPECT_EQ(Provider->RefCount(), 1) << "the dummy keeps no provider";
}

// A provider whose picture request runs a hook first.
class THookedProvider : public TFakeProvider {
public:
  std::function<void()> OnRequest;
  ZRPtr<TWICImage> GetWICImage(const std::string &AName) override {
    if (OnRequest) OnRequest();
    return TFakeProvider::GetWICImage(AName);
  }

protected:
  ~THookedProvider() override = default;
};

// Providers are the caller's code the link calls: one that raises, one that calls back into the link (another
// request, a collection added and its own removed), and one that lets go of the link it is asked by. The link
// returns soundly each time: the provider's exception reaches the caller with no texture made, the request
// answers its texture, and a link let go of lives until its request is over.
TEST_F(ImageLinkTest, ProvidersThatRaiseCallBackOrLetGoOfTheLink) {
  auto picture = [] { return ZRPtr<TWICImage>(new TWICImage(2, 2, {0xFF112233, 0xFF445566, 0xFF778899, 0xFFAABBCC})); };
  for (const char *kind : {"raises", "calls back", "lets go"}) {
    SCOPED_TRACE(kind);
    ZRPtr<THookedProvider> provider = new THookedProvider();
    provider->Images["Stop"] = picture();
    provider->Images["Jump"] = picture();
    ZRPtr<IZRVCLImageLink> link = new TZRVCLImageLink();
    const TGUID id = link->AddLink(ZRPtr<IZRVCLImageRequest>(provider), iltBasic);
    IZRVCLImageLink *raw = link.Get();
    const int32_t textures = Mgr().TextureCount();
    int32_t inner = -1;
    bool once = false;
    const std::string k = kind;
    provider->OnRequest = [&] {
      if (std::exchange(once, true)) return;
      if (k == "raises") throw Exception("the provider failed");
      if (k == "calls back") {
        inner = raw->RequestTexture("Jump", Device.get(), D3DPOOL_MANAGED, D3DFMT_A8R8G8B8);
        raw->AddLink(ZRPtr<IZRVCLImageRequest>(new TFakeProvider()), iltCustom);
        raw->RemoveLink(id);
      }
      if (k == "lets go") {
        raw->RemoveLink(id);
        link = nullptr; // the last reference to the link
      }
    };
    int32_t texture = -1;
    std::string error;
    try {
      texture = raw->RequestTexture("Stop", Device.get(), D3DPOOL_MANAGED, D3DFMT_A8R8G8B8);
    } catch (const Exception &e) {
      error = e.what();
    }
    if (k == "raises") {
      EXPECT_EQ(error, "the provider failed");
      EXPECT_EQ(Mgr().TextureCount(), textures);
      EXPECT_EQ(link->BuiltInCollectionID(iltBasic), id);
      continue;
    }
    EXPECT_EQ(error, "");
    ASSERT_GE(texture, 0);
    EXPECT_EQ(Texels(texture, 2, 2)[3], 0xFFAABBCCu);
    if (k == "calls back") {
      EXPECT_GE(inner, 0);
      EXPECT_NE(inner, texture);
      EXPECT_THROW(link->RequestTexture("Stop", Device.get(), D3DPOOL_MANAGED, D3DFMT_A8R8G8B8),
                   EZRVCLImageLinkException);
    } else {
      EXPECT_FALSE(link);
    }
  }
}

} // namespace

} // namespace image_link_test
