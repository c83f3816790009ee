// The resource manager and its texture pools when an allocation fails: every creation either makes its whole
// record under a new ID or leaves the manager exactly as it was with -1 in the caller's ID; deletions
// allocate nothing, so they cannot fail half way (they run in destructors and in a device's teardown); a
// reset or a scale change that cannot rebuild a record leaves that record empty, as a failed re-creation
// does, and goes on with the others.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "DisplayTestUtil.h"
#include "platform/text/Graphics.h"
#include "tests/AllocFailure.h"
#include "video/ZRImage.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace resource_failures_test {
using namespace DisplayTest;
using test_support::ForEachAllocationFailure;
using test_support::TFailNthAllocation;

namespace {

// What a manager holds, as text lines that a failed test prints: each record's deleted flag, whether it holds
// its object, a texture's surface links, and the live count of each kind.
std::vector<std::string> Snapshot(TZRDirectXResourceMgr &AMgr) {
  std::vector<std::string> lines;
  auto add = [&lines](const std::string &AKind, int32_t AId, bool ADeleted, bool AObject,
                      const std::string &AMore) {
    lines.push_back(AKind + " " + std::to_string(AId) + (ADeleted ? " deleted" : " live") +
                    (AObject ? " object" : " empty") + AMore);
  };
  for (int32_t i = 0; PZRDirectXTexture r = AMgr.GetTexture(i); ++i)
    add("texture", i, r->Deleted, bool(r->Texture),
        " level=" + std::to_string(r->SurfaceID) + (r->NeedSurfaceLevel ? "+" : "") +
            " depth=" + std::to_string(r->DepthSencilSurfaceID) + (r->NeedDepthSencil ? "+" : "") +
            " data=" + std::to_string(r->Data.size()));
  for (int32_t i = 0; PZRDirectXSurface r = AMgr.GetSurface(i); ++i)
    add("surface", i, r->Deleted, bool(r->Surface), " type=" + std::to_string(int(r->_Type)));
  for (int32_t i = 0; PZRDirectXSwapChain r = AMgr.GetSwapChain(i); ++i)
    add("swap chain", i, r->Deleted, bool(r->SwapChain), "");
  for (int32_t i = 0; PZRDirectXFont r = AMgr.GetFont(i); ++i)
    add("font", i, r->Deleted, r->Font || r->FastFont, "");
  for (int32_t i = 0; PZRDirectXSprite r = AMgr.GetSprite(i); ++i)
    add("sprite", i, r->Deleted, bool(r->Sprite), "");
  for (int32_t i = 0; PZRDirectXEffect r = AMgr.GetEffect(i); ++i)
    add("effect", i, r->Deleted, bool(r->Effect), "");
  std::ostringstream counts;
  counts << "live: textures " << AMgr.TextureCount() << ", surfaces " << AMgr.SurfaceCount()
         << ", swap chains " << AMgr.SwapChainCount() << ", fonts " << AMgr.FontCount() << ", sprites "
         << AMgr.SpriteCount() << ", effects " << AMgr.EffectCount();
  lines.push_back(counts.str());
  return lines;
}

// Every live record holds its object (AEmptyAllowed: a record may have lost it in a failed re-creation), the
// live counts agree with the deleted flags (so no freed ID is lost or queued twice), and every surface link
// of a live texture names a live surface of its kind.
void ExpectWhole(TZRDirectXResourceMgr &AMgr, bool AEmptyAllowed = false) {
  auto check = [&](const char *AKind, auto AGet, int32_t ALive, auto AHolds) {
    int32_t live = 0;
    for (int32_t i = 0; auto *r = AGet(i); ++i) {
      if (r->Deleted) continue;
      ++live;
      if (!AEmptyAllowed) {
        EXPECT_TRUE(AHolds(*r)) << AKind << " " << i << " is live without its object";
      }
    }
    EXPECT_EQ(live, ALive) << AKind << ": the live count disagrees with the records";
  };
  check(
      "texture", [&](int32_t i) { return AMgr.GetTexture(i); }, AMgr.TextureCount(),
      [](auto &r) { return bool(r.Texture); });
  check(
      "surface", [&](int32_t i) { return AMgr.GetSurface(i); }, AMgr.SurfaceCount(),
      [](auto &r) { return bool(r.Surface); });
  check(
      "swap chain", [&](int32_t i) { return AMgr.GetSwapChain(i); }, AMgr.SwapChainCount(),
      [](auto &r) { return bool(r.SwapChain); });
  check(
      "font", [&](int32_t i) { return AMgr.GetFont(i); }, AMgr.FontCount(),
      [](auto &r) { return r.Font || r.FastFont; });
  check(
      "sprite", [&](int32_t i) { return AMgr.GetSprite(i); }, AMgr.SpriteCount(),
      [](auto &r) { return bool(r.Sprite); });
  for (int32_t i = 0; PZRDirectXTexture t = AMgr.GetTexture(i); ++i) {
    if (t->Deleted) continue;
    if (t->NeedSurfaceLevel) {
      PZRDirectXSurface s = AMgr.GetSurface(t->SurfaceID);
      EXPECT_TRUE(s && !s->Deleted && s->_Type == stLEVEL) << "texture " << i << " names no level surface";
    }
    if (t->NeedDepthSencil) {
      PZRDirectXSurface s = AMgr.GetSurface(t->DepthSencilSurfaceID);
      EXPECT_TRUE(s && !s->Deleted && s->_Type == stDEPTHSURFACE)
          << "texture " << i << " names no depth surface";
    }
  }
}

class ResourceFailuresTest : public TEngineTest {
protected:
  void SetUp() override {
    TEngineTest::SetUp();
    // A small monitor keeps the device's back buffer and depth buffer small.
    SoftD3D9::SetMonitors({{"\\\\.\\DISPLAY1", 0, 0, 64, 48, true}});
    // The glyph-cache font itself, so that the fonts made and rebuilt here allocate as in the codec.
    FOldFontFactory = SetFastDirectXFontFactory(nullptr);
    RegisterFastDirectXFont();
    Device = NewDevice();
    ASSERT_TRUE(Device->Valid()) << Device->Errors();
  }
  void TearDown() override {
    Device.reset();
    SetFastDirectXFontFactory(FOldFontFactory);
    TEngineTest::TearDown();
  }

