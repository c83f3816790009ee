#include "codec/ui/ZRPopUpManager.h"

#include <QAction>
#include <QActionGroup>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <algorithm>
#include <exception>
#include <functional>

#include "lists/ZRList.h"
#include "platform/ui/GuardedCall.h"
#include "platform/win/DebugOutput.h"

namespace {

const char *const SSeparator = "-";
// The entry's property that names the item bound to it.
const char *const SBoundItem = "ZRPopUpItem";
// The menu's property that holds its image list (QList<QIcon>); its sub-menus use the top menu's.
const char *const SImages = "ZRPopUpImages";

// The menu an entry's sub-entries go into; made (owned by the menu that holds the entry) when missing.
QMenu *SubMenuOf(QAction *AEntry) {
  if (QMenu *menu = AEntry->menu()) return menu;
  QMenu *menu = new QMenu(qobject_cast<QWidget *>(AEntry->parent()));
  AEntry->setMenu(menu);
  return menu;
}

// The menu that shows an entry: the menu that made it, else the first menu it was added to.
QMenu *MenuShowing(QAction *AEntry) {
  if (auto *menu = qobject_cast<QMenu *>(AEntry->parent()); menu && menu->actions().contains(AEntry))
    return menu;
  for (QObject *object : AEntry->associatedObjects())
    if (auto *menu = qobject_cast<QMenu *>(object)) return menu;
  return nullptr;
}

// The radio group of a menu's entries with group index AGroupIndex, made (owned by the menu) when missing.
QActionGroup *RadioGroupOf(QMenu *AMenu, int32_t AGroupIndex) {
  const QString name = QStringLiteral("ZRRadioGroup%1").arg(AGroupIndex);
  if (auto *group = AMenu->findChild<QActionGroup *>(name, Qt::FindDirectChildrenOnly)) return group;
  auto *group = new QActionGroup(AMenu);
  group->setObjectName(name);
  group->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
  return group;
}

// The entries whose marks go together with AEntry's: its radio group, or itself alone.
QList<QAction *> MarkPeersOf(QAction *AEntry) {
  if (QActionGroup *group = AEntry->actionGroup()) return group->actions();
  return {AEntry};
}

// The entry shows the picture its data names (the item's picture index) from the image list of the menus
// that hold it; an entry of no menu with an image list keeps whatever picture it has.
void ShowPicture(QAction *AEntry) {
  for (QObject *holder = AEntry->parent(); holder; holder = holder->parent()) {
    const QVariant images = holder->property(SImages);
    if (!images.isValid()) continue;
    const QList<QIcon> list = images.value<QList<QIcon>>();
    const int index = AEntry->data().toInt();
    AEntry->setIcon(index >= 0 && index < list.size() ? list[index] : QIcon());
    return;
  }
}

// ShowPicture for every entry of AMenu and of its sub-menus.
void ShowPictures(QMenu *AMenu) {
  for (QAction *entry : AMenu->actions()) {
    ShowPicture(entry);
    if (entry->menu() && entry->menu() != AMenu) ShowPictures(entry->menu());
  }
}

} // namespace

TZRPopUpItem *TZRPopUpItem::BoundItemOf(QAction *AEntry) {
  return reinterpret_cast<TZRPopUpItem *>(AEntry->property(SBoundItem).value<quintptr>());
}

void TZRPopUpItem::TakeMarksFromEntries(QAction *AEntry) {
  for (QAction *entry : MarkPeersOf(AEntry))
    if (TZRPopUpItem *item = BoundItemOf(entry)) item->FChecked = entry->isChecked();
}

void TZRPopUpItem::PutMarksOnEntries(QAction *AEntry) {
  const QList<QAction *> peers = MarkPeersOf(AEntry);
  // The cleared marks first, so that the exclusive group cannot clear the one set again afterwards.
  for (const bool mark : {false, true})
    for (QAction *entry : peers)
      if (TZRPopUpItem *item = BoundItemOf(entry); item && item->FChecked == mark) entry->setChecked(mark);
}

TZRPopUpItem::TZRPopUpItem(const std::string &AName, TZRPopUpEvent AEvent, TBitmap *ABitmap, bool AChecked,
                           TZRPopUpEvent AOnHide)
    : FName(AName), FEvent(AEvent), FBitmap(ABitmap), FOnHide(AOnHide), FChecked(AChecked) {}

