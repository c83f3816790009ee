// The glyph-cache font of the display engine: its interface, its layout records, the factory through which
// the resource manager makes every fast font, and the font itself.
//
// TZRFastDirectXFont rasterises each character it meets once, with GDI, into a cell of one square A4R4G4B4
// texture, and draws text as textured quads from a dynamic vertex buffer. Cells are reused in least-recently-
// used order; when a text needs more cells than the texture has, the texture doubles once for that text
// (up to 2048 texels and the adapter's largest texture), and after that the oldest glyphs are evicted. The
// layout (GetTextInfo) breaks rows at CR LF pairs and, with DT_WORDBREAK, at white space; DrawText draws a
// layout with two state blocks that apply the font's states and give the caller's back. LayoutText lays out
// into a record the font keeps, so text laid out and drawn on every frame allocates nothing once warm.
//
// NewFastDirectXFont makes fonts through the installed factory; RegisterFastDirectXFont installs this
// font's constructor (the engine's start order and the tests call it), so tests may install a fake instead.
// A font is used on the rendering thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "display/ZRRect.h"
#include "platform/d3d9/D3D9.h"
#include "platform/win/Gdi.h"
#include "platform/win/Interface.h"

// Side of the first glyph texture: 256, 512, 1024 or 2048 texels.
enum TZRInitialFontCacheSize : uint8_t { ifc256, ifc512, ifc1024, ifc2048 };

struct TZRTextInfoRow {
  std::string Text;
  float Width = 0;
  float Height = 0;
};

// A laid-out block of text.
struct TZRTextInfo {
  TZRDXRect Rect;
  std::vector<TZRTextInfoRow> Rows;
  float Scale = 0;
  bool Valid = false;
  uint32_t Format = 0;
};

// DrawText flag: sample the glyphs with linear filtering instead of point sampling.
constexpr uint32_t ZRFastFontLinearFilter = 0x100;

class IZRFastDirectXFont : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{4E2B7C1A-93D5-4F08-A6E1-2C7B5D9F3A60}");
  virtual bool IsValid() = 0;
  virtual HRESULT DrawText(const std::string &AText, const TZRTextInfo &ATextInfo, uint32_t AColor,
                           uint32_t AFlags) = 0;
  virtual HRESULT DrawText(const std::string &AText, const TZRDXRect &ARect, uint32_t AColor, uint32_t AFormat,
                           float AScale, uint32_t AFlags) = 0;
  virtual TZRTextInfo GetTextInfo(const std::string &AText, const TZRDXRect &ARect, uint32_t AFormat,
                                  float AScale) = 0;
  // The layout GetTextInfo gives, in a record the font keeps for the caller (valid, and free to change, until
  // the font's next LayoutText): text laid out and drawn on every frame reuses its memory. By default a copy
  // of GetTextInfo's in a record of the calling thread.
  virtual TZRTextInfo &LayoutText(const std::string &AText, const TZRDXRect &ARect, uint32_t AFormat,
                                  float AScale);
  // Drops everything the font holds on the device, and builds it again on ADevice.
  virtual void OnLostDevice() = 0;
  virtual void OnResetDevice(IDirect3DDevice9 *ADevice) = 0;
  // Saves the glyph cache (a diagnostic).
  virtual void SaveToFile(const std::string &AFileName) = 0;
};

using TZRFastDirectXFontFactory = ZRPtr<IZRFastDirectXFont> (*)(
    IDirect3DDevice9 *AD3DDevice, int32_t AHeight, uint32_t AWeight, bool AItalic, uint32_t ACharSet,
    uint32_t AOutputPrecision, uint32_t AQuality, uint32_t APitchAndFamily, const std::u16string &AFontName,
    TZRInitialFontCacheSize AInitialCacheSize);

// Installs the font's constructor (nullptr removes it) and returns the previous one.
TZRFastDirectXFontFactory SetFastDirectXFontFactory(TZRFastDirectXFontFactory AFactory);
// Installs TZRFastDirectXFont as the constructor unless another one is installed already.
void RegisterFastDirectXFont();

// A new fast font with the GDI values of CreateFontW; nil when no factory is installed or it makes none.
ZRPtr<IZRFastDirectXFont> NewFastDirectXFont(IDirect3DDevice9 *AD3DDevice, int32_t AHeight, uint32_t AWeight,
                                             bool AItalic, uint32_t ACharSet, uint32_t AOutputPrecision,
                                             uint32_t AQuality, uint32_t APitchAndFamily,
                                             const std::u16string &AFontName,
                                             TZRInitialFontCacheSize AInitialCacheSize);

