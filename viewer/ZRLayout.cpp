// The camera-layout model: cells, the spot list, saving and loading, and the cell operations.
#include "viewer/ZRLayout.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <stdexcept>

// Builds a random GUID of version 4 from two 64-bit draws, eight bytes from each, lowest byte
// first.
TGUID NewLayoutGUID() {
  // One generator for each thread, seeded on that thread's first call, so that concurrent calls
  // need no lock.
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  uint8_t b[16];
  for (int i = 0; i < 16; i += 8) {
    uint64_t v = gen();
    for (int k = 0; k < 8; ++k) b[i + k] = static_cast<uint8_t>(v >> (8 * k));
  }
  // The bytes fill the GUID's fields little-endian, so the version sits in the top nibble of the third field's
  // upper byte (byte 7), where its text form shows it; the variant in the first byte of the last field.
  b[7] = static_cast<uint8_t>((b[7] & 0x0F) | 0x40);
  // Keeps the low six bits and sets the top two to binary 10: 0xFF becomes 0xBF.
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  return TGUID::FromBytes(b);
}

// Borders that meet on screen may be computed by different divisions and differ in their last
// bits, so each coordinate may be off by less than 0.001. Both ends must agree: an edge that
// covers only part of another does not match.
bool TZRLayoutEdge::SameAs(const TZRLayoutEdge &AOther) const {
  auto near = [](float a, float b) { return std::fabs(a - b) < 0.001f; };
  return near(EndX, AOther.EndX) && near(EndY, AOther.EndY) && near(StartX, AOther.StartX) &&
         near(StartY, AOther.StartY);
}

// ---- Cells ---------------------------------------------------------------------------------------------------

TZRLayoutItem::TZRLayoutItem(TZRLayout *ALayout, const ZRPtr<IZRData> &AData, int32_t APanelIndex) {
  // The load sets the spot flag directly and does not tell the layout; the cell enters the spot
  // list when AddItem takes it. With null data the members keep their defaults.
  LoadFromZRData(AData);
  FLayout = ALayout;
  FPanelIndex = APanelIndex;
}

void TZRLayoutItem::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  if (!AData) return;
  // Read whole before anything changes: a value that cannot be read raises with the cell as it was.
  TZRLayoutItem loaded(*this);
  loaded.FSiteID = AData->ReadGUID("SiteID", GUID_NULL);
  loaded.FCameraID = AData->ReadGUID("CameraID", GUID_NULL);
  loaded.FRect.Left = static_cast<float>(AData->ReadDouble("Left", 0));
  loaded.FRect.Top = static_cast<float>(AData->ReadDouble("Top", 0));
  loaded.FRect.Right = static_cast<float>(AData->ReadDouble("Right", 0));
  loaded.FRect.Bottom = static_cast<float>(AData->ReadDouble("Bottom", 0));
  loaded.FEmpty = AData->ReadBoolean("Empty", false);
  loaded.FSpotData.Spot = AData->ReadBoolean("Spot", false);
  loaded.FSpotData.SpotShow = AData->ReadInteger("SpotShow", -1);
  loaded.FSpotData.SpotEnable = AData->ReadBoolean("SpotEnabled", false);
  // The default of -1 matters to GetNextSpot, which prefers enabled spots with this value before
  // it goes round in turn.
  loaded.FSpotData.SpotPrevPanelIndex = AData->ReadInteger("SpotPrevPanelIndex", -1);
  loaded.FExtensionPanelIndex = AData->ReadInteger("ExtensionPanelIndex", -1);
  // Last: an absent node is created in the source, so the cell's data always has a home.
  loaded.FInfo = AData->ReadZRData("AdditionalInfo");
  *this = std::move(loaded);
}

