/*
 * Formats durations, splits lists, cuts long texts to what an output can show, and draws outlined
 * text into bitmaps. For the cut, ZRTextRoomOf turns pixel sizes into limits; ZRTextThatCanShow
 * copies a text no longer than one row as it is and sends longer ones through a template shared by
 * UTF-8 and UTF-16. For bitmaps, CreateStatusTextBitmap hands its colours to CreateTextBitmap,
 * which calls DrawOutlinedText for the shadow and then for the text, so the text lies on top.
 */
#include "display/ZRDisplayUtils.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/win/CodePage.h"

extern "C" {
#include <libavutil/frame.h>
}

std::string FormatTimeOfDay(int64_t AMilliseconds, bool AShowHours, bool AShowMilliseconds,
                            int32_t AMillisecondDigits) {
  // Negative durations count as zero; otherwise the remainders below would be negative and put
  // minus signs into the text.
  const int64_t ms = AMilliseconds < 0 ? 0 : AMilliseconds;
  auto two = [](int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  // 3725042 ms gives h = 1, m = 2, s = 5 and z = 42: "01:02:05.042" in full, or "02:05.04" without
  // hours and with two millisecond digits.
  const int64_t h = (ms % 86400000) / 3600000, m = (ms % 3600000) / 60000, s = (ms % 60000) / 1000,
                z = ms % 1000;
  std::string text = AShowHours ? two(h) + ":" + two(m) + ":" + two(s) : two(m) + ":" + two(s);
  if (AShowMilliseconds) {
    std::string millis = (z < 10 ? "00" : z < 100 ? "0" : "") + std::to_string(z);
    const size_t digits = size_t(std::max(AMillisecondDigits, 0));
    // This cuts and does not round: 999 with one digit gives "9". A digit count above three leaves
    // the three digits alone.
    if (millis.size() >= digits) millis.resize(digits);
    text += "." + millis;
  }
  return text;
}

std::string FormatTimeOfDayText(int64_t AMilliseconds, bool AShowHours, bool AShowMilliseconds,
                                int32_t AMillisecondDigits) {
  return FormatTimeOfDay(AMilliseconds, AShowHours, AShowMilliseconds, AMillisecondDigits);
}

void SplitByChar(const std::string &AText, char ASeparator, TZRList<std::string> &AList) {
  size_t start = 0;
  // Starting at 1 keeps a leading separator as part of the first piece: ",a,b" gives ",a" and "b".
  for (size_t i = 1; i < AText.size(); ++i) {
    if (AText[i] != ASeparator) continue;
    AList.Add(AText.substr(start, i - start));
    start = i + 1;
  }
  // After a trailing separator start equals the length, so "a," gives "a" and an empty piece. An
  // empty text adds one empty piece.
  AList.Add(start < AText.size() ? AText.substr(start) : std::string());
}

TZRTextRoom ZRTextRoomOf(int32_t AOutputWidth, int32_t AOutputHeight, int32_t ARowHeight, uint32_t AFormat) {
  TZRTextRoom r;
  r.Width = std::max(AOutputWidth, 1);
  r.SingleLine = (AFormat & DT_SINGLELINE) != 0;
  // DT_SINGLELINE wins over DT_WORDBREAK when both are set.
  r.Wraps = !r.SingleLine && (AFormat & DT_WORDBREAK) != 0;
  // A row partly inside the output shows too: one more than whole rows fit.
  r.Rows = r.SingleLine ? 1 : std::max(AOutputHeight, 1) / std::max(ARowHeight, 1) + 1;
  return r;
}

namespace {

// The text cut to the room, walking its characters (AUnits gives the code units of the character at an index).
template <class TChar, class TUnits>
std::basic_string<TChar> TextThatCanShow(std::basic_string_view<TChar> AText, const TZRTextRoom &ARoom,
                                         TUnits AUnits) {
  std::basic_string<TChar> r;
  // Only line breaks advance the row count, not the rows that wrapping makes, so this total is
  // what bounds a long wrapped paragraph. Line breaks themselves do not count towards it.
  const int64_t total = ARoom.Width * ARoom.Rows;
  int64_t rows = 1, inRow = 0, kept = 0;
  for (size_t i = 0; i < AText.size();) {
    const size_t n = std::min(AUnits(AText, i), AText.size() - i);
    const TChar c = AText[i];
    const bool isBreak = !ARoom.SingleLine && (c == TChar('\r') || c == TChar('\n'));
    if (isBreak) {
      // CR LF and LF CR are one break.
      const size_t pair = i + 1 < AText.size() && (AText[i + 1] == TChar('\r') || AText[i + 1] == TChar('\n')) &&
                                  AText[i + 1] != c
                              ? 2
                              : 1;
      // Tested before the append, so the result never ends with a break that would open a row
      // beyond the room.
      if (++rows > ARoom.Rows) break;
      r.append(AText.substr(i, pair));
      i += pair;
      inRow = 0;
      continue;
    }
    if (kept >= total) break;
    if (ARoom.Wraps) {
      // A row wraps only at white space: a word longer than the row shows its first Width characters.
      if (c == TChar(' ') || c == TChar('\t')) {
        inRow = 0;
      } else if (inRow >= ARoom.Width) {
        const TChar ends[] = {TChar(' '), TChar('\t'), TChar('\r'), TChar('\n')};
        const size_t next = AText.find_first_of(std::basic_string_view<TChar>(ends, 4), i);
        if (next == AText.npos) break;
        // Goes on at the white space or break itself, which the next round keeps and which
        // restarts the row. With Width 3 and two rows, "abcdef gh" becomes "abc gh".
        i = next;
        continue;
      }
    }
    if (!ARoom.Wraps && inRow >= ARoom.Width) {
      // The rest of a row that does not wrap: skipped up to its break without looking at each character.
      const TChar breaks[] = {TChar('\r'), TChar('\n')};
      const size_t next = ARoom.SingleLine ? AText.npos : AText.find_first_of(std::basic_string_view<TChar>(breaks, 2), i);
      // In a single line, or without a further break, nothing after this point can show, so the
      // walk ends.
      if (next == AText.npos) break;
      i = next;
      continue;
    }
    // All code units of a character go in together and count as one, so a cut never falls inside a
    // character.
    r.append(AText.substr(i, n));
    ++kept;
    ++inRow;
    i += n;
  }
  return r;
}

// Counts the unit at AIndex and the continuation bytes (10xxxxxx) after it. The result is at least
// 1 even for malformed text, so the walk always moves on.
size_t Utf8Units(std::string_view AText, size_t AIndex) {
  size_t n = 1;
  while (AIndex + n < AText.size() && (uint8_t(AText[AIndex + n]) & 0xC0) == 0x80) ++n;
  return n;
}

// A high surrogate followed by a low one is a single character of two units; an unpaired surrogate
// counts as one unit.
size_t Utf16Units(std::u16string_view AText, size_t AIndex) {
  const char16_t c = AText[AIndex];
  return c >= 0xD800 && c < 0xDC00 && AIndex + 1 < AText.size() && AText[AIndex + 1] >= 0xDC00 &&
                 AText[AIndex + 1] < 0xE000
             ? 2
             : 1;
}

} // namespace

std::string ZRTextThatCanShow(std::string_view AText, const TZRTextRoom &ARoom) {
  // The length is in code units, which are never fewer than the characters, so a multi-byte text
  // may take the walk and still come back whole.
  if (!ZRTextMayNotFit(AText.size(), ARoom)) return std::string(AText);
  return TextThatCanShow<char>(AText, ARoom, Utf8Units);
}

std::u16string ZRTextThatCanShow(std::u16string_view AText, const TZRTextRoom &ARoom) {
  if (!ZRTextMayNotFit(AText.size(), ARoom)) return std::u16string(AText);
  return TextThatCanShow<char16_t>(AText, ARoom, Utf16Units);
}

Gdiplus::ARGB ColorToARGB(TColor AColor) {
  const uint32_t c = uint32_t(AColor);
  const uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  // Red and blue change places: 0x00112233 becomes 0xFF332211.
  return 0xFF000000u | r << 16 | g << 8 | b;
}

void DrawOutlinedText(HDC ADC, const RECT &ARect, const std::string &AText, int32_t AFontSize,
                      Gdiplus::ARGB AFillColor, int32_t AOutlineWidth, Gdiplus::ARGB AOutlineColor,
                      Gdiplus::StringAlignment AAlignment, Gdiplus::StringAlignment ALineAlignment, bool AVertical,
                      int32_t AStyle, const std::string &AFontName, bool AWrap) {
  using namespace Gdiplus;
  // In double: the edges may lie at the two ends of the integer range.
  const RectF layout(REAL(ARect.left), REAL(ARect.top), REAL(double(ARect.right) - ARect.left - 1),
                     REAL(double(ARect.bottom) - ARect.top - 1));
  StringFormat format(0, 0);
  format.SetAlignment(AAlignment);
  format.SetLineAlignment(ALineAlignment);
  INT flags = 0;
  if (!AWrap) flags = StringFormatFlagsNoWrap;
  // With vertical text, the right-to-left flag makes the columns run from right to left.
  if (AVertical) flags |= StringFormatFlagsDirectionRightToLeft | StringFormatFlagsDirectionVertical;
  if (flags != 0) format.SetFormatFlags(flags);

  SolidBrush brush{Color(AFillColor)};
  Graphics graphics(ADC);
  graphics.SetSmoothingMode(SmoothingModeAntiAlias);
  // The pen is centred on the glyph's edge: of a width of 4, about 2 pixels stay visible outside
  // an opaque fill.
  Pen pen{Color(AOutlineColor), REAL(AOutlineWidth)};
  const std::u16string family = Utf8ToUtf16(AFontName);
  FontFamily fontFamily(family.c_str());
  GraphicsPath path(FillModeAlternate);
  const std::u16string text = Utf8ToUtf16(AText);
  // The font size is an em size in the path's own units, not in points.
  path.AddString(text.c_str(), INT(text.size()), &fontFamily, AStyle, REAL(AFontSize), layout, &format);
  // The fill comes last and covers the inner half of the outline.
  if (AOutlineWidth > 0) graphics.DrawPath(&pen, &path);
  graphics.FillPath(&brush, &path);
}

std::unique_ptr<TBitmap> CreateTextBitmap(const std::string &AText, TColor ABackColor, Gdiplus::ARGB AShadowColor,
                                          Gdiplus::ARGB ATextColor, Gdiplus::ARGB AOutlineColor,
                                          int32_t AOutlineWidth, int32_t AShadowOffset, POINT ASize,
                                          int32_t AFontSize, Gdiplus::StringAlignment AAlignment,
                                          Gdiplus::StringAlignment ALineAlignment) {
  auto bitmap = std::make_unique<TBitmap>(int(ASize.x), int(ASize.y), pf32bit);
  const int w = bitmap->Width(), h = bitmap->Height();
  // A size without area gives an undrawn bitmap, not a null pointer.
  if (w <= 0 || h <= 0) return bitmap;
  TCanvas &canvas = bitmap->Canvas();
  // Rectangle draws its border with the pen and its inside with the brush, so both need the back
  // colour to fill the bitmap up to its edges.
  canvas.Pen.Color = ABackColor;
  canvas.Brush.Color = ABackColor;
  canvas.Rectangle(0, 0, w, h);
  // An offset so far that the shadow's rectangle leaves the 32-bit range puts it off the bitmap all the same.
  const int32_t offset = int32_t(std::clamp<int64_t>(AShadowOffset, INT32_MIN, int64_t(INT32_MAX) - std::max(w, h)));
  RECT shadow{offset, offset, offset + w, offset + h};
  // The shadow has a one-pixel outline in its own colour whatever AOutlineWidth is, and must be
  // drawn before the text that covers it.
  DrawOutlinedText(canvas.Handle(), shadow, AText, AFontSize, AShadowColor, 1, AShadowColor, AAlignment,
                   ALineAlignment, false, Gdiplus::FontStyleRegular, "Arial", true);
  RECT whole{0, 0, w, h};
  DrawOutlinedText(canvas.Handle(), whole, AText, AFontSize, ATextColor, AOutlineWidth, AOutlineColor, AAlignment,
                   ALineAlignment, false, Gdiplus::FontStyleRegular, "Arial", true);
  return bitmap;
}

std::unique_ptr<TBitmap> CreateStatusTextBitmap(const std::string &AText, int32_t AOutlineWidth,
                                                int32_t AShadowOffset, POINT ASize, int32_t AFontSize) {
  return CreateTextBitmap(AText, StatusBackColor, ColorToARGB(StatusShadowColor), ColorToARGB(StatusTextColor),
                          ColorToARGB(StatusOutlineColor), AOutlineWidth, AShadowOffset, ASize, AFontSize,
                          Gdiplus::StringAlignmentCenter, Gdiplus::StringAlignmentCenter);
}

HPALETTE CreateTwoColorPalette() {
  // LOGPALETTE declares a single entry, so the buffer adds space for the second; alignas lets the
  // record be built in raw bytes.
  alignas(LOGPALETTE) uint8_t storage[sizeof(LOGPALETTE) + sizeof(PALETTEENTRY)] = {};
  auto *palette = new (storage) LOGPALETTE();
  palette->palVersion = 0x300;
  palette->palNumEntries = 2;
  // The entries run on past the one the record declares.
  auto *entries = reinterpret_cast<PALETTEENTRY *>(storage + offsetof(LOGPALETTE, palPalEntry));
  entries[0] = PALETTEENTRY{0, 0, 0, 0};
  entries[1] = PALETTEENTRY{1, 0, 0, 0};
  return CreatePalette(palette);
}
