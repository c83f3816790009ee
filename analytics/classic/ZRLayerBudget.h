// The drawing budget of one frame's custom layers: what they may do together (commands interpreted, pixels their
// drawings cover, and the work of turning new pictures into textures), so that no record makes a frame cost much
// more than it does without it. The layers and the picture cache both draw from it.
#pragma once
#include <cstdint>

#include "display/ZRRect.h"

// The longest side of a picture a layer may show.
inline constexpr int32_t ZRLayerMaxPictureSide = 4096;
// What one frame's layers may do together: commands interpreted, pixels their drawings cover (in panels'
// worth), and the work of new pictures (below). Inflating a stored picture of one flat grey, the slowest input
// for zlib, and showing it runs at about 300 MB a second on one core of the development machine (the codec
// bench's new 4096 x 4096 picture in every frame): a frame's work of 2 MiB takes about 7 ms, about what a 1080p
// frame costs without layers.
inline constexpr int32_t ZRLayerMaxCommandsPerFrame = 512;
inline constexpr double ZRLayerMaxPanelsPerFrame = 4;
inline constexpr int64_t ZRLayerMaxPictureWorkPerFrame = int64_t(2) << 20;
// The work of making a texture of AW x AH from a picture whose pixels take ADecodedBytes, in bytes moved: the
// picture is inflated and checked whole whatever size it is shown at, scaled into a YUY2 picture of the
// texture's size, put in a surface and stretched into the 32-bit texture; each texture also costs a fixed
// amount of setting up (surface, texture, scaler), about what moving 8 KiB does.
inline constexpr int64_t ZRLayerPictureFixedWork = int64_t(8) << 10;
inline constexpr int64_t LayerPictureWork(int64_t ADecodedBytes, int64_t AW, int64_t AH) {
  return ADecodedBytes + AW * AH * 6 + ZRLayerPictureFixedWork;
}
// A picture's pixel is filtered from its texture and blended: on the software device it costs about what two
// pixels of a filled circle cost (a picture over the whole panel adds some 60% to what the frame costs without
// it), and counts so much against the frame's pixels. A frame's pictures so cover two whole panels, and their
// textures, never larger than what they cover, hold at most two panels of pixels.
inline constexpr double ZRLayerPicturePixelCost = 2;

inline constexpr const char *ZRLayerBudgetSpentLine =
    "Custom layers: a frame's drawing budget is spent; the rest of its layers is not drawn";

// The pixels of the box ALeft..ARight x ATop..ABottom inside APanel (0 when they do not meet).
double ZRClippedBoxArea(double ALeft, double ATop, double ARight, double ABottom, const TZRDXRect &APanel);
// A segment's length from (AX1, AY1) to (AX2, AY2), at most the panel's diagonal (the rest is cut away), and at
// least one pixel.
double ZRClippedLength(double AX1, double AY1, double AX2, double AY2, const TZRDXRect &APanel);

// The allowance of one frame's layers, and the work they did. Each Take answers whether the step still fits;
// the first that does not is written to the debug output once per process.
class TZRLayerBudget {
public:
  // Pixels for APanel's area times ZRLayerMaxPanelsPerFrame. ASpentLine is the debug line of the first spent
  // budget (it names what the budget draws).
  explicit TZRLayerBudget(const TZRDXRect &APanel, const char *ASpentLine = ZRLayerBudgetSpentLine);
  bool TakeCommand();
  // A drawing's cost in pixels of flat colour (TZRCustomRenderLayer::Coverage).
  bool TakeArea(double APixels);
  // The pixels drawings may still cover.
  double AreaLeft() const { return FDrawingStopped ? 0 : FAreaLimit - FArea; }
  // One new picture turned into a texture, at AWork (LayerPictureWork), asked for before anything of it is
  // decoded. A frame's pictures stay within its allowance, except that a single new picture may take the whole
  // of it, however large, when it is the frame's first and earlier frames owe nothing: every picture a layer
  // may hold can so be shown, once its frame comes.
  bool TakePicture(int64_t AWork);
  // Work earlier frames did beyond their allowances: this frame's allowance pays it first.
  void CarryPictureWork(int64_t AWork);
  // What this frame's pictures (and what it carried) went beyond its allowance, for the next frames to pay.
  int64_t Overdraft() const;
  // A drawing that cannot be made in this frame: nothing after it is drawn. Answers false.
  bool StopDrawing();
  // The next spent budget is written to the debug output again.
  static void ResetLogForTesting();

  int32_t Commands() const { return FCommands; }
  double Area() const { return FArea; }
  // New pictures taken, and their work with the carried work.
  int32_t Pictures() const { return FPictures; }
  int64_t PictureWork() const { return FPictureWork; }
  bool Spent() const { return FSpent; }

private:
  bool Refuse();
  const char *FSpentLine;
  double FAreaLimit;
  int32_t FCommands = 0;
  double FArea = 0;
  int32_t FPictures = 0;
  int64_t FPictureWork = 0;
  bool FSpent = false;
  bool FDrawingStopped = false;
};
