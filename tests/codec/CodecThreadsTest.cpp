// The built KorvaneVideoCodec.so under concurrent use, as hosts use it: renders while the host's thread
// calls the control exports (also while the tracker is drawn), and several instances decoding recordings on
// threads of their own. Run in the ThreadSanitizer and AddressSanitizer trees as well; every picture is still
// checked against ffmpeg's decode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/codec/CodecRecording.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace codec_threads_test {
using namespace codectest;

namespace {

constexpr int32_t kWidth = 160, kHeight = 120;
constexpr int kFrames = 20;
constexpr int kLevels = 3;

std::string gKeyText;
TTempDir *gDir = nullptr;
std::map<std::string, std::unique_ptr<TRecording>> gRecordings;

class ThreadsEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    gDir = new TTempDir;
    gKeyText = PrepareCodecHost(gDir->Path());
    for (const char *codec : {"mpeg4", "h264"}) {
      auto recording = MakeRecording(gDir->Path(), codec, "160x120", gKeyText);
      ASSERT_TRUE(recording);
      ASSERT_EQ(recording->Count(), size_t(kFrames));
      gRecordings[codec] = std::move(recording);
    }
  }
  void TearDown() override {
    gRecordings.clear();
    delete gDir;
  }
};
const auto *gEnvironment = ::testing::AddGlobalTestEnvironment(new ThreadsEnvironment);

// Decodes the whole recording and counts the frames whose picture is not ffmpeg's.
int PlayAndCountWrongPictures(TDecompressor &ADecompressor, const TRecording &ARecording) {
  int wrong = 0;
  for (size_t i = 0; i < ARecording.Count(); ++i)
    if (ADecompressor.Decompress(ARecording.Samples[i]) != ICERR_OK ||
        MaxDifference(ADecompressor.Picture(), ARecording.Pictures[i]) > kLevels)
      ++wrong;
  return wrong;
}

// The host's thread calling exports in step with the renders of the test's thread. Every render waits until
// the host's thread has made at least one more round of calls since the previous render began, and the host's
// thread makes at most kRoundsPerRender rounds per render, so the calls meet every frame however the threads
// are scheduled, and a thread calling flat out never keeps the renders from the registry lock.
class THostCalls {
public:
  static constexpr int kRoundsPerRender = 4;

  // ARound(n) is the n-th round of calls.
  explicit THostCalls(std::function<void(int)> ARound) : FRound(std::move(ARound)) {
    FThread = std::thread([this] { Run(); });
  }
  ~THostCalls() { Stop(); }
  THostCalls(const THostCalls &) = delete;
  THostCalls &operator=(const THostCalls &) = delete;

  // Before each render: waits until a round has ended since the previous render began. The host's thread
  // goes on calling while this one renders.
  void BeforeRender() {
    {
      std::unique_lock lock(FLock);
      FChanged.wait(lock, [this] { return FSinceRender > 0; });
      FSinceRender = 0;
    }
    FChanged.notify_all();
  }
  // Ends the calls once the round under way is over.
  void Stop() {
    {
      std::lock_guard lock(FLock);
      FStop = true;
    }
    FChanged.notify_all();
    if (FThread.joinable()) FThread.join();
  }

private:
  void Run() {
    std::unique_lock lock(FLock);
    for (;;) {
      FChanged.wait(lock, [this] { return FStop || FSinceRender < kRoundsPerRender; });
      if (FStop) return;
      const int n = FRounds;
      lock.unlock();
      FRound(n);
      lock.lock();
      ++FRounds;
      ++FSinceRender;
      FChanged.notify_all();
    }
  }

  std::function<void(int)> FRound;
  std::mutex FLock;
  std::condition_variable FChanged;
  int FSinceRender = 0, FRounds = 0;
  bool FStop = false;
  std::thread FThread;
};

