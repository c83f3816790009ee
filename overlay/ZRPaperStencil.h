// The stencil render states the paper's polygon fill and the corridor's band cut-out share. Every pass sets
// the whole stencil state it relies on (reference, masks, fail operations), whatever an earlier drawing left.
// Without a device (nil) nothing is set, as nothing is drawn.
#pragma once
#include <cstdint>

#include "platform/d3d9/D3D9.h"

// D3DRS_COLORWRITEENABLE with red, green, blue and alpha.
constexpr DWORD ColorWriteAll = 15;

// Marking: depth writes off, stencil on and always passing with INVERT, reference 0, full masks, failing
// fragments keep the stencil, no colour written.
void BeginStencilMarking(IDirect3DDevice9 *D);
// Depth writes on, stencil off, every colour channel written, full stencil masks again.
void EndStencilPasses(IDirect3DDevice9 *D);
