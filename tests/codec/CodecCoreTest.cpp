// The codec library's code linked into the test program: scrambling, the sample parse, the size and zoom
// arithmetic, and the registry with its runner thread driven through the driver entry in this process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include "analytics/ZRAnalyticsUnits.h"
#include "analytics/ZRMotionInfo.h"
#include "codec/ZRCodecDriver.h"
#include "codec/ZRInstanceMgr.h"
#include "codec/ui/ZRCodecConfigureForm.h"
#include "display/ZRClientOEMHandler.h"
#include "display/ZRDirectX.h"
#include "display/ZRDirectXTextures.h"
#include "display/ZRVCLImageLink.h"
#include "platform/d3d9/D3D9Pool.h"
#include "platform/d3d9/D3D9Scene.h"
#include "platform/vcl/Forms.h"
#include "platform/win/DebugOutput.h"
#include "platform/win/Messages.h"
#include "platform/win/SysInfo.h"
#include "platform/win/SysUtils.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "runtime/ZRKeys.h"
#include "runtime/ZRSysUtilsEnv.h"
#include "tests/AllocFailure.h"
#include "tests/TestSupport.h"
#include "tests/XvfbServer.h"
#include "tests/codec/CodecTestUtil.h"
#include "tests/overlay/FigureTestUtil.h"
#include "video/ZRVideoCodec.h"
#include "video/ZRVideoUnits.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace codec_core_test {
using namespace codectest;
using test_support::TDebugLog;

namespace {

std::string gKeyText;

// One key folder and one library start for the whole program, as a loaded library has.
class CodecEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    FDir = std::make_unique<TTempDir>();
    gKeyText = NewStreamKeyText();
    WriteFile(*FDir / "keys/StreamKey.txt", gKeyText);
    setenv("KORVANE_KEY_DIR", (*FDir / "keys").c_str(), 1);
    setenv("KORVANE_SYSTEM_DIR", (*FDir / "system").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (*FDir / "config").c_str(), 1);
    FixCaptionZoneAndLocale();
    CodecLibraryStart(CodecQtUI());
    ASSERT_TRUE(CodecLibraryStarted());
  }
  void TearDown() override {
    CodecLibraryFinish();
    FDir.reset();
  }

private:
  std::unique_ptr<TTempDir> FDir;
};
const auto *gEnvironment = ::testing::AddGlobalTestEnvironment(new CodecEnvironment);

LRESULT Send(DWORD_PTR AId, UINT AMsg, LPARAM A1 = 0, LPARAM A2 = 0) {
  return CodecDriverProc(AId, nullptr, AMsg, A1, A2);
}

DWORD_PTR OpenInstance(UINT AMode) {
  ICOPEN open{sizeof(ICOPEN), ICTYPE_VIDEO, mmioFOURCC('K', 'R', 'V', '1'), ICVERSION, AMode, 0, nullptr, nullptr, 0};
  return static_cast<DWORD_PTR>(Send(0, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&open)));
}

// A 64 x 48 H.264 frame written into a sample tree: the frame header the decoders recognise, then APayload bytes
// of AFill.
void WriteH264Frame(const ZRPtr<IZRData> &ATree, size_t APayload, uint8_t AFill) {
  std::vector<uint8_t> frame(16 + APayload, AFill);
  std::memcpy(frame.data(), "FRM\x01", 4);
  const uint32_t code = 0x8002, size = (48u << 16) | 64u;
  std::memcpy(frame.data() + 4, &code, 4);
  std::memcpy(frame.data() + 8, &size, 4);
  ZRPtr<IZRMem> mem = NewZRMem();
  CopyToZRMem(mem, frame.data(), int32_t(frame.size()));
  ATree->WriteZRMem("Frame", mem);
}

// An instance opened for decompressing 64 x 48 samples into 32-bit pictures of AOutWidth x AOutHeight (Began:
// what the begin message answered), closed with the object.
struct TDecompressSession {
  DWORD_PTR ID = 0;
  LRESULT Began = -1;
  TZRCodecInstanceRef Instance;
  BITMAPINFOHEADER In{40, 64, 48, 1, 32, mmioFOURCC('K', 'R', 'V', '1')};
  BITMAPINFOHEADER Out;
  std::vector<uint8_t> Buffer;
  explicit TDecompressSession(LONG AOutWidth = 64, LONG AOutHeight = 48)
      : Out{40, AOutWidth, AOutHeight, 1, 32, BI_RGB}, Buffer(size_t(AOutWidth) * size_t(AOutHeight) * 4, 0) {
    ID = OpenInstance(ICMODE_DECOMPRESS);
    Began = Send(ID, ICM_DECOMPRESS_BEGIN, reinterpret_cast<LPARAM>(&In), reinterpret_cast<LPARAM>(&Out));
    if (Began == 0) Instance = InstanceMgr()->GetInstanceByID(ID);
  }
  ~TDecompressSession() {
    Instance.Reset();
    Send(ID, DRV_CLOSE);
  }
  // The sample handed to the instance itself, as a decoding thread of the host hands it.
  LRESULT Decompress(const std::vector<uint8_t> &ASample, DWORD AFlags = 0) {
    In.biSizeImage = static_cast<DWORD>(ASample.size());
    ICDECOMPRESS d{AFlags, &In, const_cast<uint8_t *>(ASample.data()), &Out, Buffer.data(), 0};
    return Instance->DoDecompress(d);
  }
  // The sample sent as the driver's decompress message.
  LRESULT SendDecompress(const std::vector<uint8_t> &ASample) {
    In.biSizeImage = static_cast<DWORD>(ASample.size());
    ICDECOMPRESS d{0, &In, const_cast<uint8_t *>(ASample.data()), &Out, Buffer.data(), 0};
    return Send(ID, ICM_DECOMPRESS, reinterpret_cast<LPARAM>(&d), sizeof d);
  }
};

// ---- Samples ------------------------------------------------------------------------------------------------

TEST(CodecSample, ScramblingIsItsOwnInverseAndStartsAfreshForEverySample) {
  const std::vector<uint8_t> payload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  std::vector<uint8_t> a = payload, b = payload;
  ScrambleSample(a.data(), static_cast<uint32_t>(a.size()));
  ScrambleSample(b.data(), static_cast<uint32_t>(b.size()));
  EXPECT_NE(a, payload);
  // The same keystream bytes for every sample.
  EXPECT_EQ(a, b);
  // A writer with the same key text reads it back.
  EXPECT_EQ(Unscrambled(a, gKeyText), payload);
  ScrambleSample(a.data(), static_cast<uint32_t>(a.size()));
  EXPECT_EQ(a, payload);
}

TEST(CodecSample, ASampleShorterThanSixteenBytesOnlyMovesTheImageTime) {
  TZRCodecInstance instance(ICMODE_DECOMPRESS);
  // One unnamed time item: 15 bytes, an empty sample that stands for its moment.
  ZRPtr<IZRData> empty = NewZRData();
  empty->AddUTCTime(13000000000000);
  ASSERT_EQ(empty->GetStreamSize(), 15);
  auto sample = ScrambledSample(empty, gKeyText);
  auto r = instance.ParseFramePayload(sample.data(), static_cast<uint32_t>(sample.size()));
  EXPECT_TRUE(r.Empty);
  EXPECT_EQ(instance.ImageTime(), 13000000000000);

  // Sixteen bytes are a full sample: its time is "ImageTime", absent here, and the names take their
  // defaults.
  ZRPtr<IZRData> full = NewZRData();
  full->WriteUTCTime("X", 14000000000000);
  ASSERT_EQ(full->GetStreamSize(), 16);
  sample = ScrambledSample(full, gKeyText);
  r = instance.ParseFramePayload(sample.data(), static_cast<uint32_t>(sample.size()));
  EXPECT_FALSE(r.Empty);
  EXPECT_EQ(instance.ImageTime(), 0);
  EXPECT_EQ(instance.SiteName(), "Unknown site");
  EXPECT_EQ(instance.CameraName(), "Unknown camera");

  // Three bytes that do not read as a tree: empty, and the time stays.
  std::vector<uint8_t> none(3, 0);
  r = instance.ParseFramePayload(none.data(), 3);
  EXPECT_TRUE(r.Empty);
  EXPECT_EQ(instance.ImageTime(), 0);
}

// A sample that cannot be read to its end (a detector record under a name that is no ID) raises and leaves the
// instance with the time, names and frames of the last sample read: its caption never names a frame not shown.
TEST(CodecSample, ASampleThatCannotBeReadLeavesTheTimeNamesAndFramesOfTheLastOne) {
  TZRCodecInstance instance(ICMODE_DECOMPRESS);
  const auto good = ScrambledSample(SampleTree(13100000000000, "North", "Gate 2", true), gKeyText);
  instance.ParseFramePayload(good.data(), static_cast<uint32_t>(good.size()));
  const ZRPtr<IZRVideoFrame> last = instance.LastFrame();
  ZRPtr<IZRData> bad = SampleTree(13100000000040, "South", "Gate 9", true);
  bad->WriteZRData("Layers"); // a frame, without a picture
  bad->WriteZRData("MotionInfos")->WriteZRData("{9382B5E9-7672-4720-A4G9-27ECE8992E27}")->WriteString("Class", "Tracker");
  const auto damaged = ScrambledSample(bad, gKeyText);
  EXPECT_ANY_THROW(instance.ParseFramePayload(damaged.data(), static_cast<uint32_t>(damaged.size())));
  EXPECT_EQ(instance.ImageTime(), 13100000000000);
  EXPECT_EQ(instance.SiteName(), "North");
  EXPECT_EQ(instance.CameraName(), "Gate 2");
  EXPECT_EQ(instance.LastFrame().Get(), last.Get());
}

TEST(CodecSample, AFullSampleGivesTimeNamesAndKeyFrameAndTheKeyFrameOnlyModeFollowsKeyFrames) {
  TZRCodecInstance instance(ICMODE_DECOMPRESS);
  auto key = ScrambledSample(SampleTree(13100000000000, "North", "Gate 2", true), gKeyText);
  SetDecompressKeyFrameOnlyValue(true);
  auto r = instance.ParseFramePayload(key.data(), static_cast<uint32_t>(key.size()));
  EXPECT_TRUE(r.KeyFrame);
  EXPECT_EQ(instance.ImageTime(), 13100000000000);
  EXPECT_EQ(instance.SiteName(), "North");
  EXPECT_EQ(instance.CameraName(), "Gate 2");
  EXPECT_TRUE(instance.DecompressKeyFrameOnly());
  // A change of the switch acts at the next key frame, not before.
  SetDecompressKeyFrameOnlyValue(false);
  auto delta = ScrambledSample(SampleTree(13100000000040, "North", "Gate 2", false), gKeyText);
  instance.ParseFramePayload(delta.data(), static_cast<uint32_t>(delta.size()));
  EXPECT_TRUE(instance.DecompressKeyFrameOnly());
  // A key frame among the frames to decode first counts as well.
  ZRPtr<IZRData> withChain = SampleTree(13100000000080, "North", "Gate 2", false);
  withChain->WriteZRData("FramesForDecode")->AddZRData()->WriteBoolean("KeyFrame", true);
  auto chained = ScrambledSample(withChain, gKeyText);
  instance.ParseFramePayload(chained.data(), static_cast<uint32_t>(chained.size()));
  EXPECT_FALSE(instance.DecompressKeyFrameOnly());
}

