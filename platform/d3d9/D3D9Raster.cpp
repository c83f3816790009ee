#include "platform/d3d9/D3D9Raster.h"

#include "platform/d3d9/D3D9Sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace SoftD3D9 {

uint32_t PackColor16(D3DFORMAT AFormat, uint32_t c) {
  uint32_t a = c >> 24, r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  if (AFormat == D3DFMT_R5G6B5)
    return ((r * 31 + 127) / 255) << 11 | ((g * 63 + 127) / 255) << 5 | ((b * 31 + 127) / 255);
  // A4R4G4B4
  return ((a * 15 + 127) / 255) << 12 | ((r * 15 + 127) / 255) << 8 | ((g * 15 + 127) / 255) << 4 |
         ((b * 15 + 127) / 255);
}

uint32_t UnpackColor16(D3DFORMAT AFormat, uint32_t v) {
  if (AFormat == D3DFMT_R5G6B5) {
    uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
    return 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 2) | (g >> 4)) << 8 | ((b << 3) | (b >> 2));
  }
  uint32_t a = (v >> 12) & 15, r = (v >> 8) & 15, g = (v >> 4) & 15, b = v & 15;
  return (a * 17) << 24 | (r * 17) << 16 | (g * 17) << 8 | (b * 17);
}

namespace {

// Screen-space vertex: position in pixels, z in [0, 1] after mapping, Q = 1/w for perspective correction.
struct SV {
  double X, Y, Z, Q;
  double A[6]; // r, g, b, a, u, v
};

constexpr int kSub = 256;       // sub-pixel steps: vertices snap to 1/256 pixel
constexpr double kGuard = 4096; // screen-space guard band around the clip rectangle, in pixels

inline int64_t FloorDiv(int64_t a, int64_t b) { // b > 0
  int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
inline int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

inline bool Compare(DWORD f, uint32_t a, uint32_t b) {
  switch (f) {
  case D3DCMP_NEVER: return false;
  case D3DCMP_LESS: return a < b;
  case D3DCMP_EQUAL: return a == b;
  case D3DCMP_LESSEQUAL: return a <= b;
  case D3DCMP_GREATER: return a > b;
  case D3DCMP_NOTEQUAL: return a != b;
  case D3DCMP_GREATEREQUAL: return a >= b;
  default: return true;
  }
}

inline uint32_t StencilOp(DWORD op, uint32_t s, uint32_t ref) {
  switch (op) {
  case D3DSTENCILOP_ZERO: return 0;
  case D3DSTENCILOP_REPLACE: return ref & 0xFF;
  case D3DSTENCILOP_INCRSAT: return s < 255 ? s + 1 : 255;
  case D3DSTENCILOP_DECRSAT: return s > 0 ? s - 1 : 0;
  case D3DSTENCILOP_INVERT: return ~s & 0xFF;
  case D3DSTENCILOP_INCR: return (s + 1) & 0xFF;
  case D3DSTENCILOP_DECR: return (s - 1) & 0xFF;
  default: return s;
  }
}

// (x + 127) / 255 for x up to 255 * 255, without a division.
inline uint32_t Div255(uint32_t x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}
inline uint32_t Mul8(uint32_t a, uint32_t b) { return Div255(a * b); }

inline uint32_t ClampByte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint32_t>(v + 0.5);
}

// ---- stencil tables

// Stencil without depth under one draw's states: what each stencil value becomes and whether its fragment
// passes. Where the new value is a bit operation on the old one (keep, zero, replace, invert) or an increment,
// and every value passes or none does, whole runs are worked out without a look-up.
struct TStencilTable {
  enum class TKind : uint8_t { Lookup, Bits, Add };
  uint8_t Next[256];
  uint8_t Pass[256];
  TKind Kind = TKind::Lookup;
  uint32_t Keep = 0xFF, Flip = 0;       // Bits: the new stencil is (old & Keep) ^ Flip
  uint32_t Add = 0;                     // Add: the new stencil is (old + Add) & 0xFF
  int Uniform = -1;                     // 1: every value passes, 0: none does, -1: it depends on the value
  DWORD Func = D3DCMP_ALWAYS;           // the test: Func(Ref, stencil & Mask)
  uint32_t Ref = 0, Mask = 0xFF;
};

void BuildStencilTable(const TRasterState &S, TStencilTable &t) {
  const uint32_t m = S.StencilMask & 0xFF, wm = S.StencilWriteMask & 0xFF, ref = S.StencilRef & m;
  bool all = true, none = true;
  for (uint32_t v = 0; v < 256; ++v) {
    const bool pass = Compare(S.StencilFunc, ref, v & m);
    const uint32_t ns = StencilOp(pass ? S.StencilPass : S.StencilFail, v, S.StencilRef);
    t.Next[v] = static_cast<uint8_t>((v & ~wm) | (ns & wm));
    t.Pass[v] = pass ? 1 : 0;
    all = all && pass;
    none = none && !pass;
  }
  t.Uniform = all ? 1 : none ? 0 : -1;
  t.Func = S.StencilFunc;
  t.Ref = ref;
  t.Mask = m;
  const uint32_t flip = t.Next[0], keep = t.Next[0xFF] ^ flip;
  bool bits = true, add = true;
  for (uint32_t v = 0; v < 256; ++v) {
    bits = bits && t.Next[v] == ((v & keep) ^ flip);
    add = add && t.Next[v] == ((v + flip) & 0xFF);
  }
  if (bits) {
    t.Kind = TStencilTable::TKind::Bits;
    t.Keep = keep;
    t.Flip = flip;
  } else if (add) {
    t.Kind = TStencilTable::TKind::Add;
    t.Add = flip;
  }
}

// The table of a draw's stencil states; consecutive draws mostly share their states, so the last table made
// on this thread is kept (a draw holds it only while it runs, and draws on one thread do not nest).
const TStencilTable &StencilTableFor(const TRasterState &S) {
  struct TCached {
    bool Valid = false;
    DWORD Key[6] = {};
    TStencilTable Table;
  };
  thread_local TCached cached;
  const DWORD key[6] = {S.StencilFunc, S.StencilRef, S.StencilMask, S.StencilWriteMask, S.StencilFail, S.StencilPass};
  if (!cached.Valid || !std::equal(key, key + 6, cached.Key)) {
    cached.Table = TStencilTable();
    BuildStencilTable(S, cached.Table);
    std::copy(key, key + 6, cached.Key);
    cached.Valid = true;
  }
  return cached.Table;
}

#if defined(__SSE2__)
// Stencil test and operation of a draw, sixteen stencil bytes at a time (see TPipe::Blocks).
class TStencilBlocks {
public:
  explicit TStencilBlocks(const TStencilTable &t)
      : Func(t.Func), Uniform(t.Uniform), Writes(t.Kind == TStencilTable::TKind::Add ? t.Add != 0
                                                                                    : t.Keep != 0xFF || t.Flip != 0),
        IsAdd(t.Kind == TStencilTable::TKind::Add) {
    Bias = _mm_set1_epi8(char(0x80));
    Mask = _mm_set1_epi8(char(t.Mask));
    Ref = _mm_xor_si128(_mm_set1_epi8(char(t.Ref)), Bias);
    Keep = _mm_set1_epi8(char(t.Keep));
    Flip = _mm_set1_epi8(char(t.Flip));
    Add = _mm_set1_epi8(char(t.Add));
  }
  // Bit i set: byte i passes. Unsigned bytes compare as signed ones with their top bits flipped.
  uint32_t Passes(__m128i sv) const {
    if (Uniform >= 0) return Uniform ? 0xFFFFu : 0;
    const __m128i v = _mm_xor_si128(_mm_and_si128(sv, Mask), Bias);
    __m128i pass;
    switch (Func) { // Func(Ref, value)
    case D3DCMP_LESS: pass = _mm_cmplt_epi8(Ref, v); break;
    case D3DCMP_EQUAL: pass = _mm_cmpeq_epi8(Ref, v); break;
    case D3DCMP_LESSEQUAL: pass = _mm_or_si128(_mm_cmplt_epi8(Ref, v), _mm_cmpeq_epi8(Ref, v)); break;
    case D3DCMP_GREATER: pass = _mm_cmpgt_epi8(Ref, v); break;
    case D3DCMP_NOTEQUAL: pass = _mm_xor_si128(_mm_cmpeq_epi8(Ref, v), _mm_cmpeq_epi8(v, v)); break;
    case D3DCMP_GREATEREQUAL: pass = _mm_or_si128(_mm_cmpgt_epi8(Ref, v), _mm_cmpeq_epi8(Ref, v)); break;
    default: pass = _mm_cmpeq_epi8(v, v); break; // not reached: those pass every value or none
    }
    return uint32_t(_mm_movemask_epi8(pass));
  }
  __m128i Next(__m128i sv) const {
    return IsAdd ? _mm_add_epi8(sv, Add) : _mm_xor_si128(_mm_and_si128(sv, Keep), Flip);
  }
  DWORD Func;
  int Uniform;
  bool Writes, IsAdd;

private:
  __m128i Bias, Mask, Ref, Keep, Flip, Add;
};
#endif

// One row of the depth-stencil buffer: its depth values and its stencil bytes.
struct TDSRow {
  uint32_t *Depth = nullptr;
  uint8_t *Stencil = nullptr;
};

class TPipe {
public:
  TPipe(const TRasterState &s, const TRasterTargets &t) : S(s), T(t) {
    Is32 = t.Color.Format == D3DFMT_X8R8G8B8 || t.Color.Format == D3DFMT_A8R8G8B8;
    DestHasAlpha = t.Color.Format == D3DFMT_A8R8G8B8 || t.Color.Format == D3DFMT_A4R4G4B4;
    StencilOn = s.StencilEnable && t.HasDepth;
    DepthOn = s.ZEnable && t.HasDepth;
    DSActive = StencilOn || DepthOn;
    if (StencilOn && !DepthOn) Stencil = &StencilTableFor(s);
    uint32_t m = 0;
    if (s.ColorWriteMask & D3DCOLORWRITEENABLE_RED) m |= 0x00FF0000u;
    if (s.ColorWriteMask & D3DCOLORWRITEENABLE_GREEN) m |= 0x0000FF00u;
    if (s.ColorWriteMask & D3DCOLORWRITEENABLE_BLUE) m |= 0x000000FFu;
    if (s.ColorWriteMask & D3DCOLORWRITEENABLE_ALPHA) m |= 0xFF000000u;
    WriteMask = m;
    ColorUnused = !s.ReferencePath && m == 0 && !s.AlphaTest;
    EarlyStencil = !s.ReferencePath && StencilOn &&
                   (s.StencilFail == D3DSTENCILOP_KEEP || (s.StencilWriteMask & 0xFF) == 0);
    StepX0 = s.Scissored ? std::min(s.SetupX0, s.ClipX0) : s.ClipX0;
    // An operation that names an unbound texture as its first argument passes the diffuse value through.
    auto arg1Unbound = [&](DWORD op, DWORD a1) {
      return !s.HasTexture && op != D3DTOP_DISABLE && op != D3DTOP_SELECTARG2 &&
             (a1 & D3DTA_SELECTMASK) == D3DTA_TEXTURE;
    };
    StageOff = s.ColorOp == D3DTOP_DISABLE;
    ColorPass = arg1Unbound(s.ColorOp, s.ColorArg1);
    AlphaPass = s.AlphaOp == D3DTOP_DISABLE || arg1Unbound(s.AlphaOp, s.AlphaArg1);
    auto usesTex = [](DWORD op, DWORD a1, DWORD a2) {
      if (op == D3DTOP_DISABLE) return false;
      bool t1 = (a1 & D3DTA_SELECTMASK) == D3DTA_TEXTURE, t2 = (a2 & D3DTA_SELECTMASK) == D3DTA_TEXTURE;
      if (op == D3DTOP_SELECTARG1) return t1;
      if (op == D3DTOP_SELECTARG2) return t2;
      return t1 || t2;
    };
    UseTex = !ColorUnused && !StageOff && s.HasTexture && s.Texture.Texels && s.Texture.Width > 0 &&
             s.Texture.Height > 0 &&
             (usesTex(s.ColorOp, s.ColorArg1, s.ColorArg2) || usesTex(s.AlphaOp, s.AlphaArg1, s.AlphaArg2));
    StandardBlend = s.BlendEnable && s.SrcBlend == D3DBLEND_SRCALPHA && s.DestBlend == D3DBLEND_INVSRCALPHA &&
                    s.BlendOp == D3DBLENDOP_ADD;
    // The stage set-ups of textured drawing: the texel times the diffuse colour, alpha too (glyphs), with the
    // texel's own alpha (textured rectangles), or with the diffuse alpha (pictures faded by their vertices).
    auto plain = [](DWORD a, bool texture) {
      const DWORD sel = a & D3DTA_SELECTMASK;
      if (a & (D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE)) return false;
      return texture ? sel == D3DTA_TEXTURE : sel == D3DTA_DIFFUSE || sel == D3DTA_CURRENT || sel == D3DTA_CONSTANT;
    };
    auto modulates = [&](DWORD op, DWORD a1, DWORD a2) {
      return op == D3DTOP_MODULATE && ((plain(a1, true) && plain(a2, false)) || (plain(a1, false) && plain(a2, true)));
    };
    if (s.HasTexture && !StageOff && modulates(s.ColorOp, s.ColorArg1, s.ColorArg2)) {
      if (modulates(s.AlphaOp, s.AlphaArg1, s.AlphaArg2))
        Stage = TStage::ModulateAll;
      else if (s.AlphaOp == D3DTOP_SELECTARG1 && plain(s.AlphaArg1, true))
        Stage = TStage::ModulateColor;
      else if (AlphaPass || (s.AlphaOp == D3DTOP_SELECTARG1 && plain(s.AlphaArg1, false)) ||
               (s.AlphaOp == D3DTOP_SELECTARG2 && plain(s.AlphaArg2, false)))
        Stage = TStage::ModulateColorDiffuseAlpha;
    }
    AddDestColorBlend = s.BlendEnable && s.SrcBlend == D3DBLEND_ONE && s.DestBlend == D3DBLEND_DESTCOLOR &&
                        s.BlendOp == D3DBLENDOP_ADD;
    SetUpConstRows();
  }

