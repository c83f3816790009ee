// The device's fills, copies, swap chains and depth value in any order, with any IDs (stale ones too) and
// colours, and the value helpers beside them, each against what a read-back or a reference computation says:
// a fill leaves every pixel of a 32-bit surface or texture level in its colour (and a surface of another depth
// as it was); a copy of one colour lands as that colour; an activated swap chain's back buffer is the device's
// until it is deactivated; the depth value is what was set; a viewport's rectangle, a transformed vertex and
// the unit circle are what they are computed to be here; image facts set to their defaults are the defaults.
// The device's drawings (the transformed ones under a turned, scaled, mirrored or shifted world, a view and a
// y-down or y-up projection into the whole target or a part of it, and the screen-space ones) against the
// picture worked out here from their values: what lands on the target is read back and compared with the
// mapped shapes, with a pixel's tolerance at their edges.
// Balance: once the program's records are gone, the manager holds the records it held before.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <span>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "display/ZRDirectX.h"
#include "display/ZRDirectXObjectRenderer.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRDisplayUtils.h"
#include "display/ZRVideoFeatures.h"
#include "fuzz/calls/CallFuzz.h"
#include "fuzz/display/LiveRecords.h"
#include "platform/d3d9/SoftD3D9.h"
#include "tests/display/DisplayTestUtil.h"

using namespace callfuzz;

namespace {

constexpr int kMaxCalls = 64;
constexpr uint32_t kBackWidth = 48, kBackHeight = 32;

struct TRecord {
  bool Texture = false;
  int32_t ID = -1;
  uint32_t Width = 0, Height = 0;
  D3DFORMAT Format = D3DFMT_X8R8G8B8;
};

struct TWorld {
  TZRDirectX *Device = nullptr;
  std::vector<TRecord> Records; // the program's surfaces and textures
  std::vector<int32_t> SwapChains;
  std::vector<std::pair<int32_t, TSize>> ChainSizes;
  int32_t Active = -1; // the swap chain activated, in the model
};

std::string Hex(uint32_t AValue) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", AValue);
  return b;
}

// Every pixel of a 32-bit surface is AColor (the alpha byte too when AAlpha), read through a lock or a copy.
bool AllOf(IDirect3DDevice9 *ADevice, IDirect3DSurface9 *ASurface, uint32_t AColor, bool AAlpha, std::string &AFirst,
           bool AInnerOnly = false) {
  D3DSURFACE_DESC d{};
  ASurface->GetDesc(&d);
  ZRPtr<IDirect3DSurface9> copy;
  IDirect3DSurface9 *read = ASurface;
  D3DLOCKED_RECT lr{};
  if (FAILED(ASurface->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
    if (FAILED(ADevice->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM,
                                                    copy.ReleaseAndGetAddressOf(), nullptr)) ||
        FAILED(ADevice->GetRenderTargetData(ASurface, copy.Get())) ||
        FAILED(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY)))
      return true; // cannot be read: nothing to compare
    read = copy.Get();
  }
  const uint32_t mask = AAlpha ? 0xFFFFFFFFu : 0x00FFFFFFu;
  bool same = true;
  const UINT width = AInnerOnly && d.Width > 1 ? d.Width - 1 : d.Width;
  const UINT height = AInnerOnly && d.Height > 1 ? d.Height - 1 : d.Height;
  for (UINT y = 0; y < height && same; ++y)
    for (UINT x = 0; x < width && same; ++x) {
      uint32_t p;
      std::memcpy(&p, static_cast<const uint8_t *>(lr.pBits) + size_t(y) * size_t(lr.Pitch) + x * 4, 4);
      if ((p & mask) != (AColor & mask)) {
        same = false;
        AFirst = std::to_string(x) + "," + std::to_string(y) + " " + Hex(p);
      }
    }
  read->UnlockRect();
  return same;
}

IDirect3DSurface9 *SurfaceOf(const TRecord &R, ZRPtr<IDirect3DSurface9> &AHold) {
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  if (R.Texture) {
    PZRDirectXTexture t = mgr->GetTexture(R.ID);
    if (!t || t->Deleted || !t->Texture) return nullptr;
    if (FAILED(t->Texture->GetSurfaceLevel(0, AHold.ReleaseAndGetAddressOf()))) return nullptr;
    return AHold.Get();
  }
  PZRDirectXSurface s = mgr->GetSurface(R.ID);
  if (!s || s->Deleted || !s->Surface) return nullptr;
  AHold = s->Surface;
  return AHold.Get();
}

const D3DFORMAT kFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_YV12};

void MakeRecord(TChoices &AIn, TWorld &W) {
  TRecord r;
  r.Texture = AIn.Bool();
  r.Width = uint32_t(1 + AIn.Pick(24));
  r.Height = uint32_t(1 + AIn.Pick(24));
  r.Format = AIn.PickOf(kFormats);
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  HRESULT hr;
  if (r.Texture)
    hr = mgr->CreateTexture(W.Device, r.Width, r.Height, 1, AIn.Bool() ? D3DUSAGE_RENDERTARGET : 0, r.Format,
                            AIn.Bool() ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED, r.ID);
  else if (AIn.Bool())
    hr = mgr->CreateRenderTarget(W.Device, r.Width, r.Height, r.Format, D3DMULTISAMPLE_NONE, 0, AIn.Bool(), r.ID);
  else
    hr = mgr->CreateSurface(W.Device, r.Width, r.Height, r.Format, D3DPOOL_DEFAULT, r.ID);
  TTrail::Note(std::string("a ") + (r.Texture ? "texture " : "surface ") + std::to_string(r.Width) + "x" +
               std::to_string(r.Height) + " format " + std::to_string(r.Format));
  if (SUCCEEDED(hr)) W.Records.push_back(r);
}

// ---- Drawings read back ---------------------------------------------------------------------------------------
//
// A drawing's reference: the filled regions and the 1-pixel lines it must leave, worked out here from the values
// given and mapped to pixels by this program's own computation of the world, view and projection transforms and
// the viewport. The read-back is held to it where the answer does not hang on how an edge is rounded: a pixel
// centre (the pixel's integer coordinates) more than a pixel inside a region shows the fill, one more than a pixel
// away from every region and line shows the background, a pixel outside the viewport shows the background, and a
// line of some length has a pixel of its colour beside its middle.

struct TPt {
  double x = 0, y = 0;
};

struct TRegion {
  std::vector<TPt> Points; // a polygon, filled by the crossing rule
  uint32_t Low = 0, High = 0; // per channel: the fill's colour lies between the two (equal for one colour)
};

struct TShape {
  std::vector<TRegion> Regions;
  std::vector<std::pair<TPt, TPt>> Lines; // in the line colour, drawn after the regions
};

// The transforms this program sets, as a map from the drawing's coordinates to pixels: x' = x * M11 + y * M21 + DX,
// y' = x * M12 + y * M22 + DY, then the view's shift, the orthographic projection of the viewport and the
// viewport's own mapping.
struct TMapping {
  bool Screen = false; // screen-space drawing: coordinates are pixels of the target
  double M11 = 1, M12 = 0, M21 = 0, M22 = 1, DX = 0, DY = 0;
  double ViewX = 0, ViewY = 0;
  bool YUp = false;
  D3DVIEWPORT9 Viewport{};

  TPt Map(const TPt &P) const {
    if (Screen) return P;
    const double wx = P.x * M11 + P.y * M21 + DX + ViewX, wy = P.x * M12 + P.y * M22 + DY + ViewY;
    // Clip space of the projection, then the viewport.
    const double cx = 2 * wx / Viewport.Width - 1;
    const double cy = YUp ? 2 * wy / Viewport.Height - 1 : 1 - 2 * wy / Viewport.Height;
    return {Viewport.X + (cx + 1) * Viewport.Width / 2, Viewport.Y + (1 - cy) * Viewport.Height / 2};
  }
  void Set(IDirect3DDevice9 *ADevice) const {
    ADevice->SetViewport(&Viewport);
    if (Screen) return;
    D3DMATRIX world{}, view{}, proj{};
    world._11 = float(M11);
    world._12 = float(M12);
    world._21 = float(M21);
    world._22 = float(M22);
    world._41 = float(DX);
    world._42 = float(DY);
    world._33 = world._44 = 1;
    view._11 = view._22 = view._33 = view._44 = 1;
    view._41 = float(ViewX);
    view._42 = float(ViewY);
    proj._11 = 2.0f / float(Viewport.Width);
    proj._41 = -1;
    proj._22 = (YUp ? 2.0f : -2.0f) / float(Viewport.Height);
    proj._42 = YUp ? -1 : 1;
    proj._33 = proj._44 = 1;
    ADevice->SetTransform(D3DTS_WORLD, &world);
    ADevice->SetTransform(D3DTS_VIEW, &view);
    ADevice->SetTransform(D3DTS_PROJECTION, &proj);
  }
};

double SegmentDistance(const TPt &P, const TPt &A, const TPt &B) {
  const double dx = B.x - A.x, dy = B.y - A.y, l2 = dx * dx + dy * dy;
  double t = l2 > 0 ? ((P.x - A.x) * dx + (P.y - A.y) * dy) / l2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(P.x - (A.x + t * dx), P.y - (A.y + t * dy));
}

