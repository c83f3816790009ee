// The calls of the video units in any order: images (every method of IZRImage, the creation functions, the
// converting constructors, hardware pictures on a small software device, pictures parked in a memory-mapped
// store), ffmpeg frames made and refilled by AllocAVFrame, and the pixel-format maps, with nil and edge values,
// a failed allocation per call, a device copy provider that does what the input says, and device loss. Beside
// them, hardware decoding's policy against a model of its switches, log, driver date and version, with a display
// side that reports what the input says and a stand-in decoder device; the management unit's start and queries;
// software frames copied into device surfaces; ffmpeg's error codes and codec lock; and filter graphs that turn
// pictures (a graph of the input's own told which filters to want, and the turn of one picture by a graph of its
// own), each picture they give compared with its source turned sample by sample.
//
// Rules after every call: no sanitizer report; an image's answers agree with its frame (sizes, line sizes, codes,
// the bytes its size counts are there to read); a frame AllocAVFrame filled has every byte of the size it was
// asked for; a call that raises (a refusal or a failed allocation) leaves its image as it was; a parked picture
// gives back the bytes it was parked with.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/calls/CallFuzz.h"
#include "platform/d3d9/SoftD3D9.h"
#include "runtime/UTCTime.h"
#include "video/ZRAVCodec.h"
#include "video/ZRAVFilterGraph.h"
#include "video/ZRGPUSupport.h"
#include "video/ZRImage.h"
#include "video/ZRMMFContainer.h"
#include "video/ZRVideoCodec.h"
#include "video/ZRWMIAccess.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

using namespace callfuzz;

namespace {

constexpr int kImages = 4;
constexpr int kFrames = 3;
// Pictures beyond this many pixels are not written to files (the encoders would spend the time budget).
constexpr int64_t kMaxSavedPixels = 1 << 16;

std::filesystem::path gDir;

// ---- The software device of hardware pictures ------------------------------------------------------------------

ZRPtr<IDirect3DDevice9> &Device() {
  static ZRPtr<IDirect3DDevice9> device;
  return device;
}

// The small windowed back buffer the device is made and reset with.
D3DPRESENT_PARAMETERS SmallPresentation() {
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 16;
  pp.BackBufferHeight = 16;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  return pp;
}

ZRPtr<IDirect3DDevice9> MakeDevice() {
  ZRPtr<IDirect3D9> d3d = ZRPtr<IDirect3D9>::Attach(Direct3DCreate9(D3D_SDK_VERSION));
  D3DPRESENT_PARAMETERS pp = SmallPresentation();
  ZRPtr<IDirect3DDevice9> device;
  if (!d3d || d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MULTITHREADED, &pp,
                                device.ReleaseAndGetAddressOf()) != D3D_OK) {
    std::fprintf(stderr, "video calls fuzz: no device\n");
    std::abort();
  }
  return device;
}

void ReleaseSurface(void *AOpaque, uint8_t *) { static_cast<IDirect3DSurface9 *>(AOpaque)->Release(); }

// A hardware frame as a decoder hands it out: its fourth data pointer is the surface, its buffer holds a
// reference on it. The frame's sides may differ from the surface's, as a decoder's pool of aligned surfaces
// gives them.
AVFrame *HardwareFrame(IDirect3DSurface9 *ASurface, int32_t AWidth, int32_t AHeight) {
  AVFrame *f = av_frame_alloc();
  if (!f) return nullptr;
  f->width = AWidth;
  f->height = AHeight;
  f->format = AV_PIX_FMT_DXVA2_VLD;
  ASurface->AddRef();
  f->buf[0] = av_buffer_create(nullptr, 0, &ReleaseSurface, ASurface, 0);
  if (!f->buf[0]) {
    ASurface->Release();
    av_frame_free(&f);
    return nullptr;
  }
  f->data[3] = reinterpret_cast<uint8_t *>(ASurface);
  return f;
}

// ---- What the fuzzer holds ---------------------------------------------------------------------------------------

struct TParked {
  uint64_t Hash = 0; // of the picture's bytes when it was parked
  int32_t Width = 0, Height = 0;
  TZRPixelFormat Code = zrpfNone;
  uint32_t Offset = 0, Stored = 0; // where the store keeps its bytes
  bool Overwritten = false;        // a write after the write offset was set back went over them
  // What the picture answered when it was parked: its size, line size and sample layout.
  int32_t Size = 0, Pitch = 0, SampleSize = 0, SampleWidth = 0;
};

// What the program wrote into the store itself, to read back.
struct TWritten {
  uint32_t Position = 0;
  std::vector<uint8_t> Bytes;
};
// A view the store gave out and the program has not unmapped.
struct TView {
  uint8_t *Data = nullptr;
  uint32_t Position = 0, Count = 0;
};

// ---- Hardware decoding: the policy, the display side, the format choice and the management queries ----------------

// What the display engine tells hardware decoding, as the input sets it: its image formats, and what it answers
// for an adapter's decoder device (nil, a raise, the stand-in device, or an interface that is no device).
struct TGPUSide {
  TZRPixelFormat Image = zrpfNone, HW = zrpfNone;
  int Device = 0;
};
TGPUSide gSide;

// A hardware decoder device without hardware: it takes the H.264 and HEVC formats at code 9 and has no ffmpeg
// device context.
class TStandInDevice : public TZRGPUDecoderDevice {
public:
  TStandInDevice() {
    FDeviceType = AV_HWDEVICE_TYPE_VAAPI;
    FPixelFormat = zrpfNV12;
    FSupportedFormats = {vfZRLibH264, vfH264, vfHEVC};
  }
  void CreateDevice(int32_t, IDirect3D9 *, IDirect3DDevice9 *) override {}
  void ReleaseDeviceObjects(AVBufferRef *) override {}
};

ZRPtr<IZRGPUDecoderDevice> &StandIn() {
  static ZRPtr<IZRGPUDecoderDevice> device(static_cast<IZRGPUDecoderDevice *>(new TStandInDevice()));
  return device;
}

ZRPtr<IInterface> SideDevice(int32_t) {
  switch (gSide.Device) {
  case 1: throw Exception("no device for the adapter");
  case 2: return ZRPtr<IInterface>(static_cast<IInterface *>(StandIn().Get()));
  case 3: return ZRPtr<IInterface>(NewZRData());
  default: return nullptr;
  }
}

// The model of the policy's state.
struct TGPUModel {
  bool Enabled = false, Present = false, UseGPU = false, Usable = true;
  TDateTime Date = 0;
  std::string Version;
  bool LogKept = true; // between Init and Done
  std::vector<std::string> Log;
  int WMIInits = 0;       // the input's unit starts not yet ended
  bool WMIInstance = false;
};
// Whether the process had the management unit started before any input (then the input's starts change nothing).
bool gWMIStartedBefore = false;

TZRPixelFormat ModelSoftwareFormat() {
  return gSide.Image == zrpfYV12 || gSide.Image == zrpfYUY2 || gSide.Image == zrpfBGRX ? gSide.Image : zrpfYV12;
}

// Days from 1899-12-30 of a civil date.
int64_t ModelDays(int y, int m, int d) {
  return int64_t(std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(unsigned(m)) / std::chrono::day(unsigned(d)))
                     .time_since_epoch()
                     .count()) +
         25569;
}

// A management date-time text and what it names: a date and time, or (damaged) nothing, 0.
std::pair<std::string, TDateTime> DateText(TChoices &AIn) {
  int y = AIn.Chance(4) ? AIn.Pick(10000) : 1990 + AIn.Pick(60), mo = 1 + AIn.Pick(12), d = 1 + AIn.Pick(31);
  int h = AIn.Pick(24), mi = AIn.Pick(60), s = AIn.Pick(60), micro = AIn.Pick(1000000);
  const int damage = AIn.Pick(10);
  if (damage == 1) mo = AIn.Chance(2) ? 0 : 13;
  if (damage == 2) h = 24;
  if (damage == 3) mi = 60;
  char text[64];
  std::snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d.%06d+060", y, mo, d, h, mi, s, micro);
  std::string t = text;
  static constexpr char kDamage[] = {'x', ' ', '-', '\0'};
  if (damage == 4) {
    const size_t at = size_t(AIn.Pick(14));
    t[at] = AIn.PickOf(kDamage);
  }
  if (damage == 5) t[15 + size_t(AIn.Pick(6))] = 'x'; // a fraction of other than six digits
  if (damage == 6) t.resize(size_t(AIn.Pick(14)));     // cut inside the date and time
  if (damage == 7) {                                   // no fraction at all
    t.resize(14);
    micro = 0;
  }
  const bool valid = damage == 0 || damage >= 7 ? std::chrono::year_month_day(std::chrono::year(y) /
                                                      std::chrono::month(unsigned(mo)) / std::chrono::day(unsigned(d)))
                                                      .ok()
                                                : false;
  if (!valid) return {t, 0};
  return {t, double(ModelDays(y, mo, d)) + (h * 3600.0 + mi * 60.0 + s + micro / 1e6) / 86400.0};
}

void CheckPolicy(const TGPUModel &M) {
  CALLFUZZ_RULE(TZRGPUSupport::Enabled.load() == M.Enabled && TZRGPUSupport::GPUPresent.load() == M.Present &&
                    TZRGPUSupport::UseGPU.load() == M.UseGPU && TZRGPUSupport::GPUUsable.load() == M.Usable,
                "the policy's switches are what was set");
  const TDateTime date = TZRGPUSupport::DriverDate.load();
  CALLFUZZ_RULE(date == M.Date || (std::isnan(date) && std::isnan(M.Date)), "the driver date is what the controllers said");
  CALLFUZZ_RULE(TZRGPUSupport::DriverVersion() == M.Version, "the driver version is what was set");
  CALLFUZZ_RULE(TZRGPUSupport::GetLog() == M.Log, "the log holds the lines logged since Init");
}

struct TWorld {
  ZRPtr<IZRImage> Images[kImages];
  TParked Parked[kImages]; // for slots that hold a parked picture
  AVFrame *Frames[kFrames] = {};
  ZRPtr<IZRMem> Mem;
  SwsContext *Scaler = nullptr;
  ZRPtr<IZRMMFContainer> Store;
  // The store's model: its size, where the next write goes and what the program wrote.
  int64_t StoreSize = 0, WriteOffset = 0;
  std::vector<TWritten> Written;
  std::vector<TView> Views;
  TGPUModel GPU;
  // A filter graph of the input's own, and the filters it was told to want.
  TZRAVFilterGraph Graph;
  TZRAVFilterGraph::TConfig Wanted;

  ~TWorld() {
    for (const TView &v : Views) Store->UnMap(v.Data);
    for (AVFrame *&f : Frames) av_frame_free(&f);
    sws_freeContext(Scaler);
  }
};

TWorld *gWorld = nullptr;

bool IsParked(const ZRPtr<IZRImage> &AImage) { return AImage && AImage.As<IZRMMFImage>(); }

// ---- Reading a picture -----------------------------------------------------------------------------------------

int PlaneRows(const AVFrame *f, int APlane) {
  const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
  if (!d) return 0;
  return APlane == 0 || APlane == 3 ? f->height : AV_CEIL_RSHIFT(f->height, d->log2_chroma_h);
}

uint64_t Mix(uint64_t AHash, uint64_t AValue) { return (AHash ^ AValue) * 0x100000001B3ull; }

