// The OSD layer tree, the bounded reader, the layer parse and the drawing passes of the OSD info.
#include "analytics/second/ZRPelluxOSDInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "analytics/second/ZRPelluxOSDCommands.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRDisplayUtils.h"
#include "overlay/ZRPaintPaper.h"
#include "runtime/ZRSysUtils.h"
#include "runtime/ZRSysUtilsEnv.h"

namespace {

const char *const kOSDClassName = "PelluxOSD";
const char *const kReadOutOfBound = "Read out of bound";
constexpr uint32_t kTextBoxFill = 0xA0202020;
constexpr uint32_t kTextBoxBorder = 0xFF606060;
constexpr uint32_t kTextColor = 0xFFFFFFFF;
constexpr uint32_t kFormatWordBreak = 0x10; // DT_WORDBREAK
constexpr int32_t kTextInset = 4;
constexpr int32_t kTextBoxGrow = 2;
// The font of the layer texts' box: bold Arial 15, a glyph-cache font with a first cache of 512 texels a side,
// or the plain font of that face.
constexpr TZRFontKey kLayerTextFont{.Height = 15,
                                    .Weight = 700,
                                    .MipLevels = 0,
                                    .OutputPrecision = 5,
                                    .Quality = 2,
                                    .PitchAndFamily = 1,
                                    .Fast = true,
                                    .InitialCacheSize = ifc512};
constexpr TZRFontKey kLayerTextPlainFont{
    .Height = 15, .Weight = 700, .MipLevels = 1, .OutputPrecision = 5, .Quality = 2, .PitchAndFamily = 1};

const char *const kBudgetSpentLine = "OSD: a frame's drawing budget is spent; the rest of its layers is not drawn";

std::atomic<bool> GVertexLimitLogged{false};
std::atomic<bool> GDepthLimitLogged{false};
std::atomic<bool> GFontLimitLogged{false};

TRect WholePixels(const TZRDXRect &ARect) {
  return TRect{OSDRound(ARect.FLeft), OSDRound(ARect.FTop), OSDRound(ARect.FRight), OSDRound(ARect.FBottom)};
}

bool Finite(const TZRDXRect &ARect) {
  return std::isfinite(ARect.FLeft) && std::isfinite(ARect.FTop) && std::isfinite(ARect.FRight) &&
         std::isfinite(ARect.FBottom);
}

} // namespace

int32_t OSDRound(double AValue) {
  if (!(AValue > -2e9)) return AValue > 0 ? 2000000000 : -2000000000;
  if (AValue > 2e9) return 2000000000;
  return int32_t(std::nearbyint(AValue));
}

void LogOSDLimitOnce(std::atomic<bool> &AFlag, const char *AMessage) {
  if (!AFlag.exchange(true)) DebugWrite(AMessage);
}

// ---- TZRByteInputStream ---------------------------------------------------------------------------------------

TZRByteInputStream::TZRByteInputStream(const void *AStart, uint32_t ASize)
    : FStart(static_cast<const uint8_t *>(AStart)), FSize(AStart ? ASize : 0) {}

void TZRByteInputStream::Need(uint32_t ACount) const {
  if (uint64_t(FPosition) + ACount > FSize) throw EZROSDReadError(kReadOutOfBound);
}

uint8_t TZRByteInputStream::ReadByte() {
  Need(1);
  return FStart[FPosition++];
}

uint16_t TZRByteInputStream::ReadWord() {
  Need(2);
  const uint16_t v = uint16_t(FStart[FPosition] | FStart[FPosition + 1] << 8);
  FPosition += 2;
  return v;
}

uint32_t TZRByteInputStream::ReadCardinal() {
  Need(4);
  const uint8_t *p = FStart + FPosition;
  const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  FPosition += 4;
  return v;
}

int32_t TZRByteInputStream::ReadInteger() {
  return int32_t(ReadCardinal());
}

void TZRByteInputStream::ReadBytes(void *ATarget, uint32_t ACount) {
  Need(ACount);
  if (ACount > 0) std::memcpy(ATarget, FStart + FPosition, ACount);
  FPosition += ACount;
}

void TZRByteInputStream::SkipBytes(uint32_t ACount) {
  Need(ACount);
  FPosition += ACount;
}

