// Test support for the analytics figure and the shared overlay routines: builders of metadata nodes (figures,
// point lists, segment lists, 16-bit point arrays) and a glyph-cache font that lays text out in fixed cells
// and records every text it draws, so labels can be checked by their texts, boxes and alignment.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRFastDirectXFont.h"
#include "overlay/ZRDetectorInfoCommon.h"
#include "runtime/data/ZRData.h"

namespace FigureTest {

// ---- Metadata nodes ----------------------------------------------------------------------------------------

// A node of point nodes with the Integers "X" and "Y".
inline ZRPtr<IZRData> PointsNode(const std::vector<TPoint> &APoints) {
  ZRPtr<IZRData> node = NewZRData();
  for (const TPoint &p : APoints) {
    ZRPtr<IZRData> item = node->AddZRData();
    item->WriteInteger("X", p.x);
    item->WriteInteger("Y", p.y);
  }
  return node;
}

inline TInt16Array Int16s(std::vector<int16_t> AValues) { return TInt16Array(AValues); }

// What a figure node holds; absent keys stay absent.
struct TFigureKeys {
  int64_t ID = 1;
  std::string IDName = "ID";
  TRect Box{1000, 1000, 2000, 3000};
  const char *Type = nullptr;
  const char *State = nullptr;
  bool Tracked = true;
  bool HasConfidence = false;
  int8_t Confidence = 0;
  bool HasDirection = false;
  int32_t DirX = 0, DirY = 0;
  bool HasTime = false;
  int32_t TimeMSec = 1000;
  std::vector<int16_t> History;
  bool HasHistory = false;
  TUTCTime StopTime = 0, AppearanceTime = 0;
  std::vector<int32_t> Colors;
  bool HasPosition = false;
  double PosX = 0, PosY = 0;
};

inline ZRPtr<IZRData> FigureNode(const TFigureKeys &K) {
  ZRPtr<IZRData> node = NewZRData();
  node->WriteInt64(K.IDName, K.ID);
  if (K.Type) node->WriteString("Type", K.Type);
  ZRPtr<IZRData> box = node->WriteZRData("BoundingBox");
  box->WriteInteger("X1", K.Box.left);
  box->WriteInteger("Y1", K.Box.top);
  box->WriteInteger("X2", K.Box.right);
  box->WriteInteger("Y2", K.Box.bottom);
  if (K.State) node->WriteString("FigureState", K.State);
  node->WriteBoolean("Tracked", K.Tracked);
  if (K.HasConfidence) node->WriteInt8("Confidence", K.Confidence);
  if (K.HasDirection) {
    ZRPtr<IZRData> dir = node->WriteZRData("DirectionVector");
    dir->WriteInteger("X", K.DirX);
    dir->WriteInteger("Y", K.DirY);
    if (K.HasTime) dir->WriteInteger("TimeMSec", K.TimeMSec);
  }
  if (K.HasPosition) {
    ZRPtr<IZRData> pos = node->WriteZRData("PosInM");
    pos->WriteDouble("X", K.PosX);
    pos->WriteDouble("Y", K.PosY);
  }
  if (!K.Colors.empty()) {
    ZRPtr<IZRData> colors = node->WriteZRData("ObjectColors");
    for (int32_t c : K.Colors) colors->AddInteger(c);
  }
  if (K.HasHistory || !K.History.empty()) node->WriteInt16Array("SimplifiedHistory", TInt16Array(K.History));
  if (K.StopTime) node->WriteUTCTime("StopTimeMs", K.StopTime);
  if (K.AppearanceTime) node->WriteUTCTime("FigureAppearanceTimestamp", K.AppearanceTime);
  return node;
}

// ---- A font that records its texts -------------------------------------------------------------------------

// Lays a text out as one row of AAdvance pixels per byte and ACell pixels high, placed in the rectangle by
// DT_CENTER / DT_RIGHT and DT_BOTTOM / DT_VCENTER as the fast font places rows; a zero rectangle measures.
class TRecordingFont : public TInterfacedObject, public IZRFastDirectXFont {
public:
  static constexpr int32_t Advance = 7, Cell = 16;
  int32_t FAdvance = Advance; // a test may narrow the row, down to a text one pixel wide
  struct TDrawn {
    std::string Text;
    TZRDXRect Box; // where the row lies
    uint32_t Format;
    uint32_t Color;
  };
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRFastDirectXFont)
  std::vector<TDrawn> Drawn;

