// The nine predefined layouts: one for one camera, two for two, three for three and four.
#include "viewer/ZRPredefinedLayouts.h"

#include <cmath>
#include <memory>

#include "viewer/ZRViewerSettings.h"

TZRLayoutArray OneCameraLayouts, TwoCameraLayouts, ThreeCameraLayouts, FourCameraLayouts;

namespace {

struct TCell {
  float Left, Top, Right, Bottom;
};
struct TLayoutSpec {
  int32_t Cameras;
  float Aspect;
  std::vector<TCell> Cells;
};

// In the first three-camera layout the two lower cells come first, so panel 2 is the centred upper one.
const std::vector<TLayoutSpec> &Specs() {
  static const std::vector<TLayoutSpec> specs = {
      {1, 4.0f / 3.0f, {{0, 0, 1, 1}}},
      {2, 8.0f / 3.0f, {{0, 0, 0.5f, 1}, {0.5f, 0, 1, 1}}},
      {2, 2.0f / 3.0f, {{0, 0, 1, 0.5f}, {0, 0.5f, 1, 1}}},
      {3, 4.0f / 3.0f, {{0, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 1, 1}, {0.25f, 0, 0.75f, 0.5f}}},
      {3, 4.0f, {{0, 0, 0.33f, 1}, {0.33f, 0, 0.66f, 1}, {0.66f, 0, 1, 1}}},
      {3, 4.0f / 9.0f, {{0, 0, 1, 0.33f}, {0, 0.33f, 1, 0.66f}, {0, 0.66f, 1, 1}}},
      {4, 4.0f / 3.0f, {{0, 0, 0.5f, 0.5f}, {0.5f, 0, 1, 0.5f}, {0, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 1, 1}}},
      {4, 16.0f / 3.0f, {{0, 0, 0.25f, 1}, {0.25f, 0, 0.5f, 1}, {0.5f, 0, 0.75f, 1}, {0.75f, 0, 1, 1}}},
      {4, 1.0f / 3.0f, {{0, 0, 1, 0.25f}, {0, 0.25f, 1, 0.5f}, {0, 0.5f, 1, 0.75f}, {0, 0.75f, 1, 1}}},
  };
  return specs;
}

std::vector<std::unique_ptr<TZRLayout>> &Owned() {
  static std::vector<std::unique_ptr<TZRLayout>> owned;
  return owned;
}

TZRLayoutArray &Array(int32_t ACameraCount) {
  static TZRLayoutArray none;
  switch (ACameraCount) {
  case 1: return OneCameraLayouts;
  case 2: return TwoCameraLayouts;
  case 3: return ThreeCameraLayouts;
  case 4: return FourCameraLayouts;
  default:
    none.clear();
    return none;
  }
}

// Writes the cell's stored form, makes the cell from it and appends it.
void AddPredefinedLayoutItem(TZRLayout &ALayout, const TCell &ACell) {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteGUID("SiteID", GUID_NULL);
  d->WriteGUID("CameraID", GUID_NULL);
  d->WriteDouble("Left", ACell.Left);
  d->WriteDouble("Top", ACell.Top);
  d->WriteDouble("Right", ACell.Right);
  d->WriteDouble("Bottom", ACell.Bottom);
  d->WriteBoolean("Empty", true);
  d->WriteBoolean("Spot", false);
  d->WriteInteger("SpotShow", -1);
  d->WriteBoolean("SpotEnabled", false);
  d->WriteInteger("SpotPrevPanelIndex", -1);
  d->WriteInteger("ExtensionPanelIndex", -1);
  ALayout.AddItem(std::make_unique<TZRLayoutItem>(&ALayout, d, 0));
}

} // namespace

void CreatePredefinedLayouts() {
  if (!Owned().empty()) return;
  // Built aside and handed over whole: a build that runs out of memory leaves no layouts (never some of them,
  // which a later build would take for all), and no array names a layout that went with the failure.
  std::vector<std::unique_ptr<TZRLayout>> owned;
  TZRLayoutArray arrays[4];
  owned.reserve(Specs().size());
  for (const TLayoutSpec &def : Specs()) {
    auto layout = std::make_unique<TZRLayout>(def.Aspect, false);
    for (const TCell &cell : def.Cells) AddPredefinedLayoutItem(*layout, cell);
    arrays[def.Cameras - 1].push_back(layout.get());
    owned.push_back(std::move(layout));
  }
  for (int32_t n = 1; n <= 4; ++n) Array(n).swap(arrays[n - 1]);
  Owned().swap(owned);
}

void FreePredefinedLayouts() {
  for (int32_t n = 1; n <= 4; ++n) Array(n).clear();
  Owned().clear();
}

const TZRLayoutArray &PredefinedLayouts(int32_t ACameraCount) { return Array(ACameraCount); }

int32_t FittedAspectHeight(float AAspect) {
  if (!(AAspect > 0.0f) || !std::isfinite(AAspect)) return 75;
  // In double, as the single-precision aspect widened: 8/3 gives 37.4999..., so 37. An aspect too thin for 32
  // bits gives the largest height.
  return RoundToEven(100.0 / static_cast<double>(AAspect));
}
