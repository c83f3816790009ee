// The quick menu: a small menu of picture buttons drawn with Direct3D over the video. Items are squares, each
// a texture with an optional hint, check state and click handler; the menu lays them out in a row
// (SetWorkingArea), a column (SetWorkingAreaV) or on a ring (SetWorkingCircle), fades them in on Show and out
// on Hide through one animator per item (ZRSlideShowCommon.h), and takes mouse moves and clicks in panel
// pixels: a point hits an item only strictly inside its square. The second-generation tracker shows two such
// buttons on a selected stopped object.
//
// Items belong to presets: the menu owns every item (the main list) and works on those of the current preset
// (the current list), in adding order. Layouts run only when called and drawing only when the owner calls
// Draw; the menu keeps no thread or timer, and steps its animations by a fixed 20 ms per draw.
//
// The ring's visible arc comes from where the ring crosses the viewport's edges (IntersectSegmentCircle).
//
// The menu is used on the thread that draws.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analytics/second/ZRSlideShowCommon.h"
#include "display/ZRDirectX.h"
#include "display/ZRRect.h"
#include "platform/vcl/Controls.h"

// Where the segment A-B meets the circle (ACentre, ARadius): 0, 1 (touching, or one end inside) or 2
// points, in the order they lie from A to B. A degenerate segment meets nothing.
int32_t IntersectSegmentCircle(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B, const D3DXVECTOR2 &ACentre,
                               double ARadius, D3DXVECTOR2 &AP1, D3DXVECTOR2 &AP2);

enum THintPosition : uint8_t { hpAuto, hpUp, hpDown, hpLeft, hpRight, hpShift };

class TFastMenu;
using TFastMenuNotify = std::function<void(void *ASender)>;

class TFastMenu {
public:
  enum TAnimDir : uint8_t { adNone, adStart, adStop, adAnimStart, adAnimStop, adDone };

  class TFastMenuItem {
  public:
    TFastMenuItem(TFastMenu &AMenu, int32_t AIndex, const TZRDXRect &ARect, int32_t ATextureIndex,
                  const std::string &AName, const std::string &AHint, bool ACheckable, TFastMenuNotify AOnClick,
                  const std::string &APreset, THintPosition AHintPos, bool ACheckState,
                  int32_t ACheckTextureIndex);

    void Init(bool AAnimate, uint32_t AForceColor);
    void SetSelected(bool ASelected);
    // A checkable item flips its check; then, unless disabled, the handler runs with the item as sender.
    void OnClick();
    void SaveCurrentRect() { FSavedRect = FCurrentRect; }
    void LoadCurrentRect() { FCurrentRect = FSavedRect; }
    void Draw(TZRDirectX *ADirectX);
    // The hint's rectangle for a text box of ATextWidth x ATextHeight (placed as the hint would be).
    TZRDXRect PlaceHint(float ATextWidth, float ATextHeight) const;

    const std::string &Hint() const { return FHint; }
    void SetHint(const std::string &AValue) { FHint = AValue; }
    const std::string &Name() const { return FName; }
    int32_t Index() const { return FIndex; }
    const std::string &Preset() const { return FPreset; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool AValue) { FVisible = AValue; }
    bool Checked() const { return FChecked; }
    void SetChecked(bool AValue) { FChecked = AValue; }
    TAnimDir State() const { return FAnimDir; }
    void SetState(TAnimDir AValue) { FAnimDir = AValue; }
    bool Disabled() const { return FDisabled; }
    void SetDisabled(bool AValue) { FDisabled = AValue; }
    bool Selected() const { return FSelected; }
    int32_t TextureIndex() const { return FTextureID; }
    void SetTextureIndex(int32_t AValue) { FTextureID = AValue; }
    const TZRDXRect &CurrentRect() const { return FCurrentRect; }
    void SetCurrentRect(const TZRDXRect &AValue) { FCurrentRect = AValue; }
    const TZRDXRect &VisibleRect() const { return FVisibleRect; }
    THintPosition HintPos() const { return FHintPos; }
    TZRSlideShowAnimator &Animator() const { return *FColorAnimator; }

  private:
    void DrawHint(TZRDirectX *ADirectX);

    std::string FHint;
    std::string FName;
    int32_t FIndex;
    std::string FPreset;
    bool FVisible = true;
    bool FChecked;
    bool FAnimate = false;
    TAnimDir FAnimDir = adStart;
    TFastMenuNotify FOnClick;
    THintPosition FHintPos;
    bool FDisabled = false;
    bool FSelected = false;
    TFastMenu &FFastMenu;
    TZRDXRect FSavedRect;
    bool FCheckable;
    int32_t FTextureID;
    uint32_t FForceColor = 0;
    TZRDXRect FVisibleRect;
    TZRDXRect FCurrentRect;
    ZRPtr<TZRSlideShowAnimator> FColorAnimator;
    uint64_t FSelectededTick = 0;
    int32_t FCheckTextureIndex;
  };

  TFastMenu(const TZRDXRect &AWorkingArea, TWinControl *AOwner);
  // Calls the hide handler when the menu is visible and has one.
  ~TFastMenu();
  TFastMenu(const TFastMenu &) = delete;
  TFastMenu &operator=(const TFastMenu &) = delete;