TZRPopUpItem::~TZRPopUpItem() {
  // The entry stays (its menu owns it); only the link to this item goes.
  QObject::disconnect(FTriggered);
  if (FMenuItem) FMenuItem->setProperty(SBoundItem, QVariant());
}

ZRPtr<IZRPopUpItem> CreatePopUpItem(const std::string &AName, TZRPopUpEvent AEvent, TBitmap *ABitmap,
                                    bool AChecked, TZRPopUpEvent AOnHide) {
  return ZRPtr<IZRPopUpItem>(new TZRPopUpItem(AName, AEvent, ABitmap, AChecked, AOnHide));
}

bool TZRPopUpItem::GetEnabled() {
  return FMenuItem ? FMenuItem->isEnabled() : FEnabled;
}
bool TZRPopUpItem::GetChecked() {
  return FMenuItem ? FMenuItem->isChecked() : FChecked;
}

void TZRPopUpItem::SetName(const std::string &AName) {
  FName = AName;
  ApplyToEntry();
}
void TZRPopUpItem::SetEnabled(bool AValue) {
  FEnabled = AValue;
  ApplyToEntry();
}
void TZRPopUpItem::SetChecked(bool AValue) {
  FChecked = AValue;
  ApplyToEntry();
}
void TZRPopUpItem::SetImageIndex(int32_t AValue) {
  FImageIndex = AValue;
  ApplyToEntry();
}
void TZRPopUpItem::SetGroup(int32_t AGroupIndex, bool AAutoCheck) {
  FGroupIndex = AGroupIndex;
  FAutoCheck = AAutoCheck;
  ApplyToEntry();
}
void TZRPopUpItem::SetAlwaysLast(bool AValue) {
  FAlwaysLast = AValue;
  Reorder();
}

void TZRPopUpItem::ApplyToEntry() {
  QAction *entry = FMenuItem;
  if (!entry || entry->menu() == entry->parent()) return; // a menu's own top-level entry shows nothing
  // A separator is a line only: a style draws a separator's text as a section title, so it gets none.
  const bool separator = FName == SSeparator;
  entry->setSeparator(separator);
  entry->setText(separator ? QString() : QString::fromStdString(FName));
  entry->setEnabled(FEnabled);
  // Entries of one menu with one group index other than 0 form a radio group: at most one of them is checked.
  // Index 0 is every item's default and means no group.
  QMenu *menu = FGroupIndex != 0 ? MenuShowing(entry) : nullptr;
  QActionGroup *group = menu ? RadioGroupOf(menu, FGroupIndex) : nullptr;
  entry->setCheckable(group || FChecked || FAutoCheck);
  if (entry->actionGroup() != group) entry->setActionGroup(group);
  entry->setChecked(FChecked);
  if (group && entry->isChecked())
    for (QAction *other : group->actions())
      if (other != entry) other->setChecked(false);
  // The peers' items keep the marks their entries now show.
  if (group) TakeMarksFromEntries(entry);
  // The picture's index in the menu's image list.
  entry->setData(FImageIndex);
  ShowPicture(entry);
}

