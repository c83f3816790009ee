// KorvaneVideoCodec.so as a host meets it: loaded through the video-compression manager, its DriverProc
// called with the driver IDs and messages a host sends, and its control exports bound by name.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <chrono>
#include <limits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iostream>
#include <iterator>
#include <map>
#include <tuple>

#include "codec/KorvaneVideoCodec.h"
#include "codec/ui/ZRPopUpManager.h"
#include "platform/vfw/Vfw.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "runtime/ZRSysUtils.h"
#include "tests/AllocFailure.h"
#include "tests/TestSupport.h"
#include "tests/XvfbServer.h"
#include "tests/codec/CodecTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace codec_driver_test {
using namespace codectest;
using test_support::ThreadCount;
namespace fs = std::filesystem;

namespace {

constexpr FOURCC KRV1 = mmioFOURCC('K', 'R', 'V', '1');
constexpr LRESULT U32(LONG AValue) { return static_cast<LRESULT>(static_cast<uint32_t>(AValue)); }

std::string gKeyText;
TTempDir *gDir = nullptr;

class CodecEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    gDir = new TTempDir;
    gKeyText = NewStreamKeyText();
    WriteFile(*gDir / "keys/StreamKey.txt", gKeyText);
    WriteFile(*gDir / "drivers32", std::string("[drivers32]\nvidc.KRV1=") + CODEC_LIBRARY + "\n");
    setenv("KORVANE_KEY_DIR", (*gDir / "keys").c_str(), 1);
    setenv("KORVANE_VFW_DRIVERS", (*gDir / "drivers32").c_str(), 1);
    setenv("KORVANE_SYSTEM_DIR", (*gDir / "system").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (*gDir / "config").c_str(), 1);
    FixCaptionZoneAndLocale();
  }
  void TearDown() override { delete gDir; }
};
const auto *gEnvironment = ::testing::AddGlobalTestEnvironment(new CodecEnvironment);

BITMAPINFOHEADER Header(int32_t AWidth, int32_t AHeight, WORD ABits, DWORD ACompression, DWORD ASize = 0) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(h);
  h.biWidth = AWidth;
  h.biHeight = AHeight;
  h.biPlanes = 1;
  h.biBitCount = ABits;
  h.biCompression = ACompression;
  h.biSizeImage = ASize;
  return h;
}

// The compress input: payload size, flag word, payload.
std::vector<uint8_t> CompressInput(const std::vector<uint8_t> &APayload, uint32_t AFlags) {
  std::vector<uint8_t> in(8 + APayload.size());
  const uint32_t n = static_cast<uint32_t>(APayload.size());
  std::memcpy(in.data(), &n, 4);
  std::memcpy(in.data() + 4, &AFlags, 4);
  std::copy(APayload.begin(), APayload.end(), in.begin() + 8);
  return in;
}

// A driver opened as the viewer opens it (no instance): the library stays loaded and its exports bound.
class CodecDriver : public ::testing::Test {
protected:
  void SetUp() override {
    FDriver = OpenDriver(CODEC_LIBRARY, nullptr, 0);
    ASSERT_NE(FDriver, nullptr);
    FModule = DrvGetModuleHandle(FDriver);
    FDriverProc = Bind<TDriverProcFunc>("DriverProc");
    ASSERT_NE(FDriverProc, nullptr);
  }
  void TearDown() override {
    for (HIC h : FOpen)
      EXPECT_EQ(ICClose(h), ICERR_OK);
    EXPECT_NE(CloseDriver(FDriver, 0, 0), 0);
  }

  template <class F> F Bind(const char *AName) { return reinterpret_cast<F>(dlsym(FModule, AName)); }

  HIC Open(UINT AMode) {
    HIC h = ICOpen(ICTYPE_VIDEO, KRV1, AMode);
    if (h) FOpen.push_back(h);
    return h;
  }
  void Close(HIC AHic) {
    FOpen.erase(std::remove(FOpen.begin(), FOpen.end(), AHic), FOpen.end());
    EXPECT_EQ(ICClose(AHic), ICERR_OK);
  }

  LRESULT Decompress(HIC AHic, const std::vector<uint8_t> &ASample, std::vector<uint8_t> &ABuffer, DWORD AFlags = 0,
                     BITMAPINFOHEADER AOut = Header(64, 48, 32, BI_RGB, 64 * 48 * 4)) {
    BITMAPINFOHEADER in = Header(64, 48, 32, KRV1, static_cast<DWORD>(ASample.size()));
    return ICDecompress(AHic, AFlags, &in, const_cast<uint8_t *>(ASample.data()), &AOut, ABuffer.data());
  }

  std::string Caption(int32_t AIndex) {
    char *c = Bind<TGetCaptionFunc>("GetCaption")(AIndex);
    std::string r = c ? c : "(nil)";
    std::free(c);
    return r;
  }

  HDRVR FDriver = nullptr;
  HMODULE FModule = nullptr;
  TDriverProcFunc FDriverProc = nullptr;
  std::vector<HIC> FOpen;
};

TEST_F(CodecDriver, DriverProcAnswersEachMessageAsTheChainGivesIt) {
  BITMAPINFOHEADER rgb = Header(320, 240, 32, BI_RGB), krv = Header(320, 240, 32, KRV1);
  ICOPEN notVideo{sizeof(ICOPEN), mmioFOURCC('v', 'i', 'd', 's'), KRV1, ICVERSION, ICMODE_DECOMPRESS, 0, nullptr, nullptr, 0};
  auto P = [](const void *AValue) { return reinterpret_cast<LPARAM>(AValue); };
  struct Case {
    const char *What;
    DWORD_PTR Id;
    UINT Msg;
    LPARAM L1, L2;
    LRESULT Result;
  } cases[] = {
      {"an unknown driver ID", 7, ICM_GETSTATE, 0, 0, U32(ICERR_CUSTOM)},
      {"an unknown driver ID, even for a driver message", 0x9999, DRV_CLOSE, 0, 0, U32(ICERR_CUSTOM)},
      {"enable", 1, DRV_ENABLE, 0, 0, 1},
      {"disable", 1, DRV_DISABLE, 0, 0, 1},
      {"configure", 1, DRV_CONFIGURE, 0, 0, 1},
      {"no configuration dialog", 1, DRV_QUERYCONFIGURE, 0, 0, 0},
      {"install", 1, DRV_INSTALL, 0, 0, 1},
      {"remove", 1, DRV_REMOVE, 0, 0, 1},
      {"an open for configuration", 0, DRV_OPEN, 0, 0, 1},
      {"an open of another type", 0, DRV_OPEN, 0, P(&notVideo), 0},
      {"close without an instance", 1, DRV_CLOSE, 0, 0, 1},
      {"get state", 1, ICM_GETSTATE, 0, 0, 0},
      {"set state", 1, ICM_SETSTATE, 0, 0, 0},
      {"configure dialog", 1, ICM_CONFIGURE, 0, 0, U32(ICERR_UNSUPPORTED)},
      {"configure query", 1, ICM_CONFIGURE, -1, ICMF_CONFIGURE_QUERY, U32(ICERR_UNSUPPORTED)},
      {"is there an about box", 1, ICM_ABOUT, -1, ICMF_ABOUT_QUERY, 0},
      {"default quality", 1, ICM_GETDEFAULTQUALITY, 0, 0, U32(ICERR_UNSUPPORTED)},
      {"quality", 1, ICM_GETQUALITY, 0, 0, U32(ICERR_UNSUPPORTED)},
      {"set quality", 1, ICM_SETQUALITY, 0, 0, U32(ICERR_UNSUPPORTED)},
      {"key frame rate", 1, ICM_GETDEFAULTKEYFRAMERATE, 0, 0, U32(ICERR_UNSUPPORTED)},
      {"compress query of RGB", 1, ICM_COMPRESS_QUERY, P(&rgb), 0, U32(ICERR_BADFORMAT)},
      {"compress query of KRV1", 1, ICM_COMPRESS_QUERY, P(&krv), 0, 0},
      {"compress format size", 1, ICM_COMPRESS_GET_FORMAT, P(&krv), 0, 44},
      {"compress size", 1, ICM_COMPRESS_GET_SIZE, P(&krv), 0, 320 * 240 * 4 * 4},
      {"frames info", 1, ICM_COMPRESS_FRAMES_INFO, 0, 0, U32(ICERR_UNSUPPORTED)},
      {"decompress format size", 1, ICM_DECOMPRESS_GET_FORMAT, P(&krv), 0, 40},
      {"decompress query of KRV1", 1, ICM_DECOMPRESS_QUERY, P(&krv), 0, 0},
      {"decompress query of RGB", 1, ICM_DECOMPRESS_QUERY, P(&rgb), 0, U32(ICERR_BADFORMAT)},
      {"begin without an instance", 1, ICM_DECOMPRESS_BEGIN, P(&krv), P(&rgb), U32(ICERR_BADFORMAT)},
      {"end without a session", 1, ICM_DECOMPRESS_END, 0, 0, 0},
      {"set palette", 1, ICM_DECOMPRESS_SET_PALETTE, 0, 0, U32(ICERR_UNSUPPORTED)},
      {"get palette", 1, ICM_DECOMPRESS_GET_PALETTE, 0, 0, U32(ICERR_UNSUPPORTED)},
      {"a stream segment without an instance", 1, ICM_KORVANE_SEGMENT, ICKORVANE_SEGMENT_RESTART, 0,
       U32(ICERR_UNSUPPORTED)},
      {"draw start", 1, ICM_DRAW_START, 0, 0, U32(ICERR_UNSUPPORTED)},
      {"draw stop", 1, ICM_DRAW_STOP, 0, 0, U32(ICERR_UNSUPPORTED)},
      {"draw begin", 1, ICM_DRAW_BEGIN, 0, 0, U32(ICERR_UNSUPPORTED)},
      {"draw", 1, ICM_DRAW, 0, 0, U32(ICERR_UNSUPPORTED)},
      {"decompress ex", 1, ICM_DECOMPRESSEX, 0, 0, U32(ICERR_UNSUPPORTED)},
      {"status proc", 1, ICM_SET_STATUS_PROC, 0, 0, U32(ICERR_UNSUPPORTED)},
      {"a message no handler takes", 1, DRV_USER + 0x777, 0, 0, U32(ICERR_UNSUPPORTED)},
  };
  for (const Case &c : cases)
    EXPECT_EQ(FDriverProc(c.Id, nullptr, c.Msg, c.L1, c.L2), c.Result) << c.What;
  // -1 reaches a 64-bit caller zero-extended.
  EXPECT_EQ(FDriverProc(1, nullptr, ICM_CONFIGURE, 0, 0), LRESULT(4294967295));
}

