#include "analytics/second/ZRMapFastMenu.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/d3d9/D3D9.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "runtime/ZRSysUtils.h"

namespace {

constexpr double kPi = std::numbers::pi;
// The fixed step of the fades per draw.
constexpr uint32_t kDrawStepMs = 20;
constexpr uint32_t kItemFadeInFrom = 0xFF666666;
constexpr uint32_t kItemFadeInTo = 0xCC000000;
constexpr uint32_t kItemDisabledColor = 0x33000000;
constexpr uint32_t kBackdropShown = 0x80808080;
constexpr uint32_t kBackdropHidden = 0x00808080;
constexpr uint32_t kHintShadowColor = 0xFF404040;
// DT_CENTER | DT_VCENTER
constexpr uint32_t kHintFormat = 5;

// The item square for a button of ASize pixels.
TZRDXRect Square(float ALeft, float ATop, float ASize) {
  return TZRDXRect(ALeft, ATop, ALeft + ASize, ATop + ASize);
}

// The point lies strictly inside ARect.
bool StrictlyInside(const TZRDXRect &ARect, float AX, float AY) {
  return AX > ARect.FLeft && AX < ARect.FRight && AY > ARect.FTop && AY < ARect.FBottom;
}

// Room for one more entry, grown as a vector grows, so the push_back that follows cannot fail.
template <class T> void ReserveOneMore(std::vector<T> &AItems) {
  if (AItems.size() == AItems.capacity()) AItems.reserve(AItems.size() < 4 ? 4 : 2 * AItems.size());
}

TZRDXRect RoundedOutwards(const TZRDXRect &ARect) {
  return TZRDXRect(std::floor(ARect.FLeft), std::floor(ARect.FTop), std::ceil(ARect.FRight),
                   std::ceil(ARect.FBottom));
}

TZRDXRect ViewPortRect(const D3DVIEWPORT9 &AViewPort) {
  return TZRDXRect(float(AViewPort.X), float(AViewPort.Y), float(AViewPort.X) + float(AViewPort.Width),
                   float(AViewPort.Y) + float(AViewPort.Height));
}

// The angle of APoint as seen from ACentre, from the x axis towards positive y, in [0, 2 pi).
double AngleOf(const D3DXVECTOR2 &ACentre, const D3DXVECTOR2 &APoint) {
  double a = std::atan2(double(APoint.y) - ACentre.y, double(APoint.x) - ACentre.x);
  if (a < 0) a += 2 * kPi;
  return a;
}

// The angle between the directions to A and B as seen from ACentre, 0..pi.
double AngleBetween(const D3DXVECTOR2 &ACentre, const D3DXVECTOR2 &A, const D3DXVECTOR2 &B) {
  double d = std::fabs(AngleOf(ACentre, A) - AngleOf(ACentre, B));
  if (d > kPi) d = 2 * kPi - d;
  return d;
}

// Switches the write font back to the device's default when it ends, also after an exception.
class TWriteFontScope {
public:
  TWriteFontScope(TZRDirectX *ADirectX, int32_t AFont) : FDirectX(ADirectX) { FDirectX->SetWriteFont(AFont); }
  ~TWriteFontScope() { FDirectX->SetWriteFont(FDirectX->DefaultFont()); }

private:
  TZRDirectX *FDirectX;
};

// Stage 0 adds the texture to the item colour and takes the alpha of both; restored with blending off when
// the scope ends, also after an exception.
class TItemStageScope {
public:
  explicit TItemStageScope(TZRDirectX *ADirectX) : FDirectX(ADirectX) {
    IDirect3DDevice9 *device = FDirectX->D3DDevice();
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  }
  ~TItemStageScope() {
    IDirect3DDevice9 *device = FDirectX->D3DDevice();
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    FDirectX->SetAlphaBlend(false);
  }

private:
  TZRDirectX *FDirectX;
};

} // namespace

