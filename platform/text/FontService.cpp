#include "platform/text/FontService.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include <fontconfig/fontconfig.h>
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include "platform/win/CodePage.h"

namespace {

std::string LowerAscii(std::string_view s) {
  std::string r(s);
  for (char &c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string_view::npos ? std::string() : std::string(s.substr(b, e - b + 1));
}

// The Windows core fonts the system names, with the installed families made to their metrics.
const char *MetricTwin(const std::string &ALowerName) {
  if (ALowerName == "arial") return "Liberation Sans";
  if (ALowerName == "courier new") return "Liberation Mono";
  if (ALowerName == "times new roman") return "Liberation Serif";
  return nullptr;
}

const char *GenericFamily(BYTE APitchAndFamily) {
  switch (APitchAndFamily & 0xF0) {
  case FF_ROMAN:
    return "serif";
  case FF_MODERN:
    return "monospace";
  default:
    return (APitchAndFamily & 0x03) == FIXED_PITCH ? "monospace" : "sans-serif";
  }
}

TFontDesignMetrics ReadDesignMetrics(FT_Face AFace) {
  TFontDesignMetrics m;
  m.UnitsPerEm = AFace->units_per_EM > 0 ? AFace->units_per_EM : 2048;
  auto *os2 = static_cast<TT_OS2 *>(FT_Get_Sfnt_Table(AFace, FT_SFNT_OS2));
  auto *hhea = static_cast<TT_HoriHeader *>(FT_Get_Sfnt_Table(AFace, FT_SFNT_HHEA));
  if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    m.WinAscent = os2->usWinAscent;
    m.WinDescent = os2->usWinDescent;
  } else {
    m.WinAscent = AFace->ascender;
    m.WinDescent = -AFace->descender;
  }
  if (m.WinAscent + m.WinDescent <= 0) {
    m.WinAscent = m.UnitsPerEm * 4 / 5;
    m.WinDescent = m.UnitsPerEm / 5;
  }
  m.Ascender = hhea ? hhea->Ascender : AFace->ascender;
  m.Descender = hhea ? hhea->Descender : AFace->descender;
  m.LineGap = hhea ? hhea->Line_Gap : std::max(0, AFace->height - (m.Ascender - m.Descender));
  if (m.Ascender - m.Descender <= 0) {
    m.Ascender = m.WinAscent;
    m.Descender = -m.WinDescent;
  }
  m.AvgCharWidth =
      os2 && os2->version != 0xFFFF && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : m.UnitsPerEm / 2;
  m.XMin = int(AFace->bbox.xMin);
  m.XMax = int(AFace->bbox.xMax);
  m.UnderlinePosition = AFace->underline_position ? AFace->underline_position : -m.UnitsPerEm / 10;
  m.UnderlineThickness = AFace->underline_thickness > 0 ? AFace->underline_thickness : m.UnitsPerEm / 20;
  if (os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
    m.StrikeoutPosition = os2->yStrikeoutPosition;
    m.StrikeoutSize = os2->yStrikeoutSize;
  } else {
    m.StrikeoutPosition = m.UnitsPerEm / 4;
    m.StrikeoutSize = m.UnderlineThickness;
  }
  m.FixedPitch = FT_IS_FIXED_WIDTH(AFace);
  m.WeightClass = os2 && os2->version != 0xFFFF && os2->usWeightClass > 0
                      ? os2->usWeightClass
                      : ((AFace->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400);
  m.Italic = AFace->style_flags & FT_STYLE_FLAG_ITALIC;
  return m;
}

// fontconfig does not survive every failed allocation inside it (one that fails during substitution has it
// free a list it never made). Test programs fail allocations on purpose to walk our code through each of
// them; while fontconfig runs, their hook (weak: absent from the libraries and programs) is asked to leave
// its allocations alone. Our code still checks every fontconfig result for a lack of memory.
extern "C" void KvLeaveAllocationsAlone(bool AEnter) __attribute__((weak));

class TFontconfigCalls {
public:
  TFontconfigCalls() {
    if (KvLeaveAllocationsAlone) KvLeaveAllocationsAlone(true);
  }
  ~TFontconfigCalls() {
    if (KvLeaveAllocationsAlone) KvLeaveAllocationsAlone(false);
  }
  TFontconfigCalls(const TFontconfigCalls &) = delete;
  TFontconfigCalls &operator=(const TFontconfigCalls &) = delete;
};

// The slant FreeType uses for synthetic italics (about 12 degrees), in 16.16.
constexpr FT_Fixed SyntheticSlant = 0x0366A;

} // namespace

// --- Font files -------------------------------------------------------------------------------------

TFontFile::~TFontFile() {
  if (FMaster) {
    std::lock_guard<std::mutex> g(TFontService::Instance().FLock);
    FT_Done_Face(FMaster);
  }
}

bool TFontFile::GetOutline(char32_t ACode, bool ABold, bool AItalic, TGlyphOutline &AOut) const {
  AOut = TGlyphOutline();
  std::lock_guard<std::mutex> g(FLock);
  FT_UInt gi = FT_Get_Char_Index(FMaster, ACode);
  if (FT_Load_Glyph(FMaster, gi, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0)
    return false;
  FT_GlyphSlot slot = FMaster->glyph;
  AOut.Advance = double(slot->metrics.horiAdvance);
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points <= 0) return true;
  const FT_Outline &o = slot->outline;
  AOut.Points.assign(o.points, o.points + o.n_points);
  AOut.Tags.assign(o.tags, o.tags + o.n_points);
  AOut.Contours.assign(o.contours, o.contours + o.n_contours);
  FT_Outline view{};
  view.n_points = o.n_points;
  view.n_contours = o.n_contours;
  view.points = AOut.Points.data();
  view.tags = AOut.Tags.data();
  view.contours = AOut.Contours.data();
  view.flags = o.flags;
  if (ABold) {
    // As FreeType emboldens bitmaps: a 24th of the em on each axis.
    FT_Pos strength = FMetrics.UnitsPerEm / 24;
    FT_Outline_EmboldenXY(&view, strength, strength);
    AOut.Advance += double(strength);
  }
  if (AItalic) {
    FT_Matrix shear{0x10000, SyntheticSlant, 0, 0x10000};
    FT_Outline_Transform(&view, &shear);
  }
  return true;
}

// --- Faces ------------------------------------------------------------------------------------------

TFontFace::~TFontFace() {
  if (FFace) {
    std::lock_guard<std::mutex> g(TFontService::Instance().FLock);
    FT_Done_Face(FFace);
  }
}

uint32_t TFontFace::GlyphIndex(char32_t ACode) {
  std::lock_guard<std::mutex> g(FLock);
  return FT_Get_Char_Index(FFace, ACode);
}

const TGlyphBitmap &TFontFace::GlyphByIndex(uint32_t AIndex) {
  std::lock_guard<std::mutex> g(FLock);
  FT_UInt gi = AIndex;
  auto it = FGlyphs.find(gi);
  if (it != FGlyphs.end()) return it->second;
  TGlyphBitmap glyph;
  FT_Error err = FT_Load_Glyph(FFace, gi, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP);
  if (err != 0 && gi != 0) err = FT_Load_Glyph(FFace, 0, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP);
  if (err == 0) {
    FT_GlyphSlot slot = FFace->glyph;
    if (FResolved.SyntheticItalic) FT_GlyphSlot_Oblique(slot);
    if (FResolved.SyntheticBold) FT_GlyphSlot_Embolden(slot);
    glyph.Advance = int32_t((slot->advance.x + 32) >> 6);
    if (slot->format == FT_GLYPH_FORMAT_BITMAP || FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_Bitmap &b = slot->bitmap;
      if (b.pixel_mode == FT_PIXEL_MODE_GRAY && b.width > 0 && b.rows > 0) {
        glyph.Left = slot->bitmap_left;
        glyph.Top = slot->bitmap_top;
        glyph.Width = int32_t(b.width);
        glyph.Height = int32_t(b.rows);
        glyph.Coverage.resize(size_t(b.width) * b.rows);
        for (unsigned y = 0; y < b.rows; ++y) {
          const unsigned char *row = b.pitch >= 0 ? b.buffer + ptrdiff_t(y) * b.pitch
                                                  : b.buffer + ptrdiff_t(b.rows - 1 - y) * -b.pitch;
          std::memcpy(glyph.Coverage.data() + size_t(y) * b.width, row, b.width);
        }
      }
    }
  }
  return FGlyphs.emplace(gi, std::move(glyph)).first->second;
}

// --- Service ----------------------------------------------------------------------------------------

TFontService &TFontService::Instance() {
  // Never destroyed: fonts and faces held by objects with static lifetime may outlive any exit order.
  static TFontService *s = new TFontService();
  return *s;
}

// fontconfig and FreeType answer a lack of memory with a null result or an error code; a lookup that meets
// one raises std::bad_alloc, as a creation that runs out of memory does, and caches nothing, so that the next
// lookup tries again.
TFontService::TFontService() {
  {
    // A configuration that cannot be loaded now is loaded by fontconfig at the first match.
    TFontconfigCalls calls;
    FcInit();
  }
  std::lock_guard<std::mutex> g(FLock);
  try {
    LibraryLocked();
  } catch (const std::bad_alloc &) {
    // Made at the first lookup instead.
  }
}

FT_Library TFontService::LibraryLocked() {
  if (FT_Library library = FLibrary.load()) return library;
  FT_Library library = nullptr;
  const FT_Error error = FT_Init_FreeType(&library);
  if (error == FT_Err_Out_Of_Memory) throw std::bad_alloc();
  if (error != 0) return nullptr;
  FLibrary.store(library);
  return library;
}

TResolvedFont TFontService::Resolve(std::string_view AFamily, bool ABold, bool AItalic,
                                    BYTE APitchAndFamily) {
  std::string family = Trim(AFamily);
  if (family.empty()) family = GenericFamily(APitchAndFamily);
  std::string lower = LowerAscii(family);
  std::string key = lower + (ABold ? "|b" : "|r") + (AItalic ? "i" : "n");
  {
    std::lock_guard<std::mutex> g(FLock);
    if (auto it = FResolved.find(key); it != FResolved.end()) return it->second;
  }
  TResolvedFont res = Match(family, lower, ABold, AItalic);
  // Styles the chosen face lacks are made up from its outlines.
  if (std::shared_ptr<TFontFile> file = File(res)) {
    res.SyntheticBold = ABold && file->Metrics().WeightClass < 600;
    res.SyntheticItalic = AItalic && !file->Metrics().Italic;
  }
  std::lock_guard<std::mutex> g(FLock);
  return FResolved.emplace(key, res).first->second;
}

TResolvedFont TFontService::Match(const std::string &family, const std::string &lower, bool ABold,
                                  bool AItalic) {
  std::lock_guard<std::mutex> g(FLock);
  struct TPattern {
    FcPattern *P;
    ~TPattern() {
      if (P) FcPatternDestroy(P);
    }
  };
  TResolvedFont res;
  const char *twin = MetricTwin(lower);
  // Only "no match" is an answer; a match that is missing for any other reason (the configuration could not
  // be loaded, the result not be made) is a lack of memory.
  FcResult result = FcResultOutOfMemory;
  TPattern match{nullptr};
  bool built = false;
  {
    TFontconfigCalls calls;
    TPattern pattern{FcPatternCreate()};
    FcPattern *p = pattern.P;
    built = p && (!twin || FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8 *>(twin))) &&
            FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.c_str())) &&
            FcPatternAddInteger(p, FC_WEIGHT, ABold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR) &&
            FcPatternAddInteger(p, FC_SLANT, AItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN) &&
            FcPatternAddBool(p, FC_SCALABLE, FcTrue) && FcConfigSubstitute(nullptr, p, FcMatchPattern);
    if (built) {
      FcDefaultSubstitute(p);
      match.P = FcFontMatch(nullptr, p, &result);
    }
  }
  if (!built) throw std::bad_alloc();
  if (!match.P) {
    if (result != FcResultNoMatch) throw std::bad_alloc();
    return res;
  }
  FcChar8 *file = nullptr;
  if (FcPatternGetString(match.P, FC_FILE, 0, &file) == FcResultMatch && file)
    res.File = reinterpret_cast<const char *>(file);
  int index = 0;
  if (FcPatternGetInteger(match.P, FC_INDEX, 0, &index) == FcResultMatch) res.Index = index;
  FcChar8 *name = nullptr;
  for (int i = 0; FcPatternGetString(match.P, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
    std::string n = reinterpret_cast<const char *>(name);
    if (i == 0) res.Family = n;
    std::string ln = LowerAscii(n);
    if (ln == lower || (twin && ln == LowerAscii(twin))) res.FamilyMatched = true;
  }
  return res;
}

