// The camera-layout model: a named arrangement of rectangular cells in a normalised 0..1 area, each cell able
// to carry a site and a camera, some cells marked as spot cells, the aspect (width over height) of the whole
// area and an optional copy of the previous layout. Widget-free and player-free.
//
// TZRLayoutItem is one cell, TZRLayout owns its cells in order and keeps the spot list (panel indexes of the
// cells marked as spots, in marking order). TZRLayoutEnumerator walks a layout's cells in order, either with
// MoveNext and Current or as the iterator of a range-for over the layout. Both are saved to and loaded from a structured-data node; the
// layout's keys "HasPreviusLayout" and "PreviusLayout" keep the spelling of the stored form so that saved
// layouts stay readable.
#pragma once
#include <cstdint>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/Guid.h"
#include "platform/win/Interface.h"
#include "runtime/data/ZRData.h"

// A cell in normalised coordinates of the layout's area.
struct TZRDisplayPanelRect {
  float Top = 0, Left = 0, Bottom = 0, Right = 0;
};

// One side of a cell; two edges are the same when all four values differ by less than 0.001.
struct TZRLayoutEdge {
  float EndX = 0, EndY = 0, StartX = 0, StartY = 0;
  bool SameAs(const TZRLayoutEdge &AOther) const;
};

class TZRLayout;
class TZRLayoutItem;

// Walks the cells of a layout in order. It holds an index, not a cell, so a cell added or deleted during the
// walk never leaves it on a freed cell. As an enumerator it starts before the first cell: MoveNext steps to the
// next one and answers False at the last, Current is the cell reached. As an iterator (TZRLayout::begin and
// end) it starts at the first cell and ends past the last one the layout has at that moment.
class TZRLayoutEnumerator {
public:
  using iterator_category = std::input_iterator_tag;
  using value_type = TZRLayoutItem *;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = TZRLayoutItem *;

  TZRLayoutEnumerator() = default;
  explicit TZRLayoutEnumerator(const TZRLayout *ALayout, int32_t AIndex = -1) : FIndex(AIndex), FLayout(ALayout) {}

  bool MoveNext();
  // The cell reached; nil before the first MoveNext and once the layout has no cell at this index.
  TZRLayoutItem *Current() const;

  TZRLayoutItem *operator*() const { return Current(); }
  TZRLayoutEnumerator &operator++() {
    ++FIndex;
    return *this;
  }
  TZRLayoutEnumerator operator++(int) {
    TZRLayoutEnumerator before = *this;
    ++FIndex;
    return before;
  }
  // Every walk past the layout's last cell equals the end, also where cells went during the walk.
  bool operator==(const TZRLayoutEnumerator &AOther) const {
    return (Past() && AOther.Past()) || (FLayout == AOther.FLayout && FIndex == AOther.FIndex);
  }

private:
  bool Past() const;

  int32_t FIndex = -1;
  const TZRLayout *FLayout = nullptr;
};

class TZRLayoutItem {
public:
  struct TZRLayoutSpotData {
    bool Spot = false;
    int32_t SpotShow = -1;
    bool SpotEnable = false;
    int32_t SpotPrevPanelIndex = -1;
  };

  TZRLayoutItem(TZRLayout *ALayout, const ZRPtr<IZRData> &AData, int32_t APanelIndex);

  void LoadFromZRData(const ZRPtr<IZRData> &AData);
  ZRPtr<IZRData> SaveToZRData() const;
  void Assign(const TZRLayoutItem &ASource);

  // Side AIndex (0 top, 1 right, 2 bottom, 3 left).
  TZRLayoutEdge Edge(int32_t AIndex) const;

  ZRPtr<IZRData> Info() const { return FInfo; }
  const TZRDisplayPanelRect &Rect() const { return FRect; }
  void SetRect(const TZRDisplayPanelRect &ARect) { FRect = ARect; }
  bool Empty() const { return FEmpty; }
  void SetEmpty(bool AValue) { FEmpty = AValue; }
  const TGUID &SiteID() const { return FSiteID; }
  void SetSiteID(const TGUID &AValue) { FSiteID = AValue; }
  const TGUID &CameraID() const { return FCameraID; }
  void SetCameraID(const TGUID &AValue) { FCameraID = AValue; }
  bool Spot() const { return FSpotData.Spot; }
  // False removes the cell's panel index from the layout's spot list; True appends it when absent.
  void SetSpot(bool AValue);
  bool SpotEnable() const { return FSpotData.SpotEnable; }
  void SetSpotEnable(bool AValue) { FSpotData.SpotEnable = AValue; }
  int32_t SpotShowIndex() const { return FSpotData.SpotShow; }
  void SetSpotShowIndex(int32_t AValue) { FSpotData.SpotShow = AValue; }
  int32_t SpotPrevPanelIndex() const { return FSpotData.SpotPrevPanelIndex; }
  void SetSpotPrevPanelIndex(int32_t AValue) { FSpotData.SpotPrevPanelIndex = AValue; }
  int32_t PanelIndex() const { return FPanelIndex; }
  void SetPanelIndex(int32_t AValue) { FPanelIndex = AValue; }
  int32_t ExtensionPanelIndex() const { return FExtensionPanelIndex; }
  void SetExtensionPanelIndex(int32_t AValue) { FExtensionPanelIndex = AValue; }

private:
  ZRPtr<IZRData> FInfo;
  TZRDisplayPanelRect FRect;
  bool FEmpty = false;
  TGUID FSiteID{};
  TZRLayout *FLayout = nullptr;
  TGUID FCameraID{};
  TZRLayoutSpotData FSpotData;
  int32_t FPanelIndex = 0;
  int32_t FExtensionPanelIndex = -1;
};