TEST_F(CodecDriver, GetInfoDescribesTheCompressorWithAFourteenCharacterName) {
  HIC h = Open(ICMODE_QUERY);
  ASSERT_NE(h, nullptr);
  ICINFO info;
  std::memset(&info, 0xCC, sizeof(info));
  EXPECT_EQ(ICSendMessage(h, ICM_GETINFO, reinterpret_cast<DWORD_PTR>(&info), sizeof(info)), LRESULT(568));
  EXPECT_EQ(info.dwSize, 568u);
  EXPECT_EQ(info.fccType, ICTYPE_VIDEO);
  EXPECT_EQ(info.fccHandler, KRV1);
  EXPECT_EQ(info.dwFlags, 0xACu);
  EXPECT_EQ(info.dwVersion, 1u);
  EXPECT_EQ(info.dwVersionICM, 0x104u);
  EXPECT_EQ(std::u16string(info.szName), u"Korvane Video ");
  EXPECT_EQ(std::u16string(info.szDescription), u"Korvane Video Codec");
  EXPECT_EQ(std::u16string(info.szDriver), u"KorvaneVideoCodec.dll");
  // Cleared before it was filled.
  EXPECT_EQ(info.szName[15], 0);
  EXPECT_EQ(info.szDriver[127], 0);
}

TEST_F(CodecDriver, CompressScramblesThePayloadAndReportsChunkCodeAndKeyFlag) {
  HIC h = Open(ICMODE_COMPRESS);
  ASSERT_NE(h, nullptr);
  BITMAPINFOHEADER in = Header(320, 240, 32, KRV1);
  BITMAPINFOHEADER fmt{};
  ASSERT_EQ(ICCompressGetFormat(h, &in, &fmt), ICERR_OK);
  EXPECT_EQ(fmt.biCompression, KRV1);
  EXPECT_EQ(fmt.biBitCount, 32);
  EXPECT_EQ(fmt.biSizeImage, 320u * 240 * 4 * 4);
  EXPECT_EQ(ICCompressGetSize(h, &in, &fmt), 320u * 240 * 4 * 4);
  ASSERT_EQ(ICCompressBegin(h, &in, &fmt), ICERR_OK);

  const std::vector<uint8_t> payload = SampleTree(13300000000000, "Site", "Camera", true)->SaveToBytes();
  struct Case {
    uint32_t FlagWord;
    DWORD IndexFlags;
  } cases[] = {{16, AVIIF_KEYFRAME}, {17, 0}, {0, 0}, {1, 0}};
  std::vector<std::vector<uint8_t>> outputs;
  for (const Case &c : cases) {
    std::vector<uint8_t> input = CompressInput(payload, c.FlagWord);
    in.biSizeImage = static_cast<DWORD>(input.size());
    std::vector<uint8_t> out(fmt.biSizeImage, 0);
    BITMAPINFOHEADER outFmt = fmt;
    DWORD ckid = 0, flags = 0xFFFF;
    ASSERT_EQ(ICCompress(h, 0, &outFmt, out.data(), &in, input.data(), &ckid, &flags, 0, 0, 0, nullptr, nullptr),
              ICERR_OK);
    EXPECT_EQ(flags, c.IndexFlags) << c.FlagWord;
    EXPECT_EQ(ckid, DWORD(aviTWOCC('z', 'r')));
    EXPECT_EQ(outFmt.biSizeImage, payload.size());
    EXPECT_EQ(outFmt.biCompression, KRV1);
    out.resize(outFmt.biSizeImage);
    EXPECT_EQ(Unscrambled(out, gKeyText), payload);
    outputs.push_back(out);
  }
  // A fresh keystream for every sample: the same payload scrambles to the same bytes.
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_NE(outputs[0], payload);
  EXPECT_EQ(ICCompressEnd(h), ICERR_OK);
  // It works without a session as well.
  std::vector<uint8_t> input = CompressInput(payload, 16);
  in.biSizeImage = static_cast<DWORD>(input.size());
  std::vector<uint8_t> out(fmt.biSizeImage);
  EXPECT_EQ(ICCompress(h, 0, &fmt, out.data(), &in, input.data(), nullptr, nullptr, 0, 0, 0, nullptr, nullptr),
            ICERR_OK);
}

TEST_F(CodecDriver, CompressRefusesAPayloadLargerThanItsInputOrTheOutputRoom) {
  HIC h = Open(ICMODE_COMPRESS);
  ASSERT_NE(h, nullptr);
  const std::vector<uint8_t> payload(100, 0x42);
  std::vector<uint8_t> input = CompressInput(payload, 16);
  std::vector<uint8_t> out(4096, 0xEE);
  DWORD ckid = 0, flags = 0;
  struct Case {
    const char *What;
    int32_t W, H;
    DWORD InputSize;
    LONG Result;
  } cases[] = {
      {"the input holds the head and the payload", 8, 8, 108, ICERR_OK},
      {"one byte of payload missing", 8, 8, 107, ICERR_BADSIZE},
      {"no room for the head", 8, 8, 7, ICERR_BADSIZE},
      // The payload size comes from the buffer itself, so the input format's size is what bounds the read: a
      // writer whose header leaves it 0 has every sample refused, though the format query accepts that header.
      {"an input header with biSizeImage 0", 8, 8, 0, ICERR_BADSIZE},
      // 2 x 2 x 4 x 4 = 64 bytes is all the writer was told to provide for this format.
      {"more than the output room", 2, 2, 108, ICERR_BADSIZE},
  };
  ASSERT_EQ(ICERR_BADSIZE, -7);
  for (const Case &c : cases) {
    BITMAPINFOHEADER in = Header(c.W, c.H, 32, KRV1, c.InputSize);
    EXPECT_EQ(ICCompressQuery(h, &in, nullptr), ICERR_OK) << c.What;
    BITMAPINFOHEADER outFmt = Header(c.W, c.H, 32, KRV1, 0);
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(ICCompress(h, 0, &outFmt, out.data(), &in, input.data(), &ckid, &flags, 0, 0, 0, nullptr, nullptr),
              c.Result)
        << c.What;
    if (c.Result != ICERR_OK) {
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; })) << c.What;
    }
  }
  // A payload size that wraps 8 + n around 32 bits.
  const uint32_t huge = 0xFFFFFFFCu;
  std::memcpy(input.data(), &huge, 4);
  BITMAPINFOHEADER in = Header(8, 8, 32, KRV1, 108);
  BITMAPINFOHEADER outFmt = in;
  EXPECT_EQ(ICCompress(h, 0, &outFmt, out.data(), &in, input.data(), &ckid, &flags, 0, 0, 0, nullptr, nullptr),
            ICERR_BADSIZE);
}