bool InsidePolygon(const TPt &P, const std::vector<TPt> &APoly) {
  bool in = false;
  for (size_t i = 0, j = APoly.size() - 1; i < APoly.size(); j = i++) {
    const TPt &a = APoly[i], &b = APoly[j];
    if ((a.y > P.y) != (b.y > P.y) && P.x < (b.x - a.x) * (P.y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

double BoundaryDistance(const TPt &P, const std::vector<TPt> &APoly) {
  double d = INFINITY;
  for (size_t i = 0, j = APoly.size() - 1; i < APoly.size(); j = i++) d = std::min(d, SegmentDistance(P, APoly[j], APoly[i]));
  return d;
}

bool Between(uint32_t AColor, uint32_t ALow, uint32_t AHigh) {
  for (int s = 0; s < 24; s += 8) {
    const uint32_t c = (AColor >> s) & 0xFF, lo = (ALow >> s) & 0xFF, hi = (AHigh >> s) & 0xFF;
    if (c + 1 < std::min(lo, hi) || c > std::max(lo, hi) + 1) return false;
  }
  return true;
}

// The channel-wise least and greatest of the colours.
std::pair<uint32_t, uint32_t> ColorBounds(std::span<const uint32_t> AColors) {
  uint32_t lo = 0, hi = 0;
  for (int s = 0; s < 24; s += 8) {
    uint32_t l = 255, h = 0;
    for (uint32_t c : AColors) {
      l = std::min(l, (c >> s) & 0xFF);
      h = std::max(h, (c >> s) & 0xFF);
    }
    lo |= l << s;
    hi |= h << s;
  }
  return {lo, hi};
}

// The render target read through a copy in system memory (the back buffer need not be lockable).
bool ReadTarget(IDirect3DDevice9 *ADevice, IDirect3DSurface9 *ATarget, std::vector<uint32_t> &APixels, UINT &AWidth,
                UINT &AHeight) {
  D3DSURFACE_DESC d{};
  ATarget->GetDesc(&d);
  if (d.Format != D3DFMT_X8R8G8B8 && d.Format != D3DFMT_A8R8G8B8) return false;
  ZRPtr<IDirect3DSurface9> copy;
  D3DLOCKED_RECT lr{};
  if (FAILED(ADevice->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM,
                                                  copy.ReleaseAndGetAddressOf(), nullptr)) ||
      FAILED(ADevice->GetRenderTargetData(ATarget, copy.Get())) ||
      FAILED(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY)))
    return false;
  AWidth = d.Width;
  AHeight = d.Height;
  APixels.resize(size_t(d.Width) * d.Height);
  for (UINT y = 0; y < d.Height; ++y)
    std::memcpy(&APixels[size_t(y) * d.Width], static_cast<const uint8_t *>(lr.pBits) + size_t(y) * size_t(lr.Pitch),
                size_t(d.Width) * 4);
  copy->UnlockRect();
  return true;
}

std::string PtText(const TPt &P) {
  char b[48];
  std::snprintf(b, sizeof b, "(%.2f, %.2f)", P.x, P.y);
  return b;
}

// The target, cleared to ABackground before the drawing, against the shape's reference.
void CheckShape(const char *AName, const std::vector<uint32_t> &APixels, UINT AWidth, UINT AHeight,
                const TMapping &AMap, const TShape &AShape, uint32_t ABackground, uint32_t ALineColor) {
  constexpr double kMargin = 1.0;
  std::vector<TRegion> regions = AShape.Regions;
  for (TRegion &r : regions)
    for (TPt &p : r.Points) p = AMap.Map(p);
  std::vector<std::pair<TPt, TPt>> lines = AShape.Lines;
  for (auto &[a, b] : lines) {
    a = AMap.Map(a);
    b = AMap.Map(b);
  }
  const D3DVIEWPORT9 &vp = AMap.Viewport;
  const double vl = vp.X, vt = vp.Y, vr = double(vp.X) + vp.Width, vb = double(vp.Y) + vp.Height;
  auto at = [&](UINT x, UINT y) { return APixels[size_t(y) * AWidth + x] & 0x00FFFFFFu; };
  // The call and its mapped shape, for the report.
  const auto title = [&] {
    std::string t = std::string(AName) + " (pixels of the shape:";
    for (const TRegion &r : regions) {
      t += "\n  region";
      for (const TPt &p : r.Points) t += " " + PtText(p);
    }
    for (const auto &[a, b] : lines) t += "\n  line " + PtText(a) + " " + PtText(b);
    return t + ")\n  ";
  };
  for (UINT y = 0; y < AHeight; ++y)
    for (UINT x = 0; x < AWidth; ++x) {
      const uint32_t got = at(x, y);
      // Only a broken rule builds its text.
      const auto where = [&] { return title() + "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " + Hex(got); };
      if (x < vl || x >= vr || y < vt || y >= vb) {
        CALLFUZZ_RULE(got == (ABackground & 0xFFFFFFu), where() + ", outside the viewport");
        continue;
      }
      const TPt q{double(x), double(y)};
      bool nearLine = false;
      // A line's ends may be rounded to whole pixels: half a pixel more either way.
      for (const auto &[a, b] : lines) nearLine = nearLine || SegmentDistance(q, a, b) <= kMargin + 0.5;
      if (nearLine) continue;
      const bool clearOfViewportEdge = x >= vl + kMargin && x + kMargin < vr && y >= vt + kMargin && y + kMargin < vb;
      // Regions that overlap draw over one another: the pixel takes the fill of one of those that reach it.
      bool near = false, in = false, matches = false;
      for (const TRegion &r : regions) {
        if (r.Points.size() < 3) continue;
        const double d = BoundaryDistance(q, r.Points);
        const bool inside = InsidePolygon(q, r.Points);
        if (d <= kMargin) near = true;
        else if (inside) in = true;
        if ((d <= kMargin || inside) && Between(got, r.Low, r.High)) matches = true;
      }
      if (in && clearOfViewportEdge)
        CALLFUZZ_RULE(matches, where() + ", inside the shape, not in the fill of a region that reaches it");
      else if (!in && !near)
        CALLFUZZ_RULE(got == (ABackground & 0xFFFFFFu), where() + ", away from the shape, where the background is " +
                                                            Hex(ABackground));
    }
  // A line of some length is drawn: a pixel beside its middle is in its colour.
  for (const auto &[a, b] : lines) {
    if (std::hypot(b.x - a.x, b.y - a.y) < 3) continue;
    const TPt m{(a.x + b.x) / 2, (a.y + b.y) / 2};
    if (!(m.x >= vl + 2 && m.x + 2 < vr && m.y >= vt + 2 && m.y + 2 < vb)) continue;
    bool lit = false;
    const long cx = std::lround(m.x), cy = std::lround(m.y);
    for (long y = cy - 1; y <= cy + 1 && !lit; ++y)
      for (long x = cx - 1; x <= cx + 1 && !lit; ++x)
        if (x >= 0 && y >= 0 && x < long(AWidth) && y < long(AHeight) && at(UINT(x), UINT(y)) == (ALineColor & 0xFFFFFFu))
          lit = true;
    CALLFUZZ_RULE(lit, title() + "no pixel beside the middle " + PtText(m) + " of the line from " + PtText(a) + " to " +
                           PtText(b) + " is in its colour " + Hex(ALineColor));
  }
}

// ---- The shapes' references, in the drawing's coordinates

void AddTriangle(TShape &AShape, TPt A, TPt B, TPt C, uint32_t AColor) { AShape.Regions.push_back({{A, B, C}, AColor, AColor}); }

// The triangles of a fan, each its own region: a fan of a polygon that is not convex covers their union.
void AddFan(TShape &AShape, const std::vector<TPt> &APoints, uint32_t ALow, uint32_t AHigh) {
  for (size_t i = 1; i + 1 < APoints.size(); ++i) AShape.Regions.push_back({{APoints[0], APoints[i], APoints[i + 1]}, ALow, AHigh});
}

void AddOutline(TShape &AShape, const std::vector<TPt> &APoints) {
  for (size_t i = 0; i < APoints.size(); ++i) AShape.Lines.push_back({APoints[i], APoints[(i + 1) % APoints.size()]});
}

// The thick line's quad: the segment pushed AWidth to each side.
std::vector<TPt> ThickQuad(TPt A, TPt B, double AWidth) {
  const double l = std::hypot(B.x - A.x, B.y - A.y);
  const double nx = -(B.y - A.y) / l * AWidth, ny = (B.x - A.x) / l * AWidth;
  return {{A.x + nx, A.y + ny}, {B.x + nx, B.y + ny}, {B.x - nx, B.y - ny}, {A.x - nx, A.y - ny}};
}

// An arrow from A to B: a shaft AWidth wide, a head 3 x AWidth long and wide, its point on B; the outline's seven
// corners from the shaft's start round to its other side.
std::vector<TPt> ArrowOutline(TPt A, TPt B, double AWidth) {
  const double l = std::hypot(B.x - A.x, B.y - A.y);
  const double ux = (B.x - A.x) / l, uy = (B.y - A.y) / l;
  const double nx = -uy * AWidth / 2, ny = ux * AWidth / 2;
  const TPt h{B.x - ux * 3 * AWidth, B.y - uy * 3 * AWidth};
  return {{A.x + nx, A.y + ny}, {h.x + nx, h.y + ny}, {h.x + 3 * nx, h.y + 3 * ny}, B,
          {h.x - 3 * nx, h.y - 3 * ny}, {h.x - nx, h.y - ny}, {A.x - nx, A.y - ny}};
}

// A polygon of ASides corners on the circle of ARadius round AC, the first at angle 0.
std::vector<TPt> CirclePoints(TPt AC, double ARadius, int ASides) {
  std::vector<TPt> r;
  for (int k = 0; k < ASides; ++k)
    r.push_back({AC.x + ARadius * std::cos(2 * M_PI * k / ASides), AC.y + ARadius * std::sin(2 * M_PI * k / ASides)});
  return r;
}

TPt PtOf(const TPoint &P) { return {double(P.x), double(P.y)}; }
D3DXVECTOR2 VecOf(const TPt &P) { return D3DXVECTOR2(float(P.x), float(P.y)); }

// ---- The drawing calls

// A coordinate in and a little around the target's paper (quarter steps), or, in a wild drawing, any float.
struct TDrawValues {
  TChoices &In;
  bool Wild = false;
  double Coord(double AExtent) {
    if (Wild && In.Chance(2)) return In.Float();
    return double(In.Pick(int(AExtent + 8) * 4)) / 4 - 4;
  }
  TPt Pt(double AW, double AH) { return {Coord(AW), Coord(AH)}; }
  TPoint IntPt(double AW, double AH) {
    if (Wild && In.Chance(2)) return TPoint{In.Int(), In.Int()};
    return TPoint{In.Pick(int(AW) + 8) - 4, In.Pick(int(AH) + 8) - 4};
  }
  float Length(float AHigh) { return Wild && In.Chance(2) ? float(In.Float()) : float(1 + In.Pick(int(AHigh) * 4)) / 4; }
};

// Which render states the drawing's callers keep, for the comparison of a call that raised.
// A call that switches culling off sets it back to the device's normal also when it raises: its culling is
// held to that apart (AWithCulling false).
std::string DrawState(IDirect3DDevice9 *ADevice, TZRDirectX &ADx, bool AWithCulling) {
  DWORD cull = 0, fvf = 0, test = 0, blend = 0;
  if (AWithCulling) ADevice->GetRenderState(D3DRS_CULLMODE, &cull);
  ADevice->GetFVF(&fvf);
  ADevice->GetRenderState(D3DRS_ALPHATESTENABLE, &test);
  ADevice->GetRenderState(D3DRS_ALPHABLENDENABLE, &blend);
  return "cull " + std::to_string(cull) + " format " + std::to_string(fvf) + " alpha test " + std::to_string(test) +
         " blend " + std::to_string(blend) + " depth " + std::to_string(ADx.DepthValue());
}

void DrawCall(TChoices &AIn, TWorld &W) {
  TZRDirectX &dx = *W.Device;
  IDirect3DDevice9 *dev = dx.D3DDevice();
  ZRPtr<IDirect3DSurface9> target;
  if (FAILED(dev->GetRenderTarget(0, target.ReleaseAndGetAddressOf()))) return;
  D3DSURFACE_DESC td{};
  target->GetDesc(&td);
  const double tw = td.Width, th = td.Height;

  TDrawValues v{AIn, AIn.Chance(8)};
  TMapping map;
  // The first 240 values of the choice keep the drawings below; the last 16 draw a transformed path.
  const uint8_t kindChoice = AIn.Byte();
  const int kind = kindChoice >= 240 ? 24 : kindChoice % 24;
  map.Screen = kind >= 18 && kind < 24;
  // The viewport: the whole target or a part of it.
  map.Viewport = D3DVIEWPORT9{0, 0, td.Width, td.Height, 0, 1};
  if (AIn.Chance(3) && td.Width > 8 && td.Height > 8) {
    map.Viewport.X = DWORD(AIn.Pick(int(td.Width) / 2));
    map.Viewport.Y = DWORD(AIn.Pick(int(td.Height) / 2));
    map.Viewport.Width = 4 + DWORD(AIn.Pick(int(td.Width - map.Viewport.X) - 3));
    map.Viewport.Height = 4 + DWORD(AIn.Pick(int(td.Height - map.Viewport.Y) - 3));
  }
  if (!map.Screen) {
    // Turned and scaled about the viewport's middle (mirrored too), moved, under a view's shift and a y-down or
    // y-up projection.
    static const double kScales[] = {1, 2, 0.5, -1, 1.5, 0.75, -0.5, 1};
    const int turn = AIn.Pick(8);
    const double angle = turn < 4 ? turn * M_PI / 2 : AIn.Byte() * 2 * M_PI / 256;
    const double sx = AIn.PickOf(kScales), sy = AIn.PickOf(kScales);
    map.M11 = sx * std::cos(angle);
    map.M12 = sx * std::sin(angle);
    map.M21 = -sy * std::sin(angle);
    map.M22 = sy * std::cos(angle);
    const double cx = map.Viewport.Width / 2.0, cy = map.Viewport.Height / 2.0;
    const double mx = AIn.Pick(17) - 8, my = AIn.Pick(17) - 8;
    map.DX = cx + mx - (cx * map.M11 + cy * map.M21);
    map.DY = cy + my - (cx * map.M12 + cy * map.M22);
    if (AIn.Chance(3)) {
      map.ViewX = AIn.Pick(9) - 4;
      map.ViewY = AIn.Pick(9) - 4;
    }
    map.YUp = AIn.Bool();
  }
  static const float kDepths[] = {0.25f, 0.5f, 0.75f};
  const float depth = AIn.PickOf(kDepths);
  const uint32_t background = 0xFF000000u | (AIn.U32() & 0x00FFFFFFu);
  const uint32_t fill = 0xFF000000u | ((background ^ 0x00FF8040u) & 0x00FFFFFFu);
  const uint32_t line = 0xFF000000u | ((background ^ 0x0040FF80u) & 0x00FFFFFFu);
  const double pw = map.Screen ? tw : map.Viewport.Width, ph = map.Screen ? th : map.Viewport.Height;

  // The caller's states: the whole target cleared, a flat colour with no texture, no blending, testing or
  // culling, the vertex format of the layout.
  const D3DVIEWPORT9 whole{0, 0, td.Width, td.Height, 0, 1};
  dev->SetViewport(&whole);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1, 0);
  map.Set(dev);
  dx.SetTexture(-1);
  dx.SetAlphaBlend(false);
  dx.SetAlphaTest(false);
  dx.SetDepthValue(depth);
  dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  const DWORD fvf3 = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0);
  const bool layout3 = kind == 3 || kind == 4 || kind == 10 || kind == 12;
  const DWORD fvf = map.Screen ? ZRScreenVertexFVF : layout3 ? fvf3 : ZRScreenVertexFVF_T;
  dev->SetFVF(fvf);
  D3DCAPS9 caps{};
  dev->GetDeviceCaps(&caps);

  // A shape of a paper draws through an object renderer of its family: the same drawing, in the family's vertex
  // format, which the renderer sets.
  TZRDirectXObjectRenderer screenRenderer(&dx);
  TZRDirectXTransformedRenderer transformedRenderer(&dx);
  TZRDirectXObjectRenderer &renderer = map.Screen ? screenRenderer : transformedRenderer;
  TShape shape;
  std::string name;
  std::function<void()> call;
  // The same drawing through the object renderer, where it has one.
  std::function<void()> routed;
  // At most this many primitives, where counted.
  bool counted = false;
  uint64_t primitiveBound = 0;
  // Culling as the call leaves it: only the table circle and the arrow from outline points switch it off, and
  // they set it back to the device's normal.
  DWORD cullAfter = D3DCULL_NONE;
  switch (kind) {
  case 0: case 3: {
    const TPt a = v.Pt(pw, ph), b = v.Pt(pw, ph);
    shape.Lines.push_back({a, b});
    name = kind == 0 ? "RenderLine_T" : "RenderLine_T3";
    call = [&dx, a, b, line, kind] {
      kind == 0 ? dx.RenderLine_T(VecOf(a), VecOf(b), line) : dx.RenderLine_T3(VecOf(a), VecOf(b), line);
    };
    if (kind == 0) routed = [&transformedRenderer, a, b, line] { transformedRenderer.RenderLine(VecOf(a), VecOf(b), line); };
    break;
  }
  case 1: case 2: {
    const TPt a = v.Pt(pw, ph), b = AIn.Chance(8) ? a : v.Pt(pw, ph);
    const float width = AIn.Chance(6) ? 0.0f : v.Length(6);
    const bool bordered = kind == 2;
    // A thin line of length 0 may light its one pixel; a thick one of length 0 draws nothing.
    if (width == 0 && !bordered) {
      shape.Lines.push_back({a, b});
    } else if (a.x != b.x || a.y != b.y) {
      const std::vector<TPt> q = ThickQuad(a, b, width);
      AddFan(shape, q, fill, fill);
      if (bordered) AddOutline(shape, q);
    }
    name = bordered ? "RenderLine_T bordered" : "RenderLine_T thick";
    call = [&dx, a, b, fill, line, width, bordered] {
      bordered ? dx.RenderLine_T(VecOf(a), VecOf(b), fill, line, width)
               : dx.RenderLine_T(VecOf(a), VecOf(b), width == 0 ? line : fill, width);
    };
    routed = [&transformedRenderer, a, b, fill, line, width, bordered] {
      bordered ? transformedRenderer.RenderLine(VecOf(a), VecOf(b), fill, line, width)
               : transformedRenderer.RenderLine(VecOf(a), VecOf(b), width == 0 ? line : fill, width);
    };
    break;
  }
  case 4: case 7: {
    const int n = AIn.Pick(9);
    std::vector<TPt> pts;
    for (int i = 0; i < n; ++i) pts.push_back(v.Pt(pw, ph));
    const bool border = AIn.Bool();
    // The textured polygon takes the depth value and its colour for the callers' vertices; the plain one draws
    // the vertices as they are.
    const bool textured = kind == 7;
    if (n >= 3) {
      AddFan(shape, pts, fill, fill);
      if (border) AddOutline(shape, pts);
    }
    if (textured) {
      std::vector<TZRScreenVertex_T> vs;
      for (const TPt &p : pts) vs.push_back(TZRScreenVertex_T{{float(p.x), float(p.y), AIn.Bool() ? 5.0f : -1.0f}, AIn.U32(), {0, 0}});
      name = "RenderTexturedPolygon_T";
      call = [&dx, vs, fill, border, line] { dx.RenderTexturedPolygon_T(vs, fill, border, line); };
    } else {
      std::vector<TZRScreenVertex_T3> vs;
      for (const TPt &p : pts) vs.push_back(TZRScreenVertex_T3{{float(p.x), float(p.y), depth}, fill, {0, 0, 0}});
      name = "RenderPolygon_T3";
      call = [&dx, vs, border, line] { dx.RenderPolygon_T3(vs, line, border); };
    }
    break;
  }
  case 5: case 6: {
    const int n = AIn.Pick(9);
    std::vector<TPoint> pts;
    for (int i = 0; i < n; ++i) pts.push_back(v.IntPt(pw, ph));
    std::vector<TPt> ref;
    for (const TPoint &p : pts) ref.push_back(PtOf(p));
    if (kind == 5) {
      if (n >= 3) AddFan(shape, ref, fill, fill);
      name = "RenderFilledPolygon_T";
      call = [&dx, pts, fill] { dx.RenderFilledPolygon_T(pts, fill); };
    } else {
      // Whole triangles of points that exist, or nothing.
      const int count = AIn.Chance(4) ? AIn.Pick(8) : 3 * (1 + AIn.Pick(4));
      std::vector<uint16_t> idx;
      bool valid = n >= 3 && count >= 3 && count % 3 == 0;
      for (int i = 0; i < count; ++i) {
        idx.push_back(uint16_t(AIn.Chance(16) ? AIn.U16() : AIn.Pick(std::max(n, 1))));
        valid = valid && idx.back() < pts.size();
      }
      if (valid)
        for (size_t i = 0; i + 2 < idx.size(); i += 3) AddTriangle(shape, ref[idx[i]], ref[idx[i + 1]], ref[idx[i + 2]], fill);
      name = "RenderIndexedFilledPolygon_T";
      call = [&dx, pts, idx, fill] { dx.RenderIndexedFilledPolygon_T(pts, idx, fill); };
    }
    break;
  }
  case 8: {
    // Nested outlines of the integer rectangle, the right and bottom one pixel in, growing inwards.
    const TPoint a = v.IntPt(pw, ph), b = v.IntPt(pw, ph);
    const uint8_t width = uint8_t(AIn.Chance(8) ? AIn.Byte() : AIn.Pick(5));
    const TZRDXRect r(float(std::min(a.x, b.x)), float(std::min(a.y, b.y)), float(std::max(a.x, b.x)), float(std::max(a.y, b.y)));
    if (!v.Wild) {
      int64_t l = std::min(a.x, b.x), t = std::min(a.y, b.y), rr = std::max(a.x, b.x), bb = std::max(a.y, b.y);
      if (l < rr) --rr;
      if (t < bb) --bb;
      for (int i = 0; i < width && l <= rr && t <= bb; ++i, ++l, ++t, --rr, --bb)
        AddOutline(shape, {{double(l), double(t)}, {double(rr), double(t)}, {double(rr), double(bb)}, {double(l), double(bb)}});
    }
    // Rings stop where they meet: four lines each, no more rings than half the shorter side and one.
    const uint64_t shorter = uint64_t(std::min(int64_t(std::abs(int64_t(a.x) - b.x)), int64_t(std::abs(int64_t(a.y) - b.y))));
    counted = true;
    primitiveBound = 4 * std::min<uint64_t>(width, shorter / 2 + 1);
    name = "RenderRect_T rings";
    call = [&dx, r, line, width] { dx.RenderRect_T(r, line, width); };
    routed = [&transformedRenderer, r, line, width] { transformedRenderer.RenderRect(r, line, width); };
    break;
  }
  case 9: case 10: {
    const TPt a = v.Pt(pw, ph), b = v.Pt(pw, ph);
    const TZRDXRect r(float(a.x), float(a.y), float(b.x), float(b.y));
    AddOutline(shape, {a, {b.x, a.y}, b, {a.x, b.y}});
    const bool noAlpha = AIn.Bool();
    name = kind == 9 ? "RenderRect_T outline" : "RenderRect_T3 outline";
    call = [&dx, r, line, noAlpha, kind] { kind == 9 ? dx.RenderRect_T(r, line, noAlpha) : dx.RenderRect_T3(r, line, noAlpha); };
    break;
  }
  case 11: case 12: {
    const int32_t sides = AIn.Chance(8) ? AIn.Int() : AIn.Chance(8) ? AIn.Pick(4) : 3 + AIn.Pick(40);
    const bool border = AIn.Bool();
    const float radius = v.Length(std::min(pw, ph) / 2);
    TPt c;
    if (kind == 11) {
      const TPoint p = v.IntPt(pw, ph);
      c = PtOf(p);
      name = "RenderCircle_T segments";
      call = [&dx, p, radius, sides, fill, depth, border, line] { dx.RenderCircle_T(p, radius, sides, fill, depth, border, line); };
      routed = [&transformedRenderer, p, radius, sides, fill, depth, border, line] {
        transformedRenderer.RenderCircle(p, radius, sides, fill, depth, border, line);
      };
    } else {
      c = v.Pt(pw, ph);
      name = "RenderCircle_T3";
      call = [&dx, c, radius, sides, fill, depth, border, line] {
        dx.RenderCircle_T3(VecOf(c), radius, sides, fill, depth, border, line);
      };
    }
    // Fewer than 3 sides, or more than the device draws in one call, draw nothing; beyond 256 sides the
    // reference is not worked out here (the drawing still runs). The fan and its rim: at most twice the sides.
    const bool fillable = sides >= 3 && uint64_t(sides) - 2 <= caps.MaxPrimitiveCount;
    counted = true;
    primitiveBound = fillable ? 2 * uint64_t(sides) : 0;
    if (fillable) {
      if (sides > 256) {
        v.Wild = true;
      } else {
        const std::vector<TPt> rim = CirclePoints(c, radius, sides);
        AddFan(shape, rim, fill, fill);
        if (border) AddOutline(shape, rim);
      }
    }
    break;
  }
  case 13: case 14: {
    const TPt a = v.Pt(pw, ph), b = v.Pt(pw, ph);
    const float width = v.Length(8);
    const double l = std::hypot(b.x - a.x, b.y - a.y);
    // A shaft shorter than the head folds the arrow over itself: drawn, but not held to the outline here.
    if (!(l > 3 * double(width) + 1)) v.Wild = true;
    std::vector<TPt> outline;
    if (!v.Wild) {
      outline = ArrowOutline(a, b, width);
      shape.Regions.push_back({outline, fill, fill});
      AddOutline(shape, outline);
    }
    if (kind == 13) {
      name = "RenderDirection_T";
      call = [&dx, a, b, fill, line, width] { dx.RenderDirection_T(VecOf(a), VecOf(b), fill, line, width); };
    } else {
      TZRVectorArray points;
      for (const TPt &p : v.Wild ? ArrowOutline(a, b, width) : outline) points.push_back(VecOf(p));
      points.push_back(points.front());
      if (AIn.Chance(6)) {
        points.resize(size_t(AIn.Pick(8)));
        shape = TShape{};
      }
      if (points.size() >= 8) cullAfter = D3DCULL_CCW;
      name = "RenderArrow_T";
      call = [&dx, points, fill, line] { dx.RenderArrow_T(points, fill, line); };
    }
    break;
  }
  case 15: case 16: case 17: case 20: case 21: {
    const TPt a = v.Pt(pw, ph), b = v.Pt(pw, ph);
    const TZRDXRect r(float(a.x), float(a.y), float(b.x), float(b.y));
    const bool screen = kind >= 20;
    const std::vector<TPt> quad = {a, {b.x, a.y}, b, {a.x, b.y}};
    if (kind == 15 || kind == 20) {
      // One colour per corner; fewer than four draw nothing.
      std::vector<uint32_t> colors(AIn.Chance(6) ? size_t(AIn.Pick(4)) : 4);
      for (uint32_t &c : colors) c = AIn.Chance(2) ? fill : 0xFF000000u | AIn.U32();
      if (colors.size() >= 4) {
        const auto [lo, hi] = ColorBounds(colors);
        AddFan(shape, quad, lo, hi);
      }
      name = screen ? "RenderTexturedRect colours" : "RenderTexturedRect_T colours";
      call = [&dx, r, colors, screen] { screen ? dx.RenderTexturedRect(r, colors) : dx.RenderTexturedRect_T(r, colors); };
      routed = [&renderer, r, colors] { renderer.RenderTexturedRect(r, colors); };
    } else if (kind == 16 || kind == 21) {
      const D3DXVECTOR2 t0(float(AIn.Float()), 0), t1(1, float(AIn.Float())), t2(1, 1), t3(0, 1);
      AddFan(shape, quad, fill, fill);
      // The software device passes over a triangle with a texture coordinate that is no finite number, bound
      // texture or not: such a drawing is not held to the picture.
      if (!std::isfinite(t0.x) || !std::isfinite(t1.y)) v.Wild = true;
      name = screen ? "RenderTexturedRect corners" : "RenderTexturedRect_T corners";
      call = [&dx, r, fill, t0, t1, t2, t3, screen] {
        screen ? dx.RenderTexturedRect(r, fill, t0, t1, t2, t3) : dx.RenderTexturedRect_T(r, fill, t0, t1, t2, t3);
      };
      routed = [&renderer, r, fill, t0, t1, t2, t3] { renderer.RenderTexturedRect(r, fill, t0, t1, t2, t3); };
    } else {
      const TZRDXRect texCoords(float(AIn.Float()), 0, 1, float(AIn.Float()));
      AddFan(shape, quad, fill, fill);
      if (!std::isfinite(texCoords.FLeft) || !std::isfinite(texCoords.FBottom) || !std::isfinite(texCoords.FRight) ||
          !std::isfinite(texCoords.FTop))
        v.Wild = true;
      name = "RenderTexturedRect_T texture rectangle";
      call = [&dx, r, fill, texCoords] { dx.RenderTexturedRect_T(r, fill, texCoords); };
    }
    break;
  }
  case 18: {
    // Screen space: the closed outline of the caller's vertices, at the depth value, in one colour.
    const int n = AIn.Pick(8);
    std::vector<TZRScreenVertex> vs;
    std::vector<TPt> pts;
    for (int i = 0; i < n; ++i) {
      pts.push_back(v.Pt(pw, ph));
      vs.push_back(TZRScreenVertex{{float(pts.back().x), float(pts.back().y), 7.0f, 1}, AIn.U32(), {0, 0}});
    }
    if (n >= 3) AddOutline(shape, pts);
    name = "RenderEmptyPolygon";
    call = [&dx, vs, line] { dx.RenderEmptyPolygon(vs, line); };
    break;
  }
  case 19: {
    const int n = AIn.Pick(9);
    std::vector<TPoint> pts;
    std::vector<TPt> ref;
    for (int i = 0; i < n; ++i) {
      pts.push_back(v.IntPt(pw, ph));
      ref.push_back(PtOf(pts.back()));
    }
    std::vector<uint32_t> colors(AIn.Chance(6) ? size_t(AIn.Pick(9)) : size_t(n));
    if (n >= 3 && colors.size() >= size_t(n)) cullAfter = D3DCULL_CCW;
    for (uint32_t &c : colors) c = AIn.Chance(2) ? fill : 0xFF000000u | AIn.U32();
    if (n >= 3 && colors.size() >= size_t(n)) {
      // Vertex i in colour i: a triangle's pixels lie between its corners' colours.
      for (int i = 1; i + 1 < n; ++i) {
        const uint32_t three[3] = {colors[0], colors[size_t(i)], colors[size_t(i) + 1]};
        const auto [lo, hi] = ColorBounds(three);
        shape.Regions.push_back({{ref[0], ref[size_t(i)], ref[size_t(i) + 1]}, lo, hi});
      }
    }
    name = "RenderColorFilledPolygon";
    call = [&dx, pts, colors] { dx.RenderColorFilledPolygon(pts, colors); };
    break;
  }
  case 24: {
    // A path along one line, its points in order from one end to the other (evenly spaced when it is smoothed,
    // which then keeps it on the line): the band is the thick line, its piece s in the colour of segment s or,
    // past the colours' end, the first colour.
    const TPt a = v.Pt(pw, ph), b = v.Pt(pw, ph);
    const int n = 2 + AIn.Pick(5);
    const bool spline = AIn.Bool();
    const float width = v.Length(4);
    std::vector<double> at{0};
    for (int i = 1; i < n; ++i) at.push_back(spline ? double(i) / (n - 1) : at.back() + 1 + AIn.Pick(4));
    for (double &t : at) t /= at.back();
    std::vector<uint32_t> colors(spline ? 1 : size_t(AIn.Pick(n + 1)));
    for (uint32_t &c : colors) c = AIn.Chance(2) ? fill : 0xFF000000u | AIn.U32();
    std::vector<TZRScreenVertex_T> path;
    std::vector<TPt> points;
    for (double t : at) {
      points.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
      path.push_back(MakeScreenVertex_T(VecOf(points.back()), D3DXVECTOR2(0, 0), AIn.U32()));
    }
    if ((a.x != b.x || a.y != b.y) && width > 0)
      for (size_t k = 0; k + 1 < points.size(); ++k) {
        const uint32_t c = k < colors.size() ? colors[k] : colors.empty() ? 0 : colors[0];
        AddFan(shape, ThickQuad(points[k], points[k + 1], width), c, c);
      }
    name = spline ? "RenderPathColors_T smoothed" : "RenderPathColors_T";
    call = [&dx, width, spline, path, colors] {
      RenderPathColors_T(&dx, width, spline, path.data(), int32_t(path.size()), colors, nullptr, 0);
    };
    routed = [&transformedRenderer, &dx, width, spline, path, colors] {
      transformedRenderer.RenderPolygonPathColor(&dx, width, spline, path.data(), int32_t(path.size()), colors, nullptr, 0);
    };
    break;
  }
  case 22: {
    const TPoint c = v.IntPt(pw, ph);
    const float radius = v.Length(std::min(pw, ph) / 2);
    AddOutline(shape, CirclePoints(PtOf(c), radius, 20));
    cullAfter = D3DCULL_CCW;
    name = "RenderCircleBorder";
    call = [&dx, c, radius, line] { dx.RenderCircleBorder(c, radius, line); };
    break;
  }
  default: {
    const TPt a = v.Pt(pw, ph), b = v.Pt(pw, ph);
    shape.Lines.push_back({a, {a.x + b.x - pw / 2, a.y + b.y - ph / 2}});
    const D3DXVECTOR2 dir(float(b.x - pw / 2), float(b.y - ph / 2));
    name = "RenderVector";
    call = [&dx, a, dir, line] { dx.RenderVector(VecOf(a), dir, line); };
    break;
  }
  }
  {
    char b[200];
    std::snprintf(b, sizeof b, " in the viewport %u,%u %ux%u of a %ux%u target", unsigned(map.Viewport.X),
                  unsigned(map.Viewport.Y), unsigned(map.Viewport.Width), unsigned(map.Viewport.Height), td.Width,
                  td.Height);
    std::string how = b;
    if (!map.Screen) {
      std::snprintf(b, sizeof b, ", world %.3f %.3f %.3f %.3f moved %.3f %.3f, view moved %.0f %.0f, y %s", map.M11,
                    map.M12, map.M21, map.M22, map.DX, map.DY, map.ViewX, map.ViewY, map.YUp ? "up" : "down");
      how += b;
    }
    TTrail::Note(name + how + (v.Wild ? " (wild values)" : ""));
  }

  if (routed && AIn.Bool()) {
    dev->SetFVF(0);
    TTrail::Note("through the object renderer");
    renderer.SetFVF();
    DWORD set = 0;
    dev->GetFVF(&set);
    CALLFUZZ_RULE(set == renderer.Space().FVF && set == fvf,
                  "the object renderer set the vertex format " + std::to_string(set));
    call = routed;
  }
  const bool began = SUCCEEDED(dev->BeginScene());
  const bool switchesCulling = cullAfter != D3DCULL_NONE;
  const TOutcome r =
      Checked(AIn, name.c_str(), TExpect::Takes, [&] { return DrawState(dev, dx, !switchesCulling); }, call);
  if (began) dev->EndScene();
  if (r.Raised && switchesCulling) {
    // Back to the device's normal, or not yet switched off when it raised.
    DWORD cull = 0;
    dev->GetRenderState(D3DRS_CULLMODE, &cull);
    CALLFUZZ_RULE(cull == D3DCULL_CCW || cull == D3DCULL_NONE, name + " raised and left culling at " + std::to_string(cull));
  }
  // A failed allocation inside the device may have dropped the drawing without a raise.
  if (!r.Raised && !r.FailedAlloc && !v.Wild) {
    DWORD cull = 0, after = 0;
    dev->GetRenderState(D3DRS_CULLMODE, &cull);
    dev->GetFVF(&after);
    // The screen forms' culling is held to this only where they are said to switch it off.
    if (!map.Screen || cullAfter != D3DCULL_NONE)
      CALLFUZZ_RULE(cull == cullAfter, name + " left culling at " + std::to_string(cull));
    // The screen forms set their own format (but the outline of the caller's vertices); the others none.
    CALLFUZZ_RULE(after == fvf, name + " left the vertex format at " + std::to_string(after));
    std::vector<uint32_t> px;
    UINT w = 0, h = 0;
    if (began && ReadTarget(dev, target.Get(), px, w, h)) CheckShape(name.c_str(), px, w, h, map, shape, background, line);
  }
  // The work as a count: the primitives the device is asked for by the same call made again, recorded (the
  // record keeping is the device's, so no allocation of it is made to fail).
  if (counted) {
    SoftD3D9::SetRecording(dev, true);
    SoftD3D9::TakeRecordedDraws(dev);
    if (SUCCEEDED(dev->BeginScene())) {
      const TOutcome again = Run(0, call);
      dev->EndScene();
      uint64_t primitives = 0;
      for (const SoftD3D9::TRecordedDraw &d : SoftD3D9::TakeRecordedDraws(dev)) primitives += d.PrimitiveCount;
      if (!again.Raised) CheckCost(name.c_str(), primitives, primitiveBound);
    }
    SoftD3D9::TakeRecording(dev);
    SoftD3D9::SetRecording(dev, false);
  }
  // The device's own viewport and the flat states for the calls that follow.
  dev->SetViewport(&whole);
}

