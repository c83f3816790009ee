// A KRV1 driver library for the tests: it answers the messages a decompressing host sends, logs each one
// (FakeKrv1Driver.h) and draws a picture that only the sample's bytes decide, in the row order the output
// header asks for. It keeps a registry of its open instances in opening order, as the codec does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vfw/Vfw.h"
#include "tests/gst/FakeKrv1Driver.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// mmioFOURCC puts the first character in the lowest byte, so the value is 0x3156524B, or 827740747
// in decimal.
constexpr FOURCC KRV1 = mmioFOURCC('K', 'R', 'V', '1');

// Guards the two variables below. Open and close also log while holding it, so their log lines
// follow the order of the registry changes; Log must therefore not take it.
std::mutex gLock;
std::vector<DWORD_PTR> gInstances; // open instance IDs in opening order
// Counts up and is never reset, so a closed ID does not come back. It starts above 1 because
// DRV_OPEN answers 1 when it registers nothing.
DWORD_PTR gNextId = 0x100;

// Zero-extends a result code: where LRESULT has 64 bits, -2 becomes 0xFFFFFFFE instead of a value
// with all upper bits set.
LRESULT U32(LONG AValue) { return static_cast<LRESULT>(static_cast<uint32_t>(AValue)); }

// The file is opened, appended to and closed for each line, so a line is readable as soon as the
// call that logged it returns. An unset or empty variable, or a file that cannot be opened, drops
// the line silently.
void Log(const std::string &ALine) {
  const char *path = std::getenv(fakekrv1::LogVariable);
  if (!path || !*path) return;
  if (FILE *f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", ALine.c_str());
    std::fclose(f);
  }
}

// Keeps the sign of the height, so the log shows the row order: 320x-240/32 is a top-down picture.
std::string Size(const BITMAPINFOHEADER *AHeader, bool AWithBits = true) {
  if (!AHeader) return "none";
  std::string s = std::to_string(AHeader->biWidth) + "x" + std::to_string(AHeader->biHeight);
  return AWithBits ? s + "/" + std::to_string(AHeader->biBitCount) : s;
}

bool IsInput(const BITMAPINFOHEADER *AHeader) {
  return AHeader && AHeader->biCompression == KRV1 && AHeader->biPlanes == 1;
}

bool IsOutput(const BITMAPINFOHEADER *AHeader) {
  return AHeader && AHeader->biCompression == BI_RGB && AHeader->biBitCount == 32 && AHeader->biPlanes == 1;
}

// A null output asks for the header size and is answered before the input is looked at. A width
// above the limit halves both sides once: with a limit of 320, 640x-480 gives 320x-240, the sign
// being put back after halving.
LONG GetFormat(const BITMAPINFOHEADER *AInput, BITMAPINFOHEADER *AOutput) {
  if (!AOutput) return sizeof(BITMAPINFOHEADER);
  if (!IsInput(AInput)) return ICERR_BADFORMAT;
  int32_t w = AInput->biWidth, h = std::abs(AInput->biHeight);
  const char *max = std::getenv(fakekrv1::MaxWidthVariable);
  if (max && w > std::atoi(max)) {
    w /= 2;
    h /= 2;
  }
  *AOutput = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, AInput->biHeight < 0 ? -h : h, 1, 32, BI_RGB,
                              static_cast<DWORD>(w * h * 4), 0, 0, 0, 0};
  Log("getformat in=" + Size(AInput, false) + " out=" + Size(AOutput, false));
  return ICERR_OK;
}