  // One creation on a manager of its own, prepared by APrepare (which may leave freed IDs to reuse), with the
  // Nth allocation failing, N = 1, 2, ... until it completes. After each run the creation either succeeded
  // with every ID it names live and whole, or changed nothing and wrote -1. Returns the failed runs.
  using TCreation = std::function<HRESULT(TZRDirectXResourceMgr &, std::vector<int32_t> &AIds)>;
  uint64_t ExpectCreationAllOrNothing(const TCreation &ACreate,
                                      const std::function<void(TZRDirectXResourceMgr &)> &APrepare) {
    uint64_t failures = 0;
    ForEachAllocationFailure([&](uint64_t n) {
      TZRDirectXResourceMgr mgr;
      mgr.SetCreateDepthSencilForRenderTarget(true);
      APrepare(mgr);
      const std::vector<std::string> before = Snapshot(mgr);
      std::vector<int32_t> ids;
      HRESULT hr = E_FAIL;
      bool raised = false, hit = false;
      {
        TFailNthAllocation f(n);
        try {
          hr = ACreate(mgr, ids);
        } catch (const std::bad_alloc &) {
          raised = true;
        }
        hit = f.Hit();
      }
      SCOPED_TRACE("allocation " + std::to_string(n) + (raised ? ", raised" : ", returned"));
      if (hit) ++failures;
      const bool made = !raised && SUCCEEDED(hr);
      for (int32_t id : ids) {
        EXPECT_EQ(id >= 0, made) << "ID " << id;
      }
      if (made) {
        ExpectWhole(mgr);
      } else {
        EXPECT_EQ(Snapshot(mgr), before);
      }
      if (!hit) {
        EXPECT_TRUE(made) << "the creation failed without a failed allocation";
      }
      return hit;
    });
    return failures;
  }

