// The video-compression manager and installable-driver loader: the calls, structures and constants through
// which a host opens a compressor library and talks to its DriverProc.
//
// One driver table per process lives in the shared library libkorvane-vfw, so that every host in a process
// (the viewer, the GStreamer element) shares one loaded copy of each driver library and one DRV_LOAD.
//
// Sizes and constants are those of 64-bit Windows: the structures keep their Windows layout on LP64 and a
// driver library built against this header exchanges them with a host unchanged.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/win/Gdi.h"
#include "platform/win/WinTypes.h"

#define KORVANE_VFW_API extern "C" __attribute__((visibility("default")))

// Opaque handles. Their values are small table keys, never addresses: a stale handle names nothing and is
// refused, and a handle fits a 32-bit field of a host.
struct HDRVR__;
using HDRVR = HDRVR__ *;
struct HIC__;
using HIC = HIC__ *;

using FOURCC = DWORD;
using LPVOID = void *;
using LPDWORD = DWORD *;

// The entry point every driver library exports under the name "DriverProc".
using DRIVERPROC = LRESULT (*)(DWORD_PTR dwDriverId, HDRVR hDriver, UINT uMsg, LPARAM lParam1,
                               LPARAM lParam2);

// First character in the lowest byte.
constexpr FOURCC mmioFOURCC(char c0, char c1, char c2, char c3) {
  return static_cast<DWORD>(static_cast<uint8_t>(c0)) | (static_cast<DWORD>(static_cast<uint8_t>(c1)) << 8) |
         (static_cast<DWORD>(static_cast<uint8_t>(c2)) << 16) |
         (static_cast<DWORD>(static_cast<uint8_t>(c3)) << 24);
}
constexpr WORD aviTWOCC(char c0, char c1) {
  return static_cast<WORD>(static_cast<uint8_t>(c0) | (static_cast<uint8_t>(c1) << 8));
}

// ---------------------------------------------------------------------------------------------------------
// Installable-driver messages.
constexpr UINT DRV_LOAD = 0x0001;
constexpr UINT DRV_ENABLE = 0x0002;
constexpr UINT DRV_OPEN = 0x0003;
constexpr UINT DRV_CLOSE = 0x0004;
constexpr UINT DRV_DISABLE = 0x0005;
constexpr UINT DRV_FREE = 0x0006;
constexpr UINT DRV_CONFIGURE = 0x0007;
constexpr UINT DRV_QUERYCONFIGURE = 0x0008;
constexpr UINT DRV_INSTALL = 0x0009;
constexpr UINT DRV_REMOVE = 0x000A;
constexpr UINT DRV_RESERVED = 0x0800;
constexpr UINT DRV_USER = 0x4000;

// Compressor messages.
constexpr UINT ICM_USER = DRV_USER;
constexpr UINT ICM_RESERVED_LOW = DRV_USER + 0x1000;
constexpr UINT ICM_RESERVED = ICM_RESERVED_LOW;
constexpr UINT ICM_RESERVED_HIGH = ICM_RESERVED_LOW + 0x1000;

constexpr UINT ICM_GETSTATE = ICM_RESERVED + 0;
constexpr UINT ICM_SETSTATE = ICM_RESERVED + 1;
constexpr UINT ICM_GETINFO = ICM_RESERVED + 2;
constexpr UINT ICM_CONFIGURE = ICM_RESERVED + 10;
constexpr UINT ICM_ABOUT = ICM_RESERVED + 11;
constexpr UINT ICM_GETDEFAULTQUALITY = ICM_RESERVED + 30;
constexpr UINT ICM_GETQUALITY = ICM_RESERVED + 31;
constexpr UINT ICM_SETQUALITY = ICM_RESERVED + 32;