int32_t IntersectSegmentCircle(const D3DXVECTOR2 &A, const D3DXVECTOR2 &B, const D3DXVECTOR2 &ACentre,
                               double ARadius, D3DXVECTOR2 &AP1, D3DXVECTOR2 &AP2) {
  // Points A + t (B - A), t in [0, 1], at distance ARadius from the centre: a t^2 + 2 b t + c = 0.
  const double dx = double(B.x) - A.x, dy = double(B.y) - A.y;
  const double fx = double(A.x) - ACentre.x, fy = double(A.y) - ACentre.y;
  const double a = dx * dx + dy * dy;
  if (!(a > 0) || !(ARadius >= 0)) return 0;
  const double b = fx * dx + fy * dy;
  const double c = fx * fx + fy * fy - ARadius * ARadius;
  const double disc = b * b - a * c;
  if (!(disc >= 0)) return 0;
  const double root = std::sqrt(disc);
  const double ts[2] = {(-b - root) / a, (-b + root) / a};
  int32_t n = 0;
  D3DXVECTOR2 *out[2] = {&AP1, &AP2};
  for (int i = 0; i < (root > 0 ? 2 : 1); ++i) {
    const double t = ts[i];
    if (t < 0 || t > 1) continue;
    *out[n++] = D3DXVECTOR2(float(A.x + t * dx), float(A.y + t * dy));
  }
  return n;
}

// ---- Items ------------------------------------------------------------------------------------------------

TFastMenu::TFastMenuItem::TFastMenuItem(TFastMenu &AMenu, int32_t AIndex, const TZRDXRect &ARect,
                                        int32_t ATextureIndex, const std::string &AName, const std::string &AHint,
                                        bool ACheckable, TFastMenuNotify AOnClick, const std::string &APreset,
                                        THintPosition AHintPos, bool ACheckState, int32_t ACheckTextureIndex)
    : FHint(AHint), FName(AName), FIndex(AIndex), FPreset(APreset), FChecked(ACheckState),
      FOnClick(std::move(AOnClick)), FHintPos(AHintPos), FFastMenu(AMenu), FCheckable(ACheckable),
      FTextureID(ATextureIndex), FVisibleRect(ARect), FCurrentRect(ARect),
      FColorAnimator(new TZRSlideShowAnimator(AMenu.TickSource())), FCheckTextureIndex(ACheckTextureIndex) {}

void TFastMenu::TFastMenuItem::Init(bool AAnimate, uint32_t AForceColor) {
  // An item still waiting to fade out (a hide just before) fades in as well: kept in adStop it would fade out
  // and take the menu just shown away with it, or, hidden at once, stay drawn in no colour for good.
  FAnimDir = adStart;
  FAnimate = AAnimate;
  FForceColor = AForceColor;
  SetSelected(false);
}

void TFastMenu::TFastMenuItem::SetSelected(bool ASelected) {
  if (ASelected == FSelected) return;
  FSelected = ASelected;
  FSelectededTick = FFastMenu.Now();
}

void TFastMenu::TFastMenuItem::OnClick() {
  // A copy runs: the handler may free the menu, and this item and its handler with it. It is made before the
  // check flips, so a copy that fails leaves the item as it was.
  TFastMenuNotify handler;
  if (!FDisabled && FOnClick) handler = FOnClick;
  if (FCheckable) FChecked = !FChecked;
  if (handler) handler(this);
}