// A sample that carries its key frame ("KeyFrameData") and names the time of the last frame as its reference
// ("ReferenceFrameTime") builds on that last frame; naming another time, it builds on the key frame it carries.
TEST(CodecSample, ASampleBuildsOnTheLastFrameWhenItNamesItsTime) {
  const TUTCTime t = kSummerFrameTime;
  const auto tree = [](TUTCTime ATime, bool AKey) {
    ZRPtr<IZRData> r = SampleTree(ATime, "Yard", "East", AKey);
    r->WriteBoolean("ReferenceFrame", true);
    WriteH264Frame(r, 8, 1);
    return r;
  };
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "the last frame's time" : "another time");
    TZRCodecInstance instance(ICMODE_DECOMPRESS);
    const auto parse = [&instance](const ZRPtr<IZRData> &ATree) {
      const std::vector<uint8_t> sample = ScrambledSample(ATree, gKeyText);
      return instance.ParseFramePayload(sample.data(), static_cast<uint32_t>(sample.size())).Frame;
    };
    ASSERT_TRUE(parse(tree(t, true)));
    const ZRPtr<IZRVideoFrame> last = parse(tree(t + 40, false));
    ASSERT_TRUE(last);
    ZRPtr<IZRData> sample = tree(t + 80, false);
    sample->WriteZRData("KeyFrameData", tree(t + 1000, true));
    sample->WriteUTCTime("ReferenceFrameTime", named ? t + 40 : t);
    const ZRPtr<IZRVideoFrame> frame = parse(sample);
    ASSERT_TRUE(frame && frame->GetReferenceFrame());
    EXPECT_EQ(frame->GetReferenceFrame().Get() == last.Get(), named);
    EXPECT_EQ(frame->GetReferenceFrame()->GetImageTime(), named ? t + 40 : t + 1000);
  }
}

