// krv1gen recordings decoded by the built KorvaneVideoCodec.so through the video-compression manager into
// 32-bit buffers, checked pixel by pixel against the pictures that ffmpeg (or, for maker frames, the image
// library) decodes from the same frames: the plain picture, the caption band and its text, bottom-up
// buffers, empty samples, key-frame-only mode, the zoom rectangle, pre-roll, the tracker's corner marks with
// and without the detector-state file, the tracker's paths after a seek or a replay, and software mode.
//
// Captions are read in UTC with the C locale (month/day/year).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <utility>

#include "tests/codec/CodecRecording.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace codec_render_test {
using namespace codectest;

namespace {

constexpr int32_t kWidth = 320, kHeight = 240;
constexpr int kFrames = 20; // two key frames, at 0 and 10
constexpr TUTCTime kStart = 13359038400000; // 2024-05-01 12:00:00 UTC
// The decoded picture and ffmpeg's differ only by the rounding of the colour conversion.
constexpr int kLevels = 3;

std::string gKeyText;
TTempDir *gDir = nullptr;
std::map<std::string, std::unique_ptr<TRecording>> gRecordings;

class RenderEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    gDir = new TTempDir;
    gKeyText = PrepareCodecHost(gDir->Path());
    for (const char *codec : {"mpeg4", "h264", "maker"}) {
      auto recording = MakeRecording(gDir->Path(), codec, "320x240", gKeyText, " --site Depot");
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
const auto *gEnvironment = ::testing::AddGlobalTestEnvironment(new RenderEnvironment);

const TRecording &Recording(const std::string &ACodec) { return *gRecordings.at(ACodec); }

// The codec loaded for a test, its caption drawing off unless the test turns it on, and its switches back
// at their defaults when the test ends. Every test opens its instances afresh, so the first is index 0.
class CodecRender : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FHost.Loaded());
    FHost.SetCreateTrayIconOnLoad(false);
  }
  void TearDown() override {
    FHost.SetCreateTrayIconOnLoad(true);
    FHost.SetDecompressKeyFrameOnly(false);
    FHost.SetDecompressScale(0);
  }
  TCodecHost FHost;
};

class CodecRenderCodecs : public CodecRender, public ::testing::WithParamInterface<const char *> {};

TEST_P(CodecRenderCodecs, EveryFrameIsThePictureThatFfmpegDecodes) {
  const TRecording &rec = Recording(GetParam());
  TDecompressor d(kWidth, kHeight, kWidth, kHeight);
  ASSERT_TRUE(d.Ready());
  for (int i = 0; i < kFrames; ++i) {
    d.Fill(0x5A);
    ASSERT_EQ(d.Decompress(rec.Samples[i]), ICERR_OK) << i;
    EXPECT_LE(MaxDifference(d.Picture(), rec.Pictures[i]), kLevels) << "frame " << i;
  }
  EXPECT_EQ(FHost.GetCurrentImageWidth(0), kWidth);
  EXPECT_EQ(FHost.GetCurrentImageHeight(0), kHeight);
}

// ---- The tracker's overlay ------------------------------------------------------------------------------------

struct TBox {
  int32_t Left, Top, Right, Bottom;
};

// The boxes of the tracker record's objects in pixels of the picture (virtual units are the same along both
// axes, set by the picture's width).
std::vector<TBox> TrackedBoxes(const ZRPtr<IZRData> &ATree) {
  const ZRPtr<IZRData> figures = ATree->ReadZRData("MotionInfos")
                                     ->ReadZRData("{9382B5E9-7672-4720-A4C9-27ECE8992E27}")
                                     ->ReadZRData("Data")
                                     ->ReadZRData("TrackInfo")
                                     ->ReadZRData("Figures");
  std::vector<TBox> boxes;
  for (int32_t i = 0; i < figures->GetCount(); ++i) {
    const ZRPtr<IZRData> b = figures->ReadZRData(i)->ReadZRData("BoundingBox");
    boxes.push_back({zrlib_getPixelXByVirtualX(b->ReadInteger("X1", 0), kWidth),
                     zrlib_getPixelYByVirtualY(b->ReadInteger("Y1", 0), kWidth),
                     zrlib_getPixelXByVirtualX(b->ReadInteger("X2", 0), kWidth),
                     zrlib_getPixelYByVirtualY(b->ReadInteger("Y2", 0), kWidth)});
  }
  return boxes;
}

// A mark pixel within two pixels of (AX, AY).
bool MarkNear(const TPicture &APicture, int32_t AX, int32_t AY) {
  for (int32_t y = std::max(0, AY - 2); y <= std::min(APicture.Height - 1, AY + 2); ++y)
    for (int32_t x = std::max(0, AX - 2); x <= std::min(APicture.Width - 1, AX + 2); ++x)
      if (IsTrackedMarkColour(APicture.Pixel(x, y))) return true;
  return false;
}

// With the detector-state file that krv1gen writes, the instance meets the tracker in the first frame already
// switched on and draws the corner marks of every tracked object on that frame's box; without the file the
// tracker stays hidden and the picture has no overlay at all.
TEST_P(CodecRenderCodecs, TrackerCornerMarksSitOnEveryObjectsBoxOnlyWithTheDetectorStateFile) {
  const TRecording &rec = Recording(GetParam());
  {
    TTrackerSwitchedOn tracker(*gDir / "config");
    ASSERT_TRUE(tracker.Written);
    TDecompressor d(kWidth, kHeight, kWidth, kHeight);
    ASSERT_TRUE(d.Ready());
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_EQ(d.Decompress(rec.Samples[i]), ICERR_OK);
      const TPicture got = d.Picture();
      const std::vector<TBox> boxes = TrackedBoxes(rec.Trees[i]);
      ASSERT_EQ(boxes.size(), 2u) << "krv1gen's default of two objects";
      for (const TBox &b : boxes)
        for (const auto &[x, y] : {std::pair{b.Left, b.Top}, std::pair{b.Right, b.Top}, std::pair{b.Right, b.Bottom},
                                   std::pair{b.Left, b.Bottom}})
          EXPECT_TRUE(MarkNear(got, x, y)) << "frame " << i << ", corner (" << x << ", " << y << ")";
      // Marks, not boxes: the middle of a box's top edge is the picture's.
      for (const TBox &b : boxes) EXPECT_FALSE(MarkNear(got, (b.Left + b.Right) / 2, b.Top)) << "frame " << i;
    }
  }
  TDecompressor d(kWidth, kHeight, kWidth, kHeight);
  ASSERT_TRUE(d.Ready());
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(d.Decompress(rec.Samples[i]), ICERR_OK);
    EXPECT_EQ(TrackedMarkPixels(d.Picture()), 0) << "frame " << i;
    EXPECT_LE(MaxDifference(d.Picture(), rec.Pictures[i]), kLevels) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Recordings, CodecRenderCodecs, ::testing::Values("mpeg4", "h264", "maker"));