TZRDXRect TFastMenu::TFastMenuItem::PlaceHint(float ATextWidth, float ATextHeight) const {
  TZRDXRect box = FCurrentRect;
  box.ChangeSize(5, 5);
  const float cx = box.FCenter.x, cy = box.FCenter.y;
  const float w = box.GetWidth(), h = box.GetHeight();
  const float tw = ATextWidth, th = ATextHeight;
  struct TCentre {
    float X, Y;
  };
  std::vector<TCentre> candidates = {{cx, cy + h / 2 + th / 2}, {cx, cy - h / 2 - th / 2}};
  if (FHintPos != hpShift) {
    candidates.push_back({cx + w / 2 + tw / 2 + 5, cy});
    candidates.push_back({cx - w / 2 - tw / 2 - 5, cy});
    candidates.push_back({box.FRight + tw / 2, box.FTop - th / 2});
    candidates.push_back({box.FRight + tw / 2, box.FBottom + th / 2});
    candidates.push_back({box.FLeft - tw / 2, box.FBottom + th / 2});
    candidates.push_back({box.FLeft - tw / 2, box.FTop - th / 2});
  }
  auto at = [&](const TCentre &c) { return TZRDXRect(c.X - tw / 2, c.Y - th / 2, c.X + tw / 2, c.Y + th / 2); };
  // The first choice follows the hint position; left and right name the side the item lies on.
  TCentre first = candidates[0];
  switch (FHintPos) {
  case hpUp: first = candidates[1]; break;
  case hpLeft: first = {cx + w / 2 + tw / 2 + 5, cy}; break;
  case hpRight: first = {cx - w / 2 - tw / 2 - 5, cy}; break;
  default: break;
  }
  const TZRDXRect view = ViewPortRect(FFastMenu.ViewPort());
  TZRDXRect placed = at(first);
  for (const TCentre &c : candidates) {
    const TZRDXRect r = at(c);
    if (r.FLeft >= view.FLeft && r.FTop >= view.FTop && r.FRight <= view.FRight && r.FBottom <= view.FBottom) {
      placed = r;
      break;
    }
  }
  // Kept inside the viewport, size unchanged.
  float mx = 0, my = 0;
  if (placed.FLeft < view.FLeft)
    mx = view.FLeft - placed.FLeft;
  else if (placed.FRight > view.FRight)
    mx = view.FRight - placed.FRight;
  if (placed.FTop < view.FTop)
    my = view.FTop - placed.FTop;
  else if (placed.FBottom > view.FBottom)
    my = view.FBottom - placed.FBottom;
  return placed + D3DXVECTOR2(mx, my);
}

void TFastMenu::TFastMenuItem::DrawHint(TZRDirectX *ADirectX) {
  TWriteFontScope font(ADirectX, FFastMenu.HintFontID());
  TZRDXRect text = ADirectX->GetTextRect(FHint, TZRDXRect(-40, -10, 40, 10), kHintFormat);
  const TZRDXRect place = PlaceHint(text.GetWidth() * 1.1f, text.GetHeight() * 1.1f);
  const TRect r = TRect(place);
  const TRect shadow = Rect(r.left - 1, r.top - 1, r.right - 1, r.bottom - 1);
  ADirectX->RenderTextColor(FHint, shadow, kHintFormat, false, kHintShadowColor, 0, 0);
  ADirectX->RenderText(FHint, r, kHintFormat, false, false);
  ADirectX->SetAlphaBlend(true);
}