ZRPtr<IZRData> TZRLayoutItem::SaveToZRData() const {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteGUID("SiteID", FSiteID);
  d->WriteGUID("CameraID", FCameraID);
  d->WriteDouble("Left", FRect.Left);
  d->WriteDouble("Top", FRect.Top);
  d->WriteDouble("Right", FRect.Right);
  d->WriteDouble("Bottom", FRect.Bottom);
  d->WriteBoolean("Empty", FEmpty);
  // A cell made without data may have no info node, so an empty one is written in its place.
  d->WriteZRData("AdditionalInfo", FInfo ? FInfo : NewZRData());
  d->WriteBoolean("Spot", FSpotData.Spot);
  d->WriteInteger("SpotShow", FSpotData.SpotShow);
  d->WriteBoolean("SpotEnabled", FSpotData.SpotEnable);
  d->WriteInteger("SpotPrevPanelIndex", FSpotData.SpotPrevPanelIndex);
  d->WriteInteger("ExtensionPanelIndex", FExtensionPanelIndex);
  return d;
}

// Copies by way of the saved form. That form holds neither the layout nor the panel index, so this
// cell keeps its own of both.
void TZRLayoutItem::Assign(const TZRLayoutItem &ASource) { LoadFromZRData(ASource.SaveToZRData()); }

// Sides are 0 top, 1 right, 2 bottom, and left for any other index. Each is given from its right
// or bottom end, so that a border shared by two cells reads the same from both: a cell with Right
// 0.5 and a neighbour with Left 0.5, both from Top 0 to Bottom 0.5, give {0.5, 0.5, 0.5, 0} for
// side 1 and side 3. FindItemByEdge depends on this.
TZRLayoutEdge TZRLayoutItem::Edge(int32_t AIndex) const {
  const float l = FRect.Left, t = FRect.Top, r = FRect.Right, b = FRect.Bottom;
  switch (AIndex) {
  case 0: return {r, t, l, t};
  case 1: return {r, b, r, t};
  case 2: return {r, b, l, b};
  default: return {l, b, l, t};
  }
}

void TZRLayoutItem::SetSpot(bool AValue) {
  // The spot list first: a refused allocation there leaves the flag as it was too.
  if (FLayout) FLayout->SpotChanged(this, AValue);
  FSpotData.Spot = AValue;
}

// ---- Walking the cells ----------------------------------------------------------------------------------------

bool TZRLayoutEnumerator::MoveNext() {
  // At the last cell the index stays where it is, so Current goes on answering that cell after a
  // false. With three cells, index 2 is the last one reached.
  if (!FLayout || FIndex >= FLayout->ItemCount() - 1) return false;
  ++FIndex;
  return true;
}

// Compares with the present count, so it can become true when cells are removed during a walk:
// index 2 is past the end once only two cells are left.
bool TZRLayoutEnumerator::Past() const { return !FLayout || FIndex >= FLayout->ItemCount(); }

TZRLayoutItem *TZRLayoutEnumerator::Current() const { return FLayout ? FLayout->GetItem(FIndex) : nullptr; }

// ---- Layouts -------------------------------------------------------------------------------------------------

TZRLayout::TZRLayout(const ZRPtr<IZRData> &AData) {
  if (AData) LoadFromZRData(AData);
}

TZRLayout::TZRLayout(const TZRLayout *ALayout) {
  if (ALayout) Assign(ALayout);
}

TZRLayout::TZRLayout(float AAspect, bool AVertical) : FID(NewLayoutGUID()), FAspect(AAspect), FVertical(AVertical) {}

TZRLayout::~TZRLayout() = default;