// Every byte of every plane row of a software frame, read (under the address sanitizer a row beyond the
// buffers shows) and hashed.
uint64_t FrameHash(const AVFrame *f) {
  uint64_t h = 0xCBF29CE484222325ull;
  if (!f || !f->data[0] || f->width <= 0 || f->height <= 0 || AVPixelFormatToZRPixelFormat(f->format, false) == -1)
    return h;
  int widths[4] = {};
  if (av_image_fill_linesizes(widths, AVPixelFormat(f->format), f->width) < 0) return h;
  // A large picture is read at its first and last rows and bytes, where a plane cut short shows.
  constexpr int kEdgeRows = 32, kEdgeBytes = 4096;
  for (int p = 0; p < 4 && f->data[p]; ++p) {
    CALLFUZZ_RULE(f->linesize[p] >= widths[p], "a row fits its line size");
    const int rows = PlaneRows(f, p);
    for (int r = 0; r < rows; ++r) {
      if (r == kEdgeRows && rows > 2 * kEdgeRows) r = rows - kEdgeRows;
      const uint8_t *row = f->data[p] + ptrdiff_t(r) * f->linesize[p];
      for (int i = 0; i < widths[p]; ++i) {
        if (i == kEdgeBytes && widths[p] > 2 * kEdgeBytes) i = widths[p] - kEdgeBytes;
        h = Mix(h, row[i]);
      }
    }
  }
  return h;
}

// What a caller can see of an image: its answers and the bytes of its picture.
std::string StateOf(const ZRPtr<IZRImage> &AImage) {
  if (!AImage) return "nil";
  std::string s;
  auto add = [&s](const char *AName, int64_t AValue) { s += std::string(AName) + "=" + std::to_string(AValue) + " "; };
  add("code", AImage->GetPixelFormat());
  add("w", AImage->GetWidth());
  add("h", AImage->GetHeight());
  add("rot", AImage->GetRotateType());
  add("size", AImage->GetSize());
  add("pitch", AImage->GetScanLineSize());
  add("adapter", AImage->GetHWAdapter());
  if (IsParked(AImage)) return s + "parked";
  const AVFrame *f = AImage->GetAVFrame();
  add("frame", f != nullptr);
  if (f) {
    add("format", f->format);
    add("hash", int64_t(FrameHash(f)));
    for (int p = 0; p < 4; ++p) add("ls", f->linesize[p]);
  }
  return s;
}

// The rules of one image.
void CheckImage(const ZRPtr<IZRImage> &AImage, const TParked &AParked) {
  if (!AImage) return;
  const TZRPixelFormat code = AImage->GetPixelFormat();
  if (IsParked(AImage)) {
    CALLFUZZ_RULE(AImage->GetWidth() == AParked.Width && AImage->GetHeight() == AParked.Height &&
                      code == AParked.Code,
                  "a parked picture answers the sides and code it was parked with");
    CALLFUZZ_RULE(AImage->GetSize() == AParked.Size && AImage->GetSampleSize() == AParked.SampleSize &&
                      AImage->GetSampleWidth() == AParked.SampleWidth,
                  "a parked picture answers the size and sample layout it was parked with");
    // A planar picture of odd width may be kept at a wider pitch, so that its chroma rows fit half of it.
    CALLFUZZ_RULE(AImage->GetScanLineSize() >= AParked.Pitch &&
                      (code == zrpfYV12 || AImage->GetScanLineSize() == AParked.Pitch),
                  "a parked picture keeps its rows at its own line size");
    CALLFUZZ_RULE(!AImage->IsHWImage() && AImage->GetHWAdapter() == -1 && !AImage->GetHWSurface(),
                  "a parked picture is a software picture");
    return;
  }
  const AVFrame *f = AImage->GetAVFrame();
  CALLFUZZ_RULE(AImage->GetAVPicture() == f, "the picture is the frame");
  CALLFUZZ_RULE(AImage->IsHWImage() == (code == zrpfNV12), "a hardware image is one of code 9");
  if (!f) {
    CALLFUZZ_RULE(AImage->GetWidth() == 0 && AImage->GetHeight() == 0 && AImage->GetPtr() == nullptr &&
                      AImage->GetSize() == 0 && AImage->GetScanLineSize() == 0 &&
                      AImage->GetPtrOfPixelRow(0) == nullptr && AImage->GetPixelPtr(0, 0) == nullptr,
                  "an image without a frame has no pixels");
    return;
  }
  CALLFUZZ_RULE(AImage->GetWidth() == f->width && AImage->GetHeight() == f->height, "the sides are the frame's");
  CALLFUZZ_RULE(AImage->GetPtr() == f->data[0] && AImage->GetScanLineSize() == f->linesize[0],
                "the first plane is the frame's");
  if (code != zrpfNone) {
    int32_t size = -1, width = -1;
    GetPixelFormatData(code, size, width);
    CALLFUZZ_RULE(AImage->GetSampleSize() == size && AImage->GetSampleWidth() == width,
                  "the sample layout is the code's");
  }
  const bool hardware = f->format == AV_PIX_FMT_DXVA2_VLD;
  CALLFUZZ_RULE(!AImage->GetHWSurface() || hardware, "only a hardware frame hands out a surface");
  if (!f->data[0] || hardware) return;
  CALLFUZZ_RULE(AImage->GetAVPixelFormat() == f->format, "the ffmpeg format is the frame's");
  CALLFUZZ_RULE(AVPixelFormatToZRPixelFormat(f->format, false) == (code == zrpfL8 ? zrpfGray8 : code),
                "the code is the frame's format");
  int64_t size = int64_t(f->height) * f->linesize[0];
  if (code == zrpfYV12) size += int64_t(f->height / 2) * (f->linesize[1] + f->linesize[2]);
  CALLFUZZ_RULE(AImage->GetSize() == int32_t(size), "the size counts the planes");
  if (f->height > 0)
    CALLFUZZ_RULE(AImage->GetPtrOfPixelRow(f->height - 1) ==
                      f->data[0] + ptrdiff_t(f->height - 1) * f->linesize[0],
                  "rows are a line size apart");
  FrameHash(f);
}

void CheckAll(TWorld &W) {
  for (int i = 0; i < kImages; ++i) CheckImage(W.Images[i], W.Parked[i]);
  for (AVFrame *f : W.Frames)
    if (f) FrameHash(f);
}

// ---- Values ------------------------------------------------------------------------------------------------------

TZRPixelFormat Code(TChoices &AIn) {
  static constexpr TZRPixelFormat kCodes[] = {zrpfNone, 0, 1, 2, 3, 4, 5, 8, 9, 10, 6, 7, 11, INT32_MIN, INT32_MAX};
  return AIn.Chance(8) ? AIn.Int() : AIn.PickOf(kCodes);
}

int32_t Side(TChoices &AIn) { return AIn.IntIn(-2, 72); }

// A code the image takes (none included): the others are refused wherever a picture of the code is made.
bool Known(TZRPixelFormat ACode) { return ACode == zrpfNone || ZRPixelFormatToAVPixelFormat(ACode, false) != -1; }

const char *FileName(TChoices &AIn) {
  static constexpr const char *kNames[] = {"a.png", "b.jpg", "12:30.png", "sub/dir/c.PNG", "concat:d.png",
                                           "e.bmp", "raw.png", "raw.jpg", "missing.png", ""};
  return AIn.PickOf(kNames);
}

int Slot(TChoices &AIn) { return AIn.Pick(kImages); }

// The names of the still-picture calls are relative: the calls run in the fuzzer's own folder, and the working
// folder is the caller's again afterwards (libFuzzer writes its findings there).
class TInFolder {
public:
  TInFolder() : FHome(std::filesystem::current_path()) { std::filesystem::current_path(gDir); }
  ~TInFolder() { std::filesystem::current_path(FHome); }

private:
  std::filesystem::path FHome;
};

// ---- The device copy provider ----------------------------------------------------------------------------------

struct TProviderDeed {
  TDeed Deed = TDeed::Nothing;
  int Slot = 0;      // the image being converted
  int Other = 0;     // another slot
  uint32_t Filter = D3DTEXF_POINT;
  bool Lose = false; // lose the device before answering
  int Depth = 0;
};
TProviderDeed gProvider;

ZRPtr<IZRImage> Convert(TWorld &W, int ASlot, const TZRImageRequest &ARequest, bool AScaler) {
  ZRPtr<IZRImage> image = W.Images[ASlot];
  if (!image) return nullptr;
  return image->ConvertHWImage(ARequest, AScaler ? &W.Scaler : nullptr);
}

TZRHWCopyDevice Provider() {
  TProviderDeed &p = gProvider;
  TWorld &W = *gWorld;
  if (p.Lose && Device()) SoftD3D9::LoseDevice(Device().Get());
  TZRHWCopyDevice r;
  switch (p.Deed) {
  case TDeed::ReadBack:
    r.Device = Device();
    r.Filter = D3DTEXTUREFILTERTYPE(p.Filter);
    break;
  case TDeed::RemoveOther:
    W.Images[p.Other] = nullptr;
    break;
  case TDeed::RemoveSelf:
  case TDeed::DropOwner:
    // The caller lets go of the image it is converting: the call holds it to its end.
    W.Images[p.Slot] = nullptr;
    break;
  case TDeed::AddEntry:
    W.Images[p.Other] = CreateImageBySizeInPixels(zrpfBGRX, 4, 4);
    W.Parked[p.Other] = {};
    break;
  case TDeed::Raise:
    throw Exception("the provider raised");
  case TDeed::Reenter:
    if (p.Depth == 0 && W.Images[p.Slot]) {
      ++p.Depth;
      TZRImageRequest request = InitImageRequest(1, zrpfNV12, 0);
      request.TargetPixelFormat = zrpfBGRX;
      request.HWConversionMode = 1;
      try {
        Convert(W, p.Slot, request, false);
      } catch (...) {
        --p.Depth;
        throw;
      }
      --p.Depth;
    }
    r.Device = Device();
    break;
  default:
    break;
  }
  return r;
}

// ---- The calls ---------------------------------------------------------------------------------------------------

// A call on the image of a slot: raised or not, its state rule holds; a call that raises leaves it as it was.
template <class F>
TOutcome OnImage(TChoices &AIn, TWorld &W, int ASlot, const char *AName, TExpect AExpect, F &&ACall) {
  ZRPtr<IZRImage> held = W.Images[ASlot];
  return Checked(AIn, AName, AExpect, [&] { return StateOf(held); }, [&] { ACall(held); });
}

// A new image in a slot from a call that makes one; a call that raises leaves the slot as it was.
template <class F>
bool MakeInto(TChoices &AIn, TWorld &W, int ASlot, const char *AName, TExpect AExpect, F &&AMake) {
  ZRPtr<IZRImage> made;
  const TOutcome r = Checked(AIn, AName, AExpect, [&] { return StateOf(W.Images[ASlot]); }, [&] { made = AMake(); });
  if (r.Raised) return false;
  CALLFUZZ_RULE(made, "a creation answers an image or raises");
  W.Images[ASlot] = made;
  W.Parked[ASlot] = {};
  return true;
}

// ---- The store's own calls --------------------------------------------------------------------------------------

// APosition .. + ACount was written: what the program wrote there and the parked pictures there are gone.
void Wrote(TWorld &W, int64_t APosition, int64_t ACount) {
  auto over = [&](int64_t AStart, int64_t ALength) { return AStart < APosition + ACount && APosition < AStart + ALength; };
  W.Written.erase(std::remove_if(W.Written.begin(), W.Written.end(),
                                 [&](const TWritten &x) { return over(x.Position, int64_t(x.Bytes.size())); }),
                  W.Written.end());
  for (int i = 0; i < kImages; ++i)
    if (IsParked(W.Images[i]) && over(W.Parked[i].Offset, W.Parked[i].Stored)) W.Parked[i].Overwritten = true;
}

