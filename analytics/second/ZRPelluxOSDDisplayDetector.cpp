// The layer settings of an OSD stream and the detector that draws it.
#include "analytics/second/ZRPelluxOSDDisplayDetector.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

// ---- Node store -------------------------------------------------------------------------------------------------

bool TZRPelluxOSDNodeStore::Contains(const std::string &AID) const { return FIndex.count(AID) != 0; }

TZRPelluxOSDNode *TZRPelluxOSDNodeStore::Find(const std::string &AID) const {
  const auto at = FIndex.find(AID);
  return at == FIndex.end() ? nullptr : FNodes[at->second].second.get();
}

void TZRPelluxOSDNodeStore::Add(std::unique_ptr<TZRPelluxOSDNode> ANode) {
  std::string id = ANode->ID();
  // The index first; a node that cannot then be listed takes its entry out again (a list that cannot grow is
  // left as it was).
  const auto [at, added] = FIndex.emplace(id, FNodes.size());
  try {
    FNodes.emplace_back(std::move(id), std::move(ANode));
  } catch (...) {
    if (added) FIndex.erase(at);
    throw;
  }
}

void TZRPelluxOSDNodeStore::Exchange(TNodes &ANodes) {
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < ANodes.size(); ++i) index.emplace(ANodes[i].first, i);
  FNodes.swap(ANodes);
  FIndex.swap(index);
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
    // The dialog flips visible flags under the same lock. The frame's layers are handed their own nodes only:
    // the store keeps every layer the stream has shown.
    std::lock_guard g(*settings->Nodes());
    TZRPelluxOSDNodeList nodes;
    nodes.reserve(osd->GetLayerList().size());
    for (const auto &layer : osd->GetLayerList())
      if (TZRPelluxOSDNode *node = settings->Nodes()->Find(layer->ID())) nodes.emplace_back(layer->ID(), node);
    osd->SetLayerStates(nodes);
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
