// A nil at each public entry of the video layer that takes an interface, object or procedure pointer: one
// table per unit (entry, the nil argument, what happens). A nil either has its meaning (no picture, no record,
// no handler) or is refused with a clear answer before anything changes; it never reaches a dereference.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "runtime/data/ZRData.h"
#include "tests/video/VideoTestUtil.h"
#include "video/AVCodec54.h"
#include "video/ZRAVCodec.h"
#include "video/ZRAVFilterGraph.h"
#include "video/ZRCameraCommon.h"
#include "video/ZRGPUSupport.h"
#include "video/ZRImageCopy.h"
#include "video/ZRMMFContainer.h"
#include "video/ZRRotateImage.h"
#include "video/ZRVideoCodec.h"
#include "video/ZRVideoMonitoring.h"
#include "video/ZRVideoUnits.h"
#include "video/ZRWMIAccess.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace nil_arguments_test {
using namespace videotest;

namespace {

// One row: the call with the nil, and what it answers in words ("raises: <message>" when it raises).
struct NilRow {
  const char *Entry;
  const char *Nil;
  // Compared as a whole string, so the wording must match the call's answer to the letter, with
  // the prefix "raises: " where an exception is expected.
  const char *Outcome;
  // Rows that capture by reference use locals of the test that built the table, so a table has to
  // be run within that test body. A call may return a string literal; the function type turns it
  // into a std::string.
  std::function<std::string()> Call;
};

// Runs the rows in table order, one call each, and turns a return or an exception into one string
// to compare. Order matters where rows share an object: a picture changed by one row would be seen
// by the rows after it.
void RunTable(const std::vector<NilRow> &ARows) {
  for (const NilRow &row : ARows) {
    SCOPED_TRACE(::testing::Message() << row.Entry << " with a nil " << row.Nil);
    std::string outcome;
    // Only exceptions derived from std::exception become an outcome. Any other type leaves this
    // function, and the rows after it do not run.
    try {
      outcome = row.Call();
    } catch (const std::exception &e) {
      outcome = std::string("raises: ") + e.what();
    }
    // An expectation rather than an assertion, so a row that differs is reported under its trace
    // and the remaining rows still run.
    EXPECT_EQ(outcome, row.Outcome);
  }
}

// Tells a nil pointer from an image object that holds nothing. Both signs of emptiness are
// required: an image with a pixel format but no memory, or with memory but no format, reads as "a
// picture".
std::string ImageState(const ZRPtr<IZRImage> &AImage) {
  if (!AImage) return "nil";
  if (AImage->GetPixelFormat() == zrpfNone && AImage->GetPtr() == nullptr) return "empty image";
  return "a picture";
}

std::string Answer(bool AValue) { return AValue ? "true" : "false"; }

// Makes a frame from the record alone, with nil for every other pointer. The two identifiers are
// throwaway locals, there because the call takes them as variables; a caller that wants to see
// them must call CreateVideoFrameFromZRData itself.
ZRPtr<IZRVideoFrame> FrameOf(const ZRPtr<IZRData> &ARecord) {
  TGUID site{}, camera{};
  return CreateVideoFrameFromZRData(nullptr, ARecord, site, camera, nullptr, 0, -1, false, 0, 0, 0.0, nullptr);
}

// ---- Image object, conversions and copies ----------------------------------------------------------------

TEST(NilArguments, Images) {
  // One picture shared by the rows below. Rows that hand it to a copy or load routine compare it
  // afterwards with the bytes taken here, before the first row runs.
  ZRPtr<IZRImage> picture = PatternImage(zrpfBGRX, 8, 4, 3);
  const Bytes pixels = PackedPlanes(picture);
  // Too small for the shared picture: 8 x 4 pixels of four bytes are 128 bytes and this holds 64.
  // It is therefore passed only together with a nil image; a row that pairs it with the picture
  // needs a larger buffer.
  uint8_t buffer[64];
  const std::vector<NilRow> rows = {
      {"TZRImage(image, code)", "image", "empty image",
       [] { return ImageState(MakeZR<IZRImage, TZRImage>(ZRPtr<IZRImage>(), zrpfBGRX)); }},
      {"TZRImage(image, width, height)", "image", "empty image",
       [] { return ImageState(MakeZR<IZRImage, TZRImage>(ZRPtr<IZRImage>(), 4, 4)); }},
      {"TZRImage(image, code, width, height)", "image", "empty image",
       [] { return ImageState(MakeZR<IZRImage, TZRImage>(ZRPtr<IZRImage>(), zrpfYV12, 4, 4)); }},
      {"IZRImage.LoadFromZRMem", "block", "picture kept",
       [&] {
         picture->LoadFromZRMem(nullptr);
         return PackedPlanes(picture) == pixels ? "picture kept" : "picture changed";
       }},
      {"CreateImageFromZRMem", "block", "empty image", [] { return ImageState(CreateImageFromZRMem(nullptr)); }},
      {"CreateImageFromCZRImage", "handle", "raises: GetPixelFormatData: Unsupported pixel format.",
       [] { return ImageState(CreateImageFromCZRImage(nullptr)); }},
      {"CreateImageFromAVFrame", "frame", "raises: GetPixelFormatData: Unsupported pixel format.",
       [] { return ImageState(CreateImageFromAVFrame(nullptr, -1)); }},
      {"GetImageD3DFormat", "image", "raises: IZRImage. Cannot match pixelformat.",
       [] { return std::to_string(GetImageD3DFormat(nullptr)); }},
      {"CreateMMFImage", "image", "raises: Create MFF image failed.",
       [] { return ImageState(CreateMMFImage(nullptr, NewMMFContainer(1 << 16))); }},
      {"CreateMMFImage", "store", "raises: Create MFF image failed.",
       [&] { return ImageState(CreateMMFImage(picture, nullptr)); }},
      {"ImageBufferSize", "image", "0", [] { return std::to_string(ImageBufferSize(nullptr, 32)); }},
      {"CopyImageToBuffer", "image", "buffer kept",
       [&] {
         // A known fill makes a stray write visible: all 64 bytes must still be 0x5A after the
         // call, so a single changed byte gives "buffer changed".
         memset(buffer, 0x5A, sizeof buffer);
         CopyImageToBuffer(nullptr, buffer, 32);
         return std::count(buffer, buffer + sizeof buffer, 0x5A) == sizeof buffer ? "buffer kept" : "buffer changed";
       }},
      {"CopyImageToBuffer", "buffer", "nothing copied",
       [&] {
         // The call hands back nothing to inspect, so the row checks that it returns at all: an
         // exception would replace the outcome with its message.
         CopyImageToBuffer(picture, nullptr, 32);
         return "nothing copied";
       }},
      {"CopyImageFromBuffer", "buffer", "picture kept",
       [&] {
         CopyImageFromBuffer(picture, nullptr, 32);
         return PackedPlanes(picture) == pixels ? "picture kept" : "picture changed";
       }},
      {"CopyImageFromBuffer", "image", "nothing copied",
       [&] {
         CopyImageFromBuffer(nullptr, buffer, 32);
         return "nothing copied";
       }},
      {"RotateImage", "image", "nil", [] { return ImageState(RotateImage(nullptr, rt90)); }},
      {"TZRAVFilterGraph.RotateImageTo", "image", "nil",
       [] { return ImageState(TZRAVFilterGraph::RotateImageTo(nullptr, rt0, rt90)); }},
      {"TZRAVFilterGraph.Process(image)", "image", "false, nil",
       [] {
         TZRAVFilterGraph graph;
         // With a rotation set the graph has a turn to make, so the refusal comes from the missing
         // image and not from a graph that was never given a filter.
         graph.SetRotationFilter(rt90);
         // Starts as a real picture. The expected "nil" therefore shows that the call cleared the
         // result, not that it left it alone.
         ZRPtr<IZRImage> out = PatternImage(zrpfBGRX, 2, 2);
         const bool done = graph.Process(ZRPtr<IZRImage>(), out);
         return Answer(done) + ", " + ImageState(out);
       }},
      {"TZRAVFilterGraph.Process(context, frame, out)", "frame", "false",
       [] {
         TZRAVFilterGraph graph;
         graph.SetRotationFilter(rt90);
         AVFrame *out = nullptr;
         return Answer(graph.Process(nullptr, nullptr, out)) + (out ? " with a frame" : "");
       }},
      {"TZRAVFilterGraph.Process(context, frame)", "frame", "false",
       [] {
         TZRAVFilterGraph graph;
         graph.SetRotationFilter(rt90);
         AVFrame *frame = nullptr;
         return Answer(graph.Process(nullptr, frame)) + (frame ? " with a frame" : "");
       }},
      {"IZRMMFImage.LoadFromZRMem", "block", "raises: TZRMMFImage.LoadFromZRMem(). Not implemented.",
       [&] {
         // The image is made from a real picture and a real store, so creation succeeds and the
         // exception comes from the load. A failed creation would raise another message and the
         // row would not match.
         CreateMMFImage(picture, NewMMFContainer(1 << 16))->LoadFromZRMem(nullptr);
         return "loaded";
       }},
  };
  RunTable(rows);
}

// ---- Decoders, maker frames and the encoder ----------------------------------------------------------------

TEST(NilArguments, DecodersAndEncoders) {
  const std::vector<NilRow> rows = {
      {"ParseCustomFrameHeader", "frame", "false",
       [] {
         int32_t format = 0, width = 0, height = 0;
         ZRPtr<IZRMem> payload;
         // Only the answer is checked; the format, the sizes and the payload are there to satisfy
         // the parameters.
         return Answer(ParseCustomFrameHeader(nullptr, format, width, height, payload));
       }},
      {"IsWrappedJPEG", "block", "false", [] { return Answer(IsWrappedJPEG(nullptr)); }},
      // The payload of a custom code is not read: the decoder of the code is made.
      {"CreateCustomFrameDecoder", "payload", "a decoder",
       [] { return CreateCustomFrameDecoder(nullptr, vfH264, zrpfYV12, 1) ? "a decoder" : "nil"; }},
      {"CreateFrameDecoder (custom code)", "frame and payload", "a decoder",
       [] { return CreateFrameDecoder(nullptr, vfH264, nullptr, zrpfYV12, 1) ? "a decoder" : "nil"; }},
      {"CreateFrameDecoder (maker frame)", "frame and payload", "raises: DecodeImage: Invalid frame",
       [] { return CreateFrameDecoder(nullptr, 0, nullptr, zrpfYV12, 1) ? "a decoder" : "nil"; }},
      {"CreateZRLibFrameDecoder", "frame", "raises: DecodeImage: Invalid frame",
       [] { return CreateZRLibFrameDecoder(nullptr, zrpfYV12, 1) ? "a decoder" : "nil"; }},
      {"DecodeZRLibFrame", "frame", "raises: DecodeImage: Invalid frame",
       [] { return ImageState(DecodeZRLibFrame(nullptr, rt0, zrpfYV12, 1)); }},
      {"GetZRLibVideoFormat", "frame", "-1", [] { return std::to_string(GetZRLibVideoFormat(nullptr)); }},
      {"GetZRLibFrameSize", "frame", "0x0",
       [] {
         const SIZE s = GetZRLibFrameSize(nullptr);
         return std::to_string(s.cx) + "x" + std::to_string(s.cy);
       }},
      {"GetZRLibLayerCount", "frame", "1", [] { return std::to_string(GetZRLibLayerCount(nullptr)); }},
      // No frame is one layer of no bytes.
      {"GetZRLibLayerSizes", "frame", "{0}",
       [] {
         const std::vector<int32_t> sizes = GetZRLibLayerSizes(nullptr);
         std::string text = "{";
         // The comma is added once the text is longer than the opening brace: sizes 10 and 20
         // would give "{10,20}", and the single zero expected here gives "{0}".
         for (int32_t size : sizes) text += (text.size() > 1 ? "," : "") + std::to_string(size);
         return text + "}";
       }},
      {"DecomposeToLayers", "frame", "{nil}",
       [] {
         const TZRMemArray layers = DecomposeToLayers(nullptr);
         // Both parts are needed: the result must have exactly one entry and that entry must be
         // nil. An empty array would read "0 layers" and fail the row.
         return layers.size() == 1 && !layers[0] ? "{nil}" : std::to_string(layers.size()) + " layers";
       }},
      {"UnpackZRLibFrame", "frame", "code -1, 0x0, no payload",
       [] {
         // The sevens are values the call is not expected to give, so -1 and 0x0 in the outcome
         // prove that the variables were written. The type and the kind are passed but not
         // compared.
         int32_t width = 7, height = 7, format = 7, type = 7;
         uint8_t kind = 7;
         ZRPtr<IZRMem> payload = NewZRMem();
         UnpackZRLibFrame(nullptr, width, height, format, type, kind, payload);
         // A nil payload and a block of size zero both count as "no payload"; the row does not
         // tell them apart.
         return "code " + std::to_string(format) + ", " + std::to_string(width) + "x" + std::to_string(height) +
                (payload && payload->GetSize() > 0 ? ", a payload" : ", no payload");
       }},
      {"ComposeFromLayers", "layer", "empty block",
       [] {
         // The array has one entry, which is nil, so this is the case of a missing layer and not
         // of an empty list. A nil result and a block of size zero both read as "empty block".
         ZRPtr<IZRMem> frame = ComposeFromLayers(TZRMemArray{nullptr});
         return frame && frame->GetSize() > 0 ? "a frame" : "empty block";
       }},
      {"CreateVideoEncoder", "settings", "an encoder",
       [] { return CreateVideoEncoder(3, nullptr) ? "an encoder" : "nil"; }},
      {"IZRVideoEncoder.EncodeFrame", "picture", "no frame",
       [] {
         // The encoder itself is real, made for 16 x 16, and only the picture is nil. The result
         // record is returned either way, and its block may be nil or empty.
         TZRVideoEncodeFrameResult r = CreateStillImageEncoder(16, 16, 80)->EncodeFrame(nullptr, 0, frUnreferencedFrame);
         return r.CompressedFrame && r.CompressedFrame->GetSize() > 0 ? "a frame" : "no frame";
       }},
      {"RecompressImage", "picture", "no frame",
       [] {
         ZRPtr<IZRMem> frame = RecompressImage(nullptr, 80);
         return frame && frame->GetSize() > 0 ? "a frame" : "no frame";
       }},
      // A kind whose constructor needs no ffmpeg decoder may be installed without one; an ffmpeg kind so
      // installed refuses to make decoders.
      // (Each kind's decoder gives back what it had opened: the address sanitizer sees a leak.)
      {"RegisterVideoDecoder (every kind)", "ffmpeg decoder", "each raises AVCodec error: Invalid argument",
       [] {
         // The loop overwrites the registrations, which are shared by the whole process. The
         // destructor registers the decoders again on every way out, exceptions included; without
         // it the check of the installed kinds after this table would meet entries that have no
         // ffmpeg decoder.
         struct Restore {
           ~Restore() { RegisterVideoDecoders(); }
         } restore;
         std::string outcome = "each raises AVCodec error: Invalid argument";
         for (int kind = 0; kind < dkCount; ++kind) {
           // Installs the kind's own current entry again, changing only the ffmpeg decoder to nil,
           // so that what follows can be put down to the missing decoder.
           RegisterVideoDecoder(*RegisteredVideoDecoder(TZRVideoDecoderKind(kind)), nullptr);
           const std::string message =
               RaisedMessage([&] { CreateVideoDecoder(TZRVideoDecoderKind(kind), zrpfYV12, 1); });
           // The outcome stays as expected only while every kind raises this message. A kind that
           // differs puts its number and message in the outcome, and if several differ the last
           // one is shown.
           if (message != "AVCodec error: Invalid argument") outcome = std::to_string(kind) + ": " + message;
         }
         return outcome;
       }},
      {"IZRQVDVideoDecoder.SetBaseImage", "picture", "decodes a key frame",
       [] {
         // A real key frame, encoded from a 16 x 16 pattern, serves twice: it selects the decoder
         // and is then the frame to decode.
         ZRPtr<IZRMem> key =
             CreateStillImageEncoder(16, 16, 80)->EncodeFrame(PatternImage(zrpfYUY2, 16, 16), 0, frUnreferencedFrame)
                 .CompressedFrame;
         ZRPtr<IZRVideoDecoder> decoder = CreateZRLibFrameDecoder(key, zrpfYUY2, 1);
         // The nil goes in only if the decoder offers this interface. In either case the key frame
         // must decode afterwards, since it needs no earlier picture.
         if (ZRPtr<IZRQVDVideoDecoder> qvd = decoder.As<IZRQVDVideoDecoder>()) qvd->SetBaseImage(nullptr);
         return decoder->DecodeFrame(key, rt0, nullptr) ? "decodes a key frame" : "no picture";
       }},
  };
  RunTable(rows);

  // Every installed decoder kind refuses a nil frame with its decode error.
  for (int kind = 0; kind < dkCount; ++kind) {
    SCOPED_TRACE(RegisteredVideoDecoder(TZRVideoDecoderKind(kind))->Name);
    // Relies on the table above having finished, because its last rows registered the decoders
    // anew. The assertion that follows ends the test if no decoder is made, since the next call
    // goes through the pointer.
    ZRPtr<IZRVideoDecoder> decoder = CreateVideoDecoder(TZRVideoDecoderKind(kind), zrpfYV12, 1);
    ASSERT_TRUE(decoder);
    const std::string message = RaisedMessage([&] { decoder->DecodeFrame(nullptr, rt0, nullptr); });
    // Two messages are accepted because the kinds do not all report a missing frame in the same
    // words. The trace names the kind that gave anything else.
    EXPECT_TRUE(message == "Unable to decode video frame" || message == "DecodeImage: No image decoded") << message;
  }
}

// ---- ffmpeg access and frame routines ---------------------------------------------------------------------------

TEST(NilArguments, FFmpegAccess) {
  // Gives an opened H.264 context that frees itself. Each call makes a new one, so no decoder
  // state passes from row to row. Used as a temporary, it lives until the end of the full
  // expression, which covers the whole call it is passed to.
  auto context = [] {
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext *c = avcodec_alloc_context3(codec);
    avcodec_open2(c, codec, nullptr);
    return std::unique_ptr<AVCodecContext, void (*)(AVCodecContext *)>(
        c, [](AVCodecContext *AContext) { avcodec_free_context(&AContext); });
  };
  const std::vector<NilRow> rows = {
      {"ZRAVCodec.OpenCodec", "context", "raises: AVCodec error: Invalid argument",
       [] { return std::to_string(ZRAVCodec::OpenCodec(nullptr, avcodec_find_decoder(AV_CODEC_ID_H264))); }},
      {"ZRAVCodec.OpenCodec", "codec", "raises: AVCodec error: Invalid argument",
       [] {
         AVCodecContext *c = avcodec_alloc_context3(nullptr);
         // The expected exception leaves this function before any later line could free the
         // context, so the release has to happen during unwinding. The holder keeps the address of
         // the variable because avcodec_free_context takes a pointer to the pointer; declared
         // after it, the holder is destroyed first.
         std::unique_ptr<AVCodecContext *, void (*)(AVCodecContext **)> freed(&c, avcodec_free_context);
         return std::to_string(ZRAVCodec::OpenCodec(c, nullptr));
       }},
      {"ZRAVCodec.CloseCodec", "context", "0", [] { return std::to_string(ZRAVCodec::CloseCodec(nullptr)); }},
      {"OpenCodecContext", "context", "-22",
       [] { return std::to_string(OpenCodecContext(nullptr, avcodec_find_decoder(AV_CODEC_ID_H264))); }},
      {"DecodePacket", "context", "-22, no picture",
       [] {
         // Seven is neither of the usual answers 0 and 1. Finding it unchanged shows that the call
         // was refused before the flag was touched, and not that decoding ran and gave no picture.
         // The -22 is the negated EINVAL, which ffmpeg words as "Invalid argument".
         int32_t got = 7;
         // A real frame leaves the context as the only nil, so the error cannot come from the
         // frame.
         AVFrame *f = av_frame_alloc();
         const int32_t rc = DecodePacket(nullptr, f, got, "abc", 3);
         av_frame_free(&f);
         return std::to_string(rc) + (got == 7 ? ", no picture" : ", a picture");
       }},
      {"DecodePacket", "frame", "-22, no picture",
       [&] {
         int32_t got = 7;
         const int32_t rc = DecodePacket(context().get(), nullptr, got, "abc", 3);
         return std::to_string(rc) + (got == 7 ? ", no picture" : ", a picture");
       }},
      {"DecodePacket", "bytes", "-22, no picture",
       [&] {
         int32_t got = 7;
         AVFrame *f = av_frame_alloc();
         // The length still says three bytes, so this is a missing buffer and not an empty packet.
         const int32_t rc = DecodePacket(context().get(), f, got, nullptr, 3);
         av_frame_free(&f);
         return std::to_string(rc) + (got == 7 ? ", no picture" : ", a picture");
       }},
      {"FreeFrame", "frame", "nothing", [] {
         AVFrame *f = nullptr;
         FreeFrame(f);
         return "nothing";
       }},
      {"WeaveFields", "fields", "destination kept",
       [] {
         AVFrame *d = AllocFrame(8, 8, AV_PIX_FMT_YUV420P);
         // Fills all eight luma rows over their full line size, padding included, so the first and
         // the last visible pixel have a known value.
         memset(d->data[0], 0x33, size_t(d->linesize[0]) * 8);
         WeaveFields(d, nullptr, nullptr, 4);
         // Looks at two opposite corners: row 0, column 0 and row 7, column 7. The answer is kept
         // in a variable because the frame is freed before the return.
         const bool kept = d->data[0][0] == 0x33 && d->data[0][d->linesize[0] * 7 + 7] == 0x33;
         FreeFrame(d);
         return kept ? "destination kept" : "destination changed";
       }},
      {"WeaveFields", "destination", "nothing", [] {
         WeaveFields(nullptr, nullptr, nullptr, 4);
         return "nothing";
       }},
      {"InstallPictureLimit", "limit", "no limit",
       [] {
         AVCodecContext *c = avcodec_alloc_context3(nullptr);
         InstallPictureLimit(c, nullptr);
         // Read back before the context is freed, since the limit is looked up through it.
         const bool none = PictureLimitOf(c) == nullptr;
         avcodec_free_context(&c);
         return none ? "no limit" : "a limit";
       }},
      {"InstallPictureLimit / SetPictureLimit", "context", "nothing",
       [] {
         // The limit is a real one, so the context is the only nil in both calls.
         TZRPictureLimit limit{8, 8};
         InstallPictureLimit(nullptr, &limit);
         SetPictureLimit(nullptr, limit);
         return "nothing";
       }},
      {"PictureLimitOf", "context", "nil", [] { return PictureLimitOf(nullptr) ? "a limit" : "nil"; }},
      {"PictureWithinLimit", "context and picture", "true", [] { return Answer(PictureWithinLimit(nullptr, nullptr)); }},
  };
  RunTable(rows);
}

// ---- Video frames, their metadata and reference tracking ---------------------------------------------------

TEST(NilArguments, VideoFrames) {
  const TGUID detector = TGUID::Parse("{0A0B0C0D-1111-2222-3333-444455556666}");
  const std::vector<NilRow> rows = {
      {"CreateVideoFrameFromZRData", "record", "nil, identifiers kept",
       [] {
         // An arbitrary non-zero value. Had the identifiers started as zero, a call that cleared
         // them would look the same as one that left them alone.
         const TGUID mark = TGUID::Parse("{99999999-8888-7777-6666-555555555555}");
         TGUID site = mark, camera = mark;
         ZRPtr<IZRVideoFrame> frame =
             CreateVideoFrameFromZRData(nullptr, nullptr, site, camera, nullptr, 0, -1, false, 0, 0, 0.0, nullptr);
         return std::string(frame ? "a frame" : "nil") +
                (site == mark && camera == mark ? ", identifiers kept" : ", identifiers changed");
       }},
      {"CreateVideoFrameFromZRData", "pool, table and previous key frame", "a frame without a reference",
       [] {
         ZRPtr<IZRVideoFrame> frame = FrameOf(NewZRData());
         return frame && !frame->GetReferenceFrame() ? "a frame without a reference" : "other";
       }},
      // A frame of no pool is destroyed by its last release (the address sanitizer sees a leak).
      {"TZRVideoFrame (made by Create)", "pool", "a frame of no pool",
       [] {
         // The pool argument is a typed empty pointer. The frame must still come with a block of
         // its own, so GetFrame is expected to be non-nil before any data was set.
         ZRPtr<IZRVideoFrame> frame(static_cast<IZRVideoFrame *>(
             TZRInterfacedPoolObject::Create<TZRVideoFrame>(ZRPtr<IZRInterfacePool>())));
         return frame && frame->GetFrame() ? "a frame of no pool" : "other";
       }},
      {"TZRVideoFrame.FromInterface", "frame", "nil",
       [] { return TZRVideoFrame::FromInterface(nullptr) ? "a frame" : "nil"; }},
      {"TZRVideoFrame.SetFrame", "block", "format unknown, an empty block",
       [] {
         ZRPtr<IZRVideoFrame> frame = FrameOf(NewZRData());
         // SetFrame is called on the class and not through the interface, so the object is fetched
         // with FromInterface first. The results are then read through the interface again.
         TZRVideoFrame::FromInterface(frame.Get())->SetFrame(nullptr);
         ZRPtr<IZRMem> block = frame->GetFrame();
         return std::string(frame->GetVideoFormat() == vfUnknown ? "format unknown" : "a format") +
                (block && block->GetSize() == 0 ? ", an empty block" : ", other");
       }},
      {"IZRVideoFrame.SetMotionInfoData", "record", "entry without a record, not stored",
       [&] {
         ZRPtr<IZRVideoFrame> frame = FrameOf(NewZRData());
         frame->SetMotionInfoData(detector, "nothing", nullptr, true);
         TZRVideoFrameMotionInfos infos = frame->GetMotionInfos();
         // The entry must exist and have no record, so the count and the lookup are checked
         // together. Saving must then leave it out: one entry held, none written.
         return std::string(infos.MotionInfoCount() == 1 && !infos.GetMotionInfoData(detector)
                                ? "entry without a record"
                                : "other") +
                (infos.SaveToZRData()->GetCount() == 0 ? ", not stored" : ", stored");
       }},
      {"IZRVideoFrame.UpdateStreamInfo", "previous key frame", "stream info taken",
       [] {
         ZRPtr<IZRVideoFrame> frame = FrameOf(NewZRData());
         frame->UpdateStreamInfo(4096, 12.5, nullptr);
         // An exact comparison is fine here because 12.5 has an exact binary form.
         return frame->GetCurrentFPS() == 12.5 ? "stream info taken" : "other";
       }},
      {"TZRVideoFrameMotionInfos.SetOnRequestVideoFrame", "handler", "object built for no frame",
       [&] {
         TZRVideoFrameMotionInfos infos;
         infos.SetOnRequestVideoFrame(nullptr);
         infos.AddMotionInfoData(detector, "x", NewZRData());
         bool sawFrame = true;
         // The procedure answers with an object only when it is given no frame, so the presence of
         // an object later tells which frame it received. It is installed for the whole process,
         // not for this one list.
         SetCreateMotionInfoProc([](const ZRPtr<IZRData> &, const ZRPtr<IInterface> &AFrame) -> ZRPtr<IInterface> {
           return AFrame ? nullptr : ZRPtr<IInterface>(NewZRData());
         });
         // Asking for the object is what runs the procedure. No object would mean that a frame had
         // been passed, hence the negation.
         sawFrame = !infos.GetMotionInfoByIndex(0);
         // Removed before the outcome is returned, so that later rows and tests do not build
         // objects with this procedure.
         SetCreateMotionInfoProc(nullptr);
         return sawFrame ? "a frame was given" : "object built for no frame";
       }},
      {"TZRVideoFrameMotionInfos.SetLock", "lock", "entries kept without a lock",
       [&] {
         TZRVideoFrameMotionInfos infos;
         infos.SetLock(nullptr);
         infos.AddMotionInfoData(detector, "x", NewZRData());
         return infos.MotionInfoCount() == 1 ? "entries kept without a lock" : "other";
       }},
      {"TZRVideoFrameMotionInfos.AddMotionInfoData", "record", "entry without a record, not stored",
       [&] {
         TZRVideoFrameMotionInfos infos;
         infos.AddMotionInfoData(detector, "x", nullptr);
         return std::string(infos.MotionInfoCount() == 1 ? "entry without a record" : "other") +
                (infos.SaveToZRData({detector})->GetCount() == 0 ? ", not stored" : ", stored");
       }},
      {"TZRVideoFrameMotionInfos.UpdateMotionInfo", "record", "entry given an empty record when asked",
       [&] {
         TZRVideoFrameMotionInfos infos;
         infos.UpdateMotionInfo(detector, detector, "x", nullptr);
         // The object is not needed, only the effect of asking for it: by the row's outcome, this
         // is when an entry without a record is given an empty one. It has to come before the
         // record is read.
         infos.GetMotionInfoByIndex(0);
         ZRPtr<IZRData> data = infos.GetMotionInfoDataByIndex(0);
         return data && data->GetCount() == 0 ? "entry given an empty record when asked" : "other";
       }},
      {"SetCreateMotionInfoProc", "procedure", "no object",
       [] {
         SetCreateMotionInfoProc(nullptr);
         return CreateFrameMotionInfo(NewZRData(), nullptr) ? "an object" : "no object";
       }},
      {"CreateFrameMotionInfo", "record", "no object",
       [] {
         // Hands the record back as the object, so a nil record gives a nil object. The row holds
         // whether the procedure is called with nil or not called at all.
         SetCreateMotionInfoProc([](const ZRPtr<IZRData> &AData, const ZRPtr<IInterface> &) -> ZRPtr<IInterface> {
           return AData ? ZRPtr<IInterface>(AData) : nullptr;
         });
         // Reduced to a bool at once, so no object is held when the procedure is removed on the
         // next line.
         const bool built = static_cast<bool>(CreateFrameMotionInfo(nullptr, nullptr));
         SetCreateMotionInfoProc(nullptr);
         return built ? "an object" : "no object";
       }},
      {"TZRLastReferenceFramesForTemporalIDs.SetReferenceFrame", "frame", "table unchanged",
       [] {
         TZRLastReferenceFramesForTemporalIDs table;
         table.SetReferenceFrame(nullptr);
         return table.Count() == 0 ? "table unchanged" : "table changed";
       }},
  };
  RunTable(rows);
}

// ---- Memory-mapped store -------------------------------------------------------------------------------------

TEST(NilArguments, MappedStore) {
  const uint8_t bytes[4] = {1, 2, 3, 4};
  const std::vector<NilRow> rows = {
      {"IZRMMFContainer.AddContent", "bytes", "false, offset kept",
       [&] {
         ZRPtr<IZRMMFContainer> store = NewMMFContainer(1 << 16);
         uint32_t position = 0;
         // Four bytes go in first so that the offset to keep is not zero: after the refused call
         // it must still be 4, and an offset set back to the start would show as moved.
         store->AddContent(bytes, 4, position);
         const bool added = store->AddContent(nullptr, 4, position);
         return Answer(added) + (store->GetWriteOffset() == 4 ? ", offset kept" : ", offset moved");
       }},
      {"IZRMMFContainer.AddContent (no bytes)", "bytes", "true",
       [] {
         uint32_t position = 0;
         // With a length of zero there is nothing to read, so the nil is accepted here, while the
         // same nil with a length of 4 is refused in the row above.
         return Answer(NewMMFContainer(1 << 16)->AddContent(nullptr, 0, position));
       }},
      {"IZRMMFContainer.GetContent", "target", "false",
       [&] {
         ZRPtr<IZRMMFContainer> store = NewMMFContainer(1 << 16);
         uint32_t position = 0;
         store->AddContent(bytes, 4, position);
         // Position and length name the four bytes just stored, so the range is valid and only the
         // missing target can make the answer false.
         return Answer(store->GetContent(position, 4, nullptr));
       }},
      {"IZRMMFContainer.UnMap", "view", "true", [] { return Answer(NewMMFContainer(1 << 16)->UnMap(nullptr)); }},
  };
  RunTable(rows);
}

// ---- Camera settings, hardware decoding, management queries -----------------------------------------------

TEST(NilArguments, SettingsAndHardware) {
  const std::vector<NilRow> rows = {
      {"TZRCameraDisplaySettings.LoadFromZRData", "record", "rotation 0",
       [] {
         TZRCameraDisplaySettings settings;
         // Set to a turn beforehand, so that "rotation 0" shows the load resetting the field and
         // not a default left in place.
         settings.FRotationType = rt90;
         settings.LoadFromZRData(nullptr);
         return "rotation " + std::to_string(int(settings.FRotationType));
       }},
      {"TZRCameraDisplaySettings.LoadFromVideoFrame", "record", "rotation 0",
       [] {
         TZRCameraDisplaySettings settings;
         settings.FRotationType = rt270;
         settings.LoadFromVideoFrame(nullptr);
         return "rotation " + std::to_string(int(settings.FRotationType));
       }},
      {"TZRGPUSupport.LoadFromZRData", "record", "disabled",
       [] {
         // The switch is static and shared with other tests, so its value is saved here and put
         // back below. It is turned on first because "disabled" would prove nothing if it had been
         // off already.
         const bool was = TZRGPUSupport::Enabled.load();
         TZRGPUSupport::Enabled.store(true);
         TZRGPUSupport::LoadFromZRData(nullptr);
         // Must be read before the saved value is put back, or the row would report the old
         // setting.
         const bool enabled = TZRGPUSupport::Enabled.load();
         TZRGPUSupport::Enabled.store(was);
         return enabled ? "enabled" : "disabled";
       }},
      {"TZRGPUSupport.GetHWFormat", "context and list", "none",
       [] { return TZRGPUSupport::GetHWFormat(nullptr, nullptr) == AV_PIX_FMT_NONE ? "none" : "a format"; }},
      {"CopyFrameToHWSurface", "device and frame", "false, frame kept",
       [] {
         AVFrame *out = av_frame_alloc();
         const bool copied = CopyFrameToHWSurface(nullptr, nullptr, out);
         // A newly allocated frame has no data and no buffers, so both still being nil shows that
         // the failed copy attached nothing to it.
         const bool kept = out->data[0] == nullptr && out->buf[0] == nullptr;
         av_frame_free(&out);
         return Answer(copied) + (kept ? ", frame kept" : ", frame changed");
       }},
      {"TZRGPUSupport.SetupDecoder", "context and device slot", "no device, a software format",
       [] {
         // The format is passed in as a variable and may be changed by the call. It starts as the
         // hardware format; any other value afterwards counts as a software format, whichever it
         // is.
         TZRPixelFormat format = zrpfNV12;
         const AVHWDeviceType type = TZRGPUSupport::SetupDecoder(0, vfH264, format, nullptr, nullptr);
         return std::string(type == AV_HWDEVICE_TYPE_NONE ? "no device" : "a device") +
                (format != zrpfNV12 ? ", a software format" : ", the hardware format");
       }},
      {"DisplayDecoderDevice", "Direct3D and device", "nil",
       [] { return DisplayDecoderDevice(0, nullptr, nullptr) ? "a device" : "nil"; }},
      {"TZRWMIAccess.Select", "visitor", "false",
       [] { return Answer(TZRWMIAccess::Select(TZRWMIAccess::TVisitor(), nsCmi, "SELECT * FROM Win32_VideoController")); }},
  };
  RunTable(rows);
}

} // namespace

} // namespace nil_arguments_test
