// Helpers of the ZRLib suites: output blocks, hand-built configuration streams, a counting frame manager
// and test pictures.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/zrlib/ZRLib.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace zrtest {

using Bytes = std::vector<uint8_t>;

// An output block for the write callback; each call replaces the content.
struct Blob {
  Bytes Data;
  int Calls = 0;
};

inline void WriteBlob(void *AContext, const void *ASource, int32_t ACount) {
  auto *b = static_cast<Blob *>(AContext);
  const auto *p = static_cast<const uint8_t *>(ASource);
  b->Data.assign(p, p + ACount);
  ++b->Calls;
}

inline TCZRMemBuffer Buffer(const Bytes &ABytes) {
  return TCZRMemBuffer{const_cast<uint8_t *>(ABytes.data()), ABytes.size()};
}

// A structured-data stream built byte by byte.
class Stream {
public:
  Stream &Item(char AType, const std::string &AName, const Bytes &APayload) {
    FBytes.push_back(uint8_t(AType));
    FBytes.push_back(uint8_t(AName.size()));
    FBytes.insert(FBytes.end(), AName.begin(), AName.end());
    Put32(uint32_t(APayload.size()));
    FBytes.insert(FBytes.end(), APayload.begin(), APayload.end());
    return *this;
  }
  Stream &Int(const std::string &AName, int32_t AValue) {
    Bytes v(4);
    for (int i = 0; i < 4; ++i) v[size_t(i)] = uint8_t(uint32_t(AValue) >> (8 * i));
    return Item('I', AName, v);
  }
  Bytes End() const {
    Bytes b = FBytes;
    b.push_back(0);
    return b;
  }
  Bytes Open() const { return FBytes; }

private:
  void Put32(uint32_t v) {
    for (int i = 0; i < 4; ++i) FBytes.push_back(uint8_t(v >> (8 * i)));
  }
  Bytes FBytes;
};

// The frame manager of the suites: allocates like the image unit does and records every frame, so that a
// frame freed twice, a frame freed that was never handed out, or a frame never freed shows.
class CountingFrames {
public:
  static CountingFrames &Get() {
    static CountingFrames c;
    return c;
  }
  static AVFrame *Alloc(int32_t AWidth, int32_t AHeight, int32_t ACode);
  static void Release(AVFrame *AFrame);
  static void LogLine(const char *AText);

  void Register() { ASSERT_EQ(zrlib_registerAVFrameMgr(&Alloc, &Release, &LogLine, 1), ZRLIB_OK); }
  size_t Live() {
    std::lock_guard<std::mutex> l(FLock);
    return FLive.size();
  }
  int BadReleases() {
    std::lock_guard<std::mutex> l(FLock);
    return FBadReleases;
  }
  long Allocations() {
    std::lock_guard<std::mutex> l(FLock);
    return FAllocations;
  }
  std::string LastLog() {
    std::lock_guard<std::mutex> l(FLock);
    return FLastLog;
  }
  // Makes the next allocations fail.
  void FailAllocations(bool AFail) {
    std::lock_guard<std::mutex> l(FLock);
    FFail = AFail;
  }

private:
  std::mutex FLock;
  std::set<AVFrame *> FLive;
  int FBadReleases = 0;
  long FAllocations = 0;
  bool FFail = false;
  std::string FLastLog;
};

// The picture layouts by their pixel-format codes (6 and 7 are not used; 9 is for hardware pictures).
enum TPixelFormatCode : int32_t {
  kPixGrey = 0,   // 8-bit grey
  kPixGrey1 = 1,  // 8-bit grey as well
  kPixBGRX = 2,   // 32-bit, bytes B, G, R, unused
  kPixRGB24 = 3,  // 24-bit, bytes R, G, B
  kPixYUY2 = 4,   // packed 4:2:2, bytes Y0 U Y1 V
  kPixUYVY = 5,   // packed 4:2:2, bytes U Y0 V Y1
  kPixYUV420 = 8, // planar 4:2:0
  kPixNV12 = 9,   // semi-planar 4:2:0
  kPixRGB565 = 10 // 16-bit little-endian words, red in the top 5 bits
};
// Every code the library's images and decoders take.
inline constexpr TPixelFormatCode kImagePixelFormats[] = {kPixGrey, kPixGrey1, kPixBGRX,   kPixRGB24,
                                                          kPixYUY2, kPixUYVY,  kPixYUV420, kPixRGB565};

// What a code's layout is, in the terms of ffmpeg's format descriptions: bits per pixel (with padding),
// planes, chroma subsampling, and for each colour component (R, G, B or Y, U, V; grey has one) its plane,
// the bytes from one pixel's sample to the next and its lowest bit within the sample.
struct TFormatFacts {
  TPixelFormatCode Code;
  int Bits, Planes, Log2ChromaW, Log2ChromaH;
  bool Rgb;
  int Components;
  struct {
    int Plane, Step, Bit, Depth;
  } Comp[3];
};
const TFormatFacts &FactsOf(int32_t ACode);
// The first of ffmpeg's formats whose description has the code's facts (AV_PIX_FMT_NONE for none).
AVPixelFormat AVFormatWithFacts(int32_t ACode);
// Checks that the frame's format, as ffmpeg describes it, has the code's facts.
void ExpectFormatFacts(const AVFrame *AFrame, int32_t ACode);

// A picture of the code with a deterministic pseudo-random content, wrapped as an image.
TCZRImage MakeImage(int32_t ACode, int32_t AWidth, int32_t AHeight, uint32_t ASeed);
// The packed planes of an image's frame (every plane, rows without padding).
Bytes PackedPixels(TCZRImage AImage);

// A YUY2 picture as separate Y, U and V planes (U and V one sample per two pixels).
struct Planes {
  int32_t W = 0, H = 0;
  Bytes Y, U, V;
  int32_t CW() const { return (W + 1) / 2; }
  bool operator==(const Planes &) const = default;
};
Planes ReadYUY2(TCZRImage AImage);
// Every AFactor-th pixel of every AFactor-th row (sides divided by AFactor, at least 1): the source at a
// scale, as the decoder must give it.
Planes SamplePlanes(const Planes &ASource, int32_t AFactor);

// Fixture that installs the counting manager and checks after each test that every frame went back once.
class ZRLibTest : public ::testing::Test {
protected:
  void SetUp() override { CountingFrames::Get().Register(); }
  void TearDown() override {
    EXPECT_EQ(CountingFrames::Get().Live(), 0u) << "frames not freed";
    EXPECT_EQ(CountingFrames::Get().BadReleases(), 0) << "frames freed twice or never allocated";
  }
};

Bytes DecoderConfig(int32_t AScaleDown, int32_t APixelFormat);

// Encodes each image with one encoder; AStore gives the store-reference flag of each.
std::vector<Bytes> EncodeAll(int32_t AFormat, const Bytes &AConfig, const std::vector<TCZRImage> &AImages,
                             const std::vector<int> &AStore);

} // namespace zrtest
