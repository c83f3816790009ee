// krv1dec: the element's GObject type, its callbacks (each behind GstCallGuard) and the driver session.
#include "platform/gst/Krv1Dec.h"

#include <gst/video/gstvideodecoder.h>
#include <gst/video/video.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/gst/AviStreamFormat.h"
#include "platform/gst/GstCallGuard.h"
#include "platform/vfw/Vfw.h"

using namespace krv1gst;

namespace {

constexpr FOURCC KRV1 = mmioFOURCC('K', 'R', 'V', '1');
static_assert(KRV1 == 827740747, "the sink caps name the four-character code as this number");
// Larger sides are refused before anything is allocated for them.
constexpr int kMaxSide = 32767;

GstDebugCategory *Category() {
  static GstDebugCategory *category =
      _gst_debug_category_new("krv1dec", 0, "KRV1 decoder through the video-compression manager");
  return category;
}
#define GST_CAT_DEFAULT Category()

GstStaticPadTemplate gSinkTemplate = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-avi-unknown, fourcc = (int) 827740747"));
GstStaticPadTemplate gSrcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("BGRx")));

enum { PROP_0, PROP_WIDTH, PROP_HEIGHT, PROP_BIT_COUNT, PROP_INSTANCE_INDEX, PROP_STATS };

// The element's own state beside its GObject parts.
struct TKrv1DecState {
  // Guards the properties and the instance handle against the application's threads; the streaming
  // thread and the state changes never run at once, so the session fields need no lock.
  std::mutex Lock;
  int Width = 0, Height = 0, BitCount = 0;
  HIC Hic = nullptr;
  // The "stats" counters (under Lock): frames drawn, late frames only decoded.
  guint64 Drawn = 0, Late = 0;

  bool Begun = false;
  BITMAPINFOHEADER Input{};  // the stream's format as the driver last saw it
  BITMAPINFOHEADER Output{}; // 32 bits, top-down
  // Room for the driver's output when a frame's own memory has padded rows, and for the calls that draw
  // nothing.
  std::vector<uint8_t> Scratch;
  // What drawing a frame has lately taken, from the call to its return (a running mean, in nanoseconds; 0
  // before the first drawn frame). Streaming thread only.
  GstClockTimeDiff DrawCost = 0;
  // A flush came (a seek, on the thread that seeks): the driver hears before the next sample that the samples
  // no longer follow those before.
  std::atomic<bool> Restart{false};
  // Whether the driver was last told that only key samples come; nothing before the first sample after a
  // start. Streaming thread only.
  std::optional<bool> ToldKeysOnly;
};

// The weight of the newest drawn frame in DrawCost (1 in 8).
constexpr GstClockTimeDiff kDrawCostWeight = 8;

} // namespace

struct Krv1Dec {
  GstVideoDecoder Parent;
  TKrv1DecState *State;
};
struct Krv1DecClass {
  GstVideoDecoderClass ParentClass;
};

G_DEFINE_TYPE(Krv1Dec, krv1dec, GST_TYPE_VIDEO_DECODER)