TEST_F(CodecDriver, DecompressFormatIsA32BitPictureFittedToTheScreenAndLeavesTheInputAlone) {
  HIC h = Open(ICMODE_DECOMPRESS);
  ASSERT_NE(h, nullptr);
  // Without a display the library's screen is its default 1920 x 1080 monitor.
  xvfb::TDisplayVariable noDisplay("");
  struct Case {
    int32_t W, H;
    WORD Bits;
    int32_t OutW, OutH;
  } cases[] = {
      {1280, 720, 32, 1280, 720},
      {1280, 720, 24, 1280, 720},   // whatever the input's bit count, the output has 32 bits
      {1280, -720, 32, 1280, -720}, // top-down stays top-down
      {7680, 4320, 32, 1920, 1056}, // fitted, then 1080 rounded down to a multiple of 32
      {5184, 3888, 32, 1440, 1056}, // 4:3 at the screen's height
  };
  for (const Case &c : cases) {
    BITMAPINFOHEADER in = Header(c.W, c.H, c.Bits, KRV1, 12345);
    const BITMAPINFOHEADER before = in;
    BITMAPINFOHEADER out;
    std::memset(static_cast<void *>(&out), 0xCC, sizeof(out));
    ASSERT_EQ(ICDecompressGetFormat(h, &in, &out), ICERR_OK);
    EXPECT_EQ(std::memcmp(&in, &before, sizeof(in)), 0) << c.W << "x" << c.H;
    EXPECT_EQ(out.biSize, 40u);
    EXPECT_EQ(out.biWidth, c.OutW);
    EXPECT_EQ(out.biHeight, c.OutH);
    EXPECT_EQ(out.biPlanes, 1);
    EXPECT_EQ(out.biBitCount, 32);
    EXPECT_EQ(out.biCompression, DWORD(BI_RGB));
    EXPECT_EQ(out.biSizeImage, DWORD(std::abs(c.OutW) * std::abs(c.OutH) * 4)) << c.W << "x" << c.H;
    EXPECT_EQ(out.biClrUsed, 0u);
    EXPECT_EQ(out.biClrImportant, 0u);
    EXPECT_EQ(ICDecompressQuery(h, &in, &out), ICERR_OK);
  }
  BITMAPINFOHEADER in = Header(640, 480, 32, KRV1);
  struct Query {
    const char *What;
    BITMAPINFOHEADER Out;
    LONG Result;
  } queries[] = {
      {"RGB 32", Header(640, 480, 32, BI_RGB), ICERR_OK},
      {"RGB 24", Header(640, 480, 24, BI_RGB), ICERR_BADFORMAT},
      {"another code", Header(640, 480, 32, KRV1), ICERR_BADFORMAT},
  };
  for (const Query &q : queries)
    EXPECT_EQ(ICDecompressQuery(h, &in, &q.Out), q.Result) << q.What;
  EXPECT_EQ(ICDecompressQuery(h, &in, nullptr), ICERR_OK);
  BITMAPINFOHEADER twoPlanes = in;
  twoPlanes.biPlanes = 2;
  EXPECT_EQ(ICDecompressQuery(h, &twoPlanes, nullptr), ICERR_BADFORMAT);
}

TEST_F(CodecDriver, DecompressFormatFollowsTheRealDisplay) {
  xvfb::TXvfbServer server(1600, 1000);
  if (!server.Started()) GTEST_SKIP() << "no Xvfb";
  xvfb::TDisplayVariable display(server.Display());
  HIC h = Open(ICMODE_DECOMPRESS);
  ASSERT_NE(h, nullptr);
  // 3840 x 2160 on 1600 x 1000: fitted by width to 1600 x 900, whose height rounds down to 896.
  BITMAPINFOHEADER in = Header(3840, 2160, 32, KRV1, 12345);
  BITMAPINFOHEADER out{};
  ASSERT_EQ(ICDecompressGetFormat(h, &in, &out), ICERR_OK);
  EXPECT_EQ(out.biWidth, 1600);
  EXPECT_EQ(out.biHeight, 896);
}

TEST_F(CodecDriver, DecompressAnswersByItsSessionAndDrawSwitch) {
  HIC h = Open(ICMODE_DECOMPRESS);
  ASSERT_NE(h, nullptr);
  const std::vector<uint8_t> sample = ScrambledSample(SampleTree(kSummerFrameTime, "North", "Gate", true), gKeyText);
  std::vector<uint8_t> buffer(64 * 48 * 4, 0x5A);
  auto untouched = [&] { return std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0x5A; }); };

  // Without a begun session: 1, and the buffer is left alone.
  EXPECT_EQ(Decompress(h, sample, buffer), ICERR_DONTDRAW);
  EXPECT_EQ(Caption(0), "");
  BITMAPINFOHEADER in = Header(64, 48, 32, KRV1), rgb24 = Header(64, 48, 24, BI_RGB),
                   rgb32 = Header(64, 48, 32, BI_RGB);
  EXPECT_EQ(ICDecompressBegin(h, &in, &rgb24), ICERR_BADFORMAT);
  EXPECT_EQ(ICDecompressBegin(h, &rgb32, &rgb32), ICERR_BADFORMAT);
  EXPECT_EQ(Decompress(h, sample, buffer), ICERR_DONTDRAW);
  ASSERT_EQ(ICDecompressBegin(h, &in, &rgb32), ICERR_OK);
  // A second begin keeps the first session and its render target, also for another size.
  BITMAPINFOHEADER larger = Header(128, 96, 32, KRV1), larger32 = Header(128, 96, 32, BI_RGB);
  EXPECT_EQ(ICDecompressBegin(h, &larger, &larger32), ICERR_OK);
  EXPECT_EQ(Bind<TGetCurrentImageWidthFunc>("GetCurrentImageWidth")(0), 64);

  // An output whose buffer cannot hold the picture its header names is never written: a size below width x
  // height x 4, or a side no 32-bit size holds.
  for (const BITMAPINFOHEADER &out : {Header(64, 48, 32, BI_RGB, 64 * 48 * 4 - 1), Header(INT32_MIN, 48, 32, BI_RGB),
                                      Header(64, INT32_MIN, 32, BI_RGB), Header(65536, 65536, 32, BI_RGB)}) {
    SCOPED_TRACE(testing::Message() << out.biWidth << " x " << out.biHeight << ", " << out.biSizeImage << " bytes");
    EXPECT_EQ(Decompress(h, sample, buffer, 0, out), ICERR_DONTDRAW);
    EXPECT_TRUE(untouched());
  }
  EXPECT_EQ(Decompress(h, sample, buffer), ICERR_OK);
  const std::string caption = Caption(0);
  EXPECT_EQ(caption, SummerCaption("North", "Gate"));
  // The sample has no picture: the buffer receives the empty render target with the caption.
  EXPECT_FALSE(untouched());
  std::fill(buffer.begin(), buffer.end(), 0x5A);

  // Drawing stopped: samples are still parsed, nothing is rendered and the caption stays.
  EXPECT_EQ(ICSendMessage(h, ICM_DRAW_STOP, 0, 0), U32(ICERR_UNSUPPORTED));
  const std::vector<uint8_t> other = ScrambledSample(SampleTree(kWinterFrameTime, "South", "Door", true), gKeyText);
  EXPECT_EQ(Decompress(h, other, buffer), ICERR_OK);
  EXPECT_EQ(Caption(0), caption);
  EXPECT_TRUE(untouched());
  EXPECT_EQ(ICSendMessage(h, ICM_DRAW_START, 0, 0), U32(ICERR_UNSUPPORTED));
  EXPECT_EQ(Decompress(h, other, buffer), ICERR_OK);
  EXPECT_EQ(Caption(0), "01/06/23 00:30:15\n\rSouth/Door");

  // Pre-roll and null frames answer 0 and leave the buffer alone; hurry-up calls and empty samples answer
  // 0 and draw.
  std::fill(buffer.begin(), buffer.end(), 0x5A);
  EXPECT_EQ(Decompress(h, sample, buffer, ICDECOMPRESS_PREROLL), ICERR_OK);
  EXPECT_EQ(Decompress(h, sample, buffer, ICDECOMPRESS_NULLFRAME), ICERR_OK);
  EXPECT_TRUE(untouched());
  EXPECT_EQ(Decompress(h, sample, buffer, ICDECOMPRESS_HURRYUP), ICERR_OK);
  EXPECT_EQ(Decompress(h, std::vector<uint8_t>(15, 1), buffer), ICERR_OK);
  EXPECT_EQ(Decompress(h, {}, buffer), ICERR_OK);
  EXPECT_FALSE(untouched());

  // Closed with its session still open: the close ends it.
  Close(h);
  EXPECT_EQ(Caption(0), "");
}