// The host's thread works the exports of an instance (zoom, caption, size, the detector-state snapshot,
// the switches) all the while another thread renders that instance's frames. Nothing the render uses is
// freed or changed under it; once the exports stop, the pictures are ffmpeg's again.
TEST(CodecThreads, RendersGoOnWhileTheHostCallsTheExports) {
  TCodecHost host;
  ASSERT_TRUE(host.Loaded());
  host.SetCreateTrayIconOnLoad(true);
  const TRecording &rec = *gRecordings.at("mpeg4");
  TDecompressor d(kWidth, kHeight, kWidth, kHeight);
  ASSERT_TRUE(d.Ready());

  TZRDXRectData part, all;
  part.Init(0.25f, 0.25f, 0.75f, 0.75f);
  all.Init(0, 0, 1, 1);
  const RECT window{0, 0, 640, 480};
  host.EnableZoomMode(0);
  THostCalls exports([&](int n) {
    host.SetZoomRect(0, n % 2 ? &part : &all, &window);
    host.GetCaption(0);
    host.GetCurrentImageWidth(0);
    host.GetCurrentImageHeight(0);
    host.SaveInstancesMotionInfo();
    host.LoadInstancesMotionInfo();
    host.SetDecompressScale(n % 3 == 0 ? 2 : 0);
    host.SetDecompressKeyFrameOnly(n % 5 == 0);
    host.SetCreateTrayIconOnLoad(n % 2 == 0);
    host.ShowInstancePopup(0, 10, 10);
  });
  for (int round = 0; round < 3; ++round)
    for (size_t i = 0; i < rec.Count(); ++i) {
      exports.BeforeRender();
      EXPECT_EQ(d.Decompress(rec.Samples[i]), ICERR_OK);
    }
  exports.Stop();

  // Back at the defaults, from the next key frame on the pictures are the recording's.
  host.SetDecompressScale(0);
  host.SetDecompressKeyFrameOnly(false);
  host.SetCreateTrayIconOnLoad(false);
  TZRDXRectData whole;
  whole.Init(0, 0, 1, 1);
  const RECT client{0, 0, kWidth, kHeight};
  EXPECT_DOUBLE_EQ(host.SetZoomRect(0, &whole, &client), 1.0);
  EXPECT_EQ(PlayAndCountWrongPictures(d, rec), 0);
  host.SetCreateTrayIconOnLoad(true);
}

// With the tracker switched on, the render draws the instance's detectors while the host's thread snapshots
// every instance's detector states and loads them back: what the render draws with is never freed or changed
// under it, and the tracker is still shown once the calls stop.
TEST(CodecThreads, TheTrackerIsDrawnWhileTheHostSnapshotsAndReloadsDetectorStates) {
  TTrackerSwitchedOn tracker(*gDir / "config");
  ASSERT_TRUE(tracker.Written);
  TCodecHost host;
  ASSERT_TRUE(host.Loaded());
  host.SetCreateTrayIconOnLoad(false);
  const TRecording &rec = *gRecordings.at("h264");
  TDecompressor d(kWidth, kHeight, kWidth, kHeight);
  ASSERT_TRUE(d.Ready());
  // The first frame meets the tracker and switches it on from the file; a load before that would replace the
  // file's trees by a snapshot taken while nothing was shown.
  ASSERT_EQ(d.Decompress(rec.Samples[0]), ICERR_OK);
  ASSERT_GT(TrackedMarkPixels(d.Picture()), 0);

  THostCalls exports([&](int) {
    host.SaveInstancesMotionInfo();
    host.LoadInstancesMotionInfo();
  });
  int shown = 0;
  for (int round = 0; round < 3; ++round)
    for (size_t i = 0; i < rec.Count(); ++i) {
      exports.BeforeRender();
      EXPECT_EQ(d.Decompress(rec.Samples[i]), ICERR_OK);
      shown += TrackedMarkPixels(d.Picture()) > 0;
    }
  exports.Stop();
  EXPECT_EQ(shown, 3 * kFrames) << "every frame shows the tracked objects' marks";
  ASSERT_EQ(d.Decompress(rec.Samples[3]), ICERR_OK);
  EXPECT_GT(TrackedMarkPixels(d.Picture()), 0);
  host.SetCreateTrayIconOnLoad(true);
}