  std::unique_ptr<TZRDirectX> Device;
  TZRFastDirectXFontFactory FOldFontFactory = nullptr;
};

// Two states a creation meets: a kind without freed IDs (its records grow) and a kind whose freed IDs wait
// (the oldest is reused); the depth rule's surfaces and level surfaces are then of both kinds.
void Fresh(TZRDirectXResourceMgr &) {}

TEST_F(ResourceFailuresTest, EachCreationMakesItsWholeRecordOrNothing) {
  TDebugLog quiet;
  TZRDirectX *const device = Device.get();
  const std::vector<uint8_t> bmp = MakeBmp(4, 4, 0xFF336699);
  auto stream = std::make_unique<TMemoryStream>();
  stream->Write(bmp.data(), int32_t(bmp.size()));
  // Freed IDs of the two kinds whose creations make records of both (a texture and its level or depth-stencil
  // surface); the other kinds store their records the same way.
  auto withFreedIds = [device](TZRDirectXResourceMgr &AMgr) {
    int32_t t = -1, s = -1, t2 = -1, s2 = -1;
    AMgr.CreateTexture(device, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t);
    AMgr.CreateTexture(device, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t2);
    AMgr.CreateSurface(device, 4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, s);
    AMgr.CreateSurface(device, 4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, s2);
    AMgr.DeleteTexture(t);
    AMgr.DeleteTexture(t2);
    AMgr.DeleteSurface(s);
    AMgr.DeleteSurface(s2);
  };
  struct TCase {
    const char *Name;
    TCreation Create;
    bool Reuse = true; // also with freed IDs waiting
  };
  const TCase cases[] = {
      {"texture",
       [device](TZRDirectXResourceMgr &m, std::vector<int32_t> &ids) {
         ids.assign(1, -1);
         return m.CreateTexture(device, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, ids[0]);
       }},
      {"render-target texture with its depth-stencil surface",
       [device](TZRDirectXResourceMgr &m, std::vector<int32_t> &ids) {
         ids.assign(1, -1);
         return m.CreateTexture(device, 4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                ids[0]);
       }},
      {"texture with its level surface",
       [device](TZRDirectXResourceMgr &m, std::vector<int32_t> &ids) {
         ids.assign(2, -1);
         return m.CreateTextureWithSurface(device, 4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                           D3DPOOL_DEFAULT, ids[0], ids[1]);
       }},
      {"surface",
       [device](TZRDirectXResourceMgr &m, std::vector<int32_t> &ids) {
         ids.assign(1, -1);
         return m.CreateSurface(device, 4, 4, D3DFMT_YV12, D3DPOOL_DEFAULT, ids[0]);
       }},
      {"depth-stencil surface",
       [device](TZRDirectXResourceMgr &m, std::vector<int32_t> &ids) {
         ids.assign(1, -1);
         return m.CreateDepthSencilSurface(device, 4, 4, D3DFMT_D24S8, ids[0]);
       }},
      {"render target",
       [device](TZRDirectXResourceMgr &m, std::vector<int32_t> &ids) {
         ids.assign(1, -1);
         return m.CreateRenderTarget(device, 4, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, ids[0]);
       }},
      {"swap chain",
       [device](TZRDirectXResourceMgr &m, std::vector<int32_t> &ids) {
         ids.assign(1, -1);
         return m.CreateSwapChain(device, nullptr, false, 8, 8, ids[0]);
       },
       false},
      {"font",
       [device](TZRDirectXResourceMgr &m, std::vector<int32_t> &ids) {
         ids.assign(1, -1);
         return m.CreateFont(device, 12, 0, 400, 0, FALSE, 1, 0, 0, 0, u"Arial", ids[0]);
       },
       false},
      {"sprite",
       [device](TZRDirectXResourceMgr &m, std::vector<int32_t> &ids) {
         ids.assign(1, -1);
         return m.CreateSprite(device, ids[0]);
       },
       false},
      {"texture from a picture in memory",
       [device, &bmp](TZRDirectXResourceMgr &m, std::vector<int32_t> &ids) {
         ids.assign(1, -1);
         return m.CreateTextureFromFileInMemory(device, 4, 4, bmp.data(), int32_t(bmp.size()),
                                                D3DFMT_A8R8G8B8, 1, D3DPOOL_DEFAULT, ids[0]);
       }},
      {"animated texture from a stream",
       [device, &stream](TZRDirectXResourceMgr &m, std::vector<int32_t> &ids) {
         ids.assign(1, -1);
         return m.CreateAnimatedTextureFromStream(device, stream.get(), 4, 2, 4, 2, 100, 1, 0,
                                                  D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, ids[0]);
       }},
  };
  for (const TCase &c : cases) {
    for (bool reuse : {false, true}) {
      if (reuse && !c.Reuse) continue;
      SCOPED_TRACE(std::string(c.Name) + (reuse ? ", reusing a freed ID" : ", growing"));
      const uint64_t failures = ExpectCreationAllOrNothing(
          c.Create, reuse ? std::function<void(TZRDirectXResourceMgr &)>(withFreedIds)
                          : std::function<void(TZRDirectXResourceMgr &)>(Fresh));
      EXPECT_GT(failures, 0u);
      if (HasFatalFailure()) return;
    }
  }
}

// Deleting allocates nothing: a deletion that ran out of memory half way would leave a record marked deleted
// whose ID is never free again, or a level surface that no texture names.
// The device's creations from pictures: a record made before the copy of the picture into it raised goes
// again, so a creation that raises leaves the live records as they were (its ID waits for reuse).
TEST_F(ResourceFailuresTest, ACreationFromAPictureThatRaisesLeavesNoRecord) {
  const auto live = [this] {
    std::vector<std::string> lines;
    for (const std::string &line : Snapshot(Mgr()))
      if (line.find(" deleted") == std::string::npos) lines.push_back(line);
    return lines;
  };
  TBitmap bitmap24(5, 3, pf24bit), bitmap32(5, 3, pf32bit);
  ZRPtr<IZRImage> image = CreateImageBySizeInPixels(zrpfBGRX, 6, 4);
  const struct {
    const char *Name;
    bool Texture;
    std::function<int32_t()> Make;
  } creations[] = {
      {"surface from a bitmap", false, [&] { return Device->CreateSurfaceFromBitmap(bitmap24); }},
      {"surface from a picture", false, [&] { return Device->CreateSurfaceFromZRImage(image); }},
      {"texture from a bitmap", true, [&] { return Device->CreateTextureFromBitmap(bitmap24, TPoint{8, 8}, 2); }},
      {"alpha texture from a bitmap", true, [&] { return Device->CreateAlphaTextureFromBitmap(bitmap32, 0, 0, 3); }},
  };
  for (const auto &c : creations) {
    SCOPED_TRACE(c.Name);
    uint64_t raised = 0;
    ForEachAllocationFailure([&](uint64_t n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      const std::vector<std::string> before = live();
      int32_t id = -1;
      bool failed = false, hit = false;
      {
        TFailNthAllocation f(n);
        try {
          id = c.Make();
        } catch (const std::exception &) { // out of memory, or out of drawing resources for want of it
          failed = true;
        }
        hit = f.Hit();
      }
      if (failed) {
        ++raised;
        EXPECT_TRUE(hit) << "raised without a failed allocation";
        EXPECT_EQ(live(), before);
      } else if (id >= 0) {
        c.Texture ? Mgr().DeleteTexture(id) : Mgr().DeleteSurface(id);
      }
      return hit;
    });
    EXPECT_GT(raised, 0u);
  }
}

TEST_F(ResourceFailuresTest, DeletionsAllocateNothing) {
  TZRDirectXResourceMgr &m = Mgr();
  m.SetCreateDepthSencilForRenderTarget(true);
  auto doomed = NewDevice("doomed");
  for (TZRDirectX *device : {Device.get(), doomed.get()}) {
    int32_t texture = -1, level = -1, depthTexture = -1, surface = -1, chain = -1, font = -1, sprite = -1;
    ASSERT_EQ(m.CreateTextureWithSurface(device, 4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                         D3DPOOL_DEFAULT, texture, level),
              S_OK);
    ASSERT_EQ(m.CreateTexture(device, 4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                              depthTexture),
              S_OK);
    ASSERT_EQ(m.CreateRenderTarget(device, 4, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, surface),
              S_OK);
    ASSERT_EQ(m.CreateSwapChain(device, nullptr, false, 8, 8, chain), S_OK);
    ASSERT_EQ(m.CreateFont(device, 12, 0, 400, 0, FALSE, 1, 0, 0, 0, u"Arial", font), S_OK);
    ASSERT_EQ(m.CreateSprite(device, sprite), S_OK);
    if (device != Device.get()) break; // the second device's records go with the device
    TFailNthAllocation f(1);
    EXPECT_TRUE(m.DeleteTexture(texture));
    EXPECT_TRUE(m.DeleteTexture(depthTexture));
    EXPECT_TRUE(m.DeleteSurface(surface));
    EXPECT_TRUE(m.DeleteSwapChain(chain));
    EXPECT_TRUE(m.DeleteFont(font));
    EXPECT_TRUE(m.DeleteSprite(sprite));
    EXPECT_FALSE(f.Hit()) << "a deletion allocated";
  }
  {
    TFailNthAllocation f(1);
    m.DestroyDevice(doomed.get());
    EXPECT_FALSE(f.Hit()) << "destroying a device's records allocated";
  }
  ExpectWhole(m);
  doomed.reset();
  // Every freed ID comes out of its queue once.
  EXPECT_EQ(m.TextureCount(), 0);
}

// A pool request that fails leaves the pool's textures and the manager as they were: no texture is made that
// the pool does not keep, and the oldest texture gives way only to a texture that is kept.
TEST_F(ResourceFailuresTest, APoolRequestKeepsItsTextureOrChangesNothing) {
  TZRDirectX *const device = Device.get();
  uint64_t failures = 0;
  for (int32_t held : {3, 11}) {
    SCOPED_TRACE(std::to_string(held) + " textures in the pool");
    failures = ForEachAllocationFailure([&](uint64_t n) {
      TZRDirectXResourceMgr mgr;
      TZRTexturePool *pool = mgr.GetTexturePool("pool");
      for (int32_t key = 0; key < held; ++key)
        pool->GetTexture(device, 4, 4, D3DFMT_A8R8G8B8, key, D3DPOOL_MANAGED, 0);
      const std::vector<int32_t> ids = pool->TextureIDs();
      const std::vector<std::string> before = Snapshot(mgr);
      int32_t id = -1;
      bool hit = false;
      {
        TFailNthAllocation f(n);
        try {
          id = pool->GetTexture(device, 4, 4, D3DFMT_A8R8G8B8, 99, D3DPOOL_MANAGED, 0);
        } catch (const std::bad_alloc &) {
        }
        hit = f.Hit();
      }
      SCOPED_TRACE("allocation " + std::to_string(n));
      if (id < 0) {
        EXPECT_EQ(pool->TextureIDs(), ids);
        EXPECT_EQ(Snapshot(mgr), before);
      } else {
        std::vector<int32_t> expected(ids.begin() + (held == 11 ? 1 : 0), ids.end());
        expected.push_back(id);
        EXPECT_EQ(pool->TextureIDs(), expected);
        EXPECT_EQ(mgr.GetTexture(id)->Tag, 99);
        EXPECT_EQ(mgr.TextureCount(), int32_t(expected.size()));
        ExpectWhole(mgr);
      }
      // The same request afterwards finds the texture, or makes it once.
      const int32_t again = pool->GetTexture(device, 4, 4, D3DFMT_A8R8G8B8, 99, D3DPOOL_MANAGED, 0);
      EXPECT_GE(again, 0);
      if (id >= 0) {
        EXPECT_EQ(again, id);
      }
      return hit;
    });
    EXPECT_GT(failures, 0u);
  }
  // Asking for a pool by a new name: the pool is made and listed, or neither.
  failures = ForEachAllocationFailure([&](uint64_t n) {
    TZRDirectXResourceMgr mgr;
    TZRTexturePool *pool = nullptr;
    bool hit = false;
    {
      TFailNthAllocation f(n);
      try {
        pool = mgr.GetTexturePool("tracks-0");
      } catch (const std::bad_alloc &) {
      }
      hit = f.Hit();
    }
    if (pool) {
      EXPECT_EQ(mgr.GetTexturePool("tracks-0"), pool);
    }
    return hit;
  });
  EXPECT_GT(failures, 0u);
}

// What a device's reset brings back: every default-pool kind, a texture with its level surface, a texture kept
// in memory, a swap chain, fonts and a sprite.
void MakeResettableRecords(TZRDirectXResourceMgr &AMgr, TZRDirectX *ADevice, const std::vector<uint8_t> &ABmp) {
  int32_t id = -1, level = -1;
  AMgr.SetCreateDepthSencilForRenderTarget(true);
  ASSERT_EQ(AMgr.CreateSurface(ADevice, 4, 4, D3DFMT_YV12, D3DPOOL_DEFAULT, id), S_OK);
  ASSERT_EQ(AMgr.CreateRenderTarget(ADevice, 4, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, id), S_OK);
  ASSERT_EQ(AMgr.CreateTextureWithSurface(ADevice, 4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                          id, level),
            S_OK);
  ASSERT_EQ(AMgr.CreateTextureFromFileInMemory(ADevice, 4, 4, ABmp.data(), int32_t(ABmp.size()), D3DFMT_A8R8G8B8, 1,
                                               D3DPOOL_DEFAULT, id),
            S_OK);
  ASSERT_EQ(AMgr.CreateSwapChain(ADevice, nullptr, false, 8, 8, id), S_OK);
  ASSERT_EQ(AMgr.CreateFont(ADevice, 12, 0, 400, 0, FALSE, 1, 0, 0, 0, u"Arial", id), S_OK);
  ASSERT_EQ(AMgr.CreateFastFont(ADevice, 12, 0, 400, 0, FALSE, 1, 0, 0, 0, u"Arial", ifc256, id), S_OK);
  ASSERT_EQ(AMgr.CreateSprite(ADevice, id), S_OK);
}

// Every level surface holds a surface exactly when its texture holds a texture.
void ExpectLevelsFollowTheirTextures(TZRDirectXResourceMgr &AMgr) {
  for (int32_t i = 0; PZRDirectXTexture t = AMgr.GetTexture(i); ++i)
    if (!t->Deleted && t->NeedSurfaceLevel) {
      EXPECT_EQ(bool(AMgr.GetSurface(t->SurfaceID)->Surface), bool(t->Texture)) << "texture " << i;
    }
}

// A reset that runs out of memory: nothing raises out of it (nothing would run it again), each record is back
// or empty as a failed re-creation leaves it, the manager is out of its lost state, and the next reset brings
// every record back.
TEST_F(ResourceFailuresTest, AResetRebuildsEveryRecordItCanAndTheNextResetTheRest) {
  const std::vector<uint8_t> bmp = MakeBmp(4, 4, 0xFF336699);
  TZRDirectX *const device = Device.get();
  const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
    TZRDirectXResourceMgr mgr;
    MakeResettableRecords(mgr, device, bmp);
    mgr.OnLostDevice(device);
    bool hit = false;
    {
      TFailNthAllocation f(n);
      EXPECT_NO_THROW(mgr.OnResetDevice(device));
      hit = f.Hit();
    }
    SCOPED_TRACE("allocation " + std::to_string(n));
    EXPECT_EQ(mgr.State(), dxOk);
    ExpectWhole(mgr, true);
    ExpectLevelsFollowTheirTextures(mgr);
    mgr.OnLostDevice(device);
    mgr.OnResetDevice(device);
    ExpectWhole(mgr);
    ExpectLevelsFollowTheirTextures(mgr);
    return hit;
  });
  EXPECT_GT(failures, 0u);
}