void TZRPopUpItem::Bind(QAction *AEntry, bool AOwned) {
  QObject::disconnect(FTriggered);
  if (FMenuItem && BoundItemOf(FMenuItem) == this) FMenuItem->setProperty(SBoundItem, QVariant());
  // An entry runs one item's click: an item bound to it before lets it go.
  if (TZRPopUpItem *previous = AEntry ? BoundItemOf(AEntry) : nullptr; previous && previous != this)
    previous->Bind(nullptr, false);
  FMenuItem = AEntry;
  FOwnMenuItem = AEntry && AOwned;
  if (!AEntry) return;
  AEntry->setProperty(SBoundItem, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
  // Qt runs the slot from its event loop: nothing it raises, not even its log line when memory runs out,
  // may leave it.
  FTriggered = QObject::connect(AEntry, &QAction::triggered, AEntry, [this, AEntry] {
    GuardedCall("Menu item", [&] {
      // A checkable entry has toggled itself (and, in a radio group, cleared the other entries' marks). An
      // auto-check item keeps that for itself and its group; any other item's click leaves every mark as it
      // was.
      if (FAutoCheck)
        TakeMarksFromEntries(AEntry);
      else
        PutMarksOnEntries(AEntry);
      ZRPtr<IZRPopUpItem> keep(this); // the click may empty the menu that holds this item
      try {
        Click();
      } catch (const std::exception &e) {
        OutputDebugText(std::string("Menu item \"") + FName + "\": " + e.what());
      } catch (...) {
        OutputDebugText("Menu item \"" + FName + "\" failed");
      }
    });
  });
}

void TZRPopUpItem::SetMenuItem(QAction *AMenuItem) {
  Bind(AMenuItem, false);
  if (AMenuItem) ApplyToEntry();
}

ZRPtr<IZRPopUpItem> TZRPopUpItem::GetItem(const std::string &AName) {
  for (const ZRPtr<IZRPopUpItem> &item : FItems)
    if (item->GetName() == AName) return item;
  return nullptr;
}

ZRPtr<IZRPopUpItem> TZRPopUpItem::AddItem(const std::string &AName, TZRPopUpEvent AEvent, TBitmap *ABitmap,
                                          bool AChecked) {
  ZRPtr<IZRPopUpItem> item = CreatePopUpItem(AName, AEvent, ABitmap, AChecked, FOnHide);
  FItems.push_back(item);
  Reorder();
  return item;
}

void TZRPopUpItem::MakeEntry(QAction *AParentEntry, int32_t ABefore) {
  QMenu *menu = SubMenuOf(AParentEntry);
  QAction *entry = new QAction(menu);
  if (ABefore < 0)
    menu->addAction(entry);
  else
    menu->insertAction(menu->actions().value(ABefore, nullptr), entry);
  Bind(entry, true);
  ApplyToEntry();
  // A sub-item's build may take this entry away (this item's entries taken out, its menu cleared): the sub-items
  // after it then have no entry to go into.
  const QPointer<QAction> alive(entry);
  ForEachItem([&alive](IZRPopUpItem &AItem) {
    if (alive) AItem.BuildMenuItem(alive.data());
  });
}

void TZRPopUpItem::ForEachItem(const std::function<void(IZRPopUpItem &)> &ACall) {
  // A sub-item's call may change this list or let go of this item: the walk keeps the item and goes over the
  // list as it stood, calling only the sub-items still in it at their turn. Those added meanwhile wait for the
  // next walk.
  const ZRPtr<IZRPopUpItem> keep(this);
  const std::vector<ZRPtr<IZRPopUpItem>> items = FItems;
  for (const ZRPtr<IZRPopUpItem> &item : items)
    if (std::find(FItems.begin(), FItems.end(), item) != FItems.end()) ACall(*item);
}

void TZRPopUpItem::BuildMenuItem(QAction *AParentEntry) {
  if (AParentEntry) MakeEntry(AParentEntry, -1);
}

void TZRPopUpItem::InsertMenuItem(QAction *AParentEntry, int32_t AIndex) {
  if (!AParentEntry) return;
  const int32_t count =
      AParentEntry->menu() ? static_cast<int32_t>(AParentEntry->menu()->actions().size()) : 0;
  if (AIndex < 0 || AIndex > count) ZRRaiseListIndexError(AIndex);
  MakeEntry(AParentEntry, AIndex);
}

void TZRPopUpItem::RemoveMenuItem(QAction *AParentEntry) {
  // The sub-items told below may take the entry away themselves (their menu dropped or cleared meanwhile).
  const QPointer<QAction> entry(FMenuItem);
  if (entry && AParentEntry && AParentEntry->menu()) AParentEntry->menu()->removeAction(entry);
  const bool owned = FOwnMenuItem;
  const ZRPtr<IZRPopUpItem> keep(this);
  Bind(nullptr, false);
  ForEachItem([](IZRPopUpItem &AItem) { AItem.SetMenuItem(nullptr); });
  if (entry && owned) {
    delete entry->menu(); // its sub-entries with it
    delete entry.data();
  }
}

void TZRPopUpItem::DeleteItem(const std::string &AName) {
  auto it =
      std::find_if(FItems.begin(), FItems.end(), [&](const auto &item) { return item->GetName() == AName; });
  if (it == FItems.end()) return;
  // Taking the entry out calls out (the item's own RemoveMenuItem, its sub-items' SetMenuItem): the item may
  // leave the list meanwhile, and the last reference to this item may go.
  const ZRPtr<IZRPopUpItem> keep(this);
  ZRPtr<IZRPopUpItem> item = *it;
  item->RemoveMenuItem(FMenuItem);
  if (auto at = std::find(FItems.begin(), FItems.end(), item); at != FItems.end()) FItems.erase(at);
  Reorder();
}

void TZRPopUpItem::AddObject(const ZRPtr<IZRPopUpItem> &AItem) {
  if (!AItem) return;
  FItems.push_back(AItem);
  Reorder();
}

void TZRPopUpItem::InsertObject(int32_t AIndex, const ZRPtr<IZRPopUpItem> &AItem) {
  if (AIndex < 0 || AIndex > SubItemCount()) ZRRaiseListIndexError(AIndex);
  if (!AItem) return;
  FItems.insert(FItems.begin() + AIndex, AItem);
  Reorder();
}

void TZRPopUpItem::UnCheckItems() {
  ForEachItem([](IZRPopUpItem &AItem) { AItem.SetChecked(false); });
}

void TZRPopUpItem::Clear() {
  const ZRPtr<IZRPopUpItem> keep(this);
  ForEachItem([](IZRPopUpItem &AItem) { AItem.Clear(); });
  FItems.clear();
}

ZRPtr<IZRPopUpItem> TZRPopUpItem::SubItem(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= SubItemCount()) ZRRaiseListIndexError(AIndex);
  return FItems[AIndex];
}