std::unique_ptr<TZRLayout> TZRLayout::CreateFromBitmap(const std::vector<uint32_t> &APixels, int32_t AWidth,
                                                       int32_t AHeight) {
  // A bitmap without area, or with fewer pixels than its size needs, gives a layout without cells.
  // The aspect is still worked out when both sides are positive, and is 0 otherwise.
  if (AWidth <= 0 || AHeight <= 0 || APixels.size() < static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight))
    return std::make_unique<TZRLayout>(AWidth > 0 && AHeight > 0 ? float(AWidth) / float(AHeight) : 0.0f, false);
  auto layout = std::make_unique<TZRLayout>(float(AWidth) / float(AHeight), false);
  // Rows follow the bitmap's height, so any bitmap fills the whole area.
  for (int32_t y = 0; y < AHeight; ++y)
    for (int32_t x = 0; x < AWidth; ++x) {
      // Only the low 24 bits are compared, so the top byte of a pixel has no influence. Each white
      // pixel becomes one cell.
      if ((APixels[static_cast<size_t>(y) * static_cast<size_t>(AWidth) + static_cast<size_t>(x)] & 0xFFFFFF) !=
          0xFFFFFF)
        continue;
      auto item = std::make_unique<TZRLayoutItem>(layout.get(), nullptr, 0);
      // The rectangle is filled in the order top, left, bottom, right, as fractions of the whole
      // area. In a bitmap 4 wide and 2 high, the pixel x = 1, y = 1 gives top 0.5, left 0.25,
      // bottom 1, right 0.5.
      item->SetRect({float(y) / float(AHeight), float(x) / float(AWidth), float(y + 1) / float(AHeight),
                     float(x + 1) / float(AWidth)});
      item->SetEmpty(true);
      item->SetSpotEnable(true);
      layout->AddItem(std::move(item));
    }
  return layout;
}

bool TZRLayout::Empty() const {
  // A layout without cells counts as empty too, since all_of is true for an empty range.
  return std::all_of(FItems.begin(), FItems.end(), [](const auto &i) { return i->Empty(); });
}

// The spot list itself is not written. Loading rebuilds it from the cells' spot flags, in the
// order of the cells. A previous layout is saved by the same method, so a chain of them nests.
ZRPtr<IZRData> TZRLayout::SaveToZRData() const {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteGUID("ID", FID);
  d->WriteInteger("CurrentSpot", FCurrentSpot);
  d->WriteString("Name", FName);
  ZRPtr<IZRData> params = d->WriteZRData("Params");
  params->WriteBoolean("Vertical", FVertical);
  params->WriteDouble("Aspect", FAspect);
  ZRPtr<IZRData> items = d->WriteZRData("Items");
  for (const auto &item : FItems) items->AddZRData(item->SaveToZRData());
  // The spelling of this key and of "PreviusLayout" is part of the stored form; LoadFromZRData
  // looks for exactly the same text.
  d->WriteBoolean("HasPreviusLayout", FHasPreviousLayout);
  if (FHasPreviousLayout && FPreviousLayout) d->WriteZRData("PreviusLayout", FPreviousLayout->SaveToZRData());
  return d;
}

void TZRLayout::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  if (!AData) return;
  // Read whole into a layout of its own first: a node that cannot be read raises with this layout as it was.
  TZRLayout loaded;
  // Data without an ID gets a fresh one, so two loads of such data give layouts with different
  // IDs.
  loaded.FID = AData->ReadGUID("ID", NewLayoutGUID());
  loaded.FCurrentSpot = AData->ReadInteger("CurrentSpot", -1);
  loaded.FName = AData->ReadString("Name", "");
  ZRPtr<IZRData> params = AData->ReadZRData("Params");
  loaded.FVertical = params->ReadBoolean("Vertical", false);
  loaded.FAspect = static_cast<float>(params->ReadDouble("Aspect", 4.0 / 3.0));
  ZRPtr<IZRData> items = AData->ReadZRData("Items");
  const int32_t n = items->GetCount();
  // Cells get this layout as their owner, not the temporary one, because they are moved here below
  // and would otherwise point to an object that is gone. Their panel index is their position in
  // the list, from 0. AddItem also fills the temporary spot list.
  for (int32_t i = 0; i < n; ++i)
    loaded.AddItem(std::make_unique<TZRLayoutItem>(this, items->ReadZRData(i), loaded.ItemCount()));
  if (AData->ReadBoolean("HasPreviusLayout", false) && AData->Exists("PreviusLayout")) {
    TZRLayout previous(AData->ReadZRData("PreviusLayout"));
    loaded.SetPreviuseLayout(&previous);
  }
  // From here on values are only taken over, after all reading is done. OnChange is not among
  // them, so the handler set on this layout stays and is called once the new state is complete.
  FID = loaded.FID;
  FCurrentSpot = loaded.FCurrentSpot;
  FName = std::move(loaded.FName);
  FVertical = loaded.FVertical;
  FAspect = loaded.FAspect;
  FItems = std::move(loaded.FItems);
  FSpots = std::move(loaded.FSpots);
  FPreviousLayout = std::move(loaded.FPreviousLayout);
  FHasPreviousLayout = loaded.FHasPreviousLayout;
  if (OnChange) OnChange(this);
}

