// Calls on the class library's bitmaps, their canvases and fonts: sizes and depths changed, rectangles filled
// and outlined, texts measured and written clipped, bitmaps drawn onto one another, saved as bitmap files and
// taken over from GDI. Every pixel is read back and compared with a model; a text's measure is compared with
// the font service's own; a call that is refused (a negative size, a depth the bitmap cannot have, drawing on a
// 24-bit bitmap or on a canvas without a DC) leaves the bitmap as it was.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "fuzz/calls/CallFuzz.h"
#include "platform/text/FontService.h"
#include "platform/text/GdiText.h"
#include "platform/text/Graphics.h"
#include "platform/win/CodePage.h"

using namespace callfuzz;

namespace {

constexpr int MaxSide = 20;

// A bitmap as the model has it: its size, depth and the RGB of each pixel (0x00RRGGBB).
struct TPicture {
  int Width = 0, Height = 0, Bits = 32;
  std::vector<uint32_t> Pixels;
  bool operator==(const TPicture &O) const {
    return Width == O.Width && Height == O.Height && Bits == O.Bits && Pixels == O.Pixels;
  }
  uint32_t &At(int X, int Y) { return Pixels[size_t(Y) * Width + X]; }
  uint32_t At(int X, int Y) const { return Pixels[size_t(Y) * Width + X]; }
};

std::string ToText(const TPicture &P) {
  return std::to_string(P.Width) + "x" + std::to_string(P.Height) + "x" + std::to_string(P.Bits);
}

// What the bitmap holds, read through its scan lines.
TPicture Read(TBitmap &B) {
  TOwnAllocations own;
  TPicture p;
  p.Width = B.Width();
  p.Height = B.Height();
  p.Bits = B.BitsPerPixel();
  p.Pixels.resize(size_t(p.Width) * p.Height);
  const int bytes = p.Bits / 8;
  for (int y = 0; y < p.Height; ++y) {
    const auto *row = static_cast<const uint8_t *>(B.ScanLine(y));
    for (int x = 0; x < p.Width; ++x) {
      const uint8_t *px = row + x * bytes;
      p.At(x, y) = uint32_t(px[2]) << 16 | uint32_t(px[1]) << 8 | px[0];
    }
  }
  return p;
}

// The RGB a colour puts in a pixel.
uint32_t Pixel(TColor C) {
  const COLORREF c = ColorToRGB(C);
  return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

void Fill(TPicture &P, int64_t L, int64_t T, int64_t R, int64_t B, uint32_t Value) {
  for (int64_t y = std::max<int64_t>(T, 0); y < std::min<int64_t>(B, P.Height); ++y)
    for (int64_t x = std::max<int64_t>(L, 0); x < std::min<int64_t>(R, P.Width); ++x)
      P.At(int(x), int(y)) = Value;
}

// Resizing keeps what stays inside; new pixels are black.
TPicture Resized(const TPicture &P, int W, int H, int Bits) {
  TPicture n;
  n.Width = W > 0 && H > 0 ? W : 0;
  n.Height = W > 0 && H > 0 ? H : 0;
  n.Bits = Bits;
  n.Pixels.assign(size_t(n.Width) * n.Height, 0);
  for (int y = 0; y < std::min(n.Height, P.Height); ++y)
    for (int x = 0; x < std::min(n.Width, P.Width); ++x)
      n.At(x, y) = P.At(x, y);
  return n;
}

const TColor kColors[] = {clBlack, clMaroon, clGreen, clNavy, clGray, clSilver, clRed, clLime, clBlue, clWhite,
                          clBtnFace, clWindow, clWindowText, 0x123456, TColor(0xFF0000FF)};
const char *const kFonts[] = {"Tahoma", "Arial", "Courier New", "No Such Face", ""};

// A value in [ALow, AHigh], never outside.
int Range(TChoices &In, int ALow, int AHigh) {
  return ALow + In.Pick(AHigh - ALow + 1);
}

RECT PickRect(TChoices &In) {
  RECT r;
  r.left = In.IntIn(-4, MaxSide + 4);
  r.top = In.IntIn(-4, MaxSide + 4);
  r.right = In.IntIn(-4, MaxSide + 4);
  r.bottom = In.IntIn(-4, MaxSide + 4);
  return r;
}

std::string PickText(TChoices &In) {
  static const char *const kWords[] = {"", "W", "Hello", "ij .", "\xc3\xa9t\xc3\xa9", "\xe2\x82\xac", "a\tb",
                                       "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM"};
  if (In.Chance(3)) return In.Text(64);
  return In.PickOf(kWords);
}

// The measure the font service gives for a text in a font, on a DC of its own.
SIZE ServiceExtent(TFont &F, const std::string &AText) {
  TOwnAllocations own;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, F.Handle());
  const std::u16string t = Utf8ToUtf16(AText);
  SIZE s{};
  if (!GetTextExtentPoint32W(dc, t.data(), int(t.size()), &s)) s = SIZE{};
  SelectObject(dc, old);
  DeleteDC(dc);
  return s;
}

// Raises again what a call raised after checking that it is of the class the library names.
template <class TCall> void ExpectClass(const char *AClass, TCall &&ACall) {
  try {
    ACall();
  } catch (const Exception &e) {
    if (!dynamic_cast<const EOutOfMemory *>(&e))
      CALLFUZZ_RULE(std::string(e.ClassName()) == AClass,
                    std::string("raised ") + e.ClassName() + " where " + AClass + " is due");
    throw;
  }
}

// A bitmap file's pixels, read back as the model has them; false when the file is not one of the bitmap.
bool ParseFile(const std::vector<uint8_t> &F, const TPicture &P) {
  auto u32 = [&](size_t o) { return uint32_t(F[o]) | uint32_t(F[o + 1]) << 8 | uint32_t(F[o + 2]) << 16 | uint32_t(F[o + 3]) << 24; };
  if (F.size() < 54 || F[0] != 'B' || F[1] != 'M') return false;
  const uint32_t stride = uint32_t(((P.Width * P.Bits + 31) / 32) * 4);
  if (u32(2) != F.size() || u32(10) != 54 || int32_t(u32(18)) != P.Width || int32_t(u32(22)) != P.Height) return false;
  if ((F[28] | F[29] << 8) != P.Bits || F.size() != 54 + size_t(stride) * P.Height) return false;
  for (int y = 0; y < P.Height; ++y) {
    const uint8_t *row = F.data() + 54 + size_t(P.Height - 1 - y) * stride;
    for (int x = 0; x < P.Width; ++x) {
      const uint8_t *px = row + x * (P.Bits / 8);
      if ((uint32_t(px[2]) << 16 | uint32_t(px[1]) << 8 | px[0]) != P.At(x, y)) return false;
    }
  }
  return true;
}

struct TFontModel {
  std::string Name = "Tahoma";
  int Height = -11;
  TFontStyles Style = 0;
  TColor Color = clWindowText;
};

void CheckFont(TFont &F, const TFontModel &M, const char *AWhen) {
  CALLFUZZ_RULE(F.Name() == M.Name && F.Height() == M.Height && F.Style() == M.Style && F.Color == M.Color,
                std::string(AWhen) + ": the font reads " + F.Name() + "/" + std::to_string(F.Height()) +
                    " where it was given " + M.Name + "/" + std::to_string(M.Height));
  // Size is points at 96 pixels per inch, rounded, of the em height.
  const long points = std::lround(-M.Height * 72.0 / 96.0);
  CALLFUZZ_RULE(F.Size() == int(points), std::string(AWhen) + ": size " + std::to_string(F.Size()) +
                                             " for height " + std::to_string(M.Height));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TTrail::Clear();
  TChoices in(AData, ASize);
  // Two bitmaps and a canvas of the program's own over a DIB it holds.
  TBitmap bmp[2];
  TPicture model[2];
  for (int i = 0; i < 2; ++i) model[i] = Read(bmp[i]);
  TFontModel fontModel[2];
  TCanvas loose;
  HBITMAP looseBits = nullptr;
  HDC looseDC = nullptr;
  int steps = 0;
  while (in.More() && steps++ < 60) {
    const int which = in.Byte() & 1;
    TBitmap &b = bmp[which];
    TPicture &m = model[which];
    auto state = [&] { return Read(b); };
    const int op = in.Pick(15);
    switch (op) {
    case 0: { // resize, all at once or one side
      const int w = Range(in, -2, MaxSide), h = Range(in, -2, MaxSide), how = in.Pick(3);
      const int nw = how == 2 ? m.Width : w, nh = how == 1 ? m.Height : h;
      const TOutcome r = Checked(in, "TBitmap::SetSize", RefusedIf(nw < 0 || nh < 0), state, [&] {
        ExpectClass("EInvalidGraphic", [&] {
          if (how == 0) b.SetSize(w, h);
          else if (how == 1) b.SetWidth(w);
          else b.SetHeight(h);
        });
      });
      if (!r.Raised) m = Resized(m, nw, nh, m.Bits);
      break;
    }
    case 1: { // depth
      const TPixelFormat f = TPixelFormat(Range(in, pfDevice, pfCustom));
      const bool ok = f == pfDevice || f == pf24bit || f == pf32bit;
      const TOutcome r = Checked(in, "TBitmap::SetPixelFormat", RefusedIf(!ok), state,
                                 [&] { ExpectClass("EInvalidGraphic", [&] { b.SetPixelFormat(f); }); });
      if (!r.Raised) {
        m = Resized(m, m.Width, m.Height, f == pf24bit ? 24 : 32);
        CALLFUZZ_RULE(b.PixelFormat() == f, "the pixel format reads back as set");
      }
      break;
    }
    case 2:   // fill
    case 3: { // outline and inside
      const RECT rc = PickRect(in);
      b.Canvas().Brush.Color = in.PickOf(kColors);
      b.Canvas().Brush.Style = in.Chance(4) ? bsClear : bsSolid;
      b.Canvas().Pen.Color = in.PickOf(kColors);
      b.Canvas().Pen.Style = in.Chance(4) ? psClear : psSolid;
      b.Canvas().Pen.Width = 1;
      const TOutcome r = Checked(in, op == 2 ? "TCanvas::FillRect" : "TCanvas::Rectangle", RefusedIf(m.Bits != 32),
                                 state, [&] {
                                   ExpectClass("EInvalidGraphicOperation", [&] {
                                     if (op == 2) b.Canvas().FillRect(rc);
                                     else b.Canvas().Rectangle(rc);
                                   });
                                 });
      if (r.Raised) break;
      const uint32_t brush = Pixel(b.Canvas().Brush.Color), pen = Pixel(b.Canvas().Pen.Color);
      const bool solid = b.Canvas().Brush.Style == bsSolid, outline = b.Canvas().Pen.Style == psSolid;
      if (op == 2) {
        if (solid) Fill(m, rc.left, rc.top, rc.right, rc.bottom, brush);
      } else {
        const int64_t l = std::min(rc.left, rc.right), rr = std::max(rc.left, rc.right);
        const int64_t t = std::min(rc.top, rc.bottom), bb = std::max(rc.top, rc.bottom);
        if (solid) {
          if (outline) Fill(m, l + 1, t + 1, rr - 1, bb - 1, brush);
          else Fill(m, l, t, rr - 1, bb - 1, brush);
        }
        if (outline && rr > l && bb > t) {
          Fill(m, l, t, rr, t + 1, pen);
          Fill(m, l, bb - 1, rr, bb, pen);
          Fill(m, l, t, l + 1, bb, pen);
          Fill(m, rr - 1, t, rr, bb, pen);
        }
      }
      const TPicture got = Read(b);
      CALLFUZZ_RULE(got == m, std::string(op == 2 ? "FillRect" : "Rectangle") + " drew other pixels than the model");
      break;
    }
    case 4: { // text measured against the font service
      const std::string text = PickText(in);
      const SIZE due = ServiceExtent(b.Canvas().Font, text);
      int w = -1, h = -1;
      const TOutcome r = Checked(in, "TCanvas::TextExtent", RefusedIf(m.Bits != 32), state, [&] {
        ExpectClass("EInvalidGraphicOperation", [&] {
          if (in.Bool()) w = b.Canvas().TextWidth(text);
          else h = b.Canvas().TextHeight(text);
        });
      });
      if (r.Raised) break;
      CALLFUZZ_RULE(w == -1 || w == due.cx, "TextWidth " + std::to_string(w) + " where the font service measures " +
                                                std::to_string(due.cx));
      CALLFUZZ_RULE(h == -1 || h == due.cy, "TextHeight " + std::to_string(h) + " where the font service measures " +
                                                std::to_string(due.cy));
      // The width of a text of any length is bounded by its characters' advances: no more than a cell per
      // character, so a long text costs no more than it shows.
      // A font of height 0 is a 16-pixel cell.
      const int64_t cellHeight = b.Canvas().Font.Height() == 0 ? 16 : std::abs(int64_t(b.Canvas().Font.Height()));
      if (w > 0) CheckCost("TextWidth", uint64_t(w), uint64_t(Utf8ToUtf16(text).size()) * uint64_t(cellHeight * 4 + 8));
      break;
    }
    case 5: { // text clipped to a rectangle
      const RECT rc = PickRect(in);
      const int x = in.IntIn(-10, MaxSide), y = in.IntIn(-10, MaxSide);
      const std::string text = PickText(in);
      b.Canvas().Brush.Color = in.PickOf(kColors);
      b.Canvas().Brush.Style = in.Chance(3) ? bsClear : bsSolid;
      b.Canvas().Font.Color = fontModel[which].Color = in.PickOf(kColors);
      const TOutcome r = Checked(in, "TCanvas::TextRect", RefusedIf(m.Bits != 32), state, [&] {
        ExpectClass("EInvalidGraphicOperation", [&] { b.Canvas().TextRect(rc, x, y, text); });
      });
      if (r.Raised) break;
      const TPicture got = Read(b);
      const uint32_t brush = Pixel(b.Canvas().Brush.Color);
      const bool solid = b.Canvas().Brush.Style == bsSolid;
      for (int py = 0; py < m.Height; ++py)
        for (int px = 0; px < m.Width; ++px) {
          const bool inside = px >= rc.left && px < rc.right && py >= rc.top && py < rc.bottom;
          if (!inside) {
            CALLFUZZ_RULE(got.At(px, py) == m.At(px, py), "TextRect wrote outside its rectangle");
          } else if (text.empty()) {
            CALLFUZZ_RULE(got.At(px, py) == (solid ? brush : m.At(px, py)),
                          "TextRect of no text left other than the brush in its rectangle");
          }
        }
      m = got; // the glyphs' pixels are the font service's: taken as drawn
      break;
    }
    case 6: { // one bitmap drawn on the other, whole or stretched
      TBitmap &src = bmp[which ^ 1];
      const TPicture &sm = model[which ^ 1];
      const int x = in.IntIn(-MaxSide, MaxSide), y = in.IntIn(-MaxSide, MaxSide);
      const bool stretch = in.Bool();
      // Where the bitmap lands, in 64 bits: a place at the edge of the coordinates must not wrap around.
      int64_t dl, dt, dr, db;
      RECT dest{};
      if (stretch) {
        dest = PickRect(in);
        dl = dest.left, dt = dest.top, dr = dest.right, db = dest.bottom;
      } else {
        dl = x, dt = y, dr = int64_t(x) + sm.Width, db = int64_t(y) + sm.Height;
      }
      b.Canvas().CopyMode = cmSrcCopy;
      TTrail::Note("  to " + std::to_string(dl) + "," + std::to_string(dt) + "," + std::to_string(dr) + "," +
                   std::to_string(db) + " from " + ToText(sm) + " onto " + ToText(m));
      const bool emptySrc = sm.Width == 0 || sm.Height == 0;
      const TOutcome r = Checked(in, stretch ? "TCanvas::StretchDraw" : "TCanvas::Draw",
                                 RefusedIf(!emptySrc && (m.Bits != 32 || sm.Bits != 32)), state, [&] {
                                   ExpectClass("EInvalidGraphicOperation", [&] {
                                     if (stretch) b.Canvas().StretchDraw(dest, src);
                                     else b.Canvas().Draw(x, y, src);
                                   });
                                 });
      if (r.Raised) break;
      const TPicture got = Read(b);
      const bool sameSize = dr - dl == sm.Width && db - dt == sm.Height;
      for (int py = 0; py < m.Height; ++py)
        for (int px = 0; px < m.Width; ++px) {
          // A mirrored place runs from its first edge towards smaller coordinates, that edge included, as
          // GDI stretches.
          const bool inside = (dr >= dl ? px >= dl && px < dr : px > dr && px <= dl) &&
                              (db >= dt ? py >= dt && py < db : py > db && py <= dt);
          if (emptySrc || !inside)
            CALLFUZZ_RULE(got.At(px, py) == m.At(px, py), "drawing a bitmap changed pixels outside its place");
          else if (sameSize)
            CALLFUZZ_RULE(got.At(px, py) == sm.At(int(px - dl), int(py - dt)),
                          "a bitmap drawn at its own size is not copied pixel for pixel");
        }
      m = got;
      break;
    }
    case 7:   // saved to a stream
    case 8: { // or to a file
      std::vector<uint8_t> bytes;
      const bool badPath = op == 8 && in.Chance(3);
      const std::string path = badPath ? "/nonexistent-dir/x.bmp" : "/tmp/korvane-calls-graphics-" + std::to_string(getpid()) + ".bmp";
      const TOutcome r = Checked(in, op == 7 ? "TBitmap::SaveToStream" : "TBitmap::SaveToFile",
                                 badPath ? TExpect::Refuses : TExpect::Takes, state, [&] {
                                   if (op == 7) {
                                     TMemoryStream s;
                                     b.SaveToStream(s);
                                     TOwnAllocations own;
                                     bytes = s.Bytes();
                                   } else {
                                     b.SaveToFile(path);
                                   }
                                 });
      if (r.Raised) break;
      if (op == 8) {
        FILE *f = std::fopen(path.c_str(), "rb");
        CALLFUZZ_RULE(f != nullptr, "the saved file is there");
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
        std::fclose(f);
        std::remove(path.c_str());
      }
      CALLFUZZ_RULE(ParseFile(bytes, m), "the saved bitmap file is not the bitmap's pixels (" + ToText(m) + ")");
      break;
    }
    case 9: { // a GDI bitmap taken over
      const int w = Range(in, 1, MaxSide), h = Range(in, 1, MaxSide), bits = in.Bool() ? 24 : 32;
      const bool bottomUp = in.Bool();
      BITMAPINFO bi{};
      bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      bi.bmiHeader.biWidth = w;
      bi.bmiHeader.biHeight = bottomUp ? h : -h;
      bi.bmiHeader.biPlanes = 1;
      bi.bmiHeader.biBitCount = WORD(bits);
      HBITMAP given = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, nullptr, nullptr, 0);
      CALLFUZZ_RULE(given != nullptr, "a small DIB section is made");
      TPicture next;
      next.Width = w;
      next.Height = h;
      next.Bits = bits;
      next.Pixels.resize(size_t(w) * h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint32_t v = (uint32_t(in.Byte()) * 0x010101u) ^ uint32_t(x * 40 + y);
          next.At(x, y) = v & 0xFFFFFF;
          uint8_t *px = given->TopRow() + ptrdiff_t(y) * given->RowStep() + x * (bits / 8);
          px[0] = uint8_t(v);
          px[1] = uint8_t(v >> 8);
          px[2] = uint8_t(v >> 16);
        }
      TTrail::Note("TBitmap::SetHandle");
      b.SetHandle(given);
      CALLFUZZ_RULE(b.Handle() == given, "the bitmap's handle is the one it took over");
      m = next;
      CALLFUZZ_RULE(Read(b) == m, "a bitmap taken over reads as its pixels");
      break;
    }
    case 10: { // font settings
      TFont &f = b.Canvas().Font;
      TFontModel &fm = fontModel[which];
      const int how = in.Pick(5);
      TTrail::Note("TFont change " + std::to_string(how));
      if (how == 0) f.SetName(fm.Name = in.PickOf(kFonts));
      else if (how == 1) f.SetHeight(fm.Height = Range(in, -40, 40));
      else if (how == 2) {
        const int pt = Range(in, -30, 30);
        f.SetSize(pt);
        fm.Height = -int(std::lround(pt * 96.0 / 72.0));
      } else if (how == 3) f.SetStyle(fm.Style = TFontStyles(in.Byte() & 15));
      else {
        TFont &other = bmp[which ^ 1].Canvas().Font;
        f.Assign(other);
        fm = fontModel[which ^ 1];
      }
      CheckFont(f, fm, "after a change");
      // The font made after a change is the one set.
      LOGFONTW lf = f.Handle()->LogFont;
      CALLFUZZ_RULE(lf.lfHeight == fm.Height && (lf.lfWeight == FW_BOLD) == bool(fm.Style & fsBold) &&
                        bool(lf.lfItalic) == bool(fm.Style & fsItalic),
                    "the GDI font is not the one set");
      // The face it draws with: the file its name and style resolve to, at the size its height gives (an em
      // height is the face's pixels per em, a cell height its text metrics' height, no height a 16-pixel cell).
      if (const std::shared_ptr<TFontFace> face = GetFontFace(f.Handle())) {
        TOwnAllocations own;
        const TResolvedFont due = TFontService::Instance().Resolve(fm.Name, fm.Style & fsBold, fm.Style & fsItalic,
                                                                   lf.lfPitchAndFamily);
        CALLFUZZ_RULE(face->Resolved().File == due.File && face->Resolved().Index == due.Index &&
                          face->File().Path() == due.File && face->File().Index() == due.Index,
                      "the face is not of the file the font's name and style resolve to: " + face->File().Path() +
                          " where " + due.File + " is due");
        const int height = fm.Height == 0 ? 16 : std::clamp(fm.Height, -TFontService::MaxPixelHeight,
                                                            TFontService::MaxPixelHeight);
        if (height < 0)
          CALLFUZZ_RULE(face->PixelsPerEm() == -height, "an em height is not the face's pixels per em");
        else
          CALLFUZZ_RULE(face->TextMetrics().tmHeight == height && face->PixelsPerEm() >= 1 &&
                            face->PixelsPerEm() <= height,
                        "a cell height is not the face's cell, or its em is larger");
      }
      break;
    }
    case 11: { // a loose canvas given a DC, or none
      const int what = in.Pick(3); // none, the program's DC, or as it is
      HDC due = loose.Handle();
      if (what == 0) {
        loose.SetHandle(due = nullptr);
      } else if (what == 1 || !looseDC) {
        if (!looseDC) {
          BITMAPINFO bi{};
          bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
          bi.bmiHeader.biWidth = 8;
          bi.bmiHeader.biHeight = -8;
          bi.bmiHeader.biPlanes = 1;
          bi.bmiHeader.biBitCount = 32;
          looseBits = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, nullptr, nullptr, 0);
          looseDC = CreateCompatibleDC(nullptr);
          SelectObject(looseDC, looseBits);
        }
        loose.SetHandle(due = looseDC);
      }
      CALLFUZZ_RULE(loose.Handle() == due, "the canvas's DC is the one given");
      const RECT rc = PickRect(in);
      loose.Brush.Color = in.PickOf(kColors);
      loose.Brush.Style = bsSolid;
      std::vector<uint32_t> before;
      if (looseBits && due) before.assign(reinterpret_cast<uint32_t *>(looseBits->Memory), reinterpret_cast<uint32_t *>(looseBits->Memory) + 64);
      auto looseState = [&] {
        TOwnAllocations own;
        std::vector<uint32_t> v;
        if (looseBits) v.assign(reinterpret_cast<uint32_t *>(looseBits->Memory), reinterpret_cast<uint32_t *>(looseBits->Memory) + 64);
        return v;
      };
      const TOutcome r = Checked(in, "TCanvas::FillRect (loose)", RefusedIf(loose.Handle() == nullptr), looseState, [&] {
        ExpectClass("EInvalidGraphicOperation", [&] { loose.FillRect(rc); });
      });
      if (r.Raised || !due) break;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          const bool inside = x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom;
          const uint32_t got = reinterpret_cast<uint32_t *>(looseBits->Memory)[y * 8 + x] & 0xFFFFFF;
          CALLFUZZ_RULE(got == (inside ? Pixel(loose.Brush.Color) : before[size_t(y) * 8 + x] & 0xFFFFFF),
                        "a canvas on a DC of its own fills other pixels than the rectangle");
        }
      break;
    }
    case 12: { // a copy of the other bitmap
      const TOutcome r = Checked(in, "TBitmap::Assign", TExpect::Takes, state, [&] { b.Assign(bmp[which ^ 1]); });
      if (!r.Raised) m = model[which ^ 1];
      CALLFUZZ_RULE(Read(b) == m, "an assigned bitmap reads as its source");
      break;
    }
    case 13: { // a scan line out of range is refused
      const int row = in.IntIn(-2, MaxSide + 2);
      Checked(in, "TBitmap::ScanLine", RefusedIf(row < 0 || row >= m.Height), state,
              [&] { ExpectClass("EInvalidGraphicOperation", [&] { (void)b.ScanLine(row); }); });
      break;
    }
    default: { // the model and the bitmap agree
      CALLFUZZ_RULE(Read(b) == m, "the bitmap reads other than the model");
      CheckFont(b.Canvas().Font, fontModel[which], "at rest");
      break;
    }
    }
  }
  for (int i = 0; i < 2; ++i)
    CALLFUZZ_RULE(Read(bmp[i]) == model[i], "a bitmap reads other than the model at the end");
  loose.SetHandle(nullptr);
  if (looseDC) DeleteDC(looseDC);
  if (looseBits) DeleteObject(looseBits);
  return 0;
}
