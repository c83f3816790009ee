// Calls on the outlined-text drawing objects: string formats, pens, solid brushes, font families, two paths
// that texts are added to, and a graphics object over a DIB of the program's (and one over no DC). Every
// setter is read back against a model; a refused value keeps what was there; a text adds the outline points
// of the characters it holds and no more (counted against each character's own outline), moves with its
// rectangle and only ever grows the path's box; a fill or a stroke changes pixels only near the path's box,
// each pixel as the colour blended over it (hard edges: exactly the colour's alpha; smooth edges: between
// the pixel and the colour), and never the fourth byte.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/calls/CallFuzz.h"
#include "platform/text/GdiPlus.h"
#include "platform/text/TextLayout.h"
#include "platform/win/CodePage.h"

using namespace callfuzz;
using namespace Gdiplus;

namespace {

constexpr int Width = 24, Height = 16;

std::string Hex(uint32_t AValue) {
  char s[16];
  std::snprintf(s, sizeof s, "%08X", AValue);
  return s;
}

// The target's pixels, all four bytes.
struct TTarget {
  HBITMAP Bits = nullptr;
  HDC DC = nullptr;
  TTarget() {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = Width;
    bi.bmiHeader.biHeight = -Height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    Bits = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, nullptr, nullptr, 0);
    DC = CreateCompatibleDC(nullptr);
    SelectObject(DC, Bits);
  }
  ~TTarget() {
    DeleteDC(DC);
    DeleteObject(Bits);
  }
  uint32_t *Pixels() const { return reinterpret_cast<uint32_t *>(Bits->Memory); }
  std::vector<uint32_t> Read() const {
    TOwnAllocations own;
    return std::vector<uint32_t>(Pixels(), Pixels() + Width * Height);
  }
};

// One channel of a colour blended over a pixel at alpha AAlpha, rounded as the renderer rounds.
int Blend(int AColor, int APixel, int AAlpha) {
  return (AColor * AAlpha + APixel * (255 - AAlpha) + 127) / 255;
}

struct TBox {
  double L = 0, T = 0, R = 0, B = 0;
  bool Empty = true;
};

TBox BoxOf(const GraphicsPath &P) {
  RectF r;
  P.GetBounds(&r);
  TBox b;
  b.Empty = P.GetPointCount() == 0;
  b.L = r.X, b.T = r.Y, b.R = double(r.X) + r.Width, b.B = double(r.Y) + r.Height;
  return b;
}

// A path as the program sees it, to compare around a call that raised.
std::string PathState(const GraphicsPath &P) {
  TOwnAllocations own;
  RectF r;
  P.GetBounds(&r);
  return std::to_string(int(P.GetFillMode())) + "/" + std::to_string(P.GetPointCount()) + "/" +
         std::to_string(r.X) + "," + std::to_string(r.Y) + "," + std::to_string(r.Width) + "," +
         std::to_string(r.Height);
}