namespace {

TKrv1DecState &State(gpointer AElement) {
  TKrv1DecState *state = reinterpret_cast<Krv1Dec *>(AElement)->State;
  if (!state) throw std::logic_error("the element has no state");
  return *state;
}

template <class T> using TGPtr = std::unique_ptr<T, decltype(&g_free)>;

// Posts the element error AText (with ADetail for the debug text) of a format or driver failure.
void PostError(GstVideoDecoder *ADecoder, bool AStreamFormat, const std::string &AText, const std::string &ADetail) {
  if (AStreamFormat)
    GST_ELEMENT_ERROR(ADecoder, STREAM, FORMAT, ("%s", AText.c_str()), ("%s", ADetail.c_str()));
  else
    GST_ELEMENT_ERROR(ADecoder, LIBRARY, INIT, ("%s", AText.c_str()), ("%s", ADetail.c_str()));
}

bool OpenInstance(GstVideoDecoder *ADecoder, TKrv1DecState &AState) {
  std::lock_guard g(AState.Lock);
  if (AState.Hic) return true;
  AState.Hic = ICOpen(ICTYPE_VIDEO, KRV1, ICMODE_DECOMPRESS);
  if (AState.Hic) return true;
  PostError(ADecoder, false, "No KRV1 decompressor is installed.",
            "ICOpen of vidc.KRV1 failed (drivers file: $KORVANE_VFW_DRIVERS, else drivers32 in the system folder)");
  return false;
}

void EndSession(TKrv1DecState &AState) {
  if (!AState.Begun) return;
  AState.Begun = false;
  ICDecompressEnd(AState.Hic);
}

// The local file that the upstream elements read, by a URI query; empty with AWhy when there is none.
std::string UpstreamFileName(GstVideoDecoder *ADecoder, std::string &AWhy) {
  GstQuery *query = gst_query_new_uri();
  gchar *uri = nullptr;
  if (gst_pad_peer_query(GST_VIDEO_DECODER_SINK_PAD(ADecoder), query)) gst_query_parse_uri(query, &uri);
  gst_query_unref(query);
  TGPtr<gchar> uriHold(uri, &g_free);
  if (!uri) {
    AWhy = "no upstream element names the file it reads";
    return {};
  }
  TGPtr<gchar> file(g_filename_from_uri(uri, nullptr, nullptr), &g_free);
  if (!file) {
    AWhy = std::string("the stream comes from \"") + uri + "\", which is not a local file";
    return {};
  }
  return file.get();
}

bool ValidSize(int64_t AWidth, int64_t AHeight) {
  return AWidth > 0 && AWidth <= kMaxSide && AHeight != 0 && std::llabs(AHeight) <= kMaxSide;
}

// The stream's format: from the size properties when both are set, else from the file's "strf".
bool StreamFormat(GstVideoDecoder *ADecoder, TKrv1DecState &AState, BITMAPINFOHEADER &AFormat) {
  int width, height, bitCount;
  {
    std::lock_guard g(AState.Lock);
    width = AState.Width;
    height = AState.Height;
    bitCount = AState.BitCount;
  }
  if (width > 0 && height > 0) {
    AFormat = BITMAPINFOHEADER{};
    AFormat.biSize = sizeof(BITMAPINFOHEADER);
    AFormat.biWidth = width;
    AFormat.biHeight = height;
    AFormat.biPlanes = 1;
    AFormat.biBitCount = static_cast<WORD>(bitCount > 0 ? bitCount : 32);
    AFormat.biCompression = KRV1;
    AFormat.biSizeImage = static_cast<DWORD>(static_cast<uint64_t>(width) * height * 4);
    return true;
  }
  std::string why;
  const std::string file = UpstreamFileName(ADecoder, why);
  if (file.empty()) {
    PostError(ADecoder, true, "The KRV1 stream's picture size is unknown.",
              "width and height are not set and " + why);
    return false;
  }
  const TAviVideoFormat read = ReadAviVideoFormatFile(file, KRV1);
  if (!read.Ok) {
    PostError(ADecoder, true, "Cannot read the KRV1 stream's format from its file.", read.Error);
    return false;
  }
  if (!ValidSize(read.Format.biWidth, read.Format.biHeight)) {
    PostError(ADecoder, true, "The KRV1 stream's picture size is invalid.",
              "\"" + file + "\": " + std::to_string(read.Format.biWidth) + " x " + std::to_string(read.Format.biHeight));
    return false;
  }
  AFormat = read.Format;
  AFormat.biSize = sizeof(BITMAPINFOHEADER);
  if (bitCount > 0) AFormat.biBitCount = static_cast<WORD>(bitCount);
  return true;
}

// Query, get-format (the driver may shrink the picture), then a session with a 32-bit top-down output.
bool BeginSession(GstVideoDecoder *ADecoder, TKrv1DecState &AState, BITMAPINFOHEADER AInput) {
  const char *failed = nullptr;
  BITMAPINFOHEADER output{};
  if (ICDecompressQuery(AState.Hic, &AInput, nullptr) != ICERR_OK) failed = "ICM_DECOMPRESS_QUERY";
  else if (ICDecompressGetFormat(AState.Hic, &AInput, &output) != ICERR_OK) failed = "ICM_DECOMPRESS_GET_FORMAT";
  else if (!ValidSize(output.biWidth < 0 ? -int64_t(output.biWidth) : output.biWidth, output.biHeight))
    failed = "ICM_DECOMPRESS_GET_FORMAT (picture size)";
  if (!failed) {
    const int32_t width = std::abs(output.biWidth), height = std::abs(output.biHeight);
    output = BITMAPINFOHEADER{};
    output.biSize = sizeof(BITMAPINFOHEADER);
    output.biWidth = width;
    output.biHeight = -height; // top-down rows
    output.biPlanes = 1;
    output.biBitCount = 32;
    output.biCompression = BI_RGB;
    output.biSizeImage = static_cast<DWORD>(static_cast<uint64_t>(width) * height * 4);
    if (ICDecompressQuery(AState.Hic, &AInput, &output) != ICERR_OK) failed = "ICM_DECOMPRESS_QUERY (output)";
    else if (ICDecompressBegin(AState.Hic, &AInput, &output) != ICERR_OK) failed = "ICM_DECOMPRESS_BEGIN";
  }
  if (failed) {
    PostError(ADecoder, true, "The KRV1 decompressor refuses the stream's format.",
              std::string(failed) + " failed for " + std::to_string(AInput.biWidth) + " x " +
                  std::to_string(AInput.biHeight) + ", " + std::to_string(AInput.biBitCount) + " bits");
    return false;
  }
  AState.Input = AInput;
  AState.Output = output;
  AState.Scratch.assign(output.biSizeImage, 0);
  AState.Begun = true;
  return true;
}

gboolean SetFormat(GstVideoDecoder *ADecoder, GstVideoCodecState *ACodecState) {
  TKrv1DecState &state = State(ADecoder);
  BITMAPINFOHEADER input;
  if (!StreamFormat(ADecoder, state, input) || !OpenInstance(ADecoder, state)) return FALSE;
  EndSession(state);
  if (!BeginSession(ADecoder, state, input)) return FALSE;
  GstVideoCodecState *out = gst_video_decoder_set_output_state(ADecoder, GST_VIDEO_FORMAT_BGRx, state.Output.biWidth,
                                                               -state.Output.biHeight, ACodecState);
  if (!out) return FALSE;
  gst_video_codec_state_unref(out);
  GST_INFO_OBJECT(ADecoder, "input %d x %d, %d bits; output %d x %d", static_cast<int>(input.biWidth),
                  static_cast<int>(input.biHeight), static_cast<int>(input.biBitCount),
                  static_cast<int>(state.Output.biWidth), static_cast<int>(-state.Output.biHeight));
  return gst_video_decoder_negotiate(ADecoder);
}

// A frame that has not been handed back to the base class is dropped when its handler leaves.
class TFrameHold {
public:
  TFrameHold(GstVideoDecoder *ADecoder, GstVideoCodecFrame *AFrame) : FDecoder(ADecoder), FFrame(AFrame) {}
  ~TFrameHold() {
    if (FFrame) gst_video_decoder_drop_frame(FDecoder, FFrame);
  }
  TFrameHold(const TFrameHold &) = delete;
  TFrameHold &operator=(const TFrameHold &) = delete;
  GstVideoCodecFrame *Take() { return std::exchange(FFrame, nullptr); }

private:
  GstVideoDecoder *FDecoder;
  GstVideoCodecFrame *FFrame;
};

class TBufferMap {
public:
  TBufferMap(GstBuffer *ABuffer, GstMapFlags AFlags) : FBuffer(ABuffer), FOk(gst_buffer_map(ABuffer, &FInfo, AFlags)) {}
  ~TBufferMap() {
    if (FOk) gst_buffer_unmap(FBuffer, &FInfo);
  }
  TBufferMap(const TBufferMap &) = delete;
  TBufferMap &operator=(const TBufferMap &) = delete;
  bool Ok() const { return FOk; }
  uint8_t *Data() const { return FInfo.data; }
  size_t Size() const { return FInfo.size; }

private:
  GstBuffer *FBuffer;
  GstMapInfo FInfo{};
  bool FOk;
};

class TVideoFrameMap {
public:
  TVideoFrameMap(GstVideoInfo *AInfo, GstBuffer *ABuffer) : FOk(gst_video_frame_map(&FFrame, AInfo, ABuffer, GST_MAP_WRITE)) {}
  ~TVideoFrameMap() {
    if (FOk) gst_video_frame_unmap(&FFrame);
  }
  TVideoFrameMap(const TVideoFrameMap &) = delete;
  TVideoFrameMap &operator=(const TVideoFrameMap &) = delete;
  bool Ok() const { return FOk; }
  uint8_t *Data() { return static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&FFrame, 0)); }
  int Stride() const { return GST_VIDEO_FRAME_PLANE_STRIDE(&FFrame, 0); }

