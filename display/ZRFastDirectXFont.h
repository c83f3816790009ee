// The glyph-cache font of the display engine: its interface, its layout records and the factory through which
// the resource manager makes every fast font. The font object itself lives in its own unit, which installs
// its constructor with SetFastDirectXFontFactory; until one is installed NewFastDirectXFont makes no font.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "display/ZRRect.h"
#include "platform/d3d9/D3D9.h"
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

// A new fast font with the GDI values of CreateFontW; nil when no factory is installed or it makes none.
ZRPtr<IZRFastDirectXFont> NewFastDirectXFont(IDirect3DDevice9 *AD3DDevice, int32_t AHeight, uint32_t AWeight,
                                             bool AItalic, uint32_t ACharSet, uint32_t AOutputPrecision,
                                             uint32_t AQuality, uint32_t APitchAndFamily,
                                             const std::u16string &AFontName,
                                             TZRInitialFontCacheSize AInitialCacheSize);
