// The on-screen display a camera's analytics engine sends as "PelluxOSD" records: a tree of named layers, each
// a compact little-endian buffer of drawing records in source-frame units, a text and the pictures its
// records show. TZRPelluxOSDData reads the tree into nodes and a flat layer list (pre-order, keyed by node
// ID "Parent*Name*"); TZRPelluxOSDInfo draws the visible layers in four passes: every line of every layer in
// one line list, every triangle in one triangle list, then the direct drawing (arrows, texts, histograms,
// pictures; filled polygons onto one polygon paper painted at the end), then the texts inside the device's
// text sprite, closed by the joined layer texts in one box.
//
// A layer is parsed the first time it is drawn visible, through TZRByteInputStream, which never reads past
// its block: a record that runs out raises "Read out of bound", and the layer keeps the records read before.
// The record classes themselves live in ZRPelluxOSDCommands.h. The reader, the layer and the passes are
// usable on their own (the embedded OSD of the second-generation records builds the same info).
//
// Limits that keep outside input from exhausting the device, each logged once per process: at most
// MaxOSDVertices vertices per draw call, MaxOSDNodeDepth levels of "Cdn", font heights 1..MaxOSDFontHeight
// and textures up to MaxOSDTextureSize pixels a side. A layer whose width ("Dx") or computed height is 0 has
// no scale and draws nothing; it is not parsed either.
//
// One frame's layers draw from one budget (TZRLayerBudget, as the custom layers of the classic records do):
// records in tree pre-order, each taking one command, the pixels it covers on the panel and the work of its
// picture, up to the first that does not fit. Nothing after it is drawn, and a layer reached after the budget
// is spent is not parsed, so a tree of any number of layers costs a frame what the panel can show. The box of
// the layer texts joins no more of them than its room can show.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analytics/ZRFontCache.h"
#include "analytics/ZRMotionInfo.h"
#include "analytics/classic/ZRLayerBudget.h"
#include "analytics/second/ZRSharedTexturePools.h"
#include "lists/ZRList.h"
#include "lists/ZRMem.h"
#include "runtime/ZRExceptions.h"
#include "video/ZRImage.h"

class TZRVirtualPaper;
class TZRTexturePool;
class TZRPelluxOSDInfo;

constexpr int32_t MaxOSDVertices = 1000000;
constexpr int32_t MaxOSDNodeDepth = 64;
constexpr int32_t MaxOSDFontHeight = 512;
constexpr int32_t MaxOSDTextureSize = 4096;

// Rounded to the nearest integer, halves to even; values past the int range (huge scales) stop near its
// edges, and NaN gives the lower one.
int32_t OSDRound(double AValue);

// Writes AMessage to the debug output the first time AFlag is met in this process.
void LogOSDLimitOnce(std::atomic<bool> &AFlag, const char *AMessage);

// ---- The bounded reader -------------------------------------------------------------------------------------

class EZROSDReadError : public ZRException {
public:
  using ZRException::ZRException;
  const char *ClassName() const noexcept override { return "EZROSDReadError"; }
};

// Little-endian reads over a block it does not own. Every read first checks that it fits; one that does not
// raises EZROSDReadError("Read out of bound") and reads nothing.
class TZRByteInputStream {
public:
  TZRByteInputStream(const void *AStart, uint32_t ASize);
  // The position has reached the end of the block (EOF is the C library's macro, hence the spelling).
  bool Eof() const { return FPosition >= FSize; }
  uint32_t GetSize() const { return FSize; }
  uint32_t GetPosition() const { return FPosition; }
  uint8_t ReadByte();
  uint16_t ReadWord();
  int32_t ReadInteger();
  uint32_t ReadCardinal();
  void ReadBytes(void *ATarget, uint32_t ACount);
  void SkipBytes(uint32_t ACount);

private:
  void Need(uint32_t ACount) const;

  const uint8_t *FStart;
  uint32_t FSize;
  uint32_t FPosition = 0;
};

// ---- Record objects -------------------------------------------------------------------------------------------