// The copy takes the source's ID and current spot along with its cells. Call CreateNewID
// afterwards where the copy must be told apart from its source.
void TZRLayout::Assign(const TZRLayout *ASource) {
  if (!ASource || ASource == this) return;
  // The load replaces the name, the spots and the cells whole, or raises with nothing changed: nothing is
  // cleared before the source's form is there.
  LoadFromZRData(ASource->SaveToZRData());
}

// Removes the name, the cells and the spot list only. The ID, aspect, current spot and previous
// layout stay, and OnChange is not called. GetNextSpot copes with a current spot that lies outside
// the list.
void TZRLayout::Clear() {
  FName.clear();
  FSpots.clear();
  FItems.clear();
}

// Keeps a copy of its own, so the caller's layout may be changed or destroyed afterwards. Null
// drops the stored one.
void TZRLayout::SetPreviuseLayout(const TZRLayout *APrevousLayout) {
  if (APrevousLayout) {
    // The flag once the copy is there.
    if (FPreviousLayout)
      FPreviousLayout->Assign(APrevousLayout);
    else
      FPreviousLayout = std::make_unique<TZRLayout>(APrevousLayout);
    FHasPreviousLayout = true;
  } else {
    FHasPreviousLayout = false;
    FPreviousLayout.reset();
  }
}

void TZRLayout::CreateNewID() { FID = NewLayoutGUID(); }

// The list holds panel indices, each at most once: setting a spot twice adds nothing, and clearing
// one that is not listed changes nothing. New spots go to the end, which is their turn in
// GetNextSpot.
void TZRLayout::SpotChanged(const TZRLayoutItem *AItem, bool AValue) {
  const int32_t index = AItem->PanelIndex();
  auto it = std::find(FSpots.begin(), FSpots.end(), index);
  if (!AValue) {
    if (it != FSpots.end()) FSpots.erase(it);
  } else if (it == FSpots.end()) {
    FSpots.push_back(index);
  }
}

// Takes over the cell; null is ignored. The cell's panel index is used as it stands for the spot
// entry, so the caller must have set it to the cell's place in the list.
void TZRLayout::AddItem(std::unique_ptr<TZRLayoutItem> ALayoutItem) {
  if (!ALayoutItem) return;
  // Room for both first, so that the cell and its spot entry come together or not at all.
  FItems.reserve(FItems.size() + 1);
  if (ALayoutItem->Spot()) FSpots.reserve(FSpots.size() + 1);
  if (ALayoutItem->Spot()) FSpots.push_back(ALayoutItem->PanelIndex());
  FItems.push_back(std::move(ALayoutItem));
}

void TZRLayout::DeleteItem(int32_t AItemIndex) {
  if (AItemIndex < 0 || AItemIndex >= ItemCount()) return;
  FItems.erase(FItems.begin() + AItemIndex);
}

// The layout keeps ownership, so the pointer is good only until the cell is deleted or the cells
// are replaced by a load or Clear.
TZRLayoutItem *TZRLayout::GetItem(int32_t AItemIndex) const {
  if (AItemIndex < 0 || AItemIndex >= ItemCount()) return nullptr;
  return FItems[static_cast<size_t>(AItemIndex)].get();
}