private:
  GstVideoFrame FFrame{};
  bool FOk;
};

// A frame that is decoded only for the frames after it: marked so, or wholly outside the segment (the
// samples from a key frame up to a seek's target), which the base class would not show.
bool IsDecodeOnly(GstVideoDecoder *ADecoder, GstVideoCodecFrame *AFrame) {
  if (GST_VIDEO_CODEC_FRAME_IS_DECODE_ONLY(AFrame) || GST_BUFFER_FLAG_IS_SET(AFrame->input_buffer, GST_BUFFER_FLAG_DECODE_ONLY))
    return true;
  const GstSegment &segment = ADecoder->input_segment;
  if (segment.format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(AFrame->pts)) return false;
  const GstClockTime end =
      GST_CLOCK_TIME_IS_VALID(AFrame->duration) ? AFrame->pts + AFrame->duration : GST_CLOCK_TIME_NONE;
  return !gst_segment_clip(&segment, GST_FORMAT_TIME, AFrame->pts, end, nullptr, nullptr);
}

// The decompress flags a frame asks for: nothing is drawn for a 0-byte sample or a decode-only frame, nor for
// a late frame: one whose time left before downstream's QoS deadline is already gone, or shorter than drawing
// a frame has lately taken. The base class would drop such a frame once drawn, after the dearest part of its
// work, and its lateness would make the sink's next QoS report skip further ahead; taken only into the
// driver's decoding chain it costs no more than its decoding, so a camera that falls behind drops its frames
// at their cheapest and draws again as soon as a frame can be in time.
DWORD FrameFlags(GstVideoDecoder *ADecoder, TKrv1DecState &AState, GstVideoCodecFrame *AFrame, size_t ASize,
                 bool &ALate) {
  ALate = false;
  if (ASize == 0) return ICDECOMPRESS_NULLFRAME;
  if (IsDecodeOnly(ADecoder, AFrame)) return ICDECOMPRESS_PREROLL;
  const GstClockTimeDiff left = gst_video_decoder_get_max_decode_time(ADecoder, AFrame);
  // In key-unit trick mode each drawn picture stands for a whole group of samples: one left undrawn on a guess
  // keeps the camera's picture a group behind the others, so only a deadline already gone counts there.
  const bool predict = !(ADecoder->input_segment.flags & GST_SEGMENT_FLAG_TRICKMODE_KEY_UNITS);
  if (left < 0 || (predict && left != G_MAXINT64 && left < AState.DrawCost)) {
    // The estimate fades while nothing is drawn, so that one slow draw (the first, or one the machine held
    // up) does not keep a camera from drawing: after a few skipped frames the next one is tried again.
    if (left >= 0) AState.DrawCost -= AState.DrawCost / kDrawCostWeight;
    ALate = true;
    return ICDECOMPRESS_PREROLL;
  }
  return 0;
}