// ---- TZRPelluxOSDLayer ----------------------------------------------------------------------------------------

ZRPtr<IZRImage> TZRPelluxOSDLayer::TPictureItem::GetImage() {
  if (!FDecoded) {
    FDecoded = true;
    ZRPtr<IZRMem> raw = FImageData ? FImageData->ReadZRMem("RawData") : nullptr;
    // An undecodable picture is an empty one: the records that show it draw nothing.
    try {
      if (raw && raw->GetSize() > 0) FImage = CreateImageFromZRMem(raw);
    } catch (const std::exception &) {
      FImage = nullptr;
    }
  }
  return FImage;
}

TZRPelluxOSDLayer::TZRPelluxOSDLayer(const std::string &AName, const std::string &AID, bool APublic,
                                     int32_t AFrameSizeX, const ZRPtr<IZRMem> &ACommands,
                                     const ZRPtr<IZRData> &APictures)
    : FID(AID), FName(AName), FPublic(APublic), FFrameSizeX(AFrameSizeX), FCommandBuffer(ACommands) {
  if (!APictures) return;
  for (const ZRPtr<IZRData> &item : APictures->ReadZRDatas()) {
    if (item) FPictures.push_back(std::make_unique<TPictureItem>(item->ReadInteger("Id", 0), item));
  }
}

TZRPelluxOSDLayer::~TZRPelluxOSDLayer() = default;

void TZRPelluxOSDLayer::SetTextData(const std::string &AData) {
  FTextData.clear();
  FTextData.reserve(AData.size());
  for (char c : AData) {
    if (c == '\n') FTextData += '\r';
    FTextData += c;
  }
}

void TZRPelluxOSDLayer::SetImageAspect(double AAspect) {
  const double y = FFrameSizeX / AAspect;
  FFrameSizeY = std::isfinite(y) && std::fabs(y) < 2e9 ? OSDRound(y) : 0;
}

ZRPtr<IZRImage> TZRPelluxOSDLayer::GetImageItemByID(int32_t AID) {
  for (const auto &item : FPictures)
    if (item->GetID() == AID) return item->GetImage();
  return nullptr;
}

void TZRPelluxOSDLayer::Parse() {
  if (FParsed) return;
  // The records are read aside and taken over at the end: a parse that fails to allocate keeps nothing and
  // runs again at the next draw, while a record that runs out keeps the records read before it, as a parse.
  std::string text = FTextData;
  std::vector<std::unique_ptr<TZRLayerObject>> objects;
  int64_t lines = 0, polygons = 0;
  const void *start = FCommandBuffer ? FCommandBuffer->GetMemory() : nullptr;
  const int32_t size = FCommandBuffer ? FCommandBuffer->GetSize() : 0;
  TZRByteInputStream reader(start, size > 0 ? uint32_t(size) : 0);
  std::string error;
  try {
    while (!reader.Eof()) {
      const int32_t type = reader.ReadWord();
      const uint16_t length = type >= int32_t(TOSDRecordType::FirstWithLength) ? reader.ReadWord() : 0;
      std::unique_ptr<TZRLayerObject> object = CreateLayerObject(type, reader, *this);
      if (!object) {
        reader.SkipBytes(length);
        continue;
      }
      object->SetCommandType(type);
      lines += object->GetLineCount();
      polygons += object->GetPolygonCount();
      objects.push_back(std::move(object));
    }
  } catch (const Exception &e) {
    error = std::string("Error parsing OSD. Msg: ") + e.what();
  }
  FText.swap(text);
  FLayerObjects.swap(objects);
  FLineCount = int32_t(std::min<int64_t>(lines, INT32_MAX));
  FPolygonCount = int32_t(std::min<int64_t>(polygons, INT32_MAX));
  FParsed = true;
  if (error.empty()) return;
  try {
    DebugWrite(error);
  } catch (...) {
    // The parse is done; a line that cannot be written is not its failure.
  }
}

