// Calls on context-menu trees, chosen by the input: items made by the program (some of them a caller's subclass)
// and by the items themselves, through the item interface a host gets (add, insert, delete, look up, check marks,
// always-last, clear, rename, enable, groups, clicks, menu entries built, inserted, removed and bound), and the
// manager over them (add and insert with and without replacing, delete, clear, its menu dropped, opened, a
// new manager). The menu is the program's own, the manager's own (made at the first opening), or none; while
// it is open the input may click its entries and change the tree.
//
// Rules after every call:
//   - no sanitizer report and no hang;
//   - the tree is the model's: every item's name, mark, enabled flag, always-last flag, tag, picture index,
//     data and sub-items (in order) are what the calls made them (a call during which a callback changed the
//     tree is judged by the other rules, and the model then takes the tree as it is);
//   - a call that raised after a failed allocation, or that refused its values, changes nothing;
//   - a call the unit must take does not raise, and one it must refuse does not complete;
//   - every item's reference count is the number of places that hold it (the program's slots, the lists of
//     sub-items, the manager's root), and once the input's objects are gone no item of the program is left;
//   - an item bound to a menu entry shows its name in it (a line for "-").
// Cycles are not made (an item never goes under itself), and the unfolded size of every tree stays bounded.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/ui/ZRPopUpManager.h"
#include "fuzz/calls/CallFuzz.h"

