// The Direct3D home of the decoded picture of one video view. TZRImageShader owns the surface into which
// each decoded IZRImage is uploaded, rebuilds it when the picture's size, format or the mode changes, wraps
// hardware-decoded pictures without copying them, and draws the picture into the back buffer whole, as a
// pixel area, digitally zoomed or turned by a quarter turn.
//
// Two modes: in surface mode the picture lives in one surface of its own format (a lockable render target
// when that format is the back-buffer format, an off-screen plain surface otherwise) and is written straight
// into it; in shader mode it lives in a render-target texture whose level-0 surface is SurfaceID, and each
// upload draws the picture into it through the first pixel shader of the list (ZRShaders.h). Shaders are
// only added on devices with pixel shader 2.0 and the effect file in the data folder, so on the software
// device the image shader stays in surface mode.
//
// All surfaces and textures are default-pool resources of the global resource manager and belong to this
// object. It is used on the thread that owns the device; GetBaseSurface takes the manager's lock.
#pragma once
#include <cstdint>
#include <string>

#include "display/ZRDirectX.h"
#include "display/ZRRect.h"
#include "display/ZRShaders.h"
#include "lists/ZRList.h"

class TZRImageShader {
public:
  TZRImageShader(TZRDirectX &ADirectX, bool AShaderMode);
  // Also builds the resources for the size and format.
  TZRImageShader(TZRDirectX &ADirectX, bool AShaderMode, const TSize &ASurfaceSize, D3DFORMAT ASurfaceFormat);
  virtual ~TZRImageShader();
  TZRImageShader(const TZRImageShader &) = delete;
  TZRImageShader &operator=(const TZRImageShader &) = delete;

  // Uploads the picture (a hardware picture's surface is taken over, not copied); True when the resources
  // were rebuilt for it. Upload failures are swallowed: the surface keeps its previous content (a failed
  // lock goes to the DirectX error ring).
  bool Update(const ZRPtr<IZRImage> &AImage, D3DFORMAT ASurfaceFormat, bool ANeedBeginScene);
  // Copies another surface of the manager into the picture surface (linear filter), first rebuilding the
  // resources for that surface's size and format when needed. A copy that fails is swallowed like an upload's.
  void Update(int32_t ASurfaceID, D3DFORMAT ASurfaceFormat);
  // The picture surface with a reference for the caller, or nil.
  ZRPtr<IDirect3DSurface9> GetBaseSurface();

  // The whole picture into APanel of the back buffer (no filter); a pixel area of it (edges rounded, then
  // made even; linear filter). ANeedBeginScene is not used by these two.
  void Render(const TZRDXRect &APanel, bool ANeedBeginScene);
  void Render(const TZRDXRect &APanel, const TZRDXRect &AZoomArea, bool ANeedBeginScene);
  // The shader-mode texture as a textured rectangle, white or in AColor, or with ATextCoords addressing it.
  void RenderTexture(const TZRDXRect &APanel, bool ANeedBeginScene);
  void RenderTexture(const TZRDXRect &APanel, uint32_t AColor, bool ANeedBeginScene);
  void RenderTexture(const TZRDXRect &APanel, const TZRDXRect &ATextCoords, bool ANeedBeginScene);
  // Draws the part AZoomArea (0..1 of the picture) into APanel and answers the area actually shown: in
  // surface mode without animation the even pixel area copied; animating, the area itself, drawn from a
  // texture at the video's full size AOriginalSize so that fractional areas move smoothly. Nothing is drawn
  // (and AZoomArea answered) when BeginScene fails.
  TZRDXRect RenderDigitalZoom(const TZRDXRect &APanel, const TZRDXRect &AZoomArea, const TSize &AOriginalSize,
                              bool ANeedBeginScene, bool AAnimating);
  // The shader-mode texture turned a quarter: left, its top edge runs up the panel's left edge; right, down
  // the panel's right edge.
  void RenderTextureLeftRotated(const TZRDXRect &APanel);
  void RenderTextureRightRotated(const TZRDXRect &APanel);