// ---- Privacy zones over a picture shown with a half turn -------------------------------------------------------

TPicture HalfTurned(const TPicture &APicture) {
  TPicture r{APicture.Width, APicture.Height, std::vector<uint8_t>(APicture.Pixels.size())};
  for (int32_t y = 0; y < APicture.Height; ++y)
    for (int32_t x = 0; x < APicture.Width; ++x)
      std::memcpy(r.Pixels.data() + (size_t(y) * r.Width + x) * 4,
                  APicture.Pixel(APicture.Width - 1 - x, APicture.Height - 1 - y), 4);
  return r;
}

// The first object of krv1gen's scene is nearly white; the background and the privacy texture are darker.
bool IsBright(const uint8_t *APixel) { return std::min({APixel[0], APixel[1], APixel[2]}) >= 160; }

struct THalfTurnCase {
  const char *Codec;
  bool Turned; // the decoder turns the picture (the ffmpeg decoders' filter graph) or leaves it (the maker's)
};

class CodecRenderHalfTurn : public CodecRender, public ::testing::WithParamInterface<THalfTurnCase> {};

// Frame 0 shown with a half turn, with a privacy zone over the first object's box (in the source picture's
// coordinates, as records give them): wherever the decoder leaves that object on the picture it shows, the zone
// lies on it, so nothing of the object shows, and everything away from the zone is the picture as shown.
TEST_P(CodecRenderHalfTurn, ThePrivacyZoneCoversTheObjectWhereThePictureShowsIt) {
  const THalfTurnCase &c = GetParam();
  const TRecording &rec = Recording(c.Codec);
  ZRPtr<IZRData> tree = NewZRData();
  const std::vector<uint8_t> plain = Unscrambled(rec.Samples[0], gKeyText);
  tree->LoadFromBuffer(plain.data(), int32_t(plain.size()));
  tree->WriteZRData("DisplaySettings")->WriteString("RotationType", "rt180");
  const ZRPtr<IZRData> box = tree->ReadZRData("MotionInfos")
                                 ->ReadZRData("{9382B5E9-7672-4720-A4C9-27ECE8992E27}")
                                 ->ReadZRData("Data")
                                 ->ReadZRData("TrackInfo")
                                 ->ReadZRData("Figures")
                                 ->ReadZRData(0)
                                 ->ReadZRData("BoundingBox");
  ZRPtr<IZRData> record = tree->ReadZRData("MotionInfos")->WriteZRData("{260F0651-F471-4558-958D-349A9ACA2897}");
  record->WriteString("Class", "AlarmDetectorPrivacyMask");
  record->WriteBoolean("Empty", false);
  ZRPtr<IZRData> polygon = record->WriteZRData("Data")->WriteZRData("Zones")->AddZRData()->WriteZRData("Masks")->AddZRData();
  for (const auto &[x, y] : {std::pair{"X1", "Y1"}, std::pair{"X2", "Y1"}, std::pair{"X2", "Y2"}, std::pair{"X1", "Y2"}}) {
    ZRPtr<IZRData> p = polygon->AddZRData();
    p->WriteInteger("X", box->ReadInteger(x, 0));
    p->WriteInteger("Y", box->ReadInteger(y, 0));
  }

  TDecompressor d(kWidth, kHeight, kWidth, kHeight);
  ASSERT_TRUE(d.Ready());
  ASSERT_EQ(d.Decompress(ScrambledSample(tree, gKeyText)), ICERR_OK);
  const TPicture got = d.Picture();
  const TPicture shown = c.Turned ? HalfTurned(rec.Pictures[0]) : rec.Pictures[0];
  TBox o = TrackedBoxes(rec.Trees[0])[0];
  if (c.Turned) o = {kWidth - o.Right, kHeight - o.Bottom, kWidth - o.Left, kHeight - o.Top};
  int bright = 0, shows = 0;
  for (int32_t y = o.Top + 1; y < o.Bottom - 1; ++y)
    for (int32_t x = o.Left + 1; x < o.Right - 1; ++x) {
      bright += IsBright(shown.Pixel(x, y));
      shows += IsBright(got.Pixel(x, y));
    }
  ASSERT_GT(bright, 50) << "the object lies there in the picture as shown";
  EXPECT_EQ(shows, 0) << "pixels of the object under the zone";
  int worst = 0;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      if (x >= o.Left - 2 && x < o.Right + 2 && y >= o.Top - 2 && y < o.Bottom + 2) continue;
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int(got.Pixel(x, y)[k]) - int(shown.Pixel(x, y)[k])));
    }
  EXPECT_LE(worst, kLevels) << "the picture away from the zone";
}

INSTANTIATE_TEST_SUITE_P(Decoders, CodecRenderHalfTurn,
                         ::testing::Values(THalfTurnCase{"mpeg4", true}, THalfTurnCase{"h264", true},
                                           THalfTurnCase{"maker", false}),
                         [](const ::testing::TestParamInfo<THalfTurnCase> &AInfo) { return AInfo.param.Codec; });

