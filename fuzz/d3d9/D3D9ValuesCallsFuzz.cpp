// The value helpers of the Direct3D stand-in and the texture sampler, in any order and with any values, each
// against a reference computed here: colours, four-character codes and result codes built from their parts,
// texture-coordinate sizes of a vertex format, the 16.16 fixed-point values of the video processor (from any
// float, NaN and the infinities included), task-memory blocks, Catmull-Rom interpolation, the texel a
// coordinate falls on under each address mode (far outside the texture too), point and linear samples of a
// small texture, and the coordinate sums a row steps through. And the device's read-back calls: what was set
// (vertex format, transforms, stream source) is what is read, a resource names its device, type and container,
// the swap chain its parameters, and a target's data copies its bytes. And the stand-in's own controls, each
// read back where it shows: the monitor list (added, unplugged, reset, replaced) in the adapters, the texture
// memory reported, the 9Ex switch in Direct3DCreate9Ex and its device's state and reset, the bit-exact scaler
// flags, the presentation sink in Present, the effect compiler in effect creation, the video memory in
// DirectDraw, a texture saved as a file, read back, and a scene on the render pool that loses a band (the draw
// kept for the bands, the target's version moved on, every holder of the device's state back). And the
// rasteriser's shortened paths against its per-pixel pipeline, byte for byte.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "fuzz/calls/CallFuzz.h"
#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/DDraw.h"
#include "platform/d3d9/D3D9Impl.h"
#include "platform/d3d9/D3D9Pool.h"
#include "platform/d3d9/D3D9Raster.h"
#include "platform/d3d9/D3D9Scene.h"
#include "platform/d3d9/D3D9Sampler.h"
#include "platform/d3d9/D3DX9.h"
#include "platform/d3d9/D3DXCodes.h"
#include "platform/d3d9/DXVA2.h"
#include "platform/d3d9/SoftD3D9.h"
#include "platform/wic/WICImage.h"

using namespace callfuzz;

