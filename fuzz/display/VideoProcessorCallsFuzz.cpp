// The DXVA2 video processor on a video service the input describes: its devices (GUIDs repeated among them),
// their render targets, caps, filter and colour-control ranges, and which of the service's answers fail. The
// processor is made for any back-buffer and surface format (directly, or through the engine hook that makes a
// device's processor), its set-up held to a model of the candidate it must choose and the defaults it must
// read; then it blits any surfaces, rectangles and colour spaces, each blit's parameters seen by the service
// and held to the model, the stand-in's own stretch read back. Every service, processor and device reference
// is back once the processor is gone.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display/ZRDXVAVideoProcessor.h"
#include "fuzz/calls/CallFuzz.h"
#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/DXVA2.h"
#include "platform/d3d9/SoftD3D9.h"

using namespace callfuzz;
using SoftD3D9::TFakeVideoProcessorDevice;
using SoftD3D9::TFakeVideoService;

namespace {

// Bounds the processors made from one input; the blits on each are bounded separately, by the pick
// in the entry function.
constexpr int kMaxCalls = 48;
// The size of the back buffer and of the two render targets, and the bounds of the rectangles
// PickRect keeps inside a target.
constexpr int kTargetWidth = 16, kTargetHeight = 12;

const GUID kOtherDevice = TGUID::Parse("{6D1F0A2B-3C4D-4E5F-8A9B-0C1D2E3F4A5B}");
const GUID kGuids[] = {DXVA2_VideoProcProgressiveDevice, DXVA2_VideoProcBobDevice, DXVA2_VideoProcSoftwareDevice,
                       kOtherDevice};
// Device targets and odd back-buffer formats are picked from this one list, so a match between
// them comes up often enough for set-up to succeed.
const D3DFORMAT kFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_YUY2, D3DFMT_YV12,
                              D3DFMT_UNKNOWN};
const HRESULT kFailures[] = {E_FAIL, E_OUTOFMEMORY, E_INVALIDARG, D3DERR_INVALIDCALL};

// Picks S_OK unless the draw says fail. The model tests these answers with FAILED alone, so which
// failure code comes out makes no difference to the device it chooses.
HRESULT Result(TChoices &AIn, int AOneInFails) { return AIn.Chance(AOneInFails) ? AIn.PickOf(kFailures) : S_OK; }

// Four unrelated raw 32-bit values: the minimum may lie above the maximum and the default outside
// both. The model takes the default as it stands, so a processor that clamped it would be
// reported.
DXVA2_ValueRange Range(TChoices &AIn) {
  DXVA2_ValueRange r{};
  r.MinValue.ll = LONG(AIn.Int());
  r.MaxValue.ll = LONG(AIn.Int());
  r.DefaultValue.ll = LONG(AIn.Int());
  r.StepSize.ll = LONG(AIn.Int());
  return r;
}

// The service's processor devices, as the input describes them.
std::shared_ptr<TFakeVideoService> MakeService(TChoices &AIn) {
  auto service = std::make_shared<TFakeVideoService>();
  // A failure here means no device can be listed at all, so the model answers "not supported"
  // whatever devices follow.
  service->DeviceGuidsResult = Result(AIn, 12);
  const int devices = AIn.Pick(5);
  for (int i = 0; i < devices; ++i) {
    TFakeVideoProcessorDevice d;
    d.Guid = AIn.PickOf(kGuids);
    // Drops any formats a new device starts with. With 0 targets picked the device then writes no
    // format, and the model passes it over.
    d.RenderTargets.clear();
    const int targets = AIn.Pick(4);
    for (int t = 0; t < targets; ++t) d.RenderTargets.push_back(AIn.PickOf(kFormats));
    // The low four bits are the DXVA2 brightness, contrast, hue and saturation controls. The full
    // 32-bit draw adds bits outside these four, which must not affect the values read.
    d.Caps.ProcAmpControlCaps = AIn.Chance(4) ? AIn.U32() : AIn.Byte() & 0xF;
    const uint8_t ops = AIn.Byte();
    // YUV2RGB is set on every device because the model has no rule for one without it. The two low
    // bits of ops choose the filters: 1 gives noise only, 2 detail only, 3 both.
    d.Caps.VideoProcessorOperations = DXVA2_VideoProcess_YUV2RGB | (ops & 1 ? DXVA2_VideoProcess_NoiseFilter : 0) |
                                      (ops & 2 ? DXVA2_VideoProcess_DetailFilter : 0);
    d.Caps.DeviceCaps = AIn.U32();
    d.Caps.DeinterlaceTechnology = AIn.Byte();
    for (auto &r : d.ProcAmpRanges) r = Range(AIn);
    for (auto &r : d.FilterRanges) r = Range(AIn);
    d.RenderTargetsResult = Result(AIn, 8);
    d.CapsResult = Result(AIn, 8);
    d.ProcAmpResult = Result(AIn, 8);
    d.FilterResult = Result(AIn, 8);
    d.CreateResult = Result(AIn, 8);
    service->Devices.push_back(std::move(d));
  }
  return service;
}