// The caption: date and time of the frame in UTC, an LF CR, "site/camera"; drawn as white text on a dark band
// at the bottom of the picture, with the picture above it untouched.
TEST_F(CodecRender, TheCaptionBandHoldsWhiteTextAndGetCaptionItsText) {
  const TRecording &rec = Recording("mpeg4");
  FHost.SetCreateTrayIconOnLoad(true);
  TDecompressor d(kWidth, kHeight, kWidth, kHeight);
  ASSERT_TRUE(d.Ready());
  for (int i = 0; i <= 12; ++i)
    ASSERT_EQ(d.Decompress(rec.Samples[i]), ICERR_OK);
  EXPECT_EQ(FHost.GetCaption(0), "05/01/24 12:00:01\n\rDepot/Camera 1");

  const TPicture got = d.Picture(), &want = rec.Pictures[12];
  // The band: the rows that differ from the picture, all at the bottom.
  int32_t firstChanged = kHeight;
  for (int32_t y = 0; y < kHeight && firstChanged == kHeight; ++y)
    if (MaxDifference(got, want, y, y + 1) > kLevels) firstChanged = y;
  EXPECT_LE(MaxDifference(got, want, 0, firstChanged), kLevels);
  // Two lines of a 20-pixel font with the box around them.
  EXPECT_GE(kHeight - firstChanged, 40);
  EXPECT_LE(kHeight - firstChanged, 60);
  int white = 0, darker = 0;
  for (int32_t y = firstChanged; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      const uint8_t *p = got.Pixel(x, y), *q = want.Pixel(x, y);
      if (p[0] >= 240 && p[1] >= 240 && p[2] >= 240 && q[1] < 200) ++white;
      if (p[1] + kLevels < q[1]) ++darker;
    }
  EXPECT_GT(white, 150) << "text pixels";
  EXPECT_GT(darker, 2000) << "the translucent box behind the text";

  // "Hide Label" is the instance's own switch; the library-wide one only stops the drawing, so the text is
  // still there.
  FHost.SetCreateTrayIconOnLoad(false);
  ASSERT_EQ(d.Decompress(rec.Samples[13]), ICERR_OK);
  EXPECT_LE(MaxDifference(d.Picture(), rec.Pictures[13]), kLevels);
  EXPECT_EQ(FHost.GetCaption(0), "05/01/24 12:00:01\n\rDepot/Camera 1");
}

TEST_F(CodecRender, APositiveOutputHeightGivesBottomUpRows) {
  const TRecording &rec = Recording("h264");
  TDecompressor top(kWidth, kHeight, kWidth, kHeight, false), bottom(kWidth, kHeight, kWidth, kHeight, true);
  ASSERT_TRUE(top.Ready() && bottom.Ready());
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(top.Decompress(rec.Samples[i]), ICERR_OK);
    ASSERT_EQ(bottom.Decompress(rec.Samples[i]), ICERR_OK);
  }
  // The first buffer row holds the picture's bottom row.
  const size_t row = size_t(kWidth) * 4;
  for (int32_t y = 0; y < kHeight; ++y)
    ASSERT_EQ(std::memcmp(bottom.Buffer.data() + y * row, top.Buffer.data() + (kHeight - 1 - y) * row, row), 0) << y;
  EXPECT_LE(MaxDifference(bottom.Picture(), rec.Pictures[2]), kLevels);
}

TEST_F(CodecRender, AFifteenByteSampleRepeatsThePictureAndMovesTheCaptionTime) {
  const TRecording &rec = Recording("mpeg4");
  TDecompressor d(kWidth, kHeight, kWidth, kHeight);
  ASSERT_TRUE(d.Ready());
  for (int i = 0; i <= 4; ++i)
    ASSERT_EQ(d.Decompress(rec.Samples[i]), ICERR_OK);
  const std::vector<uint8_t> shown = d.Buffer;
  EXPECT_EQ(FHost.GetCaption(0), "05/01/24 12:00:00\n\rDepot/Camera 1");

  const std::vector<uint8_t> empty = EmptySample(kStart + 3 * 60000 + 7000, gKeyText);
  ASSERT_EQ(empty.size(), 15u);
  d.Fill(0x11);
  ASSERT_EQ(d.Decompress(empty), ICERR_OK);
  EXPECT_TRUE(d.Buffer == shown) << "the last picture again, byte for byte";
  EXPECT_EQ(FHost.GetCaption(0), "05/01/24 12:03:07\n\rDepot/Camera 1");
  // The stream goes on from where it was.
  ASSERT_EQ(d.Decompress(rec.Samples[5]), ICERR_OK);
  EXPECT_LE(MaxDifference(d.Picture(), rec.Pictures[5]), kLevels);
}

TEST_F(CodecRender, KeyFrameOnlyModeRepeatsThePictureUntilTheNextKeyFrame) {
  const TRecording &rec = Recording("mpeg4");
  ASSERT_TRUE(rec.KeyFrames[0] && rec.KeyFrames[10] && !rec.KeyFrames[11]);
  TDecompressor d(kWidth, kHeight, kWidth, kHeight);
  ASSERT_TRUE(d.Ready());
  FHost.SetDecompressKeyFrameOnly(true);
  ASSERT_EQ(d.Decompress(rec.Samples[0]), ICERR_OK);
  const std::vector<uint8_t> keyPicture = d.Buffer;
  EXPECT_LE(MaxDifference(d.Picture(), rec.Pictures[0]), kLevels);
  for (int i = 1; i <= 9; ++i) {
    d.Fill(0x22);
    ASSERT_EQ(d.Decompress(rec.Samples[i]), ICERR_OK);
    EXPECT_TRUE(d.Buffer == keyPicture) << "frame " << i << " shows key frame 0";
  }
  EXPECT_EQ(FHost.GetCaption(0), "05/01/24 12:00:00\n\rDepot/Camera 1");
  ASSERT_EQ(d.Decompress(rec.Samples[10]), ICERR_OK);
  EXPECT_LE(MaxDifference(d.Picture(), rec.Pictures[10]), kLevels);
  ASSERT_EQ(d.Decompress(rec.Samples[11]), ICERR_OK);
  EXPECT_LE(MaxDifference(d.Picture(), rec.Pictures[10]), kLevels);

  // The switch acts at an instance's next key frame: switched off now, frame 12 still repeats, and an
  // instance that began with it off draws every frame until its next key frame.
  FHost.SetDecompressKeyFrameOnly(false);
  ASSERT_EQ(d.Decompress(rec.Samples[12]), ICERR_OK);
  EXPECT_LE(MaxDifference(d.Picture(), rec.Pictures[10]), kLevels);
  TDecompressor other(kWidth, kHeight, kWidth, kHeight);
  ASSERT_TRUE(other.Ready());
  ASSERT_EQ(other.Decompress(rec.Samples[0]), ICERR_OK);
  FHost.SetDecompressKeyFrameOnly(true);
  ASSERT_EQ(other.Decompress(rec.Samples[1]), ICERR_OK);
  EXPECT_LE(MaxDifference(other.Picture(), rec.Pictures[1]), kLevels);
}