// Bytes the program wrote that lie inside APosition .. + ACount, compared with what was read there.
void CheckRead(const TWorld &W, uint32_t APosition, uint32_t ACount, const uint8_t *AData) {
  for (const TWritten &x : W.Written)
    if (x.Position >= APosition && int64_t(x.Position) + int64_t(x.Bytes.size()) <= int64_t(APosition) + ACount)
      CALLFUZZ_RULE(std::memcmp(AData + (x.Position - APosition), x.Bytes.data(), x.Bytes.size()) == 0,
                    "the store gives back the bytes written there");
}

// A position for a view: the start, a written one, the write offset, the end and past it, or any.
uint32_t Position(TChoices &AIn, const TWorld &W) {
  switch (AIn.Pick(8)) {
  case 0: return 0;
  case 1: return W.Written.empty() ? 0 : W.Written[size_t(AIn.Pick(int(W.Written.size())))].Position;
  case 2: return uint32_t(W.WriteOffset);
  case 3: return uint32_t(W.StoreSize);
  case 4: return uint32_t(W.StoreSize - 1);
  case 5: return UINT32_MAX;
  default: return uint32_t(AIn.Pick(int(W.StoreSize) + 1));
  }
}

// A count: small, up to the end, one past it, or any.
uint32_t Count(TChoices &AIn, const TWorld &W, uint32_t AFrom) {
  switch (AIn.Pick(6)) {
  case 0: return 0;
  case 1: return uint32_t(std::max<int64_t>(0, W.StoreSize - AFrom));
  case 2: return uint32_t(std::max<int64_t>(0, W.StoreSize - AFrom) + 1);
  case 3: return AIn.U32();
  default: return uint32_t(AIn.Pick(300));
  }
}

bool Fits(const TWorld &W, int64_t APosition, uint32_t ACount) {
  return W.StoreSize > 0 && APosition <= W.StoreSize && int64_t(ACount) <= W.StoreSize - APosition;
}

// The store's calls, none of which raises: each answers what the model of its write offset and size says
// (but for the view it could not record after the chosen failed allocation).
void StoreCall(TChoices &AIn, TWorld &W) {
  IZRMMFContainer &store = *W.Store;
  auto sizes = [&] {
    CALLFUZZ_RULE(store.GetSize() == W.StoreSize && store.GetWriteOffset() == W.WriteOffset &&
                      store.GetFreeSize() == W.StoreSize - W.WriteOffset,
                  "the store's free size is its size less the write offset");
    auto *own = dynamic_cast<TZRMMFContainer *>(W.Store.Get());
    CALLFUZZ_RULE(own && own->HasMapping() == (W.StoreSize > 0) && own->OpenViews() == W.Views.size(),
                  "the store's open views are those given out and not unmapped");
  };
  switch (AIn.Pick(6)) {
  case 0: {
    int64_t v = 0;
    switch (AIn.Pick(5)) {
    case 0: v = W.WriteOffset - AIn.Pick(64); break;
    case 1: v = W.StoreSize + AIn.Pick(3) - 1; break;
    case 2: v = -1 - AIn.Pick(2); break;
    case 3: v = AIn.Int64(); break;
    default: v = AIn.Pick(int(W.StoreSize) + 1); break;
    }
    Expected(AIn, ("SetWriteOffset(" + std::to_string(v) + ")").c_str(), TExpect::Takes,
             [&] { store.SetWriteOffset(v); });
    if (v >= 0) W.WriteOffset = v; // a negative offset changes nothing
    sizes();
    break;
  }
  case 1: {
    const bool nil = AIn.Nil();
    std::vector<uint8_t> bytes = AIn.Bytes(256);
    const uint32_t count = nil ? Count(AIn, W, uint32_t(std::min<int64_t>(W.WriteOffset, UINT32_MAX))) : uint32_t(bytes.size());
    const int64_t at = W.WriteOffset;
    const bool fits = !(nil && count > 0) && Fits(W, at, count);
    uint32_t position = 0;
    bool ok = false;
    const TOutcome r = Expected(AIn, ("AddContent(" + std::string(nil ? "nil" : "bytes") + ", " + std::to_string(count) + ")").c_str(),
                                TExpect::Takes, [&] { ok = store.AddContent(nil ? nullptr : bytes.data(), count, position); });
    if (r.Raised) break;
    CALLFUZZ_RULE(ok == fits || (r.FailedAlloc && !ok), "AddContent answers whether the bytes fit");
    if (ok) {
      CALLFUZZ_RULE(position == at, "AddContent writes at the write offset");
      Wrote(W, at, count);
      W.WriteOffset = at + count;
      if (count > 0) W.Written.push_back({position, bytes});
    }
    sizes();
    break;
  }
  case 2: {
    const uint32_t position = Position(AIn, W);
    const uint32_t count = Count(AIn, W, position);
    const bool nil = count > 4096 || AIn.Nil();
    std::vector<uint8_t> buffer(nil ? 0 : count);
    bool ok = false;
    const TOutcome r = Expected(AIn, ("GetContent(" + std::to_string(position) + ", " + std::to_string(count) + (nil ? ", nil)" : ")")).c_str(),
                                TExpect::Takes, [&] { ok = store.GetContent(position, count, nil ? nullptr : buffer.data()); });
    if (r.Raised) break;
    CALLFUZZ_RULE(ok == (!(nil && count > 0) && Fits(W, position, count)) || (r.FailedAlloc && !ok),
                  "GetContent answers whether the bytes lie inside the store");
    if (ok && !nil) CheckRead(W, position, count, buffer.data());
    break;
  }
  case 3: {
    const uint32_t position = Position(AIn, W);
    const uint32_t count = Count(AIn, W, position);
    void *data = nullptr;
    bool ok = false;
    const TOutcome r = Expected(AIn, ("MapRead(" + std::to_string(position) + ", " + std::to_string(count) + ")").c_str(),
                                TExpect::Takes, [&] { ok = store.MapRead(position, count, data); });
    if (r.Raised) break;
    CALLFUZZ_RULE(ok == Fits(W, position, count) || (r.FailedAlloc && !ok), "MapRead answers whether the view lies inside the store");
    CALLFUZZ_RULE(ok == (data != nullptr), "a view is given exactly when the map succeeds");
    if (!ok) break;
    CheckRead(W, position, count, static_cast<const uint8_t *>(data));
    W.Views.push_back({static_cast<uint8_t *>(data), position, count});
    break;
  }
  case 4: {
    const uint32_t count = AIn.Chance(4) ? Count(AIn, W, uint32_t(std::min<int64_t>(W.WriteOffset, UINT32_MAX))) : uint32_t(AIn.Pick(300));
    const int64_t at = W.WriteOffset;
    uint32_t position = 0;
    void *data = nullptr;
    bool ok = false;
    const TOutcome r = Expected(AIn, ("MapWrite(" + std::to_string(count) + ")").c_str(), TExpect::Takes,
                                [&] { ok = store.MapWrite(count, position, data); });
    if (r.Raised) break;
    CALLFUZZ_RULE(ok == Fits(W, at, count) || (r.FailedAlloc && !ok), "MapWrite answers whether the bytes fit");
    CALLFUZZ_RULE(ok == (data != nullptr), "a view is given exactly when the map succeeds");
    if (ok) {
      CALLFUZZ_RULE(position == at, "MapWrite maps at the write offset");
      Wrote(W, at, count);
      W.WriteOffset = at + count;
      // The program fills what it mapped and reads it back later.
      std::vector<uint8_t> bytes(count > 512 ? 512 : count);
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + position);
      if (!bytes.empty()) {
        std::memcpy(data, bytes.data(), bytes.size());
        W.Written.push_back({position, bytes});
      }
      W.Views.push_back({static_cast<uint8_t *>(data), position, count});
    }
    sizes();
    break;
  }
  default: {
    // A view given out, nil, or an address the store never gave: always true.
    void *data = nullptr;
    size_t which = W.Views.size();
    switch (AIn.Pick(4)) {
    case 0: break;
    case 1: data = &which; break;
    default:
      if (!W.Views.empty()) {
        which = size_t(AIn.Pick(int(W.Views.size())));
        data = W.Views[which].Data;
      }
      break;
    }
    bool ok = false;
    Expected(AIn, "UnMap", TExpect::Takes, [&] { ok = store.UnMap(data); });
    CALLFUZZ_RULE(ok, "UnMap answers true");
    if (which < W.Views.size()) W.Views.erase(W.Views.begin() + std::ptrdiff_t(which));
    break;
  }
  }
}

const TZRVideoFormat kVideoFormats[] = {vfZRLibH264, vfH264, vfHEVC, vfHEVCDeinterlaced, 0, 1, 5, 7, 0x8000, -1};

// One decoder context of the H.264 decoder, freed when it goes.
struct TCodecCtx {
  AVCodecContext *Ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
  ~TCodecCtx() { avcodec_free_context(&Ctx); }
};

