/*
 * Turns UTF-16 text into positioned glyphs in three steps: decode to code points, cut into line
 * ranges, then place each line and its glyphs. LayoutDrawText splits at line breaks and hands each
 * paragraph to TLayouter::Wrap, which appends ranges with their measured widths. Alignment needs
 * those widths and the line count, so placement starts once the lines are known. Wrapping and
 * placement both measure with TLayouter::Advance from x = 0 at the line start, which keeps glyph
 * positions and line widths in step. Sums are 64-bit and clamped when stored in the result.
 */
#include "platform/text/TextLayout.h"

#include <algorithm>
#include <limits>

namespace {

bool IsBlank(char32_t c) {
  return c == U' ' || c == U'\t';
}
bool IsControl(char32_t c) {
  return c < 0x20 || c == 0x7F;
}

// Floor division, so that centring moves a block that is too big by the same amount both ways.
int64_t FloorHalf(int64_t v) {
  // 5 gives 2 and -5 gives -3; plain division would truncate -5 to -2.
  return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

int32_t Clamp32(int64_t v) {
  // Keep room for glyph offsets added later.
  constexpr int64_t lim = std::numeric_limits<int32_t>::max() / 2;
  return int32_t(std::clamp<int64_t>(v, -lim, lim));
}

// End is exclusive. Width leaves out the blanks dropped at a wrap but counts those that end a
// paragraph.
struct TLineRange {
  size_t Begin, End;
  int64_t Width;
};

class TLayouter {
public:
  TLayouter(TFontFace &AFace, UINT AFormat) : FFace(AFace) {
    if (AFormat & DT_EXPANDTABS) FTabWidth = 8 * int64_t(AFace.TextMetrics().tmAveCharWidth);
  }

  int64_t Advance(char32_t c, int64_t x) {
    // Distance to the next stop: with stops every 48, x = 50 gives 46 and x = 48 a full 48. The
    // test for 0 also guards the modulo.
    if (c == U'\t' && FTabWidth > 0) return FTabWidth - x % FTabWidth;
    if (IsControl(c)) return 0;
    return FFace.Advance(c);
  }

  // Lines of one paragraph [ABegin, AEnd), wrapped to AMaxWidth when AWrap.
  void Wrap(const std::u32string &AText, size_t ABegin, size_t AEnd, bool AWrap, int64_t AMaxWidth,
            std::vector<TLineRange> &ALines) {
    size_t pos = ABegin;
    for (;;) {
      size_t lineStart = pos, i = pos, breakAt = 0, next = AEnd;
      int64_t x = 0, breakWidth = 0;
      bool haveBreak = false, wrapped = false;
      while (i < AEnd) {
        char32_t c = AText[i];
        if (IsBlank(c)) {
          // Only the first blank after a word is a break, so the width saved excludes the blanks,
          // and leading blanks cannot produce an empty line.
          if (i > lineStart && !IsBlank(AText[i - 1])) {
            haveBreak = true;
            breakAt = i;
            breakWidth = x;
          }
          x += Advance(c, x);
          ++i;
          continue;
        }
        int64_t a = Advance(c, x);
        // With characters 10 wide and a maximum of 35, "ab cd" stands at x = 30 before c, would
        // reach 40, and so breaks after ab with width 20. A word with no break before it runs past
        // the maximum.
        if (AWrap && haveBreak && x + a > AMaxWidth) {
          wrapped = true;
          next = breakAt;
          // The non-blank at i stops this before AEnd, so the next line has text and the loop
          // advances.
          while (next < AEnd && IsBlank(AText[next]))
            ++next;
          break;
        }
        x += a;
        ++i;
      }
      if (!wrapped) {
        // An empty paragraph also ends here as a line of width 0, which gives blank lines their
        // height.
        ALines.push_back({lineStart, AEnd, x});
        return;
      }
      ALines.push_back({lineStart, breakAt, breakWidth});
      pos = next;
    }
  }

private:
  TFontFace &FFace;
  int64_t FTabWidth = 0;
};

} // namespace

std::u32string DecodeUtf16(std::u16string_view AText) {
  std::u32string out;
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    char16_t c = AText[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < AText.size() && AText[i + 1] >= 0xDC00 &&
        AText[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      out.push_back(0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(AText[i + 1]) - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out.push_back(0xFFFD);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

TTextLayout LayoutDrawText(TFontFace &AFace, std::u16string_view AText, const RECT &ARect, UINT AFormat,
                           TDrawTextRules ARules) {
  TTextLayout layout;
  const TEXTMETRICW &tm = AFace.TextMetrics();
  const std::u32string text = DecodeUtf16(AText);
  const bool single = AFormat & DT_SINGLELINE;
  const int64_t rectWidth = int64_t(ARect.right) - ARect.left, rectHeight = int64_t(ARect.bottom) - ARect.top;
  const bool wrap = (AFormat & DT_WORDBREAK) && !single && rectWidth > 0;
  TLayouter layouter(AFace, AFormat);

  // Paragraphs, then lines.
  std::vector<TLineRange> lines;
  size_t start = 0, i = 0;
  while (i < text.size()) {
    char32_t c = text[i];
    if (single || (c != U'\r' && c != U'\n')) {
      ++i;
      continue;
    }
    layouter.Wrap(text, start, i, wrap, rectWidth, lines);
    // CR LF is skipped as one break; LF LF is two, the second closing an empty paragraph.
    bool pair = i + 1 < text.size() && (text[i + 1] == U'\r' || text[i + 1] == U'\n') && text[i + 1] != c;
    i += pair ? 2 : 1;
    start = i;
  }
  if (start < text.size()) layouter.Wrap(text, start, text.size(), wrap, rectWidth, lines);

  // Vertical placement.
  const int64_t lineHeight =
      int64_t(tm.tmHeight) + ((AFormat & DT_EXTERNALLEADING) ? tm.tmExternalLeading : 0);
  const int64_t total = lineHeight * int64_t(lines.size());
  const bool placeVertically = ARules == TDrawTextRules::D3DX || single;
  int64_t top = ARect.top;
  if (placeVertically && (AFormat & DT_VCENTER))
    top = ARect.top + FloorHalf(rectHeight - total);
  else if (placeVertically && (AFormat & DT_BOTTOM))
    top = ARect.bottom - total;
  layout.LineHeight = Clamp32(lineHeight);

  // Lines and glyphs.
  int64_t minX = std::numeric_limits<int64_t>::max(), maxX = std::numeric_limits<int64_t>::min(), widest = 0;
  int64_t lineTop = top;
  for (const TLineRange &r : lines) {
    int64_t x0 = ARect.left;
    if (AFormat & DT_CENTER)
      x0 = ARect.left + FloorHalf(rectWidth - r.Width);
    else if (AFormat & DT_RIGHT)
      x0 = ARect.right - r.Width;
    TTextLine line;
    line.X = Clamp32(x0);
    line.Top = Clamp32(lineTop);
    line.Width = Clamp32(r.Width);
    line.First = uint32_t(layout.Glyphs.size());
    int64_t x = 0;
    for (size_t k = r.Begin; k < r.End; ++k) {
      char32_t c = text[k];
      int64_t a = layouter.Advance(c, x);
      // A control character gets no glyph, but x still moves on for an expanded tab.
      if (!IsControl(c)) layout.Glyphs.push_back({c, Clamp32(x0 + x), Clamp32(lineTop + tm.tmAscent)});
      x += a;
    }
    line.Count = uint32_t(layout.Glyphs.size()) - line.First;
    layout.Lines.push_back(line);
    minX = std::min(minX, x0);
    maxX = std::max(maxX, x0 + r.Width);
    widest = std::max(widest, r.Width);
    lineTop += lineHeight;
  }

  if (ARules == TDrawTextRules::D3DX) {
    layout.Result = Clamp32(total);
    // Without lines, minX and maxX still hold their starting extremes, so the box collapses to the
    // corner.
    if (lines.empty())
      layout.Bounds = RECT{ARect.left, ARect.top, ARect.left, ARect.top};
    else
      layout.Bounds = RECT{Clamp32(minX), Clamp32(top), Clamp32(maxX), Clamp32(top + total)};
  } else {
    bool offset = placeVertically && (AFormat & (DT_VCENTER | DT_BOTTOM));
    // For a rectangle from 10 to 110 and one centred line of 20, top is 50 and the answer 60.
    layout.Result = Clamp32(offset ? top + total - ARect.top : total);
    layout.Bounds = RECT{ARect.left, ARect.top, Clamp32(int64_t(ARect.left) + widest),
                         Clamp32(int64_t(ARect.top) + total)};
  }
  layout.Clipped = !(AFormat & DT_NOCLIP);
  layout.Clip = ARect;
  return layout;
}
