// The drawing budget of one frame's custom layers: what they may do together (commands interpreted, pixels their
// drawings cover, pictures decoded and uploaded as textures, and those textures' bytes), so that no record makes
// a frame cost much more than it does without it. The layers and the picture cache both draw from it.
#pragma once
#include <cstdint>

#include "display/ZRRect.h"

// The longest side of a picture a layer may show.
inline constexpr int32_t ZRLayerMaxPictureSide = 4096;
// What one frame's layers may do together: commands interpreted, pixels their drawings cover (in panels'
// worth), pictures decoded, pictures uploaded as textures and the bytes of those textures.
inline constexpr int32_t ZRLayerMaxCommandsPerFrame = 512;
inline constexpr double ZRLayerMaxPanelsPerFrame = 4;
inline constexpr int32_t ZRLayerMaxDecodesPerFrame = 16;
inline constexpr int32_t ZRLayerMaxUploadsPerFrame = 8;
inline constexpr int64_t ZRLayerMaxTextureBytesPerFrame = int64_t(16) << 20;
// The bytes that go to the device for a picture of AW x AH: its YUY2 surface and its 32-bit texture.
inline constexpr int64_t LayerPictureUploadBytes(int64_t AW, int64_t AH) { return AW * AH * 6; }
// A picture's pixel is filtered from its texture and blended: on the software device it costs about what two
// pixels of a filled circle cost (a picture over the whole panel adds some 60% to what the frame costs without
// it), and counts so much against the frame's pixels. A frame's pictures so cover two whole panels.
inline constexpr double ZRLayerPicturePixelCost = 2;

// The allowance of one frame's layers, and the work they did. Each Take answers whether the step still fits;
// the first that does not is written to the debug output once per process.
class TZRLayerBudget {
public:
  // Pixels for APanel's area times ZRLayerMaxPanelsPerFrame.
  explicit TZRLayerBudget(const TZRDXRect &APanel);
  bool TakeCommand();
  // A drawing's cost in pixels of flat colour (TZRCustomRenderLayer::Coverage).
  bool TakeArea(double APixels);
  // One picture decoded.
  bool TakeDecode();
  // One picture turned into a texture, ABytes going to the device. A frame's uploads stay within its allowance,
  // except that a single new picture may take the whole of it, however large, when it is the frame's first
  // and earlier frames owe nothing: every picture a layer may hold can so be shown, once its frame comes.
  bool TakeUpload(int64_t ABytes);
  // Whether another upload may still come (a frame without one decodes no new picture).
  bool HasUploadLeft() const {
    return !FDrawingStopped && FUploads < ZRLayerMaxUploadsPerFrame && FTextureBytes < ZRLayerMaxTextureBytesPerFrame;
  }
  // Bytes earlier frames uploaded beyond their allowances: this frame's allowance pays them first.
  void CarryTextureBytes(int64_t ABytes);
  // What this frame's uploads (and what it carried) went beyond its allowance, for the next frames to pay.
  int64_t Overdraft() const;
  // A drawing that cannot be made in this frame: nothing after it is drawn. Answers false.
  bool StopDrawing();
  // The next spent budget is written to the debug output again.
  static void ResetLogForTesting();

  int32_t Commands() const { return FCommands; }
  double Area() const { return FArea; }
  int32_t Decodes() const { return FDecodes; }
  int32_t Uploads() const { return FUploads; }
  // The bytes uploaded, the carried ones with them.
  int64_t TextureBytes() const { return FTextureBytes; }
  bool Spent() const { return FSpent; }

private:
  bool Refuse();
  double FAreaLimit;
  int32_t FCommands = 0;
  double FArea = 0;
  int32_t FDecodes = 0;
  int32_t FUploads = 0;
  int64_t FTextureBytes = 0;
  bool FSpent = false;
  bool FDrawingStopped = false;
};