// A host that falls behind hands its late frames over as pre-rolls. In key-frame-only mode the non-key frame
// after such a pre-roll still shows the picture shown before, whether the late frame was a key frame or not;
// the next key frame is drawn.
TEST_F(CodecRender, KeyFrameOnlyModeDrawsNoNonKeyFrameAfterALateFrame) {
  const TRecording &rec = Recording("mpeg4");
  ASSERT_TRUE(rec.KeyFrames[10] && !rec.KeyFrames[1] && !rec.KeyFrames[2] && !rec.KeyFrames[11]);
  for (const int late : {1, 10}) {
    SCOPED_TRACE(late);
    TDecompressor d(kWidth, kHeight, kWidth, kHeight);
    ASSERT_TRUE(d.Ready());
    FHost.SetDecompressKeyFrameOnly(true);
    for (int i = 0; i < late; ++i)
      ASSERT_EQ(d.Decompress(rec.Samples[i]), ICERR_OK);
    const std::vector<uint8_t> shown = d.Buffer;
    ASSERT_LE(MaxDifference(d.Picture(), rec.Pictures[0]), kLevels);
    ASSERT_EQ(d.Decompress(rec.Samples[late], ICDECOMPRESS_PREROLL), ICERR_OK);
    d.Fill(0x44);
    ASSERT_EQ(d.Decompress(rec.Samples[late + 1]), ICERR_OK);
    EXPECT_TRUE(d.Buffer == shown) << "the picture shown before, not frame " << late + 1;
    if (late == 1) {
      ASSERT_EQ(d.Decompress(rec.Samples[10]), ICERR_OK);
      EXPECT_LE(MaxDifference(d.Picture(), rec.Pictures[10]), kLevels);
    }
    FHost.SetDecompressKeyFrameOnly(false);
  }
}

// With zoom mode on, (0.8, 0.1)-(1.3, 0.6) is moved back to (0.5, 0.1)-(1.0, 0.6); on a 640-pixel render
// target shown in a 1280-pixel panel that is a factor of 1280 / (0.5 x 640) = 4. The next frame shows that
// part of the picture over the whole buffer.
TEST_F(CodecRender, SetZoomRectShowsTheChosenPartAndAnswersTheZoomFactor) {
  const TRecording &rec = Recording("mpeg4");
  TDecompressor d(kWidth, kHeight, 640, 480);
  ASSERT_TRUE(d.Ready());
  TZRDXRectData r;
  r.Init(0.8f, 0.1f, 1.3f, 0.6f);
  const RECT client{0, 0, 1280, 720};
  EXPECT_EQ(FHost.SetZoomRect(0, &r, &client), 1.0) << "zoom mode is off";
  ASSERT_EQ(d.Decompress(rec.Samples[0]), ICERR_OK);
  EXPECT_LE(MaxDifference(d.Picture(), ToBGRA(rec.Decoded[0], 640, 480)), kLevels);
  EXPECT_EQ(FHost.SetZoomRect(0, &r, &client), 1.0) << "zoom mode is still off";
  ASSERT_EQ(d.Decompress(rec.Samples[1]), ICERR_OK);
  EXPECT_LE(MaxDifference(d.Picture(), ToBGRA(rec.Decoded[1], 640, 480)), kLevels) << "the whole picture";

  FHost.EnableZoomMode(0);
  EXPECT_EQ(FHost.GetCurrentImageWidth(0), 640);
  EXPECT_NEAR(FHost.SetZoomRect(0, &r, &client), 4.0, 1e-5); // single-precision edges
  ASSERT_EQ(d.Decompress(rec.Samples[2]), ICERR_OK);
  // Picture pixels (160, 24)-(320, 144), four times as large.
  EXPECT_LE(MaxDifference(d.Picture(), PartToBGRA(rec.Decoded[2], 160, 24, 320, 144, 640, 480)), kLevels);

  // A rectangle that shows nothing keeps the stored one.
  TZRDXRectData flat;
  flat.Init(0.2f, 0.3f, 0.2f, 0.9f);
  EXPECT_NEAR(FHost.SetZoomRect(0, &flat, &client), 4.0, 1e-5);
  // A client area whose edges span the whole 32-bit range is 2^32 - 1 pixels wide (single-precision edges).
  const RECT wide{INT32_MIN, 0, INT32_MAX, 720};
  EXPECT_NEAR(FHost.SetZoomRect(0, &flat, &wide), 4294967295.0 / 320, 4294967295.0 / 320 * 1e-6);
  ASSERT_EQ(d.Decompress(rec.Samples[3]), ICERR_OK);
  EXPECT_LE(MaxDifference(d.Picture(), PartToBGRA(rec.Decoded[3], 160, 24, 320, 144, 640, 480)), kLevels);
}