namespace {

// An input ends when its bytes run out or after this many calls, whichever comes first. The loop
// in LLVMFuzzerTestOneInput tests both, so a long input cannot stretch one run without limit.
constexpr int kMaxCalls = 96;

// Seventeen significant digits tell apart any two finite doubles, so the value in a failure
// message can be fed back and gives the same double. The longest such text is about 24 characters,
// well inside the 48-byte buffer.
std::string Num(double AValue) {
  char b[48];
  std::snprintf(b, sizeof b, "%.17g", AValue);
  return b;
}

// ---- Codes and colours ---------------------------------------------------------------------------------------

void CodeCall(TChoices &AIn) {
  // Each part is a full 32-bit value, not a byte, so the macros are also tested on parts with bits
  // above the low eight. The four declarators run in order, so an input spells a, r, g and b in
  // that sequence.
  const uint32_t a = AIn.U32(), r = AIn.U32(), g = AIn.U32(), b = AIn.U32();
  TTrail::Note("colours, four-character codes and result codes");
  // The reference drops the high bits of each part itself. With a = 0x1FF, r = 0x102, g = 3 and b
  // = 4 it is 0xFF020304: the stray 0x100 bits must not leak into the neighbouring channel.
  const uint32_t argb = (a & 0xFF) << 24 | (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
  CALLFUZZ_RULE(D3DCOLOR_ARGB(a, r, g, b) == argb, "D3DCOLOR_ARGB is not its four low bytes in order");
  CALLFUZZ_RULE(D3DCOLOR_RGBA(r, g, b, a) == argb, "D3DCOLOR_RGBA is not D3DCOLOR_ARGB of the same parts");
  CALLFUZZ_RULE(D3DCOLOR_XRGB(r, g, b) == (argb | 0xFF000000u), "D3DCOLOR_XRGB is not opaque ARGB");
  // The casts keep the low byte, and where char is signed a byte such as 0xFF becomes negative.
  // MAKEFOURCC then has to cut it back to eight bits, or the sign extension would overwrite the
  // characters above it.
  const char c[4] = {char(a), char(r), char(g), char(b)};
  const uint32_t fourcc = MAKEFOURCC(c[0], c[1], c[2], c[3]);
  CALLFUZZ_RULE(std::memcmp(&fourcc, c, 4) == 0, "MAKEFOURCC does not hold its characters in memory order");
  // The code is either kept to 16 bits or used whole. The rules below OR it into the base without
  // a mask, so the high bits of a wide code are expected in the result as well.
  const uint32_t code = AIn.Chance(2) ? (a & 0xFFFF) : a;
  CALLFUZZ_RULE(uint32_t(MAKE_D3DHRESULT(code)) == (0x88760000u | code), "MAKE_D3DHRESULT");
  CALLFUZZ_RULE(uint32_t(MAKE_D3DSTATUS(code)) == (0x08760000u | code), "MAKE_D3DSTATUS");
  CALLFUZZ_RULE(uint32_t(MAKE_D3DXHRESULT(code)) == (0x88760000u | code), "MAKE_D3DXHRESULT");
  // The code is masked here because severity is the top bit: a wide code such as 0x80000000 ORed
  // into a status would turn it into a failure. With 16 bits, 0x8876xxxx fails and 0x0876xxxx
  // succeeds.
  CALLFUZZ_RULE(FAILED(MAKE_D3DHRESULT(code & 0xFFFF)) && !FAILED(MAKE_D3DSTATUS(code & 0xFFFF)),
                "an error code that does not fail or a status that does");
  // The size of texture coordinate set AIndex: 2 bits at 16 + 2 AIndex (1: 3, 2: 0, 3: 1, 4: 2).
  const int index = AIn.Pick(8);
  // Set 3 has its two bits at 22 and 23, so size 1 is 3 << 22, size 3 is 1 << 22 and size 2 is 0.
  // For set 7 the shift is 30, and 3u << 30 still fits the unsigned 32 bits.
  const uint32_t shift = uint32_t(16 + 2 * index);
  CALLFUZZ_RULE(D3DFVF_TEXCOORDSIZE1(index) == DWORD(3u << shift) && D3DFVF_TEXCOORDSIZE2(index) == 0 &&
                    D3DFVF_TEXCOORDSIZE3(index) == DWORD(1u << shift) &&
                    D3DFVF_TEXCOORDSIZE4(index) == DWORD(2u << shift),
                "the texture coordinate sizes of set " + std::to_string(index));
}

// ---- Fixed point, task memory, interpolation -----------------------------------------------------------------

void FixedCall(TChoices &AIn) {
  // Sixty-fourths are exact in a float and become multiples of 1024 once scaled by 65536, so these
  // values test the conversion without rounding. The other choice brings in huge, tiny and
  // non-finite floats.
  const float f = float(AIn.Chance(3) ? AIn.Float() : double(AIn.IntIn(-40000, 40000)) / 64.0);
  TTrail::Note("DXVA2FloatToFixed " + Num(f));
  const DXVA2_Fixed32 x = DXVA2FloatToFixed(f);
  // The reference: f in units of 1 / 65536, towards zero, at the ends of the 32-bit range; NaN 0.
  const long double scaled = (long double)f * 65536.0L;
  // NaN is tested first because its comparisons are false, and it would fall through to a cast
  // with no defined result. The range tests come before the cast for the same reason: 40000 scales
  // to 2621440000, above INT32_MAX, and gives INT32_MAX. In range, -0.5 gives -32768.
  const int32_t want = std::isnan(f) ? 0
                       : scaled >= (long double)INT32_MAX ? INT32_MAX
                       : scaled <= (long double)INT32_MIN ? INT32_MIN
                                                          : int32_t(std::trunc(scaled));
  CALLFUZZ_RULE(x.ll == want, "DXVA2FloatToFixed " + Num(f) + " gives " + std::to_string(x.ll) + ", the reference " +
                                  std::to_string(want));
  // The high half is signed and the low half is not, so negative values round down in Value and
  // add back in Fraction. For -0.5, ll is 0xFFFF8000: Value is -1 and Fraction 32768, and -1 +
  // 32768 / 65536 is -0.5.
  CALLFUZZ_RULE(uint16_t(x.ll & 0xFFFF) == x.Fraction && int16_t(x.ll >> 16) == x.Value,
                "a fixed value's parts are not its halves");
  // The way back starts from a raw 32-bit pattern instead of a converted float. Dividing by a
  // power of two is exact in double, so the reference rounds once, in the cast to float, and the
  // comparison can ask for equality.
  DXVA2_Fixed32 y;
  y.ll = int32_t(AIn.U32());
  const float back = DXVA2FixedToFloat(y);
  CALLFUZZ_RULE(back == float(double(y.ll) / 65536.0), "DXVA2FixedToFloat " + std::to_string(y.ll) + " gives " + Num(back));
  // A value that a float holds exactly comes back.
  if (std::fabs(scaled) < (1 << 24) && scaled == std::trunc(scaled))
    CALLFUZZ_RULE(DXVA2FixedToFloat(x) == f, "a fixed value does not come back as its float");
}

// A size of 0 is among those drawn, and the rule asks for a non-null block then too. The fill
// below touches exactly n bytes, so a block shorter than asked shows up under the address
// sanitizer.
void TaskMemoryCall(TChoices &AIn) {
  const size_t n = size_t(AIn.Pick(300));
  TTrail::Note("CoTaskMemAlloc " + std::to_string(n));
  void *p = CoTaskMemAlloc(n);
  CALLFUZZ_RULE(p != nullptr, "CoTaskMemAlloc gave no block");
  std::memset(p, 0xA5, n); // the whole block is the caller's (ASan checks it)
  CoTaskMemFree(p);
  // Freeing null has to be accepted and do nothing. There is no result to compare, so a failure
  // here would be a crash.
  CoTaskMemFree(nullptr);
}

// Compares the single-precision curve with the same polynomial in double. The tolerance grows with
// the inputs, and the values are left unchecked where the float sums could overflow or an input is
// not finite.
void CatmullRomCall(TChoices &AIn) {
  auto coord = [&AIn] { return float(AIn.Chance(6) ? AIn.Float() : double(AIn.IntIn(-2000, 2000)) / 16.0); };
  const D3DXVECTOR2 p0(coord(), coord()), p1(coord(), coord()), p2(coord(), coord()), p3(coord(), coord());
  // Either exactly 0 or 1, the ends of the curve, or a step of 1/256 with bounds at -0.25 and
  // 1.25, so the polynomial is also evaluated a little outside the segment it normally covers.
  const float s = AIn.Chance(4) ? float(AIn.Pick(2)) : float(AIn.IntIn(-64, 320)) / 256.0f;
  TTrail::Note("D3DXVec2CatmullRom at " + Num(s));
  // The start value makes a call that returns the right pointer without writing visible, since the
  // reference would rarely be -7 in both parts.
  D3DXVECTOR2 out(-7, -7);
  CALLFUZZ_RULE(D3DXVec2CatmullRom(&out, &p0, &p1, &p2, &p3, s) == &out, "D3DXVec2CatmullRom answers another vector");
  CALLFUZZ_RULE(D3DXVec2CatmullRom(nullptr, &p0, &p1, &p2, &p3, s) == nullptr, "no vector to answer");
  // The uniform Catmull-Rom polynomial for one axis. With points 0, 1, 2, 3 and s = 0.5 the square
  // and cube terms vanish and it is 0.5 * (2 + 1) = 1.5. At s = 0 it reduces to b and at s = 1 to
  // c.
  auto ref = [s](double a, double b, double c, double d) {
    return 0.5 * (2 * b + (c - a) * s + (2 * a - 5 * b + 4 * c - d) * s * s + (3 * b - a - 3 * c + d) * s * s * s);
  };
  const double rx = ref(p0.x, p1.x, p2.x, p3.x), ry = ref(p0.y, p1.y, p2.y, p3.y);
  // The allowed error is relative to the largest coordinate, with a floor of 1, and to |s| cubed
  // once that exceeds 1. For coordinates up to 1 and s inside the segment the scale is 16, so the
  // error may reach 1.6e-5; for coordinates of 125 it is 2000, which allows 2e-3.
  const double scale = 16 * std::max({1.0, std::fabs(double(p0.x)), std::fabs(double(p1.x)), std::fabs(double(p2.x)),
                                      std::fabs(double(p3.x)), std::fabs(double(p0.y)), std::fabs(double(p1.y)),
                                      std::fabs(double(p2.y)), std::fabs(double(p3.y))}) *
                       std::max(1.0, std::fabs(double(s)) * std::fabs(double(s)) * std::fabs(double(s)));
  // The inputs are tested rather than the result: with a NaN or an infinity among the points only
  // the returned pointer is checked, because the comparison with the reference means nothing
  // there.
  const bool finite = std::isfinite(p0.x) && std::isfinite(p0.y) && std::isfinite(p1.x) && std::isfinite(p1.y) &&
                      std::isfinite(p2.x) && std::isfinite(p2.y) && std::isfinite(p3.x) && std::isfinite(p3.y);
  if (finite && scale < 1e30) { // single-precision sums of larger terms may overflow on the way
    CALLFUZZ_RULE(std::fabs(out.x - rx) <= 1e-6 * scale && std::fabs(out.y - ry) <= 1e-6 * scale,
                  "D3DXVec2CatmullRom gives (" + Num(out.x) + ", " + Num(out.y) + "), the reference (" + Num(rx) +
                      ", " + Num(ry) + ")");
    // The curve runs through its two inner points.
    if (s == 0) CALLFUZZ_RULE(out.x == p1.x && out.y == p1.y, "the curve does not start at its second point");
  }
}

// ---- Texel addressing and sampling ---------------------------------------------------------------------------

const DWORD kModes[] = {D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP, D3DTADDRESS_BORDER};

// The texel the address mode takes for the texel coordinate floor(AF) of a texture of AN texels, in long double.
int ReferenceTexel(double AF, int AN, DWORD AMode) {
  // The floor stays in long double because AF may be far beyond the range of an int. It is
  // narrowed only after the mode has brought it into 0 to AN - 1.
  const long double i = std::floor((long double)AF);
  // Inside the texture the four modes agree, so the switch below handles only coordinates outside
  // it.
  if (i >= 0 && i < AN) return int(i);
  switch (AMode) {
  case D3DTADDRESS_CLAMP:
  // Border takes the edge texel exactly as clamp does; no border colour enters the reference. With
  // 4 texels, -3 gives 0 and 9 gives 3.
  case D3DTADDRESS_BORDER: return i < 0 ? 0 : AN - 1;
  case D3DTADDRESS_MIRROR: {
    // Mirroring repeats every 2 * AN texels, the second half backwards. With 4 texels, 5 stays 5
    // and is reflected to 8 - 1 - 5 = 2. For -1, fmod gives -1, adding the period gives 7, and the
    // reflection is 0.
    long double m = std::fmod(i, (long double)(2 * AN));
    if (m < 0) m += 2 * AN;
    return m < AN ? int(m) : int(2 * AN - 1 - m);
  }
  default: {
    // Wrapping, the one mode of kModes left for the default. fmod keeps the sign of its first
    // argument, so a negative remainder needs one more period: with 4 texels, -1 becomes 3, while
    // 9 becomes 1 directly.
    long double m = std::fmod(i, (long double)AN);
    if (m < 0) m += AN;
    return int(m);
  }
  }
}

// Three families of coordinate: unrestricted floating-point values, large quotients of 64-bit
// integers, and eighths around zero. The eighths take two of the four picks and often hit texel
// edges and centres exactly: 0.125 on 4 texels is 0.5, the centre of texel 0.
double TexelCoord(TChoices &AIn) {
  switch (AIn.Pick(4)) {
  case 0: return AIn.Float();
  case 1: return double(AIn.Int64()) / double(1 + AIn.Pick(64));
  default: return double(AIn.IntIn(-64, 64)) / 8.0;
  }
}

void TexelCall(TChoices &AIn) {
  const double f = TexelCoord(AIn);
  const int n = 1 + AIn.Pick(9);
  const DWORD mode = AIn.PickOf(kModes);
  if (!std::isfinite(f)) return; // the sampler clamps a coordinate before it asks for its texel
  TTrail::Note("TexelIndex " + Num(f) + " of " + std::to_string(n) + " mode " + std::to_string(mode));
  // TexelIndex answers an int while the coordinate may be far larger, so the index itself is not
  // compared with the floor. It may be another int as long as AddressCoord then reaches the texel
  // the reference reaches from the full value.
  const int index = SoftD3D9::TexelIndex(f, n);
  const int got = SoftD3D9::AddressCoord(index, n, mode), want = ReferenceTexel(f, n, mode);
  CALLFUZZ_RULE(got == want, "texel " + std::to_string(got) + " for coordinate " + Num(f) + ", the reference " +
                                 std::to_string(want));
  // Clamp and border choose their edge by the sign alone. If a coordinate such as -1e15 came back
  // as a positive int, they would take the last texel instead of the first.
  CALLFUZZ_RULE((index < 0) == (std::floor(f) < 0), "TexelIndex changed the side of the texture");
}

// Builds a tiny texture with its own address mode on each axis and checks one coordinate by point
// and linear sampling. The point sample has an exact reference; the linear one is held to bounds
// and to two cases where its exact value is known.
void SampleCall(TChoices &AIn) {
  const int w = 1 + AIn.Pick(5), h = 1 + AIn.Pick(5);
  std::vector<uint32_t> texels(size_t(w) * size_t(h));
  const bool uniform = AIn.Chance(3);
  const uint32_t one = AIn.U32();
  for (uint32_t &t : texels) t = uniform ? one : AIn.U32();
  SoftD3D9::TTextureView view;
  // The view points into the vector's storage, so texels must keep its size and outlive the
  // sampler reading through it.
  view.Texels = texels.data();
  // The pitch is counted in texels, not bytes, and the rows lie directly one after another. The
  // reference therefore finds a texel at j * w + i.
  view.PitchPixels = w;
  view.Width = w;
  view.Height = h;
  // The mask is ORed into a texel as it is read, which makes the alpha opaque without changing the
  // stored data. The expected values below add it by hand.
  view.OrMask = AIn.Chance(2) ? 0xFF000000u : 0;
  const DWORD modeU = AIn.PickOf(kModes), modeV = AIn.PickOf(kModes);
  const SoftD3D9::TSampler sampler(view, modeU, modeV);
  const double u = TexelCoord(AIn), v = TexelCoord(AIn);
  TTrail::Note("a sample at (" + Num(u) + ", " + Num(v) + ") of a " + std::to_string(w) + "x" + std::to_string(h) +
               " texture");
  CALLFUZZ_RULE(SoftD3D9::TSampler::Coord(std::nan("")) == 0, "a NaN coordinate is not texel 0's");
  // The references below work from the clamped coordinates, while the sampler gets the raw u and v
  // and must clamp them itself. For NaN both start from 0.
  const double cu = SoftD3D9::TSampler::Coord(u), cv = SoftD3D9::TSampler::Coord(v);
  // Three cases: NaN is left out here since the line above covers it, a coordinate beyond 1e15 in
  // size must land inside that range, and one within it must come back unchanged.
  CALLFUZZ_RULE(std::isnan(u) || (cu >= -1e15 && cu <= 1e15 && (std::fabs(u) > 1e15 || cu == u)),
                "Coord moved a coordinate inside the range or left one outside it");
  // A point sample is the texel its coordinate falls on, under the address modes.
  const int i = ReferenceTexel(cu * w, w, modeU), j = ReferenceTexel(cv * h, h, modeV);
  const uint32_t texel = texels[size_t(j) * size_t(w) + size_t(i)] | view.OrMask;
  CALLFUZZ_RULE(sampler.Point(u, v) == texel, "a point sample is not the texel its coordinate falls on");
  CALLFUZZ_RULE(sampler.Texel(i, j) == texel, "Texel does not read the texel");
  // A linear sample lies, channel by channel, between its four texels; on a texel's centre it is that texel,
  // and on a texture of one colour it is that colour.
  const uint32_t linear = sampler.Linear(u, v);
  if (uniform) CALLFUZZ_RULE(linear == (one | view.OrMask), "a linear sample of one colour is another colour");
  // At the centre of texel 1 of 4, u is 1.5 / 4 = 0.375, and 0.375 * 4 - 0.5 is exactly 1. The
  // neighbour's weight is then 0 and the texel must come back without blending.
  const int ci = AIn.Pick(w), cj = AIn.Pick(h);
  CALLFUZZ_RULE(sampler.Linear((ci + 0.5) / w, (cj + 0.5) / h) == sampler.Texel(ci, cj),
                "a linear sample on a texel's centre is not the texel");
  // Linear sampling measures from texel centres, hence the half-texel shift. With u = 0.5 on 4
  // texels, fx is 1.5: the sample lies halfway between texels 1 and 2.
  const double fx = cu * w - 0.5, fy = cv * h - 0.5;
  const int x0 = SoftD3D9::TexelIndex(fx, w), y0 = SoftD3D9::TexelIndex(fy, h);
  // x0 can be -1 and x0 + 1 can equal w. They are passed as they are, and Texel has to apply the
  // address modes: under wrap on 4 texels, the right neighbour of texel 3 is texel 0.
  const uint32_t c[4] = {sampler.Texel(x0, y0), sampler.Texel(x0 + 1, y0), sampler.Texel(x0, y0 + 1),
                         sampler.Texel(x0 + 1, y0 + 1)};
  for (int sh = 0; sh < 32; sh += 8) {
    // The bounds start crossed, low at 255 and high at 0, so the first texel sets both. A blend
    // with weights from 0 to 1 cannot leave them, whatever the weights and however the result is
    // rounded within them.
    uint32_t lo = 255, hi = 0;
    for (uint32_t t : c) {
      lo = std::min(lo, (t >> sh) & 0xFF);
      hi = std::max(hi, (t >> sh) & 0xFF);
    }
    const uint32_t got = (linear >> sh) & 0xFF;
    CALLFUZZ_RULE(got >= lo && got <= hi, "a linear sample's channel lies outside its four texels'");
  }
}

// Demands the same bits as repeated addition, not a close value. A shortcut such as start + k *
// step rounds differently after a few terms and would fail.
void SteppedSumCall(TChoices &AIn) {
  const double start = AIn.Chance(3) ? AIn.Float() : double(AIn.IntIn(-1000, 1000)) / 7.0;
  // Thirds, like the sevenths of the start, have mostly no exact binary form, so each addition
  // rounds. That is what separates true running sums from multiplied ones.
  const double step = AIn.Chance(3) ? AIn.Float() : double(AIn.IntIn(-1000, 1000)) / 3.0;
  // The extra 1 lets a full run of kSpanSamples values be drawn as well as an empty one. With a
  // count of 0 the sum must still answer its start value.
  const int count = AIn.Pick(SoftD3D9::TSampler::kSpanSamples + 1);
  TTrail::Note("the stepped sums " + Num(start) + " + k " + Num(step) + ", " + std::to_string(count));
  SoftD3D9::TSteppedSum sum(start, step);
  // One element more than the run writes, so data() points at real storage even when the count is
  // 0.
  std::vector<double> values(size_t(count) + 1);
  sum.Next(count, values.data());
  // The reference: one double addition a value.
  double v = start;
  for (int k = 0; k < count; ++k) {
    // Comparing bytes tells -0.0 from 0.0, which == would not. NaN is the exception: two NaNs may
    // differ in their bits, so one simply has to meet another.
    CALLFUZZ_RULE(std::memcmp(&values[size_t(k)], &v, sizeof v) == 0 || (std::isnan(v) && std::isnan(values[size_t(k)])),
                  "value " + std::to_string(k) + " is " + Num(values[size_t(k)]) + ", the additions give " + Num(v));
    v += step;
  }
  // After the loop v has had exactly count steps added, which is where a following run must start.
  // A sum that stopped one step early or late is caught here even if the values it wrote were
  // right.
  CALLFUZZ_RULE(sum.Value() == v || (std::isnan(v) && std::isnan(sum.Value())),
                "the value after the run is " + Num(sum.Value()) + ", the additions give " + Num(v));
}

// ---- The device's read-back calls ----------------------------------------------------------------------------

struct TDeviceRig {
  ZRPtr<IDirect3D9> D3D;
  ZRPtr<IDirect3DDevice9> Dev;
  // The parameters as they were asked for. Device creation and reset work on copies, since
  // Direct3D may write into the structure it is given, and these values serve as the expected ones
  // later.
  D3DPRESENT_PARAMETERS PP{};
};

// Runs one of six read-back checks on the input's shared device. The vertex format and transforms
// set here stay for later calls, so a check must set what it depends on itself; the stream source
// is taken out again.
void DeviceCall(TChoices &AIn, TDeviceRig &R) {
  IDirect3DDevice9 *dev = R.Dev.Get();
  switch (AIn.Pick(6)) {
  case 0: {
    const DWORD fvf = AIn.Chance(2) ? AIn.U32() : AIn.PickOf({DWORD(0x144), DWORD(0x102), DWORD(0x142)});
    TTrail::Note("SetFVF and GetFVF " + std::to_string(fvf));
    // The device may refuse an arbitrary format. The value read back is compared only after a
    // successful set, but GetFVF itself must work either way.
    const HRESULT set = dev->SetFVF(fvf);
    DWORD got = 0;
    CALLFUZZ_RULE(dev->GetFVF(&got) == D3D_OK, "GetFVF failed");
    if (SUCCEEDED(set)) CALLFUZZ_RULE(got == fvf, "GetFVF is not the format set");
    CALLFUZZ_RULE(FAILED(dev->GetFVF(nullptr)), "GetFVF took nowhere to write");
    break;
  }
  case 1: {
    const D3DTRANSFORMSTATETYPE kinds[] = {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION};
    const D3DTRANSFORMSTATETYPE kind = AIn.PickOf(kinds);
    D3DMATRIX m;
    for (float &e : reinterpret_cast<float(&)[16]>(m)) e = float(AIn.Chance(8) ? AIn.Float() : AIn.IntIn(-9, 9));
    TTrail::Note("SetTransform and GetTransform " + std::to_string(int(kind)));
    CALLFUZZ_RULE(dev->SetTransform(kind, &m) == D3D_OK, "SetTransform refused a matrix");
    D3DMATRIX got{};
    // The matrices are compared as bytes because an element may be NaN, which is unequal to
    // itself. The bytes also tell -0.0 from 0.0.
    CALLFUZZ_RULE(dev->GetTransform(kind, &got) == D3D_OK && std::memcmp(&got, &m, sizeof m) == 0,
                  "GetTransform is not the matrix set");
    break;
  }
  case 2: {
    TTrail::Note("SetStreamSource and GetStreamSource");
    ZRPtr<IDirect3DVertexBuffer9> vb;
    const UINT length = UINT(20 * (1 + AIn.Pick(8)));
    if (FAILED(dev->CreateVertexBuffer(length, 0, 0x102, D3DPOOL_MANAGED, vb.ReleaseAndGetAddressOf(), nullptr))) break;
    // The buffer has 1 to 8 records of 20 bytes and the offset is 0, 20 or 40, so the offset may
    // lie past the end of a short buffer. That is why the comparison below depends on the set
    // having succeeded.
    const UINT offset = UINT(AIn.Pick(3) * 20), stride = 20;
    const HRESULT set = dev->SetStreamSource(0, vb.Get(), offset, stride);
    ZRPtr<IDirect3DVertexBuffer9> back;
    // Neither a possible offset nor the stride is 99, so a GetStreamSource that succeeds without
    // writing its results does not pass the comparison.
    UINT o = 99, s = 99;
    CALLFUZZ_RULE(dev->GetStreamSource(0, back.ReleaseAndGetAddressOf(), &o, &s) == D3D_OK, "GetStreamSource failed");
    if (SUCCEEDED(set)) CALLFUZZ_RULE(back.Get() == vb.Get() && o == offset && s == stride, "GetStreamSource differs");
    ZRPtr<IDirect3DDevice9> owner;
    CALLFUZZ_RULE(vb->GetDevice(owner.ReleaseAndGetAddressOf()) == D3D_OK && owner.Get() == dev,
                  "a vertex buffer names another device");
    CALLFUZZ_RULE(vb->GetType() == D3DRTYPE_VERTEXBUFFER, "a vertex buffer of another type");
    ZRPtr<IDirect3DVertexBuffer9> asked;
    CALLFUZZ_RULE(SUCCEEDED(vb->QueryInterface(IDirect3DVertexBuffer9::IID, reinterpret_cast<void **>(asked.ReleaseAndGetAddressOf()))) &&
                      asked.Get() == vb.Get(),
                  "a vertex buffer does not answer its own interface");
    // Unbinds the buffer so the stream set here does not carry over into the calls that follow on
    // the same device.
    dev->SetStreamSource(0, nullptr, 0, 0);
    break;
  }
  case 3: {
    TTrail::Note("a texture's level, its container, device and type");
    const UINT w = UINT(1 + AIn.Pick(16)), h = UINT(1 + AIn.Pick(16));
    ZRPtr<IDirect3DTexture9> tex;
    // Zero levels asks for the full mip chain, so the level count follows from the size: a 16x5
    // texture has widths 16, 8, 4, 2 and 1, which is five levels. The level tested below is picked
    // from that count.
    if (FAILED(dev->CreateTexture(w, h, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, tex.ReleaseAndGetAddressOf(), nullptr)))
      break;
    CALLFUZZ_RULE(tex->GetType() == D3DRTYPE_TEXTURE, "a texture of another type");
    ZRPtr<IDirect3DDevice9> owner;
    CALLFUZZ_RULE(tex->GetDevice(owner.ReleaseAndGetAddressOf()) == D3D_OK && owner.Get() == dev,
                  "a texture names another device");
    const UINT level = UINT(AIn.Pick(int(tex->GetLevelCount())));
    ZRPtr<IDirect3DSurface9> surface;
    CALLFUZZ_RULE(tex->GetSurfaceLevel(level, surface.ReleaseAndGetAddressOf()) == D3D_OK, "no surface of a level");
    CALLFUZZ_RULE(surface->GetType() == D3DRTYPE_SURFACE, "a surface of another type");
    ZRPtr<IDirect3DTexture9> container;
    CALLFUZZ_RULE(surface->GetContainer(IDirect3DTexture9::IID, reinterpret_cast<void **>(container.ReleaseAndGetAddressOf())) == D3D_OK &&
                      container.Get() == tex.Get(),
                  "a texture level's container is not its texture");
    ZRPtr<IDirect3DSurface9> self;
    CALLFUZZ_RULE(SUCCEEDED(surface->QueryInterface(IDirect3DSurface9::IID, reinterpret_cast<void **>(self.ReleaseAndGetAddressOf()))) &&
                      self.Get() == surface.Get(),
                  "a surface does not answer its own interface");
    // The surface belongs to a texture, yet asking it for the texture interface must fail and
    // leave the pointer null. The way to the texture is GetContainer, checked above.
    ZRPtr<IDirect3DTexture9> notTexture;
    CALLFUZZ_RULE(FAILED(surface->QueryInterface(IDirect3DTexture9::IID, reinterpret_cast<void **>(notTexture.ReleaseAndGetAddressOf()))) &&
                      !notTexture,
                  "a surface answers as a texture");
    if (AIn.Bool()) tex->GenerateMipSubLevels();
    // A rectangle over the whole of level 0 and a null pointer mean the same area, and both forms
    // have to be accepted.
    RECT dirty{0, 0, LONG(w), LONG(h)};
    CALLFUZZ_RULE(SUCCEEDED(tex->AddDirtyRect(AIn.Bool() ? &dirty : nullptr)), "AddDirtyRect refused");
    ZRPtr<IDirect3DTexture9> same;
    CALLFUZZ_RULE(SUCCEEDED(tex->QueryInterface(IDirect3DTexture9::IID, reinterpret_cast<void **>(same.ReleaseAndGetAddressOf()))) &&
                      same.Get() == tex.Get(),
                  "a texture does not answer its own interface");
    CALLFUZZ_RULE(dev->EvictManagedResources() == D3D_OK, "EvictManagedResources failed");
    break;
  }
  case 4: {
    TTrail::Note("the swap chain, display mode, caps and the Direct3D object");
    CALLFUZZ_RULE(dev->GetNumberOfSwapChains() == 1, "a device of other than one swap chain");
    ZRPtr<IDirect3DSwapChain9> chain;
    CALLFUZZ_RULE(dev->GetSwapChain(0, chain.ReleaseAndGetAddressOf()) == D3D_OK && chain, "no swap chain 0");
    ZRPtr<IDirect3DSwapChain9> none;
    CALLFUZZ_RULE(FAILED(dev->GetSwapChain(1 + UINT(AIn.Pick(4)), none.ReleaseAndGetAddressOf())) && !none,
                  "a swap chain past the first");
    D3DPRESENT_PARAMETERS pp{};
    CALLFUZZ_RULE(chain->GetPresentParameters(&pp) == D3D_OK && pp.BackBufferWidth == R.PP.BackBufferWidth &&
                      pp.BackBufferHeight == R.PP.BackBufferHeight && pp.BackBufferFormat == R.PP.BackBufferFormat,
                  "the swap chain's parameters are not the device's");
    ZRPtr<IDirect3DDevice9> owner;
    CALLFUZZ_RULE(chain->GetDevice(owner.ReleaseAndGetAddressOf()) == D3D_OK && owner.Get() == dev,
                  "the swap chain names another device");
    ZRPtr<IDirect3DSwapChain9> same;
    CALLFUZZ_RULE(SUCCEEDED(chain->QueryInterface(IDirect3DSwapChain9::IID, reinterpret_cast<void **>(same.ReleaseAndGetAddressOf()))) &&
                      same.Get() == chain.Get(),
                  "the swap chain does not answer its own interface");
    CALLFUZZ_RULE(chain->Present(nullptr, nullptr, nullptr, nullptr, 0) == D3D_OK, "the swap chain's Present failed");
    // The display mode of the device's adapter is its monitor's, while the monitor is there (the input may
    // have unplugged it or given it another size).
    D3DDISPLAYMODE mode{};
    // ControlsCall may have emptied or replaced the list since the device was made. The expected
    // mode is therefore read from the list as it is now, and an empty list must make the call
    // fail, not answer an old size.
    const std::vector<SoftD3D9::TMonitor> monitors = SoftD3D9::GetMonitors();
    if (monitors.empty())
      CALLFUZZ_RULE(dev->GetDisplayMode(0, &mode) == D3DERR_INVALIDCALL, "a display mode without a monitor");
    else
      CALLFUZZ_RULE(dev->GetDisplayMode(0, &mode) == D3D_OK && mode.Width == monitors[0].Width &&
                        mode.Height == monitors[0].Height,
                    "the display mode of swap chain 0 is not its adapter's monitor's");
    D3DCAPS9 caps{};
    CALLFUZZ_RULE(dev->GetDeviceCaps(&caps) == D3D_OK, "no device caps");
    ZRPtr<IDirect3D9> d3d;
    CALLFUZZ_RULE(dev->GetDirect3D(d3d.ReleaseAndGetAddressOf()) == D3D_OK && d3d, "no Direct3D object");
    ZRPtr<IDirect3DStateBlock9> block;
    if (SUCCEEDED(dev->CreateStateBlock(D3DSBT_ALL, block.ReleaseAndGetAddressOf()))) {
      ZRPtr<IDirect3DDevice9> blockOwner;
      CALLFUZZ_RULE(block->GetDevice(blockOwner.ReleaseAndGetAddressOf()) == D3D_OK && blockOwner.Get() == dev,
                    "a state block names another device");
      ZRPtr<IDirect3DStateBlock9> sameBlock;
      CALLFUZZ_RULE(SUCCEEDED(block->QueryInterface(IDirect3DStateBlock9::IID, reinterpret_cast<void **>(sameBlock.ReleaseAndGetAddressOf()))),
                    "a state block does not answer its own interface");
    }
    break;
  }
  default: {
    // A target's data copied into a system-memory surface: its bytes.
    const UINT w = UINT(1 + AIn.Pick(24)), h = UINT(1 + AIn.Pick(24));
    // The top byte of X8R8G8B8 carries no colour, so it is set here and again on each pixel read
    // back. The comparison then covers just the three colour channels.
    const D3DCOLOR color = AIn.U32() | 0xFF000000u;
    TTrail::Note("GetRenderTargetData " + std::to_string(w) + "x" + std::to_string(h));
    ZRPtr<IDirect3DSurface9> target, system;
    if (FAILED(dev->CreateRenderTarget(w, h, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                       target.ReleaseAndGetAddressOf(), nullptr)))
      break;
    // One column more makes the two surfaces differ in size. The copy must then be refused; it may
    // not cut or stretch the picture to fit.
    const UINT sw = AIn.Chance(4) ? w + 1 : w;
    if (FAILED(dev->CreateOffscreenPlainSurface(sw, h, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                system.ReleaseAndGetAddressOf(), nullptr)))
      break;
    dev->ColorFill(target.Get(), nullptr, color);
    const HRESULT hr = dev->GetRenderTargetData(target.Get(), system.Get());
    if (sw != w) {
      CALLFUZZ_RULE(FAILED(hr), "GetRenderTargetData into a surface of another size");
      break;
    }
    CALLFUZZ_RULE(hr == D3D_OK, "GetRenderTargetData failed");
    D3DLOCKED_RECT lr{};
    CALLFUZZ_RULE(system->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK, "the copy cannot be read");
    // The flag ends both loops at the first difference, and the rule is tested after UnlockRect,
    // so the surface is unlocked before a mismatch is reported.
    bool same = true;
    for (UINT y = 0; y < h && same; ++y)
      for (UINT x = 0; x < w && same; ++x) {
        uint32_t p;
        std::memcpy(&p, static_cast<const uint8_t *>(lr.pBits) + size_t(y) * size_t(lr.Pitch) + x * 4, 4);
        same = (p | 0xFF000000u) == color;
      }
    system->UnlockRect();
    CALLFUZZ_RULE(same, "GetRenderTargetData did not copy the target's bytes");
    break;
  }
  }
}

// ---- The rasteriser's shortened paths against its per-pixel pipeline --------------------------------------

// One draw straight into plain views, with any states and vertices, twice: as the device draws it (constant
// colours and stencil runs take shortened paths) and through the general per-pixel pipeline. Both leave every
// byte of the colour, depth and stencil planes the same, and no byte past a row's pixels.
void RasterCall(TChoices &AIn) {
  using namespace SoftD3D9;
  static const D3DFORMAT kFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A4R4G4B4};
  const int32_t w = 1 + AIn.Pick(24), h = 1 + AIn.Pick(24);
  const D3DFORMAT format = AIn.PickOf(kFormats);
  const int32_t bpp = format == D3DFMT_X8R8G8B8 || format == D3DFMT_A8R8G8B8 ? 4 : 2;
  // Rows get 0, 4 or 8 spare bytes beyond their pixels. A 5-pixel row of 2 bytes each with one
  // step is 14 bytes long, 10 of pixels and 4 of padding, and the padding is compared after the
  // draw.
  const int32_t pitch = w * bpp + 4 * AIn.Pick(3);
  const bool depth = AIn.Bool();
  const uint32_t fill = AIn.U32();
  std::vector<uint8_t> colour(size_t(pitch) * size_t(h)), depthBits(depth ? size_t(w) * 4 * size_t(h) : 0),
      stencil(depth ? size_t(w) * size_t(h) : 0);
  // The planes start with a pattern instead of one value, so blending, depth and stencil tests
  // meet different old contents across the target. The added i / 7 shifts the bytes out of step
  // with the 2- and 4-byte pixels.
  for (size_t i = 0; i < colour.size(); ++i) colour[i] = uint8_t((fill >> (8 * (i % 4))) + i / 7);
  for (size_t i = 0; i < depthBits.size(); ++i) depthBits[i] = uint8_t(fill + i * 13);
  // Each fifth byte takes one value and the four after it another, so a stencil test can change
  // its answer several times along a row. Code that handles runs of equal results then has to
  // split them.
  for (size_t i = 0; i < stencil.size(); ++i) stencil[i] = uint8_t(i % 5 == 0 ? fill : fill >> 8);

  // Most ranges start at 1 because the Direct3D enumerations they stand for do: the comparison
  // functions and stencil operations run from 1 to 8, for example. The texture arguments start at
  // 0, which is the diffuse colour.
  TRasterState st;
  st.CullMode = DWORD(1 + AIn.Pick(3));
  st.FillMode = AIn.Chance(4) ? DWORD(1 + AIn.Pick(2)) : D3DFILL_SOLID;
  st.ShadeMode = DWORD(1 + AIn.Pick(2));
  // Depth and stencil tests are allowed only when the draw has those planes; without them the
  // vectors are empty and there is nothing to read or write.
  st.ZEnable = depth && AIn.Bool();
  st.ZWrite = AIn.Bool();
  st.ZFunc = DWORD(1 + AIn.Pick(8));
  st.AlphaTest = AIn.Chance(3);
  st.AlphaFunc = DWORD(1 + AIn.Pick(8));
  st.AlphaRef = AIn.Byte();
  st.StencilEnable = depth && AIn.Bool();
  st.StencilFunc = DWORD(1 + AIn.Pick(8));
  st.StencilRef = AIn.Byte();
  st.StencilMask = AIn.Chance(2) ? 0xFFFFFFFF : AIn.U32();
  st.StencilWriteMask = AIn.Chance(2) ? 0xFFFFFFFF : AIn.U32();
  st.StencilFail = DWORD(1 + AIn.Pick(8));
  st.StencilZFail = DWORD(1 + AIn.Pick(8));
  st.StencilPass = DWORD(1 + AIn.Pick(8));
  st.BlendEnable = AIn.Chance(3);
  st.SrcBlend = DWORD(1 + AIn.Pick(10));
  st.DestBlend = DWORD(1 + AIn.Pick(10));
  st.BlendOp = DWORD(1 + AIn.Pick(5));
  // 0xF writes the four channels. The other choice gives any subset, the empty one included, where
  // a draw must leave the colour unchanged but may still write depth and stencil.
  st.ColorWriteMask = AIn.Chance(2) ? 0xF : DWORD(AIn.Pick(16));
  st.TextureFactor = AIn.U32();
  st.ColorOp = DWORD(1 + AIn.Pick(7));
  st.ColorArg1 = DWORD(AIn.Pick(4));
  st.ColorArg2 = DWORD(AIn.Pick(4));
  st.AlphaOp = DWORD(1 + AIn.Pick(7));
  st.AlphaArg1 = DWORD(AIn.Pick(4));
  st.AlphaArg2 = DWORD(AIn.Pick(4));
  st.MagFilter = st.MinFilter = DWORD(1 + AIn.Pick(2));
  st.AddressU = DWORD(1 + AIn.Pick(4));
  st.AddressV = DWORD(1 + AIn.Pick(4));
  uint32_t texels[16];
  for (uint32_t &t : texels) t = AIn.U32();
  st.HasTexture = AIn.Chance(3);
  // The view is filled in whether or not a texture is bound, and the texture arguments are drawn
  // independently of HasTexture, so a stage may ask for a texture that is not there. The texel
  // array is local and outlives both draws.
  st.Texture = TTextureView{texels, 4, 4, 4, AIn.Bool() ? 0xFF000000u : 0u};
  st.ClipX0 = AIn.Pick(w);
  st.ClipY0 = AIn.Pick(h);
  // The clip rectangle is kept inside the target and at least one pixel wide: with w = 10 and
  // ClipX0 = 7, Pick(3) adds 0 to 2, so ClipX1 is 8 to 10. The ends are exclusive, as the check at
  // the bottom reads them.
  st.ClipX1 = st.ClipX0 + 1 + AIn.Pick(w - st.ClipX0);
  st.ClipY1 = st.ClipY0 + 1 + AIn.Pick(h - st.ClipY0);
  if (AIn.Chance(2)) {
    st.ClipX0 = st.ClipY0 = 0;
    st.ClipX1 = w;
    st.ClipY1 = h;
  }
  st.Scissored = AIn.Chance(4);
  // The setup rectangle spans the whole target and therefore contains the clip rectangle, which
  // was chosen inside it.
  st.SetupX0 = st.SetupY0 = 0;
  st.SetupX1 = w;
  st.SetupY1 = h;
  if (st.Scissored) {
    st.SetupX0 = std::min(st.SetupX0, st.ClipX0);
    st.SetupY0 = std::min(st.SetupY0, st.ClipY0);
  }
  st.VpX = 0;
  st.VpY = 0;
  st.VpW = float(w);
  st.VpH = float(h);

  static const D3DPRIMITIVETYPE kTypes[] = {D3DPT_POINTLIST,     D3DPT_LINELIST,     D3DPT_LINESTRIP,
                                            D3DPT_TRIANGLELIST, D3DPT_TRIANGLESTRIP, D3DPT_TRIANGLEFAN};
  const D3DPRIMITIVETYPE type = AIn.PickOf(kTypes);
  const UINT count = UINT(1 + AIn.Pick(5));
  // The draw reads exactly this many vertices. For a count of 3 that is 3 for points, 6 for a line
  // list, 4 for a line strip, 9 for a triangle list and 5 for a triangle strip or fan.
  const size_t vertices = type == D3DPT_POINTLIST ? count
                          : type == D3DPT_LINELIST ? count * 2
                          : type == D3DPT_LINESTRIP ? count + 1
                          : type == D3DPT_TRIANGLELIST ? count * 3
                                                       : count + 2;
  const bool clipSpace = AIn.Chance(4);
  const bool flat = AIn.Bool();
  // The vertices start as copies of this one. With flat set they keep its colour, which is the
  // constant-colour case the shortened paths serve; otherwise R and A get new values per vertex
  // while G and B stay equal.
  const TRasterVertex first{0, 0, 0, 1, float(AIn.Byte()), float(AIn.Byte()), float(AIn.Byte()), float(AIn.Byte()),
                            0, 0};
  std::vector<TRasterVertex> v(vertices, first);
  for (TRasterVertex &x : v) {
    if (clipSpace) {
      x.X = float(AIn.IntIn(-12, 12)) / 8.0f;
      x.Y = float(AIn.IntIn(-12, 12)) / 8.0f;
      // W may come out as 0 or negative, which puts a vertex on or behind the eye. Such primitives
      // have to be clipped before the division by W, or the screen position would be infinite or
      // mirrored.
      x.W = AIn.Chance(8) ? float(AIn.IntIn(-2, 2)) : 1.0f;
    } else {
      // Quarter-pixel positions that reach a few pixels past the target on each side, so edges
      // often run exactly through pixel corners and centres, where the fill rule decides who owns
      // a pixel.
      x.X = float(AIn.IntIn(-4, w + 4)) + float(AIn.Pick(4)) / 4.0f;
      x.Y = float(AIn.IntIn(-4, h + 4)) + float(AIn.Pick(4)) / 4.0f;
      x.W = 1.0f;
    }
    // Eighths from 0 to 1 leave nine possible depths, so equal depths are common and tell the
    // strict comparison functions from those that accept equality.
    x.Z = float(AIn.Pick(9)) / 8.0f;
    x.U = float(AIn.IntIn(-8, 8)) / 4.0f;
    x.V = float(AIn.IntIn(-8, 8)) / 4.0f;
    if (!flat) {
      x.R = float(AIn.Byte());
      x.A = float(AIn.Byte());
    }
  }
  TTrail::Note("RasterDraw " + std::to_string(type) + " x" + std::to_string(count) + " into " + std::to_string(w) +
               "x" + std::to_string(h) + " format " + std::to_string(format) + (depth ? " with depth" : "") +
               (clipSpace ? " clip space" : "") + (flat ? " flat" : ""));

  // Both runs go through this lambda with the same vertices and a fresh copy of the state, so
  // ReferencePath is the one setting that differs between them. The planes come from the caller,
  // and a draw changes its own set.
  auto draw = [&](bool AReference, std::vector<uint8_t> &AColour, std::vector<uint8_t> &ADepth,
                  std::vector<uint8_t> &AStencil) {
    TRasterTargets t;
    t.Color = TTargetView{AColour.data(), pitch, w, h, format};
    t.HasDepth = depth;
    if (depth) t.Depth = TDepthView{ADepth.data(), w * 4, AStencil.data(), w, w, h};
    TRasterState state = st;
    state.ReferencePath = AReference;
    RasterDraw(state, t, type, count, v, nullptr, clipSpace);
  };
  // Each run gets its own copy of the three planes. The originals stay as they were, because the
  // padding and clip checks below compare against the contents before the draw.
  std::vector<uint8_t> c1 = colour, d1 = depthBits, s1 = stencil, c2 = colour, d2 = depthBits, s2 = stencil;
  draw(false, c1, d1, s1);
  draw(true, c2, d2, s2);
  // The whole vectors are compared, padding included. The later checks on c1 therefore hold for c2
  // as well, and they catch what this one cannot: both paths making the same stray write.
  CALLFUZZ_RULE(c1 == c2 && d1 == d2 && s1 == s2,
                "the shortened paths left other bytes than the per-pixel pipeline");
  for (int32_t y = 0; y < h; ++y)
    CALLFUZZ_RULE(std::equal(c1.begin() + y * pitch + w * bpp, c1.begin() + (y + 1) * pitch,
                             colour.begin() + y * pitch + w * bpp),
                  "a draw wrote past a row's pixels");
  // Outside the clip rectangle nothing changes.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (x < st.ClipX0 || x >= st.ClipX1 || y < st.ClipY0 || y >= st.ClipY1)
        CALLFUZZ_RULE(std::memcmp(&c1[size_t(y) * pitch + size_t(x) * bpp], &colour[size_t(y) * pitch + size_t(x) * bpp],
                                  size_t(bpp)) == 0,
                      "a draw touched a pixel outside its clip rectangle");
}

// ---- The stand-in's own controls -----------------------------------------------------------------------------

// What the controls were set to by this input (each input starts from the defaults, and ends putting them back).
struct TControls {
  std::vector<SoftD3D9::TMonitor> Monitors;
  UINT TextureMem = 512u << 20;
  bool Ex = false;
  bool BitExact = false;
  int Sinks = 0;
  // Kept just to be compared with the back buffer of the Present that filled it in. No reference
  // is held, so it must not be used to reach the surface later.
  IDirect3DSurface9 *SinkBuffer = nullptr;
  HWND SinkWindow = nullptr;
  int Compiles = 0;
  // Set once a call has changed the video memory, so that the end of the input puts the default
  // back only when needed.
  bool VideoMemory = false;
  // The largest pool size so far in this input, starting from the pool's present size. Lowering
  // the size does not stop running workers, so their number is measured against this and not
  // against the latest setting.
  int MostThreads = SoftD3D9::TRenderPool::Threads();
};
// The sink and compiler callbacks reach the input's controls through this pointer. It refers to a
// local of LLVMFuzzerTestOneInput, so it is valid only during an input, and the sink has to be
// removed before it is cleared.
TControls *gControls = nullptr;

// The comparison goes by position, so the same monitors in another order count as a different
// list. The order matters because adapter i is checked against monitor i.
bool SameMonitors(const std::vector<SoftD3D9::TMonitor> &A, const std::vector<SoftD3D9::TMonitor> &B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (A[i].DeviceName != B[i].DeviceName || A[i].Left != B[i].Left || A[i].Top != B[i].Top ||
        A[i].Width != B[i].Width || A[i].Height != B[i].Height || A[i].Primary != B[i].Primary)
      return false;
  return true;
}

// The adapters of a new Direct3D object mirror the monitor list: one each, its size and its name (as far as
// the identifier's 32 bytes hold it).
void CheckAdapters(const std::vector<SoftD3D9::TMonitor> &AMonitors) {
  ZRPtr<IDirect3D9> d3d = ZRPtr<IDirect3D9>::Attach(Direct3DCreate9(D3D_SDK_VERSION));
  CALLFUZZ_RULE(d3d && d3d->GetAdapterCount() == AMonitors.size(),
                "the adapters are not one per monitor (" + std::to_string(AMonitors.size()) + ")");
  for (size_t i = 0; i < AMonitors.size(); ++i) {
    D3DDISPLAYMODE mode{};
    D3DADAPTER_IDENTIFIER9 id{};
    CALLFUZZ_RULE(d3d->GetAdapterDisplayMode(UINT(i), &mode) == D3D_OK && mode.Width == AMonitors[i].Width &&
                      mode.Height == AMonitors[i].Height,
                  "adapter " + std::to_string(i) + "'s mode is not its monitor's size");
    // c_str() ends the monitor's name at its first zero character, as a C string in the identifier
    // would, and substr leaves room for the terminator. A 40-character name is thus expected as
    // its first 31 characters.
    CALLFUZZ_RULE(d3d->GetAdapterIdentifier(UINT(i), 0, &id) == D3D_OK &&
                      std::string(id.DeviceName) ==
                          std::string(AMonitors[i].DeviceName.c_str()).substr(0, sizeof id.DeviceName - 1),
                  "adapter " + std::to_string(i) + "'s name is not its monitor's");
  }
  // The index one past the last must be refused. With an empty list that is index 0, so not even a
  // default adapter may answer.
  D3DDISPLAYMODE mode{};
  CALLFUZZ_RULE(d3d->GetAdapterDisplayMode(UINT(AMonitors.size()), &mode) == D3DERR_INVALIDCALL,
                "an adapter past the monitors answers");
}

// The band hook's fault: the band that throws (-1: none), and how many bands the scene ran.
std::atomic<int> gFaultBand{-1};
// Holds the highest band number seen plus one, not a tally of calls. It is atomic because bands
// may run on several threads at once.
std::atomic<int> gBandsSeen{0};

void BandHook(int ABand) {
  // An atomic maximum: a failed exchange reloads seen and the loop tests again. If band 7 has
  // stored 8, a late band 5 sees that 8 is not below 6 and leaves it alone.
  int seen = gBandsSeen.load();
  while (seen < ABand + 1 && !gBandsSeen.compare_exchange_weak(seen, ABand + 1)) {
  }
  // The throw comes after the count, so the failing band is itself included. If band 3 throws,
  // gBandsSeen is at least 4, and the caller can tell from fault < bands that the fault was
  // reached.
  if (ABand == gFaultBand.load()) throw std::runtime_error("band fault");
}

// One colour over the whole target, as a scene of one quad; the result of its EndScene. ABeforeEnd runs between
// the draw and the scene's end.
HRESULT QuadScene(IDirect3DDevice9 *ADevice, UINT AWidth, UINT AHeight, D3DCOLOR AColor,
                  const std::function<void()> &ABeforeEnd = nullptr) {
  struct TVertex {
    float X, Y, Z, W;
    D3DCOLOR Color;
  };
  const float w = float(AWidth), h = float(AHeight);
  // Two triangles sharing the diagonal from the top right to the bottom left corner. The positions
  // are already in pixels with W = 1, so no transform applies and each pixel of the target has to
  // be covered.
  const TVertex quad[6] = {{0, 0, 0, 1, AColor}, {w, 0, 0, 1, AColor}, {0, h, 0, 1, AColor},
                           {w, 0, 0, 1, AColor}, {w, h, 0, 1, AColor}, {0, h, 0, 1, AColor}};
  ADevice->BeginScene();
  ADevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  ADevice->SetTexture(0, nullptr);
  // Other calls share this device, so the states that could change or hide the colour are set here
  // each time: no blending, depth test, culling or lighting.
  ADevice->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  ADevice->SetRenderState(D3DRS_ZENABLE, FALSE);
  ADevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  ADevice->SetRenderState(D3DRS_LIGHTING, FALSE);
  // Selecting the first argument and making it the diffuse colour passes the vertex colour through
  // unchanged. The target must then hold exactly AColor, which ControlsCall compares pixel by
  // pixel.
  ADevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  ADevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  ADevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(TVertex));
  if (ABeforeEnd) ABeforeEnd();
  return ADevice->EndScene();
}

