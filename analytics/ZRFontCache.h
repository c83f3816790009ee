// Fonts by height for the texts that outside records draw (OSD layer texts, custom-layer "str" commands), and
// the fixed fonts of the texts drawn beside them (the OSD's box of layer texts). A record names whatever height
// it likes and the same texts come again with every frame, so the fonts live in a cache that outlasts one
// frame's info (the display detector keeps it) instead of being made, and their glyphs rasterised, anew for
// every frame. Each font is made once per cache through the resource manager, whose records drop their device
// objects when the device is lost and build them again when it is reset, so a kept font stays usable.
//
// Limits that keep one record from making a frame slow: a frame may make at most MaxNewFontsPerFrame fonts for
// records (a text asking for one more gets none and is not drawn in that frame; the next frames make the rest),
// and a cache keeps at most MaxFonts (the one used longest ago goes first). Going over either is written to the
// debug output once per cache. A fixed font is not one a record chose: it never waits for the allowance.
//
// A cache belongs to the thread that renders (the codec's runner thread); it is not locked.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/ZRFastDirectXFont.h"

class TZRDirectX;

// The creation values of one font ("Arial", not italic, character set 1, width 0, as every record text has
// them); the height is the text's. Fast: the engine's glyph-cache font, whose first cache has the side
// InitialCacheSize gives, instead of a D3DX font.
struct TZRFontKey {
  int32_t Height = 0;
  uint32_t Weight = 400;
  uint32_t MipLevels = 1;
  uint32_t OutputPrecision = 0;
  uint32_t Quality = 0;
  uint32_t PitchAndFamily = 0;
  bool Fast = false;
  TZRInitialFontCacheSize InitialCacheSize = ifc256;
  bool operator==(const TZRFontKey &) const = default;
};

class TZRFontCache {
public:
  static constexpr int32_t MaxNewFontsPerFrame = 4;
  static constexpr size_t MaxFonts = 32;

  TZRFontCache() = default;
  // Deletes the fonts it made (when a resource manager still exists).
  ~TZRFontCache();
  TZRFontCache(const TZRFontCache &) = delete;
  TZRFontCache &operator=(const TZRFontCache &) = delete;

  // A new frame: its own allowance of new fonts.
  void BeginFrame() { FNewThisFrame = 0; }
  // The font of AKey on ADirectX for a record's text, made on first request; -1 when the frame has made its
  // fonts already, when there is no resource manager, or when it cannot be made.
  int32_t Font(TZRDirectX *ADirectX, const TZRFontKey &AKey);
  // The same for a fixed font of the system's own texts: made on first request whatever the frame has made.
  int32_t FixedFont(TZRDirectX *ADirectX, const TZRFontKey &AKey);

  size_t Count() const { return FFonts.size(); }
  // Fonts made so far, for the work a record causes.
  int32_t FontsMade() const { return FMade; }

private:
  struct TEntry {
    TZRDirectX *Device;
    TZRFontKey Key;
    int32_t ID;
    uint64_t LastUse;
  };
  void LogOnce(const char *AText);
  // The kept font of AKey, or nil.
  TEntry *Find(TZRDirectX *ADirectX, const TZRFontKey &AKey);
  int32_t Make(TZRDirectX *ADirectX, const TZRFontKey &AKey);

  std::vector<TEntry> FFonts;
  int32_t FNewThisFrame = 0;
  int32_t FMade = 0;
  uint64_t FUses = 0;
  bool FLogged = false;
};

// Lends a detector's fonts to the frame's info (anything with SetFontCache) while it draws: the info may
// outlive the detector, so it keeps them only for the loan's scope.
template <class T> class TZRFontLoan {
public:
  TZRFontLoan(T *AHolder, TZRFontCache *ACache) : FHolder(AHolder) {
    if (FHolder) FHolder->SetFontCache(ACache);
  }
  ~TZRFontLoan() {
    if (FHolder) FHolder->SetFontCache(nullptr);
  }
  TZRFontLoan(const TZRFontLoan &) = delete;
  TZRFontLoan &operator=(const TZRFontLoan &) = delete;

private:
  T *FHolder;
};