// A zoom rectangle twice as high as wide in picture terms, (0, 0)-(0.5, 1): the picture is stretched by 2
// across and by 1 down, and the tracker's corner marks follow it axis by axis onto every object's box in view.
// (One factor for both axes, taken from the zoom width, would put a mark at picture row y on row 2y.)
TEST_F(CodecRender, CornerMarksFollowANonSquareZoomAxisByAxis) {
  const TRecording &rec = Recording("mpeg4");
  TTrackerSwitchedOn tracker(*gDir / "config");
  ASSERT_TRUE(tracker.Written);
  TDecompressor d(kWidth, kHeight, kWidth, kHeight);
  ASSERT_TRUE(d.Ready());
  FHost.EnableZoomMode(0);
  TZRDXRectData r;
  r.Init(0, 0, 0.5f, 1);
  const RECT client{0, 0, kWidth, kHeight};
  FHost.SetZoomRect(0, &r, &client);
  int checked = 0;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(d.Decompress(rec.Samples[i]), ICERR_OK);
    const TPicture got = d.Picture();
    for (const TBox &b : TrackedBoxes(rec.Trees[i])) {
      if (b.Right >= kWidth / 2) continue; // not wholly in view
      for (const auto &[x, y] : {std::pair{b.Left, b.Top}, std::pair{b.Right, b.Top}, std::pair{b.Right, b.Bottom},
                                 std::pair{b.Left, b.Bottom}})
        EXPECT_TRUE(MarkNear(got, 2 * x, y)) << "frame " << i << ", corner (" << x << ", " << y << ")";
      ++checked;
    }
  }
  EXPECT_GT(checked, 5);
}

TEST_F(CodecRender, APreRolledFrameIsShownByTheEmptySampleAfterIt) {
  const TRecording &rec = Recording("h264");
  TDecompressor d(kWidth, kHeight, kWidth, kHeight);
  ASSERT_TRUE(d.Ready());
  for (int i = 0; i <= 3; ++i)
    ASSERT_EQ(d.Decompress(rec.Samples[i]), ICERR_OK);
  d.Fill(0x33);
  ASSERT_EQ(d.Decompress(rec.Samples[4], ICDECOMPRESS_PREROLL), ICERR_OK);
  EXPECT_TRUE(d.Untouched(0x33)) << "a pre-roll draws nothing";
  ASSERT_EQ(d.Decompress(EmptySample(rec.Times[4], gKeyText)), ICERR_OK);
  EXPECT_LE(MaxDifference(d.Picture(), rec.Pictures[4]), kLevels);
}

// A run of pre-rolled frames (a seek to a frame between key frames) decodes the whole chain when the first
// frame after them is drawn.
TEST_F(CodecRender, FramesPreRolledFromAKeyFrameAreDecodedInOrderForTheNextFrame) {
  const TRecording &rec = Recording("mpeg4");
  TDecompressor d(kWidth, kHeight, kWidth, kHeight);
  ASSERT_TRUE(d.Ready());
  for (int i = 10; i <= 15; ++i)
    ASSERT_EQ(d.Decompress(rec.Samples[i], ICDECOMPRESS_PREROLL), ICERR_OK);
  ASSERT_EQ(d.Decompress(rec.Samples[16]), ICERR_OK);
  EXPECT_LE(MaxDifference(d.Picture(), rec.Pictures[16]), kLevels);
}

// A call marked hurry-up decodes at the scale of the calls around it: a picture at another scale would need
// another decoder to decode the chain back to the key frame first. Its picture, and the next one's, are the
// recording's at full size.
TEST_F(CodecRender, AHurryUpCallKeepsTheScaleOfTheChain) {
  const TRecording &rec = Recording("mpeg4");
  TDecompressor d(kWidth, kHeight, kWidth, kHeight);
  ASSERT_TRUE(d.Ready());
  for (int i = 0; i <= 2; ++i)
    ASSERT_EQ(d.Decompress(rec.Samples[i]), ICERR_OK);
  ASSERT_EQ(d.Decompress(rec.Samples[3], ICDECOMPRESS_HURRYUP), ICERR_OK);
  EXPECT_LE(MaxDifference(d.Picture(), rec.Pictures[3]), kLevels);
  ASSERT_EQ(d.Decompress(rec.Samples[4]), ICERR_OK);
  EXPECT_LE(MaxDifference(d.Picture(), rec.Pictures[4]), kLevels);
}

// Every decode scale a host can set, between and beside 1, 2, 4 and 8: each picture is drawn (answer 0, the
// buffer written) and is the picture of the divisor the frames take the scale for: 0 automatic (here full size,
// the render target being the picture's size), below 2 full size, 3 and 4 a quarter, 5 and above an eighth.
TEST_F(CodecRender, EveryDecodeScaleDrawsThePictureOfTheDivisorItStandsFor) {
  const TRecording &rec = Recording("mpeg4");
  std::map<int32_t, TPicture> valid;
  const auto pictureAt = [&](int32_t AScale) {
    FHost.SetDecompressScale(AScale);
    TDecompressor d(kWidth, kHeight, kWidth, kHeight);
    EXPECT_TRUE(d.Ready());
    d.Fill(0x5A);
    for (int i = 0; i <= 2; ++i) EXPECT_EQ(d.Decompress(rec.Samples[i]), ICERR_OK) << "scale " << AScale;
    EXPECT_FALSE(d.Untouched(0x5A)) << "scale " << AScale;
    return d.Picture();
  };
  for (const int32_t divisor : {1, 2, 4, 8}) valid[divisor] = pictureAt(divisor);
  // The divisors draw pictures of their own (else the table below proves nothing).
  EXPECT_LE(MaxDifference(valid[1], rec.Pictures[2]), kLevels);
  for (const auto &[a, b] : {std::pair{1, 2}, {2, 4}, {4, 8}}) EXPECT_GT(MaxDifference(valid[a], valid[b]), 0);
  const std::pair<int32_t, int32_t> scales[] = {{INT32_MIN, 1}, {-8, 1}, {-1, 1}, {0, 1}, {3, 4}, {5, 8},
                                                {6, 8},         {7, 8},  {9, 8},  {16, 8}, {INT32_MAX, 8}};
  for (const auto &[scale, divisor] : scales)
    EXPECT_EQ(MaxDifference(pictureAt(scale), valid[divisor]), 0) << "scale " << scale;
}