// A caption whose copy runs out of memory comes back nil, whichever copy fails: an empty text would tell the
// host that the instance shows no caption.
TEST_F(CodecDriver, ACaptionThatCannotBeCopiedComesBackNil) {
  auto getCaption = Bind<TGetCaptionFunc>("GetCaption");
  ASSERT_NE(getCaption, nullptr);
  HIC h = Open(ICMODE_DECOMPRESS);
  ASSERT_NE(h, nullptr);
  BITMAPINFOHEADER in = Header(64, 48, 32, KRV1), rgb32 = Header(64, 48, 32, BI_RGB);
  ASSERT_EQ(ICDecompressBegin(h, &in, &rgb32), ICERR_OK);
  std::vector<uint8_t> buffer(64 * 48 * 4);
  ASSERT_EQ(Decompress(h, ScrambledSample(SampleTree(kSummerFrameTime, "North", "Gate", true), gKeyText), buffer),
            ICERR_OK);
  const std::string caption = SummerCaption("North", "Gate");
  ASSERT_EQ(Caption(0), caption);
  const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t AN) {
    char *c;
    bool hit;
    {
      test_support::TFailNthAllocation f(AN);
      c = getCaption(0);
      hit = f.Hit();
    }
    const std::string got = c ? c : "(nil)";
    std::free(c);
    EXPECT_TRUE(got == caption || got == "(nil)") << "at N = " << AN << ": \"" << got << "\"";
    return hit;
  });
  EXPECT_GT(failures, 0u);
  EXPECT_EQ(Caption(0), caption);
}

TEST_F(CodecDriver, ControlExportsAnswerTheirDefaultsForInstancesWithoutPictureOrMenu) {
  auto width = Bind<TGetCurrentImageWidthFunc>("GetCurrentImageWidth");
  auto height = Bind<TGetCurrentImageHeightFunc>("GetCurrentImageHeight");
  auto zoom = Bind<TSetZoomRectFunc>("SetZoomRect");
  auto enableZoom = Bind<TEnableZoomModeFunc>("EnableZoomMode");
  auto addItem = Bind<TAddInstancePopupItemFunc>("AddInstancePopupItem");
  auto scale = Bind<TSetDecompressScaleFunc>("SetDecompressScale");
  auto keyOnly = Bind<TSetDecompressKeyFrameOnlyFunc>("SetDecompressKeyFrameOnly");
  auto tray = Bind<TSetCreateTrayIconOnLoadFunc>("SetCreateTrayIconOnLoad");
  ASSERT_TRUE(width && height && zoom && enableZoom && addItem && scale && keyOnly && tray);
  EXPECT_TRUE(tray(true));
  EXPECT_FALSE(keyOnly(false));
  scale(2);
  scale(0);

  TZRDXRectData r;
  r.Init(0.8f, 0.1f, 1.3f, 0.6f);
  RECT client{0, 0, 1280, 720};
  // No instance at index 0 or 99.
  EXPECT_EQ(width(99), 0);
  EXPECT_EQ(height(0), 0);
  EXPECT_EQ(zoom(0, &r, &client), 1.0);
  EXPECT_EQ(Caption(99), "");

  HIC h = Open(ICMODE_DECOMPRESS);
  ASSERT_NE(h, nullptr);
  // An instance that has not drawn has no picture size yet.
  EXPECT_EQ(width(0), -1);
  EXPECT_EQ(height(0), -1);
  EXPECT_EQ(width(1), 0);
  // Zoom is off until enabled; with it on, an instance without a render target still answers 1.0.
  EXPECT_EQ(zoom(0, &r, &client), 1.0);
  enableZoom(0);
  EXPECT_EQ(zoom(0, &r, &client), 1.0);
  // A decompressing instance has a menu: an item without a parent comes back free-standing. An instance
  // without its menu (one opened for compression, or none at that index) adds no item.
  HIC compress = Open(ICMODE_COMPRESS);
  ASSERT_NE(compress, nullptr);
  ZRPtr<IZRPopUpItem> item = ZRPtr<IZRPopUpItem>::Attach(addItem(0, nullptr, "Item", TZRPopUpEvent{}, false, false));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetName(), "Item");
  EXPECT_EQ(addItem(1, nullptr, "Item", TZRPopUpEvent{}, false, false), nullptr);
  EXPECT_EQ(addItem(99, nullptr, "Item", TZRPopUpEvent{}, false, false), nullptr);
  Bind<TShowInstancePopupFunc>("ShowInstancePopup")(0, 10, 10);
  Bind<TSaveInstancesMotionInfoFunc>("SaveInstancesMotionInfo")();
  Bind<TLoadInstancesMotionInfoFunc>("LoadInstancesMotionInfo")();
  EXPECT_EQ(width(0), -1);
}

