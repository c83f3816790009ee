// The glyph-cache font: GDI set-up and rasterising into cells, the cell list, growth of the texture, the
// layout of a text into rows, and drawing a layout as textured quads.
#include "display/ZRFastDirectXFont.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "display/ZRDirectX.h"
#include "display/ZRVideoFeatures.h"
#include "platform/d3d9/D3DX9.h"
#include "platform/text/GdiText.h"
#include "platform/text/Graphics.h"
#include "platform/win/CodePage.h"
#include "runtime/ZRSysUtils.h"

namespace {

std::atomic<TZRFastDirectXFontFactory> gFactory{nullptr};

ZRPtr<IZRFastDirectXFont> MakeFastDirectXFont(IDirect3DDevice9 *AD3DDevice, int32_t AHeight, uint32_t AWeight,
                                              bool AItalic, uint32_t ACharSet, uint32_t AOutputPrecision,
                                              uint32_t AQuality, uint32_t APitchAndFamily,
                                              const std::u16string &AFontName,
                                              TZRInitialFontCacheSize AInitialCacheSize) {
  return new TZRFastDirectXFont(AD3DDevice, AHeight, AWeight, AItalic, ACharSet, AOutputPrecision, AQuality,
                                APitchAndFamily, AFontName, AInitialCacheSize);
}

constexpr char32_t CR = 13, LF = 10;
// The texture never grows beyond this side.
constexpr int32_t MaxCacheSide = 2048;
constexpr size_t MaxFaceNameLength = 79;

// Unicode category Cc.
bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// 9 to 13, 32, $85, $A0 and the Unicode space, line and paragraph separators.
bool IsWhiteSpace(char32_t c) {
  return (c >= 9 && c <= 13) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The texture may double while below the largest side and within the adapter's largest texture.
bool CanDouble(int32_t ASide, const TPoint &ALimit) {
  return ASide < MaxCacheSide && int64_t(ASide) * 2 <= ALimit.x && int64_t(ASide) * 2 <= ALimit.y;
}

int32_t InitialSide(TZRInitialFontCacheSize ASize) { return 256 << std::min<int>(ASize, ifc2048); }

// The character as the one or two UTF-16 units GDI takes.
uint32_t ToUtf16(char32_t ACode, WCHAR AUnits[2]) {
  if (ACode < 0x10000) {
    AUnits[0] = WCHAR(ACode);
    return 1;
  }
  ACode -= 0x10000;
  AUnits[0] = WCHAR(0xD800 + (ACode >> 10));
  AUnits[1] = WCHAR(0xDC00 + (ACode & 0x3FF));
  return 2;
}

} // namespace

TZRTextInfo &IZRFastDirectXFont::LayoutText(const std::string &AText, const TZRDXRect &ARect,
                                            uint32_t AFormat, float AScale) {
  thread_local TZRTextInfo info;
  info = GetTextInfo(AText, ARect, AFormat, AScale);
  return info;
}

TZRFastDirectXFontFactory SetFastDirectXFontFactory(TZRFastDirectXFontFactory AFactory) {
  return gFactory.exchange(AFactory);
}

void RegisterFastDirectXFont() {
  TZRFastDirectXFontFactory none = nullptr;
  gFactory.compare_exchange_strong(none, &MakeFastDirectXFont);
}

ZRPtr<IZRFastDirectXFont> NewFastDirectXFont(IDirect3DDevice9 *AD3DDevice, int32_t AHeight, uint32_t AWeight,
                                             bool AItalic, uint32_t ACharSet, uint32_t AOutputPrecision,
                                             uint32_t AQuality, uint32_t APitchAndFamily,
                                             const std::u16string &AFontName,
                                             TZRInitialFontCacheSize AInitialCacheSize) {
  TZRFastDirectXFontFactory factory = gFactory.load();
  if (!factory) return nullptr;
  return factory(AD3DDevice, AHeight, AWeight, AItalic, ACharSet, AOutputPrecision, AQuality, APitchAndFamily,
                 AFontName, AInitialCacheSize);
}

// ---- GDI and Direct3D objects ------------------------------------------------------------------------------

// The font and the DIB selected into the memory DC in white on black for as long as it lives, made on the
// first character that needs rasterising; the previous selections come back when it ends.
class TZRFastDirectXFont::TCharDCSelection {
public:
  explicit TCharDCSelection(TZRFastDirectXFont &AFont) : FFont(AFont) {}
  ~TCharDCSelection() { Release(); }
  TCharDCSelection(const TCharDCSelection &) = delete;
  TCharDCSelection &operator=(const TCharDCSelection &) = delete;