TEST(CodecSample, ADamagedSampleParsesToAnEmptyNonKeyFrameAndKeepsTheTime) {
  TDebugLog debug;
  TZRCodecInstance instance(ICMODE_DECOMPRESS);
  auto good = ScrambledSample(SampleTree(kSummerFrameTime, "A", "B", true), gKeyText);
  ASSERT_FALSE(instance.ParseFramePayload(good.data(), static_cast<uint32_t>(good.size())).Empty);
  ASSERT_EQ(instance.ImageTime(), kSummerFrameTime);
  // Noise as the reader sees it after unscrambling: its first item claims far more bytes than follow.
  std::vector<uint8_t> noise(300);
  for (size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<uint8_t>(i * 37 + 11);
  const std::vector<uint8_t> scrambledNoise = Unscrambled(noise, gKeyText);
  struct Case {
    const char *What;
    const uint8_t *Data;
    size_t Size;
  } cases[] = {
      {"5 bytes of a sample", good.data(), 5},
      {"half a sample", good.data(), good.size() / 2},
      {"a sample without its last byte", good.data(), good.size() - 1},
      {"noise", scrambledNoise.data(), scrambledNoise.size()},
  };
  for (const Case &c : cases) {
    TZRCodecInstance::TParseResult r;
    ASSERT_NO_THROW(r = instance.ParseFramePayload(c.Data, static_cast<uint32_t>(c.Size))) << c.What;
    EXPECT_TRUE(r.Empty) << c.What;
    EXPECT_FALSE(r.KeyFrame) << c.What;
    ASSERT_TRUE(r.Tree) << c.What;
    EXPECT_EQ(r.Tree->GetCount(), 0) << c.What; // a failed read keeps nothing of what it met
    EXPECT_EQ(instance.ImageTime(), kSummerFrameTime) << c.What;
    EXPECT_EQ(instance.SiteName(), "A") << c.What;
    EXPECT_EQ(instance.CameraName(), "B") << c.What;
  }
  EXPECT_EQ(debug.Matching("Exception in CreateZRDataFromStream()").size(), std::size(cases));
  EXPECT_EQ(debug.Matching("[EMPTY] Time = " + std::to_string(kSummerFrameTime)).size(), std::size(cases));
}

// A locale whose short date picture is the given text (and whose date separator is its first non-letter),
// and whose long time picture and day-half designators are those given (none when nil).
const char16_t *gFakeShortDate = nullptr;
const char16_t *gFakeTimeFormat = nullptr;
const char16_t *gFakeAM = nullptr, *gFakePM = nullptr;
std::optional<std::u16string> FakeShortDateLocale(LCTYPE AType) {
  auto opt = [](const char16_t *s) { return s ? std::optional<std::u16string>(s) : std::nullopt; };
  if (AType == LOCALE_SSHORTDATE) return opt(gFakeShortDate);
  if (AType == LOCALE_SDATE) return std::u16string(u"/");
  if (AType == LOCALE_STIMEFORMAT) return opt(gFakeTimeFormat);
  if (AType == LOCALE_S1159) return opt(gFakeAM);
  if (AType == LOCALE_S2359) return opt(gFakePM);
  return std::nullopt;
}

// The locale the test's environment gives back in place, also when an assertion fails.
class CaptionLocale : public ::testing::Test {
protected:
  void SetUp() override { FSeparator = FormatSettings().DateSeparator; }
  void TearDown() override {
    SetLocaleInfoSourceForTesting(nullptr);
    InitLocaleDateFormats();
    InitLocaleTimeFormat();
    FormatSettings().DateSeparator = FSeparator;
    gFakeShortDate = gFakeTimeFormat = gFakeAM = gFakePM = nullptr;
  }
  char FSeparator = '/';
};

TEST_F(CaptionLocale, TheCaptionIsTheLocalDateInTheLocalesOrderThenTimeSiteAndCamera) {
  // In the fixed zone and the C locale (month first, 24-hour time); a line feed and a carriage return part the
  // lines.
  EXPECT_EQ(FormatFrameLabel(kSummerFrameTime, "Site", "Cam"), "06/18/22 06:26:40\n\rSite/Cam");
  EXPECT_EQ(FormatFrameLabel(kWinterFrameTime, "Yard", "East 2"), "01/06/23 00:30:15\n\rYard/East 2");
  // The other two orders a locale can give; the separator is always "/".
  struct Case {
    const char16_t *ShortDate;
    const char *Summer, *Winter;
  } cases[] = {
      {u"dd.MM.yyyy", "18/06/22 06:26:40\n\rS/C", "06/01/23 00:30:15\n\rS/C"},
      {u"yyyy-MM-dd", "22/06/18 06:26:40\n\rS/C", "23/01/06 00:30:15\n\rS/C"},
      {u"M/d/yyyy", "06/18/22 06:26:40\n\rS/C", "01/06/23 00:30:15\n\rS/C"},
  };
  SetLocaleInfoSourceForTesting(FakeShortDateLocale);
  for (const Case &c : cases) {
    gFakeShortDate = c.ShortDate;
    InitLocaleDateFormats();
    EXPECT_EQ(FormatFrameLabel(kSummerFrameTime, "S", "C"), c.Summer);
    EXPECT_EQ(FormatFrameLabel(kWinterFrameTime, "S", "C"), c.Winter);
  }
  SetLocaleInfoSourceForTesting(nullptr);
  InitLocaleDateFormats();
  FormatSettings().DateSeparator = FSeparator;
  EXPECT_EQ(FormatFrameLabel(kSummerFrameTime, "S", "C"), "06/18/22 06:26:40\n\rS/C");
}

// The time is written in the locale's long time format: a 12-hour clock with the locale's designators (midnight
// is 12 AM), other separators, quoted text; the date keeps its own "/" form.
TEST_F(CaptionLocale, TheTimeIsInTheLocalesLongTimeFormat) {
  constexpr TUTCTime kSummerAfternoon = kSummerFrameTime + 8 * 3600 * 1000; // 14:26:40 summer time
  struct Case {
    const char16_t *TimeFormat, *AM, *PM;
    const char *Summer, *Winter, *Afternoon;
  } cases[] = {
      // What the environment's locale gives for "%r" = "%I:%M:%S %p" (U.S. English).
      {u"hh:mm:ss tt", u"AM", u"PM", "06:26:40 AM", "12:30:15 AM", "02:26:40 PM"},
      {u"h:mm:ss tt", u"a.m.", u"p.m.", "6:26:40 a.m.", "12:30:15 a.m.", "2:26:40 p.m."},
      {u"HH.mm.ss", u"", u"", "06.26.40", "00.30.15", "14.26.40"},
      {u"tt h'h'mm", u"AM", u"PM", "AM 6h26", "AM 12h30", "PM 2h26"},
      {u"H:m:s t", u"AM", u"PM", "6:26:40 A", "0:30:15 A", "14:26:40 P"},
  };
  SetLocaleInfoSourceForTesting(FakeShortDateLocale);
  gFakeShortDate = u"M/d/yyyy";
  InitLocaleDateFormats();
  for (const Case &c : cases) {
    gFakeTimeFormat = c.TimeFormat;
    gFakeAM = c.AM;
    gFakePM = c.PM;
    InitLocaleTimeFormat();
    EXPECT_EQ(FormatFrameLabel(kSummerFrameTime, "S", "C"), std::string("06/18/22 ") + c.Summer + "\n\rS/C");
    EXPECT_EQ(FormatFrameLabel(kWinterFrameTime, "S", "C"), std::string("01/06/23 ") + c.Winter + "\n\rS/C");
    EXPECT_EQ(FormatFrameLabel(kSummerAfternoon, "S", "C"), std::string("06/18/22 ") + c.Afternoon + "\n\rS/C");
  }
  // A locale that gives no time format keeps the one read before.
  gFakeTimeFormat = nullptr;
  InitLocaleTimeFormat();
  EXPECT_EQ(FormatFrameLabel(kSummerFrameTime, "S", "C"), "06/18/22 6:26:40 A\n\rS/C");
  // The environment's C locale again: 24 hours with leading zeros.
  SetLocaleInfoSourceForTesting(nullptr);
  InitLocaleTimeFormat();
  EXPECT_EQ(GetLongTimeFormat(), "HH:mm:ss");
  EXPECT_EQ(FormatFrameLabel(kSummerAfternoon, "S", "C"), "06/18/22 14:26:40\n\rS/C");
}

// The software path's caption bitmap: the caption's LF CR is one line break, and neither character is drawn or
// takes room: each line's text is what the line drawn alone shows.
TEST(CodecSample, TheSoftwareCaptionHasOneTextRowALineAndNothingForTheBreak) {
  const std::string first = "06/18/22 06:26:40", second = "Yard/Entrance north, gate 2";
  TBitmap probe(1, 1, pf32bit);
  TCanvas &canvas = probe.Canvas();
  canvas.Font.SetName("Arial");
  canvas.Font.SetSize(12);
  canvas.Font.SetStyle(fsBold);
  const SIZE e1 = canvas.TextExtent(first), e2 = canvas.TextExtent(second);
  ASSERT_GT(e2.cx, e1.cx) << "the second line is the wider one, so that room taken by the break would show";
  for (const std::string &label : {first + "\n\r" + second, first + "\r\n" + second}) {
    SCOPED_TRACE(testing::PrintToString(label));
    const std::unique_ptr<TBitmap> bitmap = TZRCodecInstance::DrawLabelBitmap(label);
    ASSERT_EQ(bitmap->Height(), e1.cy + e2.cy + 4) << "two text rows and the 2-pixel margins";
    ASSERT_EQ(bitmap->Width(), e2.cx + 4);
    const std::unique_ptr<TBitmap> alone1 = TZRCodecInstance::DrawLabelBitmap(first);
    const std::unique_ptr<TBitmap> alone2 = TZRCodecInstance::DrawLabelBitmap(second);
    // The text rows of each line against those of the line drawn alone, inside the border (the first line up to
    // its own box's right border): the first row that differs, or -1.
    auto firstDifferentRow = [&](TBitmap &AAlone, int ATop, int ARows, int AWidth) {
      for (int y = 0; y < ARows; ++y)
        if (std::memcmp(static_cast<uint8_t *>(bitmap->ScanLine(ATop + y)) + 4,
                        static_cast<uint8_t *>(AAlone.ScanLine(2 + y)) + 4, size_t(AWidth) * 4) != 0)
          return y;
      return -1;
    };
    EXPECT_EQ(firstDifferentRow(*alone1, 2, e1.cy, e1.cx + 2), -1) << "first line";
    EXPECT_EQ(firstDifferentRow(*alone2, 2 + e1.cy, e2.cy, e2.cx + 2), -1) << "second line";
  }
}

// A site name far longer than a 64 x 48 picture is wide: the software caption is the one of the name cut at
// the picture's width, measured no further (the whole name would make a bitmap thousands of pixels wide).
TEST(CodecSample, TheSoftwareCaptionOfALongNameIsThatOfTheNameCutToThePicture) {
  const std::string date = "06/18/22 06:26:40\n\r";
  const std::unique_ptr<TBitmap> cut = TZRCodecInstance::DrawLabelBitmap(date + std::string(64, 'W'), 64, 48);
  const std::unique_ptr<TBitmap> whole =
      TZRCodecInstance::DrawLabelBitmap(date + std::string(20000, 'W') + "/East", 64, 48);
  ASSERT_EQ(whole->Width(), cut->Width());
  ASSERT_EQ(whole->Height(), cut->Height());
  for (int y = 0; y < cut->Height(); ++y)
    ASSERT_EQ(std::memcmp(whole->ScanLine(y), cut->ScanLine(y), size_t(cut->Width()) * 4), 0) << y;
}

// ---- Sizes and zoom -----------------------------------------------------------------------------------------

TEST(CodecFormats, APictureLargerThanTheScreenIsFittedAndRoundedDownToMultiplesOf32) {
  struct Case {
    int32_t W, H, SW, SH, OutW, OutH;
  } cases[] = {
      {3840, 2160, 1920, 1080, 1920, 1056}, // 1080 rounds down to 1056
      {2592, 1944, 1920, 1080, 1440, 1056}, // the fitted 1440 x 1080 loses its height's odd part
      {1280, 720, 1920, 1080, 1280, 720},   // fits: unchanged, not rounded
      {1920, 1080, 1920, 1080, 1920, 1080},
      {1000, 3000, 1920, 1080, 352, 1056}, // taller than the screen: fitted by height
      // The scale is a single-precision value and the products are not: 153 x 1080/1296 is just below
      // 127.5 and rounds to 127 (not 128), which leaves 96 after the rounding down; likewise 792 x 1408.
      {153, 1296, 1920, 1080, 96, 1056},
      {792, 1408, 1920, 1080, 576, 1056},
  };
  for (const Case &c : cases) {
    int32_t w, h;
    FitPictureToScreen(c.W, c.H, c.SW, c.SH, w, h);
    EXPECT_EQ(w, c.OutW) << c.W << "x" << c.H;
    EXPECT_EQ(h, c.OutH) << c.W << "x" << c.H;
  }
}

// The screen a picture is fitted to is the primary monitor of the screen, wherever it lies among the
// monitors; without a display (and without injected monitors) it is the screen's 1920 x 1080 default.
TEST(CodecFormats, TheDecompressFormatFollowsThePrimaryMonitorOfTheScreen) {
  xvfb::TDisplayVariable noDisplay("");
  auto monitor = [](int32_t ALeft, int32_t AWidth, int32_t AHeight, bool APrimary) {
    TMonitor m;
    m.BoundsRect = Rect(ALeft, 0, ALeft + AWidth, AHeight);
    m.Primary = APrimary;
    return m;
  };
  struct Case {
    std::vector<TMonitor> Monitors;
    int32_t W, H, OutW, OutH;
  } cases[] = {
      {{monitor(0, 1280, 720, true)}, 1920, 1080, 1280, 704}, // 720 rounds down to 704
      {{monitor(0, 2560, 1440, false), monitor(2560, 1024, 768, true)}, 1920, 1080, 1024, 576},
      {{monitor(0, 3840, 2160, true)}, 1920, 1080, 1920, 1080}, // fits: unchanged
      {{}, 3840, 2160, 1920, 1056},                             // the default screen
  };
  for (const Case &c : cases) {
    SetDisplayMonitorsForTesting(c.Monitors);
    BITMAPINFOHEADER in{40, c.W, c.H, 1, 32, mmioFOURCC('K', 'R', 'V', '1'), 0};
    BITMAPINFOHEADER out{};
    ASSERT_EQ(GetDecompressFormat(&in, &out), ICERR_OK);
    EXPECT_EQ(out.biWidth, c.OutW) << c.Monitors.size() << " monitors";
    EXPECT_EQ(out.biHeight, c.OutH) << c.Monitors.size() << " monitors";
  }
  SetDisplayMonitorsForTesting({});
}

TEST(CodecFormats, GetCompressSizeIsComputedIn64Bits) {
  BITMAPINFOHEADER in{};
  in.biWidth = 65536;
  in.biHeight = -65536; // a top-down picture counts by its absolute height
  in.biBitCount = 32;
  EXPECT_EQ(GetCompressSize(&in), int64_t(65536) * 65536 * 4 * 4);
  BITMAPINFOHEADER out{};
  // Larger than any 32-bit size: refused rather than wrapped to a small buffer.
  EXPECT_EQ(GetCompressFormat(&in, &out), ICERR_BADFORMAT);
  EXPECT_EQ(HandleCompressMessage(nullptr, ICM_COMPRESS_GET_SIZE, reinterpret_cast<LPARAM>(&in), 0),
            ICERR_BADFORMAT);
  in.biWidth = 640;
  in.biHeight = -480;
  EXPECT_EQ(HandleCompressMessage(nullptr, ICM_COMPRESS_GET_SIZE, reinterpret_cast<LPARAM>(&in), 0),
            640 * 480 * 4 * 4);
  // Sizes whose product runs past 64 bits: the largest size, refused as any past 32 bits.
  in.biWidth = std::numeric_limits<int32_t>::min();
  in.biHeight = std::numeric_limits<int32_t>::min();
  in.biBitCount = 64;
  EXPECT_EQ(GetCompressSize(&in), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(GetCompressFormat(&in, &out), ICERR_BADFORMAT);
}

TEST(CodecZoom, AZoomRectangleIsCappedToTheUnitSizeAndMovedBackIntoTheUnitSquare) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char *What;
    float L, T, R, B;
    bool Taken;
    float OutL, OutT, OutR, OutB;
  } cases[] = {
      {"past the right edge", 0.8f, 0.1f, 1.3f, 0.6f, true, 0.5f, 0.1f, 1.0f, 0.6f},
      {"past the left and top edges", -0.1f, -0.2f, 0.4f, 0.3f, true, 0.0f, 0.0f, 0.5f, 0.5f},
      {"inside", 0.2f, 0.2f, 0.7f, 0.7f, true, 0.2f, 0.2f, 0.7f, 0.7f},
      // Wider than the picture: capped to its width first, so the whole width shows and nothing outside.
      {"wider than the square", -0.2f, 0.0f, 1.3f, 1.0f, true, 0.0f, 0.0f, 1.0f, 1.0f},
      {"taller than the square", 0.1f, 0.5f, 0.3f, 2.5f, true, 0.1f, 0.0f, 0.3f, 1.0f},
      {"no width", 0.3f, 0.3f, 0.3f, 0.6f, false, 0, 0, 0, 0},
      {"negative height", 0.1f, 0.6f, 0.5f, 0.2f, false, 0, 0, 0, 0},
      {"a NaN edge", nan, 0.1f, 0.5f, 0.6f, false, 0, 0, 0, 0},
      {"an infinite edge", 0.1f, 0.1f, inf, 0.6f, false, 0, 0, 0, 0},
      // Edges so far out that adding the picture's width to one changes nothing: still the whole picture.
      {"edges at +-1e30", -1e30f, -1e30f, 1e30f, 1e30f, true, 0.0f, 0.0f, 1.0f, 1.0f},
      {"far to the right and below", 1e30f, 3e38f, 2e30f, 3.4e38f, true, 0.0f, 0.0f, 1.0f, 1.0f},
      {"far to the left, narrow", -1e6f, 0.2f, -1e6f + 0.25f, 0.4f, true, 0.0f, 0.2f, 0.25f, 0.4f},
  };
  for (const Case &c : cases) {
    TZRDXRect r(c.L, c.T, c.R, c.B);
    ASSERT_EQ(ClampZoomRect(r), c.Taken) << c.What;
    if (!c.Taken) continue;
    EXPECT_NEAR(r.FLeft, c.OutL, 1e-6) << c.What;
    EXPECT_NEAR(r.FTop, c.OutT, 1e-6) << c.What;
    EXPECT_NEAR(r.FRight, c.OutR, 1e-6) << c.What;
    EXPECT_NEAR(r.FBottom, c.OutB, 1e-6) << c.What;
    EXPECT_NEAR(r.FCenter.x, (c.OutL + c.OutR) / 2, 1e-6) << c.What;
  }
}

// A render target of no width (the picture's size was 0, so none could be made) has no picture to zoom: the
// factor is 1.0, never a division by 0.
TEST(CodecZoom, ARenderTargetOfNoWidthAnswersOne) {
  TZRCodecInstance instance(ICMODE_DECOMPRESS);
  instance.CreateRenderSurface(32, 0, 48);
  instance.EnableZoomMode();
  for (const RECT client : {RECT{0, 0, 640, 480}, RECT{0, 0, 0, 0}}) {
    EXPECT_EQ(instance.SetZoomRect(TZRDXRect(0.2f, 0.2f, 0.6f, 0.6f), client), 1.0);
  }
  instance.DestroyRenderSurface();
}

TEST(CodecFiles, TheDataFilePrefixIsTheNameBeforeVideoCodec) {
  EXPECT_EQ(CodecFileNamePrefix("KorvaneVideoCodec.so"), "Korvane");
  EXPECT_EQ(CodecFileNamePrefix("AcmeVideoCodecVideoCodec.so"), "Acme");
  EXPECT_EQ(CodecFileNamePrefix("Other.so"), "");
  EXPECT_EQ(CodecFileNamePrefix("videocodec.so"), ""); // compared exactly
}

// ---- Registry and runner thread -----------------------------------------------------------------------------

class CodecRegistry : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(Send(0, DRV_LOAD), 1); }
  void TearDown() override {
    EXPECT_EQ(Send(0, DRV_FREE), 1);
    EXPECT_EQ(InstanceMgr(), nullptr);
  }
};

