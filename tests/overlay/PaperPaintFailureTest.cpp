// Allocations that fail while a paper paints: each allocation of a paint fails in turn (N = 1, 2, ... until the
// paint completes), and after each failure the paper and its shapes are as they were, the device has the states it
// had before the paint, and the next paint draws what a paint without failures draws.
#include "tests/AllocFailure.h"
#include "tests/overlay/PaperTestUtil.h"

#include <sstream>
#include <string>
#include <vector>

#include "display/ZRVideoFeatures.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace paper_paint_failure_test {
using namespace PaperTest;
using test_support::ForEachAllocationFailure;
using test_support::TFailNthAllocation;

namespace {

// The lines of ANow that differ from those of AWas and, when given, from those of AOr, with the old value after each.
std::string ChangedLines(const std::string &AWas, const std::string &ANow, const std::string &AOr = {}) {
  std::istringstream was(AWas), now(ANow), orElse(AOr);
  std::string a, b, c, out;
  while (std::getline(was, a) && std::getline(now, b)) {
    const bool alternative = std::getline(orElse, c) && b == c;
    if (a != b && !alternative) out += b + " (was " + a + ")\n";
  }
  return out;
}

class PaperPaintFailures : public TPaperDrawTest {
protected:
  // Every kind of shape, labels included, on a polygon paper of two layers.
  void Fill(bool APaint) {
    NewPaper(pmPolygon);
    Paper->AddPolygon({{4, 4}, {40, 6}, {30, 36}}, false, 0x8000FF00, 0xFF00FF00);
    Paper->AddPolygon({{10, 10}, {50, 40}, {10, 40}, {50, 10}}, false, 0x40FF0000, 0xFFFF0000);
    TZRPaperTripWire *wire = Paper->AddTripWire({{6, 100}, {60, 90}, {120, 104}}, false);
    wire->SetShowForbiddenDirections(true);
    wire->SetCounterNames(true, "in", "out");
    TZRPaperRectangle *rect = Paper->AddRectangle(80, 60, 96, 72, false);
    rect->SetMovingLine(wire);
    rect->SetPosOnLine(0.3);
    rect->SetDisplayName("Gate");
    Paper->AddArrow({{50, 4}, {70, 4}, {70, 40}, {50, 40}}, false);
    Paper->AddArrow({{74, 4}, {94, 4}, {94, 40}, {74, 40}}, false)->SetRenderMode(ArrowModeBit(rmConfigure));
    Paper->AddThresholdedDirection(100, 30, 20, 45, 30, true);
    Paper->AddLine(4, 50, 40, 56, false);
    Paper->AddDirection(4, 60, 40, 66, false);
    Paper->AddLayer();
    TZRPaperPerspctivedDirection *corridor = Paper->AddPersDirection(60, 84, 10, 84, 20, 50, 50, 50, 3, 3, false);
    corridor->AddCalibration("Zone", true, false)->SetEnabled(true);
    Paper->AddPersCalibrator(120, 80, 100, 80, 100, 50, 120, 50, {120, 60}, {100, 40}, false);
    Paper->AddDot(110, 100, false);
    for (int32_t i = 0; i < Paper->GetObjectCount(); ++i) Paper->GetObject(i)->SetSelected(false);
    Paper->SetSelected(nullptr);
    // A first paint: the rectangle takes its place on the wire, the arrows their outlines, the mask its texture.
    if (!APaint) return;
    Clear(kBlack);
    Paint();
  }
  void Paint() { Paper->Paint(DX.get(), TZRDXRect(Paper->GetClientArea())); }