  // Constant-colour rows: how the colour goes on a run of pixels that passed.
  enum class TConstOut : uint8_t { None, Fill, Blend, General };
  TConstOut ConstOut = TConstOut::General;
  // Constant-colour triangles take the lean set-up (edges only, no attribute planes) when no depth is tested.
  bool LeanConst = false;
#if defined(__SSE2__)
  // Stencil without depth whose new value is a bit operation on the old one or an addition: tested and
  // updated sixteen pixels at a time. Stencil rows are a whole number of 16-byte blocks, so the block holding
  // a pixel never reaches past its row.
  std::optional<TStencilBlocks> Blocks;
#endif

  void SetUpConstRows() {
    if (S.ReferencePath) return;
    const bool full = Is32 && WriteMask == 0xFFFFFFFFu;
    ConstOut = WriteMask == 0                    ? TConstOut::None
               : full && !S.BlendEnable          ? TConstOut::Fill
               : full && StandardBlend           ? TConstOut::Blend
                                                 : TConstOut::General;
    LeanConst = !DepthOn;
#if defined(__SSE2__)
    if (StencilOn && !DepthOn && Stencil->Kind != TStencilTable::TKind::Lookup && T.Depth.StencilPitch % 16 == 0 &&
        T.Depth.StencilPitch >= T.Depth.Width)
      Blocks.emplace(*Stencil);
#endif
  }

  // Stage 0 as Combine works it out in general, or one of the set-ups it shortens.
  enum class TStage : uint8_t { General, ModulateAll, ModulateColor, ModulateColorDiffuseAlpha };
  TStage Stage = TStage::General;

  const TRasterState &S;
  const TRasterTargets &T;
  bool Is32, DestHasAlpha, StencilOn, DepthOn, DSActive, StageOff, ColorPass, AlphaPass, UseTex, StandardBlend;
  // The source added in full to the destination times itself (the motion layers' blend).
  bool AddDestColorBlend = false;
  uint32_t WriteMask;
  // With no colour channel written and no alpha test a fragment's colour decides nothing (stencil marking): the
  // texture is not sampled and the diffuse colour is taken as constant. Never on the reference path.
  bool ColorUnused = false;
  // A fragment that fails the stencil test changes nothing when the failing operation leaves the stencil as it
  // is; the alpha test before it could only reject it too. Such fragments are tested first, before the texture
  // is sampled (StencilRejects). Never on the reference path.
  bool EarlyStencil = false;
  // The first column from which rows step their attributes: the clip rectangle's, or without a scissor's cut.
  int32_t StepX0 = 0;
  DWORD Filter = D3DTEXF_POINT;
  TSampler Sampler{S.Texture, S.AddressU, S.AddressV};
  const TStencilTable *Stencil = nullptr; // with stencil on and depth off
  const TStencilTable &StencilTable() const { return *Stencil; }

  uint32_t Sample(double u, double v) const {
    return Filter == D3DTEXF_LINEAR ? Sampler.Linear(u, v) : Sampler.Point(u, v);
  }

  uint32_t Arg(DWORD a, uint32_t diffuse, uint32_t tex) const {
    uint32_t v;
    switch (a & D3DTA_SELECTMASK) {
    case D3DTA_TEXTURE: v = S.HasTexture ? tex : 0xFF000000u; break;
    case D3DTA_TFACTOR: v = S.TextureFactor; break;
    case D3DTA_SPECULAR:
    case D3DTA_TEMP: v = 0; break;
    default: v = diffuse; break; // DIFFUSE, CURRENT (stage 0), CONSTANT
    }
    if (a & D3DTA_ALPHAREPLICATE) {
      uint32_t al = v >> 24;
      v = (v & 0xFF000000u) | al << 16 | al << 8 | al;
    }
    if (a & D3DTA_COMPLEMENT) v = ~v;
    return v;
  }

  static uint32_t Op(DWORD op, uint32_t a, uint32_t b, uint32_t mask) {
    uint32_t out = 0;
    switch (op) {
    case D3DTOP_SELECTARG1: return a & mask;
    case D3DTOP_SELECTARG2: return b & mask;
    case D3DTOP_ADD:
      for (int sh = 0; sh < 32; sh += 8)
        if ((mask >> sh) & 0xFF) out |= std::min<uint32_t>(((a >> sh) & 0xFF) + ((b >> sh) & 0xFF), 255) << sh;
      return out;
    case D3DTOP_MODULATE2X:
    case D3DTOP_MODULATE4X: {
      uint32_t k = op == D3DTOP_MODULATE2X ? 2 : 4;
      for (int sh = 0; sh < 32; sh += 8)
        if ((mask >> sh) & 0xFF)
          out |= std::min<uint32_t>((((a >> sh) & 0xFF) * ((b >> sh) & 0xFF) * k + 127) / 255, 255) << sh;
      return out;
    }
    default: // MODULATE, and anything not modelled
      for (int sh = 0; sh < 32; sh += 8)
        if ((mask >> sh) & 0xFF) out |= Mul8((a >> sh) & 0xFF, (b >> sh) & 0xFF) << sh;
      return out;
    }
  }

  // Stage 0: the fragment colour from the diffuse colour and the texel.
  static uint32_t ModulateRgb(uint32_t a, uint32_t b) {
    return Mul8((a >> 16) & 0xFF, (b >> 16) & 0xFF) << 16 | Mul8((a >> 8) & 0xFF, (b >> 8) & 0xFF) << 8 |
           Mul8(a & 0xFF, b & 0xFF);
  }

  uint32_t Combine(uint32_t diffuse, uint32_t tex) const {
    if (Stage == TStage::ModulateAll) return Mul8(diffuse >> 24, tex >> 24) << 24 | ModulateRgb(diffuse, tex);
    if (Stage == TStage::ModulateColor) return (tex & 0xFF000000u) | ModulateRgb(diffuse, tex);
    if (Stage == TStage::ModulateColorDiffuseAlpha) return (diffuse & 0xFF000000u) | ModulateRgb(diffuse, tex);
    if (StageOff) return diffuse;
    uint32_t rgb = ColorPass ? diffuse & 0x00FFFFFFu
                             : Op(S.ColorOp, Arg(S.ColorArg1, diffuse, tex), Arg(S.ColorArg2, diffuse, tex), 0x00FFFFFFu);
    uint32_t alpha = AlphaPass ? diffuse & 0xFF000000u
                               : Op(S.AlphaOp, Arg(S.AlphaArg1, diffuse, tex), Arg(S.AlphaArg2, diffuse, tex),
                                    0xFF000000u);
    return rgb | alpha;
  }

  bool AlphaPasses(uint32_t c) const { return !S.AlphaTest || Compare(S.AlphaFunc, c >> 24, S.AlphaRef & 0xFF); }

  static uint32_t Factor(DWORD f, uint32_t sc, uint32_t sa, uint32_t dc, uint32_t da) {
    switch (f) {
    case D3DBLEND_ZERO: return 0;
    case D3DBLEND_ONE: return 255;
    case D3DBLEND_SRCCOLOR: return sc;
    case D3DBLEND_INVSRCCOLOR: return 255 - sc;
    case D3DBLEND_SRCALPHA: return sa;
    case D3DBLEND_INVSRCALPHA: return 255 - sa;
    case D3DBLEND_DESTALPHA: return da;
    case D3DBLEND_INVDESTALPHA: return 255 - da;
    case D3DBLEND_DESTCOLOR: return dc;
    case D3DBLEND_INVDESTCOLOR: return 255 - dc;
    default: return 255;
    }
  }

  uint32_t Blend(uint32_t src, uint32_t dst) const {
    if (!DestHasAlpha) dst |= 0xFF000000u;
    uint32_t sa = src >> 24, da = dst >> 24;
    if (StandardBlend) {
      // An opaque source replaces the pixel and a clear one leaves it, as the weighted sum gives exactly.
      if (sa == 255) return src;
      if (sa == 0) return dst;
      uint32_t out = 0;
      for (int sh = 0; sh < 32; sh += 8) {
        uint32_t s = (src >> sh) & 0xFF, d = (dst >> sh) & 0xFF;
        out |= Div255(s * sa + d * (255 - sa)) << sh;
      }
      return out;
    }
    uint32_t out = 0;
    for (int sh = 0; sh < 32; sh += 8) {
      uint32_t s = (src >> sh) & 0xFF, d = (dst >> sh) & 0xFF;
      bool isA = sh == 24;
      uint32_t fs = Factor(S.SrcBlend, isA ? sa : s, sa, isA ? da : d, da);
      uint32_t fd = Factor(S.DestBlend, isA ? sa : s, sa, isA ? da : d, da);
      int64_t ps = int64_t(s) * fs, pd = int64_t(d) * fd, r;
      switch (S.BlendOp) {
      case D3DBLENDOP_SUBTRACT: r = ps - pd; break;
      case D3DBLENDOP_REVSUBTRACT: r = pd - ps; break;
      case D3DBLENDOP_MIN: r = int64_t(std::min(s, d)) * 255; break;
      case D3DBLENDOP_MAX: r = int64_t(std::max(s, d)) * 255; break;
      default: r = ps + pd; break;
      }
      if (r < 0) r = 0;
      uint32_t v = static_cast<uint32_t>((r + 127) / 255);
      out |= std::min<uint32_t>(v, 255) << sh;
    }
    return out;
  }

  // Stencil and depth; false when the fragment is rejected.
  bool DepthStencil(const TDSRow &ds, int x, double z) const {
    const uint32_t s = StencilOn ? ds.Stencil[x] : 0;
    if (StencilOn) {
      uint32_t m = S.StencilMask & 0xFF;
      if (!Compare(S.StencilFunc, S.StencilRef & m, s & m)) {
        WriteStencil(ds.Stencil + x, s, StencilOp(S.StencilFail, s, S.StencilRef));
        return false;
      }
    }
    if (DepthOn) {
      double zc = z >= 0 ? (z > 1 ? 1 : z) : 0; // NaN counts as 0
      uint32_t nz = static_cast<uint32_t>(zc * 16777215.0 + 0.5);
      uint32_t &depth = ds.Depth[x];
      if (!Compare(S.ZFunc, nz, depth)) {
        if (StencilOn) WriteStencil(ds.Stencil + x, s, StencilOp(S.StencilZFail, s, S.StencilRef));
        return false;
      }
      if (S.ZWrite) depth = nz;
    }
    if (StencilOn) WriteStencil(ds.Stencil + x, s, StencilOp(S.StencilPass, s, S.StencilRef));
    return true;
  }
  // With EarlyStencil: the pixel's stencil test fails, so the fragment would change nothing.
  bool StencilRejects(const TDSRow &ds, int x) const {
    const uint32_t m = S.StencilMask & 0xFF;
    return !Compare(S.StencilFunc, S.StencilRef & m, ds.Stencil[x] & m);
  }
  void WriteStencil(uint8_t *p, uint32_t s, uint32_t ns) const {
    uint32_t wm = S.StencilWriteMask & 0xFF;
    *p = static_cast<uint8_t>((s & ~wm) | (ns & wm));
  }

  // After the stage and the alpha test: stencil, depth, blend, mask, write.
  inline void Output(uint8_t *row, const TDSRow &dsRow, int x, uint32_t c, double z) const {
    if (DSActive && !DepthStencil(dsRow, x, z)) return;
    OutputColor(row, x, c);
  }

  // Blend, mask and write of a fragment that passed stencil and depth.
  inline void OutputColor(uint8_t *row, int x, uint32_t c) const {
    if (WriteMask == 0) return; // colour writes off (stencil marking): the pixel keeps its value
    if (Is32) {
      uint32_t *p = reinterpret_cast<uint32_t *>(row) + x;
      uint32_t d = *p;
      if (S.BlendEnable) c = Blend(c, d);
      c = (c & WriteMask) | (d & ~WriteMask);
      if (!DestHasAlpha) c |= 0xFF000000u;
      *p = c;
    } else {
      uint16_t *p = reinterpret_cast<uint16_t *>(row) + x;
      uint32_t d = UnpackColor16(T.Color.Format, *p);
      if (S.BlendEnable) c = Blend(c, d);
      c = (c & WriteMask) | (d & ~WriteMask);
      *p = static_cast<uint16_t>(PackColor16(T.Color.Format, c));
    }
  }

  uint8_t *Row(int y) const { return T.Color.Bits + static_cast<ptrdiff_t>(y) * T.Color.Pitch; }
  TDSRow DSRow(int y) const {
    if (!DSActive) return {};
    return {reinterpret_cast<uint32_t *>(T.Depth.Bits + static_cast<ptrdiff_t>(y) * T.Depth.Pitch),
            T.Depth.Stencil + static_cast<ptrdiff_t>(y) * T.Depth.StencilPitch};
  }
};

// Stencil and depth for pixels ALo..AHi of a row, in order, as DepthStencil does them one by one (AZ is the
// first pixel's depth and steps by AZdx per pixel); APass[i] is 1 when pixel ALo + i passed. Answers how many
// passed.
int DepthStencilSpan(const TPipe &P, const TDSRow &ADSRow, int ALo, int AHi, double &AZ, double AZdx,
                     uint8_t *APass) {
  const int n = AHi - ALo + 1;
  int passed = 0;
  if (P.DepthOn) {
    for (int i = 0; i < n; ++i, AZ += AZdx) passed += APass[i] = P.DepthStencil(ADSRow, ALo + i, AZ) ? 1 : 0;
    return passed;
  }
  const TStencilTable &t = P.StencilTable();
  uint8_t *p = ADSRow.Stencil + ALo;
  if (t.Uniform < 0) {
    int i = 0;
#if defined(__SSE2__)
    if (t.Kind == TStencilTable::TKind::Bits) {
      // The test and the bit operation sixteen pixels at a time; unsigned bytes compare as signed ones with
      // their top bits flipped.
      const __m128i bias = _mm_set1_epi8(char(0x80)), one = _mm_set1_epi8(1);
      const __m128i mask = _mm_set1_epi8(char(t.Mask)), ref = _mm_xor_si128(_mm_set1_epi8(char(t.Ref)), bias);
      const __m128i keep = _mm_set1_epi8(char(t.Keep)), flip = _mm_set1_epi8(char(t.Flip));
      const bool writes = t.Keep != 0xFF || t.Flip != 0;
      for (; i + 16 <= n; i += 16) {
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i v = _mm_xor_si128(_mm_and_si128(sv, mask), bias);
        const __m128i lt = _mm_cmplt_epi8(ref, v), eq = _mm_cmpeq_epi8(ref, v), gt = _mm_cmpgt_epi8(ref, v);
        __m128i pass;
        switch (t.Func) { // Func(Ref, value)
        case D3DCMP_LESS: pass = lt; break;
        case D3DCMP_EQUAL: pass = eq; break;
        case D3DCMP_LESSEQUAL: pass = _mm_or_si128(lt, eq); break;
        case D3DCMP_GREATER: pass = gt; break;
        case D3DCMP_NOTEQUAL: pass = _mm_or_si128(lt, gt); break;
        case D3DCMP_GREATEREQUAL: pass = _mm_or_si128(gt, eq); break;
        default: pass = _mm_cmpeq_epi8(sv, sv); break; // not reached: those pass every value or none
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(APass + i), _mm_and_si128(pass, one));
        passed += __builtin_popcount(unsigned(_mm_movemask_epi8(pass)));
        if (writes) _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), _mm_xor_si128(_mm_and_si128(sv, keep), flip));
      }
    }
#endif
    if (t.Kind == TStencilTable::TKind::Bits && t.Keep == 0xFF && t.Flip == 0) {
      for (; i < n; ++i) passed += APass[i] = t.Pass[p[i]];
      return passed;
    }
    for (; i < n; ++i) {
      const uint8_t s = p[i];
      passed += APass[i] = t.Pass[s];
      p[i] = t.Next[s];
    }
    return passed;
  }
  // The operands in locals: stores through p could otherwise change the table's fields, as far as the compiler
  // knows, and the loops would not be vectorised.
  switch (t.Kind) {
  case TStencilTable::TKind::Bits: {
    const uint8_t keep = uint8_t(t.Keep), flip = uint8_t(t.Flip);
    if (keep != 0xFF || flip != 0)
      for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((p[i] & keep) ^ flip);
    break;
  }
  case TStencilTable::TKind::Add: {
    const uint8_t add = uint8_t(t.Add);
    for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(p[i] + add);
    break;
  }
  default:
    for (int i = 0; i < n; ++i) p[i] = t.Next[p[i]];
    break;
  }
  std::memset(APass, t.Uniform, size_t(n));
  return t.Uniform ? n : 0;
}