// The pixels a fill or a stroke changed: only within ASlack pixels of the path's box, each one the colour
// blended over what was there (exactly at the colour's alpha with hard edges), the fourth byte kept.
void CheckPaint(const char *AName, const std::vector<uint32_t> &ABefore, const std::vector<uint32_t> &AAfter,
                const TBox &ABox, double ASlack, ARGB AColor, bool ASmooth) {
  // The box is read as floats: as near as their precision at its size (a box reaching 2^31 pixels away is known
  // to some hundreds of pixels).
  ASlack += 1e-6 * (std::fabs(ABox.L) + std::fabs(ABox.R) + std::fabs(ABox.T) + std::fabs(ABox.B));
  const int ca = int(AColor >> 24), cr = int(AColor >> 16 & 0xFF), cg = int(AColor >> 8 & 0xFF), cb = int(AColor & 0xFF);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      const uint32_t was = ABefore[size_t(y) * Width + x], is = AAfter[size_t(y) * Width + x];
      if (was == is) continue;
      const std::string where = std::string(AName) + " at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                                Hex(was) + " -> " + Hex(is) + " in " + Hex(AColor);
      CALLFUZZ_RULE(ca != 0, where + ": a transparent colour painted");
      CALLFUZZ_RULE(!ABox.Empty, where + ": an empty path painted");
      CALLFUZZ_RULE(x + 1 > ABox.L - ASlack && x < ABox.R + ASlack && y + 1 > ABox.T - ASlack && y < ABox.B + ASlack,
                    where + ": painted away from the path's box " + std::to_string(ABox.L) + "," + std::to_string(ABox.T) + "," + std::to_string(ABox.R) + "," + std::to_string(ABox.B) + " slack " + std::to_string(ASlack));
      CALLFUZZ_RULE((was >> 24) == (is >> 24), where + ": the fourth byte changed");
      const int old[3] = {int(was >> 16 & 0xFF), int(was >> 8 & 0xFF), int(was & 0xFF)};
      const int now[3] = {int(is >> 16 & 0xFF), int(is >> 8 & 0xFF), int(is & 0xFF)};
      const int col[3] = {cr, cg, cb};
      for (int c = 0; c < 3; ++c) {
        if (ASmooth)
          CALLFUZZ_RULE(now[c] >= std::min(old[c], col[c]) && now[c] <= std::max(old[c], col[c]),
                        where + ": a smooth edge is not between the pixel and the colour");
        else
          CALLFUZZ_RULE(now[c] == Blend(col[c], old[c], ca), where + ": a hard edge is not the colour at its alpha");
      }
    }
}

const char16_t *const kFamilies[] = {u"Arial", u"Tahoma", u"Courier New", u"DejaVu Sans", u"No Such Family 31", u""};

struct TFormatModel {
  INT Flags = 0;
  LANGID Language = 0;
  StringAlignment Align = StringAlignmentNear, LineAlign = StringAlignmentNear;
  Status Last = Ok;
};

void CheckFormat(StringFormat &F, const TFormatModel &M, const char *AWhen) {
  CALLFUZZ_RULE(F.GetFormatFlags() == M.Flags && F.GetLanguage() == M.Language && F.GetAlignment() == M.Align &&
                    F.GetLineAlignment() == M.LineAlign && F.GetLastStatus() == M.Last,
                std::string(AWhen) + ": the string format reads other than set");
}

struct TPenModel {
  ARGB Color = 0xFF000000u;
  REAL Width = 1, Miter = 10;
};

void CheckPen(const Pen &P, const TPenModel &M, const char *AWhen) {
  Color c;
  CALLFUZZ_RULE(P.GetColor(&c) == Ok && c.GetValue() == M.Color && P.ColorValue() == M.Color,
                std::string(AWhen) + ": the pen's colour reads other than given");
  CALLFUZZ_RULE(P.GetColor(nullptr) == InvalidParameter, std::string(AWhen) + ": a pen's colour read into nil");
  const REAL w = P.GetWidth();
  CALLFUZZ_RULE(std::memcmp(&w, &M.Width, sizeof w) == 0 || (std::isnan(w) && std::isnan(M.Width)),
                std::string(AWhen) + ": the pen's width reads other than set");
  CALLFUZZ_RULE(P.GetMiterLimit() == M.Miter, std::string(AWhen) + ": the pen's mitre limit reads other than set");
}

// A colour made every way the class takes one.
Color PickColor(TChoices &In, ARGB &AValue) {
  switch (In.Pick(3)) {
  case 0: {
    const BYTE a = In.Chance(3) ? BYTE(0xFF) : In.Byte(), r = In.Byte(), g = In.Byte(), b = In.Byte();
    AValue = ARGB(a) << 24 | ARGB(r) << 16 | ARGB(g) << 8 | b;
    return Color(a, r, g, b);
  }
  case 1:
    AValue = In.U32();
    return Color(AValue);
  default:
    AValue = 0xFF000000u;
    return Color();
  }
}

