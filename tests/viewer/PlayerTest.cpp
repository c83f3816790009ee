// The players on real recordings: two krv1gen cameras decoded by the built codec through krv1dec (registered
// in this program as the viewer registers it), and mp4 files that ffmpeg makes here, one with a single audio
// stream and one with two. The test thread stands for the GUI thread: it runs the tasks the players post,
// loads among them, so a load that waited for its outcome would show as one that is not loading any more when
// Load returns. The tests run in one process, as a viewer plays one recording after another.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/vcl/Dialogs.h"
#include "tests/ToolRun.h"
#include "tests/codec/CodecTestUtil.h"
#include "tests/viewer/GuiQueue.h"
#include "tests/viewer/PictureGate.h"
#include "viewer/ZRAviPlayer.h"
#include "viewer/ZRMediaPlayer.h"

#include <gst/check/gsttestclock.h>
#include <gst/gst.h>

void PrintTo(const TZRAudioStreamInfo &AStream, std::ostream *AOut) {
  *AOut << AStream.Index << ": \"" << AStream.Name << "\"";
}

namespace {

using viewer_test::TGuiQueue;

// A panel's surface: takes every picture it is told of.
class TSurface final : public IZRFrameSink {
public:
  explicit TSurface(IZRAviPlayer *APlayer = nullptr) : Player(APlayer) {}
  void FrameReady() override {
    ++Notices;
    if (TZRPlayerFramePtr f = Player->TakeFrame()) Last = std::move(f);
  }
  IZRAviPlayer *Player;
  int Notices = 0;
  TZRPlayerFramePtr Last;
};

struct TFiles {
  codectest::TTempDir Dir;
  std::string Camera1, Camera2, OneAudio, TwoAudio, OtherAvi, Fast;
  std::string Slow, HalfAFrame; // MPEG-4 in AVI, 10 s at 0.4 and at 0.5 frames a second
  std::string Long; // a camera of 20 seconds
  std::string TwoAudioKrv1; // Camera1 with two PCM audio streams beside its KRV1 stream
  // MPEG-4 of 6 s at ten frames a second with a key frame every two seconds, in AVI and in mp4: GStreamer's own
  // decoders play them.
  std::string KeyedAvi, KeyedMp4;
  // A head that ends before the stream headers; and whole stream headers without the main header that the
  // demultiplexer wants first (a file only the demultiplexer finds broken).
  std::string Broken, NoMainHeader;
  // H.264 in AVI as ffmpeg writes it with libx264: a byte stream, no codec data in the stream format.
  std::string H264Avi;
  // MPEG-4 in AVI, alone and with PCM audio, under a four-character code no element decodes; and the one with
  // audio whose audio format tag nothing decodes.
  std::string NoVideoDecoder, NoVideoDecoderWithAudio, NoAudioDecoder;
  // Two audio streams with titles of their own, in AVI (PCM) and in Matroska (AAC); and two English ones in mp4.
  std::string TitledAvi, TitledMkv, SameLanguage;
  std::string Problem;
};

TFiles *Files = nullptr;
std::vector<std::string> Dialogs;

bool RunProgram(const std::string &AProgram, const std::vector<std::string> &AArgs, std::string &AProblem) {
  const tool_run::TRun r = tool_run::RunTool(AProgram, AArgs, Files->Dir.Path());
  if (r.ExitCode != 0) AProblem += AProgram + ": " + r.Err + "\n";
  return r.ExitCode == 0;
}

// The bytes of a one-camera MPEG-4 recording of ASeconds at ten frames a second (a key frame every tenth), written
// by krv1gen into ADir; empty, with AProblem said, where it could not be written.
std::string OneCameraRecording(const std::string &ADir, const std::string &ASeconds, std::string &AProblem) {
  if (!RunProgram(KRV1GEN, {"--out", ADir, "--cameras", "1", "--seconds", ASeconds, "--fps", "10", "--size", "160x120",
                            "--codec", "mpeg4"},
                  AProblem))
    return {};
  std::ifstream in(ADir + "/camera1.avi", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FileBytes(const std::string &AFile) {
  std::ifstream in(AFile, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ffmpeg's MPEG-4 in AVI with its four-character code (stream header and format) made one nothing decodes.
std::string WithUnknownVideoCode(std::string ABytes) {
  const size_t data = ABytes.find("movi");
  for (size_t at = ABytes.find("FMP4"); at < data; at = ABytes.find("FMP4", at)) ABytes.replace(at, 4, "XQ7Z");
  return ABytes;
}

// An AVI file whose second stream format (the audio's) names a format tag nothing decodes.
std::string WithUnknownAudioTag(std::string ABytes) {
  const size_t second = ABytes.find("strf", ABytes.find("strf") + 4);
  if (second != std::string::npos) ABytes.replace(second + 8, 2, "\x77\x77", 2);
  return ABytes;
}

class PlayerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Files = new TFiles;
    TFiles &f = *Files;
    const std::string dir = f.Dir.Path();
    codectest::SetUpHostFolder(dir, CODEC_LIBRARY, GST_REGISTRY_FILE);
    unsetenv("DISPLAY");

    RunProgram(KRV1GEN, {"--out", dir + "/rec", "--cameras", "2", "--seconds", "2", "--fps", "10", "--size", "160x120",
                  "--codec", "mpeg4", "--start", "2024-05-01T12:00:00Z"},
        f.Problem);
    f.Camera1 = dir + "/rec/camera1.avi";
    f.Camera2 = dir + "/rec/camera2.avi";
    RunProgram(KRV1GEN, {"--out", dir + "/long", "--cameras", "1", "--seconds", "20", "--fps", "10", "--size", "160x120"},
               f.Problem);
    f.Long = dir + "/long/camera1.avi";
    const std::vector<std::string> video = {"-v", "error", "-y", "-f", "lavfi", "-i",
                                            "testsrc=size=160x120:rate=10:duration=2"};
    const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=frequency=440:duration=2"};
    const std::vector<std::string> tone2 = {"-f", "lavfi", "-i", "sine=frequency=880:duration=2"};
    const std::vector<std::string> coding = {"-c:v", "mpeg4", "-c:a", "aac", "-shortest"};
    auto cat = [](std::initializer_list<std::vector<std::string>> AParts) {
      std::vector<std::string> all;
      for (const auto &p : AParts) all.insert(all.end(), p.begin(), p.end());
      return all;
    };
    f.OneAudio = dir + "/one-audio.mp4";
    f.TwoAudio = dir + "/two-audio.mp4";
    RunProgram("/usr/bin/ffmpeg", cat({video, tone, {"-map", "0", "-map", "1"}, coding, {f.OneAudio}}), f.Problem);
    RunProgram("/usr/bin/ffmpeg",
        cat({video, tone, tone2, {"-map", "0", "-map", "1", "-map", "2"}, coding,
             {"-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=deu", f.TwoAudio}}),
        f.Problem);
    f.TwoAudioKrv1 = dir + "/two-audio-krv1.avi";
    RunProgram("/usr/bin/ffmpeg",
               cat({{"-v", "error", "-y", "-i", f.Camera1},
                    tone,
                    tone2,
                    {"-map", "0:v", "-map", "1", "-map", "2", "-c:v", "copy", "-c:a", "pcm_s16le",
                     "-shortest", f.TwoAudioKrv1}}),
               f.Problem);
    f.OtherAvi = dir + "/mpeg4.avi";
    f.Fast = dir + "/fast.mp4";
    RunProgram("/usr/bin/ffmpeg", cat({video, {"-c:v", "mpeg4", f.OtherAvi}}), f.Problem);
    RunProgram("/usr/bin/ffmpeg",
               {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=240:duration=2", "-c:v", "mpeg4",
                f.Fast},
               f.Problem);
    f.Slow = dir + "/slow.avi";
    f.HalfAFrame = dir + "/half-a-frame.avi";
    for (const auto &[file, rate] : {std::pair{f.Slow, "2/5"}, std::pair{f.HalfAFrame, "1/2"}})
      RunProgram("/usr/bin/ffmpeg",
                 {"-v", "error", "-y", "-f", "lavfi", "-i",
                  std::string("testsrc=size=160x120:duration=10:rate=") + rate, "-c:v", "mpeg4", file},
                 f.Problem);
    f.KeyedAvi = dir + "/keyed.avi";
    f.KeyedMp4 = dir + "/keyed.mp4";
    for (const std::string &file : {f.KeyedAvi, f.KeyedMp4})
      RunProgram("/usr/bin/ffmpeg",
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=6", "-c:v", "mpeg4",
                  "-g", "20", "-sc_threshold", "1000000000", file},
                 f.Problem);
    f.Broken = dir + "/broken.avi";
    codectest::WriteFile(f.Broken, std::string("RIFF\x10\0\0\0AVI LIST", 16) + std::string(200, 'x'));
    f.NoMainHeader = dir + "/no-main-header.avi";
    {
      std::ifstream in(f.Camera1, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const size_t main = bytes.find("avih");
      if (main == std::string::npos) f.Problem += "krv1gen wrote no main header\n";
      else bytes.replace(main, 4, "xvih");
      codectest::WriteFile(f.NoMainHeader, bytes);
    }
    f.H264Avi = dir + "/h264.avi";
    RunProgram("/usr/bin/ffmpeg", cat({video, {"-c:v", "libx264", f.H264Avi}}), f.Problem);
    const std::string withAudio = dir + "/mpeg4-pcm.avi";
    RunProgram("/usr/bin/ffmpeg",
               cat({video, tone, {"-map", "0", "-map", "1", "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-shortest", withAudio}}),
               f.Problem);
    f.NoVideoDecoder = dir + "/no-video-decoder.avi";
    f.NoVideoDecoderWithAudio = dir + "/no-video-decoder-audio.avi";
    f.NoAudioDecoder = dir + "/no-audio-decoder.avi";
    codectest::WriteFile(f.NoVideoDecoder, WithUnknownVideoCode(FileBytes(f.OtherAvi)));
    codectest::WriteFile(f.NoVideoDecoderWithAudio, WithUnknownVideoCode(FileBytes(withAudio)));
    codectest::WriteFile(f.NoAudioDecoder, WithUnknownAudioTag(FileBytes(withAudio)));
    const std::vector<std::string> twoTones = cat({video, tone, {"-f", "lavfi", "-i", "sine=frequency=1000:duration=2"},
                                                   {"-map", "0", "-map", "1", "-map", "2", "-c:v", "mpeg4", "-shortest"}});
    const std::vector<std::string> titles = {"-metadata:s:a:0", "title=Low 440Hz", "-metadata:s:a:1", "title=High 1000Hz"};
    f.TitledAvi = dir + "/titled.avi";
    f.TitledMkv = dir + "/titled.mkv";
    f.SameLanguage = dir + "/same-language.mp4";
    RunProgram("/usr/bin/ffmpeg", cat({twoTones, {"-c:a", "pcm_s16le"}, titles, {f.TitledAvi}}), f.Problem);
    RunProgram("/usr/bin/ffmpeg", cat({twoTones, {"-c:a", "aac"}, titles, {f.TitledMkv}}), f.Problem);
    RunProgram("/usr/bin/ffmpeg",
               cat({twoTones, {"-c:a", "aac", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=eng"},
                    {f.SameLanguage}}),
               f.Problem);
    SetMessageDlgSink([](const std::string &AMsg, TMsgDlgType, TMsgDlgButtons) {
      Dialogs.push_back(AMsg);
      return mrOk;
    });
  }
  static void TearDownTestSuite() {
    SetMessageDlgSink(nullptr);
    delete Files;
    Files = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(Files->Problem.empty()) << Files->Problem;
    Dialogs.clear();
    Pool = std::make_unique<TZRMediaPlayerMgr>(
        TZRPlayerPoolConfig{Gui.Poster(), [this](IZRAviPlayer &APlayer) { Completed.push_back(&APlayer); }, "VMR"});
    ASSERT_EQ(Pool->Capacity(), TZRMediaPlayerMgr::PoolSize);
  }
  void TearDown() override {
    Pool.reset();
    Gui.Drain(); // tasks of players that are gone do nothing
  }

  // Loads AFile into APlayer: the load returns while it is still loading, and its outcome comes from a task
  // that the GUI runs. The outcome; none when it never came.
  std::optional<bool> Load(IZRAviPlayer *APlayer, const std::string &AFile, TSurface &ASurface) {
    ASurface.Player = APlayer;
    auto outcome = std::make_shared<std::optional<bool>>();
    APlayer->Load(AFile, &ASurface, [outcome](bool ALoaded) { *outcome = ALoaded; });
    EXPECT_EQ(APlayer->GetState(), TZRPlayerGraphState::Loading) << "the load waited for its outcome";
    EXPECT_FALSE(outcome->has_value());
    EXPECT_TRUE(Gui.RunUntil([&] { return outcome->has_value(); })) << AFile << ": no outcome";
    return *outcome;
  }

  // The next player of the pool with its surface, loaded with AFile.
  IZRAviPlayer *LoadNext(const std::string &AFile, TSurface &ASurface) {
    IZRAviPlayer *p = Pool->GetPlayer();
    if (!p) return nullptr;
    EXPECT_EQ(Load(p, AFile, ASurface), std::optional<bool>(true)) << AFile << ": " << ::testing::PrintToString(Dialogs);
    return p;
  }

  // As LoadNext, into an emptied pool, with the boxes and completions of earlier cases forgotten.
  IZRAviPlayer *LoadAfresh(const std::string &AFile, TSurface &ASurface) {
    Pool->Reset();
    Dialogs.clear();
    Completed.clear();
    return LoadNext(AFile, ASurface);
  }

  // Runs GUI tasks until the surface has a picture at least AFromMs into the recording.
  bool PictureAt(TSurface &ASurface, int64_t AFromMs) {
    return Gui.RunUntil([&] { return ASurface.Last && ASurface.Last->PositionMs >= AFromMs; });
  }

  TGuiQueue Gui;
  std::vector<IZRAviPlayer *> Completed;
  std::unique_ptr<TZRMediaPlayerMgr> Pool;
};

struct TFileCase {
  const char *Name;
  std::string TFiles::*File;
  bool Krv1;
  bool Audio;
  int AudioStreams; // with a selector; 0 without
  double FPS;       // at load: from the caps; a KRV1 stream has none until pictures were shown
};

TEST_F(PlayerTest, WhatEachRecordingOffers) {
  const TFileCase cases[] = {
      {"KRV1 camera", &TFiles::Camera1, true, false, 0, 0.0},
      {"mp4, video and one audio stream", &TFiles::OneAudio, false, true, 0, 10.0},
      {"mp4, video and two audio streams", &TFiles::TwoAudio, false, true, 2, 10.0},
      {"avi of another codec", &TFiles::OtherAvi, false, false, 0, 10.0},
      {"H.264 byte stream in avi", &TFiles::H264Avi, false, false, 0, 10.0},
      {"mp4 at 240 frames a second, a rate taken for wrong", &TFiles::Fast, false, false, 0, 0.0},
  };
  for (const TFileCase &c : cases) {
    SCOPED_TRACE(c.Name);
    Pool->Reset();
    TSurface surface;
    IZRAviPlayer *p = LoadNext(Files->*c.File, surface);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetState(), TZRPlayerGraphState::Paused);
    EXPECT_EQ(p->IsQVDCodec(), c.Krv1);
    EXPECT_EQ(p->CodecInstanceIndex() >= 0, c.Krv1);
    EXPECT_EQ(p->HasAudioControl(), c.Audio);
    EXPECT_EQ(p->HasAudioStreamSelector(), c.AudioStreams > 0);
    EXPECT_EQ(p->GetAudioStreams().size(), size_t(c.AudioStreams));
    EXPECT_EQ(p->SelectedAudioStream(), c.AudioStreams > 0 ? 0 : -1);
    EXPECT_TRUE(p->HasStepControl());
    EXPECT_NEAR(p->GetDuration(), 2000, 150);
    EXPECT_DOUBLE_EQ(p->GetFPS(), c.FPS);
    EXPECT_EQ(p->GetFilterList().find("[1]: "), 0u);
    EXPECT_EQ(p->GetFilterList().find("krv1dec") != std::string::npos, c.Krv1);
    // The last element enumerated comes first: the graph itself, enumerated before its elements, is the last line.
    const std::string filters = p->GetFilterList();
    const size_t lines = size_t(std::count(filters.begin(), filters.end(), '\n'));
    EXPECT_NE(filters.find("[" + std::to_string(lines) + "]: playbin"), std::string::npos) << filters;
    // The first picture reaches the surface, whole.
    ASSERT_TRUE(PictureAt(surface, 0));
    EXPECT_EQ(surface.Last->Width, 160);
    EXPECT_EQ(surface.Last->Height, 120);
    EXPECT_GE(surface.Last->Stride, 160 * 4);
    EXPECT_TRUE(Dialogs.empty()) << Dialogs.front();
  }
}

// A stream that no installed element decodes is named with the file and its format, never left out in silence: a
// recording whose video has none does not load (its picture would stay black while its clock ran); one whose audio
// has none plays its picture after a warning.
TEST_F(PlayerTest, AStreamWithoutADecoderIsNamedWithTheFileAndItsFormat) {
  const std::string noVideo = "Error opening video !\n%s\nNo decoder is installed for its video format: ";
  const struct {
    const char *What;
    std::string TFiles::*File;
    bool Loads;
    std::string Box; // %s: the file; then the format in words
    const char *Format;
  } cases[] = {
      {"video alone", &TFiles::NoVideoDecoder, false, noVideo, "video/x-avi-unknown, four-character code XQ7Z"},
      {"video beside audio that plays", &TFiles::NoVideoDecoderWithAudio, false, noVideo,
       "video/x-avi-unknown, four-character code XQ7Z"},
      {"audio beside video that plays", &TFiles::NoAudioDecoder, true,
       "Part of the recording cannot be played:\n%s\nNo decoder is installed for its audio or text format: ",
       "audio/x-avi-unknown"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    Pool->Reset();
    Dialogs.clear();
    Completed.clear();
    TSurface surface;
    IZRAviPlayer *p = Pool->GetPlayer();
    ASSERT_EQ(Load(p, Files->*c.File, surface), std::optional<bool>(c.Loads));
    ASSERT_EQ(Dialogs.size(), 1u) << ::testing::PrintToString(Dialogs);
    std::string box = c.Box;
    box.replace(box.find("%s"), 2, Files->*c.File);
    EXPECT_EQ(Dialogs[0].rfind(box, 0), 0u) << Dialogs[0];
    EXPECT_NE(Dialogs[0].find(c.Format, box.size()), std::string::npos) << Dialogs[0];
    if (c.Loads) {
      EXPECT_TRUE(Completed.empty());
      ASSERT_TRUE(PictureAt(surface, 0));
    } else {
      EXPECT_EQ(Completed, std::vector<IZRAviPlayer *>{p});
      EXPECT_EQ(p->GetState(), TZRPlayerGraphState::Uninitialised);
    }
  }
}

// What the pool says of a recording that cannot be loaded at all, found without loading it, is word for word the
// box its player's load shows.
TEST_F(PlayerTest, WhatThePoolSaysOfAnUnreadableRecordingIsTheBoxItsLoadShows) {
  const std::string dir = Files->Dir / "unreadable";
  std::filesystem::create_directories(dir + "/folder.avi");
  codectest::WriteFile(dir + "/empty.avi", "");
  codectest::WriteFile(dir + "/text.avi", "not a recording at all\n");
  for (const std::string &file :
       {dir + "/empty.avi", dir + "/text.avi", dir + "/folder.avi", dir + "/missing.avi", Files->Broken}) {
    SCOPED_TRACE(file);
    const std::string said = Pool->UnreadableRecording(file);
    EXPECT_FALSE(said.empty());
    Pool->Reset();
    Dialogs.clear();
    TSurface surface;
    EXPECT_EQ(Load(Pool->GetPlayer(), file, surface), std::optional<bool>(false));
    EXPECT_EQ(Dialogs, std::vector<std::string>{said});
  }
}

TEST_F(PlayerTest, PlayersOpenCodecInstancesInPoolOrder) {
  TSurface s1, s2, s3;
  IZRAviPlayer *p1 = LoadNext(Files->Camera1, s1);
  IZRAviPlayer *mp4 = LoadNext(Files->OneAudio, s3);
  IZRAviPlayer *p2 = LoadNext(Files->Camera2, s2);
  ASSERT_TRUE(p1 && p2 && mp4);
  EXPECT_EQ(Pool->PlayerCount(), 3);
  // A panel addresses its player's instance, not its own index, when the display mixes files.
  EXPECT_EQ(p1->CodecInstanceIndex(), 0);
  EXPECT_EQ(mp4->CodecInstanceIndex(), -1);
  EXPECT_EQ(p2->CodecInstanceIndex(), 1);
  // Emptied players close their instances: the next load is the registry's first again.
  Pool->Reset();
  EXPECT_EQ(Pool->PlayerCount(), 0);
  IZRAviPlayer *again = LoadNext(Files->Camera2, s2);
  EXPECT_EQ(again, p1);
  EXPECT_EQ(again->CodecInstanceIndex(), 0);
}

// The pool's players run on one clock, and players started together play with one base time: at the first
// start, after a pause, and after a seek while playing (which starts their running time at 0 again). Their
// cameras show the same moment.
TEST_F(PlayerTest, PlayersStartedTogetherShareOneClockAndOneBaseTime) {
  TSurface s1, s2;
  auto *p1 = static_cast<TZRAviPlayer *>(LoadNext(Files->Camera1, s1));
  auto *p2 = static_cast<TZRAviPlayer *>(LoadNext(Files->Camera2, s2));
  ASSERT_TRUE(p1 && p2);
  p1->Start();
  p2->Start();
  // A pipeline is given its clock when it plays.
  GstClock *c1 = p1->PipelineClock(), *c2 = p2->PipelineClock();
  EXPECT_TRUE(c1 && c1 == c2);
  if (c1) gst_object_unref(c1);
  if (c2) gst_object_unref(c2);
  const uint64_t first = p1->PipelineBaseTime();
  EXPECT_EQ(p2->PipelineBaseTime(), first);
  ASSERT_TRUE(PictureAt(s1, 300) && PictureAt(s2, 300));

  // Paused and resumed: the base time moves on by the pause, the same for both.
  p1->Pause();
  p2->Pause();
  p1->Pause();
  p2->Pause();
  EXPECT_EQ(p1->GetState(), TZRPlayerGraphState::Playing);
  EXPECT_GT(p1->PipelineBaseTime(), first);
  EXPECT_EQ(p2->PipelineBaseTime(), p1->PipelineBaseTime());

  // Seeked while playing (once they played on for longer than players started together can be apart): both
  // start again from running time 0 on one new base time, and play on.
  const uint64_t resumed = p1->PipelineBaseTime();
  ASSERT_TRUE(PictureAt(s1, 900) && PictureAt(s2, 900));
  p1->SetPosition(1300);
  p2->SetPosition(1300);
  EXPECT_GT(p1->PipelineBaseTime(), resumed);
  EXPECT_EQ(p2->PipelineBaseTime(), p1->PipelineBaseTime());
  ASSERT_TRUE(PictureAt(s1, 1600) && PictureAt(s2, 1600));
  EXPECT_EQ(p1->GetState(), TZRPlayerGraphState::Playing);
}

TEST_F(PlayerTest, PoolHandsOutFourPlayers) {
  std::vector<IZRAviPlayer *> players;
  TSurface surfaces[2];
  // The first two hold recordings.
  for (TSurface &surface : surfaces) players.push_back(LoadNext(Files->Camera1, surface));
  while (IZRAviPlayer *p = Pool->GetPlayer()) players.push_back(p);
  EXPECT_EQ(players.size(), 4u);
  EXPECT_EQ(Pool->PlayerCount(), 4);
  Pool->Reset();
  // Every player handed out is emptied, the first one too.
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_NE(players[i], nullptr);
    EXPECT_EQ(players[i]->GetState(), TZRPlayerGraphState::Uninitialised) << i;
    EXPECT_EQ(players[i]->GetFilterList(), "") << i;
  }
  EXPECT_EQ(Pool->GetPlayer(), players[0]);
}

// A frame rate counts from half a frame a second up to below 120: at load from the stream's caps, and while
// playing from the pictures shown; a rate outside leaves the last one that counted (none here).
TEST_F(PlayerTest, AFrameRateCountsFromHalfAFrameASecond) {
  TSurface half, slow;
  IZRAviPlayer *p = LoadAfresh(Files->HalfAFrame, half);
  ASSERT_NE(p, nullptr);
  EXPECT_DOUBLE_EQ(p->GetFPS(), 0.5);
  p = LoadAfresh(Files->Slow, slow);
  ASSERT_NE(p, nullptr);
  EXPECT_DOUBLE_EQ(p->GetFPS(), 0.0);
  // Three pictures shown (at 0, 2.5 and 5 s of the recording) give a rate of 0.4, which does not count either.
  p->SetRate(4);
  p->Start();
  ASSERT_TRUE(PictureAt(slow, 5000));
  EXPECT_DOUBLE_EQ(p->GetFPS(), 0.0);
}

TEST_F(PlayerTest, SeekWhileStoppedLeavesPausedOnTheNewPicture) {
  for (std::string TFiles::*file : {&TFiles::Camera1, &TFiles::OneAudio}) {
    SCOPED_TRACE(Files->*file);
    Pool->Reset();
    TSurface surface;
    IZRAviPlayer *p = LoadNext(Files->*file, surface);
    ASSERT_NE(p, nullptr);
    p->Stop();
    EXPECT_EQ(p->GetState(), TZRPlayerGraphState::Stopped);
    EXPECT_EQ(p->GetPosition(), 0);
    p->Pause(); // a stopped player stays stopped
    EXPECT_EQ(p->GetState(), TZRPlayerGraphState::Stopped);
    p->SetPosition(1200);
    EXPECT_EQ(p->GetState(), TZRPlayerGraphState::Paused);
    EXPECT_NEAR(p->GetPosition(), 1200, 100);
    ASSERT_TRUE(PictureAt(surface, 1100));
    EXPECT_LT(surface.Last->PositionMs, 1300);
    // Stop rewinds to the first picture again.
    p->Stop();
    EXPECT_EQ(p->GetPosition(), 0);
    ASSERT_TRUE(Gui.RunUntil([&] { return surface.Last && surface.Last->PositionMs == 0; }));
  }
}

// A place at or past a recording's end has no picture of its own: the player shows its last picture there and
// reports no error, whether it is sought directly or reached by a rate change after the clock has passed the end
// (as a shorter camera of a display is). Above 4x, where only key frames show, that is its last key frame, which
// also stands for a place after it.
TEST_F(PlayerTest, APlaceAtOrPastTheEndShowsTheLastPicture) {
  auto seek = [](int32_t APastEndMs) {
    return [APastEndMs](TZRAviPlayer &APlayer) { APlayer.SetPosition(APlayer.GetDuration() + APastEndMs); };
  };
  auto seekBeforeTheEnd = [](int32_t AMs) {
    return [AMs](TZRAviPlayer &APlayer) { APlayer.SetPosition(APlayer.GetDuration() - AMs); };
  };
  auto rateAfterTheEnd = [this](double ARate) {
    return [this, ARate](TZRAviPlayer &APlayer) {
      APlayer.Start();
      ASSERT_TRUE(Gui.RunUntil([&] { return !Completed.empty(); }));
      // The running time goes on after the end: half a second past it.
      ASSERT_TRUE(Gui.RunUntil([&] {
        GstClock *clock = APlayer.PipelineClock();
        const GstClockTime now = clock ? gst_clock_get_time(clock) : 0;
        if (clock) gst_object_unref(clock);
        return now > APlayer.PipelineBaseTime() + (APlayer.GetDuration() + 500) * GST_MSECOND;
      }));
      APlayer.Pause();
      APlayer.SetRate(ARate);
    };
  };
  const struct {
    const char *What;
    double Rate; // before
    std::function<void(TZRAviPlayer &)> Go;
    int64_t LastPictureMs; // ten pictures a second over 2 s, a key frame each second
  } cases[] = {
      {"a seek to the end", 1, seek(0), 1900},
      {"a seek past the end", 1, seek(700), 1900},
      {"a rate change once the clock has passed the end", 1, rateAfterTheEnd(2), 1900},
      {"a seek past the end at 16x", 16, seek(700), 1000},
      {"a seek after the last key frame at 16x", 16, seekBeforeTheEnd(500), 1000},
      {"a change to 16x once the clock has passed the end", 1, rateAfterTheEnd(16), 1000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    TSurface surface;
    auto *p = static_cast<TZRAviPlayer *>(LoadAfresh(Files->Camera1, surface));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->SetRate(c.Rate), c.Rate);
    c.Go(*p);
    Gui.Drain();
    ASSERT_TRUE(Dialogs.empty()) << Dialogs.front();
    EXPECT_EQ(p->GetState(), TZRPlayerGraphState::Paused);
    // Its time is where the seek cut into it.
    ASSERT_TRUE(PictureAt(surface, c.LastPictureMs));
    EXPECT_LT(surface.Last->PositionMs, 2000);
  }
}

// Playing at 16x, a seek after the last key frame shows it, and the camera ends as at its end, with no error.
TEST_F(PlayerTest, PlayingSeekAfterTheLastKeyFrameAt16xEndsTheCamera) {
  TSurface surface;
  auto *p = static_cast<TZRAviPlayer *>(LoadAfresh(Files->Long, surface));
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->SetRate(16), 16);
  // Back to back: the 20 s recording lasts over a second at 16x.
  p->Start();
  p->SetPosition(19500);
  ASSERT_TRUE(Gui.RunUntil([&] { return !Completed.empty(); }));
  Gui.Drain();
  EXPECT_TRUE(Dialogs.empty()) << Dialogs.front();
  ASSERT_TRUE(surface.Last);
  EXPECT_EQ(surface.Last->PositionMs, 19000);
}

// Whatever decodes a recording, a seek above 4x after its last key frame shows that key frame at its time, as at the
// end, with no box; playing, the camera then ends. These are decoded by GStreamer's own decoders, not the codec.
TEST_F(PlayerTest, AKeyFramesOnlySeekAfterTheLastKeyFrameShowsItWhateverTheDecoder) {
  const struct {
    const char *What;
    std::string TFiles::*File;
    bool Playing;
  } cases[] = {{"MPEG-4 in AVI, paused", &TFiles::KeyedAvi, false},
               {"MPEG-4 in AVI, playing", &TFiles::KeyedAvi, true},
               {"mp4, paused", &TFiles::KeyedMp4, false},
               {"mp4, playing", &TFiles::KeyedMp4, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    TSurface surface;
    auto *p = static_cast<TZRAviPlayer *>(LoadAfresh(Files->*c.File, surface));
    ASSERT_NE(p, nullptr);
    ASSERT_FALSE(p->IsQVDCodec());
    ASSERT_EQ(p->SetRate(16), 16);
    ASSERT_TRUE(Gui.RunUntil([&] { return !p->Settling(); }));
    if (c.Playing) p->Start();
    // Key frames at 0, 2 and 4 s.
    p->SetPosition(5500);
    if (c.Playing)
      ASSERT_TRUE(Gui.RunUntil([&] { return !Completed.empty(); }));
    else
      ASSERT_TRUE(Gui.RunUntil([&] { return !p->Settling(); }));
    Gui.Drain();
    EXPECT_TRUE(Dialogs.empty()) << Dialogs.front();
    ASSERT_TRUE(surface.Last);
    EXPECT_EQ(surface.Last->PositionMs, 4000);
    if (c.Playing) {
      // Ended: the end of that picture, which lasts a frame.
      EXPECT_GE(p->GetPosition(), 4000);
      EXPECT_LE(p->GetPosition(), 4100);
    } else {
      EXPECT_EQ(p->GetState(), TZRPlayerGraphState::Paused);
      EXPECT_EQ(p->GetPosition(), 4000);
    }
  }
}

TEST_F(PlayerTest, StepForwardMovesOneFrame) {
  TSurface surface;
  IZRAviPlayer *p = LoadNext(Files->Camera1, surface);
  ASSERT_NE(p, nullptr);
  p->SetPosition(500);
  ASSERT_TRUE(PictureAt(surface, 500));
  p->StepForward(1);
  ASSERT_TRUE(PictureAt(surface, 600));
  EXPECT_EQ(surface.Last->PositionMs, 600);
  p->StepForward(2);
  ASSERT_TRUE(PictureAt(surface, 800));
  EXPECT_EQ(surface.Last->PositionMs, 800);
}

// Frame steps move the picture while the pipeline's running time stands where the pause left it, or starts
// again (GStreamer leaves which to timing): a play after steps goes on from the picture shown, neither
// jumping ahead by the time the picture was looked at nor holding the picture. Three rounds of play, pause,
// steps and play. The place a player tells after each frame step is that of the picture shown, whatever came
// before the steps: a pause while playing (which leaves the running time where the clock was, past the
// picture), a seek, a rewind, or steps, a play and a pause. Each step shows the next picture.
TEST_F(PlayerTest, AfterEveryStepThePlaceIsThatOfThePictureShown) {
  TSurface surface;
  IZRAviPlayer *p = LoadNext(Files->Long, surface);
  ASSERT_NE(p, nullptr);
  auto playAndPause = [&](int64_t AFromMs) {
    p->Start();
    ASSERT_TRUE(PictureAt(surface, AFromMs));
    p->Pause();
  };
  const struct {
    const char *What;
    std::function<void()> Before;
  } cases[] = {
      {"a pause while playing", [&] { playAndPause(7400); }},
      {"a seek while paused", [&] { p->SetPosition(3000); }},
      {"a rewind", [&] { p->Stop(); }},
      {"steps, a play and a pause", [&] { playAndPause(surface.Last->PositionMs + 1000); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    c.Before();
    ASSERT_TRUE(Gui.RunUntil([&] { return !p->Settling(); }));
    int64_t previous = -1;
    for (int step = 0; step < 3; ++step) {
      p->StepForward(1);
      ASSERT_TRUE(Gui.RunUntil([&] { return !p->Settling(); }));
      ASSERT_TRUE(surface.Last);
      const int64_t picture = surface.Last->PositionMs;
      EXPECT_EQ(p->GetPosition(), picture) << "step " << step;
      if (previous >= 0) EXPECT_EQ(picture, previous + 100) << "step " << step;
      previous = picture;
    }
  }
  EXPECT_TRUE(Dialogs.empty()) << ::testing::PrintToString(Dialogs);
}

TEST_F(PlayerTest, PlayAfterStepsGoesOnFromThePictureShown) {
  TSurface surface;
  IZRAviPlayer *p = LoadNext(Files->Long, surface);
  ASSERT_NE(p, nullptr);
  int64_t played = 3000;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    p->Start();
    ASSERT_TRUE(PictureAt(surface, played));
    const int notices = surface.Notices;
    p->Pause();
    // The paused picture.
    ASSERT_TRUE(Gui.RunUntil([&] { return surface.Notices > notices; }));
    const int64_t paused = surface.Last->PositionMs;
    // Three steps asked for at once go one after the other; once the player has settled, the surface has the
    // picture of the last.
    for (int i = 0; i < 3; ++i) p->StepForward(1);
    ASSERT_TRUE(Gui.RunUntil([&] { return !p->Settling(); }));
    const int64_t stepped = surface.Last->PositionMs;
    ASSERT_GE(stepped, paused + 300);
    // The user looks at the picture for two seconds (not a wait for a state: time that a play going on from
    // where the pause left the clock would skip).
    const auto looked = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    ASSERT_TRUE(Gui.RunUntil([&] { return std::chrono::steady_clock::now() >= looked; }));
    p->Start();
    // It plays once it has sought to the picture shown.
    ASSERT_TRUE(Gui.RunUntil([&] { return !p->Settling(); }));
    EXPECT_EQ(p->GetState(), TZRPlayerGraphState::Playing);
    ASSERT_TRUE(PictureAt(surface, stepped + 1));
    ASSERT_LE(surface.Last->PositionMs, stepped + 1500) << "the play jumped from " << stepped;
    played = surface.Last->PositionMs + 1500;
  }
}

// The GUI never waits for a picture: with the pictures held back, a seek, steps, a seek that takes the place of a
// step, a rewind and a play after a step of a paused player each return at once, the player settling; the GUI runs
// its tasks meanwhile, and the picture comes once it is let through, when the player has settled and says so once.
// A change whose picture does not come within its bound says so in a box, and the player works on afterwards.
TEST_F(PlayerTest, ChangesWhilePausedNeverHoldTheGui) {
  TSurface surface;
  auto *p = static_cast<TZRAviPlayer *>(LoadNext(Files->Long, surface));
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(PictureAt(surface, 0));
  int settled = 0;
  p->SetOnSettled([&] { ++settled; });
  const struct {
    const char *What;
    std::function<void()> Change;
    int64_t PictureMs; // the picture once settled
    TZRPlayerGraphState State;
  } cases[] = {
      {"a seek", [&] { p->SetPosition(5000); }, 5000, TZRPlayerGraphState::Paused},
      {"a step", [&] { p->StepForward(1); }, 5100, TZRPlayerGraphState::Paused},
      {"three steps", [&] { for (int i = 0; i < 3; ++i) p->StepForward(1); }, 5400, TZRPlayerGraphState::Paused},
      // One step under way and one waiting for it: neither is made after the seek.
      {"a seek that takes the place of steps",
       [&] {
         p->StepForward(1);
         p->StepForward(1);
         p->SetPosition(8000);
       },
       8000, TZRPlayerGraphState::Paused},
      {"a rewind", [&] { p->Stop(); }, 0, TZRPlayerGraphState::Stopped},
      {"a step from the rewind", [&] { p->StepForward(1); }, 100, TZRPlayerGraphState::Paused},
      // From the picture stepped to: it seeks there first, and plays once that picture has come.
      {"a play after a step", [&] { p->Start(); }, 100, TZRPlayerGraphState::Playing},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    viewer_test::TPictureGate gate(*p);
    ASSERT_TRUE(gate.Installed());
    const int before = settled;
    const uint64_t base = p->PipelineBaseTime();
    const int64_t shown = surface.Last->PositionMs;
    c.Change();
    EXPECT_TRUE(p->Settling());
    bool ran = false;
    Gui.Poster()([&] { ran = true; });
    ASSERT_TRUE(Gui.RunUntil([&] { return ran && gate.Holding(); }));
    EXPECT_TRUE(p->Settling());
    EXPECT_EQ(settled, before);
    EXPECT_EQ(surface.Last->PositionMs, shown);
    EXPECT_EQ(p->PipelineBaseTime(), base) << "it played before its picture came";
    gate.Open();
    ASSERT_TRUE(Gui.RunUntil([&] { return !p->Settling(); }));
    EXPECT_EQ(settled, before + 1);
    EXPECT_EQ(surface.Last->PositionMs, c.PictureMs);
    EXPECT_EQ(p->GetState(), c.State);
  }
  // Playing on from the picture stepped to.
  ASSERT_TRUE(PictureAt(surface, 300));
  EXPECT_LE(surface.Last->PositionMs, 1600);
  EXPECT_TRUE(Dialogs.empty()) << ::testing::PrintToString(Dialogs);

  p->Pause();
  ASSERT_TRUE(Gui.RunUntil([&] { return !p->Settling(); }));
  p->SetChangeTimeoutMs(500);
  {
    viewer_test::TPictureGate gate(*p);
    p->SetPosition(2000);
    ASSERT_TRUE(Gui.RunUntil([&] { return !Dialogs.empty(); }));
    EXPECT_EQ(Dialogs, std::vector<std::string>{"Error playing video !\n" + Files->Long + "\n" +
                                                TZRAviPlayer::ChangeTimeoutText(500)});
    EXPECT_EQ(TZRAviPlayer::ChangeTimeoutText(500), "It did not show the picture of the new place within 1 second.");
    EXPECT_FALSE(p->Settling());
    EXPECT_EQ(Completed, std::vector<IZRAviPlayer *>{p}) << "the completion event follows the box";
  }
  p->SetChangeTimeoutMs(TZRAviPlayer::ChangeTimeoutMs);
  p->SetPosition(3000);
  ASSERT_TRUE(Gui.RunUntil([&] { return !p->Settling() && surface.Last->PositionMs == 3000; }));
  EXPECT_EQ(Dialogs.size(), 1u);
}

TEST_F(PlayerTest, RateIsReadBackAndMutesAudioAwayFromOne) {
  TSurface surface;
  auto *p = static_cast<TZRAviPlayer *>(LoadNext(Files->OneAudio, surface));
  ASSERT_NE(p, nullptr);
  EXPECT_DOUBLE_EQ(p->GetRate(), 1.0);
  EXPECT_FALSE(p->IsMuted());
  for (double rate : {2.0, 16.0, 1.0}) {
    SCOPED_TRACE(rate);
    EXPECT_DOUBLE_EQ(p->SetRate(rate), rate);
    EXPECT_DOUBLE_EQ(p->GetRate(), rate);
    EXPECT_EQ(p->IsMuted(), rate != 1.0);
  }
  // A seek keeps the rate.
  p->SetRate(4);
  p->SetPosition(300);
  EXPECT_DOUBLE_EQ(p->GetRate(), 4.0);
}

TEST_F(PlayerTest, VolumeInHundredthsOfADecibel) {
  const struct {
    int32_t Volume;
    double Linear;
  } cases[] = {{0, 1.0},     {-2000, 0.1}, {-6000, 0.001},       {-10000, 1e-5},
               {-20000, 1e-5}, {500, 1.0},   {INT32_MIN, 1e-5}, {INT32_MAX, 1.0}};
  TSurface surface;
  auto *p = static_cast<TZRAviPlayer *>(LoadNext(Files->OneAudio, surface));
  ASSERT_NE(p, nullptr);
  for (const auto &c : cases) {
    p->SetVolume(c.Volume);
    EXPECT_NEAR(p->GetLinearVolume(), c.Linear, c.Linear * 1e-6) << c.Volume;
  }
}

TEST_F(PlayerTest, SecondAudioStreamCanBeSelected) {
  TSurface surface;
  IZRAviPlayer *p = LoadNext(Files->TwoAudio, surface);
  ASSERT_NE(p, nullptr);
  const std::vector<TZRAudioStreamInfo> streams = p->GetAudioStreams();
  ASSERT_EQ(streams.size(), 2u);
  // mp4 names a stream's language only: its name, or its code where the system has no names.
  EXPECT_THAT(streams[0].Name, ::testing::AnyOf("English", "en"));
  EXPECT_EQ(streams[1].Index, 1);
  EXPECT_THAT(streams[1].Name, ::testing::AnyOf("German", "de"));
  p->SelectAudioStream(1);
  EXPECT_EQ(p->SelectedAudioStream(), 1);
  p->SelectAudioStream(2); // no such stream
  EXPECT_EQ(p->SelectedAudioStream(), 1);
}

// Each audio stream is an item of its own with a name that tells it apart: its own title where it has one, its number
// where its container gives the titles of all streams only joined as the recording's (AVI), or beside a name it shares
// with another; and it is chosen by its number.
TEST_F(PlayerTest, EveryAudioStreamHasANameOfItsOwn) {
  using ::testing::AnyOf;
  using ::testing::ElementsAre;
  using ::testing::Field;
  auto named = [](auto AMatcher) { return Field(&TZRAudioStreamInfo::Name, AMatcher); };
  const struct {
    const char *What;
    std::string TFiles::*File;
    ::testing::Matcher<std::vector<TZRAudioStreamInfo>> Names;
  } cases[] = {
      {"AVI with titles", &TFiles::TitledAvi, ElementsAre(named("Audio 1"), named("Audio 2"))},
      {"Matroska with titles", &TFiles::TitledMkv, ElementsAre(named("Low 440Hz"), named("High 1000Hz"))},
      {"mp4, both English", &TFiles::SameLanguage,
       ElementsAre(named(AnyOf("English (Audio 1)", "en (Audio 1)")), named(AnyOf("English (Audio 2)", "en (Audio 2)")))},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    TSurface surface;
    IZRAviPlayer *p = LoadAfresh(Files->*c.File, surface);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->HasAudioStreamSelector());
    const std::vector<TZRAudioStreamInfo> streams = p->GetAudioStreams();
    EXPECT_THAT(streams, c.Names);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[1].Index, 1);
    EXPECT_EQ(p->SelectedAudioStream(), 0);
    p->SelectAudioStream(streams[1].Index);
    EXPECT_EQ(p->SelectedAudioStream(), 1);
  }
}

// A task the GUI cannot be given (memory ran out as it was posted) loses nothing for good: the load still has
// its outcome, and the pictures that follow still reach the surface.
TEST_F(PlayerTest, TasksThatCannotBePostedLoseNeitherTheLoadsOutcomeNorLaterPictures) {
  for (int refused : {1, 2, 3}) {
    SCOPED_TRACE(refused);
    std::atomic<int> posts = 0; // players post from GStreamer's threads
    const TZRGuiPoster poster = Gui.Poster();
    Pool = std::make_unique<TZRMediaPlayerMgr>(TZRPlayerPoolConfig{[&, poster](std::function<void()> ATask) {
                                                                     if (++posts <= refused)
                                                                       throw std::bad_alloc();
                                                                     poster(std::move(ATask));
                                                                   },
                                                                   nullptr, "VMR"});
    TSurface surface;
    IZRAviPlayer *p = LoadNext(Files->Camera1, surface);
    ASSERT_NE(p, nullptr);
    EXPECT_GT(posts, refused);
    p->Start();
    EXPECT_TRUE(PictureAt(surface, 500));
    Pool.reset();
    Gui.Drain();
  }
}

// A recording tried on the pool's fifth player stays loaded there, paused on its first picture, and that player is
// handed out for it in place of the next one: the recording is not opened again, so its warning is said once, its
// first picture goes to the surface it is given, and its end is the pool's completion event. The player it
// replaced tries the next recording; a try called off hands nothing out.
TEST_F(PlayerTest, ARecordingTriedIsHandedOutLoadedAndToldOnce) {
  ASSERT_TRUE(Pool->CanTryRecordings());
  std::optional<bool> tried;
  Pool->TryRecording(Files->NoAudioDecoder, [&](bool APlayable) { tried = APlayable; });
  ASSERT_TRUE(Gui.RunUntil([&] { return tried.has_value(); }));
  EXPECT_EQ(tried, std::optional<bool>(true));
  ASSERT_EQ(Dialogs.size(), 1u) << ::testing::PrintToString(Dialogs);
  EXPECT_EQ(Dialogs[0].rfind("Part of the recording cannot be played:\n" + Files->NoAudioDecoder, 0), 0u);
  EXPECT_EQ(Pool->TakeTriedPlayer(Files->Camera1), nullptr) << "another recording";
  IZRAviPlayer *p = Pool->TakeTriedPlayer(Files->NoAudioDecoder);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Pool->TakeTriedPlayer(Files->NoAudioDecoder), nullptr) << "handed out twice";
  EXPECT_EQ(Pool->PlayerCount(), 1);
  EXPECT_EQ(p->GetState(), TZRPlayerGraphState::Paused);
  TSurface surface(p);
  p->SetFrameSink(&surface);
  surface.FrameReady();
  ASSERT_TRUE(surface.Last) << "the first picture was lost";
  EXPECT_EQ(surface.Last->PositionMs, 0);
  p->SetPosition(1800);
  p->Start();
  ASSERT_TRUE(Gui.RunUntil([&] { return !Completed.empty(); }));
  EXPECT_EQ(Completed, std::vector<IZRAviPlayer *>{p});
  EXPECT_EQ(Dialogs.size(), 1u) << ::testing::PrintToString(Dialogs);

  // The next player is another; the one replaced tries now.
  EXPECT_NE(Pool->GetPlayer(), p);
  tried.reset();
  Pool->TryRecording(Files->Camera1, [&](bool APlayable) { tried = APlayable; });
  ASSERT_TRUE(Gui.RunUntil([&] { return tried.has_value(); }));
  EXPECT_EQ(tried, std::optional<bool>(true));
  Pool->CancelTry();
  Pool->Reset();
  EXPECT_EQ(Pool->TakeTriedPlayer(Files->Camera1), nullptr);
}

// The player's handlers in their turn. A box runs an event loop: where the player is loaded anew in it (a load
// chosen under the box), the old load's completion and outcome are not given, as they would count against the
// new load, which has its own outcome once it has loaded. A completion handler that empties the player, loads it
// anew, raises, or destroys the player (with its pool) leaves the player to the load it gave, or gone: the failed
// load's outcome is dropped where the handler ended that load, and given where it raised.
TEST_F(PlayerTest, HandlersAndBoxesThatEndALoadDropItsEventsAndNothingRaisesFromATask) {
  const std::string gone = Files->Dir.Path() + "/gone.avi";
  enum class TDo { Nothing, ReloadInTheBox, Reset, Reload, Raise, Destroy };
  const struct {
    const char *What;
    TDo Do;
    size_t Completions;
    std::optional<bool> Outcome;       // of the missing file's load
    TZRPlayerGraphState After;         // the player's state once everything has run (not for Destroy)
  } cases[] = {
      {"nothing", TDo::Nothing, 1, false, TZRPlayerGraphState::Uninitialised},
      {"a load in the box", TDo::ReloadInTheBox, 0, std::nullopt, TZRPlayerGraphState::Paused},
      {"a handler that empties the player", TDo::Reset, 1, std::nullopt, TZRPlayerGraphState::Uninitialised},
      {"a handler that loads the player anew", TDo::Reload, 1, std::nullopt, TZRPlayerGraphState::Paused},
      {"a handler that raises", TDo::Raise, 1, false, TZRPlayerGraphState::Uninitialised},
      {"a handler that destroys the player", TDo::Destroy, 1, std::nullopt, TZRPlayerGraphState::Uninitialised},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<IZRAviPlayer *> completions;
    std::optional<bool> outcome, reloaded;
    IZRAviPlayer *p = nullptr;
    TSurface surface;
    const auto reload = [&] {
      p->Load(Files->Camera1, &surface, [&](bool ALoaded) {
        reloaded = ALoaded;
        EXPECT_EQ(p->GetState(), TZRPlayerGraphState::Paused) << "an outcome before the load settled";
      });
    };
    Pool = std::make_unique<TZRMediaPlayerMgr>(TZRPlayerPoolConfig{Gui.Poster(), [&](IZRAviPlayer &APlayer) {
                                                                     completions.push_back(&APlayer);
                                                                     switch (c.Do) {
                                                                     case TDo::Reset: APlayer.Reset(); break;
                                                                     case TDo::Reload: reload(); break;
                                                                     case TDo::Raise: throw std::runtime_error("handler");
                                                                     case TDo::Destroy: Pool.reset(); break;
                                                                     default: break;
                                                                     }
                                                                   },
                                                                   "VMR"});
    p = Pool->GetPlayer();
    surface.Player = p;
    Dialogs.clear();
    const TMessageDlgSink boxes = SetMessageDlgSink([&](const std::string &AMsg, TMsgDlgType, TMsgDlgButtons) {
      Dialogs.push_back(AMsg);
      if (c.Do == TDo::ReloadInTheBox) reload();
      return mrOk;
    });
    p->Load(gone, &surface, [&](bool ALoaded) { outcome = ALoaded; });
    ASSERT_TRUE(Gui.RunUntil([&] { return !Dialogs.empty(); }));
    const bool reloads = c.Do == TDo::ReloadInTheBox || c.Do == TDo::Reload;
    if (reloads) ASSERT_TRUE(Gui.RunUntil([&] { return reloaded.has_value(); }));
    Gui.Drain();
    SetMessageDlgSink(boxes);
    EXPECT_EQ(Dialogs, std::vector<std::string>{"File not found !\n" + gone});
    EXPECT_EQ(completions.size(), c.Completions);
    EXPECT_EQ(outcome, c.Outcome);
    if (reloads) EXPECT_EQ(reloaded, std::optional<bool>(true));
    if (c.Do == TDo::Destroy) {
      EXPECT_EQ(Pool, nullptr);
      continue;
    }
    EXPECT_EQ(p->GetState(), c.After);
    Pool.reset();
    Gui.Drain();
  }
}

// Every transport call in every state of a player, once and twice in a row: the state it leaves once it has
// settled, and the place. Without a recording (never loaded, or emptied) and while loading nothing moves; held
// at damage is the table of ARecordingHeldAtDamageFollowsTheTransportWithoutPlaying.
TEST_F(PlayerTest, EveryTransportCallInEveryState) {
  using S = TZRPlayerGraphState;
  enum class TCall { Start, Pause, Stop, Step, Seek, Rate, StartTwice, PauseTwice, StopTwice };
  const std::vector<TCall> calls = {TCall::Start, TCall::Pause, TCall::Stop, TCall::Step, TCall::Seek,
                                    TCall::Rate, TCall::StartTwice, TCall::PauseTwice, TCall::StopTwice};
  struct TRow {
    const char *State;
    std::vector<S> After; // per call, in the order of calls
    std::vector<int32_t> Place; // per call: the place once settled (-1: not looked at)
  };
  const TRow rows[] = {
      {"never loaded", std::vector<S>(9, S::Uninitialised), std::vector<int32_t>(9, 0)},
      {"loading", std::vector<S>(9, S::Loading), std::vector<int32_t>(9, -1)},
      {"stopped",
       {S::Playing, S::Stopped, S::Stopped, S::Paused, S::Paused, S::Stopped, S::Playing, S::Stopped, S::Stopped},
       {-1, 0, 0, 100, 1000, 0, -1, 0, 0}},
      {"paused",
       {S::Playing, S::Playing, S::Stopped, S::Paused, S::Paused, S::Paused, S::Playing, S::Paused, S::Stopped},
       {-1, -1, 0, 600, 1000, 500, -1, -1, 0}},
      {"playing",
       {S::Playing, S::Paused, S::Stopped, S::Playing, S::Playing, S::Playing, S::Playing, S::Playing, S::Stopped},
       {-1, -1, 0, -1, -1, -1, -1, -1, 0}},
      {"emptied", std::vector<S>(9, S::Uninitialised), std::vector<int32_t>(9, 0)},
  };
  TSurface surface;
  IZRAviPlayer *p = Pool->GetPlayer();
  surface.Player = p;
  const auto settled = [&] { return Gui.RunUntil([&] { return !p->Settling(); }); };
  const auto load = [&] {
    bool done = false;
    p->Load(Files->Camera1, &surface, [&](bool) { done = true; });
    return Gui.RunUntil([&] { return done; });
  };
  for (const TRow &row : rows) {
    const std::string state = row.State;
    // Without a recording, or while loading, the calls change nothing: one after the other on one load.
    bool loaded = false;
    if (state == "loading") p->Load(Files->Camera1, &surface, [&](bool ALoaded) { loaded = ALoaded; });
    if (state == "emptied") {
      ASSERT_TRUE(load());
      p->Reset();
    }
    for (size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(state + ", call " + std::to_string(i));
      if (state != "never loaded" && state != "loading" && state != "emptied") {
        if (p->GetState() == S::Uninitialised || p->GetState() == S::Loading) ASSERT_TRUE(load());
        if (p->GetRate() != 1) p->SetRate(1);
        p->Stop();
        if (state == "paused") p->SetPosition(500);
        ASSERT_TRUE(settled());
        if (state == "playing") p->Start();
        ASSERT_EQ(p->GetState(), state == "stopped" ? S::Stopped : state == "paused" ? S::Paused : S::Playing);
      }
      const double rateBefore = p->GetRate();
      const int times = calls[i] >= TCall::StartTwice ? 2 : 1;
      for (int t = 0; t < times; ++t) switch (calls[i]) {
        case TCall::Start:
        case TCall::StartTwice: p->Start(); break;
        case TCall::Pause:
        case TCall::PauseTwice: p->Pause(); break;
        case TCall::Stop:
        case TCall::StopTwice: p->Stop(); break;
        case TCall::Step: p->StepForward(1); break;
        case TCall::Seek: p->SetPosition(1000); break;
        case TCall::Rate: {
          const double r = p->SetRate(4);
          EXPECT_EQ(r, row.After[i] == S::Uninitialised || row.After[i] == S::Loading ? rateBefore : 4.0);
          break;
        }
        }
      ASSERT_TRUE(settled());
      EXPECT_EQ(p->GetState(), row.After[i]);
      if (row.Place[i] >= 0) EXPECT_NEAR(p->GetPosition(), row.Place[i], 50);
    }
    if (state == "loading") ASSERT_TRUE(Gui.RunUntil([&] { return loaded; })) << "the load went on";
  }
  EXPECT_TRUE(Dialogs.empty()) << ::testing::PrintToString(Dialogs);
}

// Every place, rate, step count and audio stream a caller may pass, at and beyond their bounds, on a paused
// player of a 2 s recording at 1 s: a place before 0 is 0, one at or past the end the last picture; a rate that
// is no speed (not above 0, infinite, NaN) and a step count below one change nothing; an audio stream the
// recording does not have changes nothing.
TEST_F(PlayerTest, EveryPlaceRateStepAndStreamAtAndBeyondItsBounds) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN(), Inf = std::numeric_limits<double>::infinity();
  TSurface surface;
  IZRAviPlayer *p = LoadNext(Files->Camera1, surface);
  ASSERT_NE(p, nullptr);
  const struct {
    std::string What;
    std::function<void()> Do;
    int32_t Place; // once settled, within a frame
    double Rate;
  } rows[] = {
      {"place INT_MIN", [&] { p->SetPosition(INT32_MIN); }, 0, 1},
      {"place -1", [&] { p->SetPosition(-1); }, 0, 1},
      {"place 0", [&] { p->SetPosition(0); }, 0, 1},
      {"place 1999", [&] { p->SetPosition(1999); }, 1999, 1},
      {"place INT_MAX", [&] { p->SetPosition(INT32_MAX); }, 1999, 1},
      {"rate NaN", [&] { EXPECT_EQ(p->SetRate(NaN), 1); }, 1000, 1},
      {"rate -inf", [&] { EXPECT_EQ(p->SetRate(-Inf), 1); }, 1000, 1},
      {"rate -1", [&] { EXPECT_EQ(p->SetRate(-1), 1); }, 1000, 1},
      {"rate 0", [&] { EXPECT_EQ(p->SetRate(0), 1); }, 1000, 1},
      {"rate +inf", [&] { EXPECT_EQ(p->SetRate(Inf), 1); }, 1000, 1},
      {"rate 16", [&] { EXPECT_EQ(p->SetRate(16), 16); }, 1000, 16},
      {"steps INT_MIN", [&] { p->StepForward(INT32_MIN); }, 1000, 1},
      {"steps -1", [&] { p->StepForward(-1); }, 1000, 1},
      {"steps 0", [&] { p->StepForward(0); }, 1000, 1},
      {"steps 1", [&] { p->StepForward(1); }, 1100, 1},
      {"audio stream -1", [&] { p->SelectAudioStream(-1); }, 1000, 1},
      {"audio stream INT_MAX", [&] { p->SelectAudioStream(INT32_MAX); }, 1000, 1},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.What);
    p->SetRate(1);
    p->SetPosition(1000);
    ASSERT_TRUE(Gui.RunUntil([&] { return !p->Settling(); }));
    r.Do();
    ASSERT_TRUE(Gui.RunUntil([&] { return !p->Settling(); }));
    EXPECT_EQ(p->GetState(), TZRPlayerGraphState::Paused);
    EXPECT_NEAR(p->GetPosition(), r.Place, 100);
    EXPECT_EQ(p->GetRate(), r.Rate);
    EXPECT_EQ(p->SelectedAudioStream(), -1);
  }
  EXPECT_TRUE(Dialogs.empty()) << ::testing::PrintToString(Dialogs);
}

