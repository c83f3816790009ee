// Compressor calls: ICOpen through the drivers file, and the helpers that wrap one message each.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "platform/vfw/DriverTable.h"
#include "platform/vfw/DriversFile.h"

using namespace vfw;

namespace {

// Takes the lowest byte first, so the text reads as the code is laid out in little-endian memory:
// 0x63646976 gives 76, 69, 64, 63 in hex, which is "vidc".
std::string FourCCText(DWORD AValue) {
  std::string s;
  for (int i = 0; i < 4; ++i)
    s += static_cast<char>((AValue >> (8 * i)) & 0xFF);
  return s;
}

// A compressor handle is the driver table's handle under another type; ICOpen casts the other way,
// so the value itself never changes.
HDRVR ToDriver(HIC AHandle) {
  return reinterpret_cast<HDRVR>(AHandle);
}

// A compressor's results are 32-bit values, whether the driver hands them back sign- or zero-extended.
LONG Result32(LRESULT AValue) {
  // Going through uint32_t drops the upper half first: 0x00000000FFFFFFFE and 0xFFFFFFFFFFFFFFFE
  // both come out as -2, so tests for negative error codes work for either kind of driver.
  return static_cast<LONG>(static_cast<uint32_t>(AValue));
}

// For messages whose two parameters are both pointers. A null pointer arrives at the driver as 0,
// and the const of the arguments is lost on the way.
LRESULT Send(HIC hic, UINT AMsg, const void *A1, const void *A2) {
  return ICSendMessage(hic, AMsg, reinterpret_cast<DWORD_PTR>(A1), reinterpret_cast<DWORD_PTR>(A2));
}

std::atomic<LONG> gAVIFileInits{0};

} // namespace

KORVANE_VFW_API HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT wMode) {
  if (fccType == 0 || fccHandler == 0) return nullptr;
  try {
    // Entries are looked up as type, dot, handler, so type "vidc" with handler "abcd" searches for
    // "vidc.abcd".
    std::string key = FourCCText(fccType) + "." + FourCCText(fccHandler);
    std::string driversFile = DriversFilePath();
    std::optional<std::string> file =
        FindDriversEntry(ReadDriversFile(driversFile), DefaultDriversSection, key);
    if (!file) {
      DebugLine("no \"" + key + "\" in \"" + driversFile + "\"");
      return nullptr;
    }
    // The driver receives this structure's address as the second parameter of DRV_OPEN. It lives
    // on this stack frame, so the pointer is good only until ICOpen returns.
    ICOPEN open{};
    open.dwSize = sizeof(ICOPEN);
    open.fccType = fccType;
    open.fccHandler = fccHandler;
    open.dwVersion = ICVERSION;
    open.dwFlags = wMode;
    return reinterpret_cast<HIC>(OpenDriverFile(*file, driversFile, reinterpret_cast<LPARAM>(&open)));
  } catch (...) {
    DebugLine("ICOpen failed");
    return nullptr;
  }
}

KORVANE_VFW_API LRESULT ICClose(HIC hic) {
  try {
    // TryCloseDriver waits until the calls running on this handle have finished, so a driver must
    // not close its own handle while handling a message sent to it: that wait would never end.
    return TryCloseDriver(ToDriver(hic), 0, 0) ? ICERR_OK : ICERR_BADHANDLE;
  } catch (...) {
    DebugLine("ICClose failed");
    return ICERR_BADHANDLE;
  }
}

KORVANE_VFW_API LRESULT ICSendMessage(HIC hic, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2) {
  LRESULT result = 0;
  try {
    // An unknown handle, one being closed and a driver that raises all give the same
    // ICERR_BADHANDLE. The table lock is not held while the driver runs.
    if (!TrySendDriverMessage(ToDriver(hic), msg, static_cast<LPARAM>(dw1), static_cast<LPARAM>(dw2), result))
      return ICERR_BADHANDLE;
  } catch (...) {
    DebugLine("ICSendMessage failed");
    return ICERR_BADHANDLE;
  }
  return result;
}

