// Test support for papers and shapes: an owner control and a paper of its client area, and a drawing
// fixture on the software Direct3D 9 device (a lockable back buffer with its depth-stencil surface, inside a
// scene) with pixel probes, the device states every paint and fill must leave behind, and recorded draws.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "display/ZRDirectX.h"
#include "overlay/ZRCalibrationObject.h"
#include "overlay/ZRPaintPaper.h"
#include "overlay/ZRPaperCalibrator.h"
#include "platform/d3d9/SoftD3D9.h"
#include "tests/display/DisplayTestUtil.h"

namespace PaperTest {

constexpr uint32_t kBlack = 0xFF000000;

// A control of AWidth x AHeight at (100, 50) on the desktop.
inline std::unique_ptr<TWinControl> MakeOwner(int32_t AWidth, int32_t AHeight) {
  return std::make_unique<TWinControl>(nullptr, Rect(100, 50, 100 + AWidth, 50 + AHeight));
}

struct TRgb {
  int R, G, B;
};
inline TRgb Rgb(uint32_t AColor) { return TRgb{int(AColor >> 16 & 0xFF), int(AColor >> 8 & 0xFF), int(AColor & 0xFF)}; }

// A paper of mode AMode over the whole owner, with shapes added by the tests (no device).
class TPaperTest : public ::testing::Test {
protected:
  static constexpr int32_t kOwnerWidth = 640, kOwnerHeight = 480;
  void SetUp() override {
    Owner = MakeOwner(kOwnerWidth, kOwnerHeight);
    NewPaper(pmPolygon);
  }
  void NewPaper(TZRVirtualPaperMode AMode) {
    Paper = std::make_unique<TZRVirtualPaper>(Owner.get(), Rect(0, 0, kOwnerWidth, kOwnerHeight), AMode, false);
  }
  std::unique_ptr<TWinControl> Owner;
  std::unique_ptr<TZRVirtualPaper> Paper;
};

// A paper with a mouse: each gesture reaches the paper's handlers as a control's mouse events would, with the
// owner control as the sender, starting from the default cursor.
class TPaperMouseTest : public TPaperTest {
protected:
  void SetUp() override {
    TPaperTest::SetUp();
    ScreenCursor = crDefault;
  }
  void Down(int32_t X, int32_t Y, TMouseButton AButton = mbLeft, TShiftState AShift = 0) {
    Paper->OnMouseDown(Owner.get(), AButton, AShift, X, Y);
  }
  void Move(int32_t X, int32_t Y) { Paper->OnMouseMove(Owner.get(), 0, X, Y); }
  void Up(int32_t X, int32_t Y, TMouseButton AButton = mbLeft) { Paper->OnMouseUp(Owner.get(), AButton, 0, X, Y); }
};

// Drawing on a kWidth x kHeight back buffer cleared to black, with a paper of mode AMode over the whole target.
class TPaperDrawTest : public DisplayTest::TEngineTest {
protected:
  static constexpr int32_t kWidth = 128, kHeight = 112;

  void SetUp() override {
    TEngineTest::SetUp();
    DX = std::make_unique<TZRDirectX>(nullptr, 0, "Paper", false, kWidth, kHeight, true, false);
    ASSERT_TRUE(DX->Valid()) << DX->FormattedErrors();
    Owner = MakeOwner(kWidth, kHeight);
    Dev()->BeginScene();
    Clear(kBlack);
  }
  void TearDown() override {
    Paper.reset();
    if (DX) {
      SoftD3D9::SetRecording(Dev(), false);
      Dev()->EndScene();
      DX.reset();
    }
    TEngineTest::TearDown();
  }

