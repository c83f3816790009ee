// What the krv1dec suites share: the drivers under test, a krv1gen recording with its samples as libavformat
// reads them, and a small pipeline runner.
//
// Each suite runs against a driver of TDriver: the fake (tests/gst/Krv1FakeDriver.so), which logs every
// message and draws a picture known from the sample's bytes, and the codec library itself. A check that
// needs the log or a known picture asks the driver whether it has one, so that the codec's entry runs every
// check it can answer and gains the picture check as soon as it has an oracle for its pictures.
#pragma once
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tests/ToolRun.h"
#include "tests/codec/CodecTestUtil.h"
#include "tests/gst/FakeKrv1Driver.h"

namespace gsttest {

// A decoded picture: BGRx rows, top-down, without padding.
struct TPicture {
  int Width = 0, Height = 0;
  GstClockTime Pts = GST_CLOCK_TIME_NONE;
  std::vector<uint8_t> Bytes;
};

struct TDriver {
  const char *Name;
  std::string Library;
  // The fake's log and pattern; false for the codec library.
  bool Fake;
  // Checks a picture against what the driver must have drawn for ASample; empty while there is no oracle.
  std::function<void(const std::vector<uint8_t> &ASample, const TPicture &APicture)> CheckPicture;
};

// Test names and failure messages name the driver.
inline void PrintTo(const TDriver &ADriver, std::ostream *AOut) { *AOut << ADriver.Name; }

inline void ExpectFakePicture(const std::vector<uint8_t> &ASample, const TPicture &APicture) {
  const uint32_t hash = fakekrv1::SampleHash(ASample.data(), ASample.size());
  ASSERT_EQ(APicture.Bytes.size(), size_t(APicture.Width) * APicture.Height * 4);
  size_t wrong = 0;
  for (int y = 0; y < APicture.Height; ++y)
    for (int x = 0; x < APicture.Width; ++x) {
      uint8_t bgr[3];
      fakekrv1::Pixel(hash, x, y, bgr);
      const uint8_t *p = APicture.Bytes.data() + (size_t(y) * APicture.Width + x) * 4;
      wrong += p[0] != bgr[0] || p[1] != bgr[1] || p[2] != bgr[2];
    }
  EXPECT_EQ(wrong, 0u) << "pixels that differ from the fake's pattern";
}

inline TDriver FakeDriver() { return {"Fake", FAKE_DRIVER, true, ExpectFakePicture}; }
inline TDriver CodecDriver() { return {"Codec", CODEC_LIBRARY, false, nullptr}; }
inline std::string DriverName(const ::testing::TestParamInfo<TDriver> &AInfo) { return AInfo.param.Name; }

// One sample of a recording, as libavformat reads it.
struct TSample {
  std::vector<uint8_t> Bytes;
  bool Key = false;
};

inline std::vector<TSample> ReadSamples(const std::string &AFile) {
  std::vector<TSample> samples;
  AVFormatContext *ctx = nullptr;
  if (avformat_open_input(&ctx, AFile.c_str(), nullptr, nullptr) != 0) return samples;
  AVPacket *pkt = av_packet_alloc();
  while (av_read_frame(ctx, pkt) == 0) {
    samples.push_back({std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), (pkt->flags & AV_PKT_FLAG_KEY) != 0});
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&ctx);
  return samples;
}

// The test's folder: a stream key, a drivers file per driver, and one krv1gen recording of 2 s at 10 frames
// per second, 160 x 120, made through the codec library (the fake cannot compress).
class TSetup {
public:
  static constexpr int Width = 160, Height = 120, Frames = 20;

  TSetup() {
    unsetenv("DISPLAY");
    codectest::WriteFile(FDir / "keys/StreamKey.txt", codectest::NewStreamKeyText());
    setenv("KORVANE_KEY_DIR", (FDir / "keys").c_str(), 1);
    setenv("KORVANE_SYSTEM_DIR", (FDir / "system").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (FDir / "config").c_str(), 1);
    setenv(fakekrv1::LogVariable, Log().c_str(), 1);
    UseDriver(CODEC_LIBRARY);
    const tool_run::TRun gen = tool_run::RunTool(
        KRV1GEN, {"--out", FDir / "rec", "--cameras", "1", "--seconds", "2", "--fps", "10", "--size", "160x120",
                  "--codec", "mpeg4", "--start", "2024-05-01T12:00:00Z"},
        FDir.Path());
    if (gen.ExitCode != 0) ADD_FAILURE() << "krv1gen: " << gen.Err;
    FSamples = ReadSamples(Recording());
  }

  // Later ICOpen calls of this process and of programs it starts open ALibrary as "vidc.KRV1".
  void UseDriver(const std::string &ALibrary) {
    const std::string file = FDir / ("drivers32-" + std::filesystem::path(ALibrary).stem().string());
    codectest::WriteFile(file, "vidc.KRV1=" + ALibrary + "\n");
    setenv("KORVANE_VFW_DRIVERS", file.c_str(), 1);
  }

  std::string Recording() const { return FDir / "rec/camera1.avi"; }
  const std::vector<TSample> &Samples() const { return FSamples; }
  std::string Path(const std::string &AName) const { return FDir / AName; }
  std::string Log() const { return FDir / "fake.log"; }
  void ClearLog() const { std::ofstream(Log(), std::ios::trunc); }

