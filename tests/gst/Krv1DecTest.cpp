// krv1dec in this process, registered statically as the viewer registers it: negotiation with the driver,
// the size from properties or from the file's stream format, timestamps, the decompress flags of each kind
// of frame, dropped error frames, the instance's lifetime and index, playback through playbin, and fast
// playback in key-unit trick mode, whose seeks the driver hears of.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "platform/gst/AviStreamFormat.h"
#include "platform/gst/Krv1Dec.h"
#include "tests/gst/Krv1DecTestUtil.h"
#include "tools/krv1gen/AviWriter.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace krv1_dec_test {
using namespace gsttest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr FOURCC KRV1 = mmioFOURCC('K', 'R', 'V', '1');
constexpr GstClockTime kMs = GST_MSECOND;

TSetup *gSetup = nullptr;

class GstEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    setenv("GST_REGISTRY", GST_REGISTRY_FILE, 1);
    // GStreamer's leak tracer reports every pad, element, buffer or event still alive at gst_deinit, and a
    // critical or a warning (such as that report) ends the program: a test leaves nothing behind.
    setenv("GST_TRACERS", "leaks", 1);
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    // The codec library writes its debug lines to the standard error (deciding so at its first line, once in
    // the process), where a test reads those it looks for.
    setenv("KORVANE_DEBUG", "1", 1);
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(RegisterKrv1Dec(nullptr, GST_RANK_PRIMARY));
    gSetup = new TSetup;
  }
  void TearDown() override {
    delete gSetup;
    // GStreamer's own caches go too, so that the leak checker sees only what is left behind by us.
    gst_deinit();
  }
};
const auto *gEnvironment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

std::string AppSrcLine(const std::string &ADecoderProperties, const std::string &ACaps = "fourcc=(int)827740747") {
  return "appsrc name=src format=time caps=video/x-avi-unknown," + ACaps + " ! krv1dec name=dec " +
         ADecoderProperties + " ! appsink name=out sync=false";
}

std::vector<uint8_t> Bytes(const std::string &AText) { return std::vector<uint8_t>(AText.begin(), AText.end()); }

// Pushes one sample; DTS always, PTS only when given (a demuxer's non-key samples have none).
void Push(TPipeline &APipeline, const std::vector<uint8_t> &ASample, GstClockTime ADts,
          GstClockTime APts = GST_CLOCK_TIME_NONE, bool ADecodeOnly = false) {
  GstBuffer *b = gst_buffer_new_allocate(nullptr, ASample.size(), nullptr);
  if (!ASample.empty()) gst_buffer_fill(b, 0, ASample.data(), ASample.size());
  GST_BUFFER_DTS(b) = ADts;
  GST_BUFFER_PTS(b) = APts;
  GST_BUFFER_DURATION(b) = 100 * kMs;
  if (ADecodeOnly) GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DECODE_ONLY);
  ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(APipeline.Element("src")), b), GST_FLOW_OK);
}

void EndStream(TPipeline &APipeline) { gst_app_src_end_of_stream(GST_APP_SRC(APipeline.Element("src"))); }

std::vector<GstClockTime> PtsOf(const std::vector<TPicture> &APictures) {
  std::vector<GstClockTime> v;
  for (const TPicture &p : APictures)
    v.push_back(p.Pts);
  return v;
}

std::vector<std::string> LogValues(const std::string &APrefix, const std::string &AKey) {
  std::vector<std::string> v;
  for (const std::string &l : gSetup->LogLines(APrefix))
    v.push_back(LogValue(l, AKey));
  return v;
}

int InstanceIndex(GstElement *ADecoder) {
  int index = -2;
  g_object_get(ADecoder, "instance-index", &index, nullptr);
  return index;
}

// ---- With the fake driver, which reports every message -------------------------------------------------

class Krv1DecFake : public ::testing::Test {
protected:
  void SetUp() override {
    gSetup->UseDriver(FAKE_DRIVER);
    gSetup->ClearLog();
  }
  void TearDown() override { unsetenv(fakekrv1::MaxWidthVariable); }
};

