// The font service: one place that turns a face name and style into a font file (fontconfig), and a
// logical font into a sized face that measures and rasterises glyphs (FreeType). GDI text, GDI+ paths
// and the Direct3D fonts all draw through it, so every text of the system looks and measures the same.
//
// Faces are shared: two logical fonts with the same file and size use one face and one glyph cache.
// Everything here is thread-safe.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/win/Gdi.h"

// Where a face name and style led.
struct TResolvedFont {
  std::string File;             // empty when no font is installed at all
  int Index = 0;                // face index inside the file
  std::string Family;           // the family of the chosen face
  bool FamilyMatched = false;   // the chosen face is of the requested family (or its metric-compatible twin)
  bool SyntheticBold = false;   // bold was asked for and the family has no bold face: emboldened outlines
  bool SyntheticItalic = false; // italic was asked for and the family has no italic face: slanted outlines
};

// Design values of a font file, in font units.
struct TFontDesignMetrics {
  int UnitsPerEm = 2048;
  int WinAscent = 0, WinDescent = 0;            // the cell GDI measures (positive descent)
  int Ascender = 0, Descender = 0, LineGap = 0; // the line spacing GDI+ uses (negative descender)
  int AvgCharWidth = 0;
  int XMin = 0, XMax = 0;
  int UnderlinePosition = 0, UnderlineThickness = 0; // position above the baseline (negative below)
  int StrikeoutPosition = 0, StrikeoutSize = 0;
  bool FixedPitch = false;
  int WeightClass = 400; // of this face (OS/2), to tell whether bold must be made up
  bool Italic = false;   // this face is italic or oblique
};

// A glyph outline in font units (y up), as FreeType gives it, and its advance.
struct TGlyphOutline {
  std::vector<FT_Vector> Points;
  std::vector<char> Tags;
  std::vector<short> Contours;
  double Advance = 0;
};

class TFontService;

// One font file: its bytes, design values and an unscaled face for outlines.
class TFontFile {
public:
  ~TFontFile();
  const std::string &Path() const { return FPath; }
  int Index() const { return FIndex; }
  const TFontDesignMetrics &Metrics() const { return FMetrics; }
  // The outline of a character (the font's missing-glyph shape when it has none), emboldened or slanted
  // as asked. False only when FreeType cannot load the glyph.
  bool GetOutline(char32_t ACode, bool ABold, bool AItalic, TGlyphOutline &AOut) const;

private:
  friend class TFontService;
  friend class TFontFace;
  TFontFile() = default;
  std::string FPath;
  int FIndex = 0;
  std::vector<uint8_t> FData;
  TFontDesignMetrics FMetrics;
  mutable std::mutex FLock; // guards FMaster
  FT_Face FMaster = nullptr;
};

// A rasterised glyph: 8-bit coverage, placed relative to the pen position on the baseline.
struct TGlyphBitmap {
  int32_t Left = 0; // from the pen position to the first column
  int32_t Top = 0;  // from the baseline up to the first row
  int32_t Width = 0, Height = 0;
  int32_t Advance = 0;           // whole pixels
  std::vector<uint8_t> Coverage; // Width x Height, rows top first
};

// A font at one size: GDI text metrics, advances and glyph bitmaps (grayscale anti-aliased, light
// hinting, whole-pixel advances).
class TFontFace {
public:
  ~TFontFace();
  const TResolvedFont &Resolved() const { return FResolved; }
  const TFontFile &File() const { return *FFile; }
  const TEXTMETRICW &TextMetrics() const { return FTextMetrics; }
  int PixelsPerEm() const { return FPpem; }
  // The font's glyph for a character (0, the missing-glyph shape, when it has none).
  uint32_t GlyphIndex(char32_t ACode);
  // A glyph, rasterised on first use; the reference stays valid while the face lives.
  const TGlyphBitmap &GlyphByIndex(uint32_t AIndex);
  const TGlyphBitmap &Glyph(char32_t ACode) { return GlyphByIndex(GlyphIndex(ACode)); }
  int32_t Advance(char32_t ACode) { return Glyph(ACode).Advance; }
  // Underline and strike-out bars: top row below the baseline (negative above) and thickness in pixels.
  int32_t UnderlineOffset() const { return FUnderlineOffset; }
  int32_t UnderlineThickness() const { return FUnderlineThickness; }
  int32_t StrikeoutOffset() const { return FStrikeoutOffset; }
  int32_t StrikeoutThickness() const { return FStrikeoutThickness; }
  bool Underline() const { return FTextMetrics.tmUnderlined != 0; }
  bool StrikeOut() const { return FTextMetrics.tmStruckOut != 0; }

private:
  friend class TFontService;
  TFontFace() = default;
  TResolvedFont FResolved;
  std::shared_ptr<TFontFile> FFile;
  TEXTMETRICW FTextMetrics;
  int FPpem = 0;
  int32_t FUnderlineOffset = 0, FUnderlineThickness = 1, FStrikeoutOffset = 0, FStrikeoutThickness = 1;
  std::mutex FLock; // guards FFace and FGlyphs
  FT_Face FFace = nullptr;
  std::unordered_map<uint32_t, TGlyphBitmap> FGlyphs; // by glyph index
};

class TFontService {
public:
  // The process-wide service.
  static TFontService &Instance();

  // The font file for a face name (UTF-8) and style. "Arial", "Courier New" and "Times New Roman" go to
  // their metric-compatible Liberation families; an empty name picks a generic family by the GDI pitch
  // and family bits; a name that is not installed gets fontconfig's substitute (FamilyMatched false).
  TResolvedFont Resolve(std::string_view AFamily, bool ABold, bool AItalic, BYTE APitchAndFamily = 0);
  // The file, loaded once; nullptr when it cannot be read.
  std::shared_ptr<TFontFile> File(const TResolvedFont &AFont);
  // The face of a logical font: positive lfHeight is the cell height (ascent + descent), negative the
  // em height, 0 a 16-pixel cell; lfWeight >= 600 is bold. nullptr when no font can be loaded.
  std::shared_ptr<TFontFace> Face(const LOGFONTW &ALogFont);

  // For rendering and stroking outlines; faces are made and freed only through the service.
  FT_Library Library() const { return FLibrary.load(); }

  // Heights beyond this many pixels are drawn at this size (glyph bitmaps grow with its square).
  static constexpr int MaxPixelHeight = 2048;

private:
  friend class TFontFile;
  friend class TFontFace;
  TFontService();
  // fontconfig's choice of file for a family and style.
  TResolvedFont Match(const std::string &AFamily, const std::string &ALower, bool ABold, bool AItalic);
  // The FreeType library, made on first need (again after a try that ran out of memory); raises
  // std::bad_alloc when it cannot be made for want of memory. Called with FLock held.
  FT_Library LibraryLocked();
  std::mutex FLock; // guards the FreeType library (faces made and freed), fontconfig and the caches
  std::atomic<FT_Library> FLibrary{nullptr};
  std::map<std::string, TResolvedFont> FResolved;
  std::map<std::string, std::shared_ptr<TFontFile>> FFiles;
  std::map<std::string, std::weak_ptr<TFontFace>> FFaces;
};

// The face selected into a DC's font (loading it on first use); nullptr when none can be loaded.
std::shared_ptr<TFontFace> GetFontFace(HFONT AFont);
