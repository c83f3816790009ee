// The camera layouts the viewer offers for one to four cameras: nine layouts built once at start, owned here,
// referred to (not owned) by the display and the layout picker. Every cell of every layout is 4:3; the layout's
// aspect is kept in single precision, and the display fits a layout as 100 : Round(100 / aspect).
#pragma once
#include <cstdint>
#include <vector>

#include "viewer/ZRLayout.h"

using TZRLayoutArray = std::vector<TZRLayout *>;

// The layouts for one, two, three and four cameras, in the order the picker offers them; filled by
// CreatePredefinedLayouts and emptied by FreePredefinedLayouts.
extern TZRLayoutArray OneCameraLayouts, TwoCameraLayouts, ThreeCameraLayouts, FourCameraLayouts;

// Builds the nine layouts (once; later calls do nothing) and frees them.
void CreatePredefinedLayouts();
void FreePredefinedLayouts();

// The layouts for ACameraCount cameras (1 to 4); empty for any other count or before CreatePredefinedLayouts.
const TZRLayoutArray &PredefinedLayouts(int32_t ACameraCount);

// The height of the fitting aspect 100 : h of a layout aspect, h = Round(100 / aspect) (halves to even); an
// aspect that is not above zero gives 75 (the 4:3 of one camera) instead of a division by zero.
int32_t FittedAspectHeight(float AAspect);