namespace {

using namespace callfuzz;

constexpr int kSlots = 6;
constexpr int kMaxCalls = 120;
constexpr int kMaxDepth = 3;
// Bounds of what one input may grow: items in all, and the size of any tree with its shared items counted at
// every place they appear (a clear or a state walks that many).
constexpr size_t kMaxItems = 48;
constexpr size_t kMaxUnfolded = 512;

TChoices *gIn = nullptr;
int gDepth = 0;
// Deeds so far that changed something: a call during which this grew is not compared with the model.
uint64_t gEffects = 0;
// While rules are checked, the callbacks do nothing.
// Once a menu exists, allocations fail no more in this input: the widget library does not survive them.
bool gMenuMade = false;

// ---- The units and the program's hold on them -------------------------------------------------------------

ZRPtr<IZRPopUpItem> gSlots[kSlots];
std::unique_ptr<TZRPopUpManager> gManager;
IZRPopUpItem *gRoot = nullptr; // the manager's root, while there is a manager
QPointer<QMenu> gMenu;         // the program's own menu, when the input chose one
int gLive = 0;                 // items of the program's subclass alive

// What a callback does. A caller's item may not raise from the walks' calls: the manager's destructor walks
// too, and nothing may leave a destructor; the click and hide events may.
void ItemDeed(IZRPopUpItem *ASender, bool AMayRaise);
int gNoRaise = 0; // callbacks of walks under way
bool gPlacing = false; // a manager's call that places or deletes is under way

// A caller's item: the walks' calls on it (a mark set, a clear, its entry built, bound or removed) do what the
// input says once the item's own work is done.
class TFuzzItem final : public TZRPopUpItem {
public:
  TFuzzItem(const std::string &AName, TZRPopUpEvent AEvent, bool AChecked, TZRPopUpEvent AOnHide, uint8_t AActs)
      : TZRPopUpItem(AName, AEvent, nullptr, AChecked, AOnHide), FActs(AActs) {
    ++gLive;
  }
  void SetChecked(bool AValue) override {
    TZRPopUpItem::SetChecked(AValue);
    Hook(1);
  }
  void Clear() override {
    TZRPopUpItem::Clear();
    Hook(2);
  }
  void BuildMenuItem(QAction *AParentEntry) override {
    TZRPopUpItem::BuildMenuItem(AParentEntry);
    Hook(4);
  }
  void RemoveMenuItem(QAction *AParentEntry) override {
    TZRPopUpItem::RemoveMenuItem(AParentEntry);
    Hook(8);
  }
  void SetMenuItem(QAction *AMenuItem) override {
    TZRPopUpItem::SetMenuItem(AMenuItem);
    if (!AMenuItem) Hook(16);
  }

protected:
  ~TFuzzItem() override { --gLive; }

private:
  void Hook(uint8_t ABit) {
    if (FActs & ABit) ItemDeed(this, false);
  }
  uint8_t FActs;
};

// A callback's deed is the caller's code: the armed allocation failure is set aside while it runs.
template <class TWork> void AsCaller(TWork &&AWork) {
  if (gQuiet || gDepth >= kMaxDepth || !gIn) return;
  RunAsCaller(gDepth, std::forward<TWork>(AWork));
}

void OnEvent(void *, IZRPopUpItem *ASender) { ItemDeed(ASender, true); }
TZRPopUpEvent Event() { return {&OnEvent, nullptr}; }

// ---- The model ----------------------------------------------------------------------------------------------

struct TNode {
  std::string Name;
  bool Checked = false;
  bool Enabled = true;
  bool AlwaysLast = false;
  bool Grouped = false; // in a radio group: its mark follows its peers
  int32_t Tag = 0;
  int32_t Image = -1;
  void *Data = nullptr;
  std::string DataString;
  std::vector<IZRPopUpItem *> Subs;
  uint64_t Serial = 0; // the order in which the program met the item: picks do not depend on addresses
  bool operator==(const TNode &A) const {
    return Name == A.Name && (Grouped || A.Grouped || Checked == A.Checked) && Enabled == A.Enabled &&
           AlwaysLast == A.AlwaysLast && Tag == A.Tag && Image == A.Image && Data == A.Data &&
           DataString == A.DataString && Subs == A.Subs;
  }
};
std::map<IZRPopUpItem *, TNode> gModel;
// Items once put in a radio group. An item may leave the model for a while (held only by a walk under way, it is
// out of the program's reach) and come back: it is still in its group. An address freed and taken again by an
// item the program makes starts afresh (Known); one taken by an item made inside the unit keeps the mark, which
// only spares it the mark rule.
std::set<IZRPopUpItem *> gGrouped;
uint64_t gSerial = 0;

// The items the model knows, in the order the program met them.
std::vector<IZRPopUpItem *> KnownItems() {
  std::vector<std::pair<uint64_t, IZRPopUpItem *>> items;
  for (const auto &[item, node] : gModel) items.emplace_back(node.Serial, item);
  std::sort(items.begin(), items.end());
  std::vector<IZRPopUpItem *> order;
  for (const auto &entry : items) order.push_back(entry.second);
  return order;
}

int ExpectedRefs(IZRPopUpItem *AItem) {
  int n = (gManager && AItem == gRoot) ? 1 : 0;
  for (const auto &slot : gSlots) n += slot.Get() == AItem;
  for (const auto &[item, node] : gModel) n += int(std::count(node.Subs.begin(), node.Subs.end(), AItem));
  return n;
}

// Forgets the items nothing holds any more (the unit has freed them).
void Collect() {
  for (bool again = true; again;) {
    again = false;
    for (auto it = gModel.begin(); it != gModel.end();)
      if (ExpectedRefs(it->first) == 0) {
        it = gModel.erase(it);
        again = true;
      } else {
        ++it;
      }
  }
}

TNode Read(IZRPopUpItem *AItem) {
  TQuiet q;
  TNode n;
  n.Name = AItem->GetName();
  n.Checked = AItem->GetChecked();
  n.Enabled = AItem->GetEnabled();
  n.AlwaysLast = AItem->GetAlwaysLast();
  n.Tag = AItem->GetTag();
  n.Image = AItem->GetImageIndex();
  n.Data = AItem->GetData();
  n.DataString = AItem->GetDataString();
  for (int32_t i = 0, count = AItem->SubItemCount(); i < count; ++i) n.Subs.push_back(AItem->SubItem(i).Get());
  return n;
}

// The items reachable from the root and the slots, each once.
std::vector<IZRPopUpItem *> Reachable() {
  std::vector<IZRPopUpItem *> order, stack;
  std::set<IZRPopUpItem *> seen;
  if (gManager) stack.push_back(gRoot);
  for (int i = kSlots - 1; i >= 0; --i)
    if (gSlots[i]) stack.push_back(gSlots[i].Get());
  TQuiet q;
  while (!stack.empty()) {
    IZRPopUpItem *item = stack.back();
    stack.pop_back();
    if (!seen.insert(item).second) continue;
    order.push_back(item);
    for (int32_t i = item->SubItemCount() - 1; i >= 0; --i) stack.push_back(item->SubItem(i).Get());
  }
  return order;
}

// The observable state of everything the program reaches: each item as the unit answers, with its references.
std::string State() {
  const std::vector<IZRPopUpItem *> items = Reachable();
  std::map<IZRPopUpItem *, size_t> ids;
  for (IZRPopUpItem *item : items) ids.emplace(item, ids.size());
  std::string s;
  for (IZRPopUpItem *item : items) {
    const TNode n = Read(item);
    s += "#" + std::to_string(ids[item]) + " \"" + n.Name + "\"" + (n.Checked ? " checked" : "") +
         (n.Enabled ? "" : " disabled") + (n.AlwaysLast ? " last" : "") + " tag " + std::to_string(n.Tag) +
         " picture " + std::to_string(n.Image) + " refs " +
         std::to_string(dynamic_cast<TInterfacedObject *>(item)->RefCount()) + " [";
    for (IZRPopUpItem *sub : n.Subs) s += " #" + std::to_string(ids[sub]);
    s += " ]\n";
  }
  return s;
}

// The model takes the tree as it is (after a call whose callbacks changed it).
void Resync() {
  std::map<IZRPopUpItem *, TNode> model;
  for (IZRPopUpItem *item : Reachable()) {
    TNode n = Read(item);
    if (auto it = gModel.find(item); it != gModel.end()) {
      n.Grouped = it->second.Grouped;
      n.Serial = it->second.Serial;
    } else {
      n.Grouped = gGrouped.count(item) != 0;
      n.Serial = ++gSerial;
    }
    model.emplace(item, std::move(n));
  }
  gModel = std::move(model);
}

void CheckEntries() {
  TQuiet q;
  for (const auto &[item, node] : gModel) {
    QAction *entry = item->GetMenuItem();
    if (!entry || entry->menu() == entry->parent()) continue; // a menu's own top-level entry shows nothing
    if (node.Name == "-") {
      CALLFUZZ_RULE(entry->isSeparator(), "an item named \"-\" shows no line in its entry");
    } else {
      CALLFUZZ_RULE(!entry->isSeparator() && entry->text() == QString::fromStdString(node.Name),
                    "the entry of \"" + node.Name + "\" shows \"" + entry->text().toStdString() + "\"");
    }
  }
}

// After a call of the program: the unit is the model (unless callbacks changed it), and the references count
// what holds them.
void CheckAll(bool AExact) {
  TQuiet q;
  Collect();
  if (AExact) {
    for (const auto &[item, node] : gModel) {
      const TNode actual = Read(item);
      if (!(actual == node)) {
        TNode shown = node;
        Violation(__FILE__, __LINE__,
                  "item \"" + node.Name + "\" is not what its calls made it: \"" + actual.Name + "\", " +
                      std::to_string(actual.Subs.size()) + " sub-items (model " +
                      std::to_string(shown.Subs.size()) + "), mark " + std::to_string(actual.Checked) +
                      " (model " + std::to_string(shown.Checked) + "), last " +
                      std::to_string(actual.AlwaysLast) + " (model " + std::to_string(shown.AlwaysLast) + ")\n" +
                      State());
      }
    }
    // Nothing reachable that the model does not know.
    for (IZRPopUpItem *item : Reachable())
      CALLFUZZ_RULE(gModel.count(item), "an item is reachable that no call put there\n" + State());
  } else {
    Resync();
  }
  for (const auto &[item, node] : gModel) {
    const int refs = dynamic_cast<TInterfacedObject *>(item)->RefCount();
    const int expected = ExpectedRefs(item);
    if (refs != expected)
      Violation(__FILE__, __LINE__,
                "item \"" + node.Name + "\" has " + std::to_string(refs) + " references, " +
                    std::to_string(expected) + " places hold it\n" + State());
  }
  CheckEntries();
}

// Stands for the item a call is about to make, when the bounds are weighed.
IZRPopUpItem *const kNewItem = reinterpret_cast<IZRPopUpItem *>(uintptr_t(1));

bool Under(IZRPopUpItem *AItem, IZRPopUpItem *AAncestor) {
  if (AItem == AAncestor) return true;
  auto it = gModel.find(AAncestor);
  if (it == gModel.end()) return false;
  for (IZRPopUpItem *sub : it->second.Subs)
    if (Under(AItem, sub)) return true;
  return false;
}

// Whether AItem may go under AParent: no cycle, and the trees stay within their bounds.
bool MayPlace(IZRPopUpItem *AParent, IZRPopUpItem *AItem) {
  if (!AItem || !AParent || !gModel.count(AParent)) return AItem == nullptr;
  if (Under(AParent, AItem)) return false;
  if (!gModel.count(AItem) && gModel.size() >= kMaxItems) return false;
  gModel[AParent].Subs.push_back(AItem);
  std::map<IZRPopUpItem *, size_t> sizes;
  std::function<size_t(IZRPopUpItem *)> size = [&](IZRPopUpItem *A) -> size_t {
    if (auto it = sizes.find(A); it != sizes.end()) return it->second;
    size_t n = 1;
    if (auto it = gModel.find(A); it != gModel.end())
      for (IZRPopUpItem *sub : it->second.Subs) n = std::min(kMaxUnfolded + 1, n + size(sub));
    return sizes[A] = n;
  };
  bool fits = true;
  for (const auto &entry : gModel) fits = fits && size(entry.first) <= kMaxUnfolded;
  gModel[AParent].Subs.pop_back();
  return fits;
}

void Reorder(TNode &ANode) {
  std::stable_partition(ANode.Subs.begin(), ANode.Subs.end(),
                        [](IZRPopUpItem *A) { return !gModel[A].AlwaysLast; });
}

void ModelDelete(IZRPopUpItem *AParent, const std::string &AName) {
  TNode &p = gModel[AParent];
  auto it = std::find_if(p.Subs.begin(), p.Subs.end(), [&](IZRPopUpItem *A) { return gModel[A].Name == AName; });
  if (it == p.Subs.end()) return;
  p.Subs.erase(it);
  Reorder(p);
}

void ModelClear(IZRPopUpItem *AItem) {
  for (IZRPopUpItem *sub : std::vector<IZRPopUpItem *>(gModel[AItem].Subs)) ModelClear(sub);
  gModel[AItem].Subs.clear();
}

// ---- Calls ---------------------------------------------------------------------------------------------------

enum class TExpect { Takes, Refuses, Either };

// One call of the program. Answers whether it completed and whether callbacks changed anything meanwhile.
struct TResult {
  bool Completed;
  bool Effects;
};
TResult Do(const std::string &AName, TExpect AExpect, const std::function<void()> &ACall) {
  uint64_t failAt = gIn->FailAt();
  if (gMenuMade) failAt = 0;
  TTrail::Note(failAt ? AName + " [allocation " + std::to_string(failAt) + " fails]" : AName);
  const std::string before = State();
  const uint64_t effects = gEffects;
  const TOutcome r = Run(failAt, ACall);
  const bool changed = gEffects != effects;
  if (r.Raised) {
    const bool deedRaise = r.What == TDeedRaise().what();
    if (!changed && !deedRaise) {
      const std::string after = State();
      if (before != after)
        Violation(__FILE__, __LINE__,
                  AName + " raised \"" + r.What + "\" and changed its unit\n  before:\n" + before +
                      "  after:\n" + after);
    }
    CALLFUZZ_RULE(AExpect != TExpect::Takes || r.FailedAlloc || deedRaise,
                  AName + " raised \"" + r.What + "\" where it must act");
  } else {
    CALLFUZZ_RULE(AExpect != TExpect::Refuses, AName + " completed where it must refuse");
  }
  return {!r.Raised, changed};
}

const std::initializer_list<const char *> kNames = {"A", "B", "C", "-", "Hide Label", "Detector Infos", ""};

std::string Name() { return gIn->Word(kNames); }

// An item of a slot, the manager's root, or nil.
IZRPopUpItem *AnyItem() {
  const int pick = gIn->Pick(kSlots + 2);
  if (pick < kSlots) return gSlots[pick].Get();
  if (pick == kSlots && gManager) return gRoot;
  // Any item the model knows.
  if (gModel.empty()) return nullptr;
  return gIn->PickOf(KnownItems());
}

IZRPopUpItem *SomeItem() {
  IZRPopUpItem *item = AnyItem();
  return item ? item : (gManager ? gRoot : nullptr);
}

// An entry of an item the model knows (not a menu's own top-level entry), or nil.
QAction *AnyEntry() {
  std::vector<QAction *> entries;
  {
    TQuiet q;
    for (IZRPopUpItem *item : KnownItems())
      if (QAction *a = item->GetMenuItem(); a && a->menu() != a->parent()) entries.push_back(a);
  }
  if (entries.empty() || gIn->Nil()) return nullptr;
  return gIn->PickOf(entries);
}

ZRPtr<IZRPopUpItem> NewItem() {
  const std::string name = Name();
  const bool checked = gIn->Bool();
  const uint8_t how = gIn->Byte();
  const TZRPopUpEvent click = how & 1 ? Event() : TZRPopUpEvent{};
  const TZRPopUpEvent hide = how & 2 ? Event() : TZRPopUpEvent{};
  if (how & 4) return CreatePopUpItem(name, click, nullptr, checked, hide);
  return ZRPtr<IZRPopUpItem>(new TFuzzItem(name, click, checked, hide, gIn->Byte()));
}

// A new item in the model (nothing else holds it yet).
void Known(IZRPopUpItem *AItem, const std::string &AName, bool AChecked) {
  TNode n;
  n.Name = AName;
  n.Checked = AChecked;
  n.Serial = ++gSerial;
  gModel[AItem] = n;
  gGrouped.erase(AItem);
}

// Whether the item is bound to an entry whose radio group may change its mark.
void MarkGrouped(IZRPopUpItem *AItem) {
  gModel[AItem].Grouped = true;
  gGrouped.insert(AItem);
}

void PopUpCall();
int gOpenings = 0; // menus of the program's opening open now

// The model and the root as the units stand now: inside an opening, callbacks may have changed both.
void Refresh() {
  gRoot = gManager ? gManager->Root().Get() : nullptr;
  Resync();
}

// One call on an item; answers whether the model can follow it exactly.
bool ItemCall() {
  IZRPopUpItem *item = SomeItem();
  if (!item) return true;
  ZRPtr<IZRPopUpItem> keep(item);
  TNode &node = gModel[item];
  const int call = gIn->Pick(20);
  // The root's entry is its menu's own, which shows no item's text, mark or state.
  if (item == gRoot && (call == 6 || call == 10 || call == 11 || call == 13 || call == 19)) return true;
  switch (call) {
  case 0: {
    const std::string name = Name();
    const bool checked = gIn->Bool();
    const TZRPopUpEvent click = gIn->Bool() ? Event() : TZRPopUpEvent{};
    if (!MayPlace(item, kNewItem)) return true;
    ZRPtr<IZRPopUpItem> added;
    const TResult r = Do("AddItem \"" + name + "\"", TExpect::Takes,
                         [&] { added = item->AddItem(name, click, nullptr, checked); });
    if (!r.Completed || r.Effects) return !r.Effects;
    CALLFUZZ_RULE(added, "AddItem answered nil");
    Known(added.Get(), name, checked);
    gModel[item].Subs.push_back(added.Get());
    Reorder(gModel[item]);
    if (gIn->Bool()) gSlots[gIn->Pick(kSlots)] = added;
    return true;
  }
  case 1: {
    IZRPopUpItem *sub = gIn->Nil() ? nullptr : AnyItem();
    if (!MayPlace(item, sub)) return true;
    const TResult r = Do("AddObject", TExpect::Takes, [&] { item->AddObject(sub); });
    if (!r.Completed || r.Effects) return !r.Effects;
    if (sub) {
      gModel[item].Subs.push_back(sub);
      Reorder(gModel[item]);
    }
    return true;
  }
  case 2: {
    IZRPopUpItem *sub = gIn->Nil() ? nullptr : AnyItem();
    const int32_t count = int32_t(node.Subs.size());
    const int32_t index = gIn->IntIn(-1, count + 1);
    if (!MayPlace(item, sub)) return true;
    const TResult r = Do("InsertObject " + std::to_string(index), index < 0 || index > count ? TExpect::Refuses : TExpect::Takes,
                         [&] { item->InsertObject(index, sub); });
    if (!r.Completed || r.Effects) return !r.Effects;
    if (sub) {
      TNode &n = gModel[item];
      n.Subs.insert(n.Subs.begin() + index, sub);
      Reorder(n);
    }
    return true;
  }
  case 3: {
    const std::string name = Name();
    const TResult r = Do("DeleteItem \"" + name + "\"", TExpect::Takes, [&] { item->DeleteItem(name); });
    if (r.Completed && !r.Effects) ModelDelete(item, name);
    return !r.Effects;
  }
  case 4: {
    const std::string name = Name();
    ZRPtr<IZRPopUpItem> found;
    const TResult r = Do("GetItem \"" + name + "\"", TExpect::Takes, [&] { found = item->GetItem(name); });
    if (!r.Completed) return true;
    IZRPopUpItem *expected = nullptr;
    for (IZRPopUpItem *sub : gModel[item].Subs)
      if (gModel[sub].Name == name) {
        expected = sub;
        break;
      }
    CALLFUZZ_RULE(found.Get() == expected, "GetItem \"" + name + "\" found another item than the first of that name");
    if (found && gIn->Bool()) gSlots[gIn->Pick(kSlots)] = found;
    return true;
  }
  case 5: {
    const int32_t count = int32_t(node.Subs.size());
    const int32_t index = gIn->IntIn(-1, count);
    ZRPtr<IZRPopUpItem> found;
    const TResult r = Do("SubItem " + std::to_string(index), index < 0 || index >= count ? TExpect::Refuses : TExpect::Takes,
                         [&] { found = item->SubItem(index); });
    if (!r.Completed) return true;
    CALLFUZZ_RULE(found.Get() == gModel[item].Subs[index], "SubItem answered another item");
    if (gIn->Bool()) gSlots[gIn->Pick(kSlots)] = found;
    return true;
  }
  case 6: {
    const bool value = gIn->Bool();
    const TResult r = Do(std::string("SetChecked ") + (value ? "on" : "off"), TExpect::Takes,
                         [&] { item->SetChecked(value); });
    if (r.Completed && !r.Effects) gModel[item].Checked = value;
    return !r.Effects;
  }
  case 7: {
    const TResult r = Do("UnCheckItems", TExpect::Takes, [&] { item->UnCheckItems(); });
    if (r.Completed && !r.Effects)
      for (IZRPopUpItem *sub : gModel[item].Subs) gModel[sub].Checked = false;
    return !r.Effects;
  }
  case 8: {
    const bool value = gIn->Bool();
    const TResult r = Do(std::string("SetAlwaysLast ") + (value ? "on" : "off"), TExpect::Takes,
                         [&] { item->SetAlwaysLast(value); });
    if (r.Completed && !r.Effects) {
      gModel[item].AlwaysLast = value;
      Reorder(gModel[item]);
    }
    return !r.Effects;
  }
  case 9: {
    const TResult r = Do("Clear", TExpect::Takes, [&] { item->Clear(); });
    if (r.Completed && !r.Effects) ModelClear(item);
    return !r.Effects;
  }
  case 10: {
    const std::string name = Name();
    const TResult r = Do("SetName \"" + name + "\"", TExpect::Takes, [&] { item->SetName(name); });
    if (r.Completed && !r.Effects) gModel[item].Name = name;
    return !r.Effects;
  }
  case 11: {
    const bool value = gIn->Bool();
    const TResult r = Do("SetEnabled", TExpect::Takes, [&] { item->SetEnabled(value); });
    if (r.Completed && !r.Effects) gModel[item].Enabled = value;
    return !r.Effects;
  }
  case 12: {
    const int which = gIn->Pick(4);
    const int32_t value = gIn->Int();
    const std::string text = which == 2 ? gIn->Text() : std::string();
    void *data = reinterpret_cast<void *>(uintptr_t(value));
    static const char *const names[] = {"SetTag", "SetImageIndex", "SetDataString", "SetData"};
    const TResult r = Do(names[which], TExpect::Takes, [&] {
      switch (which) {
      case 0:
        item->SetTag(value);
        break;
      case 1:
        item->SetImageIndex(value);
        break;
      case 2:
        item->SetDataString(text);
        break;
      default:
        item->SetData(data);
        break;
      }
    });
    if (r.Completed && !r.Effects) {
      TNode &n = gModel[item];
      if (which == 0) n.Tag = value;
      if (which == 1) n.Image = value;
      if (which == 2) n.DataString = text;
      if (which == 3) n.Data = data;
    }
    return !r.Effects;
  }
  case 13: {
    const int32_t group = gIn->Bool() ? 0 : gIn->IntIn(-1, 3);
    const bool autoCheck = gIn->Bool();
    const TResult r = Do("SetGroup " + std::to_string(group), TExpect::Takes, [&] { item->SetGroup(group, autoCheck); });
    if (group != 0 || autoCheck) MarkGrouped(item);
    return !r.Effects;
  }
  case 14: {
    const TResult r = Do("Click", TExpect::Either, [&] { item->Click(); });
    return !r.Effects;
  }
  case 15: {
    const bool set = gIn->Bool();
    const TResult r = Do("SetEvent", TExpect::Takes, [&] { item->SetEvent(set ? Event() : TZRPopUpEvent{}); });
    return !r.Effects;
  }
  case 16: {
    QAction *entry = AnyEntry();
    const TResult r = Do("BuildMenuItem", TExpect::Takes, [&] { item->BuildMenuItem(entry); });
    return !r.Effects;
  }
  case 17: {
    QAction *entry = AnyEntry();
    const int32_t count = entry && entry->menu() ? int32_t(entry->menu()->actions().size()) : 0;
    const int32_t index = gIn->IntIn(-1, count + 1);
    const TResult r = Do("InsertMenuItem " + std::to_string(index),
                         entry && (index < 0 || index > count) ? TExpect::Refuses : TExpect::Takes,
                         [&] { item->InsertMenuItem(entry, index); });
    return !r.Effects;
  }
  case 18: {
    QAction *entry = AnyEntry();
    const TResult r = Do("RemoveMenuItem", TExpect::Takes, [&] { item->RemoveMenuItem(entry); });
    return !r.Effects;
  }
  default: {
    QAction *entry = AnyEntry();
    const TResult r = Do(entry ? "SetMenuItem" : "SetMenuItem nil", TExpect::Takes, [&] { item->SetMenuItem(entry); });
    return !r.Effects;
  }
  }
}

// The manager's target for a parent name, as it finds it.
IZRPopUpItem *Target(const std::string &AParent) {
  if (!AParent.empty())
    for (IZRPopUpItem *sub : gModel[gRoot].Subs)
      if (gModel[sub].Name == AParent) return sub;
  return gRoot;
}

// Answers whether the model can follow: the old manager takes its entries out as it goes, which calls out.
bool NewManager() {
  const uint64_t effects = gEffects;
  const bool given = gIn->Bool();
  if (given && !gMenu) gMenu = new QMenu;
  gMenuMade = gMenuMade || given;
  TTrail::Note(given ? "new manager over the program's menu" : "new manager without a menu");
  gManager.reset(); // the old one lets go of its menu's entries first
  gManager = std::make_unique<TZRPopUpManager>(given ? gMenu.data() : nullptr);
  gRoot = gManager->Root().Get();
  Known(gRoot, "", false);
  return effects == gEffects;
}

bool ManagerCall() {
  if (!gManager) return NewManager();
  const int call = gIn->Pick(9);
  struct TPlacing {
    bool Saved = gPlacing;
    explicit TPlacing(bool AOn) { gPlacing = gPlacing || AOn; }
    ~TPlacing() { gPlacing = Saved; }
  } placing(call <= 3);
  switch (call) {
  case 0:
  case 1: {
    const std::string parent = gIn->Bool() ? std::string() : Name();
    IZRPopUpItem *item = gIn->Nil() ? nullptr : AnyItem();
    const bool remove = gIn->Bool();
    IZRPopUpItem *target = Target(parent);
    if (!MayPlace(target, item)) return true;
    const TResult r = Do("manager AddItem under \"" + parent + "\"" + (remove ? " replacing" : ""), TExpect::Takes,
                         [&] { gManager->AddItem(parent, item, remove); });
    if (!r.Completed || r.Effects || !item) return !r.Effects;
    if (remove) ModelDelete(target, gModel[item].Name);
    gModel[target].Subs.push_back(item);
    Reorder(gModel[target]);
    return true;
  }
  case 2: {
    const std::string parent = gIn->Bool() ? std::string() : Name();
    IZRPopUpItem *item = gIn->Nil() ? nullptr : AnyItem();
    const bool remove = gIn->Bool();
    IZRPopUpItem *target = Target(parent);
    const TNode &t = gModel[target];
    bool replaces = false;
    if (item && remove)
      for (IZRPopUpItem *sub : t.Subs) replaces = replaces || gModel[sub].Name == gModel[item].Name;
    const int32_t count = int32_t(t.Subs.size()) - (replaces ? 1 : 0);
    const int32_t index = gIn->IntIn(-1, count + 1);
    // With a menu, the place must be one of the target's entries as well (sub-items added through the item
    // itself have none).
    int32_t entries = count;
    {
      TQuiet q;
      QAction *parentEntry = gManager->PopUpMenu() ? target->GetMenuItem() : nullptr;
      if (parentEntry) {
        const QMenu *menu = parentEntry->menu();
        entries = menu ? int32_t(menu->actions().size()) : 0;
        if (replaces)
          for (IZRPopUpItem *sub : t.Subs)
            if (gModel[sub].Name == gModel[item].Name) {
              if (QAction *own = sub->GetMenuItem(); own && menu && menu->actions().contains(own)) --entries;
              break;
            }
      }
    }
    if (!MayPlace(target, item)) return true;
    const TResult r = Do("manager InsertItem under \"" + parent + "\" at " + std::to_string(index) +
                             (remove ? " replacing" : ""),
                         !item                                              ? TExpect::Either
                         : index < 0 || index > count || index > entries ? TExpect::Refuses
                                                                          : TExpect::Takes,
                         [&] { gManager->InsertItem(parent, item, index, remove); });
    if (!r.Completed || r.Effects || !item) return !r.Effects;
    if (replaces) ModelDelete(target, gModel[item].Name);
    TNode &n = gModel[target];
    n.Subs.insert(n.Subs.begin() + index, item);
    Reorder(n);
    return true;
  }
  case 3: {
    const std::string parent = gIn->Bool() ? std::string() : Name();
    const std::string name = Name();
    IZRPopUpItem *target = Target(parent);
    const TResult r = Do("manager DeleteItem \"" + parent + "\", \"" + name + "\"", TExpect::Takes,
                         [&] { gManager->DeleteItem(parent, name); });
    if (r.Completed && !r.Effects) ModelDelete(target, name);
    return !r.Effects;
  }
  case 4: {
    const TResult r = Do("manager Clear", TExpect::Takes, [&] { gManager->Clear(); });
    if (r.Completed && !r.Effects) ModelClear(gRoot);
    return !r.Effects;
  }
  case 5: {
    const TResult r = Do("manager DropMenu", TExpect::Takes, [&] { gManager->DropMenu(); });
    return !r.Effects;
  }
  case 6: {
    const std::string name = Name();
    ZRPtr<IZRPopUpItem> found;
    const TResult r = Do("manager GetItem \"" + name + "\"", TExpect::Takes, [&] { found = gManager->GetItem(name); });
    if (r.Completed && found && gIn->Bool()) gSlots[gIn->Pick(kSlots)] = found;
    return true;
  }
  case 7:
    if (gOpenings < 2) PopUpCall();
    return false;
  default:
    return NewManager();
  }
}

// ---- Deeds --------------------------------------------------------------------------------------------------

void ItemDeed(IZRPopUpItem *ASender, bool AMayRaise) {
  AsCaller([&] {
    TDeed deed = PickDeed(*gIn);
    // Nor may anything a walk's callback calls in turn (a click it runs).
    if (deed == TDeed::Raise && (!AMayRaise || gNoRaise > 0)) deed = TDeed::Nothing;
    struct TNoRaise {
      bool On;
      explicit TNoRaise(bool AOn) : On(AOn) { gNoRaise += On; }
      ~TNoRaise() { gNoRaise -= On; }
    } noRaise(!AMayRaise);
    TTrail::Note(std::string("  callback of \"") + ASender->GetName() + "\": " + DeedName(deed));
    if (deed != TDeed::Nothing && deed != TDeed::ReadBack && deed != TDeed::Raise) ++gEffects;
    ZRPtr<IZRPopUpItem> sender(ASender);
    try {
      switch (deed) {
      case TDeed::Nothing:
        break;
      case TDeed::ReadBack:
        (void)ASender->GetChecked();
        (void)ASender->SubItemCount();
        (void)ASender->GetMenuItem();
        break;
      case TDeed::RemoveOther:
        if (ZRPtr<IZRPopUpItem> other = gSlots[gIn->Pick(kSlots)]) other->DeleteItem(Name());
        else if (gManager) gManager->DeleteItem("", Name());
        break;
      case TDeed::RemoveSelf: {
        // Its parents as the tree stands now (the model may be behind within a call).
        std::vector<ZRPtr<IZRPopUpItem>> parents;
        for (IZRPopUpItem *item : Reachable())
          for (int32_t i = 0, n = item->SubItemCount(); i < n; ++i)
            if (item->SubItem(i).Get() == ASender) {
              parents.emplace_back(item);
              break;
            }
        for (const auto &parent : parents) parent->DeleteItem(ASender->GetName());
        for (auto &slot : gSlots)
          if (slot.Get() == ASender) slot = nullptr;
        break;
      }
      case TDeed::DropOwner:
        // The manager may end inside its opening and its walks, not inside a call that places or deletes.
        if (gIn->Bool() && !gPlacing) {
          TTrail::Note("  the manager goes");
          gManager.reset();
        } else {
          for (auto &slot : gSlots) slot = nullptr;
        }
        break;
      case TDeed::AddEntry:
        ASender->AddItem(Name(), gIn->Bool() ? Event() : TZRPopUpEvent{}, nullptr, gIn->Bool());
        break;
      case TDeed::Raise:
        throw TDeedRaise();
      case TDeed::Reenter:
        ASender->Click();
        break;
      case TDeed::Count:
        break;
      }
    } catch (const TDeedRaise &) {
      throw;
    } catch (...) {
      // A refusal inside a callback is the callback's own business.
    }
  });
}

// ---- The menu open ------------------------------------------------------------------------------------------

std::vector<QAction *> MenuEntries(QMenu *AMenu, int ADepth = 0) {
  std::vector<QAction *> entries;
  if (!AMenu || ADepth > 4) return entries;
  for (QAction *a : AMenu->actions()) {
    entries.push_back(a);
    if (a->menu() && a->menu() != AMenu)
      for (QAction *sub : MenuEntries(a->menu(), ADepth + 1)) entries.push_back(sub);
  }
  return entries;
}

void CloseMenus() {
  for (int i = 0; i < 10; ++i)
    if (QWidget *w = QApplication::activePopupWidget()) w->close();
}

void PopUpCall() {
  gMenuMade = true;
  const int inside = gIn->Pick(4);
  const int32_t x = gIn->IntIn(-10, 100), y = gIn->IntIn(-10, 100);
  TTrail::Note("manager PopUp at " + std::to_string(x) + ", " + std::to_string(y) + ", " +
               std::to_string(inside) + " calls while open");
  TZRPopUpManager *manager = gManager.get();
  bool acted = false, late = false;
  QTimer whileOpen, deadline, stuck;
  whileOpen.setInterval(0);
  QObject::connect(&whileOpen, &QTimer::timeout, [&] {
    if (!QApplication::activePopupWidget()) return;
    whileOpen.stop();
    acted = true;
    ++gEffects; // what runs while open is judged after the opening
    for (int i = 0; i < inside && gManager; ++i) {
      Refresh();
      if (gIn->Bool()) {
        const std::vector<QAction *> entries = MenuEntries(gManager->PopUpMenu());
        if (entries.empty()) continue;
        QAction *entry = gIn->PickOf(entries);
        // A click leaves the mark of an item that does not check itself as it was.
        ZRPtr<IZRPopUpItem> bound;
        for (const auto &known : gModel)
          if (known.first->GetMenuItem() == entry) bound = known.first;
        const bool marks = bound && !gModel[bound.Get()].Grouped;
        const bool mark = marks && bound->GetChecked();
        TTrail::Note("  entry \"" + entry->text().toStdString() + "\" clicked");
        entry->trigger();
        if (marks) {
          TQuiet q;
          CALLFUZZ_RULE(bound->GetChecked() == mark,
                        "a click on the entry of \"" + bound->GetName() + "\" changed its mark");
        }
      } else if (gIn->Bool()) {
        ItemCall();
      } else {
        ManagerCall();
      }
    }
    CloseMenus();
  });
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, [&] {
    late = true;
    CloseMenus();
    stuck.start(10000);
  });
  // An opening whose loop nobody can end any more (its menu closed, or no menu to close) is a finding of its
  // own, told here rather than left to the fuzzer's time limit, which tells nothing of the calls.
  stuck.setSingleShot(true);
  QObject::connect(&stuck, &QTimer::timeout,
                   [] { CALLFUZZ_RULE(false, "PopUp did not return after every menu was closed"); });
  whileOpen.start();
  deadline.start(20000);
  ++gOpenings;
  const TOutcome r = Run(0, [&] { manager->PopUp(x, y); });
  --gOpenings;
  whileOpen.stop();
  deadline.stop();
  stuck.stop();
  CALLFUZZ_RULE(!late, "PopUp did not return while its menu was closed");
  CALLFUZZ_RULE(!r.Raised, "PopUp raised \"" + r.What + "\"");
  (void)acted;
}