constexpr UINT ICM_COMPRESS_GET_FORMAT = ICM_USER + 4;
constexpr UINT ICM_COMPRESS_GET_SIZE = ICM_USER + 5;
constexpr UINT ICM_COMPRESS_QUERY = ICM_USER + 6;
constexpr UINT ICM_COMPRESS_BEGIN = ICM_USER + 7;
constexpr UINT ICM_COMPRESS = ICM_USER + 8;
constexpr UINT ICM_COMPRESS_END = ICM_USER + 9;
constexpr UINT ICM_DECOMPRESS_GET_FORMAT = ICM_USER + 10;
constexpr UINT ICM_DECOMPRESS_QUERY = ICM_USER + 11;
constexpr UINT ICM_DECOMPRESS_BEGIN = ICM_USER + 12;
constexpr UINT ICM_DECOMPRESS = ICM_USER + 13;
constexpr UINT ICM_DECOMPRESS_END = ICM_USER + 14;
constexpr UINT ICM_DRAW_BEGIN = ICM_USER + 15;
constexpr UINT ICM_DRAW_GET_PALETTE = ICM_USER + 16;
constexpr UINT ICM_DRAW_START = ICM_USER + 18;
constexpr UINT ICM_DRAW_STOP = ICM_USER + 19;
constexpr UINT ICM_DRAW_END = ICM_USER + 21;
constexpr UINT ICM_DECOMPRESS_SET_PALETTE = ICM_USER + 29;
constexpr UINT ICM_DECOMPRESS_GET_PALETTE = ICM_USER + 30;
constexpr UINT ICM_DRAW_QUERY = ICM_USER + 31;
constexpr UINT ICM_DRAW_GETTIME = ICM_USER + 32;
constexpr UINT ICM_DRAW = ICM_USER + 33;
constexpr UINT ICM_DRAW_WINDOW = ICM_USER + 34;
constexpr UINT ICM_DRAW_SETTIME = ICM_USER + 35;
constexpr UINT ICM_DRAW_REALIZE = ICM_USER + 36;
constexpr UINT ICM_DRAW_FLUSH = ICM_USER + 37;
constexpr UINT ICM_DRAW_RENDERBUFFER = ICM_USER + 38;
constexpr UINT ICM_DRAW_START_PLAY = ICM_USER + 39;
constexpr UINT ICM_DRAW_STOP_PLAY = ICM_USER + 40;
constexpr UINT ICM_GETBUFFERSWANTED = ICM_USER + 41;
constexpr UINT ICM_GETDEFAULTKEYFRAMERATE = ICM_USER + 42;
constexpr UINT ICM_DRAW_SUGGESTFORMAT = ICM_USER + 50;
constexpr UINT ICM_DRAW_CHANGEPALETTE = ICM_USER + 51;
constexpr UINT ICM_DECOMPRESSEX_BEGIN = ICM_USER + 60;
constexpr UINT ICM_DECOMPRESSEX_QUERY = ICM_USER + 61;
constexpr UINT ICM_DECOMPRESSEX = ICM_USER + 62;
constexpr UINT ICM_DECOMPRESSEX_END = ICM_USER + 63;
constexpr UINT ICM_COMPRESS_FRAMES_INFO = ICM_USER + 70;
constexpr UINT ICM_SET_STATUS_PROC = ICM_USER + 72;

// Messages of this system's own drivers, above the range that the manager keeps for its messages, so that
// no standard message means the same. A driver that does not know one answers ICERR_UNSUPPORTED.
//
// The position of the open instance in the driver's registry of instances (0 for the first one opened, in
// opening order): the number by which the codec's control exports address it. A host that opened the
// instance through a framework (a GStreamer element) learns it so. ICERR_UNSUPPORTED for an open without
// an instance.
constexpr UINT ICM_KORVANE_GETINSTANCEINDEX = ICM_RESERVED_HIGH + 1;
// What a host knows of the samples it hands a decompressing instance from the next one on, sent before that
// sample by the thread that hands the samples: lParam1 holds ICKORVANE_SEGMENT_* flags. RESTART: they do not
// follow those before (the host sought, flushed or started its stream anew). KEYSONLY: only key samples come
// (a fast playback skips the others), each a key-frame interval after the one before, until a message
// without the flag. ICERR_OK, or ICERR_UNSUPPORTED for an open without a decompressing instance; a driver
// that does not know it answers ICERR_UNSUPPORTED as well, and a host goes on all the same.
constexpr UINT ICM_KORVANE_SEGMENT = ICM_RESERVED_HIGH + 2;
constexpr LPARAM ICKORVANE_SEGMENT_RESTART = 0x1;
constexpr LPARAM ICKORVANE_SEGMENT_KEYSONLY = 0x2;