KORVANE_VFW_API DWORD ICGetInfo(HIC hic, ICINFO *AInfo, DWORD ACount) {
  if (!AInfo) return 0;
  // The driver fills a whole ICINFO whatever size it is told, so it writes into one of ours.
  ICINFO info{};
  info.dwSize = sizeof(ICINFO);
  LRESULT r = ICSendMessage(hic, ICM_GETINFO, reinterpret_cast<DWORD_PTR>(&info), sizeof(ICINFO));
  // Errors are negative, so they must be sorted out before the cast to size_t below would turn
  // them into huge lengths. AInfo stays untouched in this case.
  if (Result32(r) <= 0) return 0;
  // The copy is limited by the caller's buffer, our structure and the length the driver reports:
  // with ACount 100 and a longer answer, 100 bytes are copied and 100 is returned.
  size_t n =
      std::min<size_t>({static_cast<size_t>(ACount), sizeof(ICINFO), static_cast<size_t>(Result32(r))});
  std::memcpy(AInfo, &info, n);
  return static_cast<DWORD>(n);
}

KORVANE_VFW_API LONG ICDecompressQuery(HIC hic, const BITMAPINFOHEADER *AInput,
                                       const BITMAPINFOHEADER *AOutput) {
  return Result32(Send(hic, ICM_DECOMPRESS_QUERY, AInput, AOutput));
}

KORVANE_VFW_API LONG ICDecompressGetFormat(HIC hic, BITMAPINFOHEADER *AInput, BITMAPINFOHEADER *AOutput) {
  return Result32(Send(hic, ICM_DECOMPRESS_GET_FORMAT, AInput, AOutput));
}

KORVANE_VFW_API LONG ICDecompressGetFormatSize(HIC hic, BITMAPINFOHEADER *AInput) {
  // A null output format makes the driver answer with the size of the format instead of writing
  // one.
  return ICDecompressGetFormat(hic, AInput, nullptr);
}

// Nothing here records that a sequence has begun; keeping to begin, decompress, end is up to the
// caller.
KORVANE_VFW_API LONG ICDecompressBegin(HIC hic, const BITMAPINFOHEADER *AInput,
                                       const BITMAPINFOHEADER *AOutput) {
  return Result32(Send(hic, ICM_DECOMPRESS_BEGIN, AInput, AOutput));
}

KORVANE_VFW_API LONG ICDecompress(HIC hic, DWORD dwFlags, BITMAPINFOHEADER *lpbiFormat, LPVOID lpData,
                                  BITMAPINFOHEADER *lpbi, LPVOID lpBits) {
  // Fields without a matching parameter stay zero. The driver gets the structure by address, with
  // its size as the second parameter.
  ICDECOMPRESS d{};
  d.dwFlags = dwFlags;
  d.lpbiInput = lpbiFormat;
  d.lpInput = lpData;
  d.lpbiOutput = lpbi;
  d.lpOutput = lpBits;
  return Result32(ICSendMessage(hic, ICM_DECOMPRESS, reinterpret_cast<DWORD_PTR>(&d), sizeof(d)));
}

KORVANE_VFW_API LONG ICDecompressEnd(HIC hic) {
  return Result32(ICSendMessage(hic, ICM_DECOMPRESS_END, 0, 0));
}

KORVANE_VFW_API LONG ICCompressQuery(HIC hic, const BITMAPINFOHEADER *AInput,
                                     const BITMAPINFOHEADER *AOutput) {
  return Result32(Send(hic, ICM_COMPRESS_QUERY, AInput, AOutput));
}

KORVANE_VFW_API LONG ICCompressGetFormat(HIC hic, const BITMAPINFOHEADER *AInput, BITMAPINFOHEADER *AOutput) {
  return Result32(Send(hic, ICM_COMPRESS_GET_FORMAT, AInput, AOutput));
}

KORVANE_VFW_API LONG ICCompressGetFormatSize(HIC hic, const BITMAPINFOHEADER *AInput) {
  return ICCompressGetFormat(hic, AInput, nullptr);
}