void CountCall(TKrv1DecState &AState, guint64 TKrv1DecState::*ACounter) {
  std::lock_guard g(AState.Lock);
  ++(AState.*ACounter);
}

// The driver draws into the output frame's memory (or the scratch room when its rows are padded).
LONG DrawInto(GstVideoDecoder *ADecoder, TKrv1DecState &AState, GstVideoCodecFrame *AFrame, DWORD AFlags,
              BITMAPINFOHEADER &AInput, void *ASample) {
  GstVideoCodecState *outState = gst_video_decoder_get_output_state(ADecoder);
  if (!outState) return ICERR_BADFORMAT;
  TVideoFrameMap frame(&outState->info, AFrame->output_buffer);
  gst_video_codec_state_unref(outState);
  if (!frame.Ok()) return ICERR_MEMORY;
  const size_t row = static_cast<size_t>(AState.Output.biWidth) * 4;
  const size_t rows = static_cast<size_t>(-AState.Output.biHeight);
  const bool direct = static_cast<size_t>(frame.Stride()) == row;
  BITMAPINFOHEADER output = AState.Output;
  output.biSizeImage = static_cast<DWORD>(row * rows);
  const LONG result = ICDecompress(AState.Hic, AFlags, &AInput, ASample, &output, direct ? frame.Data() : AState.Scratch.data());
  if (result == ICERR_OK && !direct)
    for (size_t y = 0; y < rows; ++y)
      std::memcpy(frame.Data() + y * static_cast<size_t>(frame.Stride()), AState.Scratch.data() + y * row, row);
  return result;
}

