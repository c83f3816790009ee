// The adapter's transfer engine: rows moved between a locked surface and host memory (a picture uploaded into
// its surface, a render target read back into the caller's buffer), spread over the device's workers as an
// adapter moves them with its own copy units. Code above the platform reaches those workers only through here.
#pragma once
#include <cstddef>
#include <cstdint>

// ARows rows of ABytes each from ASource to ADest, rows ASourcePitch and ADestPitch bytes apart (either may be
// negative, to turn the picture upside down). Large copies run on the device's workers and the calling thread;
// the call returns when every row is in place.
void D3D9TransferRows(uint8_t *ADest, ptrdiff_t ADestPitch, const uint8_t *ASource, ptrdiff_t ASourcePitch,
                      size_t ABytes, int ARows);