void TFastMenu::TFastMenuItem::Draw(TZRDirectX *ADirectX) {
  TZRSlideShowAnimator &anim = *FColorAnimator;
  if (FAnimDir == adStart) {
    if (FAnimate)
      anim.StartColorAnim(kItemFadeInFrom, kItemFadeInTo, 1.0, FFastMenu.RandomDelay(), 0);
    else
      anim.StartColorAnim(kItemFadeInTo, kItemFadeInTo, 1.0, 0, 0);
    FAnimDir = adAnimStart;
  } else if (FAnimDir == adStop) {
    if (FAnimate)
      anim.StartColorAnim(FDisabled ? kItemDisabledColor : kItemFadeInFrom, 0, 1.0, FFastMenu.RandomDelay(), 0);
    else
      anim.StartColorAnim(0, 0, 1.0, 0, 0);
    FAnimDir = adAnimStop;
  }
  const bool checkTexture = FCheckable && FCheckTextureIndex != -1 && FChecked;
  ADirectX->SetTexture(checkTexture ? FCheckTextureIndex : FTextureID);
  uint32_t color = anim.GetColor();
  if (FDisabled && FAnimDir != adAnimStop && FAnimDir != adDone) color = kItemDisabledColor;
  TZRDXRect rect = FCurrentRect;
  if (FSelected && !FDisabled) rect.ChangeSize(3, 3);
  if (FVisible) {
    if (FForceColor != 0)
      ADirectX->RenderTexturedRect(rect, FForceColor);
    else if (FAnimDir != adAnimStart || anim.GetColorAnimTime() > 0)
      ADirectX->RenderTexturedRect(rect, color);
  }
  if (FVisible && FSelected && !FDisabled && !FHint.empty() &&
      FFastMenu.Now() - FSelectededTick >= FFastMenu.HintDelayMs())
    DrawHint(ADirectX);
  if (FAnimate && (FAnimDir == adAnimStart || FAnimDir == adAnimStop) && anim.NextColorAnim(kDrawStepMs))
    FAnimDir = FAnimDir == adAnimStart ? adNone : adDone;
  // An item shown without animation has no fade to wait for when the menu hides with one: it is done at once,
  // or the menu would never hide (and its items, in a force colour, stay drawn and clickable).
  else if (!FAnimate && FAnimDir == adAnimStop)
    FAnimDir = adDone;
}

// ---- Menu -------------------------------------------------------------------------------------------------

TFastMenu::TFastMenu(const TZRDXRect &AWorkingArea, TWinControl *AOwner)
    : FOwner(AOwner), FWorkingArea(AWorkingArea) {}

TFastMenu::~TFastMenu() {
  FMenuItems.clear();
  FMainMenuItems.clear();
  if (FVisible && FOnMenuHide) {
    try {
      FOnMenuHide(this);
    } catch (...) {
      LogCurrentException();
    }
  }
}

uint64_t TFastMenu::Now() const {
  return FTickSource ? FTickSource() : GetTickCount64();
}

uint32_t TFastMenu::RandomDelay() {
  return uint32_t(FRandom() % 300);
}

TFastMenu::TFastMenuItem &TFastMenu::AddMenuItem(int32_t ATextureIndex, const std::string &AName,
                                                 const std::string &AHint, bool ACheckable,
                                                 TFastMenuNotify AOnClick, const std::string &APreset,
                                                 THintPosition AHintPos, bool ACheckState,
                                                 int32_t ACheckTextureIndex) {
  const float h = FWorkingArea.GetHeight();
  const float shift = 33.0f * float(FMainMenuItems.size());
  const TZRDXRect rect(5 + shift, float(std::lrint(h - 38)), 37 + shift, float(std::lrint(h - 6)));
  auto item = std::make_unique<TFastMenuItem>(*this, int32_t(FMenuItems.size()), rect, ATextureIndex, AName, AHint,
                                              ACheckable, std::move(AOnClick), APreset, AHintPos, ACheckState,
                                              ACheckTextureIndex);
  TFastMenuItem &added = *item;
  // Room in both lists first: an item is in both or in neither.
  const bool current = APreset == FPresetName;
  ReserveOneMore(FMainMenuItems);
  if (current) ReserveOneMore(FMenuItems);
  FMainMenuItems.push_back(std::move(item));
  if (current) FMenuItems.push_back(&added);
  // A current item added while the menu fades out fades out with it: kept in adStart it would never reach
  // adDone, and the menu would stay shown with a hide no later Hide restarts.
  if (current && FHiding && FVisible) added.SetState(adStop);
  return added;
}

void TFastMenu::SetPreset(const std::string &APreset) {
  // Made aside and taken over whole: a failed allocation leaves the menu on its old preset with its old items.
  std::string name = APreset;
  std::vector<TFastMenuItem *> items;
  for (const auto &item : FMainMenuItems)
    if (item->Preset() == APreset) items.push_back(item.get());
  FPresetName.swap(name);
  FMenuItems.swap(items);
  // The items of a preset switched to while the menu fades out fade out with it (those on their way out already
  // keep their fade).
  if (FHiding && FVisible)
    for (TFastMenuItem *item : FMenuItems)
      if (item->State() != adStop && item->State() != adAnimStop && item->State() != adDone) {
        item->SetState(adStop);
        item->SetSelected(false);
      }
}