TEST_F(Krv1DecFake, NegotiatesA32BitTopDownOutputAtTheSizeTheDriverGives) {
  struct Case {
    const char *Properties;
    const char *MaxWidth;
    const char *Input; // as the driver sees it
    int Width, Height; // of the output
  } cases[] = {
      {"width=64 height=48", nullptr, "64x48/32", 64, 48},
      {"width=64 height=48 bit-count=24", nullptr, "64x48/24", 64, 48},
      // A driver that shrinks the picture (as the codec does above the screen's size) is followed.
      {"width=96 height=64", "64", "96x64/32", 48, 32},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Properties);
    gSetup->ClearLog();
    if (c.MaxWidth) setenv(fakekrv1::MaxWidthVariable, c.MaxWidth, 1);
    else unsetenv(fakekrv1::MaxWidthVariable);
    TPipeline p(AppSrcLine(c.Properties));
    ASSERT_TRUE(p.SetState(GST_STATE_PLAYING, false)) << p.Error();
    const std::vector<std::vector<uint8_t>> samples = {Bytes("first sample"), Bytes("the second, longer sample")};
    Push(p, samples[0], 0, 0);
    Push(p, samples[1], 100 * kMs);
    EndStream(p);
    const std::vector<TPicture> pictures = p.Pull();
    ASSERT_EQ(pictures.size(), 2u) << p.Error();
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(pictures[i].Width, c.Width);
      EXPECT_EQ(pictures[i].Height, c.Height);
      ExpectFakePicture(samples[i], pictures[i]);
    }
    GstPad *src = gst_element_get_static_pad(p.Element("dec"), "src");
    GstCaps *caps = gst_pad_get_current_caps(src);
    gst_object_unref(src);
    ASSERT_NE(caps, nullptr);
    EXPECT_STREQ(gst_structure_get_string(gst_caps_get_structure(caps, 0), "format"), "BGRx");
    gst_caps_unref(caps);

    const std::string out = std::to_string(c.Width) + "x-" + std::to_string(c.Height) + "/32";
    EXPECT_THAT(gSetup->LogLines("query"), ElementsAre("query in=" + std::string(c.Input) + " out=none",
                                                       "query in=" + std::string(c.Input) + " out=" + out));
    EXPECT_THAT(gSetup->LogLines("begin"), ElementsAre("begin in=" + std::string(c.Input) + " out=" + out));
    // Every call: biSizeImage is the size of the buffer handed over, of the sample and of the picture.
    EXPECT_THAT(LogValues("decompress", "insize"), ElementsAre(std::to_string(samples[0].size()),
                                                               std::to_string(samples[1].size())));
    const std::string outSize = std::to_string(c.Width * c.Height * 4);
    EXPECT_THAT(LogValues("decompress", "outsize"), ElementsAre(outSize, outSize));
  }
}

// Downstream offers a pool whose rows are padded (a sink that wants its rows aligned): the driver draws into
// room of its own and every row goes to its place in the padded frame.
TEST_F(Krv1DecFake, APaddedDownstreamPoolGetsEveryRowInItsPlace) {
  constexpr int kW = 40, kH = 24, kPadding = 6; // pixels of padding at the end of each row
  TPipeline p(AppSrcLine("width=40 height=24"));
  GstPad *src = gst_element_get_static_pad(p.Element("dec"), "src");
  // The allocation query is answered here (the appsink answers none): a padded pool, with the video meta that
  // tells the rows' stride.
  const gulong probe = gst_pad_add_probe(
      src, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM | GST_PAD_PROBE_TYPE_PUSH),
      [](GstPad *, GstPadProbeInfo *AInfo, gpointer) {
        GstQuery *query = GST_PAD_PROBE_INFO_QUERY(AInfo);
        if (GST_QUERY_TYPE(query) != GST_QUERY_ALLOCATION) return GST_PAD_PROBE_OK;
        GstCaps *caps = nullptr;
        gst_query_parse_allocation(query, &caps, nullptr);
        GstVideoInfo info;
        if (!caps || !gst_video_info_from_caps(&info, caps)) return GST_PAD_PROBE_OK;
        GstVideoAlignment align;
        gst_video_alignment_reset(&align);
        align.padding_right = kPadding;
        GstVideoInfo padded = info;
        gst_video_info_align(&padded, &align);
        GstBufferPool *pool = gst_video_buffer_pool_new();
        GstStructure *config = gst_buffer_pool_get_config(pool);
        gst_buffer_pool_config_set_params(config, caps, guint(GST_VIDEO_INFO_SIZE(&padded)), 0, 0);
        gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
        gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_ALIGNMENT);
        gst_buffer_pool_config_set_video_alignment(config, &align);
        gst_buffer_pool_set_config(pool, config);
        gst_query_add_allocation_pool(query, pool, guint(GST_VIDEO_INFO_SIZE(&padded)), 0, 0);
        gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
        gst_object_unref(pool);
        return GST_PAD_PROBE_HANDLED;
      },
      nullptr, nullptr);
  gst_object_unref(src);
  ASSERT_NE(probe, 0u);
  ASSERT_TRUE(p.SetState(GST_STATE_PLAYING, false)) << p.Error();
  const std::vector<std::vector<uint8_t>> samples = {Bytes("first sample"), Bytes("the second, longer sample")};
  Push(p, samples[0], 0, 0);
  Push(p, samples[1], 100 * kMs);
  EndStream(p);
  GstAppSink *sink = GST_APP_SINK(p.Element("out"));
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    GstSample *sample = gst_app_sink_try_pull_sample(sink, 30 * GST_SECOND);
    ASSERT_NE(sample, nullptr) << p.Error();
    GstVideoInfo info;
    ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(sample)));
    GstVideoFrame frame;
    ASSERT_TRUE(gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    EXPECT_EQ(stride, (kW + kPadding) * 4) << "the pool's rows are not padded: the test shows nothing";
    TPicture picture;
    picture.Width = GST_VIDEO_INFO_WIDTH(&info);
    picture.Height = GST_VIDEO_INFO_HEIGHT(&info);
    const auto *bits = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    for (int y = 0; y < picture.Height; ++y)
      picture.Bytes.insert(picture.Bytes.end(), bits + size_t(y) * stride, bits + size_t(y) * stride + kW * 4);
    gst_video_frame_unmap(&frame);
    gst_sample_unref(sample);
    EXPECT_EQ(picture.Width, kW);
    EXPECT_EQ(picture.Height, kH);
    ExpectFakePicture(samples[i], picture);
  }
}

