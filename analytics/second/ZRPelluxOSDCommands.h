// The thirteen drawing records of an OSD layer. Each constructor reads one record body from the layer's
// reader (an even type carries colours as u32 ARGB, the odd type beside it as one colour-code byte), and the
// virtual operations add the record to the passes of the OSD info: lines and triangles into the shared
// vertex lists, direct drawing (arrows, text boxes, histogram bars, pictures, filled polygons onto the
// info's paper) and the text pass. A layer point (x, y) lies on the panel at
// (panel left + x * mx, panel top + y * my).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "analytics/second/ZRPelluxOSDInfo.h"

// Record types of the stream; an odd shape or text type is the colour-coded twin of the even one below it.
enum class TOSDRecordType : int32_t {
  Circle = 2,
  FilledCircle = 4,
  Point = 6,
  X = 8,
  Line = 10,
  Text = 12,
  Polygon = 14,
  FilledPolygon = 16,
  Rect = 18,
  FilledRect = 20,
  Arrow = 22,
  NoBody = 24,       // 0, 1 and 24: the type alone
  FirstWithLength = 25,
  HistogramEx = 25,
  Picture = 26,
};

// The record object of AType with its body read from AReader; nil for a type without a record class (the
// caller skips its length). Raises EZROSDReadError when the body runs past the buffer.
std::unique_ptr<TZRLayerObject> CreateLayerObject(int32_t AType, TZRByteInputStream &AReader,
                                                  TZRPelluxOSDLayer &ALayer);

// A colour in the record's form.
uint32_t ReadOSDColor(TZRByteInputStream &AReader, bool AColorCoded);

class TOSDCircle : public TZRLayerObject {
public:
  struct TData {
    uint16_t FX = 0, FY = 0, FRad = 0;
    uint32_t FColor = 0;
  };
  TOSDCircle(TZRByteInputStream &AReader, bool AColorCoded, bool AHasRadius = true);
  const TData &Data() const { return FData; }
  int32_t GetLineCount() const override { return 8; }
  void AddLines(TZRScreenVertexList &AList, int32_t &APos, const TZRDXRect &APanel,
                const D3DXVECTOR2 &AMul) override;
  // The rim.
  double Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const override;

protected:
  // The eight rim points and the centre.
  void Rim(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul, D3DXVECTOR2 (&APoints)[8], D3DXVECTOR2 &ACentre) const;
  TData FData;
};

class TOSDFilledCircle : public TOSDCircle {
public:
  using TOSDCircle::TOSDCircle;
  int32_t GetLineCount() const override { return 0; }
  int32_t GetPolygonCount() const override { return 8; }
  void AddLines(TZRScreenVertexList &, int32_t &, const TZRDXRect &, const D3DXVECTOR2 &) override {}
  void AddPolygons(TZRScreenVertexList &AList, int32_t &APos, const TZRDXRect &APanel,
                   const D3DXVECTOR2 &AMul) override;
  // The square around the circle.
  double Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const override;
};

// A filled circle of radius 3 layer units; the record has no radius.
class TOSDPoint : public TOSDFilledCircle {
public:
  static constexpr uint16_t PointRadius = 3;
  TOSDPoint(TZRByteInputStream &AReader, bool AColorCoded);
};

class TOSDX : public TZRLayerObject {
public:
  TOSDX(TZRByteInputStream &AReader, bool AColorCoded);
  int32_t GetLineCount() const override { return 2; }
  void AddLines(TZRScreenVertexList &AList, int32_t &APos, const TZRDXRect &APanel,
                const D3DXVECTOR2 &AMul) override;
  double Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const override;

private:
  TOSDCircle::TData FData;
};

class TOSDLine : public TZRLayerObject {
public:
  struct TData {
    uint16_t FX1 = 0, FY1 = 0, FX2 = 0, FY2 = 0;
    uint32_t FColor = 0;
  };
  TOSDLine(TZRByteInputStream &AReader, bool AColorCoded);
  int32_t GetLineCount() const override { return 1; }
  void AddLines(TZRScreenVertexList &AList, int32_t &APos, const TZRDXRect &APanel,
                const D3DXVECTOR2 &AMul) override;
  double Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const override;

protected:
  TData FData;
};

class TOSDArrow : public TOSDLine {
public:
  static constexpr float ArrowWidth = 3.0f;
  using TOSDLine::TOSDLine;
  void AdditionalDraw(TZRDirectX *ADirectX, TZRPelluxOSDInfo *AInfo, const TZRDXRect &APanel,
                      const D3DXVECTOR2 &AMul) override;
  // The line as wide as the arrow is drawn.
  double Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const override;
};