// Compressor results. A driver answers 32-bit values; the helpers below hand them back as LONG.
constexpr LONG ICERR_OK = 0;
constexpr LONG ICERR_DONTDRAW = 1;
constexpr LONG ICERR_NEWPALETTE = 2;
constexpr LONG ICERR_GOTOKEYFRAME = 3;
constexpr LONG ICERR_STOPDRAWING = 4;
constexpr LONG ICERR_UNSUPPORTED = -1;
constexpr LONG ICERR_BADFORMAT = -2;
constexpr LONG ICERR_MEMORY = -3;
// Not the -100 that a compressor answers after an internal failure: that one is ICERR_ERROR.
constexpr LONG ICERR_INTERNAL = -4;
constexpr LONG ICERR_BADFLAGS = -5;
constexpr LONG ICERR_BADPARAM = -6;
constexpr LONG ICERR_BADSIZE = -7;
constexpr LONG ICERR_BADHANDLE = -8;
constexpr LONG ICERR_CANTUPDATE = -9;
constexpr LONG ICERR_ABORT = -10;
constexpr LONG ICERR_ERROR = -100;
constexpr LONG ICERR_BADBITDEPTH = -200;
constexpr LONG ICERR_BADIMAGESIZE = -201;
constexpr LONG ICERR_CUSTOM = -400;

constexpr DWORD ICVERSION = 0x0104;
constexpr FOURCC ICTYPE_VIDEO = mmioFOURCC('v', 'i', 'd', 'c');

// Open modes (ICOPEN.dwFlags).
constexpr UINT ICMODE_COMPRESS = 1;
constexpr UINT ICMODE_DECOMPRESS = 2;
constexpr UINT ICMODE_FASTDECOMPRESS = 3;
constexpr UINT ICMODE_QUERY = 4;
constexpr UINT ICMODE_FASTCOMPRESS = 5;
constexpr UINT ICMODE_DRAW = 8;

// ICINFO.dwFlags.
constexpr DWORD VIDCF_QUALITY = 0x0001;
constexpr DWORD VIDCF_CRUNCH = 0x0002;
constexpr DWORD VIDCF_TEMPORAL = 0x0004;
constexpr DWORD VIDCF_COMPRESSFRAMES = 0x0008;
constexpr DWORD VIDCF_DRAW = 0x0010;
constexpr DWORD VIDCF_FASTTEMPORALC = 0x0020;
constexpr DWORD VIDCF_FASTTEMPORALD = 0x0080;

// lParam2 of ICM_ABOUT and ICM_CONFIGURE when lParam1 is -1: "is there one?".
constexpr DWORD ICMF_CONFIGURE_QUERY = 0x0001;
constexpr DWORD ICMF_ABOUT_QUERY = 0x0001;

// ICDECOMPRESS.dwFlags.
constexpr DWORD ICDECOMPRESS_HURRYUP = 0x80000000u;
constexpr DWORD ICDECOMPRESS_UPDATE = 0x40000000u;
constexpr DWORD ICDECOMPRESS_PREROLL = 0x20000000u;
constexpr DWORD ICDECOMPRESS_NULLFRAME = 0x10000000u;
constexpr DWORD ICDECOMPRESS_NOTKEYFRAME = 0x08000000u;

// ICCOMPRESS.dwFlags, and the index flag a compressor reports through lpdwFlags.
constexpr DWORD ICCOMPRESS_KEYFRAME = 0x0001;
constexpr DWORD AVIIF_KEYFRAME = 0x0010;

// ---------------------------------------------------------------------------------------------------------
// Structures, with their 64-bit Windows layout.
// BITMAPINFOHEADER and BI_RGB come from the GDI header.
using LPBITMAPINFOHEADER = BITMAPINFOHEADER *;

// lParam2 of DRV_OPEN for a compressor opened with ICOpen.
struct ICOPEN {
  DWORD dwSize;
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwVersion;
  DWORD dwFlags;
  LRESULT dwError;
  LPVOID pV1Reserved;
  LPVOID pV2Reserved;
  DWORD dnDevNode;
};

struct ICINFO {
  DWORD dwSize;
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwFlags;
  DWORD dwVersion;
  DWORD dwVersionICM;
  WCHAR szName[16];
  WCHAR szDescription[128];
  WCHAR szDriver[128];
};