// What one sample came to: drawn and pushed, taken into the decoding chain only (leaving no trace
// downstream), or dropped (late, or not drawn).
enum class TFrameOutcome { Drawn, Taken, Dropped };

// Sends the frame's sample to the driver; the sample stays mapped only inside, so the frame can be handed
// back afterwards.
TFrameOutcome DecompressFrame(GstVideoDecoder *ADecoder, TKrv1DecState &AState, GstVideoCodecFrame *AFrame,
                              GstFlowReturn &AFlow) {
  TBufferMap sample(AFrame->input_buffer, GST_MAP_READ);
  if (!sample.Ok() || sample.Size() > 0xFFFFFFFFu) {
    GST_WARNING_OBJECT(ADecoder, "cannot read sample %u", AFrame->system_frame_number);
    return TFrameOutcome::Dropped;
  }
  bool late = false;
  const DWORD flags = FrameFlags(ADecoder, AState, AFrame, sample.Size(), late);
  BITMAPINFOHEADER input = AState.Input;
  input.biSizeImage = static_cast<DWORD>(sample.Size());
  if (flags & (ICDECOMPRESS_NULLFRAME | ICDECOMPRESS_PREROLL)) {
    // The driver takes the sample into its decoding chain but draws nothing.
    BITMAPINFOHEADER output = AState.Output;
    output.biSizeImage = static_cast<DWORD>(AState.Scratch.size());
    const LONG result = ICDecompress(AState.Hic, flags, &input, sample.Data(), &output, AState.Scratch.data());
    GST_LOG_OBJECT(ADecoder, "sample %u (flags 0x%08x%s) taken: %d", AFrame->system_frame_number, flags,
                   late ? ", late" : "", static_cast<int>(result));
    if (!late) return TFrameOutcome::Taken;
    // Dropped as the base class drops late frames, so that QoS messages and its counts still tell.
    CountCall(AState, &TKrv1DecState::Late);
    return TFrameOutcome::Dropped;
  }
  const auto start = std::chrono::steady_clock::now();
  AFlow = gst_video_decoder_allocate_output_frame(ADecoder, AFrame);
  if (AFlow != GST_FLOW_OK) return TFrameOutcome::Dropped;
  const LONG result = DrawInto(ADecoder, AState, AFrame, flags, input, sample.Data());
  const GstClockTimeDiff took =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  AState.DrawCost = AState.DrawCost == 0 ? took : AState.DrawCost + (took - AState.DrawCost) / kDrawCostWeight;
  if (result == ICERR_OK) {
    CountCall(AState, &TKrv1DecState::Drawn);
    return TFrameOutcome::Drawn;
  }
  // Whatever the buffer holds was not drawn for this frame.
  GST_WARNING_OBJECT(ADecoder, "the decompressor answered %d for sample %u; frame dropped", static_cast<int>(result),
                     AFrame->system_frame_number);
  return TFrameOutcome::Dropped;
}