struct TScaleCounter {
  std::vector<double> Scales;
  void OnScale(TZRDirectX *, double AScale) { Scales.push_back(AScale); }
};

// A scale change is told to every handler or does not happen: one that could not be told would stay unsaid,
// since the same factor given again changes nothing. A font that cannot be rebuilt at the new scale is left
// empty, as a failed re-creation leaves it.
TEST_F(ResourceFailuresTest, AScaleChangeHappensWholeOrNotAtAll) {
  TScaleCounter counter;
  Device->RegisterDeviceEvent({}, {}, {}, MakeScaleEvent<&TScaleCounter::OnScale>(&counter));
  const int32_t fastFont = Device->DefaultFont(), d3dxFont = Device->DirectXFont();
  ASSERT_GE(fastFont, 0);
  ASSERT_GE(d3dxFont, 0);
  const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
    counter.Scales.clear();
    bool raised = false, hit = false;
    {
      TFailNthAllocation f(n);
      try {
        Device->UpdateScaleFactor(1.5);
      } catch (const std::bad_alloc &) {
        raised = true;
      }
      hit = f.Hit();
    }
    SCOPED_TRACE("allocation " + std::to_string(n));
    if (raised) {
      EXPECT_EQ(Device->CurrentScale(), 1.0);
      EXPECT_EQ(Device->ScaleCache()[10], 10.0);
      EXPECT_TRUE(counter.Scales.empty());
      EXPECT_TRUE(Mgr().GetFont(fastFont)->FastFont);
      EXPECT_TRUE(Mgr().GetFont(d3dxFont)->Font);
    } else {
      EXPECT_EQ(Device->CurrentScale(), 1.5);
      EXPECT_EQ(Device->ScaleCache()[10], 15.0);
      EXPECT_EQ(counter.Scales, std::vector<double>{1.5});
    }
    ExpectWhole(Mgr(), true);
    Device->UpdateScaleFactor(1.0);
    ExpectWhole(Mgr());
    return hit;
  });
  EXPECT_GT(failures, 0u);
}

// The handlers' view: each reset follows a loss (a reset tried again tells the loss again).
struct TResetCounter {
  int Lost = 0, Reset = 0;
  bool ResetWithoutLoss = false;
  bool LastWasReset = true;
  void OnLost(TZRDirectX *) {
    ++Lost;
    LastWasReset = false;
  }
  void OnReset(TZRDirectX *) {
    ++Reset;
    ResetWithoutLoss = ResetWithoutLoss || LastWasReset;
    LastWasReset = true;
  }
};

// A lost device whose reset runs out of memory: either nothing happened yet and the next test resets it, or it
// is reset with its handlers told and every record back or empty; either way it draws again.
TEST_F(ResourceFailuresTest, ALostDeviceIsResetNowOrAtTheNextTest) {
  Device.reset();
  TZRDirectX device(nullptr, 0, "small", false, 64, 64, false, false);
  ASSERT_TRUE(device.Valid()) << device.Errors();
  TResetCounter counter;
  device.RegisterDeviceEvent({}, MakeDeviceEvent<&TResetCounter::OnLost>(&counter),
                             MakeDeviceEvent<&TResetCounter::OnReset>(&counter), {});
  const std::vector<uint8_t> bmp = MakeBmp(4, 4, 0xFF336699);
  MakeResettableRecords(Mgr(), &device, bmp);
  const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
    SoftD3D9::LoseDevice(device.D3DDevice());
    bool raised = false, hit = false;
    TZRDirectXLostResult result = dxNoReset;
    {
      TFailNthAllocation f(n);
      try {
        result = device.TestLost();
      } catch (const std::bad_alloc &) {
        raised = true;
      }
      hit = f.Hit();
    }
    SCOPED_TRACE("allocation " + std::to_string(n));
    EXPECT_EQ(device.LockedResource(), 0) << "the device's section is still held";
    if (raised || result == dxResetFail) {
      // Nothing was reset: the next test does it.
      EXPECT_TRUE(device.IsDirectXLost());
      EXPECT_EQ(device.TestLost(), dxResetOk);
    } else {
      EXPECT_EQ(result, dxResetOk);
      ExpectWhole(Mgr(), true);
      ExpectLevelsFollowTheirTextures(Mgr());
      SoftD3D9::LoseDevice(device.D3DDevice());
      EXPECT_EQ(device.TestLost(), dxResetOk);
    }
    EXPECT_TRUE(device.Valid());
    EXPECT_TRUE(counter.LastWasReset);
    EXPECT_FALSE(counter.ResetWithoutLoss);
    ExpectWhole(Mgr());
    ExpectLevelsFollowTheirTextures(Mgr());
    return hit;
  });
  EXPECT_GT(failures, 0u);
}

