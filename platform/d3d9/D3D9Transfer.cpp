/*
 * Forwards row copies to the render pool's shared copy routine, keeping callers independent of the
 * pool.
 */
#include "platform/d3d9/D3D9Transfer.h"

#include "platform/d3d9/D3D9Pool.h"

void D3D9TransferRows(uint8_t *ADest, ptrdiff_t ADestPitch, const uint8_t *ASource, ptrdiff_t ASourcePitch,
                      size_t ABytes, int ARows) {
  SoftD3D9::TRenderPool::CopyRows(ADest, ADestPitch, ASource, ASourcePitch, ABytes, ARows);
}
