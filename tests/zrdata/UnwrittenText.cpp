// Compiled alone in the later standard, whose string can take a length without filling it.
#include "tests/zrdata/UnwrittenText.h"

namespace zrdata_support {
std::string UnwrittenText(size_t ASize) {
  std::string text;
  text.resize_and_overwrite(ASize, [](char *, size_t ALength) { return ALength; });
  return text;
}
} // namespace zrdata_support