void TZRPelluxOSDLayer::AddObject(std::unique_ptr<TZRLayerObject> AObject, int32_t AType) {
  AObject->SetCommandType(AType);
  const int32_t lines = AObject->GetLineCount(), polygons = AObject->GetPolygonCount();
  // Counted once it is in the list: the passes write as many vertices as the counts promise.
  FLayerObjects.push_back(std::move(AObject));
  FLineCount += lines;
  FPolygonCount += polygons;
}

bool TZRPelluxOSDLayer::HasScale(const TZRDXRect &APanel) const {
  if (FFrameSizeX <= 0 || FFrameSizeY <= 0 || !Finite(APanel)) return false;
  const D3DXVECTOR2 m = Multiplier(APanel);
  return std::isfinite(m.x) && std::isfinite(m.y);
}

D3DXVECTOR2 TZRPelluxOSDLayer::Multiplier(const TZRDXRect &APanel) const {
  return D3DXVECTOR2((APanel.FRight - APanel.FLeft) / float(FFrameSizeX),
                     (APanel.FBottom - APanel.FTop) / float(FFrameSizeY));
}

int32_t TZRPelluxOSDLayer::TakeBudget(TZRLayerBudget &ABudget, const TZRDXRect &APanel) {
  int32_t n = 0;
  int64_t lines = 0, polygons = 0;
  if (HasScale(APanel)) {
    const D3DXVECTOR2 m = Multiplier(APanel);
    for (const auto &o : FLayerObjects) {
      if (!ABudget.TakeCommand() || !ABudget.TakeArea(o->Coverage(APanel, m))) break;
      const int64_t work = o->PictureWork(APanel, m);
      if (work > 0 && !ABudget.TakePicture(work)) break;
      ++n;
      lines += o->GetLineCount();
      polygons += o->GetPolygonCount();
    }
  }
  FDrawLimit = n;
  FDrawnLines = int32_t(std::min<int64_t>(lines, INT32_MAX));
  FDrawnPolygons = int32_t(std::min<int64_t>(polygons, INT32_MAX));
  return n;
}

void TZRPelluxOSDLayer::DrawNothing() {
  FDrawLimit = 0;
  FDrawnLines = FDrawnPolygons = 0;
}

void TZRPelluxOSDLayer::AddLines(TZRScreenVertexList &ALineList, int32_t &AListPos, const TZRDXRect &APanel) {
  if (!HasScale(APanel)) return;
  const D3DXVECTOR2 m = Multiplier(APanel);
  for (int32_t i = 0, n = DrawnCount(); i < n; ++i) FLayerObjects[size_t(i)]->AddLines(ALineList, AListPos, APanel, m);
}

void TZRPelluxOSDLayer::AddPolygons(TZRScreenVertexList &ALineList, int32_t &AListPos, const TZRDXRect &APanel) {
  if (!HasScale(APanel)) return;
  const D3DXVECTOR2 m = Multiplier(APanel);
  for (int32_t i = 0, n = DrawnCount(); i < n; ++i) FLayerObjects[size_t(i)]->AddPolygons(ALineList, AListPos, APanel, m);
}

void TZRPelluxOSDLayer::AdditionalDraw(TZRDirectX *ADirectX, TZRPelluxOSDInfo *AOSDInfo, const TZRDXRect &APanel) {
  if (!HasScale(APanel)) return;
  const D3DXVECTOR2 m = Multiplier(APanel);
  for (int32_t i = 0, n = DrawnCount(); i < n; ++i) FLayerObjects[size_t(i)]->AdditionalDraw(ADirectX, AOSDInfo, APanel, m);
}

void TZRPelluxOSDLayer::RenderTexts(TZRDirectX *ADirectX, TZRPelluxOSDInfo *AOSDInfo, const TZRDXRect &APanel) {
  if (!HasScale(APanel)) return;
  const D3DXVECTOR2 m = Multiplier(APanel);
  for (int32_t i = 0, n = DrawnCount(); i < n; ++i) FLayerObjects[size_t(i)]->RenderTexts(ADirectX, AOSDInfo, APanel, m);
}

// ---- TZRPelluxOSDNode -----------------------------------------------------------------------------------------

