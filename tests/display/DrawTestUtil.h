// Test support for the drawing of the display engine: a small device on the software Direct3D 9 device (a
// lockable 64 x 48 back buffer with its D24S8 depth-stencil, inside a scene), the recorded calls and draws of
// one operation, and whole-picture comparisons against pictures computed from the geometry.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "display/ZRDirectX.h"
#include "platform/d3d9/SoftD3D9.h"
#include "tests/display/DisplayTestUtil.h"

namespace DrawTest {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;
constexpr uint32_t kBlack = 0xFF000000;

// Positions of a recorded draw's vertices, read in the layout V.
template <class V> std::vector<D3DXVECTOR2> Positions(const SoftD3D9::TRecordedDraw &ADraw) {
  std::vector<D3DXVECTOR2> r;
  for (size_t i = 0; i < ADraw.VertexCount(); ++i) {
    const V v = ADraw.Vertex<V>(i);
    r.emplace_back(v.Position.x, v.Position.y);
  }
  return r;
}

template <class V> std::vector<uint32_t> Colors(const SoftD3D9::TRecordedDraw &ADraw) {
  std::vector<uint32_t> r;
  for (size_t i = 0; i < ADraw.VertexCount(); ++i) r.push_back(ADraw.Vertex<V>(i).Color);
  return r;
}

// "(x,y) (x,y) ..." with the shortest exact text of each coordinate, for readable vertex-order tables.
inline std::string PointText(const std::vector<D3DXVECTOR2> &APoints) {
  std::ostringstream s;
  for (size_t i = 0; i < APoints.size(); ++i) s << (i ? " " : "") << '(' << APoints[i].x << ',' << APoints[i].y << ')';
  return s.str();
}

// A drawing and the calls it must make, in the call log's words.
struct TCallCase {
  const char *Name;
  std::function<void(TZRDirectX &)> Draw;
  std::vector<std::string> Calls;
};

class TDrawTest : public DisplayTest::TEngineTest {
protected:
  void SetUp() override {
    TEngineTest::SetUp();
    DX = std::make_unique<TZRDirectX>(nullptr, 0, "Draw", false, kWidth, kHeight, true, false);
    ASSERT_TRUE(DX->Valid()) << DX->FormattedErrors();
    Dev()->BeginScene();
    Clear(kBlack);
  }
  void TearDown() override {
    if (DX) {
      SoftD3D9::SetRecording(Dev(), false);
      Dev()->EndScene();
      DX.reset();
    }
    TEngineTest::TearDown();
  }

  IDirect3DDevice9 *Dev() const { return DX->D3DDevice(); }
  // Colour, stencil 0.
  void Clear(uint32_t AColor) { Dev()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, AColor, 1, 0); }

  // Starts a fresh call log.
  void Record() {
    SoftD3D9::SetRecording(Dev(), true);
    SoftD3D9::TakeRecording(Dev());
    SoftD3D9::TakeRecordedDraws(Dev());
  }
  std::vector<std::string> Calls() { return SoftD3D9::TakeRecording(Dev()); }
  std::vector<SoftD3D9::TRecordedDraw> Draws() { return SoftD3D9::TakeRecordedDraws(Dev()); }

  DWORD RenderState(D3DRENDERSTATETYPE AState) {
    DWORD v = 0;
    Dev()->GetRenderState(AState, &v);
    return v;
  }
  bool TextureBound() {
    ZRPtr<IDirect3DBaseTexture9> t;
    Dev()->GetTexture(0, t.ReleaseAndGetAddressOf());
    return static_cast<bool>(t);
  }

  std::vector<uint32_t> Pixels() {
    std::vector<uint32_t> r(size_t(kWidth) * kHeight);
    D3DLOCKED_RECT lr{};
    if (DX->BackBuffer()->LockRect(&lr, nullptr, D3DLOCK_READONLY) != D3D_OK) return {};
    for (int32_t y = 0; y < kHeight; ++y)
      std::memcpy(&r[size_t(y) * kWidth], static_cast<const uint8_t *>(lr.pBits) + size_t(y) * lr.Pitch, kWidth * 4);
    DX->BackBuffer()->UnlockRect();
    return r;
  }
  uint32_t Pixel(int32_t AX, int32_t AY) { return Pixels()[size_t(AY) * kWidth + size_t(AX)]; }

  // Every pixel of the back buffer equals AExpected(x, y); the first mismatches are reported.
  void ExpectPicture(const std::function<uint32_t(int32_t, int32_t)> &AExpected) {
    const std::vector<uint32_t> px = Pixels();
    ASSERT_EQ(px.size(), size_t(kWidth) * kHeight);
    int mismatches = 0;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        const uint32_t got = px[size_t(y) * kWidth + size_t(x)], want = AExpected(x, y);
        if (got != want && ++mismatches <= 8)
          ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << std::hex << got << ", expected " << want;
      }
    EXPECT_EQ(mismatches, 0);
  }
  // Pixels of AColor: AInside(x, y) tells where; black elsewhere.
  void ExpectShape(uint32_t AColor, const std::function<bool(int32_t, int32_t)> &AInside) {
    ExpectPicture([&](int32_t x, int32_t y) { return AInside(x, y) ? AColor : kBlack; });
  }

  // Each case's drawing makes exactly its calls and leaves culling at CCW.
  void ExpectCalls(const std::vector<TCallCase> &ACases) {
    for (const TCallCase &c : ACases) {
      SCOPED_TRACE(c.Name);
      Record();
      c.Draw(*DX);
      EXPECT_EQ(Calls(), c.Calls);
      EXPECT_EQ(RenderState(D3DRS_CULLMODE), DWORD(D3DCULL_CCW));
    }
  }

  // On a device whose Direct3D device could not be made each case returns having drawn nothing, and the
  // working device sees none of it.
  void ExpectNothingWithoutDirect3D(const std::vector<TCallCase> &ACases) {
    SetDirect3DFactory([](bool) { return ZRPtr<IDirect3D9>(); });
    TZRDirectX none(nullptr, 0, "none", false, kWidth, kHeight, true, false);
    SetDirect3DFactory(nullptr);
    ASSERT_EQ(none.D3DDevice(), nullptr);
    Record();
    for (const TCallCase &c : ACases) {
      SCOPED_TRACE(c.Name);
      c.Draw(none);
    }
    EXPECT_TRUE(Calls().empty());
    EXPECT_FALSE(none.Valid());
  }

  std::unique_ptr<TZRDirectX> DX;
};


// x in [AX0, AX1] and y in [AY0, AY1], bounds included.
inline bool InBox(int32_t x, int32_t y, int32_t AX0, int32_t AY0, int32_t AX1, int32_t AY1) {
  return x >= AX0 && x <= AX1 && y >= AY0 && y <= AY1;
}
// On the outline of the box [AX0, AX1] x [AY0, AY1].
inline bool OnBoxOutline(int32_t x, int32_t y, int32_t AX0, int32_t AY0, int32_t AX1, int32_t AY1) {
  return InBox(x, y, AX0, AY0, AX1, AY1) && (x == AX0 || x == AX1 || y == AY0 || y == AY1);
}

} // namespace DrawTest