  void Select() {
    if (FSelected) return;
    HDC dc = FFont.FCharBitmapDC;
    FOldFont = SelectObject(dc, FFont.FGDIFont);
    FOldBitmap = SelectObject(dc, FFont.FCharBitmap);
    FOldText = SetTextColor(dc, 0xFFFFFF);
    FOldBack = SetBkColor(dc, 0x000000);
    FOldAlign = SetTextAlign(dc, TA_LEFT);
    FSelected = true;
  }
  void Release() {
    if (!FSelected) return;
    HDC dc = FFont.FCharBitmapDC;
    SetTextAlign(dc, FOldAlign);
    SetBkColor(dc, FOldBack);
    SetTextColor(dc, FOldText);
    if (FOldBitmap) SelectObject(dc, FOldBitmap);
    if (FOldFont) SelectObject(dc, FOldFont);
    FSelected = false;
  }

private:
  TZRFastDirectXFont &FFont;
  bool FSelected = false;
  HGDIOBJ FOldFont = nullptr, FOldBitmap = nullptr;
  COLORREF FOldText = 0, FOldBack = 0;
  UINT FOldAlign = 0;
};

TZRFastDirectXFont::TZRFastDirectXFont(IDirect3DDevice9 *AD3DDevice, int32_t AHeight, uint32_t AWeight,
                                       bool AItalic, uint32_t ACharSet, uint32_t AOutputPrecision,
                                       uint32_t AQuality, uint32_t APitchAndFamily,
                                       const std::u16string &AFontName,
                                       TZRInitialFontCacheSize AInitialCacheSize)
    : FCharIndex(size_t(MaxCharCode) + 1, nullptr) {
  FFontData.Flags = 0;
  FFontData.Italic = AItalic ? 1 : 0;
  FFontData.Height = AHeight;
  FFontData.Weight = AWeight;
  FFontData.CharSet = ACharSet;
  FFontData.Quality = AQuality;
  FFontData.FontName = AFontName.substr(0, std::min(AFontName.find(u'\0'), MaxFaceNameLength));
  FFontData.PitchAndFamily = APitchAndFamily;
  FFontData.OutputPrecision = AOutputPrecision;

  FD3DDevice = AD3DDevice;
  FIsD3DDeviceEx = FD3DDevice && FD3DDevice.As<IDirect3DDevice9Ex>();
  try {
    FValid = SUCCEEDED(CreateGDIObjects(InitialSide(AInitialCacheSize)));
    // A texture or vertex buffer that cannot be made shows later, as E_FAIL from DrawText.
    CreateCacheTexture(AD3DDevice);
    CreateDrawObjects();
  } catch (...) {
    // A constructor that raises runs no destructor: the GDI objects made so far (plain handles) go here.
    DeleteGDIObjects();
    throw;
  }
}

TZRFastDirectXFont::~TZRFastDirectXFont() {
  DeleteGDIObjects();
  FreeCells();
  FStateBlockSaved = nullptr;
  FStateBlockDrawText = nullptr;
  FFontVB = nullptr;
  FFontTexture = nullptr;
  FD3DDevice = nullptr;
}

HRESULT TZRFastDirectXFont::CreateGDIObjects(int32_t ASide) {
  const TPoint limit = VideoFeatures.MaxTextureSize;
  int32_t side = std::max(ASide, FTexWidth);
  side = std::min({side, int32_t(limit.x), int32_t(limit.y)});
  if (side <= 0) return E_FAIL;

  FCharBitmapDC = CreateCompatibleDC(nullptr);
  if (FCharBitmapDC) {
    SetMapMode(FCharBitmapDC, MM_TEXT);
    FGDIFont = CreateFontW(FFontData.Height, 0, 0, 0, int(FFontData.Weight), DWORD(FFontData.Italic), FALSE, FALSE,
                           FFontData.CharSet, FFontData.OutputPrecision, CLIP_DEFAULT_PRECIS, FFontData.Quality,
                           FFontData.PitchAndFamily, FFontData.FontName.c_str());
  }
  TEXTMETRICW tm{};
  bool ok = FGDIFont != nullptr;
  if (ok) {
    HGDIOBJ old = SelectObject(FCharBitmapDC, FGDIFont);
    ok = GetTextMetricsW(FCharBitmapDC, &tm) && tm.tmHeight > 0;
    if (old) SelectObject(FCharBitmapDC, old);
  }
  if (ok) {
    // 1.25 times the font's height, rounded up.
    const LONG cell = LONG((int64_t(tm.tmHeight) * 5 + 3) / 4);
    FCharSize = TSize{cell, cell};
    // A texture without a single cell would draw nothing: it doubles, as a full cache does, until a cell
    // fits. A cell that not even the largest texture holds fails the font.
    while (side < cell && CanDouble(side, limit)) {
      DebugWriteFmt("Font cache size increased from %d to %d.", side, side * 2);
      side *= 2;
    }
    ok = cell <= side;
  }
  if (ok) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = side;
    bi.bmiHeader.biHeight = -side;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    FCharBitmap = CreateDIBSection(FCharBitmapDC, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    FCharBitmapBits = static_cast<uint8_t *>(bits);
    FBlackBrush = CreateSolidBrush(0x000000);
    ok = FCharBitmap && FCharBitmapBits && FBlackBrush;
  }
  if (!ok) {
    DeleteGDIObjects();
    return E_FAIL;
  }
  FTexWidth = FTexHeight = side;
  return S_OK;
}

void TZRFastDirectXFont::DeleteGDIObjects() {
  // The DC first: it lets go of the font and the bitmap, which can then be deleted.
  if (FCharBitmapDC) DeleteDC(FCharBitmapDC);
  if (FGDIFont) DeleteObject(FGDIFont);
  if (FCharBitmap) DeleteObject(FCharBitmap);
  if (FBlackBrush) DeleteObject(FBlackBrush);
  FCharBitmapDC = nullptr;
  FGDIFont = nullptr;
  FCharBitmap = nullptr;
  FCharBitmapBits = nullptr;
  FBlackBrush = nullptr;
}

HRESULT TZRFastDirectXFont::CreateCacheTexture(IDirect3DDevice9 *ADevice) {
  FreeCells();
  BuildCells();
  FD3DDevice = ADevice;
  FFontTexture = nullptr;
  if (!FD3DDevice) return E_FAIL;
  FIsD3DDeviceEx = bool(FD3DDevice.As<IDirect3DDevice9Ex>());
  if (FTexWidth <= 0) return E_FAIL;
  return FD3DDevice->CreateTexture(UINT(FTexWidth), UINT(FTexHeight), 1, FIsD3DDeviceEx ? D3DUSAGE_DYNAMIC : 0,
                                   D3DFMT_A4R4G4B4, FIsD3DDeviceEx ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED,
                                   FFontTexture.ReleaseAndGetAddressOf(), nullptr);
}

HRESULT TZRFastDirectXFont::CreateDrawObjects() {
  if (!FD3DDevice) return E_FAIL;
  HRESULT hr = FD3DDevice->CreateVertexBuffer(VertexCount * sizeof(TZRScreenVertex),
                                              D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                                              FFontVB.ReleaseAndGetAddressOf(), nullptr);
  RecordStates(FStateBlockSaved);
  RecordStates(FStateBlockDrawText);
  if (FAILED(hr)) return hr;
  return FStateBlockSaved && FStateBlockDrawText ? S_OK : E_FAIL;
}

// One block with every state the font sets: recorded once to save the caller's values, once to apply the
// font's.
void TZRFastDirectXFont::RecordStates(ZRPtr<IDirect3DStateBlock9> &ABlock) {
  ABlock = nullptr;
  IDirect3DDevice9 *d = FD3DDevice.Get();
  if (FAILED(d->BeginStateBlock())) return;
  d->SetTexture(0, FFontTexture.Get());
  d->SetRenderState(D3DRS_ZENABLE, FALSE);
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  d->SetRenderState(D3DRS_ALPHAREF, 8);
  d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  d->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  d->SetRenderState(D3DRS_ZENABLE, FALSE);
  d->SetRenderState(D3DRS_STENCILENABLE, FALSE);
  d->SetRenderState(D3DRS_CLIPPING, TRUE);
  d->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  d->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
  d->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE);
  d->SetRenderState(D3DRS_FOGENABLE, FALSE);
  d->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  d->EndStateBlock(ABlock.ReleaseAndGetAddressOf());
}

