/*
 * Turns a plate colour ordinal into display text through a table indexed in TZRLPRColor's order.
 */
#include "analytics/classic/ZRLPRMessages.h"

#include <iterator>

namespace {
constexpr const char *kColorTexts[] = {SLPRNoColor, "Black", "White", "Red", "Green", "Blue", "Yellow"};
}

std::string LPRColorToText(int32_t AColor) {
  if (AColor < 0 || AColor >= int32_t(std::size(kColorTexts))) return SLPRNoColor;
  return kColorTexts[AColor];
}