// What set-up must end with: the device chosen (the first whose every answer succeeds and that writes the
// back-buffer format; the service answers a GUID that repeats with the first device of it), its caps, and
// the defaults of its colour controls and filters.
struct TModel {
  // False leaves every other field zero, and CheckSetUp then compares none of them.
  bool Supported = false;
  DXVA2_VideoProcessorCaps Caps{};
  DXVA2_ProcAmpValues ProcAmp{};
  // Luma level, threshold and radius, then the same three for chroma, in the order of the
  // service's filter ranges. All stay 0 when the device lacks the filter.
  std::array<DXVA2_Fixed32, 6> Noise{}, Detail{};
};

bool Writes(const TFakeVideoProcessorDevice &ADevice, D3DFORMAT AFormat) {
  for (D3DFORMAT f : ADevice.RenderTargets)
    if (f == AFormat) return true;
  return false;
}

// Works out the expected set-up from the service's description alone, without calling the service.
// Devices are tried in listed order with no preference among GUIDs. A failure while looking for a
// candidate moves on to the next device, but a failed colour-control read after the choice ends
// set-up as unsupported.
TModel SetUpModel(const TFakeVideoService *AService, bool AHasDevice, D3DFORMAT ABackBuffer) {
  TModel m;
  if (!AService || !AHasDevice || FAILED(AService->DeviceGuidsResult)) return m;
  const TFakeVideoProcessorDevice *chosen = nullptr;
  for (const auto &listed : AService->Devices) {
    const TFakeVideoProcessorDevice *d = &listed;
    // Finds the device that really answers for this GUID. With A (caps fail), A (good), B (good),
    // the second A resolves to the first and is rejected too, so B is chosen.
    for (const auto &first : AService->Devices)
      if (first.Guid == listed.Guid) {
        d = &first;
        break;
      }
    if (FAILED(d->RenderTargetsResult) || !Writes(*d, ABackBuffer) || FAILED(d->CapsResult)) continue;
    const bool noise = d->Caps.VideoProcessorOperations & DXVA2_VideoProcess_NoiseFilter;
    const bool detail = d->Caps.VideoProcessorOperations & DXVA2_VideoProcess_DetailFilter;
    // A failing filter query rejects the device only if it has one of the filters; otherwise the
    // query has nothing to read and its result is ignored.
    if ((noise || detail) && FAILED(d->FilterResult)) continue;
    if (FAILED(d->CreateResult)) continue;
    chosen = d;
    break;
  }
  if (!chosen) return m;
  const UINT caps[] = {DXVA2_ProcAmp_Brightness, DXVA2_ProcAmp_Contrast, DXVA2_ProcAmp_Hue, DXVA2_ProcAmp_Saturation};
  DXVA2_Fixed32 *values[] = {&m.ProcAmp.Brightness, &m.ProcAmp.Contrast, &m.ProcAmp.Hue, &m.ProcAmp.Saturation};
  for (int i = 0; i < 4; ++i) {
    // A control the device lacks stays 0 and its range is not asked for, so a failing
    // ProcAmpResult does no harm on a device with none of the four controls.
    if (!(chosen->Caps.ProcAmpControlCaps & caps[i])) continue;
    // By now the device is already chosen, so the search does not resume: the whole set-up counts
    // as failed. The fresh TModel also drops any values stored so far.
    if (FAILED(chosen->ProcAmpResult)) return TModel{};
    *values[i] = chosen->ProcAmpRanges[i].DefaultValue;
  }
  m.Supported = true;
  m.Caps = chosen->Caps;
  for (int i = 0; i < 6; ++i) {
    if (chosen->Caps.VideoProcessorOperations & DXVA2_VideoProcess_NoiseFilter)
      m.Noise[size_t(i)] = chosen->FilterRanges[i].DefaultValue;
    // The twelve filter ranges hold noise at 0 to 5 and detail at 6 to 11, so the detail chroma
    // level (i = 3) comes from range 9.
    if (chosen->Caps.VideoProcessorOperations & DXVA2_VideoProcess_DetailFilter)
      m.Detail[size_t(i)] = chosen->FilterRanges[6 + i].DefaultValue;
  }
  return m;
}

