#include <gtest/gtest.h>

#include "tests/video/VideoTestUtil.h"
#include "video/ZRCameraCommon.h"
#include "video/ZRRotateImage.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace rotate_test {
using namespace videotest;

namespace {

struct Sample {
  uint8_t Y0, U, Y1, V;
};

Sample SampleAt(const ZRPtr<IZRImage> &AImage, int32_t ARow, int32_t APixel) {
  const uint8_t *p = static_cast<uint8_t *>(AImage->GetPixelPtr(APixel, ARow));
  return Sample{p[0], p[1], p[2], p[3]};
}

uint8_t LumaAt(const ZRPtr<IZRImage> &AImage, int32_t ARow, int32_t AColumn) {
  return static_cast<uint8_t *>(AImage->GetPtrOfPixelRow(ARow))[2 * AColumn];
}

// Checks every pixel of a quarter turn against its source: luma by the turn, chroma from the first source row
// of the pair for even result rows and from the second for odd ones.
void ExpectTurned(const ZRPtr<IZRImage> &ASource, const ZRPtr<IZRImage> &AResult, TZRRotationType ARotation) {
  const int32_t h = ASource->GetHeight(), rw = AResult->GetWidth(), rh = AResult->GetHeight();
  for (int32_t r = 0; r < rh; ++r)
    for (int32_t c = 0; c < rw; ++c) {
      // The source pixel this result pixel shows.
      const int32_t sr = ARotation == rt90 ? h - 1 - c : c;
      const int32_t sc = ARotation == rt90 ? r : rh - 1 - r;
      ASSERT_EQ(LumaAt(AResult, r, c), LumaAt(ASource, sr, sc)) << r << "," << c;
    }
  for (int32_t r = 0; r < rh; ++r)
    for (int32_t k = 0; k < rw / 2; ++k) {
      // Result sample k of row r is made of the source row pair k at source column p.
      const int32_t sourceColumn = ARotation == rt90 ? r : rh - 1 - r;
      const int32_t pairRow = ARotation == rt90 ? h - 1 - (2 * k + ((sourceColumn % 2) ? 1 : 0)) : 2 * k + (sourceColumn % 2);
      const Sample s = SampleAt(ASource, pairRow, sourceColumn);
      const Sample out = SampleAt(AResult, r, 2 * k);
      ASSERT_EQ(out.U, s.U) << r << "," << k;
      ASSERT_EQ(out.V, s.V) << r << "," << k;
    }
}

struct TurnCase {
  int32_t W, H;
  int32_t ResultW, ResultH;
};

class Rotation : public ::testing::TestWithParam<TurnCase> {};

TEST_P(Rotation, EveryResultPixelComesFromItsSource) {
  const TurnCase c = GetParam();
  ZRPtr<IZRImage> source = PatternImage(zrpfYUY2, c.W, c.H, uint32_t(c.W + c.H));
  for (TZRRotationType rotation : {rt90, rt270}) {
    SCOPED_TRACE(int(rotation));
    ZRPtr<IZRImage> turned = RotateImage(source, rotation);
    ASSERT_NE(turned.Get(), source.Get());
    EXPECT_EQ(turned->GetRotateType(), rotation);
    EXPECT_EQ(source->GetRotateType(), rt0);
    ASSERT_EQ(turned->GetWidth(), c.ResultW);
    ASSERT_EQ(turned->GetHeight(), c.ResultH);
    ExpectTurned(source, turned, rotation);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Rotation,
                         ::testing::Values(TurnCase{704, 576, 576, 704},  // 16-row tiles
                                           TurnCase{720, 576, 576, 720},  // 8-row tiles
                                           TurnCase{48, 40, 40, 48},      // 8-row tiles
                                           TurnCase{56, 20, 16, 48},      // cut to 16-row tiles, three across
                                           TurnCase{82, 37, 32, 80}));    // odd sides cut to whole tiles

TEST(RotationRule, FirstResultRowIsTheFirstColumnReadUpwards) {
  ZRPtr<IZRImage> source = PatternImage(zrpfYUY2, 704, 576, 7);
  ZRPtr<IZRImage> turned = RotateImage(source, rt90);
  for (int32_t c = 0; c < 576; ++c) ASSERT_EQ(LumaAt(turned, 0, c), LumaAt(source, 575 - c, 0));
}

TEST(RotationRule, HalfTurnsAndOtherPicturesComeBackUnchanged) {
  ZRPtr<IZRImage> source = PatternImage(zrpfYUY2, 64, 32);
  for (TZRRotationType rotation : {rt0, rt180}) {
    ZRPtr<IZRImage> same = RotateImage(source, rotation);
    EXPECT_EQ(same.Get(), source.Get());
    EXPECT_EQ(same->GetRotateType(), rt0);
  }
  // Smaller than one tile, and not YUY2: nothing to turn.
  ZRPtr<IZRImage> tiny = PatternImage(zrpfYUY2, 24, 6);
  EXPECT_EQ(RotateImage(tiny, rt90).Get(), tiny.Get());
  ZRPtr<IZRImage> bgrx = PatternImage(zrpfBGRX, 64, 32);
  EXPECT_EQ(RotateImage(bgrx, rt90).Get(), bgrx.Get());
}

// ---- Display settings ----------------------------------------------------------------------------------------

TEST(CameraDisplaySettings, FrameRecordForm) {
  TZRCameraDisplaySettings settings;
  settings.FRotationType = rt90;
  settings.LoadFromVideoFrame(NewZRData());
  EXPECT_EQ(settings.FRotationType, rt0);

  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("RotationType", "rt270");
  settings.LoadFromVideoFrame(record);
  EXPECT_EQ(settings.FRotationType, rt270);
  record->WriteString("RotationType", "rt45");
  settings.LoadFromVideoFrame(record);
  EXPECT_EQ(settings.FRotationType, rt0) << "a name that is no rotation";

  for (TZRRotationType r : {rt0, rt90, rt180, rt270}) {
    settings.FRotationType = r;
    ZRPtr<IZRData> saved = settings.SaveToVideoFrame();
    EXPECT_EQ(saved.Get(), settings.SaveToVideoFrame().Get()) << "one shared container per rotation";
    EXPECT_EQ(saved->ReadString("RotationType", ""), GetEnumNameIfValid(EnumTypeInfo<TZRRotationType>(), r));
    TZRCameraDisplaySettings loaded;
    loaded.LoadFromVideoFrame(saved);
    EXPECT_EQ(loaded.FRotationType, r);
  }
}

TEST(CameraDisplaySettings, SettingsForm) {
  TZRCameraDisplaySettings settings;
  for (TZRRotationType r : {rt0, rt90, rt180, rt270}) {
    settings.FRotationType = r;
    ZRPtr<IZRData> saved = settings.SaveToZRData();
    EXPECT_EQ(saved.Get(), settings.SaveToZRData().Get());
    EXPECT_TRUE(saved->Exists("Rotation"));
    TZRCameraDisplaySettings loaded;
    loaded.LoadFromZRData(saved);
    EXPECT_EQ(loaded.FRotationType, r);
  }
  // Reading a missing nested container adds an empty one.
  ZRPtr<IZRData> bare = NewZRData();
  settings.LoadFromZRData(bare);
  EXPECT_EQ(settings.FRotationType, rt0);
  EXPECT_TRUE(bare->Exists("Rotation"));
  // Init puts a turned picture back to no rotation.
  settings.FRotationType = rt90;
  settings.Init();
  EXPECT_EQ(settings.FRotationType, rt0);
}

} // namespace

} // namespace rotate_test