void GPUCall(TChoices &AIn, TWorld &W) {
  TGPUModel &M = W.GPU;
  const int call = AIn.Pick(17);
  switch (call) {
  case 0: {
    const bool enabled = AIn.Bool();
    TTrail::Note(std::string("TZRGPUSupport::Init(") + (enabled ? "true)" : "false)"));
    TZRGPUSupport::Init(enabled);
    const int inits = M.WMIInits;
    const bool instance = M.WMIInstance;
    M = {};
    M.Enabled = enabled;
    M.WMIInits = inits;
    M.WMIInstance = instance;
    break;
  }
  case 1:
    TTrail::Note("TZRGPUSupport::Done");
    TZRGPUSupport::Done();
    M.LogKept = false;
    M.Log.clear();
    break;
  case 2: {
    // The switches as the codec's menu sets them, and the decoder rule they make.
    M.Enabled = AIn.Bool();
    M.Present = AIn.Bool();
    M.UseGPU = AIn.Bool();
    M.Usable = AIn.Bool();
    TZRGPUSupport::Enabled = M.Enabled;
    TZRGPUSupport::GPUPresent = M.Present;
    TZRGPUSupport::UseGPU = M.UseGPU;
    TZRGPUSupport::GPUUsable = M.Usable;
    const TZRPixelFormat code = Code(AIn);
    TTrail::Note("switches, CanUseDecoder(" + std::to_string(code) + ")");
    CALLFUZZ_RULE(TZRGPUSupport::CanUseDecoder(code) == (M.Present && (M.Enabled || M.UseGPU) && code == zrpfNV12 &&
                                                         gSide.HW == zrpfNV12 && M.Usable),
                  "a decoder may use the GPU exactly when every switch and format says so");
    break;
  }
  case 3: {
    gSide.Image = Code(AIn);
    gSide.HW = Code(AIn);
    gSide.Device = AIn.Pick(4);
    const int32_t adapter = AIn.Int();
    TTrail::Note("display side: formats " + std::to_string(gSide.Image) + ", " + std::to_string(gSide.HW) +
                 ", device " + std::to_string(gSide.Device));
    CALLFUZZ_RULE(SoftwareImageFormat() == ModelSoftwareFormat(), "the software format is the engine's or YV12");
    ZRPtr<IZRGPUDecoderDevice> device;
    Expected(AIn, "GPUDecoderDeviceOfAdapter", TExpect::Takes, [&] { device = GPUDecoderDeviceOfAdapter(adapter); });
    CALLFUZZ_RULE(device.Get() == (gSide.Device == 2 ? StandIn().Get() : nullptr),
                  "the adapter's decoder device is the engine's, nil where it has none");
    break;
  }
  case 4: {
    const int32_t adapter = AIn.Int();
    const TZRVideoFormat format = AIn.PickOf(kVideoFormats);
    TZRPixelFormat code = Code(AIn);
    const bool withCtx = !AIn.Nil(), withDevice = AIn.Bool();
    TCodecCtx ctx;
    if (!ctx.Ctx) break;
    TTrail::Note("SetupDecoder(" + std::to_string(format) + ", " + std::to_string(code) + ")");
    const TZRPixelFormat asked = code;
    ZRPtr<IZRGPUDecoderDevice> device;
    AVHWDeviceType type = AV_HWDEVICE_TYPE_NONE;
    const TOutcome r = Checked(
        AIn, "SetupDecoder", TExpect::Takes,
        [&] { return std::to_string(code) + " " + std::to_string(ctx.Ctx->get_format == &TZRGPUSupport::GetHWFormat); },
        [&] {
          type = TZRGPUSupport::SetupDecoder(adapter, format, code, withCtx ? ctx.Ctx : nullptr,
                                             withDevice ? &device : nullptr);
        });
    if (r.Raised) break;
    const bool attached = gSide.Device == 2 && withCtx && asked == zrpfNV12 &&
                          (format == vfZRLibH264 || format == vfH264 || format == vfHEVC);
    CALLFUZZ_RULE(type == (attached ? AV_HWDEVICE_TYPE_VAAPI : AV_HWDEVICE_TYPE_NONE),
                  "a decoder is set up on the device exactly when the device takes its format");
    CALLFUZZ_RULE(code == (attached ? asked : ModelSoftwareFormat()), "without a device the software format is asked for");
    CALLFUZZ_RULE(device.Get() == (attached && withDevice ? StandIn().Get() : nullptr), "the device attached is given");
    CALLFUZZ_RULE((ctx.Ctx->get_format == &TZRGPUSupport::GetHWFormat) == attached && !ctx.Ctx->hw_device_ctx,
                  "the format choice is installed only with the device");
    break;
  }
  case 5: {
    // Every value the type's range holds (ffmpeg's types and the unnamed values up to its four bits).
    const auto type = AVHWDeviceType(AIn.Pick(16));
    TTrail::Note("GetPixelFormatsByType(" + std::to_string(type) + ")");
    std::vector<AVPixelFormat> expected;
    if (type == AV_HWDEVICE_TYPE_CUDA) expected = {AV_PIX_FMT_CUDA};
    if (type == AV_HWDEVICE_TYPE_DXVA2) expected = {AV_PIX_FMT_DXVA2_VLD};
    if (type == AV_HWDEVICE_TYPE_QSV) expected = {AV_PIX_FMT_QSV};
    if (type == AV_HWDEVICE_TYPE_VAAPI) expected = {AV_PIX_FMT_VAAPI};
    CALLFUZZ_RULE(TZRGPUSupport::GetPixelFormatsByType(type) == expected, "a device type's hardware format");
    break;
  }
  case 6: {
    // The format choice ffmpeg calls back: a context without a device of a type it knows falls back to the
    // software choice and logs it; without a context or a list there is nothing to choose.
    TCodecCtx ctx, model;
    if (!ctx.Ctx || !model.Ctx) break;
    const bool nilCtx = AIn.Nil(), nilList = AIn.Nil();
    static constexpr AVPixelFormat kPool[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12,      AV_PIX_FMT_YUVJ420P,
                                              AV_PIX_FMT_VAAPI,   AV_PIX_FMT_DXVA2_VLD, AV_PIX_FMT_CUDA,
                                              AV_PIX_FMT_QSV,     AV_PIX_FMT_GRAY8,     AV_PIX_FMT_VDPAU};
    std::vector<AVPixelFormat> list;
    for (int n = AIn.Pick(5); n > 0; --n) list.push_back(AIn.PickOf(kPool));
    list.push_back(AV_PIX_FMT_NONE);
    // A device context of a type the choice has no hardware format for.
    if (AIn.Bool()) {
      for (AVHWDeviceType t = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE); t != AV_HWDEVICE_TYPE_NONE;
           t = av_hwdevice_iterate_types(t))
        if (TZRGPUSupport::GetPixelFormatsByType(t).empty()) {
          ctx.Ctx->hw_device_ctx = av_hwdevice_ctx_alloc(t);
          break;
        }
    }
    TTrail::Note("GetHWFormat: " + std::to_string(list.size() - 1) + " formats" + (nilCtx ? ", nil context" : "") +
                 (nilList ? ", nil list" : ""));
    const AVPixelFormat chosen = TZRGPUSupport::GetHWFormat(nilCtx ? nullptr : ctx.Ctx, nilList ? nullptr : list.data());
    if (nilCtx || nilList) {
      CALLFUZZ_RULE(chosen == AV_PIX_FMT_NONE, "nothing to choose from gives none");
      break;
    }
    CALLFUZZ_RULE(chosen == avcodec_default_get_format(model.Ctx, list.data()) && !ctx.Ctx->hw_device_ctx,
                  "the fall-back is ffmpeg's software choice, and the device is let go");
    if (M.LogKept) M.Log.push_back("GetFormat: no format found, fallback to sw decode");
    break;
  }
  case 7: {
    const TZRVideoFormat format = AIn.PickOf(kVideoFormats);
    const TZRPixelFormat code = Code(AIn);
    TTrail::Note("TZRGPUSupport::CreateDecoder(" + std::to_string(format) + ", " + std::to_string(code) + ")");
    ZRPtr<IZRVideoDecoder> decoder;
    const TOutcome r = Expected(AIn, "TZRGPUSupport::CreateDecoder", TExpect::Either,
                                [&] { decoder = TZRGPUSupport::CreateDecoder(format, code); });
    const bool h264 = format == vfZRLibH264 || format == vfH264;
    if (!r.Raised)
      CALLFUZZ_RULE(bool(decoder) == ((h264 && RegisteredVideoDecoder(dkH264)) ||
                                      (format == vfHEVC && RegisteredVideoDecoder(dkHEVC))),
                    "only H.264 and HEVC get a decoder, of their installed kind");
    break;
  }
  case 8:
  case 9: {
    // The driver date: set by the controllers' visitor or straight, then the rule of two years.
    if (call == 8) {
      TWMIObject item;
      std::string version = M.Version;
      switch (AIn.Pick(4)) {
      case 0:
        for (char &c : version) c = AIn.Bool() ? char(std::toupper(static_cast<unsigned char>(c))) : c;
        item.Properties["DriverVersion"] = OleVariant::Of(version);
        break;
      case 1: item.Properties["DriverVersion"] = OleVariant::Of(AIn.Text(12)); break;
      case 2: item.Properties["DriverVersion"] = OleVariant::Null(); break;
      default: break;
      }
      const auto [text, date] = DateText(AIn);
      if (!AIn.Chance(6)) item.Properties["DriverDate"] = AIn.Chance(8) ? OleVariant::Null() : OleVariant::Of(text);
      const OleVariant v = item.Get("DriverVersion");
      CALLFUZZ_RULE(v.Assigned() == (item.Properties.count("DriverVersion") != 0) &&
                        v.IsNull() == (v.Kind == OleVariant::vkNull),
                    "a missing property is unassigned");
      TTrail::Note("EnumVideoControllers: version " + (v.Kind == OleVariant::vkText ? v.Text : std::string("-")) +
                   ", date " + text);
      TZRGPUSupport::EnumVideoControllers(item);
      bool same = v.Kind == OleVariant::vkText && v.Text.size() == M.Version.size();
      for (size_t i = 0; same && i < M.Version.size(); ++i)
        same = std::tolower(static_cast<unsigned char>(v.Text[i])) == std::tolower(static_cast<unsigned char>(M.Version[i]));
      const OleVariant given = item.Get("DriverDate");
      if (same) M.Date = given.Kind == OleVariant::vkText ? date : 0;
    } else {
      const double span = AIn.Chance(4) ? AIn.Float() : double(AIn.IntIn(-30, 2000)) + AIn.Pick(4) * 0.25;
      const TDateTime now = UTCTimeToLocalDateTime(UTCNow());
      M.Date = AIn.Chance(8) ? 0 : now - span;
      TTrail::Note("DriverDate " + std::to_string(span) + " days back");
      TZRGPUSupport::DriverDate = M.Date;
    }
    CheckPolicy(M);
    const TDateTime now = UTCTimeToLocalDateTime(UTCNow());
    const bool present = TZRGPUSupport::IsGPUPresent();
    const bool upToDate = TZRGPUSupport::GPUDriverUpToDate();
    if (M.Date == 0) {
      // Unknown: the adapter's driver version is looked up, and no controller answers here.
      CALLFUZZ_RULE(upToDate, "an unknown driver date is acceptable");
      IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
      D3DADAPTER_IDENTIFIER9 id{};
      if (d3d && SUCCEEDED(d3d->GetAdapterIdentifier(0, 0, &id))) {
        const uint64_t v = uint64_t(id.DriverVersion.QuadPart);
        M.Version = std::to_string(v >> 48) + "." + std::to_string((v >> 32) & 0xFFFF) + "." +
                    std::to_string((v >> 16) & 0xFFFF) + "." + std::to_string(v & 0xFFFF);
      }
      if (d3d) d3d->Release();
    } else if (std::isnan(M.Date)) {
      CALLFUZZ_RULE(upToDate, "a driver date that names no time is unknown, and acceptable");
    } else if (std::abs(now - M.Date) > 1.0 / 24 && std::abs(now - M.Date - 3 * 365.25) > 1.0 / 24) {
      // Away from the edges by an hour, so that the clock moving during the check does not matter.
      CALLFUZZ_RULE(upToDate == (M.Date > now || now - M.Date < 3 * 365.25),
                    "a driver date is acceptable up to two whole years back");
    }
    CALLFUZZ_RULE(present == (gSide.HW == zrpfNV12 && upToDate), "a GPU is present with an NV12 engine and a recent driver");
    CheckPolicy(M);
    break;
  }
  case 10: {
    const auto [text, date] = DateText(AIn);
    const OleVariant value = AIn.Chance(8) ? OleVariant::Null() : AIn.Chance(8) ? OleVariant{} : OleVariant::Of(text);
    TTrail::Note("VarDateTimeNull(" + text + ")");
    CALLFUZZ_RULE(TZRWMIAccess::VarDateTimeNull(value) == (value.Kind == OleVariant::vkText ? date : 0),
                  "a management date-time names its date, anything else 0");
    break;
  }
  case 11: {
    static constexpr const char *kVersions[] = {"", "31.0.15.3713", "1.2.3.4"};
    M.Version = AIn.Chance(2) ? AIn.Text(16) : AIn.PickOf(kVersions);
    TTrail::Note("SetDriverVersion(" + M.Version + ")");
    TZRGPUSupport::SetDriverVersion(M.Version);
    break;
  }
  case 12: {
    // The settings record: what it saves, and what it loads from a record of the settings' keys.
    ZRPtr<IZRData> saved;
    Expected(AIn, "TZRGPUSupport::SaveToZRData", TExpect::Takes, [&] { saved = TZRGPUSupport::SaveToZRData(); });
    if (saved) CALLFUZZ_RULE(saved->ReadBoolean("Enabled", !M.Enabled) == M.Enabled, "the record keeps the switch");
    ZRPtr<IZRData> data = AIn.Nil() ? nullptr : AIn.Bool() ? saved : NewZRData();
    static constexpr const char *kKeys[] = {"Enabled", "UseGPU", "GPUEnabled", ""};
    const char *key = AIn.PickOf(kKeys);
    const bool value = AIn.Bool();
    if (data && data != saved) data->WriteBoolean(key, value);
    const bool expected = data == saved ? (saved ? M.Enabled : false) : data && std::strcmp(key, "Enabled") == 0 && value;
    TTrail::Note(std::string("TZRGPUSupport::LoadFromZRData: ") + (data ? key : "nil"));
    const TOutcome r = Checked(AIn, "TZRGPUSupport::LoadFromZRData", TExpect::Takes,
                               [] { return TZRGPUSupport::Enabled.load(); },
                               [&] { TZRGPUSupport::LoadFromZRData(data); });
    if (!r.Raised) M.Enabled = expected;
    break;
  }
  case 13: {
    const std::string message = AIn.Text(24), detail = AIn.Chance(2) ? std::string() : AIn.Text(24);
    TTrail::Note("TZRGPUSupport::Log");
    // A line that cannot be kept is lost and nothing raises.
    const TOutcome r = Expected(AIn, "TZRGPUSupport::Log", TExpect::Takes, [&] { TZRGPUSupport::Log(message, detail); });
    if (M.LogKept && !(r.FailedAlloc && TZRGPUSupport::GetLog().size() == M.Log.size()))
      M.Log.push_back(message + detail);
    break;
  }
  case 14: {
    const double usage = AIn.Float();
    TTrail::Note("usage " + std::to_string(usage));
    CALLFUZZ_RULE(TZRGPUSupport::GetUsage() == 0 && TZRGPUSupport::IsUsageBelowLimit() &&
                      TZRGPUSupport::IsUsageBelowLimit(usage) == (usage < 0.3),
                  "the usage limits");
    break;
  }
  case 16: {
    // A software frame copied into a new NV12 surface of the device: its frame is a hardware frame of the same
    // size whose surface holds the picture (the luma rows as they were, for a YUV source); nothing without a
    // device, a frame or a picture, and then the frame given is left alone.
    const int f = AIn.Pick(kFrames);
    const bool nilDevice = AIn.Nil(), nilSource = AIn.Nil(), nilOut = AIn.Nil();
    const AVFrame *source = nilSource ? nullptr : W.Frames[f];
    AVFrame *out = av_frame_alloc();
    if (!out) break;
    const int before = SoftD3D9::LiveDefaultPoolObjects(Device().Get());
    TTrail::Note("CopyFrameToHWSurface" + std::string(nilDevice ? " (nil device)" : "") + (source ? "" : " (no frame)"));
    bool copied = false;
    Run(0, [&] { copied = CopyFrameToHWSurface(nilDevice ? nullptr : Device().Get(), source, nilOut ? nullptr : out); });
    // Any software layout is converted where it can be; a YUV one always is.
    const bool picture = source && source->width > 0 && source->height > 0 && source->data[0];
    const bool yuv = picture && (source->format == AV_PIX_FMT_NV12 || source->format == AV_PIX_FMT_YUV420P);
    if (nilDevice || nilOut || !picture || !copied) {
      CALLFUZZ_RULE(!copied && out->format == -1 && !out->buf[0], "nothing to copy leaves the frame alone");
      CALLFUZZ_RULE(!yuv || nilDevice || nilOut, "a YUV picture is copied");
    } else {
      CALLFUZZ_RULE(out->format == AV_PIX_FMT_DXVA2_VLD && out->width == source->width &&
                        out->height == source->height && out->data[3] && out->buf[0],
                    "the copy is a hardware frame of the picture's size");
      auto *surface = reinterpret_cast<IDirect3DSurface9 *>(out->data[3]);
      D3DSURFACE_DESC desc{};
      CALLFUZZ_RULE(SUCCEEDED(surface->GetDesc(&desc)) && desc.Format == D3DFMT_NV12 &&
                        int(desc.Width) == source->width && int(desc.Height) == source->height,
                    "the surface is NV12 of the picture's size");
      D3DLOCKED_RECT locked{};
      if (yuv && SUCCEEDED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        bool same = true;
        for (int r = 0; r < source->height && same; ++r)
          same = std::memcmp(static_cast<const uint8_t *>(locked.pBits) + ptrdiff_t(r) * locked.Pitch,
                             source->data[0] + ptrdiff_t(r) * source->linesize[0], size_t(source->width)) == 0;
        surface->UnlockRect();
        CALLFUZZ_RULE(same, "the surface holds the picture's luma rows");
      }
    }
    av_frame_free(&out);
    CALLFUZZ_RULE(SoftD3D9::LiveDefaultPoolObjects(Device().Get()) == before, "a copy's surface goes with its frame");
    break;
  }
  default: {
    // The management unit, started and ended by the program, and its queries, which find no service here.
    const int what = AIn.Pick(4);
    if (what == 0) {
      const bool library = AIn.Bool();
      TTrail::Note(std::string("TZRWMIAccess::InitUnit(") + (library ? "library)" : "program)"));
      TZRWMIAccess::InitUnit(library);
      if (M.WMIInits++ == 0 && !library) M.WMIInstance = true;
    } else if (what == 1) {
      TTrail::Note("TZRWMIAccess::DoneUnit");
      if (M.WMIInits > 0) {
        TZRWMIAccess::DoneUnit();
        if (--M.WMIInits == 0) M.WMIInstance = false;
      }
    } else if (what == 2) {
      bool visited = false;
      const auto space = TWmiNamespace(AIn.EnumValue(nsWmi, nsDefault));
      TTrail::Note("TZRWMIAccess::Select");
      CALLFUZZ_RULE(!TZRWMIAccess::Select([&](const TWMIObject &) { visited = true; }, space, AIn.Text(40)) && !visited,
                    "a query finds no management service and visits nothing");
    } else {
      TZRWMIAccess access;
      CALLFUZZ_RULE(!access.HasLocator(), "no locator is made");
    }
    if (!gWMIStartedBefore)
      CALLFUZZ_RULE(TZRWMIAccess::HasInstance() == M.WMIInstance, "the instance lives while a program's start holds it");
    break;
  }
  }
  CheckPolicy(M);
}

