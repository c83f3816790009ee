// The display mode that the overlays' rendering data and the analytics figures carry: whether a frame is
// shown live, played back, or drawn by the system itself. The unit declares nothing else.
#pragma once
#include <cstdint>

enum TZRDisplayMode : uint8_t { dmLive = 0, dmPlayback = 1, dmSystem = 2 };
