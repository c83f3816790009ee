/*
 * Checks the resource manager that hands out integer IDs for Direct3D resources, and the phase
 * stepping of animated texture strips. The manager tests make resources through one device, then
 * delete them, lose and reset the device or destroy everything, and read the records back by ID.
 * They share two rules: a deletion marks a record and queues its ID for reuse, and a delete call
 * writes -1 into the caller's variable, so an ID needed later is copied first. The strip tests
 * need no device: they replace the tick source, step a control record and read the index, time
 * stamp and texture rectangle it leaves.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "DisplayTestUtil.h"
#include "platform/win/ThreadIdsAndTicks.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace resource_mgr_test {
using namespace DisplayTest;

namespace {

// Gives each test a fresh engine from the base fixture plus one working device, so the IDs and
// counts of one test don't depend on another.
class ResourceMgrTest : public TEngineTest {
protected:
  void SetUp() override {
    TEngineTest::SetUp();
    Device = NewDevice();
    // Stops the test here with the device's own error text, since the test bodies use the device
    // without checking it again.
    ASSERT_TRUE(Device->Valid()) << Device->Errors();
  }
  void TearDown() override {
    // The device goes while the base fixture is still up, the reverse of the order in SetUp,
    // because destroying a device also deletes its records in the manager.
    Device.reset();
    TEngineTest::TearDown();
  }
  // Makes an 8 by 8 texture with one level and returns its ID. The check is an EXPECT because an
  // ASSERT can't be used in a function that returns a value; after a failure the test goes on with
  // whatever ID was left.
  int32_t Texture(D3DPOOL APool = D3DPOOL_MANAGED, uint32_t AUsage = 0) {
    int32_t id = -1;
    EXPECT_EQ(Mgr().CreateTexture(Device.get(), 8, 8, 1, AUsage, D3DFMT_A8R8G8B8, APool, id), D3D_OK);
    return id;
  }
  std::unique_ptr<TZRDirectX> Device;
};

TEST_F(ResourceMgrTest, LookupsOutOfRangeGiveNil) {
  const int32_t id = Texture();
  // The three values are one below the range, the first ID past the last record, and one far
  // beyond. The first texture of a fresh manager gets ID 0, so the middle value is 1.
  for (int32_t bad : {-1, id + 1, 1000}) {
    EXPECT_EQ(Mgr().GetTexture(bad), nullptr);
    EXPECT_EQ(Mgr().GetSurface(bad), nullptr);
    EXPECT_EQ(Mgr().GetSwapChain(bad), nullptr);
    EXPECT_EQ(Mgr().GetEffect(bad), nullptr);
    EXPECT_EQ(Mgr().GetSprite(bad), nullptr);
  }
  // Deleting an unknown ID is refused without an error, yet the variable still ends as -1: the 77
  // below is overwritten although nothing was deleted.
  int32_t none = -1;
  EXPECT_FALSE(Mgr().DeleteTexture(none));
  EXPECT_EQ(none, -1);
  int32_t beyond = 77;
  EXPECT_FALSE(Mgr().DeleteSurface(beyond));
  EXPECT_EQ(beyond, -1);
}

TEST_F(ResourceMgrTest, FreedIdsAreReusedOldestFirst) {
  int32_t a = Texture(), b = Texture(), c = Texture();
  ASSERT_EQ(a, 0);
  ASSERT_EQ(b, 1);
  ASSERT_EQ(c, 2);
  // DeleteTexture takes its argument by reference and sets it to -1, so the copies are spent and a
  // and b keep their numbers. ID 1 is freed before ID 0, so that oldest first and lowest first
  // give different answers.
  int32_t delB = b, delA = a;
  EXPECT_TRUE(Mgr().DeleteTexture(delB));
  EXPECT_EQ(delB, -1);
  EXPECT_TRUE(Mgr().DeleteTexture(delA));
  EXPECT_EQ(Mgr().TextureCount(), 1);
  // A deleted ID still finds its record: the lookup gives a record with Deleted set and no texture
  // in it, not null. Code that looks up an ID must therefore test the flag or the texture as well
  // as the pointer.
  PZRDirectXTexture deleted = Mgr().GetTexture(1);
  ASSERT_NE(deleted, nullptr);
  EXPECT_TRUE(deleted->Deleted);
  EXPECT_FALSE(deleted->Texture);
  // The queue holds 1 and then 0, so those two come back in that order. With the queue empty the
  // next texture gets a new record at the end, ID 3.
  EXPECT_EQ(Texture(), 1);
  EXPECT_EQ(Texture(), 0);
  EXPECT_EQ(Texture(), 3);
  // The record keeps its place: a pointer taken before stays the same record.
  EXPECT_EQ(Mgr().GetTexture(1), deleted);
  EXPECT_FALSE(deleted->Deleted);
}

TEST_F(ResourceMgrTest, DeletingTwiceQueuesTheIdOnce) {
  int32_t a = Texture();
  Texture();
  // Two variables hold the same ID, as two careless owners would. The first delete resets only its
  // own variable, so the second call still arrives with the old number.
  int32_t first = a, again = a;
  EXPECT_TRUE(Mgr().DeleteTexture(first));
  EXPECT_FALSE(Mgr().DeleteTexture(again));
  EXPECT_EQ(again, -1);
  EXPECT_EQ(Mgr().TextureCount(), 1);
  // The ID was queued by the first delete alone, so it comes out here once and the queue is then
  // empty.
  EXPECT_EQ(Texture(), a);
  EXPECT_EQ(Texture(), 2); // not a again: a second owner of one record would follow
}

TEST_F(ResourceMgrTest, ADeviceWithoutDirect3DCreatesNothing) {
  // The factory now yields no Direct3D object, which affects devices made from here on. The
  // fixture's device was made earlier and stays usable.
  SetDirect3DFactory([](bool) { return ZRPtr<IDirect3D9>(); });
  auto broken = NewDevice();
  ASSERT_EQ(broken->D3DDevice(), nullptr);
  const int32_t textures = Mgr().TextureCount(), surfaces = Mgr().SurfaceCount(), fonts = Mgr().FontCount();
  // The variables start at 5, so finding -1 after a failed call proves that the call wrote it.
  // They are set to 5 again before later calls for the same reason.
  int32_t id = 5, level = 5;
  EXPECT_EQ(Mgr().CreateTexture(broken.get(), 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id), D3DERR_INVALIDCALL);
  EXPECT_EQ(id, -1);
  id = 5;
  EXPECT_EQ(Mgr().CreateTextureWithSurface(broken.get(), 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id, level),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(level, -1);
  id = 5;
  EXPECT_EQ(Mgr().CreateRenderTarget(broken.get(), 4, 4, D3DFMT_X8R8G8B8, 0, 0, FALSE, id), D3DERR_INVALIDCALL);
  EXPECT_EQ(Mgr().CreateFont(broken.get(), 12, 0, 400, 0, FALSE, 1, 0, 0, 0, u"Arial", id), D3DERR_INVALIDCALL);
  EXPECT_EQ(Mgr().CreateSprite(broken.get(), id), D3DERR_INVALIDCALL);
  // This call uses the working device, so its failure comes from the null stream and not from a
  // missing Direct3D.
  EXPECT_EQ(Mgr().CreateTextureFromStream(Device.get(), nullptr, 4, 4, 1, 0, 0, D3DPOOL_MANAGED, id),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(Mgr().TextureCount(), textures);
  EXPECT_EQ(Mgr().SurfaceCount(), surfaces);
  EXPECT_EQ(Mgr().FontCount(), fonts);
  // No texture was deleted in this test, so the count is also the next free ID. A null result
  // there shows that the failed calls left no half-made record behind.
  EXPECT_EQ(Mgr().GetTexture(textures), nullptr);
}

TEST_F(ResourceMgrTest, ManagedPoolBecomesDynamicDefaultOn9Ex) {
  // The ordinary device comes first as the control case: pool and usage are stored just as they
  // were asked for.
  const int32_t plain = Texture(D3DPOOL_MANAGED);
  EXPECT_EQ(Mgr().GetTexture(plain)->Pool, D3DPOOL_MANAGED);
  EXPECT_EQ(Mgr().GetTexture(plain)->Usage, 0u);

  // Both the runtime's availability and the feature flag are set before the device is made, since
  // the choice between a plain and an Ex device falls in NewDevice.
  SoftD3D9::SetDirect3D9ExAvailable(true);
  VideoFeatures.D3D9ExSupported = true;
  auto ex = NewDevice("ex");
  ASSERT_TRUE(ex->IsD3DEx());
  int32_t id = -1, level = -1;
  ASSERT_EQ(Mgr().CreateTexture(ex.get(), 8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id), D3D_OK);
  EXPECT_EQ(Mgr().GetTexture(id)->Pool, D3DPOOL_DEFAULT);
  // A 9Ex device has no managed pool, so the request moves to the default pool. The dynamic usage
  // is added because a default-pool texture without it can't be locked, which callers of a managed
  // texture expect to do.
  EXPECT_EQ(Mgr().GetTexture(id)->Usage, uint32_t(D3DUSAGE_DYNAMIC));
  ASSERT_EQ(Mgr().CreateTextureWithSurface(ex.get(), 8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id, level), S_OK);
  // The level surface takes its lockability from the changed texture: usage 0 was asked for, but
  // the dynamic usage makes it lockable.
  EXPECT_TRUE(Mgr().GetSurface(level)->Lockable);
  EXPECT_EQ(Mgr().GetSurface(level)->Pool, D3DPOOL_DEFAULT);
  ASSERT_EQ(Mgr().CreateSurface(ex.get(), 8, 8, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, id), D3D_OK);
  EXPECT_EQ(Mgr().GetSurface(id)->Pool, D3DPOOL_DEFAULT);
  // Only the managed pool changes.
  ASSERT_EQ(Mgr().CreateTexture(ex.get(), 8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, id), D3D_OK);
  EXPECT_EQ(Mgr().GetTexture(id)->Pool, D3DPOOL_SYSTEMMEM);
  EXPECT_EQ(Mgr().GetTexture(id)->Usage, 0u);
}

TEST_F(ResourceMgrTest, RenderTargetTexturesMayCarryADepthStencil) {
  const int32_t surfaces = Mgr().SurfaceCount();
  // With the option not yet switched on, a render target texture gets no companion surface and its
  // ID field stays -1. This texture has to be made before the switch below.
  EXPECT_EQ(Mgr().GetTexture(Texture(D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET))->DepthSencilSurfaceID, -1);
  Mgr().SetCreateDepthSencilForRenderTarget(true);
  int32_t id = Texture(D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET);
  // The record pointer is kept because the deletion below turns id into -1. Records stay in place
  // when deleted, so rec and depth can still be read afterwards.
  PZRDirectXTexture rec = Mgr().GetTexture(id);
  EXPECT_TRUE(rec->NeedDepthSencil);
  ASSERT_GE(rec->DepthSencilSurfaceID, 0);
  PZRDirectXSurface depth = Mgr().GetSurface(rec->DepthSencilSurfaceID);
  EXPECT_EQ(depth->_Type, stDEPTHSURFACE);
  EXPECT_EQ(depth->Format, D3DFMT_D24S8);
  EXPECT_EQ(depth->Width, 8u);
  EXPECT_EQ(Mgr().SurfaceCount(), surfaces + 1);
  // The texture owns its depth-stencil surface: one delete call releases both, clears the link in
  // the texture record and brings the surface count back to its starting value.
  EXPECT_TRUE(Mgr().DeleteTexture(id));
  EXPECT_EQ(rec->DepthSencilSurfaceID, -1);
  EXPECT_TRUE(depth->Deleted);
  EXPECT_EQ(Mgr().SurfaceCount(), surfaces);
  // Any other usage bit besides the render target: no depth-stencil surface.
  id = Texture(D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP);
  EXPECT_FALSE(Mgr().GetTexture(id)->NeedDepthSencil);
  EXPECT_EQ(Mgr().SurfaceCount(), surfaces);
}

TEST_F(ResourceMgrTest, TextureWithItsLevelSurface) {
  int32_t id = -1, level = -1;
  ASSERT_EQ(Mgr().CreateTextureWithSurface(Device.get(), 16, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                           D3DPOOL_DEFAULT, id, level),
            S_OK);
  PZRDirectXSurface surface = Mgr().GetSurface(level);
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->_Type, stLEVEL);
  EXPECT_EQ(surface->Width, 16u);
  // This is the counterpart of the 9Ex case: a default-pool texture without dynamic usage gives a
  // level surface that can't be locked.
  EXPECT_FALSE(surface->Lockable);
  // The link between the two records is kept on the texture's side too, which is how a deletion of
  // the texture finds the surface to delete with it.
  EXPECT_EQ(Mgr().GetTexture(id)->SurfaceID, level);
  EXPECT_TRUE(Mgr().GetTexture(id)->NeedSurfaceLevel);
  ZRPtr<IDirect3DSurface9> fromTexture;
  Mgr().GetTexture(id)->Texture->GetSurfaceLevel(0, fromTexture.ReleaseAndGetAddressOf());
  // Direct3D hands out the same object each time a given level is asked for, so equal pointers
  // prove that the record holds this texture's level 0 and not a separate surface.
  EXPECT_EQ(surface->Surface.Get(), fromTexture.Get());
  // GetSurfaceLevel added a reference. It is dropped before the loss because Direct3D refuses to
  // reset a device while a default-pool resource is still held.
  fromTexture = nullptr;

  // Across a loss the level follows its texture.
  Mgr().OnLostDevice(Device.get());
  EXPECT_FALSE(surface->Surface);
  Mgr().OnResetDevice(Device.get());
  ASSERT_TRUE(surface->Surface);
  // The texture was made anew after the reset, so the level is asked for again and compared with
  // the new texture's surface. A record still pointing at the old level would fail here.
  Mgr().GetTexture(id)->Texture->GetSurfaceLevel(0, fromTexture.ReleaseAndGetAddressOf());
  EXPECT_EQ(surface->Surface.Get(), fromTexture.Get());
  fromTexture = nullptr;

  EXPECT_TRUE(Mgr().DeleteTexture(id));
  EXPECT_TRUE(surface->Deleted);
  EXPECT_FALSE(surface->Surface);
}

// A texture's level or depth-stencil surface deleted by its own ID goes alone: its ID may then go to another
// owner's surface, which neither the texture's deletion nor its re-creation after a reset may touch.
TEST_F(ResourceMgrTest, ATexturesSurfaceDeletedByItsIDLeavesTheNextOwnerOfTheIDAlone) {
  // The two passes cover the two ways a texture comes to own a surface: as its level 0, and as the
  // depth-stencil surface of a render target.
  for (const bool depth : {false, true}) {
    SCOPED_TRACE(depth);
    Mgr().SetCreateDepthSencilForRenderTarget(depth);
    int32_t id = -1, level = -1;
    if (depth) {
      id = Texture(D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET);
      level = Mgr().GetTexture(id)->DepthSencilSurfaceID;
    } else {
      ASSERT_EQ(Mgr().CreateTextureWithSurface(Device.get(), 16, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, id, level),
                S_OK);
    }
    ASSERT_GE(level, 0);
    // The deletion sets its argument to -1, while level is needed below to recognise the freed ID
    // when it is given out again.
    int32_t own = level;
    EXPECT_TRUE(Mgr().DeleteSurface(own));
    // Surfaces are made until one takes the freed ID.
    std::vector<int32_t> others;
    // Other freed IDs may be ahead in the queue, so one new surface isn't sure to get this one.
    // The limit of 16 ends the loop if the ID never comes back, and the ASSERT after it then
    // reports that.
    while (others.size() < 16 && (others.empty() || others.back() != level)) {
      others.push_back(-1);
      ASSERT_EQ(Mgr().CreateRenderTarget(Device.get(), 4, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                         others.back()),
                S_OK);
    }
    ASSERT_EQ(others.back(), level) << "the freed ID is reused";
    const int32_t surfaces = Mgr().SurfaceCount();
    // A loss and a reset make the texture rebuild what it owns. If it still remembered the old ID,
    // it would now write its own surface into the record of the new owner.
    Mgr().OnLostDevice(Device.get());
    Mgr().OnResetDevice(Device.get());
    PZRDirectXSurface rec = Mgr().GetSurface(level);
    // The width tells the owners apart: the render target is 4 wide, while the texture's level
    // would be 16 and its depth-stencil surface 8.
    EXPECT_EQ(DescOf(rec->Surface.Get()).Width, 4u) << "the other owner's surface stays its own";
    EXPECT_TRUE(Mgr().DeleteTexture(id));
    EXPECT_FALSE(rec->Deleted);
    EXPECT_TRUE(rec->Surface);
    // The count was taken after the reuse, so it includes the new owner's surface. Deleting the
    // texture must not lower it, because the texture no longer owns a surface.
    EXPECT_EQ(Mgr().SurfaceCount(), surfaces);
    for (int32_t other : others) Mgr().DeleteSurface(other);
  }
}

TEST_F(ResourceMgrTest, OneRetryAfterRunningOutOfVideoMemory) {
  TFakeDirect3DScope fake;
  // Wrapping is switched on before NewDevice, so that the device it makes is the one found in
  // LastWrapped below.
  fake.Fake->WrapDevices = true;
  auto device = NewDevice("wrapped");
  ASSERT_TRUE(device->Valid());
  TOutOfMemoryDevice &wrapped = *fake.Fake->LastWrapped;
  int callbacks = 0;
  Mgr().SetOutOfMemoryEvent([&callbacks](TZRDirectXResourceMgr *) { ++callbacks; });
  // OutOfMemory is how many CreateTexture calls fail before one succeeds. The plain call makes one
  // callback and one retry. The call with a surface retries as a whole around that: call,
  // callback, call, then a callback, then call, callback, call, which gives 4 calls and 3
  // callbacks. With 3 failures the fourth call still succeeds.
  struct Case {
    const char *Name;
    int OutOfMemory;
    bool WithSurface;
    int Callbacks, Calls;
    HRESULT Result;
  } cases[] = {
      {"recovers", 1, false, 1, 2, D3D_OK},
      {"stays out of memory", 100, false, 1, 2, D3DERR_OUTOFVIDEOMEMORY},
      {"with surface, recovers late", 3, true, 3, 4, S_OK},
      {"with surface, never", 100, true, 3, 4, D3DERR_OUTOFVIDEOMEMORY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    callbacks = 0;
    // The counters are cleared for each case, so the numbers in the table stand for one create
    // call alone.
    wrapped.CreateTextureCalls = 0;
    wrapped.OutOfMemory = c.OutOfMemory;
    int32_t id = -1, level = -1;
    const int32_t before = Mgr().TextureCount();
    HRESULT hr = c.WithSurface ? Mgr().CreateTextureWithSurface(device.get(), 4, 4, 1, 0, D3DFMT_A8R8G8B8,
                                                                D3DPOOL_MANAGED, id, level)
                               : Mgr().CreateTexture(device.get(), 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id);
    EXPECT_EQ(hr, c.Result);
    EXPECT_EQ(callbacks, c.Callbacks);
    EXPECT_EQ(wrapped.CreateTextureCalls, c.Calls);
    // A failed creation leaves id at -1 and adds no record, even when several attempts were made
    // on the way.
    EXPECT_EQ(id >= 0, SUCCEEDED(c.Result));
    EXPECT_EQ(Mgr().TextureCount(), before + (SUCCEEDED(c.Result) ? 1 : 0));
  }
  // Without a callback there is no retry.
  Mgr().SetOutOfMemoryEvent(nullptr);
  wrapped.CreateTextureCalls = 0;
  wrapped.OutOfMemory = 1;
  int32_t id = -1;
  EXPECT_EQ(Mgr().CreateTexture(device.get(), 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id),
            D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(wrapped.CreateTextureCalls, 1);
  wrapped.OutOfMemory = 0;
}

TEST_F(ResourceMgrTest, SoftwarePicturesAreNotWrapped) {
  // An unusual start value shows that the ID isn't touched. This differs from the failing create
  // calls, which write -1.
  int32_t id = 42;
  // S_FALSE passes the SUCCEEDED test, so a caller has to compare with S_OK before using the ID.
  // The three calls cover a picture in ordinary memory, an image without a size and no image at
  // all.
  EXPECT_EQ(Mgr().AddSurfaceFromHWImage(CreateImageBySizeInPixels(zrpfYV12, 16, 16), id), S_FALSE);
  EXPECT_EQ(id, 42);
  EXPECT_EQ(Mgr().AddSurfaceFromHWImage(CreateImage(), id), S_FALSE);
  EXPECT_EQ(Mgr().AddSurfaceFromHWImage(nullptr, id), S_FALSE);
  EXPECT_EQ(id, 42);
}

TEST_F(ResourceMgrTest, FontsWithTheirScale) {
  int32_t font = -1, other = -1;
  ASSERT_EQ(Mgr().CreateFont(Device.get(), 20, 0, 400, 0, FALSE, 1, 0, 0, 0, u"Arial", font), S_OK);
  // Starting from 0 makes the 1.0 below visible as a value written by GetFont, which is what a
  // font without a linked scale font reports.
  double scale = 0;
  EXPECT_EQ(Mgr().GetFont(font, scale), Mgr().GetFont(font));
  EXPECT_EQ(scale, 1.0);
  EXPECT_EQ(Mgr().GetFont(font)->ScaleFontID, -1);
  EXPECT_EQ(Mgr().GetFont(-1, scale), nullptr);
  EXPECT_EQ(scale, 1.0);
  ASSERT_EQ(Mgr().CreateFont(Device.get(), 40, 0, 400, 0, FALSE, 1, 0, 0, 0, u"Arial", other), S_OK);
  // Once a font links to another, the lookup with a scale returns the linked record and the factor
  // to draw it with: the font of height 40 at 0.5 stands in for the one of height 20. The lookup
  // without a scale still returns the font's own record.
  Mgr().GetFont(font)->ScaleFontID = other;
  Mgr().GetFont(font)->Scale = 0.5;
  EXPECT_EQ(Mgr().GetFont(font, scale), Mgr().GetFont(other));
  EXPECT_EQ(scale, 0.5);
  int32_t doomed = font;
  EXPECT_TRUE(Mgr().DeleteFont(doomed));
  EXPECT_TRUE(Mgr().GetFont(font)->Deleted);
  EXPECT_FALSE(Mgr().GetFont(font)->Font);
}

TEST_F(ResourceMgrTest, LossAndResetByPoolAndOrigin) {
  // Both scopes are in place before the font and the effect are created, and they keep the objects
  // made, so the test can read which loss and reset calls reached them.
  TFastFontScope fonts;
  TEffectCompilerScope compiler;
  int32_t fast = -1, sprite = -1, chain = -1, fileInMemory = -1, effect = -1;
  ASSERT_EQ(Mgr().CreateFastFont(Device.get(), 12, 0, 400, 0, FALSE, 1, 0, 0, 0, u"Arial", ifc256, fast), S_OK);
  ASSERT_EQ(Mgr().CreateSprite(Device.get(), sprite), D3D_OK);
  ASSERT_EQ(Mgr().CreateEffectFromFile(Device.get(), "ZRSharpen.fx", nullptr, nullptr, 0, nullptr, effect, nullptr),
            D3D_OK);
  ASSERT_EQ(Mgr().CreateSwapChain(Device.get(), nullptr, false, 64, 48, chain), D3D_OK);
  const std::vector<uint8_t> bmp = MakeBmp(4, 4, 0xFF00FF00);
  ASSERT_EQ(Mgr().CreateTextureFromFileInMemory(Device.get(), 4, 4, bmp.data(), int32_t(bmp.size()), D3DFMT_A8R8G8B8,
                                                1, D3DPOOL_DEFAULT, fileInMemory),
            D3D_OK);
  // Together with the bitmap texture this gives three cases: default pool with content to restore,
  // default pool without content, and managed pool, which Direct3D itself carries across a loss.
  const int32_t empty = Texture(D3DPOOL_DEFAULT, D3DUSAGE_DYNAMIC);
  const int32_t managed = Texture(D3DPOOL_MANAGED);
  // A plain pointer without a reference is enough, as it only serves to show that the managed
  // texture is the same object before and after.
  IDirect3DTexture9 *managedTexture = Mgr().GetTexture(managed)->Texture.Get();

  Mgr().OnLostDevice(Device.get());
  EXPECT_EQ(Mgr().State(), dxLost);
  // Swap chains and default-pool textures are let go, since they would block the device's reset,
  // but their records stay and can be filled again.
  EXPECT_FALSE(Mgr().GetSwapChain(chain)->SwapChain);
  EXPECT_FALSE(Mgr().GetTexture(fileInMemory)->Texture);
  EXPECT_FALSE(Mgr().GetTexture(empty)->Texture);
  EXPECT_EQ(Mgr().GetTexture(managed)->Texture.Get(), managedTexture);
  EXPECT_EQ(fonts.Made.back()->Lost, 1);
  // Fonts and effects are told about the loss instead of being released. Comparing the whole call
  // list also shows that nothing else was called and, further down, that the reset came second.
  EXPECT_EQ(compiler.Effect->Calls, (std::vector<std::string>{"OnLostDevice"}));

  Mgr().OnResetDevice(Device.get());
  EXPECT_EQ(Mgr().State(), dxOk);
  ASSERT_TRUE(Mgr().GetSwapChain(chain)->SwapChain);
  D3DPRESENT_PARAMETERS pp;
  Mgr().GetSwapChain(chain)->SwapChain->GetPresentParameters(&pp);
  // The new swap chain has the width it was created with, so the size is taken from what the
  // record kept.
  EXPECT_EQ(pp.BackBufferWidth, 64u);
  // The picture handed over in memory comes back with its content; the empty one comes back empty.
  ASSERT_TRUE(Mgr().GetTexture(fileInMemory)->Texture);
  EXPECT_EQ(FirstTexel(Mgr().GetTexture(fileInMemory)->Texture.Get()), 0xFF00FF00u);
  EXPECT_TRUE(Mgr().GetTexture(empty)->Texture);
  EXPECT_EQ(Mgr().GetTexture(managed)->Texture.Get(), managedTexture);
  EXPECT_EQ(fonts.Made.back()->Reset, 1);
  EXPECT_EQ(compiler.Effect->Calls, (std::vector<std::string>{"OnLostDevice", "OnResetDevice"}));
  EXPECT_EQ(Mgr().GetEffect(effect)->Effect.Get(), compiler.Effect.Get());
  // Recreating a texture that is still there succeeds and changes nothing: the pointer compared
  // next is the old one.
  EXPECT_EQ(Mgr().GetTexture(managed)->ReCreate(), S_OK);
  EXPECT_EQ(Mgr().GetTexture(managed)->Texture.Get(), managedTexture);
}

// Destroying the resources leaves no record of any kind: each count is 0, no old ID finds a record, and the next
// resource of each kind is numbered from 0 again.
TEST_F(ResourceMgrTest, DestroyingTheResourcesLeavesNoRecordOfAnyKind) {
  TFastFontScope fonts;
  TEffectCompilerScope compiler;
  int32_t font = -1, sprite = -1, chain = -1, effect = -1, surface = -1;
  ASSERT_EQ(Mgr().CreateFastFont(Device.get(), 12, 0, 400, 0, FALSE, 1, 0, 0, 0, u"Arial", ifc256, font), S_OK);
  ASSERT_EQ(Mgr().CreateSprite(Device.get(), sprite), D3D_OK);
  ASSERT_EQ(Mgr().CreateEffectFromFile(Device.get(), "ZRSharpen.fx", nullptr, nullptr, 0, nullptr, effect, nullptr),
            D3D_OK);
  ASSERT_EQ(Mgr().CreateSwapChain(Device.get(), nullptr, false, 64, 48, chain), D3D_OK);
  ASSERT_EQ(Mgr().CreateSurface(Device.get(), 4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, surface), D3D_OK);
  const int32_t texture = Texture();
  // This goes further than deleting one by one: the records themselves are removed, so a lookup
  // gives null where a deleted record would still be found.
  Mgr().DestroyResources();
  const struct {
    const char *Kind;
    int32_t Count;
    bool Found;
  } kinds[] = {
      {"font", Mgr().FontCount(), Mgr().GetFont(font) != nullptr},
      {"sprite", Mgr().SpriteCount(), Mgr().GetSprite(sprite) != nullptr},
      {"effect", Mgr().EffectCount(), Mgr().GetEffect(effect) != nullptr},
      {"swap chain", Mgr().SwapChainCount(), Mgr().GetSwapChain(chain) != nullptr},
      {"surface", Mgr().SurfaceCount(), Mgr().GetSurface(surface) != nullptr},
      {"texture", Mgr().TextureCount(), Mgr().GetTexture(texture) != nullptr},
  };
  for (const auto &k : kinds) {
    SCOPED_TRACE(k.Kind);
    EXPECT_EQ(k.Count, 0);
    EXPECT_FALSE(k.Found);
  }
  // One variable serves both kinds, because swap chains and sprites are numbered separately and
  // each starts at 0.
  int32_t again = -1;
  ASSERT_EQ(Mgr().CreateSwapChain(Device.get(), nullptr, false, 32, 32, again), D3D_OK);
  EXPECT_EQ(again, 0);
  ASSERT_EQ(Mgr().CreateSprite(Device.get(), again), D3D_OK);
  EXPECT_EQ(again, 0);
  EXPECT_EQ(Texture(), 0);
}

TEST_F(ResourceMgrTest, DestroyingADeviceDeletesEachRecordOnce) {
  // With the option on, each render target texture below brings two surfaces, its level and its
  // depth-stencil surface.
  Mgr().SetCreateDepthSencilForRenderTarget(true);
  int32_t id = -1, level = -1;
  // This texture belongs to the surviving device. Its surfaces must remain counted after the other
  // device is gone, which is why the drop below is 2 and not 4.
  ASSERT_EQ(Mgr().CreateTextureWithSurface(Device.get(), 8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                           D3DPOOL_DEFAULT, id, level),
            S_OK);
  auto doomed = NewDevice("doomed");
  ASSERT_EQ(Mgr().CreateTextureWithSurface(doomed.get(), 8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                           D3DPOOL_DEFAULT, id, level),
            S_OK);
  const int32_t surfaces = Mgr().SurfaceCount();
  doomed.reset();
  EXPECT_EQ(Mgr().SurfaceCount(), surfaces - 2);
  // The level and depth surfaces were deleted first and again through their texture: every freed ID must come
  // out of the queue once.
  std::set<int32_t> ids;
  // The destroyed device freed two IDs. Had each been queued twice, the queue would hold four
  // entries, so four new surfaces are enough to bring out a repeat; with a correct queue the last
  // two get other IDs.
  for (int i = 0; i < 4; ++i) {
    int32_t s = -1;
    ASSERT_EQ(Mgr().CreateSurface(Device.get(), 4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, s), D3D_OK);
    EXPECT_TRUE(ids.insert(s).second) << s;
  }
}

TEST_F(ResourceMgrTest, TexturePoolsByName) {
  // A pool is made the first time its name is asked for, and the same name then gives the same
  // pool.
  TZRTexturePool *pool = Mgr().GetTexturePool("tracks-0");
  EXPECT_EQ(Mgr().GetTexturePool("tracks-0"), pool);
  EXPECT_NE(Mgr().GetTexturePool("tracks-1"), pool);
  const int32_t id = pool->GetTexture(Device.get(), 8, 8, D3DFMT_A8R8G8B8, 1, D3DPOOL_MANAGED, 0);
  ASSERT_GE(id, 0);
  Mgr().DestroyTexturePool("tracks-0");
  // The pool owns its textures, so destroying it deletes their records too. Destroying a name that
  // was never used does nothing.
  EXPECT_TRUE(Mgr().GetTexture(id)->Deleted);
  Mgr().DestroyTexturePool("never made");
  // A pool still held when the manager goes is freed with it (the AddressSanitizer run's leak check sees the
  // pool itself) and lets go of its texture: the reference taken here is the last one.
  const int32_t left = Mgr().GetTexturePool("left over")->GetTexture(Device.get(), 8, 8, D3DFMT_A8R8G8B8, 1,
                                                                     D3DPOOL_MANAGED, 0);
  ASSERT_GE(left, 0);
  IDirect3DTexture9 *texture = Mgr().GetTexture(left)->Texture.Get();
  // The test's own reference keeps the object alive while the engine is destroyed, so that Release
  // can be called afterwards. Its result of 0 proves that neither the pool nor the record still
  // held the texture.
  texture->AddRef();
  DestroyDirectXEngine();
  EXPECT_EQ(texture->Release(), 0);
  // An engine is put back because TearDown still has to run, and the fixture's device is still
  // alive at this point.
  CreateDirectXEngine();
}

// An animated strip's texture is the whole strip (its full width by its phases' height), from a file as from a
// stream; the record knows its phases' count and width.
TEST_F(ResourceMgrTest, AnAnimatedStripIsMadeAsWideAsAllItsPhases) {
  // The picture is 12 pixels wide, which is three phases of 4 pixels each.
  const std::vector<uint8_t> bmp = MakeBmp(12, 4, 0xFF336699);
  // The process ID keeps test runs going on at the same time from writing to each other's file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("korvane-strip-" + std::to_string(getpid()) + ".bmp");
  {
    // The stream lives only in this block, so the file is flushed and closed before the texture is
    // loaded from it.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bmp.data()), std::streamsize(bmp.size()));
  }
  TMemoryStream stream;
  stream.Write(bmp.data(), int32_t(bmp.size()));
  int32_t fromFile = -1, fromStream = -1;
  // EXPECT is used for both loads so that a failure doesn't skip the removal of the temporary file
  // below.
  EXPECT_EQ(Mgr().CreateAnimatedTextureFromFile(Device.get(), file.string(), 12, 4, 4, 3, 100, 1, 0,
                                                D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, fromFile),
            D3D_OK);
  EXPECT_EQ(Mgr().CreateAnimatedTextureFromStream(Device.get(), &stream, 12, 4, 4, 3, 100, 1, 0, D3DFMT_A8R8G8B8,
                                                  D3DPOOL_MANAGED, fromStream),
            D3D_OK);
  std::filesystem::remove(file);
  for (const int32_t id : {fromFile, fromStream}) {
    SCOPED_TRACE(id == fromFile ? "from a file" : "from a stream");
    PZRDirectXTexture rec = Mgr().GetTexture(id);
    ASSERT_TRUE(rec && rec->Texture);
    D3DSURFACE_DESC desc{};
    // The size is read from the texture itself as well as from the record, since a texture one
    // phase wide could hide behind a record that claims 12.
    ASSERT_EQ(rec->Texture->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 12u);
    EXPECT_EQ(desc.Height, 4u);
    EXPECT_EQ(rec->Width, 12u);
    EXPECT_EQ(rec->Height, 4u);
    EXPECT_TRUE(rec->Animated);
    EXPECT_EQ(rec->PhaseCount, 3u);
    EXPECT_EQ(rec->OnePhaseWidth, 4);
    EXPECT_EQ(FirstTexel(rec->Texture.Get()), 0xFF336699u);
  }
}

// ---- Animated strips

class AnimationTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The clock reads Now through the fixture, so a test sets the time itself. TearDown must
    // remove this source, or later code would read the time from a destroyed fixture.
    SetTickCountSourceForTesting([this] { return Now; });
    Strip.Animated = true;
    Strip.PhaseCount = 4;
    Control.FPhaseChangeInterval = 100;
  }
  void TearDown() override { SetTickCountSourceForTesting(nullptr); }
  // Sets the clock and then steps by time, so one call stands for one drawn frame at that tick.
  void At(ULONGLONG ATick) {
    Now = ATick;
    Strip.UpDatePhaseByTime(Control);
  }
  // The clock is 64 bits wide while the control record keeps 32 bits of it, which lets the tests
  // pass the point where the stored stamp wraps.
  ULONGLONG Now = 0;
  TZRDirectXTexture Strip;
  TZRAnimatedTextureControl Control;
};

TEST_F(AnimationTest, PhasesAdvanceByWholeIntervalsAndRestartAtZero) {
  // From a stamp of 0, tick 1000 is ten intervals of 100 later. Phase 10 is past the last one, so
  // the index is 0 and the stamp becomes 1000.
  At(1000);
  EXPECT_EQ(Control.FPhaseIndex, 0u);
  EXPECT_EQ(Control.FLastPhaseChange, 1000u);
  EXPECT_FLOAT_EQ(Strip.PhaseTextRect.FRight, 0.25f);
  // Neither 50 nor 99 ms fills an interval, so the stamp stays at 1000. Time is counted from the
  // last change and not from the last call; otherwise frequent calls would keep the strip standing
  // still.
  At(1050);
  At(1099);
  EXPECT_EQ(Control.FPhaseIndex, 0u);
  EXPECT_EQ(Control.FLastPhaseChange, 1000u);
  At(1100);
  EXPECT_EQ(Control.FPhaseIndex, 1u);
  EXPECT_EQ(Control.FLastPhaseChange, 1100u);
  // The rectangle runs from index / count to (index + 1) / count: phase 1 of 4 covers 0.25 to 0.5
  // of the width, at the full height.
  EXPECT_FLOAT_EQ(Strip.PhaseTextRect.FLeft, 0.25f);
  EXPECT_FLOAT_EQ(Strip.PhaseTextRect.FRight, 0.5f);
  EXPECT_FLOAT_EQ(Strip.PhaseTextRect.FBottom, 1.0f);
  EXPECT_FLOAT_EQ(Strip.PhaseTextRect.GetWidth(), 0.25f);
  At(1450); // index 4 is past the last phase
  EXPECT_EQ(Control.FPhaseIndex, 0u);

  Control.FPhaseIndex = 2;
  Control.FLastPhaseChange = 2000;
  At(2350); // 2 + 3 = 5: restart at 0, not 5 mod 4
  EXPECT_EQ(Control.FPhaseIndex, 0u);
  // The stamp takes the current tick and not the end of the last whole interval: after 350 ms it
  // is 2350, not 2300, so the odd 50 ms are dropped.
  EXPECT_EQ(Control.FLastPhaseChange, 2350u);

  // The tick counter wraps.
  Control.FPhaseIndex = 0;
  Control.FLastPhaseChange = 0xFFFFFFF0u;
  // The low 32 bits of this tick are 0x60. Subtracting the stamp 0xFFFFFFF0 modulo 2^32 gives
  // 0x70, or 112 ms, which is one step. A signed or 64-bit difference would give something else.
  At(0x100000000ull + 0x60);
  EXPECT_EQ(Control.FPhaseIndex, 1u);
}

TEST_F(AnimationTest, OtherStepsAndEdges) {
  Strip.Animated = false;
  Control.FPhaseIndex = 2;
  // A strip that isn't animated ignores time: index and stamp stay, and the rectangle is still the
  // whole texture.
  At(5000);
  EXPECT_EQ(Control.FPhaseIndex, 2u);
  EXPECT_EQ(Control.FLastPhaseChange, 0u);
  EXPECT_FLOAT_EQ(Strip.PhaseTextRect.FRight, 1.0f);

  // By frame, whatever the flag.
  Now = 7000;
  // One step for each call, from 2 to 3, with the stamp set to the clock. The next call would
  // reach 4, which is past the last phase, so it gives 0.
  Strip.UpDatePhaseByFrame(Control);
  EXPECT_EQ(Control.FPhaseIndex, 3u);
  EXPECT_EQ(Control.FLastPhaseChange, 7000u);
  Strip.UpDatePhaseByFrame(Control);
  EXPECT_EQ(Control.FPhaseIndex, 0u);

  TZRAnimatedTextureControl other;
  other.FPhaseIndex = 1;
  // SetPhase only turns the record's index into the rectangle and leaves the stamp alone. The
  // second record shows that one strip can be shown at different phases by different controls.
  Strip.SetPhase(other);
  EXPECT_FLOAT_EQ(Strip.PhaseTextRect.FLeft, 0.25f);
  EXPECT_EQ(other.FLastPhaseChange, 0u);

  // An interval of 0 counts as one millisecond.
  Strip.Animated = true;
  Control.FPhaseChangeInterval = 0;
  Control.FPhaseIndex = 0;
  Control.FLastPhaseChange = 100;
  // The 3 ms elapsed are three steps from phase 0, which ends on the last phase without a restart.
  At(103);
  EXPECT_EQ(Control.FPhaseIndex, 3u);
}

// The clock moved so far that the phase plus the steps passes 2^32: the sum must not wrap back into the strip
// (it would land on a phase that no count of steps gives); it is past the last phase, so the strip starts again.
TEST_F(AnimationTest, StepsThatPassTheIndexRangeRestartAtZero) {
  struct TRow {
    uint32_t Phases, Index, Interval, Elapsed;
  };
  // The fourth row has the sum 2^32 + 0x10, which would wrap to phase 16, a valid index in so long
  // a strip; a range check made after the addition would miss it.
  const TRow rows[] = {
      {4, 2, 1, 0xFFFFFFFFu},                  // 2 + (2^32 - 1) would wrap to phase 1
      {4, 3, 1, 0xFFFFFFFEu},                  // would wrap to phase 1
      {0x40000000u, 5, 1, 0xFFFFFFFFu},        // a long strip: would wrap to phase 4
      {0xFFFFFFFFu, 0xFFFFFFF0u, 1, 0x20u},    // the last phases of the longest strip
      {4, 1, 1, 0xFFFFFFFFu},                  // wraps to exactly 0: right by chance, right still
  };
  for (const TRow &row : rows) {
    SCOPED_TRACE("phase " + std::to_string(row.Index) + " of " + std::to_string(row.Phases) + ", " +
                 std::to_string(row.Elapsed) + " ms at " + std::to_string(row.Interval) + " ms a phase");
    // A new strip for each row keeps the rectangle of the row before from passing as this row's
    // result.
    Strip = TZRDirectXTexture();
    Strip.Animated = true;
    Strip.PhaseCount = row.Phases;
    Control.FPhaseIndex = row.Index;
    Control.FPhaseChangeInterval = row.Interval;
    Control.FLastPhaseChange = 1000;
    At(1000ull + row.Elapsed);
    EXPECT_EQ(Control.FPhaseIndex, 0u);
    // The 64-bit sum keeps the clock itself from wrapping, and the stamp then holds its low 32
    // bits: 1000 + 0xFFFFFFFF is stored as 999.
    EXPECT_EQ(Control.FLastPhaseChange, uint32_t(1000ull + row.Elapsed));
    EXPECT_FLOAT_EQ(Strip.PhaseTextRect.FLeft, 0.0f);
  }
}

// A strip of 4 phases at 100 ms in each state a user's control record can be in, and each step: what the
// record and the strip's rectangle hold afterwards. A strip is never stepped beyond its last phase, and one
// whose phase count is 0 (outside the record's domain) is stepped as a strip of one phase.
TEST_F(AnimationTest, EveryStepInEveryStateOfTheControl) {
  struct TState {
    const char *Name;
    bool Animated;
    uint32_t Phases, Index, LastChange, Interval;
  };
  const TState states[] = {
      {"never started", true, 4, 0, 0, 100},  {"in the second phase", true, 4, 1, 1000, 100},
      {"in the last phase", true, 4, 3, 1000, 100}, {"not animated", false, 4, 2, 0, 100},
      {"one phase", true, 1, 0, 1000, 100},   {"no phases", true, 0, 0, 1000, 100},
  };
  // Left and Right are 0 and 1 where the step changed nothing, because a new strip's rectangle
  // covers the whole texture. So "time +99" in the second phase keeps index 1 but shows 0 to 1,
  // while "set" in the same state gives 0.25 to 0.5.
  struct TRow {
    const char *State, *Step;
    uint32_t Index, LastChange;
    float Left, Right;
  };
  // The steps: "time +0/+99/+100/+350" (UpDatePhaseByTime that long after tick 1000), "frame" (at 1200),
  // "set" (SetPhase of the record's index).
  const TRow rows[] = {
      {"never started", "time +0", 0, 1000, 0, 0.25f},      {"never started", "time +99", 0, 1099, 0, 0.25f},
      {"never started", "time +100", 0, 1100, 0, 0.25f},    {"never started", "time +350", 0, 1350, 0, 0.25f},
      {"never started", "frame", 1, 1200, 0.25f, 0.5f},     {"never started", "set", 0, 0, 0, 0.25f},
      {"in the second phase", "time +0", 1, 1000, 0, 1},    {"in the second phase", "time +99", 1, 1000, 0, 1},
      {"in the second phase", "time +100", 2, 1100, 0.5f, 0.75f},
      {"in the second phase", "time +350", 0, 1350, 0, 0.25f},
      {"in the second phase", "frame", 2, 1200, 0.5f, 0.75f}, {"in the second phase", "set", 1, 1000, 0.25f, 0.5f},
      {"in the last phase", "time +0", 3, 1000, 0, 1},      {"in the last phase", "time +99", 3, 1000, 0, 1},
      {"in the last phase", "time +100", 0, 1100, 0, 0.25f}, {"in the last phase", "time +350", 0, 1350, 0, 0.25f},
      {"in the last phase", "frame", 0, 1200, 0, 0.25f},    {"in the last phase", "set", 3, 1000, 0.75f, 1},
      {"not animated", "time +0", 2, 0, 0, 1},              {"not animated", "time +99", 2, 0, 0, 1},
      {"not animated", "time +100", 2, 0, 0, 1},            {"not animated", "time +350", 2, 0, 0, 1},
      {"not animated", "frame", 3, 1200, 0.75f, 1},         {"not animated", "set", 2, 0, 0.5f, 0.75f},
      {"one phase", "time +0", 0, 1000, 0, 1},              {"one phase", "time +99", 0, 1000, 0, 1},
      {"one phase", "time +100", 0, 1100, 0, 1},            {"one phase", "time +350", 0, 1350, 0, 1},
      {"one phase", "frame", 0, 1200, 0, 1},                {"one phase", "set", 0, 1000, 0, 1},
      {"no phases", "time +0", 0, 1000, 0, 1},              {"no phases", "time +99", 0, 1000, 0, 1},
      {"no phases", "time +100", 0, 1100, 0, 1},            {"no phases", "time +350", 0, 1350, 0, 1},
      {"no phases", "frame", 0, 1200, 0, 1},                {"no phases", "set", 0, 1000, 0, 1},
  };
  for (const TRow &row : rows) {
    SCOPED_TRACE(std::string(row.State) + ", " + row.Step);
    // The names are compared as strings, since equal literals need not share an address. The
    // result is used directly, so a row's State must spell one of the names in states.
    const TState &state =
        *std::find_if(std::begin(states), std::end(states), [&](const TState &s) { return s.Name == std::string(row.State); });
    Strip = TZRDirectXTexture();
    Strip.Animated = state.Animated;
    Strip.PhaseCount = state.Phases;
    Control.FPhaseIndex = state.Index;
    Control.FLastPhaseChange = state.LastChange;
    Control.FPhaseChangeInterval = state.Interval;
    const std::string step = row.Step;
    if (step == "frame") {
      // The clock is set directly here, because At would also step the strip by time.
      Now = 1200;
      Strip.UpDatePhaseByFrame(Control);
    } else if (step == "set") {
      Strip.SetPhase(Control);
    } else {
      // The first six characters, "time +", are skipped, so "time +350" gives tick 1350. A step
      // that is neither "frame" nor "set" has to be written in this form.
      At(1000 + std::stoul(step.substr(6)));
    }
    EXPECT_EQ(Control.FPhaseIndex, row.Index);
    EXPECT_EQ(Control.FLastPhaseChange, row.LastChange);
    EXPECT_FLOAT_EQ(Strip.PhaseTextRect.FLeft, row.Left);
    EXPECT_FLOAT_EQ(Strip.PhaseTextRect.FRight, row.Right);
    EXPECT_FLOAT_EQ(Strip.PhaseTextRect.GetWidth(), row.Right - row.Left);
  }
}

} // namespace

} // namespace resource_mgr_test