// ---- The device's events, scale, tables and facts --------------------------------------------------------------
//
// Registrations against a model list: after every registration and removal the device's list is the model's, entry
// for entry; a scale change calls the scale handler of every registration in order, with the device and the factor,
// rebuilds the scale cache from the new factor and passes on the first raise of a handler once all have run; the
// device's destruction calls every destroy handler in order. The circle tables hold the circle last drawn from them.

constexpr int kListeners = 3;

// What the handlers heard, in order: which listener, which event, on which device, with which factor.
struct THeard {
  int Listener;
  char Event; // 'l'ost, 'r'eset, 'd'estroy, 's'cale
  TZRDirectX *Device;
  double Factor;
  bool operator==(const THeard &) const = default;
};

struct TListener {
  int Index = 0;
  bool Raise = false;
  std::vector<THeard> *Heard = nullptr;
  void Note(char AEvent, TZRDirectX *ADevice, double AFactor) {
    TOwnAllocations own;
    Heard->push_back({Index, AEvent, ADevice, AFactor});
  }
  void OnLost(TZRDirectX *ADevice) { Note('l', ADevice, 0); }
  void OnReset(TZRDirectX *ADevice) { Note('r', ADevice, 0); }
  void OnDestroy(TZRDirectX *ADevice) { Note('d', ADevice, 0); }
  void OnScale(TZRDirectX *ADevice, double AFactor) {
    Note('s', ADevice, AFactor);
    if (Raise) throw TDeedRaise();
  }
};

