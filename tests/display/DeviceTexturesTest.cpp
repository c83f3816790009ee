// The fixed textures of a device, installed by the display engine's start-up list: status textures (with
// and without ALoadTextures), branding textures from a zrdtool-made store, and the global textures of the
// dummy and the real image link. The device's constructor never raises for a missing picture.
#include <gtest/gtest.h>

#include <filesystem>

#include "BrandingTestUtil.h"
#include "display/ZRClientOEMHandler.h"
#include "display/ZRDirectXTextures.h"
#include "display/ZRDisplayRegistration.h"
#include "display/ZRDisplayUtils.h"
#include "display/ZRVCLImageLink.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace device_textures_test {
using namespace BrandingTest;
using namespace DisplayTest;

namespace {

// Tests here make TZRDirectX devices on the software engine and look up the texture IDs they
// publish in the resource manager. The constructor takes in both the branding store and the image
// link, so a test sets those up before it makes a device. Facts and Texels then turn an ID into
// size, levels, format, pool or pixels. An ID of 0 means the texture was not asked for, and -1
// that it was asked for but could not be made. TProvider serves the real image link with a single
// picture, to show what a missing one does to the constructor.
class TProvider : public TInterfacedObject, public IZRVCLImageRequest {
public:
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRVCLImageRequest)
  ZRPtr<TWICImage> GetWICImage(const std::string &AName) override {
    // The name must match exactly. Other names get null, which the link turns into the "not found"
    // exception the broken-link test waits for.
    return AName == "Stop" ? ZRPtr<TWICImage>(new TWICImage(2, 2, std::vector<uint32_t>(4, 0xFFFF0000))) : nullptr;
  }
  // Null for every name, so GetWICImage is the only way to a picture here.
  TBitmap *GetBitmap(const std::string &) override { return nullptr; }

protected:
  // Protected, so instances cannot live on the stack or be deleted by hand; their lifetime goes by
  // references.
  ~TProvider() override = default;
};

// The defaults are also what Facts returns for an ID without a texture. Judge that case by size or
// format, because D3DPOOL_DEFAULT is a real pool as well.
struct TTextureFacts {
  UINT Width = 0, Height = 0, Levels = 0;
  D3DFORMAT Format = D3DFMT_UNKNOWN;
  D3DPOOL Pool = D3DPOOL_DEFAULT;
};

class DeviceTexturesTest : public TEngineTest {
protected:
  void SetUp() override {
    KeyDir();
    TEngineTest::SetUp();
    // A process-wide switch; the base TearDown sets it back to false.
    DisableDXVAVideoProcessor = true;
    // The fixed textures hang on the start-up list, so this has to come before a test makes a
    // device.
    RegisterDisplayUnits();
    FDir = MakeTempFolder();
    SetDataFolder(FDir + "/Data");
    // Created up front because tests write ClientData.zre into it.
    std::filesystem::create_directories(FDir + "/Data");
  }
  // Devices made in a test body are locals and are gone by now. The handler and the link are
  // released while the engine still exists, since the base TearDown destroys it.
  void TearDown() override {
    FreeClientOEMHandler();
    ReleaseVCLImageLink();
    SetDataFolder("");
    TEngineTest::TearDown();
  }
  std::unique_ptr<TZRDirectX> MakeDevice(bool ALoadTextures) {
    auto device = std::make_unique<TZRDirectX>(nullptr, 0, "DirectX0", true, 0, 0, false, ALoadTextures);
    // An expectation rather than an assertion, so an invalid device is still returned and the test
    // goes on with Errors in its output.
    EXPECT_TRUE(device->Valid()) << device->Errors();
    return device;
  }
  // Returns values, so the result stays usable after the device is gone. Pool comes from the
  // manager's record, the rest from the texture itself.
  TTextureFacts Facts(int32_t AID) {
    TTextureFacts f;
    PZRDirectXTexture rec = Mgr().GetTexture(AID);
    if (!rec || !rec->Texture) return f;
    D3DSURFACE_DESC d{};
    rec->Texture->GetLevelDesc(0, &d);
    return TTextureFacts{d.Width, d.Height, rec->Texture->GetLevelCount(), d.Format, rec->Pool};
  }
  // Level 0 of a managed texture, rows from the top.
  std::vector<uint32_t> Texels(int32_t AID) {
    // Stays empty when the ID has no record or the lock is refused, so callers check the size
    // before they index.
    std::vector<uint32_t> r;
    PZRDirectXTexture rec = Mgr().GetTexture(AID);
    D3DSURFACE_DESC d{};
    D3DLOCKED_RECT lr{};
    if (!rec || FAILED(rec->Texture->GetLevelDesc(0, &d)) ||
        FAILED(rec->Texture->LockRect(0, &lr, nullptr, D3DLOCK_READONLY)))
      return r;
    // Rows are stepped by Pitch in bytes, which may be more than Width * 4; only x counts in whole
    // pixels.
    for (UINT y = 0; y < d.Height; ++y)
      for (UINT x = 0; x < d.Width; ++x)
        r.push_back(reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(lr.pBits) + y * lr.Pitch)[x]);
    rec->Texture->UnlockRect(0);
    return r;
  }
  std::string FDir;
};