TEST_F(Krv1DecFake, RefusesStreamsOfAnotherFourCC) {
  TPipeline p(AppSrcLine("width=64 height=48", "fourcc=(int)1145656920"));
  ASSERT_TRUE(p.SetState(GST_STATE_PLAYING, false));
  Push(p, Bytes("sample"), 0, 0);
  EndStream(p);
  EXPECT_TRUE(p.Pull().empty());
  EXPECT_THAT(p.Error(), HasSubstr("not-negotiated"));
  EXPECT_TRUE(gSetup->LogLines("decompress").empty());
}

TEST_F(Krv1DecFake, EachPictureTakesItsSamplesDecodingTimeAsItsPresentationTime) {
  TPipeline p(AppSrcLine("width=32 height=16"));
  ASSERT_TRUE(p.SetState(GST_STATE_PLAYING, false));
  Push(p, Bytes("key"), 0, 0);
  Push(p, Bytes("delta one"), 100 * kMs);
  Push(p, Bytes("delta two"), 200 * kMs);
  // A presentation time a demuxer made up does not move the sample out of stream order.
  Push(p, Bytes("delta three"), 300 * kMs, 500 * kMs);
  EndStream(p);
  EXPECT_THAT(PtsOf(p.Pull()), ElementsAre(0, 100 * kMs, 200 * kMs, 300 * kMs)) << p.Error();
}

TEST_F(Krv1DecFake, DecodeOnlyEmptyAndLateFramesAreTakenWithoutBeingDrawn) {
  TPipeline p(AppSrcLine("width=32 height=16"));
  ASSERT_TRUE(p.SetState(GST_STATE_PLAYING, false));
  Push(p, Bytes("shown"), 0, 0);
  Push(p, Bytes("decode only"), 100 * kMs, GST_CLOCK_TIME_NONE, true);
  Push(p, {}, 200 * kMs);
  Push(p, Bytes("shown too"), 300 * kMs);
  std::vector<TPicture> pictures = p.Pull(2);
  ASSERT_EQ(pictures.size(), 2u) << p.Error();
  // Downstream reports that it is 10 s behind at 300 ms: every later frame is late.
  GstPad *src = gst_element_get_static_pad(p.Element("dec"), "src");
  ASSERT_TRUE(gst_pad_send_event(src, gst_event_new_qos(GST_QOS_TYPE_UNDERFLOW, 2.0, 10 * GST_SECOND, 300 * kMs)));
  gst_object_unref(src);
  Push(p, Bytes("late"), 400 * kMs);
  EndStream(p);
  EXPECT_TRUE(p.Pull().empty()) << "a frame too late to be shown leaves nothing";

  // The late frame is not drawn (the base class would drop it once drawn, and drawing it would only make the
  // next frame later): the driver takes it into its decoding chain, as a decode-only frame.
  EXPECT_THAT(LogValues("decompress", "flags"),
              ElementsAre("0x00000000", "0x20000000" /* PREROLL */, "0x10000000" /* NULLFRAME */, "0x00000000",
                          "0x20000000" /* PREROLL: late */));
  EXPECT_THAT(LogValues("decompress", "result"), ElementsAre("0", "0", "0", "0", "0"));
  // The decode-only frame and the empty one leave nothing.
  ASSERT_THAT(PtsOf(pictures), ElementsAre(0, 300 * kMs));
  ExpectFakePicture(Bytes("shown"), pictures[0]);
  ExpectFakePicture(Bytes("shown too"), pictures[1]);
  GstStructure *stats = nullptr;
  g_object_get(p.Element("dec"), "stats", &stats, nullptr);
  ASSERT_NE(stats, nullptr);
  guint64 drawn = 0, late = 0;
  EXPECT_TRUE(gst_structure_get(stats, "drawn", G_TYPE_UINT64, &drawn, "late", G_TYPE_UINT64, &late, nullptr));
  // No counter of calls the element never makes.
  EXPECT_EQ(gst_structure_n_fields(stats), 2);
  gst_structure_free(stats);
  EXPECT_EQ(drawn, 2u);
  EXPECT_EQ(late, 1u);

  // A new start counts from 0.
  ASSERT_TRUE(p.SetState(GST_STATE_NULL));
  ASSERT_TRUE(p.SetState(GST_STATE_PAUSED, false));
  g_object_get(p.Element("dec"), "stats", &stats, nullptr);
  ASSERT_NE(stats, nullptr);
  EXPECT_TRUE(gst_structure_get(stats, "drawn", G_TYPE_UINT64, &drawn, "late", G_TYPE_UINT64, &late, nullptr));
  gst_structure_free(stats);
  EXPECT_EQ(drawn, 0u);
  EXPECT_EQ(late, 0u);
}