// Compares raw bytes, so padding counts as well as fields: both sides must have been zeroed or
// copied in the same way.
bool Same(const void *A, const void *B, size_t ASize) { return std::memcmp(A, B, ASize) == 0; }

std::string RectText(const RECT &R) {
  return std::to_string(R.left) + "," + std::to_string(R.top) + "," + std::to_string(R.right) + "," +
         std::to_string(R.bottom);
}

// What a blit leaves behind (and a blit that raised or was refused must leave as it was).
std::string BltState(const TZRDXVAVideoProcessor &P) {
  const auto &s = P.BltSample;
  const auto &b = P.BltParams;
  char text[160];
  // The casts give the variadic call the exact types that %u and %p expect; the format fields are
  // bit-fields and the source is a typed pointer.
  std::snprintf(text, sizeof text, " dest %u/%u sample %u/%u src %p", unsigned(b.DestFormat.NominalRange),
                unsigned(b.DestFormat.VideoTransferMatrix), unsigned(s.SampleFormat.NominalRange),
                unsigned(s.SampleFormat.VideoTransferMatrix), static_cast<void *>(s.SrcSurface));
  return "target " + RectText(b.TargetRect) + " src " + RectText(s.SrcRect) + " dst " + RectText(s.DstRect) + text;
}

// Must run before the first blit, because a blit with a colour space overwrites the target range
// checked at the end. Both ways of making a processor, directly and through the hook, are held to
// these same rules.
void CheckSetUp(const TZRDXVAVideoProcessor &P, const TModel &M, D3DFORMAT ABackBuffer, D3DFORMAT ASurface) {
  CALLFUZZ_RULE(P.IsSupported() == M.Supported, std::string("the processor is ") +
                                                    (P.IsSupported() ? "made" : "not made") + " against the model");
  // Holds for a processor that found no device too: it still reports the formats it was given.
  CALLFUZZ_RULE(P.BackBufferFormat() == ABackBuffer && P.SurfaceFormat() == ASurface,
                "the processor's formats are not those it was made for");
  if (!M.Supported) return;
  CALLFUZZ_RULE(Same(&P.ProcessorCaps(), &M.Caps, sizeof M.Caps), "the caps are not those of the device chosen");
  CALLFUZZ_RULE(Same(&P.ProcAmpValues(), &M.ProcAmp, sizeof M.ProcAmp),
                "the colour controls are not the chosen device's defaults (0 for a control it lacks)");
  CALLFUZZ_RULE(Same(P.NFilterValues().data(), M.Noise.data(), sizeof M.Noise),
                "the noise filter values are not the chosen device's defaults (0 without the filter)");
  CALLFUZZ_RULE(Same(P.DFilterValues().data(), M.Detail.data(), sizeof M.Detail),
                "the detail filter values are not the chosen device's defaults (0 without the filter)");
  // The blit state starts from what set-up read: opaque, the colour controls and filters as read, studio black.
  const auto &b = P.BltParams;
  CALLFUZZ_RULE(b.Alpha.Value == 1 && b.Alpha.Fraction == 0, "the blit is not opaque");
  CALLFUZZ_RULE(Same(&b.ProcAmpValues, &M.ProcAmp, sizeof M.ProcAmp), "the blit's colour controls are not those read");
  // Four of the twelve values are sampled, from both ends and the middle of the two arrays, so
  // that luma swapped with chroma, or noise with detail, shows up whenever the defaults differ.
  CALLFUZZ_RULE(b.NoiseFilterLuma.Level.ll == M.Noise[0].ll && b.NoiseFilterChroma.Radius.ll == M.Noise[5].ll &&
                    b.DetailFilterLuma.Threshold.ll == M.Detail[1].ll &&
                    b.DetailFilterChroma.Level.ll == M.Detail[3].ll,
                "the blit's filter values are not those read");
  // Each channel is 16 bits with the 8-bit value in its high byte: luma 16 becomes 0x1000, neutral
  // chroma 128 becomes 0x8000, and alpha is full.
  CALLFUZZ_RULE(b.BackgroundColor.Y == 0x1000 && b.BackgroundColor.Cb == 0x8000 && b.BackgroundColor.Cr == 0x8000 &&
                    b.BackgroundColor.Alpha == 0xFFFF,
                "the background is not studio black");
  CALLFUZZ_RULE(b.DestFormat.NominalRange == DXVA2_NominalRange_0_255 && P.BltSample.PlanarAlpha.Value == 255,
                "the blit's first target range or the sample's alpha");
}