TEST_F(PlayerTest, PlaysToTheEndAndReportsCompletion) {
  TSurface s1, s2;
  IZRAviPlayer *p1 = LoadNext(Files->Camera1, s1);
  IZRAviPlayer *p2 = LoadNext(Files->TwoAudio, s2);
  ASSERT_TRUE(p1 && p2);
  p1->Start();
  p2->Start();
  EXPECT_EQ(p1->GetState(), TZRPlayerGraphState::Playing);
  ASSERT_TRUE(Gui.RunUntil([&] { return Completed.size() == 2; }));
  ASSERT_TRUE(s1.Last && s2.Last) << "a player completed without a picture";
  EXPECT_GE(s1.Last->PositionMs, 1900);
  // The KRV1 stream's rate comes from the pictures shown.
  EXPECT_NEAR(p1->GetFPS(), 10.0, 0.01);
  EXPECT_GE(s2.Last->PositionMs, 1900);
  EXPECT_TRUE(Dialogs.empty());
}

TEST_F(PlayerTest, ANamedAudioSinkPlaysInTime) {
  // The suite names its audio sink (KORVANE_AUDIO_SINK=fakesink, as the scripts do). A recording with audio
  // still plays at the clock's pace: its position never runs ahead of the time since Start, and its end
  // comes no sooner than its length. A busy machine can only make it later, never earlier.
  TSurface surface;
  IZRAviPlayer *p = LoadNext(Files->OneAudio, surface);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->HasAudioControl());
  const int32_t duration = p->GetDuration();
  ASSERT_GT(duration, 1500);
  constexpr int32_t SlackMs = 300;
  int32_t ahead = 0;
  const auto started = std::chrono::steady_clock::now();
  auto elapsedMs = [&] {
    return int32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count());
  };
  p->Start();
  ASSERT_TRUE(Gui.RunUntil([&] {
    ahead = std::max(ahead, p->GetPosition() - elapsedMs());
    return !Completed.empty();
  }));
  EXPECT_LE(ahead, SlackMs) << "the position ran ahead of the clock";
  EXPECT_GE(elapsedMs(), duration - SlackMs) << "the recording ended before its length had passed";
}

