// The D3DX subset the display engine uses: sprites, fonts (interface only; the font service provides
// them), textures from files and memory, saving as PNG, effects (creation always fails: there is no shader
// compiler) and the maths helpers.
#pragma once
#include <cmath>

#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3DXCodes.h"

using LPCWSTR = const WCHAR *;
using LPCSTR = const char *;
using D3DXHANDLE = const char *;

constexpr UINT D3DX_DEFAULT = UINT(-1);
constexpr UINT D3DX_DEFAULT_NONPOW2 = UINT(-2);
constexpr UINT D3DX_FROM_FILE = UINT(-3);
constexpr D3DFORMAT D3DFMT_FROM_FILE = D3DFORMAT(-3);

constexpr DWORD D3DX_FILTER_NONE = 1;
constexpr DWORD D3DX_FILTER_POINT = 2;
constexpr DWORD D3DX_FILTER_LINEAR = 3;
constexpr DWORD D3DX_FILTER_TRIANGLE = 4;
constexpr DWORD D3DX_FILTER_BOX = 5;
constexpr DWORD D3DX_FILTER_DITHER = 0x80000;

struct D3DXIMAGE_INFO {
  UINT Width, Height, Depth, MipLevels;
  D3DFORMAT Format;
  D3DRESOURCETYPE ResourceType;
  D3DXIMAGE_FILEFORMAT ImageFileFormat;
};

// ---- maths

struct D3DXVECTOR2 {
  float x = 0, y = 0;
  D3DXVECTOR2() = default;
  D3DXVECTOR2(float ax, float ay) : x(ax), y(ay) {}
};
struct D3DXVECTOR3 {
  float x = 0, y = 0, z = 0;
  D3DXVECTOR3() = default;
  D3DXVECTOR3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}
};
struct D3DXVECTOR4 {
  float x = 0, y = 0, z = 0, w = 0;
  D3DXVECTOR4() = default;
  D3DXVECTOR4(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}
};
struct D3DXMATRIX : D3DMATRIX {
  D3DXMATRIX() : D3DMATRIX{} {}
  D3DXMATRIX(const D3DMATRIX &m) : D3DMATRIX(m) {}
};

D3DXMATRIX *D3DXMatrixIdentity(D3DXMATRIX *pOut);
D3DXMATRIX *D3DXMatrixMultiply(D3DXMATRIX *pOut, const D3DXMATRIX *pM1, const D3DXMATRIX *pM2);
D3DXVECTOR2 *D3DXVec2Normalize(D3DXVECTOR2 *pOut, const D3DXVECTOR2 *pV);
// The Catmull-Rom spline through V1 (s = 0) and V2 (s = 1), shaped by V0 and V3.
D3DXVECTOR2 *D3DXVec2CatmullRom(D3DXVECTOR2 *pOut, const D3DXVECTOR2 *pV0, const D3DXVECTOR2 *pV1,
                                const D3DXVECTOR2 *pV2, const D3DXVECTOR2 *pV3, float s);
// Object space to viewport space through world, view, projection and the viewport mapping; null
// matrices count as identity.
D3DXVECTOR3 *D3DXVec3Project(D3DXVECTOR3 *pOut, const D3DXVECTOR3 *pV, const D3DVIEWPORT9 *pViewport,
                             const D3DXMATRIX *pProjection, const D3DXMATRIX *pView, const D3DXMATRIX *pWorld);
// Scaling about a centre (along axes turned by the scaling rotation), rotation about a centre, then
// translation; null arguments leave their part out.
D3DXMATRIX *D3DXMatrixTransformation2D(D3DXMATRIX *pOut, const D3DXVECTOR2 *pScalingCenter, float ScalingRotation,
                                       const D3DXVECTOR2 *pScaling, const D3DXVECTOR2 *pRotationCenter,
                                       float Rotation, const D3DXVECTOR2 *pTranslation);
// Uniform scaling about the origin, rotation about a centre (none: the origin), then translation; null
// arguments leave their part out.
D3DXMATRIX *D3DXMatrixAffineTransformation2D(D3DXMATRIX *pOut, float Scaling, const D3DXVECTOR2 *pRotationCenter,
                                             float Rotation, const D3DXVECTOR2 *pTranslation);

// ---- buffers, sprites, fonts

class ID3DXBuffer : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{8BA5FB08-5195-40E2-AC58-0D989C3A0102}");
  virtual void *GetBufferPointer() = 0;
  virtual DWORD GetBufferSize() = 0;
};

constexpr DWORD D3DXSPRITE_DONOTSAVESTATE = 0x1;
constexpr DWORD D3DXSPRITE_DONOTMODIFY_RENDERSTATE = 0x2;
constexpr DWORD D3DXSPRITE_OBJECTSPACE = 0x4;
constexpr DWORD D3DXSPRITE_BILLBOARD = 0x8;
constexpr DWORD D3DXSPRITE_ALPHABLEND = 0x10;
constexpr DWORD D3DXSPRITE_SORT_TEXTURE = 0x20;