// One parsed drawing record. A line appends two vertices at AListPos, a triangle three; each pass gets the
// panel rectangle and the layer's scale (panel pixels per layer unit on each axis).
class TZRLayerObject {
public:
  virtual ~TZRLayerObject() = default;
  int32_t CommandType() const { return FCommandType; }
  void SetCommandType(int32_t AType) { FCommandType = AType; }

  virtual int32_t GetLineCount() const { return 0; }
  virtual int32_t GetPolygonCount() const { return 0; }
  virtual void AddLines(TZRScreenVertexList &, int32_t &, const TZRDXRect &, const D3DXVECTOR2 &) {}
  virtual void AddPolygons(TZRScreenVertexList &, int32_t &, const TZRDXRect &, const D3DXVECTOR2 &) {}
  virtual void AdditionalDraw(TZRDirectX *, TZRPelluxOSDInfo *, const TZRDXRect &, const D3DXVECTOR2 &) {}
  virtual void RenderTexts(TZRDirectX *, TZRPelluxOSDInfo *, const TZRDXRect &, const D3DXVECTOR2 &) {}
  // What drawing the record takes of the frame's budget: the pixels it covers on the panel at most (at least
  // 1; each record says its own), and the work of the picture it turns into a texture (LayerPictureWork; 0 for
  // none).
  virtual double Coverage(const TZRDXRect &APanel, const D3DXVECTOR2 &AMul) const = 0;
  virtual int64_t PictureWork(const TZRDXRect &, const D3DXVECTOR2 &) const { return 0; }

private:
  int32_t FCommandType = 0;
};

// ---- Layers ----------------------------------------------------------------------------------------------------

class TZRPelluxOSDLayer {
public:
  class TPictureItem {
  public:
    TPictureItem(int32_t AID, const ZRPtr<IZRData> &AImageData) : FID(AID), FImageData(AImageData) {}
    int32_t GetID() const { return FID; }
    // Decoded from "RawData" on first request and kept; an undecodable picture gives nil.
    ZRPtr<IZRImage> GetImage();

  private:
    int32_t FID;
    ZRPtr<IZRImage> FImage;
    ZRPtr<IZRData> FImageData;
    bool FDecoded = false;
  };

  // APictures: the "Pics" node (one item per picture), possibly nil.
  TZRPelluxOSDLayer(const std::string &AName, const std::string &AID, bool APublic, int32_t AFrameSizeX,
                    const ZRPtr<IZRMem> &ACommands, const ZRPtr<IZRData> &APictures);
  ~TZRPelluxOSDLayer();

  const std::string &ID() const { return FID; }
  const std::string &Name() const { return FName; }
  const std::string &Text() const { return FText; }
  // "Str" with CR LF line breaks: the text a visible layer shows, parsed or not.
  const std::string &TextData() const { return FTextData; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool AValue) { FVisible = AValue; }
  bool Public() const { return FPublic; }
  bool Parsed() const { return FParsed; }
  int32_t LineCount() const { return FLineCount; }
  int32_t PolygonCount() const { return FPolygonCount; }
  int32_t FrameSizeX() const { return FFrameSizeX; }
  int32_t FrameSizeY() const { return FFrameSizeY; }
  int32_t ObjectCount() const { return int32_t(FLayerObjects.size()); }
  TZRLayerObject *Object(int32_t AIndex) const { return FLayerObjects.at(size_t(AIndex)).get(); }

  // "Str" with every LF turned into CR LF.
  void SetTextData(const std::string &AData);
  // The frame height from the width and the image aspect (width over height).
  void SetImageAspect(double AAspect);
  // Reads the records once; a record that runs out is written to the debug output and ends the parse (the
  // records before it stay). A parse that fails to allocate keeps nothing and raises: the next one runs again.
  void Parse();
  // Appends a record object of type AType after the others, counting its lines and triangles.
  void AddObject(std::unique_ptr<TZRLayerObject> AObject, int32_t AType);
  // The picture of the first item with that Id, decoded on first use; nil when there is none.
  ZRPtr<IZRImage> GetImageItemByID(int32_t AID);
  // The layer has a usable scale on APanel: positive frame sizes and a finite multiplier.
  bool HasScale(const TZRDXRect &APanel) const;
  D3DXVECTOR2 Multiplier(const TZRDXRect &APanel) const;