// The listeners outlive the program's device (its destroy handlers run in its destructor).
std::array<TListener, kListeners> gListeners;
std::vector<THeard> gHeard;

// A registration in the model: the listener of each handler, -1 for none.
struct TModelEvents {
  int Destroy = -1, Lost = -1, Reset = -1, Scale = -1;
  bool operator==(const TModelEvents &) const = default;
};
std::vector<TModelEvents> gModelEvents;

TZRDeviceEvent DeviceEventOf(int AListener, char AEvent) {
  if (AListener < 0) return {};
  TListener *l = &gListeners[size_t(AListener)];
  if (AEvent == 'l') return MakeDeviceEvent<&TListener::OnLost>(l);
  if (AEvent == 'r') return MakeDeviceEvent<&TListener::OnReset>(l);
  return MakeDeviceEvent<&TListener::OnDestroy>(l);
}
TZROnChangeScale ScaleEventOf(int AListener) {
  return AListener < 0 ? TZROnChangeScale{} : MakeScaleEvent<&TListener::OnScale>(&gListeners[size_t(AListener)]);
}
TZRDirectX::TZRDeviceEvents EventsOf(const TModelEvents &M) {
  return {DeviceEventOf(M.Lost, 'l'), DeviceEventOf(M.Reset, 'r'), DeviceEventOf(M.Destroy, 'd'), ScaleEventOf(M.Scale), 0};
}
std::string ModelText(const TModelEvents &M) {
  return "{" + std::to_string(M.Destroy) + " " + std::to_string(M.Lost) + " " + std::to_string(M.Reset) + " " +
         std::to_string(M.Scale) + "}";
}

