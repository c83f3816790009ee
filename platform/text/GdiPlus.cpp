/*
 * Lays out text as glyph outlines and paints those outlines into the pixels of a DC. AddString
 * resolves a font file, breaks the text into lines, places them in the layout rectangle and
 * appends one figure per glyph outline or bar to the path. FillPath hands the figures straight to
 * RenderFigures, while DrawPath first turns each into a stroke outline. RenderFigures builds a
 * coverage mask through FreeType's span callback and blends the colour through it. Stored points
 * have y pointing up and DC rows count down, so y is negated when a point is stored and again when
 * it is read back as a pixel.
 */
#include "platform/text/GdiPlus.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include "platform/text/FontService.h"
#include "platform/text/TextLayout.h"
#include "platform/win/CodePage.h"

namespace Gdiplus {

// One closed figure group of the path (a glyph's contours, or a bar), in FreeType's outline space:
// 26.6 pixels with y pointing up (the DC's row y is outline y = -y).
struct TPathFigure {
  std::vector<FT_Vector> Points;
  // One tag per point, telling FreeType whether the point lies on the curve or controls it.
  std::vector<char> Tags;
  // The index of each contour's last point, inclusive and counted from this figure's first point.
  std::vector<short> Contours;
};

struct TPathData {
  FillMode Mode = FillModeAlternate;
  std::vector<TPathFigure> Figures;
};

namespace {

// Source of the start-up tokens. It is raised before use, so the first token is 1, and shutdown
// does not lower it.
std::atomic<ULONG_PTR> GStartCount{0};

bool Finite(double v) {
  return std::isfinite(v);
}

// Converts pixels to 26.6 fixed point, rounding to nearest: 1.5 becomes 96. The clamp keeps the
// value within what llround can return.
FT_Pos ToPos(double APixels) {
  double v = APixels * 64.0;
  return FT_Pos(std::llround(std::clamp(v, -1e12, 1e12)));
}

// Blanks are where a line may wrap, and they do not count at a line's end. A tab is also a control
// character, so it allows a break but has no width and draws nothing.
bool IsBlank(char32_t c) {
  return c == U' ' || c == U'\t' || c == 0x3000;
}
bool IsControl(char32_t c) {
  return c < 0x20 || c == 0x7F;
}

// Maps a glyph's own coordinates on a line (along the line from its start, up from the baseline) to DC
// pixels (y down).
struct TLineFrame {
  bool Vertical = false;
  // Horizontal: the line's start on its baseline. Vertical: x of the column's baseline, y of its start.
  double OriginX = 0, OriginY = 0;
  // In a vertical line the glyphs lie turned a quarter clockwise: moving along the line goes down
  // the DC, and a glyph's up points to the right.
  void Map(double AAlong, double AUp, double &AX, double &AY) const {
    if (Vertical) {
      AX = OriginX + AUp;
      AY = OriginY + AAlong;
    } else {
      AX = OriginX + AAlong;
      AY = OriginY - AUp;
    }
  }
};

// AScale is pixels per font unit and APen the glyph's start along the line in pixels. With a scale
// of 1/128 and the pen at 10, the point (1024, 512) lands 18 along and 4 up.
void AddOutline(TPathData &APath, const TGlyphOutline &AGlyph, double AScale, double APen,
                const TLineFrame &AFrame) {
  // A glyph without ink, such as a space, adds no figure; the caller still moves the pen by its
  // advance.
  if (AGlyph.Points.empty() || AGlyph.Contours.empty()) return;
  TPathFigure f;
  f.Points.reserve(AGlyph.Points.size());
  for (const FT_Vector &p : AGlyph.Points) {
    double x, y;
    AFrame.Map(APen + double(p.x) * AScale, double(p.y) * AScale, x, y);
    f.Points.push_back({ToPos(x), ToPos(-y)});
  }
  // Placing only scales, turns and shifts the points, so their order, tags and contour ends carry
  // over unchanged.
  f.Tags = AGlyph.Tags;
  f.Contours = AGlyph.Contours;
  APath.Figures.push_back(std::move(f));
}

// A bar (underline, strike-out) from AFrom to ATo along the line, between ABottom and ATop above the
// baseline.
void AddBar(TPathData &APath, double AFrom, double ATo, double ABottom, double ATop,
            const TLineFrame &AFrame) {
  // A line of zero width or a font with zero bar thickness gives no bar.
  if (ATo <= AFrom || ATop <= ABottom) return;
  TPathFigure f;
  const double corners[4][2] = {{AFrom, ABottom}, {ATo, ABottom}, {ATo, ATop}, {AFrom, ATop}};
  for (auto &c : corners) {
    double x, y;
    AFrame.Map(c[0], c[1], x, y);
    f.Points.push_back({ToPos(x), ToPos(-y)});
    f.Tags.push_back(FT_CURVE_TAG_ON);
  }
  // Contour ends are inclusive, so the four corners end at index 3.
  f.Contours.push_back(3);
  APath.Figures.push_back(std::move(f));
}

// Where a line or block of extent AExtent starts in a room of ARoom (unbounded when ARoom <= 0).
double Place(StringAlignment AAlign, double ARoom, double AExtent) {
  // Without a room the rectangle's origin becomes the anchor: centred text of extent 30 starts at
  // -15 and far text at -30. In a room of 100 the same text starts at 35 and 70. Text larger than
  // its room gets a negative start and spills over.
  if (ARoom <= 0) ARoom = 0;
  switch (AAlign) {
  case StringAlignmentCenter:
    return (ARoom - AExtent) / 2;
  case StringAlignmentFar:
    return ARoom - AExtent;
  default:
    return 0;
  }
}

// A figure reaching 2^24 pixels away is beyond any DC, and beyond what FreeType's stroker and rasteriser
// compute without overflowing: it is left out.
bool IsFar(const TPathFigure &AFigure) {
  // 2^24 pixels times 64 units per pixel is 2^30.
  constexpr FT_Pos Far = FT_Pos(1) << 30;
  for (const FT_Vector &p : AFigure.Points)
    if (p.x > Far || p.x < -Far || p.y > Far || p.y < -Far) return true;
  return false;
}

// The mask holds one byte per pixel, Width bytes per row without padding; Left and Top are the DC
// pixel of its first byte.
struct TSpanTarget {
  std::vector<uint8_t> *Mask;
  int64_t Left, Top, Width, Height;
};

// FreeType calls this for each run of covered pixels on a scanline; user is the TSpanTarget set in
// RenderFigures.
void CollectSpans(int y, int count, const FT_Span *spans, void *user) {
  auto *t = static_cast<TSpanTarget *>(user);
  // Scanline y covers the outline heights y to y + 1, which is DC row -y - 1: scanline -1, just
  // below the outline's zero line, is DC row 0.
  int64_t row = int64_t(-y - 1) - t->Top;
  if (row < 0 || row >= t->Height) return;
  uint8_t *line = t->Mask->data() + row * t->Width;
  for (int i = 0; i < count; ++i) {
    // The run is cut to the mask's columns, so a span reaching past either side writes nothing
    // outside the row.
    int64_t x0 = std::max<int64_t>(spans[i].x, t->Left),
            x1 = std::min<int64_t>(int64_t(spans[i].x) + spans[i].len, t->Left + t->Width);
    for (int64_t x = x0; x < x1; ++x) {
      uint8_t &m = line[x - t->Left];
      m = std::max(m, spans[i].coverage); // chunks rendered apart unite
    }
  }
}

// Rasterises figures into a coverage mask over the DC's pixels and blends it in a colour.
Status RenderFigures(HDC ADC, const std::vector<TPathFigure> &AFigures, bool AEvenOdd, ARGB AColor,
                     bool AAntiAlias) {
  if (!ADC) return InvalidParameter;
  // Having nothing to paint, be it no pixels, no figures or a fully transparent colour, counts as
  // success.
  if (!ADC->Bits || AFigures.empty() || (AColor >> 24) == 0) return Ok;
  // The box of everything drawn, cut to the DC (and to what a span can address).
  int64_t bl = std::numeric_limits<int64_t>::max(), bt = bl, br = std::numeric_limits<int64_t>::min(),
          bb = br;
  for (const TPathFigure &f : AFigures)
    for (const FT_Vector &p : f.Points) {
      // The left edge rounds down and the right edge up to whole pixels: x = 70 (about 1.09
      // pixels) gives columns 1 to 2, end exclusive. Control points count too; a curve stays
      // within the hull of its points, so the box holds it.
      bl = std::min<int64_t>(bl, p.x >> 6);
      br = std::max<int64_t>(br, (p.x + 63) >> 6);
      bt = std::min<int64_t>(bt, (-p.y) >> 6);
      bb = std::max<int64_t>(bb, (-p.y + 63) >> 6);
    }
  bl = std::max<int64_t>(bl, 0);
  bt = std::max<int64_t>(bt, 0);
  br = std::min<int64_t>({br, ADC->Width, 32767});
  bb = std::min<int64_t>({bb, ADC->Height, 32767});
  // Also taken when the figures hold no points, since the box then keeps its inverted starting
  // values.
  if (bl >= br || bt >= bb) return Ok;
  std::vector<uint8_t> mask(size_t((br - bl) * (bb - bt)), 0);
  TSpanTarget target{&mask, bl, bt, br - bl, bb - bt};

  FT_Library library = TFontService::Instance().Library();
  if (!library) return GenericError;
  // FreeType outlines count points in 16 bits: long paths are drawn in chunks.
  constexpr size_t MaxChunk = 32000;
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> contours;
  // Renders the gathered points as one outline into the shared mask, then empties the buffers for
  // the next chunk. Calling it with nothing gathered does nothing.
  auto flush = [&]() {
    if (points.empty()) return;
    FT_Outline o{};
    o.n_points = short(points.size());
    o.n_contours = short(contours.size());
    o.points = points.data();
    o.tags = tags.data();
    o.contours = contours.data();
    o.flags = AEvenOdd ? FT_OUTLINE_EVEN_ODD_FILL : FT_OUTLINE_NONE;
    FT_Raster_Params params{};
    params.source = &o;
    // Direct mode sends spans to CollectSpans instead of filling a bitmap.
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = CollectSpans;
    params.user = &target;
    // The clip box is in whole pixels with y up, so the DC rows swap ends: rows 10 to 20 become y
    // from -20 to -10.
    params.clip_box = {FT_Pos(bl), FT_Pos(-bb), FT_Pos(br), FT_Pos(-bt)};
    FT_Outline_Render(library, &o, &params);
    points.clear();
    tags.clear();
    contours.clear();
  };
  for (const TPathFigure &f : AFigures) {
    // A figure is not split between chunks, because its contours must be filled together; one too
    // big for a chunk is left out.
    if (f.Points.empty() || f.Points.size() > MaxChunk || f.Contours.size() > MaxChunk || IsFar(f)) continue;
    if (points.size() + f.Points.size() > MaxChunk || contours.size() + f.Contours.size() > MaxChunk) flush();
    // Contour ends are relative to their own figure and must move by the points already in the
    // chunk: after 10 points, a bar's end 3 becomes 13. The chunk limit keeps the sum within a
    // short.
    short base = short(points.size());
    points.insert(points.end(), f.Points.begin(), f.Points.end());
    tags.insert(tags.end(), f.Tags.begin(), f.Tags.end());
    for (short c : f.Contours)
      contours.push_back(short(c + base));
  }
  // The last chunk is still waiting when the loop ends.
  flush();

  const int ca = int(AColor >> 24), cr = int((AColor >> 16) & 0xFF), cg = int((AColor >> 8) & 0xFF),
            cb = int(AColor & 0xFF);
  // Pixels are four bytes in the order blue, green, red and a fourth byte, which blending leaves
  // as it was.
  for (int64_t y = bt; y < bb; ++y) {
    const uint8_t *m = mask.data() + (y - bt) * (br - bl);
    uint8_t *p = ADC->Row(int32_t(y)) + bl * 4;
    for (int64_t x = bl; x < br; ++x, ++m, p += 4) {
      // Without anti-aliasing a pixel is painted fully once about half of it is covered, and
      // otherwise not at all.
      int cov = AAntiAlias ? *m : (*m >= 128 ? 255 : 0);
      // Coverage scales the colour's alpha, and adding 127 rounds the division: coverage 128 with
      // alpha 255 gives 128. Black blended with that over a channel of 255 leaves (255 * 127 +
      // 127) / 255 = 127.
      int a = (cov * ca + 127) / 255;
      if (a == 0) continue;
      p[0] = uint8_t((cb * a + p[0] * (255 - a) + 127) / 255);
      p[1] = uint8_t((cg * a + p[1] * (255 - a) + 127) / 255);
      p[2] = uint8_t((cr * a + p[2] * (255 - a) + 127) / 255);
    }
  }
  return Ok;
}

} // namespace

// --- Start-up ---------------------------------------------------------------------------------------

Status GdiplusStartup(ULONG_PTR *AToken, const GdiplusStartupInput *AInput, GdiplusStartupOutput *AOutput) {
  if (!AToken || !AInput) return InvalidParameter;
  if (AInput->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  // A caller that suppresses the background thread must supply an output structure.
  if (AInput->SuppressBackgroundThread && !AOutput) return InvalidParameter;
  if (AOutput) *AOutput = GdiplusStartupOutput();
  *AToken = ++GStartCount;
  return Ok;
}

// Start-up only hands out a number, so there is nothing to release and the token is ignored.
void GdiplusShutdown(ULONG_PTR) {}

// --- Small objects ----------------------------------------------------------------------------------

Status StringFormat::SetAlignment(StringAlignment AAlign) {
  // The range test relies on Near, Center and Far being consecutive values. A refused value leaves
  // the old alignment in place.
  if (AAlign < StringAlignmentNear || AAlign > StringAlignmentFar) return FLastStatus = InvalidParameter;
  FAlignment = AAlign;
  return FLastStatus = Ok;
}
Status StringFormat::SetLineAlignment(StringAlignment AAlign) {
  if (AAlign < StringAlignmentNear || AAlign > StringAlignmentFar) return FLastStatus = InvalidParameter;
  FLineAlignment = AAlign;
  return FLastStatus = Ok;
}
// Any bits are accepted and kept; AddString acts on the no-wrap, vertical and right-to-left ones.
Status StringFormat::SetFormatFlags(INT AFlags) {
  FFlags = AFlags;
  return FLastStatus = Ok;
}

// A constructor cannot return a status, so the outcome is kept in FStatus; AddString reads it and
// refuses a family that is not Ok.
FontFamily::FontFamily(const WCHAR *AName, const void *) {
  if (!AName || !AName[0]) {
    FStatus = InvalidParameter;
    return;
  }
  std::u16string name;
  for (size_t i = 0; AName[i]; ++i)
    name.push_back(AName[i]);
  FName = Utf16ToUtf8(name);
  // Only the plain style is tried here. A substitute font counts as not found, but a
  // metric-compatible twin counts as a match. AddString resolves the name again with the style it
  // is given.
  FStatus = TFontService::Instance().Resolve(FName, false, false).FamilyMatched ? Ok : FontFamilyNotFound;
}

Status SolidBrush::GetColor(Color *AColor) const {
  if (!AColor) return InvalidParameter;
  *AColor = FColor;
  return Ok;
}
Status SolidBrush::SetColor(const Color &AColor) {
  FColor = AColor;
  return Ok;
}

// Zero and negative widths are accepted; DrawPath draws them one pixel wide.
Status Pen::SetWidth(REAL AWidth) {
  if (!Finite(AWidth)) return InvalidParameter;
  FWidth = AWidth;
  return Ok;
}
Status Pen::GetColor(Color *AColor) const {
  if (!AColor) return InvalidParameter;
  *AColor = FColor;
  return Ok;
}
Status Pen::SetMiterLimit(REAL ALimit) {
  if (!Finite(ALimit)) return InvalidParameter;
  // A mitre is never shorter than the line is wide, so a limit below 1 is raised to 1.
  FMiterLimit = std::max(1.0f, ALimit);
  return Ok;
}

// --- Paths ------------------------------------------------------------------------------------------

GraphicsPath::GraphicsPath(FillMode AFillMode) : FData(new TPathData()) {
  FData->Mode = AFillMode;
}
GraphicsPath::~GraphicsPath() = default;

// Resetting also returns the fill mode to alternate, whatever the constructor was given.
Status GraphicsPath::Reset() {
  FData->Figures.clear();
  FData->Mode = FillModeAlternate;
  return FLastStatus = Ok;
}
FillMode GraphicsPath::GetFillMode() const {
  return FData->Mode;
}
Status GraphicsPath::SetFillMode(FillMode AFillMode) {
  FData->Mode = AFillMode;
  return FLastStatus = Ok;
}
// Counts curve control points as well as points on the outline, capped at the largest INT.
INT GraphicsPath::GetPointCount() const {
  size_t n = 0;
  for (const TPathFigure &f : FData->Figures)
    n += f.Points.size();
  return INT(std::min<size_t>(n, 0x7FFFFFFF));
}

// The box spans the stored points, control points included, so it can be larger than the inked
// area. An empty path gives an empty rectangle and Ok.
Status GraphicsPath::GetBounds(RectF *ABounds) const {
  if (!ABounds) return InvalidParameter;
  *ABounds = RectF();
  bool any = false;
  double l = 0, t = 0, r = 0, b = 0;
  for (const TPathFigure &f : FData->Figures)
    for (const FT_Vector &p : f.Points) {
      double x = double(p.x) / 64, y = -double(p.y) / 64;
      // The first point seeds the box; starting from zeros would draw the origin into it.
      if (!any) {
        l = r = x;
        t = b = y;
        any = true;
      }
      l = std::min(l, x);
      r = std::max(r, x);
      t = std::min(t, y);
      b = std::max(b, y);
    }
  if (any) *ABounds = RectF(REAL(l), REAL(t), REAL(r - l), REAL(b - t));
  return Ok;
}

// Works in stages: resolve the font, split the text into lines, place the block and each line,
// then append the figures. Characters are placed one by one in text order by their own advances.
Status GraphicsPath::AddString(const WCHAR *AText, INT ALength, const FontFamily *AFamily, INT AStyle,
                               REAL AEmSize, const RectF &ALayoutRect, const StringFormat *AFormat) {
  // A length of -1 means the text ends at its first zero; other negative lengths are refused.
  if (!AText || !AFamily || ALength < -1 || !Finite(AEmSize) || AEmSize <= 0 || !Finite(ALayoutRect.X) ||
      !Finite(ALayoutRect.Y) || !Finite(ALayoutRect.Width) || !Finite(ALayoutRect.Height))
    return FLastStatus = InvalidParameter;
  if (AFamily->GetLastStatus() != Ok) return FLastStatus = AFamily->GetLastStatus();
  size_t length = 0;
  if (ALength < 0)
    while (AText[length])
      ++length;
  else
    length = size_t(ALength);

  const bool bold = AStyle & FontStyleBold, italic = AStyle & FontStyleItalic;
  TFontService &service = TFontService::Instance();
  // The resolved font also says whether bold or italic must be made up; those flags go to
  // GetOutline below.
  TResolvedFont res = service.Resolve(AFamily->Name(), bold, italic);
  std::shared_ptr<TFontFile> file = service.File(res);
  if (!file) return FLastStatus = FontStyleNotFound;
  const TFontDesignMetrics &m = file->Metrics();
  // Pixels per font unit: an em size of 16 over 2048 units is 1/128.
  const double scale = double(AEmSize) / m.UnitsPerEm;
  const double ascent = m.Ascender * scale;
  // Descender is negative, so subtracting it adds its depth: 1800, -400 and a gap of 100 make 2300
  // units, about 17.97 pixels at a scale of 1/128.
  const double spacing = (m.Ascender - m.Descender + m.LineGap) * scale;

  const INT flags = AFormat ? AFormat->GetFormatFlags() : 0;
  const bool vertical = flags & StringFormatFlagsDirectionVertical;
  const bool rtl = flags & StringFormatFlagsDirectionRightToLeft;
  StringAlignment align = AFormat ? AFormat->GetAlignment() : StringAlignmentNear;
  const StringAlignment lineAlign = AFormat ? AFormat->GetLineAlignment() : StringAlignmentNear;
  // Right to left swaps near and far along a horizontal line. In vertical text the flag instead
  // picks the side the columns start from.
  if (rtl && !vertical && align != StringAlignmentCenter)
    align = align == StringAlignmentNear ? StringAlignmentFar : StringAlignmentNear;
  const double along = vertical ? ALayoutRect.Height : ALayoutRect.Width;  // room along a line
  const double across = vertical ? ALayoutRect.Width : ALayoutRect.Height; // room for the lines
  // A rectangle without extent along the line means unlimited room, so nothing wraps.
  const bool wrap = !(flags & StringFormatFlagsNoWrap) && along > 0;

  // Outlines, loaded once per character.
  std::map<char32_t, TGlyphOutline> outlines;
  // The returned reference stays good while more characters are added, since a std::map does not
  // move its elements. A glyph that fails to load is stored as well, so it is not tried again.
  auto outline = [&](char32_t c) -> const TGlyphOutline & {
    auto it = outlines.find(c);
    if (it == outlines.end()) {
      TGlyphOutline o;
      file->GetOutline(c, res.SyntheticBold, res.SyntheticItalic, o);
      it = outlines.emplace(c, std::move(o)).first;
    }
    return it->second;
  };
  auto advance = [&](char32_t c) { return IsControl(c) ? 0.0 : outline(c).Advance * scale; };

  // Lines: [begin, end) of the text with the width that counts for alignment.
  struct TLine {
    size_t Begin, End;
    double Width;
  };
  const std::u32string text = DecodeUtf16(std::u16string_view(AText, length));
  std::vector<TLine> lines;
  // Blanks at the end do not count, so a centred "ab " sits where "ab" would; leading blanks do
  // count.
  auto measure = [&](size_t b, size_t e) {
    while (e > b && IsBlank(text[e - 1]))
      --e;
    double w = 0;
    for (size_t k = b; k < e; ++k)
      w += advance(text[k]);
    return w;
  };
  // Breaks one paragraph into lines greedily. An empty paragraph still yields one empty line,
  // which keeps its height in the block.
  auto wrapParagraph = [&](size_t b, size_t e) {
    size_t pos = b;
    for (;;) {
      size_t start = pos, i = pos, breakAt = 0, end = e, next = e;
      double x = 0;
      bool haveBreak = false, cut = false;
      while (i < e) {
        char32_t c = text[i];
        if (IsBlank(c)) {
          // A break is noted at the first blank after a word, so a run of blanks stays out of the
          // line it ends. Blanks at the start of a line offer no break.
          if (i > start && !IsBlank(text[i - 1])) {
            haveBreak = true;
            breakAt = i;
          }
          x += advance(c);
          ++i;
          continue;
        }
        double a = advance(c);
        // The small tolerance keeps text that fits exactly from wrapping through rounding.
        // Something must already stand on the line before it is cut, so a character wider than the
        // room gets a line to itself and the loop still moves on.
        if (wrap && x + a > along + 1e-6 && (haveBreak || i > start)) {
          cut = true;
          // A word with no break before it is cut between characters. With 10-pixel characters and
          // a room of 50, "abc def" overflows at "e": the line ends at index 3 and the next starts
          // at 4.
          end = haveBreak ? breakAt : i;
          next = end;
          while (next < e && IsBlank(text[next]))
            ++next;
          break;
        }
        x += a;
        ++i;
      }
      lines.push_back({start, end, measure(start, end)});
      if (!cut || next >= e) return;
      pos = next;
    }
  };
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    char32_t c = text[i];
    if (c != U'\r' && c != U'\n') {
      ++i;
      continue;
    }
    wrapParagraph(start, i);
    // CR LF, or LF CR, is one line break; two equal characters are two breaks with an empty line
    // between them.
    bool pair = i + 1 < text.size() && (text[i + 1] == U'\r' || text[i + 1] == U'\n') && text[i + 1] != c;
    i += pair ? 2 : 1;
    start = i;
  }
  // A break at the very end opens no further line, and empty text gives no lines at all.
  if (start < text.size()) wrapParagraph(start, text.size());

  // Place the block of lines, then each line, and add its glyphs: gathered apart and joined to the path at
  // the end, so that a text that runs out of memory part way leaves the path as it was.
  TPathData added;
  const double block = spacing * double(lines.size());
  const double first = Place(lineAlign, across, block);
  for (size_t li = 0; li < lines.size(); ++li) {
    const TLine &line = lines[li];
    const double offset = first + spacing * double(li); // from the near side, across the lines
    const double alongStart = Place(align, along, line.Width);
    TLineFrame frame;
    frame.Vertical = vertical;
    if (vertical) {
      // Columns run from right to left unless the right-to-left flag is set. With X = 0, 100
      // pixels across and a spacing of 20, the columns start at 80, 60 and so on; with the flag,
      // at 0, 20 and so on.
      double columnLeft =
          rtl ? ALayoutRect.X + offset : ALayoutRect.X + std::max(0.0, across) - offset - spacing;
      // Glyph tops point right, so the baseline lies one ascent left of the column's right edge:
      // column 80, spacing 20 and ascent 15 give 85.
      frame.OriginX = columnLeft + spacing - ascent;
      frame.OriginY = ALayoutRect.Y + alongStart;
    } else {
      frame.OriginX = ALayoutRect.X + alongStart;
      frame.OriginY = ALayoutRect.Y + offset + ascent;
    }
    double pen = 0;
    for (size_t k = line.Begin; k < line.End; ++k) {
      char32_t c = text[k];
      if (IsControl(c)) continue;
      AddOutline(added, outline(c), scale, pen, frame);
      pen += advance(c);
    }
    if (AStyle & FontStyleUnderline) {
      // The underline position is taken as the middle of the bar: -256 and a thickness of 128 at a
      // scale of 1/128 give a bar from -2.5 to -1.5 pixels. The bar is as long as the measured
      // width, so trailing blanks are not underlined.
      double mid = m.UnderlinePosition * scale, half = m.UnderlineThickness * scale / 2;
      AddBar(added, 0, line.Width, mid - half, mid + half, frame);
    }
    if (AStyle & FontStyleStrikeout) {
      // Unlike the underline, the strike-out position is the bar's top edge, and its size extends
      // downwards.
      double top = m.StrikeoutPosition * scale;
      AddBar(added, 0, line.Width, top - m.StrikeoutSize * scale, top, frame);
    }
  }
  std::vector<TPathFigure> &figures = FData->Figures;
  figures.reserve(figures.size() + added.Figures.size()); // the only step that may fail; moves do not
  std::move(added.Figures.begin(), added.Figures.end(), std::back_inserter(figures));
  return FLastStatus = Ok;
}

// --- Graphics ---------------------------------------------------------------------------------------

Graphics::Graphics(HDC ADC) : FDC(ADC) {
  // The object exists even without a DC; FillPath and DrawPath test for it again and refuse.
  if (!ADC) FLastStatus = InvalidParameter;
}

Status Graphics::SetSmoothingMode(SmoothingMode AMode) {
  if (AMode < SmoothingModeDefault || AMode > SmoothingModeAntiAlias) return FLastStatus = InvalidParameter;
  FSmoothing = AMode;
  return FLastStatus = Ok;
}

// The alternate mode maps to FreeType's even-odd rule, other modes to non-zero. Smoothing modes
// besides anti-alias and high quality paint whole pixels only.
Status Graphics::FillPath(const Brush *ABrush, const GraphicsPath *APath) {
  if (!FDC || !ABrush || !APath) return FLastStatus = InvalidParameter;
  const TPathData &d = APath->Data();
  return FLastStatus =
             RenderFigures(FDC, d.Figures, d.Mode == FillModeAlternate, ABrush->ColorValue(),
                           FSmoothing == SmoothingModeAntiAlias || FSmoothing == SmoothingModeHighQuality);
}

// Strokes each figure by itself, then fills all the strokes together in the pen's colour.
Status Graphics::DrawPath(const Pen *APen, const GraphicsPath *APath) {
  if (!FDC || !APen || !APath) return FLastStatus = InvalidParameter;
  FT_Library library = TFontService::Instance().Library();
  FT_Stroker stroker = nullptr;
  if (!library || FT_Stroker_New(library, &stroker) != 0) return FLastStatus = GenericError;
  // The stroker goes back however the walk below ends (an allocation of the strokes may fail).
  const std::unique_ptr<FT_StrokerRec_, void (*)(FT_Stroker)> strokerOwner(stroker, FT_Stroker_Done);
  // A pen of width 0 or less draws the thinnest line, one pixel.
  double width = APen->GetWidth() > 0 ? double(APen->GetWidth()) : 1.0;
  // A mitre limit far beyond any corner's mitres them all: kept within what the stroker's fixed point holds.
  constexpr double MaxMiterLimit = 10000;
  // The stroker takes a radius, hence half the width: a pen of 6 pixels passes 3, or 192 in 26.6.
  // The mitre limit is 16.16 fixed point, and 10000 * 65536 still fits in 32 bits.
  FT_Stroker_Set(stroker, ToPos(std::min(width, 1e6) / 2), FT_STROKER_LINECAP_BUTT,
                 FT_STROKER_LINEJOIN_MITER_VARIABLE,
                 FT_Fixed(std::min(double(APen->GetMiterLimit()), MaxMiterLimit) * 65536.0));
  std::vector<TPathFigure> strokes;
  for (const TPathFigure &f : APath->Data().Figures) {
    // FreeType's counts are 16-bit, so the same limits as in RenderFigures are checked before the
    // narrowing below.
    if (f.Points.empty() || f.Points.size() > 32000 || f.Contours.size() > 32000 || IsFar(f)) continue;
    FT_Outline o{};
    o.n_points = short(f.Points.size());
    o.n_contours = short(f.Contours.size());
    // The outline structure takes non-const pointers, but the stroker only reads through them, so
    // the path stays unchanged.
    o.points = const_cast<FT_Vector *>(f.Points.data());
    o.tags = const_cast<char *>(f.Tags.data());
    o.contours = const_cast<short *>(f.Contours.data());
    // The 0 marks the contours as closed. Parsing also rewinds the stroker, so nothing of the
    // previous figure's stroke carries over.
    if (FT_Stroker_ParseOutline(stroker, &o, 0) != 0) continue;
    FT_UInt np = 0, nc = 0;
    // The counts size the buffers, since the export does not check for room.
    if (FT_Stroker_GetCounts(stroker, &np, &nc) != 0 || np == 0 || np > 32000 || nc > 32000) continue;
    TPathFigure s;
    s.Points.resize(np);
    s.Tags.resize(np);
    s.Contours.resize(nc);
    // The export appends after the counts already in the outline and raises them, so they must
    // start at zero.
    FT_Outline out{};
    out.points = s.Points.data();
    out.tags = s.Tags.data();
    out.contours = s.Contours.data();
    FT_Stroker_Export(stroker, &out);
    // Cuts the buffers to what was really written, so no unset points reach the renderer.
    s.Points.resize(size_t(out.n_points));
    s.Tags.resize(size_t(out.n_points));
    s.Contours.resize(size_t(out.n_contours));
    strokes.push_back(std::move(s));
  }
  // The stroker's borders enclose the band under the non-zero rule, whatever the path's fill mode.
  return FLastStatus =
             RenderFigures(FDC, strokes, false, APen->ColorValue(),
                           FSmoothing == SmoothingModeAntiAlias || FSmoothing == SmoothingModeHighQuality);
}

} // namespace Gdiplus
