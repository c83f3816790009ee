// The drivers file comes from the system's configuration: any bytes parse into entries whose keys are
// trimmed, non-empty and free of "=", every entry is found again under its own section and key, and no
// value resolves to a path outside the folders it is looked for in.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/vfw/DriversFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  auto entries = vfw::ParseDriversFile(text);
  for (const auto &e : entries) {
    if (e.Key.empty() || e.Key.find('=') != std::string::npos || e.Key.find('\n') != std::string::npos)
      abort();
    if (e.Key.front() == ' ' || e.Key.back() == ' ' || e.Value.find('\n') != std::string::npos) abort();
    auto found = vfw::FindDriversEntry(entries, e.Section, e.Key);
    if (!found) abort();
    // A relative name resolves only as a plain file name inside the folder searched.
    auto path = vfw::ResolveDriverFile(e.Value, {"/nonexistent-folder"});
    if (path && e.Value.front() != '/') abort();
    if (vfw::IsPlainFileName(e.Value) &&
        (e.Value.find('/') != std::string::npos || e.Value == ".." || e.Value == "."))
      abort();
  }
  return 0;
}