// Letting go of a device and of a manager never raises, whichever allocation fails (they run in destructors):
// the run reaches its end, and the AddressSanitizer's exit check finds nothing of them left.
TEST_F(ResourceFailuresTest, TearingDownNeverRaises) {
  const std::vector<uint8_t> bmp = MakeBmp(4, 4, 0xFF336699);
  {
    // A device with a target on its stack and a handler: its teardown allocates nothing at all.
    auto device = std::make_unique<TZRDirectX>(nullptr, 0, "small", false, 64, 64, false, false);
    TResetCounter counter;
    device->RegisterDeviceEvent({}, MakeDeviceEvent<&TResetCounter::OnLost>(&counter), {}, {});
    int32_t target = -1;
    EXPECT_EQ(Mgr().CreateRenderTarget(device.get(), 4, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, target),
              S_OK);
    device->ActivateRenderTargetSurface(target, true);
    TFailNthAllocation f(1);
    device.reset();
    EXPECT_FALSE(f.Hit());
  }
  const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
    auto mgr = std::make_unique<TZRDirectXResourceMgr>();
    MakeResettableRecords(*mgr, Device.get(), bmp);
    for (const char *name : {"a", "b"})
      for (int32_t key = 0; key < 3; ++key)
        mgr->GetTexturePool(name)->GetTexture(Device.get(), 4, 4, D3DFMT_A8R8G8B8, key, D3DPOOL_MANAGED, 0);
    int32_t freed = -1;
    mgr->CreateSurface(Device.get(), 4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, freed);
    mgr->DeleteSurface(freed);
    TFailNthAllocation f(n);
    mgr.reset();
    return f.Hit();
  });
  EXPECT_GT(failures, 0u);
}

// The values a caller passes at and beyond their edges: sizes, mip levels, every format code (those the
// software adapter offers and those beside them), pools, phase counts and IDs. Each creation makes its record
// with exactly those values, or refuses with -1 and leaves the manager as it was; a look-up or deletion of an
// ID that names no live record answers nil or False and changes nothing.
TEST_F(ResourceFailuresTest, ValuesAtAndBeyondTheirEdges) {
  TZRDirectXResourceMgr mgr;
  TZRDirectX *const device = Device.get();
  auto expectCreation = [&](const std::string &AWhat, bool AMade, const std::function<HRESULT(int32_t &)> &ACreate,
                            const std::function<void(int32_t)> &ACheck = nullptr) {
    SCOPED_TRACE(AWhat);
    const std::vector<std::string> before = Snapshot(mgr);
    int32_t id = 1234;
    const HRESULT hr = ACreate(id);
    EXPECT_EQ(SUCCEEDED(hr) && id >= 0, AMade) << std::hex << hr;
    if (id < 0 || FAILED(hr)) {
      EXPECT_EQ(id, -1);
      EXPECT_EQ(Snapshot(mgr), before);
      return;
    }
    ExpectWhole(mgr);
    if (ACheck) ACheck(id);
    mgr.DeleteTexture(id);
  };
  struct TSize {
    uint32_t Width, Height;
    bool Made;
  };
  for (const TSize c : {TSize{0, 4, false}, TSize{4, 0, false}, TSize{1, 1, true}, TSize{8192, 1, true},
                        TSize{1, 8192, true}, TSize{8193, 1, false}, TSize{1, 8193, false},
                        TSize{uint32_t(INT32_MAX), 1, false}, TSize{UINT32_MAX, UINT32_MAX, false}})
    expectCreation("texture " + std::to_string(c.Width) + " x " + std::to_string(c.Height), c.Made, [&](int32_t &id) {
      return mgr.CreateTexture(device, c.Width, c.Height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id);
    });
  // Levels of a 16 x 16 texture: 0 is the full chain of 5, one past it is refused.
  for (const std::pair<uint32_t, bool> &c :
       {std::pair{0u, true}, {1u, true}, {5u, true}, {6u, false}, {UINT32_MAX, false}}) {
    const uint32_t levels = c.first;
    const bool made = c.second;
    expectCreation(
        "levels " + std::to_string(levels), made,
        [&](int32_t &id) { return mgr.CreateTexture(device, 16, 16, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id); },
        [&](int32_t id) { EXPECT_EQ(mgr.GetTexture(id)->Levels, levels); });
  }
  // Every format code: the texture formats of the adapter are made, every other is refused.
  const std::vector<D3DFORMAT> textureFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A4R4G4B4,
                                                 D3DFMT_L8};
  std::vector<D3DFORMAT> codes;
  for (D3DFORMAT f = 0; f <= 120; ++f) codes.push_back(f);
  for (D3DFORMAT f : {D3DFMT_UYVY, D3DFMT_YUY2, D3DFMT_YV12, D3DFMT_NV12, D3DFMT_DXT1, D3DFMT_DXT5, D3DFORMAT(-1),
                      D3DFORMAT(0x7FFFFFFF)})
    codes.push_back(f);
  for (D3DFORMAT f : codes) {
    const bool made = std::find(textureFormats.begin(), textureFormats.end(), f) != textureFormats.end();
    expectCreation(
        "texture format " + std::to_string(f), made,
        [&](int32_t &id) { return mgr.CreateTexture(device, 4, 4, 1, 0, f, D3DPOOL_MANAGED, id); },
        [&](int32_t id) { EXPECT_EQ(mgr.GetTexture(id)->Format, f); });
    // Plain surfaces take the picture formats as well (a depth-stencil format only as a depth-stencil surface).
    const bool surface = made || f == D3DFMT_YUY2 || f == D3DFMT_YV12 || f == D3DFMT_NV12 || f == D3DFMT_D24S8;
    SCOPED_TRACE("surface format " + std::to_string(f));
    const std::vector<std::string> before = Snapshot(mgr);
    int32_t id = 99;
    const HRESULT hr = mgr.CreateSurface(device, 4, 4, f, D3DPOOL_SYSTEMMEM, id);
    if (SUCCEEDED(hr)) {
      EXPECT_TRUE(surface);
      EXPECT_EQ(mgr.GetSurface(id)->Format, f);
      mgr.DeleteSurface(id);
    } else {
      EXPECT_EQ(id, -1);
      EXPECT_EQ(Snapshot(mgr), before);
      EXPECT_TRUE(!surface || f == D3DFMT_D24S8) << "refused";
    }
  }
  for (const std::pair<D3DPOOL, bool> &c : {std::pair{D3DPOOL_DEFAULT, true}, {D3DPOOL_MANAGED, true},
                                            {D3DPOOL_SYSTEMMEM, true}, {D3DPOOL(3), false}, {D3DPOOL(4), false},
                                            {D3DPOOL(-1), false}}) {
    const D3DPOOL pool = c.first;
    expectCreation(
        "pool " + std::to_string(int(pool)), c.second,
        [&](int32_t &id) { return mgr.CreateTexture(device, 4, 4, 1, 0, D3DFMT_A8R8G8B8, pool, id); },
        [&](int32_t id) { EXPECT_EQ(mgr.GetTexture(id)->Pool, pool); });
  }
  // Phase counts of an animated strip: at least one phase.
  const std::vector<uint8_t> bmp = MakeBmp(8, 4, 0xFF102030);
  TMemoryStream stream;
  stream.Write(bmp.data(), int32_t(bmp.size()));
  for (const std::pair<int32_t, bool> &c : {std::pair{INT32_MIN, false}, {-1, false}, {0, false}, {1, true}, {4, true},
                                           {INT32_MAX, true}}) {
    const int32_t phases = c.first;
    expectCreation(
        "phases " + std::to_string(phases), c.second,
        [&](int32_t &id) {
          return mgr.CreateAnimatedTextureFromStream(device, &stream, 8, 2, 4, phases, 100, 1, 0, D3DFMT_A8R8G8B8,
                                                     D3DPOOL_MANAGED, id);
        },
        [&](int32_t id) { EXPECT_EQ(mgr.GetTexture(id)->PhaseCount, uint32_t(phases)); });
  }
  // IDs that name no live record.
  int32_t live = -1, freed = -1;
  ASSERT_EQ(mgr.CreateTexture(device, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, live), S_OK);
  ASSERT_EQ(mgr.CreateTexture(device, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, freed), S_OK);
  const int32_t freedId = freed;
  ASSERT_TRUE(mgr.DeleteTexture(freed));
  const std::vector<std::string> before = Snapshot(mgr);
  for (int32_t id : {-1, INT32_MIN, freedId + 1, 1000, INT32_MAX}) {
    SCOPED_TRACE("ID " + std::to_string(id));
    EXPECT_EQ(mgr.GetTexture(id), nullptr);
    EXPECT_EQ(mgr.GetSurface(id), nullptr);
    EXPECT_EQ(mgr.GetFont(id), nullptr);
    double scale = 0;
    EXPECT_EQ(mgr.GetFont(id, scale), nullptr);
    EXPECT_EQ(scale, 1.0);
    for (auto del : {&TZRDirectXResourceMgr::DeleteTexture, &TZRDirectXResourceMgr::DeleteSurface,
                     &TZRDirectXResourceMgr::DeleteSwapChain, &TZRDirectXResourceMgr::DeleteFont,
                     &TZRDirectXResourceMgr::DeleteEffect, &TZRDirectXResourceMgr::DeleteSprite}) {
      int32_t variable = id;
      EXPECT_FALSE((mgr.*del)(variable));
      EXPECT_EQ(variable, -1);
    }
  }
  int32_t again = freedId;
  EXPECT_FALSE(mgr.DeleteTexture(again)) << "an ID freed before";
  EXPECT_EQ(again, -1);
  EXPECT_TRUE(mgr.GetTexture(freedId)->Deleted);
  EXPECT_EQ(Snapshot(mgr), before);
  EXPECT_EQ(mgr.GetTexture(live)->Width, 4u);
}