// The surfaces a blit may name: nil, render targets of the back-buffer's format (one the size of the other,
// one smaller), and the two YUV picture formats.
struct TSurfaces {
  // Item 0 is never filled and serves as the nil surface. Items 1 and 2 have the same size and
  // format, which the pixel comparison in BlitCall relies on.
  ZRPtr<IDirect3DSurface9> Items[5];
  // Must equal the length of Items: BlitCall picks its indices below this count.
  static constexpr int kCount = 5;
};

TSurfaces MakeSurfaces(IDirect3DDevice9 *ADevice) {
  TSurfaces s;
  // The results of these creation calls are not looked at one by one; the loop at the end checks
  // the pointers instead.
  ADevice->CreateRenderTarget(kTargetWidth, kTargetHeight, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                              s.Items[1].ReleaseAndGetAddressOf(), nullptr);
  ADevice->CreateRenderTarget(kTargetWidth, kTargetHeight, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                              s.Items[2].ReleaseAndGetAddressOf(), nullptr);
  // Both sides are even because YUY2 and YV12 share chroma samples between neighbouring pixels.
  ADevice->CreateOffscreenPlainSurface(8, 6, D3DFMT_YUY2, D3DPOOL_DEFAULT, s.Items[3].ReleaseAndGetAddressOf(),
                                       nullptr);
  ADevice->CreateOffscreenPlainSurface(8, 6, D3DFMT_YV12, D3DPOOL_DEFAULT, s.Items[4].ReleaseAndGetAddressOf(),
                                       nullptr);
  // Starts at 1, since item 0 is meant to stay nil.
  for (int i = 1; i < TSurfaces::kCount; ++i) CALLFUZZ_RULE(s.Items[i], "a surface of the blits was not made");
  return s;
}

// No rectangle stands for the whole surface. Otherwise it is either one inside the target or four
// arbitrary numbers.
std::optional<TRect> PickRect(TChoices &AIn) {
  if (AIn.Chance(2)) return std::nullopt;
  if (AIn.Chance(2)) {
    const int32_t l = AIn.IntIn(0, kTargetWidth), t = AIn.IntIn(0, kTargetHeight);
    // Right and bottom are drawn from l and t upward, so the rectangle is never inverted, though
    // it may be empty, as with left and right both 5. The braces fix the order in which the input
    // is read.
    return TRect{l, t, AIn.IntIn(l, kTargetWidth), AIn.IntIn(t, kTargetHeight)};
  }
  // May be inverted, negative or far outside the surface; the blit state must still hold exactly
  // these numbers.
  return TRect{AIn.Int(), AIn.Int(), AIn.Int(), AIn.Int()};
}