// Every per-instance export with the instance numbers around the valid ones (two instances open: a decompressing
// one with a 64 x 48 picture drawn, and one opened for compression, without render target or menu): only 0 and
// 1 name an instance, every other number (negative, one past the last, the ends of the 32-bit range) gives the
// export's default and changes nothing. Then the zoom rectangles and client areas of every kind on instance 0:
// a rectangle that shows nothing (inverted, empty, NaN or infinite edges) keeps the part shown before, and the
// factor is always a finite number.
TEST_F(CodecDriver, ControlExportsTakeEveryInstanceNumberAndEveryRectangle) {
  xvfb::TDisplayVariable noDisplay("");
  auto width = Bind<TGetCurrentImageWidthFunc>("GetCurrentImageWidth");
  auto height = Bind<TGetCurrentImageHeightFunc>("GetCurrentImageHeight");
  auto zoom = Bind<TSetZoomRectFunc>("SetZoomRect");
  auto enableZoom = Bind<TEnableZoomModeFunc>("EnableZoomMode");
  auto addItem = Bind<TAddInstancePopupItemFunc>("AddInstancePopupItem");
  auto popupEvent = Bind<TSetInstancePopupMgrEventFunc>("SetInstancePopupMgrEvent");
  auto showPopup = Bind<TShowInstancePopupFunc>("ShowInstancePopup");
  HIC h = Open(ICMODE_DECOMPRESS);
  ASSERT_NE(h, nullptr);
  BITMAPINFOHEADER in = Header(64, 48, 32, KRV1), out = Header(64, 48, 32, BI_RGB);
  ASSERT_EQ(ICDecompressBegin(h, &in, &out), ICERR_OK);
  std::vector<uint8_t> buffer(64 * 48 * 4);
  ASSERT_EQ(Decompress(h, ScrambledSample(SampleTree(kSummerFrameTime, "North", "Gate", true), gKeyText), buffer),
            ICERR_OK);
  ASSERT_NE(Open(ICMODE_COMPRESS), nullptr);
  const std::string caption = SummerCaption("North", "Gate");
  // Before its zoom mode is on, an instance with a picture answers 1.0 and keeps showing the whole picture.
  {
    TZRDXRectData half, none;
    half.Init(0.0f, 0.0f, 0.5f, 0.5f);
    none.Init(1, 1, 0, 0);
    const RECT wide{0, 0, 1280, 720};
    EXPECT_EQ(zoom(0, &half, &wide), 1.0);
    enableZoom(0);
    EXPECT_NEAR(zoom(0, &none, &wide), 1280.0 / 64, 1e-3);
  }

  TZRDXRectData part;
  part.Init(0.8f, 0.1f, 1.3f, 0.6f);
  const RECT client{0, 0, 1280, 720};
  struct TIndexCase {
    int32_t Index;
    int32_t Width, Height;
    const char *Caption;
    double Zoom; // after EnableZoomMode
    bool Item;
  };
  const TIndexCase indexes[] = {
      {INT32_MIN, 0, 0, "", 1.0, false}, {-1, 0, 0, "", 1.0, false},
      {0, 64, 48, caption.c_str(), 1280.0 / (0.5 * 64), true},
      {1, -1, -1, "", 1.0, false}, // no render target, no menu
      {2, 0, 0, "", 1.0, false},   {INT32_MAX, 0, 0, "", 1.0, false},
  };
  static int beforePopups = 0;
  const TZRPopUpMgrEvent counting{[](void *) { ++beforePopups; }, nullptr};
  for (const TIndexCase &c : indexes) {
    SCOPED_TRACE(c.Index);
    EXPECT_EQ(width(c.Index), c.Width);
    EXPECT_EQ(height(c.Index), c.Height);
    EXPECT_EQ(Caption(c.Index), c.Caption);
    enableZoom(c.Index);
    EXPECT_NEAR(zoom(c.Index, &part, &client), c.Zoom, c.Zoom * 1e-6);
    ZRPtr<IZRPopUpItem> item =
        ZRPtr<IZRPopUpItem>::Attach(addItem(c.Index, nullptr, "Item", TZRPopUpEvent{}, false, false));
    EXPECT_EQ(item != nullptr, c.Item);
    popupEvent(c.Index, counting);
    // Without a display no menu opens, and the host's before-popup event is not run.
    showPopup(c.Index, INT32_MIN, INT32_MAX);
    EXPECT_EQ(beforePopups, 0);
  }
  // Nothing the other numbers were given reached the instances.
  EXPECT_EQ(width(0), 64);
  EXPECT_EQ(width(1), -1);
  EXPECT_EQ(Caption(0), caption);

  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct TZoomCase {
    const char *What;
    float L, T, R, B;
    RECT Client;
    double Factor; // the part shown afterwards is (0.5, 0.1)-(1.0, 0.6) unless given
    float ShownWidth = 0.5f;
  };
  const TZoomCase zooms[] = {
      {"the example", 0.8f, 0.1f, 1.3f, 0.6f, client, 1280.0 / (0.5 * 64)},
      {"inverted", 0.6f, 0.1f, 0.2f, 0.5f, client, 1280.0 / (0.5 * 64)},
      {"empty", 0.3f, 0.3f, 0.3f, 0.3f, client, 1280.0 / (0.5 * 64)},
      {"a NaN edge", 0.1f, nan, 0.5f, 0.5f, client, 1280.0 / (0.5 * 64)},
      {"infinite edges", -inf, 0.1f, inf, 0.5f, client, 1280.0 / (0.5 * 64)},
      // Far outside the picture: the whole width shows, as for any part wider than the picture.
      {"edges at +-1e30", -1e30f, 0.0f, 1e30f, 1.0f, client, 1280.0 / 64, 1.0f},
      {"far to the right", 1e30f, 0.0f, 2e30f, 0.5f, client, 1280.0 / 64, 1.0f},
      {"far to the left, narrow", -1e6f, 0.2f, -1e6f + 0.25f, 0.4f, client, 1280.0 / (0.25 * 64), 0.25f},
      // The client area's width, whatever its edges.
      {"a client of no width", 0.0f, 0.0f, 0.5f, 0.5f, RECT{5, 0, 5, 720}, 0.0},
      {"a client turned round", 0.0f, 0.0f, 0.5f, 0.5f, RECT{1280, 0, 0, 720}, -1280.0 / (0.5 * 64)},
      {"a client across the 32-bit range", 0.0f, 0.0f, 0.5f, 0.5f, RECT{INT32_MIN, 0, INT32_MAX, 0},
       4294967295.0 / (0.5 * 64)},
  };
  for (const TZoomCase &c : zooms) {
    SCOPED_TRACE(c.What);
    TZRDXRectData r;
    r.Init(c.L, c.T, c.R, c.B);
    const double factor = zoom(0, &r, &c.Client);
    EXPECT_TRUE(std::isfinite(factor)) << factor;
    EXPECT_NEAR(factor, c.Factor, std::abs(c.Factor) * 1e-6);
    // The factor of the client of 1280 tells the width of the part now shown.
    TZRDXRectData none;
    none.Init(1, 1, 0, 0);
    EXPECT_NEAR(zoom(0, &none, &client), 1280.0 / (c.ShownWidth * 64), 1e-3);
  }
  EXPECT_EQ(zoom(0, nullptr, &client), 1.0);
  EXPECT_EQ(zoom(0, &part, nullptr), 1.0);
}

// Every message code from the driver messages to the codec's own, and the ends of the range, with nil
// parameters, on the open without an instance and on a decompressing instance: the codes the driver knows
// answer as their handlers give it (a nil structure is refused, never read), every code beside them answers
// -1, and the instance still works afterwards.
TEST_F(CodecDriver, EveryMessageCodeWithNilParametersAnswersWithoutReadingThem) {
  xvfb::TDisplayVariable noDisplay("");
  HIC h = Open(ICMODE_DECOMPRESS);
  ASSERT_NE(h, nullptr);
  const DWORD_PTR id = static_cast<DWORD_PTR>(ICSendMessage(h, ICM_KORVANE_GETINSTANCEINDEX, 0, 0));
  ASSERT_EQ(id, 0u);
  // The instance's driver ID, as the manager hands it to DriverProc.
  ICOPEN open{sizeof(ICOPEN), ICTYPE_VIDEO, KRV1, ICVERSION, ICMODE_DECOMPRESS, 0, nullptr, nullptr, 0};
  const DWORD_PTR instance = static_cast<DWORD_PTR>(FDriverProc(0, nullptr, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&open)));
  ASSERT_GT(instance, 0x8000u);
  const std::map<UINT, LONG> known = {
      {DRV_ENABLE, 1}, {DRV_OPEN, 1}, {DRV_CLOSE, 1}, {DRV_DISABLE, 1}, {DRV_CONFIGURE, 1},
      {DRV_QUERYCONFIGURE, 0}, {DRV_INSTALL, 1}, {DRV_REMOVE, 1},
      {ICM_COMPRESS_GET_FORMAT, 44}, {ICM_COMPRESS_GET_SIZE, ICERR_BADFORMAT}, {ICM_COMPRESS_QUERY, ICERR_BADFORMAT},
      {ICM_COMPRESS_BEGIN, ICERR_UNSUPPORTED}, {ICM_COMPRESS, ICERR_BADPARAM}, {ICM_COMPRESS_END, ICERR_UNSUPPORTED},
      {ICM_DECOMPRESS_GET_FORMAT, 40}, {ICM_DECOMPRESS_QUERY, ICERR_BADFORMAT},
      {ICM_DECOMPRESS_BEGIN, ICERR_BADFORMAT}, {ICM_DECOMPRESS, ICERR_DONTDRAW}, {ICM_DECOMPRESS_END, ICERR_OK},
      {ICM_GETSTATE, 0}, {ICM_SETSTATE, 0}, {ICM_GETINFO, 0}, {ICM_ABOUT, 0},
  };
  const auto expected = [&](UINT AMsg, bool AInstance) -> LRESULT {
    if (AInstance) {
      switch (AMsg) {
      case ICM_COMPRESS_BEGIN:
      case ICM_COMPRESS_END:
      case ICM_KORVANE_SEGMENT:
        return 0;
      case ICM_KORVANE_GETINSTANCEINDEX:
        return 1; // opened second, after the handle's instance
      default:
        break;
      }
    }
    const auto it = known.find(AMsg);
    return U32(it == known.end() ? ICERR_UNSUPPORTED : it->second);
  };
  std::vector<UINT> codes;
  for (const auto &[from, to] : std::initializer_list<std::pair<UINT, UINT>>{
           {0, 0x30}, {0x3FF0, 0x4080}, {0x4FF0, 0x5040}, {0x5FF0, 0x6010}})
    for (UINT m = from; m < to; ++m) codes.push_back(m);
  for (UINT m : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) codes.push_back(m);
  for (const bool onInstance : {false, true})
    for (const UINT m : codes) {
      // The library's load and free, and the instance's close, are tested on their own.
      if (m == DRV_LOAD || m == DRV_FREE || (onInstance && m == DRV_CLOSE)) continue;
      EXPECT_EQ(FDriverProc(onInstance ? instance : 1, nullptr, m, 0, 0), expected(m, onInstance))
          << std::hex << "message 0x" << m << (onInstance ? " to the instance" : "");
    }
  EXPECT_EQ(FDriverProc(instance, nullptr, DRV_CLOSE, 0, 0), 1);
  // The handle's instance decompresses as before.
  BITMAPINFOHEADER in = Header(64, 48, 32, KRV1), out = Header(64, 48, 32, BI_RGB);
  ASSERT_EQ(ICDecompressBegin(h, &in, &out), ICERR_OK);
  std::vector<uint8_t> buffer(64 * 48 * 4);
  EXPECT_EQ(Decompress(h, ScrambledSample(SampleTree(kSummerFrameTime, "North", "Gate", true), gKeyText), buffer),
            ICERR_OK);
  EXPECT_EQ(Caption(0), SummerCaption("North", "Gate"));
}

