// The resource manager under load: several threads create and delete textures, render targets and pooled
// textures (as the threads that call the compressor do) while another thread looks its own records up, draws
// with them, and goes through lost devices and resets. No ID may ever have two owners, no look-up may see a
// record move, and every error line reaches the log once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "display/ZRVideoFeatures.h"

#include "DisplayTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace resource_threads_test {
using namespace DisplayTest;

namespace {

constexpr int kCreators = 3;
constexpr int kRounds = 150;
constexpr size_t kMaxIds = 4096;

class TOwners {
public:
  TOwners() : FOwner(kMaxIds) {}
  void Claim(int32_t AId, int AThread) {
    ASSERT_GE(AId, 0);
    ASSERT_LT(size_t(AId), kMaxIds);
    EXPECT_EQ(FOwner[size_t(AId)].exchange(AThread), 0) << "ID " << AId << " handed out twice";
  }
  void Release(int32_t AId) { FOwner[size_t(AId)] = 0; }

private:
  std::vector<std::atomic<int>> FOwner;
};

TEST(ResourceThreadsTest, CreationsOnSeveralThreadsWhileAnotherThreadDraws) {
  SoftD3D9::ResetMonitors();
  SetCodecVideoFeatures();
  CreateDirectXEngine();
  DirectXManager->CreateDirectX(0, nullptr, false);
  TZRDirectX *device = DirectXManager->GetDirectXByMonitorIndex(0);
  ASSERT_TRUE(device->Valid());
  TZRDirectXResourceMgr &mgr = *DirectXResourceMgr;
  FlushDirectXErrors();
  TDebugLog log;

  TOwners textures, surfaces;
  std::atomic<int> running{kCreators};
  std::atomic<int> errorsLogged{0};

  auto creator = [&](int AThread) {
    TZRTexturePool *pool = mgr.GetTexturePool("creator-" + std::to_string(AThread));
    for (int r = 0; r < kRounds; ++r) {
      int32_t texture = -1, target = -1, withLevel = -1, level = -1;
      mgr.CreateTexture(device, 8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture);
      if (texture >= 0) textures.Claim(texture, AThread);
      mgr.CreateRenderTarget(device, 16, 16, D3DFMT_X8R8G8B8, 0, 0, FALSE, target);
      if (target >= 0) surfaces.Claim(target, AThread);
      mgr.CreateTextureWithSurface(device, 8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                   withLevel, level);
      if (withLevel >= 0) {
        textures.Claim(withLevel, AThread);
        surfaces.Claim(level, AThread);
      }
      pool->GetTexture(device, 4 + r % 13, 4, D3DFMT_A8R8G8B8, r % 5, D3DPOOL_MANAGED, 0);
      if (r % 7 == 0) {
        LogDirectXError(D3DERR_INVALIDCALL);
        ++errorsLogged;
      }
      if (withLevel >= 0) {
        surfaces.Release(level);
        textures.Release(withLevel);
        EXPECT_TRUE(mgr.DeleteTexture(withLevel));
      }
      if (target >= 0) {
        surfaces.Release(target);
        EXPECT_TRUE(mgr.DeleteSurface(target));
      }
      if (texture >= 0) {
        textures.Release(texture);
        EXPECT_TRUE(mgr.DeleteTexture(texture));
      }
    }
    mgr.DestroyTexturePool("creator-" + std::to_string(AThread));
    --running;
  };

  // The drawing thread owns a managed texture and a render target, and draws a textured quad into the target.
  int32_t myTexture = -1, myTarget = -1;
  ASSERT_EQ(mgr.CreateTexture(device, 8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, myTexture), D3D_OK);
  ASSERT_EQ(mgr.CreateRenderTarget(device, 32, 32, D3DFMT_X8R8G8B8, 0, 0, FALSE, myTarget), D3D_OK);
  textures.Claim(myTexture, 99);
  surfaces.Claim(myTarget, 99);
  PZRDirectXTexture textureRecord = mgr.GetTexture(myTexture);
  PZRDirectXSurface targetRecord = mgr.GetSurface(myTarget);
  int draws = 0, resets = 0;
  auto drawer = [&] {
    IDirect3DDevice9 *dev = device->D3DDevice();
    const auto quad = MakeScreenQuad(TZRDXRect(0, 0, 32, 32), {0, 0}, {1, 0}, {1, 1}, {0, 1}, DXColorWhite,
                                     DXColorWhite, DXColorWhite, DXColorWhite, 0);
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; running > 0 || i < 20; ++i) {
      EXPECT_EQ(mgr.GetTexture(myTexture), textureRecord);
      EXPECT_EQ(mgr.GetSurface(myTarget), targetRecord);
      if (ZRPtr<IDirect3DSurface9> target = targetRecord->Surface) {
        ZRPtr<IDirect3DSurface9> saved;
        dev->GetRenderTarget(0, saved.ReleaseAndGetAddressOf());
        dev->SetRenderTarget(0, target.Get());
        device->SetTexture(myTexture);
        dev->SetFVF(ZRScreenVertexFVF);
        dev->BeginScene();
        dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, quad.data(),
                                    sizeof(TZRScreenVertex));
        dev->EndScene();
        device->SetTexture(-1);
        dev->SetRenderTarget(0, saved.Get());
        ++draws;
      }
      EXPECT_GE(mgr.TextureCount(), 1);
      if (i % 25 == 24) {
        SoftD3D9::LoseDevice(dev);
        if (device->TestLost() == dxResetOk) ++resets;
      }
      if (i % 40 == 39) FlushDirectXErrors();
    }
  };

  std::vector<std::thread> threads;
  for (int t = 1; t <= kCreators; ++t) threads.emplace_back(creator, t);
  std::thread drawing(drawer);
  for (std::thread &t : threads) t.join();
  drawing.join();

  // With every creator's resource gone the device resets, and the drawer's records came through whole.
  if (device->IsDirectXLost()) {
    EXPECT_EQ(device->TestLost(), dxResetOk);
  }
  EXPECT_TRUE(device->Valid());
  EXPECT_EQ(mgr.TextureCount(), 1);
  EXPECT_EQ(mgr.SurfaceCount(), 1);
  EXPECT_TRUE(textureRecord->Texture);
  ASSERT_TRUE(targetRecord->Surface);
  EXPECT_EQ(DescOf(targetRecord->Surface.Get()).Width, 32u);
  EXPECT_GT(draws, 0);
  FlushDirectXErrors();
  EXPECT_EQ(int(log.Matching("DirectX Error. Proc = ").size()), errorsLogged.load());
  RecordProperty("resets", resets);

  DestroyDirectXEngine();
  SoftD3D9::ResetMonitors();
}

