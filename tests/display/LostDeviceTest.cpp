#include <gtest/gtest.h>

#include "DisplayTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace lost_device_test {
using namespace DisplayTest;

namespace {

struct TRecorder {
  std::vector<std::string> *Log;
  std::string Name;
  void Lost(TZRDirectX *ADevice) {
    // The default-pool resources are gone before the handlers run.
    Log->push_back(Name + ".lost");
  }
  void Reset(TZRDirectX *ADevice) {
    Log->push_back(Name + (SUCCEEDED(ADevice->D3DDevice()->TestCooperativeLevel()) ? ".reset" : ".reset-while-lost"));
  }
  void Register(TZRDirectX &ADevice) {
    ADevice.RegisterDeviceEvent({}, MakeDeviceEvent<&TRecorder::Lost>(this), MakeDeviceEvent<&TRecorder::Reset>(this), {});
  }
};

std::atomic<int> gDecoderDevices{0};

class LostDeviceTest : public TEngineTest {
protected:
  void SetUp() override {
    TEngineTest::SetUp();
    gDecoderDevices = 0;
    TZRDirectXHooks hooks;
    hooks.CreateGPUDecoderDevice = [](int32_t, IDirect3D9 *, IDirect3DDevice9 *) -> ZRPtr<IInterface> {
      ++gDecoderDevices;
      return ZRPtr<IInterface>(new TInterfacedObject());
    };
    SetDirectXHooks(hooks);
    Device = NewDevice();
    ASSERT_TRUE(Device->Valid()) << Device->Errors();
    SoftD3D9::SetPresentSink(Device->D3DDevice(), [this](IDirect3DSurface9 *, HWND) { ++Presented; });
  }
  void TearDown() override {
    Device.reset();
    TEngineTest::TearDown();
  }
  void Lose() { SoftD3D9::LoseDevice(Device->D3DDevice()); }
  std::unique_ptr<TZRDirectX> Device;
  int Presented = 0;
};

TEST_F(LostDeviceTest, AHealthyDeviceIsNotReset) {
  TDebugLog log;
  EXPECT_EQ(Device->TestLost(), dxNoReset);
  EXPECT_FALSE(Device->IsDirectXLost());
  Device->Present(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(Presented, 1);
  EXPECT_TRUE(log.Matching("locked").empty());
}

TEST_F(LostDeviceTest, ResetRunsTheHandlersAroundItAndRestoresTheDevice) {
  std::vector<std::string> events;
  TRecorder a{&events, "a"}, b{&events, "b"};
  a.Register(*Device);
  b.Register(*Device);
  ASSERT_TRUE(Device->InitHWDecodeSupport());
  const IInterface *decoderBefore = Device->GPUDecoderDevice().Get();

  // What the manager keeps for the device: a managed texture, a default-pool render target, a default-pool
  // texture made from a caller's stream that is gone by the time of the reset.
  int32_t managed = -1, target = -1, fromStream = -1;
  ASSERT_EQ(Mgr().CreateTexture(Device.get(), 16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, managed), D3D_OK);
  ASSERT_EQ(Mgr().CreateRenderTarget(Device.get(), 64, 32, D3DFMT_X8R8G8B8, 0, 0, FALSE, target), D3D_OK);
  {
    TMemoryStream stream;
    const std::vector<uint8_t> bmp = MakeBmp(4, 4, 0xFF123456);
    stream.Write(bmp.data(), int32_t(bmp.size()));
    ASSERT_EQ(Mgr().CreateTextureFromStream(Device.get(), &stream, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                            fromStream),
              D3D_OK);
  }
  const IDirect3DTexture9 *managedBefore = Mgr().GetTexture(managed)->Texture.Get();
  const IDirect3DSurface9 *targetBefore = Mgr().GetSurface(target)->Surface.Get();

  TDebugLog log;
  Lose();
  EXPECT_TRUE(Device->IsDirectXLost());
  EXPECT_EQ(Device->TestLost(), dxResetOk);
  EXPECT_FALSE(Device->IsDirectXLost());
  EXPECT_TRUE(Device->Valid());
  EXPECT_EQ(events, (std::vector<std::string>{"a.lost", "b.lost", "a.reset", "b.reset"}));
  const auto lines = log.Matching("DirectX(DirectX0)");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("DirectX(DirectX0) locked. Locked resource count = 1"), std::string::npos);
  EXPECT_NE(lines[1].find("DirectX(DirectX0) unlocked"), std::string::npos);
  EXPECT_EQ(Device->LockedResource(), 0);

  EXPECT_EQ(Mgr().GetTexture(managed)->Texture.Get(), managedBefore);
  PZRDirectXSurface rt = Mgr().GetSurface(target);
  ASSERT_TRUE(rt->Surface);
  EXPECT_NE(rt->Surface.Get(), targetBefore);
  EXPECT_EQ(DescOf(rt->Surface.Get()).Width, 64u);
  ASSERT_TRUE(Mgr().GetTexture(fromStream)->Texture);
  EXPECT_EQ(FirstTexel(Mgr().GetTexture(fromStream)->Texture.Get()), 0xFF123456u);
  // Made again in the format and for the use it was asked for.
  D3DSURFACE_DESC streamDesc{};
  Mgr().GetTexture(fromStream)->Texture->GetLevelDesc(0, &streamDesc);
  EXPECT_EQ(streamDesc.Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(streamDesc.Usage, 0u);
  EXPECT_EQ(Mgr().State(), dxOk);

  // A new decoder device, and the states a reset put back to Direct3D's defaults are the engine's again.
  EXPECT_TRUE(Device->GPUDecoderDevice());
  EXPECT_NE(Device->GPUDecoderDevice().Get(), decoderBefore);
  DWORD lighting = TRUE;
  Device->D3DDevice()->GetRenderState(D3DRS_LIGHTING, &lighting);
  EXPECT_EQ(lighting, DWORD(FALSE));
  ASSERT_TRUE(Device->BackBuffer());
  Device->Present(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(Presented, 1);
}

TEST_F(LostDeviceTest, AFailedResetLogsInvalidatesAndIsRetried) {
  std::vector<std::string> events;
  TRecorder a{&events, "a"};
  a.Register(*Device);
  ASSERT_TRUE(Device->InitHWDecodeSupport());
  const int decoders = gDecoderDevices;
  // A default-pool surface that someone outside the manager still holds makes Reset fail.
  ZRPtr<IDirect3DSurface9> held;
  ASSERT_EQ(Device->D3DDevice()->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, 0, 0, FALSE, held.ReleaseAndGetAddressOf(),
                                                    nullptr),
            D3D_OK);
  TDebugLog log;
  Lose();
  EXPECT_EQ(Device->TestLost(), dxResetFail);
  const auto lines = log.Matching("DirectX(DirectX0)");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(" locked."), std::string::npos);
  EXPECT_NE(lines[1].find("Reset FAIL."), std::string::npos);
  EXPECT_NE(lines[2].find("unlocked"), std::string::npos);
  EXPECT_EQ(events, (std::vector<std::string>{"a.lost"}));
  EXPECT_FALSE(Device->Valid());

  // Nothing is presented while the device cannot be reset; every present tries again.
  Device->Present(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(Presented, 0);
  EXPECT_EQ(log.Matching("Reset FAIL.").size(), 2u);

  held = nullptr;
  EXPECT_EQ(Device->TestLost(), dxResetOk);
  EXPECT_TRUE(Device->Valid());
  EXPECT_EQ(events.back(), "a.reset");
  // The decoder device released for the first attempt comes back once.
  EXPECT_EQ(gDecoderDevices, decoders + 1);
  EXPECT_TRUE(Device->GPUDecoderDevice());
  Device->Present(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(Presented, 1);
}

TEST_F(LostDeviceTest, WhileTheMonitorIsAwayTheDeviceStaysLostQuietly) {
  std::vector<std::string> events;
  TRecorder a{&events, "a"};
  a.Register(*Device);
  TDebugLog log;
  Lose();
  const SoftD3D9::TMonitor monitor = SoftD3D9::GetMonitors()[0];
  ASSERT_TRUE(SoftD3D9::RemoveMonitor(0));
  // Not a success: the device is still lost and nothing was reset.
  EXPECT_EQ(Device->TestLost(), dxResetFail);
  EXPECT_TRUE(Device->IsDirectXLost());
  Device->Present(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(Presented, 0);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(log.Matching("locked").empty());
  EXPECT_TRUE(Device->Valid());

  SoftD3D9::AddMonitor(monitor);
  EXPECT_EQ(Device->TestLost(), dxResetOk);
  EXPECT_EQ(events, (std::vector<std::string>{"a.lost", "a.reset"}));
}

TEST_F(LostDeviceTest, AMonitorAddedWhileLostWidensTheBackBuffer) {
  Lose();
  SoftD3D9::AddMonitor({"\\\\.\\DISPLAY2", 3840, 0, 5120, 1440, false});
  SoftD3D9::AddMonitor({"\\\\.\\DISPLAY3", 0, 2160, 1024, 2880, false});
  ASSERT_EQ(Device->TestLost(), dxResetOk);
  EXPECT_EQ(Device->PresentParameters().BackBufferWidth, 5120u);
  EXPECT_EQ(Device->PresentParameters().BackBufferHeight, 2880u);
  const D3DSURFACE_DESC bb = DescOf(Device->BackBuffer());
  EXPECT_EQ(bb.Width, 5120u);
  EXPECT_EQ(bb.Height, 2880u);
  EXPECT_EQ(Device->DefaultViewPort().Height, 2880u);
}

} // namespace

} // namespace lost_device_test