// The structures of the format messages with odd sizes, plane and bit counts and sides: only the format code,
// the planes and (for the output) the bit count and compression decide; a size the output cannot hold is
// refused; the input header is never written.
TEST_F(CodecDriver, FormatMessagesTakeHeadersOfEveryShape) {
  xvfb::TDisplayVariable noDisplay("");
  HIC h = Open(ICMODE_DECOMPRESS);
  ASSERT_NE(h, nullptr);
  struct TCase {
    const char *What;
    BITMAPINFOHEADER In;
    LONG Query, Format;
    LONG OutWidth, OutHeight; // of the format answered
  };
  const auto in = [](LONG W, LONG H, WORD Planes = 1, WORD Bits = 32, DWORD Size = 40) {
    BITMAPINFOHEADER b = Header(W, H, Bits, KRV1);
    b.biPlanes = Planes;
    b.biSize = Size;
    return b;
  };
  const TCase cases[] = {
      {"the usual", in(64, 48), ICERR_OK, ICERR_OK, 64, 48},
      {"a header size of 0", in(64, 48, 1, 32, 0), ICERR_OK, ICERR_OK, 64, 48},
      {"a header size past the structure", in(64, 48, 1, 32, 0xFFFFFFFF), ICERR_OK, ICERR_OK, 64, 48},
      {"no planes", in(64, 48, 0), ICERR_BADFORMAT, ICERR_OK, 64, 48},
      {"two planes", in(64, 48, 2), ICERR_BADFORMAT, ICERR_OK, 64, 48},
      {"any bit count", in(64, 48, 1, 0), ICERR_OK, ICERR_OK, 64, 48},
      {"odd bit count", in(64, 48, 1, 33), ICERR_OK, ICERR_OK, 64, 48},
      {"a top-down picture", in(64, -48), ICERR_OK, ICERR_OK, 64, -48},
      {"a negative width", in(-64, 48), ICERR_OK, ICERR_OK, 64, 48},
      {"no width", in(0, 48), ICERR_OK, ICERR_OK, 0, 48},
      {"no picture", in(0, 0), ICERR_OK, ICERR_OK, 0, 0},
      // Larger than the 1920 x 1080 default screen: fitted, then rounded down to multiples of 32.
      {"the widest", in(INT32_MAX, 48), ICERR_OK, ICERR_OK, 1920, 0},
      {"the most negative width", in(INT32_MIN, 48), ICERR_OK, ICERR_OK, 1920, 0},
      {"the tallest, top-down", in(64, INT32_MIN), ICERR_OK, ICERR_OK, 0, -1056},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    BITMAPINFOHEADER input = c.In;
    const BITMAPINFOHEADER copy = input;
    EXPECT_EQ(ICDecompressQuery(h, &input, nullptr), c.Query);
    BITMAPINFOHEADER out{};
    EXPECT_EQ(ICDecompressGetFormat(h, &input, &out), c.Format);
    EXPECT_EQ(std::memcmp(&input, &copy, sizeof copy), 0) << "the input header was written";
    if (c.Format != ICERR_OK) continue;
    EXPECT_EQ(out.biWidth, c.OutWidth);
    EXPECT_EQ(out.biHeight, c.OutHeight);
    EXPECT_EQ(out.biSizeImage, DWORD(std::abs(int64_t(c.OutWidth) * c.OutHeight) * 4));
    EXPECT_EQ(ICDecompressQuery(h, &input, &out), c.Query);
  }
  // Outputs: only 32 bits, one plane, uncompressed.
  BITMAPINFOHEADER input = in(64, 48);
  for (const auto &[bits, planes, compression, result] :
       std::initializer_list<std::tuple<WORD, WORD, DWORD, LONG>>{{32, 1, BI_RGB, ICERR_OK},
                                                                  {24, 1, BI_RGB, ICERR_BADFORMAT},
                                                                  {0, 1, BI_RGB, ICERR_BADFORMAT},
                                                                  {32, 0, BI_RGB, ICERR_BADFORMAT},
                                                                  {32, 1, KRV1, ICERR_BADFORMAT},
                                                                  {32, 1, 3 /* bit fields */, ICERR_BADFORMAT}}) {
    BITMAPINFOHEADER out = Header(64, 48, bits, compression);
    out.biPlanes = planes;
    EXPECT_EQ(ICDecompressQuery(h, &input, &out), result) << bits << " bits, " << planes << " planes";
  }
}

// The answers that depend on earlier calls (the caption of the last frame, the render target's size, the part
// zoomed into) are the same when asked once, twice and four times in a row, and after each kind of change
// again the same from the first asking on: a new frame, another output size, another part, a part that shows
// nothing, and the session's end.
TEST_F(CodecDriver, RepeatedCallsAnswerTheSameUntilSomethingChanges) {
  xvfb::TDisplayVariable noDisplay("");
  auto width = Bind<TGetCurrentImageWidthFunc>("GetCurrentImageWidth");
  auto height = Bind<TGetCurrentImageHeightFunc>("GetCurrentImageHeight");
  auto zoom = Bind<TSetZoomRectFunc>("SetZoomRect");
  HIC h = Open(ICMODE_DECOMPRESS);
  ASSERT_NE(h, nullptr);
  Bind<TEnableZoomModeFunc>("EnableZoomMode")(0);
  BITMAPINFOHEADER in = Header(64, 48, 32, KRV1), out = Header(64, 48, 32, BI_RGB);
  ASSERT_EQ(ICDecompressBegin(h, &in, &out), ICERR_OK);
  std::vector<uint8_t> buffer(64 * 48 * 4);
  const RECT client{0, 0, 1280, 720};
  TZRDXRectData left, right, none;
  left.Init(0.0f, 0.0f, 0.5f, 0.5f);
  right.Init(0.75f, 0.0f, 1.0f, 1.0f);
  none.Init(0.5f, 0.5f, 0.5f, 0.5f);
  struct TAnswers {
    std::string Caption;
    int32_t Width, Height;
    double Zoom; // of SetZoomRect with the part asked (a part that shows nothing: the one shown)
  };
  const TZRDXRectData *part = &left;
  const auto ask = [&] { return TAnswers{Caption(0), width(0), height(0), zoom(0, part, &client)}; };
  const auto expectStable = [&](const char *AAfter, const TAnswers &AWant) {
    SCOPED_TRACE(AAfter);
    for (const int times : {1, 2, 4})
      for (int i = 0; i < times; ++i) {
        const TAnswers got = ask();
        EXPECT_EQ(got.Caption, AWant.Caption) << times << "x, call " << i + 1;
        EXPECT_EQ(got.Width, AWant.Width) << times << "x, call " << i + 1;
        EXPECT_EQ(got.Height, AWant.Height) << times << "x, call " << i + 1;
        EXPECT_NEAR(got.Zoom, AWant.Zoom, AWant.Zoom * 1e-6) << times << "x, call " << i + 1;
      }
  };
  expectStable("the session's begin", {"", 64, 48, 1280.0 / (0.5 * 64)});
  ASSERT_EQ(Decompress(h, ScrambledSample(SampleTree(kSummerFrameTime, "North", "Gate", true), gKeyText), buffer),
            ICERR_OK);
  const std::string summer = SummerCaption("North", "Gate");
  expectStable("a frame", {summer, 64, 48, 1280.0 / (0.5 * 64)});
  ASSERT_EQ(Decompress(h, ScrambledSample(SampleTree(kWinterFrameTime, "South", "Door", true), gKeyText), buffer),
            ICERR_OK);
  const std::string winter = "01/06/23 00:30:15\n\rSouth/Door";
  expectStable("another frame", {winter, 64, 48, 1280.0 / (0.5 * 64)});
  part = &right;
  expectStable("another part", {winter, 64, 48, 1280.0 / (0.25 * 64)});
  part = &none;
  expectStable("a part that shows nothing", {winter, 64, 48, 1280.0 / (0.25 * 64)});
  std::vector<uint8_t> small(32 * 24 * 4);
  ASSERT_EQ(Decompress(h, ScrambledSample(SampleTree(kWinterFrameTime, "South", "Door", true), gKeyText), small, 0,
                       Header(32, 24, 32, BI_RGB, 32 * 24 * 4)),
            ICERR_OK);
  expectStable("another output size", {winter, 32, 24, 1280.0 / (0.25 * 32)});
  ASSERT_EQ(ICDecompressEnd(h), ICERR_OK);
  expectStable("the session's end", {winter, 32, 24, 1280.0 / (0.25 * 32)});
}