// A segment of key-unit trick mode (a fast playback asks for one) has only its key samples decoded: the delta
// samples never reach the driver. A plain segment afterwards decodes every sample again.
TEST_F(Krv1DecFake, InKeyUnitTrickModeOnlyKeySamplesAreDecoded) {
  TPipeline p("appsrc name=src format=time handle-segment-change=true caps=video/x-avi-unknown,fourcc=(int)827740747"
              " ! krv1dec name=dec width=32 height=16 ! appsink name=out sync=false");
  ASSERT_TRUE(p.SetState(GST_STATE_PLAYING, false));
  GstCaps *caps = gst_caps_from_string("video/x-avi-unknown,fourcc=(int)827740747");
  auto push = [&](bool ATrick, const std::string &AText, GstClockTime ADts, bool AKey) {
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    if (ATrick) segment.flags = GST_SEGMENT_FLAG_TRICKMODE_KEY_UNITS;
    GstBuffer *b = gst_buffer_new_allocate(nullptr, AText.size(), nullptr);
    gst_buffer_fill(b, 0, AText.data(), AText.size());
    GST_BUFFER_DTS(b) = ADts;
    GST_BUFFER_DURATION(b) = 100 * kMs;
    if (!AKey) GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DELTA_UNIT);
    GstSample *sample = gst_sample_new(b, caps, &segment, nullptr);
    gst_buffer_unref(b);
    EXPECT_EQ(gst_app_src_push_sample(GST_APP_SRC(p.Element("src")), sample), GST_FLOW_OK);
    gst_sample_unref(sample);
  };
  push(true, "key one", 0, true);
  push(true, "delta", 100 * kMs, false);
  push(true, "delta", 200 * kMs, false);
  push(true, "key two", 300 * kMs, true);
  push(true, "delta", 400 * kMs, false);
  push(false, "key three", 500 * kMs, true);
  push(false, "delta after", 600 * kMs, false);
  gst_caps_unref(caps);
  EndStream(p);
  const std::vector<TPicture> pictures = p.Pull();
  EXPECT_THAT(PtsOf(pictures), ElementsAre(0, 300 * kMs, 500 * kMs, 600 * kMs)) << p.Error();
  EXPECT_EQ(LogValues("decompress", "result").size(), 4u);
}

// Downstream's QoS sets how long a frame has before its deadline. A frame whose time left is shorter than a draw
// takes is left undrawn in a plain segment; in key-unit trick mode only a deadline already gone counts; a frame
// with ample time is drawn in either.
TEST_F(Krv1DecFake, AFrameIsLeftUndrawnWhenItsDeadlineCannotBeMet) {
  struct Row {
    const char *Name;
    bool Trick;
    GstClockTimeDiff Left; // of the second frame, at its deadline
    const char *Flags;     // of the second frame
  } rows[] = {
      {"plain, ten seconds left", false, 10 * GST_SECOND, "0x00000000"},
      {"plain, less than a draw left", false, 1, "0x20000000" /* PREROLL: predicted late */},
      {"plain, the deadline gone", false, -1, "0x20000000"},
      {"trick mode, ten seconds left", true, 10 * GST_SECOND, "0x00000000"},
      {"trick mode, less than a draw left", true, 1, "0x00000000"},
      {"trick mode, the deadline gone", true, -1, "0x20000000"},
  };
  constexpr GstClockTime kSecond = 20 * GST_SECOND; // the second frame's time
  for (const Row &row : rows) {
    SCOPED_TRACE(row.Name);
    gSetup->ClearLog();
    TPipeline p("appsrc name=src format=time handle-segment-change=true caps=video/x-avi-unknown,"
                "fourcc=(int)827740747 ! krv1dec name=dec width=32 height=16 ! appsink name=out sync=false");
    ASSERT_TRUE(p.SetState(GST_STATE_PLAYING, false)) << p.Error();
    GstCaps *caps = gst_caps_from_string("video/x-avi-unknown,fourcc=(int)827740747");
    auto push = [&](const std::string &AText, GstClockTime ATime) {
      GstSegment segment;
      gst_segment_init(&segment, GST_FORMAT_TIME);
      if (row.Trick) segment.flags = GST_SEGMENT_FLAG_TRICKMODE_KEY_UNITS;
      GstBuffer *b = gst_buffer_new_allocate(nullptr, AText.size(), nullptr);
      gst_buffer_fill(b, 0, AText.data(), AText.size());
      GST_BUFFER_DTS(b) = GST_BUFFER_PTS(b) = ATime;
      GST_BUFFER_DURATION(b) = 100 * kMs;
      GstSample *sample = gst_sample_new(b, caps, &segment, nullptr);
      gst_buffer_unref(b);
      EXPECT_EQ(gst_app_src_push_sample(GST_APP_SRC(p.Element("src")), sample), GST_FLOW_OK);
      gst_sample_unref(sample);
    };
    // The first frame, with no QoS yet, is drawn and gives the cost of a draw.
    push("first", 0);
    ASSERT_EQ(p.Pull(1).size(), 1u) << p.Error();
    GstPad *src = gst_element_get_static_pad(p.Element("dec"), "src");
    // A QoS event of no lateness puts the earliest time a frame may be shown at its timestamp.
    ASSERT_TRUE(gst_pad_send_event(
        src, gst_event_new_qos(GST_QOS_TYPE_UNDERFLOW, 1.0, 0, GstClockTime(GstClockTimeDiff(kSecond) - row.Left))));
    gst_object_unref(src);
    push("second", kSecond);
    gst_caps_unref(caps);
    EndStream(p);
    p.Pull();
    EXPECT_THAT(LogValues("decompress", "flags"), ElementsAre("0x00000000", row.Flags));
  }
}

