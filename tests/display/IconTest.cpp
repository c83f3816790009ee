// Icon files (.ico) of the branding store: each kind of image entry decoded by the format's rules, the
// choice among several entries, and files that are not complete icons.
#include <gtest/gtest.h>

#include <unistd.h>

#include "BrandingTestUtil.h"
#include "platform/wic/WICImage.h"
#include "platform/vcl/Icon.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace icon_test {
using namespace BrandingTest;

namespace {

// Rows of the colour bitmap (bottom-up order is the caller's), then mask rows, after the header and palette.
TIconImage Dib(int AWidth, int AHeight, int ABits, const std::vector<uint32_t> &APalette,
               const std::vector<uint8_t> &AColorRows, const std::vector<uint8_t> &AMaskRows) {
  TIconImage i{AWidth, AHeight, ABits, IconInfoHeader(AWidth, AHeight, ABits, uint32_t(APalette.size()))};
  for (uint32_t c : APalette) Put32(i.Data, c);
  i.Data.insert(i.Data.end(), AColorRows.begin(), AColorRows.end());
  i.Data.insert(i.Data.end(), AMaskRows.begin(), AMaskRows.end());
  return i;
}

TEST(IconTest, EachKindOfEntryDecodes) {
  struct TCase {
    const char *Name;
    TIconImage Image;
    std::vector<uint32_t> Expected; // ARGB, rows from the top
  } cases[] = {
      // 2 x 2 at 32 bits with alpha of their own; the bottom row comes first in the file.
      {"32-bit alpha", Icon32(2, 2, {0xFF010203, 0x80040506, 0x00070809, 0x7F0A0B0C}),
       {0xFF010203, 0x80040506, 0x00070809, 0x7F0A0B0C}},
      // 32 bits without alpha: the mask decides (bit set = transparent). Mask rows are 4 bytes each.
      {"32-bit mask",
       Dib(2, 1, 32, {}, {0x11, 0x22, 0x33, 0x00, 0x44, 0x55, 0x66, 0x00}, {0x40, 0, 0, 0}),
       {0xFF332211, 0x00000000}},
      // 24 bits: rows padded to 8 bytes; the first pixel is masked.
      {"24-bit", Dib(2, 1, 24, {}, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0, 0}, {0x80, 0, 0, 0}),
       {0x00000000, 0xFF060504}},
      // 4 bits: the high nibble is the left pixel.
      {"4-bit", Dib(2, 1, 4, {0x00000000, 0x00112233, 0x00445566}, {0x12, 0, 0, 0}, {0, 0, 0, 0}),
       {0xFF112233, 0xFF445566}},
      // 1 bit over two rows: the top row is stored last.
      {"1-bit", Dib(3, 2, 1, {0x00000000, 0x00FFFFFF}, {0xA0, 0, 0, 0, 0x40, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}),
       {0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}},
      {"PNG", TIconImage{3, 1, 32, PngFileBytes(3, 1, 0x80FF8000)}, {0x80FF8000, 0x80FF8000, 0x80FF8000}},
  };
  for (TCase &c : cases) {
    const std::vector<uint8_t> file = MakeIco({c.Image});
    TIcon icon;
    icon.LoadFromBytes(file.data(), file.size());
    EXPECT_EQ(icon.Width(), c.Image.Width) << c.Name;
    EXPECT_EQ(icon.Height(), c.Image.Height) << c.Name;
    EXPECT_EQ(icon.Pixels(), c.Expected) << c.Name;
    EXPECT_EQ(icon.Data(), file) << c.Name;
  }
}

TEST(IconTest, TheEntryNearest32x32IsShownTheDeeperOnATie) {
  const std::vector<uint8_t> file = MakeIco({
      Icon32(16, 16, std::vector<uint32_t>(256, 0xFF000001)),
      Dib(32, 32, 1, {0, 0x00FFFFFF}, std::vector<uint8_t>(128, 0), std::vector<uint8_t>(128, 0)),
      Icon32(32, 32, std::vector<uint32_t>(1024, 0xFF000002)),
      Icon32(48, 48, std::vector<uint32_t>(2304, 0xFF000003)),
  });
  TIcon icon;
  icon.LoadFromBytes(file.data(), file.size());
  EXPECT_EQ(icon.Width(), 32);
  EXPECT_EQ(icon.Pixels()[0], 0xFF000002u);
}

TEST(IconTest, DataThatIsNoCompleteIconIsRefused) {
  const std::vector<uint8_t> good = MakeIco({Icon32(2, 2, {1, 2, 3, 4})});
  auto with = [&good](size_t AAt, uint8_t AValue) {
    std::vector<uint8_t> f = good;
    f[AAt] = AValue;
    return f;
  };
  std::vector<uint8_t> wide = MakeIco({Icon32(1, 1, {0xFF000000})});
  wide[22 + 4] = 0x01; // info header width 257
  wide[22 + 5] = 0x01;
  const std::pair<const char *, std::vector<uint8_t>> cases[] = {
      {"empty", {}},
      {"cursor", with(2, 2)},
      {"no entries", with(4, 0)},
      {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 9)},
      {"offset beyond the file", with(6 + 12 + 1, 0x40)},
      {"compressed", with(22 + 16, 1)},
      {"odd height", with(22 + 8, 3)},
      {"wider than 256", wide},
      {"unknown depth", with(22 + 14, 16)},
  };
  for (const auto &[name, bytes] : cases) {
    TIcon icon;
    icon.LoadFromBytes(good.data(), good.size());
    try {
      icon.LoadFromBytes(bytes.data(), bytes.size());
      ADD_FAILURE() << name << " was read";
    } catch (const EInvalidGraphic &e) {
      EXPECT_STREQ(e.what(), "Icon image is not valid") << name;
    }
    EXPECT_EQ(icon.Data(), good) << name << ": the icon is left as it was";
  }
}

} // namespace

} // namespace icon_test