TEST_F(PlayerTest, WithoutANamedAudioSinkTheDefaultOneIsUsedWhereItOpens) {
  // As on a viewer's machine: no sink named. The automatic sink where it opens here (on a machine without sound
  // it does not, and the player falls back on a fake sink), which the player's list of filters shows.
  bool defaultOpens = false;
  if (GstElement *probe = gst_element_factory_make("autoaudiosink", nullptr)) {
    gst_object_ref_sink(probe);
    defaultOpens = gst_element_set_state(probe, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    gst_element_set_state(probe, GST_STATE_NULL);
    gst_object_unref(probe);
  }
  const std::string named = std::getenv("KORVANE_AUDIO_SINK") ? std::getenv("KORVANE_AUDIO_SINK") : "";
  unsetenv("KORVANE_AUDIO_SINK");
  TSurface surface;
  IZRAviPlayer *p = LoadNext(Files->OneAudio, surface);
  setenv("KORVANE_AUDIO_SINK", named.c_str(), 1);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->HasAudioControl());
  const std::string filters = p->GetFilterList();
  EXPECT_EQ(filters.find("autoaudiosink") != std::string::npos, defaultOpens) << filters;
}

TEST_F(PlayerTest, ALoadLetGoOfTakesItsWatchOffTheClock) {
  // A load's watch is a periodic entry on the player's clock until the load's outcome. A load emptied by a reset
  // or replaced by another before its outcome takes its entry off the clock with it: one left there would wake
  // the clock's thread every 50 ms for the rest of the process. The player runs on a test clock, which counts
  // the entries waiting on it.
  GstClock *testClock = gst_test_clock_new();
  gst_system_clock_set_default(testClock);
  TZRAviPlayer player(Gui.Poster(), nullptr, "VMR");
  gst_system_clock_set_default(nullptr); // only the player's clock is the test clock
  auto watches = [&] { return gst_test_clock_peek_id_count(GST_TEST_CLOCK(testClock)); };
  TSurface surface(&player);
  std::optional<bool> outcome;
  auto load = [&] {
    outcome.reset();
    player.Load(Files->OtherAvi, &surface, [&outcome](bool ALoaded) { outcome = ALoaded; });
    ASSERT_EQ(player.GetState(), TZRPlayerGraphState::Loading);
  };
  load();
  EXPECT_EQ(watches(), 1u);
  player.Reset();
  EXPECT_EQ(watches(), 0u) << "the emptied load's watch is still on the clock";
  load();
  load(); // in place of the one under way
  EXPECT_EQ(watches(), 1u) << "the replaced load's watch is still on the clock";
  ASSERT_TRUE(Gui.RunUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome, std::optional<bool>(true)) << ::testing::PrintToString(Dialogs);
  EXPECT_EQ(watches(), 0u);
  player.Reset();
  gst_object_unref(testClock);
}