// ---- ffmpeg's process-wide side -----------------------------------------------------------------------------------

// ffmpeg's error codes as exceptions, each of the class and code its number names, and the codec lock taken once
// by each open and close of a real context and by no refusal.
void AVCodecCall(TChoices &AIn) {
  switch (AIn.Pick(3)) {
  case 0: {
    static constexpr int32_t kCodes[] = {0, 12, -12, 22, -22, 1, -1, -11, 11, INT32_MIN, INT32_MAX};
    const int32_t code = AIn.Chance(4) ? AIn.Int() : AIn.PickOf(kCodes);
    TTrail::Note("CheckAVError(" + std::to_string(code) + ")");
    const char *kind = code == 0 ? nullptr
                       : code == 12 || code == -12 ? "EAVCodecNoMemory"
                       : code == 22 || code == -22 ? "EAVCodecInvalidArgument"
                                                   : "EAVCodecError";
    try {
      ZRAVCodec::CheckAVError(code);
      CALLFUZZ_RULE(!kind, "an error code raises");
    } catch (const EAVCodecError &e) {
      CALLFUZZ_RULE(kind && std::strcmp(e.ClassName(), kind) == 0, "an error code raises the class it names");
      const int32_t expected = kind[8] == 'N' ? 12 : kind[8] == 'I' ? 22 : code;
      CALLFUZZ_RULE(e.ErrorCode() == expected, "an error keeps its code");
      if (kind[8] == 'E')
        CALLFUZZ_RULE(e.Message() == "AVCodec error code: " + std::to_string(code), "an error names its code");
    }
    break;
  }
  case 1: {
    const bool nil = AIn.Bool();
    const int32_t code = AIn.Int();
    const std::string text = AIn.Text(16);
    TTrail::Note("CheckAVPointer, errors made");
    try {
      ZRAVCodec::CheckAVPointer(nil ? nullptr : &code);
      CALLFUZZ_RULE(!nil, "a nil pointer raises");
    } catch (const EAVCodecNoMemory &e) {
      CALLFUZZ_RULE(nil && e.ErrorCode() == 12, "a nil pointer is no memory");
    }
    const EAVCodecError made(code, text);
    const EAVCodecInvalidArgument invalid;
    const EAVCodecException plain(text);
    CALLFUZZ_RULE(made.ErrorCode() == code && made.Message() == text && std::strcmp(made.ClassName(), "EAVCodecError") == 0 &&
                      invalid.ErrorCode() == 22 && std::strcmp(invalid.ClassName(), "EAVCodecInvalidArgument") == 0 &&
                      std::strcmp(plain.ClassName(), "EAVCodecException") == 0 && plain.Message() == text,
                  "an error made keeps its code, text and class");
    break;
  }
  default: {
    const bool nilCtx = AIn.Nil(), nilCodec = AIn.Nil(), close = AIn.Bool();
    AVCodecContext *ctx = nilCtx ? nullptr : avcodec_alloc_context3(nullptr);
    const AVCodec *codec = nilCodec ? nullptr : avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!nilCtx && !ctx) break;
    TTrail::Note(std::string(close ? "CloseCodec" : "OpenCodec") + (nilCtx ? " (nil context)" : "") +
                 (nilCodec ? " (nil codec)" : ""));
    const uint64_t before = ZRAVCodec::CodecLockAcquisitions();
    bool takes = false;
    if (close) {
      CALLFUZZ_RULE(ZRAVCodec::CloseCodec(ctx) == 0, "closing a context answers 0");
      takes = ctx != nullptr;
    } else {
      try {
        ZRAVCodec::OpenCodec(ctx, codec);
        takes = true;
        CALLFUZZ_RULE(ctx && codec, "an open without a context or codec raises");
      } catch (const EAVCodecInvalidArgument &) {
        CALLFUZZ_RULE(!ctx || !codec, "an open with a context and codec is made");
      }
    }
    CALLFUZZ_RULE(ZRAVCodec::CodecLockAcquisitions() == before + (takes ? 1 : 0),
                  "the codec lock is taken once by each open and close of a context, never by a refusal");
    avcodec_free_context(&ctx);
    break;
  }
  }
}


// ---- Filter graphs ------------------------------------------------------------------------------------------------

// Whether AOut holds AIn's samples turned AQuarters quarter turns clockwise, plane by plane. Layouts whose samples
// the model cannot turn one by one (hardware, bit-packed and palette pictures, chroma shared by pairs of a packed
// row, and, for a quarter turn, chroma halved along one axis only) count as turned when the sides are.
bool TurnedSamples(const AVFrame *AIn, const AVFrame *AOut, int AQuarters) {
  const bool quarter = AQuarters % 2 != 0;
  if (AOut->format != AIn->format || AOut->width != (quarter ? AIn->height : AIn->width) ||
      AOut->height != (quarter ? AIn->width : AIn->height))
    return false;
  const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(AVPixelFormat(AIn->format));
  if (d == nullptr || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL)))
    return true;
  const int planes = av_pix_fmt_count_planes(AVPixelFormat(AIn->format));
  if (planes == 1 && (d->log2_chroma_w || d->log2_chroma_h) && d->nb_components >= 3) return true;
  if (quarter && d->log2_chroma_w != d->log2_chroma_h) return true;
  for (int p = 0; p < planes; ++p) {
    int bytes = 0;
    for (int c = 0; c < d->nb_components; ++c)
      if (d->comp[c].plane == p) bytes = std::max(bytes, d->comp[c].step);
    if (bytes <= 0) return true;
    const bool chroma = (p == 1 || p == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3;
    const int w = chroma ? AV_CEIL_RSHIFT(AIn->width, d->log2_chroma_w) : AIn->width;
    const int h = chroma ? AV_CEIL_RSHIFT(AIn->height, d->log2_chroma_h) : AIn->height;
    if (!AIn->data[p] || !AOut->data[p]) return false;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int tx = x, ty = y;
        switch (AQuarters % 4) {
        case 1: tx = h - 1 - y, ty = x; break;
        case 2: tx = w - 1 - x, ty = h - 1 - y; break;
        case 3: tx = y, ty = w - 1 - x; break;
        default: break;
        }
        if (std::memcmp(AIn->data[p] + ptrdiff_t(y) * AIn->linesize[p] + ptrdiff_t(x) * bytes,
                        AOut->data[p] + ptrdiff_t(ty) * AOut->linesize[p] + ptrdiff_t(tx) * bytes, size_t(bytes)) != 0)
          return false;
      }
  }
  return true;
}