// A session on a picture larger than the screen starts with a render target of the size the format request
// gives, not of the picture's own: 7680 x 4320 on the default 1920 x 1080 screen is drawn at 1920 x 1056.
TEST_F(CodecRegistry, TheFirstRenderTargetHasTheSizeTheFormatRequestGives) {
  xvfb::TDisplayVariable noDisplay("");
  struct Case {
    LONG W, H;
    int32_t TargetW, TargetH;
  } cases[] = {{7680, 4320, 1920, 1056}, {7680, -4320, 1920, 1056}, {64, 48, 64, 48}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << " x " << c.H);
    BITMAPINFOHEADER in{40, c.W, c.H, 1, 32, mmioFOURCC('K', 'R', 'V', '1')};
    BITMAPINFOHEADER format{};
    ASSERT_EQ(GetDecompressFormat(&in, &format), ICERR_OK);
    ASSERT_EQ(format.biWidth, c.TargetW);
    const DWORD_PTR id = OpenInstance(ICMODE_DECOMPRESS);
    ASSERT_EQ(
        Send(id, ICM_DECOMPRESS_BEGIN, reinterpret_cast<LPARAM>(&in), reinterpret_cast<LPARAM>(&format)), 0);
    TZRCodecInstanceRef inst = InstanceMgr()->GetInstanceByID(id);
    ASSERT_TRUE(inst);
    EXPECT_EQ(inst->RenderBufferWidth(), c.TargetW);
    EXPECT_EQ(inst->RenderBufferHeight(), c.TargetH);
    inst.Reset();
    Send(id, DRV_CLOSE);
  }
}

// A session's begin that an allocation failure stops is refused and leaves the instance as it was, on either
// road: no session, no render target, and not put in software mode (which it never leaves again).
TEST_F(CodecRegistry, ABeginRefusedAfterAFailedAllocationLeavesTheInstanceAsItWas) {
  const bool yuy2 = VideoFeatures.YUY2Supported;
  for (const bool software : {true, false}) {
    SCOPED_TRACE(software ? "software" : "Direct3D");
    BITMAPINFOHEADER in{40, 64, 48, 1, 32, mmioFOURCC('K', 'R', 'V', '1')}, out{40, 64, 48, 1, 32, BI_RGB};
    uint64_t refused = 0;
    test_support::ForEachAllocationFailure([&](uint64_t n) {
      const DWORD_PTR id = OpenInstance(ICMODE_DECOMPRESS);
      TZRCodecInstanceRef inst = InstanceMgr()->GetInstanceByID(id);
      EXPECT_TRUE(inst);
      if (!inst) return false;
      VideoFeatures.YUY2Supported = !software;
      LRESULT answer;
      bool hit;
      {
        test_support::TFailNthAllocation f(n);
        answer =
            Send(id, ICM_DECOMPRESS_BEGIN, reinterpret_cast<LPARAM>(&in), reinterpret_cast<LPARAM>(&out));
        hit = f.Hit();
      }
      VideoFeatures.YUY2Supported = yuy2;
      if (answer != ICERR_OK) {
        ++refused;
        EXPECT_EQ(answer, static_cast<LRESULT>(static_cast<uint32_t>(ICERR_BADFORMAT))) << "allocation " << n;
        EXPECT_EQ(inst->DecompressCount(), 0) << "allocation " << n;
        EXPECT_FALSE(inst->IsSoftwareDecompress()) << "allocation " << n;
        EXPECT_EQ(inst->RenderBufferWidth(), -1) << "allocation " << n;
      }
      inst.Reset();
      Send(id, DRV_CLOSE);
      return hit;
    });
    if (software) EXPECT_GT(refused, 0u);
  }
}

// A close with any one allocation failing: the instance is closed, or the close is refused and it stays open
// as it was, its session going on (and a second close closes it). Never does a failure escape the release of
// the last hold on the instance, which runs in a destructor at the end of the close.
TEST_F(CodecRegistry, ACloseWithAFailedAllocationClosesOrLeavesTheInstanceOpen) {
  BITMAPINFOHEADER in{40, 64, 48, 1, 32, mmioFOURCC('K', 'R', 'V', '1')}, out{40, 64, 48, 1, 32, BI_RGB};
  const uint64_t failed = test_support::ForEachAllocationFailure([&](uint64_t n) {
    const DWORD_PTR id = OpenInstance(ICMODE_DECOMPRESS);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(Send(id, ICM_DECOMPRESS_BEGIN, reinterpret_cast<LPARAM>(&in), reinterpret_cast<LPARAM>(&out)),
              0);
    LRESULT answer;
    bool hit;
    {
      test_support::TFailNthAllocation f(n);
      answer = Send(id, DRV_CLOSE);
      hit = f.Hit();
    }
    TZRCodecInstanceRef inst = InstanceMgr()->GetInstanceByID(id);
    const bool open = static_cast<bool>(inst);
    EXPECT_EQ(open, answer != 1) << "allocation " << n;
    // Refused, it keeps its session too.
    if (open) EXPECT_EQ(inst->DecompressCount(), 1) << "allocation " << n;
    inst.Reset();
    if (open) EXPECT_EQ(Send(id, DRV_CLOSE), 1);
    EXPECT_EQ(InstanceMgr()->InstanceCount(), 0) << "allocation " << n;
    return hit;
  });
  EXPECT_GT(failed, 0u);
}

// A driver free with any one allocation failing: the driver is freed (no registry, the next load starts
// afresh), or the free is refused and the driver stays loaded as it was, its registry and instance in place,
// and a second free frees it.
TEST_F(CodecRegistry, AFreeWithAFailedAllocationFreesOrLeavesTheDriverLoaded) {
  const uint64_t failed = test_support::ForEachAllocationFailure([&](uint64_t n) {
    const DWORD_PTR id = OpenInstance(ICMODE_DECOMPRESS);
    EXPECT_NE(id, 0u);
    LRESULT answer;
    bool hit;
    {
      test_support::TFailNthAllocation f(n);
      answer = Send(0, DRV_FREE);
      hit = f.Hit();
    }
    if (answer == 1) {
      EXPECT_EQ(InstanceMgr(), nullptr) << "allocation " << n;
    } else {
      EXPECT_TRUE(InstanceMgr() && InstanceMgr()->GetInstanceByID(id)) << "allocation " << n;
      EXPECT_EQ(Send(0, DRV_FREE), 1) << "allocation " << n;
      EXPECT_EQ(InstanceMgr(), nullptr) << "allocation " << n;
    }
    EXPECT_EQ(Send(0, DRV_LOAD), 1) << "allocation " << n;
    EXPECT_TRUE(InstanceMgr() && InstanceMgr()->InstanceCount() == 0) << "allocation " << n;
    return hit;
  });
  EXPECT_GT(failed, 0u);
}

TEST_F(CodecRegistry, ThreadsOpeningAtOnceEachReceiveTheInstanceTheirOwnRequestMade) {
  constexpr int kThreads = 8, kOpens = 25;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  std::mutex idsLock;
  std::set<DWORD_PTR> ids;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kOpens; ++i) {
        // Each thread opens with a mode of its own and checks that the instance of its ID has that mode.
        const UINT mode = 10 + t;
        const DWORD_PTR id = OpenInstance(mode);
        TZRCodecInstanceRef inst = InstanceMgr()->GetInstanceByID(id);
        if (!inst || inst->Flags() != mode) ++wrong;
        std::lock_guard g(idsLock);
        ids.insert(id);
      }
    });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(ids.size(), size_t(kThreads * kOpens));
  EXPECT_EQ(InstanceMgr()->InstanceCount(), kThreads * kOpens);
  EXPECT_FALSE(InstanceMgr()->GetInstanceByIndex(-1));
  EXPECT_FALSE(InstanceMgr()->GetInstanceByIndex(kThreads * kOpens));
  EXPECT_TRUE(InstanceMgr()->GetInstanceByIndex(kThreads * kOpens - 1));
  for (DWORD_PTR id : ids)
    EXPECT_EQ(Send(id, DRV_CLOSE), 1);
  EXPECT_EQ(InstanceMgr()->InstanceCount(), 0);
}

TEST_F(CodecRegistry, AnInstanceClosedByAnotherThreadLivesUntilTheCallUsingItReturns) {
  TDebugLog debug;
  const DWORD_PTR id = OpenInstance(ICMODE_DECOMPRESS);
  const DWORD runner = InstanceMgr()->CreatedThreadID();
  // A call in progress holds the instance, as DriverProc and the exports do.
  TZRCodecInstanceRef inUse = InstanceMgr()->GetInstanceByID(id);
  ASSERT_TRUE(inUse);
  std::thread closer([&] { EXPECT_EQ(Send(id, DRV_CLOSE), 1); });
  closer.join();
  // Closed: the ID names nothing any more and DriverProc answers -400 for it ...
  EXPECT_FALSE(InstanceMgr()->GetInstanceByID(id));
  EXPECT_EQ(Send(id, ICM_GETSTATE), LRESULT(uint32_t(ICERR_CUSTOM)));
  EXPECT_THAT(debug.Matching("DestroyInstance from: "), ::testing::IsEmpty());
  // ... but the call still works on it.
  inUse->SetShowLabels(false);
  EXPECT_EQ(inUse->GetCaption(), "");
  EXPECT_EQ(inUse->ID(), id);
  inUse.Reset();
  // The last hold has it destroyed, on the runner thread.
  EXPECT_THAT(debug.Matching("DestroyInstance from: "),
              ::testing::ElementsAre(::testing::EndsWith("DestroyInstance from: " + std::to_string(runner))));
}

// An instance whose making fails for want of memory (in its construction or when the registry takes it) leaves
// the registry as it was and nothing behind (the AddressSanitizer run checks for leaks); the registry then
// makes and frees instances as before. The registry is made on this thread, so that its window's handler runs
// here, where the failures are armed.
TEST(CodecRegistryMemory, AnInstanceThatCannotBeMadeLeavesTheRegistryAsItWas) {
  TZRInstanceMgr mgr;
  TZRCodecInstanceRef kept = mgr.CreateInstance(ICMODE_DECOMPRESS);
  ASSERT_TRUE(kept);
  for (const uint32_t mode : {uint32_t(ICMODE_DECOMPRESS), uint32_t(ICMODE_COMPRESS)}) {
    SCOPED_TRACE(mode);
    const uint64_t failed = test_support::ForEachAllocationFailure([&](uint64_t n) {
      TZRCodecInstanceRef made;
      bool hit;
      {
        test_support::TFailNthAllocation f(n);
        made = mgr.CreateInstance(mode);
        hit = f.Hit();
      }
      EXPECT_EQ(mgr.InstanceCount(), made ? 2 : 1) << "allocation " << n;
      EXPECT_EQ(mgr.IndexOf(kept.Get()), 0);
      if (made) {
        EXPECT_EQ(mgr.IndexOf(made.Get()), 1);
        mgr.DestroyInstance(made.Get());
        made.Reset();
      }
      EXPECT_EQ(mgr.InstanceCount(), 1);
      return hit;
    });
    EXPECT_GT(failed, 0u);
  }
  mgr.DestroyInstance(kept.Get());
  kept.Reset();
  EXPECT_EQ(mgr.InstanceCount(), 0);
}