// The out-of-video-memory callback, the caller's code the manager runs before its one retry: one that raises
// (the creation raises and makes nothing), one that calls back into the manager (makes and deletes resources,
// as a callback that frees memory does), and one that lets go of the object under work (the texture pool that
// asked for the texture). The manager returns soundly and holds only whole records.
TEST_F(ResourceFailuresTest, OutOfMemoryCallbacksThatRaiseCallBackOrLetGoOfThePool) {
  TFakeDirect3DScope fake;
  fake.Fake->WrapDevices = true;
  auto device = NewDevice("wrapped");
  ASSERT_TRUE(device->Valid());
  TOutOfMemoryDevice &wrapped = *fake.Fake->LastWrapped;
  TZRDirectXResourceMgr mgr;
  for (const char *kind : {"raises", "calls back", "lets go"}) {
    SCOPED_TRACE(kind);
    const std::string k = kind;
    int32_t kept = -1;
    ASSERT_EQ(mgr.CreateTexture(device.get(), 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, kept), S_OK);
    TZRTexturePool *pool = mgr.GetTexturePool("pool");
    const int32_t pooled = pool->GetTexture(device.get(), 4, 4, D3DFMT_A8R8G8B8, 1, D3DPOOL_MANAGED, 0);
    ASSERT_GE(pooled, 0);
    const std::vector<std::string> before = Snapshot(mgr);
    int calls = 0;
    mgr.SetOutOfMemoryEvent([&](TZRDirectXResourceMgr *ASender) {
      ++calls;
      EXPECT_EQ(ASender, &mgr);
      if (k == "raises") throw Exception("the callback failed");
      if (k == "calls back") {
        int32_t scratch = -1, level = -1;
        ASender->CreateTextureWithSurface(device.get(), 4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                          D3DPOOL_DEFAULT, scratch, level);
        ASender->DeleteTexture(scratch);
        ASender->DeleteTexture(kept);
      }
      if (k == "lets go") ASender->DestroyTexturePool("pool");
    });
    wrapped.OutOfMemory = 1;
    int32_t made = -1;
    std::string error;
    try {
      made = pool->GetTexture(device.get(), 8, 8, D3DFMT_A8R8G8B8, 2, D3DPOOL_MANAGED, 0);
    } catch (const Exception &e) {
      error = e.what();
    }
    wrapped.OutOfMemory = 0;
    EXPECT_EQ(calls, 1);
    ExpectWhole(mgr);
    if (k == "raises") {
      EXPECT_EQ(error, "the callback failed");
      EXPECT_EQ(Snapshot(mgr), before);
    } else if (k == "calls back") {
      EXPECT_EQ(error, "");
      ASSERT_GE(made, 0);
      EXPECT_FALSE(mgr.GetTexture(made)->Deleted);
      EXPECT_EQ(mgr.GetTexturePool("pool"), pool);
    } else {
      // The pool went with the request: what it made went with it, and the caller gets no texture.
      EXPECT_EQ(error, "");
      EXPECT_EQ(made, -1);
      EXPECT_TRUE(mgr.GetTexture(pooled)->Deleted);
    }
    mgr.SetOutOfMemoryEvent(nullptr);
    mgr.DestroyTexturePool("pool");
    mgr.DeleteTexture(kept);
  }
}