TEST_F(PlayerTest, StoppingNeverWaitsForTheGui) {
  // Pictures pile up while the GUI runs nothing; stopping and emptying still return, and what the
  // players posted before does nothing afterwards.
  TSurface surface;
  IZRAviPlayer *p = LoadNext(Files->Camera1, surface);
  ASSERT_NE(p, nullptr);
  p->Start();
  // Playing, with a picture's notice waiting for the GUI.
  ASSERT_TRUE(Gui.WaitWithoutRunning([&] { return Gui.Waiting() > 0 && p->GetPosition() >= 300; }));
  p->Stop();
  p->Reset();
  EXPECT_EQ(p->GetState(), TZRPlayerGraphState::Uninitialised);
  const int before = surface.Notices;
  Gui.Drain();
  EXPECT_EQ(surface.Notices, before);
  EXPECT_EQ(p->TakeFrame(), nullptr);
}

// An error the pipeline reports while a recording plays is told in a box, once for each recording: the same
// player loaded with the next recording tells that one's error too (what the last load told is forgotten).
TEST_F(PlayerTest, AnErrorWhilePlayingIsToldForEachRecordingLoaded) {
  TSurface surface;
  auto *p = static_cast<TZRAviPlayer *>(LoadAfresh(Files->Camera1, surface));
  ASSERT_NE(p, nullptr);
  for (const std::string &file : {Files->Camera1, Files->Camera2}) {
    SCOPED_TRACE(file);
    if (file != Files->Camera1) {
      Dialogs.clear();
      ASSERT_EQ(Load(p, file, surface), std::optional<bool>(true));
    }
    p->Start();
    ASSERT_TRUE(PictureAt(surface, 100));
    GstElement *pipeline = p->Pipeline();
    ASSERT_NE(pipeline, nullptr);
    GError *error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, "a decoder that gave up");
    gst_element_post_message(pipeline, gst_message_new_error(GST_OBJECT(pipeline), error, nullptr));
    g_error_free(error);
    gst_object_unref(pipeline);
    ASSERT_TRUE(Gui.RunUntil([&] { return !Dialogs.empty(); })) << "the error was not told";
    EXPECT_NE(Dialogs[0].find(file), std::string::npos) << Dialogs[0];
  }
}