TEST_F(CodecDriver, AnInstanceTellsItsPositionInOpeningOrderWhichTheExportsTake) {
  auto index = [](HIC AHic) { return static_cast<LONG>(ICSendMessage(AHic, ICM_KORVANE_GETINSTANCEINDEX, 0, 0)); };
  auto width = Bind<TGetCurrentImageWidthFunc>("GetCurrentImageWidth");
  HIC a = Open(ICMODE_DECOMPRESS), b = Open(ICMODE_DECOMPRESS), c = Open(ICMODE_COMPRESS);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(index(a), 0);
  EXPECT_EQ(index(b), 1);
  EXPECT_EQ(index(c), 2);
  // Closing the first moves the later ones up, as the exports see them.
  Close(a);
  EXPECT_EQ(index(b), 0);
  EXPECT_EQ(index(c), 1);
  EXPECT_EQ(width(1), -1) << "index 1 names the compress instance";
  EXPECT_EQ(width(2), 0) << "no instance at index 2 any more";
  // The open without an instance (the viewer's) has no position.
  EXPECT_EQ(U32(ICERR_UNSUPPORTED), FDriverProc(1, nullptr, ICM_KORVANE_GETINSTANCEINDEX, 0, 0));
}

// An open that cannot allocate raises nothing to the host: it is refused with a memory error and leaves no
// instance in the registry, or it opens a whole instance.
TEST_F(CodecDriver, AnOpenThatCannotAllocateIsRefusedAndLeavesNoInstance) {
  auto width = Bind<TGetCurrentImageWidthFunc>("GetCurrentImageWidth");
  const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t AN) {
    ICOPEN open{sizeof(ICOPEN), ICTYPE_VIDEO, KRV1, ICVERSION, ICMODE_COMPRESS, 0, nullptr, nullptr, 0};
    LRESULT id = 0;
    bool hit;
    {
      test_support::TFailNthAllocation f(AN);
      EXPECT_NO_THROW(id = FDriverProc(0, nullptr, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&open))) << AN;
      hit = f.Hit();
    }
    if (id == 0) {
      EXPECT_EQ(open.dwError, ICERR_MEMORY) << AN;
      EXPECT_EQ(width(0), 0) << "no instance is left at index 0, at N = " << AN;
    } else {
      EXPECT_EQ(open.dwError, ICERR_OK) << AN;
      EXPECT_EQ(FDriverProc(static_cast<DWORD_PTR>(id), nullptr, ICM_KORVANE_GETINSTANCEINDEX, 0, 0), 0)
          << AN;
      EXPECT_EQ(FDriverProc(static_cast<DWORD_PTR>(id), nullptr, DRV_CLOSE, 0, 0), 1) << AN;
    }
    return hit;
  });
  EXPECT_GT(failures, 0u);
}

TEST_F(CodecDriver, ALibraryWhoseNameLacksVideoCodecStillStarts) {
  const std::string copy = *gDir / "Other.so";
  fs::copy_file(CODEC_LIBRARY, copy, fs::copy_options::overwrite_existing);
  HDRVR other = OpenDriver(copy.c_str(), nullptr, 0);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(DrvGetModuleHandle(other), FModule);
  ICOPEN open{sizeof(ICOPEN), ICTYPE_VIDEO, KRV1, ICVERSION, ICMODE_COMPRESS, 0, nullptr, nullptr, 0};
  auto proc = reinterpret_cast<TDriverProcFunc>(dlsym(DrvGetModuleHandle(other), "DriverProc"));
  const LRESULT id = proc(0, nullptr, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&open));
  EXPECT_GT(id, 0x8000);
  EXPECT_EQ(open.dwError, ICERR_OK);
  EXPECT_EQ(proc(static_cast<DWORD_PTR>(id), nullptr, DRV_CLOSE, 0, 0), 1);
  EXPECT_NE(CloseDriver(other, 0, 0), 0);
}

// A load that cannot allocate is a refused one: the host sees no driver and nothing of the attempt keeps running;
// the next load starts afresh.
TEST(CodecStart, ALoadThatCannotAllocateLeavesNothingRunning) {
  const size_t threads = ThreadCount();
  const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t AN) {
    HDRVR driver = nullptr;
    bool hit;
    {
      test_support::TFailNthAllocation f(AN);
      EXPECT_NO_THROW(driver = OpenDriver(CODEC_LIBRARY, nullptr, 0)) << AN;
      hit = f.Hit();
    }
    if (driver) EXPECT_NE(CloseDriver(driver, 0, 0), 0) << AN;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ThreadCount() != threads && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ThreadCount(), threads) << AN;
    if (ThreadCount() != threads) {
      for (auto &e : fs::directory_iterator("/proc/self/task")) {
        std::ifstream c(e.path() / "comm");
        std::string n;
        std::getline(c, n);
        std::cerr << "thread " << e.path().filename() << " " << n << "\n";
      }
      std::abort();
    }
    return hit;
  });
  EXPECT_GT(failures, 0u);
  HDRVR driver = OpenDriver(CODEC_LIBRARY, nullptr, 0);
  ASSERT_NE(driver, nullptr);
  EXPECT_NE(CloseDriver(driver, 0, 0), 0);
}