TZRPelluxOSDNode::TZRPelluxOSDNode(const ZRPtr<IZRData> &AData, const std::string *AParentID,
                                   TZRPelluxOSDLayerList &ALayerList, int32_t ADepth) {
  FName = AData->ReadString("Name", "");
  FID = (AParentID ? *AParentID : std::string()) + FName + "*";
  const ZRPtr<IZRData> d = AData->ReadZRData("D");
  FPublic = d->ReadBoolean("Public", true);
  auto layer = std::make_unique<TZRPelluxOSDLayer>(FName, FID, FPublic, d->ReadInteger("Dx", 0),
                                                   d->ReadZRMem("Buf"), d->ReadZRData("Pics"));
  layer->SetTextData(d->ReadString("Str", ""));
  ALayerList.push_back(std::move(layer));
  const ZRPtr<IZRData> children = AData->ReadZRData("Cdn");
  if (!children || children->GetCount() == 0) return;
  // Outside input decides the depth; past the limit the subtree is left out rather than recursed into.
  if (ADepth >= MaxOSDNodeDepth) {
    LogOSDLimitOnce(GDepthLimitLogged, "OSD: layers nested deeper than 64 levels left out");
    return;
  }
  for (const ZRPtr<IZRData> &child : children->ReadZRDatas()) {
    if (child) FChildren.push_back(std::make_unique<TZRPelluxOSDNode>(child, &FID, ALayerList, ADepth + 1));
  }
}

TZRPelluxOSDNode::TZRPelluxOSDNode(const std::string &AID, const std::string &AName, bool APublic)
    : FID(AID), FName(AName), FPublic(APublic) {}

TZRPelluxOSDNode::TZRPelluxOSDNode(const ZRPtr<IZRData> &AData) {
  LoadFromZRData(AData);
}

ZRPtr<IZRData> TZRPelluxOSDNode::SaveToZRData() const {
  ZRPtr<IZRData> node = NewZRData();
  node->WriteString("ID", FID);
  node->WriteString("Name", FName);
  node->WriteBoolean("Public", FPublic);
  node->WriteBoolean("Visible", FVisible);
  return node;
}

void TZRPelluxOSDNode::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  if (!AData) return;
  FID = AData->ReadString("ID", "");
  FName = AData->ReadString("Name", "");
  FPublic = AData->ReadBoolean("Public", false);
  FVisible = AData->ReadBoolean("Visible", false);
}

// ---- TZRPelluxOSDData -----------------------------------------------------------------------------------------

TZRPelluxOSDData::TZRPelluxOSDData(const ZRPtr<IZRData> &AData) {
  if (AData) FNodes = std::make_unique<TZRPelluxOSDNode>(AData->ReadZRData("FrameInfo")->ReadZRData("Osd"), nullptr,
                                                         FLayerList);
}

// ---- TZRPelluxOSDInfo -----------------------------------------------------------------------------------------

const TZRMotionInfoClass TZRPelluxOSDInfo::Class{
    .MotionInfoClassName = kOSDClassName,
    .ClassName = "TZRPelluxOSDInfo",
    .InterfaceID = IZRPelluxOSD::IID,
    .Create = &ConstructMotionInfo<TZRPelluxOSDInfo>,
    .SupportRotation = true,
};

TZRPelluxOSDInfo::TZRPelluxOSDInfo(const TZRMotionInfoClass &AClass, const ZRPtr<IZRData> &AData,
                                   const ZRPtr<IInterface> &ASourceVideoFrame)
    : TZRMotionInfo(AClass, AData, ASourceVideoFrame),
      FData(std::make_unique<TZRPelluxOSDData>(AData ? AData->ReadZRData("Data") : nullptr)) {}

TZRPelluxOSDInfo::~TZRPelluxOSDInfo() = default;

TZRTexturePool *TZRPelluxOSDInfo::GetTexturePool() const {
  return FPoolUse.Pool();
}

int32_t TZRPelluxOSDInfo::GetFontBySize(TZRDirectX *ADirectX, int32_t ASize) {
  if (ASize < 1 || ASize > MaxOSDFontHeight) {
    LogOSDLimitOnce(GFontLimitLogged, "OSD: font height outside 1..512 clamped");
    ASize = std::clamp(ASize, 1, MaxOSDFontHeight);
  }
  return Fonts().Font(ADirectX, TZRFontKey{.Height = ASize,
                                            .Weight = 400,
                                            .MipLevels = 1,
                                            .OutputPrecision = 7,
                                            .Quality = 3,
                                            .PitchAndFamily = 1});
}