// Before a sample: what the driver must know of where the stream now goes, told once: a seek (the samples no
// longer follow those before, whatever their times), and whether only key samples come (key-unit trick mode:
// a key-frame interval apart, however far that is), at the first sample after a start and whenever it
// changes. A driver that does not know the message goes on with the samples alone.
void TellSegment(GstVideoDecoder *ADecoder, TKrv1DecState &AState) {
  const bool restart = AState.Restart.exchange(false);
  const bool keysOnly = (ADecoder->input_segment.flags & GST_SEGMENT_FLAG_TRICKMODE_KEY_UNITS) != 0;
  if (!restart && keysOnly == AState.ToldKeysOnly) return;
  AState.ToldKeysOnly = keysOnly;
  const LPARAM flags = (restart ? ICKORVANE_SEGMENT_RESTART : 0) | (keysOnly ? ICKORVANE_SEGMENT_KEYSONLY : 0);
  ICSendMessage(AState.Hic, ICM_KORVANE_SEGMENT, flags, 0);
}

GstFlowReturn HandleFrame(GstVideoDecoder *ADecoder, GstVideoCodecFrame *AFrame) {
  TFrameHold hold(ADecoder, AFrame);
  TKrv1DecState &state = State(ADecoder);
  if (!state.Begun) return GST_FLOW_NOT_NEGOTIATED;
  // Non-key samples come with a DTS only; samples are shown in stream order, so the DTS is the PTS, and the
  // QoS deadline follows it.
  if (GST_CLOCK_TIME_IS_VALID(AFrame->dts)) {
    AFrame->pts = AFrame->dts;
    AFrame->deadline = gst_segment_to_running_time(&ADecoder->input_segment, GST_FORMAT_TIME, AFrame->pts);
  }
  // Key-unit trick mode (a fast playback asked for it): only key samples are decoded. A delta sample would need
  // the chain of the samples skipped before it, so it goes to the driver not at all.
  if ((ADecoder->input_segment.flags & GST_SEGMENT_FLAG_TRICKMODE_KEY_UNITS) && !GST_VIDEO_CODEC_FRAME_IS_SYNC_POINT(AFrame)) {
    gst_video_decoder_release_frame(ADecoder, hold.Take());
    return GST_FLOW_OK;
  }
  TellSegment(ADecoder, state);
  GstFlowReturn flow = GST_FLOW_OK;
  switch (DecompressFrame(ADecoder, state, AFrame, flow)) {
  case TFrameOutcome::Drawn:
    return gst_video_decoder_finish_frame(ADecoder, hold.Take());
  case TFrameOutcome::Taken:
    // A decode-only or empty sample leaves no trace downstream.
    gst_video_decoder_release_frame(ADecoder, hold.Take());
    return GST_FLOW_OK;
  case TFrameOutcome::Dropped:
    break;
  }
  const GstFlowReturn dropped = gst_video_decoder_drop_frame(ADecoder, hold.Take());
  return flow != GST_FLOW_OK ? flow : dropped;
}

// ---- Callbacks --------------------------------------------------------------------------------------------