  // The records the passes draw: the first DrawnCount of them, all until TakeBudget or DrawNothing limits
  // them. TakeBudget takes ABudget for the records in order (each one command, its Coverage and its
  // PictureWork) up to the first that does not fit, and those before it are drawn; answers how many.
  int32_t TakeBudget(TZRLayerBudget &ABudget, const TZRDXRect &APanel);
  void DrawNothing();
  int32_t DrawnCount() const { return std::min(FDrawLimit, ObjectCount()); }
  // The lines and triangles of the records drawn.
  int32_t DrawnLineCount() const { return FDrawLimit >= ObjectCount() ? FLineCount : FDrawnLines; }
  int32_t DrawnPolygonCount() const { return FDrawLimit >= ObjectCount() ? FPolygonCount : FDrawnPolygons; }

  void AddLines(TZRScreenVertexList &ALineList, int32_t &AListPos, const TZRDXRect &APanel);
  void AddPolygons(TZRScreenVertexList &ALineList, int32_t &AListPos, const TZRDXRect &APanel);
  void AdditionalDraw(TZRDirectX *ADirectX, TZRPelluxOSDInfo *AOSDInfo, const TZRDXRect &APanel);
  void RenderTexts(TZRDirectX *ADirectX, TZRPelluxOSDInfo *AOSDInfo, const TZRDXRect &APanel);

private:
  std::string FID;
  std::string FName;
  std::string FText;
  bool FParsed = false;
  bool FPublic;
  bool FVisible = false;
  std::string FTextData;
  std::vector<std::unique_ptr<TPictureItem>> FPictures;
  int32_t FLineCount = 0;
  int32_t FFrameSizeX;
  int32_t FFrameSizeY = -1;
  int32_t FPolygonCount = 0;
  std::vector<std::unique_ptr<TZRLayerObject>> FLayerObjects;
  ZRPtr<IZRMem> FCommandBuffer;
  int32_t FDrawLimit = INT32_MAX;
  int32_t FDrawnLines = 0;
  int32_t FDrawnPolygons = 0;
};

// Layer ID to layer, in tree pre-order; owning.
using TZRPelluxOSDLayerList = std::vector<std::unique_ptr<TZRPelluxOSDLayer>>;

// ---- Nodes -----------------------------------------------------------------------------------------------------

class TZRPelluxOSDNode {
public:
  // From a record node: the node, its layer (appended to ALayerList) and its children, at most
  // MaxOSDNodeDepth levels deep (ADepth counts from 1 at the root).
  TZRPelluxOSDNode(const ZRPtr<IZRData> &AData, const std::string *AParentID, TZRPelluxOSDLayerList &ALayerList,
                   int32_t ADepth = 1);
  // A settings node, without children.
  TZRPelluxOSDNode(const std::string &AID, const std::string &AName, bool APublic);
  explicit TZRPelluxOSDNode(const ZRPtr<IZRData> &AData);

  const std::string &ID() const { return FID; }
  const std::string &Name() const { return FName; }
  bool Public() const { return FPublic; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool AValue) { FVisible = AValue; }
  int32_t ChildCount() const { return int32_t(FChildren.size()); }
  TZRPelluxOSDNode *GetChildByIndex(int32_t AIndex) const { return FChildren.at(size_t(AIndex)).get(); }

  ZRPtr<IZRData> SaveToZRData() const;
  void LoadFromZRData(const ZRPtr<IZRData> &AData);

private:
  std::string FID;
  std::string FName;
  bool FPublic = true;
  bool FVisible = false;
  std::vector<std::unique_ptr<TZRPelluxOSDNode>> FChildren;
};

