// The time krv1gen draws into each picture of its recordings: the frame's seconds from the recording's start
// ("%.1f") in white at the top-right corner, ending 4 pixels from the right edge, 4 from the top, in its 3 x 5
// dot font of height / 120 pixels a dot. A test reads it from the picture itself, so that what it compares
// with is what the user sees.
#pragma once
#include <QImage>
#include <algorithm>
#include <cstdint>

namespace viewer_test {

// The seconds drawn into APicture (unscaled, as the player delivers it), in tenths; -1 when none can be read.
inline int32_t PictureClockTenths(const QImage &APicture) {
  // krv1gen's dots: "0" to "9" and ".", each row three bits, the top row first.
  static constexpr uint16_t Glyphs[11] = {0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF,
                                          0x79EF, 0x7249, 0x7BEF, 0x7BCF, 0x0002};
  if (APicture.isNull()) return -1;
  const int dot = std::max(1, APicture.height() / 120);
  // The glyph AFromRight places from the right end (0: the last): its index, 11 for a blank place, -1 for
  // dots that are no glyph.
  auto glyph = [&](int AFromRight) {
    const int left = APicture.width() - 4 - (AFromRight * 4 + 3) * dot;
    if (left < 0) return 11;
    uint16_t bits = 0;
    for (int row = 0; row < 5; ++row)
      for (int col = 0; col < 3; ++col) {
        const int x = left + col * dot + dot / 2, y = 4 + row * dot + dot / 2;
        if (y >= APicture.height()) return -1;
        bits = static_cast<uint16_t>(bits << 1 | (qGray(APicture.pixel(x, y)) > 170 ? 1 : 0));
      }
    if (bits == 0) return 11;
    // The nearest glyph, one dot off at most (the coding blurs edges).
    int best = -1, bestMiss = 2;
    for (int g = 0; g < 11; ++g) {
      const int miss = __builtin_popcount(static_cast<unsigned>(bits ^ Glyphs[g]));
      if (miss < bestMiss) best = g, bestMiss = miss;
    }
    return best;
  };
  // Read from the right: the tenths, the point, then the whole seconds up to the blank before them.
  const int tenths = glyph(0);
  if (tenths < 0 || tenths > 9 || glyph(1) != 10) return -1;
  int32_t seconds = -1, scale = 1;
  for (int k = 2; k < 8; ++k) {
    const int g = glyph(k);
    if (g == 11) break;
    if (g < 0 || g > 9) return -1;
    seconds = (seconds < 0 ? 0 : seconds) + g * scale;
    scale *= 10;
  }
  return seconds < 0 ? -1 : seconds * 10 + tenths;
}

} // namespace viewer_test
