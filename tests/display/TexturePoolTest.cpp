#include <gtest/gtest.h>

#include "DisplayTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace texture_pool_test {
using namespace DisplayTest;

namespace {

class TexturePoolTest : public TEngineTest {
protected:
  void SetUp() override {
    TEngineTest::SetUp();
    Device = NewDevice();
    Pool = std::make_unique<TZRTexturePool>();
  }
  void TearDown() override {
    Pool.reset();
    Device.reset();
    TEngineTest::TearDown();
  }
  int32_t Get(int32_t AWidth, int32_t AKey, D3DFORMAT AFormat = D3DFMT_A8R8G8B8) {
    return Pool->GetTexture(Device.get(), AWidth, 16, AFormat, AKey, D3DPOOL_MANAGED, 0);
  }
  // A pool texture made on a device that then goes away, its ID given to a 4 x 4 texture made outside the
  // pool before the pool looks again; the result is that ID.
  int32_t LoseIdToAnotherOwner() {
    auto other = NewDevice("DirectX1");
    const int32_t gone = Pool->GetTexture(other.get(), 32, 16, D3DFMT_A8R8G8B8, 7, D3DPOOL_MANAGED, 0);
    EXPECT_GE(gone, 0);
    other.reset();
    int32_t foreign = -1;
    EXPECT_EQ(Mgr().CreateTexture(Device.get(), 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, foreign), S_OK);
    EXPECT_EQ(foreign, gone);
    return foreign;
  }
  std::unique_ptr<TZRDirectX> Device;
  std::unique_ptr<TZRTexturePool> Pool;
};

TEST_F(TexturePoolTest, SameRequestSameTexture) {
  const int32_t a = Get(32, 7);
  ASSERT_GE(a, 0);
  EXPECT_EQ(Get(32, 7), a);
  EXPECT_EQ(Pool->TextureIDs(), std::vector<int32_t>{a});
  EXPECT_EQ(Mgr().GetTexture(a)->Tag, 7);
  // Another key, size or format is another texture.
  const int32_t b = Get(32, 8), c = Get(64, 7), d = Get(32, 7, D3DFMT_X8R8G8B8);
  EXPECT_NE(b, a);
  EXPECT_NE(c, a);
  EXPECT_NE(d, a);
  EXPECT_EQ(Pool->TextureIDs().size(), 4u);
}

TEST_F(TexturePoolTest, KeepsElevenOldestOut) {
  std::vector<int32_t> ids;
  for (int key = 0; key < 12; ++key) ids.push_back(Get(16, key));
  // The twelfth request deleted the first texture.
  EXPECT_TRUE(Mgr().GetTexture(ids[0])->Deleted);
  EXPECT_EQ(Pool->TextureIDs(), std::vector<int32_t>(ids.begin() + 1, ids.end()));
  // Asking for the first one again makes a new texture and deletes the second.
  const int32_t again = Get(16, 0);
  EXPECT_FALSE(Mgr().GetTexture(again)->Deleted);
  EXPECT_TRUE(Mgr().GetTexture(ids[1])->Deleted);
  EXPECT_EQ(Pool->TextureIDs().size(), 11u);
  EXPECT_EQ(Pool->TextureIDs().back(), again);
}

TEST_F(TexturePoolTest, UsingATextureDoesNotSaveItFromEviction) {
  // The pool deletes the texture made first, however recently it was handed out.
  std::vector<int32_t> ids;
  for (int key = 0; key < 11; ++key)
    ids.push_back(Get(16, key));
  ASSERT_EQ(Get(16, 0), ids[0]);
  EXPECT_EQ(Pool->TextureIDs(), ids);
  const int32_t twelfth = Get(16, 11);
  EXPECT_TRUE(Mgr().GetTexture(ids[0])->Deleted);
  EXPECT_FALSE(Mgr().GetTexture(ids[1])->Deleted);
  std::vector<int32_t> kept(ids.begin() + 1, ids.end());
  kept.push_back(twelfth);
  EXPECT_EQ(Pool->TextureIDs(), kept);
}

TEST_F(TexturePoolTest, FailedCreationChangesNothing) {
  Get(16, 1);
  EXPECT_EQ(Pool->GetTexture(Device.get(), 0, 0, D3DFMT_A8R8G8B8, 2, D3DPOOL_MANAGED, 0), -1);
  EXPECT_EQ(Pool->TextureIDs().size(), 1u);
}

TEST_F(TexturePoolTest, TexturesDeletedWithTheirDeviceAreNotHandedOut) {
  // The pool serves overlays on several devices; one device goes away and takes its textures with it.
  auto other = NewDevice("DirectX1");
  const int32_t gone = Pool->GetTexture(other.get(), 32, 16, D3DFMT_A8R8G8B8, 7, D3DPOOL_MANAGED, 0);
  const int32_t kept = Get(16, 1);
  ASSERT_GE(gone, 0);
  other.reset();
  ASSERT_TRUE(Mgr().GetTexture(gone)->Deleted);

  // The same request gets a live texture, not the deleted record, and the pool forgets the deleted ID.
  const int32_t again = Get(32, 7);
  ASSERT_GE(again, 0);
  EXPECT_FALSE(Mgr().GetTexture(again)->Deleted);
  EXPECT_TRUE(Mgr().GetTexture(again)->Texture);
  EXPECT_EQ(Pool->TextureIDs(), (std::vector<int32_t>{kept, again}));

  // A texture that later lives under an ID the pool lost is someone else's: the pool leaves it alone.
  int32_t freed = kept;
  Mgr().DeleteTexture(freed);
  EXPECT_EQ(Get(32, 7), again);
  EXPECT_EQ(Pool->TextureIDs(), std::vector<int32_t>{again});
  int32_t foreign = -1;
  ASSERT_EQ(Mgr().CreateTexture(Device.get(), 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, foreign), S_OK);
  ASSERT_EQ(foreign, kept);
  Pool.reset();
  EXPECT_FALSE(Mgr().GetTexture(foreign)->Deleted);
}

TEST_F(TexturePoolTest, DestroyingThePoolSparesTexturesThatReusedItsLostIds) {
  const int32_t foreign = LoseIdToAnotherOwner();
  Pool.reset();
  ASSERT_FALSE(Mgr().GetTexture(foreign)->Deleted);
  EXPECT_TRUE(Mgr().GetTexture(foreign)->Texture);
}

TEST_F(TexturePoolTest, TexturesThatReusedItsLostIdsAreNotHandedOut) {
  const int32_t foreign = LoseIdToAnotherOwner();
  // The foreign texture fits the request in every matched field.
  Mgr().GetTexture(foreign)->Tag = 3;
  const int32_t own = Pool->GetTexture(Device.get(), 4, 4, D3DFMT_A8R8G8B8, 3, D3DPOOL_MANAGED, 0);
  ASSERT_GE(own, 0);
  EXPECT_NE(own, foreign);
  EXPECT_EQ(Pool->TextureIDs(), std::vector<int32_t>{own});
}

TEST_F(TexturePoolTest, DestroyingThePoolFreesItsIds) {
  const int32_t live = Mgr().TextureCount();
  const int32_t a = Get(16, 1), b = Get(16, 2);
  Pool.reset();
  EXPECT_EQ(Mgr().TextureCount(), live);
  EXPECT_TRUE(Mgr().GetTexture(a)->Deleted);
  EXPECT_TRUE(Mgr().GetTexture(b)->Deleted);
  // Their IDs are free for the next creations, oldest first.
  int32_t next = -1;
  Mgr().CreateTexture(Device.get(), 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, next);
  EXPECT_EQ(next, a);
}

} // namespace

} // namespace texture_pool_test
