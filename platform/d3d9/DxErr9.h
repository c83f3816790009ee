// Names of Direct3D 9, D3DX and common COM result codes, as the error library of the platform gives them.
#pragma once
#include "platform/win/WinTypes.h"

// The code's symbolic name ("D3DERR_INVALIDCALL"), or "Unknown" for a code the table does not hold.
const char *DXGetErrorString9A(HRESULT hr);
inline const char *DXGetErrorString9(HRESULT hr) { return DXGetErrorString9A(hr); }