void SlotCall() {
  const int slot = gIn->Pick(kSlots);
  switch (gIn->Pick(3)) {
  case 0: {
    if (gModel.size() >= kMaxItems) return;
    ZRPtr<IZRPopUpItem> item = NewItem();
    TTrail::Note("slot " + std::to_string(slot) + " := new item \"" + item->GetName() + "\"");
    {
      TQuiet q;
      Known(item.Get(), item->GetName(), item->GetChecked());
    }
    gSlots[slot] = item;
    break;
  }
  case 1:
    TTrail::Note("slot " + std::to_string(slot) + " dropped");
    gSlots[slot] = nullptr;
    break;
  default: {
    IZRPopUpItem *item = AnyItem();
    TTrail::Note("slot " + std::to_string(slot) + " := another item");
    gSlots[slot] = item;
    break;
  }
  }
}

void Reset() {
  TQuiet q;
  gManager.reset();
  gRoot = nullptr;
  for (auto &slot : gSlots) slot = nullptr;
  delete gMenu.data();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  gModel.clear();
  gGrouped.clear();
  gSerial = 0;
  gMenuMade = false;
  gEffects = 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  static int argc = 1;
  static char arg0[] = "fuzz_calls_popup";
  static char *argv[] = {arg0, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The offscreen platform's notes on every opening (no keyboard grab) would bury the findings.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
  new QApplication(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TChoices in(AData, ASize);
  gIn = &in;
  TTrail::Clear();
  if (in.Bool()) NewManager();
  for (int calls = 0; in.More() && calls < kMaxCalls; ++calls) {
    bool exact = true;
    switch (in.Pick(8)) {
    case 0:
    case 1:
      SlotCall();
      break;
    case 2:
    case 3:
    case 4:
      exact = ManagerCall();
      break;
    default:
      exact = ItemCall();
      break;
    }
    gRoot = gManager ? gManager->Root().Get() : nullptr;
    CheckAll(exact);
  }
  Reset();
  CALLFUZZ_RULE(gLive == 0, std::to_string(gLive) + " items left alive after every reference went");
  gIn = nullptr;
  return 0;
}