uint32_t PackDiffuse(const double *a) {
  return ClampByte(a[3]) << 24 | ClampByte(a[0]) << 16 | ClampByte(a[1]) << 8 | ClampByte(a[2]);
}

// One colour blended over 32-bit pixels with SRCALPHA / INVSRCALPHA; (x + 127) / 255 exactly, as Blend does it.
// Each channel's s * sa + d * (255 - sa) + 128 stays below 65536, so the four channels of a pixel are worked
// at once in the 16-bit fields of one 64-bit word, and four pixels at a time in 16-bit SIMD lanes.
class TBlendColor {
public:
  TBlendColor(uint32_t AColor, bool ADestAlpha) : Inv(255 - (AColor >> 24)), DestAlpha(ADestAlpha) {
    const uint32_t sa = AColor >> 24;
    // Fields: blue at bit 0, red at 16, green at 32, alpha at 48.
    Term = (uint64_t((AColor & 0xFF) * sa + 128)) | uint64_t(((AColor >> 16) & 0xFF) * sa + 128) << 16 |
           uint64_t(((AColor >> 8) & 0xFF) * sa + 128) << 32 | uint64_t(sa * sa + 128) << 48;
  }
  uint32_t operator()(uint32_t d) const {
    constexpr uint64_t kLow = 0x00FF00FF00FF00FFull;
    uint64_t v = (uint64_t(d & 0x00FF00FFu) | uint64_t((d >> 8) & 0x00FF00FFu) << 32) * Inv + Term;
    v = ((v + ((v >> 8) & kLow)) >> 8) & kLow;
    const uint32_t out = uint32_t(v) | uint32_t(v >> 32) << 8;
    return DestAlpha ? out : (out | 0xFF000000u);
  }
  uint64_t Term;
  uint32_t Inv;
  bool DestAlpha;
};

#if defined(__x86_64__) && defined(__GNUC__)
// Eight pixels at a time where the processor has AVX2 (the same lane arithmetic as below); answers how many
// pixels it did.
__attribute__((target("avx2"))) int BlendSpanAvx2(uint32_t *p, int n, uint32_t c, bool destAlpha) {
  const uint32_t sa = c >> 24;
  const uint32_t sr = ((c >> 16) & 0xFF) * sa + 128, sg = ((c >> 8) & 0xFF) * sa + 128, sb = (c & 0xFF) * sa + 128;
  const uint32_t sA = sa * sa + 128;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i inv = _mm256_set1_epi16(static_cast<short>(255 - sa));
  const __m256i term = _mm256_set1_epi64x(int64_t(uint64_t(sb) | uint64_t(sg) << 16 | uint64_t(sr) << 32 |
                                                  uint64_t(sA) << 48));
  const __m256i opaque = _mm256_set1_epi32(destAlpha ? 0 : int(0xFF000000u));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
    __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), inv), term);
    __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), inv), term);
    lo = _mm256_srli_epi16(_mm256_add_epi16(lo, _mm256_srli_epi16(lo, 8)), 8);
    hi = _mm256_srli_epi16(_mm256_add_epi16(hi, _mm256_srli_epi16(hi, 8)), 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + i), _mm256_or_si256(_mm256_packus_epi16(lo, hi), opaque));
  }
  return i;
}
#endif

void BlendSpan(uint32_t *p, int n, uint32_t c, bool destAlpha) {
  const TBlendColor blend(c, destAlpha);
  int i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (n >= 16 && CpuHasAvx2()) i = BlendSpanAvx2(p, n, c, destAlpha);
#endif
#if defined(__SSE2__)
  if (n - i >= 4) {
    uint32_t sa = c >> 24;
    uint32_t sr = ((c >> 16) & 0xFF) * sa + 128, sg = ((c >> 8) & 0xFF) * sa + 128, sb = (c & 0xFF) * sa + 128;
    uint32_t sA = sa * sa + 128;
    const __m128i zero = _mm_setzero_si128();
    const __m128i inv = _mm_set1_epi16(static_cast<short>(blend.Inv));
    const __m128i term =
        _mm_setr_epi16(short(sb), short(sg), short(sr), short(sA), short(sb), short(sg), short(sr), short(sA));
    const __m128i opaque = _mm_set1_epi32(destAlpha ? 0 : int(0xFF000000u));
    auto four = [&](__m128i d) {
      __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), inv), term);
      __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), inv), term);
      lo = _mm_srli_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), 8);
      hi = _mm_srli_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), 8);
      return _mm_or_si128(_mm_packus_epi16(lo, hi), opaque);
    };
    for (; i + 8 <= n; i += 8) {
      const __m128i a = four(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)));
      const __m128i b = four(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 4)));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), a);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i + 4), b);
    }
    for (; i + 4 <= n; i += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), four(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i))));
  }
#endif
  for (; i < n; ++i) p[i] = blend(p[i]);
}

// A run of 32-bit pixels set to one value.
inline void FillSpan(uint32_t *p, int n, uint32_t c) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi32(int(c));
  for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), v);
#endif
  for (; i < n; ++i) p[i] = c;
}

// Pixels ALo..AHi of a row in one colour with stencil or depth on: those first, a chunk at a time, then the colour
// over the runs of pixels that passed, filled or blended a run at a time where the states allow.
void ConstColorSpanDS(const TPipe &P, uint8_t *ARow, const TDSRow &ADSRow, int ALo, int AHi, uint32_t AColor, double AZ,
                      double AZdx) {
  constexpr int kChunk = 256;
  uint8_t pass[kChunk];
  const bool full = P.Is32 && P.WriteMask == 0xFFFFFFFFu;
  const bool fill = full && !P.S.BlendEnable, blend = full && P.StandardBlend;
  const uint32_t fillColor = P.DestHasAlpha ? AColor : (AColor | 0xFF000000u);
  uint32_t *row32 = reinterpret_cast<uint32_t *>(ARow);
  for (int x0 = ALo; x0 <= AHi; x0 += kChunk) {
    const int n = std::min(kChunk, AHi - x0 + 1);
    const int passed = DepthStencilSpan(P, ADSRow, x0, x0 + n - 1, AZ, AZdx, pass);
    if (passed == 0 || P.WriteMask == 0) continue;
    for (int i = 0; i < n;) {
      int j = i;
      if (passed == n) {
        j = n;
      } else {
        const void *off = std::memchr(pass + i, 0, size_t(n - i));
        if (off == pass + i) {
          const void *on = std::memchr(pass + i, 1, size_t(n - i));
          i = on ? int(static_cast<const uint8_t *>(on) - pass) : n;
          continue;
        }
        j = off ? int(static_cast<const uint8_t *>(off) - pass) : n;
      }
      if (fill)
        FillSpan(row32 + x0 + i, j - i, fillColor);
      else if (blend)
        BlendSpan(row32 + x0 + i, j - i, AColor, P.DestHasAlpha);
      else
        for (int k = i; k < j; ++k) P.OutputColor(ARow, x0 + k, AColor);
      i = j;
    }
  }
}

// ---- constant-colour triangles

// A run of pixels that passed, in the draw's constant colour.
inline void ConstRun(const TPipe &P, uint8_t *ARow, int AX, int ACount, uint32_t AColor, const TBlendColor &ABlend) {
  uint32_t *row32 = reinterpret_cast<uint32_t *>(ARow);
  switch (P.ConstOut) {
  case TPipe::TConstOut::None: break;
  case TPipe::TConstOut::Fill: FillSpan(row32 + AX, ACount, P.DestHasAlpha ? AColor : (AColor | 0xFF000000u)); break;
  case TPipe::TConstOut::Blend:
    if (ACount >= 4) {
      BlendSpan(row32 + AX, ACount, AColor, P.DestHasAlpha);
    } else {
      for (int i = 0; i < ACount; ++i) row32[AX + i] = ABlend(row32[AX + i]);
    }
    break;
  case TPipe::TConstOut::General:
    for (int i = 0; i < ACount; ++i) P.OutputColor(ARow, AX + i, AColor);
    break;
  }
}

#if defined(__SSE2__)

// Pixels ALo..AHi of a row in one colour under the stencil alone: each 16-byte block of the stencil row that
// the run touches is tested and updated at once, then the colour goes on the runs of pixels that passed, joined
// across blocks. Bytes of a block outside the run are read but never written.
void StencilBlockSpan(const TPipe &P, const TStencilBlocks &AOps, uint8_t *ARow, uint8_t *AStencilRow, int ALo,
                      int AHi, uint32_t AColor, const TBlendColor &ABlend) {
  const bool colors = P.ConstOut != TPipe::TConstOut::None;
  int runStart = 0, runLength = 0;
  for (int b = ALo & ~15; b <= AHi; b += 16) {
    const int first = std::max(ALo, b) - b, last = std::min(AHi, b + 15) - b;
    const uint32_t range = (0xFFFFu >> (15 - last)) & (0xFFFFu << first);
    uint8_t *block = AStencilRow + b;
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block));
    uint32_t pass = AOps.Passes(sv) & range;
    if (AOps.Writes) {
      const __m128i nv = AOps.Next(sv);
      if (range == 0xFFFFu) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(block), nv);
      } else {
        alignas(16) uint8_t next[16];
        _mm_store_si128(reinterpret_cast<__m128i *>(next), nv);
        std::memcpy(block + first, next + first, size_t(last - first + 1));
      }
    }
    if (!colors) continue;
    while (pass != 0) {
      const int start = __builtin_ctz(pass);
      const uint32_t rest = ~(pass >> start); // not 0: pass has at most 16 bits
      const int length = __builtin_ctz(rest);
      pass &= ~(((1u << length) - 1) << start);
      if (runLength != 0 && runStart + runLength == b + start) {
        runLength += length;
        continue;
      }
      if (runLength != 0) ConstRun(P, ARow, runStart, runLength, AColor, ABlend);
      runStart = b + start;
      runLength = length;
    }
  }
  if (runLength != 0) ConstRun(P, ARow, runStart, runLength, AColor, ABlend);
}
#endif

// floor(a / b) and its remainder for b > 0: through a double division while both fit its mantissa (the
// quotient is then off by at most two, and the remainder puts it right), else by integer division.
inline void FloorDivMod(int64_t a, int64_t b, int64_t &q, int64_t &r) {
  constexpr int64_t kExact = int64_t(1) << 52;
  if (a > -kExact && a < kExact && b < kExact) {
    q = static_cast<int64_t>(double(a) / double(b));
    r = a - q * b;
    while (r < 0) {
      --q;
      r += b;
    }
    while (r >= b) {
      ++q;
      r -= b;
    }
    return;
  }
  q = FloorDiv(a, b);
  r = a - q * b;
}

// One edge of a constant-colour triangle, row by row: the bound floor(C / Den) on x that it puts on a row (from
// below or from above), as quotient and remainder stepped by a constant; a level edge (Den 1) empties the rows
// where C < 0.
struct TEdgeStep {
  int64_t Q = 0, R = 0, Den = 1, QStep = 0, RStep = 0;
  void Next() {
    Q += QStep;
    R += RStep;
    const int64_t carry = R >= Den ? 1 : 0;
    Q += carry;
    R -= Den & -carry;
  }
};