TFastMenu::TFastMenuItem *TFastMenu::FindCurrent(const std::string &AName) const {
  for (TFastMenuItem *item : FMenuItems)
    if (item->Name() == AName) return item;
  return nullptr;
}

void TFastMenu::RemoveMenuItem(const std::string &AName) {
  if (TFastMenuItem *item = FindCurrent(AName)) std::erase(FMenuItems, item);
}

void TFastMenu::ChangeItem(const std::string &AName, const std::string &AHint, int32_t ATextureIndex) {
  if (TFastMenuItem *item = FindCurrent(AName)) {
    item->SetHint(AHint);
    item->SetTextureIndex(ATextureIndex);
  }
}

void TFastMenu::SetVisibleItem(const std::string &AName, bool AVisible) {
  if (TFastMenuItem *item = FindCurrent(AName)) item->SetVisible(AVisible);
}

void TFastMenu::SetDisableItem(const std::string &AName, bool ADisabled) {
  if (TFastMenuItem *item = FindCurrent(AName)) item->SetDisabled(ADisabled);
}

void TFastMenu::SetCheckState(const std::string &AName, bool AChecked) {
  if (TFastMenuItem *item = FindCurrent(AName)) item->SetChecked(AChecked);
}

void TFastMenu::EmulateClick(const std::string &AName) {
  if (TFastMenuItem *item = FindCurrent(AName)) item->OnClick();
}

int32_t TFastMenu::GetVisibleItemCount() const {
  return int32_t(std::count_if(FMenuItems.begin(), FMenuItems.end(), [](auto *i) { return i->Visible(); }));
}

ZRPtr<TZRSlideShowAnimator> TFastMenu::NewBackdrop(uint32_t AFrom, uint32_t ATo) const {
  ZRPtr<TZRSlideShowAnimator> backdrop(new TZRSlideShowAnimator(FTickSource));
  backdrop->StartColorAnim(AFrom, ATo, 1.0, 0, 0);
  return backdrop;
}

void TFastMenu::Show(const TFastMenuNotify &AOnMenuShow, bool AAnimate, uint32_t AForceColor) {
  // The new backdrop first: a failed allocation leaves the menu as it was, and its handler uncalled.
  ZRPtr<TZRSlideShowAnimator> backdrop = NewBackdrop(kBackdropHidden, kBackdropShown);
  FHiding = false;
  FVisible = true;
  FAnimate = AAnimate;
  for (const auto &item : FMainMenuItems)
    item->Init(AAnimate, AForceColor);
  FColorAnimator.Swap(backdrop);
  // Last, on a menu shown whole: the handler may free it.
  if (AOnMenuShow) AOnMenuShow(this);
}

void TFastMenu::Hide(const TFastMenuNotify &AOnMenuHide, bool AHideWithoutAniamte) {
  if (FHiding) return;
  // What allocates comes first: a failed allocation leaves the menu shown, not half way to hiding.
  TFastMenuNotify handler = AOnMenuHide;
  ZRPtr<TZRSlideShowAnimator> backdrop;
  if (FVisible && !AHideWithoutAniamte) backdrop = NewBackdrop(kBackdropShown, kBackdropHidden);
  FHiding = true;
  FOnMenuHide.swap(handler);
  if (!FVisible) return;
  for (TFastMenuItem *item : FMenuItems) {
    item->SetState(adStop);
    item->SetSelected(false);
  }
  if (AHideWithoutAniamte)
    FVisible = false;
  else
    FColorAnimator.Swap(backdrop);
}