std::shared_ptr<TFontFile> TFontService::File(const TResolvedFont &AFont) {
  if (AFont.File.empty()) return nullptr;
  std::string key = AFont.File + "#" + std::to_string(AFont.Index);
  {
    std::lock_guard<std::mutex> g(FLock);
    if (auto it = FFiles.find(key); it != FFiles.end()) return it->second;
  }
  std::ifstream in(AFont.File, std::ios::binary);
  if (!in) return nullptr;
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::lock_guard<std::mutex> g(FLock);
  if (auto it = FFiles.find(key); it != FFiles.end()) return it->second;
  FT_Library library = LibraryLocked();
  if (!library || data.empty()) return nullptr;
  std::shared_ptr<TFontFile> file(new TFontFile());
  file->FPath = AFont.File;
  file->FIndex = AFont.Index;
  file->FData = std::move(data);
  FT_Face master = nullptr;
  // The half-made file has no face, so freeing it takes no lock.
  const FT_Error error =
      FT_New_Memory_Face(library, file->FData.data(), FT_Long(file->FData.size()), AFont.Index, &master);
  if (error == FT_Err_Out_Of_Memory) throw std::bad_alloc();
  if (error != 0) return nullptr;
  // The face goes to the file only once the file is registered (see Face): until then it is freed here.
  struct TFaceGuard {
    FT_Face &Face;
    ~TFaceGuard() {
      if (Face) FT_Done_Face(Face);
    }
  } guard{master};
  if (!FT_IS_SCALABLE(master)) return nullptr;
  file->FMetrics = ReadDesignMetrics(master);
  FFiles.emplace(key, file);
  file->FMaster = std::exchange(master, nullptr);
  return file;
}

