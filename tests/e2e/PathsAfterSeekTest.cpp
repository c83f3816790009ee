// The tracker's paths on the whole decoding road as the viewer plays a recording: playbin with krv1dec
// (registered statically, as the viewer registers it) and the built codec library, flushing accurate seeks as
// the viewer's player makes them, so GStreamer itself decides which samples are pre-rolled. After a seek
// back, a replay from the end and a seek forward by more than two seconds, every picture is the one that a
// player shows which opened the recording and sought to the same place.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/gst/Krv1Dec.h"
#include "tests/codec/CodecRecording.h"
#include "tests/gst/Krv1DecTestUtil.h"

using gsttest::TPicture;
using gsttest::TPipeline;

namespace {

constexpr GstClockTime kMs = GST_MSECOND;

codectest::TTempDir *gDir = nullptr;

class PathsEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    unsetenv("DISPLAY");
    gDir = new codectest::TTempDir;
    codectest::PrepareCodecHost(gDir->Path());
    setenv("GST_REGISTRY", GST_REGISTRY_FILE, 1);
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(RegisterKrv1Dec(nullptr, GST_RANK_PRIMARY));
    // Eight seconds at ten frames a second, a key frame every second, two objects always moving.
    ASSERT_EQ(codectest::RunCommand(std::string(KRV1GEN) + " --out " + (*gDir / "rec") +
                                    " --cameras 1 --seconds 8 --fps 10 --size 160x120 --codec mpeg4" +
                                    " --start 2024-05-01T12:00:00Z > /dev/null"),
              0);
  }
  void TearDown() override { delete gDir; }
};
const auto *gEnvironment = ::testing::AddGlobalTestEnvironment(new PathsEnvironment);

// One player of the recording: playbin into an appsink that holds two pictures, so the decoder is never more
// than a few samples ahead of what the test has taken.
class TPlayer {
public:
  TPlayer() : FPipeline("playbin uri=file://" + (*gDir / "rec/camera1.avi") + " audio-sink=fakesink") {
    GstElement *sink = gst_element_factory_make("appsink", "out");
    g_object_set(sink, "sync", FALSE, "max-buffers", 2, nullptr);
    g_object_set(FPipeline.Get(), "video-sink", sink, nullptr);
  }
  // Opened and paused on the first picture, as the viewer loads a recording.
  bool Open() { return FPipeline.SetState(GST_STATE_PAUSED); }
  bool Play() { return FPipeline.SetState(GST_STATE_PLAYING); }
  // A flushing, accurate seek, as the viewer's player makes it; done once the pipeline is back in AState.
  bool SeekTo(GstClockTime APosition, GstState AState) {
    return gst_element_seek_simple(FPipeline.Get(), GST_FORMAT_TIME,
                                   static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                   gint64(APosition)) &&
           FPipeline.SetState(AState);
  }
  std::vector<TPicture> Take(size_t ACount) { return FPipeline.Pull(ACount); }
  const std::string &Error() { return FPipeline.Error(); }

private:
  TPipeline FPipeline;
};

} // namespace

TEST(PathsAfterSeek, AfterASeekOrAReplayThePicturesAreThoseOfAPlayerThatSoughtThereFirst) {
  codectest::TTrackerSwitchedOn tracker(*gDir / "config");
  ASSERT_TRUE(tracker.Written);
  constexpr size_t kShown = 15;
  const struct {
    const char *Name;
    size_t Played; // pictures taken before the jump (every one: to the end)
    GstClockTime Target;
  } cases[] = {
      {"seek back", 60, 2500 * kMs},
      {"replay from the end", SIZE_MAX, 0},
      {"seek forward by more than two seconds", 10, 5500 * kMs},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TPlayer fresh;
    ASSERT_TRUE(fresh.Open()) << fresh.Error();
    if (c.Target > 0) {
      ASSERT_TRUE(fresh.SeekTo(c.Target, GST_STATE_PAUSED)) << fresh.Error();
    }
    ASSERT_TRUE(fresh.Play()) << fresh.Error();
    const std::vector<TPicture> expected = fresh.Take(kShown);
    ASSERT_EQ(expected.size(), kShown) << fresh.Error();
    ASSERT_EQ(expected.front().Pts, c.Target);
    // The tracker draws on these pictures: its marks show, so paths left from before the jump would show too.
    EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](const TPicture &APicture) {
      for (size_t i = 0; i + 4 <= APicture.Bytes.size(); i += 4)
        if (codectest::IsTrackedMarkColour(&APicture.Bytes[i])) return true;
      return false;
    })) << "no tracker marks on the pictures";

    TPlayer jumped;
    ASSERT_TRUE(jumped.Open() && jumped.Play()) << jumped.Error();
    const std::vector<TPicture> before = jumped.Take(c.Played);
    ASSERT_EQ(before.size(), std::min<size_t>(c.Played, 80)) << jumped.Error();
    ASSERT_TRUE(jumped.SeekTo(c.Target, GST_STATE_PLAYING)) << jumped.Error();
    const std::vector<TPicture> got = jumped.Take(kShown);
    ASSERT_EQ(got.size(), kShown) << jumped.Error();
    for (size_t i = 0; i < kShown; ++i) {
      ASSERT_EQ(got[i].Pts, expected[i].Pts);
      EXPECT_TRUE(got[i].Bytes == expected[i].Bytes) << "the picture at " << got[i].Pts / kMs << " ms";
    }
  }
}
