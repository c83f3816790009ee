// krv1gen's recordings in the tools around them: ffprobe names the stream KRV1, GStreamer's avidemux reads
// every sample with the key flag of the index, and zrdtool unscrambles each sample into the tree krv1gen
// wrote, whose tracker record boxes the moving objects of the decoded picture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/zrlib/ZRLib.h"
#include "runtime/data/ZRData.h"
#include "tests/codec/CodecTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace krv1gen_test {
using namespace codectest;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kStart = 13359038400000; // 2024-05-01 12:00:00 UTC
constexpr int kWidth = 160, kHeight = 120, kFrames = 20;

struct TRun {
  int Status;
  std::string Out;
};

// Runs a command line built only from the test's own paths and words.
TRun RunCommand(const std::string &ACommand) {
  TRun r{-1, {}};
  FILE *p = popen(ACommand.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
    r.Out.append(buf.data(), n);
  r.Status = pclose(p);
  return r;
}

std::vector<std::string> Lines(const std::string &AText) {
  std::vector<std::string> lines;
  std::istringstream in(AText);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) lines.push_back(l);
  return lines;
}

const json *Item(const json &ATree, const std::string &AName) {
  for (const json &i : ATree)
    if (i["name"] == AName) return &i;
  return nullptr;
}

std::vector<uint8_t> Hex(const std::string &AHex) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i + 1 < AHex.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoi(AHex.substr(i, 2), nullptr, 16)));
  return b;
}