struct ICDECOMPRESS {
  DWORD dwFlags;
  LPBITMAPINFOHEADER lpbiInput;
  LPVOID lpInput;
  LPBITMAPINFOHEADER lpbiOutput;
  LPVOID lpOutput;
  DWORD ckid;
};

struct ICCOMPRESS {
  DWORD dwFlags;
  LPBITMAPINFOHEADER lpbiOutput;
  LPVOID lpOutput;
  LPBITMAPINFOHEADER lpbiInput;
  LPVOID lpInput;
  LPDWORD lpckid;
  LPDWORD lpdwFlags;
  LONG lFrameNum;
  DWORD dwFrameSize;
  DWORD dwQuality;
  LPBITMAPINFOHEADER lpbiPrev;
  LPVOID lpPrev;
};

static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(ICOPEN) == 56 && offsetof(ICOPEN, dwError) == 24 && offsetof(ICOPEN, dnDevNode) == 48);
static_assert(sizeof(ICINFO) == 568 && offsetof(ICINFO, szName) == 24 && offsetof(ICINFO, szDriver) == 312);
static_assert(sizeof(ICDECOMPRESS) == 48 && offsetof(ICDECOMPRESS, ckid) == 40);
static_assert(sizeof(ICCOMPRESS) == 88 && offsetof(ICCOMPRESS, lFrameNum) == 56 &&
              offsetof(ICCOMPRESS, lpbiPrev) == 72);

// ---------------------------------------------------------------------------------------------------------
// Installable drivers.
//
// OpenDriver finds the library, loads it and opens it:
//  - ADriverName is first looked up as a key of the drivers file (in ASectionName, "drivers32" when nil); a
//    found entry's value is the library's file name, otherwise ADriverName itself is.
//  - An absolute file name is used as it is. A relative one must be a plain file name (no folder part, not
//    "." or ".."); it is looked for in the drivers file's folder, then the program's folder, then the folder
//    of libkorvane-vfw (where the codec libraries are installed).
//  - The first open of a library sends DRV_LOAD and DRV_ENABLE with driver ID 0. A DRV_LOAD answer of 0
//    means the driver could not start: it is unloaded at once without further messages (a driver that
//    answers 0 undoes its own start first), and the open fails.
//  - DRV_OPEN (driver ID 0, lParam2 passed on) answers the driver ID that every later message of this open
//    carries; an answer of 0 fails the open (and unloads a library that has no other open).
// The drivers file is $KORVANE_VFW_DRIVERS when that is set, else "drivers32" in $KORVANE_SYSTEM_DIR (else
// /etc/korvane). Its lines are "key=value", keys compared without regard to ASCII case; "[section]" lines
// start a section, ";" and "#" lines are comments.
KORVANE_VFW_API HDRVR OpenDriver(const char *ADriverName, const char *ASectionName, LPARAM lParam2);
// Sends DRV_CLOSE; the last close of a library sends DRV_DISABLE and DRV_FREE with driver ID 0 and unloads
// it. Waits for calls still running on this handle in other threads first, so it must not be called from
// inside a call on the same handle. Nonzero on success.
KORVANE_VFW_API LRESULT CloseDriver(HDRVR hDriver, LPARAM lParam1, LPARAM lParam2);
// The driver's answer, unchanged; 0 for a handle that names no open driver.
KORVANE_VFW_API LRESULT SendDriverMessage(HDRVR hDriver, UINT uMsg, LPARAM lParam1, LPARAM lParam2);
// The dlopen handle of the driver's library, for dlsym of its other exports; nil for an unknown handle.
KORVANE_VFW_API HMODULE DrvGetModuleHandle(HDRVR hDriver);

// ---------------------------------------------------------------------------------------------------------
// Compressors.
//
// ICOpen looks up "<type>.<handler>" (for example "vidc.KRV1") in the drivers file and opens that library
// with an ICOPEN {56, fccType, fccHandler, ICVERSION, wMode} as lParam2 of DRV_OPEN. Nil when the file or the
// entry is missing or the open fails.
KORVANE_VFW_API HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT wMode);
// ICERR_OK, or ICERR_BADHANDLE for a handle that names no open compressor.
KORVANE_VFW_API LRESULT ICClose(HIC hic);
// The driver's answer, unchanged (a driver that answers 32-bit values gives them zero-extended);
// ICERR_BADHANDLE for an unknown handle.
KORVANE_VFW_API LRESULT ICSendMessage(HIC hic, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2);