  // Removes all shaders and leaves shader mode.
  void Clear();
  // Deletes the picture resources (SurfaceID and the texture then -1).
  void ClearResources();
  // Shader mode on without rebuilding.
  void ForceUseShaderMode() { FUseShader = true; }
  // Adds a filter shader and switches to shader mode, on a device with pixel shader 2.0 or higher whose data
  // folder holds the effect file; otherwise nothing.
  void AddSharpenShader(float APower, float AThreshold, int32_t AType);
  // The first shader's power and threshold, type 0 (sharpen).
  void SetSharpenShaderParams(float APower, float AThreshold);
  // Removes the first shader and leaves shader mode.
  void RemoveSharpenShader();
  // A grey-blur shader; its index is remembered (a blur shader that could not be added leaves the index).
  void AddBlurShader();
  // With a blur shader added and at least two shaders: the first shader moves to the end of the list, which
  // brings the other one to the front (Update applies the first). AEnable is only recorded.
  void SetBlurShader(bool AEnable);

  bool Valid() const { return FValid; }
  int32_t ShaderCount() { return FShaders->GetCount(); }
  TZRDirectX &DirectX() const { return FDirectX; }
  bool HWImage() const { return FHWImage; }
  const std::string &ErrorMsg() const { return FErrorMsg; }
  int32_t SurfaceID() const { return FSurfaceID; }
  bool UseShader() const { return FUseShader; }
  D3DFORMAT SurfaceFormat() const { return FSurfaceFormat; }
  TSize SurfaceSize() const { return FTextureSizeInt; }
  int32_t TextureID() const { return FTextureID; }
  int32_t DigitalZoomTextureID() const { return FDPTZTextureID; }
  int32_t BlurShaderIndex() const { return FBlurShaderIndex; }
  bool BlurShaderEnabled() const { return FBlurShaderEnabled; }
  // The shader at AIndex below the count, else nil; a negative index raises the list's index error.
  TZRSharpenShader *GetShaderByIndex(int32_t AIndex);

  // The even pixel rectangle of a normalised area for a picture of ASize: the area scaled, left and top
  // rounded down, right and bottom up, then each coordinate minus its remainder modulo 2.
  static TRect EvenPixelRect(const TZRDXRect &AArea, const TSize &ASize);

private:
  void ReCreateResources(const TSize &ASize, D3DFORMAT AFormat, bool AClearOnly);
  void SetUseShader(bool AUse);
  bool NeedsReCreate(int32_t AWidth, int32_t AHeight, D3DFORMAT AFormat) const;
  void UpdateHardware(const ZRPtr<IZRImage> &AImage);
  void UpdateSoftware(const ZRPtr<IZRImage> &AImage, bool ANeedBeginScene);
  // Draws the uploaded picture surface into the picture texture through the first shader.
  void ShaderPass(IDirect3DSurface9 *APicture, uint32_t AWidth, uint32_t AHeight, bool ANeedBeginScene);
  void DeleteDigitalZoomTexture();
  TZRDXRect ZoomStill(const TZRDXRect &APanel, const TZRDXRect &AZoomArea);
  TZRDXRect ZoomAnimated(const TZRDXRect &APanel, const TZRDXRect &AZoomArea, const TSize &AOriginalSize);

  bool FValid = false;
  ZRPtr<TZRObjectList<TZRSharpenShader *>> FShaders;
  TZRDirectX &FDirectX;
  bool FHWImage = false;
  std::string FErrorMsg;
  bool FNeedAlpha = false;
  int32_t FSurfaceID = -1;
  bool FUseShader = false;
  D3DXVECTOR2 FTexelSize;
  int32_t FTextureID = -1;
  D3DXVECTOR2 FTextureSize;
  D3DFORMAT FSurfaceFormat = D3DFMT_UNKNOWN;
  TSize FTextureSizeInt{-1, -1};
  int32_t FBlurShaderIndex = -1;
  bool FBlurShaderEnabled = false;
  int32_t FDPTZTextureID = -1;
  int32_t FDPTZSurfaceID = -1;
  TSize FDPTZTextureSize{-1, -1};
};
