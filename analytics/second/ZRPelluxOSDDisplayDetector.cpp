// The layer settings of an OSD stream and the detector that draws it.
#include "analytics/second/ZRPelluxOSDDisplayDetector.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

// ---- Node store -------------------------------------------------------------------------------------------------

bool TZRPelluxOSDNodeStore::Contains(const std::string &AID) const {
  return std::any_of(FNodes.begin(), FNodes.end(), [&](const auto &AEntry) { return AEntry.first == AID; });
}

void TZRPelluxOSDNodeStore::Add(std::unique_ptr<TZRPelluxOSDNode> ANode) {
  std::string id = ANode->ID();
  FNodes.emplace_back(std::move(id), std::move(ANode));
}

TZRPelluxOSDNodeList TZRPelluxOSDNodeStore::AsNodeList() const {
  TZRPelluxOSDNodeList list;
  list.reserve(FNodes.size());
  for (const auto &[id, node] : FNodes) list.emplace_back(id, node.get());
  return list;
}

// ---- Settings ---------------------------------------------------------------------------------------------------

TZRPelluxOSDDisplayDetectorSettings::TZRPelluxOSDDisplayDetectorSettings() : FNodes(new TZRPelluxOSDNodeStore) {}

ZRPtr<IZRData> TZRPelluxOSDDisplayDetectorSettings::SaveToZRData() {
  ZRPtr<IZRData> data = TZRBaseDisplayDetectorSettings::SaveToZRData();
  std::lock_guard g(*FNodes);
  ZRPtr<IZRData> nodes = NewZRData();
  for (int32_t i = 0; i < FNodes->Count(); ++i) nodes->AddZRData(FNodes->Node(i).SaveToZRData());
  data->WriteZRData("Nodes", nodes);
  return data;
}

void TZRPelluxOSDDisplayDetectorSettings::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  TZRPelluxOSDNodeStore::TNodes loaded;
  // Found without creating, so a tree without a node list stays as the caller gave it.
  const int32_t at = AData ? AData->IndexOf("Nodes") : -1;
  if (at >= 0 && AData->GetDataType(at) == dtZRData) {
    const ZRPtr<IZRData> nodes = AData->ReadZRData(at);
    std::unordered_set<std::string> ids;
    for (int32_t i = 0; i < nodes->GetCount(); ++i) {
      // Only node items are layers, and a layer has one node: the first of its ID wins, as the dialog and the
      // drawing find a layer's node by ID.
      if (nodes->GetDataType(i) != dtZRData) continue;
      auto node = std::make_unique<TZRPelluxOSDNode>(nodes->ReadZRData(i));
      if (!ids.insert(node->ID()).second) continue;
      std::string id = node->ID();
      loaded.emplace_back(std::move(id), std::move(node));
    }
  }
  std::lock_guard g(*FNodes);
  FNodes->Exchange(loaded);
}

void TZRPelluxOSDDisplayDetectorSettings::UpDateNodes(const TZRPelluxOSDLayerList &ALayerList) {
  std::lock_guard g(*FNodes);
  for (const auto &layer : ALayerList)
    if (!FNodes->Contains(layer->ID()))
      FNodes->Add(std::make_unique<TZRPelluxOSDNode>(layer->ID(), layer->Name(), layer->Public()));
}

// ---- Display detector -------------------------------------------------------------------------------------------

TZRPelluxOSDDisplayDetector::TZRPelluxOSDDisplayDetector(const TGUID &ADetectorID,
                                                         const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                                         int32_t ASourceSurface, TZRDirectX *ADirectX)
    : TZRBaseDisplayDetector(ADetectorID, AMotionInfo, ASourceSurface, ADirectX) {}

void TZRPelluxOSDDisplayDetector::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                       TZRBaseDisplayDetectorSettings *ASettings) {
  const ZRPtr<IZRPelluxOSD> osd = FMotionInfo.As<IZRPelluxOSD>();
  if (!osd || !ADirectX || !ADirectX->D3DDevice() || !ShowsAnything(ARenderData)) return;
  IDirect3DDevice9 *device = ADirectX->D3DDevice();
  D3DVIEWPORT9 previous{};
  device->GetViewport(&previous);
  const TZRDXRect &panel = ARenderData.FPanel;
  const double left = std::max<double>(panel.FLeft, previous.X);
  const double top = std::max<double>(panel.FTop, previous.Y);
  const double right = std::min<double>(panel.FRight, double(previous.X) + previous.Width);
  const double bottom = std::min<double>(panel.FBottom, double(previous.Y) + previous.Height);
  // A panel wholly outside the viewport leaves nothing to draw into.
  if (!(right > left) || !(bottom > top)) return;
  const D3DVIEWPORT9 clipped = ViewportFromRect(TRect{OSDRound(left), OSDRound(top), OSDRound(right), OSDRound(bottom)});
  device->SetViewport(&clipped);
  struct TRestore {
    IDirect3DDevice9 *Device;
    D3DVIEWPORT9 Viewport;
    ~TRestore() { Device->SetViewport(&Viewport); }
  } restore{device, previous};
  if (auto *settings = dynamic_cast<TZRPelluxOSDDisplayDetectorSettings *>(ASettings)) {
    settings->UpDateNodes(osd->GetLayerList());
    // The dialog flips visible flags under the same lock.
    std::lock_guard g(*settings->Nodes());
    osd->SetLayerStates(settings->Nodes()->AsNodeList());
  }
  // The frame's info draws its texts with the detector's fonts.
  TZRFontLoan loan(dynamic_cast<TZRPelluxOSDInfo *>(osd.Get()), &FFonts);
  osd->Draw(ADirectX, ARenderData);
}

void TZRPelluxOSDDisplayDetector::OnCollectOSDItems(const ZRPtr<IZRDisplayDropDownMenu> &AParent,
                                                    TZRInterfaceList &AItems,
                                                    TZRBaseDisplayDetectorSettings *ASettings) {
  TZRBaseDisplayDetector::OnCollectOSDItems(AParent, AItems, ASettings);
  std::shared_ptr<TZROSDShowLayersEvent> handler = FShowLayers;
  AItems.Add(ZRPtr<IInterface>(CreateSettingsCheckItem(
      SShowLayers, 0, ASettings, dcsNoChackable, [handler](const ZRPtr<IZRDisplayDropDownMenu> &AItem) {
        if (!*handler || !AItem) return;
        if (auto *settings = dynamic_cast<TZRPelluxOSDDisplayDetectorSettings *>(AItem->GetData()))
          (*handler)(settings);
      })));
}
