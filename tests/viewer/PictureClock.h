// The time krv1gen draws into each picture of its recordings: the frame's seconds from the recording's start
// ("%.1f") in white at the top-left corner, in its 3 x 5 dot font of height / 120 pixels a dot. A test reads it
// from the picture itself, so that what it compares with is what the user sees.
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
  int32_t tenths = -1;
  bool point = false;
  for (int k = 0; k < 8; ++k) {
    uint16_t bits = 0;
    for (int row = 0; row < 5; ++row)
      for (int col = 0; col < 3; ++col) {
        const int x = 4 + (k * 4 + col) * dot + dot / 2, y = 4 + row * dot + dot / 2;
        if (x >= APicture.width() || y >= APicture.height()) return -1;
        bits = static_cast<uint16_t>(bits << 1 | (qGray(APicture.pixel(x, y)) > 170 ? 1 : 0));
      }
    if (bits == 0) break;
    // The nearest glyph, one dot off at most (the coding blurs edges).
    int best = -1, bestMiss = 2;
    for (int g = 0; g < 11; ++g) {
      const int miss = __builtin_popcount(static_cast<unsigned>(bits ^ Glyphs[g]));
      if (miss < bestMiss) best = g, bestMiss = miss;
    }
    if (best < 0) return -1;
    if (best == 10) {
      if (point || tenths < 0) return -1;
      point = true;
      continue;
    }
    tenths = (tenths < 0 ? 0 : tenths) * 10 + best;
    if (point) return tenths; // one decimal
  }
  return -1;
}

} // namespace viewer_test