  bool IsValid() override { return true; }
  HRESULT DrawText(const std::string &AText, const TZRTextInfo &AInfo, uint32_t AColor, uint32_t) override {
    // The device moves the row's left edge 2 pixels right before drawing; the box recorded is the laid-out one.
    TZRDXRect box = AInfo.Rect;
    box.SetLeft(box.FLeft - 2);
    Drawn.push_back(TDrawn{AText, box, AInfo.Format, AColor});
    return S_OK;
  }
  HRESULT DrawText(const std::string &AText, const TZRDXRect &ARect, uint32_t AColor, uint32_t AFormat, float,
                   uint32_t) override {
    Drawn.push_back(TDrawn{AText, ARect, AFormat, AColor});
    return S_OK;
  }
  TZRTextInfo GetTextInfo(const std::string &AText, const TZRDXRect &ARect, uint32_t AFormat, float) override {
    const float w = float(FAdvance * int32_t(AText.size())), h = float(Cell);
    float left = ARect.FLeft, top = ARect.FTop;
    if (AFormat & DT_CENTER) left = float((double(ARect.FLeft) + ARect.FRight - w) / 2);
    else if (AFormat & DT_RIGHT) left = ARect.FRight - w;
    if (AFormat & DT_BOTTOM) top = ARect.FBottom - h;
    else if (AFormat & DT_VCENTER) top = float((double(ARect.FTop) + ARect.FBottom - h) / 2);
    TZRTextInfo info;
    info.Rect = TZRDXRect(left, top, left + w, top + h);
    info.Rows.push_back(TZRTextInfoRow{AText, w, h});
    info.Scale = 1;
    info.Valid = true;
    info.Format = AFormat;
    return info;
  }
  void OnLostDevice() override {}
  void OnResetDevice(IDirect3DDevice9 *) override {}
  void SaveToFile(const std::string &) override {}

protected:
  ~TRecordingFont() override = default;
};

// Makes the device's write font a TRecordingFont while it lives; when the device has a default font, that
// font records into the same TRecordingFont too.
class TRecordingFontScope {
public:
  explicit TRecordingFontScope(TZRDirectX &ADevice) : FDevice(ADevice), FOldWriteFont(ADevice.WriteFont()) {
    Current() = this;
    FOld = SetFastDirectXFontFactory(&Make);
    int32_t id = -1;
    EXPECT_EQ(DirectXResourceMgr->CreateFastFont(&ADevice, TRecordingFont::Cell, 0, 400, 0, FALSE, DEFAULT_CHARSET, 0,
                                                 0, 0, u"Arial", ifc256, id),
              S_OK);
    ADevice.SetWriteFont(id);
    if (PZRDirectXFont font = DefaultFontRecord()) font->ReCreate();
  }
  ~TRecordingFontScope() {
    FDevice.SetWriteFont(FOldWriteFont);
    SetFastDirectXFontFactory(FOld);
    if (PZRDirectXFont font = DefaultFontRecord()) font->ReCreate();
    Current() = nullptr;
  }
  TRecordingFont &Font() { return *FFont.Get(); }
  std::vector<TRecordingFont::TDrawn> Take() { return std::exchange(FFont->Drawn, {}); }

private:
  static TRecordingFontScope *&Current() {
    static TRecordingFontScope *current = nullptr;
    return current;
  }
  static ZRPtr<IZRFastDirectXFont> Make(IDirect3DDevice9 *, int32_t, uint32_t, bool, uint32_t, uint32_t, uint32_t,
                                        uint32_t, const std::u16string &, TZRInitialFontCacheSize) {
    if (Current() && Current()->FFont) return Current()->FFont;
    ZRPtr<TRecordingFont> font = new TRecordingFont();
    if (Current()) Current()->FFont = font;
    return font;
  }
  PZRDirectXFont DefaultFontRecord() const {
    PZRDirectXFont font = DirectXResourceMgr->GetFont(FDevice.DefaultFont());
    return font && !font->Deleted && font->FontType == ftFast ? font : nullptr;
  }
  TZRDirectX &FDevice;
  int32_t FOldWriteFont;
  TZRFastDirectXFontFactory FOld;
  ZRPtr<TRecordingFont> FFont;
};

} // namespace FigureTest