  IDirect3DDevice9 *Dev() const { return DX->D3DDevice(); }
  // A 2 x 2 managed texture of one colour in the engine's resources; its ID (-1 when it could not be made).
  int32_t SolidTexture(uint32_t AColor) {
    int32_t id = -1;
    EXPECT_EQ(DirectXResourceMgr->CreateTexture(DX.get(), 2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id), S_OK);
    if (id < 0) return -1;
    D3DLOCKED_RECT lr{};
    IDirect3DTexture9 *t = DirectXResourceMgr->GetTexture(id)->Texture.Get();
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    if (!lr.pBits) return -1;
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 2; ++x) static_cast<uint32_t *>(lr.pBits)[y * uint32_t(lr.Pitch / 4) + x] = AColor;
    t->UnlockRect(0);
    return id;
  }
  void Clear(uint32_t AColor) { Dev()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, AColor, 1, 0); }
  TZRVirtualPaper &NewPaper(TZRVirtualPaperMode AMode, const TRect &AArea = Rect(0, 0, kWidth, kHeight)) {
    Paper = std::make_unique<TZRVirtualPaper>(Owner.get(), AArea, AMode, false);
    return *Paper;
  }
  // The per-frame road's end: no shape drawn as selected, then the paint into the paper's client area, after
  // which the device must be in the state every paint leaves.
  void PaintPaper() {
    Paper->SetSelected(nullptr);
    Paper->Paint(DX.get(), TZRDXRect(Paper->GetClientArea()));
    ExpectRestingStates();
  }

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
  // Stencil off, every colour channel written, no texture, no alpha test.
  void ExpectRestingStates() {
    EXPECT_EQ(RenderState(D3DRS_STENCILENABLE), DWORD(FALSE));
    EXPECT_EQ(RenderState(D3DRS_COLORWRITEENABLE), DWORD(15));
    EXPECT_FALSE(TextureBound());
    EXPECT_EQ(RenderState(D3DRS_ALPHATESTENABLE), DWORD(FALSE));
  }

  uint32_t Pixel(int32_t AX, int32_t AY) {
    D3DLOCKED_RECT lr{};
    if (DX->BackBuffer()->LockRect(&lr, nullptr, D3DLOCK_READONLY) != D3D_OK) return 0xDEADBEEF;
    uint32_t v = 0;
    std::memcpy(&v, static_cast<const uint8_t *>(lr.pBits) + size_t(AY) * lr.Pitch + size_t(AX) * 4, 4);
    DX->BackBuffer()->UnlockRect();
    return v;
  }
  // The whole back buffer, row by row.
  std::vector<uint32_t> BackBufferPixels() {
    std::vector<uint32_t> out(size_t(kWidth) * kHeight);
    D3DLOCKED_RECT lr{};
    EXPECT_EQ(DX->BackBuffer()->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    if (!lr.pBits) return out;
    for (int32_t y = 0; y < kHeight; ++y)
      std::memcpy(&out[size_t(y) * kWidth], static_cast<const uint8_t *>(lr.pBits) + size_t(y) * lr.Pitch,
                  size_t(kWidth) * 4);
    DX->BackBuffer()->UnlockRect();
    return out;
  }
  // Leaves a turn and a move on the device's text sprite, as a drawing that did not put it back would.
  void LeaveTextSpriteTurned() {
    D3DXMATRIX turn;
    const D3DXVECTOR2 move(30, 5);
    D3DXMatrixAffineTransformation2D(&turn, 1, nullptr, 0.6f, &move);
    ASSERT_EQ(DX->TextSprite()->SetTransform(&turn), D3D_OK);
  }
  // Each channel of the pixel within ATolerance of the expected one.
  void ExpectPixel(int32_t AX, int32_t AY, TRgb AWant, int ATolerance = 0) {
    const TRgb got = Rgb(Pixel(AX, AY));
    EXPECT_TRUE(std::abs(got.R - AWant.R) <= ATolerance && std::abs(got.G - AWant.G) <= ATolerance &&
                std::abs(got.B - AWant.B) <= ATolerance)
        << "pixel (" << AX << ", " << AY << "): got (" << got.R << ", " << got.G << ", " << got.B << "), expected ("
        << AWant.R << ", " << AWant.G << ", " << AWant.B << ")";
  }

  void Record() {
    SoftD3D9::SetRecording(Dev(), true);
    SoftD3D9::TakeRecording(Dev());
    SoftD3D9::TakeRecordedDraws(Dev());
  }
  std::vector<SoftD3D9::TRecordedDraw> Draws() { return SoftD3D9::TakeRecordedDraws(Dev()); }

  std::unique_ptr<TZRDirectX> DX;
  std::unique_ptr<TWinControl> Owner;
  std::unique_ptr<TZRVirtualPaper> Paper;
};