void ControlsCall(TChoices &AIn, TDeviceRig &R) {
  TControls &C = *gControls;
  IDirect3DDevice9 *dev = R.Dev.Get();
  switch (AIn.Pick(10)) {
  case 0: {
    // The monitor list: one added, one removed (any index), all put back, or a list of the input's.
    const int what = AIn.Pick(4);
    if (what == 0) {
      SoftD3D9::TMonitor m;
      m.DeviceName = AIn.Chance(2) ? "\\\\.\\DISPLAY" + std::to_string(AIn.Pick(10)) : AIn.Text(48);
      m.Left = AIn.Int();
      m.Top = AIn.Int();
      m.Width = AIn.Chance(4) ? AIn.U32() : uint32_t(AIn.IntIn(0, 4096));
      m.Height = AIn.Chance(4) ? AIn.U32() : uint32_t(AIn.IntIn(0, 4096));
      m.Primary = AIn.Bool();
      TTrail::Note("AddMonitor " + std::to_string(m.Width) + "x" + std::to_string(m.Height));
      // Caps the list at eight monitors, since CheckAdapters walks all of them. The monitor's
      // values have been drawn by then, so a refused addition uses up as much input as an accepted
      // one.
      if (C.Monitors.size() >= 8) break;
      SoftD3D9::AddMonitor(m);
      C.Monitors.push_back(m);
    } else if (what == 1) {
      // The narrow choice includes the index equal to the size, one past the last monitor; the
      // wide one may be far beyond it. On an empty list the narrow choice is 0, which must be
      // refused too.
      const size_t index = AIn.Chance(4) ? size_t(AIn.Size()) : size_t(AIn.Pick(int(C.Monitors.size()) + 1));
      TTrail::Note("RemoveMonitor " + std::to_string(index));
      const bool removed = SoftD3D9::RemoveMonitor(index);
      CALLFUZZ_RULE(removed == (index < C.Monitors.size()), "RemoveMonitor answers whether the index was a monitor's");
      if (removed) C.Monitors.erase(C.Monitors.begin() + std::ptrdiff_t(index));
    } else if (what == 2) {
      TTrail::Note("ResetMonitors");
      SoftD3D9::ResetMonitors();
      // The same single primary 3840x2160 monitor that LLVMFuzzerTestOneInput expects after a
      // reset, written out so that the reset is checked against fixed values.
      C.Monitors = {SoftD3D9::TMonitor{"\\\\.\\DISPLAY1", 0, 0, 3840, 2160, true}};
    } else {
      std::vector<SoftD3D9::TMonitor> list(size_t(AIn.Pick(4)));
      for (auto &m : list) m = SoftD3D9::TMonitor{AIn.Text(8), AIn.IntIn(-100, 100), 0, uint32_t(AIn.IntIn(1, 64)),
                                                  uint32_t(AIn.IntIn(1, 64)), AIn.Bool()};
      TTrail::Note("SetMonitors " + std::to_string(list.size()));
      SoftD3D9::SetMonitors(list);
      C.Monitors = list;
    }
    CALLFUZZ_RULE(SameMonitors(SoftD3D9::GetMonitors(), C.Monitors), "the monitor list is not what was set");
    CheckAdapters(C.Monitors);
    break;
  }
  case 1: {
    const UINT bytes = AIn.Chance(2) ? AIn.U32() : UINT(AIn.Pick(5)) << 20;
    TTrail::Note("SetAvailableTextureMem " + std::to_string(bytes));
    SoftD3D9::SetAvailableTextureMem(bytes);
    C.TextureMem = bytes;
    CALLFUZZ_RULE(dev->GetAvailableTextureMem() == bytes, "GetAvailableTextureMem is not what was set");
    break;
  }
  case 2: {
    // The 9Ex switch: Direct3DCreate9Ex answers while it is on; its device is reset like any (ResetEx).
    const bool on = AIn.Bool();
    TTrail::Note(std::string("SetDirect3D9ExAvailable ") + (on ? "on" : "off"));
    SoftD3D9::SetDirect3D9ExAvailable(on);
    C.Ex = on;
    CALLFUZZ_RULE(SoftD3D9::Direct3D9ExAvailable() == on, "the 9Ex switch does not read back");
    ZRPtr<IDirect3D9Ex> ex;
    const HRESULT hr = Direct3DCreate9Ex(D3D_SDK_VERSION, ex.ReleaseAndGetAddressOf());
    // A refusal has two parts: the error code and a pointer left null. With the switch on, success
    // likewise needs a real object besides the code.
    CALLFUZZ_RULE(on ? hr == D3D_OK && ex : hr == D3DERR_NOTAVAILABLE && !ex,
                  "Direct3DCreate9Ex does not follow the switch");
    // Without a monitor there is no adapter 0 to make a device on, so the device checks are
    // skipped.
    if (!ex || C.Monitors.empty()) break;
    D3DPRESENT_PARAMETERS pp = R.PP;
    ZRPtr<IDirect3DDevice9Ex> device;
    if (ex->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, nullptr,
                           device.ReleaseAndGetAddressOf()) != D3D_OK)
      break;
    CALLFUZZ_RULE(device->CheckDeviceState(nullptr) == D3D_OK, "a new device is not in a good state");
    const bool lose = AIn.Bool();
    if (lose) SoftD3D9::LoseDevice(device.Get());
    CALLFUZZ_RULE(device->CheckDeviceState(nullptr) == (lose ? D3DERR_DEVICELOST : D3D_OK),
                  "CheckDeviceState does not say whether the device is lost");
    // A surface in the default pool stops a reset, whatever its kind; let go, the reset takes.
    ZRPtr<IDirect3DSurface9> held;
    if (AIn.Bool())
      device->CreateRenderTarget(4, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, held.ReleaseAndGetAddressOf(),
                                 nullptr);
    // Starts again from the requested parameters, because the copy went through device creation
    // and may have been written to.
    pp = R.PP;
    pp.BackBufferWidth = UINT(AIn.IntIn(1, 64));
    pp.BackBufferHeight = UINT(AIn.IntIn(1, 64));
    const HRESULT reset = device->ResetEx(&pp, nullptr);
    if (held) {
      CALLFUZZ_RULE(FAILED(reset), "ResetEx took while a default-pool surface was held");
      // Assigning null drops the one reference to the render target, so nothing from the default
      // pool stands in the way and the same device must now accept the reset.
      held = nullptr;
      pp.BackBufferWidth = R.PP.BackBufferWidth;
      pp.BackBufferHeight = R.PP.BackBufferHeight;
      CALLFUZZ_RULE(device->ResetEx(&pp, nullptr) == D3D_OK, "ResetEx failed once nothing was held");
    } else if (pp.BackBufferWidth <= 64 && pp.BackBufferHeight <= 64) {
      CALLFUZZ_RULE(reset == D3D_OK, "ResetEx of a small back buffer failed");
      ZRPtr<IDirect3DSurface9> back;
      D3DSURFACE_DESC d{};
      CALLFUZZ_RULE(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf()) == D3D_OK &&
                        back->GetDesc(&d) == D3D_OK && d.Width == pp.BackBufferWidth &&
                        d.Height == pp.BackBufferHeight,
                    "the back buffer after ResetEx is not the size asked");
    }
    if (SUCCEEDED(device->CheckDeviceState(nullptr)))
      CALLFUZZ_RULE(device->TestCooperativeLevel() == D3D_OK, "a device in a good state is not cooperative");
    break;
  }
  case 3: {
    const bool on = AIn.Bool();
    const D3DTEXTUREFILTERTYPE filter = D3DTEXTUREFILTERTYPE(AIn.EnumValue(D3DTEXF_NONE, D3DTEXF_ANISOTROPIC));
    TTrail::Note(std::string("SetStretchBitExact ") + (on ? "on" : "off"));
    // The flags are read in three states: as earlier calls left the switch, as set now, and with
    // the opposite setting. The chosen setting is then put back, so C.BitExact stays true to the
    // switch.
    const int before = SoftD3D9::StretchSwsFlags(filter);
    SoftD3D9::SetStretchBitExact(on);
    C.BitExact = on;
    const int after = SoftD3D9::StretchSwsFlags(filter);
    SoftD3D9::SetStretchBitExact(!on);
    const int other = SoftD3D9::StretchSwsFlags(filter);
    SoftD3D9::SetStretchBitExact(on);
    // Bit-exact adds its flags and nothing else; the flags of the other setting are the plain ones plus those.
    const int on_ = on ? after : other, off = on ? other : after;
    // The bit-exact flags must contain the plain ones and at least one bit more. Reading again
    // after the switch went back and forth must give the first answer, and the flags from before
    // must match one of the two settings.
    CALLFUZZ_RULE((on_ & off) == off && on_ != off && SoftD3D9::StretchSwsFlags(filter) == after &&
                      (before == after || before == other),
                  "the bit-exact switch does not add its flags alone");
    break;
  }
  case 4: {
    // The presentation sink: each Present hands it the back buffer and the window (the device's for nil).
    const bool install = !AIn.Chance(4);
    TTrail::Note(std::string("SetPresentSink ") + (install ? "on" : "off"));
    // The sink captures nothing and writes through gControls, because it stays installed after
    // this case and a captured local would be gone by the next Present.
    SoftD3D9::SetPresentSink(dev, install ? SoftD3D9::TPresentSink([](IDirect3DSurface9 *ABack, HWND AWindow) {
      ++gControls->Sinks;
      gControls->SinkBuffer = ABack;
      gControls->SinkWindow = AWindow;
    })
                                          : SoftD3D9::TPresentSink());
    // Earlier calls may already have reached a sink, so the rules count from this value and not
    // from zero.
    const int sinks = C.Sinks;
    // A made-up handle between 0x1000 and 0x10FF, so it cannot be mistaken for null. Only its
    // value matters: the sink has to receive the same one.
    HWND window = AIn.Bool() ? reinterpret_cast<HWND>(uintptr_t(0x1000 + AIn.Byte())) : nullptr;
    const HRESULT hr = dev->Present(nullptr, nullptr, window, nullptr);
    if (FAILED(hr)) break;
    if (!install) {
      CALLFUZZ_RULE(C.Sinks == sinks, "a removed sink was called");
      break;
    }
    ZRPtr<IDirect3DSurface9> back;
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf());
    CALLFUZZ_RULE(C.Sinks == sinks + 1 && C.SinkBuffer == back.Get() &&
                      C.SinkWindow == (window ? window : R.PP.hDeviceWindow),
                  "Present did not hand the sink its back buffer and window once");
    break;
  }
  case 5: {
    // The video memory DirectDraw reports, or no DirectDraw at all.
    const DWORD total = AIn.Chance(2) ? AIn.U32() : DWORD(AIn.Pick(4)) << 20, free = AIn.Chance(2) ? total : AIn.U32();
    const bool available = !AIn.Chance(4);
    TTrail::Note("SetVideoMemory " + std::to_string(total) + " " + std::to_string(free) + (available ? "" : " none"));
    SoftD3D9::SetVideoMemory(total, free, available);
    // Noted before the checks and before the early break, so the default is restored at the end of
    // the input even after DirectDraw was switched off.
    C.VideoMemory = true;
    ZRPtr<IDirectDraw> dd;
    const HRESULT hr = DirectDrawCreate(nullptr, dd.ReleaseAndGetAddressOf(), nullptr);
    if (!available) {
      CALLFUZZ_RULE(FAILED(hr) && !dd, "DirectDraw was made without a display driver");
      break;
    }
    CALLFUZZ_RULE(hr == DD_OK && dd, "DirectDraw was not made");
    ZRPtr<IDirectDraw7> dd7 = dd.As<IDirectDraw7>();
    CALLFUZZ_RULE(dd7, "DirectDraw does not answer IDirectDraw7");
    DDSCAPS2 caps;
    caps.dwCaps = DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
    DWORD t = 0, f = 0;
    CALLFUZZ_RULE(dd7->GetAvailableVidMem(&caps, &t, &f) == DD_OK && t == total && f == free,
                  "GetAvailableVidMem is not what was set");
    break;
  }
  case 6: {
    // A texture saved as a file: only PNG is written, and the file holds the texture's first level (opaque
    // for a format without alpha); its description is the texture's.
    const UINT w = UINT(AIn.IntIn(1, 16)), h = UINT(AIn.IntIn(1, 16));
    if (w < 1 || h < 1 || w > 64 || h > 64) break;
    const D3DFORMAT format = AIn.Bool() ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    const D3DXIMAGE_FILEFORMAT kind = AIn.Chance(4) ? D3DXIMAGE_FILEFORMAT(AIn.Pick(6)) : D3DXIFF_PNG;
    TTrail::Note("D3DXSaveTextureToFileW " + std::to_string(w) + "x" + std::to_string(h) + " format " +
                 std::to_string(format) + " as " + std::to_string(kind));
    ZRPtr<IDirect3DTexture9> texture;
    CALLFUZZ_RULE(dev->CreateTexture(w, h, 1, 0, format, D3DPOOL_MANAGED, texture.ReleaseAndGetAddressOf(), nullptr) ==
                      D3D_OK,
                  "a small texture was not made");
    std::vector<uint32_t> pixels(size_t(w) * h);
    D3DLOCKED_RECT lr{};
    CALLFUZZ_RULE(texture->LockRect(0, &lr, nullptr, 0) == D3D_OK, "a new texture cannot be locked");
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x) {
        uint32_t &p = pixels[size_t(y) * w + x];
        // The raw value, with whatever its top byte holds, goes into the texture. For X8R8G8B8 the
        // expected pixel is made opaque only after the copy, so a saver that wrote the unused byte
        // as alpha would fail the comparison.
        p = AIn.U32();
        std::memcpy(static_cast<uint8_t *>(lr.pBits) + size_t(y) * size_t(lr.Pitch) + x * 4, &p, 4);
        if (format == D3DFMT_X8R8G8B8) p |= 0xFF000000u;
      }
    texture->UnlockRect(0);
    // The process id in the name keeps fuzzing processes that run side by side from overwriting
    // each other's file. Being static, the path is worked out once per process.
    static const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("korvane-d3d9-values-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "level0.png").string();
    // A file from an earlier call would let the description succeed even though nothing was saved
    // this time. Removing it first makes the result depend on this call alone.
    std::filesystem::remove(file);
    // Each byte becomes one UTF-16 unit, which keeps the path intact as long as it is plain ASCII.
    const std::u16string wide(file.begin(), file.end());
    const HRESULT hr = D3DXSaveTextureToFileW(wide.c_str(), kind, texture.Get(), nullptr);
    D3DXIMAGE_INFO info{};
    const HRESULT infoHr = D3DXGetImageInfoFromFileW(wide.c_str(), &info);
    if (kind != D3DXIFF_PNG) {
      CALLFUZZ_RULE(FAILED(hr) && FAILED(infoHr), "a texture was saved as another kind than PNG");
      break;
    }
    CALLFUZZ_RULE(hr == D3D_OK && infoHr == D3D_OK && info.Width == w && info.Height == h &&
                      info.ImageFileFormat == D3DXIFF_PNG && info.ResourceType == D3DRTYPE_TEXTURE,
                  "the saved file does not describe the texture");
    std::vector<uint8_t> bytes;
    {
      FILE *in = std::fopen(file.c_str(), "rb");
      CALLFUZZ_RULE(in, "the saved file cannot be opened");
      uint8_t b[4096];
      for (size_t n; (n = std::fread(b, 1, sizeof b, in)) > 0;) bytes.insert(bytes.end(), b, b + n);
      std::fclose(in);
    }
    WIC::TImage image;
    CALLFUZZ_RULE(WIC::DecodeImage(bytes.data(), bytes.size(), false, image) == D3D_OK && image.Pixels == pixels,
                  "the saved file does not hold the texture's pixels");
    std::filesystem::remove(file);
    CALLFUZZ_RULE(FAILED(D3DXGetImageInfoFromFileW(wide.c_str(), &info)) &&
                      FAILED(D3DXSaveTextureToFileW(wide.c_str(), D3DXIFF_PNG, nullptr, nullptr)),
                  "a missing file has a description, or a nil texture was saved");
    break;
  }
  case 7: {
    // A scene run in bands on the render pool, one band failing where the input says: the scene fails exactly
    // when that band ran, no worker beyond the pool's size runs, and the device goes on drawing.
    const int threads = 1 + AIn.Pick(4);
    const UINT w = UINT(8 + AIn.Pick(40)), h = UINT(16 + AIn.Pick(160));
    // No failing band, or one from 0 to 11. The number may be higher than the scene has bands, and
    // then the scene has to succeed.
    const int fault = AIn.Chance(4) ? -1 : AIn.Pick(12);
    TTrail::Note("a scene of " + std::to_string(w) + "x" + std::to_string(h) + " on " + std::to_string(threads) +
                 " threads, band " + std::to_string(fault) + " failing");
    SoftD3D9::TRenderPool::SetThreads(threads);
    // Every resource holds the device's shared state: the count is back once the scene's surfaces are gone.
    auto *device = dynamic_cast<SoftD3D9::TDevice *>(dev);
    CALLFUZZ_RULE(device, "the device is not the stand-in's");
    // This reference is a holder too. It is taken before the count below and still held at the
    // second count, so it adds one to both and cancels out.
    const SoftD3D9::TCoreRef core = device->CoreRef();
    const long holders = core.use_count();
    {
    // The inner block ends the life of the three surface pointers before the holders are counted
    // again. Counting inside it would find the scene's own surfaces.
    ZRPtr<IDirect3DSurface9> target, previous, copy;
    CALLFUZZ_RULE(dev->CreateRenderTarget(w, h, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                          target.ReleaseAndGetAddressOf(), nullptr) == D3D_OK &&
                      dev->GetRenderTarget(0, previous.ReleaseAndGetAddressOf()) == D3D_OK,
                  "a scene's target was not made");
    dev->SetRenderTarget(0, target.Get());
    // The fault and the counter are set before the hook goes in, so no band can see values left by
    // an earlier scene.
    gFaultBand = fault;
    gBandsSeen = 0;
    SoftD3D9::SetBandHook(&BandHook);
    const HRESULT failed = QuadScene(dev, w, h, D3DCOLOR_XRGB(AIn.Byte(), AIn.Byte(), AIn.Byte()));
    // The hook comes out before the second scene, which uses the same device and must run without
    // a fault.
    SoftD3D9::SetBandHook(nullptr);
    const int bands = gBandsSeen.load();
    // Workers once started stay until the last device goes: never more than the largest pool asked for.
    C.MostThreads = std::max(C.MostThreads, threads);
    // The calling thread counts as one of the pool's threads, so a pool of n has at most n - 1
    // workers. After a pool of 4, up to 3 may still run while the present size is 2.
    CALLFUZZ_RULE(SoftD3D9::TRenderPool::RunningWorkers() <= C.MostThreads - 1,
                  std::to_string(SoftD3D9::TRenderPool::RunningWorkers()) + " workers for pools of at most " +
                      std::to_string(C.MostThreads));
    // A fault at band 2 with 5 bands seen must fail the scene, while one at band 9 must go
    // unnoticed. If the hook was not called at all, bands is 0 and the scene has to succeed
    // whatever the fault.
    CALLFUZZ_RULE(failed == (fault >= 0 && fault < bands ? D3DERR_DRIVERINTERNALERROR : D3D_OK),
                  "the scene of " + std::to_string(bands) + " bands ended " + std::to_string(failed));
    const D3DCOLOR color = D3DCOLOR_XRGB(AIn.Byte(), AIn.Byte(), AIn.Byte());
    // The draw is kept for the pool's bands while the pool has more than one thread, and run by the scene's end,
    // which moves the target's content version on.
    auto *surface = dynamic_cast<SoftD3D9::TSurface *>(target.Get());
    // The kept scene must be empty first, also after a failed one. Otherwise the test of kept
    // below could see an old draw instead of the new one.
    CALLFUZZ_RULE(surface && core->Scene.Empty(), "the target is not the stand-in's, or a scene is left over");
    const uint64_t version = surface->Version();
    bool kept = false;
    // The callback looks between the draw and EndScene, the one moment when a kept draw is
    // visible; afterwards the scene must be empty again in either case.
    CALLFUZZ_RULE(QuadScene(dev, w, h, color, [&] { kept = !core->Scene.Empty(); }) == D3D_OK,
                  "the scene after a failed one failed");
    CALLFUZZ_RULE(kept == (threads > 1) && core->Scene.Empty() && surface->Version() > version,
                  std::string("the draw was ") + (kept ? "" : "not ") + "kept on a pool of " + std::to_string(threads) +
                      ", or the scene's end left it or did not move the target's version on");
    // Puts the earlier target back so that the device lets go of this one. While it was still
    // bound, its hold on the shared state would remain and the count after the block would not
    // match.
    dev->SetRenderTarget(0, previous.Get());
    // The target was made without the lockable flag, so its pixels are read through a copy in
    // system memory.
    CALLFUZZ_RULE(dev->CreateOffscreenPlainSurface(w, h, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                   copy.ReleaseAndGetAddressOf(), nullptr) == D3D_OK &&
                      dev->GetRenderTargetData(target.Get(), copy.Get()) == D3D_OK,
                  "the scene's target cannot be read back");
    D3DLOCKED_RECT lr{};
    CALLFUZZ_RULE(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK, "the copy cannot be locked");
    bool same = true;
    for (UINT y = 0; y < h && same; ++y)
      for (UINT x = 0; x < w && same; ++x) {
        uint32_t p;
        std::memcpy(&p, static_cast<const uint8_t *>(lr.pBits) + size_t(y) * size_t(lr.Pitch) + x * 4, 4);
        same = (p | 0xFF000000u) == color;
      }
    copy->UnlockRect();
    CALLFUZZ_RULE(same, "the quad after a failed scene does not cover its target");
    }
    CALLFUZZ_RULE(core.use_count() == holders, "the scene's surfaces left holders of the device's state (" +
                                                   std::to_string(core.use_count() - holders) + ")");
    SoftD3D9::TRenderPool::SetThreads(0);
    break;
  }
  default: {
    // The effect compiler: installed, creation answers what it answers for the device and file it was given;
    // removed, creation fails without messages.
    const bool install = AIn.Bool();
    const HRESULT answer = AIn.Chance(2) ? D3D_OK : E_FAIL;
    const std::u16string file = AIn.Chance(2) ? u"Sharpen.fx" : u"";
    TTrail::Note(std::string("SetEffectCompiler ") + (install ? "on" : "off"));
    IDirect3DDevice9 *seenDevice = nullptr;
    std::u16string seenFile;
    if (install)
      SoftD3D9::SetEffectCompiler([&, answer](IDirect3DDevice9 *ADevice, const std::u16string &AFile, ID3DXEffect **,
                                              ID3DXBuffer **) {
        ++gControls->Compiles;
        seenDevice = ADevice;
        seenFile = AFile;
        return answer;
      });
    else
      SoftD3D9::SetEffectCompiler(nullptr);
    const int compiles = C.Compiles;
    ID3DXEffect *effect = nullptr;
    ID3DXBuffer *messages = nullptr;
    const HRESULT hr = D3DXCreateEffectFromFileW(dev, reinterpret_cast<LPCWSTR>(file.c_str()), nullptr, nullptr, 0,
                                                 nullptr, &effect, &messages);
    // Whatever creation handed out is released here, before the rules can stop the run. After this
    // the pointers are compared with null and not used to reach the objects.
    if (effect) effect->Release();
    if (messages) messages->Release();
    SoftD3D9::SetEffectCompiler(nullptr);
    if (install) {
      CALLFUZZ_RULE(C.Compiles == compiles + 1 && seenDevice == dev && seenFile == file && hr == answer,
                    "the installed compiler was not asked once for the device and file, or not answered");
    } else {
      CALLFUZZ_RULE(C.Compiles == compiles && FAILED(hr) && !effect && !messages,
                    "creation without a compiler did not fail without messages");
    }
    break;
  }
  }
}

} // namespace