// Quarter turns clockwise from one rotation to another; a value past rt270 is no turn.
int Quarters(TZRRotationType AFrom, TZRRotationType ATo) {
  return (int(KnownRotation(ATo)) - int(KnownRotation(AFrom)) + 4) % 4;
}

TZRRotationType Rotation(TChoices &AIn) {
  return AIn.Chance(8) ? TZRRotationType(AIn.Byte()) : TZRRotationType(AIn.Pick(4));
}

// Whether an image's picture is one a graph can be given: a software frame with its pixels. A parked picture
// answers no question about its pixels: it raises, and a graph given one raises with it.
bool GraphInput(const ZRPtr<IZRImage> &AImage) {
  const AVFrame *f = AImage && !IsParked(AImage) ? AImage->GetAVFrame() : nullptr;
  return f != nullptr && f->data[0] != nullptr;
}

// A picture turned by a graph of its own, and the input's graph told which filters to want and given pictures.
// The turn is the difference of the two rotations; the picture it gives is the one it was given, turned sample for
// sample and tagged with the rotation it was turned to; the picture given is never changed.
void FilterGraphCall(TChoices &AIn, TWorld &W, int ASlot) {
  ZRPtr<IZRImage> image = AIn.Nil() ? nullptr : W.Images[ASlot];
  TZRAVFilterGraph &graph = W.Graph;
  TZRAVFilterGraph::TConfig &wanted = W.Wanted;
  auto checkWanted = [&](const char *AWhen) {
    CALLFUZZ_RULE(graph.BuildConfig() == wanted && graph.NeedToProcess() == !wanted.IsEmpty(),
                  std::string(AWhen) + ": the graph wants other filters than it was told");
  };
  auto turns = [](TZRAVFilterGraph::TRotationType ATurn) {
    return ATurn == TZRAVFilterGraph::rtTurnRight ? 1 : ATurn == TZRAVFilterGraph::rtTurn180 ? 2
           : ATurn == TZRAVFilterGraph::rtTurnLeft ? 3 : 0;
  };
  switch (AIn.Pick(4)) {
  case 0: {
    const TZRRotationType from = Rotation(AIn), to = Rotation(AIn);
    TTrail::Note("RotateImageTo " + std::to_string(from) + " -> " + std::to_string(to) + (image ? "" : " (nil)"));
    ZRPtr<IZRImage> turned;
    const bool parked = IsParked(image) && from != to;
    const TOutcome r = Checked(AIn, "TZRAVFilterGraph::RotateImageTo", EitherIf(parked), [&] { return StateOf(image); },
                               [&] { turned = TZRAVFilterGraph::RotateImageTo(image, from, to); });
    if (r.Raised || parked) break;
    if (from == to || !GraphInput(image)) {
      CALLFUZZ_RULE(!turned, "RotateImageTo of the same rotation, or of no picture, answers nil");
      break;
    }
    if (!turned) break; // a layout the turn does not take
    CALLFUZZ_RULE(turned->GetRotateType() == to, "a turned picture is tagged with the rotation it was turned to");
    CALLFUZZ_RULE(TurnedSamples(image->GetAVFrame(), turned->GetAVFrame(), Quarters(from, to)),
                  "RotateImageTo " + std::to_string(from) + " -> " + std::to_string(to) +
                      " is not the picture turned: " + StateOf(image) + " / " + StateOf(turned));
    break;
  }
  case 1: {
    const bool two = AIn.Bool();
    const TZRRotationType from = Rotation(AIn), to = Rotation(AIn);
    TTrail::Note("SetRotationFilter " + std::to_string(from) + (two ? " -> " + std::to_string(to) : ""));
    if (two) {
      graph.SetRotationFilter(from, to);
      // Equal rotations leave the wanted turn as it was.
      static constexpr TZRAVFilterGraph::TRotationType kTurn[] = {TZRAVFilterGraph::rtNone, TZRAVFilterGraph::rtTurnRight,
                                                                   TZRAVFilterGraph::rtTurn180, TZRAVFilterGraph::rtTurnLeft};
      if (const int q = Quarters(from, to)) wanted.RotationType = kTurn[q];
    } else {
      graph.SetRotationFilter(from);
      static constexpr TZRAVFilterGraph::TRotationType kTurn[] = {TZRAVFilterGraph::rtNone, TZRAVFilterGraph::rtTurnRight,
                                                                   TZRAVFilterGraph::rtTurn180, TZRAVFilterGraph::rtTurnLeft};
      wanted.RotationType = kTurn[KnownRotation(from)];
    }
    checkWanted("SetRotationFilter");
    break;
  }
  case 2: {
    const bool colour = AIn.Bool(), on = AIn.Bool();
    TTrail::Note(std::string(colour ? "SetColorSpace " : "SetDeinterlaceFilter ") + (on ? "on" : "off"));
    if (colour) graph.SetColorSpace(wanted.ColorSpace = on);
    else graph.SetDeinterlaceFilter(wanted.Deinterlace = on);
    checkWanted("a filter switched");
    break;
  }
  default: {
    TTrail::Note(std::string("TZRAVFilterGraph::Process") + (image ? "" : " (nil)"));
    ZRPtr<IZRImage> out = AIn.Bool() ? W.Images[Slot(AIn)] : nullptr; // whatever it held, it is answered anew
    bool done = false;
    const bool parked = IsParked(image);
    const TOutcome r = Checked(AIn, "TZRAVFilterGraph::Process", EitherIf(parked), [&] { return StateOf(image); },
                               [&] { done = graph.Process(image, out); });
    checkWanted("Process");
    if (r.Raised || parked) break;
    CALLFUZZ_RULE(done == bool(out), "Process answers a picture exactly when it says it made one");
    if (wanted.IsEmpty()) {
      CALLFUZZ_RULE(!done && !graph.HasGraph() && graph.CurrentConfig().IsEmpty(),
                    "a graph that wants no filters processes nothing and keeps no graph");
      break;
    }
    if (!GraphInput(image)) {
      CALLFUZZ_RULE(!done, "Process of no picture makes none");
      break;
    }
    CALLFUZZ_RULE(graph.CurrentConfig() == wanted, "the graph is built for the filters it wants");
    CALLFUZZ_RULE(!done || (graph.HasGraph() && !graph.InitFailed()), "a picture comes from a built graph");
    if (!done) break;
    const AVFrame *in = image->GetAVFrame(), *made = out->GetAVFrame();
    const int q = turns(wanted.RotationType);
    CALLFUZZ_RULE(made != nullptr, "a processed picture has a frame");
    if (!wanted.ColorSpace && !wanted.Deinterlace)
      CALLFUZZ_RULE(TurnedSamples(in, made, q), "a graph that only turns gives the picture turned: " + StateOf(out));
    else
      CALLFUZZ_RULE(made->width == (q % 2 ? in->height : in->width) && made->height == (q % 2 ? in->width : in->height),
                    "a processed picture has the sides its turn gives: " + StateOf(out));
    break;
  }
  }
}