// ---- Cells -------------------------------------------------------------------------------------------------

void TZRFastDirectXFont::BuildCells() {
  const int32_t c = FCharSize.cx;
  if (c <= 0 || FTexWidth <= 0) return;
  const int32_t perRow = FTexWidth / c;
  FCells.reserve(size_t(perRow) * size_t(perRow));
  for (int32_t row = 0; row < perRow; ++row)
    for (int32_t col = 0; col < perRow; ++col) {
      auto item = std::make_unique<TCharacterCacheItem>();
      item->Area = RECT{col * c, row * c, (col + 1) * c, (row + 1) * c};
      item->PrevItem = FCharCacheEnd;
      if (FCharCacheEnd)
        FCharCacheEnd->NextItem = item.get();
      else
        FCharCacheBegin = item.get();
      FCharCacheEnd = item.get();
      FCells.push_back(std::move(item));
    }
}

void TZRFastDirectXFont::FreeCells() {
  // The index points into the cells: it goes with them.
  std::fill(FCharIndex.begin(), FCharIndex.end(), nullptr);
  FCells.clear();
  FCharCacheBegin = FCharCacheEnd = nullptr;
}

void TZRFastDirectXFont::MoveToEnd(TCharacterCacheItem *AItem) {
  if (AItem == FCharCacheEnd) return;
  // Unlink (it is not the last, so it has a successor) ...
  AItem->NextItem->PrevItem = AItem->PrevItem;
  if (AItem->PrevItem)
    AItem->PrevItem->NextItem = AItem->NextItem;
  else
    FCharCacheBegin = AItem->NextItem;
  // ... and append.
  AItem->PrevItem = FCharCacheEnd;
  AItem->NextItem = nullptr;
  FCharCacheEnd->NextItem = AItem;
  FCharCacheEnd = AItem;
}