void TZRPopUpItem::Click() {
  if (!FEvent.Code) return;
  std::exception_ptr failure;
  try {
    FEvent.Code(FEvent.Data, this);
  } catch (...) {
    failure = std::current_exception();
  }
  if (FOnHide.Code) FOnHide.Code(FOnHide.Data, this);
  if (failure) std::rethrow_exception(failure);
}

void TZRPopUpItem::Reorder() {
  std::stable_partition(FItems.begin(), FItems.end(),
                        [](const auto &item) { return !item->GetAlwaysLast(); });
}

// ---- TZRPopUpManager
// ----------------------------------------------------------------------------------------------

TZRPopUpManager::TZRPopUpManager(QMenu *APopUpMenu)
    : FItems(CreatePopUpItem("", {}, nullptr, false)), FPopUpMenu(APopUpMenu) {
  if (APopUpMenu) FItems->SetMenuItem(APopUpMenu->menuAction());
}

void TZRPopUpManager::SetImages(const QList<QIcon> &AImages) {
  FImages = AImages;
  if (!FPopUpMenu) return;
  FPopUpMenu->setProperty(SImages, QVariant::fromValue(FImages));
  ShowPictures(FPopUpMenu);
}

TZRPopUpManager::~TZRPopUpManager() {
  *FAlive = false;
  // Only the root goes: the items keep their sub-items, since others may hold them (the codec keeps "Detector
  // Infos", a host its own items). Their entries leave the menu.
  DropMenu();
  FItems = nullptr;
}

QAction *TZRPopUpManager::RootEntry() const {
  return FPopUpMenu ? FPopUpMenu->menuAction() : nullptr;
}

ZRPtr<IZRPopUpItem> TZRPopUpManager::Target(const std::string &AParent) {
  if (!AParent.empty())
    if (ZRPtr<IZRPopUpItem> parent = FItems->GetItem(AParent)) return parent;
  return FItems;
}

void TZRPopUpManager::AddItem(const std::string &AParent, const ZRPtr<IZRPopUpItem> &AItem, bool ARemove) {
  if (!AItem) return;
  // Held: building the entries calls out (an item's own BuildMenuItem), and the target may leave the tree, or
  // the manager end, meanwhile.
  const ZRPtr<IZRPopUpItem> target = Target(AParent);
  if (ARemove) target->DeleteItem(AItem->GetName());
  if (RootEntry()) AItem->BuildMenuItem(target->GetMenuItem());
  target->AddObject(AItem);
}