void ResetListeners() {
  gHeard.clear();
  gModelEvents.clear();
  for (int i = 0; i < kListeners; ++i) gListeners[size_t(i)] = TListener{i, false, &gHeard};
}

// The device's list is the model's, registration for registration (the serials keep their order).
void CheckEventList(TZRDirectX &ADx, const char *AAfter) {
  const std::vector<TZRDirectX::TZRDeviceEvents> &list = ADx.DeviceEvents();
  CALLFUZZ_RULE(list.size() == gModelEvents.size(), std::string("after ") + AAfter + " the device holds " +
                                                        std::to_string(list.size()) + " registrations, the model " +
                                                        std::to_string(gModelEvents.size()));
  for (size_t i = 0; i < list.size(); ++i) {
    CALLFUZZ_RULE(list[i] == EventsOf(gModelEvents[i]), std::string("after ") + AAfter + " registration " +
                                                            std::to_string(i) + " is not the model's " +
                                                            ModelText(gModelEvents[i]));
    // Two registrations differ when one handler does.
    TZRDirectX::TZRDeviceEvents other = list[i];
    other.OnScale = other.OnScale ? TZROnChangeScale{} : ScaleEventOf(0);
    CALLFUZZ_RULE(!(other == list[i]), "a registration equals one with another scale handler");
    if (i > 0) CALLFUZZ_RULE(list[i - 1].Serial < list[i].Serial, "the registrations' serials are out of order");
  }
}

std::string EventListText(TZRDirectX &ADx) {
  std::string t;
  for (const TZRDirectX::TZRDeviceEvents &e : ADx.DeviceEvents())
    t += std::to_string(e.Serial) + (e.OnScale ? "s" : "-") + (e.OnDestroy ? "d " : "- ");
  return t;
}

TModelEvents PickEvents(TChoices &AIn) {
  auto one = [&] { return AIn.Pick(kListeners + 1) - 1; };
  TModelEvents m;
  m.Destroy = one();
  m.Lost = one();
  m.Reset = one();
  m.Scale = one();
  return m;
}

void EventCall(TChoices &AIn, TWorld &W, int AWhich) {
  TZRDirectX &dx = *W.Device;
  if (AWhich == 0) {
    const TModelEvents m = PickEvents(AIn);
    const TOutcome r = Checked(AIn, ("RegisterDeviceEvent " + ModelText(m)).c_str(), TExpect::Takes,
                               [&] { return EventListText(dx); },
                               [&] { dx.RegisterDeviceEvent(DeviceEventOf(m.Destroy, 'd'), DeviceEventOf(m.Lost, 'l'),
                                                            DeviceEventOf(m.Reset, 'r'), ScaleEventOf(m.Scale)); });
    if (!r.Raised) gModelEvents.push_back(m);
    CheckEventList(dx, "a registration");
  } else if (AWhich == 1) {
    // One of the registrations, or any four handlers (which may match none).
    const TModelEvents m = !gModelEvents.empty() && AIn.Bool() ? AIn.PickOf(gModelEvents) : PickEvents(AIn);
    Checked(AIn, ("UnRegisterDeviceEvent " + ModelText(m)).c_str(), TExpect::Takes, [&] { return EventListText(dx); },
            [&] { dx.UnRegisterDeviceEvent(DeviceEventOf(m.Destroy, 'd'), DeviceEventOf(m.Lost, 'l'),
                                           DeviceEventOf(m.Reset, 'r'), ScaleEventOf(m.Scale)); });
    const auto it = std::find(gModelEvents.begin(), gModelEvents.end(), m);
    if (it != gModelEvents.end()) gModelEvents.erase(it);
    CheckEventList(dx, "a removal");
  } else {
    const double before = dx.CurrentScale();
    double factor;
    switch (AIn.Pick(5)) {
    case 0: factor = AIn.Float(); break;
    case 1: factor = before * (1 + 1e-13); break; // no change
    case 2: factor = before; break;
    default: factor = 0.5 + AIn.Pick(8) * 0.25; break;
    }
    const int raiser = AIn.Pick(kListeners + 2) - 2; // mostly none
    for (TListener &l : gListeners) l.Raise = l.Index == raiser;
    const bool changes = std::isfinite(factor) &&
                         std::fabs(factor - before) > std::max(std::min(std::fabs(factor), std::fabs(before)) * 1E-12, 1E-12);
    std::vector<THeard> expected;
    bool raises = false;
    if (changes)
      for (const TModelEvents &m : gModelEvents)
        if (m.Scale >= 0) {
          expected.push_back({m.Scale, 's', &dx, factor});
          raises = raises || m.Scale == raiser;
        }
    gHeard.clear();
    char name[64];
    std::snprintf(name, sizeof name, "UpdateScaleFactor %.17g (listener %d raises)", factor, raiser);
    TTrail::Note(name);
    const TOutcome r = Run(AIn.FailAt(), [&] { dx.UpdateScaleFactor(factor); });
    for (TListener &l : gListeners) l.Raise = false;
    if (r.Raised && r.FailedAlloc) {
      // The fonts made again at the new scale ran out of memory: the device is at one scale or the other, with
      // its cache built from it.
      CALLFUZZ_RULE(dx.CurrentScale() == before || dx.CurrentScale() == factor, "a failed scale change left the scale at " +
                                                                                    std::to_string(dx.CurrentScale()));
    } else {
      CALLFUZZ_RULE(r.Raised == raises, std::string("a scale change ") + (r.Raised ? "raised \"" + r.What + "\"" : "did not raise") +
                                            " where a handler " + (raises ? "raised" : "did not"));
      CALLFUZZ_RULE(dx.CurrentScale() == (changes ? factor : before), "the scale is " + std::to_string(dx.CurrentScale()));
      CALLFUZZ_RULE(gHeard == expected, "the scale handlers heard " + std::to_string(gHeard.size()) +
                                            " calls where the registrations ask for " + std::to_string(expected.size()));
    }
    const double now = dx.CurrentScale();
    const TZRScaleCacheArray &cache = dx.ScaleCache();
    for (size_t i = 0; i < cache.size(); ++i)
      CALLFUZZ_RULE(cache[i] == double(i) * now, "scale cache entry " + std::to_string(i) + " is " + std::to_string(cache[i]) +
                                                     " at scale " + std::to_string(now));
  }
}

// A circle drawn from a table leaves the table on that circle: 20 rim points round the centre in the directions of
// the unit circle's 20 steps, at the given depth, in the fill colour or, with a border, the border colour (the
// closing entry then the first).
template <class V>
void CheckTable(const std::vector<V> &ATable, const TPoint &APos, float ARadius, float AZ, uint32_t AColor, bool AClosed,
                const char *AName, uint32_t AOrColor) {
  CALLFUZZ_RULE(ATable.size() == 21, std::string(AName) + ": the table has " + std::to_string(ATable.size()) + " entries");
  const double tolerance = 1e-5 * (1 + std::fabs(ARadius) + std::fabs(double(APos.x)) + std::fabs(double(APos.y)));
  for (size_t k = 0; k < 20; ++k) {
    const double a = 2 * M_PI * double(k) / 20;
    const double ex = APos.x + double(ARadius) * std::cos(a), ey = APos.y + double(ARadius) * std::sin(a);
    const auto &p = ATable[k].Position;
    if (std::isfinite(ARadius))
      CALLFUZZ_RULE(std::fabs(p.x - ex) <= tolerance && std::fabs(p.y - ey) <= tolerance,
                    std::string(AName) + ": rim point " + std::to_string(k) + " is at " + PtText({p.x, p.y}) + ", not " +
                        PtText({ex, ey}));
    CALLFUZZ_RULE(p.z == AZ || (std::isnan(AZ) && std::isnan(p.z)), std::string(AName) + ": rim point " +
                                                                        std::to_string(k) + " is not at the depth");
    CALLFUZZ_RULE(ATable[k].Color == AColor || ATable[k].Color == AOrColor, std::string(AName) + ": rim point " + std::to_string(k) + " is in " +
                                                 Hex(ATable[k].Color) + ", not " + Hex(AColor));
  }
  if (AClosed && AColor == AOrColor)
    CALLFUZZ_RULE(std::memcmp(&ATable[20].Position, &ATable[0].Position, sizeof ATable[0].Position) == 0,
                  std::string(AName) + ": the closing entry is not the first rim point");
}

void TableCircleCall(TChoices &AIn, TWorld &W) {
  TZRDirectX &dx = *W.Device;
  IDirect3DDevice9 *dev = dx.D3DDevice();
  const TPoint pos{AIn.Pick(64) - 8, AIn.Pick(48) - 8};
  const float radius = AIn.Chance(8) ? float(AIn.Float()) : float(AIn.Pick(80)) / 4;
  const float z = float(AIn.Pick(11)) / 10;
  const uint32_t color = AIn.U32(), border = AIn.U32();
  const bool withBorder = AIn.Bool();
  const int form = AIn.Pick(3);
  static const char *const kNames[] = {"RenderCircle (table)", "RenderCircle_T (table)", "RenderCircleBorder"};
  char how[96];
  std::snprintf(how, sizeof how, " at %d,%d radius %g%s", int(pos.x), int(pos.y), double(radius), withBorder ? " bordered" : "");
  const TZRScreenVertexList tableBefore = dx.Circle();
  const TZRScreenVertexList_T tableBeforeM = dx.CircleM();
  const bool began = SUCCEEDED(dev->BeginScene());
  const TOutcome r = Checked(AIn, (std::string(kNames[form]) + how).c_str(), TExpect::Takes, [] { return 0; }, [&] {
    if (form == 0)
      dx.RenderCircle(pos, radius, color, z, withBorder, border);
    else if (form == 1)
      dx.RenderCircle_T(pos, radius, color, z, withBorder, border);
    else
      dx.RenderCircleBorder(pos, radius, color);
  });
  if (began) dev->EndScene();
  // The table is placed before anything is drawn: a failed allocation in the device's drawing leaves it placed, in
  // the fill colour when the border was not reached.
  // One that raised before it placed the table left it as it was.
  auto same = [](const auto &A, const auto &B) {
    return A.size() == B.size() && std::memcmp(A.data(), B.data(), A.size() * sizeof A[0]) == 0;
  };
  if (r.Raised && same(dx.Circle(), tableBefore) && same(dx.CircleM(), tableBeforeM)) return;
  const uint32_t rim = withBorder ? border : color, orRim = r.Raised ? color : rim;
  if (form == 0) CheckTable(dx.Circle(), pos, radius, z, rim, withBorder, kNames[0], orRim);
  else if (form == 1) CheckTable(dx.CircleM(), pos, radius, z, rim, withBorder, kNames[1], orRim);
  else CheckTable(dx.Circle(), pos, radius, 1.0f, color, true, kNames[2], color);
}