gboolean Start(GstVideoDecoder *ADecoder) {
  return GstCallGuard(Category(), ADecoder, "start", [&]() -> gboolean {
    TKrv1DecState &state = State(ADecoder);
    {
      std::lock_guard g(state.Lock);
      state.Drawn = state.Late = 0;
      state.DrawCost = 0;
    }
    // A new instance, or one that stopped: what it was told of the stream before is told anew.
    state.Restart = false;
    state.ToldKeysOnly.reset();
    return OpenInstance(ADecoder, state);
  }, FALSE);
}

gboolean Stop(GstVideoDecoder *ADecoder) {
  return GstCallGuard(Category(), ADecoder, "stop", [&]() -> gboolean {
    EndSession(State(ADecoder));
    return TRUE;
  }, FALSE);
}

// In NULL the instance goes: its registry position is kept across READY.
gboolean Close(GstVideoDecoder *ADecoder) {
  return GstCallGuard(Category(), ADecoder, "close", [&]() -> gboolean {
    TKrv1DecState &state = State(ADecoder);
    EndSession(state);
    std::lock_guard g(state.Lock);
    if (state.Hic) ICClose(std::exchange(state.Hic, nullptr));
    return TRUE;
  }, FALSE);
}

gboolean SetFormatGuarded(GstVideoDecoder *ADecoder, GstVideoCodecState *AState) {
  return GstCallGuard(Category(), ADecoder, "set_format", [&] { return SetFormat(ADecoder, AState); }, FALSE);
}

// The event always goes on to the base class, which owns it from here.
gboolean SinkEvent(GstVideoDecoder *ADecoder, GstEvent *AEvent) {
  if (GST_EVENT_TYPE(AEvent) == GST_EVENT_FLUSH_STOP)
    GstCallGuard(Category(), ADecoder, "sink_event", [&] { State(ADecoder).Restart = true; });
  return GST_VIDEO_DECODER_CLASS(krv1dec_parent_class)->sink_event(ADecoder, AEvent);
}

GstFlowReturn HandleFrameGuarded(GstVideoDecoder *ADecoder, GstVideoCodecFrame *AFrame) {
  // The frame hold has dropped the frame when an exception leaves; the stream goes on with the next one.
  return GstCallGuard(Category(), ADecoder, "handle_frame", [&] { return HandleFrame(ADecoder, AFrame); }, GST_FLOW_OK);
}

int32_t InstanceIndex(TKrv1DecState &AState) {
  std::lock_guard g(AState.Lock);
  if (!AState.Hic) return -1;
  const auto answer = static_cast<int32_t>(static_cast<uint32_t>(ICSendMessage(AState.Hic, ICM_KORVANE_GETINSTANCEINDEX, 0, 0)));
  return answer >= 0 ? answer : -1;
}

void SetProperty(GObject *AObject, guint AId, const GValue *AValue, GParamSpec *ASpec) {
  GstCallGuard(Category(), AObject, "set_property", [&] {
    TKrv1DecState &state = State(AObject);
    std::lock_guard g(state.Lock);
    switch (AId) {
    case PROP_WIDTH: state.Width = g_value_get_int(AValue); break;
    case PROP_HEIGHT: state.Height = g_value_get_int(AValue); break;
    case PROP_BIT_COUNT: state.BitCount = g_value_get_int(AValue); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(AObject, AId, ASpec);
    }
  });
}

void GetProperty(GObject *AObject, guint AId, GValue *AValue, GParamSpec *ASpec) {
  GstCallGuard(Category(), AObject, "get_property", [&] {
    TKrv1DecState &state = State(AObject);
    if (AId == PROP_INSTANCE_INDEX) {
      g_value_set_int(AValue, InstanceIndex(state));
      return;
    }
    if (AId == PROP_STATS) {
      std::lock_guard g(state.Lock);
      g_value_take_boxed(AValue, gst_structure_new("application/x-krv1dec-stats", "drawn", G_TYPE_UINT64, state.Drawn,
                                                   "late", G_TYPE_UINT64, state.Late, nullptr));
      return;
    }
    std::lock_guard g(state.Lock);
    switch (AId) {
    case PROP_WIDTH: g_value_set_int(AValue, state.Width); break;
    case PROP_HEIGHT: g_value_set_int(AValue, state.Height); break;
    case PROP_BIT_COUNT: g_value_set_int(AValue, state.BitCount); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(AObject, AId, ASpec);
    }
  });
}

