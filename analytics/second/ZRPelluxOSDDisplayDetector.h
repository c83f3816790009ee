// Which layers of an OSD stream a codec instance shows, and the detector that draws them. The settings keep a
// list of layer nodes (ID, name, public flag, visible flag) in the order the layers were first met or loaded;
// every layer met for the first time enters hidden, and nodes are never removed. The "OSD Layers" dialog
// edits the visible flags of that same list while frames go on rendering, so the list is a shared,
// reference-counted store with its own lock: the dialog keeps it alive while it is open, and both sides read
// and write it only under that lock.
//
// TZRPelluxOSDDisplayDetector draws a "PelluxOSD" info (or the OSD embedded in a second-generation record)
// inside the panel clipped to the device's viewport, after handing every layer the visible flag of its node.
// Its one menu item, "Show Layers", calls OnShowLayersWindows with the settings object; the codec instance
// opens the dialog there.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analytics/ZRDisplayDetector.h"
#include "analytics/second/ZRPelluxOSDInfo.h"
#include "analytics/second/ZRSharedTexturePools.h"

class TZRPelluxOSDDisplayDetectorSettings;

constexpr const char *SShowLayers = "Show Layers";

// The layer nodes of one settings object, by ID, in list order.
class TZRPelluxOSDNodeStore : public TInterfacedObject {
public:
  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }
  void lock() { Lock(); }
  void unlock() { Unlock(); }
  // The following are called with the lock held.
  int32_t Count() const { return int32_t(FNodes.size()); }
  TZRPelluxOSDNode &Node(int32_t AIndex) { return *FNodes.at(size_t(AIndex)).second; }
  const std::string &NodeID(int32_t AIndex) const { return FNodes.at(size_t(AIndex)).first; }
  bool Contains(const std::string &AID) const;
  // The first node of AID; nil when there is none.
  TZRPelluxOSDNode *Find(const std::string &AID) const;
  void Add(std::unique_ptr<TZRPelluxOSDNode> ANode);
  void Clear() {
    FNodes.clear();
    FIndex.clear();
  }

  // Nodes by ID, in list order.
  using TNodes = std::vector<std::pair<std::string, std::unique_ptr<TZRPelluxOSDNode>>>;
  // The list becomes ANodes (what it held goes to ANodes); one that cannot be indexed leaves both as they were.
  void Exchange(TNodes &ANodes);

private:
  std::recursive_mutex FLock;
  TNodes FNodes;
  // The place of the first node of each ID: a store remembers every layer a stream has shown, and each frame
  // looks its layers up, so a look-up must not walk the list.
  std::unordered_map<std::string, size_t> FIndex;
};

class TZRPelluxOSDDisplayDetectorSettings : public TZRBaseDisplayDetectorSettings {
public:
  TZRPelluxOSDDisplayDetectorSettings();
  // "Nodes": one unnamed child per node, in list order.
  ZRPtr<IZRData> SaveToZRData() override;
  // The list becomes the node items of "Nodes", the first of each ID (a nil or empty node clears it); items
  // of other types are skipped and AData is left unchanged. Read whole first, so a failure leaves the list
  // as it was.
  void LoadFromZRData(const ZRPtr<IZRData> &AData) override;
  // Appends a hidden node for every layer whose ID is not yet a key, in layer order.
  void UpDateNodes(const TZRPelluxOSDLayerList &ALayerList);
  // Shared with the "OSD Layers" dialog.
  const ZRPtr<TZRPelluxOSDNodeStore> &Nodes() const { return FNodes; }

private:
  ZRPtr<TZRPelluxOSDNodeStore> FNodes;
};

// The handler of "Show Layers": the settings object whose layers the user wants to edit.
using TZROSDShowLayersEvent = std::function<void(TZRPelluxOSDDisplayDetectorSettings *ASender)>;

class TZRPelluxOSDDisplayDetector : public TZRBaseDisplayDetector {
public:
  // AMotionInfo may be nil (an embedding detector whose record has no OSD part makes one so).
  TZRPelluxOSDDisplayDetector(const TGUID &ADetectorID, const ZRPtr<IZRMotionInfo> &AMotionInfo,
                              int32_t ASourceSurface, TZRDirectX *ADirectX);
  using TZRBaseDisplayDetector::Draw;

  bool GetUsePopUpSubMenu() override { return true; }
  // Clips the viewport to the panel, applies the node flags (new layers enter hidden), draws the info and
  // restores the viewport, also after an exception.
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
            TZRBaseDisplayDetectorSettings *ASettings) override;
  // "Show Layers" (ID 0, not checkable), bound to ASettings.
  void OnCollectOSDItems(const ZRPtr<IZRDisplayDropDownMenu> &AParent, TZRInterfaceList &AItems,
                         TZRBaseDisplayDetectorSettings *ASettings) override;

  const TZROSDShowLayersEvent &OnShowLayersWindows() const { return FOnShowLayersWindows; }
  // The fonts the OSD texts of this detector's frames were drawn with.
  const TZRFontCache &Fonts() const { return FFonts; }
  void SetOnShowLayersWindows(TZROSDShowLayersEvent AEvent) { FOnShowLayersWindows = std::move(AEvent); }

private:
  // Shared so that a menu item outliving the detector calls nothing freed.
  std::shared_ptr<TZROSDShowLayersEvent> FShowLayers = std::make_shared<TZROSDShowLayersEvent>();
  TZROSDShowLayersEvent &FOnShowLayersWindows = *FShowLayers;
  TZRTexturePoolUse FPoolUse{"PelluxOSD"};
  // The fonts of the OSD texts, kept from frame to frame.
  TZRFontCache FFonts;
};
