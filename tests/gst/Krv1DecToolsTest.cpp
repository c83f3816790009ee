// krv1dec as GStreamer's own programs meet it, through the plugin file libgstkorvane.so found on
// GST_PLUGIN_PATH: gst-inspect-1.0 describes it, and gst-launch-1.0 turns a krv1gen recording into a PNG
// snapshot without any size given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/gst/Krv1DecTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace krv1_dec_tools_test {
using namespace gsttest;
using ::testing::HasSubstr;

namespace {

TSetup *gSetup = nullptr;

class ToolsEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    InitForPrograms(GST_REGISTRY_FILE, GST_PLUGIN_FOLDER);
    gSetup = new TSetup;
  }
  void TearDown() override { delete gSetup; }
};
const auto *gEnvironment = ::testing::AddGlobalTestEnvironment(new ToolsEnvironment);

// gst-inspect-1.0's paragraph that starts with AHeading, up to the next blank line.
std::string Section(const std::string &AText, const std::string &AHeading) {
  const size_t start = AText.find(AHeading);
  if (start == std::string::npos) return {};
  const size_t end = AText.find("\n\n", start);
  return AText.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The block of one property: its line and the indented lines below it.
std::string Property(const std::string &AText, const std::string &AName) {
  const size_t start = AText.find("\n  " + AName + " ");
  if (start == std::string::npos) return {};
  size_t end = start + 1;
  while ((end = AText.find('\n', end + 1)) != std::string::npos && AText.compare(end + 1, 4, "    ") == 0) {
  }
  return AText.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

TEST(Krv1DecTools, GstInspectDescribesTheElement) {
  const tool_run::TRun r = tool_run::RunTool("/usr/bin/gst-inspect-1.0", {"krv1dec"}, gSetup->Path(""));
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const std::string &out = r.Out;
  EXPECT_THAT(out, HasSubstr("Rank                     primary (256)"));
  EXPECT_THAT(out, HasSubstr("Klass                    Codec/Decoder/Video"));
  EXPECT_THAT(out, HasSubstr("Filename                 " GST_PLUGIN_FOLDER "/libgstkorvane.so"));
  EXPECT_THAT(out, HasSubstr("Name                     korvane"));
  EXPECT_THAT(out, HasSubstr("GstVideoDecoder"));
  const std::string sink = Section(out, "SINK template: 'sink'"), src = Section(out, "SRC template: 'src'");
  EXPECT_THAT(sink, HasSubstr("video/x-avi-unknown"));
  EXPECT_THAT(sink, HasSubstr("fourcc: 827740747"));
  EXPECT_THAT(src, HasSubstr("video/x-raw"));
  EXPECT_THAT(src, HasSubstr("format: BGRx"));
  for (const char *name : {"width", "height", "bit-count"}) {
    SCOPED_TRACE(name);
    const std::string p = Property(out, name);
    EXPECT_THAT(p, HasSubstr("flags: readable, writable"));
    EXPECT_THAT(p, HasSubstr("Default: 0"));
  }
  const std::string index = Property(out, "instance-index");
  EXPECT_THAT(index, HasSubstr("flags: readable\n"));
  EXPECT_THAT(index, HasSubstr("Default: -1"));
}

class Krv1DecLaunch : public ::testing::TestWithParam<TDriver> {};
INSTANTIATE_TEST_SUITE_P(Drivers, Krv1DecLaunch, ::testing::Values(FakeDriver(), CodecDriver()), DriverName);

TEST_P(Krv1DecLaunch, ASnapshotOfARecordingWithoutSizePropertiesIsItsFirstPicture) {
  gSetup->UseDriver(GetParam().Library);
  const std::string png = gSetup->Path("f.png");
  const tool_run::TRun r = tool_run::RunTool(
      "/usr/bin/gst-launch-1.0",
      {"filesrc", "location=" + gSetup->Recording(), "!", "avidemux", "!", "krv1dec", "!", "videoconvert", "!",
       "pngenc", "snapshot=true", "!", "filesink", "location=" + png},
      gSetup->Path(""));
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;

  // GStreamer's PNG decoder reads the snapshot back.
  TPipeline p("filesrc location=" + png + " ! pngdec ! videoconvert ! video/x-raw,format=BGRx ! appsink name=out");
  ASSERT_TRUE(p.SetState(GST_STATE_PLAYING)) << p.Error();
  const std::vector<TPicture> pictures = p.Pull();
  ASSERT_EQ(pictures.size(), 1u) << p.Error();
  EXPECT_EQ(pictures[0].Width, TSetup::Width);
  EXPECT_EQ(pictures[0].Height, TSetup::Height);
  ASSERT_FALSE(gSetup->Samples().empty());
  if (GetParam().CheckPicture) GetParam().CheckPicture(gSetup->Samples()[0].Bytes, pictures[0]);
}

} // namespace

} // namespace krv1_dec_tools_test
