/*
 * Tallies one frame's layer drawing and answers whether each further step still fits. Running out
 * of commands stops only further commands, while a refused area or picture sets a flag that makes
 * both kinds refuse from then on. Carried work has to be added before the first TakePicture,
 * because it decides whether an oversized picture may pass.
 */
#include "analytics/classic/ZRLayerBudget.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "runtime/ZRSysUtils.h"

double ZRClippedBoxArea(double ALeft, double ATop, double ARight, double ABottom, const TZRDXRect &APanel) {
  const double w = std::min<double>(ARight, APanel.FRight) - std::max<double>(ALeft, APanel.FLeft);
  const double h = std::min<double>(ABottom, APanel.FBottom) - std::max<double>(ATop, APanel.FTop);
  // Both extents are tested, since two negative ones would multiply to a positive area.
  return w > 0 && h > 0 ? w * h : 0;
}

double ZRClippedLength(double AX1, double AY1, double AX2, double AY2, const TZRDXRect &APanel) {
  const double diagonal = std::hypot(double(APanel.FDims.x), double(APanel.FDims.y));
  const double length = std::hypot(AX2 - AX1, AY2 - AY1);
  // An infinite or NaN length is charged as the whole diagonal.
  return std::max(1.0, std::isfinite(length) ? std::min(length, diagonal) : diagonal);
}

TZRLayerBudget::TZRLayerBudget(const TZRDXRect &APanel, const char *ASpentLine)
    : FSpentLine(ASpentLine ? ASpentLine : ZRLayerBudgetSpentLine), FAreaLimit(std::max(0.0, double(APanel.FDims.x)) * std::max(0.0, double(APanel.FDims.y)) *
                 ZRLayerMaxPanelsPerFrame) {
  // A panel whose size is no number has no area to give.
  if (!std::isfinite(FAreaLimit)) FAreaLimit = 0;
}

namespace {
std::atomic<bool> gBudgetLogged{false};
}

void TZRLayerBudget::ResetLogForTesting() {
  gBudgetLogged = false;
}

bool TZRLayerBudget::Refuse() {
  if (!FSpent && !gBudgetLogged.exchange(true))
    DebugWrite(FSpentLine);
  FSpent = true;
  return false;
}

bool TZRLayerBudget::TakeCommand() {
  // The commands interpreted before the allowance ran out are still drawn.
  if (FCommands >= ZRLayerMaxCommandsPerFrame) return Refuse();
  ++FCommands;
  return true;
}

bool TZRLayerBudget::TakeArea(double APixels) {
  // The negated comparison also refuses a NaN area.
  if (FDrawingStopped || !(FArea + APixels <= FAreaLimit)) return StopDrawing();
  FArea += APixels;
  return true;
}

bool TZRLayerBudget::TakePicture(int64_t AWork) {
  const bool alone = FPictures == 0 && FPictureWork == 0;
  // With the 2 MiB allowance, a first picture of 3 MiB passes when nothing was carried; Overdraft
  // then gives 1 MiB, and carrying that leaves the next frame 1 MiB.
  if (FDrawingStopped || (FPictureWork + AWork > ZRLayerMaxPictureWorkPerFrame && !alone)) return StopDrawing();
  ++FPictures;
  FPictureWork += AWork;
  return true;
}

void TZRLayerBudget::CarryPictureWork(int64_t AWork) {
  FPictureWork += std::max<int64_t>(AWork, 0);
}

int64_t TZRLayerBudget::Overdraft() const {
  return std::max<int64_t>(FPictureWork - ZRLayerMaxPictureWorkPerFrame, 0);
}

bool TZRLayerBudget::StopDrawing() {
  // Once a drawing did not fit, nothing after it is drawn either, however small.
  FDrawingStopped = true;
  return Refuse();
}
