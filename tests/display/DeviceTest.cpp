/*
 * Builds TZRDirectX devices and checks what they report, what reaches the Direct3D device under
 * them, and which outside hooks they call. A test first sets the surroundings (monitors,
 * VideoFeatures, hooks, font and log scopes) and then calls NewDevice, because creation already
 * reads them. The hooks write into one global record, which the fixture clears before each test.
 * Fonts, textures and surfaces are followed through the shared resource manager by integer id, so
 * their records can still be examined after the device that made them is gone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "DisplayTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace device_test {
using namespace DisplayTest;

namespace {

// Reads the state back from the Direct3D device, not from the wrapper's remembered values. If the
// query writes nothing, the result stays 0xFFFFFFFF, which matches no value expected in these
// tests, so a failed read cannot pass for FALSE or 0.
DWORD RenderState(TZRDirectX &ADevice, D3DRENDERSTATETYPE AState) {
  DWORD v = 0xFFFFFFFF;
  ADevice.D3DDevice()->GetRenderState(AState, &v);
  return v;
}

// Reads sampler 0 only, with the same 0xFFFFFFFF marker for a query that writes nothing.
DWORD SamplerState(TZRDirectX &ADevice, D3DSAMPLERSTATETYPE AState) {
  DWORD v = 0xFFFFFFFF;
  ADevice.D3DDevice()->GetSamplerState(0, AState, &v);
  return v;
}

// Hooks of the units that are not part of this engine layer, counted.
struct THookCounts {
  std::atomic<int> ProcessorsMade{0}, ProcessorsFreed{0}, DecoderDevices{0}, Branding{0}, Global{0};
  // Argument of the latest branding call; it means something only once Branding has been counted.
  bool LastLoadTextures = false;
  // Every surface format a processor was requested for, in order, refused ones included.
  std::vector<D3DFORMAT> ProcessorSurfaceFormats;
};
// Global so that the hook lambdas, which capture nothing, can reach it.
THookCounts gHooks;
// Only its address is used, as a non-null processor handle. Nothing here reads through that
// pointer, and the free hook ignores its argument.
int gProcessorToken;

// The flag is a static so the lambda can read it without a capture. It is assigned on a separate
// line because a static's initialiser would run on the first call only. Hooks handed out earlier
// share the flag, so a later call changes their answer too.
TZRDirectXHooks CountingHooks(bool AAcceptYV12) {
  TZRDirectXHooks h;
  static bool acceptYV12;
  acceptYV12 = AAcceptYV12;
  h.CreateVideoProcessor = [](IDirect3DDevice9 *, D3DFORMAT, D3DFORMAT ASurfaceFormat) -> TZRDXVAVideoProcessor * {
    // Recorded before the format check, so a refused request still shows up in the list.
    gHooks.ProcessorSurfaceFormats.push_back(ASurfaceFormat);
    // This adapter's processor takes YUY2 sources (and YV12 when asked to).
    if (ASurfaceFormat != D3DFMT_YUY2 && !(acceptYV12 && ASurfaceFormat == D3DFMT_YV12)) return nullptr;
    ++gHooks.ProcessorsMade;
    return reinterpret_cast<TZRDXVAVideoProcessor *>(&gProcessorToken);
  };
  h.FreeVideoProcessor = [](TZRDXVAVideoProcessor *) { ++gHooks.ProcessorsFreed; };
  h.CreateGPUDecoderDevice = [](int32_t, IDirect3D9 *, IDirect3DDevice9 *ADevice) -> ZRPtr<IInterface> {
    if (!ADevice) return nullptr;
    ++gHooks.DecoderDevices;
    return ZRPtr<IInterface>(new TInterfacedObject());
  };
  h.LoadBrandingTextures = [](TZRDirectX &, bool ALoadTextures) {
    ++gHooks.Branding;
    gHooks.LastLoadTextures = ALoadTextures;
  };
  h.LoadGlobalTextures = [](TZRDirectX &) { ++gHooks.Global; };
  return h;
}

class DeviceTest : public TEngineTest {
protected:
  void SetUp() override {
    TEngineTest::SetUp();
    // The counts outlive a single test, so each test starts them from zero. LastLoadTextures keeps
    // its old value.
    gHooks.ProcessorsMade = gHooks.ProcessorsFreed = gHooks.DecoderDevices = gHooks.Branding = gHooks.Global = 0;
    gHooks.ProcessorSurfaceFormats.clear();
  }
};

TEST_F(DeviceTest, CreatesAValidDeviceCoveringEveryMonitor) {
  // Neither monitor is largest both ways: 1920x1200 and 2560x1080 give a 2560x1200 back buffer, a
  // size that copying either monitor could not produce.
  SoftD3D9::SetMonitors({{"\\\\.\\DISPLAY1", 0, 0, 1920, 1200, true}, {"\\\\.\\DISPLAY2", 1920, 0, 2560, 1080, false}});
  // Must exist before NewDevice, since the device makes its glyph-cache font during creation and
  // Made is checked for it below.
  TFastFontScope fonts;
  SetDirectXHooks(CountingHooks(false));
  auto device = NewDevice();
  ASSERT_TRUE(device->Valid()) << device->Errors();
  EXPECT_EQ(device->Errors(), "");
  EXPECT_EQ(device->Name(), "DirectX0");
  EXPECT_EQ(device->GetReferenceCount(), 1);
  EXPECT_FALSE(device->IsD3DEx());
  EXPECT_EQ(device->TargetMonitorHandle(), "\\\\.\\DISPLAY1");
  // The width of one monitor and the height of the other.
  EXPECT_EQ(device->PresentParameters().BackBufferWidth, 2560u);
  EXPECT_EQ(device->PresentParameters().BackBufferHeight, 1200u);
  EXPECT_EQ(device->PresentParameters().Flags, 0u);
  const D3DSURFACE_DESC bb = DescOf(device->BackBuffer());
  EXPECT_EQ(bb.Width, 2560u);
  EXPECT_EQ(bb.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(device->DefaultViewPort().Width, 2560u);
  EXPECT_EQ(device->Circle().size(), 21u);

  // Both fonts live in the resource manager; the glyph-cache font is the default and the map and write font.
  EXPECT_GE(device->DirectXFont(), 0);
  ASSERT_GE(device->DefaultFont(), 0);
  EXPECT_EQ(device->MapFontID(), device->DefaultFont());
  EXPECT_EQ(device->WriteFont(), device->DefaultFont());
  // Stops the test here if the count is wrong, because the next line indexes Made[0].
  ASSERT_EQ(fonts.Made.size(), 1u);
  EXPECT_EQ(fonts.Made[0]->Height, 15);
  EXPECT_EQ(Mgr().GetFont(device->DirectXFont())->Weight, 700u);
  EXPECT_EQ(Mgr().GetFont(device->DefaultFont())->Weight, 900u);

  // The texture units were asked once each, with the textures switch.
  EXPECT_EQ(gHooks.Branding, 1);
  EXPECT_TRUE(gHooks.LastLoadTextures);
  EXPECT_EQ(gHooks.Global, 1);

  // Default states: no depth, no lighting, linear filtering, the whole back buffer.
  EXPECT_EQ(RenderState(*device, D3DRS_ZENABLE), DWORD(D3DZB_FALSE));
  EXPECT_EQ(RenderState(*device, D3DRS_ZWRITEENABLE), DWORD(FALSE));
  EXPECT_EQ(RenderState(*device, D3DRS_ZFUNC), DWORD(D3DCMP_LESSEQUAL));
  EXPECT_EQ(RenderState(*device, D3DRS_LIGHTING), DWORD(FALSE));
  EXPECT_EQ(SamplerState(*device, D3DSAMP_MAGFILTER), DWORD(D3DTEXF_LINEAR));
  EXPECT_EQ(SamplerState(*device, D3DSAMP_MINFILTER), DWORD(D3DTEXF_LINEAR));
  // Zeroed first, so a failed GetViewport would leave a height of 0 and fail the check.
  D3DVIEWPORT9 vp{};
  device->D3DDevice()->GetViewport(&vp);
  EXPECT_EQ(vp.Height, 1200u);

  // Remembered render-state values, nothing sent.
  EXPECT_EQ(device->DeviceProperties().FDestBlend, uint32_t(D3DBLEND_DESTCOLOR));
  EXPECT_EQ(device->DeviceProperties().FAlphaFunc, uint32_t(D3DCMP_GREATER));
  EXPECT_EQ(device->DeviceProperties().FTextureAddressMode, uint32_t(D3DTADDRESS_WRAP));
}

// A failed creation still yields a usable object: Valid is false, the reasons are gathered as
// bulleted lines, and D3DDevice is null. The later calls show that such an object can still be
// queried.
TEST_F(DeviceTest, CreationFailuresAreCollectedNotRaised) {
  struct Case {
    const char *Name;
    bool NoDirect3D;
    HRESULT CreateDevice;
    std::string Errors;
  } cases[] = {
      {"no Direct3D", true, S_OK, "\r\n  \xE2\x80\xA2 Cannot create Direct3D."},
      {"device refused", false, D3DERR_NOTAVAILABLE, "\r\n  \xE2\x80\xA2 Cannot create Direct3D. (D3DERR_NOTAVAILABLE)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeDirect3DScope fake;
    fake.Fake->CreateDeviceResult = c.CreateDevice;
    // An empty pointer from the factory is the missing Direct3D case. There is then no object to
    // call CreateDevice on, so that row's S_OK plays no part.
    if (c.NoDirect3D) SetDirect3DFactory([](bool) { return ZRPtr<IDirect3D9>(); });
    auto device = NewDevice();
    EXPECT_FALSE(device->Valid());
    EXPECT_EQ(device->Errors(), c.Errors);
    std::string formatted = c.Errors;
    // Each error starts with CR LF, two spaces, a three-byte UTF-8 bullet and a space. Erasing 6
    // bytes from offset 2 removes 2 + 3 + 1 and leaves the line break followed by the text.
    formatted.erase(2, 6);
    EXPECT_EQ(device->FormattedErrors(), formatted);
    EXPECT_EQ(device->D3DDevice(), nullptr);
    EXPECT_EQ(device->TestLost(), dxNoReset);
    // A device that was never made was never lost: nothing to ask, nothing to reset.
    EXPECT_FALSE(device->IsDirectXLost());
  }
}

// Valid needs more than a working Direct3D device: with ClientCanMonitoring off it is false,
// although the device exists and no error was collected.
TEST_F(DeviceTest, WithoutMonitoringTheDeviceIsCompleteButInvalid) {
  VideoFeatures.ClientCanMonitoring = false;
  auto device = NewDevice();
  EXPECT_FALSE(device->Valid());
  EXPECT_EQ(device->Errors(), "");
  EXPECT_NE(device->D3DDevice(), nullptr);
}

TEST_F(DeviceTest, Direct3D9ExDeviceWhenAvailable) {
  SoftD3D9::SetDirect3D9ExAvailable(true);
  VideoFeatures.D3D9ExSupported = true;
  // Opened before NewDevice so that the line logged during creation is caught.
  TDebugLog log;
  auto device = NewDevice();
  EXPECT_TRUE(device->IsD3DEx());
  EXPECT_EQ(log.Matching("[DirectX] Using IDirect3DDevice9Ex").size(), 1u);
}

TEST_F(DeviceTest, RenderStateSetters) {
  auto device = NewDevice();
  device->SetAlphaTest(true);
  EXPECT_EQ(RenderState(*device, D3DRS_ALPHABLENDENABLE), DWORD(TRUE));
  EXPECT_EQ(RenderState(*device, D3DRS_SRCBLEND), DWORD(D3DBLEND_SRCALPHA));
  EXPECT_EQ(RenderState(*device, D3DRS_DESTBLEND), DWORD(D3DBLEND_INVSRCALPHA));
  EXPECT_EQ(RenderState(*device, D3DRS_ALPHATESTENABLE), DWORD(TRUE));
  // With the reference at 17, D3DCMP_GREATER lets alpha 18 and above through; D3DCMP_GREATEREQUAL,
  // set further down, also admits 17.
  EXPECT_EQ(RenderState(*device, D3DRS_ALPHAREF), 17u);
  EXPECT_EQ(RenderState(*device, D3DRS_ALPHAFUNC), DWORD(D3DCMP_GREATER));
  device->SetAlphaTest(false);
  EXPECT_EQ(RenderState(*device, D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
  EXPECT_EQ(RenderState(*device, D3DRS_ALPHATESTENABLE), DWORD(FALSE));
  // Blending does not touch the remembered destination blend.
  EXPECT_EQ(device->DeviceProperties().FDestBlend, uint32_t(D3DBLEND_DESTCOLOR));

  device->SetAlphaFunc(D3DCMP_GREATEREQUAL);
  // Switching the test on again must send the function chosen through SetAlphaFunc, not go back to
  // D3DCMP_GREATER.
  device->SetAlphaTest(true);
  EXPECT_EQ(RenderState(*device, D3DRS_ALPHAFUNC), DWORD(D3DCMP_GREATEREQUAL));
  // Comes after SetAlphaTest(true), which itself writes D3DBLEND_INVSRCALPHA to the destination
  // blend and would overwrite this value.
  device->SetDestBlend(D3DBLEND_ONE);
  device->SetBlendOp(D3DBLENDOP_MAX);
  EXPECT_EQ(RenderState(*device, D3DRS_DESTBLEND), DWORD(D3DBLEND_ONE));
  EXPECT_EQ(RenderState(*device, D3DRS_BLENDOP), DWORD(D3DBLENDOP_MAX));
  EXPECT_EQ(device->DeviceProperties().FBlendOp, uint32_t(D3DBLENDOP_MAX));
  device->SetTextureAddressMode(D3DTADDRESS_CLAMP);
  EXPECT_EQ(SamplerState(*device, D3DSAMP_ADDRESSU), DWORD(D3DTADDRESS_CLAMP));
  EXPECT_EQ(SamplerState(*device, D3DSAMP_ADDRESSV), DWORD(D3DTADDRESS_CLAMP));
  device->SetFilter(false);
  EXPECT_EQ(SamplerState(*device, D3DSAMP_MINFILTER), DWORD(D3DTEXF_POINT));

  int32_t id = -1;
  ASSERT_EQ(Mgr().CreateTexture(device.get(), 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id), D3D_OK);
  // GetTexture adds a reference to what it returns; the smart pointer gives it back. An empty
  // result means nothing is bound to stage 0.
  auto bound = [&] {
    ZRPtr<IDirect3DBaseTexture9> t;
    device->D3DDevice()->GetTexture(0, t.ReleaseAndGetAddressOf());
    return t;
  };
  device->SetTexture(id);
  EXPECT_TRUE(bound());
  device->SetTexture(-1);
  EXPECT_FALSE(bound());
  // Binds a real texture again first. Otherwise the stage would already be empty and the unknown
  // id below would prove nothing.
  device->SetTexture(id);
  device->SetTexture(id + 100);
  EXPECT_FALSE(bound());
}

// Writes each device event to a log it does not own. The device keeps the listener's address, so
// the listener and its log must stay in place until the device is destroyed, which logs one more
// entry. The tests therefore declare them before the device.
struct TListener {
  std::vector<std::string> *Log;
  std::string Name;
  void Lost(TZRDirectX *) { Log->push_back(Name + ".lost"); }
  void Reset(TZRDirectX *) { Log->push_back(Name + ".reset"); }
  void Destroyed(TZRDirectX *) { Log->push_back(Name + ".destroy"); }
  // std::to_string prints six decimals, so a scale of 1.5 is logged as 1.500000.
  void Scale(TZRDirectX *, double AScale) { Log->push_back(Name + ".scale " + std::to_string(AScale)); }
  void Register(TZRDirectX &ADevice) {
    ADevice.RegisterDeviceEvent(MakeDeviceEvent<&TListener::Destroyed>(this), MakeDeviceEvent<&TListener::Lost>(this),
                                MakeDeviceEvent<&TListener::Reset>(this), MakeScaleEvent<&TListener::Scale>(this));
  }
  void UnRegister(TZRDirectX &ADevice) {
    ADevice.UnRegisterDeviceEvent(MakeDeviceEvent<&TListener::Destroyed>(this),
                                  MakeDeviceEvent<&TListener::Lost>(this), MakeDeviceEvent<&TListener::Reset>(this),
                                  MakeScaleEvent<&TListener::Scale>(this));
  }
};

TEST_F(DeviceTest, EventRegistrationsAreMatchedByMethodAndObject) {
  std::vector<std::string> log;
  TListener a{&log, "a"}, b{&log, "b"};
  auto device = NewDevice();
  a.Register(*device);
  a.Register(*device);
  b.Register(*device);
  // Registering twice makes two entries and each removal takes one: a, a, b becomes a, b here,
  // then a once b is removed. Both listeners use the same methods, so only the object pointer
  // tells their entries apart.
  a.UnRegister(*device);
  ASSERT_EQ(device->DeviceEvents().size(), 2u);
  b.UnRegister(*device);
  ASSERT_EQ(device->DeviceEvents().size(), 1u);
  EXPECT_EQ(device->DeviceEvents()[0].OnLost.Data, &a);
  // Unknown handlers change nothing; an empty entry is skipped.
  b.UnRegister(*device);
  device->RegisterDeviceEvent({}, {}, {}, {});
  EXPECT_EQ(device->DeviceEvents().size(), 2u);
  // Two entries are left, a's and the empty one, and the log gains a single line.
  device.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"a.destroy"}));
}

TEST_F(DeviceTest, ScaleChangesRebuildTheCacheAndTheFonts) {
  TFastFontScope fonts;
  std::vector<std::string> log;
  TListener a{&log, "a"};
  auto device = NewDevice();
  a.Register(*device);
  int32_t small = -1;
  ASSERT_EQ(Mgr().CreateFastFont(device.get(), 14, 0, 400, 0, FALSE, 1, 0, 0, 0, u"Arial", ifc256, small), S_OK);
  // Drops the fonts made at creation and just above, so Made holds only those rebuilt by a scale
  // change.
  fonts.Made.clear();

  device->UpdateScaleFactor(1.0);
  // A difference of 1e-13 counts as no change, so neither listeners nor fonts are touched.
  device->UpdateScaleFactor(1.0 + 1e-13);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(fonts.Made.empty());

  device->UpdateScaleFactor(1.5);
  EXPECT_EQ(device->ScaleCache()[10], 15.0);
  EXPECT_EQ(log, (std::vector<std::string>{"a.scale 1.500000"}));
  // 15 x 1.5 = 22.5 and 14 x 1.5 = 21: halves go to the even neighbour.
  std::vector<int32_t> heights;
  for (auto &f : fonts.Made) heights.push_back(f->Height);
  EXPECT_EQ(heights, (std::vector<int32_t>{22, 21}));
  // The id stays valid across the rebuild; its record now points to the new font object.
  EXPECT_EQ(Mgr().GetFont(small)->FastFont.Get(), fonts.Made[1].Get());

  fonts.Made.clear();
  // Heights are worked out from the original 15 and 14, not from the 22 and 21 of the previous
  // scale, which would give about 27 and 26.
  device->UpdateScaleFactor(1.25);
  heights.clear();
  for (auto &f : fonts.Made) heights.push_back(f->Height);
  EXPECT_EQ(heights, (std::vector<int32_t>{19, 18})); // 18.75 and 17.5
}

TEST_F(DeviceTest, NestedLockLeavesTheSectionFree) {
  auto device = NewDevice();
  device->Lock();
  device->Lock();
  EXPECT_EQ(device->LockedResource(), 2);
  device->UnLock();
  device->UnLock();
  EXPECT_EQ(device->LockedResource(), 0);
  // A second thread is needed because the owning thread could re-enter a section it still held. If
  // one level were left locked, this thread would block and join would not return.
  std::thread other([&] {
    device->Lock();
    device->UnLock();
  });
  other.join();
}

TEST_F(DeviceTest, VideoProcessorFollowsTheImageFormatAndTheSwitch) {
  SetDirectXHooks(CountingHooks(false));
  struct Case {
    TZRPixelFormat Format;
    bool Disabled;
    bool Available;
    // Format the processor hook should be asked for; 0 means it should not be called at all.
    D3DFORMAT Asked;
  } cases[] = {
      {zrpfYUY2, false, true, D3DFMT_YUY2},
      {zrpfYV12, false, false, D3DFMT_YV12}, // the processor refuses YV12 sources
      {zrpfBGRX, false, false, 0},
      {zrpfYUY2, true, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Format);
    gHooks.ProcessorSurfaceFormats.clear();
    VideoFeatures.ImageFormat = c.Format;
    DisableDXVAVideoProcessor = c.Disabled;
    // Counts run on across the rows, so each row compares differences.
    const int freedBefore = gHooks.ProcessorsFreed, madeBefore = gHooks.ProcessorsMade;
    {
      // The inner scope destroys the device before the freed count is read.
      auto device = NewDevice();
      EXPECT_EQ(device->IsYUVColorCorrectionAvailable(), c.Available);
    }
    // Every processor made is freed with its device; rows that made none compare 0 with 0.
    EXPECT_EQ(gHooks.ProcessorsFreed - freedBefore, gHooks.ProcessorsMade - madeBefore);
    if (c.Asked)
      EXPECT_EQ(gHooks.ProcessorSurfaceFormats, std::vector<D3DFORMAT>{c.Asked});
    else
      EXPECT_TRUE(gHooks.ProcessorSurfaceFormats.empty());
  }
}

TEST_F(DeviceTest, QueriesOfTheAdapter) {
  SetDirectXHooks(CountingHooks(false));
  auto device = NewDevice();
  EXPECT_FALSE(device->GPUDecoderDevice());
  EXPECT_TRUE(device->InitHWDecodeSupport());
  EXPECT_TRUE(device->GPUDecoderDevice());
  EXPECT_EQ(device->PixelShaderVesrion(), 0u);
  EXPECT_STREQ(device->GetAdapterID(0).DeviceName, "\\\\.\\DISPLAY1");

  SoftD3D9::SetVideoMemory(256u << 20, 100u << 20);
  // Shifting by 20 turns MiB into bytes: the answer is the 100 MiB free, not the 256 MiB total.
  EXPECT_EQ(device->GetAvailVideoMemory(), int64_t(100) << 20);
  SoftD3D9::SetVideoMemory(256u << 20, 100u << 20, false);
  EXPECT_EQ(device->GetAvailVideoMemory(), 0);
  SoftD3D9::SetVideoMemory(512u << 20, 512u << 20);

  // The hooks are replaced while the device lives, so InitHWDecodeSupport must look them up at
  // call time. Without a decoder hook it fails and also lets go of the decoder device obtained
  // earlier.
  SetDirectXHooks(TZRDirectXHooks{});
  EXPECT_FALSE(device->InitHWDecodeSupport());
  EXPECT_FALSE(device->GPUDecoderDevice());
}

TEST_F(DeviceTest, FontCachesAreSavedByRecordIndex) {
  TFastFontScope fonts;
  auto device = NewDevice();
  // Two directory levels, with the upper one removed first, so saving has to create the missing
  // parent as well.
  const std::string dir = (std::filesystem::temp_directory_path() / "korvane-font-caches" / "nested").string();
  std::filesystem::remove_all(std::filesystem::path(dir).parent_path());
  device->DebugSaveFontCaches(dir);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  ASSERT_EQ(fonts.Made.size(), 1u);
  ASSERT_EQ(fonts.Made[0]->Saved.size(), 1u);
  EXPECT_EQ(fonts.Made[0]->Saved[0], dir + "/Cache-" + std::to_string(device->DefaultFont()));
  std::filesystem::remove_all(std::filesystem::path(dir).parent_path());
}

TEST_F(DeviceTest, DestructionReleasesTheDevicesResources) {
  auto device = NewDevice();
  // A second device sharing the manager shows that destruction picks out resources by owner.
  auto other = NewDevice("other");
  int32_t mine = -1, theirs = -1, rt = -1;
  Mgr().CreateTexture(device.get(), 8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, mine);
  Mgr().CreateRenderTarget(device.get(), 8, 8, D3DFMT_X8R8G8B8, 0, 0, FALSE, rt);
  Mgr().CreateTexture(other.get(), 8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, theirs);
  // Counted after both devices exist, so the difference below comes from the destruction alone.
  const int32_t fonts = Mgr().FontCount();
  device.reset();
  // The record can still be read by id after release and is marked Deleted.
  EXPECT_TRUE(Mgr().GetTexture(mine)->Deleted);
  EXPECT_TRUE(Mgr().GetSurface(rt)->Deleted);
  EXPECT_FALSE(Mgr().GetTexture(theirs)->Deleted);
  // Deleted records are left out of the count, so the other device's texture is the one remaining.
  EXPECT_EQ(Mgr().TextureCount(), 1);
  EXPECT_EQ(Mgr().FontCount(), fonts - 1); // the D3DX font of the destroyed device
}

} // namespace

} // namespace device_test
