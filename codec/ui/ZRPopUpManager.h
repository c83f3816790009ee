// Context menus as trees of reference-counted items. An item (IZRPopUpItem) holds what a menu entry shows and
// does: text, check mark, enabled flag, picture index, radio group, click and hide events, a data pointer, a
// tag, a data string and an attached display drop-down item. Items exist without any menu: they can be made,
// changed and clicked (Click) on any one thread, and handed across the codec library's boundary, where a host
// adds its own items to an instance's menu.
//
// A manager (TZRPopUpManager) keeps the unnamed root item and, on the UI thread, a QMenu that mirrors the
// tree: every item it places gets a QAction (a separator for the text "-", a sub-menu when it has sub-items,
// the picture its picture index names in the manager's image list), and while an item is bound to its entry,
// changes of the item show in the entry and the entry's trigger runs the item's click. The entries of one
// menu whose items have one group index other than 0 form an exclusive radio group (QActionGroup); a click
// changes check marks only for an auto-check item. Without a menu (no UI, or before the first opening) the
// manager keeps the tree only; PopUp makes the menu and its entries when there is none yet.
//
// Order among siblings: after every change of a sub-item list, the items marked "always last" move to the
// end, keeping their order among themselves.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QIcon>
#include <QList>
#include <QMenu>
#include <QMetaObject>
#include <QPointer>

#include "analytics/ZRDisplayMenu.h"
#include "codec/KorvaneVideoCodec.h"
#include "platform/win/Interface.h"

class TBitmap;

// The before-popup and the click/hide events are the library boundary's {code, data} pairs
// (codec/KorvaneVideoCodec.h), so a host's events and the library's own are one kind.

class IZRPopUpItem : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{3EB2952C-35B6-4840-9E59-8D6FD30BE83A}");
  virtual int32_t GetTag() = 0;
  virtual std::string GetName() = 0;
  virtual void *GetData() = 0;
  virtual TZRPopUpEvent GetEvent() = 0;
  // The entry's state while bound to one, else the item's.
  virtual bool GetEnabled() = 0;
  virtual bool GetChecked() = 0;
  virtual ZRPtr<IZRDisplayDropDownMenu> GetDropItem() = 0;
  virtual QAction *GetMenuItem() = 0;
  virtual int32_t GetImageIndex() = 0;
  virtual std::string GetDataString() = 0;
  virtual bool GetAlwaysLast() = 0;
  virtual void SetTag(int32_t AValue) = 0;
  virtual void SetName(const std::string &AName) = 0;
  virtual void SetData(void *AData) = 0;
  virtual void SetEvent(TZRPopUpEvent AEvent) = 0;
  virtual void SetEnabled(bool AValue) = 0;
  virtual void SetChecked(bool AValue) = 0;
  virtual void SetDropItem(const ZRPtr<IZRDisplayDropDownMenu> &AItem) = 0;
  // Binds an existing entry (not owned); its trigger then runs the item's click, and no longer the click of an
  // item bound to it before (which is unbound). Nil unbinds.
  virtual void SetMenuItem(QAction *AMenuItem) = 0;
  virtual void SetImageIndex(int32_t AValue) = 0;
  virtual void SetDataString(const std::string &AValue) = 0;
  // The entry's radio group (0: none) and whether a click toggles its mark by itself.
  virtual void SetGroup(int32_t AGroupIndex, bool AAutoCheck) = 0;
  virtual void SetAlwaysLast(bool AValue) = 0;
  // The first direct sub-item of that name (exact), nil when none.
  virtual ZRPtr<IZRPopUpItem> GetItem(const std::string &AName) = 0;
  // A new sub-item with this item's hide event, appended; no entry is made for it.
  virtual ZRPtr<IZRPopUpItem> AddItem(const std::string &AName, TZRPopUpEvent AEvent, TBitmap *ABitmap,
                                      bool AChecked) = 0;
  // An owned entry for the item, appended to (inserted at AIndex of) the parent entry's menu, then the same
  // for every sub-item under it. AIndex outside 0..count raises EListError.
  virtual void BuildMenuItem(QAction *AParentEntry) = 0;
  virtual void InsertMenuItem(QAction *AParentEntry, int32_t AIndex) = 0;
  // Takes the entry out of the parent entry's menu (when given), frees it when owned, and unbinds every
  // sub-item from its entry.
  virtual void RemoveMenuItem(QAction *AParentEntry) = 0;
  virtual void DeleteItem(const std::string &AName) = 0;
  virtual void AddObject(const ZRPtr<IZRPopUpItem> &AItem) = 0;
  // AIndex outside 0..count raises EListError.
  virtual void InsertObject(int32_t AIndex, const ZRPtr<IZRPopUpItem> &AItem) = 0;
  virtual void UnCheckItems() = 0;
  // Clears every sub-item recursively, then empties the list.
  virtual void Clear() = 0;

  // ---- Beyond the menu entry's own operations ----
  virtual int32_t SubItemCount() = 0;
  virtual ZRPtr<IZRPopUpItem> SubItem(int32_t AIndex) = 0;
  // What a click on the entry does: the click event with this item as sender, then (also when the click event
  // raised, which is passed on afterwards) the hide event; nothing at all without a click event.
  virtual void Click() = 0;
};

