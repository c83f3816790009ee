// The viewer's own outside input: its INI file and the multiple-export descriptor. The first byte picks
// which: even, the rest is an INI text; odd, the rest is a descriptor's file image.
//
// The INI gives an upper-cased renderer choice whatever the bytes; a descriptor either fails with the
// structured-data error or gives file names that stay inside the descriptor's folder (not absolute, no ".."
// part with either separator), and keeps the others apart as dropped.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/data/ZRData.h"
#include "viewer/ZRExportDescriptor.h"
#include "viewer/ZRViewerSettings.h"

namespace {

bool Inside(std::string_view AName) {
  if (!AName.empty() && (AName[0] == '/' || AName[0] == '\\')) return false;
  for (size_t i = 0; i + 1 < AName.size(); ++i)
    if (AName[i] == '.' && AName[i + 1] == '.' && (i == 0 || AName[i - 1] == '/' || AName[i - 1] == '\\') &&
        (i + 2 == AName.size() || AName[i + 2] == '/' || AName[i + 2] == '\\'))
      return false;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t *rest = data + 1;
  const size_t n = size - 1;
  if (data[0] % 2 == 0) {
    const TZRViewerSettings s = ParseViewerIni(std::string_view(reinterpret_cast<const char *>(rest), n));
    for (char c : s.RendererChoice)
      if (c >= 'a' && c <= 'z') abort();
    return 0;
  }
  ZRPtr<IZRData> d = NewZRData();
  try {
    TZRData::FromInterface(d.Get())->LoadFromFileImage(rest, static_cast<int64_t>(n));
  } catch (const EZRDataException &) {
    return 0;
  }
  const TZRExportDescriptor desc = ReadExportDescriptor(d);
  for (const std::string &name : desc.Files)
    if (!Inside(name) || !IsSafeExportFileName(name)) abort();
  // A dropped name is one that leads outside, and the user's text names each of them.
  const std::string told = DroppedNamesText("export.zrv", desc.Dropped, desc.Files.empty());
  for (const std::string &name : desc.Dropped)
    if (IsSafeExportFileName(name) || told.find(name) == std::string::npos) abort();
  return 0;
}