std::shared_ptr<TFontFace> TFontService::Face(const LOGFONTW &ALogFont) {
  std::u16string name;
  for (int i = 0; i < LF_FACESIZE && ALogFont.lfFaceName[i]; ++i)
    name.push_back(ALogFont.lfFaceName[i]);
  LONG weight = ALogFont.lfWeight == FW_DONTCARE ? FW_NORMAL : std::clamp<LONG>(ALogFont.lfWeight, 1, 1000);
  bool bold = weight >= FW_SEMIBOLD, italic = ALogFont.lfItalic != 0;
  TResolvedFont res = Resolve(Utf16ToUtf8(name), bold, italic, ALogFont.lfPitchAndFamily);
  std::shared_ptr<TFontFile> file = File(res);
  if (!file) return nullptr;

  LONG height =
      ALogFont.lfHeight == 0 ? 16 : std::clamp<LONG>(ALogFont.lfHeight, -MaxPixelHeight, MaxPixelHeight);
  LONG width = std::clamp<LONG>(ALogFont.lfWidth, 0, MaxPixelHeight);
  std::string key =
      file->FPath + "#" + std::to_string(file->FIndex) + "|" + std::to_string(height) + "|" +
      std::to_string(width) + "|" + std::to_string(weight) + "|" + std::to_string(int(italic)) +
      std::to_string(int(ALogFont.lfUnderline != 0)) + std::to_string(int(ALogFont.lfStrikeOut != 0)) + "|" +
      std::to_string(int(ALogFont.lfCharSet)) + "|" + std::to_string(int(ALogFont.lfPitchAndFamily));

  const TFontDesignMetrics &m = file->FMetrics;
  const double upem = m.UnitsPerEm, cell = m.WinAscent + m.WinDescent;
  TEXTMETRICW tm;
  double ppemExact;
  if (height > 0) {
    // A positive height is the cell: ascent and descent split it in the font's proportion.
    ppemExact = height * upem / cell;
    tm.tmHeight = height;
    tm.tmAscent = std::clamp<LONG>(LONG(std::lround(m.WinAscent * height / cell)), 0, height);
    tm.tmDescent = height - tm.tmAscent;
  } else {
    ppemExact = -height;
    tm.tmAscent = LONG(std::lround(m.WinAscent * ppemExact / upem));
    tm.tmDescent = LONG(std::lround(m.WinDescent * ppemExact / upem));
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
  }
  int ppem = std::clamp(int(std::lround(ppemExact)), 1, MaxPixelHeight);
  double naturalAvg = m.AvgCharWidth * ppem / upem;
  double xppem =
      width > 0 && naturalAvg > 0 ? std::clamp(ppem * width / naturalAvg, 1.0, double(MaxPixelHeight)) : ppem;
  tm.tmInternalLeading = std::max<LONG>(0, tm.tmHeight - ppem);
  tm.tmExternalLeading =
      std::max<LONG>(0, LONG(std::lround((m.LineGap - (cell - (m.Ascender - m.Descender))) * ppem / upem)));
  tm.tmAveCharWidth = width > 0 ? width : std::max<LONG>(1, LONG(std::lround(naturalAvg)));
  tm.tmMaxCharWidth = std::max<LONG>(1, LONG(std::lround((m.XMax - m.XMin) * xppem / upem)));
  tm.tmWeight = weight;
  tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 96;
  tm.tmFirstChar = 0x20;
  tm.tmLastChar = 0xFFFC;
  tm.tmDefaultChar = 0x1F;
  tm.tmBreakChar = 0x20;
  tm.tmItalic = italic ? 1 : 0;
  tm.tmUnderlined = ALogFont.lfUnderline ? 1 : 0;
  tm.tmStruckOut = ALogFont.lfStrikeOut ? 1 : 0;
  // The low bit set means variable pitch; 0x06 marks a scalable TrueType face.
  tm.tmPitchAndFamily =
      BYTE((m.FixedPitch ? 0 : 1) | 0x06 |
           ((ALogFont.lfPitchAndFamily & 0xF0) ? (ALogFont.lfPitchAndFamily & 0xF0) : FF_SWISS));
  tm.tmCharSet = ALogFont.lfCharSet == DEFAULT_CHARSET ? ANSI_CHARSET : ALogFont.lfCharSet;

  std::lock_guard<std::mutex> g(FLock);
  if (auto it = FFaces.find(key); it != FFaces.end())
    if (auto face = it->second.lock()) return face;
  FT_Library library = LibraryLocked();
  if (!library) return nullptr;
  FT_Face ft = nullptr;
  const FT_Error error =
      FT_New_Memory_Face(library, file->FData.data(), FT_Long(file->FData.size()), file->FIndex, &ft);
  if (error == FT_Err_Out_Of_Memory) throw std::bad_alloc();
  if (error != 0) return nullptr;
  // The FreeType face is handed to the new face object only once the object is registered: a face object that
  // goes half made (out of memory) must not take the service lock held here in its destructor. Until then it
  // is freed here, under that lock, as FreeType wants.
  struct TFaceGuard {
    FT_Face &Face;
    ~TFaceGuard() {
      if (Face) FT_Done_Face(Face);
    }
  } guard{ft};
  const FT_Error sized =
      FT_Set_Char_Size(ft, FT_F26Dot6(std::lround(xppem * 64)), FT_F26Dot6(ppem) * 64, 72, 72);
  if (sized == FT_Err_Out_Of_Memory) throw std::bad_alloc();
  if (sized != 0) return nullptr;
  std::shared_ptr<TFontFace> face(new TFontFace());
  face->FResolved = res;
  face->FFile = file;
  face->FTextMetrics = tm;
  face->FPpem = ppem;
  face->FUnderlineThickness = std::max(1, int(std::lround(m.UnderlineThickness * ppem / upem)));
  face->FUnderlineOffset =
      int32_t(std::lround(-m.UnderlinePosition * ppem / upem - face->FUnderlineThickness / 2.0));
  face->FStrikeoutThickness = std::max(1, int(std::lround(m.StrikeoutSize * ppem / upem)));
  face->FStrikeoutOffset = -int32_t(std::lround(m.StrikeoutPosition * ppem / upem));
  // Forget faces nobody uses any more before adding one.
  if (FFaces.size() >= 64)
    for (auto it = FFaces.begin(); it != FFaces.end();)
      it = it->second.expired() ? FFaces.erase(it) : std::next(it);
  FFaces[key] = face;
  face->FFace = std::exchange(ft, nullptr);
  return face;
}

std::shared_ptr<TFontFace> GetFontFace(HFONT AFont) {
  if (!AFont) return nullptr;
  std::lock_guard<std::mutex> g(AFont->FaceLock);
  if (!AFont->Face) AFont->Face = TFontService::Instance().Face(AFont->LogFont);
  return AFont->Face;
}
