// Pixel shaders: a D3DX effect loaded from a file and held by the resource manager as an effect ID
// (TZRShader), and the image filters the image shader applies through it (TZRSharpenShader: sharpen, sharpen
// without noise threshold, edge detection, grey blur). Both draw one textured quad of four TZRShaderVertex
// through pass 0 of the current technique.
//
// The effect file "ZRSharpen.fx" is not delivered, and the D3DX stand-in compiles no effect: a shader then
// keeps effect -1 (one debug-log line says so, and a message box shows what the compiler said, when it said
// anything), sets no parameters and draws the plain quad with whatever texture stage is set.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "display/ZRDirectX.h"
#include "display/ZRRect.h"

// The name of the effect file of the image filters, in the data folder.
inline constexpr const char *ZRSharpenEffectFileName = "ZRSharpen.fx";

#pragma pack(push, 1)
struct TZRShaderVertex {
  TZRVertexPosition Position;
  TZRTexCoord2 Tex;
};
#pragma pack(pop)
static_assert(sizeof(TZRShaderVertex) == 20);
using TZRShaderQuad = std::array<TZRShaderVertex, 4>;
constexpr DWORD ZRShaderVertexFVF = D3DFVF_XYZ | D3DFVF_TEX1; // 0x102
static_assert(ZRShaderVertexFVF == 0x102);

// The quad's corners top left, top right, bottom right, bottom left of APanel (z 0) with the same corners of
// ATexCoords; the second form maps the whole texture (0, 0, 1, 1).
TZRShaderQuad MakeShaderQuad(const TZRDXRect &APanel, const TZRDXRect &ATexCoords);
TZRShaderQuad MakeShaderQuad(const TZRDXRect &APanel);

class TZRShader {
public:
  // Loads the effect file through the resource manager; the object is made in any case, with effect -1
  // when the file cannot be compiled (the failure goes to the debug log, the compiler's messages to a
  // message box).
  TZRShader(TZRDirectX &ADirectX, const std::string &AFile);
  // Deletes the effect.
  virtual ~TZRShader();
  TZRShader(const TZRShader &) = delete;
  TZRShader &operator=(const TZRShader &) = delete;

  int32_t EffectID() const { return FEffect; }
  // Vertex format 0x102, BeginScene when asked, pass 0 of the effect when there is one, a fan of 2
  // triangles with stride 20; afterwards the pass and the effect are ended and EndScene called when asked.
  void Render(TZRDirectX &ADirectX, const TZRShaderQuad &AShaderQuad, bool ANeedBeginScene);

protected:
  // The effect of the manager's record; nil when there is none.
  ZRPtr<ID3DXEffect> Effect() const;

  int32_t FEffect = -1;
};

// Filter types of TZRSharpenShader.
constexpr int32_t ZRShaderSharpen = 0;
constexpr int32_t ZRShaderEdgeDetect = 1;
constexpr int32_t ZRShaderGrayBlur = 2;

class TZRSharpenShader : public TZRShader {
public:
  using TZRShader::TZRShader;

  // A NaN power or threshold keeps the previous value; the type is always set.
  void SetParams(float APower, float AThreshold, int32_t AType);
  // Writes "boost", "sharpen_noise_threshold", "texInc", "texSize" and "OrigTex" into the effect and
  // chooses the technique of the type; nothing without an effect.
  void ApplyParams(const TSize &AImageSize, IDirect3DTexture9 *ATexture);
  void ApplyParams(const D3DXVECTOR2 &ATextureSize, const D3DXVECTOR2 &ATexelSize, IDirect3DTexture9 *ATexture);
  using TZRShader::Render;
  // The quad of APanel and ATextCoords, with the parameters of AImageSize and ATexture applied.
  void Render(TZRDirectX &ADirectX, const TZRDXRect &APanel, const TSize &AImageSize, const TZRDXRect &ATextCoords,
              IDirect3DTexture9 *ATexture, bool ANeedBeginScene);

  int32_t Type() const { return FType; }
  float Power() const { return FPower; }
  float Threshold() const { return FThreshold; }

  // The technique a type selects: type 0 "SharpenNoThreshold" below a threshold of 0.0001 in absolute value,
  // "Sharpen" otherwise; 1 "EdgeDetect"; 2 "GrayBlur"; nil for any other type (the technique stays).
  static const char *TechniqueName(int32_t AType, float AThreshold);
  // The texture size (width, height) and texel size (1/width, 1/height) of an image size, each computed in
  // double precision.
  static void ImageVectors(const TSize &AImageSize, D3DXVECTOR2 &ATextureSize, D3DXVECTOR2 &ATexelSize);

private:
  int32_t FType = 0;
  float FPower = 0;
  float FThreshold = 0;
};