// A text as UTF-16: words that break lines and wrap, characters beyond the basic plane, lone surrogates, or
// any input.
std::u16string PickText(TChoices &In) {
  static const char16_t *const kTexts[] = {u"",
                                           u"M",
                                           u"Ham and eggs",
                                           u"one\r\ntwo\n\rthree\rfour\nfive",
                                           u"  lead  trail  ",
                                           u"\t\x3000wide\x3000gap",
                                           u"\xD83D\xDE00 smile \xD800 lone \xDC00",
                                           u"\xE9t\xE9 \x20AC 10",
                                           u"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"};
  if (In.Chance(3)) return Utf8ToUtf16(In.Text(48));
  if (In.Chance(4)) {
    std::u16string s;
    for (int n = In.Pick(24); n > 0; --n) s.push_back(char16_t(In.U16()));
    return s;
  }
  return In.PickOf(kTexts);
}

REAL PickReal(TChoices &In, int ALow, int AHigh) {
  if (In.Chance(6)) return REAL(In.Float());
  return REAL(ALow + In.Pick(AHigh - ALow + 1)) + REAL(In.Pick(4)) / 4;
}

bool Finite(const RectF &R) {
  return std::isfinite(R.X) && std::isfinite(R.Y) && std::isfinite(R.Width) && std::isfinite(R.Height);
}

// The outline points of each character alone (at the style's weight and slant): what the character adds to a
// path wherever a text places it.
class TCharPoints {
public:
  int64_t Of(const FontFamily &AFamily, INT AStyle, char32_t AChar) {
    const auto key = std::make_tuple(AFamily.Name(), AStyle & FontStyleBoldItalic, AChar);
    auto it = FCache.find(key);
    if (it != FCache.end()) return it->second;
    TOwnAllocations own;
    if (FCache.size() > 100000) FCache.clear(); // random characters of a long run: kept bounded
    std::u16string unit;
    if (AChar >= 0x10000) {
      unit.push_back(char16_t(0xD800 + ((AChar - 0x10000) >> 10)));
      unit.push_back(char16_t(0xDC00 + ((AChar - 0x10000) & 0x3FF)));
    } else {
      unit.push_back(char16_t(AChar));
    }
    GraphicsPath alone;
    alone.AddString(unit.data(), INT(unit.size()), &AFamily, AStyle & FontStyleBoldItalic, 20, RectF(), nullptr);
    return FCache[key] = alone.GetPointCount();
  }
  void Clear() { FCache.clear(); }

private:
  std::map<std::tuple<std::string, INT, char32_t>, int64_t> FCache;
};