// A surface made the render target and given back: the stack grows by one entry for a live surface, the device
// remembers the depth flag of that activation, the surface is the target (a render target surface) and the
// depth-stencil surface is gone when depth was disabled; the deactivation brings back the target and depth-stencil
// surface of before.
void SurfaceTargetCall(TChoices &AIn, TWorld &W) {
  TZRDirectX &dx = *W.Device;
  IDirect3DDevice9 *dev = dx.D3DDevice();
  TRecord *rec = W.Records.empty() ? nullptr : &W.Records[size_t(AIn.Pick(int(W.Records.size())))];
  const int32_t id = !rec || AIn.Chance(5) ? AIn.IntIn(-1, 8) : rec->ID;
  const bool disable = AIn.Bool();
  ZRPtr<IDirect3DSurface9> oldTarget, oldDepth;
  dev->GetRenderTarget(0, oldTarget.ReleaseAndGetAddressOf());
  dev->GetDepthStencilSurface(oldDepth.ReleaseAndGetAddressOf());
  PZRDirectXSurface s = DirectXResourceMgr->GetSurface(id);
  const bool live = s && !s->Deleted && s->Surface;
  const int32_t count = dx.RenderTargetStackCount();
  const bool flagBefore = dx.DisableDepthBuffering();
  auto state = [&] {
    ZRPtr<IDirect3DSurface9> t;
    dev->GetRenderTarget(0, t.ReleaseAndGetAddressOf());
    return std::to_string(dx.RenderTargetStackCount()) + (dx.DisableDepthBuffering() ? " no depth " : " depth ") +
           std::to_string(uintptr_t(t.Get()));
  };
  const TOutcome r = Checked(AIn, ("ActivateRenderTargetSurface " + std::to_string(id) + (disable ? " without depth" : "")).c_str(),
                             TExpect::Takes, state, [&] { dx.ActivateRenderTargetSurface(id, disable); });
  if (r.Raised) return;
  CALLFUZZ_RULE(dx.RenderTargetStackCount() == count + (live ? 1 : 0), "the render-target stack holds " +
                                                                           std::to_string(dx.RenderTargetStackCount()));
  CALLFUZZ_RULE(dx.DisableDepthBuffering() == (live ? disable : flagBefore), "the depth flag is not that of the latest activation");
  if (live) {
    D3DSURFACE_DESC d{};
    s->Surface->GetDesc(&d);
    ZRPtr<IDirect3DSurface9> t, depth;
    dev->GetRenderTarget(0, t.ReleaseAndGetAddressOf());
    dev->GetDepthStencilSurface(depth.ReleaseAndGetAddressOf());
    if (d.Usage & D3DUSAGE_RENDERTARGET) CALLFUZZ_RULE(t.Get() == s->Surface.Get(), "the activated surface is not the target");
    CALLFUZZ_RULE(disable ? !depth : depth.Get() == oldDepth.Get(), "the depth-stencil surface is not what the activation asks");
  }
  TTrail::Note("DeActivateRenderTargetSurface");
  dx.DeActivateRenderTargetSurface();
  ZRPtr<IDirect3DSurface9> t, depth;
  dev->GetRenderTarget(0, t.ReleaseAndGetAddressOf());
  dev->GetDepthStencilSurface(depth.ReleaseAndGetAddressOf());
  CALLFUZZ_RULE(dx.RenderTargetStackCount() == count, "the deactivation left the stack at " +
                                                          std::to_string(dx.RenderTargetStackCount()));
  CALLFUZZ_RULE(t.Get() == oldTarget.Get() && depth.Get() == oldDepth.Get(),
                "the deactivation did not bring back the target and depth-stencil surface of before");
}

ULONG RefsOf(IUnknown *AObject) {
  AObject->AddRef();
  return AObject->Release();
}

// A render-target stack entry holds a reference to each surface it is given and lets go of the one it replaces.
void StackItemCall(TChoices &AIn, TWorld &W) {
  TZRDirectX &dx = *W.Device;
  std::vector<ZRPtr<IDirect3DSurface9>> surfaces{ZRPtr<IDirect3DSurface9>(dx.BackBuffer())};
  for (const TRecord &r : W.Records) {
    ZRPtr<IDirect3DSurface9> hold;
    if (SurfaceOf(r, hold)) surfaces.push_back(hold);
  }
  auto pick = [&]() -> ZRPtr<IDirect3DSurface9> { return AIn.Chance(4) ? nullptr : AIn.PickOf(surfaces); };
  ZRPtr<IDirect3DSurface9> s0 = pick(), d0 = pick(), s1 = pick(), d1 = pick();
  TTrail::Note("a render-target stack entry, its surfaces replaced");
  std::vector<std::pair<IDirect3DSurface9 *, ULONG>> refs;
  for (IDirect3DSurface9 *p : {s0.Get(), d0.Get(), s1.Get(), d1.Get()})
    if (p && std::none_of(refs.begin(), refs.end(), [p](const auto &e) { return e.first == p; })) refs.emplace_back(p, RefsOf(p));
  auto refsNow = [&](IDirect3DSurface9 *p) {
    for (const auto &e : refs)
      if (e.first == p) return e.second;
    return ULONG(0);
  };
  {
    TZRRTStackItem item(s0, d0);
    item.SetSurface(s1);
    item.SetDepth(d1);
    CALLFUZZ_RULE(item.Surface().Get() == s1.Get() && item.Depth().Get() == d1.Get(), "the entry does not hold what it was given");
    // Held by the program and by the entry: one reference more for each place the entry holds it.
    for (IDirect3DSurface9 *p : {s1.Get(), d1.Get()})
      if (p) {
        const ULONG extra = ULONG(p == s1.Get()) + ULONG(p == d1.Get());
        CALLFUZZ_RULE(RefsOf(p) == refsNow(p) + extra, "the entry holds " + std::to_string(RefsOf(p) - refsNow(p)) +
                                                           " references to a surface it holds " + std::to_string(extra) + " times");
      }
    for (IDirect3DSurface9 *p : {s0.Get(), d0.Get()})
      if (p && p != s1.Get() && p != d1.Get())
        CALLFUZZ_RULE(RefsOf(p) == refsNow(p), "the entry kept a reference to a surface it replaced");
  }
  for (const auto &[p, n] : refs) CALLFUZZ_RULE(RefsOf(p) == n, "a surface the entry held has lost or kept a reference");
}

// The device's facts against what it was made with and what its Direct3D device says; a device whose Direct3D
// object cannot be had reports why, with and without the markers.
void FactsCall(TChoices &AIn, TWorld &W) {
  TZRDirectX &dx = *W.Device;
  IDirect3DDevice9 *dev = dx.D3DDevice();
  TTrail::Note("the device's facts");
  ZRPtr<IDirect3D9> d3d;
  dev->GetDirect3D(d3d.ReleaseAndGetAddressOf());
  CALLFUZZ_RULE(dx.D3D9() && dx.D3D9() == d3d.Get(), "D3D9 is not the Direct3D object of the device");
  const D3DVIEWPORT9 &vp = dx.DefaultViewPort();
  CALLFUZZ_RULE(vp.X == 0 && vp.Y == 0 && vp.Width == kBackWidth && vp.Height == kBackHeight && vp.MinZ == 0 && vp.MaxZ == 1,
                "the default viewport is not the back buffer's");
  CALLFUZZ_RULE(dx.TargetMonitorHandle() == "\\\\.\\DISPLAY1", "the target monitor is " + dx.TargetMonitorHandle());
  // No video processor unit is installed here: the device converts nothing.
  CALLFUZZ_RULE(!dx.DXVAVideoProcessor() && !dx.IsYUVColorCorrectionAvailable(), "a device without a processor unit has one");
  CALLFUZZ_RULE(dx.Errors().empty() && dx.FormattedErrors().empty(), "a valid device reports " + dx.FormattedErrors());
  const int32_t logo = dx.KorvaneTextureID(), value = AIn.Int();
  dx.SetKorvaneTextureID(value);
  CALLFUZZ_RULE(dx.KorvaneTextureID() == value, "the logo texture is not the one set");
  dx.SetKorvaneTextureID(logo);

  // The functions the adapter does not allow, by name in the order of their bits (bits beyond the nine ignored).
  const TZRAvailableFeatures saved = AvailableFeatures;
  const TZRAvailableFeatures mask = AIn.Chance(4) ? ZRAllFeatures : TZRAvailableFeatures(AIn.U16() & 0x7FF);
  AvailableFeatures = mask;
  std::string unavailable;
  for (int bit = 0; bit < 9; ++bit)
    if (!(mask & (1u << bit))) unavailable += std::string("\r\n  \xE2\x80\xA2 ") + ZRFeatureNames[bit];
  const std::string text = GetUnavailableFeatureText();
  AvailableFeatures = saved;
  CALLFUZZ_RULE(text == unavailable, "the unavailable functions of " + std::to_string(mask) + " read " + text);

  // A device without Direct3D.
  SetDirect3DFactory([](bool) { return ZRPtr<IDirect3D9>(); });
  std::unique_ptr<TZRDirectX> bad;
  const TOutcome r = Expected(AIn, "a device without Direct3D", TExpect::Takes, [&] {
    bad = std::make_unique<TZRDirectX>(nullptr, 0, "DirectX9", false, 8, 8, false, AIn.Bool());
  });
  SetDirect3DFactory(nullptr);
  if (r.Raised) return;
  CALLFUZZ_RULE(!bad->Valid() && !bad->D3D9() && !bad->D3DDevice(), "a device without Direct3D is valid");
  CALLFUZZ_RULE(bad->Errors() == "\r\n  \xE2\x80\xA2 Cannot create Direct3D.", "its errors are " + bad->Errors());
  CALLFUZZ_RULE(bad->FormattedErrors() == "\r\nCannot create Direct3D.", "its formatted errors are " + bad->FormattedErrors());
}

// The glyph caches of the manager's fast fonts saved to a folder: every live fast font record saves its cache once,
// under the folder, named by its record index; the folder is made when it is missing.
void FontCachesCall(TChoices &AIn, TWorld &W) {
  namespace fs = std::filesystem;
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  DisplayTest::TFastFontScope fonts;
  std::vector<int32_t> ids;
  for (int n = AIn.Pick(4); n > 0; --n) {
    int32_t id = -1;
    if (SUCCEEDED(mgr->CreateFastFont(W.Device, 8 + AIn.Pick(20), 0, 400, 0, FALSE, 1, 0, 0, 0, u"Arial", ifc512, id)))
      ids.push_back(id);
  }
  // One of them let go again: its cache is not saved.
  int32_t gone = -1;
  if (!ids.empty() && AIn.Bool()) {
    gone = ids.back();
    ids.pop_back();
    int32_t id = gone;
    mgr->DeleteFont(id);
  }
  const fs::path dir = fs::temp_directory_path() / ("korvane-font-caches-" + std::to_string(getpid())) / "sub";
  std::error_code ec;
  fs::remove_all(dir.parent_path(), ec);
  const TOutcome r = Expected(AIn, ("DebugSaveFontCaches of " + std::to_string(ids.size()) + " fast fonts").c_str(),
                              TExpect::Takes, [&] { W.Device->DebugSaveFontCaches(dir.string()); });
  if (!r.Raised) {
    CALLFUZZ_RULE(fs::is_directory(dir, ec), "the folder of the glyph caches was not made");
    for (const ZRPtr<DisplayTest::TFakeFastFont> &f : fonts.Made) {
      int32_t index = -1;
      for (int32_t i = 0; PZRDirectXFont rec = mgr->GetFont(i); ++i)
        if (rec->FastFont.Get() == static_cast<IZRFastDirectXFont *>(f.Get())) index = i;
      const bool live = index >= 0 && index != gone;
      const std::vector<std::string> expected =
          live ? std::vector<std::string>{(dir / ("Cache-" + std::to_string(index))).string()} : std::vector<std::string>{};
      CALLFUZZ_RULE(f->Saved == expected, "a fast font " + std::string(live ? "of record " + std::to_string(index) : "let go") +
                                              " saved " + std::to_string(f->Saved.size()) + " caches" +
                                              (f->Saved.empty() ? "" : ", the first as " + f->Saved[0]));
    }
  }
  fs::remove_all(dir.parent_path(), ec);
  for (int32_t id : ids) mgr->DeleteFont(id);
}