TEST_F(CodecRegistry, DriverFreeDestroysTheInstancesStillOpenOnTheRunnerThread) {
  TDebugLog debug;
  OpenInstance(ICMODE_DECOMPRESS);
  OpenInstance(ICMODE_COMPRESS);
  const DWORD runner = InstanceMgr()->CreatedThreadID();
  EXPECT_NE(runner, GetCurrentThreadId());
  EXPECT_EQ(Send(0, DRV_FREE), 1);
  EXPECT_THAT(debug.Matching("DestroyInstance from: "),
              ::testing::Each(::testing::EndsWith("DestroyInstance from: " + std::to_string(runner))));
  EXPECT_EQ(debug.Matching("DestroyInstance from: ").size(), 2u);
  // Load again for the fixture's own DRV_FREE.
  ASSERT_EQ(Send(0, DRV_LOAD), 1);
}

// The library freed (its registry with it) by one thread while a host's thread holds an instance, as an
// export does while it works on it, and goes on working on it: the calls work to the end, and the instance
// goes once they let it go, on the holder's thread (the runner thread is gone by then).
TEST_F(CodecRegistry, AnInstanceHeldWhileTheLibraryIsFreedGoesWhenItsHolderLetsGo) {
  TDebugLog debug;
  OpenInstance(ICMODE_DECOMPRESS);
  TZRCodecInstanceRef held = InstanceMgr()->GetInstanceByIndex(0);
  ASSERT_TRUE(held);
  held->EnableZoomMode();
  std::atomic<bool> freed{false};
  std::atomic<int> roundsAfter{0};
  std::thread host([&] {
    while (roundsAfter < 20) {
      const bool after = freed;
      held->SetZoomRect(TZRDXRect(0.25f, 0.25f, 0.75f, 0.75f), RECT{0, 0, 640, 480});
      held->GetCaption();
      held->RenderBufferWidth();
      held->LoadDetectorStates(held->SaveDetectorStates());
      held->Detectors().SetDetectorVisible(TGUID::Parse("{C0000000-0000-4000-8000-0000000000F3}"), true, true,
                                           nullptr);
      if (after) roundsAfter.fetch_add(1);
    }
    const DWORD me = GetCurrentThreadId();
    held.Reset();
    EXPECT_THAT(debug.Matching("DestroyInstance from: "),
                ::testing::ElementsAre(::testing::EndsWith("DestroyInstance from: " + std::to_string(me))));
  });
  EXPECT_EQ(Send(0, DRV_FREE), 1);
  EXPECT_EQ(InstanceMgr(), nullptr);
  EXPECT_THAT(debug.Matching("DestroyInstance from: "), ::testing::IsEmpty());
  freed = true;
  host.join();
  // Load again for the fixture's own DRV_FREE.
  ASSERT_EQ(Send(0, DRV_LOAD), 1);
}

TEST_F(CodecRegistry, SavedDetectorStatesApplyByPositionToTheInstancesOpenNow) {
  const DWORD_PTR a = OpenInstance(ICMODE_DECOMPRESS), b = OpenInstance(ICMODE_DECOMPRESS),
                  c = OpenInstance(ICMODE_DECOMPRESS);
  const TGUID detector = TGUID::Parse("{9382B5E9-7672-4720-A4C9-27ECE8992E27}");
  ZRPtr<IZRData> states = NewZRData();
  states->WriteZRData("DetectorStates")->WriteZRData(GUIDToAnsiString(detector))->WriteBoolean("ShowPaths", false);
  for (DWORD_PTR id : {a, b})
    InstanceMgr()->GetInstanceByID(id)->LoadDetectorStates(states);

  // Without a snapshot nothing changes.
  InstanceMgr()->LoadInstancesMotionInfo();
  for (DWORD_PTR id : {a, b})
    ASSERT_EQ(InstanceMgr()->GetInstanceByID(id)->SavedDetectorStates().size(), 1u);
  EXPECT_EQ(InstanceMgr()->GetInstanceByID(a)->SavedDetectorStates()[0].first, detector);

  // A snapshot of three instances (none shows a detector), applied after one of them closed: the first
  // two trees reach the two instances left, replacing what they had.
  InstanceMgr()->SaveInstancesMotionInfo();
  EXPECT_EQ(Send(c, DRV_CLOSE), 1);
  InstanceMgr()->GetInstanceByID(b)->LoadDetectorStates(states);
  InstanceMgr()->LoadInstancesMotionInfo();
  for (DWORD_PTR id : {a, b})
    EXPECT_THAT(InstanceMgr()->GetInstanceByID(id)->SavedDetectorStates(), ::testing::IsEmpty());
  Send(a, DRV_CLOSE);
  Send(b, DRV_CLOSE);
}

TEST_F(CodecRegistry, DetectorStatesWithABadNameKeepTheTreesBeforeIt) {
  const DWORD_PTR id = OpenInstance(ICMODE_DECOMPRESS);
  ZRPtr<IZRData> states = NewZRData();
  ZRPtr<IZRData> list = states->WriteZRData("DetectorStates");
  list->WriteZRData("{260F0651-F471-4558-958D-349A9ACA2897}");
  list->WriteZRData("not a detector");
  list->WriteZRData("{9382B5E9-7672-4720-A4C9-27ECE8992E27}");
  TZRCodecInstanceRef inst = InstanceMgr()->GetInstanceByID(id);
  inst->LoadDetectorStates(states);
  ASSERT_EQ(inst->SavedDetectorStates().size(), 1u);
  EXPECT_EQ(inst->SavedDetectorStates()[0].first, TGUID::Parse("{260F0651-F471-4558-958D-349A9ACA2897}"));
  // The tree an instance saves lists its visible detectors; it has none.
  ZRPtr<IZRData> saved = inst->SaveDetectorStates();
  EXPECT_TRUE(saved->Exists("DetectorStates"));
  EXPECT_EQ(saved->ReadZRData("DetectorStates")->GetCount(), 0);
  inst.Reset();
  Send(id, DRV_CLOSE);
}

TEST_F(CodecRegistry, ARenderRequestRunsOnTheRunnerThreadAndKeepsTheCaption) {
  const DWORD_PTR id = OpenInstance(ICMODE_DECOMPRESS);
  const DWORD runner = InstanceMgr()->CreatedThreadID();
  ASSERT_NE(runner, GetCurrentThreadId());
  BITMAPINFOHEADER in{40, 64, 48, 1, 32, mmioFOURCC('K', 'R', 'V', '1')};
  BITMAPINFOHEADER out{40, 64, 48, 1, 32, BI_RGB};
  ASSERT_EQ(Send(id, ICM_DECOMPRESS_BEGIN, reinterpret_cast<LPARAM>(&in), reinterpret_cast<LPARAM>(&out)), 0);
  TZRCodecInstanceRef inst = InstanceMgr()->GetInstanceByID(id);
  ASSERT_TRUE(inst);

  // The runner thread is held inside its next job (another instance being made, which it announces on the
  // debug output) until this thread, waiting for its render, lets it go. A render done by the calling
  // thread would have set the caption before the wait.
  std::promise<void> runnerHeld, runnerFree;
  std::shared_future<void> free = runnerFree.get_future().share();
  std::atomic<bool> held{false};
  TDebugOutputSink old = SetDebugOutputSink([&](std::string_view ALine) {
    if (GetCurrentThreadId() == runner && ALine.find("CreateInstance from: ") != std::string_view::npos &&
        !held.exchange(true)) {
      runnerHeld.set_value();
      free.wait();
    }
  });
  DWORD_PTR other = 0;
  std::thread opener([&] { other = OpenInstance(ICMODE_COMPRESS); });
  runnerHeld.get_future().wait();

  int waits = 0;
  std::string captionWhileHeld = "(not read)";
  TSendWaitHook oldHook = SetSendWaitHook([&] {
    ++waits;
    captionWhileHeld = inst->GetCaption();
    runnerFree.set_value();
  });
  ASSERT_TRUE(WakeSendWait(GetCurrentThreadId()));
  auto sample = ScrambledSample(SampleTree(kSummerFrameTime, "Yard", "East", true), gKeyText);
  in.biSizeImage = static_cast<DWORD>(sample.size());
  std::vector<uint8_t> buffer(64 * 48 * 4, 0xA5);
  ICDECOMPRESS d{0, &in, sample.data(), &out, buffer.data(), 0};
  EXPECT_EQ(inst->DoDecompress(d), 0);
  SetSendWaitHook(oldHook);
  if (waits == 0) runnerFree.set_value(); // the render did not wait: let the runner go all the same
  opener.join();
  SetDebugOutputSink(old);

  EXPECT_EQ(waits, 1);
  EXPECT_EQ(captionWhileHeld, "");
  EXPECT_EQ(inst->GetCaption(), SummerCaption("Yard", "East"));
  // While captions are not wanted ("Hide Label") the caption is empty, though it is still computed.
  inst->SetShowLabels(false);
  EXPECT_EQ(inst->GetCaption(), "");
  inst->SetShowLabels(true);
  EXPECT_EQ(inst->GetCaption(), SummerCaption("Yard", "East"));
  // The software device offers YUY2 surfaces: the session draws through Direct3D. The sample has no
  // picture, so the caller receives the empty render target with the caption.
  EXPECT_FALSE(inst->IsSoftwareDecompress());
  EXPECT_EQ(inst->RenderBufferWidth(), 64);
  // Two caption lines fill these 48 rows: the caption box's grey outline (0xFF606060) is in the buffer.
  std::vector<uint32_t> pixels(64 * 48);
  std::memcpy(pixels.data(), buffer.data(), buffer.size());
  EXPECT_THAT(pixels, ::testing::Contains(0xFF606060u));
  inst.Reset();
  EXPECT_EQ(Send(other, DRV_CLOSE), 1);
  Send(id, DRV_CLOSE);
}

// A site name far longer than the 64 x 48 target is wide: the text drawing is handed only what the target can
// show, the caption's site line cut at 64 characters, and the picture is the one of the name cut so.
TEST_F(CodecRegistry, ACaptionLongerThanTheTargetIsCutBeforeItIsMeasured) {
  // One frame of a fresh instance; its caption text and the buffer.
  auto render = [](const std::string &ASite) {
    const DWORD_PTR id = OpenInstance(ICMODE_DECOMPRESS);
    BITMAPINFOHEADER in{40, 64, 48, 1, 32, mmioFOURCC('K', 'R', 'V', '1')};
    BITMAPINFOHEADER out{40, 64, 48, 1, 32, BI_RGB};
    EXPECT_EQ(Send(id, ICM_DECOMPRESS_BEGIN, reinterpret_cast<LPARAM>(&in), reinterpret_cast<LPARAM>(&out)),
              0);
    TZRCodecInstanceRef inst = InstanceMgr()->GetInstanceByID(id);
    std::pair<std::string, std::vector<uint8_t>> got{"", std::vector<uint8_t>(64 * 48 * 4, 0xA5)};
    if (inst) {
      auto sample = ScrambledSample(SampleTree(kSummerFrameTime, ASite, "East", true), gKeyText);
      in.biSizeImage = static_cast<DWORD>(sample.size());
      ICDECOMPRESS d{0, &in, sample.data(), &out, got.second.data(), 0};
      EXPECT_EQ(inst->DoDecompress(d), 0);
      got.first = inst->GetCaption();
      inst.Reset();
    }
    Send(id, DRV_CLOSE);
    return got;
  };
  const std::string longName(20000, 'W'), shown(64, 'W');
  std::vector<std::string> drawn;
  {
    FigureTest::TRecordingFontScope font(*InstanceMgr()->DirectX());
    EXPECT_EQ(render(longName).first, SummerCaption(longName, "East"))
        << "the caption text itself is kept whole";
    for (const auto &d : font.Take())
      drawn.push_back(d.Text);
  }
  std::string want = SummerCaption("", "");
  want.pop_back(); // the "/" between the names, which the cut leaves out
  ASSERT_EQ(drawn.size(), 1u);
  ASSERT_EQ(drawn[0].size(), want.size() + shown.size());
  EXPECT_EQ(drawn[0], want + shown);
  const std::vector<uint8_t> cutPicture = render(shown).second;
  EXPECT_TRUE(render(longName).second == cutPicture)
      << "the picture of the long name differs from the cut one's";
  EXPECT_FALSE(render("Yard").second == cutPicture) << "the site name does not show";
}