void Finalize(GObject *AObject) {
  GstCallGuard(Category(), AObject, "finalize", [&] {
    Krv1Dec *self = reinterpret_cast<Krv1Dec *>(AObject);
    if (self->State && self->State->Hic) ICClose(self->State->Hic);
    delete std::exchange(self->State, nullptr);
  });
  G_OBJECT_CLASS(krv1dec_parent_class)->finalize(AObject);
}

} // namespace

static void krv1dec_class_init(Krv1DecClass *AClass) {
  GstCallGuard(Category(), nullptr, "class_init", [&] {
    GObjectClass *object = G_OBJECT_CLASS(AClass);
    object->set_property = SetProperty;
    object->get_property = GetProperty;
    object->finalize = Finalize;
    const auto rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        object, PROP_WIDTH,
        g_param_spec_int("width", "Width", "Picture width of the stream (0: from the file's stream format)", 0,
                         kMaxSide, 0, rw));
    g_object_class_install_property(
        object, PROP_HEIGHT,
        g_param_spec_int("height", "Height", "Picture height of the stream (0: from the file's stream format)", 0,
                         kMaxSide, 0, rw));
    g_object_class_install_property(
        object, PROP_BIT_COUNT,
        g_param_spec_int("bit-count", "Bit count",
                         "Bits per pixel of the stream format (0: the file's, else 32)", 0, 64, 0, rw));
    g_object_class_install_property(
        object, PROP_INSTANCE_INDEX,
        g_param_spec_int("instance-index", "Instance index",
                         "Position of this element's instance in the codec's registry, the index of the codec's "
                         "control calls (-1: no instance)",
                         -1, G_MAXINT, -1, static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        object, PROP_STATS,
        g_param_spec_boxed("stats", "Statistics",
                           "Frames since the element started: drawn, and late (only decoded, then dropped)",
                           GST_TYPE_STRUCTURE, static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

    GstElementClass *element = GST_ELEMENT_CLASS(AClass);
    gst_element_class_add_static_pad_template(element, &gSinkTemplate);
    gst_element_class_add_static_pad_template(element, &gSrcTemplate);
    gst_element_class_set_static_metadata(element, "KRV1 video decoder", "Codec/Decoder/Video",
                                          "Decodes KRV1 recordings through the installed KRV1 video-compression "
                                          "driver",
                                          "Korvane");

    GstVideoDecoderClass *decoder = GST_VIDEO_DECODER_CLASS(AClass);
    decoder->start = Start;
    decoder->stop = Stop;
    decoder->close = Close;
    decoder->set_format = SetFormatGuarded;
    decoder->handle_frame = HandleFrameGuarded;
    decoder->sink_event = SinkEvent;
  });
}

static void krv1dec_init(Krv1Dec *ASelf) {
  GstCallGuard(Category(), ASelf, "init", [&] {
    ASelf->State = new TKrv1DecState;
    GstVideoDecoder *decoder = GST_VIDEO_DECODER(ASelf);
    gst_video_decoder_set_packetized(decoder, TRUE);
    gst_video_decoder_set_needs_format(decoder, TRUE);
    gst_video_decoder_set_use_default_pad_acceptcaps(decoder, TRUE);
    GST_PAD_SET_ACCEPT_TEMPLATE(GST_VIDEO_DECODER_SINK_PAD(decoder));
  });
}

gboolean RegisterKrv1Dec(GstPlugin *APlugin, guint ARank) {
  return GstCallGuard(Category(), APlugin, "registering krv1dec", [&]() -> gboolean {
    return gst_element_register(APlugin, "krv1dec", ARank, krv1dec_get_type());
  }, FALSE);
}