// A sample can carry what its frame builds on: the key frame ("KeyFrameData") and the frames between
// ("FramesForDecode", in any order). A fresh instance given only that sample decodes them in time order
// first and shows the sample's own frame.
TEST_F(CodecRender, ASampleCarryingItsKeyFrameAndFramesOutOfOrderShowsItsOwnFrame) {
  const TRecording &rec = Recording("mpeg4");
  ZRPtr<IZRData> sample = NewZRData();
  const std::vector<uint8_t> plain = Unscrambled(rec.Samples[5], gKeyText);
  sample->LoadFromBuffer(plain.data(), int32_t(plain.size()));
  sample->WriteZRData("KeyFrameData", rec.Trees[0]);
  ZRPtr<IZRData> between = sample->WriteZRData("FramesForDecode");
  for (int i : {3, 1, 4, 2})
    between->AddZRData(rec.Trees[i]);
  TDecompressor d(kWidth, kHeight, kWidth, kHeight);
  ASSERT_TRUE(d.Ready());
  ASSERT_EQ(d.Decompress(ScrambledSample(sample, gKeyText)), ICERR_OK);
  EXPECT_LE(MaxDifference(d.Picture(), rec.Pictures[5]), kLevels);
  ASSERT_EQ(d.Decompress(rec.Samples[6]), ICERR_OK);
  EXPECT_LE(MaxDifference(d.Picture(), rec.Pictures[6]), kLevels);
}

// ---- Paths after a jump -----------------------------------------------------------------------------------

// An eight-second recording (key frames every second) in which both objects move all the time: whatever a
// path remembers of frames before the shown one is drawn.
const TRecording &LongRecording() {
  static std::unique_ptr<TRecording> recording = [] {
    const std::string out = *gDir / "long";
    const std::string command = std::string(KRV1GEN) + " --out " + out +
                                " --cameras 1 --seconds 8 --fps 10 --size 320x240 --codec mpeg4" +
                                " --start 2024-05-01T12:00:00Z > /dev/null";
    auto r = std::make_unique<TRecording>();
    if (RunCommand(command) == 0) ReadRecording(out + "/camera1.avi", gKeyText, *r);
    return r;
  }();
  return *recording;
}

// What a player's decoder sends the codec: the samples from AFrom up to (not including) ATo, shown; a seek to
// ATarget first sends the samples from the key frame before it as pre-roll (decoded, not drawn), as a
// flushing seek of GStreamer does.
struct TPlayer {
  explicit TPlayer(const TRecording &ARec) : Rec(ARec) {}
  const TRecording &Rec;
  TDecompressor Decoder{kWidth, kHeight, kWidth, kHeight};
  std::vector<TPicture> Shown;

  void Play(int AFrom, int ATo) {
    for (int i = AFrom; i < ATo; ++i) {
      ASSERT_EQ(Decoder.Decompress(Rec.Samples[size_t(i)]), ICERR_OK) << i;
      Shown.push_back(Decoder.Picture());
    }
  }
  void SeekTo(int ATarget) {
    int key = ATarget;
    while (key > 0 && !Rec.KeyFrames[size_t(key)])
      --key;
    for (int i = key; i < ATarget; ++i)
      ASSERT_EQ(Decoder.Decompress(Rec.Samples[size_t(i)], ICDECOMPRESS_PREROLL), ICERR_OK) << i;
    Shown.clear();
  }
};

// The tracker's paths show what the frames up to the shown one hold: after a seek back, a stop and a replay,
// and a seek forward past the two seconds a path waits for its object, every frame shown is the frame that a
// new instance shows when the stream starts at that place (a seek there, pre-roll included).
TEST_F(CodecRender, AfterAJumpThePathsAreThoseOfAFreshStartAtTheSamePlace) {
  const TRecording &rec = LongRecording();
  ASSERT_EQ(rec.Count(), 80u);
  TTrackerSwitchedOn tracker(*gDir / "config");
  ASSERT_TRUE(tracker.Written);
  constexpr int kShown = 15; // frames compared after the jump: the paths have three points and more
  const struct {
    const char *Name;
    int PlayedTo; // frames shown before the jump
    int Target;
  } cases[] = {
      {"seek back", 60, 25},
      {"stop at the end and replay", 80, 0},
      {"seek forward by 3.6 s", 20, 56},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TPlayer fresh{rec};
    ASSERT_TRUE(fresh.Decoder.Ready());
    fresh.SeekTo(c.Target);
    fresh.Play(c.Target, c.Target + kShown);
    TPlayer jumped{rec};
    ASSERT_TRUE(jumped.Decoder.Ready());
    jumped.Play(0, c.PlayedTo);
    jumped.SeekTo(c.Target);
    jumped.Play(c.Target, c.Target + kShown);
    ASSERT_EQ(jumped.Shown.size(), fresh.Shown.size());
    for (size_t i = 0; i < fresh.Shown.size(); ++i)
      EXPECT_EQ(MaxDifference(jumped.Shown[i], fresh.Shown[i]), 0) << "frame " << c.Target + int(i);
  }
  // The paths do show what came before: played through from the start, the same frame shows longer ones.
  TPlayer through{rec};
  through.Play(0, 40);
  TPlayer fresh{rec};
  fresh.SeekTo(25);
  fresh.Play(25, 40);
  EXPECT_GT(MaxDifference(through.Shown.back(), fresh.Shown.back()), 32);
}

// ---- Privacy masks ---------------------------------------------------------------------------------------------

// Virtual units of the 320-pixel-wide picture (10,000 across its width, on both axes).
int32_t V(int32_t APixel) { return APixel * 10000 / kWidth; }

ZRPtr<IZRData> PointList(const std::vector<std::pair<int32_t, int32_t>> &APixels) {
  ZRPtr<IZRData> list = NewZRData();
  for (const auto &[x, y] : APixels) {
    ZRPtr<IZRData> point = list->AddZRData();
    point->WriteInteger("X", V(x));
    point->WriteInteger("Y", V(y));
  }
  return list;
}

ZRPtr<IZRData> Box(int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom) {
  return PointList({{ALeft, ATop}, {ARight, ATop}, {ARight, ABottom}, {ALeft, ABottom}});
}

ZRPtr<IZRData> NewRecord(const std::string &AClass) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", AClass);
  record->WriteBoolean("Empty", false);
  record->WriteZRData("Data");
  return record;
}