class TZRLayout {
public:
  TZRLayout() = default;
  explicit TZRLayout(const ZRPtr<IZRData> &AData);
  explicit TZRLayout(const TZRLayout *ALayout);
  // A new ID, the aspect and the flag: the form of the predefined layouts.
  TZRLayout(float AAspect, bool AVertical);
  TZRLayout(const TZRLayout &) = delete;
  TZRLayout &operator=(const TZRLayout &) = delete;
  ~TZRLayout();

  // Every pixel of colour $FFFFFF (APixels row by row, AWidth x AHeight) becomes an empty cell.
  static std::unique_ptr<TZRLayout> CreateFromBitmap(const std::vector<uint32_t> &APixels, int32_t AWidth,
                                                     int32_t AHeight);

  ZRPtr<IZRData> SaveToZRData() const;
  void LoadFromZRData(const ZRPtr<IZRData> &AData);
  void Assign(const TZRLayout *ASource);
  void Clear();
  void SetPreviuseLayout(const TZRLayout *APrevousLayout);
  void CreateNewID();

  void AddItem(std::unique_ptr<TZRLayoutItem> ALayoutItem);
  void DeleteItem(int32_t AItemIndex);
  TZRLayoutItem *GetItem(int32_t AItemIndex) const;
  TZRLayoutItem *GetSpotItem(int32_t ASpotIndex) const;
  int32_t FindEmptyItem() const;
  int32_t GetEmptyItemCount() const;
  float GetBigestEmptyItemArea(int32_t &AItemIndex) const;
  bool IsCameraOnLayout(const TGUID &ACameraID) const;
  bool IsCameraInSpot(const TGUID &ACameraID) const;
  std::vector<int32_t> GetPanelIndicesByCamera(const TGUID &ACameraID) const;
  bool RemoveCameraFromLayout(const TGUID &ACameraID);
  void SetAllItemToEmpty();
  bool SetItemIDs(int32_t AItemIndex, bool AEmpty, const TGUID &ASiteID, const TGUID &ACameraID);
  TZRLayoutItem *FindItemByEdge(const TZRLayoutItem *ASourceItem, const TZRLayoutEdge &AEdge,
                                int32_t &AIndex) const;
  void DivideItem(int32_t AItemIndex, int32_t ADivideCountX, int32_t ADivideCountY);
  void CollapseItem(int32_t AItemIndex);
  void SwapItems(int32_t ASourceIndex, int32_t ADestIndex);
  int32_t GetEnabledSpotCount() const;
  int32_t GetNextSpot();
  bool IsUsableAtBandwidth(int32_t ABandwidthInKBps) const;

  // The cells in order: an enumerator before the first cell, and the iterators of a range-for.
  TZRLayoutEnumerator GetEnumerator() const { return TZRLayoutEnumerator(this); }
  TZRLayoutEnumerator begin() const { return TZRLayoutEnumerator(this, 0); }
  TZRLayoutEnumerator end() const { return TZRLayoutEnumerator(this, ItemCount()); }

  const TGUID &ID() const { return FID; }
  const std::string &Name() const { return FName; }
  void SetName(const std::string &AValue) { FName = AValue; }
  int32_t ItemCount() const { return static_cast<int32_t>(FItems.size()); }
  int32_t SpotCount() const { return static_cast<int32_t>(FSpots.size()); }
  const std::vector<int32_t> &Spots() const { return FSpots; }
  float Aspect() const { return FAspect; }
  bool Vertical() const { return FVertical; }
  int32_t CurrentSpot() const { return FCurrentSpot; }
  bool HasPreviousLayout() const { return FHasPreviousLayout; }
  const TZRLayout *PreviousLayout() const { return FPreviousLayout.get(); }
  // Every cell empty (also without cells).
  bool Empty() const;
  std::function<void(TZRLayout *)> OnChange;

private:
  friend class TZRLayoutItem;
  void SpotChanged(const TZRLayoutItem *AItem, bool AValue);

  TGUID FID{};
  std::string FName;
  std::vector<std::unique_ptr<TZRLayoutItem>> FItems;
  std::vector<int32_t> FSpots;
  float FAspect = 0;
  bool FVertical = false;
  int32_t FCurrentSpot = -1;
  std::unique_ptr<TZRLayout> FPreviousLayout;
  bool FHasPreviousLayout = false;
};

// A fresh random GUID (version 4).
TGUID NewLayoutGUID();