// Needs a surface: BlitCall asks only after it has dealt with nil ones. If the description cannot
// be read, the zeroed structure gives an empty rectangle.
RECT WholeOf(IDirect3DSurface9 *ASurface) {
  D3DSURFACE_DESC d{};
  ASurface->GetDesc(&d);
  return RECT{0, 0, LONG(d.Width), LONG(d.Height)};
}

// The colours of a render target's pixels, row by row; empty when they cannot be read.
std::vector<uint32_t> ReadPixels(IDirect3DDevice9 *ADevice, IDirect3DSurface9 *ASurface) {
  D3DSURFACE_DESC d{};
  // The render targets were made without the lockable flag, so their pixels are read through a
  // system-memory surface of the same size and format, as GetRenderTargetData requires.
  ZRPtr<IDirect3DSurface9> copy;
  D3DLOCKED_RECT lock{};
  if (FAILED(ASurface->GetDesc(&d)) ||
      FAILED(ADevice->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM,
                                                  copy.ReleaseAndGetAddressOf(), nullptr)) ||
      FAILED(ADevice->GetRenderTargetData(ASurface, copy.Get())) ||
      FAILED(copy->LockRect(&lock, nullptr, D3DLOCK_READONLY)))
    return {};
  std::vector<uint32_t> r;
  for (UINT y = 0; y < d.Height; ++y) {
    // Pitch counts bytes and may exceed the width times four, so the row is found through a byte
    // pointer before it is read as 32-bit pixels. Only surfaces of a 32-bit format may be passed
    // in.
    const auto *row = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(lock.pBits) + y * lock.Pitch);
    // The top byte of an X8R8G8B8 pixel has no defined content, so it is masked off before any
    // comparison.
    for (UINT x = 0; x < d.Width; ++x) r.push_back(row[x] & 0xFFFFFF);
  }
  copy->UnlockRect();
  return r;
}

// What the service's blit handler saw of the last blit and answers to the next.
struct TSeen {
  // Runs on over all the blits of one processor, so a check compares it with the count taken just
  // before the blit.
  int Calls = 0;
  IDirect3DSurface9 *Target = nullptr;
  DXVA2_VideoProcessBltParams Params{};
  DXVA2_VideoSample Sample{};
  HRESULT Answer = S_OK;
  // This and Answer are rewritten only when a blit uses the handler; after any other blit they
  // still hold old values.
  bool Raise = false;
};