// A library that cannot read its stream key does not start: DRV_LOAD answers 0 and the host sees no
// compressor. Run in a fresh process, as the library starts once per load.
TEST(CodecStart, WithoutItsStreamKeyTheLibraryIsNotInstalled) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TTempDir empty;
        setenv("KORVANE_KEY_DIR", empty.Path().c_str(), 1);
        const size_t threads = ThreadCount();
        const bool none = OpenDriver(CODEC_LIBRARY, nullptr, 0) == nullptr &&
                          ICOpen(ICTYPE_VIDEO, KRV1, ICMODE_DECOMPRESS) == nullptr;
        // Nothing of the failed start is left running.
        std::_Exit(none && ThreadCount() == threads ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A start that runs out of memory is tried again by the next load, and only by it: the library may stay mapped
// after the refused load, a later load in the process must still work, and another call in between starts
// nothing. Each run in a fresh process, as the library starts once per load; its Nth allocation fails during
// the first DRV_LOAD. A start may also absorb a failed
// allocation (C code that answers a null block) and load; at least one of the runs must have been refused.
TEST(CodecStart, AStartThatCannotAllocateIsTriedAgainByTheNextLoad) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  enum { kRefusedThenLoaded = 0, kWrong = 1, kLoadedAnyway = 4, kNotReached = 5 };
  int refused = 0;
  const auto outcome = [&](int AStatus) {
    if (!WIFEXITED(AStatus)) return false;
    const int code = WEXITSTATUS(AStatus);
    refused += code == kRefusedThenLoaded;
    return code == kRefusedThenLoaded || code == kLoadedAnyway || code == kNotReached;
  };
  for (const uint64_t n : {1u, 2u, 3u, 5u, 10u, 30u, 100u, 300u, 1000u}) {
    EXPECT_EXIT(
        {
          // The library's debug lines, which tell on which thread it starts.
          setenv("KORVANE_DEBUG", "1", 1);
          char path[] = "/tmp/codec-restart-XXXXXX";
          const int captured = mkstemp(path);
          dup2(captured, 2);
          // Gone from the folder at once, whichever way the child ends; read back through its descriptor.
          unlink(path);
          void *lib = dlopen(CODEC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
          auto proc = lib ? reinterpret_cast<TDriverProcFunc>(dlsym(lib, "DriverProc")) : nullptr;
          if (!proc) std::_Exit(kWrong);
          LRESULT first;
          {
            test_support::TFailNthAllocation f(n);
            first = proc(0, nullptr, DRV_LOAD, 0, 0);
            if (!f.Hit()) std::_Exit(kNotReached);
          }
          if (first == 1) std::_Exit(proc(0, nullptr, DRV_FREE, 0, 0) == 1 ? kLoadedAnyway : kWrong);
          // Another call before the next load, on another thread, finds the library not started and starts
          // nothing: the library starts at the next load, on the loading thread.
          auto scale = reinterpret_cast<TSetDecompressScaleFunc>(dlsym(lib, "SetDecompressScale"));
          if (!scale) std::_Exit(kWrong);
          std::thread([&] { scale(2); }).join();
          const LRESULT again = proc(0, nullptr, DRV_LOAD, 0, 0);
          const bool freed = proc(0, nullptr, DRV_FREE, 0, 0) == 1;
          std::string text;
          lseek(captured, 0, SEEK_SET);
          for (char block[4096];;) {
            const ssize_t got = read(captured, block, sizeof block);
            if (got <= 0) break;
            text.append(block, size_t(got));
          }
          std::istringstream in(text);
          const std::string loader = "; {" + std::to_string(GetCurrentThreadId()) + "}; ";
          size_t starts = 0;
          bool onLoader = true;
          for (std::string line; std::getline(in, line);)
            if (line.find("; Start-up: ") != std::string::npos) {
              ++starts;
              onLoader = onLoader && line.find(loader) != std::string::npos;
            }
          std::_Exit(first == 0 && again == 1 && freed && starts > 0 && onLoader ? kRefusedThenLoaded : kWrong);
        },
        outcome, "")
        << n;
  }
  EXPECT_GT(refused, 0);
}

// The library as a host loads it installs every decoder kind at DRV_LOAD, each with its ffmpeg decoder: the
// start names the installed kinds in a debug line. (The units that hold them register nothing by
// themselves; were they left out of the library, the line would be short of them or missing.) Run in a
// fresh process, so that the library starts there with its debug output on.
TEST(CodecStart, DRVLoadInstallsEveryDecoderKind) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KORVANE_DEBUG", "1", 1);
        HDRVR driver = OpenDriver(CODEC_LIBRARY, nullptr, 0);
        std::_Exit(driver != nullptr && CloseDriver(driver, 0, 0) != 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "; Video decoders: BoschSplit MPEG4 H264 VelmoraH264 Bosch MPEG2 H264Deinterlaced HEVC HEVCDeinterlaced "
      "MJPEG\n");
}

// The library as a host loads it runs the runtime's start on the loading thread: the library's lines of that
// thread carry the name "Main", and its start-up line tells that the library's thread pool is ready, that it
// runs no delayed-procedure thread (only a program has one) and that the fatal-error handler is installed. Run
// in a fresh process, so that the library starts there with its debug output on; the child checks what the
// library wrote on its standard error, and shows it.
TEST(CodecStart, TheRuntimeStartsOnTheLoadingThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KORVANE_DEBUG", "1", 1);
        char path[] = "/tmp/codec-start-XXXXXX";
        const int captured = mkstemp(path);
        const int saved = dup(2);
        dup2(captured, 2);
        HDRVR driver = OpenDriver(CODEC_LIBRARY, nullptr, 0);
        const bool closed = driver != nullptr && CloseDriver(driver, 0, 0) != 0;
        dup2(saved, 2);
        close(captured);
        std::ifstream in(path);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        unlink(path);
        const fs::path library = fs::canonical(CODEC_LIBRARY);
        const std::string want = "; {" + std::to_string(GetCurrentThreadId()) + "}; Main; Start-up: " +
                                 library.string() + " as a library; data folder " +
                                 library.parent_path().string() +
                                 "/; thread pool ready; no delayed-procedure thread; fatal-error handler installed\n";
        const bool started = text.find(want) != std::string::npos;
        std::cerr << text << (started ? "" : "no line ending with: " + want);
        std::_Exit(closed && started ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The value of each function that nm finds in a module's symbol table, by its name without parameters.
std::map<std::string, uintptr_t> FunctionSymbols(const std::string &AModule) {
  std::map<std::string, uintptr_t> symbols;
  FILE *listing = popen(("nm -C --defined-only '" + AModule + "'").c_str(), "r");
  if (!listing) return symbols;
  char line[4096];
  while (std::fgets(line, sizeof line, listing)) {
    char *end = nullptr;
    const uintptr_t value = std::strtoull(line, &end, 16);
    if (end == line || std::strlen(end) < 4 || (end[1] != 't' && end[1] != 'T')) continue;
    if (std::strstr(end, " [clone ")) continue; // a part the compiler split off
    std::string name(end + 3);
    name = name.substr(0, name.find_first_of("(\n"));
    symbols.emplace(name, value);
  }
  pclose(listing);
  return symbols;
}

// Every procedure of the library but its exports is hidden, so the loader's own lookup (dladdr) names none
// of them; a host's caller locations still do, from the library's symbol table, although the library was
// loaded after the host had read its modules. The hidden procedure is found where nm puts it, relative to
// the exported DriverProc.
TEST(CodecLibrarySymbols, AHiddenProcedureOfTheLoadedLibraryIsNamedFromItsSymbolTable) {
  InitCallStackInfo();
  ASSERT_TRUE(CallStackInfoAvailable());
  ASSERT_FALSE(GetCallStackLocations(0).empty()); // this program's modules, read before the library is loaded
  const std::map<std::string, uintptr_t> symbols = FunctionSymbols(CODEC_LIBRARY);
  ASSERT_TRUE(symbols.count("DriverProc") && symbols.count("CodecLibraryStart"));
  const std::string file = fs::canonical(CODEC_LIBRARY).string();
  // Twice: a library loaded anew (perhaps elsewhere) is read anew.
  for (int load = 0; load < 2; ++load) {
    HDRVR driver = OpenDriver(CODEC_LIBRARY, nullptr, 0);
    ASSERT_NE(driver, nullptr);
    void *driverProc = dlsym(DrvGetModuleHandle(driver), "DriverProc");
    ASSERT_NE(driverProc, nullptr);
    const TZRCallStackLocationInfo exported = GetLocationInfo(driverProc);
    EXPECT_EQ(exported.ProcedureName, "DriverProc");
    EXPECT_EQ(exported.ModuleName, file);

    const uintptr_t base = reinterpret_cast<uintptr_t>(driverProc) - symbols.at("DriverProc");
    // An address inside the hidden procedure, past its first byte.
    const void *inside = reinterpret_cast<const void *>(base + symbols.at("CodecLibraryStart") + 1);
    Dl_info loader;
    EXPECT_FALSE(dladdr(inside, &loader) && loader.dli_sname &&
                 std::string(loader.dli_sname).find("CodecLibraryStart") != std::string::npos)
        << "the loader sees only the exports";
    const TZRCallStackLocationInfo hidden = GetLocationInfo(inside);
    EXPECT_EQ(hidden.ProcedureName, "CodecLibraryStart");
    EXPECT_EQ(hidden.ModuleName, file);
    EXPECT_NE(CloseDriver(driver, 0, 0), 0);
  }
}

} // namespace

} // namespace codec_driver_test