void TZRPelluxOSDInfo::SetLayerStates(const TZRPelluxOSDNodeList &ANodes) {
  // The first node of each ID, found by its ID rather than by a walk of the list for every layer (a frame may
  // bring many layers). Made before any layer changes.
  std::unordered_map<std::string_view, const TZRPelluxOSDNode *> first;
  first.reserve(ANodes.size());
  for (const auto &[id, node] : ANodes)
    if (node) first.emplace(id, node);
  for (const auto &layer : FData->LayerList()) {
    const auto at = first.find(layer->ID());
    if (at != first.end()) layer->SetVisible(at->second->Visible());
  }
}

void TZRPelluxOSDInfo::DrawBatched(TZRDirectX *ADirectX, D3DPRIMITIVETYPE AType, int32_t AVerticesPer,
                                   int64_t ACount, const TZRDXRect &APanel, bool ALines) {
  if (ACount <= 0) return;
  int64_t vertices = ACount * AVerticesPer;
  if (vertices > MaxOSDVertices) {
    LogOSDLimitOnce(GVertexLimitLogged, "OSD: more than 1000000 vertices in one draw; the rest left out");
    vertices = MaxOSDVertices - MaxOSDVertices % AVerticesPer;
  }
  TZRScreenVertexList list(static_cast<size_t>(vertices));
  int32_t pos = 0;
  for (const auto &layer : FData->LayerList()) {
    if (!layer->Visible()) continue;
    if (ALines)
      layer->AddLines(list, pos, APanel);
    else
      layer->AddPolygons(list, pos, APanel);
  }
  // Only what the records wrote goes to the device (a layer without scale writes nothing).
  const int32_t primitives = pos / AVerticesPer;
  if (primitives > 0 && ADirectX->D3DDevice())
    ADirectX->D3DDevice()->DrawPrimitiveUP(AType, UINT(primitives), list.data(), sizeof(TZRScreenVertex));
}

void TZRPelluxOSDInfo::DrawLayerTexts(TZRDirectX *ADirectX, const TZRDXRect &APanel) {
  TRect area = WholePixels(APanel);
  area.left += kTextInset;
  area.top += kTextInset;
  // The box shows no more rows than the panel holds below its inset, so no more layer texts are joined than
  // fill those rows (the drawing cuts the joined text to them again).
  // A panel may span more pixels than an Integer counts (its corners are rounded to +-2e9 each).
  auto span = [](int32_t AFrom, int32_t ATo) {
    return int32_t(std::clamp<int64_t>(int64_t(ATo) - AFrom, INT32_MIN, INT32_MAX));
  };
  const TZRTextRoom room = ZRTextRoomOf(span(area.left, area.right), span(area.top, area.bottom),
                                        kLayerTextFont.Height, kFormatWordBreak);
  const int64_t most = room.Width * room.Rows;
  std::string text;
  int64_t rows = 0, characters = 0;
  for (const auto &layer : FData->LayerList()) {
    if (!layer->Visible()) continue;
    // The text a visible layer shows is its "Str", whether the budget let it be parsed or not.
    const std::string &own = layer->TextData();
    const std::string_view taken = CutTextToCharacters(own, size_t(most) + 1);
    text += taken;
    text += "\r\n";
    rows += 1 + std::count(taken.begin(), taken.end(), '\n');
    characters += 2 + std::count_if(taken.begin(), taken.end(), [](char AC) { return (uint8_t(AC) & 0xC0) != 0x80; });
    if (rows > room.Rows || characters > most + 2) break;
  }
  if (text.size() >= 2) text.resize(text.size() - 2);
  if (text.empty() || !DirectXResourceMgr) return;
  // The box's font is one fixed font, kept with the record fonts: the info is made anew for every frame, and a
  // glyph-cache font made per frame costs more than the texts it draws.
  int32_t font = Fonts().FixedFont(ADirectX, kLayerTextFont);
  // Where no glyph-cache font can be made, the same face as a plain font still shows the layer texts.
  if (font == -1) font = Fonts().FixedFont(ADirectX, kLayerTextPlainFont);
  ADirectX->SetWriteFont(font);
  TZRDXRect box = ADirectX->GetTextRect(text, TZRDXRect(area), kFormatWordBreak);
  box.SetRight(box.FRight + kTextBoxGrow);
  box.SetBottom(box.FBottom + kTextBoxGrow);
  ADirectX->SetTexture(-1);
  ADirectX->RenderTexturedRect(box, kTextBoxFill);
  ADirectX->RenderRect(box, kTextBoxBorder, false);
  ADirectX->RenderTextColor(text, WholePixels(box), kFormatWordBreak, false, kTextColor, 0, 0, true,
                            ADirectX->TextSprite());
}