TEST_F(Krv1DecFake, AFrameTheDriverDidNotDrawIsDropped) {
  TPipeline p(AppSrcLine("width=32 height=16"));
  ASSERT_TRUE(p.SetState(GST_STATE_PLAYING, false));
  const std::string fail = std::string(fakekrv1::FailMarker) + " scribbles", skip = std::string(fakekrv1::SkipMarker) + " it";
  Push(p, Bytes("before"), 0, 0);
  Push(p, Bytes(fail), 100 * kMs);
  Push(p, Bytes(skip), 200 * kMs);
  Push(p, Bytes("after"), 300 * kMs);
  EndStream(p);
  const std::vector<TPicture> pictures = p.Pull();
  EXPECT_THAT(LogValues("decompress", "result"), ElementsAre("0", "-100", "1", "0"));
  ASSERT_THAT(PtsOf(pictures), ElementsAre(0, 300 * kMs)) << p.Error();
  ExpectFakePicture(Bytes("before"), pictures[0]);
  ExpectFakePicture(Bytes("after"), pictures[1]);
}

TEST_F(Krv1DecFake, WithoutASizeOrAFileTheFormatIsAClearError) {
  struct Case {
    std::string Line;
    const char *Error;
  } cases[] = {
      {AppSrcLine(""), "picture size is unknown"},
      // avidemux reads a file whose stream format has no width; the element refuses it.
      {"filesrc location=" + gSetup->Path("zero-width.avi") + " ! avidemux ! krv1dec ! appsink name=out sync=false",
       "picture size is invalid"},
  };
  {
    TAviWriter avi(gSetup->Path("zero-width.avi"), KRV1, 0, 48, 10, 32);
    const std::string s = "sample";
    avi.AddSample(s.data(), static_cast<uint32_t>(s.size()), aviTWOCC('z', 'r'), AVIIF_KEYFRAME);
    avi.Close();
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Line);
    TPipeline p(c.Line);
    p.SetState(GST_STATE_PLAYING, false);
    if (p.Element("src")) {
      Push(p, Bytes("sample"), 0, 0);
      EndStream(p);
    }
    EXPECT_TRUE(p.Pull().empty());
    EXPECT_THAT(p.Error(), HasSubstr(c.Error));
  }
  EXPECT_TRUE(gSetup->LogLines("decompress").empty());
}

// ---- The stream format read from the file -----------------------------------------------------------------

std::vector<uint8_t> FileBytes(const std::string &APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string &APath, const std::vector<uint8_t> &ABytes) {
  std::ofstream(APath, std::ios::binary).write(reinterpret_cast<const char *>(ABytes.data()), ABytes.size());
}

