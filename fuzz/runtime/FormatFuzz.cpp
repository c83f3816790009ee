// Format texts can come from message tables and stored records: any text with any arguments either
// formats or raises EConvertError, and never reads past its arguments.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/ZRFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks how many of the sample arguments are passed.
  const TVarRec all[] = {TVarRec(42), TVarRec(int64_t(-7)), TVarRec(3.25), TVarRec(std::string("text")),
                         TVarRec(static_cast<const void *>(data)), TVarRec('c'), TVarRec(true),
                         TVarRec::Currency(12345)};
  size_t count = data[0] % (sizeof(all) / sizeof(all[0]) + 1);
  std::string fmt(reinterpret_cast<const char *>(data + 1), size - 1);
  try {
    std::string out = FormatArgs(fmt, all, count);
    if (out.size() > (size_t(1) << 26)) abort();
  } catch (const EConvertError &) {
  }
  return 0;
}