// An instance closed by a third thread while its streaming thread decompresses and the host's GUI thread calls
// its exports: each call in progress keeps the instance until it returns, then the calls that follow meet no
// instance (the streaming thread's handle is stale, the exports answer their defaults), and nothing freed is
// touched (the sanitizer runs).
TEST(CodecThreads, AnInstanceClosedWhileItDecodesAndTheHostCallsItsExports) {
  TCodecHost host;
  ASSERT_TRUE(host.Loaded());
  host.SetCreateTrayIconOnLoad(false);
  const TRecording &rec = *gRecordings.at("mpeg4");
  BITMAPINFOHEADER in{40, kWidth, kHeight, 1, 32, KRV1, 0};
  BITMAPINFOHEADER out{40, kWidth, -kHeight, 1, 32, BI_RGB, DWORD(kWidth * kHeight * 4)};
  HIC hic = ICOpen(ICTYPE_VIDEO, KRV1, ICMODE_DECOMPRESS);
  ASSERT_NE(hic, nullptr);
  ASSERT_EQ(ICDecompressBegin(hic, &in, &out), ICERR_OK);
  host.EnableZoomMode(0);

  // Closing: ICClose has begun (a call from then on may be refused); closed: it has returned.
  std::atomic<bool> closing{false}, closed{false}, stop{false};
  std::atomic<int> decodesAfter{0}, roundsAfter{0}, wrongBefore{0}, wrongAfter{0};
  std::thread streaming([&] {
    std::vector<uint8_t> buffer(size_t(kWidth) * kHeight * 4);
    for (size_t i = 0; !stop; i = (i + 1) % rec.Count()) {
      const bool after = closed;
      BITMAPINFOHEADER sample = in;
      sample.biSizeImage = DWORD(rec.Samples[i].size());
      const LRESULT r = ICDecompress(hic, 0, &sample, const_cast<uint8_t *>(rec.Samples[i].data()), &out,
                                     buffer.data());
      if (!closing && r != ICERR_OK) wrongBefore.fetch_add(1);
      if (after) {
        if (r != ICERR_BADHANDLE) wrongAfter.fetch_add(1);
        decodesAfter.fetch_add(1);
      }
    }
  });
  TZRDXRectData part;
  part.Init(0.25f, 0.25f, 0.75f, 0.75f);
  const RECT window{0, 0, 640, 480};
  std::thread gui([&] {
    while (!stop) {
      const bool after = closed;
      host.SetZoomRect(0, &part, &window);
      const std::string caption = host.GetCaption(0);
      const int32_t width = host.GetCurrentImageWidth(0), height = host.GetCurrentImageHeight(0);
      host.SaveInstancesMotionInfo();
      host.LoadInstancesMotionInfo();
      host.ShowInstancePopup(0, 10, 10);
      if (after) {
        if (!caption.empty() || width != 0 || height != 0) wrongAfter.fetch_add(1);
        roundsAfter.fetch_add(1);
      }
    }
  });
  // Both threads at work on the instance (a caption shows that a frame was drawn), then the close.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (host.GetCaption(0).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_FALSE(host.GetCaption(0).empty()) << "no frame was drawn";
  closing = true;
  EXPECT_EQ(ICClose(hic), ICERR_OK);
  closed = true;
  while ((decodesAfter < 3 || roundsAfter < 3) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  stop = true;
  streaming.join();
  gui.join();
  EXPECT_GE(decodesAfter.load(), 3);
  EXPECT_GE(roundsAfter.load(), 3);
  EXPECT_EQ(wrongBefore.load(), 0);
  EXPECT_EQ(wrongAfter.load(), 0);
  // The library still opens and plays an instance.
  TDecompressor d(kWidth, kHeight, kWidth, kHeight);
  ASSERT_TRUE(d.Ready());
  EXPECT_EQ(PlayAndCountWrongPictures(d, rec), 0);
  host.SetCreateTrayIconOnLoad(true);
}

// Two recordings played by four instances at once, each on a thread of its own, the renders serialised by
// the runner thread: every picture is its recording's.
TEST(CodecThreads, TwoRecordingsOnFourThreads) {
  TCodecHost host;
  ASSERT_TRUE(host.Loaded());
  host.SetCreateTrayIconOnLoad(false);
  std::atomic<int> wrong{0}, notReady{0};
  std::vector<std::thread> players;
  for (int t = 0; t < 4; ++t)
    players.emplace_back([&, t] {
      const TRecording &rec = *gRecordings.at(t % 2 ? "h264" : "mpeg4");
      TDecompressor d(kWidth, kHeight, kWidth, kHeight, t >= 2);
      if (!d.Ready()) {
        notReady.fetch_add(1);
        return;
      }
      for (int round = 0; round < 2; ++round)
        wrong.fetch_add(PlayAndCountWrongPictures(d, rec));
    });
  for (std::thread &p : players)
    p.join();
  EXPECT_EQ(notReady.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  host.SetCreateTrayIconOnLoad(true);
}

} // namespace

} // namespace codec_threads_test
