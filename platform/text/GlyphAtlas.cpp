#include "platform/text/GlyphAtlas.h"

#include <algorithm>
#include <cstring>

namespace {

// Glyphs keep one empty texel between them, so a linearly filtered edge never picks up a neighbour.
constexpr int32_t Padding = 1;

int32_t ChoosePageSize(const TFontFace &AFace) {
  int64_t want = 4 * int64_t(AFace.TextMetrics().tmHeight + Padding);
  int32_t size = 256;
  while (size < want && size < 2048)
    size *= 2;
  return size;
}

void Grow(RECT &ADirty, int32_t AX, int32_t AY, int32_t AW, int32_t AH) {
  if (IsRectEmpty(&ADirty)) {
    ADirty = RECT{AX, AY, AX + AW, AY + AH};
    return;
  }
  ADirty.left = std::min(ADirty.left, AX);
  ADirty.top = std::min(ADirty.top, AY);
  ADirty.right = std::max(ADirty.right, AX + AW);
  ADirty.bottom = std::max(ADirty.bottom, AY + AH);
}

} // namespace

TGlyphAtlas::TGlyphAtlas(std::shared_ptr<TFontFace> AFace, int32_t APageSize)
    : FFace(std::move(AFace)), FPageSize(APageSize > 0 ? APageSize : ChoosePageSize(*FFace)) {}

RECT TGlyphAtlas::TakeDirtyRect(size_t APage) {
  if (APage >= FPages.size()) return RECT{};
  RECT r = FPages[APage].Dirty;
  FPages[APage].Dirty = RECT{};
  return r;
}

void TGlyphAtlas::Clear() {
  FPages.clear();
  FEntries.clear();
  ++FGeneration;
}

bool TGlyphAtlas::PlaceInPage(TPage &APage, int32_t AWidth, int32_t AHeight, int32_t &AX, int32_t &AY) {
  const int32_t w = AWidth + Padding, h = AHeight + Padding;
  // The lowest shelf that is tall enough without wasting more than half again its height.
  TShelf *best = nullptr;
  for (TShelf &s : APage.Shelves)
    if (s.Height >= h && s.Height <= h + h / 2 && s.NextX + w <= FPageSize &&
        (!best || s.Height < best->Height))
      best = &s;
  if (!best) {
    if (APage.NextY + h > FPageSize || w > FPageSize) return false;
    APage.Shelves.push_back({APage.NextY, h, 0});
    APage.NextY += h;
    best = &APage.Shelves.back();
  }
  AX = best->NextX;
  AY = best->Y;
  best->NextX += w;
  return true;
}

bool TGlyphAtlas::Place(int32_t AWidth, int32_t AHeight, uint32_t &APage, int32_t &AX, int32_t &AY) {
  // A glyph bigger than a whole page fits nowhere: it must not cost a page (an empty page is still uploaded
  // as a texture of its own, and the atlas would fill with them).
  if (int64_t(AWidth) + Padding > FPageSize || int64_t(AHeight) + Padding > FPageSize) return false;
  for (size_t i = 0; i < FPages.size(); ++i)
    if (PlaceInPage(FPages[i], AWidth, AHeight, AX, AY)) {
      APage = uint32_t(i);
      return true;
    }
  if (FPages.size() >= MaxPages) return false;
  TPage page;
  page.Coverage.assign(size_t(FPageSize) * size_t(FPageSize), 0);
  FPages.push_back(std::move(page));
  if (!PlaceInPage(FPages.back(), AWidth, AHeight, AX, AY)) {
    FPages.pop_back();
    return false;
  }
  APage = uint32_t(FPages.size() - 1);
  return true;
}

const TGlyphAtlas::TEntry *TGlyphAtlas::Find(char32_t ACode) {
  uint32_t index = FFace->GlyphIndex(ACode);
  if (auto it = FEntries.find(index); it != FEntries.end()) return &it->second;
  const TGlyphBitmap &g = FFace->GlyphByIndex(index);
  TEntry e;
  e.Left = g.Left;
  e.Top = g.Top;
  if (g.Width > 0 && g.Height > 0) {
    if (!Place(g.Width, g.Height, e.Page, e.X, e.Y)) return nullptr;
    e.Width = g.Width;
    e.Height = g.Height;
    TPage &page = FPages[e.Page];
    for (int32_t y = 0; y < g.Height; ++y)
      std::memcpy(page.Coverage.data() + size_t(e.Y + y) * size_t(FPageSize) + size_t(e.X),
                  g.Coverage.data() + size_t(y) * size_t(g.Width), size_t(g.Width));
    Grow(page.Dirty, e.X, e.Y, e.Width, e.Height);
  }
  return &FEntries.emplace(index, e).first->second;
}