// An info whose drawing waits until the test lets it go: a render held in progress for as long as the test
// wants. Not checkable, so every render of an instance that met it draws it.
class TRegistryHeldRenderGate {
public:
  static TRegistryHeldRenderGate &Get() {
    static TRegistryHeldRenderGate gate;
    return gate;
  }
  void Reset() {
    std::lock_guard g(FLock);
    FEntered = FReleased = false;
  }
  // In the drawing: announces it and waits for the release.
  void EnterAndWait() {
    std::unique_lock g(FLock);
    FEntered = true;
    FChanged.notify_all();
    FChanged.wait(g, [this] { return FReleased; });
  }
  bool WaitEntered(std::chrono::seconds ADeadline) {
    std::unique_lock g(FLock);
    return FChanged.wait_for(g, ADeadline, [this] { return FEntered; });
  }
  void Release() {
    std::lock_guard g(FLock);
    FReleased = true;
    FChanged.notify_all();
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FEntered = false, FReleased = false;
};

class TRegistryHeldRenderInfo : public TZRMotionInfo {
public:
  using TZRMotionInfo::TZRMotionInfo;
  bool Checkable() override { return false; }
  void Draw(TZRDirectX *, const TZRMotionInfoRenderingData &) override { TRegistryHeldRenderGate::Get().EnterAndWait(); }
};

const TZRMotionInfoClass kRegistryHeldRenderInfoClass{.MotionInfoClassName = "TestRegistryHeldRender",
                                                      .ClassName = "TRegistryHeldRenderInfo",
                                                      .InterfaceID = IZRMotionInfo::IID,
                                                      .Create = &ConstructMotionInfo<TRegistryHeldRenderInfo>};

// The held-render class registered and its gate reset for a test; the real classes again after it.
struct THeldRenderClass {
  THeldRenderClass() {
    RegisterMotionInfoClass(kRegistryHeldRenderInfoClass);
    TRegistryHeldRenderGate::Get().Reset();
  }
  ~THeldRenderClass() { RegisterAnalyticsUnits(); }
};

// The instance meets a detector of the held-render class, named "Held", and switches it on (so that its settings
// are in the render's hands too): its next render draws it and stays there until the gate is released.
void MeetHeldDetector(const TZRCodecInstanceRef &AInstance, const TGUID &AID) {
  TZRVideoFrameMotionInfos infos;
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "TestRegistryHeldRender");
  record->WriteText("DisplayName", "Held");
  record->WriteZRData("Data")->WriteInteger("Marker", 1);
  infos.AddMotionInfoData(AID, "held", record);
  AInstance->Detectors().UpDateDetectors(-1, infos, nullptr);
  AInstance->Detectors().SetDetectorVisible(AID, true, true, nullptr);
}

// While one instance's render is held inside its overlay drawing on the runner thread, the host's thread looks
// instances up by index and by ID, reads the caption and the image size (what the control exports do) and
// asks a driver message of the instance for its index (what the viewer's caption timer does): all answer
// while the render is still held, which is released only after they returned. So do the detector
// calls of a host: the states of every instance saved and loaded, the context menu built and a click on it
// switching off the very detector being drawn, and a detector switched on again; the render goes on with what
// it began with.
TEST_F(CodecRegistry, LookupsTheCaptionAndTheDetectorCallsAnswerWhileARenderIsHeld) {
  const THeldRenderClass heldClass;
  TRegistryHeldRenderGate &gate = TRegistryHeldRenderGate::Get();

  TDecompressSession session;
  ASSERT_EQ(session.Began, 0);
  const DWORD_PTR id = session.ID;
  const TZRCodecInstanceRef &inst = session.Instance;
  ASSERT_TRUE(inst);
  const auto sample = ScrambledSample(SampleTree(kSummerFrameTime, "Yard", "East", true), gKeyText);

  // The instance meets the held detector; its next render draws it and stays there.
  const TGUID heldID = TGUID::Parse("{C0000000-0000-4000-8000-0000000000F1}");
  MeetHeldDetector(inst, heldID);
  std::thread renderer([&] { EXPECT_EQ(session.Decompress(sample), 0); });
  // A generous deadline: only a render that never reaches the drawing misses it.
  const bool held = gate.WaitEntered(std::chrono::seconds(60));
  EXPECT_TRUE(held) << "the render did not reach the held drawing";

  struct TAnswers {
    bool ByIndex = false, ByID = false;
    std::string Caption = "(not read)";
    int32_t Width = 0;
    LRESULT Index = -1;
    std::vector<TGUID> Loaded;
    bool MenuChecked = false, OffByClick = false, OnAgain = false;
  };
  std::promise<TAnswers> answered;
  std::future<TAnswers> answers = answered.get_future();
  std::thread host([&] {
    TAnswers a;
    // All while the render is held: a call that waited for it would not return before the gate opens, which
    // happens only after these answers arrived (or their deadline passed).
    TZRCodecInstanceRef byIndex = InstanceMgr()->GetInstanceByIndex(0);
    a.ByIndex = byIndex.Get() == inst.Get();
    a.ByID = InstanceMgr()->GetInstanceByID(id).Get() == inst.Get();
    if (byIndex) {
      a.Caption = byIndex->GetCaption();
      a.Width = byIndex->RenderBufferWidth();
    }
    a.Index = Send(id, ICM_KORVANE_GETINSTANCEINDEX);
    // The snapshot of every instance's states, applied back: this instance's saved trees are its visible
    // detectors.
    InstanceMgr()->SaveInstancesMotionInfo();
    InstanceMgr()->LoadInstancesMotionInfo();
    for (const auto &[detector, tree] : inst->SavedDetectorStates())
      a.Loaded.push_back(detector);
    // The menu, and a click on the detector the render is drawing.
    auto *form = static_cast<TZRCodecConfigureForm *>(inst->InstanceUI());
    form->BuildMenu();
    if (ZRPtr<IZRPopUpItem> held = form->PopUpMgr().GetItem(SDetectorInfos)->GetItem("Held")) {
      a.MenuChecked = held->GetChecked();
      held->Click();
      a.OffByClick = !inst->Detectors().IsDetectorVisible(heldID);
    }
    inst->Detectors().SetDetectorVisible(heldID, true, true, nullptr);
    a.OnAgain = inst->Detectors().IsDetectorVisible(heldID);
    answered.set_value(a);
  });
  // Were the calls waiting for the render, they would wait until this deadline and fail.
  const bool inTime = answers.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(inTime) << "a lookup or a detector call waited for the render in progress";
  gate.Release();
  renderer.join();
  host.join();
  if (held && inTime) {
    const TAnswers a = answers.get();
    EXPECT_TRUE(a.ByIndex);
    EXPECT_TRUE(a.ByID);
    // The render in progress has not set this frame's caption yet (the previous one is still empty).
    EXPECT_EQ(a.Caption, "");
    EXPECT_EQ(a.Width, 64);
    EXPECT_EQ(a.Index, 0);
    EXPECT_THAT(a.Loaded, ::testing::ElementsAre(heldID));
    EXPECT_TRUE(a.MenuChecked);
    EXPECT_TRUE(a.OffByClick);
    EXPECT_TRUE(a.OnAgain);
  }
  EXPECT_EQ(inst->GetCaption(), SummerCaption("Yard", "East"));
}

// An H.264 decoder kind whose decoders count themselves and note the thread each frame is decoded on; a frame
// decodes to a grey 64 x 48 picture.
struct TDecodeLog {
  std::mutex Lock;
  std::condition_variable Changed;
  int Created = 0;
  std::vector<DWORD> Threads;
  std::vector<int32_t> Scales; // the scale-down of the decoder of each decode
  void Reset() {
    std::lock_guard g(Lock);
    Created = 0;
    Threads.clear();
    Scales.clear();
  }
  size_t Decodes() {
    std::lock_guard g(Lock);
    return Threads.size();
  }
  bool WaitDecodes(size_t ACount, std::chrono::seconds ADeadline) {
    std::unique_lock g(Lock);
    return Changed.wait_for(g, ADeadline, [&] { return Threads.size() >= ACount; });
  }
};
TDecodeLog gDecodes;

class TLoggingDecoder : public TInterfacedObject, public virtual IZRVideoDecoder {
public:
  TLoggingDecoder(int32_t APixelFormat, int32_t AScaleDown) : FPixelFormat(APixelFormat), FScaleDown(AScaleDown) {
    std::lock_guard g(gDecodes.Lock);
    ++gDecodes.Created;
  }
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRVideoDecoder)
  TZRVideoFormat GetVideoFormat() override { return vfH264; }
  int32_t GetScaleDown() override { return 1; }
  void SetTargetDirectXAdapter(int32_t) override {}
  ZRPtr<IZRImage> DecodeFrame(const ZRPtr<IZRMem> &, TZRRotationType, PZRAcquirePerformance) override {
    {
      std::lock_guard g(gDecodes.Lock);
      gDecodes.Threads.push_back(GetCurrentThreadId());
      gDecodes.Scales.push_back(FScaleDown);
    }
    gDecodes.Changed.notify_all();
    ZRPtr<IZRImage> image = CreateImageBySizeInPixels(FPixelFormat, 64, 48);
    AVFrame *f = image->GetAVFrame();
    const AVPixFmtDescriptor *layout = f ? av_pix_fmt_desc_get(AVPixelFormat(f->format)) : nullptr;
    for (int plane = 0; layout && plane < 4 && f->data[plane]; ++plane) {
      const int rows = plane == 0 ? f->height : AV_CEIL_RSHIFT(f->height, layout->log2_chroma_h);
      std::memset(f->data[plane], 0x80, size_t(f->linesize[plane]) * size_t(rows));
    }
    return image;
  }

private:
  int32_t FPixelFormat, FScaleDown;
};

ZRPtr<IZRVideoDecoder> MakeLoggingDecoder(const TZRVideoDecoderDescriptor &, const AVCodec *, int32_t APixelFormat,
                                          int32_t AScaleDown) {
  return MakeZR<IZRVideoDecoder, TLoggingDecoder>(APixelFormat, AScaleDown);
}
const TZRVideoDecoderDescriptor kLoggingH264{dkH264, "Logging", vfH264, "h264", &MakeLoggingDecoder,
                                             TZRVideoDecoderFlags::None};