// An out-of-video-memory callback that ends the engine, during a creation, a creation with its level surface
// and a texture pool's request: the manager and the pool finish the call they are in and go afterwards (a
// use of either after it was freed shows under the address sanitizer).
TEST_F(ResourceFailuresTest, OutOfMemoryCallbacksThatEndTheEngine) {
  TFakeDirect3DScope fake;
  fake.Fake->WrapDevices = true;
  auto device = NewDevice("wrapped");
  ASSERT_TRUE(device->Valid());
  TOutOfMemoryDevice &wrapped = *fake.Fake->LastWrapped;
  for (const char *call : {"texture", "texture with its level", "pool"}) {
    SCOPED_TRACE(call);
    const std::string c = call;
    if (!DirectXResourceMgr) CreateDirectXEngine();
    TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
    TZRTexturePool *pool = mgr->GetTexturePool("pool");
    ASSERT_GE(pool->GetTexture(device.get(), 4, 4, D3DFMT_A8R8G8B8, 1, D3DPOOL_MANAGED, 0), 0);
    int calls = 0;
    mgr->SetOutOfMemoryEvent([&calls](TZRDirectXResourceMgr *) {
      ++calls;
      DestroyDirectXEngine();
    });
    wrapped.OutOfMemory = 1;
    int32_t id = -1, level = -1;
    EXPECT_NO_THROW({
      if (c == "texture") mgr->CreateTexture(device.get(), 8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id);
      if (c == "texture with its level")
        mgr->CreateTextureWithSurface(device.get(), 8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id, level);
      if (c == "pool") pool->GetTexture(device.get(), 8, 8, D3DFMT_A8R8G8B8, 2, D3DPOOL_MANAGED, 0);
    });
    wrapped.OutOfMemory = 0;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(DirectXResourceMgr, nullptr) << "the engine ended";
  }
  CreateDirectXEngine();
  device.reset();

  // A callback that lets go of the device the creation is for: the device goes once the creation is over, and
  // takes its records with it.
  for (const char *call : {"texture", "texture with its level", "pool"}) {
    SCOPED_TRACE(std::string("device: ") + call);
    const std::string c = call;
    DirectXManager->AddDirectX(new TZRDirectX(nullptr, 0, "managed", false, 32, 32, false, false), true);
    TZRDirectX *managed = DirectXManager->GetDirectXByMonitorIndex(0);
    TOutOfMemoryDevice &wrappedToo = *fake.Fake->LastWrapped;
    TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
    TZRTexturePool *pool = mgr->GetTexturePool("pool");
    mgr->SetOutOfMemoryEvent([](TZRDirectXResourceMgr *) { DirectXManager->DeleteDirectX(0); });
    wrappedToo.OutOfMemory = 1;
    int32_t id = -1, level = -1;
    EXPECT_NO_THROW({
      if (c == "texture") mgr->CreateTexture(managed, 8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id);
      if (c == "texture with its level")
        mgr->CreateTextureWithSurface(managed, 8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id, level);
      if (c == "pool") id = pool->GetTexture(managed, 8, 8, D3DFMT_A8R8G8B8, 2, D3DPOOL_MANAGED, 0);
    });
    mgr->SetOutOfMemoryEvent(nullptr);
    if (c == "pool") {
      // The pool neither hands out nor keeps a texture that went with its device.
      EXPECT_EQ(id, -1);
      EXPECT_TRUE(pool->TextureIDs().empty());
    }
    EXPECT_EQ(DirectXManager->Count(), 0) << "the device went";
    for (int32_t i = 0; PZRDirectXTexture rec = mgr->GetTexture(i); ++i) EXPECT_TRUE(rec->Deleted) << i;
    for (int32_t i = 0; PZRDirectXSurface rec = mgr->GetSurface(i); ++i) EXPECT_TRUE(rec->Deleted) << i;
    mgr->DestroyTexturePool("pool");
  }
}

// A device made while memory runs out either comes whole or raises having registered nothing: the resource
// manager holds the same live records as before (no font or texture of a device that never was), and letting
// go of a device made whole never raises, even when the last reset of its teardown finds no memory.
TEST_F(ResourceFailuresTest, ADeviceIsMadeWholeOrLeavesNothingBehind) {
  auto live = [](TZRDirectXResourceMgr &AMgr) {
    std::vector<std::string> r;
    for (const std::string &line : Snapshot(AMgr))
      if (line.find(" deleted") == std::string::npos) r.push_back(line);
    return r;
  };
  const std::vector<std::string> before = live(Mgr());
  uint64_t raised = 0;
  const uint64_t runs = ForEachAllocationFailure([&](uint64_t n) {
    TFailNthAllocation f(n);
    try {
      TZRDirectX device(nullptr, 0, "made", false, 32, 32, false, false);
      EXPECT_TRUE(device.Valid() || f.Hit());
    } catch (const std::bad_alloc &) {
      ++raised;
    }
    const bool hit = f.Hit();
    f.Disarm();
    EXPECT_EQ(live(Mgr()), before) << "allocation " << n;
    return hit;
  });
  EXPECT_GT(raised, 0u);
  EXPECT_GT(runs, raised) << "some runs fail only in the teardown";
}


// The fonts of the walk test: each writes down the calls it gets, and one of them acts once when its call
// comes (so does the font constructor, which the scale walk calls for every font).
struct TWalkFonts {
  std::vector<std::string> Log;
  std::function<void()> Act;
  std::string ActOn; // "lost", "reset" or "make"
  static TWalkFonts *&Current() {
    static TWalkFonts *current = nullptr;
    return current;
  }
  void Note(const std::string &AEntry, const std::string &AEvent) {
    Log.push_back(AEntry);
    if (AEvent == ActOn && Act) std::exchange(Act, nullptr)();
  }
  std::string Joined() const {
    std::string joined;
    for (const std::string &line : Log) joined += (joined.empty() ? "" : " ") + line;
    return joined;
  }
};

class TWalkFont : public TFakeFastFont {
public:
  explicit TWalkFont(int32_t AHeight) : TFakeFastFont(AHeight) {}
  void OnLostDevice() override { Notify("lost"); }
  void OnResetDevice(IDirect3DDevice9 *) override { Notify("reset"); }

protected:
  // Written down only in the rows about destruction (fonts go at other times too).
  ~TWalkFont() override {
    if (TWalkFonts *fonts = TWalkFonts::Current(); fonts && fonts->ActOn == "destroy") Notify("destroy");
  }

private:
  void Notify(const std::string &AEvent) {
    // Only the test's fonts (the device has one of its own).
    if (Height < 10 || Height > 13) return;
    const std::string name(1, char('A' + Height - 10));
    if (TWalkFonts *fonts = TWalkFonts::Current()) fonts->Note(name + "." + AEvent, AEvent);
  }
};

ZRPtr<IZRFastDirectXFont> MakeWalkFont(IDirect3DDevice9 *, int32_t AHeight, uint32_t, bool, uint32_t, uint32_t,
                                       uint32_t, uint32_t, const std::u16string &, TZRInitialFontCacheSize) {
  ZRPtr<IZRFastDirectXFont> font(new TWalkFont(AHeight));
  TWalkFonts *fonts = TWalkFonts::Current();
  // The test's fonts, made or made again at a scale of 2 (the device's own font is 15 high).
  if (fonts && ((AHeight >= 10 && AHeight <= 13) || (AHeight >= 20 && AHeight <= 26)))
    fonts->Note("make " + std::to_string(AHeight), "make");
  return font;
}