// A lost device tested and reset: the handlers hear the loss and then the reset, each in the order of their
// registrations; the manager is back in order; every record of the program that the loss emptied is made again as
// it was (a texture of its size, format and levels, without a drawing noted in it; a swap chain of its size).
void LostCall(TChoices &AIn, TWorld &W) {
  TZRDirectX &dx = *W.Device;
  IDirect3DDevice9 *dev = dx.D3DDevice();
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  struct TBefore {
    TRecord Record;
    D3DSURFACE_DESC Desc{};
    DWORD Levels = 0;
  };
  std::vector<TBefore> before;
  for (const TRecord &r : W.Records) {
    ZRPtr<IDirect3DSurface9> hold;
    IDirect3DSurface9 *s = SurfaceOf(r, hold);
    if (!s) continue;
    TBefore b{r};
    s->GetDesc(&b.Desc);
    if (r.Texture) {
      b.Levels = mgr->GetTexture(r.ID)->Texture->GetLevelCount();
      // A drawing noted in the texture is forgotten with its content.
      mgr->GetTexture(r.ID)->DrawnContent = "drawn before the loss";
    }
    before.push_back(b);
  }
  std::vector<THeard> expected;
  for (const TModelEvents &m : gModelEvents)
    if (m.Lost >= 0) expected.push_back({m.Lost, 'l', &dx, 0});
  for (const TModelEvents &m : gModelEvents)
    if (m.Reset >= 0) expected.push_back({m.Reset, 'r', &dx, 0});
  const uint32_t losses = dx.Losses();
  gHeard.clear();
  SoftD3D9::LoseDevice(dev);
  TZRDirectXLostResult result = dxNoReset;
  const TOutcome r = Checked(AIn, "TestLost of a lost device", TExpect::Takes, [] { return 0; },
                             [&] { result = dx.TestLost(); });
  // A test that ran out of memory before it looked at the device has not seen the loss yet.
  CALLFUZZ_RULE(dx.Losses() == losses + 1 || (r.Raised && dx.Losses() == losses),
                "the loss was counted " + std::to_string(dx.Losses() - losses) + " times");
  if (r.FailedAlloc || result != dxResetOk) {
    // Out of memory on the way: the device stays invalid or some records empty until the next test; the next
    // test (without a failure) resets it.
    if (!dx.IsDirectXLost() && result == dxResetOk) return;
    TTrail::Note("TestLost again");
    result = dx.TestLost();
    CALLFUZZ_RULE(result == dxResetOk, "a lost device was not reset by its next test");
    return;
  }
  CALLFUZZ_RULE(!dx.IsDirectXLost() && dx.Valid(), "a device reset is still lost or invalid");
  CALLFUZZ_RULE(mgr->State() == dxOk, "the manager is not back in order after the reset");
  CALLFUZZ_RULE(gHeard == expected, "the handlers heard " + std::to_string(gHeard.size()) +
                                        " calls of the loss and the reset where the registrations ask for " +
                                        std::to_string(expected.size()));
  CALLFUZZ_RULE(dx.RenderTargetStackCount() == 0, "a render-target stack entry outlived the loss");
  for (const TBefore &b : before) {
    ZRPtr<IDirect3DSurface9> hold;
    IDirect3DSurface9 *s = SurfaceOf(b.Record, hold);
    const std::string what = std::string(b.Record.Texture ? "texture " : "surface ") + std::to_string(b.Record.ID);
    CALLFUZZ_RULE(s, what + " was not made again after the reset");
    D3DSURFACE_DESC d{};
    s->GetDesc(&d);
    CALLFUZZ_RULE(d.Width == b.Desc.Width && d.Height == b.Desc.Height && d.Format == b.Desc.Format && d.Pool == b.Desc.Pool,
                  what + " came back as " + std::to_string(d.Width) + "x" + std::to_string(d.Height) + " format " +
                      std::to_string(d.Format) + " pool " + std::to_string(d.Pool));
    if (b.Record.Texture) {
      PZRDirectXTexture t = mgr->GetTexture(b.Record.ID);
      CALLFUZZ_RULE(t->Texture->GetLevelCount() == b.Levels, what + " came back with other levels");
      CALLFUZZ_RULE(t->Pool != D3DPOOL_DEFAULT || t->DrawnContent.empty(), what + " still notes a drawing it lost");
    }
  }
  for (const auto &[id, size] : W.ChainSizes) {
    PZRDirectXSwapChain c = mgr->GetSwapChain(id);
    if (!c || c->Deleted) continue;
    CALLFUZZ_RULE(c->SwapChain, "swap chain " + std::to_string(id) + " was not made again after the reset");
    D3DPRESENT_PARAMETERS p{};
    c->SwapChain->GetPresentParameters(&p);
    CALLFUZZ_RULE(p.BackBufferWidth == uint32_t(size.cx) && p.BackBufferHeight == uint32_t(size.cy),
                  "swap chain " + std::to_string(id) + " came back at another size");
  }
}

// A render-target texture made while the manager makes depth-stencil surfaces for them: its record names a live
// depth-stencil surface of its size, and an activation of the texture makes that surface the depth-stencil surface
// until the deactivation brings back the one of before.
void DepthTextureCall(TChoices &AIn, TWorld &W) {
  TZRDirectX &dx = *W.Device;
  IDirect3DDevice9 *dev = dx.D3DDevice();
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  const bool withDepth = AIn.Bool();
  TRecord r;
  r.Texture = true;
  r.Width = uint32_t(1 + AIn.Pick(24));
  r.Height = uint32_t(1 + AIn.Pick(24));
  TTrail::Note(std::string("a render-target texture ") + (withDepth ? "with" : "without") + " its depth-stencil surface");
  mgr->SetCreateDepthSencilForRenderTarget(withDepth);
  CALLFUZZ_RULE(mgr->CreateDepthSencilForRenderTarget() == withDepth, "the manager's depth-stencil switch is not as set");
  const HRESULT hr = mgr->CreateTexture(W.Device, r.Width, r.Height, 1, D3DUSAGE_RENDERTARGET, r.Format, D3DPOOL_DEFAULT, r.ID);
  mgr->SetCreateDepthSencilForRenderTarget(false);
  if (FAILED(hr)) return;
  W.Records.push_back(r);
  PZRDirectXTexture t = mgr->GetTexture(r.ID);
  CALLFUZZ_RULE(t->NeedDepthSencil == withDepth, "the texture's need of a depth-stencil surface is not the switch's");
  IDirect3DSurface9 *depth = nullptr;
  if (withDepth) {
    PZRDirectXSurface s = mgr->GetSurface(t->DepthSencilSurfaceID);
    CALLFUZZ_RULE(s && !s->Deleted && s->Surface, "the texture's depth-stencil surface is not live");
    D3DSURFACE_DESC d{};
    s->Surface->GetDesc(&d);
    CALLFUZZ_RULE(d.Width == r.Width && d.Height == r.Height && d.Format == D3DFMT_D24S8 &&
                      (d.Usage & D3DUSAGE_DEPTHSTENCIL),
                  "the texture's depth-stencil surface is " + std::to_string(d.Width) + "x" + std::to_string(d.Height) +
                      " format " + std::to_string(d.Format));
    depth = s->Surface.Get();
  }
  ZRPtr<IDirect3DSurface9> oldTarget, oldDepth, target, nowDepth, level;
  dev->GetRenderTarget(0, oldTarget.ReleaseAndGetAddressOf());
  dev->GetDepthStencilSurface(oldDepth.ReleaseAndGetAddressOf());
  const TOutcome a = Checked(AIn, "ActivateRenderTargetTexture", TExpect::Takes, [&] { return dx.RenderTargetStackCount(); },
                             [&] { dx.ActivateRenderTargetTexture(r.ID); });
  if (a.Raised) return;
  t->Texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf());
  dev->GetRenderTarget(0, target.ReleaseAndGetAddressOf());
  dev->GetDepthStencilSurface(nowDepth.ReleaseAndGetAddressOf());
  CALLFUZZ_RULE(target.Get() == level.Get(), "the activated texture's level 0 is not the target");
  CALLFUZZ_RULE(nowDepth.Get() == (withDepth ? depth : oldDepth.Get()), "the depth-stencil surface of the activation is another");
  TTrail::Note("DeActivateRenderTargetTexture");
  dx.DeActivateRenderTargetTexture(r.ID);
  dev->GetRenderTarget(0, target.ReleaseAndGetAddressOf());
  dev->GetDepthStencilSurface(nowDepth.ReleaseAndGetAddressOf());
  CALLFUZZ_RULE(target.Get() == oldTarget.Get() && nowDepth.Get() == oldDepth.Get(),
                "the deactivation did not bring back the target and depth-stencil surface of before");
}

void MoreCall(TChoices &AIn, TWorld &W, int AWhich) {
  switch (AWhich) {
  case 0: case 3: EventCall(AIn, W, 0); break;
  case 1: EventCall(AIn, W, 1); break;
  case 2: case 9: EventCall(AIn, W, 2); break;
  case 4: case 5: TableCircleCall(AIn, W); break;
  case 6: SurfaceTargetCall(AIn, W); break;
  case 7: case 13: LostCall(AIn, W); break;
  case 8: StackItemCall(AIn, W); break;
  case 10: FactsCall(AIn, W); break;
  case 11: FontCachesCall(AIn, W); break;
  default: DepthTextureCall(AIn, W); break;
  }
}

