#include <gtest/gtest.h>

#include "DisplayTestUtil.h"
#include "tests/AllocFailure.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace manager_test {
using namespace DisplayTest;

namespace {

class ManagerTest : public TEngineTest {
protected:
  TZRDirectXManager &Manager() { return *DirectXManager; }
  void TwoMonitors() {
    SoftD3D9::SetMonitors(
        {{"\\\\.\\DISPLAY1", 0, 0, 1920, 1080, true}, {"\\\\.\\DISPLAY2", 1920, 0, 1280, 1024, false}});
  }
};

TEST_F(ManagerTest, OneDevicePerAdapterCountedByItsUsers) {
  Manager().CreateDirectX(0, nullptr, false);
  TZRDirectX *device = Manager().GetDirectXByMonitorIndex(0);
  EXPECT_EQ(device->Name(), "DirectX0");
  EXPECT_EQ(Manager().Primary(), device);
  EXPECT_TRUE(device->Valid());

  // Handing it out again resets a lost device first.
  SoftD3D9::LoseDevice(device->D3DDevice());
  Manager().CreateDirectX(0, nullptr, false);
  EXPECT_EQ(Manager().GetDirectXByMonitorIndex(0), device);
  EXPECT_EQ(Manager().Count(), 1);
  EXPECT_EQ(device->GetReferenceCount(), 2);
  EXPECT_EQ(device->D3DDevice()->TestCooperativeLevel(), D3D_OK);

  Manager().DeleteDirectX(0);
  EXPECT_EQ(Manager().Count(), 1);
  EXPECT_EQ(device->GetReferenceCount(), 1);
  Manager().DeleteDirectX(0);
  EXPECT_EQ(Manager().Count(), 0);
  // A freed device is never left as the primary one.
  EXPECT_EQ(Manager().Primary(), nullptr);
  Manager().DeleteDirectX(0); // nothing left: nothing happens
}

// A creation that runs out of memory anywhere either completes or leaves no device behind in the manager:
// the caller, told it failed, would never let go of it. An adapter without a monitor too (its device is
// stored, invalid).
TEST_F(ManagerTest, AFailedCreationLeavesNoDevice) {
  for (const int32_t adapter : {0, -15}) {
    SCOPED_TRACE(adapter);
    uint64_t raised = 0;
    test_support::ForEachAllocationFailure([&](uint64_t AN) {
      bool failed = false, hit = false;
      {
        test_support::TFailNthAllocation f(AN);
        try {
          Manager().CreateDirectX(adapter, nullptr, false);
        } catch (const std::bad_alloc &) {
          failed = true;
        }
        hit = f.Hit();
      }
      raised += failed;
      EXPECT_EQ(Manager().Count(), failed ? 0 : 1) << "allocation " << AN;
      while (Manager().Count() > 0) Manager().DeleteDirectX(adapter);
      return hit;
    });
    EXPECT_GT(raised, 0u);
  }
}

TEST_F(ManagerTest, LookupsOfMissingDevicesRaise) {
  Manager().CreateDirectX(0, nullptr, false);
  try {
    Manager().GetDirectXByMonitorIndex(1);
    FAIL() << "no exception";
  } catch (const Exception &E) {
    EXPECT_STREQ(E.what(), "DirectX not found");
  }
  EXPECT_THROW(Manager().UpdateScaleFactor(3, 2.0), Exception);
  EXPECT_THROW(GetGPUDecoderDeviceByMonitor(2), Exception);
  EXPECT_FALSE(GetGPUDecoderDeviceByMonitor(-1));
  EXPECT_FALSE(GetGPUDecoderDeviceByMonitor(0)); // no decoder device without its unit
  EXPECT_THROW(Manager().GetDirectXByControl(nullptr), Exception);
}

TEST_F(ManagerTest, DecoderDeviceOfTheMonitor) {
  TZRDirectXHooks hooks;
  hooks.CreateGPUDecoderDevice = [](int32_t, IDirect3D9 *, IDirect3DDevice9 *) -> ZRPtr<IInterface> {
    return ZRPtr<IInterface>(new TInterfacedObject());
  };
  SetDirectXHooks(hooks);
  Manager().CreateDirectX(0, nullptr, false);
  ZRPtr<IInterface> decoder = GetGPUDecoderDeviceByMonitor(0);
  ASSERT_TRUE(decoder);
  EXPECT_EQ(decoder.Get(), Manager().GetDirectXByMonitorIndex(0)->GPUDecoderDevice().Get());
}

TEST_F(ManagerTest, DevicesByControlAndPrimaryReplacement) {
  TwoMonitors();
  TCustomForm left(nullptr, Rect(100, 100, 500, 400)), right(nullptr, Rect(2000, 10, 2600, 500), 1.5);
  Manager().CreateDirectX(0, &left, false);
  Manager().CreateDirectX(1, &right, true);
  TZRDirectX *first = Manager().GetDirectXByMonitorIndex(0), *second = Manager().GetDirectXByMonitorIndex(1);
  EXPECT_EQ(Manager().Primary(), first);
  EXPECT_EQ(second->PresentParameters().Flags, DWORD(D3DPRESENTFLAG_LOCKABLE_BACKBUFFER));
  EXPECT_EQ(second->CurrentScale(), 1.5);
  EXPECT_EQ(Manager().GetDirectXByControl(&right), second);
  // A window mostly on the second monitor, and windows on no monitor at all (the nearest one counts, on
  // either side).
  TWinControl across(nullptr, Rect(1800, 0, 2400, 100)), away(nullptr, Rect(-900, 50, -500, 80)),
      beyond(nullptr, Rect(3500, 50, 3900, 80));
  EXPECT_EQ(Manager().GetDirectXByControl(&across), second);
  EXPECT_EQ(Manager().GetDirectXByControl(&away), first);
  EXPECT_EQ(Manager().GetDirectXByControl(&beyond), second);

  Manager().UpdateScaleFactor(0, 2.0);
  EXPECT_EQ(first->ScaleCache()[3], 6.0);

  // Deleting by control ignores the count and moves the primary to the first remaining device.
  first->AddRef();
  Manager().DeleteDirectX(&left);
  EXPECT_EQ(Manager().Count(), 1);
  EXPECT_EQ(Manager().Primary(), second);
  Manager().DeleteDirectX(&left);
  EXPECT_EQ(Manager().Count(), 1);
}

TEST_F(ManagerTest, DestroyingTheEngineWritesOutTheErrorRing) {
  FlushDirectXErrors();
  TDebugLog log;
  Manager().CreateDirectX(0, nullptr, false);
  for (int i = 0; i < 9; ++i) LogDirectXError(D3DERR_INVALIDCALL);
  EXPECT_TRUE(log.Matching("DirectX Error.").empty());
  DestroyDirectXEngine();
  EXPECT_EQ(DirectXManager, nullptr);
  EXPECT_EQ(DirectXResourceMgr, nullptr);
  EXPECT_EQ(log.Matching("DirectX Error.").size(), 9u);
  const auto lines = log.Lines();
  // The resource manager goes after the device manager.
  EXPECT_NE(lines.back().find("Resource Manager Destroyed"), std::string::npos);
  DestroyDirectXEngine(); // nothing left to free
}

// The engine ends in any state of memory: an allocation that fails while the device manager writes out the
// error ring ends the flush, not the process.
TEST_F(ManagerTest, DestroyingTheEngineSurvivesEveryFailedAllocation) {
  const uint64_t failed = test_support::ForEachAllocationFailure([](uint64_t AN) {
    if (!DirectXManager) CreateDirectXEngine();
    DirectXManager->CreateDirectX(0, nullptr, false);
    // Nine lines in the ring of ten, one short of the flush that writes them out.
    for (int i = 0; i < 10 && DirectXErrorCount() < 9; ++i) LogDirectXError(D3DERR_INVALIDCALL);
    if (DirectXErrorCount() != 9) {
      ADD_FAILURE() << "the error ring counts " << DirectXErrorCount() << " lines, not the nine logged";
      return false;
    }
    TZRDirectXManager *manager = DirectXManager;
    DirectXManager = nullptr;
    test_support::TFailNthAllocation fail(AN);
    delete manager;
    return fail.Hit();
  });
  EXPECT_GT(failed, 0u);
  FlushDirectXErrors();
}

bool Recorded(const std::vector<std::string> &ACalls, const std::string &AName) {
  for (const std::string &c : ACalls)
    if (c.rfind(AName, 0) == 0) return true;
  return false;
}

TEST_F(ManagerTest, HardwarePicturesAreCopiedOnThePrimaryDevice) {
  Manager().CreateDirectX(0, nullptr, false);
  IDirect3DDevice9 *primary = Manager().Primary()->D3DDevice();
  // The picture's surface lives on a decoder's own device.
  ZRPtr<IDirect3DDevice9> decoderDevice = MakeSmallDevice();
  ASSERT_TRUE(decoderDevice);
  ZRPtr<IDirect3DSurface9> nv12;
  ASSERT_EQ(decoderDevice->CreateOffscreenPlainSurface(32, 16, D3DFMT_NV12, D3DPOOL_DEFAULT,
                                                       nv12.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);
  ZRPtr<IZRImage> image = HardwareImage(nv12.Get(), 32, 16);
  TZRImageRequest request = InitImageRequest(1, zrpfNV12, 0);
  request.HWConversionMode = 1;
  request.TargetPixelFormat = zrpfBGRX;

  SoftD3D9::SetRecording(primary, true);
  SoftD3D9::SetRecording(decoderDevice.Get(), true);
  image->ConvertHWImage(request, nullptr);
  EXPECT_TRUE(Recorded(SoftD3D9::TakeRecording(primary), "CreateRenderTarget"));
  EXPECT_FALSE(Recorded(SoftD3D9::TakeRecording(decoderDevice.Get()), "CreateRenderTarget"));

  // Without the engine the picture's own device is used.
  DestroyDirectXEngine();
  image->ConvertHWImage(request, nullptr);
  EXPECT_TRUE(Recorded(SoftD3D9::TakeRecording(decoderDevice.Get()), "CreateRenderTarget"));
  image = nullptr;
  nv12 = nullptr;
}

TEST_F(ManagerTest, TheCopyOnThePrimaryDeviceTakesTheAdaptersStretchFilter) {
  // Columns that alternate black and white, halved: picked columns stay black or white, a linear filter greys
  // them.
  Manager().CreateDirectX(0, nullptr, false);
  ZRPtr<IDirect3DDevice9> decoderDevice = MakeSmallDevice();
  ASSERT_TRUE(decoderDevice);
  ZRPtr<IDirect3DSurface9> nv12;
  ASSERT_EQ(decoderDevice->CreateOffscreenPlainSurface(32, 16, D3DFMT_NV12, D3DPOOL_DEFAULT,
                                                       nv12.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);
  D3DLOCKED_RECT r{};
  ASSERT_EQ(nv12->LockRect(&r, nullptr, 0), D3D_OK);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) static_cast<uint8_t *>(r.pBits)[y * r.Pitch + x] = x % 2 ? 235 : 16;
  memset(static_cast<uint8_t *>(r.pBits) + 16 * r.Pitch, 128, size_t(r.Pitch) * 8);
  nv12->UnlockRect();
  ZRPtr<IZRImage> image = HardwareImage(nv12.Get(), 32, 16);
  TZRImageRequest request = InitImageRequest(2, zrpfNV12, 0);
  request.HWConversionMode = 1;
  request.TargetPixelFormat = zrpfBGRX;
  const struct {
    D3DTEXTUREFILTERTYPE Filter;
    bool Picked;
  } cases[] = {{D3DTEXF_POINT, true}, {D3DTEXF_LINEAR, false}, {D3DTEXF_NONE, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Filter);
    VideoFeatures.StrechRectFilter = c.Filter;
    ZRPtr<IZRImage> copy = image->ConvertHWImage(request, nullptr);
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->GetWidth(), 16);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        const uint8_t blue = *static_cast<uint8_t *>(copy->GetPixelPtr(x, y));
        ASSERT_EQ(blue < 16 || blue > 239, c.Picked) << int(blue) << " at " << x << "," << y;
      }
  }
  image = nullptr;
  nv12 = nullptr;
}

} // namespace

} // namespace manager_test
