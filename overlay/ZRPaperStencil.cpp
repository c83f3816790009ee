// Shared stencil states of the polygon fill and the corridor.
#include "overlay/ZRPaperStencil.h"

// Brackets a stencil-only pass: drawing between the two calls flips every stencil bit and shows
// nothing, and the second call restores normal drawing. Neither clears the stencil.
void BeginStencilMarking(IDirect3DDevice9 *D) {
  if (!D) return;
  D->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  D->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  D->SetRenderState(D3DRS_STENCILREF, 0);
  D->SetRenderState(D3DRS_STENCILMASK, 0xFFFFFFFF);
  D->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFFFFFFFF);
  D->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
  D->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
  D->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  // Inverting counts coverage by parity: from 0, two overlapping triangles give 0 again, three
  // leave the bits set.
  D->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INVERT);
  D->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
}

void EndStencilPasses(IDirect3DDevice9 *D) {
  if (!D) return;
  D->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  D->SetRenderState(D3DRS_STENCILENABLE, FALSE);
  // Without this, later drawing would stay invisible.
  D->SetRenderState(D3DRS_COLORWRITEENABLE, ColorWriteAll);
  D->SetRenderState(D3DRS_STENCILREF, 0);
  D->SetRenderState(D3DRS_STENCILMASK, 0xFFFFFFFF);
  D->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFFFFFFFF);
}