// Goes in two steps, from a position in the spot list to a panel index and from there to the cell.
// With spots {2, 5}, position 1 answers cell 5. Either step can be out of range and give null, so
// callers test the result.
TZRLayoutItem *TZRLayout::GetSpotItem(int32_t ASpotIndex) const {
  if (ASpotIndex < 0 || ASpotIndex >= SpotCount()) return nullptr;
  return GetItem(FSpots[static_cast<size_t>(ASpotIndex)]);
}

int32_t TZRLayout::FindEmptyItem() const {
  for (int32_t i = 0; i < ItemCount(); ++i)
    if (FItems[static_cast<size_t>(i)]->Empty()) return i;
  return -1;
}

int32_t TZRLayout::GetEmptyItemCount() const {
  return static_cast<int32_t>(std::count_if(FItems.begin(), FItems.end(), [](const auto &i) { return i->Empty(); }));
}

// A later cell wins only when it is more than 5 percent larger than the best so far, so that
// nearly equal cells leave the choice with the earlier one. After an area of 0.25 the limit is
// 0.2625: 0.26 does not replace it, 0.27 does. Without an empty cell of positive area the answer
// is 0 and the index -1.
float TZRLayout::GetBigestEmptyItemArea(int32_t &AItemIndex) const {
  float best = 0;
  AItemIndex = -1;
  for (int32_t i = 0; i < ItemCount(); ++i) {
    const TZRLayoutItem &item = *FItems[static_cast<size_t>(i)];
    if (!item.Empty()) continue;
    const float area = (item.Rect().Right - item.Rect().Left) * (item.Rect().Bottom - item.Rect().Top);
    if (best * 1.05f < area) {
      best = area;
      AItemIndex = i;
    }
  }
  return best;
}

// IDs left in a cell marked empty do not count; the other searches by camera keep the same rule.
bool TZRLayout::IsCameraOnLayout(const TGUID &ACameraID) const {
  return std::any_of(FItems.begin(), FItems.end(),
                     [&](const auto &i) { return !i->Empty() && i->CameraID() == ACameraID; });
}

bool TZRLayout::IsCameraInSpot(const TGUID &ACameraID) const {
  for (int32_t s = 0; s < SpotCount(); ++s) {
    const TZRLayoutItem *item = GetSpotItem(s);
    if (item && item->Spot() && !item->Empty() && item->CameraID() == ACameraID) return true;
  }
  return false;
}

std::vector<int32_t> TZRLayout::GetPanelIndicesByCamera(const TGUID &ACameraID) const {
  std::vector<int32_t> r;
  for (int32_t i = 0; i < ItemCount(); ++i)
    if (!FItems[static_cast<size_t>(i)]->Empty() && FItems[static_cast<size_t>(i)]->CameraID() == ACameraID)
      r.push_back(i);
  return r;
}

// Clears every cell that shows the camera, as one camera may be in several. The spot flags are not
// set here and OnChange is not called, so a caller that needs the notice must give it.
bool TZRLayout::RemoveCameraFromLayout(const TGUID &ACameraID) {
  bool found = false;
  for (auto &item : FItems)
    if (!item->Empty() && item->CameraID() == ACameraID) {
      item->SetEmpty(true);
      item->SetSiteID(GUID_NULL);
      item->SetCameraID(GUID_NULL);
      found = true;
    }
  return found;
}

void TZRLayout::SetAllItemToEmpty() {
  for (auto &item : FItems) {
    item->SetEmpty(true);
    item->SetSiteID(GUID_NULL);
    item->SetCameraID(GUID_NULL);
  }
}

// The IDs are stored as given, even with AEmpty true. OnChange comes after all three values are
// set, so the handler sees the finished cell; a bad index gives false and no call.
bool TZRLayout::SetItemIDs(int32_t AItemIndex, bool AEmpty, const TGUID &ASiteID, const TGUID &ACameraID) {
  TZRLayoutItem *item = GetItem(AItemIndex);
  if (!item) return false;
  item->SetEmpty(AEmpty);
  item->SetSiteID(ASiteID);
  item->SetCameraID(ACameraID);
  if (OnChange) OnChange(this);
  return true;
}