// A privacy record with one zone, the box given in pixels.
ZRPtr<IZRData> PrivacyZone(int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom) {
  ZRPtr<IZRData> record = NewRecord("AlarmDetectorPrivacyMask");
  record->ReadZRData("Data")->WriteZRData("Zones")->AddZRData()->WriteZRData("Masks")->AddZRData(
      Box(ALeft, ATop, ARight, ABottom));
  return record;
}

constexpr const char *kPrivacyID = "{260F0651-F471-4558-958D-349A9ACA2897}";
constexpr const char *kPlateID = "{C1A55100-0000-4000-8000-0000000000E1}";
constexpr const char *kLayerID = "{C1A55100-0000-4000-8000-0000000000E2}";

// A plate read at (200, 150)-(260, 170): its cut-out, 96 pixels wide, sits in the lower right corner.
ZRPtr<IZRData> PlateRecord() {
  ZRPtr<IZRData> record = NewRecord("AlarmDetectorLicensePlateRecognition");
  ZRPtr<IZRData> data = record->ReadZRData("Data");
  data->WriteBoolean("Valid", true);
  data->WriteString("Plate", "KV 123");
  data->WriteZRData("PlateFrame", Box(200, 150, 260, 170));
  return record;
}

// A custom layer that paints the whole picture white.
ZRPtr<IZRData> WhiteLayerRecord() {
  ZRPtr<IZRData> record = NewRecord("FrameInfo");
  record->ReadZRData("Data")->WriteZRData("Layers")->WriteString(
      "White", "frame_size_x 320;polyf 255 255 255 255 4 0 0 320 0 320 240 0 240");
  return record;
}

// The plate detector and the white layer switched on in the codec's settings file, for the instances opened
// while the object lives.
class TPlateAndLayerShown {
public:
  TPlateAndLayerShown() : FFolder(*gDir / "config/Korvane") {
    ZRPtr<IZRData> file = NewZRData();
    ZRPtr<IZRData> states = file->WriteZRData("DetectorStates");
    states->WriteZRData(kPlateID);
    states->WriteZRData(kLayerID)->WriteZRData("Layers")->WriteInteger("White", 1);
    std::filesystem::create_directories(FFolder + "/Codec");
    file->SaveToFile(FFolder + "/Codec/KorvaneVideoCodecSettings.zrd", false);
  }
  ~TPlateAndLayerShown() {
    std::error_code ec;
    std::filesystem::remove_all(FFolder, ec);
  }

private:
  std::string FFolder;
};

// The first frame of the recording with the records added to its metadata, in order, decoded by a new instance.
TPicture RenderFirstFrameWith(const std::vector<std::pair<std::string, ZRPtr<IZRData>>> &ARecords) {
  const TRecording &rec = Recording("mpeg4");
  ZRPtr<IZRData> sample = NewZRData();
  const std::vector<uint8_t> plain = Unscrambled(rec.Samples[0], gKeyText);
  sample->LoadFromBuffer(plain.data(), int32_t(plain.size()));
  ZRPtr<IZRData> infos = sample->ReadZRData("MotionInfos");
  for (const auto &[id, record] : ARecords) infos->WriteZRData(id, record);
  TDecompressor d(kWidth, kHeight, kWidth, kHeight);
  EXPECT_TRUE(d.Ready());
  EXPECT_EQ(d.Decompress(ScrambledSample(sample, gKeyText)), ICERR_OK);
  return d.Picture();
}

// The largest blue, green or red value inside a box of the picture.
int Brightest(const TPicture &APicture, int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom) {
  int r = 0;
  for (int32_t y = ATop; y < ABottom; ++y)
    for (int32_t x = ALeft; x < ARight; ++x)
      for (int c = 0; c < 3; ++c) r = std::max(r, int(APicture.Pixel(x, y)[c]));
  return r;
}

bool White(const uint8_t *APixel) { return APixel[0] >= 250 && APixel[1] >= 250 && APixel[2] >= 250; }

TEST_F(CodecRender, APlateCutOutShowsNothingThatAPrivacyZoneCovers) {
  TPlateAndLayerShown shown;
  // The cut-out's inside (its outline is grey): the picture's plate region without a zone, black with one over
  // the plate; the zone itself lies clear of the corner.
  const TPicture open = RenderFirstFrameWith({{kPlateID, PlateRecord()}});
  EXPECT_GT(Brightest(open, 228, 208, 316, 236), 16) << "the scene's background is grey at its darkest";
  const TPicture hidden = RenderFirstFrameWith({{kPrivacyID, PrivacyZone(150, 120, 300, 195)}, {kPlateID, PlateRecord()}});
  EXPECT_LE(Brightest(hidden, 228, 208, 316, 236), 2);
  // The plate's text box at the top centre is not under the zone and still shows.
  EXPECT_LE(MaxDifference(open, hidden, 0, 100), 0);
}

TEST_F(CodecRender, PrivacyZonesAreDrawnOverEveryOtherDetector) {
  TPlateAndLayerShown shown;
  // The zone's record comes first and the white layer after it: the zone still hides what the layer paints.
  const TPicture got = RenderFirstFrameWith({{kPrivacyID, PrivacyZone(40, 40, 120, 120)}, {kLayerID, WhiteLayerRecord()}});
  EXPECT_TRUE(White(got.Pixel(200, 200)));
  for (int32_t y = 44; y < 116; y += 8)
    for (int32_t x = 44; x < 116; x += 8) EXPECT_FALSE(White(got.Pixel(x, y))) << x << "," << y;
}

TEST_F(CodecRender, AFrameWhosePrivacyRecordCannotBeDrawnIsCoveredWhole) {
  TPlateAndLayerShown shown;
  // What a zone over the whole picture shows.
  const TPicture whole = RenderFirstFrameWith({{kPrivacyID, PrivacyZone(0, 0, kWidth, kHeight)}});
  EXPECT_GT(MaxDifference(whole, Recording("mpeg4").Pictures[0]), 16);
  ZRPtr<IZRData> version2 = PrivacyZone(40, 40, 120, 120);
  version2->ReadZRData("Data")->WriteInteger("Version", 0x00020000);
  ZRPtr<IZRData> damaged = PrivacyZone(40, 40, 120, 120);
  damaged->ReadZRData("Data")->ReadZRData("Zones")->ReadZRData(0)->ReadZRData("Masks")->ReadZRData(0)->ReadZRData(
      0)->WriteDouble("X", 1.5);
  const struct {
    const char *Name;
    ZRPtr<IZRData> Record;
  } cases[] = {{"version 2.0", version2}, {"a coordinate that is no Integer", damaged}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    // Neither the plate's cut-out and text, nor the white layer, nor the picture: the same as the whole zone.
    const TPicture got =
        RenderFirstFrameWith({{kPlateID, PlateRecord()}, {kLayerID, WhiteLayerRecord()}, {kPrivacyID, c.Record}});
    EXPECT_LE(MaxDifference(got, whole), 0);
  }
}