// Settings nodes by ID, as the layer settings hand them to SetLayerStates; first match wins.
using TZRPelluxOSDNodeList = std::vector<std::pair<std::string, TZRPelluxOSDNode *>>;

// ---- Data and info ---------------------------------------------------------------------------------------------

class TZRPelluxOSDData : public TZRMotionInfoData {
public:
  // AData: the record's "Data" node; nil gives no nodes and no layers.
  explicit TZRPelluxOSDData(const ZRPtr<IZRData> &AData);
  std::string GetMotionDetectorClassName() const override { return "PelluxOSD"; }
  TZRPelluxOSDNode *Nodes() const { return FNodes.get(); }
  TZRPelluxOSDLayerList &LayerList() { return FLayerList; }
  int32_t LayerCount() const { return int32_t(FLayerList.size()); }
  TZRPelluxOSDLayer *GetLayerByIndex(int32_t AIndex) const { return FLayerList.at(size_t(AIndex)).get(); }

private:
  TZRPelluxOSDLayerList FLayerList;
  std::unique_ptr<TZRPelluxOSDNode> FNodes;
};

class IZRPelluxOSD : public virtual IZRMotionInfo {
public:
  static constexpr TGUID IID = TGUID::Parse("{6C1E3F0B-2A55-4E0F-9D3B-8E4F7A1C5B92}");
  virtual TZRPelluxOSDNode *GetOSDNodes() = 0;
  virtual TZRPelluxOSDLayerList &GetLayerList() = 0;
  virtual void SetLayerStates(const TZRPelluxOSDNodeList &ANodes) = 0;
};

class TZRPelluxOSDInfo : public TZRMotionInfo, public virtual IZRPelluxOSD {
public:
  ZR_INTERFACE_TABLE(TZRMotionInfo, IZRPelluxOSD)
  static const TZRMotionInfoClass Class;

  TZRPelluxOSDInfo(const TZRMotionInfoClass &AClass, const ZRPtr<IZRData> &AData,
                   const ZRPtr<IInterface> &ASourceVideoFrame);

  TZRPelluxOSDData &Data() { return *FData; }
  TZRVirtualPaper *GetPolygonPaper() const { return FPolygonPaper; }
  // The shared "PelluxOSD" pool, looked up by name at each use; the info counts as one of its users, so no
  // detector of another instance frees it while this info lives. Nil without a resource manager.
  TZRTexturePool *GetTexturePool() const;
  // The font of that height (clamped to 1..MaxOSDFontHeight) from the info's font cache, made on first
  // request; -1 when none (the frame has made its fonts already, or it cannot be made).
  int32_t GetFontBySize(TZRDirectX *ADirectX, int32_t ASize);
  // The cache the texts take their fonts from: the display detector's, which outlives the frames (set before
  // and cleared after each draw), or, without one, the info's own.
  void SetFontCache(TZRFontCache *ACache) { FSharedFonts = ACache; }
  TZRFontCache &Fonts() { return FSharedFonts ? *FSharedFonts : FOwnFonts; }

  // ---- IZRPelluxOSD
  TZRPelluxOSDNode *GetOSDNodes() override { return FData->Nodes(); }
  TZRPelluxOSDLayerList &GetLayerList() override { return FData->LayerList(); }
  void SetLayerStates(const TZRPelluxOSDNodeList &ANodes) override;
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) override;

protected:
  ~TZRPelluxOSDInfo() override;

private:
  void DrawBatched(TZRDirectX *ADirectX, D3DPRIMITIVETYPE AType, int32_t AVerticesPer, int64_t ACount,
                   const TZRDXRect &APanel, bool ALines);
  void DrawLayerTexts(TZRDirectX *ADirectX, const TZRDXRect &APanel);

  std::unique_ptr<TZRPelluxOSDData> FData;
  TZRFontCache FOwnFonts;
  TZRFontCache *FSharedFonts = nullptr;
  TZRVirtualPaper *FPolygonPaper = nullptr;
  TZRTexturePoolUse FPoolUse{"PelluxOSD"};
};
