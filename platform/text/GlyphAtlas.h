// A glyph atlas for the Direct3D fonts: the glyphs of one face packed into square pages of 8-bit
// coverage, and the quads that draw a DrawText layout from them. The device font keeps one texture per
// page (coverage as alpha, colour white), uploads what TakeDirtyRect reports, and draws each quad as a
// texel-exact textured rectangle modulated by the text colour.
//
// One atlas belongs to one font object and is used on that font's thread; it is not locked.
#pragma once
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/text/FontService.h"
#include "platform/text/TextLayout.h"

// One glyph to draw: the destination pixels and where the same-sized block of coverage lies in a page.
// Quads of a clipped layout are already cut to the clip rectangle.
struct TAtlasQuad {
  uint32_t Page = 0;
  RECT Dest;
  int32_t U = 0, V = 0; // the texel under Dest's top-left pixel
};

class TGlyphAtlas {
public:
  // APageSize 0 picks a size from the face: at least 256 and four cells high, at most 2048.
  explicit TGlyphAtlas(std::shared_ptr<TFontFace> AFace, int32_t APageSize = 0);

  TFontFace &Face() const { return *FFace; }
  int32_t PageSize() const { return FPageSize; }
  size_t PageCount() const { return FPages.size(); }
  // PageSize x PageSize coverage bytes, rows top first.
  const uint8_t *PageCoverage(size_t APage) const { return FPages[APage].Coverage.data(); }
  // The part of a page written since the last call (empty when none); the caller uploads it.
  RECT TakeDirtyRect(size_t APage);
  // Counts the times the atlas was emptied to make room; textures made for an older generation are stale.
  uint64_t Generation() const { return FGeneration; }

  // Rasterises the characters AFirst..ALast into the atlas ahead of use. False when they do not all fit.
  bool Preload(char32_t AFirst, char32_t ALast);
  // The quads of a layout, adding missing glyphs first. When the atlas is full it is emptied once and
  // filled with this layout's glyphs; glyphs that still do not fit are left out.
  std::vector<TAtlasQuad> BuildQuads(const TTextLayout &ALayout);
  // Forgets every glyph and page.
  void Clear();

  // Pages are never more than this many.
  static constexpr size_t MaxPages = 8;

private:
  struct TEntry {
    uint32_t Page = 0;
    int32_t X = 0, Y = 0, Width = 0, Height = 0; // Width 0: nothing to draw
    int32_t Left = 0, Top = 0;
  };
  struct TShelf {
    int32_t Y, Height, NextX;
  };
  struct TPage {
    std::vector<uint8_t> Coverage;
    std::vector<TShelf> Shelves;
    int32_t NextY = 0;
    RECT Dirty;
  };
  // The entry of a character, adding it; nullptr when the pages are full.
  const TEntry *Find(char32_t ACode);
  bool Place(int32_t AWidth, int32_t AHeight, uint32_t &APage, int32_t &AX, int32_t &AY);
  bool PlaceInPage(TPage &APage, int32_t AWidth, int32_t AHeight, int32_t &AX, int32_t &AY);

  std::shared_ptr<TFontFace> FFace;
  int32_t FPageSize;
  std::vector<TPage> FPages;
  std::unordered_map<uint32_t, TEntry> FEntries; // by glyph index, so missing characters share one box
  uint64_t FGeneration = 0;
};

// Draws quads onto 32-bit BGRA pixels in an ARGB colour as the device does: coverage times the colour's
// alpha, blended source-over with 8-bit rounding; the fourth byte of each pixel is kept. The software
// reference for the device's text.
void CompositeQuads(const TGlyphAtlas &AAtlas, const std::vector<TAtlasQuad> &AQuads, DWORD AColor,
                    uint8_t *ABits, int32_t APitch, int32_t AWidth, int32_t AHeight);