  // The device states a paint may touch: every render state, the first stage's texture, texture stage and sampler
  // states, the scissor rectangle, the viewport, the vertex layout, the transforms, the device object's own
  // properties and the text sprite's transform.
  std::string DeviceStates() {
    std::ostringstream o;
    IDirect3DDevice9 *d = Dev();
    for (DWORD s = 0; s < D3DRS_COUNT; ++s) {
      DWORD v = 0;
      if (d->GetRenderState(D3DRENDERSTATETYPE(s), &v) == D3D_OK) o << "\nrender state " << s << " = " << v;
    }
    for (DWORD stage = 0; stage < 2; ++stage) {
      ZRPtr<IDirect3DBaseTexture9> t;
      d->GetTexture(stage, t.ReleaseAndGetAddressOf());
      o << "\nstage " << stage << " texture " << t.Get();
      for (DWORD s = 1; s <= D3DTSS_CONSTANT; ++s) {
        DWORD v = 0;
        if (d->GetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(s), &v) == D3D_OK)
          o << "\nstage " << stage << " state " << s << " = " << v;
      }
      for (DWORD s = 1; s <= D3DSAMP_DMAPOFFSET; ++s) {
        DWORD v = 0;
        if (d->GetSamplerState(stage, D3DSAMPLERSTATETYPE(s), &v) == D3D_OK)
          o << "\nsampler " << stage << " state " << s << " = " << v;
      }
    }
    RECT scissor{};
    d->GetScissorRect(&scissor);
    D3DVIEWPORT9 vp{};
    d->GetViewport(&vp);
    DWORD fvf = 0;
    d->GetFVF(&fvf);
    o << "\nscissor " << scissor.left << "," << scissor.top << "," << scissor.right << "," << scissor.bottom
      << " viewport " << vp.X << "," << vp.Y << "," << vp.Width << "," << vp.Height << " fvf " << fvf;
    for (const D3DTRANSFORMSTATETYPE t : {D3DTS_VIEW, D3DTS_PROJECTION, D3DTS_WORLD}) {
      D3DMATRIX m{};
      d->GetTransform(t, &m);
      o << "\nT" << t;
      for (int i = 0; i < 16; ++i) o << " " << (&m._11)[i];
    }
    const TZRDirectX::TZRDeviceProperties &p = DX->DeviceProperties();
    o << "\nprops " << p.FBlendOp << "," << p.FDestBlend << "," << p.FAlphaFunc << "," << p.FTextureAddressMode;
    D3DXMATRIX sprite;
    DX->TextSprite()->GetTransform(&sprite);
    o << "\nsprite";
    for (int i = 0; i < 16; ++i) o << " " << (&sprite._11)[i];
    return o.str();
  }
};

} // namespace

// A paint whose allocation fails, with either fill, the first paint of a paper (through the client area) and a later
// one (into the panel): the paper and every shape stay as they were, the device is left in the states it had (no
// blending, stencil test, texture, alpha test or colour mask left on by a shape that failed half way), and the next
// paint draws the whole picture.
TEST_F(PaperPaintFailures, APaintThatFailsChangesNothingAndLeavesTheDeviceStates) {
  const TZRVideoFeatures saved = VideoFeatures;
  TZRFinally restore([&saved] { VideoFeatures = saved; });
  for (const TZRPolygonDrawType fill : {pdtStencil, pdtBitmap})
    for (const bool first : {true, false}) {
      SCOPED_TRACE(std::string(fill == pdtStencil ? "stencil fill, " : "bitmap fill, ") +
                   (first ? "first paint" : "later paint"));
      VideoFeatures.PolygonDrawType = fill;
      auto paint = [&] {
        if (first)
          Paper->Paint(DX.get());
        else
          Paint();
      };
      Fill(!first);
      const std::string paper = PaperState(*Paper);
      Clear(kBlack);
      paint();
      const std::vector<uint32_t> picture = BackBufferPixels();
      const std::string painted = PaperState(*Paper);
      uint64_t raised = 0;
      const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
        if (first) Fill(false);
        Clear(kBlack);
        const std::string before = DeviceStates();
        TFailNthAllocation f(n);
        try {
          paint();
        } catch (const std::exception &) {
          // Memory a bitmap cannot get is told as the system's resources running out.
          ++raised;
        }
        f.Disarm();
        const std::string states = ChangedLines(before, DeviceStates());
        // A shape drawn before the failure may have taken the place its draw gives it (a rectangle on its wire).
        const std::string shapes = ChangedLines(paper, PaperState(*Paper), painted);
        EXPECT_EQ(shapes, "") << "allocation " << n;
        EXPECT_EQ(states, "") << "allocation " << n;
        Clear(kBlack);
        paint();
        const bool same = BackBufferPixels() == picture && PaperState(*Paper) == painted;
        EXPECT_TRUE(same) << "the paint after the failure of allocation " << n;
        // The first fault ends the walk.
        return f.Hit() && states.empty() && same && shapes.empty();
      });
      EXPECT_GT(failures, 20u);
      EXPECT_EQ(raised, failures);
    }
}

} // namespace paper_paint_failure_test