// Headers of the wrong kind are refused before anything is logged; every later outcome reaches the
// log line at the end.
LONG Decompress(const ICDECOMPRESS *AParams) {
  const BITMAPINFOHEADER *in = AParams->lpbiInput, *out = AParams->lpbiOutput;
  if (!IsInput(in) || !IsOutput(out)) return ICERR_BADFORMAT;
  const auto *sample = static_cast<const uint8_t *>(AParams->lpInput);
  const uint32_t size = in->biSizeImage;
  const uint32_t hash = fakekrv1::SampleHash(sample, size);
  const int32_t w = out->biWidth, h = std::abs(out->biHeight);
  LONG result = ICERR_OK;
  // The length test comes first so that a sample under 4 bytes is not read past its end.
  auto starts = [&](const char *AMarker) { return size >= 4 && std::memcmp(sample, AMarker, 4) == 0; };
  // Tested first, so such a frame succeeds even with a null or undersized output buffer.
  if (AParams->dwFlags & (ICDECOMPRESS_PREROLL | ICDECOMPRESS_NULLFRAME)) {
    // Taken, not drawn.
  } else if (out->biSizeImage < static_cast<DWORD>(w * h * 4) || !AParams->lpOutput) {
    // Must precede the marker branches, since the failing one writes biSizeImage bytes to the
    // output.
    result = ICERR_BADSIZE;
  } else if (starts(fakekrv1::FailMarker)) {
    std::memset(AParams->lpOutput, fakekrv1::ScribbleByte, out->biSizeImage);
    result = ICERR_ERROR;
  } else if (starts(fakekrv1::SkipMarker)) {
    result = ICERR_DONTDRAW;
  } else {
    auto *bits = static_cast<uint8_t *>(AParams->lpOutput);
    for (int32_t row = 0; row < h; ++row) {
      // A positive height is a bottom-up buffer: its first row is the picture's last.
      const int32_t y = out->biHeight < 0 ? row : h - 1 - row;
      for (int32_t x = 0; x < w; ++x) {
        // Rows are w * 4 bytes apart without padding: with w = 320, row 1 and x = 2 start at byte
        // 1288.
        uint8_t *p = bits + (static_cast<size_t>(row) * w + x) * 4;
        fakekrv1::Pixel(hash, x, y, p);
        p[3] = 0xFF;
      }
    }
  }
  char line[200];
  std::snprintf(line, sizeof(line), "decompress flags=0x%08x insize=%u outsize=%u out=%s hash=0x%08x result=%d",
                AParams->dwFlags, size, out->biSizeImage, Size(out, false).c_str(), hash, static_cast<int>(result));
  Log(line);
  return result;
}

LRESULT Answer(DWORD_PTR AId, UINT AMsg, LPARAM lParam1, LPARAM lParam2) {
  const auto *in = reinterpret_cast<const BITMAPINFOHEADER *>(lParam1);
  auto *out = reinterpret_cast<BITMAPINFOHEADER *>(lParam2);
  switch (AMsg) {
  case DRV_LOAD:
  case DRV_ENABLE:
  case DRV_DISABLE:
  case DRV_FREE:
    return 1;
  case DRV_OPEN: {
    // An open without parameters gets 1 and no registry entry, so it does not shift any instance
    // index.
    if (!lParam2) return 1;
    std::lock_guard g(gLock);
    gInstances.push_back(gNextId);
    Log("open index=" + std::to_string(gInstances.size() - 1));
    return static_cast<LRESULT>(gNextId++);
  }
  case DRV_CLOSE: {
    std::lock_guard g(gLock);
    for (auto it = gInstances.begin(); it != gInstances.end(); ++it)
      if (*it == AId) {
        // Later instances move down one index. The erase invalidates the iterator, hence the
        // break.
        gInstances.erase(it);
        Log("close");
        break;
      }
    return 1;
  }
  case ICM_KORVANE_GETINSTANCEINDEX: {
    std::lock_guard g(gLock);
    for (size_t i = 0; i < gInstances.size(); ++i)
      if (gInstances[i] == AId) return static_cast<LRESULT>(i);
    return U32(ICERR_UNSUPPORTED);
  }
  case ICM_DECOMPRESS_QUERY: {
    // A null output is accepted here and asks about the input alone; begin requires both headers.
    const bool ok = IsInput(in) && (!out || IsOutput(out));
    Log("query in=" + Size(in) + " out=" + Size(out));
    return U32(ok ? ICERR_OK : ICERR_BADFORMAT);
  }
  case ICM_DECOMPRESS_GET_FORMAT:
    return U32(GetFormat(in, out));
  case ICM_DECOMPRESS_BEGIN:
    Log("begin in=" + Size(in) + " out=" + Size(out));
    return U32(IsInput(in) && IsOutput(out) ? ICERR_OK : ICERR_BADFORMAT);
  case ICM_DECOMPRESS:
    return U32(Decompress(reinterpret_cast<const ICDECOMPRESS *>(lParam1)));
  case ICM_DECOMPRESS_END:
    Log("end");
    return U32(ICERR_OK);
  case ICM_KORVANE_SEGMENT: {
    char line[40];
    std::snprintf(line, sizeof(line), "segment flags=0x%x", static_cast<unsigned>(lParam1));
    Log(line);
    return U32(ICERR_OK);
  }
  default:
    return U32(ICERR_UNSUPPORTED);
  }
}

} // namespace

// No exception may leave through this C entry point, so a failed string or vector allocation
// becomes an error code.
EXPORT LRESULT DriverProc(DWORD_PTR dwDriverId, HDRVR, UINT uMsg, LPARAM lParam1, LPARAM lParam2) {
  try {
    return Answer(dwDriverId, uMsg, lParam1, lParam2);
  } catch (...) {
    return U32(ICERR_INTERNAL);
  }
}