class TZRFastDirectXFont : public TInterfacedObject, public IZRFastDirectXFont {
public:
  // The GDI values are those of CreateFontW: height in logical units (positive: the cell height), weight
  // 0 to 1000, character set, output precision, quality, pitch and family, face name.
  TZRFastDirectXFont(IDirect3DDevice9 *AD3DDevice, int32_t AHeight, uint32_t AWeight, bool AItalic,
                     uint32_t ACharSet, uint32_t AOutputPrecision, uint32_t AQuality, uint32_t APitchAndFamily,
                     const std::u16string &AFontName, TZRInitialFontCacheSize AInitialCacheSize);
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRFastDirectXFont)

  // Only the GDI set-up of the constructor: a texture or vertex buffer that could not be made shows as
  // E_FAIL from DrawText.
  bool IsValid() override { return FValid; }
  HRESULT DrawText(const std::string &AText, const TZRTextInfo &ATextInfo, uint32_t AColor,
                   uint32_t AFlags) override;
  HRESULT DrawText(const std::string &AText, const TZRDXRect &ARect, uint32_t AColor, uint32_t AFormat,
                   float AScale, uint32_t AFlags) override;
  TZRTextInfo GetTextInfo(const std::string &AText, const TZRDXRect &ARect, uint32_t AFormat,
                          float AScale) override;
  TZRTextInfo &LayoutText(const std::string &AText, const TZRDXRect &ARect, uint32_t AFormat,
                          float AScale) override;
  void OnLostDevice() override;
  void OnResetDevice(IDirect3DDevice9 *ADevice) override;
  // AFileName + ".bmp": the glyph DIB; AFileName + ".png": the texture.
  void SaveToFile(const std::string &AFileName) override;

  // Cell width and height in texels, and the texture side.
  TSize CharSize() const { return FCharSize; }
  int32_t TexWidth() const { return FTexWidth; }

  // Code points 0 to MaxCharCode can be cached; others are left out of measuring and drawing.
  static constexpr char32_t MaxCharCode = 0x1342F;
  // A layout holds at most this many rows; text beyond the last one is not laid out.
  static constexpr size_t MaxRows = 128;
  // Glyphs per batch: 2,048 triangles of 28-byte vertices.
  static constexpr uint32_t VertexCount = 6144;

protected:
  ~TZRFastDirectXFont() override;

private:
  struct TFontData {
    int32_t Flags = 0;
    int32_t Italic = 0;
    int32_t Height = 0;
    uint32_t Weight = 0, CharSet = 0, Quality = 0;
    std::u16string FontName; // at most 79 characters
    uint32_t PitchAndFamily = 0, OutputPrecision = 0;
  };
  struct TCharacterCacheItem {
    RECT Area;
    char32_t CharCode = 0;
    TCharacterCacheItem *PrevItem = nullptr, *NextItem = nullptr;
    float TexCoords[4] = {}; // left, top, right, bottom
  };
  struct TCodePoint {
    char32_t Code;
    uint32_t Offset; // of its first byte in the UTF-8 text
  };
  class TCharDCSelection;

  // Code points of a UTF-8 text with their byte offsets; false for malformed UTF-8 (the counterpart of a
  // broken surrogate pair).
  static bool Decode(const std::string &AText, std::vector<TCodePoint> &ACodes);
  // The code point's cell when it holds that character.
  TCharacterCacheItem *CellOf(char32_t ACode) const;

  HRESULT CreateGDIObjects(int32_t ASide);
  void DeleteGDIObjects();
  HRESULT CreateCacheTexture(IDirect3DDevice9 *ADevice);
  HRESULT CreateDrawObjects();
  void RecordStates(ZRPtr<IDirect3DStateBlock9> &ABlock);
  void BuildCells();
  void FreeCells();
  void MoveToEnd(TCharacterCacheItem *AItem);
  bool PrepareText(const std::vector<TCodePoint> &ACodes, bool AMayGrow);
  void RasterizeChar(TCharacterCacheItem *AItem, char32_t ACode);
  bool GrowCache();
  // The layout of AText into AInfo, over the rows it holds; rows it no longer needs give their texts to
  // ASpare (when given), and new rows take theirs from it.
  void TextInfoInto(const std::string &AText, const TZRDXRect &ARect, uint32_t AFormat, float AScale,
                    TZRTextInfo &AInfo, std::vector<std::string> *ASpare);
  void Layout(const std::string &AText, const std::vector<TCodePoint> &ACodes, const TZRDXRect &ARect,
              TZRTextInfo &AInfo, std::vector<std::string> *ASpare);
  static void KeepRows(std::vector<TZRTextInfoRow> &ARows, size_t ACount, std::vector<std::string> *ASpare);

  bool FValid = false;
  TSize FCharSize{};
  TFontData FFontData;
  ZRPtr<IDirect3DVertexBuffer9> FFontVB;
  ZRPtr<IDirect3DDevice9> FD3DDevice;
  bool FIsD3DDeviceEx = false;
  ZRPtr<IDirect3DStateBlock9> FStateBlockSaved;
  ZRPtr<IDirect3DStateBlock9> FStateBlockDrawText;
  HFONT FGDIFont = nullptr;
  HBRUSH FBlackBrush = nullptr;
  HBITMAP FCharBitmap = nullptr;
  HDC FCharBitmapDC = nullptr;
  uint8_t *FCharBitmapBits = nullptr; // BGRA, rows of FTexWidth pixels, top row first
  int32_t FTexWidth = 0, FTexHeight = 0;
  ZRPtr<IDirect3DTexture9> FFontTexture;
  std::vector<TCharacterCacheItem *> FCharIndex; // MaxCharCode + 1 entries
  std::vector<std::unique_ptr<TCharacterCacheItem>> FCells;
  TCharacterCacheItem *FCharCacheEnd = nullptr;   // most recently used
  TCharacterCacheItem *FCharCacheBegin = nullptr; // least recently used: the next to be reused
  // Kept from one text to the next, so that laying out and drawing allocate nothing once warm.
  TZRTextInfo FLayout;                     // LayoutText's record
  std::vector<std::string> FSpareRowTexts; // texts of FLayout's rows that the last layout did not need
  std::vector<TCodePoint> FLayoutCodes, FDrawCodes;
};