class TZRPopUpItem : public TInterfacedObject, public virtual IZRPopUpItem {
public:
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRPopUpItem)
  TZRPopUpItem(const std::string &AName, TZRPopUpEvent AEvent, TBitmap *ABitmap, bool AChecked,
               TZRPopUpEvent AOnHide);

  int32_t GetTag() override { return FTag; }
  std::string GetName() override { return FName; }
  void *GetData() override { return FData; }
  TZRPopUpEvent GetEvent() override { return FEvent; }
  bool GetEnabled() override;
  bool GetChecked() override;
  ZRPtr<IZRDisplayDropDownMenu> GetDropItem() override { return FDropItem; }
  QAction *GetMenuItem() override { return FMenuItem; }
  int32_t GetImageIndex() override { return FImageIndex; }
  std::string GetDataString() override { return FDataString; }
  bool GetAlwaysLast() override { return FAlwaysLast; }
  void SetTag(int32_t AValue) override { FTag = AValue; }
  void SetName(const std::string &AName) override;
  void SetData(void *AData) override { FData = AData; }
  void SetEvent(TZRPopUpEvent AEvent) override { FEvent = AEvent; }
  void SetEnabled(bool AValue) override;
  void SetChecked(bool AValue) override;
  void SetDropItem(const ZRPtr<IZRDisplayDropDownMenu> &AItem) override { FDropItem = AItem; }
  void SetMenuItem(QAction *AMenuItem) override;
  void SetImageIndex(int32_t AValue) override;
  void SetDataString(const std::string &AValue) override { FDataString = AValue; }
  void SetGroup(int32_t AGroupIndex, bool AAutoCheck) override;
  void SetAlwaysLast(bool AValue) override;
  ZRPtr<IZRPopUpItem> GetItem(const std::string &AName) override;
  ZRPtr<IZRPopUpItem> AddItem(const std::string &AName, TZRPopUpEvent AEvent, TBitmap *ABitmap,
                              bool AChecked) override;
  void BuildMenuItem(QAction *AParentEntry) override;
  void InsertMenuItem(QAction *AParentEntry, int32_t AIndex) override;
  void RemoveMenuItem(QAction *AParentEntry) override;
  void DeleteItem(const std::string &AName) override;
  void AddObject(const ZRPtr<IZRPopUpItem> &AItem) override;
  void InsertObject(int32_t AIndex, const ZRPtr<IZRPopUpItem> &AItem) override;
  void UnCheckItems() override;
  void Clear() override;
  int32_t SubItemCount() override { return static_cast<int32_t>(FItems.size()); }
  ZRPtr<IZRPopUpItem> SubItem(int32_t AIndex) override;
  void Click() override;

protected:
  ~TZRPopUpItem() override;

