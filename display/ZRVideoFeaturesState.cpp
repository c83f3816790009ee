// The adapter's record and mask themselves, apart from the check that fills them: the device, its fonts and
// every overlay read them, while the check makes a test device of its own.
#include "display/ZRVideoFeatures.h"

TZRVideoFeatures VideoFeatures;
TZRFeatureValue<TZRAvailableFeatures> AvailableFeatures = ZRAllFeatures;

const char *const ZRFeatureNames[9] = {
    "FastZoom",
    "KorviZoom",
    "Drag Images",
    "Image Previews",
    "Draw Detector Infos",
    "Draw Motioninfos",
    "Export images",
    "Multiple Layouts, Background images\r\n    Some DirectX feature may be replace by GDI. (e.g. Operator\r\n"
    "    Panel)",
    "Movement path",
};