void TZRPelluxOSDInfo::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  if (!ADirectX || !ADirectX->D3DDevice()) return;
  Fonts().BeginFrame();
  const TZRDXRect panel = ARenderData.FPanel;
  int64_t lines = 0, triangles = 0;
  bool any = false;
  TZRLayerBudget budget(panel, kBudgetSpentLine);
  for (const auto &layer : FData->LayerList()) {
    layer->DrawNothing();
    if (!layer->Visible()) continue;
    any = true;
    // A layer that cannot draw costs nothing: no scale, or the frame's budget spent before it.
    if (budget.Spent()) continue;
    layer->SetImageAspect(ARenderData.GetImageAspect());
    if (!layer->HasScale(panel)) continue;
    layer->Parse();
    layer->TakeBudget(budget, panel);
    lines += layer->DrawnLineCount();
    triangles += layer->DrawnPolygonCount();
  }
  if (!any) return;

  IDirect3DDevice9 *dev = ADirectX->D3DDevice();
  DWORD depth = D3DZB_FALSE;
  dev->GetRenderState(D3DRS_ZENABLE, &depth);
  struct TFinish {
    TZRPelluxOSDInfo *Info;
    TZRDirectX *DX;
    TZRDXRect Panel;
    DWORD Depth;
    ~TFinish() {
      // The text pass and the restore run also when an earlier pass raised.
      IDirect3DDevice9 *d = DX->D3DDevice();
      d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
      ID3DXSprite *sprite = DX->TextSprite();
      if (sprite) {
        sprite->Begin(D3DXSPRITE_ALPHABLEND | D3DXSPRITE_SORT_TEXTURE);
        sprite->SetTransform(&DX->IdMatrix());
      }
      try {
        for (const auto &layer : Info->FData->LayerList())
          if (layer->Visible()) layer->RenderTexts(DX, Info, Panel);
        Info->DrawLayerTexts(DX, Panel);
      } catch (const std::exception &e) {
        DebugWrite(std::string("Error drawing OSD texts. Msg: ") + e.what());
      }
      if (sprite) sprite->End();
      d->SetRenderState(D3DRS_ZENABLE, Depth);
      DX->SetWriteFont(DX->DefaultFont());
    }
  } finish{this, ADirectX, panel, depth};

  ADirectX->SetTexture(-1);
  dev->SetFVF(ZRScreenVertexFVF);
  dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  // Blending with its factors: a device just made or reset blends ONE/ZERO, which would draw the half-alpha
  // boxes and pictures of the first frame opaque.
  ADirectX->SetAlphaBlend(true);
  DrawBatched(ADirectX, D3DPT_LINELIST, 2, lines, panel, true);
  DrawBatched(ADirectX, D3DPT_TRIANGLELIST, 3, triangles, panel, false);

  TZRVirtualPaper paper(ADirectX->Owner(), WholePixels(panel), pmPolygon, false);
  FPolygonPaper = &paper;
  struct TPaperEnd {
    TZRVirtualPaper *&Ref;
    ~TPaperEnd() { Ref = nullptr; }
  } paperEnd{FPolygonPaper};
  try {
    for (const auto &layer : FData->LayerList())
      if (layer->Visible()) layer->AdditionalDraw(ADirectX, this, panel);
  } catch (...) {
    // The filled polygons added before the failure still show; the failure goes on to the caller.
    paper.Paint(ADirectX, panel);
    throw;
  }
  paper.Paint(ADirectX, panel);
}