bool TGlyphAtlas::Preload(char32_t AFirst, char32_t ALast) {
  bool all = true;
  for (char32_t c = AFirst; c <= ALast && c >= AFirst; ++c) {
    all = Find(c) && all;
    if (c == ALast) break;
  }
  return all;
}

std::vector<TAtlasQuad> TGlyphAtlas::BuildQuads(const TTextLayout &ALayout) {
  // Only glyphs with pixels inside the clip go into the atlas: a long text in a small rectangle costs the
  // glyphs it shows, and the ones it does not show never crowd out those it does (the last lines of
  // bottom-aligned text come last in the layout).
  const auto shows = [&](const TPlacedGlyph &p) {
    const TGlyphBitmap &g = FFace->Glyph(p.Code);
    if (g.Width <= 0 || g.Height <= 0) return false;
    if (!ALayout.Clipped) return true;
    const int64_t l = int64_t(p.X) + g.Left, t = int64_t(p.Baseline) - g.Top;
    return std::max<int64_t>(l, ALayout.Clip.left) < std::min<int64_t>(l + g.Width, ALayout.Clip.right) &&
           std::max<int64_t>(t, ALayout.Clip.top) < std::min<int64_t>(t + g.Height, ALayout.Clip.bottom);
  };
  // First make sure every glyph is in; one emptying makes room for a layout the old glyphs crowd out.
  bool full = false;
  for (const TPlacedGlyph &p : ALayout.Glyphs)
    if (shows(p) && !Find(p.Code)) {
      full = true;
      break;
    }
  if (full) {
    Clear();
    for (const TPlacedGlyph &p : ALayout.Glyphs)
      if (shows(p)) Find(p.Code);
  }

  std::vector<TAtlasQuad> quads;
  quads.reserve(ALayout.Glyphs.size());
  for (const TPlacedGlyph &p : ALayout.Glyphs) {
    auto it = FEntries.find(FFace->GlyphIndex(p.Code));
    if (it == FEntries.end() || it->second.Width == 0) continue;
    const TEntry &e = it->second;
    int64_t l = int64_t(p.X) + e.Left, t = int64_t(p.Baseline) - e.Top;
    int64_t r = l + e.Width, b = t + e.Height;
    int64_t cl = l, ct = t, cr = r, cb = b;
    if (ALayout.Clipped) {
      cl = std::max<int64_t>(cl, ALayout.Clip.left);
      ct = std::max<int64_t>(ct, ALayout.Clip.top);
      cr = std::min<int64_t>(cr, ALayout.Clip.right);
      cb = std::min<int64_t>(cb, ALayout.Clip.bottom);
      if (cl >= cr || ct >= cb) continue;
    }
    TAtlasQuad q;
    q.Page = e.Page;
    q.Dest = RECT{LONG(cl), LONG(ct), LONG(cr), LONG(cb)};
    q.U = e.X + int32_t(cl - l);
    q.V = e.Y + int32_t(ct - t);
    quads.push_back(q);
  }
  return quads;
}

void CompositeQuads(const TGlyphAtlas &AAtlas, const std::vector<TAtlasQuad> &AQuads, DWORD AColor,
                    uint8_t *ABits, int32_t APitch, int32_t AWidth, int32_t AHeight) {
  const int ca = int(AColor >> 24), cr = int((AColor >> 16) & 0xFF), cg = int((AColor >> 8) & 0xFF),
            cb = int(AColor & 0xFF);
  const int32_t size = AAtlas.PageSize();
  for (const TAtlasQuad &q : AQuads) {
    if (q.Page >= AAtlas.PageCount()) continue;
    const uint8_t *page = AAtlas.PageCoverage(q.Page);
    int64_t l = std::max<int64_t>(q.Dest.left, 0), t = std::max<int64_t>(q.Dest.top, 0);
    int64_t r = std::min<int64_t>(q.Dest.right, AWidth), b = std::min<int64_t>(q.Dest.bottom, AHeight);
    for (int64_t y = t; y < b; ++y) {
      int64_t v = q.V + (y - q.Dest.top);
      uint8_t *p = ABits + y * APitch + l * 4;
      for (int64_t x = l; x < r; ++x, p += 4) {
        int64_t u = q.U + (x - q.Dest.left);
        if (u < 0 || v < 0 || u >= size || v >= size) continue;
        int a = (page[v * size + u] * ca + 127) / 255;
        if (a == 0) continue;
        p[0] = uint8_t((cb * a + p[0] * (255 - a) + 127) / 255);
        p[1] = uint8_t((cg * a + p[1] * (255 - a) + 127) / 255);
        p[2] = uint8_t((cr * a + p[2] * (255 - a) + 127) / 255);
      }
    }
  }
}
