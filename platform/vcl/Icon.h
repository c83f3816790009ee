// The class library's icon: an icon file (.ico) held whole, with the one image of it that the program shows
// decoded to 32-bit pixels. Of the images in the file the one closest to the standard icon size of 32 x 32
// is taken (the deeper one on a tie); its entry may be a PNG picture or a device-independent bitmap of 1, 4,
// 8, 24 or 32 bits with its transparency mask.
//
// Icon files come from outside (branding files): every size and offset is checked against the data before
// anything is allocated, and no image may be larger than the format's 256 x 256.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/text/Graphics.h"
#include "platform/win/Classes.h"

class TIcon {
public:
  // The largest side of an image in an icon file.
  static constexpr int32_t MaxSide = 256;

  TIcon() = default;
  TIcon(const TIcon &) = delete;
  TIcon &operator=(const TIcon &) = delete;

  // Reads an icon file from the stream's position to its end. Data that is not a complete icon raises
  // EInvalidGraphic "Icon image is not valid" and leaves the icon as it was.
  void LoadFromStream(TStream &AStream);
  void LoadFromBytes(const uint8_t *AData, size_t ASize);
  // Writes the icon file as it was read.
  void SaveToStream(TStream &AStream) const;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  bool Empty() const { return FWidth == 0 || FHeight == 0; }
  // The shown image as ARGB values, row by row from the top.
  const std::vector<uint32_t> &Pixels() const { return FPixels; }
  // The icon file.
  const std::vector<uint8_t> &Data() const { return FData; }
  // Blends the shown image over a 32-bit bitmap with its top-left corner at (AX, AY), clipped to the bitmap.
  void Draw(TBitmap &ABitmap, int AX, int AY) const;

private:
  std::vector<uint8_t> FData;
  std::vector<uint32_t> FPixels;
  int FWidth = 0, FHeight = 0;
};