// ---- Software mode: an adapter without YUY2 surfaces --------------------------------------------------------

class CodecSoftware : public ::testing::Test {
protected:
  // The library is loaded afresh for each test, as on such an adapter.
  static void SetUpTestSuite() { setenv("KORVANE_D3D9_NO_YUY2", "1", 1); }
  static void TearDownTestSuite() { unsetenv("KORVANE_D3D9_NO_YUY2"); }
  void SetUp() override { ASSERT_TRUE(FHost->Loaded()); }
  std::unique_ptr<TCodecHost> FHost = std::make_unique<TCodecHost>();
};

TEST_F(CodecSoftware, ThePictureAndTheCaptionBoxAtTheBottomLeft) {
  const TRecording &rec = Recording("mpeg4");
  TDecompressor d(kWidth, kHeight, kWidth, kHeight, true);
  ASSERT_TRUE(d.Ready());
  FHost->SetCreateTrayIconOnLoad(false);
  for (int i = 0; i <= 5; ++i)
    ASSERT_EQ(d.Decompress(rec.Samples[i]), ICERR_OK);
  EXPECT_LE(MaxDifference(d.Picture(), rec.Pictures[5]), kLevels);
  EXPECT_EQ(FHost->GetCurrentImageWidth(0), -1) << "no render target in software mode";

  FHost->SetCreateTrayIconOnLoad(true);
  ASSERT_EQ(d.Decompress(rec.Samples[6]), ICERR_OK);
  EXPECT_EQ(FHost->GetCaption(0), "05/01/24 12:00:00\n\rDepot/Camera 1");
  const TPicture got = d.Picture();
  // The box: a dark grey frame around black, white text inside; the rest of the picture untouched.
  int32_t boxTop = kHeight, boxRight = 0;
  for (int32_t y = kHeight - 1; y >= 0 && got.Pixel(0, y)[0] == 64 && got.Pixel(0, y)[1] == 64; --y) boxTop = y;
  for (int32_t x = 0; x < kWidth && got.Pixel(x, kHeight - 1)[1] == 64; ++x) boxRight = x + 1;
  EXPECT_GE(kHeight - boxTop, 30) << "two lines";
  EXPECT_LT(kHeight - boxTop, 60);
  EXPECT_GT(boxRight, 80);
  EXPECT_LT(boxRight, kWidth);
  EXPECT_LE(MaxDifference(got, rec.Pictures[6], 0, boxTop), kLevels);
  int white = 0, black = 0;
  for (int32_t y = boxTop + 1; y < kHeight - 1; ++y)
    for (int32_t x = 1; x < boxRight - 1; ++x) {
      const uint8_t *p = got.Pixel(x, y);
      white += p[0] == 255 && p[1] == 255 && p[2] == 255;
      black += p[0] == 0 && p[1] == 0 && p[2] == 0;
    }
  EXPECT_GT(white, 100);
  EXPECT_GT(black, white);
  FHost->SetCreateTrayIconOnLoad(false);
}

// Software mode draws no overlays: with the tracker switched on the picture is still the plain one.
TEST_F(CodecSoftware, NoOverlaysAreDrawnWithTheTrackerSwitchedOn) {
  const TRecording &rec = Recording("h264");
  FHost->SetCreateTrayIconOnLoad(false);
  TTrackerSwitchedOn tracker(*gDir / "config");
  ASSERT_TRUE(tracker.Written);
  TDecompressor d(kWidth, kHeight, kWidth, kHeight);
  ASSERT_TRUE(d.Ready());
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(d.Decompress(rec.Samples[i]), ICERR_OK);
    EXPECT_EQ(TrackedMarkPixels(d.Picture()), 0) << "frame " << i;
    EXPECT_LE(MaxDifference(d.Picture(), rec.Pictures[i]), kLevels) << "frame " << i;
  }
  FHost->SetCreateTrayIconOnLoad(true);
}

// The software path cannot draw privacy masks, so from the first frame that brings them it shows nothing.
TEST_F(CodecSoftware, NothingIsDrawnOnceAFrameBringsPrivacyMasks) {
  const TRecording &rec = Recording("mpeg4");
  FHost->SetCreateTrayIconOnLoad(false);
  TDecompressor d(kWidth, kHeight, kWidth, kHeight);
  ASSERT_TRUE(d.Ready());
  ASSERT_EQ(d.Decompress(rec.Samples[0]), ICERR_OK);
  EXPECT_LE(MaxDifference(d.Picture(), rec.Pictures[0]), kLevels);

  ZRPtr<IZRData> masked = NewZRData();
  const std::vector<uint8_t> plain = Unscrambled(rec.Samples[1], gKeyText);
  masked->LoadFromBuffer(plain.data(), int32_t(plain.size()));
  ZRPtr<IZRData> record = masked->ReadZRData("MotionInfos")->WriteZRData("{260F0651-F471-4558-958D-349A9ACA2897}");
  record->WriteString("Class", "PrivacyMasks");
  record->WriteBoolean("Empty", false);
  record->WriteZRData("Data");
  for (const std::vector<uint8_t> &sample : {ScrambledSample(masked, gKeyText), rec.Samples[2], rec.Samples[10]}) {
    d.Fill(0x44);
    ASSERT_EQ(d.Decompress(sample), ICERR_OK);
    EXPECT_TRUE(d.Untouched(0x44));
  }
  FHost->SetCreateTrayIconOnLoad(true);
}

} // namespace

} // namespace codec_render_test
