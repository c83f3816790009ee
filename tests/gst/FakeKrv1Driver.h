// The contract between the test KRV1 driver (Krv1FakeDriver.so) and the suites that host it: what it logs,
// how it is steered, and the picture it draws. The driver stands in for the codec library where a test
// must see the messages a host sends, or must know the picture a sample gives without decoding it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace fakekrv1 {

// The file the driver appends one line to for each message it gets (from every process that loads it):
//   open index=I | close | query in=WxH/B out=WxH/B|none | getformat in=WxH out=WxH
//   begin in=WxH/B out=WxH/B | decompress flags=0xF insize=N outsize=N out=WxH hash=0xH result=R | end
inline constexpr const char *LogVariable = "KRV1_FAKE_LOG";
// ICM_DECOMPRESS_GET_FORMAT halves a picture wider than this many pixels, as a codec shrinks a picture
// larger than the screen.
inline constexpr const char *MaxWidthVariable = "KRV1_FAKE_MAX_WIDTH";

// A sample that begins with this answers ICERR_ERROR, after scribbling ScribbleByte over the output.
inline constexpr char FailMarker[] = "FAIL";
// A sample that begins with this answers ICERR_DONTDRAW and leaves the output alone.
inline constexpr char SkipMarker[] = "SKIP";
inline constexpr uint8_t ScribbleByte = 0xEE;

// FNV-1a of the sample's bytes.
inline uint32_t SampleHash(const uint8_t *AData, size_t ASize) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < ASize; ++i)
    h = (h ^ AData[i]) * 16777619u;
  return h;
}

// The blue, green and red bytes of the pixel in column AX and picture row AY (0 = top) that a sample of
// hash AHash draws.
inline void Pixel(uint32_t AHash, int AX, int AY, uint8_t ABgr[3]) {
  ABgr[0] = static_cast<uint8_t>(AHash ^ static_cast<uint32_t>(AX));
  ABgr[1] = static_cast<uint8_t>((AHash >> 8) ^ static_cast<uint32_t>(AY));
  ABgr[2] = static_cast<uint8_t>(AHash >> 16);
}

} // namespace fakekrv1