private:
  // Calls ACall for each sub-item still in the list at its turn (see the definition).
  void ForEachItem(const std::function<void(IZRPopUpItem &)> &ACall);
  // Moves the always-last sub-items to the end, keeping both groups' order.
  void Reorder();
  // Makes the owned entry in AParentEntry's menu before the entry at ABefore (-1: at the end).
  void MakeEntry(QAction *AParentEntry, int32_t ABefore);
  // Binds the item to AEntry (owned or not) and shows the item's state in it.
  void Bind(QAction *AEntry, bool AOwned);
  void ApplyToEntry();
  // The item bound to an entry, nil when none.
  static TZRPopUpItem *BoundItemOf(QAction *AEntry);
  // The items of AEntry and of its radio group take the marks their entries show.
  static void TakeMarksFromEntries(QAction *AEntry);
  // The entries of AEntry and of its radio group show their items' marks again.
  static void PutMarksOnEntries(QAction *AEntry);

  int32_t FTag = 0;
  std::string FName;
  void *FData = nullptr;
  TZRPopUpEvent FEvent;
  std::vector<ZRPtr<IZRPopUpItem>> FItems;
  TBitmap *FBitmap; // kept, not shown, not owned
  TZRPopUpEvent FOnHide;
  bool FChecked;
  bool FEnabled = true;
  QPointer<QAction> FMenuItem;
  ZRPtr<IZRDisplayDropDownMenu> FDropItem;
  bool FAutoCheck = false;
  std::string FDataString;
  int32_t FImageIndex = -1;
  int32_t FGroupIndex = 0;
  bool FAlwaysLast = false;
  bool FOwnMenuItem = false;
  QMetaObject::Connection FTriggered;
};

ZRPtr<IZRPopUpItem> CreatePopUpItem(const std::string &AName, TZRPopUpEvent AEvent, TBitmap *ABitmap,
                                    bool AChecked, TZRPopUpEvent AOnHide = {});

class TZRPopUpManager {
public:
  // Uses APopUpMenu, or (nil) makes its own menu at the first PopUp. With a menu, call it on the UI thread.
  explicit TZRPopUpManager(QMenu *APopUpMenu = nullptr);
  // Takes the entries out of the menu and drops the root, whose items keep their sub-items; frees the menu
  // when the manager made it.
  ~TZRPopUpManager();
  TZRPopUpManager(const TZRPopUpManager &) = delete;
  TZRPopUpManager &operator=(const TZRPopUpManager &) = delete;

  const ZRPtr<IZRPopUpItem> &Root() const { return FItems; }
  QMenu *PopUpMenu() const { return FPopUpMenu; }
  ZRPtr<IZRPopUpItem> GetItem(const std::string &AName) { return FItems->GetItem(AName); }
  // Under the root's sub-item AParent, or under the root when it has none of that name (also for ""). With
  // ARemove, the target's sub-item of the item's name goes first. The item's entries are built when there is
  // a menu.
  void AddItem(const std::string &AParent, const ZRPtr<IZRPopUpItem> &AItem, bool ARemove);
  // AIndex outside the target's list (less the item replaced), or past its entries when it has a menu entry,
  // raises EListError before anything changes.
  void InsertItem(const std::string &AParent, const ZRPtr<IZRPopUpItem> &AItem, int32_t AIndex, bool ARemove);
  void DeleteItem(const std::string &AParent, const std::string &AName);
  // Opens the menu at the screen point and returns when it closes (UI thread only). Without a menu, one is
  // made with entries for the whole tree. While the menu is open a second PopUp returns at once.
  void PopUp(int32_t AX, int32_t AY);
  // Takes every entry out of the menu and frees a menu the manager made; the tree stays as it is.
  void DropMenu();
  // Empties the tree and the menu; every item keeps its text, mark, picture and events and can be placed
  // again.
  void Clear();
  // The menu's image list: an entry shows the picture its item's picture index names (none outside the
  // list), in the menu and its sub-menus, from now on and in a menu made later. Icons are widgets' data: call
  // it on the UI thread.
  void SetImages(const QList<QIcon> &AImages);

private:
  ZRPtr<IZRPopUpItem> Target(const std::string &AParent);
  // Calls ACall for each of the root's items still in the root at its turn; False when the manager ended
  // during the walk (see the definition).
  bool ForEachRootItem(const std::function<void(IZRPopUpItem &)> &ACall);
  // The menu's top-level entry (its menuAction), nil without a menu.
  QAction *RootEntry() const;

  ZRPtr<IZRPopUpItem> FItems;
  QPointer<QMenu> FPopUpMenu;
  bool SelfCreated = false;
  QList<QIcon> FImages;
  // PopUp runs; and whether the manager still lives when its menu's loop returns.
  bool FPoppedUp = false;
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};
