// Picture files, as the imaging component of the platform decodes them for the class library's pictures, the
// display engine's branding pictures and the D3DX texture loader: BMP and DDS read here, PNG and JPEG through
// libpng and libjpeg-turbo; PNG written. A picture is described by Direct3D's format and file-type codes, which
// its main user, the texture loader, keeps. Every input is untrusted: sizes are checked against the data before
// anything is allocated.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d9/D3DXCodes.h"

namespace WIC {

struct TImage {
  UINT Width = 0, Height = 0;
  UINT MipLevels = 1;                    // as the file says (DDS), else 1
  D3DFORMAT Format = D3DFMT_UNKNOWN;     // the file's own pixel format
  D3DXIMAGE_FILEFORMAT FileType = D3DXIFF_BMP;
  std::vector<uint32_t> Pixels;          // top-level picture as ARGB, row by row (empty for header-only)
};

// Largest picture side and pixel count accepted (the device's texture limit).
constexpr UINT kMaxImageSide = 8192;

// D3D_OK, or D3DXERR_INVALIDDATA for anything that is not a complete picture of a known kind.
HRESULT DecodeImage(const uint8_t *AData, size_t ASize, bool AHeaderOnly, TImage &AOut);

// Writes 32-bit ARGB rows as a PNG file (with or without its alpha channel).
bool WritePngFile(const std::string &APath, const uint32_t *AArgb, UINT AWidth, UINT AHeight, bool AAlpha);

} // namespace WIC