void CallOne(TChoices &AIn, TWorld &W) {
  const int slot = Slot(AIn);
  ZRPtr<IZRImage> &image = W.Images[slot];
  switch (AIn.Byte() % 40) {
  case 0:
    MakeInto(AIn, W, slot, "CreateImage", TExpect::Takes, [] { return CreateImage(); });
    break;
  case 1: {
    const TZRPixelFormat code = Code(AIn);
    const int32_t w = Side(AIn), h = Side(AIn);
    TTrail::Note("  code " + std::to_string(code) + " " + std::to_string(w) + "x" + std::to_string(h));
    const bool made =
        MakeInto(AIn, W, slot, "CreateImageBySizeInPixels",
                 // an unknown code is refused; a side past what memory holds may be
                 Known(code) ? EitherIf(w > 4096 || h > 4096) : TExpect::Refuses,
                 [&] { return CreateImageBySizeInPixels(code, w, h); });
    if (made && image->GetAVFrame() && image->GetAVFrame()->data[0])
      CALLFUZZ_RULE(image->GetWidth() == w && image->GetHeight() == h && image->GetPixelFormat() == code,
                    "a picture of the size and code asked for");
    break;
  }
  case 2: {
    // Converting constructors, from an image of any slot or from nil.
    ZRPtr<IZRImage> source = AIn.Nil() ? nullptr : W.Images[Slot(AIn)];
    const int form = AIn.Pick(3);
    const TZRPixelFormat code = Code(AIn);
    const int32_t w = Side(AIn), h = Side(AIn);
    const std::string before = StateOf(source);
    // A conversion that gives nothing leaves the copy empty; an unknown code is refused, and a parked source
    // gives no frame to copy.
    const bool refused = source && !IsParked(source) && form != 1 && !Known(code);
    const TExpect expect = !source ? TExpect::Takes
                           : IsParked(source) ? TExpect::Refuses
                           : refused         ? TExpect::Refuses
                                             : EitherIf(form != 0 && (w > 4096 || h > 4096));
    MakeInto(AIn, W, slot, "TZRImage(copy)", expect, [&]() -> ZRPtr<IZRImage> {
      if (form == 0) return MakeZR<IZRImage, TZRImage>(source, code);
      if (form == 1) return MakeZR<IZRImage, TZRImage>(source, w, h);
      return MakeZR<IZRImage, TZRImage>(source, code, w, h);
    });
    CALLFUZZ_RULE(StateOf(source) == before || source.Get() == image.Get(), "a copy leaves its source alone");
    break;
  }
  case 3: {
    const int f = AIn.Pick(kFrames);
    AVFrame *frame = AIn.Nil() ? nullptr : W.Frames[f];
    const bool ofFormat = AIn.Bool();
    const TZRPixelFormat code = Code(AIn);
    const int32_t adapter = AIn.Int();
    ZRPtr<IZRImage> made;
    const TOutcome r = Checked(AIn, "CreateImageFromAVFrame", TExpect::Either, [&] { return StateOf(image); }, [&] {
      made = ofFormat ? CreateImageFromAVFrameOfFormat(frame, code) : CreateImageFromAVFrame(frame, adapter);
    });
    if (!r.Raised) {
      // The frame now belongs to the image.
      if (frame) W.Frames[f] = nullptr;
      image = made;
      W.Parked[slot] = {};
    }
    break;
  }
  case 4: {
    // An image library handle: an empty one, or one loaded from the last saved block.
    TCZRImage handle = zrlib_zrimage_create();
    if (!handle) break;
    if (W.Mem && AIn.Bool()) zrlib_zrimage_loadFromZRMem(handle, W.Mem->GetMemBuffer());
    ZRPtr<IZRImage> made;
    const TOutcome r = Checked(AIn, "CreateImageFromCZRImage", TExpect::Either, [&] { return StateOf(image); },
                               [&] { made = CreateImageFromCZRImage(handle); });
    if (r.Raised) {
      zrlib_zrimage_destroy(handle); // still the caller's
    } else {
      image = made;
      W.Parked[slot] = {};
    }
    break;
  }
  case 5: {
    // A hardware picture on a surface of the device.
    const bool nv12 = AIn.Bool();
    const UINT sw = UINT(2 * (1 + AIn.Pick(24))), sh = UINT(2 * (1 + AIn.Pick(24)));
    const int32_t fw = AIn.Chance(3) ? Side(AIn) : int32_t(sw), fh = AIn.Chance(3) ? Side(AIn) : int32_t(sh);
    ZRPtr<IDirect3DSurface9> surface;
    if (FAILED(Device()->CreateOffscreenPlainSurface(sw, sh, nv12 ? D3DFMT_NV12 : D3DFMT_YV12, D3DPOOL_DEFAULT,
                                                    surface.ReleaseAndGetAddressOf(), nullptr)))
      break;
    D3DLOCKED_RECT locked{};
    if (SUCCEEDED(surface->LockRect(&locked, nullptr, 0))) {
      const size_t bytes = size_t(locked.Pitch) * (sh + sh / 2);
      for (size_t i = 0; i < bytes; ++i) static_cast<uint8_t *>(locked.pBits)[i] = uint8_t(i * 7 + sw);
      surface->UnlockRect();
    }
    TTrail::Note("  surface " + std::to_string(sw) + "x" + std::to_string(sh) + " frame " + std::to_string(fw) +
                 "x" + std::to_string(fh));
    AVFrame *frame = HardwareFrame(surface.Get(), fw, fh);
    if (!frame) break;
    try {
      image = CreateImageFromAVFrame(frame, 0);
      W.Parked[slot] = {};
    } catch (...) {
      av_frame_free(&frame);
    }
    break;
  }
  case 6:
    image = nullptr;
    W.Parked[slot] = {};
    TTrail::Note("release");
    break;
  case 7:
    // A handle that cannot be made is answered nil; a parked picture has none to give.
    if (image)
      OnImage(AIn, W, slot, "GetCZRImage", RefusedIf(IsParked(image)), [](ZRPtr<IZRImage> &I) { I->GetCZRImage(); });
    break;
  case 8:
    if (image) {
      const int32_t x = AIn.Int(), y = AIn.Int();
      // A parked picture refuses each of them: one is picked, so that each is met.
      const int only = IsParked(image) ? AIn.Pick(3) : -1;
      OnImage(AIn, W, slot, "GetPixelPtr", RefusedIf(IsParked(image)), [&](ZRPtr<IZRImage> &I) {
        if (only < 0 || only == 0) I->GetPixelPtr(x, y);
        if (only < 0 || only == 1) I->GetPtrOfPixelRow(y);
        if (only < 0 || only == 2) I->GetPtr();
      });
    }
    break;
  case 9:
    if (image) {
      const auto rotation = AIn.Enum<TZRRotationType>(rt0, rt270);
      OnImage(AIn, W, slot, "SetRotateType", TExpect::Takes, [&](ZRPtr<IZRImage> &I) { I->SetRotateType(rotation); });
      CALLFUZZ_RULE(image->GetRotateType() == rotation, "the tag is what was set");
    }
    break;
  case 10:
    if (image) {
      const TZRPixelFormat code = Code(AIn);
      const TZRPixelFormat was = image->GetPixelFormat();
      TTrail::Note("  code " + std::to_string(code));
      // The same code, or a picture without a frame, changes nothing; a conversion that gives nothing keeps the
      // picture; an unknown code is refused; a parked picture takes no new code.
      const bool noFrame = !IsParked(image) && !image->GetAVFrame();
      const TExpect expect = IsParked(image)                 ? TExpect::Refuses
                             : code == was || noFrame          ? TExpect::Takes
                             : Known(code)                     ? TExpect::Takes
                                                               : TExpect::Refuses;
      const TOutcome r =
          OnImage(AIn, W, slot, "SetPixelFormat", expect, [&](ZRPtr<IZRImage> &I) { I->SetPixelFormat(code); });
      if (!r.Raised && !IsParked(image))
        CALLFUZZ_RULE(image->GetPixelFormat() == was || image->GetPixelFormat() == code,
                      "a conversion gives the code asked for or keeps the picture");
    }
    break;
  case 11:
    if (image) {
      ZRPtr<IZRMem> mem;
      // A block that cannot be made is logged and answered nil.
      OnImage(AIn, W, slot, "SaveToZRMem", RefusedIf(IsParked(image)), [&](ZRPtr<IZRImage> &I) { mem = I->SaveToZRMem(); });
      if (mem) W.Mem = mem;
    }
    break;
  case 12:
    if (image) {
      ZRPtr<IZRMem> mem = W.Mem;
      if (AIn.Nil()) mem = nullptr;
      else if (AIn.Chance(3)) {
        const std::vector<uint8_t> bytes = AIn.Bytes(256);
        mem = NewZRMem();
        CopyToZRMem(mem, bytes.data(), int32_t(bytes.size()));
      }
      // Damaged bytes leave the picture empty and are logged.
      OnImage(AIn, W, slot, "LoadFromZRMem", RefusedIf(IsParked(image)), [&](ZRPtr<IZRImage> &I) { I->LoadFromZRMem(mem); });
    }
    break;
  case 13: {
    ZRPtr<IZRMem> mem = AIn.Nil() ? nullptr : W.Mem;
    const bool made =
        MakeInto(AIn, W, slot, "CreateImageFromZRMem", TExpect::Either, [&] { return CreateImageFromZRMem(mem); });
    if (made && mem) {
      TZRStoredImageInfo info;
      const bool told = ReadStoredImageInfo(*mem, info);
      if (image && image->GetPtr())
        CALLFUZZ_RULE(told && info.Width == image->GetWidth() && info.Height == image->GetHeight(),
                      "a block that loads tells its sides in its header");
    }
    break;
  }
  case 14:
    if (image && image->GetWidth() * int64_t(image->GetHeight()) <= kMaxSavedPixels) {
      const char *name = FileName(AIn);
      TTrail::Note(std::string("  file ") + name);
      TInFolder folder;
      OnImage(AIn, W, slot, "SaveToBitmap", IsParked(image) ? TExpect::Refuses : TExpect::Either,
              [&](ZRPtr<IZRImage> &I) { I->SaveToBitmap(name); });
    }
    break;
  case 15:
    if (image) {
      const char *name = FileName(AIn);
      const TZRPixelFormat code = Code(AIn);
      const int32_t scale = AIn.IntIn(-1, 5);
      TTrail::Note(std::string("  file ") + name + " code " + std::to_string(code) + " scale " + std::to_string(scale));
      if (std::strncmp(name, "raw.", 4) == 0) {
        const std::vector<uint8_t> bytes = AIn.Bytes(512);
        std::ofstream(gDir / name, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                          std::streamsize(bytes.size()));
      }
      TInFolder folder;
      OnImage(AIn, W, slot, "LoadFromBitmap", IsParked(image) ? TExpect::Refuses : TExpect::Either,
              [&](ZRPtr<IZRImage> &I) { I->LoadFromBitmap(name, code, scale); });
    }
    break;
  case 16:
    if (image) {
      TZRImageRequest request = InitImageRequest(AIn.IntIn(-1, 9), Code(AIn), AIn.Int());
      request.TargetPixelFormat = Code(AIn);
      request.HWConversionMode = AIn.Chance(6) ? AIn.Byte() : AIn.Byte() % 2;
      const bool scaler = AIn.Bool();
      gProvider = {};
      gProvider.Deed = PickDeed(AIn);
      gProvider.Slot = slot;
      gProvider.Other = Slot(AIn);
      gProvider.Filter = uint32_t(AIn.EnumValue(D3DTEXF_NONE, D3DTEXF_LINEAR));
      gProvider.Lose = AIn.Chance(8);
      TTrail::Note(std::string("  target ") + std::to_string(request.TargetPixelFormat) + " scale " +
                   std::to_string(request.ScaleDown) + " mode " + std::to_string(request.HWConversionMode) +
                   ", provider: " + DeedName(gProvider.Deed));
      ZRPtr<IZRImage> copy;
      // A provider that lets go of the image lets go of the last reference: the call is made through the
      // slot alone, as a caller that keeps the image there makes it.
      const bool drops = gProvider.Deed == TDeed::RemoveSelf || gProvider.Deed == TDeed::DropOwner ||
                         (gProvider.Deed == TDeed::RemoveOther && gProvider.Other == slot);
      ZRPtr<IZRImage> held = drops ? nullptr : image;
      IZRImage *raw = image.Get();
      const TOutcome r = Checked(AIn, "ConvertHWImage", TExpect::Either, [&] { return StateOf(held); },
                                 [&] { copy = raw->ConvertHWImage(request, scaler ? &W.Scaler : nullptr); });
      TTrail::Note(copy ? "  a copy" : "  no copy");
      if (!r.Raised && IsParked(held)) CALLFUZZ_RULE(!copy, "a parked picture gives no hardware copy");
      if (!r.Raised && copy && held) {
        CheckImage(copy, {});
        const int32_t scale = request.ScaleDown < 1 ? 1 : request.ScaleDown;
        CALLFUZZ_RULE(copy->GetPixelFormat() == request.TargetPixelFormat &&
                          copy->GetWidth() == held->GetWidth() / scale && copy->GetHeight() == held->GetHeight() / scale,
                      "a copy of the asked code, scaled down");
        CALLFUZZ_RULE(dynamic_cast<TZRImage *>(held.Get())->SWImage().Get() == copy.Get(),
                      "the image keeps its latest copy");
      }
    }
    break;
  case 17: {
    // A frame made, or refilled at another size.
    const int f = AIn.Pick(kFrames);
    const bool given = !AIn.Nil();
    const bool packed = AIn.Bool();
    const int32_t w = Side(AIn), h = Side(AIn);
    const TZRPixelFormat code = Code(AIn);
    TTrail::Note(std::string(packed ? "AllocPackedAVFrame" : "AllocAVFrame") + (given ? " (frame) " : " (nil) ") +
                 std::to_string(w) + "x" + std::to_string(h) + " code " + std::to_string(code));
    AVFrame *in = given ? W.Frames[f] : nullptr;
    AVFrame *out = nullptr;
    const TOutcome r = Run(AIn.FailAt(), [&] {
      out = packed ? AllocPackedAVFrame(in, w, h, code) : AllocAVFrame(in, w, h, code);
    });
    if (r.Raised) {
      CALLFUZZ_RULE(ZRPixelFormatToAVPixelFormat(code, false) == -1 && code != zrpfNone,
                    "only an unsupported code is refused");
      break;
    }
    if (in && !out && code != zrpfNone) W.Frames[f] = nullptr; // a failed allocation freed it
    if (!out) break;
    CALLFUZZ_RULE(!in || out == in, "the frame given is the frame filled");
    if (w > 0 && h > 0) {
      CALLFUZZ_RULE(out->width == w && out->height == h && out->format == ZRPixelFormatToAVPixelFormat(code),
                    "a frame of the size and format asked for");
      CALLFUZZ_RULE(out->data[0] != nullptr, "with buffers");
      // Every byte of the size asked for is there to write.
      int widths[4] = {};
      av_image_fill_linesizes(widths, AVPixelFormat(out->format), w);
      for (int p = 0; p < 4 && out->data[p]; ++p)
        for (int row = 0; row < PlaneRows(out, p); ++row) std::memset(out->data[p] + ptrdiff_t(row) * out->linesize[p], 0x3C, size_t(widths[p]));
    }
    if (out != W.Frames[f]) {
      av_frame_free(&W.Frames[f]);
      W.Frames[f] = out;
    }
    break;
  }
  case 18: {
    const int f = AIn.Pick(kFrames);
    TTrail::Note("ReleaseAVFrame");
    ReleaseAVFrame(W.Frames[f]);
    W.Frames[f] = nullptr;
    break;
  }
  case 19: {
    // The maps, at every value.
    const int32_t v = AIn.Chance(2) ? Code(AIn) : AIn.Int();
    TTrail::Note("maps " + std::to_string(v));
    Run(0, [&] {
      const int32_t av = ZRPixelFormatToAVPixelFormat(v, false);
      CALLFUZZ_RULE(av == -1 || AVPixelFormatToZRPixelFormat(av, false) == (v == zrpfL8 ? zrpfGray8 : v),
                    "a code's format maps back to the code");
      AVPixelFormatToZRPixelFormat(v, false);
      IsHWAVPixelFormat(v);
      IsHWPixelFormat(v);
    });
    // The raising forms refuse exactly what the quiet forms answer as unknown.
    Expected(AIn, "ZRPixelFormatToAVPixelFormat(raise)", RefusedIf(!Known(v)),
             [&] { ZRPixelFormatToAVPixelFormat(v, true); });
    Expected(AIn, "AVPixelFormatToZRPixelFormat(raise)",
             RefusedIf(v != AV_PIX_FMT_NONE && AVPixelFormatToZRPixelFormat(v, false) == zrpfNone),
             [&] { AVPixelFormatToZRPixelFormat(v, true); });
    Expected(AIn, "GetPixelFormatData", RefusedIf(v == zrpfNone || !Known(v)), [&] {
      int32_t a = 0, b = 0;
      GetPixelFormatData(v, a, b);
    });
    Run(0, [&] {
      const D3DFORMAT d3d = ZRPixelFormatToD3DFormat(v);
      CALLFUZZ_RULE(D3DFormatToAVPixelFormat(d3d) == ZRPixelFormatToAVPixelFormat(v), "the Direct3D map agrees");
    });
    Run(0, [&] { D3DFormatToAVPixelFormat(D3DFORMAT(uint32_t(v))); });
    Expected(AIn, "GetImageD3DFormat", image ? TExpect::Either : TExpect::Refuses, [&] { GetImageD3DFormat(image); });
    // The request records: a reference frame's request keeps all but its level, exactness and final code.
    const TZRImageRequest asked = MakeImageRequest(v, v, true, false, true, v);
    const TZRImageRequest reference = MakeReferenceImageRequest(asked, AIn.Int(), true);
    CALLFUZZ_RULE(reference.PixelFormat == asked.PixelFormat && reference.TargetPixelFormat == zrpfNone &&
                      reference.ExactScale && reference.DropReferenceImage &&
                      reference.TargetDirectXAdapter == asked.TargetDirectXAdapter,
                  "a reference request is the request at another level");
    CALLFUZZ_RULE(InitImageRequest(v, v, v).Rotated && InitImageRequest(v, v, v).TargetPixelFormat == zrpfNone,
                  "a plain request is rotated, with no final code");
    break;
  }
  case 20:
    if (image && !IsParked(image)) {
      // Parked in the store: the picture comes back byte for byte.
      const uint64_t hash = FrameHash(image->GetAVFrame());
      ZRPtr<IZRImage> parked;
      ZRPtr<IZRMMFContainer> store = AIn.Nil() ? nullptr : W.Store;
      // Refused without a store or a picture, for a hardware picture and when the store has no room.
      const TOutcome r = Checked(AIn, "CreateMMFImage", TExpect::Either, [&] { return StateOf(image); },
                                 [&] { parked = CreateMMFImage(image, store); });
      if (r.Raised) break;
      const auto *kept = dynamic_cast<TZRMMFImage *>(parked.Get());
      CALLFUZZ_RULE(kept, "a parked picture is kept by the store");
      CALLFUZZ_RULE(kept->Offset() == W.WriteOffset && kept->StoredSize() > 0 &&
                        int64_t(kept->Offset()) + kept->StoredSize() <= W.StoreSize,
                    "a picture is parked at the write offset, inside the store");
      Wrote(W, kept->Offset(), kept->StoredSize());
      W.WriteOffset += kept->StoredSize();
      const int target = Slot(AIn);
      W.Parked[target] = {hash,
                          image->GetWidth(),
                          image->GetHeight(),
                          image->GetPixelFormat(),
                          kept->Offset(),
                          kept->StoredSize(),
                          false,
                          image->GetSize(),
                          image->GetScanLineSize(),
                          image->GetSampleSize(),
                          image->GetSampleWidth()};
      CALLFUZZ_RULE(parked->GetRotateType() == image->GetRotateType(), "a parked picture keeps its turn");
      W.Images[target] = parked;
    }
    break;
  case 21:
    if (IsParked(image)) {
      ZRPtr<IZRImage> back;
      // A picture the store cannot give back is answered nil.
      OnImage(AIn, W, slot, "GetZRImage", TExpect::Takes,
              [&](ZRPtr<IZRImage> &I) { back = I.As<IZRMMFImage>()->GetZRImage(); });
      if (back && !W.Parked[slot].Overwritten) {
        CheckImage(back, {});
        CALLFUZZ_RULE(back->GetWidth() == W.Parked[slot].Width && back->GetHeight() == W.Parked[slot].Height &&
                          FrameHash(back->GetAVFrame()) == W.Parked[slot].Hash,
                      "a parked picture comes back as it was parked");
      }
      if (back) {
        CALLFUZZ_RULE(back->GetPixelFormat() == W.Parked[slot].Code && back->GetRotateType() == image->GetRotateType(),
                      "a picture given back has the parked picture's code and turn");
      }
    }
    break;
  case 22:
    if (image) {
      // The calls a parked picture refuses, on any image; the ones that change or write a picture only on a
      // parked one (the other cases make them on pictures).
      const bool parked = IsParked(image);
      const int which = AIn.Pick(parked ? 12 : 4);
      const TZRPixelFormat code = parked ? Code(AIn) : zrpfNone;
      OnImage(AIn, W, slot, "refusable", RefusedIf(parked), [&](ZRPtr<IZRImage> &I) {
        TInFolder folder;
        switch (which) {
        case 0: I->GetAVFrame(); break;
        case 1: I->GetAVPixelFormat(); break;
        case 2: I->GetPixelPtr(0, 0); break;
        case 3: I->GetCZRImage(); break;
        case 4: I->GetAVPicture(); break;
        case 5: I->GetPtr(); break;
        case 6: I->GetPtrOfPixelRow(0); break;
        case 7: I->SetPixelFormat(code); break;
        case 8: I->SaveToZRMem(); break;
        case 9: I->LoadFromZRMem(W.Mem); break;
        case 10: I->SaveToBitmap("parked.png"); break;
        default: I->LoadFromBitmap("parked.png", code, 1); break;
        }
      });
      if (parked) CALLFUZZ_RULE(!std::filesystem::exists(gDir / "parked.png"), "a parked picture writes no file");
    }
    break;
  case 23:
    if (Device()) {
      TTrail::Note("LoseDevice");
      SoftD3D9::LoseDevice(Device().Get());
    }
    break;
  case 24: {
    // A reset of the device: refused while any default-pool surface lives, as the hardware images hold some.
    TTrail::Note("Reset");
    D3DPRESENT_PARAMETERS pp = SmallPresentation();
    Device()->Reset(&pp);
    break;
  }
  case 25:
    if (AIn.Chance(4)) {
      TTrail::Note("free scaler");
      sws_freeContext(W.Scaler);
      W.Scaler = nullptr;
    }
    break;
  case 26: {
    const int other = Slot(AIn);
    TTrail::Note("copy reference");
    W.Images[other] = image;
    W.Parked[other] = W.Parked[slot];
    break;
  }
  case 27: {
    // A frame in a format the image takes no picture of, or without a format.
    const int f = AIn.Pick(kFrames);
    AVFrame *frame = av_frame_alloc();
    if (!frame) break;
    frame->width = Side(AIn);
    frame->height = Side(AIn);
    frame->format = AIn.Chance(2) ? AV_PIX_FMT_YUV444P : AIn.Chance(2) ? AV_PIX_FMT_YUVJ420P : AIn.EnumValue(-1, 200);
    TTrail::Note("frame of format " + std::to_string(frame->format));
    if (frame->width > 0 && frame->height > 0 && frame->format >= 0 && av_pix_fmt_desc_get(AVPixelFormat(frame->format)) &&
        !(av_pix_fmt_desc_get(AVPixelFormat(frame->format))->flags & AV_PIX_FMT_FLAG_HWACCEL))
      av_frame_get_buffer(frame, 1);
    av_frame_free(&W.Frames[f]);
    W.Frames[f] = frame;
    break;
  }
  case 28:
  case 29:
  case 30:
  case 31:
  case 32:
  case 33:
    StoreCall(AIn, W);
    break;
  case 34:
  case 35:
    GPUCall(AIn, W);
    break;
  case 36:
    AVCodecCall(AIn);
    break;
  case 37:
    FilterGraphCall(AIn, W, slot);
    break;
  default:
    // Reads of every answer: the rules after the call cover them.
    if (image) OnImage(AIn, W, slot, "answers", TExpect::Takes, [](ZRPtr<IZRImage> &I) { StateOf(I); });
    break;
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  av_log_set_level(AV_LOG_QUIET);
  // ffmpeg's demuxer and decoders, libpng and libjpeg do not survive a failed malloc.
  OnlyNewMayFail();
  gDir = std::filesystem::temp_directory_path() / ("korvane-video-calls-" + std::to_string(getpid()));
  std::filesystem::create_directories(gDir);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(gDir, ec);
  });
  Device() = MakeDevice();
  SetHWCopyDeviceProvider(&Provider);
  TZRGPUDisplaySide side;
  side.ImageFormat = [] { return gSide.Image; };
  side.HWImageFormat = [] { return gSide.HW; };
  side.DecoderDeviceOfAdapter = &SideDevice;
  SetGPUDisplaySide(side);
  gWMIStartedBefore = TZRWMIAccess::HasInstance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TChoices in(AData, ASize);
  TTrail::Clear();
  // Hardware decoding starts from its initial state, with an engine that reports nothing.
  gSide = {};
  TZRGPUSupport::Init(false);
  TBalance balance;
  balance.Count("management unit instance", [] { return int64_t(TZRWMIAccess::HasInstance()); });
  balance.Count("stand-in device references", [] { return int64_t(dynamic_cast<TInterfacedObject *>(StandIn().Get())->RefCount()); });
  balance.Start();
  {
    TWorld world;
    gWorld = &world;
    world.Store = NewMMFContainer(in.Bool() ? 1 << 16 : 1 << 20);
    world.StoreSize = world.Store->GetSize();
    for (int calls = 0; calls < 48 && in.More(); ++calls) {
      CallOne(in, world);
      CheckAll(world);
    }
    gWorld = nullptr;
    for (; world.GPU.WMIInits > 0; --world.GPU.WMIInits) TZRWMIAccess::DoneUnit();
  }
  balance.Check("after the input's objects are gone");
  // The device comes back for the next input.
  D3DPRESENT_PARAMETERS pp = SmallPresentation();
  if (Device()->TestCooperativeLevel() != D3D_OK) Device()->Reset(&pp);
  return 0;
}
