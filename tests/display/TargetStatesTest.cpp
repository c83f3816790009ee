// The render-target stack of a device: every call in every state of the stack, and activations that run out of
// memory.
#include <gtest/gtest.h>

#include <map>

#include "RenderTargetTestUtil.h"
#include "tests/AllocFailure.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace target_states_test {
using namespace DisplayTest;
using test_support::ForEachAllocationFailure;
using test_support::TFailNthAllocation;

namespace {

class TargetStatesTest : public TSmallEngineTest {
protected:
  void SetUp() override {
    TSmallEngineTest::SetUp();
    A = NewRenderTarget(8, 8);
    B = NewRenderTarget(8, 8);
    ASSERT_EQ(Mgr().CreateTextureWithSurface(&Device(), 8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                             D3DPOOL_DEFAULT, T, TLevel),
              S_OK);
    BackBuffer = RenderTarget();
  }

public:
  // The table's states and calls reach the device through the fixture.
  using TSmallEngineTest::D3D;
  using TSmallEngineTest::Device;
  // The name of the current render target: "back buffer", "A", "B", "T" (the texture's level) or "other".
  std::string Current() {
    const ZRPtr<IDirect3DSurface9> s = RenderTarget();
    if (s == BackBuffer) return "back buffer";
    if (s.Get() == Surface(A)) return "A";
    if (s.Get() == Surface(B)) return "B";
    if (s.Get() == Surface(TLevel)) return "T";
    return "other";
  }
  int32_t A = -1, B = -1, T = -1, TLevel = -1;
  ZRPtr<IDirect3DSurface9> BackBuffer;
};

// Each state the stack can be in, each call, and what the call leaves: the current target and the depth of the
// stack. A deactivation on an empty stack and an activation of an ID that names nothing change nothing; a
// loss empties the stack and the reset puts the back buffer back.
TEST_F(TargetStatesTest, EveryCallInEveryStateOfTheStack) {
  struct TState {
    const char *Name;
    std::function<void(TargetStatesTest &)> Make;
  };
  const std::vector<TState> states = {
      {"empty", [](TargetStatesTest &) {}},
      {"a surface pushed", [](TargetStatesTest &t) { t.Device().ActivateRenderTargetSurface(t.A, true); }},
      {"a texture pushed", [](TargetStatesTest &t) { t.Device().ActivateRenderTargetTexture(t.T); }},
      {"a surface and a texture pushed",
       [](TargetStatesTest &t) {
         t.Device().ActivateRenderTargetSurface(t.A, false);
         t.Device().ActivateRenderTargetTexture(t.T);
       }},
      {"popped twice",
       [](TargetStatesTest &t) {
         t.Device().ActivateRenderTargetSurface(t.A, false);
         t.Device().DeActivateRenderTargetSurface();
         t.Device().DeActivateRenderTargetSurface();
       }},
      {"pushed, then lost and reset",
       [](TargetStatesTest &t) {
         t.Device().ActivateRenderTargetSurface(t.A, true);
         t.BackBuffer = nullptr; // a default-pool surface held outside the device would fail the reset
         SoftD3D9::LoseDevice(t.D3D());
         ASSERT_EQ(t.Device().TestLost(), dxResetOk);
       }},
  };
  const std::map<std::string, std::function<void(TargetStatesTest &)>> calls = {
      {"activate surface B", [](TargetStatesTest &t) { t.Device().ActivateRenderTargetSurface(t.B, true); }},
      {"activate surface -1", [](TargetStatesTest &t) { t.Device().ActivateRenderTargetSurface(-1, true); }},
      {"activate texture T", [](TargetStatesTest &t) { t.Device().ActivateRenderTargetTexture(t.T); }},
      {"activate texture 999", [](TargetStatesTest &t) { t.Device().ActivateRenderTargetTexture(999); }},
      {"deactivate surface", [](TargetStatesTest &t) { t.Device().DeActivateRenderTargetSurface(); }},
      {"deactivate texture", [](TargetStatesTest &t) { t.Device().DeActivateRenderTargetTexture(t.T); }},
      {"clear", [](TargetStatesTest &t) { t.Device().ClearTarget(0xFF102030); }},
  };
  struct TRow {
    const char *State, *Call, *Target;
    int32_t Depth;
  };
  const TRow rows[] = {
      {"empty", "activate surface B", "B", 1},
      {"empty", "activate surface -1", "back buffer", 0},
      {"empty", "activate texture T", "T", 1},
      {"empty", "activate texture 999", "back buffer", 0},
      {"empty", "deactivate surface", "back buffer", 0},
      {"empty", "deactivate texture", "back buffer", 0},
      {"empty", "clear", "back buffer", 0},
      {"a surface pushed", "activate surface B", "B", 2},
      {"a surface pushed", "activate surface -1", "A", 1},
      {"a surface pushed", "activate texture T", "T", 2},
      {"a surface pushed", "activate texture 999", "A", 1},
      {"a surface pushed", "deactivate surface", "back buffer", 0},
      {"a surface pushed", "deactivate texture", "back buffer", 0},
      {"a surface pushed", "clear", "A", 1},
      {"a texture pushed", "activate surface B", "B", 2},
      {"a texture pushed", "activate surface -1", "T", 1},
      {"a texture pushed", "activate texture T", "T", 2},
      {"a texture pushed", "activate texture 999", "T", 1},
      {"a texture pushed", "deactivate surface", "back buffer", 0},
      {"a texture pushed", "deactivate texture", "back buffer", 0},
      {"a texture pushed", "clear", "T", 1},
      {"a surface and a texture pushed", "activate surface B", "B", 3},
      {"a surface and a texture pushed", "activate surface -1", "T", 2},
      {"a surface and a texture pushed", "activate texture T", "T", 3},
      {"a surface and a texture pushed", "activate texture 999", "T", 2},
      {"a surface and a texture pushed", "deactivate surface", "A", 1},
      {"a surface and a texture pushed", "deactivate texture", "A", 1},
      {"a surface and a texture pushed", "clear", "T", 2},
      {"popped twice", "activate surface B", "B", 1},
      {"popped twice", "activate surface -1", "back buffer", 0},
      {"popped twice", "activate texture T", "T", 1},
      {"popped twice", "activate texture 999", "back buffer", 0},
      {"popped twice", "deactivate surface", "back buffer", 0},
      {"popped twice", "deactivate texture", "back buffer", 0},
      {"popped twice", "clear", "back buffer", 0},
      {"pushed, then lost and reset", "activate surface B", "B", 1},
      {"pushed, then lost and reset", "activate surface -1", "back buffer", 0},
      {"pushed, then lost and reset", "activate texture T", "T", 1},
      {"pushed, then lost and reset", "activate texture 999", "back buffer", 0},
      {"pushed, then lost and reset", "deactivate surface", "back buffer", 0},
      {"pushed, then lost and reset", "deactivate texture", "back buffer", 0},
      {"pushed, then lost and reset", "clear", "back buffer", 0},
  };
  ASSERT_EQ(std::size(rows), states.size() * calls.size());
  for (const TRow &row : rows) {
    SCOPED_TRACE(std::string(row.State) + ", " + row.Call);
    const auto state =
        std::find_if(states.begin(), states.end(), [&](const TState &s) { return s.Name == std::string(row.State); });
    ASSERT_NE(state, states.end());
    state->Make(*this);
    BackBuffer = ZRPtr<IDirect3DSurface9>(Device().BackBuffer());
    calls.at(row.Call)(*this);
    EXPECT_EQ(Current(), row.Target);
    EXPECT_EQ(Device().RenderTargetStackCount(), row.Depth);
    if (row.Call == std::string("clear")) {
      ZRPtr<IDirect3DSurface9> target = RenderTarget();
      EXPECT_EQ(PixelAt(target.Get(), 7, 7) & 0xFFFFFF, 0x102030u);
    }
    // Back to an empty stack on the back buffer for the next row; every entry left closes by itself.
    while (Device().RenderTargetStackCount() > 0) Device().DeActivateRenderTargetSurface();
    D3D()->SetRenderTarget(0, Device().BackBuffer());
    EXPECT_EQ(Current(), "back buffer");
  }
}

// An activation that cannot record its stack entry changes no target; one that can is undone by its
// deactivation.
TEST_F(TargetStatesTest, AnActivationRecordsItsEntryOrChangesNothing) {
  const ZRPtr<IDirect3DSurface9> depth = DepthStencil();
  for (bool texture : {false, true}) {
    SCOPED_TRACE(texture ? "texture" : "surface");
    const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
      bool raised = false, hit = false;
      {
        TFailNthAllocation f(n);
        try {
          if (texture)
            Device().ActivateRenderTargetTexture(T);
          else
            Device().ActivateRenderTargetSurface(A, true);
        } catch (const std::bad_alloc &) {
          raised = true;
        }
        hit = f.Hit();
      }
      SCOPED_TRACE("allocation " + std::to_string(n));
      if (raised) {
        EXPECT_EQ(Current(), "back buffer");
        EXPECT_EQ(DepthStencil(), depth);
        EXPECT_EQ(Device().RenderTargetStackCount(), 0);
      } else {
        EXPECT_EQ(Current(), texture ? "T" : "A");
        EXPECT_EQ(Device().RenderTargetStackCount(), 1);
        if (texture)
          Device().DeActivateRenderTargetTexture(T);
        else
          Device().DeActivateRenderTargetSurface();
        EXPECT_EQ(Current(), "back buffer");
        EXPECT_EQ(DepthStencil(), depth);
      }
      return hit;
    });
    EXPECT_GT(failures, 0u);
  }
}

} // namespace

} // namespace target_states_test