// Soft expectations, so one wrong texture shows all its wrong fields at once, with AWhat naming
// it. The pool is checked separately where it matters.
void ExpectFacts(const TTextureFacts &AFacts, UINT AWidth, UINT AHeight, UINT ALevels, D3DFORMAT AFormat,
                 const char *AWhat) {
  EXPECT_EQ(AFacts.Width, AWidth) << AWhat;
  EXPECT_EQ(AFacts.Height, AHeight) << AWhat;
  EXPECT_EQ(AFacts.Levels, ALevels) << AWhat;
  EXPECT_EQ(AFacts.Format, AFormat) << AWhat;
}

TEST_F(DeviceTexturesTest, WithoutLoadTexturesOnlyThePrivacyAndOutOfDateTexturesAreMade) {
  UseDummyImageLink();
  // The store does hold "Trash", so the zero TrashID below shows that the picture was left alone,
  // not that it was lacking.
  BuildBrandingFile(Json::array({Item("Pictures", "ZRData", Json::array({Picture("Trash", ".bmp", MakeBmp(4, 4, 0xFF000000))}))}),
                    FDir + "/Data/ClientData.zre");
  TDebugLog log;
  auto device = MakeDevice(false);
  // Three levels are 256, 128 and 64; a full chain down to 1 x 1 would have nine.
  ExpectFacts(Facts(device->PrivacyZoneTextureID()), 256, 256, 3, D3DFMT_X8R8G8B8, "privacy");
  ExpectFacts(Facts(device->ObsoleteTextureID()), 512, 64, 1, D3DFMT_A8R8G8B8, "out of date");
  ExpectFacts(Facts(device->PrevHObsoleteTextureID()), 512, 64, 1, D3DFMT_A8R8G8B8, "wide out of date");
  ExpectFacts(Facts(device->PrevVObsoleteTextureID()), 512, 128, 1, D3DFMT_A8R8G8B8, "tall out of date");
  EXPECT_EQ(Facts(device->PrivacyZoneTextureID()).Pool, D3DPOOL_MANAGED);
  for (int32_t id : {device->CameraWaitForTextureID(), device->CameraNoDataTextureID(), device->CameraNoImageTextureID(),
                     device->CameraLostTextureID(), device->ServerLostTextureID(), device->KorvaneTextureID(),
                     device->EPTZStatusID(), device->DPTZStatusID(), device->RunningManID(),
                     device->ReducedFPSStatusID(), device->RecordingStatusID(), device->PeopleID(), device->TrashID(),
                     device->TrafficStripeTextureID(), device->QVMPanelLogoID()})
    EXPECT_EQ(id, 0);
  EXPECT_EQ(device->QVMPanelLogoSize(), (TSize{0, 0}));
  // The dummy link gives no picture, quietly.
  EXPECT_EQ(device->GlobalTextures(), (TZRGlobalTextureList{-1, -1, -1}));
  EXPECT_TRUE(log.Matching("Global texture").empty());
}