// A convex polygon of N corners (a triangle, or the quadrilateral of two triangles that share a diagonal) in one
// colour with its corners snapped (clockwise, every turn strictly one way) and its pixel bounds clipped, without
// depth: the rows from the edges alone, each row's run handed to the draw's span routine. A pixel is inside when
// every edge takes it under the top-left rule, which for two triangles sharing a diagonal is exactly the pixels
// of one or the other (the diagonal's own pixels go to one of them).
template <int N>
void FillConstPolygon(const TPipe &P, const int64_t (&X)[N], const int64_t (&Y)[N], int64_t minX, int64_t maxX,
                      int64_t minY, int64_t maxY, uint32_t AColor) {
  // Row y of edge i: E(x) = DX * (y * kSub - Y0) - DY * (x * kSub - X0) + Bias = C + D * x, as in FillTriangle.
  // The edges are sorted into those bounding x from below (D > 0: x >= -floor(C / D)), from above (D < 0:
  // x <= floor(C / -D)) and level ones. A clockwise convex polygon has at most N - 1 edges on each side and two
  // level ones (one for a triangle).
  constexpr int kSide = N - 1, kLevel = N == 3 ? 1 : 2;
  TEdgeStep lower[kSide], upper[kSide], level[kLevel];
  int lowers = 0, uppers = 0, levels = 0;
  for (int i = 0; i < N; ++i) {
    const int j = i == N - 1 ? 0 : i + 1;
    const int64_t dx = X[j] - X[i], dy = Y[j] - Y[i];
    const int64_t bias = ((dy == 0 && dx > 0) || dy < 0) ? 0 : -1; // top-left rule
    const int64_t C = dx * (minY * kSub - Y[i]) + dy * X[i] + bias, D = -dy * kSub, step = dx * kSub;
    TEdgeStep &e = D > 0   ? lower[std::min(lowers++, kSide - 1)]
                   : D < 0 ? upper[std::min(uppers++, kSide - 1)]
                           : level[std::min(levels++, kLevel - 1)];
    if (D == 0) {
      e.Q = C;
      e.QStep = step;
      continue;
    }
    e.Den = D > 0 ? D : -D;
    FloorDivMod(C, e.Den, e.Q, e.R);
    FloorDivMod(step, e.Den, e.QStep, e.RStep);
  }
  if (lowers > kSide || uppers > kSide || levels > kLevel) return; // not reached for a convex polygon
  uint8_t *const stencil = P.StencilOn ? P.T.Depth.Stencil : nullptr;
  const ptrdiff_t stencilPitch = P.T.Depth.StencilPitch;
  // Small triangles touch a few bytes of many rows: the rows' first lines are fetched together up front rather
  // than one miss after another.
  if (maxY - minY < 32) {
    for (int64_t y = minY; y <= maxY; ++y) {
      __builtin_prefetch(P.Row(int(y)) + minX * (P.Is32 ? 4 : 2), 1);
      if (stencil) __builtin_prefetch(stencil + y * stencilPitch + minX, 1);
    }
  }
  const TBlendColor blend(AColor, P.DestHasAlpha);
  for (int64_t y = minY; y <= maxY; ++y) {
    int64_t lo = minX, hi = maxX;
    bool empty = false;
    for (int i = 0; i < lowers; ++i) {
      lo = std::max(lo, -lower[i].Q);
      lower[i].Next();
    }
    for (int i = 0; i < uppers; ++i) {
      hi = std::min(hi, upper[i].Q);
      upper[i].Next();
    }
    for (int i = 0; i < levels; ++i) {
      empty = empty || level[i].Q < 0;
      level[i].Next();
    }
    if (empty || lo > hi) continue;
    const int ilo = static_cast<int>(lo), ihi = static_cast<int>(hi), iy = static_cast<int>(y);
    uint8_t *row = P.Row(iy);
    if (!stencil) {
      ConstRun(P, row, ilo, ihi - ilo + 1, AColor, blend);
      continue;
    }
#if defined(__SSE2__)
    if (P.Blocks) {
      StencilBlockSpan(P, *P.Blocks, row, stencil + iy * stencilPitch, ilo, ihi, AColor, blend);
      continue;
    }
#endif
    ConstColorSpanDS(P, row, P.DSRow(iy), ilo, ihi, AColor, 0, 0);
  }
}

// ---- triangles

// One pixel: the stage, the alpha test, the blend and the write, as Output does them for a 32-bit target with
// every channel written.
inline void ShadeOne(const TPipe &P, uint32_t &ADst, uint32_t AColor) {
  if (!P.AlphaPasses(AColor)) return;
  uint32_t c = P.S.BlendEnable ? P.Blend(AColor, ADst) : AColor;
  if (!P.DestHasAlpha) c |= 0xFF000000u;
  ADst = c;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Pictures as the layers draw them: the texels' colour under the diffuse alpha AAlpha (a white diffuse colour
// leaves the colour as it is: (255 * t + 127) / 255 is t), blended with SRCALPHA / INVSRCALPHA (ABlend) or
// written, eight pixels at a time in the lane arithmetic of BlendSpanAvx2. Answers how many pixels it did.
__attribute__((target("avx2"))) int ShadeWhiteAvx2(uint32_t *ADst, const uint32_t *ATexels, int ACount,
                                                   uint32_t AAlpha, bool ABlend, bool ADestAlpha) {
  const __m256i rgb = _mm256_set1_epi32(0x00FFFFFF), alpha = _mm256_set1_epi32(int(AAlpha << 24));
  const __m256i opaque = _mm256_set1_epi32(ADestAlpha ? 0 : int(0xFF000000u));
  int i = 0;
  if (!ABlend || AAlpha == 255) {
    // Written as it is (an opaque source replaces the pixel).
    const __m256i top = ADestAlpha ? alpha : opaque;
    for (; i + 8 <= ACount; i += 8) {
      const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ATexels + i));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(ADst + i), _mm256_or_si256(_mm256_and_si256(t, rgb), top));
    }
    return i;
  }
  const __m256i zero = _mm256_setzero_si256(), round = _mm256_set1_epi16(128);
  const __m256i sa = _mm256_set1_epi16(short(AAlpha)), inv = _mm256_set1_epi16(short(255 - AAlpha));
  for (; i + 8 <= ACount; i += 8) {
    const __m256i s = _mm256_or_si256(
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(ATexels + i)), rgb), alpha);
    const __m256i d = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(ADst + i)), opaque);
    // s * sa + d * (255 - sa) + 128, then (x + (x >> 8)) >> 8.
    __m256i lo = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(s, zero), sa),
                                                   _mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), inv)),
                                  round);
    __m256i hi = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(s, zero), sa),
                                                   _mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), inv)),
                                  round);
    lo = _mm256_srli_epi16(_mm256_add_epi16(lo, _mm256_srli_epi16(lo, 8)), 8);
    hi = _mm256_srli_epi16(_mm256_add_epi16(hi, _mm256_srli_epi16(hi, 8)), 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(ADst + i), _mm256_or_si256(_mm256_packus_epi16(lo, hi), opaque));
  }
  return i;
}
#endif

// The stage, alpha test, blend and write of ACount pixels from their texels, in one diffuse colour. When the stage
// modulates and the blend (if any) is the standard one or the motion layers', four pixels at a time; else pixel
// by pixel, keeping the stage result of the last texel, since glyphs and pictures repeat texels.
void ShadeTexels(const TPipe &P, uint32_t *ADst, const uint32_t *ATexels, int ACount, uint32_t ADiffuse) {
  int i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (P.Stage == TPipe::TStage::ModulateColorDiffuseAlpha && (ADiffuse & 0x00FFFFFFu) == 0x00FFFFFFu &&
      (!P.S.BlendEnable || P.StandardBlend) && ACount >= 8 && CpuHasAvx2()) {
    // Every fragment has the diffuse alpha: the alpha test takes all of them or none.
    if (!P.AlphaPasses(ADiffuse & 0xFF000000u)) return;
    i = ShadeWhiteAvx2(ADst, ATexels, ACount, ADiffuse >> 24, P.S.BlendEnable, P.DestHasAlpha);
    ADst += i;
    ATexels += i;
    ACount -= i;
    i = 0;
  }
#endif
#if defined(__SSE2__)
  if (P.Stage != TPipe::TStage::General && (!P.S.BlendEnable || P.StandardBlend || P.AddDestColorBlend)) {
    // In 16-bit lanes, two pixels to a register: products of two bytes plus 128 stay below 65536, and
    // (x + (x >> 8)) >> 8 is Div255.
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(128), full = _mm_set1_epi16(255);
    // The alpha that the stage keeps, times 255, gives it back: the texel's (the diffuse alpha taken as 255), or
    // the diffuse one (the texel's taken as 255).
    const uint32_t d = P.Stage == TPipe::TStage::ModulateColor ? (ADiffuse | 0xFF000000u) : ADiffuse;
    const __m128i texOr =
        _mm_set1_epi32(P.Stage == TPipe::TStage::ModulateColorDiffuseAlpha ? int(0xFF000000u) : 0);
    const __m128i diffuse = _mm_unpacklo_epi8(_mm_set1_epi32(int(d)), zero);
    auto div255 = [&](__m128i x) {
      x = _mm_add_epi16(x, round);
      return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
    };
    // Each pixel's alpha in all four of its lanes.
    auto alphas = [](__m128i x) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xFF), 0xFF); };
    const __m128i opaque = _mm_set1_epi32(P.DestHasAlpha ? 0 : int(0xFF000000u));
    const DWORD func = P.S.AlphaTest ? P.S.AlphaFunc : D3DCMP_ALWAYS;
    const __m128i ref = _mm_set1_epi32(int(P.S.AlphaRef & 0xFF));
    // Both stages give alpha 0 for a texel of alpha 0; when the alpha test refuses 0, four such texels (the
    // empty parts of a glyph cell) leave their pixels as they are without any arithmetic.
    const bool clearFails = !P.AlphaPasses(0);
    // Four pixels from four texels.
    auto four = [&](const uint32_t *ATex, uint32_t *ADst4) __attribute__((always_inline)) {
      const __m128i tex = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ATex)), texOr);
      if (clearFails && _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(tex, 24), zero)) == 0xFFFF) return;
      const __m128i lo = div255(_mm_mullo_epi16(_mm_unpacklo_epi8(tex, zero), diffuse));
      const __m128i hi = div255(_mm_mullo_epi16(_mm_unpackhi_epi8(tex, zero), diffuse));
      const __m128i color = _mm_packus_epi16(lo, hi);
      // The alpha test as a mask per pixel.
      const __m128i a = _mm_srli_epi32(color, 24);
      const __m128i lt = _mm_cmplt_epi32(a, ref), eq = _mm_cmpeq_epi32(a, ref), gt = _mm_cmpgt_epi32(a, ref);
      __m128i pass;
      switch (func) {
      case D3DCMP_NEVER:
        pass = zero;
        break;
      case D3DCMP_LESS:
        pass = lt;
        break;
      case D3DCMP_EQUAL:
        pass = eq;
        break;
      case D3DCMP_LESSEQUAL:
        pass = _mm_or_si128(lt, eq);
        break;
      case D3DCMP_GREATER:
        pass = gt;
        break;
      case D3DCMP_NOTEQUAL:
        pass = _mm_or_si128(lt, gt);
        break;
      case D3DCMP_GREATEREQUAL:
        pass = _mm_or_si128(gt, eq);
        break;
      default:
        pass = _mm_cmpeq_epi32(zero, zero);
        break;
      }
      if (_mm_movemask_epi8(pass) == 0) return;
      const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ADst4));
      __m128i out = color;
      if (P.S.BlendEnable) {
        const __m128i d8 = _mm_or_si128(dst, opaque);
        const __m128i dlo = _mm_unpacklo_epi8(d8, zero), dhi = _mm_unpackhi_epi8(d8, zero);
        if (P.StandardBlend) {
          // s * sa + d * (255 - sa) stays at most 255 * 255.
          auto mix = [&](__m128i s, __m128i d) {
            const __m128i sa = alphas(s);
            return div255(_mm_add_epi16(_mm_mullo_epi16(s, sa), _mm_mullo_epi16(d, _mm_sub_epi16(full, sa))));
          };
          out = _mm_packus_epi16(mix(lo, dlo), mix(hi, dhi));
        } else {
          // (s * 255 + d * d + 127) / 255 is s + (d * d + 127) / 255, clamped at 255.
          const __m128i square =
              _mm_packus_epi16(div255(_mm_mullo_epi16(dlo, dlo)), div255(_mm_mullo_epi16(dhi, dhi)));
          out = _mm_adds_epu8(color, square);
        }
      }
      out = _mm_or_si128(out, opaque);
      out = _mm_or_si128(_mm_and_si128(pass, out), _mm_andnot_si128(pass, dst));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(ADst4), out);
    };
    for (; i + 4 <= ACount; i += 4)
      four(ATexels + i, ADst + i);
    // The last one to three pixels through copies, so nothing past the run is read or written.
    if (const int rest = ACount - i; rest > 0) {
      uint32_t tex[4] = {}, dst[4] = {};
      std::copy(ATexels + i, ATexels + ACount, tex);
      std::copy(ADst + i, ADst + ACount, dst);
      four(tex, dst);
      std::copy(dst, dst + rest, ADst + i);
      return;
    }
  }
#endif
  bool have = false;
  uint32_t lastTex = 0, out = 0;
  for (; i < ACount; ++i) {
    if (!have || ATexels[i] != lastTex) {
      have = true;
      lastTex = ATexels[i];
      out = P.Combine(ADiffuse, lastTex);
    }
    ShadeOne(P, ADst[i], out);
  }
}

// Where a span's texels are known without sampling pixel by pixel: the per-pixel loop takes texel
// floor(u_i * W) with u_i = u_0 + i * du summed in double, and when du is (close to) one texel per pixel and
// u_0 * W sits far enough from a texel edge, every pixel lands on the next texel of one texture row. Answers
// the first texel of that run, or null when the run cannot be proven (then the caller samples each pixel).
//
// The proof bounds every rounding of the loop: the sums' errors (at most ACount of them, each below 2^-53 of
// the largest |u|), the products with W, and du * W's own; a generous 2^-40 of their sizes stays far below
// the margins that glyph and picture quads leave (a texel centre on each pixel centre: half a texel).
const uint32_t *TexelRun(const TTextureView &t, int ACount, double AU, double AV, double ADU, double ADV) {
  const double w = t.Width, h = t.Height, n = ACount;
  const double fu = AU * w, fv = AV * h; // the first pixel's, exactly as the loop works them out
  if (!(fu >= 0 && fu < w && fv >= 0 && fv < h)) return nullptr; // also NaN
  const double k0 = double(int64_t(fu)), j0 = double(int64_t(fv)); // non-negative: truncation is floor
  if (k0 + n > w) return nullptr;
  const double d = ADU * w - 1, e = ADV * h; // drift per pixel away from "one texel on"
  if (!(std::fabs(d) < 1 && std::fabs(e) < 1)) return nullptr;
  constexpr double kTiny = 1.0 / double(int64_t(1) << 40);
  const double errU = kTiny * (n + 1) * ((std::fabs(AU) + n * std::fabs(ADU)) * w + fu + n + 1);
  const double errV = kTiny * (n + 1) * ((std::fabs(AV) + n * std::fabs(ADV)) * h + fv + n + 1);
  const double fracU = fu - k0, fracV = fv - j0, span = n - 1;
  if (!(fracU - span * std::max(0.0, -d) - errU > 0 && fracU + span * std::max(0.0, d) + errU < 1))
    return nullptr;
  if (!(fracV - span * std::max(0.0, -e) - errV > 0 && fracV + span * std::max(0.0, e) + errV < 1))
    return nullptr;
  return t.Texels + size_t(j0) * size_t(t.PitchPixels) + size_t(k0);
}

