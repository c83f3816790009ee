// The stream format of an AVI file is read from outside input: any bytes either give a reason in words or
// a bitmap header of the compression asked for that stands, byte for byte, in the input; only a failure can
// mark a file damaged, and only one that begins as a RIFF AVI file; the same bytes read through a file give
// the same answer, with the file's name before the same reason.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/gst/AviStreamFormat.h"

namespace {

constexpr FOURCC KRV1 = mmioFOURCC('K', 'R', 'V', '1');

std::string TempFile(const uint8_t *data, size_t size) {
  char name[] = "/tmp/avi-stream-format-fuzz-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) abort();
    done += static_cast<size_t>(n);
  }
  close(fd);
  return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const krv1gst::TAviVideoFormat bytes = krv1gst::ReadAviVideoFormatBytes(data, size, KRV1);
  if (bytes.Ok) {
    if (bytes.Format.biCompression != KRV1 || !bytes.Error.empty()) abort();
    bool inside = false;
    for (size_t i = 0; !inside && i + sizeof(BITMAPINFOHEADER) <= size; ++i)
      inside = std::memcmp(data + i, &bytes.Format, sizeof(BITMAPINFOHEADER)) == 0;
    if (!inside) abort();
  } else if (bytes.Error.empty() || bytes.Reason != bytes.Error) {
    abort();
  }
  if (bytes.Damaged && (bytes.Ok || size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "AVI ", 4) != 0))
    abort();
  const std::string path = TempFile(data, size);
  const krv1gst::TAviVideoFormat file = krv1gst::ReadAviVideoFormatFile(path, KRV1);
  unlink(path.c_str());
  if (file.Ok != bytes.Ok || file.Damaged != bytes.Damaged || file.Reason != bytes.Reason ||
      (file.Ok && std::memcmp(&file.Format, &bytes.Format, sizeof(BITMAPINFOHEADER)) != 0))
    abort();
  if (!file.Ok && (file.Error.size() <= file.Reason.size() || file.Error.find(path) == std::string::npos ||
                   file.Error.compare(file.Error.size() - file.Reason.size(), file.Reason.size(), file.Reason) != 0))
    abort();
  return 0;
}