// Fills AInfo with at most ACount bytes of the driver's ICINFO; answers the bytes copied, 0 on failure. The
// driver always writes into a whole ICINFO of this library's own, so a short caller buffer is safe.
KORVANE_VFW_API DWORD ICGetInfo(HIC hic, ICINFO *AInfo, DWORD ACount);

// The helpers below send one message each and answer the driver's 32-bit result as a LONG, so it compares
// directly with the ICERR_ constants.
KORVANE_VFW_API LONG ICDecompressQuery(HIC hic, const BITMAPINFOHEADER *AInput,
                                       const BITMAPINFOHEADER *AOutput);
// With AOutput nil: the size of the output format.
KORVANE_VFW_API LONG ICDecompressGetFormat(HIC hic, BITMAPINFOHEADER *AInput, BITMAPINFOHEADER *AOutput);
KORVANE_VFW_API LONG ICDecompressGetFormatSize(HIC hic, BITMAPINFOHEADER *AInput);
KORVANE_VFW_API LONG ICDecompressBegin(HIC hic, const BITMAPINFOHEADER *AInput,
                                       const BITMAPINFOHEADER *AOutput);
// Sends ICM_DECOMPRESS with an ICDECOMPRESS of these fields (ckid 0) and its size.
KORVANE_VFW_API LONG ICDecompress(HIC hic, DWORD dwFlags, BITMAPINFOHEADER *lpbiFormat, LPVOID lpData,
                                  BITMAPINFOHEADER *lpbi, LPVOID lpBits);
KORVANE_VFW_API LONG ICDecompressEnd(HIC hic);

KORVANE_VFW_API LONG ICCompressQuery(HIC hic, const BITMAPINFOHEADER *AInput,
                                     const BITMAPINFOHEADER *AOutput);
// With AOutput nil: the size of the output format.
KORVANE_VFW_API LONG ICCompressGetFormat(HIC hic, const BITMAPINFOHEADER *AInput, BITMAPINFOHEADER *AOutput);
KORVANE_VFW_API LONG ICCompressGetFormatSize(HIC hic, const BITMAPINFOHEADER *AInput);
// The largest output a frame of this format can take, as the driver's unsigned 32-bit answer.
KORVANE_VFW_API DWORD ICCompressGetSize(HIC hic, const BITMAPINFOHEADER *AInput,
                                        const BITMAPINFOHEADER *AOutput);
KORVANE_VFW_API LONG ICCompressBegin(HIC hic, const BITMAPINFOHEADER *AInput,
                                     const BITMAPINFOHEADER *AOutput);
// Sends ICM_COMPRESS with an ICCOMPRESS of these fields and its size.
KORVANE_VFW_API LONG ICCompress(HIC hic, DWORD dwFlags, BITMAPINFOHEADER *lpbiOutput, LPVOID lpData,
                                BITMAPINFOHEADER *lpbiInput, LPVOID lpBits, LPDWORD lpckid, LPDWORD lpdwFlags,
                                LONG lFrameNum, DWORD dwFrameSize, DWORD dwQuality,
                                BITMAPINFOHEADER *lpbiPrev, LPVOID lpPrev);
KORVANE_VFW_API LONG ICCompressEnd(HIC hic);

// ICM_ABOUT / ICM_CONFIGURE with a parent window, and their queries (lParam1 -1): true when the driver has
// such a dialog (answers ICERR_OK to the query).
KORVANE_VFW_API LONG ICAbout(HIC hic, HANDLE AParentWindow);
KORVANE_VFW_API BOOL ICQueryAbout(HIC hic);
KORVANE_VFW_API LONG ICConfigure(HIC hic, HANDLE AParentWindow);
KORVANE_VFW_API BOOL ICQueryConfigure(HIC hic);

// ---------------------------------------------------------------------------------------------------------
// AVI file library. Nothing here needs initialising; the calls are counted so that the pairs stay checkable.
KORVANE_VFW_API void AVIFileInit();
KORVANE_VFW_API void AVIFileExit();
// How many AVIFileInit calls have no AVIFileExit yet.
KORVANE_VFW_API LONG AVIFileInitCount();