  // A new item 32 pixels square at (5, H - 38) moved right by 33 pixels per item already made (H: the
  // working area's height); in the current list when its preset is the menu's.
  TFastMenuItem &AddMenuItem(int32_t ATextureIndex, const std::string &AName, const std::string &AHint,
                             bool ACheckable, TFastMenuNotify AOnClick, const std::string &APreset,
                             THintPosition AHintPos, bool ACheckState, int32_t ACheckTextureIndex);
  void SetPreset(const std::string &APreset);
  // Out of the current list only; SetPreset brings it back.
  void RemoveMenuItem(const std::string &AName);
  void ChangeItem(const std::string &AName, const std::string &AHint, int32_t ATextureIndex);
  void SetVisibleItem(const std::string &AName, bool AVisible);
  void SetDisableItem(const std::string &AName, bool ADisabled);
  void SetCheckState(const std::string &AName, bool AChecked);
  void EmulateClick(const std::string &AName);
  int32_t GetVisibleItemCount() const;

  void Show(const TFastMenuNotify &AOnMenuShow, bool AAnimate, uint32_t AForceColor);
  void Hide(const TFastMenuNotify &AOnMenuHide, bool AHideWithoutAniamte);

  // The first current item whose square, rounded outwards, holds the point strictly inside; nil when none.
  TFastMenuItem *GetSelected(int32_t AX, int32_t AY) const;
  // Selects each current item that holds the point strictly inside and deselects the others; the last one
  // holding it (nil when none).
  TFastMenuItem *SetSelectedByCoord(int32_t AX, int32_t AY, bool &ASelectionChanged);
  TFastMenuItem *SetSelectedByCoord(int32_t AX, int32_t AY);
  // False while invisible; else whether a selection changed.
  bool OnMouseMove(int32_t AX, int32_t AY);
  // False while invisible; else the item under the point gets its click, True when there was one.
  bool OnMouseClick(int32_t AX, int32_t AY);

  void SetWorkingArea(const TZRDXRect &AArea, const D3DVIEWPORT9 &AViewPort, float ASize, bool ACenterAlign);
  void SetWorkingAreaV(const TZRDXRect &AArea, const D3DVIEWPORT9 &AViewPort, float ASize, bool ACenterAlign);
  void SetWorkingCircle(const D3DXVECTOR2 &ACenter, double ARadius, float ASize, const D3DVIEWPORT9 &AViewPort,
                        double AStartAngle);
  void Draw(TZRDirectX *ADirectX);

  double Space() const { return FSpace; }
  void SetSpace(double AValue) { FSpace = AValue; }
  double Radius() const { return FRadius; }
  const D3DXVECTOR2 &Center() const { return FCenter; }
  bool Visible() const { return FVisible; }
  bool Hiding() const { return FHiding; }
  const D3DVIEWPORT9 &ViewPort() const { return FViewPort; }
  int32_t HintFontID() const { return FHintFontID; }
  void SetHintFontID(int32_t AValue) { FHintFontID = AValue; }
  const TZRDXRect &WorkingArea() const { return FWorkingArea; }
  uint32_t HintDelayMs() const { return FHintDelayMs; }
  void SetHintDelayMs(uint32_t AValue) { FHintDelayMs = AValue; }
  void SetOnMenuHide(TFastMenuNotify AValue) { FOnMenuHide = std::move(AValue); }
  const std::string &PresetName() const { return FPresetName; }
  // The current items, in adding order.
  const std::vector<TFastMenuItem *> &MenuItems() const { return FMenuItems; }
  // Every item, of every preset.
  int32_t MainItemCount() const { return int32_t(FMainMenuItems.size()); }
  TZRSlideShowAnimator *BackdropAnimator() const { return FColorAnimator.Get(); }
  // The tick count of hints and fades; nil restores the system's. Animators made later take it.
  void SetTickSource(TZRAnimationTickSource ASource) { FTickSource = std::move(ASource); }
  uint64_t Now() const;
  const TZRAnimationTickSource &TickSource() const { return FTickSource; }
  // A random start delay of a fade, 0..299 ms.
  uint32_t RandomDelay();

private:
  TFastMenuItem *FindCurrent(const std::string &AName) const;
  // A backdrop animator fading from AFrom to ATo, not yet the menu's.
  ZRPtr<TZRSlideShowAnimator> NewBackdrop(uint32_t AFrom, uint32_t ATo) const;

  double FSpace = 6.0;
  int32_t FFirst = -1;
  TWinControl *FOwner;
  double FRadius = 0;
  bool FHiding = false;
  D3DXVECTOR2 FCenter{0, 0};
  bool FVisible = false;
  bool FAnimate = false;
  D3DVIEWPORT9 FViewPort{0, 0, 0, 0, 0, 1};
  std::vector<TFastMenuItem *> FMenuItems;
  std::string FPresetName;
  TFastMenuNotify FOnMenuHide;
  int32_t FHintFontID = -1;
  TZRDXRect FWorkingArea;
  uint32_t FHintDelayMs = 500;
  std::vector<std::unique_ptr<TFastMenuItem>> FMainMenuItems;
  ZRPtr<TZRSlideShowAnimator> FColorAnimator;
  TZRAnimationTickSource FTickSource;
  std::minstd_rand FRandom{0x5EED};
};