TEST(AviStreamFormat, ReadsTheVideoStreamsBitmapHeaderAndNamesWhatIsWrongWithAFile) {
  const krv1gst::TAviVideoFormat good = krv1gst::ReadAviVideoFormatFile(gSetup->Recording(), KRV1);
  ASSERT_TRUE(good.Ok) << good.Error;
  EXPECT_EQ(good.Format.biSize, 40u);
  EXPECT_EQ(good.Format.biWidth, TSetup::Width);
  EXPECT_EQ(good.Format.biHeight, TSetup::Height);
  EXPECT_EQ(good.Format.biBitCount, 32);
  EXPECT_EQ(good.Format.biCompression, KRV1);
  EXPECT_EQ(good.Format.biSizeImage, uint32_t(TSetup::Width * TSetup::Height * 4));
  // The stream header's time unit and length: 20 frames at 10 a second.
  EXPECT_EQ(good.Scale, 1u);
  EXPECT_EQ(good.Rate, 10u);
  EXPECT_EQ(good.Length, uint32_t(TSetup::Frames));
  EXPECT_EQ(good.DeclaredDurationMs(), 2000);

  const std::vector<uint8_t> file = FileBytes(gSetup->Recording());
  // The file's layout: "RIFF" size "AVI ", then "LIST" size "hdrl" at 12, whose "strf" chunk follows
  // "avih" (8 + 56) and the "strl" list's "strh" (8 + 56).
  const auto strf = std::search(file.begin(), file.end(), std::begin("strf"), std::end("strf") - 1) - file.begin();
  ASSERT_TRUE(file.size() > 200 && std::string(file.begin() + 12, file.begin() + 16) == "LIST");
  auto damaged = [&](auto AChange) {
    std::vector<uint8_t> b = file;
    AChange(b);
    return b;
  };
  // Damaged: a RIFF AVI file that no reader can play, as opposed to another kind of file or whole headers
  // that only lack what is asked for.
  struct Case {
    const char *What;
    std::vector<uint8_t> Bytes;
    const char *Error;
    bool Damaged;
  } cases[] = {
      {"not RIFF", damaged([](auto &b) { b[0] = 'X'; }), "not an AVI file", false},
      {"cut inside the first chunk header", std::vector<uint8_t>(file.begin(), file.begin() + 16),
       "the file ends before its stream headers", true},
      {"cut inside the header list", std::vector<uint8_t>(file.begin(), file.begin() + 100),
       "the file ends inside its stream headers", true},
      {"samples where the header list belongs", damaged([](auto &b) { std::memcpy(&b[20], "movi", 4); }),
       "no stream headers before the sample data", true},
      {"a stream format longer than its list", damaged([&](auto &b) { b[strf + 4] = 0xFF; b[strf + 5] = 0xFF; }),
       "runs past its list", false},
      {"a stream format shorter than a bitmap header",
       damaged([&](auto &b) { b[strf + 4] = 20; }), "shorter than a bitmap header", false},
      {"another compression", damaged([&](auto &b) { std::memcpy(&b[strf + 8 + 16], "XVID", 4); }),
       "no video stream of compression \"KRV1\"", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    const std::string path = gSetup->Path("damaged.avi");
    WriteBytes(path, c.Bytes);
    const krv1gst::TAviVideoFormat r = krv1gst::ReadAviVideoFormatFile(path, KRV1);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Damaged, c.Damaged);
    EXPECT_THAT(r.Error, HasSubstr(c.Error));
    EXPECT_THAT(r.Error, HasSubstr(path)) << "the error names the file";
    EXPECT_THAT(r.Reason, HasSubstr(c.Error));
    EXPECT_THAT(r.Reason, Not(HasSubstr(path))) << "the reason alone, for a box that names the file already";
  }
  const krv1gst::TAviVideoFormat missing = krv1gst::ReadAviVideoFormatFile(gSetup->Path("missing.avi"), KRV1);
  EXPECT_FALSE(missing.Ok);
  EXPECT_THAT(missing.Error, HasSubstr("cannot open"));
}

// ---- With each driver: the fake and the codec library ----------------------------------------------------------

class Krv1DecDriver : public ::testing::TestWithParam<TDriver> {
protected:
  void SetUp() override {
    gSetup->UseDriver(GetParam().Library);
    gSetup->ClearLog();
  }
};
INSTANTIATE_TEST_SUITE_P(Drivers, Krv1DecDriver, ::testing::Values(FakeDriver(), CodecDriver()), DriverName);