// Runs one input between two resets. The controls belong to the whole process, so they are set to
// their defaults first and put back at the end; in between, the calls share one device. The
// teardown order matters: sink, device, worker check, controls.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TChoices in(AData, ASize);
  // The trail is shared by the calls of an input, so it is emptied first and a failure then lists
  // just the calls that led to it.
  TTrail::Clear();
  // Every input starts from the controls' defaults.
  TControls controls;
  gControls = &controls;
  SoftD3D9::ResetMonitors();
  controls.Monitors = SoftD3D9::GetMonitors();
  CALLFUZZ_RULE(controls.Monitors.size() == 1 && controls.Monitors[0].Width == 3840 &&
                    controls.Monitors[0].Height == 2160 && controls.Monitors[0].Primary,
                "the default monitors are not one primary 3840x2160 monitor");
  SoftD3D9::SetAvailableTextureMem(controls.TextureMem);
  SoftD3D9::SetDirect3D9ExAvailable(false);
  SoftD3D9::SetStretchBitExact(false);
  TDeviceRig rig;
  rig.D3D = ZRPtr<IDirect3D9>::Attach(Direct3DCreate9(D3D_SDK_VERSION));
  rig.PP.BackBufferWidth = 40;
  rig.PP.BackBufferHeight = 30;
  rig.PP.BackBufferFormat = D3DFMT_X8R8G8B8;
  rig.PP.Windowed = TRUE;
  rig.PP.SwapEffect = D3DSWAPEFFECT_COPY;
  D3DPRESENT_PARAMETERS pp = rig.PP;
  if (!rig.D3D || rig.D3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                                        rig.Dev.ReleaseAndGetAddressOf()) != D3D_OK)
    CALLFUZZ_RULE(false, "no device");
  for (int calls = 0; calls < kMaxCalls && in.More(); ++calls) {
    switch (in.Pick(10)) {
    case 0: CodeCall(in); break;
    case 1: FixedCall(in); break;
    case 2: TaskMemoryCall(in); break;
    case 3: CatmullRomCall(in); break;
    case 4: TexelCall(in); break;
    case 5: SampleCall(in); break;
    case 6: SteppedSumCall(in); break;
    case 7: ControlsCall(in, rig); break;
    case 8: RasterCall(in); break;
    default: DeviceCall(in, rig); break;
    }
  }
  // The sink writes through gControls, so it is removed while the device and the controls both
  // still exist.
  SoftD3D9::SetPresentSink(rig.Dev.Get(), nullptr);
  // Assigning an empty rig releases the device and the Direct3D object now instead of at the end
  // of the function. The worker check that follows needs them gone.
  rig = TDeviceRig();
  // The pool's workers end with the last device.
  CALLFUZZ_RULE(SoftD3D9::TRenderPool::RunningWorkers() == 0, "render workers left once the input's devices went");
  SoftD3D9::ResetMonitors();
  SoftD3D9::SetAvailableTextureMem(512u << 20);
  SoftD3D9::SetDirect3D9ExAvailable(false);
  SoftD3D9::SetStretchBitExact(false);
  SoftD3D9::SetBandHook(nullptr);
  SoftD3D9::TRenderPool::SetThreads(0);
  if (controls.VideoMemory) SoftD3D9::SetVideoMemory(512u << 20, 512u << 20, true);
  // controls ends with this function, so the pointer is cleared instead of being left to refer to
  // a dead local.
  gControls = nullptr;
  return 0;
}