TEST_F(PlayerTest, FilesThatCannotPlayReportWhyAndComplete) {
  // Four players play together first, so that the process is warm as a viewer's is after a while: GStreamer's
  // threads are pooled, and a demultiplexer that fails starts failing at once, where decodebin drops its
  // error. The box keeps the text as it stands and adds the file's name on the next line, and the reason:
  // the header check's, the pipeline's, or the watch's for a demultiplexer that stopped without a stream,
  // never the load's bound. The demultiplexer's failure races decodebin, so each file is loaded a few times.
  {
    TSurface s1, s2, s3, s4;
    IZRAviPlayer *p1 = LoadNext(Files->Camera1, s1), *p2 = LoadNext(Files->Camera2, s2),
                 *p3 = LoadNext(Files->OneAudio, s3), *p4 = LoadNext(Files->TwoAudio, s4);
    ASSERT_TRUE(p1 && p2 && p3 && p4);
    for (IZRAviPlayer *p : {p1, p2, p3, p4}) p->Start();
    ASSERT_TRUE(PictureAt(s1, 300) && PictureAt(s2, 300) && PictureAt(s3, 300) && PictureAt(s4, 300));
    Pool->Reset();
  }
  const struct {
    std::string File;
    const char *Text;
    const char *Reason; // a part of it; "" for none at all
  } cases[] = {{Files->Dir / "missing.avi", "File not found !", ""},
               {Files->Broken, "Error opening video !", "the file ends before its stream headers"},
               {Files->NoMainHeader, "Error opening video !", "stream"}};
  for (const auto &c : cases) {
    for (int run = 0; run < 4; ++run) {
      SCOPED_TRACE(c.File + ", run " + std::to_string(run));
      Pool->Reset();
      Dialogs.clear();
      Completed.clear();
      IZRAviPlayer *p = Pool->GetPlayer();
      TSurface surface(p);
      EXPECT_EQ(Load(p, c.File, surface), std::optional<bool>(false));
      ASSERT_EQ(Dialogs.size(), 1u);
      const std::string head = std::string(c.Text) + "\n" + c.File;
      ASSERT_EQ(Dialogs[0].rfind(head, 0), 0u) << Dialogs[0];
      const std::string reason = Dialogs[0].substr(head.size());
      if (*c.Reason) {
        EXPECT_EQ(reason.rfind("\n", 0), 0u) << "no reason: " << Dialogs[0];
        EXPECT_NE(reason.find(c.Reason), std::string::npos) << Dialogs[0];
        EXPECT_EQ(reason.find(TZRAviPlayer::LoadTimeoutReason), std::string::npos) << "it ran into the load's bound";
      } else {
        EXPECT_EQ(reason, "");
      }
      EXPECT_EQ(Completed, std::vector<IZRAviPlayer *>{p});
      EXPECT_EQ(p->GetState(), TZRPlayerGraphState::Uninitialised);
      // Commands on an empty player do nothing: it stays at no place (0) with no length.
      p->Start();
      p->SetPosition(100);
      p->StepForward(1);
      EXPECT_EQ(p->GetPosition(), 0);
      EXPECT_EQ(p->GetDuration(), 0);
      EXPECT_EQ(p->GetState(), TZRPlayerGraphState::Uninitialised);
    }
  }
}