bool IsBlank(char32_t c) {
  return c == U' ' || c == U'\t' || c == 0x3000;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TTrail::Clear();
  TChoices in(AData, ASize);
  TTarget target;
  // The target starts with the input's pixels, fourth bytes included, so that a blend is seen against any.
  for (int i = 0; i < Width * Height; ++i) target.Pixels()[i] = uint32_t(in.Byte()) * 0x01010101u ^ uint32_t(i * 0x9E3779B1u);
  std::vector<uint32_t> picture = target.Read();

  Graphics graphics(target.DC), noDC(nullptr);
  SmoothingMode smoothing = SmoothingModeNone;
  Status graphicsLast = Ok;
  CALLFUZZ_RULE(graphics.GetLastStatus() == Ok && graphics.GetSmoothingMode() == SmoothingModeNone,
                "a graphics object over a DC starts sound, with hard edges");
  CALLFUZZ_RULE(noDC.GetLastStatus() == InvalidParameter, "a graphics object over no DC says so");

  auto format = std::make_unique<StringFormat>();
  TFormatModel formatModel;
  auto pen = std::make_unique<Pen>(Color(0xFF000000u));
  TPenModel penModel;
  SolidBrush brush{Color(0xFF0000FFu)};
  ARGB brushColor = 0xFF0000FFu;
  auto family = std::make_unique<FontFamily>(u"Arial");
  CALLFUZZ_RULE(family->IsAvailable() && family->GetLastStatus() == Ok, "Arial is always found");
  GraphicsPath paths[2] = {GraphicsPath(), GraphicsPath(FillModeWinding)};
  FillMode modes[2] = {FillModeAlternate, FillModeWinding};
  static TCharPoints charPoints;

  int steps = 0;
  while (in.More() && steps++ < 40) {
    const int which = in.Byte() & 1;
    GraphicsPath &path = paths[which];
    auto pathState = [&] { return PathState(path); };
    const int op = in.Pick(13);
    switch (op) {
    case 0: { // a new string format
      const INT flags = in.Chance(2) ? INT(in.Byte()) << 8 | INT(in.Byte() & 0x27) : in.Int();
      const LANGID language = in.U16();
      TTrail::Note("StringFormat(" + std::to_string(flags) + ", " + std::to_string(language) + ")");
      format = std::make_unique<StringFormat>(flags, language);
      formatModel = TFormatModel{flags, language};
      CheckFormat(*format, formatModel, "a new format");
      break;
    }
    case 1: { // a format's settings
      const int what = in.Pick(3);
      // An enumeration holds the values its bits can: an alignment one past the last is the value to refuse.
      const int value = in.Pick(4);
      const INT flags = in.Int();
      TTrail::Note("StringFormat set " + std::to_string(what) + " " + std::to_string(what == 2 ? flags : value));
      Status s;
      const bool valid = value >= StringAlignmentNear && value <= StringAlignmentFar;
      if (what == 0) {
        s = format->SetAlignment(StringAlignment(value));
        if (valid) formatModel.Align = StringAlignment(value);
      } else if (what == 1) {
        s = format->SetLineAlignment(StringAlignment(value));
        if (valid) formatModel.LineAlign = StringAlignment(value);
      } else {
        s = format->SetFormatFlags(flags);
        formatModel.Flags = flags;
      }
      formatModel.Last = what == 2 || valid ? Ok : InvalidParameter;
      CALLFUZZ_RULE(s == formatModel.Last, "a format setter answers other than its value calls for");
      CheckFormat(*format, formatModel, "after a setting");
      break;
    }
    case 2: { // a pen's width and mitre limit
      const bool width = in.Bool();
      const REAL v = REAL(in.Float());
      TTrail::Note(std::string(width ? "Pen::SetWidth " : "Pen::SetMiterLimit ") + std::to_string(v));
      const Status s = width ? pen->SetWidth(v) : pen->SetMiterLimit(v);
      CALLFUZZ_RULE(s == (std::isfinite(v) ? Ok : InvalidParameter), "a pen refuses exactly what is not finite");
      if (s == Ok) {
        if (width) penModel.Width = v;
        else penModel.Miter = std::max(1.0f, v); // a mitre limit under 1 means none: 1
      }
      CheckPen(*pen, penModel, "after a pen setting");
      break;
    }
    case 3: { // a new pen
      ARGB value;
      const Color c = PickColor(in, value);
      const bool given = in.Bool();
      const REAL w = given ? REAL(in.Float()) : 1.0f;
      TTrail::Note("Pen(" + Hex(value) + ", " + std::to_string(w) + ")");
      pen = given ? std::make_unique<Pen>(c, w) : std::make_unique<Pen>(c);
      penModel = TPenModel{value, w, 10.0f};
      CheckPen(*pen, penModel, "a new pen");
      break;
    }
    case 4: { // the brush's colour
      ARGB value;
      const Color c = PickColor(in, value);
      TTrail::Note("SolidBrush::SetColor " + Hex(value));
      CALLFUZZ_RULE(brush.SetColor(c) == Ok, "a brush takes any colour");
      brushColor = value;
      Color back(0u);
      CALLFUZZ_RULE(brush.GetColor(&back) == Ok && back.GetValue() == brushColor && brush.ColorValue() == brushColor,
                    "the brush's colour reads other than set");
      CALLFUZZ_RULE(brush.GetColor(nullptr) == InvalidParameter, "a brush's colour read into nil");
      break;
    }
    case 5: { // a font family by name
      const bool nil = in.Nil();
      std::u16string name = in.Chance(4) ? Utf8ToUtf16(in.Text(24)) : std::u16string(in.PickOf(kFamilies));
      TTrail::Note("FontFamily " + (nil ? std::string("nil") : Utf16ToUtf8(name)));
      family = std::make_unique<FontFamily>(nil ? nullptr : name.c_str());
      const Status s = family->GetLastStatus();
      const bool empty = nil || name.empty() || name[0] == 0;
      CALLFUZZ_RULE(bool(family->IsAvailable()) == (s == Ok), "a family is available exactly when it was found");
      CALLFUZZ_RULE(empty ? s == InvalidParameter : s == Ok || s == FontFamilyNotFound,
                    "a family's status is not the one its name calls for");
      if (!empty && name == u"No Such Family 31") CALLFUZZ_RULE(s == FontFamilyNotFound, "a made-up family is found");
      if (!empty && name == u"Arial") CALLFUZZ_RULE(s == Ok, "Arial is not found");
      if (!empty)
        CALLFUZZ_RULE(family->Name() == Utf16ToUtf8(name.substr(0, name.find(u'\0'))),
                      "a family is looked up by another name than it was given");
      break;
    }
    case 6: { // a path's fill mode
      const int mode = in.Pick(2);
      TTrail::Note("GraphicsPath::SetFillMode " + std::to_string(mode));
      const Status s = path.SetFillMode(FillMode(mode));
      CALLFUZZ_RULE(s == Ok, "a path takes either fill mode");
      modes[which] = FillMode(mode);
      CALLFUZZ_RULE(path.GetFillMode() == modes[which] && path.GetLastStatus() == s,
                    "the path's fill mode reads other than set");
      break;
    }
    case 7: { // emptied
      TTrail::Note("GraphicsPath::Reset");
      CALLFUZZ_RULE(path.Reset() == Ok, "a path always resets");
      modes[which] = FillModeAlternate;
      RectF r(1, 2, 3, 4);
      CALLFUZZ_RULE(path.GetPointCount() == 0 && path.GetFillMode() == FillModeAlternate && path.GetLastStatus() == Ok,
                    "a reset path is empty and alternates");
      CALLFUZZ_RULE(path.GetBounds(&r) == Ok && r.X == 0 && r.Y == 0 && r.Width == 0 && r.Height == 0,
                    "an empty path's box is nothing at the origin");
      break;
    }
    case 8: { // a text added
      const std::u16string text = PickText(in);
      const bool nilText = in.Nil(), nilFamily = in.Nil(), nilFormat = in.Chance(3);
      const int lengthHow = in.Pick(4); // as long as it is, zero-terminated, shorter, or an edge value
      INT length = INT(text.size());
      if (lengthHow == 1) length = -1;
      else if (lengthHow == 2) length = INT(in.Pick(int(text.size()) + 1));
      else if (lengthHow == 3) length = std::min<INT>(in.Int(), INT(text.size()));
      const INT style = in.Chance(8) ? in.Int() : INT(in.Byte() & 15);
      const REAL em = PickReal(in, 1, 40);
      const RectF rect(PickReal(in, -8, Width), PickReal(in, -8, Height), PickReal(in, -2, 3 * Width),
                       PickReal(in, -2, 2 * Height));
      // What the call is given as its text: up to its length, or up to its first nul.
      std::u16string used = text.substr(0, length >= 0 ? size_t(length) : text.size());
      if (length < 0) used = used.substr(0, std::min(used.size(), used.find(u'\0')));
      const bool invalid = nilText || nilFamily || length < -1 || !std::isfinite(em) || em <= 0 || !Finite(rect);
      const Status due = invalid ? InvalidParameter : family->GetLastStatus();
      TTrail::Note("  text \"" + Utf16ToUtf8(used) + "\" length " + std::to_string(length) + " style " +
                   std::to_string(style) + " em " + std::to_string(em) + " rect " + std::to_string(rect.X) + "," +
                   std::to_string(rect.Y) + "," + std::to_string(rect.Width) + "," + std::to_string(rect.Height));
      const INT before = path.GetPointCount();
      const TBox box = BoxOf(path);
      Status s = Ok;
      const TOutcome r = Checked(in, "GraphicsPath::AddString", TExpect::Takes, pathState, [&] {
        s = path.AddString(nilText ? nullptr : text.c_str(), length, nilFamily ? nullptr : family.get(), style, em,
                           rect, nilFormat ? nullptr : format.get());
      });
      if (r.Raised) break;
      // A text whose outlines could not be had for want of memory (a failed allocation inside the font
      // library, which it absorbs) adds fewer points: only the bound holds for it.
      const bool absorbed = r.FailedAlloc;
      CALLFUZZ_RULE(s == due || (due == Ok && s == FontStyleNotFound),
                    "AddString answered " + std::to_string(s) + " where " + std::to_string(due) + " is due");
      CALLFUZZ_RULE(path.GetLastStatus() == s, "the path's last status is not its last answer");
      if (s != Ok) {
        CALLFUZZ_RULE(path.GetPointCount() == before, "a refused text changed the path");
        break;
      }
      // The points the text adds are its characters' outlines: every one that is not a blank (blanks where a
      // line wraps are left out), and bars of four corners under or through each line for the styles that
      // have them. So a text adds what it holds, whatever its length.
      const std::u32string chars = DecodeUtf16(used);
      int64_t least = 0, most = 0;
      for (char32_t c : chars) {
        if (c < 0x20 || c == 0x7F) continue;
        const int64_t n = charPoints.Of(*family, style, c);
        most += n;
        if (!IsBlank(c)) least += n;
      }
      const int64_t bars = (style & FontStyleUnderline ? 4 : 0) + (style & FontStyleStrikeout ? 4 : 0);
      const int64_t added = int64_t(path.GetPointCount()) - before;
      CheckCost("AddString points", uint64_t(std::max<int64_t>(added, 0)),
                uint64_t(most + bars * int64_t(chars.size() + 1)));
      const std::string counts = "AddString added " + std::to_string(added) + " points for outlines of " +
                                 std::to_string(least) + ".." + std::to_string(most);
      CALLFUZZ_RULE(absorbed || added >= least, counts);
      // Where blanks have no outline the count is exact: the glyphs', and four for each bar drawn.
      if (least == most && !absorbed) CALLFUZZ_RULE(bars ? (added - least) % 4 == 0 : added == least, counts);
      CALLFUZZ_RULE(path.GetFillMode() == modes[which], "adding a text changed the fill mode");
      // The path's box only grows (read as floats: as near as their precision at its size).
      const TBox now = BoxOf(path);
      const double near = 1e-6 * (std::fabs(now.L) + std::fabs(now.R) + std::fabs(now.T) + std::fabs(now.B) +
                                  std::fabs(box.L) + std::fabs(box.R) + std::fabs(box.T) + std::fabs(box.B));
      if (!box.Empty)
        CALLFUZZ_RULE(now.L <= box.L + near && now.T <= box.T + near && now.R >= box.R - near && now.B >= box.B - near,
                      "adding a text shrank the path's box");
      // The same text in the same rectangle moved by whole pixels is the same outline moved.
      if (added > 0 && !absorbed && em < 200 && std::fabs(rect.X) < 1e4 && std::fabs(rect.Y) < 1e4 && rect.Width < 1e4 &&
          rect.Height < 1e4) {
        const int dx = in.IntIn(-20, 20), dy = in.IntIn(-20, 20);
        if (std::abs(dx) <= 100 && std::abs(dy) <= 100) {
          TOwnAllocations own;
          GraphicsPath at, moved;
          at.AddString(used.data(), INT(used.size()), family.get(), style, em, rect, nilFormat ? nullptr : format.get());
          moved.AddString(used.data(), INT(used.size()), family.get(), style, em,
                          RectF(rect.X + REAL(dx), rect.Y + REAL(dy), rect.Width, rect.Height),
                          nilFormat ? nullptr : format.get());
          const TBox a = BoxOf(at), m = BoxOf(moved);
          CALLFUZZ_RULE(at.GetPointCount() == INT(added) && moved.GetPointCount() == INT(added),
                        "the same text added again is not the same number of points");
          const double tol = 2.0 / 64 + 1e-6 * (std::fabs(a.L) + std::fabs(a.R) + std::fabs(a.T) + std::fabs(a.B));
          CALLFUZZ_RULE(std::fabs(m.L - a.L - dx) <= tol && std::fabs(m.R - a.R - dx) <= tol &&
                            std::fabs(m.T - a.T - dy) <= tol && std::fabs(m.B - a.B - dy) <= tol,
                        "a text moved by " + std::to_string(dx) + "," + std::to_string(dy) + " is not its outline moved");
        }
      }
      break;
    }
    case 9: { // the box read into nil
      TTrail::Note("GraphicsPath::GetBounds nil");
      CALLFUZZ_RULE(path.GetBounds(nullptr) == InvalidParameter, "a path's box read into nil");
      break;
    }
    case 10: { // smoothing
      const int mode = in.Pick(16) - 8; // every value the enumeration's bits hold
      const bool valid = mode >= SmoothingModeDefault && mode <= SmoothingModeAntiAlias;
      TTrail::Note("Graphics::SetSmoothingMode " + std::to_string(mode));
      const Status s = graphics.SetSmoothingMode(SmoothingMode(mode));
      CALLFUZZ_RULE(s == (valid ? Ok : InvalidParameter), "a smoothing mode is refused exactly when it is none");
      if (valid) smoothing = SmoothingMode(mode);
      graphicsLast = s;
      CALLFUZZ_RULE(graphics.GetSmoothingMode() == smoothing && graphics.GetLastStatus() == graphicsLast,
                    "the smoothing mode reads other than set");
      break;
    }
    case 11:   // the path filled
    case 12: { // or stroked
      const bool fill = op == 11;
      const bool onNoDC = in.Chance(8), nilTool = in.Nil(), nilPath = in.Nil();
      Graphics &g = onNoDC ? noDC : graphics;
      const TBox box = BoxOf(path);
      const ARGB color = fill ? brushColor : penModel.Color;
      const bool smooth = smoothing == SmoothingModeAntiAlias || smoothing == SmoothingModeHighQuality;
      // A stroke reaches half its width out, further at a mitred corner, and a pen of no width draws one pixel.
      const double half = penModel.Width > 0 ? std::min<double>(penModel.Width, 1e6) / 2 : 0.5;
      const double slack = fill ? 1.0 : half * std::max<double>(penModel.Miter, 1) + 2;
      TTrail::Note(std::string(fill ? "Graphics::FillPath" : "Graphics::DrawPath") + (onNoDC ? " (no DC)" : "") +
                   (nilTool ? " nil tool" : "") + (nilPath ? " nil path" : "") + " " + Hex(color));
      const std::vector<uint32_t> before = target.Read();
      Status s = Ok;
      const TOutcome r = Checked(in, fill ? "Graphics::FillPath" : "Graphics::DrawPath", TExpect::Takes,
                                 [&] { return target.Read(); }, [&] {
                                   if (fill) s = g.FillPath(nilTool ? nullptr : &brush, nilPath ? nullptr : &path);
                                   else s = g.DrawPath(nilTool ? nullptr : pen.get(), nilPath ? nullptr : &path);
                                 });
      if (r.Raised) break;
      const std::vector<uint32_t> after = target.Read();
      if (onNoDC || nilTool || nilPath) {
        CALLFUZZ_RULE(s == InvalidParameter && after == before, "a paint without a DC, tool or path did something");
        CALLFUZZ_RULE(g.GetLastStatus() == InvalidParameter, "the refused paint is not the last status");
        if (!onNoDC) graphicsLast = InvalidParameter;
        break;
      }
      // The stroker or the rasteriser may be refused memory inside the font library: a failure it answers.
      CALLFUZZ_RULE((s == Ok || (r.FailedAlloc && s == GenericError)) && g.GetLastStatus() == s, "a paint on a DC failed");
      graphicsLast = s;
      CheckPaint(fill ? "FillPath" : "DrawPath", before, after, box, slack, color, smooth);
      picture = after;
      break;
    }
    }
    CALLFUZZ_RULE(target.Read() == picture, "pixels changed where nothing painted");
    CALLFUZZ_RULE(graphics.GetLastStatus() == graphicsLast && noDC.GetLastStatus() == InvalidParameter,
                  "a graphics object's last status is not its last call's");
  }
  CheckFormat(*format, formatModel, "at the end");
  CheckPen(*pen, penModel, "at the end");
  for (int i = 0; i < 2; ++i) CALLFUZZ_RULE(paths[i].GetFillMode() == modes[i], "a path's fill mode drifted");
  return 0;
}