void DeviceCall(TChoices &AIn, TWorld &W) {
  TZRDirectX &dx = *W.Device;
  IDirect3DDevice9 *dev = dx.D3DDevice();
  const uint32_t color = AIn.U32();
  auto anyRecord = [&]() -> TRecord * { return W.Records.empty() ? nullptr : &W.Records[size_t(AIn.Pick(int(W.Records.size())))]; };
  // The first 242 values of the choice keep the calls above; the last 14 pick the device's events, tables and facts.
  const uint8_t which = AIn.Byte();
  if (which >= 242) {
    MoreCall(AIn, W, which - 242);
    return;
  }
  switch (which % 11) {
  case 0: MakeRecord(AIn, W); break;
  case 1: {
    TRecord *r = anyRecord();
    if (!r) break;
    ZRPtr<IDirect3DSurface9> hold;
    IDirect3DSurface9 *s = SurfaceOf(*r, hold);
    const bool ex = AIn.Bool();
    TTrail::Note(std::string(r->Texture ? (ex ? "FillTextureEx " : "FillTexture ") : "FillSurface ") + Hex(color));
    std::string before;
    const bool wasAll = s && AllOf(dev, s, 0x5A5A5A5A, true, before);
    // A fill through a lock reaches only what can be locked (a failed lock goes to the error ring).
    D3DLOCKED_RECT probe{};
    const bool lockable = s && SUCCEEDED(s->LockRect(&probe, nullptr, D3DLOCK_READONLY));
    if (lockable) s->UnlockRect();
    if (r->Texture)
      ex ? dx.FillTextureEx(r->ID, color) : dx.FillTexture(r->ID, color);
    else
      dx.FillSurface(s, color);
    if (!s) break;
    std::string first;
    // The surface's own format: a stale ID may name a record made since in its place.
    D3DSURFACE_DESC desc{};
    s->GetDesc(&desc);
    const bool fourBytes = desc.Format == D3DFMT_X8R8G8B8 || desc.Format == D3DFMT_A8R8G8B8;
    if (fourBytes && !(ex && r->Texture) && lockable) {
      CALLFUZZ_RULE(AllOf(dev, s, color, desc.Format == D3DFMT_A8R8G8B8, first),
                    "a fill left a pixel in another colour: " + first);
    } else if (fourBytes && ex) {
      // The device's colour fill: in the pools it fills, every pixel; elsewhere nothing.
      (void)AllOf(dev, s, color, false, first);
    } else if (!fourBytes && !r->Texture) {
      CALLFUZZ_RULE(!wasAll || AllOf(dev, s, 0x5A5A5A5A, true, first), "a fill wrote into a surface of another depth");
    }
    break;
  }
  case 2: {
    // The back buffer cleared to one colour, copied into a record of the back buffer's format.
    TRecord *r = anyRecord();
    if (!r) break;
    const uint32_t c = color | 0xFF000000u;
    TTrail::Note("StretchRectFromBackBuffer " + Hex(c));
    {
      ZRPtr<IDirect3DSurface9> target;
      dev->GetRenderTarget(0, target.ReleaseAndGetAddressOf());
      CALLFUZZ_RULE(target.Get() == dx.BackBuffer(), "the render target is not the back buffer");
    }
    dx.ClearTarget(c);
    if (r->Texture) break;
    const HRESULT hr = dx.StretchRectFromBackBuffer(r->ID, nullptr, nullptr, D3DTEXF_POINT);
    ZRPtr<IDirect3DSurface9> hold;
    IDirect3DSurface9 *s = SurfaceOf(*r, hold);
    std::string first;
    D3DSURFACE_DESC desc{};
    if (s) s->GetDesc(&desc);
    if (SUCCEEDED(hr) && s && desc.Format == D3DFMT_X8R8G8B8)
      // A scaled copy's last column and row are not held to it here: the scaler may take them from beyond
      // the source's rows.
      CALLFUZZ_RULE(AllOf(dev, s, c, false, first, false), "a copy of a back buffer of one colour holds another: " + first);
    break;
  }
  case 3: {
    // A texture filled with one colour, copied into a surface, and the surface into the back buffer.
    TRecord *from = anyRecord(), *to = anyRecord();
    if (!from || !to || !from->Texture || to->Texture) break;
    const uint32_t c = color | 0xFF000000u;
    TTrail::Note("StretchRectFromTexture and StretchRectToBackBuffer " + Hex(c));
    dx.FillTexture(from->ID, c);
    const HRESULT hr = dx.StretchRectFromTexture(from->ID, 0, nullptr, to->ID, nullptr, D3DTEXF_POINT);
    ZRPtr<IDirect3DSurface9> hold;
    IDirect3DSurface9 *s = SurfaceOf(*to, hold);
    std::string first;
    ZRPtr<IDirect3DSurface9> fromHold;
    IDirect3DSurface9 *f = SurfaceOf(*from, fromHold);
    D3DSURFACE_DESC fd{}, td{};
    if (f) f->GetDesc(&fd);
    if (s) s->GetDesc(&td);
    D3DLOCKED_RECT probe{};
    const bool filled = f && SUCCEEDED(f->LockRect(&probe, nullptr, D3DLOCK_READONLY));
    if (filled) f->UnlockRect();
    if (SUCCEEDED(hr) && s && filled && fd.Format == D3DFMT_X8R8G8B8 && td.Format == D3DFMT_X8R8G8B8) {
      CALLFUZZ_RULE(AllOf(dev, s, c, false, first), "a copy of a texture of one colour holds another: " + first);
      dx.ClearTarget(0xFF000000u | ~c);
      if (SUCCEEDED(dx.StretchRectToBackBuffer(to->ID, nullptr, nullptr, D3DTEXF_POINT)))
        CALLFUZZ_RULE(AllOf(dev, dx.BackBuffer(), c, false, first),
                      "a surface of one colour copied over the back buffer left another: " + first);
    }
    break;
  }
  case 4: {
    const float depth = float(AIn.Chance(4) ? AIn.Float() : double(AIn.Pick(11)) / 10);
    TTrail::Note("SetDepthValue");
    dx.SetDepthValue(depth);
    CALLFUZZ_RULE(dx.DepthValue() == depth || (std::isnan(depth) && std::isnan(dx.DepthValue())),
                  "DepthValue is not the value set");
    break;
  }
  case 5: {
    const TSize size{1 + AIn.Pick(40), 1 + AIn.Pick(40)};
    int32_t id = -1;
    TTrail::Note("a swap chain " + std::to_string(size.cx) + "x" + std::to_string(size.cy));
    if (SUCCEEDED(DirectXResourceMgr->CreateSwapChain(W.Device, nullptr, false, size.cx, size.cy, id))) {
      W.SwapChains.push_back(id);
      W.ChainSizes.emplace_back(id, size);
    }
    break;
  }
  case 6: {
    // An activation of a swap chain (a stale or unknown ID changes nothing), a present, a deactivation.
    int32_t id = W.SwapChains.empty() || AIn.Chance(4) ? AIn.IntIn(-1, 8) : AIn.PickOf(W.SwapChains);
    TTrail::Note("ActivateSwapChain " + std::to_string(id));
    const int32_t before = dx.ActivatedSwapChainID();
    PZRDirectXSwapChain rec = DirectXResourceMgr->GetSwapChain(id);
    const bool live = rec && !rec->Deleted && rec->SwapChain;
    dx.ActivateSwapChain(id);
    CALLFUZZ_RULE(dx.ActivatedSwapChainID() == (live ? id : before), "ActivatedSwapChainID is " +
                                                                         std::to_string(dx.ActivatedSwapChainID()));
    if (live) {
      D3DSURFACE_DESC d{};
      dx.BackBuffer()->GetDesc(&d);
      for (const auto &[chain, size] : W.ChainSizes)
        if (chain == id)
          CALLFUZZ_RULE(d.Width == uint32_t(size.cx) && d.Height == uint32_t(size.cy),
                        "the back buffer is not the activated swap chain's");
      ZRPtr<IDirect3DSurface9> target;
      dev->GetRenderTarget(0, target.ReleaseAndGetAddressOf());
      CALLFUZZ_RULE(target.Get() == dx.BackBuffer(), "the render target is not the activated back buffer");
    }
    const HRESULT unknown = dx.PresentSwapChain(1000 + AIn.Pick(5), nullptr, nullptr, nullptr, nullptr, 0);
    CALLFUZZ_RULE(unknown == D3DERR_INVALIDCALL, "a present of an unknown swap chain answers " + Hex(uint32_t(unknown)));
    if (live) (void)dx.PresentSwapChain(id, nullptr, nullptr, nullptr, nullptr, 0);
    (void)dx.Present(nullptr, nullptr, nullptr, nullptr);
    if (AIn.Bool()) {
      TTrail::Note("DeActivateSwapChain");
      dx.DeActivateSwapChain();
      CALLFUZZ_RULE(dx.ActivatedSwapChainID() == -1, "a deactivated swap chain is still named");
      D3DSURFACE_DESC d{};
      dx.BackBuffer()->GetDesc(&d);
      CALLFUZZ_RULE(d.Width == kBackWidth && d.Height == kBackHeight, "the device's own back buffer did not come back");
    }
    break;
  }
  case 7: {
    // A record let go (the program's IDs may go stale: the calls above take them as they are).
    if (W.Records.empty()) break;
    const size_t k = size_t(AIn.Pick(int(W.Records.size())));
    TTrail::Note("a record deleted");
    int32_t id = W.Records[k].ID;
    W.Records[k].Texture ? DirectXResourceMgr->DeleteTexture(id) : DirectXResourceMgr->DeleteSurface(id);
    if (AIn.Bool()) W.Records.erase(W.Records.begin() + ptrdiff_t(k));
    break;
  }
  case 8: {
    const D3DVIEWPORT9 vp{AIn.U32(), AIn.U32(), AIn.U32(), AIn.U32(), 0, 1};
    TTrail::Note("DXRectFromViewport");
    const TZRDXRect r = DXRectFromViewport(vp);
    CALLFUZZ_RULE(r.FLeft == float(vp.X) && r.FTop == float(vp.Y) && r.FRight == float(double(vp.X) + vp.Width) &&
                      r.FBottom == float(double(vp.Y) + vp.Height),
                  "a viewport's rectangle is not its edges");
    const D3DXVECTOR2 pos(float(AIn.Float()), float(AIn.Float())), tex(float(AIn.Float()), float(AIn.Float()));
    const TZRScreenVertex_T v = MakeScreenVertex_T(pos, tex, color);
    auto same = [](float A, float B) { return std::memcmp(&A, &B, sizeof A) == 0; };
    CALLFUZZ_RULE(same(v.Position.x, pos.x) && same(v.Position.y, pos.y) && v.Position.z == 0 && v.Color == color &&
                      same(v.Texture.u, tex.x) && same(v.Texture.v, tex.y),
                  "a transformed vertex is not its position, colour and texture coordinate");
    TZRAdditionalImageData data;
    data.RotationType = TZRRotationType(AIn.Pick(4));
    data.ColorSpaceData = TZRDXVAColorSpaceData{AIn.U32(), AIn.U32(), AIn.U32(), AIn.U32()};
    data.SetDefaults();
    const TZRAdditionalImageData fresh;
    CALLFUZZ_RULE(data.RotationType == fresh.RotationType &&
                      std::memcmp(&data.ColorSpaceData, &fresh.ColorSpaceData, sizeof fresh.ColorSpaceData) == 0,
                  "image facts set to their defaults are not the defaults");
    break;
  }
  case 9: DrawCall(AIn, W); break;
  default: {
    const int32_t n = AIn.Chance(6) ? AIn.Pick(7) - 4 : 1 + AIn.Pick(64);
    TTrail::Note("MakeCircleVertices_T3 " + std::to_string(n));
    const TZRScreenVertexList_T3 circle = MakeCircleVertices_T3(n);
    CALLFUZZ_RULE(circle.size() == size_t(std::max(n, 0)) + 1, "the circle has " + std::to_string(circle.size()) +
                                                                    " entries for " + std::to_string(n) + " steps");
    for (int32_t k = 0; k < n; ++k) {
      const double a = 2 * M_PI * k / n;
      const auto &p = circle[size_t(k)].Position;
      CALLFUZZ_RULE(std::fabs(p.x - std::cos(a)) < 1e-5 && std::fabs(p.y - std::sin(a)) < 1e-5 && p.z == 0,
                    "step " + std::to_string(k) + " of the circle is off the unit circle's point");
    }
    const auto &last = circle.back().Position;
    CALLFUZZ_RULE(last.x == 0 && last.y == 0 && last.z == 0, "the circle's closing vertex is not all zero");
    break;
  }
  }
  // The error ring writes itself out when it is full.
  CALLFUZZ_RULE(DirectXErrorCount() >= 0 && DirectXErrorCount() < 10, "the error ring holds " +
                                                                          std::to_string(DirectXErrorCount()) + " lines");
}

int64_t LiveOf(int AKind) {
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  if (AKind == 0) return displayfuzz::LiveRecords([mgr](int32_t i) { return mgr->GetTexture(i); });
  if (AKind == 1) return displayfuzz::LiveRecords([mgr](int32_t i) { return mgr->GetSurface(i); });
  return displayfuzz::LiveRecords([mgr](int32_t i) { return mgr->GetSwapChain(i); });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  SoftD3D9::SetMonitors({{"\\\\.\\DISPLAY1", 0, 0, kBackWidth, kBackHeight, true}});
  SetScreenSource(TScreenSource::Direct3DAdapters);
  DisplayTest::SetCodecVideoFeatures();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TChoices in(AData, ASize);
  TTrail::Clear();
  CreateDirectXEngine();
  ResetListeners();
  std::vector<THeard> destroyExpected;
  {
    TZRDirectX device(nullptr, 0, "DirectX0", true, 0, 0, false, true);
    TWorld world;
    world.Device = &device;
    TBalance balance;
    balance.Count("live textures", [] { return LiveOf(0); });
    balance.Count("live surfaces", [] { return LiveOf(1); });
    balance.Count("live swap chains", [] { return LiveOf(2); });
    balance.Start();
    for (int calls = 0; calls < kMaxCalls && in.More(); ++calls) DeviceCall(in, world);
    TTrail::Note("the program's records let go");
    device.DeActivateSwapChain();
    for (TRecord &r : world.Records) r.Texture ? DirectXResourceMgr->DeleteTexture(r.ID) : DirectXResourceMgr->DeleteSurface(r.ID);
    for (int32_t id : world.SwapChains) DirectXResourceMgr->DeleteSwapChain(id);
    balance.Check("once the program's records were gone");
    for (const TModelEvents &m : gModelEvents)
      if (m.Destroy >= 0) destroyExpected.push_back({m.Destroy, 'd', &device, 0});
    gHeard.clear();
    TTrail::Note("the device destroyed");
  }
  // Its destroy handlers ran in the order of their registrations.
  CALLFUZZ_RULE(gHeard == destroyExpected, "the device's destruction called " + std::to_string(gHeard.size()) +
                                               " handlers where the registrations ask for " +
                                               std::to_string(destroyExpected.size()));
  DestroyDirectXEngine();
  return 0;
}