// Makes the fonts A, B and C (heights 10 to 12) on the device, their IDs into AIds, and arms what the first font
// told of AEvent does: "deletes another" (B), "deletes itself" (A), "ends the engine", or "adds" D (height 13).
bool ArmThreeWalkFonts(TWalkFonts &AFonts, TZRDirectX *ADevice, int32_t (&AIds)[3], const char *AEvent,
                       const std::string &AAction) {
  for (int32_t i = 0; i < 3; ++i)
    if (DirectXResourceMgr->CreateFastFont(ADevice, 10 + i, 0, 400, 0, FALSE, 1, 0, 0, 0, u"Arial", ifc256, AIds[i]) != S_OK)
      return false;
  AFonts.Log.clear();
  AFonts.ActOn = AEvent;
  // The manager and the device as the fonts see them, also while either is going.
  AFonts.Act = [mgr = DirectXResourceMgr, ids = AIds, device = ADevice, AAction] {
    if (AAction == "deletes another") {
      mgr->DeleteFont(ids[1]);
    } else if (AAction == "deletes itself") {
      mgr->DeleteFont(ids[0]);
    } else if (AAction == "ends the engine") {
      DestroyDirectXEngine();
    } else {
      int32_t added = -1;
      mgr->CreateFastFont(device, 13, 0, 400, 0, FALSE, 1, 0, 0, 0, u"Arial", ifc256, added);
    }
  };
  return true;
}

// The resource manager's walks over its fonts (at a loss, a reset and a scale change), with a first font that
// in turn deletes the second font, deletes its own record, ends the engine (the manager with it) or makes a
// fourth font: a record deleted before its turn is not called, the manager lives to the end of its walk, and
// a font made during a walk is not called by it (the device's destruction deletes it with the rest).
TEST_F(ResourceFailuresTest, FontsThatChangeTheRecordsWhileTheManagerWalksThem) {
  struct TRow {
    const char *Event, *Action, *Log;
  };
  const TRow rows[] = {
      {"lost", "deletes another", "A.lost C.lost A.reset C.reset"},
      {"lost", "deletes itself", "A.lost B.lost C.lost B.reset C.reset"},
      {"lost", "ends the engine", "A.lost B.lost C.lost"},
      {"lost", "adds", "A.lost make 13 B.lost C.lost A.reset B.reset C.reset D.reset"},
      {"reset", "deletes another", "A.lost B.lost C.lost A.reset C.reset"},
      {"reset", "deletes itself", "A.lost B.lost C.lost A.reset B.reset C.reset"},
      {"reset", "ends the engine", "A.lost B.lost C.lost A.reset B.reset C.reset"},
      {"reset", "adds", "A.lost B.lost C.lost A.reset make 13 B.reset C.reset"},
      {"make", "deletes another", "make 20 make 24"},
      {"make", "deletes itself", "make 20 make 22 make 24"},
      {"make", "ends the engine", "make 20 make 22 make 24"},
      {"make", "adds", "make 20 make 26 make 22 make 24"},
      {"destroy", "deletes another", "A.destroy B.destroy C.destroy"},
      {"destroy", "deletes itself", "A.destroy B.destroy C.destroy"},
      {"destroy", "ends the engine", "A.destroy B.destroy C.destroy"},
      {"destroy", "adds", "A.destroy make 13 B.destroy C.destroy D.destroy"},
  };
  const TZRFastDirectXFontFactory oldFactory = SetFastDirectXFontFactory(&MakeWalkFont);
  for (const TRow &row : rows) {
    SCOPED_TRACE(std::string(row.Event) + ", " + row.Action);
    auto device = std::make_unique<TZRDirectX>(nullptr, 0, "walk", false, 64, 64, false, false);
    TWalkFonts fonts;
    TWalkFonts::Current() = &fonts;
    int32_t ids[3] = {-1, -1, -1};
    ASSERT_TRUE(ArmThreeWalkFonts(fonts, device.get(), ids, row.Event, row.Action));
    if (std::string(row.Event) == "make") {
      device->UpdateScaleFactor(2);
    } else if (std::string(row.Event) == "destroy") {
      // The device's destruction deletes its records, each font going with its record; one made meanwhile
      // for the device goes too.
      device.reset();
    } else {
      SoftD3D9::LoseDevice(device->D3DDevice());
      device->TestLost();
    }
    EXPECT_EQ(fonts.Joined(), row.Log);
    TWalkFonts::Current() = nullptr;
    device.reset();
    if (!DirectXResourceMgr) CreateDirectXEngine();
    // A fresh manager for each row: no freed ID is reused by the next.
    DestroyDirectXEngine();
    CreateDirectXEngine();
  }
  SetFastDirectXFontFactory(oldFactory);
}

// The manager's release of every record, whose fonts go as their records let go of them: the first font to go
// in turn deletes the second font, deletes its own record, ends the engine (the manager with it) or makes a
// fourth font. Each font goes once, a font made meanwhile goes too, and the manager lives to the end of its
// walk and is then left without records (or has gone, with the engine).
TEST_F(ResourceFailuresTest, FontsThatChangeTheRecordsWhileTheManagerReleasesThem) {
  struct TRow {
    const char *Action, *Log;
  };
  const TRow rows[] = {
      {"deletes another", "A.destroy B.destroy C.destroy"},
      {"deletes itself", "A.destroy B.destroy C.destroy"},
      {"ends the engine", "A.destroy B.destroy C.destroy"},
      {"adds", "A.destroy make 13 B.destroy C.destroy D.destroy"},
  };
  const TZRFastDirectXFontFactory oldFactory = SetFastDirectXFontFactory(&MakeWalkFont);
  for (const TRow &row : rows) {
    SCOPED_TRACE(row.Action);
    auto device = std::make_unique<TZRDirectX>(nullptr, 0, "walk", false, 64, 64, false, false);
    TWalkFonts fonts;
    TWalkFonts::Current() = &fonts;
    int32_t ids[3] = {-1, -1, -1};
    ASSERT_TRUE(ArmThreeWalkFonts(fonts, device.get(), ids, "destroy", row.Action));
    Mgr().DestroyResources();
    EXPECT_EQ(fonts.Joined(), row.Log);
    if (std::string(row.Action) == "ends the engine") {
      EXPECT_EQ(DirectXResourceMgr, nullptr);
    } else {
      EXPECT_EQ(Mgr().FontCount(), 0);
      EXPECT_EQ(Mgr().GetFont(0), nullptr) << "a record is left";
    }
    TWalkFonts::Current() = nullptr;
    device.reset();
    if (!DirectXResourceMgr) CreateDirectXEngine();
    DestroyDirectXEngine();
    CreateDirectXEngine();
  }
  SetFastDirectXFontFactory(oldFactory);
}

} // namespace

} // namespace resource_failures_test