TEST_P(Krv1DecDriver, TheInstanceOpensAtStartClosesInNullAndTellsItsIndex) {
  TPipeline a(AppSrcLine("width=32 height=16")), b(AppSrcLine("width=32 height=16"));
  GstElement *decA = a.Element("dec"), *decB = b.Element("dec");
  EXPECT_EQ(InstanceIndex(decA), -1) << "no instance before start";
  // Each waits for data in PAUSED; the decoders have started.
  ASSERT_NE(gst_element_set_state(a.Get(), GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  ASSERT_NE(gst_element_set_state(b.Get(), GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  EXPECT_EQ(InstanceIndex(decA), 0);
  EXPECT_EQ(InstanceIndex(decB), 1);
  // Stopped at READY the instance stays, and with it its place.
  ASSERT_TRUE(a.SetState(GST_STATE_READY));
  EXPECT_EQ(InstanceIndex(decA), 0);
  EXPECT_EQ(InstanceIndex(decB), 1);
  ASSERT_TRUE(a.SetState(GST_STATE_NULL));
  EXPECT_EQ(InstanceIndex(decA), -1);
  EXPECT_EQ(InstanceIndex(decB), 0) << "the later instance moves up";
  if (GetParam().Fake) {
    EXPECT_THAT(gSetup->LogLines("open"), ElementsAre("open index=0", "open index=1"));
    EXPECT_EQ(gSetup->LogLines("close").size(), 1u);
  }
}

TEST_P(Krv1DecDriver, WithoutSizePropertiesTheSizeComesFromTheFilesStreamFormat) {
  const std::vector<TSample> &samples = gSetup->Samples();
  ASSERT_EQ(samples.size(), size_t(TSetup::Frames));
  TPipeline p("filesrc location=" + gSetup->Recording() + " ! avidemux ! krv1dec ! appsink name=out sync=false");
  ASSERT_TRUE(p.SetState(GST_STATE_PLAYING)) << p.Error();
  const std::vector<TPicture> pictures = p.Pull();
  ASSERT_EQ(pictures.size(), samples.size()) << p.Error();
  for (size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    EXPECT_EQ(pictures[i].Width, TSetup::Width);
    EXPECT_EQ(pictures[i].Height, TSetup::Height);
    // The demuxer gives the non-key samples a decoding time only.
    EXPECT_EQ(pictures[i].Pts, i * 100 * kMs);
    if (GetParam().CheckPicture) GetParam().CheckPicture(samples[i].Bytes, pictures[i]);
  }
  if (GetParam().Fake) {
    std::vector<std::string> sizes;
    for (const TSample &s : samples)
      sizes.push_back(std::to_string(s.Bytes.size()));
    EXPECT_EQ(LogValues("decompress", "insize"), sizes);
    EXPECT_THAT(gSetup->LogLines("query"), ::testing::Contains("query in=160x120/32 out=none"));
    // A bit count the element is given stands in for the file's.
    gSetup->ClearLog();
    TPipeline q("filesrc location=" + gSetup->Recording() +
                " ! avidemux ! krv1dec bit-count=24 ! appsink name=out sync=false");
    ASSERT_TRUE(q.SetState(GST_STATE_PAUSED)) << q.Error();
    EXPECT_THAT(gSetup->LogLines("query"), ::testing::Contains("query in=160x120/24 out=none"));
  }
}

bool HasKrv1Dec(GstElement *ABin) {
  bool found = false;
  GstIterator *it = gst_bin_iterate_recurse(GST_BIN(ABin));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstElementFactory *f = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
    found = found || (f && std::strcmp(GST_OBJECT_NAME(f), "krv1dec") == 0);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

TEST_P(Krv1DecDriver, PlaybinPlaysARecordingToItsEndAndSeeks) {
  TPipeline p("playbin uri=file://" + gSetup->Recording() + " audio-sink=fakesink");
  GstElement *sink = gst_element_factory_make("appsink", "out");
  g_object_set(sink, "sync", FALSE, nullptr);
  g_object_set(p.Get(), "video-sink", sink, nullptr);
  ASSERT_TRUE(p.SetState(GST_STATE_PAUSED)) << p.Error();
  EXPECT_TRUE(HasKrv1Dec(p.Get())) << "playbin picks krv1dec at its rank";
  gint64 duration = -1;
  ASSERT_TRUE(gst_element_query_duration(p.Get(), GST_FORMAT_TIME, &duration));
  EXPECT_EQ(duration, 2 * GST_SECOND);

  // To a sample between key samples (one every ten): the picture shown is the one at the target.
  gSetup->ClearLog();
  ASSERT_TRUE(gst_element_seek_simple(p.Get(), GST_FORMAT_TIME,
                                      static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                      1500 * kMs));
  ASSERT_TRUE(p.SetState(GST_STATE_PAUSED)) << p.Error();
  GstSample *preroll = gst_app_sink_try_pull_preroll(GST_APP_SINK(sink), 10 * GST_SECOND);
  ASSERT_NE(preroll, nullptr);
  EXPECT_EQ(GST_BUFFER_PTS(gst_sample_get_buffer(preroll)), 1500 * kMs);
  gst_sample_unref(preroll);
  if (GetParam().Fake) {
    // The samples from the key sample before the target up to the target are decoded, not drawn.
    const std::vector<TSample> &samples = gSetup->Samples();
    ASSERT_TRUE(samples[10].Key);
    std::vector<std::string> flags;
    for (int i = 10; i <= 15; ++i) {
      char hash[16];
      std::snprintf(hash, sizeof(hash), "0x%08x", fakekrv1::SampleHash(samples[i].Bytes.data(), samples[i].Bytes.size()));
      std::string last = "none";
      for (const std::string &l : gSetup->LogLines("decompress"))
        if (LogValue(l, "hash") == hash) last = LogValue(l, "flags");
      flags.push_back(last);
    }
    EXPECT_THAT(flags, ElementsAre("0x20000000", "0x20000000", "0x20000000", "0x20000000", "0x20000000", "0x00000000"));
  }

  ASSERT_TRUE(p.SetState(GST_STATE_PLAYING)) << p.Error();
  const std::vector<TPicture> pictures = p.Pull();
  EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(sink))) << p.Error();
  ASSERT_FALSE(pictures.empty());
  EXPECT_EQ(pictures.front().Pts, 1500 * kMs);
  EXPECT_EQ(pictures.back().Pts, 1900 * kMs);
  EXPECT_EQ(pictures.size(), 5u);
}

// A recording of 40 s at 10 frames a second whose key frames lie 4 s apart, as cameras commonly send them;
// made once (through the codec library, which compresses).
const std::string &FourSecondKeysRecording() {
  static const std::string file = [] {
    gSetup->UseDriver(CODEC_LIBRARY);
    const std::string dir = gSetup->Path("keys4");
    std::filesystem::create_directories(dir);
    const tool_run::TRun gen =
        tool_run::RunTool(KRV1GEN,
                          {"--out", dir, "--cameras", "1", "--seconds", "40", "--fps", "10", "--key-interval", "40",
                           "--size", "160x120", "--codec", "mpeg4", "--start", "2024-05-01T12:00:00Z"},
                          dir);
    if (gen.ExitCode != 0) ADD_FAILURE() << "krv1gen: " << gen.Err;
    return dir + "/camera1.avi";
  }();
  return file;
}

// This process's standard error into AFile while the object lives, the codec library's debug lines with it.
class TStandardErrorToFile {
public:
  explicit TStandardErrorToFile(const std::string &AFile) {
    std::fflush(stderr);
    FSaved = dup(STDERR_FILENO);
    const int file = open(AFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, STDERR_FILENO);
    close(file);
  }
  ~TStandardErrorToFile() {
    std::fflush(stderr);
    dup2(FSaved, STDERR_FILENO);
    close(FSaved);
  }
  TStandardErrorToFile(const TStandardErrorToFile &) = delete;
  TStandardErrorToFile &operator=(const TStandardErrorToFile &) = delete;

private:
  int FSaved = -1;
};

// Fast playback as the viewer asks for it above 4x: a flushing seek at the rate in key-unit trick mode, so only
// key samples are decoded, 4 s of recording apart. The driver hears of each seek once, and that only key
// samples come; the codec's detectors start anew at each seek and at no other frame (what the detectors keep,
// a layer's picture cache, the fonts of an OSD, stays while the recording plays on).
TEST_P(Krv1DecDriver, AtEightAndSixteenTimesOnlyTheSeeksStartTheStreamAnew) {
  const std::string &recording = FourSecondKeysRecording();
  gSetup->UseDriver(GetParam().Library);
  {
    const std::vector<TSample> samples = ReadSamples(recording);
    ASSERT_EQ(samples.size(), 400u);
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i].Key, i % 40 == 0) << "sample " << i;
  }
  auto seek = [](TPipeline &APipeline, double ARate, GstClockTime APosition) {
    return gst_element_seek(APipeline.Get(), ARate, GST_FORMAT_TIME,
                            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE |
                                                      GST_SEEK_FLAG_TRICKMODE_KEY_UNITS),
                            GST_SEEK_TYPE_SET, APosition, GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
  };
  // Pictures until one at or after AUntil, or the end of the stream.
  auto pull = [](TPipeline &APipeline, GstClockTime AUntil) {
    std::vector<GstClockTime> shown;
    GstAppSink *sink = GST_APP_SINK(APipeline.Element("out"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline && !gst_app_sink_is_eos(sink)) {
      GstSample *sample = gst_app_sink_try_pull_sample(sink, 100 * GST_MSECOND);
      if (!sample) continue;
      shown.push_back(GST_BUFFER_PTS(gst_sample_get_buffer(sample)));
      gst_sample_unref(sample);
      if (shown.back() >= AUntil) break;
    }
    return shown;
  };
  for (const double rate : {8.0, 16.0}) {
    SCOPED_TRACE(testing::Message() << rate << "x");
    gSetup->ClearLog();
    const std::string debug = gSetup->Path("debug.log");
    {
      const TStandardErrorToFile capture(debug);
      TPipeline p("filesrc location=" + recording +
                  " ! avidemux ! krv1dec ! appsink name=out sync=true qos=true enable-last-sample=false");
      ASSERT_TRUE(p.SetState(GST_STATE_PAUSED)) << p.Error();
      ASSERT_TRUE(seek(p, rate, 0));
      ASSERT_TRUE(p.SetState(GST_STATE_PLAYING)) << p.Error();
      const std::vector<GstClockTime> before = pull(p, 16 * GST_SECOND);
      ASSERT_TRUE(seek(p, rate, 28 * GST_SECOND));
      const std::vector<GstClockTime> after = pull(p, GST_CLOCK_TIME_NONE);
      EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(p.Element("out")))) << p.Error();
      ASSERT_FALSE(before.empty() || after.empty());
      EXPECT_GE(before.back(), 16 * GST_SECOND);
      EXPECT_GE(after.front(), 28 * GST_SECOND);
      EXPECT_EQ(after.back(), 36 * GST_SECOND);
    }
    if (GetParam().Fake) {
      // What the stream is at its first sample (all samples), then each seek: restart, key samples only.
      EXPECT_THAT(gSetup->LogLines("segment"),
                  ElementsAre("segment flags=0x0", "segment flags=0x3", "segment flags=0x3"));
    } else {
      std::ifstream in(debug);
      int renewals = 0;
      for (std::string line; std::getline(in, line);)
        renewals += line.find("Frames jumped") != std::string::npos;
      EXPECT_EQ(renewals, 2) << "the detectors were made anew at other frames than the two seeks'";
    }
  }
}

} // namespace

} // namespace krv1_dec_test