TEST_F(DeviceTexturesTest, BrandingTexturesComeFromTheStore) {
  UseDummyImageLink();
  BuildBrandingFile(
      Json::array({Item("Pictures", "ZRData",
                        Json::array({Picture("CompanyLogo", ".bmp", MakeBmp(64, 16, 0xFF0000FF)),
                                     Picture("EPTZIcon", ".ico", MakeIco({Icon32(16, 16, std::vector<uint32_t>(256, 0xFF00FF00))})),
                                     Picture("people", ".jpg", MakeJpeg(100, 60, 9, 9, 9)),
                                     Picture("TrafficStripePattern", ".dds", MakeDds(8, 8, 0xFF808080)),
                                     Picture("QVMPanelLogo", ".jpg", MakeJpeg(20, 10, 200, 200, 200)),
                                     Picture("RecordingStatus", ".bmp", {'B', 'M', 1, 2, 3})}))}),
      FDir + "/branding.zre");
  LoadClientOEMHandler(FDir + "/branding.zre");

  // Features are read while a device is made, so they are set before each MakeDevice. The same 64
  // x 16 logo becomes 32 x 32 here and keeps its size for the second device.
  AvailableFeatures = ZRAllFeatures & ~zfMultipleLayouts;
  auto device = MakeDevice(true);
  ExpectFacts(Facts(device->KorvaneTextureID()), 32, 32, 1, D3DFMT_X8R8G8B8, "logo without multiple layouts");
  EXPECT_EQ(Facts(device->KorvaneTextureID()).Pool, D3DPOOL_DEFAULT);
  // An icon file is no texture picture: the manager leaves -1.
  EXPECT_EQ(device->EPTZStatusID(), -1);
  // The texture does not take the picture's size: 100 x 60 ends as 256 x 256, and the 8 x 8
  // stripes below as 40 x 40.
  ExpectFacts(Facts(device->PeopleID()), 256, 256, 1, D3DFMT_A8R8G8B8, "people");
  ExpectFacts(Facts(device->TrafficStripeTextureID()), 40, 40, 1, D3DFMT_A8R8G8B8, "stripes");
  // 20 x 10 rounded up to 32 x 16, with the whole chain down to 1 x 1.
  ExpectFacts(Facts(device->QVMPanelLogoID()), 32, 16, 6, D3DFMT_A8R8G8B8, "panel logo");
  // The picture's own size is kept beside the rounded texture, so a user can tell which part
  // belongs to the picture.
  EXPECT_EQ(device->QVMPanelLogoSize(), (TSize{20, 10}));
  // Pictures the store lacks, and one that is damaged.
  for (int32_t id : {device->DPTZStatusID(), device->RunningManID(), device->ReducedFPSStatusID(),
                     device->RecordingStatusID(), device->TrashID()})
    EXPECT_EQ(id, -1);

  AvailableFeatures = ZRAllFeatures;
  auto layouts = MakeDevice(true);
  ExpectFacts(Facts(layouts->KorvaneTextureID()), 64, 16, 1, D3DFMT_X8R8G8B8, "logo with multiple layouts");
  // The mask drops the X byte, which carries no colour. FirstTexel is used because Texels cannot
  // lock a default-pool texture, the pool seen for the logo above.
  EXPECT_EQ(FirstTexel(Mgr().GetTexture(layouts->KorvaneTextureID())->Texture.Get()) & 0xFFFFFF, 0x0000FFu);
}

TEST_F(DeviceTexturesTest, StatusTexturesCanBeReadOnTheirBackgrounds) {
  UseDummyImageLink();
  auto device = MakeDevice(true);
  ExpectFacts(Facts(device->CameraWaitForTextureID()), 512, 512, 3, D3DFMT_X8R8G8B8, "waiting");
  ExpectFacts(Facts(device->CameraNoDataTextureID()), 512, 512, 3, D3DFMT_X8R8G8B8, "no data");
  ExpectFacts(Facts(device->CameraNoImageTextureID()), 512, 512, 3, D3DFMT_X8R8G8B8, "no image");
  ExpectFacts(Facts(device->CameraLostTextureID()), 512, 64, 1, D3DFMT_A8R8G8B8, "camera lost");
  ExpectFacts(Facts(device->ServerLostTextureID()), 512, 64, 1, D3DFMT_A8R8G8B8, "server lost");

  // The default status colours: a dark background with light text on it.
  const std::vector<uint32_t> noData = Texels(device->CameraNoDataTextureID());
  // Asserted, because the next line indexes the first texel.
  ASSERT_EQ(noData.size(), 512u * 512u);
  EXPECT_EQ(noData[0] & 0xFFFFFF, uint32_t(StatusBackColor));
  size_t light = 0;
  // Adds one for a texel whose three channels all exceed 0xC0, which leaves out dim glyph edges
  // blended with the background.
  for (uint32_t t : noData) light += ((t >> 16) & 0xFF) > 0xC0 && ((t >> 8) & 0xFF) > 0xC0 && (t & 0xFF) > 0xC0;
  EXPECT_GT(light, 500u) << "the text shows in the status text colour";

  // Camera lost: the 0x202020 background is translucent (alpha 225), the red text opaque.
  const std::vector<uint32_t> lost = Texels(device->CameraLostTextureID());
  ASSERT_EQ(lost.size(), 512u * 64u);
  EXPECT_EQ(lost[0], 0xE1202020u);
  size_t red = 0;
  // Full alpha rules out the translucent background, and low green tells red from light text.
  for (uint32_t t : lost) red += (t >> 24) == 0xFF && ((t >> 16) & 0xFF) > 0xC0 && ((t >> 8) & 0xFF) < 0x40;
  EXPECT_GT(red, 200u);
  // The silver "Out of date" text.
  size_t silver = 0;
  // An unreadable texture would give no texels, a count of zero and so a failure below.
  for (uint32_t t : Texels(device->ObsoleteTextureID())) silver += (t & 0xFFFFFF) == 0xC0C0C0;
  EXPECT_GT(silver, 100u);

  // The device manager's devices have their own.
  DirectXManager->CreateDirectX(0, nullptr, false);
  TZRDirectX *managed = DirectXManager->GetDirectXByMonitorIndex(0);
  PZRDirectXTexture managedNoData = Mgr().GetTexture(managed->CameraNoDataTextureID());
  ASSERT_TRUE(managedNoData);
  // The record names its owner, which shows that the texture is not shared with the device made
  // above.
  EXPECT_EQ(managedNoData->DirectX, managed);
  ExpectFacts(Facts(managed->CameraNoDataTextureID()), 512, 512, 3, D3DFMT_X8R8G8B8, "no data on the manager's device");
}