// Pixels ALo..AHi of a 32-bit row from a point-sampled texture in one diffuse colour, without perspective,
// depth or stencil, every channel written. A run of consecutive texels (TexelRun) is shaded straight from the
// texture; otherwise the per-pixel arithmetic of the general loop (u and v stepped in double), the texels of
// a chunk fetched first.
void PointSampledSpan(const TPipe &P, uint32_t *ARow, int ALo, int AHi, uint32_t ADiffuse, double AU, double AV,
                      double ADU, double ADV) {
  const TTextureView &t = P.S.Texture;
  constexpr int kChunk = TSampler::kSpanSamples;
  uint32_t texels[kChunk];
  if (const uint32_t *run = TexelRun(t, AHi - ALo + 1, AU, AV, ADU, ADV)) {
    if (t.OrMask == 0) {
      ShadeTexels(P, ARow + ALo, run, AHi - ALo + 1, ADiffuse);
      return;
    }
    for (int x0 = ALo; x0 <= AHi; x0 += kChunk) {
      const int n = std::min(kChunk, AHi - x0 + 1);
      for (int i = 0; i < n; ++i)
        texels[i] = run[x0 - ALo + i] | t.OrMask;
      ShadeTexels(P, ARow + x0, texels, n, ADiffuse);
    }
    return;
  }
  double u[kChunk], v[kChunk];
  for (int x0 = ALo; x0 <= AHi; x0 += kChunk) {
    const int n = std::min(kChunk, AHi - x0 + 1);
    for (int i = 0; i < n; ++i, AU += ADU, AV += ADV) {
      u[i] = AU;
      v[i] = AV;
    }
    P.Sampler.PointSpan(u, v, n, texels);
    ShadeTexels(P, ARow + x0, texels, n, ADiffuse);
  }
}

// The first ACount values a row's coordinate steps through from AStart by AStep (TSteppedSum), kept on the
// thread for the rows after it: the rows of a quad's triangle that begin in the same column begin with the same
// value and step, and so step through the same values.
const double *RowSums(double AStart, double AStep, int ACount) {
  struct TRow {
    double Start = 0, Step = 0;
    bool Valid = false;
    std::vector<double> Values;
    TSteppedSum Sums{0, 0};
  };
  thread_local TRow row;
  const auto same = [](double A, double B) { return std::memcmp(&A, &B, sizeof A) == 0; };
  if (!row.Valid || !same(row.Start, AStart) || !same(row.Step, AStep)) {
    row.Start = AStart;
    row.Step = AStep;
    row.Valid = true;
    row.Values.clear();
    row.Sums = TSteppedSum(AStart, AStep);
  }
  const size_t had = row.Values.size();
  if (had < size_t(ACount)) {
    row.Values.resize(size_t(ACount));
    row.Sums.Next(ACount - int(had), row.Values.data() + had);
  }
  return row.Values.data();
}

// Pixels AFirst..AHi of a 32-bit row, every channel written, textured in one diffuse colour without perspective:
// the texture coordinates (and the depth) stand at AFirst and take the values of one double addition a pixel, as
// the general loop steps them (TSteppedSum). A chunk's samples are taken at once (TSampler's spans) and shaded at once
// (ShadeTexels). With stencil or depth on, which the caller allows only without an alpha test (so that every
// fragment reaches them), those are worked first for the chunk, pixel by pixel as the general pipeline works
// them, and only the pixels that passed are sampled and shaded: a fragment's colour changes nothing else.
void TexturedSpan(const TPipe &P, uint8_t *ARow, const TDSRow &ADSRow, int AFirst, int AHi, uint32_t ADiffuse,
                  double AU, double AV, double ADU, double ADV, double AZ, double AZdx) {
  uint32_t *row = reinterpret_cast<uint32_t *>(ARow);
  const bool linear = P.Filter == D3DTEXF_LINEAR;
  if (linear && ADV == 0 && !P.DSActive) {
    // A row of an axis-aligned quad (a picture) keeps its v, so its samples share two texture rows; they are
    // taken in long chunks.
    constexpr int kQuadChunk = 1024;
    uint32_t samples[kQuadChunk];
    const double *u = RowSums(AU, ADU, AHi - AFirst + 1);
    for (int x0 = AFirst; x0 <= AHi; x0 += kQuadChunk) {
      const int n = std::min(kQuadChunk, AHi - x0 + 1);
      P.Sampler.LinearRow(u + (x0 - AFirst), AV, n, samples);
      ShadeTexels(P, row + x0, samples, n, ADiffuse);
    }
    return;
  }
  constexpr int kChunk = TSampler::kSpanSamples;
  double u[kChunk], v[kChunk];
  uint32_t texels[kChunk];
  uint8_t pass[kChunk];
  TSteppedSum su(AU, ADU), sv(AV, ADV);
  auto shade = [&](int x, int i, int j) {
    if (linear)
      P.Sampler.LinearSpan(u + i, v + i, j - i, texels);
    else
      P.Sampler.PointSpan(u + i, v + i, j - i, texels);
    ShadeTexels(P, row + x + i, texels, j - i, ADiffuse);
  };
  for (int x0 = AFirst; x0 <= AHi; x0 += kChunk) {
    const int n = std::min(kChunk, AHi - x0 + 1);
    su.Next(n, u);
    sv.Next(n, v);
    const int passed = P.DSActive ? DepthStencilSpan(P, ADSRow, x0, x0 + n - 1, AZ, AZdx, pass) : n;
    if (passed == n) {
      shade(x0, 0, n);
      continue;
    }
    for (int i = 0; i < n && passed != 0;) {
      if (!pass[i]) {
        ++i;
        continue;
      }
      int j = i + 1;
      while (j < n && pass[j]) ++j;
      shade(x0, i, j);
      i = j;
    }
  }
}

// ---- axis-aligned textured rectangles

// One axis of an axis-aligned textured rectangle: the texture coordinate runs linearly from AC0 at pixel
// coordinate AP0 to AC1 at AP1 (the snapped corners). At gives the texel point sampling takes at a pixel
// centre, unless the coordinate there lies within Margin of a texel edge: the two triangles' set-ups round
// differently from this direct form (by far less than Margin), so only a clear answer is the same answer.
class TTexelAxis {
public:
  TTexelAxis(double AC0, double AC1, double AP0, double AP1, int32_t ATexels, DWORD AMode)
      : FC0(AC0), FSlope((AC1 - AC0) / (AP1 - AP0)), FP0(AP0), FSize(ATexels), FTexels(ATexels), FMode(AMode),
        FMargin((1 + double(ATexels) * (std::fabs(AC0) + std::fabs(AC1) + std::fabs(AC1 - AC0))) /
                double(1 << 24)) {}

  // The texel before addressing.
  bool Raw(int64_t APixel, int &AIndex) const {
    const double f = (FC0 + (double(APixel) - FP0) * FSlope) * FSize;
    if (!(std::fabs(f) < double(1 << 30))) return false; // also NaN
    int k = static_cast<int>(f);                         // floor, without a call
    if (double(k) > f) --k;
    const double frac = f - k;
    AIndex = k;
    return frac > FMargin && frac < 1 - FMargin;
  }
  bool At(int64_t APixel, int &AIndex) const {
    if (!Raw(APixel, AIndex)) return false;
    AIndex = AddressCoord(AIndex, FTexels, FMode);
    return true;
  }
  // Pixels AFirst..ALast take the texels AIndex, AIndex + 1, ... inside the texture. The coordinate minus the
  // pixel's position is linear, so clear answers at both ends settle every pixel between them.
  bool Run(int64_t AFirst, int64_t ALast, int &AIndex) const {
    int last;
    return Raw(AFirst, AIndex) && Raw(ALast, last) && AIndex >= 0 && last < FTexels &&
           int64_t(last) - AIndex == ALast - AFirst;
  }

private:
  double FC0, FSlope, FP0, FSize;
  int32_t FTexels;
  DWORD FMode;
  double FMargin;
};

// Two triangles of a list that together make an axis-aligned rectangle (they share a diagonal), point-sampled
// in one diffuse colour with u running along x and v along y, drawn row by row as the rectangle: by the
// top-left rule the two triangles cover each of its pixels exactly once, left and top edges in, right and
// bottom edges out, and every pixel takes the texel its own triangle would give it (TTexelAxis). False when
// the pair is not such a rectangle or a texel is not certain; nothing is drawn then.
// The caller has checked the draw's states (TRasterizer::RectanglesOK) and that every vertex is finite and
// inside the guard band, so no triangle would be clipped.
bool TexturedRectangle(TPipe &P, const TRasterVertex *const AV[6]) {
  const TRasterState &S = P.S;
  int64_t X[6], Y[6];
  for (int i = 0; i < 6; ++i) {
    // The snapping of FillTriangle; inside the guard band the values fit, so floor is a truncation and a step.
    const double x = double(AV[i]->X) * kSub + 0.5, y = double(AV[i]->Y) * kSub + 0.5;
    X[i] = static_cast<int64_t>(x);
    Y[i] = static_cast<int64_t>(y);
    X[i] -= double(X[i]) > x ? 1 : 0;
    Y[i] -= double(Y[i]) > y ? 1 : 0;
  }
  const int64_t L = *std::min_element(X, X + 6), R = *std::max_element(X, X + 6);
  const int64_t T = *std::min_element(Y, Y + 6), B = *std::max_element(Y, Y + 6);
  if (L == R || T == B) return false;
  // Corners 0..3 as bits (right, bottom); each triangle takes three different ones and the two leave out
  // opposite corners.
  int missing[2];
  for (int t = 0; t < 2; ++t) {
    unsigned seen = 0;
    for (int i = 3 * t; i < 3 * t + 3; ++i) {
      if ((X[i] != L && X[i] != R) || (Y[i] != T && Y[i] != B)) return false;
      seen |= 1u << ((X[i] == R ? 1 : 0) | (Y[i] == B ? 2 : 0));
    }
    const unsigned gap = ~seen & 0xFu; // exactly one corner left out
    if (gap == 0 || (gap & (gap - 1)) != 0) return false;
    missing[t] = __builtin_ctz(gap);
    // Culling as FillTriangle decides it; a pair with one triangle culled is left to it.
    const int64_t area = (X[3 * t + 1] - X[3 * t]) * (Y[3 * t + 2] - Y[3 * t]) -
                         (Y[3 * t + 1] - Y[3 * t]) * (X[3 * t + 2] - X[3 * t]);
    if ((S.CullMode == D3DCULL_CCW && area < 0) || (S.CullMode == D3DCULL_CW && area > 0)) return false;
  }
  if (missing[0] + missing[1] != 3) return false;

  // One colour, no perspective, u a function of x and v of y.
  const TRasterVertex &v0 = *AV[0];
  const auto q = [](const TRasterVertex &v) { return (v.W > 0 && std::isfinite(v.W)) ? v.W : 1.0f; };
  float u[2] = {0, 0}, w[2] = {0, 0};
  bool haveU[2] = {false, false}, haveV[2] = {false, false};
  for (int i = 0; i < 6; ++i) {
    const TRasterVertex &v = *AV[i];
    if (v.R != v0.R || v.G != v0.G || v.B != v0.B || v.A != v0.A || q(v) != q(v0)) return false;
    const int cx = X[i] == R ? 1 : 0, cy = Y[i] == B ? 1 : 0;
    if (haveU[cx] && u[cx] != v.U) return false;
    if (haveV[cy] && w[cy] != v.V) return false;
    u[cx] = v.U;
    w[cy] = v.V;
    haveU[cx] = haveV[cy] = true;
  }

  // Pixel centres with L <= x * kSub < R and T <= y * kSub < B, inside the clip rectangle.
  const int64_t x0 = std::max<int64_t>(CeilDiv(L, kSub), S.ClipX0),
                x1 = std::min<int64_t>(CeilDiv(R, kSub) - 1, S.ClipX1 - 1);
  const int64_t y0 = std::max<int64_t>(CeilDiv(T, kSub), S.ClipY0),
                y1 = std::min<int64_t>(CeilDiv(B, kSub) - 1, S.ClipY1 - 1);
  if (x0 > x1 || y0 > y1) return true;
  const TTextureView &t = S.Texture;
  const TTexelAxis axisU(u[0], u[1], double(L) / kSub, double(R) / kSub, t.Width, S.AddressU);
  const TTexelAxis axisV(w[0], w[1], double(T) / kSub, double(B) / kSub, t.Height, S.AddressV);

  // Every texel is settled before anything is drawn. The columns are one run of texels, or a table of them.
  constexpr int kMaxColumns = 1024;
  const int n = static_cast<int>(x1 - x0 + 1);
  int first = 0;
  const bool run = axisU.Run(x0, x1, first);
  int columns[kMaxColumns];
  if (!run) {
    if (n > kMaxColumns) return false;
    for (int i = 0; i < n; ++i)
      if (!axisU.At(x0 + i, columns[i])) return false;
  }
  int top = 0;
  const bool rowRun = axisV.Run(y0, y1, top);
  for (int64_t y = y0; y <= y1 && !rowRun; ++y) {
    int k;
    if (!axisV.At(y, k)) return false;
  }

  const double diffuse[4] = {v0.R, v0.G, v0.B, v0.A};
  const uint32_t color = PackDiffuse(diffuse);
  constexpr int kChunk = 64;
  uint32_t texels[kChunk];
  // A glyph's rows lie far apart in its texture and in the target, and the frame's large copies have pushed
  // both out of the caches: asking for every row of a small rectangle first lets the misses overlap.
  if (run && rowRun && y1 - y0 < 64)
    for (int64_t y = y0; y <= y1; ++y) {
      const uint32_t *tex = t.Texels + size_t(top + (y - y0)) * size_t(t.PitchPixels) + first;
      const uint32_t *dst = reinterpret_cast<const uint32_t *>(P.Row(static_cast<int>(y))) + x0;
      __builtin_prefetch(tex);
      __builtin_prefetch(tex + n - 1);
      __builtin_prefetch(dst);
      __builtin_prefetch(dst + n - 1);
    }
  for (int64_t y = y0; y <= y1; ++y) {
    int j = top + static_cast<int>(y - y0);
    if (!rowRun) axisV.At(y, j);
    const uint32_t *texRow = t.Texels + size_t(j) * size_t(t.PitchPixels);
    uint32_t *dst = reinterpret_cast<uint32_t *>(P.Row(static_cast<int>(y))) + x0;
    if (run && t.OrMask == 0) {
      ShadeTexels(P, dst, texRow + first, n, color);
      continue;
    }
    for (int c0 = 0; c0 < n; c0 += kChunk) {
      const int m = std::min(kChunk, n - c0);
      for (int i = 0; i < m; ++i)
        texels[i] = texRow[run ? first + c0 + i : columns[c0 + i]] | t.OrMask;
      ShadeTexels(P, dst + c0, texels, m, color);
    }
  }
  return true;
}