void BlitCall(TChoices &AIn, TZRDXVAVideoProcessor &P, TFakeVideoService *AService, IDirect3DDevice9 *ADevice,
              const TSurfaces &S, TSeen &ASeen) {
  const int source = AIn.Pick(TSurfaces::kCount), dest = AIn.Pick(TSurfaces::kCount);
  IDirect3DSurface9 *src = S.Items[source].Get(), *dst = S.Items[dest].Get();
  const std::optional<TRect> srcRect = PickRect(AIn), dstRect = PickRect(AIn);
  std::optional<TZRDXVAColorSpaceData> space;
  if (AIn.Bool()) {
    space.emplace();
    // Small values are the usual case. A full 32-bit one tests that just the low three bits reach
    // the blit state: 10 must arrive as 2.
    space->InputRange = AIn.Chance(4) ? AIn.U32() : AIn.Pick(3);
    space->InputTransferMatrix = AIn.Chance(4) ? AIn.U32() : AIn.Pick(4);
    space->OutputRange = AIn.Chance(4) ? AIn.U32() : AIn.Pick(3);
    space->OutputTransferMatrix = AIn.Chance(4) ? AIn.U32() : AIn.Pick(4);
  }
  // The service's handler, or the stand-in's own stretch (then a copy between the two like targets is read back).
  const bool handler = AService && AIn.Chance(3) != 0;
  if (AService) {
    if (handler) {
      ASeen.Answer = AIn.Chance(4) ? AIn.PickOf(kFailures) : S_OK;
      ASeen.Raise = AIn.Chance(16);
      // The handler keeps a reference to ASeen, which belongs to the caller, so it is taken off
      // the service again right after the blit.
      AService->OnBlt = [&ASeen](IDirect3DSurface9 *ATarget, const DXVA2_VideoProcessBltParams &AParams,
                                 const DXVA2_VideoSample &ASample) {
        // Counted before the possible raise, so a call that raises is counted as well.
        ++ASeen.Calls;
        ASeen.Target = ATarget;
        ASeen.Params = AParams;
        ASeen.Sample = ASample;
        if (ASeen.Raise && !gQuiet) throw TDeedRaise();
        return ASeen.Answer;
      };
    } else {
      AService->OnBlt = nullptr;
    }
  }
  // Pixels are compared only for a whole-surface blit from target 1 to target 2, where a correct
  // stretch is a plain copy.
  const bool copyLike = !handler && source == 1 && dest == 2 && !srcRect && !dstRect;
  if (copyLike) {
    ADevice->ColorFill(src, nullptr, D3DCOLOR_XRGB(AIn.Byte(), AIn.Byte(), AIn.Byte()));
    const RECT part{AIn.Pick(kTargetWidth), AIn.Pick(kTargetHeight), kTargetWidth, kTargetHeight};
    // A second colour from a picked corner to the bottom right makes a shifted or partial copy
    // visible. Corner 4,3 recolours 12 by 9 pixels; the corner lies inside the target, so the part
    // is never empty.
    ADevice->ColorFill(src, &part, D3DCOLOR_XRGB(AIn.Byte(), AIn.Byte(), AIn.Byte()));
    // Gives the destination a known colour of its own, so that a blit which reports success but
    // writes nothing is noticed when the source differs.
    ADevice->ColorFill(dst, nullptr, D3DCOLOR_XRGB(1, 2, 3));
  }

  const std::string before = BltState(P);
  // The service's counter is cumulative too, so the checks below look at its growth over this one
  // blit.
  const int blitsBefore = AService ? AService->Blits : 0;
  const int seenBefore = ASeen.Calls;
  TTrail::Note("ProcessBlt source " + std::to_string(source) + " dest " + std::to_string(dest) +
               (srcRect ? " source rect" : "") + (dstRect ? " dest rect" : "") + (space ? " colour space" : "") +
               (handler ? " handler" : ""));
  HRESULT hr = S_OK;
  // The handler test is needed because ASeen.Raise may be left over from an earlier blit.
  const bool mayRaise = handler && ASeen.Raise;
  const TOutcome r = Checked(AIn, "ProcessBlt", EitherIf(mayRaise), [&] { return BltState(P); }, [&] {
    hr = P.ProcessBlt(src, srcRect ? &*srcRect : nullptr, dst, dstRect ? &*dstRect : nullptr,
                      space ? &*space : nullptr);
  });
  // Done before the early return, so the handler is removed after a blit that raised as well.
  if (AService) AService->OnBlt = nullptr;
  // The call gave no result in this case: hr still holds its initial S_OK and must not be judged.
  if (r.Raised) return;

  // Comes before the test for a processor: a nil surface gives S_FALSE even when no processor was
  // made. S_FALSE is a success code, so it is compared exactly.
  if (!src || !dst) {
    CALLFUZZ_RULE(hr == S_FALSE && BltState(P) == before, "a blit without a surface is not S_FALSE or "
                                                                    "changed the blit state");
    return;
  }
  // The state every blit with two surfaces sets, whether or not the processor exists.
  const RECT target = dstRect ? RECT(*dstRect) : WholeOf(dst);
  const RECT from = srcRect ? RECT(*srcRect) : WholeOf(src);
  const auto &b = P.BltParams;
  const auto &s = P.BltSample;
  CALLFUZZ_RULE(Same(&b.TargetRect, &target, sizeof target) && Same(&s.DstRect, &target, sizeof target) &&
                    Same(&s.SrcRect, &from, sizeof from) && s.SrcSurface == src,
                "the blit's rectangles or source are not those given (the whole surface for nil)");
  // Each value is stored in a three-bit field of the DXVA2 format, hence the mask of 7. Without a
  // colour space nothing is demanded of these fields here.
  if (space) {
    CALLFUZZ_RULE(b.DestFormat.NominalRange == (space->OutputRange & 7) &&
                      b.DestFormat.VideoTransferMatrix == (space->OutputTransferMatrix & 7) &&
                      s.SampleFormat.NominalRange == (space->InputRange & 7) &&
                      s.SampleFormat.VideoTransferMatrix == (space->InputTransferMatrix & 7),
                  "the blit's colour space is not the one given");
  }
  if (!P.IsSupported()) {
    CALLFUZZ_RULE(hr == D3DERR_INVALIDCALL, "a blit without a processor does not fail");
    // The result alone would not show a call that got through and failed there, so the service's
    // counter is checked as well.
    CALLFUZZ_RULE(!AService || AService->Blits == blitsBefore, "a blit without a processor reached the service");
    return;
  }
  // AService cannot be nil here: the model supports a processor only with a service, and
  // CheckSetUp has held this processor to the model.
  CALLFUZZ_RULE(AService->Blits == blitsBefore + 1, "a blit did not reach the processor once");
  if (handler) {
    // The service's failure codes must come back unchanged. The state rules above have already
    // been applied, so a blit the service refuses still has to record its rectangles and source.
    CALLFUZZ_RULE(ASeen.Calls == seenBefore + 1 && hr == ASeen.Answer, "the blit's result is not the processor's");
    const DXVA2_VideoSample &seen = ASeen.Sample;
    // The parameters are compared whole, the sample only in the fields named here.
    CALLFUZZ_RULE(ASeen.Target == dst && Same(&ASeen.Params, &b, sizeof b) && seen.SrcSurface == s.SrcSurface &&
                      Same(&seen.SrcRect, &s.SrcRect, sizeof s.SrcRect) &&
                      Same(&seen.DstRect, &s.DstRect, sizeof s.DstRect) &&
                      seen.SampleFormat.value == s.SampleFormat.value && seen.PlanarAlpha.ll == s.PlanarAlpha.ll,
                  "the processor did not get the blit state");
    return;
  }
  if (copyLike) {
    // The stand-in's stretch between two targets of one size and format copies every pixel.
    CALLFUZZ_RULE(hr == D3D_OK, "the stretch between like targets failed");
    CALLFUZZ_RULE(ReadPixels(ADevice, dst) == ReadPixels(ADevice, src), "the stretch did not copy the target");
  }
}