// Answers the first cell in list order that has the edge on any of its sides. The source is
// skipped, because it would match its own edge.
TZRLayoutItem *TZRLayout::FindItemByEdge(const TZRLayoutItem *ASourceItem, const TZRLayoutEdge &AEdge,
                                         int32_t &AIndex) const {
  for (int32_t i = 0; i < ItemCount(); ++i) {
    TZRLayoutItem *item = FItems[static_cast<size_t>(i)].get();
    if (item == ASourceItem) continue;
    for (int32_t side = 0; side < 4; ++side)
      if (item->Edge(side).SameAs(AEdge)) {
        AIndex = i;
        return item;
      }
  }
  AIndex = -1;
  return nullptr;
}

// Splits the cell into ADivideCountX columns and ADivideCountY rows. The cell itself shrinks to
// the top left part and keeps its index; the others go to the end of the list, column by column
// from top to bottom. Dividing 2 by 2 in a layout of four cells adds bottom left as 4, top right
// as 5 and bottom right as 6.
void TZRLayout::DivideItem(int32_t AItemIndex, int32_t ADivideCountX, int32_t ADivideCountY) {
  TZRLayoutItem *item = GetItem(AItemIndex);
  // A count below one would divide by zero or make no cell.
  if (!item || ADivideCountX < 1 || ADivideCountY < 1) return;
  // The cells are counted and numbered in 32 bits.
  const int64_t added = int64_t(ADivideCountX) * int64_t(ADivideCountY) - 1;
  if (added > int64_t(INT32_MAX) - int64_t(ItemCount()))
    throw std::length_error("DivideItem: more cells than a layout can hold");
  const TZRDisplayPanelRect r = item->Rect();
  const float w = (r.Right - r.Left) / float(ADivideCountX);
  const float h = (r.Bottom - r.Top) / float(ADivideCountY);
  // The new cells are made aside, so a refused allocation leaves the layout as it was. They carry the divided
  // cell's form without the spot flag, which the divided cell loses.
  const ZRPtr<IZRData> saved = item->SaveToZRData();
  saved->WriteBoolean("Spot", false);
  std::vector<std::unique_ptr<TZRLayoutItem>> cells;
  cells.reserve(static_cast<size_t>(added));
  TZRDisplayPanelRect first{};
  for (int32_t i = 0; i < ADivideCountX; ++i)
    for (int32_t j = 0; j < ADivideCountY; ++j) {
      const float l = r.Left + float(i) * w, t = r.Top + float(j) * h;
      const TZRDisplayPanelRect sub{t, l, t + h, l + w};
      if (i == 0 && j == 0) {
        first = sub;
        continue;
      }
      auto cell =
          std::make_unique<TZRLayoutItem>(this, saved, ItemCount() + static_cast<int32_t>(cells.size()));
      cell->SetRect(sub);
      cells.push_back(std::move(cell));
    }
  // With the room reserved, the push_backs below cannot fail halfway, after the divided cell has
  // already shrunk.
  FItems.reserve(FItems.size() + cells.size());
  item->SetSpot(false);
  item->SetRect(first);
  for (auto &cell : cells)
    FItems.push_back(std::move(cell));
}