// The luma plane of one frame block: libavcodec for "FRM" frames, ZRLib-6 for maker frames.
std::vector<uint8_t> DecodeLuma(const std::vector<uint8_t> &ABlock, const std::string &ACodec) {
  std::vector<uint8_t> luma;
  if (ACodec == "maker") {
    TCZRDecoder d = zrlib_decoder_create(ZRLIB_FORMAT_DELTA);
    ZRPtr<IZRData> config = NewZRData();
    config->WriteInteger("PixelFormat", 8);
    TBytes c = config->SaveToBytes();
    TCZRMemBuffer cb{c.data(), c.size()};
    TCZRImage img = zrlib_zrimage_create();
    if (zrlib_decoder_config(d, &cb) == ZRLIB_OK &&
        zrlib_decoder_process(&d, img, ABlock.data(), static_cast<int32_t>(ABlock.size())) == ZRLIB_OK)
      if (AVFrame *f = zrlib_zrimage_get_avframe(img))
        for (int y = 0; y < f->height; ++y)
          luma.insert(luma.end(), f->data[0] + y * f->linesize[0], f->data[0] + y * f->linesize[0] + f->width);
    zrlib_zrimage_destroy(img);
    zrlib_decoder_destroy(&d);
    return luma;
  }
  const AVCodec *codec = avcodec_find_decoder(ACodec == "h264" ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
  AVCodecContext *ctx = avcodec_alloc_context3(codec);
  AVPacket *pkt = av_packet_alloc();
  AVFrame *f = av_frame_alloc();
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    std::vector<uint8_t> payload(ABlock.begin() + 16, ABlock.end());
    payload.resize(payload.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = payload.data();
    pkt->size = static_cast<int>(ABlock.size() - 16);
    if (avcodec_send_packet(ctx, pkt) == 0) {
      avcodec_send_packet(ctx, nullptr);
      if (avcodec_receive_frame(ctx, f) == 0)
        for (int y = 0; y < f->height; ++y)
          luma.insert(luma.end(), f->data[0] + y * f->linesize[0], f->data[0] + y * f->linesize[0] + f->width);
    }
  }
  av_frame_free(&f);
  pkt->data = nullptr;
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return luma;
}

// A key folder and a drivers file naming the built codec, so that krv1gen and zrdtool share its key.
class Krv1genSetup : public ::testing::Test {
protected:
  void SetUp() override {
    FKey = NewStreamKeyText();
    WriteFile(FDir / "keys/StreamKey.txt", FKey);
    WriteFile(FDir / "drivers32", std::string("vidc.KRV1=") + CODEC_LIBRARY + "\n");
    setenv("KORVANE_KEY_DIR", (FDir / "keys").c_str(), 1);
    setenv("KORVANE_VFW_DRIVERS", (FDir / "drivers32").c_str(), 1);
    setenv("KORVANE_SYSTEM_DIR", (FDir / "system").c_str(), 1);
  }
  TTempDir FDir;
  std::string FKey;
};

class Krv1gen : public Krv1genSetup, public ::testing::WithParamInterface<const char *> {};

TEST_P(Krv1gen, RecordingsAreReadByFfprobeGStreamerAndZrdtool) {
  const std::string codec = GetParam();
  const std::string out = FDir / "rec";
  const TRun gen = RunCommand(std::string(KRV1GEN) + " --out " + out + " --cameras 2 --seconds 2 --fps 10 --size 160x120" +
                       " --codec " + codec + " --start 2024-05-01T12:00:00Z --site Depot");
  ASSERT_EQ(gen.Status, 0) << gen.Out;
  EXPECT_THAT(Lines(gen.Out), ::testing::ElementsAre(out + "/camera1.avi", out + "/camera2.avi", out + "/export.zrv"));

  // The descriptor lists both files for the interval.
  const TRun zrv = RunCommand(std::string(ZRDTOOL) + " json " + out + "/export.zrv");
  ASSERT_EQ(zrv.Status, 0);
  const json descriptor = json::parse(zrv.Out);
  const json &interval = (*Item(descriptor, "Interval"))["value"];
  EXPECT_EQ((*Item(interval, "Start"))["value"], kStart);
  EXPECT_EQ((*Item(interval, "End"))["value"], kStart + 2000);
  std::vector<std::string> names;
  for (const json &f : (*Item(descriptor, "Files"))["value"])
    names.push_back((*Item(f["value"], "FileName"))["value"]);
  EXPECT_THAT(names, ::testing::ElementsAre("camera1.avi", "camera2.avi"));

  for (int camera = 1; camera <= 2; ++camera) {
    const std::string file = out + "/camera" + std::to_string(camera) + ".avi";
    SCOPED_TRACE(file);
    const TRun probe = RunCommand("ffprobe -v error -show_entries stream=codec_type,codec_tag_string,width,height "
                           "-of compact=p=0:nk=1 " + file);
    EXPECT_EQ(probe.Out, "video|KRV1|160|120\n");

    // Every sample through avidemux, key samples without the delta flag.
    const TRun gst = RunCommand("gst-launch-1.0 filesrc location=" + file + " ! avidemux ! fakesink silent=false -v 2>&1");
    ASSERT_EQ(gst.Status, 0) << gst.Out;
    std::vector<bool> gstKey;
    for (const std::string &l : Lines(gst.Out))
      if (l.find("last-message = chain") != std::string::npos) gstKey.push_back(l.find("delta-unit") == std::string::npos);
    ASSERT_EQ(gstKey.size(), size_t(kFrames));

    // zrdtool's trees, with the key of the key folder for one camera and --key-text for the other.
    const TRun samples = RunCommand(std::string(ZRDTOOL) + " samples " + (camera == 2 ? "--key-text " + FKey + " " : "") + file);
    ASSERT_EQ(samples.Status, 0);
    const std::vector<std::string> lines = Lines(samples.Out);
    ASSERT_EQ(lines.size(), size_t(kFrames));
    int32_t previousX = -1;
    int keys = 0;
    for (int i = 0; i < kFrames; ++i) {
      const json tree = json::parse(lines[i]);
      EXPECT_EQ((*Item(tree, "ImageTime"))["value"], kStart + i * 100);
      EXPECT_EQ((*Item(tree, "SiteName"))["value"], "Depot");
      EXPECT_EQ((*Item(tree, "CameraName"))["value"], "Camera " + std::to_string(camera));
      const bool key = (*Item(tree, "KeyFrame"))["value"];
      EXPECT_EQ(key, gstKey[i]) << "sample " << i;
      keys += key;
      if (!key) {
        EXPECT_EQ((*Item(tree, "ReferenceFrameTime"))["value"], kStart + (i - 1) * 100);
      }
      const std::vector<uint8_t> frame = Hex((*Item(tree, "Frame"))["value"]);
      if (codec != "maker") {
        ASSERT_GT(frame.size(), 16u);
        const uint8_t header[12] = {'F', 'R', 'M', 1, uint8_t(codec == "h264" ? 2 : 1), 0x80, 0, 0, kWidth, 0, kHeight, 0};
        EXPECT_TRUE(std::equal(header, header + 12, frame.begin())) << "sample " << i;
      }
      const json &record = (*Item((*Item(tree, "MotionInfos"))["value"], "{9382B5E9-7672-4720-A4C9-27ECE8992E27}"))["value"];
      EXPECT_EQ((*Item(record, "Class"))["value"], "Tracker");
      const json &figures = (*Item((*Item((*Item(record, "Data"))["value"], "TrackInfo"))["value"], "Figures"))["value"];
      ASSERT_EQ(figures.size(), 2u);
      const json &box = (*Item(figures[0]["value"], "BoundingBox"))["value"];
      const int32_t x1 = (*Item(box, "X1"))["value"], y1 = (*Item(box, "Y1"))["value"];
      const int32_t x2 = (*Item(box, "X2"))["value"], y2 = (*Item(box, "Y2"))["value"];
      if (i > 0) {
        EXPECT_NE(x1, previousX) << "the object moves";
      }
      previousX = x1;
      if (i == 0) {
        // The tracker's box holds the bright object of the decoded picture.
        const std::vector<uint8_t> luma = DecodeLuma(frame, codec);
        ASSERT_EQ(luma.size(), size_t(kWidth * kHeight));
        const int px1 = zrlib_getPixelXByVirtualX(x1, kWidth), px2 = zrlib_getPixelXByVirtualX(x2, kWidth);
        const int py1 = zrlib_getPixelYByVirtualY(y1, kWidth), py2 = zrlib_getPixelYByVirtualY(y2, kWidth);
        ASSERT_LT(px1 + 4, px2);
        ASSERT_LT(py1 + 4, py2);
        int inside = 0, n = 0;
        for (int y = py1 + 2; y < py2 - 2; ++y)
          for (int x = px1 + 2; x < px2 - 2; ++x, ++n)
            inside += luma[y * kWidth + x];
        EXPECT_GT(inside / n, 200);
        EXPECT_LT(luma[(py2 + 3) * kWidth + (px1 + px2) / 2], 140) << "below the box is background";
      }
    }
    EXPECT_EQ(keys, 2); // one key frame every ten frames
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, Krv1gen, ::testing::Values("h264", "mpeg4", "maker"));

TEST(Krv1genOptions, BadOptionsAreRefusedWithWhatIsWrongAndTheUsage) {
  const struct {
    const char *Args;
    const char *Says;
  } cases[] = {
      {"", "--out is required"},
      {"--cameras 2", "--out is required"},
      {"--out /tmp/x --codec vp9", "--codec must be"},
      {"--out /tmp/x --size 161x120", "--size needs an even width"},
      {"--out /tmp/x --fps 0", "--fps must be"},
      {"--out /tmp/x --bogus 1", "unknown option --bogus"},
      {"--bogus", "unknown option --bogus"},
      {"--out /tmp/x --bogus", "unknown option --bogus"},
      {"--out /tmp/x --cameras", "missing value of --cameras"},
      {"--out", "missing value of --out"},
      {"--out /tmp/x --objects 501", "--objects must be"},
      {"--out /tmp/x --objects -1", "--objects must be"},
      {"--out /tmp/x --key-interval 0", "--key-interval must be"},
  };
  for (const auto &c : cases) {
    const TRun r = RunCommand(std::string(KRV1GEN) + " " + c.Args + " 2>&1");
    EXPECT_EQ(WEXITSTATUS(r.Status), 2) << c.Args;
    EXPECT_THAT(r.Out, ::testing::StartsWith(std::string("krv1gen: ") + c.Says)) << c.Args;
    EXPECT_THAT(r.Out, ::testing::HasSubstr("usage: krv1gen")) << c.Args;
  }
}

TEST(Krv1genOptions, HelpPrintsTheUsageAndSucceeds) {
  for (const char *args : {"--help", "-h", "--cameras 2 --help"}) {
    const TRun r = RunCommand(std::string(KRV1GEN) + " " + args + " 2> /dev/null");
    EXPECT_EQ(WEXITSTATUS(r.Status), 0) << args;
    EXPECT_THAT(r.Out, ::testing::StartsWith("usage: krv1gen --out DIR")) << args;
  }
}

// Every analytics record carries the name a server shows in its menus, not its class name.
TEST_F(Krv1genSetup, RecordsCarryDisplayNamesAsAServerGivesThem) {
  const std::map<std::string, std::string> known = {{"AlarmDetectorMotion", "Motion"},
                                                    {"PelluxOSD", "OSD"},
                                                    {"AlarmDetectorIntelligentMotion", "Intelligent motion"},
                                                    {"AlarmDetectorTCPEventReceiver", "TCP event receiver"},
                                                    {"AlaramDetectorFaceTracker", "Face tracker"},
                                                    {"Tracker", "Tracker"}};
  std::set<std::string> seen;
  for (const char *analytics : {"classic", "second"}) {
    SCOPED_TRACE(analytics);
    const std::string out = FDir / analytics;
    const TRun gen = RunCommand(std::string(KRV1GEN) + " --out " + out + " --cameras 1 --seconds 1 --fps 1" +
                                " --size 160x120 --analytics " + analytics);
    ASSERT_EQ(gen.Status, 0) << gen.Out;
    const TRun samples = RunCommand(std::string(ZRDTOOL) + " samples " + out + "/camera1.avi");
    ASSERT_EQ(samples.Status, 0);
    const std::vector<std::string> lines = Lines(samples.Out);
    ASSERT_FALSE(lines.empty());
    const json tree = json::parse(lines[0]);
    for (const json &record : (*Item(tree, "MotionInfos"))["value"]) {
      const std::string cls = (*Item(record["value"], "Class"))["value"];
      const std::string name = (*Item(record["value"], "DisplayName"))["value"];
      seen.insert(cls);
      EXPECT_FALSE(name.empty()) << cls;
      for (const char *part : {"AlarmDetector", "AlaramDetector", "Pellux", "v20"})
        EXPECT_EQ(name.find(part), std::string::npos) << cls << ": " << name;
      EXPECT_FALSE(std::regex_search(name, std::regex("[a-z][A-Z]"))) << cls << ": " << name << " runs its words together";
      if (const auto it = known.find(cls); it != known.end()) EXPECT_EQ(name, it->second) << cls;
    }
  }
  for (const auto &[cls, name] : known) EXPECT_TRUE(seen.count(cls)) << cls << " was not written";
}

// --objects sets how many objects move through the scene, each with a figure of its own in the tracker's
// record.
TEST_F(Krv1genSetup, ObjectsOptionGivesThatManyTrackedFigures) {
  for (int count : {0, 7}) {
    const std::string out = FDir / ("objects" + std::to_string(count));
    const TRun gen = RunCommand(std::string(KRV1GEN) + " --out " + out + " --cameras 1 --seconds 1 --fps 2" +
                                " --size 160x120 --objects " + std::to_string(count));
    ASSERT_EQ(gen.Status, 0) << gen.Out;
    const TRun samples = RunCommand(std::string(ZRDTOOL) + " samples " + out + "/camera1.avi");
    ASSERT_EQ(samples.Status, 0);
    for (const std::string &line : Lines(samples.Out)) {
      const json tree = json::parse(line);
      const json &record =
          (*Item((*Item(tree, "MotionInfos"))["value"], "{9382B5E9-7672-4720-A4C9-27ECE8992E27}"))["value"];
      const json &figures = (*Item((*Item((*Item(record, "Data"))["value"], "TrackInfo"))["value"], "Figures"))["value"];
      ASSERT_EQ(figures.size(), size_t(count));
      std::set<int64_t> ids;
      for (const json &f : figures) ids.insert((*Item(f["value"], "ID"))["value"].get<int64_t>());
      EXPECT_EQ(ids.size(), size_t(count));
    }
  }
}

// --site-file gives a site name longer than a command line may be, its bytes as the file has them (the
// picture is large enough for the compressor to take samples of such a name).
TEST_F(Krv1genSetup, SiteFileGivesASiteNameOfAnyLength) {
  const std::string name = std::string(200000, 'W') + " \xC3\xA9\n", file = FDir / "site.txt";
  std::ofstream(file, std::ios::binary) << name;
  const std::string out = FDir / "longsite";
  const TRun gen = RunCommand(std::string(KRV1GEN) + " --out " + out + " --cameras 1 --seconds 1 --fps 2" +
                              " --size 320x240 --site-file " + file + " 2>&1");
  ASSERT_EQ(gen.Status, 0) << gen.Out;
  const TRun samples = RunCommand(std::string(ZRDTOOL) + " samples " + out + "/camera1.avi");
  ASSERT_EQ(samples.Status, 0);
  const std::vector<std::string> lines = Lines(samples.Out);
  ASSERT_FALSE(lines.empty());
  for (const std::string &line : lines)
    EXPECT_TRUE((*Item(json::parse(line), "SiteName"))["value"] == name);
  const TRun missing =
      RunCommand(std::string(KRV1GEN) + " --out " + out + " --site-file " + FDir / "none 2>&1");
  EXPECT_EQ(WEXITSTATUS(missing.Status), 2);
  EXPECT_THAT(missing.Out, ::testing::HasSubstr("--site-file"));
}

// --first-camera-seconds ends the first camera's recording early; the others and the descriptor's interval keep
// the whole length, and a first camera longer than the interval is refused.
TEST_F(Krv1genSetup, FirstCameraSecondsMakesTheFirstCameraShorter) {
  const std::string out = FDir / "short";
  const TRun gen = RunCommand(std::string(KRV1GEN) + " --out " + out + " --cameras 2 --seconds 3 --fps 2" +
                              " --size 160x120 --first-camera-seconds 1 --start 2024-05-01T10:00:00Z");
  ASSERT_EQ(gen.Status, 0) << gen.Out;
  for (const auto &[file, samples] : {std::pair{"camera1.avi", 2u}, std::pair{"camera2.avi", 6u}}) {
    const TRun r = RunCommand(std::string(ZRDTOOL) + " samples " + out + "/" + file);
    ASSERT_EQ(r.Status, 0);
    EXPECT_EQ(Lines(r.Out).size(), size_t(samples)) << file;
  }
  const TRun zrv = RunCommand(std::string(ZRDTOOL) + " json " + out + "/export.zrv");
  ASSERT_EQ(zrv.Status, 0);
  const json tree = json::parse(zrv.Out);
  const json *interval = Item(tree, "Interval");
  ASSERT_NE(interval, nullptr);
  const json *start = Item((*interval)["value"], "Start"), *end = Item((*interval)["value"], "End");
  ASSERT_TRUE(start && end);
  EXPECT_EQ((*end)["value"].get<int64_t>() - (*start)["value"].get<int64_t>(), 3000); // milliseconds

  const TRun longer = RunCommand(std::string(KRV1GEN) + " --out " + out + " --seconds 3 --first-camera-seconds 4 2>&1");
  EXPECT_EQ(WEXITSTATUS(longer.Status), 2);
  EXPECT_THAT(longer.Out, ::testing::HasSubstr("--first-camera-seconds"));
}

TEST(Krv1genOptions, DetectorStatesWriteASettingsFileThatSwitchesTheTrackerOn) {
  TTempDir dir;
  const std::string file = dir / "cfg/Korvane/Codec/KorvaneVideoCodecSettings.zrd";
  const TRun r = RunCommand(std::string(KRV1GEN) + " --detector-states " + file);
  ASSERT_EQ(WEXITSTATUS(r.Status), 0);
  EXPECT_EQ(Lines(r.Out), std::vector<std::string>{file});
  // The checksummed file form of the detector-state tree: the tracker's GUID with the tracker's settings, each
  // key at its default (the advanced info off, the rest on).
  const ZRPtr<IZRData> states = NewZRDataFromFile(file);
  ASSERT_EQ(states->GetCount(), 1);
  const ZRPtr<IZRData> list = states->ReadZRData("DetectorStates");
  ASSERT_EQ(list->GetCount(), 1);
  EXPECT_EQ(list->GetName(0), "{9382B5E9-7672-4720-A4C9-27ECE8992E27}");
  const ZRPtr<IZRData> tracker = list->ReadZRData(0);
  EXPECT_EQ(tracker->GetCount(), 4);
  EXPECT_FALSE(tracker->ReadBoolean("ShowOSD", true));
  for (const char *key : {"ShowMask", "ShowPaths", "ShowObjectType"}) EXPECT_TRUE(tracker->ReadBoolean(key, false)) << key;
}

TEST(ZrdtoolSamples, ASampleShorterThanSixteenBytesPrintsAnEmptyTree) {
  // A hand-made AVI of one KRV1 stream with a 15-byte sample and a full one.
  TTempDir dir;
  // Fixed keys: a sample unscrambled with a wrong key is noise, and one noise sample in 256 starts with the end
  // mark of an empty tree. This pair gives noise that does not.
  const std::string key = "QWERTYUIOPASDFGHJKLZ", wrongKey = "MNBVCXZLKJHGFDSAPOIU";
  const TRun gen = RunCommand(std::string(AVI_OF_SAMPLES) + " " + (dir / "s.avi") + " " + key);
  ASSERT_EQ(gen.Status, 0);
  const TRun r = RunCommand(std::string(ZRDTOOL) + " samples --key-text " + key + " " + (dir / "s.avi"));
  ASSERT_EQ(r.Status, 0);
  const std::vector<std::string> lines = Lines(r.Out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[]");
  EXPECT_EQ((*Item(json::parse(lines[1]), "SiteName"))["value"], "S");
  // With another key the full sample does not read, and the tool says so.
  const TRun wrong = RunCommand(std::string(ZRDTOOL) + " samples --key-text " + wrongKey + " " + (dir / "s.avi") + " 2>&1");
  EXPECT_NE(wrong.Status, 0);
  EXPECT_THAT(wrong.Out, ::testing::HasSubstr("sample 1: "));
}

} // namespace

} // namespace krv1gen_test