// Everything an operation that raised must leave as it was, as text: a shape's kind, flags, drag state, points
// (current and original), bound and the fields of its kind; the corner and end references as indexes into its
// point list (-1 for a reference to no point of the list). Without AHitResults, the part of a corridor, the arrow of a
// threshold direction and the section of a trip wire that the last hit test found are left out.
inline std::string ShapeState(const TZRPaperPoints &S, bool AHitResults = true) {
  std::ostringstream o;
  auto index = [&S](const TZRPaperPoint *P) { return P ? S.IndexOfPoint(P) : -2; };
  auto vec = [&o](const D3DXVECTOR2 &V) { o << "(" << V.x << "," << V.y << ")"; };
  o << "kind " << int(S.ObjectType()) << " layer " << S.FLayer << " sel " << S.FSelected << " vis " << S.FVisible
    << " en " << S.FEnabled << " mode " << S.FMouseMode << " tag " << S.FTag << " name '" << S.FDisplayName
    << "' points";
  for (const auto &p : S.FPoints) o << " " << p->FX << "," << p->FY << "/" << p->FOrigX << "," << p->FOrigY;
  o << " bound " << S.FBound.left << "," << S.FBound.top << "," << S.FBound.right << "," << S.FBound.bottom
    << " centre " << S.FRotationCenter.x << "," << S.FRotationCenter.y << " out " << S.FPointsOutSide << " refs "
    << index(S.FSelectedPoint) << index(S.FSelectedEdge) << index(S.FPointedPoint) << index(S.FPointedEdge);
  if (auto *line = dynamic_cast<const TZRPaperLine *>(&S))
    o << " line " << index(line->FStart) << index(line->FEnd) << " " << line->FColor << "/" << line->FBorderColor;
  if (auto *t = dynamic_cast<const TZRPaperThresholdDirection *>(&S)) {
    o << " dirs ";
    vec(t->FDir);
    vec(t->FTresholdDirA);
    vec(t->FTresholdDirB);
    o << " " << (AHitResults ? int(t->FSelectedDir) : -1) << " " << t->FLength;
  }
  if (auto *r = dynamic_cast<const TZRPaperRectangle *>(&S)) {
    o << " corners";
    for (const TZRPaperPoint *c : r->FCorners) o << " " << index(c);
    o << " on " << r->FPosOnLine << " " << r->FColor << "/" << r->FBorderColor;
  }
  if (auto *w = dynamic_cast<const TZRPaperTripWire *>(&S)) {
    o << " wire " << w->FRTLName << "/" << w->FLTRName << " " << w->FShowCounterNames << " new ";
    vec(w->FNewPoint);
    o << " icons " << (w->FLineIcons ? int(w->FLineIcons->size()) : -1) << " colours "
      << (w->FLineColors ? int(w->FLineColors->size()) : -1) << " max " << w->FMaxPointCount << " section "
      << (AHitResults ? w->FLastSelectedSection : -2);
  }
  if (auto *p = dynamic_cast<const TZRPaperPolygon *>(&S)) {
    o << " polygon " << p->FColor << "/" << p->FBorderColor << " new ";
    vec(p->FNewPoint);
  }
  if (auto *a = dynamic_cast<const TZRPaperArrow *>(&S)) {
    o << " arrow " << int(a->FRenderMode) << " dir ";
    vec(a->FDir);
    for (const D3DXVECTOR2 &v : a->FArrowPoints) vec(v);
  }
  if (auto *c = dynamic_cast<const TZRPaperPerspctivedDirection *>(&S)) {
    o << " corridor " << index(c->FStartLineA) << index(c->FStartLineB) << index(c->FEndLineB) << index(c->FEndLineA)
      << " " << (AHitResults ? int(c->FSelectedPart) : -1) << " " << c->FTopLineWidth << "/" << c->FBottomLineWidth << " dir ";
    vec(c->FDir);
    vec(c->FPeakPoint);
    o << " bands";
    for (const auto &[name, band] : c->FCalibrationLines) {
      o << " " << name;
      for (double v : band->Place()) o << "," << v;
      // What the band's last press started, and where.
      if (auto *k = dynamic_cast<const TZRCalibrationObject *>(band.get()); k && AHitResults) {
        o << " mode " << int(k->FMode) << " at ";
        vec(k->FMovePos);
      }
    }
    o << " press " << c->FPressPlaces.size();
  }
  if (auto *k = dynamic_cast<const TZRPaperPerspctiveCalibrator *>(&S)) {
    o << " heights ";
    vec(k->FHeightVecA);
    vec(k->FHeightVecB);
    o << " " << int(k->FSelectedHeight) << k->FIsUpCalibration;
  }
  return o.str();
}