TEST_F(PlayerTest, ARecordingCutShortSaysSoAtItsEndOnce) {
  // The first 30 % of a two-second recording: the header still gives two seconds, the data holds about half
  // of one; a whole recording says nothing.
  const std::string cut = Files->Dir / "cut.avi";
  {
    std::ifstream in(Files->Camera1, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    codectest::WriteFile(cut, bytes.substr(0, bytes.size() * 3 / 10));
  }
  for (const std::string &file : {Files->Camera2, cut}) {
    SCOPED_TRACE(file);
    const bool whole = file != cut;
    TSurface surface;
    IZRAviPlayer *p = LoadAfresh(file, surface);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(Dialogs.empty()) << "told at the end, not at the load";
    EXPECT_LT(p->GetDuration(), whole ? 2200 : 1000);
    for (int run = 0; run < 2; ++run) {
      Completed.clear();
      p->Start();
      ASSERT_TRUE(Gui.RunUntil([&] { return !Completed.empty(); }));
      p->Stop();
    }
    if (whole) {
      EXPECT_TRUE(Dialogs.empty());
    } else {
      ASSERT_EQ(Dialogs.size(), 1u) << "once a load";
      EXPECT_EQ(Dialogs[0].rfind("The recording ends early:\n" + cut + "\nIt holds 0:00 of the 0:02", 0), 0u)
          << Dialogs[0];
    }
  }
}

TEST_F(PlayerTest, ADamagedRecordingPlaysOnPastWhatCannotBeReadOrSaysWhereItStops) {
  // Forty samples, a key frame every tenth.
  const std::string dir = Files->Dir / "damaged";
  std::string problem;
  const std::string whole = OneCameraRecording(dir, "4", problem);
  ASSERT_FALSE(whole.empty()) << problem;
  const struct {
    const char *What;
    int First, Last; // the samples that cannot be read
    bool PlaysOn;    // to the end, from the next key frame that can be read; else a box says where it stops
  } cases[] = {
      {"a sample within a group", 13, 13, true},
      {"a key frame", 20, 20, true},
      {"every sample after 1.3 s", 13, 39, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    const std::string file = dir + "/damaged.avi";
    codectest::WriteFile(file, codectest::WithUnreadableSamples(whole, c.First, c.Last));
    TSurface surface;
    IZRAviPlayer *p = LoadAfresh(file, surface);
    ASSERT_NE(p, nullptr);
    ASSERT_NEAR(p->GetDuration(), 4000, 100);
    const auto started = std::chrono::steady_clock::now();
    p->Start();
    ASSERT_TRUE(Gui.RunUntil([&] { return !Completed.empty(); }));
    const auto playedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(Completed, std::vector<IZRAviPlayer *>{p}) << "one completion, at the end";
    if (c.PlaysOn) {
      EXPECT_TRUE(Dialogs.empty()) << ::testing::PrintToString(Dialogs);
      ASSERT_TRUE(surface.Last);
      EXPECT_GE(surface.Last->PositionMs, 3800) << "it did not play on to the end";
      // The pictures after the gap come at their time on the clock, as the other cameras' do, not at once: the
      // recording takes its whole length (a busy machine only makes it take longer).
      EXPECT_GE(playedMs, 4000 - 300);
    } else {
      ASSERT_EQ(Dialogs.size(), 1u);
      EXPECT_EQ(Dialogs[0], "The recording is damaged and cannot be played on:\n" + file + "\nIt stops at 0:01 of 0:04.");
    }
  }
}

// A camera that plays on past damage is back on the clock the cameras share: another camera paused and played
// again at once finds it playing there and keeps the base time of the group.
TEST_F(PlayerTest, ACameraPlayingOnPastDamageIsOnTheClockTheOthersJoin) {
  const std::string dir = Files->Dir / "damaged-in-step";
  std::string problem;
  const std::string whole = OneCameraRecording(dir, "4", problem);
  ASSERT_FALSE(whole.empty()) << problem;
  const std::string file = dir + "/damaged.avi";
  codectest::WriteFile(file, codectest::WithUnreadableSamples(whole, 13, 13)); // plays on from the key frame at 2 s
  TSurface s1, s2;
  Pool->Reset();
  auto *damaged = static_cast<TZRAviPlayer *>(LoadNext(file, s1));
  auto *other = static_cast<TZRAviPlayer *>(LoadNext(dir + "/camera1.avi", s2));
  ASSERT_TRUE(damaged && other);
  damaged->Start();
  other->Start();
  ASSERT_TRUE(PictureAt(s1, 2100)) << "it did not play on past the damage";
  EXPECT_EQ(damaged->GetState(), TZRPlayerGraphState::Playing);
  const uint64_t base = other->PipelineBaseTime();
  other->Pause();
  other->Pause();
  EXPECT_EQ(other->GetState(), TZRPlayerGraphState::Playing);
  EXPECT_EQ(other->PipelineBaseTime(), base) << "the camera played again alone, on a clock of its own";
}

// The places (stream time, ms) of the pictures that reach a player's video sink, every one of them: a panel takes
// only the latest picture when it comes to it, so a busy GUI thread misses some that were shown.
class TSinkPictures {
public:
  explicit TSinkPictures(TZRAviPlayer &APlayer) : State(std::make_shared<TState>()) {
    GstElement *sink = APlayer.VideoSink();
    Pad = sink ? gst_element_get_static_pad(sink, "sink") : nullptr;
    if (sink) gst_object_unref(sink);
    if (!Pad) return;
    Probe = gst_pad_add_probe(
        Pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *APad, GstPadProbeInfo *AInfo, gpointer AData) {
          TState &s = **static_cast<std::shared_ptr<TState> *>(AData);
          GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(AInfo);
          GstEvent *segmentEvent = gst_pad_get_sticky_event(APad, GST_EVENT_SEGMENT, 0);
          if (!segmentEvent) return GST_PAD_PROBE_OK;
          const GstSegment *segment = nullptr;
          gst_event_parse_segment(segmentEvent, &segment);
          const guint64 t = buffer && GST_BUFFER_PTS_IS_VALID(buffer)
                                ? gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer))
                                : GST_CLOCK_TIME_NONE;
          gst_event_unref(segmentEvent);
          if (t == GST_CLOCK_TIME_NONE) return GST_PAD_PROBE_OK;
          std::lock_guard<std::mutex> l(s.Lock);
          s.Places.push_back(int64_t(t / GST_MSECOND));
          return GST_PAD_PROBE_OK;
        },
        new std::shared_ptr<TState>(State), [](gpointer AData) { delete static_cast<std::shared_ptr<TState> *>(AData); });
  }
  ~TSinkPictures() {
    if (!Pad) return;
    gst_pad_remove_probe(Pad, Probe);
    gst_object_unref(Pad);
  }
  TSinkPictures(const TSinkPictures &) = delete;
  TSinkPictures &operator=(const TSinkPictures &) = delete;

  bool Installed() const { return Pad != nullptr; }
  // The places since the last call.
  std::vector<int64_t> Take() {
    std::lock_guard<std::mutex> l(State->Lock);
    return std::exchange(State->Places, {});
  }