// The logging kind installed for a test; the real kinds again after it.
class CodecDecoding : public CodecRegistry {
protected:
  void SetUp() override {
    CodecRegistry::SetUp();
    gDecodes.Reset();
    RegisterVideoDecoder(kLoggingH264, nullptr);
  }
  void TearDown() override {
    RegisterVideoDecoders();
    CodecRegistry::TearDown();
  }

  // A scrambled sample whose frame the logging kind decodes (a 64 x 48 H.264 frame header before a payload it
  // does not read); a reference frame is one the frames after it build on.
  static std::vector<uint8_t> FrameSample(TUTCTime ATime, bool AKeyFrame, bool AReference = true) {
    ZRPtr<IZRData> tree = SampleTree(ATime, "Yard", "East", AKeyFrame);
    tree->WriteBoolean("ReferenceFrame", AReference);
    WriteH264Frame(tree, 8, 1);
    return ScrambledSample(tree, gKeyText);
  }
  // One unnamed time item: a moment without a frame.
  static std::vector<uint8_t> EmptySample(TUTCTime ATime) {
    ZRPtr<IZRData> tree = NewZRData();
    tree->AddUTCTime(ATime);
    return ScrambledSample(tree, gKeyText);
  }
};

// While one instance's render is held on the runner thread, another instance's frame is decoded on the
// thread that hands it the sample: decoding is not serialised behind the renders. Its render follows once the
// held one is let go, and draws that picture without decoding the frame again.
TEST_F(CodecDecoding, AnInstanceDecodesOnItsCallersThreadWhileAnotherInstancesRenderIsHeld) {
  const THeldRenderClass heldClass;
  TRegistryHeldRenderGate &gate = TRegistryHeldRenderGate::Get();

  // 64 x 48 pictures drawn 320 x 240 (the caption takes the bottom rows).
  TDecompressSession held(320, 240), decoding(320, 240);
  ASSERT_TRUE(held.Instance && decoding.Instance);
  // The held instance meets a detector whose drawing waits for the test; its next render stays there.
  MeetHeldDetector(held.Instance, TGUID::Parse("{C0000000-0000-4000-8000-0000000000F2}"));
  const auto noPicture = ScrambledSample(SampleTree(kSummerFrameTime, "Yard", "West", true), gKeyText);
  std::thread renderer([&] { EXPECT_EQ(held.Decompress(noPicture), 0); });
  const bool isHeld = gate.WaitEntered(std::chrono::seconds(60));
  EXPECT_TRUE(isHeld) << "the render did not reach the held drawing";

  std::atomic<DWORD> callerThread{0};
  const auto sample = FrameSample(kSummerFrameTime, true);
  std::thread caller([&] {
    callerThread = GetCurrentThreadId();
    EXPECT_EQ(decoding.Decompress(sample), 0);
  });
  // A decode that waited for the runner thread would not come before the render is let go.
  const bool decodedWhileHeld = gDecodes.WaitDecodes(1, std::chrono::seconds(30));
  gate.Release();
  renderer.join();
  caller.join();
  EXPECT_TRUE(decodedWhileHeld) << "the frame was not decoded while another instance's render was held";
  {
    std::lock_guard g(gDecodes.Lock);
    EXPECT_THAT(gDecodes.Threads, ::testing::ElementsAre(callerThread.load()));
  }
  // The grey picture is in the caller's buffer above the caption (the buffer is bottom-up: its row 200 is the
  // picture's row 39).
  const uint8_t *grey = decoding.Buffer.data() + (200 * 320 + 160) * 4;
  EXPECT_THAT(std::vector<uint8_t>(grey, grey + 3),
              ::testing::Each(::testing::AllOf(::testing::Ge(0x70), ::testing::Le(0x90))));
}

// A stream's decoder goes on across its key frames: one decoder for all its groups of pictures. A pre-rolled
// (late) frame that later frames build on is decoded when it comes, on the caller's thread, once; one nothing
// builds on is decoded only to be shown.
TEST_F(CodecDecoding, KeyFramesTakeTheStreamsDecoderOverAndPreRolledFramesDecodeOnce) {
  TDecompressSession session(320, 240);
  ASSERT_TRUE(session.Instance);
  TUTCTime time = kSummerFrameTime;
  const bool keys[] = {true, false, false, true, false, true, false};
  for (bool key : keys) EXPECT_EQ(session.Decompress(FrameSample(time += 40, key)), 0);
  EXPECT_EQ(gDecodes.Decodes(), std::size(keys));
  {
    std::lock_guard g(gDecodes.Lock);
    EXPECT_EQ(gDecodes.Created, 1);
  }

  // Two late frames, each decoded as it comes, so the frame drawn after them decodes only itself; the empty
  // sample after a pre-roll shows the pre-rolled picture without decoding it again.
  gDecodes.Reset();
  EXPECT_EQ(session.Decompress(FrameSample(time += 40, false), ICDECOMPRESS_PREROLL), 0);
  EXPECT_EQ(gDecodes.Decodes(), 1u);
  EXPECT_EQ(session.Decompress(FrameSample(time += 40, false), ICDECOMPRESS_PREROLL), 0);
  EXPECT_EQ(gDecodes.Decodes(), 2u);
  EXPECT_EQ(session.Decompress(EmptySample(time + 20)), 0);
  EXPECT_EQ(gDecodes.Decodes(), 2u);
  EXPECT_EQ(session.Decompress(FrameSample(time += 40, false)), 0);
  EXPECT_EQ(gDecodes.Decodes(), 3u);
  // A late frame nothing builds on costs nothing until it is shown.
  EXPECT_EQ(session.Decompress(FrameSample(time += 40, false, false), ICDECOMPRESS_PREROLL), 0);
  EXPECT_EQ(gDecodes.Decodes(), 3u);
  EXPECT_EQ(session.Decompress(EmptySample(time + 20)), 0);
  EXPECT_EQ(gDecodes.Decodes(), 4u);
  std::lock_guard g(gDecodes.Lock);
  EXPECT_EQ(gDecodes.Created, 0);
  EXPECT_THAT(gDecodes.Threads, ::testing::Each(GetCurrentThreadId()));
}

// In key-frame-only mode the frames a sample lists to decode before its own are skipped like the sample's own
// non-key frame: nothing is decoded until the next key frame. Out of that mode they are decoded, then the
// sample's own frame.
TEST_F(CodecDecoding, KeyFrameOnlyModeDecodesNoneOfTheFramesASampleListsBeforeItsOwn) {
  for (const bool keyOnly : {true, false}) {
    SCOPED_TRACE(keyOnly ? "key frames only" : "every frame");
    SetDecompressKeyFrameOnlyValue(keyOnly);
    TDecompressSession session;
    ASSERT_TRUE(session.Instance);
    gDecodes.Reset();
    TUTCTime time = kSummerFrameTime;
    EXPECT_EQ(session.Decompress(FrameSample(time += 40, true)), 0);
    ZRPtr<IZRData> tree = SampleTree(time + 120, "Yard", "East", false);
    tree->WriteBoolean("ReferenceFrame", true);
    WriteH264Frame(tree, 8, 1);
    ZRPtr<IZRData> listed = tree->WriteZRData("FramesForDecode");
    for (int i = 1; i <= 2; ++i) {
      ZRPtr<IZRData> frame = SampleTree(time + 40 * i, "Yard", "East", false);
      frame->WriteBoolean("ReferenceFrame", true);
      WriteH264Frame(frame, 8, 1);
      listed->AddZRData(frame);
    }
    EXPECT_EQ(session.Decompress(ScrambledSample(tree, gKeyText)), 0);
    EXPECT_EQ(gDecodes.Decodes(), keyOnly ? 1u : 4u);
  }
  SetDecompressKeyFrameOnlyValue(false);
}

// The divisor a frame is decoded at: automatically the largest power of two that keeps the 64 x 48 picture at
// least as large as the render target, else the host's decode scale. A hurried call halves the picture in
// software mode only; through Direct3D it keeps the divisor of the calls around it.
TEST_F(CodecDecoding, EachFrameIsDecodedAtTheDivisorOfItsTargetScaleAndMode) {
  struct TRow {
    const char *Name;
    LONG OutWidth, OutHeight;
    int32_t Scale;
    bool Software, Hurried;
    int32_t Divisor;
  };
  const TRow rows[] = {
      {"automatic, the picture's size", 64, 48, 0, false, false, 1},
      {"automatic, half the size", 32, 24, 0, false, false, 2},
      {"automatic, a quarter of it", 16, 12, 0, false, false, 4},
      {"the host's scale", 64, 48, 2, false, false, 2},
      {"hurried through Direct3D", 64, 48, 0, false, true, 1},
      {"software mode", 64, 48, 0, true, false, 1},
      {"hurried in software mode", 64, 48, 0, true, true, 2},
  };
  const bool yuy2 = VideoFeatures.YUY2Supported;
  for (const TRow &row : rows) {
    SCOPED_TRACE(row.Name);
    SetDecompressScaleValue(row.Scale);
    // An adapter without YUY2 surfaces puts the session in software mode at its begin.
    VideoFeatures.YUY2Supported = !row.Software;
    {
      TDecompressSession session(row.OutWidth, row.OutHeight);
      ASSERT_TRUE(session.Instance);
      EXPECT_EQ(session.Instance->IsSoftwareDecompress(), row.Software);
      gDecodes.Reset();
      EXPECT_EQ(session.Decompress(FrameSample(kSummerFrameTime, true), row.Hurried ? ICDECOMPRESS_HURRYUP : 0), 0);
      std::lock_guard g(gDecodes.Lock);
      EXPECT_THAT(gDecodes.Scales, ::testing::ElementsAre(row.Divisor));
    }
    VideoFeatures.YUY2Supported = yuy2;
  }
  SetDecompressScaleValue(0);
}

// "Hide Label" takes the caption off the picture drawn through Direct3D, not only off GetCaption.
TEST_F(CodecDecoding, HideLabelTakesTheCaptionOffTheDirect3DPicture) {
  TDecompressSession session;
  ASSERT_TRUE(session.Instance);
  ASSERT_FALSE(session.Instance->IsSoftwareDecompress());
  const auto outlined = [&session] {
    std::vector<uint32_t> pixels(session.Buffer.size() / 4);
    std::memcpy(pixels.data(), session.Buffer.data(), session.Buffer.size());
    return std::count(pixels.begin(), pixels.end(), 0xFF606060u) > 0;
  };
  TUTCTime time = kSummerFrameTime;
  EXPECT_EQ(session.Decompress(FrameSample(time += 40, true)), 0);
  EXPECT_TRUE(outlined()) << "the caption box's outline";
  session.Instance->SetShowLabels(false);
  std::fill(session.Buffer.begin(), session.Buffer.end(), 0);
  EXPECT_EQ(session.Decompress(FrameSample(time += 40, false)), 0);
  EXPECT_FALSE(outlined());
  // The grey picture fills the buffer, its bottom rows included.
  EXPECT_THAT(std::vector<uint8_t>(session.Buffer.begin(), session.Buffer.begin() + 3),
              ::testing::Each(::testing::AllOf(::testing::Ge(0x70), ::testing::Le(0x90))));
  session.Instance->SetShowLabels(true);
}