// The general per-pixel pipeline over pixels First..Hi of a row, fragment by fragment in the device's order.
// The attributes (with q and z) stand at pixel Lo and are stepped one add a pixel, also past the pixels before
// First and past those the stencil turns away before sampling (TPipe::EarlyStencil), so that every pixel takes
// the values stepped from Lo. Which attributes are stepped (ABegin..AEnd - 1: the colour, the texture
// coordinates) is a template argument, so that they stay in registers.
struct TRowPixels {
  const TPipe &P;
  uint8_t *Row;
  const TDSRow &DS;
  int Lo, First, Hi;
  bool Persp;
  uint32_t FlatDiffuse;

  template <int ABegin, int AEnd>
  void Shade(const double (&AAt)[6], const double (&ADx)[6], double q, double qdx, double z, double zdx) const {
    double at[6] = {}, dx[6] = {};
    for (int k = ABegin; k < AEnd; ++k) {
      at[k] = AAt[k];
      dx[k] = ADx[k];
    }
    auto step = [&] {
      for (int k = ABegin; k < AEnd; ++k) at[k] += dx[k];
      q += qdx;
      z += zdx;
    };
    for (int x = Lo; x < First; ++x) step();
    const bool early = P.EarlyStencil;
    for (int x = First; x <= Hi; ++x, step()) {
      if (early && P.StencilRejects(DS, x)) continue;
      double val[6];
      const double inv = Persp ? 1.0 / q : 1.0;
      for (int k = ABegin; k < AEnd; ++k) val[k] = at[k] * inv;
      // The colour is stepped exactly when it is not flat.
      uint32_t diffuse = FlatDiffuse;
      if constexpr (ABegin == 0)
        diffuse = ClampByte(val[3]) << 24 | ClampByte(val[0]) << 16 | ClampByte(val[1]) << 8 | ClampByte(val[2]);
      uint32_t tex = AEnd == 6 && P.UseTex ? P.Sample(val[4], val[5]) : 0xFF000000u;
      uint32_t c = P.Combine(diffuse, tex);
      if (P.AlphaPasses(c)) P.Output(Row, DS, x, c, z);
    }
  }
};

void FillTriangle(TPipe &P, const SV &a, const SV &b, const SV &c) {
  const TRasterState &S = P.S;
  const SV *v[3] = {&a, &b, &c};
  int64_t X[3], Y[3];
  for (int i = 0; i < 3; ++i) {
    // Clipping bounds positions; anything else (overflow in the transform) is not drawn.
    if (!(std::fabs(v[i]->X) < 1e7 && std::fabs(v[i]->Y) < 1e7)) return;
    X[i] = static_cast<int64_t>(std::floor(v[i]->X * kSub + 0.5));
    Y[i] = static_cast<int64_t>(std::floor(v[i]->Y * kSub + 0.5));
  }
  int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
  if (area == 0) return;
  // On the y-down screen a positive area runs clockwise.
  if (S.CullMode == D3DCULL_CCW && area < 0) return;
  if (S.CullMode == D3DCULL_CW && area > 0) return;
  if (area < 0) {
    std::swap(v[1], v[2]);
    std::swap(X[1], X[2]);
    std::swap(Y[1], Y[2]);
    area = -area;
  }
  const int64_t leftX = CeilDiv(std::min({X[0], X[1], X[2]}), kSub);
  int64_t minX = std::max<int64_t>(leftX, S.ClipX0);
  int64_t maxX = std::min<int64_t>(FloorDiv(std::max({X[0], X[1], X[2]}), kSub), S.ClipX1 - 1);
  int64_t minY = std::max<int64_t>(CeilDiv(std::min({Y[0], Y[1], Y[2]}), kSub), S.ClipY0);
  int64_t maxY = std::min<int64_t>(FloorDiv(std::max({Y[0], Y[1], Y[2]}), kSub), S.ClipY1 - 1);
  if (minX > maxX || minY > maxY) return;
  // A row's attributes are stepped pixel by pixel from its first pixel inside the set-up rectangle; a scissor
  // that starts further right only skips the pixels before it, their steps still taken. (Each row starts afresh
  // from the planes, so the rows a scissor leaves out change nothing.)
  const int64_t stepMinX = std::max<int64_t>(leftX, P.StepX0);

  // Edge i runs from vertex i to vertex i+1; inside means E + bias >= 0, with the top-left rule in the bias.
  struct Edge {
    int64_t DX, DY, X0, Y0, Bias;
  } e[3];
  for (int i = 0; i < 3; ++i) {
    int j = (i + 1) % 3;
    e[i].DX = X[j] - X[i];
    e[i].DY = Y[j] - Y[i];
    e[i].X0 = X[i];
    e[i].Y0 = Y[i];
    bool top = e[i].DY == 0 && e[i].DX > 0;
    bool left = e[i].DY < 0;
    e[i].Bias = (top || left) ? 0 : -1;
  }

  // Attribute planes over the snapped positions.
  double x0 = X[0] / double(kSub), y0 = Y[0] / double(kSub);
  double x1 = X[1] / double(kSub), y1 = Y[1] / double(kSub);
  double x2 = X[2] / double(kSub), y2 = Y[2] / double(kSub);
  double det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
  auto plane = [&](double f0, double f1, double f2, double &dx, double &dy) {
    dx = ((f1 - f0) * (y2 - y0) - (f2 - f0) * (y1 - y0)) / det;
    dy = ((f2 - f0) * (x1 - x0) - (f1 - f0) * (x2 - x0)) / det;
  };
  double q0 = v[0]->Q, q1 = v[1]->Q, q2 = v[2]->Q;
  bool persp = !(q0 == q1 && q1 == q2) && q0 > 0 && q1 > 0 && q2 > 0 && std::isfinite(q0) &&
               std::isfinite(q1) && std::isfinite(q2);
  const SV &f = S.ShadeMode == D3DSHADE_FLAT ? a : *v[0];
  bool flatColor = S.ShadeMode == D3DSHADE_FLAT || P.ColorUnused;
  if (!flatColor) {
    flatColor = true;
    for (int k = 0; k < 4; ++k)
      if (v[0]->A[k] != v[1]->A[k] || v[0]->A[k] != v[2]->A[k]) flatColor = false;
  }
  if (flatColor && !P.UseTex && P.LeanConst) {
    const uint32_t out = P.Combine(PackDiffuse(f.A), 0xFF000000u);
    if (P.AlphaPasses(out)) FillConstPolygon<3>(P, X, Y, minX, maxX, minY, maxY, out);
    return;
  }
  int firstAttr = flatColor ? 4 : 0, lastAttr = P.UseTex ? 6 : 4;
  double pa[6], pdx[6], pdy[6]; // attribute (times Q when perspective) at vertex 0 and its gradients
  for (int k = firstAttr; k < lastAttr; ++k) {
    double w0 = persp ? q0 : 1, w1 = persp ? q1 : 1, w2 = persp ? q2 : 1;
    pa[k] = v[0]->A[k] * w0;
    plane(pa[k], v[1]->A[k] * w1, v[2]->A[k] * w2, pdx[k], pdy[k]);
  }
  double qdx = 0, qdy = 0, zdx = 0, zdy = 0;
  if (persp) plane(q0, q1, q2, qdx, qdy);
  if (P.DepthOn) plane(v[0]->Z, v[1]->Z, v[2]->Z, zdx, zdy);

  // The filter: minification when a pixel covers more than one texel.
  if (P.UseTex) {
    P.Filter = S.MagFilter;
    if (S.MinFilter != S.MagFilter) {
      double du = (v[1]->A[4] - v[0]->A[4]) * S.Texture.Width, dv = (v[1]->A[5] - v[0]->A[5]) * S.Texture.Height;
      double eu = (v[2]->A[4] - v[0]->A[4]) * S.Texture.Width, ev = (v[2]->A[5] - v[0]->A[5]) * S.Texture.Height;
      double texArea = std::fabs(du * ev - dv * eu);
      if (texArea > std::fabs(det)) P.Filter = S.MinFilter;
    }
  }

  uint32_t flatDiffuse = flatColor ? PackDiffuse(f.A) : 0;
  bool constColor = flatColor && !P.UseTex;
  uint32_t constOut = 0;
  if (constColor) {
    constOut = P.Combine(flatDiffuse, 0xFF000000u);
    if (!P.AlphaPasses(constOut)) return;
  }
  const bool shortened = !S.ReferencePath;
  bool fastFill = shortened && constColor && !P.DSActive && P.Is32 && !S.BlendEnable && P.WriteMask == 0xFFFFFFFFu;
  if (fastFill && !P.DestHasAlpha) constOut |= 0xFF000000u;
  bool blendSpan = shortened && constColor && !P.DSActive && P.Is32 && P.StandardBlend && P.WriteMask == 0xFFFFFFFFu;
  // Textured rows in one colour without perspective go a chunk of samples at a time; through stencil or depth
  // only without an alpha test (TexturedSpan).
  const bool texturedSpan = shortened && P.UseTex && flatColor && !persp && P.Is32 && P.WriteMask == 0xFFFFFFFFu &&
                            (!P.DSActive || !S.AlphaTest);

  // Row y of edge i: E(x) = DX * (y * kSub - Y0) - DY * (x * kSub - X0) + Bias = C + D * x. A sloped edge bounds
  // x by floor(C / |D|) (from below when D > 0, as -floor(C / D), from above when D < 0); a level edge (D = 0)
  // empties the row when C < 0. C grows by DX * kSub per row, so the quotient and remainder are stepped rather
  // than divided: exact integers, the same bounds.
  struct TEdgeRow {
    int Kind; // 1 lower bound, -1 upper bound, 0 level
    int64_t Q, R, Den, QStep, RStep;
  } rows[3];
  for (int i = 0; i < 3; ++i) {
    TEdgeRow &r = rows[i];
    const int64_t C = e[i].DX * (minY * kSub - e[i].Y0) + e[i].DY * e[i].X0 + e[i].Bias, D = -e[i].DY * kSub;
    const int64_t step = e[i].DX * kSub;
    r.Kind = D > 0 ? 1 : D < 0 ? -1 : 0;
    if (r.Kind == 0) {
      r.Q = C;
      r.QStep = step;
      r.R = r.RStep = 0;
      r.Den = 1;
      continue;
    }
    r.Den = D > 0 ? D : -D;
    r.Q = FloorDiv(C, r.Den);
    r.R = C - r.Q * r.Den;
    r.QStep = FloorDiv(step, r.Den);
    r.RStep = step - r.QStep * r.Den;
  }
  auto nextRow = [&rows] {
    for (TEdgeRow &r : rows) {
      r.Q += r.QStep;
      r.R += r.RStep;
      if (r.R >= r.Den) {
        r.R -= r.Den;
        ++r.Q;
      }
    }
  };

  for (int64_t y = minY; y <= maxY; ++y, nextRow()) {
    int64_t lo = stepMinX, hi = maxX;
    bool empty = false;
    for (const TEdgeRow &r : rows) {
      if (r.Kind > 0)
        lo = std::max(lo, -r.Q);
      else if (r.Kind < 0)
        hi = std::min(hi, r.Q);
      else if (r.Q < 0)
        empty = true;
    }
    // Drawn from ifirst; the attributes start at ilo.
    const int64_t first = std::max<int64_t>(lo, S.ClipX0);
    if (empty || first > hi) continue;
    const int ilo = static_cast<int>(lo), ifirst = static_cast<int>(first), ihi = static_cast<int>(hi);
    const int iy = static_cast<int>(y);
    uint8_t *row = P.Row(iy);
    if (fastFill) {
      FillSpan(reinterpret_cast<uint32_t *>(row) + ifirst, ihi - ifirst + 1, constOut);
      continue;
    }
    const TDSRow dsRow = P.DSRow(iy);
    double rx = ilo - x0, ry = y - y0;
    double z = v[0]->Z + rx * zdx + ry * zdy;
    if (constColor) {
      if (P.DepthOn)
        for (int x = ilo; x < ifirst; ++x) z += zdx;
      if (blendSpan)
        BlendSpan(reinterpret_cast<uint32_t *>(row) + ifirst, ihi - ifirst + 1, constOut, P.DestHasAlpha);
      else if (P.DSActive && shortened)
        ConstColorSpanDS(P, row, dsRow, ifirst, ihi, constOut, z, zdx);
      else
        for (int x = ifirst; x <= ihi; ++x, z += zdx) P.Output(row, dsRow, x, constOut, z);
      continue;
    }
    double at[6] = {}, q = q0 + rx * qdx + ry * qdy;
    for (int k = firstAttr; k < lastAttr; ++k) at[k] = pa[k] + rx * pdx[k] + ry * pdy[k];
    if (texturedSpan) {
      for (int x = ilo; x < ifirst; ++x) {
        at[4] += pdx[4];
        at[5] += pdx[5];
        z += zdx;
      }
      if (!P.DSActive && P.Filter != D3DTEXF_LINEAR)
        PointSampledSpan(P, reinterpret_cast<uint32_t *>(row), ifirst, ihi, flatDiffuse, at[4], at[5], pdx[4], pdx[5]);
      else
        TexturedSpan(P, row, dsRow, ifirst, ihi, flatDiffuse, at[4], at[5], pdx[4], pdx[5], z, zdx);
      continue;
    }
    // A flat colour leaves the texture coordinates (this row is textured, or it would have been constant).
    const TRowPixels pixels{P, row, dsRow, ilo, ifirst, ihi, persp, flatDiffuse};
    if (flatColor)
      pixels.Shade<4, 6>(at, pdx, q, qdx, z, zdx);
    else if (lastAttr == 6)
      pixels.Shade<0, 6>(at, pdx, q, qdx, z, zdx);
    else
      pixels.Shade<0, 4>(at, pdx, q, qdx, z, zdx);
  }
}