// Joins a block of two by two cells into its top left one. The right and lower neighbours must
// share a full edge with the cell, and the diagonal one is found from the right edge of the lower
// neighbour. If one of the three is not found, nothing changes.
void TZRLayout::CollapseItem(int32_t AItemIndex) {
  TZRLayoutItem *item = GetItem(AItemIndex);
  if (!item) return;
  int32_t right = -1, below = -1, diagonal = -1;
  if (!FindItemByEdge(item, item->Edge(1), right)) return;
  TZRLayoutItem *belowItem = FindItemByEdge(item, item->Edge(2), below);
  if (!belowItem) return;
  TZRLayoutItem *diagonalItem = FindItemByEdge(belowItem, belowItem->Edge(1), diagonal);
  if (!diagonalItem || diagonalItem == item) return;
  // The cells to delete are listed before the cell grows, so a refused allocation changes nothing.
  std::vector<int32_t> doomed{right, below, diagonal};
  // Sorted and without duplicates, because the loop below deletes from the lowest index up and
  // must not delete one cell's index twice.
  std::sort(doomed.begin(), doomed.end());
  doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
  TZRDisplayPanelRect r = item->Rect();
  r.Right = diagonalItem->Rect().Right;
  r.Bottom = diagonalItem->Rect().Bottom;
  item->SetRect(r);
  for (size_t k = 0; k < doomed.size(); ++k) {
    DeleteItem(doomed[k]);
    // Each deletion moves the later cells down by one, so the indices still to come follow. {1, 3,
    // 4} deletes 1, then 2, then 2 again.
    for (size_t m = k + 1; m < doomed.size(); ++m) --doomed[m];
  }
}

void TZRLayout::SwapItems(int32_t ASourceIndex, int32_t ADestIndex) {
  if (ASourceIndex == ADestIndex || !GetItem(ASourceIndex) || !GetItem(ADestIndex)) return;
  // An exchange of the two cells, whichever index is the larger.
  std::swap(FItems[static_cast<size_t>(ASourceIndex)], FItems[static_cast<size_t>(ADestIndex)]);
}

int32_t TZRLayout::GetEnabledSpotCount() const {
  // Counts by the flags of the cells and does not consult the spot list.
  return static_cast<int32_t>(
      std::count_if(FItems.begin(), FItems.end(), [](const auto &i) { return i->Spot() && i->SpotEnable(); }));
}

// Picks the spot to use next and remembers it. First choice is an enabled spot with an empty cell,
// then an enabled one whose SpotPrevPanelIndex is -1, then the next enabled one in turn. The
// answer is a position in the spot list for GetSpotItem, not a panel index.
int32_t TZRLayout::GetNextSpot() {
  for (int32_t s = 0; s < SpotCount(); ++s) {
    const TZRLayoutItem *item = GetSpotItem(s);
    if (item && item->SpotEnable() && item->Empty()) return FCurrentSpot = s;
  }
  bool anyEnabled = false;
  for (int32_t s = 0; s < SpotCount(); ++s) {
    const TZRLayoutItem *item = GetSpotItem(s);
    if (item && item->SpotEnable()) anyEnabled = true;
  }
  // With no enabled spot the current position is left alone. This also guarantees that the round
  // below finds one.
  if (!anyEnabled) return -1;
  for (int32_t s = 0; s < SpotCount(); ++s) {
    const TZRLayoutItem *item = GetSpotItem(s);
    if (item && item->SpotEnable() && item->SpotPrevPanelIndex() == -1) return FCurrentSpot = s;
  }
  // At most one full round, beginning after the current spot. With three spots and the current one
  // at 1, it tries 2, 0 and 1, so a single enabled spot is chosen again.
  for (int32_t k = 0; k < SpotCount(); ++k) {
    // A position outside the spot list (a stored one of another layout, or any number) starts again at 0.
    FCurrentSpot = FCurrentSpot < 0 || FCurrentSpot >= SpotCount() - 1 ? 0 : FCurrentSpot + 1;
    const TZRLayoutItem *item = GetSpotItem(FCurrentSpot);
    if (item && item->SpotEnable()) break;
  }
  return FCurrentSpot;
}

bool TZRLayout::IsUsableAtBandwidth(int32_t ABandwidthInKBps) const {
  // A single cell passes at any bandwidth, and -1 passes with any number of cells, even none.
  if (ItemCount() == 1 || ABandwidthInKBps == -1) return true;
  // A layout without cells has no share to compare.
  if (ItemCount() == 0) return false;
  // Whole-number division rounds the share down: for four cells 120 gives 30 and passes, 119 gives
  // 29 and does not.
  return ABandwidthInKBps / ItemCount() >= 30;
}