// The sprite is the batch that text drawing runs in; it keeps no picture of its own here. Its transform
// (identity when made, kept across Begin, End and a device reset) takes text drawn through it from the
// text's own space to the target: a point (x, y) goes to (x, y, 0, 1) times the matrix, of which only the
// x and y columns of rows 1, 2 and 4 count (text lies in a plane; there is no perspective).
class ID3DXSprite : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{BA0B762D-7D28-43EC-B9DC-2F84443B0614}");
  virtual HRESULT GetDevice(IDirect3DDevice9 **ppDevice) = 0;
  virtual HRESULT GetTransform(D3DXMATRIX *pTransform) = 0;
  virtual HRESULT SetTransform(const D3DXMATRIX *pTransform) = 0;
  virtual HRESULT Begin(DWORD Flags) = 0;
  virtual HRESULT Flush() = 0;
  virtual HRESULT End() = 0;
  virtual HRESULT OnLostDevice() = 0;
  virtual HRESULT OnResetDevice() = 0;
};
HRESULT D3DXCreateSprite(IDirect3DDevice9 *pDevice, ID3DXSprite **ppSprite);

// The DT_* format flags and PALETTEENTRY come from the GDI header.

// D3DX fonts come from the font service; this is their interface.
class ID3DXFont : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{D79DBB70-5F21-4D36-BBC2-FF525C213CDC}");
  virtual HRESULT GetDevice(IDirect3DDevice9 **ppDevice) = 0;
  virtual INT DrawTextW(ID3DXSprite *pSprite, LPCWSTR pString, INT Count, RECT *pRect, DWORD Format,
                        D3DCOLOR Color) = 0;
  virtual HRESULT PreloadCharacters(UINT First, UINT Last) = 0;
  virtual HRESULT OnLostDevice() = 0;
  virtual HRESULT OnResetDevice() = 0;
};
HRESULT D3DXCreateFontW(IDirect3DDevice9 *pDevice, INT Height, UINT Width, UINT Weight, UINT MipLevels, BOOL Italic,
                        DWORD CharSet, DWORD OutputPrecision, DWORD Quality, DWORD PitchAndFamily,
                        LPCWSTR pFaceName, ID3DXFont **ppFont);

// ---- textures

HRESULT D3DXGetImageInfoFromFileInMemory(const void *pSrcData, UINT SrcDataSize, D3DXIMAGE_INFO *pSrcInfo);
HRESULT D3DXGetImageInfoFromFileW(LPCWSTR pSrcFile, D3DXIMAGE_INFO *pSrcInfo);
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9 *pDevice, const void *pSrcData, UINT SrcDataSize,
                                            UINT Width, UINT Height, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                            D3DPOOL Pool, DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                            D3DXIMAGE_INFO *pSrcInfo, PALETTEENTRY *pPalette,
                                            IDirect3DTexture9 **ppTexture);
HRESULT D3DXCreateTextureFromFileExW(IDirect3DDevice9 *pDevice, LPCWSTR pSrcFile, UINT Width, UINT Height,
                                     UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                     DWORD MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO *pSrcInfo,
                                     PALETTEENTRY *pPalette, IDirect3DTexture9 **ppTexture);
// Level 0 of the texture; only D3DXIFF_PNG is written.
HRESULT D3DXSaveTextureToFileW(LPCWSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat, IDirect3DBaseTexture9 *pSrcTexture,
                               const PALETTEENTRY *pSrcPalette);

// ---- effects

struct D3DXMACRO {
  LPCSTR Name;
  LPCSTR Definition;
};

// Include handler of the effect compiler (not reference-counted).
class ID3DXInclude {
public:
  virtual HRESULT Open(DWORD IncludeType, LPCSTR pFileName, const void *pParentData, const void **ppData,
                       UINT *pBytes) = 0;
  virtual HRESULT Close(const void *pData) = 0;

protected:
  ~ID3DXInclude() = default;
};

class ID3DXEffectPool : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{9537AB04-3250-412E-8213-FCD2F8677933}");
};

class ID3DXEffect : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{F6CEB4B3-4E4C-40DD-B883-8D8DE5EA0CD5}");
  virtual D3DXHANDLE GetParameterByName(D3DXHANDLE hParameter, LPCSTR pName) = 0;
  virtual HRESULT SetFloat(D3DXHANDLE hParameter, float f) = 0;
  virtual HRESULT SetValue(D3DXHANDLE hParameter, const void *pData, UINT Bytes) = 0;
  virtual HRESULT SetTexture(D3DXHANDLE hParameter, IDirect3DBaseTexture9 *pTexture) = 0;
  virtual D3DXHANDLE GetTechniqueByName(LPCSTR pName) = 0;
  virtual HRESULT SetTechnique(D3DXHANDLE hTechnique) = 0;
  virtual HRESULT Begin(UINT *pPasses, DWORD Flags) = 0;
  virtual HRESULT BeginPass(UINT Pass) = 0;
  virtual HRESULT EndPass() = 0;
  virtual HRESULT End() = 0;
  virtual HRESULT OnLostDevice() = 0;
  virtual HRESULT OnResetDevice() = 0;
};

// There is no shader compiler: creation fails with D3DERR_NOTAVAILABLE and no compiler messages (unless a test
// installed one, SoftD3D9::SetEffectCompiler).
HRESULT D3DXCreateEffectFromFileW(IDirect3DDevice9 *pDevice, LPCWSTR pSrcFile, const D3DXMACRO *pDefines,
                                  ID3DXInclude *pInclude, DWORD Flags, ID3DXEffectPool *pPool,
                                  ID3DXEffect **ppEffect, ID3DXBuffer **ppCompilationErrors);