// A features check writing the record while a render on another thread reads it: every value is read whole
// (and the ThreadSanitizer sees no race).
TEST(VideoFeaturesThreads, ValuesAreReadWholeWhileACheckWritesThem) {
  const TZRVideoFeatures saved = VideoFeatures;
  VideoFeatures.MaxTextureSize = Point(8192, 8192);
  VideoFeatures.ImageFormat = zrpfYUY2;
  std::atomic<bool> done{false};
  std::thread check([&done] {
    for (int i = 0; i < 5000; ++i) {
      VideoFeatures.MaxTextureSize = i % 2 ? Point(4096, 4096) : Point(8192, 8192);
      VideoFeatures.ImageFormat = i % 2 ? zrpfYV12 : zrpfYUY2;
    }
    done = true;
  });
  int torn = 0, reads = 0;
  while (!done) {
    const TPoint size = VideoFeatures.MaxTextureSize;
    const TZRPixelFormat format = VideoFeatures.ImageFormat;
    torn += !(size.x == size.y && (size.x == 4096 || size.x == 8192));
    torn += format != zrpfYV12 && format != zrpfYUY2;
    ++reads;
  }
  check.join();
  VideoFeatures = saved;
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

// Spins (yielding) until AFlag is set, for at most ten seconds; false when it never was.
bool WaitFor(const std::atomic<bool> &AFlag) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!AFlag.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Destroying a device, or the resource manager, while another thread holds its lock and works with it: the
// destruction waits until that thread lets go, and nothing the thread used is freed under it.
TEST(DestroyWhileHeld, TheDeviceAndTheManagerWaitForTheThreadThatHoldsTheirLock) {
  SoftD3D9::ResetMonitors();
  SetCodecVideoFeatures();
  CreateDirectXEngine();
  for (bool manager : {false, true}) {
    SCOPED_TRACE(manager ? "resource manager" : "device");
    auto deviceOwner = std::make_unique<TZRDirectX>(nullptr, 0, "held", false, 32, 32, false, false);
    auto localOwner = std::make_unique<TZRDirectXResourceMgr>();
    // The holder reaches both by plain pointers: a unique_ptr empties itself before its object goes.
    TZRDirectX *const device = deviceOwner.get();
    TZRDirectXResourceMgr *const local = localOwner.get();
    ASSERT_TRUE(device->Valid());
    std::atomic<bool> held{false}, destroying{false}, done{false};
    std::thread holder([&] {
      if (manager) {
        local->Lock();
      } else {
        device->Lock();
      }
      held = true;
      EXPECT_TRUE(WaitFor(destroying));
      // The device's own objects are still there (the ThreadSanitizer sees these reads race with a
      // destruction that does not wait).
      EXPECT_TRUE(device->BackBuffer());
      EXPECT_TRUE(device->TextSprite());
      // Work that needs the object whole: a pool texture made and looked up, a target drawn into.
      TZRTexturePool *pool = (manager ? *local : *DirectXResourceMgr).GetTexturePool("held");
      const int32_t id = pool->GetTexture(device, 8, 8, D3DFMT_A8R8G8B8, 1, D3DPOOL_MANAGED, 0);
      EXPECT_GE(id, 0);
      if (!manager) {
        int32_t target = -1;
        EXPECT_EQ(DirectXResourceMgr->CreateRenderTarget(device, 8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                                         target),
                  S_OK);
        device->ActivateRenderTargetSurface(target, true);
        device->ClearTarget(0xFF00FF00);
        device->DeActivateRenderTargetSurface();
        DirectXResourceMgr->DeleteSurface(target);
        DirectXResourceMgr->DestroyTexturePool("held");
        EXPECT_TRUE(device->BackBuffer());
      }
      done = true;
      if (manager) {
        local->UnLock();
      } else {
        device->UnLock();
      }
    });
    ASSERT_TRUE(WaitFor(held));
    destroying = true;
    if (manager)
      localOwner.reset();
    else
      deviceOwner.reset();
    EXPECT_TRUE(done.load()) << "destroyed while another thread still held it";
    holder.join();
  }
  DestroyDirectXEngine();
}

// The decoder threads ask for a device's hardware decoder device while the drawing thread loses and resets
// the device (which lets the decoder device go and makes a new one), and while another user of the adapter
// counts itself in and out: every answer is a whole reference, and the device lives while it is counted.
TEST(DestroyWhileHeld, DecoderDevicesAreReadWholeWhileTheDeviceIsResetAndCounted) {
  SoftD3D9::ResetMonitors();
  SetCodecVideoFeatures();
  TZRDirectXHooks hooks;
  hooks.CreateGPUDecoderDevice = [](int32_t, IDirect3D9 *, IDirect3DDevice9 *) -> ZRPtr<IInterface> {
    return ZRPtr<IInterface>(new TInterfacedObject());
  };
  const TZRDirectXHooks old = SetDirectXHooks(hooks);
  CreateDirectXEngine();
  // The device of adapter 0 with a small back buffer and without the status and branding textures, which add
  // nothing here but time.
  DirectXManager->AddDirectX(new TZRDirectX(nullptr, 0, "DirectX0", false, 64, 48, false, false), true);
  TZRDirectX *device = DirectXManager->GetDirectXByMonitorIndex(0);
  ASSERT_TRUE(device->InitHWDecodeSupport());
  std::atomic<bool> stop{false};
  std::atomic<int> answers[2] = {0, 0};
  std::vector<std::thread> decoders;
  for (int t = 0; t < 2; ++t)
    decoders.emplace_back([&, t] {
      while (!stop) {
        ZRPtr<IInterface> decoder = GetGPUDecoderDeviceByMonitor(0);
        if (decoder) ++answers[t];
        std::this_thread::yield();
      }
    });
  auto everyDecoderAnswered = [&] { return answers[0] > 0 && answers[1] > 0; };
  // Another user of adapter 0 on a thread of its own: counted in, making resources, counted out (the device is
  // not freed meanwhile). Handing a device out again (CreateDirectX, which tests it for a loss) is the drawing
  // thread's; another thread counts itself in directly.
  std::thread user([&] {
    for (int i = 0; i < 20; ++i) {
      TZRDirectX *mine = DirectXManager->GetDirectXByMonitorIndex(0);
      mine->AddRef();
      EXPECT_EQ(mine, device);
      int32_t id = -1;
      DirectXResourceMgr->CreateTexture(mine, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id);
      DirectXResourceMgr->DeleteTexture(id);
      DirectXManager->DeleteDirectX(0);
    }
  });
  // The resets go on until each decoder thread has had its answers among them, however the threads are
  // scheduled (the deadline only ends a run that would otherwise hang).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; i < 20 || (!everyDecoderAnswered() && std::chrono::steady_clock::now() < deadline); ++i) {
    SoftD3D9::LoseDevice(device->D3DDevice());
    EXPECT_NE(device->TestLost(), dxNoReset);
    if (i >= 20) std::this_thread::yield();
  }
  user.join();
  stop = true;
  for (std::thread &t : decoders) t.join();
  EXPECT_TRUE(everyDecoderAnswered());
  EXPECT_EQ(device->GetReferenceCount(), 1);
  DestroyDirectXEngine();
  SetDirectXHooks(old);
}

} // namespace

} // namespace resource_threads_test