TFastMenu::TFastMenuItem *TFastMenu::GetSelected(int32_t AX, int32_t AY) const {
  for (TFastMenuItem *item : FMenuItems)
    if (StrictlyInside(RoundedOutwards(item->CurrentRect()), float(AX), float(AY))) return item;
  return nullptr;
}

TFastMenu::TFastMenuItem *TFastMenu::SetSelectedByCoord(int32_t AX, int32_t AY, bool &ASelectionChanged) {
  ASelectionChanged = false;
  TFastMenuItem *last = nullptr;
  for (TFastMenuItem *item : FMenuItems) {
    const bool inside = StrictlyInside(item->CurrentRect(), float(AX), float(AY));
    if (inside != item->Selected()) ASelectionChanged = true;
    item->SetSelected(inside);
    if (inside) last = item;
  }
  return last;
}

TFastMenu::TFastMenuItem *TFastMenu::SetSelectedByCoord(int32_t AX, int32_t AY) {
  bool changed;
  return SetSelectedByCoord(AX, AY, changed);
}

bool TFastMenu::OnMouseMove(int32_t AX, int32_t AY) {
  if (!FVisible) return false;
  bool changed;
  SetSelectedByCoord(AX, AY, changed);
  return changed;
}

bool TFastMenu::OnMouseClick(int32_t AX, int32_t AY) {
  if (!FVisible) return false;
  TFastMenuItem *item = GetSelected(AX, AY);
  if (!item) return false;
  item->OnClick();
  return true;
}

void TFastMenu::SetWorkingArea(const TZRDXRect &AArea, const D3DVIEWPORT9 &AViewPort, float ASize,
                               bool ACenterAlign) {
  FRadius = -1;
  FViewPort = AViewPort;
  FWorkingArea = AArea;
  const float space = float(FSpace);
  float left = AArea.FLeft;
  if (ACenterAlign) left = AArea.FCenter.x - (ASize + space) * float(GetVisibleItemCount()) / 2;
  const float top = AArea.FBottom - space - ASize;
  for (TFastMenuItem *item : FMenuItems) {
    item->SetCurrentRect(Square(left, top, ASize));
    left += ASize + space;
  }
}

void TFastMenu::SetWorkingAreaV(const TZRDXRect &AArea, const D3DVIEWPORT9 &AViewPort, float ASize,
                                bool ACenterAlign) {
  FRadius = -1;
  FViewPort = AViewPort;
  FWorkingArea = AArea;
  const float space = float(FSpace);
  // Both edges of the first square are rounded, each on its own.
  float top = float(std::lrint(AArea.FBottom - ASize - space));
  float bottom = float(std::lrint(AArea.FBottom - space));
  if (ACenterAlign) {
    const float e = AArea.FCenter.y + (ASize + space) * float(GetVisibleItemCount()) / 2;
    top = e - ASize - space;
    bottom = e - space;
  }
  for (TFastMenuItem *item : FMenuItems) {
    item->SetCurrentRect(TZRDXRect(space, top, space + ASize, bottom));
    top -= ASize + space;
    bottom -= ASize + space;
  }
}