class TOSDText : public TZRLayerObject {
public:
  TOSDText(TZRByteInputStream &AReader, bool AColorCoded);
  const std::string &Text() const { return FText; }
  void AdditionalDraw(TZRDirectX *ADirectX, TZRPelluxOSDInfo *AInfo, const TZRDXRect &APanel,
                      const D3DXVECTOR2 &AMul) override;
  void RenderTexts(TZRDirectX *ADirectX, TZRPelluxOSDInfo *AInfo, const TZRDXRect &APanel,
                   const D3DXVECTOR2 &AMul) override;
  // Its glyphs, each about a font height square, within the room from its place to the panel's corner.
  double Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const override;
  const TZRDXRect &TextRect() const { return FTextRect; }

private:
  uint16_t FX = 0, FY = 0;
  std::string FText; // UTF-8
  uint32_t FColor = 0;
  uint16_t FFontSize = 0;
  TZRDXRect FTextRect;
  uint32_t FBackColor = 0;
  uint16_t FRealFontSize = 0;
  bool FHasFont = false; // the additional pass had its font: the text pass draws
};

class TOSDPolygon : public TZRLayerObject {
public:
  TOSDPolygon(TZRByteInputStream &AReader, bool AColorCoded);
  int32_t GetLineCount() const override { return int32_t(FPoints.size()); }
  void AddLines(TZRScreenVertexList &AList, int32_t &APos, const TZRDXRect &APanel,
                const D3DXVECTOR2 &AMul) override;
  // The outline.
  double Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const override;

protected:
  uint32_t FColor = 0;
  std::vector<TPoint> FPoints;
};

class TOSDFilledPolygon : public TOSDPolygon {
public:
  using TOSDPolygon::TOSDPolygon;
  int32_t GetLineCount() const override { return 0; }
  void AddLines(TZRScreenVertexList &, int32_t &, const TZRDXRect &, const D3DXVECTOR2 &) override {}
  void AdditionalDraw(TZRDirectX *ADirectX, TZRPelluxOSDInfo *AInfo, const TZRDXRect &APanel,
                      const D3DXVECTOR2 &AMul) override;
  // The fill through its fan and the outline, as a mask's polygon counts them (MaskPolygonWork, PolygonFanWork).
  double Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const override;
};

class TOSDRect : public TZRLayerObject {
public:
  TOSDRect(TZRByteInputStream &AReader, bool AColorCoded);
  int32_t GetLineCount() const override { return 4; }
  void AddLines(TZRScreenVertexList &AList, int32_t &APos, const TZRDXRect &APanel,
                const D3DXVECTOR2 &AMul) override;
  double Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const override;

protected:
  TZRDXRect FRect; // layer units
  uint32_t FColor = 0;
};

class TOSDFilledRect : public TOSDRect {
public:
  using TOSDRect::TOSDRect;
  int32_t GetLineCount() const override { return 0; }
  int32_t GetPolygonCount() const override { return 2; }
  void AddLines(TZRScreenVertexList &, int32_t &, const TZRDXRect &, const D3DXVECTOR2 &) override {}
  void AddPolygons(TZRScreenVertexList &AList, int32_t &APos, const TZRDXRect &APanel,
                   const D3DXVECTOR2 &AMul) override;
  double Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const override;
};

class TOSDHistogramEx : public TZRLayerObject {
public:
  static constexpr int32_t CaptionHeight = 14;
  explicit TOSDHistogramEx(TZRByteInputStream &AReader);
  int32_t GetLineCount() const override { return 1; }
  const std::vector<uint32_t> &Values() const { return FValues; }
  // Bar heights in pixels for a display rectangle of AHeight pixels; empty when the largest value is 0.
  std::vector<int32_t> BarHeights(int32_t AHeight) const;
  void AddLines(TZRScreenVertexList &AList, int32_t &APos, const TZRDXRect &APanel,
                const D3DXVECTOR2 &AMul) override;
  void AdditionalDraw(TZRDirectX *ADirectX, TZRPelluxOSDInfo *AInfo, const TZRDXRect &APanel,
                      const D3DXVECTOR2 &AMul) override;
  void RenderTexts(TZRDirectX *ADirectX, TZRPelluxOSDInfo *AInfo, const TZRDXRect &APanel,
                   const D3DXVECTOR2 &AMul) override;
  // The box, its caption's glyphs and the bars drawn into their texture.
  double Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const override;

private:
  TZRDXRect FRect;
  std::string FCaption; // UTF-8
  std::vector<uint32_t> FValues;
  TRect FDisplayRect{};
};

class TOSDPicture : public TZRLayerObject {
public:
  TOSDPicture(TZRByteInputStream &AReader, TZRPelluxOSDLayer &ALayer);
  int32_t PictureID() const { return FID; }
  const ZRPtr<IZRImage> &Image() const { return FImage; }
  void AdditionalDraw(TZRDirectX *ADirectX, TZRPelluxOSDInfo *AInfo, const TZRDXRect &APanel,
                      const D3DXVECTOR2 &AMul) override;
  // Its place, filtered and blended (ZRLayerPicturePixelCost a pixel); the work of its texture: the picture
  // copied into a surface whole and stretched into a texture of its place's size. No picture, or a place no
  // texture is made for, costs its place only.
  double Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const override;
  int64_t PictureWork(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const override;

private:
  int32_t FID = 0;
  TZRDXRect FRect;
  uint8_t FAlpha = 0;
  ZRPtr<IZRImage> FImage;
};