TZRFastDirectXFont::TCharacterCacheItem *TZRFastDirectXFont::CellOf(char32_t ACode) const {
  return ACode <= MaxCharCode ? FCharIndex[ACode] : nullptr;
}

bool TZRFastDirectXFont::Decode(const std::string &AText, std::vector<TCodePoint> &ACodes) {
  ACodes.clear();
  ACodes.reserve(AText.size());
  const size_t n = AText.size();
  for (size_t i = 0; i < n;) {
    const uint8_t b = uint8_t(AText[i]);
    char32_t c;
    size_t len;
    if (b < 0x80) {
      c = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      len = 4;
    } else {
      return false;
    }
    if (len > n - i) return false;
    for (size_t k = 1; k < len; ++k) {
      const uint8_t t = uint8_t(AText[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Over-long forms, surrogates (a UTF-16 text's unpaired halves) and values beyond Unicode.
    if (c < kMin[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
    ACodes.push_back({c, uint32_t(i)});
    i += len;
  }
  return true;
}

// ---- Preparing a text --------------------------------------------------------------------------------------

bool TZRFastDirectXFont::PrepareText(const std::vector<TCodePoint> &ACodes, bool AMayGrow) {
  TCharDCSelection selection(*this);
  for (const TCodePoint &cp : ACodes) {
    const char32_t c = cp.Code;
    if (IsControl(c) || c > MaxCharCode) continue;
    if (TCharacterCacheItem *cell = FCharIndex[c]) {
      MoveToEnd(cell);
      continue;
    }
    TCharacterCacheItem *victim = FCharCacheBegin;
    if (!victim || !FCharBitmapDC) continue; // no cells (a lost device) or no GDI objects: nothing is cached
    const bool full = victim->CharCode != 0 && CellOf(victim->CharCode) == victim;
    // A full cache grows and the text is prepared again, as often as the texture can double: every glyph of
    // the text is drawn. Only at the largest size do the oldest glyphs give way; a growth that fell back to
    // the old size (the doubled one could not be set up) is not tried again for this text.
    if (full && AMayGrow) {
      selection.Release(); // growing deletes the DC and the objects selected into it
      const int32_t side = FTexWidth;
      if (GrowCache()) return PrepareText(ACodes, FTexWidth > side);
      if (!FCharBitmapDC) return true; // the GDI objects could not be made again: nothing more is cached
    }
    if (full) FCharIndex[victim->CharCode] = nullptr;
    selection.Select();
    RasterizeChar(victim, c);
    FCharIndex[c] = victim;
    MoveToEnd(victim);
  }
  return true;
}

void TZRFastDirectXFont::RasterizeChar(TCharacterCacheItem *AItem, char32_t ACode) {
  WCHAR units[2];
  const uint32_t count = ToUtf16(ACode, units);
  SIZE extent{};
  if (!GetTextExtentPoint32W(FCharBitmapDC, units, int(count), &extent)) return;
  const RECT &area = AItem->Area;
  FillRect(FCharBitmapDC, &area, FBlackBrush);
  // Clipped to the cell: a glyph larger than its cell would otherwise spill into its neighbours.
  if (!ExtTextOutW(FCharBitmapDC, area.left, area.top, ETO_OPAQUE | ETO_CLIPPED, &area, units, count, nullptr))
    return;
  AItem->CharCode = ACode;
  const LONG cx = std::clamp<LONG>(extent.cx, 0, area.right - area.left);
  const LONG cy = std::clamp<LONG>(extent.cy, 0, area.bottom - area.top);
  AItem->TexCoords[0] = float(double(area.left) / FTexWidth);
  AItem->TexCoords[1] = float(double(area.top) / FTexHeight);
  AItem->TexCoords[2] = float(double(area.left + cx) / FTexWidth);
  AItem->TexCoords[3] = float(double(area.top + cy) / FTexHeight);

  if (!FFontTexture) return;
  D3DLOCKED_RECT locked{};
  if (FAILED(FFontTexture->LockRect(0, &locked, &area, 0))) return;
  for (LONG y = area.top; y < area.bottom; ++y) {
    const uint8_t *src = FCharBitmapBits + (size_t(y) * size_t(FTexWidth) + size_t(area.left)) * 4;
    auto *dst = reinterpret_cast<uint16_t *>(static_cast<uint8_t *>(locked.pBits) +
                                             ptrdiff_t(y - area.top) * locked.Pitch);
    for (LONG x = area.left; x < area.right; ++x, src += 4) {
      // White on black: the blue byte is the coverage; its top four bits become the texel's alpha.
      const uint16_t a = src[0] >> 4;
      *dst++ = a ? uint16_t(a << 12 | 0x0FFF) : 0;
    }
  }
  FFontTexture->UnlockRect(0);
}

bool TZRFastDirectXFont::GrowCache() {
  const int32_t old = FTexWidth;
  if (!CanDouble(old, VideoFeatures.MaxTextureSize)) return false;
  DebugWriteFmt("Font cache size increased from %d to %d.", old, old * 2);
  auto releaseAll = [this] {
    FFontVB = nullptr;
    FStateBlockSaved = nullptr;
    FStateBlockDrawText = nullptr;
    FreeCells();
    FFontTexture = nullptr;
    DeleteGDIObjects();
  };
  releaseAll();
  try {
    if (FAILED(CreateGDIObjects(old * 2)) && FAILED(CreateGDIObjects(old))) return false;
    CreateCacheTexture(FD3DDevice.Get());
    CreateDrawObjects();
  } catch (const std::bad_alloc &) {
    // The doubled cache could not be had: it is made again at the old size, as when the doubled size cannot
    // be set up, rather than left without cells or texture for good. Should that fail too, the font stays
    // released and the failure is passed on.
    releaseAll();
    FTexWidth = FTexHeight = old;
    try {
      if (FAILED(CreateGDIObjects(old))) return false;
      CreateCacheTexture(FD3DDevice.Get());
      CreateDrawObjects();
    } catch (...) {
      releaseAll();
      throw;
    }
  }
  return true;
}

// ---- Layout ------------------------------------------------------------------------------------------------

TZRTextInfo TZRFastDirectXFont::GetTextInfo(const std::string &AText, const TZRDXRect &ARect, uint32_t AFormat,
                                            float AScale) {
  TZRTextInfo info;
  TextInfoInto(AText, ARect, AFormat, AScale, info, nullptr);
  return info;
}

TZRTextInfo &TZRFastDirectXFont::LayoutText(const std::string &AText, const TZRDXRect &ARect,
                                            uint32_t AFormat, float AScale) {
  TextInfoInto(AText, ARect, AFormat, AScale, FLayout, &FSpareRowTexts);
  return FLayout;
}

void TZRFastDirectXFont::TextInfoInto(const std::string &AText, const TZRDXRect &ARect, uint32_t AFormat,
                                      float AScale, TZRTextInfo &AInfo, std::vector<std::string> *ASpare) {
  AInfo.Format = AFormat;
  AInfo.Scale = AScale >= 0.01f ? AScale : 1.0f;
  if (Decode(AText, FLayoutCodes) && PrepareText(FLayoutCodes, true)) {
    Layout(AText, FLayoutCodes, ARect, AInfo, ASpare);
    return;
  }
  AInfo.Valid = false;
  AInfo.Rect = TZRDXRect();
  KeepRows(AInfo.Rows, 0, ASpare);
}

void TZRFastDirectXFont::KeepRows(std::vector<TZRTextInfoRow> &ARows, size_t ACount,
                                  std::vector<std::string> *ASpare) {
  while (ARows.size() > ACount) {
    if (ASpare) ASpare->push_back(std::move(ARows.back().Text));
    ARows.pop_back();
  }
}

void TZRFastDirectXFont::Layout(const std::string &AText, const std::vector<TCodePoint> &ACodes,
                                const TZRDXRect &ARect, TZRTextInfo &AInfo,
                                std::vector<std::string> *ASpare) {
  const uint32_t format = AInfo.Format;
  const float scale = AInfo.Scale;
  const bool wrap = (format & DT_WORDBREAK) && ARect.GetWidth() > 0;
  const size_t n = ACodes.size();
  auto offsetOf = [&](size_t i) { return i < n ? size_t(ACodes[i].Offset) : AText.size(); };

  // Rows are written over those the record holds already (and texts given back earlier), so a record laid
  // out again and again keeps its memory.
  std::vector<TZRTextInfoRow> &rows = AInfo.Rows;
  size_t used = 0;
  auto addRow = [&](size_t AFrom, size_t ATo, float AWidth, float AHeight) {
    if (used == rows.size()) {
      rows.emplace_back();
      if (ASpare && !ASpare->empty()) {
        rows.back().Text = std::move(ASpare->back());
        ASpare->pop_back();
      }
    }
    TZRTextInfoRow &row = rows[used++];
    row.Text.assign(AText, AFrom, ATo - AFrom);
    row.Width = AWidth;
    row.Height = AHeight;
    return used >= MaxRows;
  };
  size_t rowStart = 0;  // byte offset
  int64_t lastBreak = -1; // index of the last white space of the row
  float breakWidth = 0, breakHeight = 0;
  float width = 0, height = 0;
  bool pendingWrap = false;
  bool full = false;

  // The row ends before the last break; the text after it starts the next row.
  auto wrapAtBreak = [&] {
    const bool last = addRow(rowStart, offsetOf(size_t(lastBreak)), breakWidth, breakHeight);
    width -= breakWidth;
    height = breakHeight;
    rowStart = offsetOf(size_t(lastBreak) + 1);
    pendingWrap = false;
    lastBreak = -1;
    return last;
  };

  for (size_t i = 0; i < n && !full; ++i) {
    const char32_t c = ACodes[i].Code;
    const bool white = IsWhiteSpace(c);
    const bool endsLine = i + 1 < n && ((c == CR && ACodes[i + 1].Code == LF) || (c == LF && ACodes[i + 1].Code == CR));
    if (pendingWrap && lastBreak >= 0) {
      full = wrapAtBreak();
      if (full) break;
    }
    // A line end right after a wrap still ends its line.
    if (endsLine) {
      const size_t end = offsetOf(i);
      full = addRow(rowStart, end, width, end == rowStart ? float(FCharSize.cy) : height);
      width = height = 0;
      rowStart = offsetOf(i + 2);
      pendingWrap = false;
      lastBreak = -1;
      ++i; // the pair's second unit
      continue;
    }
    if (IsControl(c) || c > MaxCharCode) continue;
    const TCharacterCacheItem *cell = CellOf(c);
    if (!cell) continue;
    width += (cell->TexCoords[2] - cell->TexCoords[0]) * float(FTexWidth);
    height = std::max(height, (cell->TexCoords[3] - cell->TexCoords[1]) * float(FTexHeight));
    if (wrap && width > ARect.GetWidth() && (lastBreak >= 0 || white)) pendingWrap = true;
    if (white) {
      lastBreak = int64_t(i);
      breakWidth = width;
      breakHeight = height;
    }
  }
  // A wrap that the last character asked for still takes effect.
  if (!full && pendingWrap && lastBreak >= 0) full = wrapAtBreak();
  if (!full) addRow(rowStart, AText.size(), width, height);
  KeepRows(rows, used, ASpare);

  float blockWidth = 0, blockHeight = 0;
  for (TZRTextInfoRow &row : rows) {
    row.Width *= scale;
    row.Height *= scale;
    blockWidth = std::max(blockWidth, row.Width);
    blockHeight += row.Height;
  }

  float left = ARect.FLeft, top = ARect.FTop;
  if (format & DT_CENTER)
    left = ARect.FCenter.x - blockWidth / 2;
  else if (format & DT_RIGHT)
    left = ARect.FRight - blockWidth;
  if (format & DT_VCENTER)
    top = ARect.FCenter.y - blockHeight / 2;
  else if (format & DT_BOTTOM)
    top = ARect.FBottom - blockHeight;
  AInfo.Rect = TZRDXRect(left, top, left + blockWidth, top + blockHeight);
  AInfo.Valid = true;
}

// ---- Drawing -----------------------------------------------------------------------------------------------

HRESULT TZRFastDirectXFont::DrawText(const std::string &, const TZRTextInfo &ATextInfo, uint32_t AColor,
                                     uint32_t AFlags) {
  // Without a texture, vertex buffer or state blocks (never made, or lost with the device) nothing is drawn.
  if (!FD3DDevice || !ATextInfo.Valid || !FFontTexture || !FFontVB || !FStateBlockSaved || !FStateBlockDrawText)
    return E_FAIL;
  // A layout keeps its texts, not their glyphs: the cache may have lost them since it was made (a lost device
  // frees every cell, later texts push the oldest out), so they are cached again, as laying out cached them,
  // before anything of this text is drawn.
  std::vector<TCodePoint> &codes = FDrawCodes;
  for (const TZRTextInfoRow &row : ATextInfo.Rows)
    if (!Decode(row.Text, codes) || !PrepareText(codes, true)) return E_FAIL;
  if (!FFontTexture || !FFontVB) return E_FAIL; // a growth that could not be set up again
  IDirect3DDevice9 *d = FD3DDevice.Get();
  FStateBlockSaved->Capture();
  // The caller's states come back however the drawing ends, a raise included; so does the caller's stream
  // source, which the state blocks do not hold: left bound, the font's buffer would outlive the font in the
  // device, and a device holding a default-pool object cannot be reset.
  struct TStatesBack {
    IDirect3DDevice9 *Device;
    IDirect3DStateBlock9 *Saved;
    ZRPtr<IDirect3DVertexBuffer9> Stream;
    UINT Offset = 0, Stride = 0;
    ~TStatesBack() {
      Saved->Apply();
      Device->SetStreamSource(0, Stream.Get(), Offset, Stride);
    }
  } statesBack{d, FStateBlockSaved.Get(), {}, 0, 0};
  if (FAILED(d->GetStreamSource(0, statesBack.Stream.ReleaseAndGetAddressOf(), &statesBack.Offset, &statesBack.Stride)))
    statesBack.Stream = nullptr;
  FStateBlockDrawText->Apply();
  d->SetFVF(ZRScreenVertexFVF);
  d->SetStreamSource(0, FFontVB.Get(), 0, sizeof(TZRScreenVertex));
  if (AFlags & ZRFastFontLinearFilter) {
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  }

  TZRScreenVertex *vertices = nullptr;
  uint32_t count = 0;
  // The vertex buffer is left however the drawing ends, a raise included; a full batch leaves it to be drawn.
  struct TVertexGuard {
    IDirect3DVertexBuffer9 *Buffer = nullptr;
    ~TVertexGuard() { Unlock(); }
    void Unlock() {
      if (IDirect3DVertexBuffer9 *b = std::exchange(Buffer, nullptr)) b->Unlock();
    }
  };
  TVertexGuard held;
  auto lock = [&] {
    void *p = nullptr;
    HRESULT hr = FFontVB->Lock(0, 0, &p, D3DLOCK_DISCARD);
    if (SUCCEEDED(hr)) held.Buffer = FFontVB.Get();
    vertices = static_cast<TZRScreenVertex *>(p);
    return SUCCEEDED(hr) && vertices ? S_OK : FAILED(hr) ? hr : E_FAIL;
  };
  if (HRESULT hr = lock(); FAILED(hr)) return hr;

  const float scale = ATextInfo.Scale;
  const TZRDXRect &rect = ATextInfo.Rect;
  float y = rect.FTop;
  for (const TZRTextInfoRow &row : ATextInfo.Rows) {
    float x = (ATextInfo.Format & DT_CENTER) ? rect.FLeft + (rect.GetWidth() - row.Width) / 2 : rect.FLeft;
    // An empty row is one cell high, as the layout counts it.
    float rowHeight = row.Text.empty() ? float(FCharSize.cy) * scale : 0;
    if (!Decode(row.Text, codes)) return E_FAIL;
    for (const TCodePoint &cp : codes) {
      const TCharacterCacheItem *cell = IsControl(cp.Code) ? nullptr : CellOf(cp.Code);
      if (!cell) continue;
      const float *t = cell->TexCoords;
      const float w = (t[2] - t[0]) * float(FTexWidth) * scale;
      const float h = (t[3] - t[1]) * float(FTexHeight) * scale;
      rowHeight = std::max(rowHeight, h);
      // Pixel centres lie on integers: the half-pixel shift puts each texel's centre on a pixel's.
      const float l = x - 0.5f, r = x + w - 0.5f, tp = y - 0.5f, b = y + h - 0.5f;
      const TZRScreenVertex quad[6] = {
          {{l, b, 0.9f, 1.0f}, AColor, {t[0], t[3]}}, {{l, tp, 0.9f, 1.0f}, AColor, {t[0], t[1]}},
          {{r, b, 0.9f, 1.0f}, AColor, {t[2], t[3]}}, {{r, tp, 0.9f, 1.0f}, AColor, {t[2], t[1]}},
          {{r, b, 0.9f, 1.0f}, AColor, {t[2], t[3]}}, {{l, tp, 0.9f, 1.0f}, AColor, {t[0], t[1]}}};
      std::copy(std::begin(quad), std::end(quad), vertices + count);
      count += 6;
      if (count == VertexCount) {
        held.Unlock();
        d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, count / 3);
        count = 0;
        if (HRESULT hr = lock(); FAILED(hr)) return hr;
      }
      x += w;
    }
    y += rowHeight;
  }
  held.Unlock();
  if (count > 0) d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, count / 3);
  return S_OK;
}

HRESULT TZRFastDirectXFont::DrawText(const std::string &AText, const TZRDXRect &ARect, uint32_t AColor,
                                     uint32_t AFormat, float AScale, uint32_t AFlags) {
  return DrawText(AText, LayoutText(AText, ARect, AFormat, AScale), AColor, AFlags);
}

// ---- Device events and diagnostics -------------------------------------------------------------------------

void TZRFastDirectXFont::OnLostDevice() {
  FFontVB = nullptr;
  FStateBlockSaved = nullptr;
  FStateBlockDrawText = nullptr;
  FreeCells();
  FFontTexture = nullptr;
  FD3DDevice = nullptr;
}

void TZRFastDirectXFont::OnResetDevice(IDirect3DDevice9 *ADevice) {
  try {
    CreateCacheTexture(ADevice);
    CreateDrawObjects();
  } catch (const std::bad_alloc &) {
    // Nothing retries a reset: a font that cannot be rebuilt stays as a lost one (drawing fails) until the
    // next reset, rather than half built.
    OnLostDevice();
  }
}

void TZRFastDirectXFont::SaveToFile(const std::string &AFileName) {
  if (FCharBitmap) {
    if (HBITMAP copy = CopyImage(FCharBitmap, IMAGE_BITMAP, 0, 0, LR_DEFAULTSIZE)) {
      TBitmap bitmap;
      bitmap.SetHandle(copy);
      bitmap.SaveToFile(AFileName + ".bmp");
    }
  }
  if (FFontTexture) {
    const std::u16string png = Utf8ToUtf16(AFileName + ".png");
    D3DXSaveTextureToFileW(png.c_str(), D3DXIFF_PNG, FFontTexture.Get(), nullptr);
  }
}