// Call it only after the processor is destroyed and the fake service uninstalled. The caller's own
// pointer is then the single remaining holder, so a use count of 1 is the balanced state.
void CheckBalance(IDirect3DDevice9 *ADevice, int32_t ADeviceRefs, const std::shared_ptr<TFakeVideoService> &AService) {
  CALLFUZZ_RULE(!AService || AService.use_count() == 1,
                "the video service is still held once the processor is gone (" +
                    std::to_string(AService.use_count() - 1) + " holders)");
  // AddRef followed by Release leaves the count unchanged and is a way to read it, since Release
  // returns the new count.
  ADevice->AddRef();
  CALLFUZZ_RULE(ADevice->Release() == ADeviceRefs, "the device's references are not back once the processor is gone");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TChoices in(AData, ASize);
  TTrail::Clear();
  // Attach takes over the reference Direct3DCreate9 returns, so no extra one is left to release.
  ZRPtr<IDirect3D9> d3d = ZRPtr<IDirect3D9>::Attach(Direct3DCreate9(D3D_SDK_VERSION));
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = kTargetWidth;
  pp.BackBufferHeight = kTargetHeight;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  ZRPtr<IDirect3DDevice9> device;
  CALLFUZZ_RULE(d3d && d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                                         device.ReleaseAndGetAddressOf()) == D3D_OK,
                "no device");
  // Made before the reference count is taken, so whatever references the surfaces hold on the
  // device belong to the baseline.
  const TSurfaces surfaces = MakeSurfaces(device.Get());
  device->AddRef();
  const int32_t deviceRefs = device->Release();

  for (int calls = 0; calls < kMaxCalls && in.More(); ++calls) {
    // One processor's life: a service (or none, as in production), set-up, blits, the end.
    std::shared_ptr<TFakeVideoService> service = in.Chance(8) ? nullptr : MakeService(in);
    // Must come before the processor is made, since set-up finds its devices through the installed
    // service. A nil service is installed too, which clears any earlier one.
    SoftD3D9::SetFakeVideoService(service);
    const D3DFORMAT backBuffer = in.Chance(4) ? in.PickOf(kFormats) : D3DFMT_X8R8G8B8;
    const D3DFORMAT surface = in.Chance(4) ? in.PickOf(kFormats) : in.Bool() ? D3DFMT_YV12 : D3DFMT_YUY2;
    const bool nilDevice = in.Chance(16);
    const bool throughHook = in.Chance(4);
    // Computed from the description before any processor exists, so nothing the processor does can
    // influence what is expected of it.
    const TModel model = SetUpModel(service.get(), !nilDevice, backBuffer);
    TTrail::Note(std::string(throughHook ? "the engine hook makes" : "make") + " a processor, back buffer " +
                 std::to_string(backBuffer) + ", surface " + std::to_string(surface) +
                 (service ? ", " + std::to_string(service->Devices.size()) + " service devices" : ", no service") +
                 (nilDevice ? ", nil device" : ""));
    std::unique_ptr<TZRDXVAVideoProcessor> processor;
    IDirect3DDevice9 *on = nilDevice ? nullptr : device.Get();
    if (throughHook) {
      // The device's hook makes a processor only where one is supported and frees the others at once.
      InitZRDXVAVideoProcessorUnit();
      const TZRDirectXHooks hooks = GetDirectXHooks();
      TZRDXVAVideoProcessor *made = nullptr;
      const TOutcome r = Expected(in, "the hook's CreateVideoProcessor", TExpect::Takes,
                                  [&] { made = hooks.CreateVideoProcessor(on, backBuffer, surface); });
      if (!r.Raised) {
        // Unlike the constructor, which yields an object even when unsupported, the hook must
        // answer nil in that case.
        CALLFUZZ_RULE((made != nullptr) == model.Supported, "the hook answers a processor exactly when one is made");
        if (made) {
          CheckSetUp(*made, model, backBuffer, surface);
          // Freed through the same set of hooks that made it, and before the balance check, which
          // expects its references to be gone.
          hooks.FreeVideoProcessor(made);
        }
      }
      SoftD3D9::SetFakeVideoService(nullptr);
      CheckBalance(device.Get(), deviceRefs, service);
      continue;
    }
    const TOutcome made = Expected(in, "TZRDXVAVideoProcessor", TExpect::Takes, [&] {
      processor = std::make_unique<TZRDXVAVideoProcessor>(on, backBuffer, surface);
    });
    if (!made.Raised) {
      CheckSetUp(*processor, model, backBuffer, surface);
      // Lives as long as this processor's blits, so its call count and last answers carry from one
      // blit to the next.
      TSeen seen;
      const int blits = in.Pick(6);
      for (int i = 0; i < blits && in.More(); ++i) {
        BlitCall(in, *processor, service.get(), device.Get(), surfaces, seen);
        // A blit changes the blit state only: what set-up read stays.
        CALLFUZZ_RULE(processor->IsSupported() == model.Supported &&
                          (!model.Supported ||
                           Same(&processor->ProcAmpValues(), &model.ProcAmp, sizeof model.ProcAmp)),
                      "a blit changed what set-up read");
      }
      TTrail::Note("~TZRDXVAVideoProcessor");
      // Destroyed explicitly here, because the balance check below runs while the pointer is still
      // in scope.
      processor.reset();
    }
    SoftD3D9::SetFakeVideoService(nullptr);
    // Also reached when the constructor raised: a set-up cut short must give back its references
    // too.
    CheckBalance(device.Get(), deviceRefs, service);
  }
  return 0;
}