// ---- lines: the diamond-exit rule, the last pixel left out

void DrawLine(TPipe &P, const SV &a, const SV &b) {
  const TRasterState &S = P.S;
  if (!(std::fabs(a.X) < 1e7 && std::fabs(a.Y) < 1e7 && std::fabs(b.X) < 1e7 && std::fabs(b.Y) < 1e7)) return;
  int64_t X0 = static_cast<int64_t>(std::floor(a.X * kSub + 0.5)), Y0 = static_cast<int64_t>(std::floor(a.Y * kSub + 0.5));
  int64_t X1 = static_cast<int64_t>(std::floor(b.X * kSub + 0.5)), Y1 = static_cast<int64_t>(std::floor(b.Y * kSub + 0.5));
  int64_t dx = X1 - X0, dy = Y1 - Y0;
  if (dx == 0 && dy == 0) return;
  bool xMajor = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
  // Work along the major axis (u) with the minor axis (w).
  int64_t U0 = xMajor ? X0 : Y0, W0 = xMajor ? Y0 : X0, du = xMajor ? dx : dy, dw = xMajor ? dy : dx;
  int64_t clipU0 = xMajor ? S.ClipX0 : S.ClipY0, clipU1 = xMajor ? S.ClipX1 : S.ClipY1;
  int64_t clipW0 = xMajor ? S.ClipY0 : S.ClipX0, clipW1 = xMajor ? S.ClipY1 : S.ClipX1;
  int64_t first, last; // inclusive pixel range on the major axis
  if (du > 0) {
    first = FloorDiv(U0 + kSub / 2, kSub);
    last = FloorDiv(U0 + du + kSub / 2, kSub) - 1;
  } else {
    first = CeilDiv(U0 + du - kSub / 2, kSub) + 1;
    last = CeilDiv(U0 - kSub / 2, kSub);
  }
  first = std::max(first, clipU0);
  last = std::min(last, clipU1 - 1);
  if (first > last) return;
  int64_t sgn = du > 0 ? 1 : -1, den = du * sgn;
  // The minor coordinate of the pixel at u on the major axis.
  auto minorAt = [&](int64_t u) {
    const int64_t num = (W0 * du + (u * kSub - U0) * dw) * sgn; // minor coordinate * den, in sub-pixels
    return FloorDiv(num + (kSub / 2) * den, kSub * den);
  };
  // It never falls (or never rises) along the line, so the pixels inside the clip rectangle's minor range are
  // one run of u: found by halving, the walk below takes only those (a band of a few rows no longer walks
  // every line's whole length).
  {
    const bool rising = dw * sgn >= 0;
    auto before = [&](int64_t u) { return rising ? minorAt(u) < clipW0 : minorAt(u) >= clipW1; };
    auto after = [&](int64_t u) { return rising ? minorAt(u) >= clipW1 : minorAt(u) < clipW0; };
    if (before(first)) { // the first u that is not before
      int64_t lo = first, hi = last + 1;
      while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        (before(mid) ? lo : hi) = mid;
      }
      first = hi;
    }
    if (first > last) return;
    if (after(last)) { // the last u that is not after
      int64_t lo = first - 1, hi = last;
      while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        (after(mid) ? hi : lo) = mid;
      }
      last = lo;
    }
    if (first > last) return;
  }

  bool persp = !(a.Q == b.Q) && a.Q > 0 && b.Q > 0 && std::isfinite(a.Q) && std::isfinite(b.Q);
  bool flatColor = S.ShadeMode == D3DSHADE_FLAT;
  if (!flatColor) {
    flatColor = true;
    for (int k = 0; k < 4; ++k)
      if (a.A[k] != b.A[k]) flatColor = false;
  }
  P.Filter = S.MagFilter;
  flatColor = flatColor || P.ColorUnused;
  uint32_t flatDiffuse = PackDiffuse(a.A);
  // One colour without a texture: the stage and the alpha test once for the whole line, and the depth only
  // where something reads it.
  if (flatColor && !P.UseTex && !S.ReferencePath) {
    const uint32_t c = P.Combine(flatDiffuse, 0xFF000000u);
    if (!P.AlphaPasses(c)) return;
    for (int64_t u = first; u <= last; ++u) {
      const int64_t w = minorAt(u);
      if (w < clipW0 || w >= clipW1) continue;
      int px = static_cast<int>(xMajor ? u : w), py = static_cast<int>(xMajor ? w : u);
      if (!P.DSActive) {
        P.OutputColor(P.Row(py), px, c);
        continue;
      }
      double t = double(u * kSub - U0) / double(du);
      t = t < 0 ? 0 : (t > 1 ? 1 : t);
      P.Output(P.Row(py), P.DSRow(py), px, c, a.Z * (1 - t) + b.Z * t);
    }
    return;
  }
  for (int64_t u = first; u <= last; ++u) {
    const int64_t w = minorAt(u);
    if (w < clipW0 || w >= clipW1) continue;
    const int px = static_cast<int>(xMajor ? u : w), py = static_cast<int>(xMajor ? w : u);
    if (P.EarlyStencil && P.StencilRejects(P.DSRow(py), px)) continue;
    double t = double(u * kSub - U0) / double(du);
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    double val[6];
    double ta = 1 - t, tb = t;
    if (persp) {
      double qa = (1 - t) * a.Q, qb = t * b.Q, s = qa + qb;
      ta = qa / s;
      tb = qb / s;
    }
    for (int k = 0; k < 6; ++k) val[k] = a.A[k] * ta + b.A[k] * tb;
    uint32_t diffuse = flatColor ? flatDiffuse
                                 : (ClampByte(val[3]) << 24 | ClampByte(val[0]) << 16 | ClampByte(val[1]) << 8 |
                                    ClampByte(val[2]));
    uint32_t tex = P.UseTex ? P.Sample(val[4], val[5]) : 0xFF000000u;
    uint32_t c = P.Combine(diffuse, tex);
    if (!P.AlphaPasses(c)) continue;
    double z = a.Z * (1 - t) + b.Z * t;
    P.Output(P.Row(py), P.DSRow(py), px, c, z);
  }
}

// ---- clipping

SV Lerp(const SV &a, const SV &b, double t) {
  SV r;
  r.X = a.X + (b.X - a.X) * t;
  r.Y = a.Y + (b.Y - a.Y) * t;
  r.Z = a.Z + (b.Z - a.Z) * t;
  r.Q = a.Q + (b.Q - a.Q) * t;
  bool persp = a.Q > 0 && b.Q > 0 && a.Q != b.Q;
  for (int k = 0; k < 6; ++k) {
    if (persp)
      r.A[k] = (a.A[k] * a.Q + (b.A[k] * b.Q - a.A[k] * a.Q) * t) / r.Q;
    else
      r.A[k] = a.A[k] + (b.A[k] - a.A[k]) * t;
  }
  return r;
}

// Clip-space vertex (before the divide by w).
struct CV {
  double X, Y, Z, W;
  double A[6];
};

CV LerpCV(const CV &a, const CV &b, double t) {
  CV r;
  r.X = a.X + (b.X - a.X) * t;
  r.Y = a.Y + (b.Y - a.Y) * t;
  r.Z = a.Z + (b.Z - a.Z) * t;
  r.W = a.W + (b.W - a.W) * t;
  for (int k = 0; k < 6; ++k) r.A[k] = a.A[k] + (b.A[k] - a.A[k]) * t;
  return r;
}

constexpr int kMaxPoly = 24;

// Sutherland-Hodgman against one plane d(v) >= 0.
template <class V, class Dist, class Mix>
int ClipPoly(const V *in, int n, V *out, Dist dist, Mix mix) {
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const V &p = in[i], &q = in[(i + 1) % n];
    double dp = dist(p), dq = dist(q);
    if (dp >= 0 && m < kMaxPoly) out[m++] = p;
    // The crossing is reached from the corner inside: from one far outside (a coordinate of 1e30), the
    // difference of the two would lose the inside corner altogether.
    if ((dp >= 0) != (dq >= 0) && m < kMaxPoly)
      out[m++] = dp >= 0 ? mix(p, q, dp / (dp - dq)) : mix(q, p, dq / (dq - dp));
  }
  return m;
}

class TRasterizer {
public:
  // AGuard: the draw's whole clip rectangle (before a scissor's cut), which sets the guard band (s may clip to a
  // band of its rows).
  TRasterizer(const TRasterState &s, const TRasterTargets &t, const TRasterState &AGuard) : P(s, t), S(s) {
    const bool setup = AGuard.Scissored;
    GX0 = (setup ? std::min(AGuard.SetupX0, AGuard.ClipX0) : AGuard.ClipX0) - kGuard;
    GY0 = (setup ? std::min(AGuard.SetupY0, AGuard.ClipY0) : AGuard.ClipY0) - kGuard;
    GX1 = (setup ? std::max(AGuard.SetupX1, AGuard.ClipX1) : AGuard.ClipX1) + kGuard;
    GY1 = (setup ? std::max(AGuard.SetupY1, AGuard.ClipY1) : AGuard.ClipY1) + kGuard;
  }