private:
  struct TState {
    std::mutex Lock;
    std::vector<int64_t> Places;
  };
  std::shared_ptr<TState> State;
  GstPad *Pad = nullptr;
  gulong Probe = 0;
};

// A recording that stops at damage nothing after which can be read is held there, at its end: its place is where it
// stopped, Pause and Play change its state without playing it (playing again, it tells its end again, as a camera at
// its end does), steps and rates find nothing to play, a seek before the damage plays it again from there, and Stop
// rewinds it; a seek past the damage, whether held or not, holds it on its last picture.
// A busy player skips late pictures, and the hold shows its last picture again at the place its seek cut into it
// (1200 or 1299 ms): only what no busy machine changes is asserted.
TEST_F(PlayerTest, ARecordingHeldAtDamageFollowsTheTransportWithoutPlaying) {
  const std::string dir = Files->Dir / "held";
  std::string problem;
  const std::string whole = OneCameraRecording(dir, "4", problem);
  ASSERT_FALSE(whole.empty()) << problem;
  const std::string file = dir + "/damaged.avi";
  codectest::WriteFile(file, codectest::WithUnreadableSamples(whole, 13, 39));
  TSurface surface;
  auto *p = static_cast<TZRAviPlayer *>(LoadAfresh(file, surface));
  ASSERT_NE(p, nullptr);
  TSinkPictures pictures(*p);
  ASSERT_TRUE(pictures.Installed());
  constexpr int64_t Damage = 1300; // the first sample that cannot be read
  p->Start();
  ASSERT_TRUE(Gui.RunUntil([&] { return !Completed.empty(); }));
  ASSERT_EQ(Dialogs.size(), 1u);
  ASSERT_TRUE(p->HeldAtDamage());
  EXPECT_EQ(p->GetState(), TZRPlayerGraphState::Playing);
  EXPECT_NEAR(p->GetPosition(), Damage, 50);
  ASSERT_TRUE(surface.Last);
  EXPECT_LT(surface.Last->PositionMs, Damage);
  pictures.Take();

  p->Pause();
  EXPECT_EQ(p->GetState(), TZRPlayerGraphState::Paused);
  p->StepForward(1);
  EXPECT_FALSE(p->Settling());
  EXPECT_EQ(p->SetRate(2), 2);
  EXPECT_EQ(p->SetRate(1), 1);
  Completed.clear();
  p->Start();
  EXPECT_EQ(p->GetState(), TZRPlayerGraphState::Playing);
  ASSERT_TRUE(Gui.RunUntil([&] { return !Completed.empty(); }));
  EXPECT_EQ(Completed, std::vector<IZRAviPlayer *>{p});
  // Nothing played: what reached the screen since the first end is at most the last picture, shown again.
  for (const int64_t at : pictures.Take()) EXPECT_TRUE(at >= 1200 && at < Damage) << "it played: " << at;
  EXPECT_LT(surface.Last->PositionMs, Damage);
  EXPECT_NEAR(p->GetPosition(), Damage, 50);

  Completed.clear();
  p->SetPosition(500);
  ASSERT_TRUE(Gui.RunUntil([&] { return !Completed.empty(); }));
  // The picture sought is shown whatever else a busy player skips.
  const std::vector<int64_t> replayed = pictures.Take();
  EXPECT_TRUE(std::any_of(replayed.begin(), replayed.end(), [](int64_t AAt) { return AAt >= 500 && AAt < 1200; }))
      << "it did not play again from the place sought: " << ::testing::PrintToString(replayed);
  EXPECT_TRUE(p->HeldAtDamage());
  EXPECT_GE(surface.Last->PositionMs, 500);
  EXPECT_LT(surface.Last->PositionMs, Damage);
  EXPECT_EQ(Dialogs.size(), 1u) << "told once a load";

  p->Stop();
  EXPECT_FALSE(p->HeldAtDamage());
  EXPECT_EQ(p->GetState(), TZRPlayerGraphState::Stopped);
  ASSERT_TRUE(Gui.RunUntil([&] { return surface.Last->PositionMs == 0; }));

  for (const bool wasHeld : {false, true}) {
    SCOPED_TRACE(wasHeld ? "held" : "rewound");
    p->SetPosition(3000);
    // The last picture, which lasts to the damage: its time is where the seek cut into it.
    ASSERT_TRUE(Gui.RunUntil([&] {
      return !p->Settling() && surface.Last->PositionMs >= 1200 && surface.Last->PositionMs < Damage;
    })) << surface.Last->PositionMs;
    EXPECT_TRUE(p->HeldAtDamage());
    EXPECT_EQ(p->GetState(), TZRPlayerGraphState::Paused);
    EXPECT_NEAR(p->GetPosition(), Damage, 50);
  }
  EXPECT_EQ(Dialogs.size(), 1u) << ::testing::PrintToString(Dialogs);
}