  // The fake's log lines that start with APrefix.
  std::vector<std::string> LogLines(const std::string &APrefix = "") const {
    std::vector<std::string> lines;
    std::ifstream in(Log());
    for (std::string l; std::getline(in, l);)
      if (l.rfind(APrefix, 0) == 0) lines.push_back(l);
    return lines;
  }

private:
  codectest::TTempDir FDir;
  std::vector<TSample> FSamples;
};

// For the tests that start GStreamer's own programs: this process decodes with GStreamer's own elements under a
// registry of its own; the programs it starts use ARegistry and find the plugin in APluginFolder.
inline void InitForPrograms(const std::string &ARegistry, const char *APluginFolder) {
  setenv("GST_REGISTRY", (ARegistry + "-self").c_str(), 1);
  gst_init(nullptr, nullptr);
  setenv("GST_REGISTRY", ARegistry.c_str(), 1);
  setenv("GST_PLUGIN_PATH", APluginFolder, 1);
}

// The value of "key=" in a log line.
inline std::string LogValue(const std::string &ALine, const std::string &AKey) {
  std::istringstream in(ALine);
  for (std::string word; in >> word;)
    if (word.rfind(AKey + "=", 0) == 0) return word.substr(AKey.size() + 1);
  return {};
}

// A pipeline from a launch line; its appsink, when it has one, is named "out".
class TPipeline {
public:
  explicit TPipeline(const std::string &ALine) {
    GError *error = nullptr;
    FPipeline = gst_parse_launch(ALine.c_str(), &error);
    if (error) {
      ADD_FAILURE() << ALine << ": " << error->message;
      g_error_free(error);
    }
  }
  ~TPipeline() {
    if (!FPipeline) return;
    gst_element_set_state(FPipeline, GST_STATE_NULL);
    gst_object_unref(FPipeline);
  }
  TPipeline(const TPipeline &) = delete;
  TPipeline &operator=(const TPipeline &) = delete;

  GstElement *Get() const { return FPipeline; }
  // A borrowed element of the pipeline (the bin holds it).
  GstElement *Element(const char *AName) const {
    GstElement *e = gst_bin_get_by_name(GST_BIN(FPipeline), AName);
    if (e) gst_object_unref(e);
    return e;
  }

  // Changes the state and, unless AWait is false (a pipeline fed by the test prerolls only once fed),
  // waits until it is reached; false with the bus's error when it is not.
  bool SetState(GstState AState, bool AWait = true) {
    if (gst_element_set_state(FPipeline, AState) == GST_STATE_CHANGE_FAILURE) {
      TakeError();
      return false;
    }
    if (!AWait) return true;
    const GstStateChangeReturn r = gst_element_get_state(FPipeline, nullptr, nullptr, 30 * GST_SECOND);
    if (r == GST_STATE_CHANGE_FAILURE) TakeError();
    return r != GST_STATE_CHANGE_FAILURE;
  }

  // Pictures from the appsink "out" until end of stream, an error, or AMax pictures.
  std::vector<TPicture> Pull(size_t AMax = SIZE_MAX) {
    std::vector<TPicture> pictures;
    GstAppSink *sink = GST_APP_SINK(Element("out"));
    // The bound keeps a broken pipeline from hanging the suite; a working one ends far earlier.
    for (int wait = 0; wait < 600 && pictures.size() < AMax; ++wait) {
      if (GstSample *sample = gst_app_sink_try_pull_sample(sink, 100 * GST_MSECOND)) {
        pictures.push_back(Picture(sample));
        gst_sample_unref(sample);
        wait = 0;
        continue;
      }
      if (gst_app_sink_is_eos(sink) || TakeError()) break;
    }
    return pictures;
  }

  // Waits for end of stream; false with the error when one comes first.
  bool WaitEos() {
    GstBus *bus = gst_element_get_bus(FPipeline);
    GstMessage *m = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
    const bool eos = m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
    if (m && !eos) KeepError(m);
    if (m) gst_message_unref(m);
    return eos;
  }

  // The first error message posted, with its debug text.
  const std::string &Error() {
    TakeError();
    return FError;
  }

private:
  static TPicture Picture(GstSample *ASample) {
    TPicture p;
    GstVideoInfo info;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(ASample))) {
      p.Width = GST_VIDEO_INFO_WIDTH(&info);
      p.Height = GST_VIDEO_INFO_HEIGHT(&info);
    }
    GstBuffer *b = gst_sample_get_buffer(ASample);
    p.Pts = GST_BUFFER_PTS(b);
    GstMapInfo map;
    if (gst_buffer_map(b, &map, GST_MAP_READ)) {
      p.Bytes.assign(map.data, map.data + map.size);
      gst_buffer_unmap(b, &map);
    }
    return p;
  }

  bool TakeError() {
    GstBus *bus = gst_element_get_bus(FPipeline);
    GstMessage *m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    if (!m) return !FError.empty();
    KeepError(m);
    gst_message_unref(m);
    return true;
  }

  void KeepError(GstMessage *AMessage) {
    GError *error = nullptr;
    gchar *debug = nullptr;
    gst_message_parse_error(AMessage, &error, &debug);
    if (FError.empty()) FError = std::string(error ? error->message : "?") + " | " + (debug ? debug : "");
    if (error) g_error_free(error);
    g_free(debug);
  }

  GstElement *FPipeline = nullptr;
  std::string FError;
};

} // namespace gsttest