  SV FromScreen(const TRasterVertex &v) const {
    SV s;
    s.X = v.X;
    s.Y = v.Y;
    s.Z = v.Z;
    s.Q = (v.W > 0 && std::isfinite(v.W)) ? v.W : 1.0;
    Attrs(v, s.A);
    return s;
  }
  static void Attrs(const TRasterVertex &v, double *A) {
    A[0] = v.R;
    A[1] = v.G;
    A[2] = v.B;
    A[3] = v.A;
    A[4] = v.U;
    A[5] = v.V;
  }
  static bool Finite(const TRasterVertex &v) {
    return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z) && std::isfinite(v.W) &&
           std::isfinite(v.U) && std::isfinite(v.V);
  }
  SV Project(const CV &c) const {
    SV s;
    double iw = 1.0 / c.W;
    s.X = S.VpX + (c.X * iw + 1.0) * 0.5 * S.VpW;
    s.Y = S.VpY + (1.0 - c.Y * iw) * 0.5 * S.VpH;
    s.Z = S.VpMinZ + c.Z * iw * (S.VpMaxZ - S.VpMinZ);
    s.Q = iw;
    for (int k = 0; k < 6; ++k) s.A[k] = c.A[k];
    return s;
  }
  static CV ToClip(const TRasterVertex &v) {
    CV c{v.X, v.Y, v.Z, v.W, {}};
    Attrs(v, c.A);
    return c;
  }

  // Screen-space polygon: clip to the guard band, then fan out into triangles.
  void ScreenPolygon(SV *poly, int n) {
    bool inside = true;
    for (int i = 0; i < n; ++i)
      if (!(poly[i].X >= GX0 && poly[i].X <= GX1 && poly[i].Y >= GY0 && poly[i].Y <= GY1)) inside = false;
    SV tmp[kMaxPoly];
    if (!inside) {
      double gx0 = GX0, gx1 = GX1, gy0 = GY0, gy1 = GY1;
      n = ClipPoly(poly, n, tmp, [&](const SV &v) { return v.X - gx0; }, Lerp);
      n = ClipPoly(tmp, n, poly, [&](const SV &v) { return gx1 - v.X; }, Lerp);
      n = ClipPoly(poly, n, tmp, [&](const SV &v) { return v.Y - gy0; }, Lerp);
      n = ClipPoly(tmp, n, poly, [&](const SV &v) { return gy1 - v.Y; }, Lerp);
    }
    if (S.FillMode == D3DFILL_WIREFRAME) {
      for (int i = 0; i < n; ++i) DrawLine(P, poly[i], poly[(i + 1) % n]);
      return;
    }
    for (int i = 1; i + 1 < n; ++i) FillTriangle(P, poly[0], poly[i], poly[i + 1]);
  }

  void Triangle(const TRasterVertex &a, const TRasterVertex &b, const TRasterVertex &c, bool clipSpace) {
    if (!Finite(a) || !Finite(b) || !Finite(c)) return;
    if (!clipSpace && Lean && LeanScreenTriangle(a, b, c)) return;
    SV poly[kMaxPoly];
    if (!clipSpace) {
      poly[0] = FromScreen(a);
      poly[1] = FromScreen(b);
      poly[2] = FromScreen(c);
      ScreenPolygon(poly, 3);
      return;
    }
    CV cp[kMaxPoly], ct[kMaxPoly];
    cp[0] = ToClip(a);
    cp[1] = ToClip(b);
    cp[2] = ToClip(c);
    int n = ClipPoly(cp, 3, ct, [](const CV &v) { return v.W - 1e-7; }, LerpCV);
    n = ClipPoly(ct, n, cp, [](const CV &v) { return v.Z; }, LerpCV);
    n = ClipPoly(cp, n, ct, [](const CV &v) { return v.W - v.Z; }, LerpCV);
    // Keep the projected coordinates in range before the screen-space clip.
    n = ClipPoly(ct, n, cp, [](const CV &v) { return 64 * v.W - v.X; }, LerpCV);
    n = ClipPoly(cp, n, ct, [](const CV &v) { return 64 * v.W + v.X; }, LerpCV);
    n = ClipPoly(ct, n, cp, [](const CV &v) { return 64 * v.W - v.Y; }, LerpCV);
    n = ClipPoly(cp, n, ct, [](const CV &v) { return 64 * v.W + v.Y; }, LerpCV);
    if (n < 3) return;
    for (int i = 0; i < n; ++i) poly[i] = Project(ct[i]);
    ScreenPolygon(poly, n);
  }

  void Line(const TRasterVertex &a, const TRasterVertex &b, bool clipSpace) {
    if (!Finite(a) || !Finite(b)) return;
    SV p, q;
    if (!clipSpace) {
      p = FromScreen(a);
      q = FromScreen(b);
    } else {
      CV c0 = ToClip(a), c1 = ToClip(b);
      // An end outside moves to the crossing, reached from the end inside (as ClipPoly does).
      auto clipSeg = [&](auto dist) {
        double d0 = dist(c0), d1 = dist(c1);
        if (d0 < 0 && d1 < 0) return false;
        if (d0 < 0) c0 = LerpCV(c1, c0, d1 / (d1 - d0));
        else if (d1 < 0) c1 = LerpCV(c0, c1, d0 / (d0 - d1));
        return true;
      };
      if (!clipSeg([](const CV &v) { return v.W - 1e-7; }) || !clipSeg([](const CV &v) { return v.Z; }) ||
          !clipSeg([](const CV &v) { return v.W - v.Z; }) ||
          !clipSeg([](const CV &v) { return 64 * v.W - v.X; }) ||
          !clipSeg([](const CV &v) { return 64 * v.W + v.X; }) ||
          !clipSeg([](const CV &v) { return 64 * v.W - v.Y; }) ||
          !clipSeg([](const CV &v) { return 64 * v.W + v.Y; }))
        return;
      p = Project(c0);
      q = Project(c1);
    }
    // Guard band, keeping the original end points when they are inside so the last-pixel rule holds. An end
    // outside moves to the crossing, reached from the end inside: from one far outside (a coordinate of 1e30),
    // the difference of the two would lose the inside end altogether.
    auto clip = [&](auto dist) {
      const double dp = dist(p), dq = dist(q);
      if (dp < 0 && dq < 0) return false;
      if (dp < 0) p = Lerp(q, p, dq / (dq - dp));
      else if (dq < 0) q = Lerp(p, q, dp / (dp - dq));
      return true;
    };
    if (!clip([this](const SV &v) { return v.X - GX0; }) || !clip([this](const SV &v) { return GX1 - v.X; }) ||
        !clip([this](const SV &v) { return v.Y - GY0; }) || !clip([this](const SV &v) { return GY1 - v.Y; }))
      return;
    DrawLine(P, p, q);
  }

  // A screen-space triangle in one colour inside the guard band, as ScreenPolygon and FillTriangle would draw
  // it, without the polygon copy and the attribute set-up: the corners snapped straight from the vertices. False
  // when it is not such a triangle; the general path then draws it.
  bool LeanScreenTriangle(const TRasterVertex &a, const TRasterVertex &b, const TRasterVertex &c) {
    const TRasterVertex *v[3] = {&a, &b, &c};
    for (const TRasterVertex *p : v)
      if (!(p->X >= GX0 && p->X <= GX1 && p->Y >= GY0 && p->Y <= GY1)) return false;
    if (S.ShadeMode != D3DSHADE_FLAT && !P.ColorUnused &&
        !(a.R == b.R && a.R == c.R && a.G == b.G && a.G == c.G && a.B == b.B && a.B == c.B && a.A == b.A &&
          a.A == c.A))
      return false;
    int64_t X[3], Y[3];
    for (int i = 0; i < 3; ++i) {
      if (!(std::fabs(double(v[i]->X)) < 1e7 && std::fabs(double(v[i]->Y)) < 1e7)) return true; // as FillTriangle
      X[i] = SnapFloor(double(v[i]->X) * kSub + 0.5);
      Y[i] = SnapFloor(double(v[i]->Y) * kSub + 0.5);
    }
    int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
    if (area == 0) return true;
    if (S.CullMode == D3DCULL_CCW && area < 0) return true;
    if (S.CullMode == D3DCULL_CW && area > 0) return true;
    if (area < 0) {
      std::swap(X[1], X[2]);
      std::swap(Y[1], Y[2]);
    }
    // Pixel bounds: floor and ceiling of a division by kSub (256) as shifts.
    static_assert(kSub == 256);
    const int64_t minX = std::max<int64_t>(-((-std::min({X[0], X[1], X[2]})) >> 8), S.ClipX0);
    const int64_t maxX = std::min<int64_t>(std::max({X[0], X[1], X[2]}) >> 8, S.ClipX1 - 1);
    const int64_t minY = std::max<int64_t>(-((-std::min({Y[0], Y[1], Y[2]})) >> 8), S.ClipY0);
    const int64_t maxY = std::min<int64_t>(std::max({Y[0], Y[1], Y[2]}) >> 8, S.ClipY1 - 1);
    if (minX > maxX || minY > maxY) return true;
    if (const uint32_t *c = ConstFor(a)) FillConstPolygon<3>(P, X, Y, minX, maxX, minY, maxY, *c);
    return true;
  }
  // Triangles AV[0..2] and AV[3..5] of a list that share a diagonal in opposite directions, (a, b, c) and
  // (c, d, a), in one colour: the two halves of a path band's piece. Where a b c d is strictly convex, their pixels
  // are those of the quadrilateral under the top-left rule (each triangle takes a pixel when it lies inside after
  // a shift by an infinitesimal (e, e^2); so does their union, and the diagonal never holds the shifted point), one
  // pass over its rows draws both. False when they are not such a pair; they are then drawn one by one.
  bool LeanQuad(const TRasterVertex *const AV[6]) {
    for (int i = 0; i < 6; ++i)
      if (!(AV[i]->X >= GX0 && AV[i]->X <= GX1 && AV[i]->Y >= GY0 && AV[i]->Y <= GY1)) return false;
    // Each triangle in one colour (or flat shaded), and both in the same one.
    const TRasterVertex &a = *AV[0], &d = *AV[3];
    if (!P.ColorUnused && !(a.R == d.R && a.G == d.G && a.B == d.B && a.A == d.A)) return false;
    if (S.ShadeMode != D3DSHADE_FLAT && !P.ColorUnused)
      for (int i : {1, 2, 4, 5})
        if (!(AV[i]->R == a.R && AV[i]->G == a.G && AV[i]->B == a.B && AV[i]->A == a.A)) return false;
    int64_t X[6], Y[6];
    for (int i = 0; i < 6; ++i) {
      if (!(std::fabs(double(AV[i]->X)) < 1e7 && std::fabs(double(AV[i]->Y)) < 1e7)) return false;
      X[i] = SnapFloor(double(AV[i]->X) * kSub + 0.5);
      Y[i] = SnapFloor(double(AV[i]->Y) * kSub + 0.5);
    }
    if (X[3] != X[2] || Y[3] != Y[2] || X[5] != X[0] || Y[5] != Y[0]) return false;
    // The corners a b c d; every turn strictly the same way.
    int64_t QX[4] = {X[0], X[1], X[2], X[4]}, QY[4] = {Y[0], Y[1], Y[2], Y[4]};
    int way = 0;
    for (int k = 0; k < 4; ++k) {
      const int p = (k + 3) & 3, n = (k + 1) & 3;
      const int64_t cross = (QX[k] - QX[p]) * (QY[n] - QY[k]) - (QY[k] - QY[p]) * (QX[n] - QX[k]);
      const int w = cross > 0 ? 1 : cross < 0 ? -1 : 0;
      if (w == 0 || (way != 0 && w != way)) return false;
      way = w;
    }
    // Both triangles turn the way the quadrilateral does; culled, neither is drawn.
    if ((S.CullMode == D3DCULL_CCW && way < 0) || (S.CullMode == D3DCULL_CW && way > 0)) return true;
    if (way < 0) {
      std::swap(QX[1], QX[3]);
      std::swap(QY[1], QY[3]);
    }
    static_assert(kSub == 256);
    const int64_t minX = std::max<int64_t>(-((-std::min({QX[0], QX[1], QX[2], QX[3]})) >> 8), S.ClipX0);
    const int64_t maxX = std::min<int64_t>(std::max({QX[0], QX[1], QX[2], QX[3]}) >> 8, S.ClipX1 - 1);
    const int64_t minY = std::max<int64_t>(-((-std::min({QY[0], QY[1], QY[2], QY[3]})) >> 8), S.ClipY0);
    const int64_t maxY = std::min<int64_t>(std::max({QY[0], QY[1], QY[2], QY[3]}) >> 8, S.ClipY1 - 1);
    if (minX > maxX || minY > maxY) return true;
    if (const uint32_t *c = ConstFor(a)) FillConstPolygon<4>(P, QX, QY, minX, maxX, minY, maxY, *c);
    return true;
  }
  // The stage result of a one-colour vertex and whether it passes the alpha test (null when it does not); the
  // last colour's is kept.
  const uint32_t *ConstFor(const TRasterVertex &AV) {
    const uint32_t diffuse = ClampByte(AV.A) << 24 | ClampByte(AV.R) << 16 | ClampByte(AV.G) << 8 | ClampByte(AV.B);
    if (!HaveConst || diffuse != ConstDiffuse) {
      HaveConst = true;
      ConstDiffuse = diffuse;
      ConstOut = P.Combine(diffuse, 0xFF000000u);
      ConstPasses = P.AlphaPasses(ConstOut);
    }
    return ConstPasses ? &ConstOut : nullptr;
  }
  // floor(x) for |x| well inside the int64 range.
  static int64_t SnapFloor(double x) {
    const int64_t i = static_cast<int64_t>(x);
    return double(i) > x ? i - 1 : i;
  }

  // Triangles AV[0..2] and AV[3..5] of a list as one rectangle, when they make one (TexturedRectangle) and
  // neither would be clipped.
  bool Rectangle(const TRasterVertex *const AV[6]) {
    for (int i = 0; i < 6; ++i)
      if (!Finite(*AV[i]) || !(AV[i]->X >= GX0 && AV[i]->X <= GX1 && AV[i]->Y >= GY0 && AV[i]->Y <= GY1))
        return false;
    return TexturedRectangle(P, AV);
  }

  TPipe P;
  const TRasterState &S;
  double GX0, GY0, GX1, GY1;
  // Screen triangles in one colour take LeanScreenTriangle; the stage result of the last colour is kept.
  const bool Lean = P.LeanConst && !P.UseTex && S.FillMode != D3DFILL_WIREFRAME;
  bool HaveConst = false, ConstPasses = false;
  uint32_t ConstDiffuse = 0, ConstOut = 0;
  // The draw's states allow TexturedRectangle: point-sampled texturing without depth or stencil, solid fill,
  // a 32-bit target with every channel written; never on the reference path.
  bool RectanglesOK = !S.ReferencePath && P.UseTex && !P.DSActive && P.Is32 && P.WriteMask == 0xFFFFFFFFu &&
                      S.MagFilter != D3DTEXF_LINEAR && S.MinFilter != D3DTEXF_LINEAR &&
                      S.FillMode != D3DFILL_WIREFRAME;
};

} // namespace

namespace {

// Primitives of a band's replay that lie wholly above or below its rows (with a margin that covers the snapping
// of corners and the rounding of line pixels) are skipped before any set-up. NaN positions are never skipped
// here; the primitive's own checks refuse them.
class TRowCull {
public:
  explicit TRowCull(const TRasterRows *ARows)
      : FOn(ARows != nullptr), FTop(ARows ? float(ARows->Y0) - 2 : 0), FBottom(ARows ? float(ARows->Y1) + 2 : 0) {}
  template <class... V> bool Outside(const V &...AV) const {
    return FOn && (((AV.Y < FTop) && ...) || ((AV.Y > FBottom) && ...));
  }

private:
  bool FOn;
  float FTop, FBottom;
};

} // namespace

void RasterDraw(const TRasterState &AState, const TRasterTargets &ATargets, D3DPRIMITIVETYPE AType,
                UINT APrimitiveCount, const TRasterVertex *AVertices, const uint32_t *AIndices, bool AClipSpace,
                const TRasterRows *ARows) {
  if (!ATargets.Color.Bits || AState.ClipX0 >= AState.ClipX1 || AState.ClipY0 >= AState.ClipY1) return;
  TRasterState band;
  const TRasterState *state = &AState;
  if (ARows) {
    band = AState;
    band.ClipY0 = std::max(AState.ClipY0, ARows->Y0);
    band.ClipY1 = std::min(AState.ClipY1, ARows->Y1);
    if (band.ClipY0 >= band.ClipY1) return;
    state = &band;
  }
  TRasterizer r(*state, ATargets, AState);
  // Clip-space vertices are positioned only after the transform: those are never culled by rows.
  const TRowCull cull(AClipSpace ? nullptr : ARows);
  auto at = [&](size_t i) -> const TRasterVertex & { return AVertices[AIndices ? AIndices[i] : i]; };
  switch (AType) {
  case D3DPT_LINELIST:
    for (UINT i = 0; i < APrimitiveCount; ++i)
      if (!cull.Outside(at(2 * i), at(2 * i + 1))) r.Line(at(2 * i), at(2 * i + 1), AClipSpace);
    break;
  case D3DPT_LINESTRIP:
    for (UINT i = 0; i < APrimitiveCount; ++i)
      if (!cull.Outside(at(i), at(i + 1))) r.Line(at(i), at(i + 1), AClipSpace);
    break;
  case D3DPT_TRIANGLELIST:
    for (UINT i = 0; i < APrimitiveCount; ++i) {
      // Textured quads (glyphs, pictures) as rectangles where two triangles make one, and the two halves of a
      // one-colour band piece as one quadrilateral.
      if ((r.RectanglesOK || r.Lean) && !AClipSpace && i + 1 < APrimitiveCount) {
        const TRasterVertex *const quad[6] = {&at(3 * i),     &at(3 * i + 1), &at(3 * i + 2),
                                              &at(3 * i + 3), &at(3 * i + 4), &at(3 * i + 5)};
        // Both triangles outside the band: neither draws anything here, whichever way they would be paired.
        if (cull.Outside(*quad[0], *quad[1], *quad[2], *quad[3], *quad[4], *quad[5]) ||
            (r.RectanglesOK ? r.Rectangle(quad) : r.LeanQuad(quad))) {
          ++i;
          continue;
        }
      }
      if (!cull.Outside(at(3 * i), at(3 * i + 1), at(3 * i + 2)))
        r.Triangle(at(3 * i), at(3 * i + 1), at(3 * i + 2), AClipSpace);
    }
    break;
  case D3DPT_TRIANGLESTRIP:
    for (UINT i = 0; i < APrimitiveCount; ++i) {
      if (cull.Outside(at(i), at(i + 1), at(i + 2))) continue;
      if (i & 1)
        r.Triangle(at(i + 1), at(i), at(i + 2), AClipSpace);
      else
        r.Triangle(at(i), at(i + 1), at(i + 2), AClipSpace);
    }
    break;
  case D3DPT_TRIANGLEFAN:
    for (UINT i = 0; i < APrimitiveCount; ++i)
      if (!cull.Outside(at(0), at(i + 1), at(i + 2))) r.Triangle(at(0), at(i + 1), at(i + 2), AClipSpace);
    break;
  default: break;
  }
}

} // namespace SoftD3D9