// Software mode hands the caption drawing the buffer's size: of a site name whose first line is thousands of
// letters wide, followed by lines enough to push it off the buffer's rows, only the lines that show are measured
// and drawn. The caption's box is as wide as those lines, not thousands of pixels, and the picture beside it is
// left as it was.
TEST_F(CodecDecoding, TheSoftwareCaptionOfALongNameIsMeasuredToTheBuffer) {
  const bool yuy2 = VideoFeatures.YUY2Supported;
  VideoFeatures.YUY2Supported = false;
  {
    TDecompressSession session(320, 48);
    ASSERT_TRUE(session.Instance);
    ASSERT_TRUE(session.Instance->IsSoftwareDecompress());
    auto frame = [&](const std::string &ASite) {
      ZRPtr<IZRData> tree = SampleTree(kSummerFrameTime, ASite, "East", true);
      WriteH264Frame(tree, 8, 1);
      std::fill(session.Buffer.begin(), session.Buffer.end(), 0);
      EXPECT_EQ(session.Decompress(ScrambledSample(tree, gKeyText)), 0);
      std::vector<uint32_t> pixels(session.Buffer.size() / 4);
      std::memcpy(pixels.data(), session.Buffer.data(), session.Buffer.size());
      return pixels;
    };
    session.Instance->SetShowLabels(false);
    const std::vector<uint32_t> plain = frame("Yard");
    session.Instance->SetShowLabels(true);
    std::string site(3000, 'W');
    for (int i = 0; i < 8; ++i) site += "\n\r";
    site += "Yard";
    const std::vector<uint32_t> captioned = frame(site);
    EXPECT_EQ(session.Instance->GetCaption(), SummerCaption(site, "East")) << "the caption text itself is whole";
    // The columns the caption box changed.
    int32_t right = 0;
    for (size_t i = 0; i < plain.size(); ++i)
      if (captioned[i] != plain[i]) right = std::max(right, int32_t(i % 320) + 1);
    EXPECT_GT(right, 20) << "the caption's last line shows";
    EXPECT_LT(right, 160) << "the box spans the hidden first line";
  }
  VideoFeatures.YUY2Supported = yuy2;
}

// A band of the device's raster that fails leaves its rows without what the scene drew over the picture there,
// a privacy zone among it. Such a frame is answered an error and nothing of it reaches the caller's buffer;
// the frame after it is drawn whole again.
TEST_F(CodecDecoding, AFrameWhoseSceneLostABandIsAnsweredAnErrorAndReadsNothingBack) {
  TDecompressSession session(320, 240);
  ASSERT_TRUE(session.Instance);
  // The grey picture under a privacy zone over all of it (virtual units: 10,000 across the 64-pixel width).
  ZRPtr<IZRData> tree = SampleTree(kSummerFrameTime, "Yard", "East", true);
  WriteH264Frame(tree, 8, 1);
  ZRPtr<IZRData> zone = NewZRData();
  zone->WriteString("Class", "AlarmDetectorPrivacyMask");
  ZRPtr<IZRData> polygon =
      zone->WriteZRData("Data")->WriteZRData("Zones")->AddZRData()->WriteZRData("Masks")->AddZRData();
  for (const auto &[x, y] : {std::pair{0, 0}, {10000, 0}, {10000, 7500}, {0, 7500}}) {
    ZRPtr<IZRData> point = polygon->AddZRData();
    point->WriteInteger("X", x);
    point->WriteInteger("Y", y);
  }
  tree->WriteZRData("MotionInfos")->WriteZRData("{260F0651-F471-4558-958D-349A9ACA2897}", zone);
  const auto sample = ScrambledSample(tree, gKeyText);

  struct TPool {
    TPool() { SoftD3D9::TRenderPool::SetThreads(4); }
    ~TPool() { SoftD3D9::TRenderPool::SetThreads(0); }
  } pool;
  ASSERT_EQ(session.Decompress(sample), ICERR_OK);
  const std::vector<uint8_t> covered = session.Buffer;
  // Pixels of the buffer that are neither what the whole scene drew nor the buffer's own bytes.
  constexpr uint8_t kUntouched = 0xA5;
  auto shown = [&] {
    size_t n = 0;
    for (size_t i = 0; i < covered.size(); i += 4)
      n += std::memcmp(&session.Buffer[i], &covered[i], 4) != 0 &&
           std::any_of(&session.Buffer[i], &session.Buffer[i] + 4, [](uint8_t b) { return b != kUntouched; });
    return n;
  };
  {
    struct THook {
      THook() { SoftD3D9::SetBandHook([](int ABand) { if (ABand == 1) throw std::runtime_error("band 1 fault"); }); }
      ~THook() { SoftD3D9::SetBandHook(nullptr); }
    } hook;
    std::fill(session.Buffer.begin(), session.Buffer.end(), kUntouched);
    EXPECT_NE(session.Decompress(sample), ICERR_OK);
    EXPECT_EQ(shown(), 0u) << "pixels the zone did not cover";
  }
  std::fill(session.Buffer.begin(), session.Buffer.end(), kUntouched);
  EXPECT_EQ(session.Decompress(sample), ICERR_OK);
  EXPECT_EQ(session.Buffer, covered);
}

// Instances decode on two threads while the library's unit starts and finishes that set what decoding reads
// run again and again beside them: the stream key wiped and set (on a thread of its own), the floating-point
// start, the locale values read anew, debug options published. Each sample carries a frame (its decode reads the decode scale,
// which the host's export sets meanwhile) or is empty (a logged line); every render formats a caption. Run
// under the ThreadSanitizer, the test finds any of these read and written without a lock. A decode while the
// key is wiped fails cleanly; once the key is back every call succeeds again.
TEST_F(CodecRegistry, UnitStartsAndFinishesBesideDecodingInstances) {
  ZRPtr<IZRData> framed = SampleTree(kSummerFrameTime, "Yard", "East", true);
  // A frame header the decoders recognise, before a payload they cannot decode: no picture, but every step
  // up to the decode.
  WriteH264Frame(framed, 40, 7);
  ZRPtr<IZRData> empty = NewZRData();
  empty->AddUTCTime(kWinterFrameTime);
  const std::vector<uint8_t> samples[] = {ScrambledSample(framed, gKeyText),
                                          ScrambledSample(SampleTree(kWinterFrameTime, "Yard", "West", false), gKeyText),
                                          ScrambledSample(empty, gKeyText)};
  std::atomic<bool> stop{false};
  std::atomic<int> decoded{0}, unexpected{0};
  auto decode = [&] {
    TDecompressSession session;
    if (session.Began != 0) ++unexpected;
    for (size_t i = 0; !stop; ++i) {
      const LRESULT r = session.SendDecompress(samples[i % 3]);
      if (r == 0) ++decoded;
      else if (r != LRESULT(uint32_t(ICERR_ERROR))) ++unexpected;
    }
    Send(session.ID, ICM_DECOMPRESS_END);
  };
  std::thread first(decode), second(decode);
  // The key wiped and set again on a thread of its own, which does nothing else.
  const TZRHash20 key = StringToHash20(gKeyText);
  std::thread keys([&] {
    while (!stop) {
      DoneFrameKey();
      SetFrameKeyValue(key);
    }
  });

  const std::shared_ptr<const TZRDebugOptions> options = DebugOptions();
  ZRPtr<IZRData> optionTree = NewZRData();
  optionTree->WriteZRData("CommunicationLog")->WriteBoolean("DeleteLogFilesOnStartup", false);
  optionTree->WriteZRData("ZRLibLog")->WriteBoolean("DeleteLogFilesOnStartup", false);
  // A generous deadline: the rounds go on until both threads have decoded many frames beside them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (int round = 0; round < 20 || (decoded < 200 && std::chrono::steady_clock::now() < deadline); ++round) {
    InitCodecUnit();
    InitLocaleDateFormats();
    InitMeasurementUnits();
    SetDecompressScaleValue(round % 2);
    TZRDebugOptions::Create(optionTree);
  }
  stop = true;
  first.join();
  second.join();
  keys.join();
  SetDecompressScaleValue(0);
  ReleaseDebugOptionsData();
  SetDebugOptions(*options);
  EXPECT_GE(decoded, 200);
  EXPECT_EQ(unexpected, 0);

  // The key is in place again: a fresh instance reads a sample and captions it.
  TDecompressSession fresh;
  ASSERT_EQ(fresh.Began, 0);
  EXPECT_EQ(fresh.SendDecompress(samples[1]), 0);
  EXPECT_EQ(fresh.Instance->GetCaption(), "01/06/23 00:30:15\n\rYard/West");
}

// ---- The display engine at the library's start --------------------------------------------------------------

TEST(CodecDisplay, TheStartInstallsTheDisplayUnitsAndTheDummyImageLink) {
  const TZRDirectXHooks hooks = GetDirectXHooks();
  EXPECT_EQ(hooks.LoadBrandingTextures, &LoadBrandingTextures);
  EXPECT_EQ(hooks.LoadGlobalTextures, &LoadGlobalTextures);
  EXPECT_NE(hooks.CreateVideoProcessor, nullptr);
  EXPECT_NE(dynamic_cast<TZRVCLDummyImageLink *>(VCLImageLink().Get()), nullptr);
}

// The library's own branding file in the system folder ("CodecData.zre" here: this program's name has no
// "VideoCodec" in it) replaces the default store when the registry starts.
TEST(CodecDisplay, TheCodecsBrandingFileReplacesTheDefaultStore) {
  const std::string keys = std::getenv("KORVANE_KEY_DIR");
  const std::string file = std::string(std::getenv("KORVANE_SYSTEM_DIR")) + "/CodecData.zre";
  // The key pair of the branding file joins the stream key in the key folder.
  TTempDir generated;
  GenerateKeyFiles(generated / "keys");
  std::filesystem::copy_file(generated / "keys/" + RSAKeyPair2048FileName, keys + "/" + RSAKeyPair2048FileName,
                             std::filesystem::copy_options::overwrite_existing);

  // One that cannot be read is logged and leaves the empty store.
  WriteFile(file, "EZRD not really");
  {
    TDebugLog debug;
    ASSERT_EQ(Send(0, DRV_LOAD), 1);
    EXPECT_THAT(debug.Matching("Branding file"), ::testing::ElementsAre(::testing::HasSubstr(file)));
    EXPECT_EQ(GetClientOEMHandler()->TextCount(), 0);
    EXPECT_EQ(Send(0, DRV_FREE), 1);
  }

  ZRPtr<IZRData> tree = NewZRData();
  tree->WriteZRData("Texts")->WriteText("CompanyName", "Branded");
  tree->SaveToEncryptedFile(file, LoadRSAKeyPair(keys + "/" + RSAKeyPair2048FileName));
  ASSERT_EQ(Send(0, DRV_LOAD), 1);
  EXPECT_EQ(CodecBrandingFileName(), file);
  EXPECT_EQ(GetClientOEMHandler()->GetText("CompanyName"), "Branded");
  EXPECT_EQ(Send(0, DRV_FREE), 1);
  std::filesystem::remove(file);
  FreeClientOEMHandler();
}

} // namespace

} // namespace codec_core_test