void TZRPopUpManager::InsertItem(const std::string &AParent, const ZRPtr<IZRPopUpItem> &AItem, int32_t AIndex,
                                 bool ARemove) {
  if (!AItem) return;
  const ZRPtr<IZRPopUpItem> target = Target(AParent); // held, as in AddItem
  // The place is checked against the list as it will be (less the item this one replaces) before anything
  // changes: a refused insert keeps the item it would have replaced.
  const ZRPtr<IZRPopUpItem> replaced = ARemove ? target->GetItem(AItem->GetName()) : nullptr;
  const bool replaces = replaced != nullptr;
  if (AIndex < 0 || AIndex > target->SubItemCount() - (replaces ? 1 : 0)) ZRRaiseListIndexError(AIndex);
  // The entries too: sub-items added through the item itself have none, so the parent's menu may hold fewer
  // entries than the list holds items.
  if (RootEntry())
    if (QAction *parentEntry = target->GetMenuItem()) {
      const QMenu *menu = parentEntry->menu();
      int32_t entries = menu ? static_cast<int32_t>(menu->actions().size()) : 0;
      if (QAction *own = replaced ? replaced->GetMenuItem() : nullptr; own && menu && menu->actions().contains(own))
        --entries;
      if (AIndex > entries) ZRRaiseListIndexError(AIndex);
    }
  // Taking the replaced item out and building the new entries call out, and a callback may take items or
  // entries out of the target meanwhile: the place checked above may then lie past the end. The item goes last
  // then, rather than leaving an entry in the menu for an item the list never got.
  if (replaces) target->DeleteItem(AItem->GetName());
  if (RootEntry())
    if (QAction *parentEntry = target->GetMenuItem()) {
      const QMenu *menu = parentEntry->menu();
      AItem->InsertMenuItem(parentEntry,
                            std::min(AIndex, menu ? static_cast<int32_t>(menu->actions().size()) : 0));
    }
  target->InsertObject(std::min(AIndex, target->SubItemCount()), AItem);
}

void TZRPopUpManager::DeleteItem(const std::string &AParent, const std::string &AName) {
  Target(AParent)->DeleteItem(AName);
}

void TZRPopUpManager::PopUp(int32_t AX, int32_t AY) {
  // One opening at a time: a second one (from a handler while the menu is open) would run the menu's loop
  // inside its own, and neither would end as its caller expects.
  if (FPoppedUp) return;
  if (!FPopUpMenu) {
    FPopUpMenu = new QMenu;
    SelfCreated = true;
    if (!FImages.isEmpty()) FPopUpMenu->setProperty(SImages, QVariant::fromValue(FImages));
    FItems->SetMenuItem(FPopUpMenu->menuAction());
    QAction *root = RootEntry();
    if (!ForEachRootItem([root](IZRPopUpItem &AItem) { AItem.BuildMenuItem(root); })) return;
  }
  // A menu already showing is open through someone else's loop (another manager over the same menu, or the
  // caller's own opening): it is not opened again inside it, for the same reason.
  if (FPopUpMenu->isVisible()) return;
  FPoppedUp = true;
  // The manager may go while its menu is open (a handler frees it): nothing of it is touched afterwards.
  const std::shared_ptr<bool> alive = FAlive;
  FPopUpMenu->exec(QPoint(AX, AY));
  if (*alive) FPoppedUp = false;
}

bool TZRPopUpManager::ForEachRootItem(const std::function<void(IZRPopUpItem &)> &ACall) {
  // The root's items as they stand: an item's call may take others out (they are not called any more), add
  // some (they wait for the next walk) or end the manager (the walk stops, touching nothing of it). The
  // destructor's own walk runs on an ended manager to its end.
  const std::shared_ptr<bool> alive = FAlive;
  const bool wasAlive = *alive;
  const ZRPtr<IZRPopUpItem> root = FItems;
  std::vector<ZRPtr<IZRPopUpItem>> items;
  for (int32_t i = 0; i < root->SubItemCount(); ++i) items.push_back(root->SubItem(i));
  auto stillThere = [&root](const ZRPtr<IZRPopUpItem> &AItem) {
    for (int32_t i = 0; i < root->SubItemCount(); ++i)
      if (root->SubItem(i) == AItem) return true;
    return false;
  };
  for (const ZRPtr<IZRPopUpItem> &item : items) {
    if (wasAlive && !*alive) return false;
    if (stillThere(item)) ACall(*item);
  }
  return !wasAlive || *alive;
}

void TZRPopUpManager::DropMenu() {
  // An item's removal may take the root entry away (its menu dropped meanwhile): the items after it have none.
  const QPointer<QAction> rootEntry(RootEntry());
  if (!ForEachRootItem([&rootEntry](IZRPopUpItem &AItem) { AItem.RemoveMenuItem(rootEntry.data()); })) return;
  FItems->SetMenuItem(nullptr);
  if (SelfCreated) delete FPopUpMenu.data();
  FPopUpMenu = nullptr;
  SelfCreated = false;
}

void TZRPopUpManager::Clear() {
  // Each top-level item takes its entries out of the menu; the tree is then emptied.
  QAction *rootEntry = RootEntry();
  if (!ForEachRootItem([rootEntry](IZRPopUpItem &AItem) { AItem.RemoveMenuItem(rootEntry); })) return;
  if (FPopUpMenu) FPopUpMenu->clear();
  FItems->Clear();
}