void TFastMenu::SetWorkingCircle(const D3DXVECTOR2 &ACenter, double ARadius, float ASize,
                                 const D3DVIEWPORT9 &AViewPort, double AStartAngle) {
  // The arc is worked out first, with nothing stored: the menu takes the centre, the radius and the squares
  // together. Two points per edge at most: no allocation.
  const TZRDXRect view = ViewPortRect(AViewPort);
  const D3DXVECTOR2 corners[4] = {view.GetTopLeft(), view.GetTopRight(), view.GetBottomRight(),
                                  view.GetBottomLeft()};
  D3DXVECTOR2 points[8];
  size_t count = 0;
  // Where the ring crosses the viewport's edges (top, right, bottom, left).
  for (int i = 0; i < 4; ++i) {
    D3DXVECTOR2 p[2];
    const int32_t n = IntersectSegmentCircle(corners[i], corners[(i + 1) % 4], ACenter, ARadius, p[0], p[1]);
    for (int32_t k = 0; k < n; ++k)
      if (std::hypot(double(p[k].x) - ACenter.x, double(p[k].y) - ACenter.y) >= ARadius - 0.001)
        points[count++] = p[k];
  }
  double start = 1.5 * kPi, sweep = 2 * kPi;
  if (count > 1) {
    size_t bi = 0, bj = 1;
    double best = -1;
    for (size_t i = 0; i < count; ++i)
      for (size_t j = i + 1; j < count; ++j) {
        const double a = AngleBetween(ACenter, points[i], points[j]);
        if (a > best) {
          best = a;
          bi = i;
          bj = j;
        }
      }
    D3DXVECTOR2 p1 = points[bi], p2 = points[bj];
    const D3DXVECTOR2 vc = view.FCenter;
    if ((double(p2.x) - p1.x) * (double(vc.y) - p1.y) > (double(vc.x) - p1.x) * (double(p2.y) - p1.y))
      std::swap(p1, p2);
    start = AngleOf(ACenter, p1);
    const double end = AngleOf(ACenter, p2);
    sweep = end > start ? end - start : 2 * kPi - start + end;
  }
  FCenter = ACenter;
  FRadius = ARadius;
  FViewPort = AViewPort;
  const float r = float(ARadius);
  FWorkingArea = TZRDXRect(ACenter.x - r, ACenter.y - r, ACenter.x + r, ACenter.y + r);
  const size_t items = FMenuItems.size();
  if (items == 0) return;
  const double step = sweep / double(items);
  double a = std::fabs(AStartAngle) < 0.001 ? start + step / 2 : AStartAngle;
  for (TFastMenuItem *item : FMenuItems) {
    const float x = float(ACenter.x + std::cos(a) * ARadius), y = float(ACenter.y + std::sin(a) * ARadius);
    item->SetCurrentRect(TZRDXRect(x - ASize, y - ASize, x + ASize, y + ASize));
    a += step;
  }
}

void TFastMenu::Draw(TZRDirectX *ADirectX) {
  if (!FVisible || !ADirectX) return;
  if (FHintFontID == -1) FHintFontID = ADirectX->MapFontID();
  const bool ring = FRadius > 0;
  if (ring && FMenuItems.size() > 1) {
    // Neighbouring items must not overlap: the radius grows until they do not.
    const double half = ADirectX->ScaleCache()[20];
    const double b = AngleBetween(FCenter, FMenuItems[0]->CurrentRect().FCenter, FMenuItems[1]->CurrentRect().FCenter);
    const double s = std::sin(b / 2);
    if (s > 0) {
      const double r = half * std::numbers::sqrt2 / s;
      if (r > FRadius) SetWorkingCircle(FCenter, r, float(half), FViewPort, 0);
    }
  }
  ADirectX->SetTexture(-1);
  ADirectX->SetAlphaBlend(true);
  if (ring && FColorAnimator) {
    const uint32_t color = FColorAnimator->GetColor();
    const uint32_t alpha = std::min<uint32_t>(255, (color >> 24) * 2);
    ADirectX->RenderCircle(Point(int32_t(std::lrint(FCenter.x)), int32_t(std::lrint(FCenter.y))), float(FRadius), 64,
                           color, 0, true, (alpha << 24) | (color & 0xFFFFFF));
  }
  {
    TItemStageScope stage(ADirectX);
    for (TFastMenuItem *item : FMenuItems)
      item->Draw(ADirectX);
  }
  if (ring && FColorAnimator) FColorAnimator->NextColorAnim(kDrawStepMs);
  if (std::all_of(FMenuItems.begin(), FMenuItems.end(), [](auto *i) { return i->State() == adDone; })) {
    FVisible = false;
    // A copy runs: the handler may free the menu, and its handler with it.
    if (FOnMenuHide) {
      const TFastMenuNotify handler = FOnMenuHide;
      handler(this);
    }
  }
}