KORVANE_VFW_API DWORD ICCompressGetSize(HIC hic, const BITMAPINFOHEADER *AInput,
                                        const BITMAPINFOHEADER *AOutput) {
  // The answer is an unsigned byte count, so it is cut to 32 bits without the signed conversion of
  // Result32.
  return static_cast<DWORD>(Send(hic, ICM_COMPRESS_GET_SIZE, AInput, AOutput));
}

KORVANE_VFW_API LONG ICCompressBegin(HIC hic, const BITMAPINFOHEADER *AInput,
                                     const BITMAPINFOHEADER *AOutput) {
  return Result32(Send(hic, ICM_COMPRESS_BEGIN, AInput, AOutput));
}

KORVANE_VFW_API LONG ICCompress(HIC hic, DWORD dwFlags, BITMAPINFOHEADER *lpbiOutput, LPVOID lpData,
                                BITMAPINFOHEADER *lpbiInput, LPVOID lpBits, LPDWORD lpckid, LPDWORD lpdwFlags,
                                LONG lFrameNum, DWORD dwFrameSize, DWORD dwQuality,
                                BITMAPINFOHEADER *lpbiPrev, LPVOID lpPrev) {
  // Here lpData is the output and lpBits the input, the reverse of ICDecompress, so the
  // assignments below must not be copied from there.
  ICCOMPRESS c{};
  c.dwFlags = dwFlags;
  c.lpbiOutput = lpbiOutput;
  c.lpOutput = lpData;
  c.lpbiInput = lpbiInput;
  c.lpInput = lpBits;
  c.lpckid = lpckid;
  c.lpdwFlags = lpdwFlags;
  c.lFrameNum = lFrameNum;
  c.dwFrameSize = dwFrameSize;
  c.dwQuality = dwQuality;
  c.lpbiPrev = lpbiPrev;
  c.lpPrev = lpPrev;
  return Result32(ICSendMessage(hic, ICM_COMPRESS, reinterpret_cast<DWORD_PTR>(&c), sizeof(c)));
}

KORVANE_VFW_API LONG ICCompressEnd(HIC hic) {
  return Result32(ICSendMessage(hic, ICM_COMPRESS_END, 0, 0));
}

KORVANE_VFW_API LONG ICAbout(HIC hic, HANDLE AParentWindow) {
  return Result32(ICSendMessage(hic, ICM_ABOUT, reinterpret_cast<DWORD_PTR>(AParentWindow), 0));
}

KORVANE_VFW_API BOOL ICQueryAbout(HIC hic) {
  // With -1 in place of a window the driver only says whether it has the dialog and shows nothing.
  // Any answer but ICERR_OK, a bad handle included, counts as no.
  return Result32(ICSendMessage(hic, ICM_ABOUT, static_cast<DWORD_PTR>(-1), ICMF_ABOUT_QUERY)) == ICERR_OK;
}

KORVANE_VFW_API LONG ICConfigure(HIC hic, HANDLE AParentWindow) {
  return Result32(ICSendMessage(hic, ICM_CONFIGURE, reinterpret_cast<DWORD_PTR>(AParentWindow), 0));
}

KORVANE_VFW_API BOOL ICQueryConfigure(HIC hic) {
  // The same -1 query as in ICQueryAbout, for the configuration dialog.
  return Result32(ICSendMessage(hic, ICM_CONFIGURE, static_cast<DWORD_PTR>(-1), ICMF_CONFIGURE_QUERY)) ==
         ICERR_OK;
}

KORVANE_VFW_API void AVIFileInit() {
  ++gAVIFileInits;
}

KORVANE_VFW_API void AVIFileExit() {
  LONG n = gAVIFileInits.load();
  // A failed exchange reloads n, so the test against 0 is repeated with the current count. If two
  // threads exit at count 1, one brings it to 0 and the other then sees 0 and stops, so surplus
  // exits never make it negative.
  while (n > 0 && !gAVIFileInits.compare_exchange_weak(n, n - 1)) {
  }
}

KORVANE_VFW_API LONG AVIFileInitCount() {
  return gAVIFileInits.load();
}