// The paper's shapes (each with its state), the shape being created, the selection, the mouse and layer state,
// the selection list, the sizes and the renderer's kind.
inline std::string PaperState(const TZRVirtualPaper &P, bool AHitResults = true) {
  std::ostringstream o;
  auto index = [&P](const TZRPaperPoints *S) { return S ? P.IndexOfObject(S) : -2; };
  o << "mode " << int(P.Mode()) << " mouse " << int(P.FMouseMode) << " inmodify " << P.FInModify << " selected "
    << index(P.Selected()) << " layers " << P.FCurrentLayer << "/" << P.FLayerCount << " aspect " << P.ImageAspect()
    << " area " << P.GetClientArea().left << "," << P.GetClientArea().top << "," << P.GetClientArea().right << ","
    << P.GetClientArea().bottom << " zoom " << P.ZoomFactor() << " zoomview " << P.ZoomView() << " renderer "
    << (P.DirectXRenderer() ? (dynamic_cast<TZRDirectXTransformedRenderer *>(P.DirectXRenderer()) ? 2 : 1) : 0)
    << " sides " << int(P.FXSide) << int(P.FYSide) << " list " << P.SelectionList().Count() << "/"
    << P.SelectionList().ActiveIndex() << "@" << P.SelectionList().PrevBuildCoord().x << ","
    << P.SelectionList().PrevBuildCoord().y << "\n";
  for (int32_t i = 0; i < P.GetObjectCount(); ++i) o << i << ": " << ShapeState(*P.GetObject(i), AHitResults) << "\n";
  if (P.CreatingObject()) o << "creating: " << ShapeState(*P.CreatingObject(), AHitResults) << "\n";
  return o.str();
}

// The vertex colours of recorded draws.
inline std::set<uint32_t> ColoursOf(const std::vector<SoftD3D9::TRecordedDraw> &ADraws) {
  std::set<uint32_t> colours;
  for (const auto &d : ADraws) {
    if (!(d.FVF & D3DFVF_DIFFUSE)) continue;
    const size_t offset = (d.FVF & D3DFVF_XYZRHW) == D3DFVF_XYZRHW ? 16 : 12;
    for (size_t i = 0; i < d.VertexCount(); ++i) {
      uint32_t c = 0;
      std::memcpy(&c, d.Vertices.data() + i * d.Stride + offset, 4);
      colours.insert(c);
    }
  }
  return colours;
}

// The blend of a colour of alpha AAlpha over a channel value, as the device's integer blending gives it.
inline int Blend(int ASource, int ADest, int AAlpha) { return (ASource * AAlpha + ADest * (255 - AAlpha) + 127) / 255; }

} // namespace PaperTest