TEST_F(DeviceTexturesTest, ABrokenStoreNeverStopsTheDeviceButAPictureTheLinkLacksDoes) {
  // A store that cannot be decrypted: the device is made without branding textures.
  BuildBrandingFile(Json::array({Item("Pictures", "ZRData",
                                      Json::array({Picture("CompanyLogo", ".bmp", MakeBmp(2, 2, 0xFF000000))}))}),
                    FDir + "/foreign.zre", OtherKeyDir());
  LoadClientOEMHandler(FDir + "/foreign.zre");
  UseDummyImageLink();
  TDialogCapture dialogs;
  std::unique_ptr<TZRDirectX> device;
  ASSERT_NO_THROW(device = MakeDevice(true));
  EXPECT_TRUE(device->Valid());
  EXPECT_TRUE(dialogs.Texts.empty());
  EXPECT_EQ(device->KorvaneTextureID(), -1);
  EXPECT_EQ(device->PeopleID(), -1);
  // Freed before the link is swapped and the counts are taken, so its textures do not raise the
  // baseline.
  device.reset();

  // A real link whose provider has only "Stop": its exception for "Jump_WhenAppear" leaves the constructor,
  // and nothing of the half-made device stays with the resource manager.
  ReleaseVCLImageLink();
  ZRPtr<TProvider> provider = new TProvider();
  VCLImageLink()->AddLink(provider, iltBasic);
  const int32_t textures = Mgr().TextureCount(), fonts = Mgr().FontCount();
  try {
    // When a constructor throws, C++ does not run the object's destructor. What was already
    // registered must be undone on the way out, and the unchanged counts below prove that.
    TZRDirectX failed(nullptr, 0, "DirectX0", true, 0, 0, false, true);
    ADD_FAILURE() << "the device was made";
  } catch (const EZRVCLImageLinkException &e) {
    EXPECT_EQ(std::string(e.what()), "TZRVCLImageLink.RequestTexture(). Image Jump_WhenAppear not found.");
  }
  EXPECT_EQ(Mgr().TextureCount(), textures);
  EXPECT_EQ(Mgr().FontCount(), fonts);
}

TEST_F(DeviceTexturesTest, BrandingPicturesBeyondTheTextureLimitAreNotDecoded) {
  UseDummyImageLink();
  BuildBrandingFile(Json::array({Item("Pictures", "ZRData",
                                      Json::array({Picture("people", ".png", PngFileBytes(300, 10)),
                                                   Picture("Trash", ".png", PngFileBytes(16, 16))}))}),
                    FDir + "/Data/ClientData.zre");
  // Set after SetUp, which fills VideoFeatures afresh, and before the device that obeys it. The
  // 300 x 10 picture breaks the limit by its width alone, while 16 x 16 fits.
  VideoFeatures.MaxTextureSize = Point(256, 256);
  TDebugLog log;
  auto device = MakeDevice(true);
  EXPECT_EQ(device->PeopleID(), -1);
  // A refused picture does not hold up the others.
  ExpectFacts(Facts(device->TrashID()), 32, 32, 1, D3DFMT_A8R8G8B8, "trash");
  EXPECT_EQ(log.Matching("Branding picture \"people\"").size(), 1u);
}

} // namespace

} // namespace device_textures_test