TEST_F(PlayerTest, RandomDamageIsPlayedPastOrNamed) {
  // Twenty seconds hit by eighty overwrites of 64 random bytes after the headers, about as densely as a damaged
  // disk did in the field: samples that cannot be decoded, chunks and index entries that cannot be read. Played
  // at four times its speed, it reaches the last second of its length, or a box names it and where it stops;
  // it never ends early without a word.
  const std::string dir = Files->Dir / "random";
  std::string problem;
  std::string bytes = OneCameraRecording(dir, "20", problem);
  ASSERT_FALSE(bytes.empty()) << problem;
  const size_t from = bytes.find("movi");
  ASSERT_NE(from, std::string::npos);
  std::mt19937 random(4);
  for (int n = 0; n < 80; ++n) {
    const size_t at = from + 4 + random() % (bytes.size() - from - 4 - 64);
    for (size_t i = 0; i < 64; ++i) bytes[at + i] = char(random());
  }
  const std::string file = dir + "/damaged.avi";
  codectest::WriteFile(file, bytes);
  TSurface surface;
  IZRAviPlayer *p = LoadNext(file, surface);
  ASSERT_NE(p, nullptr);
  const int32_t duration = p->GetDuration();
  ASSERT_GT(duration, 10000);
  p->SetRate(4);
  p->Start();
  ASSERT_TRUE(Gui.RunUntil([&] { return !Completed.empty(); }));
  const bool named = !Dialogs.empty() && Dialogs.back().find(file) != std::string::npos &&
                     Dialogs.back().find("It stops at ") != std::string::npos;
  ASSERT_TRUE(surface.Last);
  EXPECT_TRUE(named || surface.Last->PositionMs >= duration - 1000)
      << "it ended at " << surface.Last->PositionMs << " of " << duration << " ms; boxes: " << ::testing::PrintToString(Dialogs);
}

// Runs ACall on the test thread, which stands for the GUI's. A call that has not returned within a bound ends
// the suite with a failure, as a window that froze would: nothing can free a thread that waits on a lock for
// good.
void MustReturn(const std::string &AWhat, const std::function<void()> &ACall) {
  // Far above what any call of a player that works takes, on a busy machine too.
  constexpr std::chrono::seconds Bound{30};
  std::mutex lock;
  std::condition_variable returned;
  bool done = false;
  std::thread watch([&] {
    std::unique_lock<std::mutex> l(lock);
    if (returned.wait_for(l, Bound, [&] { return done; })) return;
    std::fprintf(stderr, "FAILED: %s did not return within %lld s: the GUI thread waits on the pipeline\n",
                 AWhat.c_str(), static_cast<long long>(Bound.count()));
    std::fflush(stderr);
    std::_Exit(1);
  });
  ACall();
  {
    std::lock_guard<std::mutex> l(lock);
    done = true;
  }
  returned.notify_all();
  watch.join();
}

// What reaches a player's audio sink: the stream each buffer belongs to (the id of the last stream start
// before it).
class TAudioWatch {
public:
  explicit TAudioWatch(TZRAviPlayer &APlayer) : State(std::make_shared<TState>()) {
    GstElement *sink = APlayer.AudioSink();
    Pad = sink ? gst_element_get_static_pad(sink, "sink") : nullptr;
    if (sink) gst_object_unref(sink);
    if (!Pad) return;
    // The stream the sink has prerolled.
    if (GstEvent *start = gst_pad_get_sticky_event(Pad, GST_EVENT_STREAM_START, 0)) {
      State->Note(start);
      gst_event_unref(start);
    }
    Probe = gst_pad_add_probe(
        Pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
        [](GstPad *, GstPadProbeInfo *AInfo, gpointer AData) {
          TState &s = **static_cast<std::shared_ptr<TState> *>(AData);
          if (GST_PAD_PROBE_INFO_TYPE(AInfo) & GST_PAD_PROBE_TYPE_BUFFER) {
            std::lock_guard<std::mutex> l(s.Lock);
            ++s.Buffers[s.Current];
          } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(AInfo)) == GST_EVENT_STREAM_START) {
            s.Note(GST_PAD_PROBE_INFO_EVENT(AInfo));
          }
          return GST_PAD_PROBE_OK;
        },
        new std::shared_ptr<TState>(State),
        [](gpointer AData) { delete static_cast<std::shared_ptr<TState> *>(AData); });
  }
  ~TAudioWatch() {
    if (!Pad) return;
    gst_pad_remove_probe(Pad, Probe);
    gst_object_unref(Pad);
  }
  TAudioWatch(const TAudioWatch &) = delete;
  TAudioWatch &operator=(const TAudioWatch &) = delete;

  std::string Current() {
    std::lock_guard<std::mutex> l(State->Lock);
    return State->Current;
  }
  // Buffers of AStream since the watch began.
  int BuffersOf(const std::string &AStream) {
    std::lock_guard<std::mutex> l(State->Lock);
    return State->Buffers[AStream];
  }

private:
  struct TState {
    std::mutex Lock;
    std::string Current;
    std::map<std::string, int> Buffers;
    void Note(GstEvent *AStart) {
      const gchar *id = nullptr;
      gst_event_parse_stream_start(AStart, &id);
      std::lock_guard<std::mutex> l(Lock);
      Current = id ? id : "";
    }
  };
  std::shared_ptr<TState> State;
  GstPad *Pad = nullptr;
  gulong Probe = 0;
};

// The id of a player's audio stream AIndex, as its stream start names it.
std::string AudioStreamId(TZRAviPlayer &APlayer, int AIndex) {
  std::string id;
  GstElement *pipeline = APlayer.Pipeline();
  if (!pipeline) return id;
  GstPad *pad = nullptr;
  g_signal_emit_by_name(pipeline, "get-audio-pad", AIndex, &pad);
  if (GstEvent *start = pad ? gst_pad_get_sticky_event(pad, GST_EVENT_STREAM_START, 0) : nullptr) {
    const gchar *text = nullptr;
    gst_event_parse_stream_start(start, &text);
    id = text ? text : "";
    gst_event_unref(start);
  }
  if (pad) gst_object_unref(pad);
  gst_object_unref(pipeline);
  return id;
}

// The second of two audio streams chosen while the player does not play (paused; paused right after a switch
// while playing; stopped at the end, as every camera of a display is once all have ended): every change after
// it returns at once and settles on its picture, and once it plays, it plays the stream chosen alone; so does
// a play right after a switch back to the first. The mp4 file's audio is AAC, the KRV1 recording's PCM.
TEST_F(PlayerTest, AnAudioSwitchWhileNotPlayingLeavesEveryChangeWorking) {
  enum class TBefore { Paused, PausedRightAfterTheSwitch, PausedAfterASeekWhilePlaying, StoppedAtTheEnd };
  const struct {
    const char *What;
    TBefore Before;
  } situations[] = {{"paused", TBefore::Paused},
                    {"paused right after a switch while playing", TBefore::PausedRightAfterTheSwitch},
                    {"paused after a switch and a seek while playing", TBefore::PausedAfterASeekWhilePlaying},
                    {"stopped at the end", TBefore::StoppedAtTheEnd}};
  for (std::string TFiles::*file : {&TFiles::TwoAudio, &TFiles::TwoAudioKrv1}) {
    for (const auto &situation : situations) {
      const std::string name = Files->*file + ", " + situation.What;
      SCOPED_TRACE(name);
      TSurface surface;
      auto *p = static_cast<TZRAviPlayer *>(LoadAfresh(Files->*file, surface));
      ASSERT_NE(p, nullptr);
      ASSERT_TRUE(p->HasAudioStreamSelector());
      ASSERT_EQ(p->SelectedAudioStream(), 0);
      // Each stream's id comes with its first event on the streaming thread, which a busy machine may bring
      // after the load.
      std::string first, second;
      ASSERT_TRUE(Gui.RunUntil([&] {
        first = AudioStreamId(*p, 0);
        second = AudioStreamId(*p, 1);
        return !first.empty() && !second.empty();
      }));
      ASSERT_NE(second, first);
      TAudioWatch audio(*p);
      // A play plays AStream alone, from its start.
      auto playsOnly = [&](const std::string &AStream, const std::string &AOther) {
        const int before = audio.BuffersOf(AStream), other = audio.BuffersOf(AOther);
        MustReturn(name + ": a play", [&] { p->Start(); });
        ASSERT_TRUE(Gui.RunUntil([&] { return audio.BuffersOf(AStream) >= before + 10; }));
        EXPECT_EQ(audio.BuffersOf(AOther), other) << "the stream played before the switch was heard";
        EXPECT_EQ(audio.Current(), AStream);
        MustReturn(name + ": a pause", [&] { p->Pause(); });
      };
      p->Start();
      switch (situation.Before) {
      case TBefore::Paused:
        ASSERT_TRUE(PictureAt(surface, 500));
        p->Pause();
        MustReturn(name + ": the switch", [&] { p->SelectAudioStream(1); });
        break;
      case TBefore::PausedRightAfterTheSwitch:
        ASSERT_TRUE(PictureAt(surface, 500));
        MustReturn(name + ": the switch", [&] { p->SelectAudioStream(1); });
        p->Pause();
        break;
      case TBefore::PausedAfterASeekWhilePlaying:
        ASSERT_TRUE(PictureAt(surface, 200));
        MustReturn(name + ": the switch", [&] { p->SelectAudioStream(1); });
        MustReturn(name + ": a seek while playing", [&] { p->SetPosition(300); });
        ASSERT_TRUE(PictureAt(surface, 500));
        p->Pause();
        break;
      case TBefore::StoppedAtTheEnd:
        ASSERT_TRUE(Gui.RunUntil([&] { return !Completed.empty(); }));
        MustReturn(name + ": the rewind", [&] { p->Stop(); });
        ASSERT_TRUE(Gui.RunUntil([&] { return !p->Settling(); }));
        MustReturn(name + ": the switch", [&] { p->SelectAudioStream(1); });
        break;
      }
      EXPECT_EQ(p->SelectedAudioStream(), 1);
      const struct {
        const char *What;
        std::function<void()> Change;
        int64_t FromMs, ToMs; // the picture once settled (ten a second; a picture cut by a seek starts where
                              // it was cut); -1: any
      } changes[] = {
          {"a click on the bar", [&] { p->SetPosition(1200); }, 1200, 1200},
          {"a step backward", [&] { p->SetPosition(p->GetPosition() - 250); }, 900, 950},
          {"a step forward", [&] { p->StepForward(1); }, 1000, 1000},
          {"a rate change", [&] { p->SetRate(2); }, -1, -1},
          {"a rate change back", [&] { p->SetRate(1); }, -1, -1},
          {"a stop", [&] { p->Stop(); }, 0, 0},
      };
      for (const auto &c : changes) {
        SCOPED_TRACE(c.What);
        MustReturn(name + ": " + c.What, c.Change);
        ASSERT_TRUE(Gui.RunUntil([&] { return !p->Settling(); }));
        if (c.FromMs < 0) continue;
        ASSERT_TRUE(Gui.RunUntil([&] { return surface.Last && surface.Last->PositionMs >= c.FromMs; }));
        EXPECT_LE(surface.Last->PositionMs, c.ToMs);
      }
      EXPECT_TRUE(Dialogs.empty()) << ::testing::PrintToString(Dialogs);
      playsOnly(second, first);
      // Back to the first while paused, then a play at once.
      MustReturn(name + ": the switch back", [&] { p->SelectAudioStream(0); });
      EXPECT_EQ(p->SelectedAudioStream(), 0);
      playsOnly(first, second);
      // Emptied while the other stream's audio may still wait in the pipeline.
      MustReturn(name + ": the reset", [&] { Pool->Reset(); });
    }
  }
}

} // namespace
