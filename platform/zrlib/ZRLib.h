/* The maker's image and codec library ZRLib-6: frame information and layers of the maker's frame formats,
 * their decoder and encoder, image handles over ffmpeg frames, and the virtual coordinate system.
 *
 * Conventions of every call:
 * - Memory comes in as a buffer descriptor (address and byte size); output leaves through a write callback
 *   that is called once with the whole result and the caller's context, which the library never reads.
 * - Calls that can fail answer ZRLIB_OK (0) or one of the negative ZRLIB_E_* codes, leave their outputs
 *   empty on failure and never let an exception out. Callers that expect a raise raise on a non-zero answer.
 * - Frames and serialised images are outside input: every reader checks sizes before it reads, rejects
 *   pictures of more than ZRLIB_MAX_SIDE pixels per side and allocates no more than the input can expand to.
 * - Handles are not locked: one handle is used by one thread at a time; different handles may be used on
 *   different threads at once.
 */
#ifndef KORVANE_ZRLIB_H
#define KORVANE_ZRLIB_H

#include <stdint.h>

#if defined(ZRLIB_BUILDING)
#define ZRLIB_API __attribute__((visibility("default")))
#else
#define ZRLIB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct AVFrame;

/* A block of memory handed to the library. */
typedef struct TCZRMemBuffer {
  void *FData;
  uint64_t FSize;
} TCZRMemBuffer;
typedef TCZRMemBuffer *PCZRMemBuffer;

/* The type of the output callback (the callers' ZRMemWriteCallback is one): the context given with the
 * call, the bytes and their count. Each call replaces what the context held before. */
typedef void (*TZRMemWriteCallback)(void *AContext, const void *ASource, int32_t ACount);

/* Opaque handles. */
typedef struct TZRLibImage *TCZRImage;
typedef struct TZRLibDecoder *TCZRDecoder;
typedef struct TZRLibEncoder *TCZREncoder;

/* The frame manager: the library allocates and frees the ffmpeg frames of its images only through these.
 * The allocator gets width, height and a pixel-format code and returns a frame with buffers (nil on
 * failure); the release routine frees a frame; the log routine receives one line of 8-bit text. */
typedef struct AVFrame *(*TZRAVFrameAllocProc)(int32_t AWidth, int32_t AHeight, int32_t APixelFormat);
typedef void (*TZRAVFrameReleaseProc)(struct AVFrame *AFrame);
typedef void (*TZRLogProc)(const char *AText);

/* Result codes. */
#define ZRLIB_OK 0
#define ZRLIB_E_ARGUMENT (-1)    /* a missing handle, buffer or callback, or a value out of range */
#define ZRLIB_E_FORMAT (-2)      /* not a frame, image or configuration of this library */
#define ZRLIB_E_DATA (-3)        /* damaged data: checksum, sizes or compressed content */
#define ZRLIB_E_STATE (-4)       /* a delta frame without the picture it builds on */
#define ZRLIB_E_MEMORY (-5)      /* no memory, or the frame manager gave no frame */
#define ZRLIB_E_UNSUPPORTED (-6) /* a format code or pixel format this library does not handle here */
#define ZRLIB_E_CODEC (-7)       /* the JPEG or ffmpeg codec failed */

/* Largest picture width and height the library accepts. */
#define ZRLIB_MAX_SIDE 16384
/* Virtual coordinates: this many units across the picture width, the same unit vertically. */
#define ZRLIB_VIRTUAL_UNITS 10000

/* Format codes of the maker's frames. */
#define ZRLIB_FORMAT_LAYERED 1 /* intra frames of compressed YUV 4:2:2 planes in up to four layers */
#define ZRLIB_FORMAT_JPEG 3    /* a JPEG picture behind the frame header */
#define ZRLIB_FORMAT_MPEG4 5   /* an MPEG-4 Part 2 packet behind the frame header */
#define ZRLIB_FORMAT_H264 6    /* an H.264 packet behind the frame header */
#define ZRLIB_FORMAT_DELTA 7   /* as format 1, plus delta frames against the last reference picture */

/* Frame types. */
#define ZRLIB_FRAME_KEY 0   /* decodable by itself */
#define ZRLIB_FRAME_DELTA 1 /* needs the last reference picture of its decoder */

/* Pixel-format codes of images: 0 and 1 grey, 2 BGRX, 3 RGB, 4 YUY2, 5 UYVY, 8 planar YUV 4:2:0,
 * 10 RGB 5-6-5. */

/* ---- Decoder ----
 * create accepts any code; formats 1, 3 and 7 are decoded here, and any other code (5 and 6 included, whose
 * packets the callers decode with ffmpeg) gives a handle that fails on process.
 * config takes a serialised structured-data stream with the integers "ScaleDown" (the picture's sides are
 * divided by it, default 1) and "PixelFormat" (the code of the output, default 4); malformed bytes or an
 * unsupported pixel format are rejected and leave the handle failing on process until a good config.
 * process decodes the next frame of a chain into the image (replacing its picture); on failure the image
 * is left empty. Only frames of reference kind 1 become the picture that later delta frames build on.
 * setBaseImage makes a picture the one the next delta frame builds on; that frame and the ones after it
 * are decoded at the picture's size (a scale the frame's layers allow), whatever "ScaleDown" said. It is
 * exact for YUY2 and UYVY pictures. destroy frees the handle and sets it to nil. */
ZRLIB_API TCZRDecoder zrlib_decoder_create(int32_t AVideoFormat);
ZRLIB_API int32_t zrlib_decoder_config(TCZRDecoder ADecoder, PCZRMemBuffer AConfig);
ZRLIB_API int32_t zrlib_decoder_process(TCZRDecoder *ADecoder, TCZRImage AImage, const void *AData,
                                        int32_t ASize);
ZRLIB_API int32_t zrlib_decoder_setBaseImage(TCZRDecoder ADecoder, TCZRImage AImage);
ZRLIB_API void zrlib_decoder_destroy(TCZRDecoder *ADecoder);

/* ---- Encoder ----
 * Formats 1, 3, 5, 6 and 7. config takes a structured-data stream with the integers "Width" and "Height"
 * (the size of the frames; 0 or absent keeps the picture's size), "Quality " (1 to 100, default 85),
 * "Layers" (1 to 4, formats 1 and 7, default 1) and "GOPSize" (frames from one key frame to the next,
 * formats 5, 6 and 7, default 25). process encodes one picture into one frame and writes it through the
 * callback; a store-reference flag of 1 gives a frame of reference kind 1. */
ZRLIB_API TCZREncoder zrlib_encoder_create(int32_t AVideoFormat);
ZRLIB_API int32_t zrlib_encoder_config(TCZREncoder AEncoder, PCZRMemBuffer AConfig);
ZRLIB_API int32_t zrlib_encoder_process(TCZREncoder AEncoder, void *AContext, TZRMemWriteCallback ACallback,
                                        TCZRImage AImage, int32_t AStoreReference);
ZRLIB_API void zrlib_encoder_destroy(TCZREncoder *AEncoder);

/* ---- Frames and layers ----
 * getFrameInfo2 reads the header of any bytes: for a maker frame the full picture size, format code, frame
 * id (the value callers do not use), reference kind, frame type and the payload inside the block; for
 * anything else code -1, size 0 x 0, type and kind 0 and an empty payload at AData. Every out pointer may
 * be nil. Answers ZRLIB_OK for a maker frame.
 * getLayerCount: the layer count of the complete frame (1 to 4), also for a frame made of fewer layers;
 * 0 for anything else.
 * getLayerSizes writes the byte sizes of the blocks that decomposeToLayers makes (0 for a layer the frame
 * lacks) into at most ACapacity entries and answers how many it wrote.
 * composeFromLayers joins layer blocks 0..ACount-1 of one frame into a frame; decomposeToLayers splits a
 * frame into one block per layer present (a one-layer frame is its own layer) and answers the number of
 * layers written. Both answer a ZRLIB_E_* code and write nothing for blocks that do not fit together. */
ZRLIB_API int32_t zrlib_getFrameInfo2(const void *AData, uint32_t ASize, int32_t *AWidth, int32_t *AHeight,
                                      int32_t *AVideoFormat, int32_t *AFrameId, uint8_t *AReferenceKind,
                                      int32_t *AFrameType, const void **APayload, int32_t *APayloadSize);
ZRLIB_API int32_t zrlib_getLayerCount(PCZRMemBuffer AFrame);
ZRLIB_API int32_t zrlib_getLayerSizes(PCZRMemBuffer AFrame, int32_t *ASizes, int32_t ACapacity);
ZRLIB_API int32_t zrlib_composeFromLayers(void *AContext, TZRMemWriteCallback ACallback,
                                          const PCZRMemBuffer *ALayers, int32_t ACount);
ZRLIB_API int32_t zrlib_decomposeToLayers(PCZRMemBuffer AFrame, void *ALayer0, void *ALayer1, void *ALayer2,
                                          void *ALayer3, TZRMemWriteCallback ACallback);

/* ---- Images ----
 * registerAVFrameMgr installs the frame manager (AVersion must be 1; nil allocator and release routine
 * return to ffmpeg's own allocation). zrimage_create gives an empty image; zrimage_create_avframe takes
 * ownership of a frame (no copy) in the given pixel format, and when it answers nil (no memory) the frame
 * stays the caller's; zrimage_get_avframe gives the image's frame
 * (nil when empty) without giving it away; zrimage_destroy frees the image and its frame.
 * saveToZRMem serialises the picture through the callback; loadFromZRMem replaces the picture by a
 * serialised one and leaves the image empty when the bytes are damaged. */
ZRLIB_API int32_t zrlib_registerAVFrameMgr(TZRAVFrameAllocProc AAlloc, TZRAVFrameReleaseProc ARelease,
                                           TZRLogProc ALog, int32_t AVersion);
ZRLIB_API TCZRImage zrlib_zrimage_create(void);
ZRLIB_API TCZRImage zrlib_zrimage_create_avframe(struct AVFrame *AFrame, int32_t APixelFormat);
ZRLIB_API struct AVFrame *zrlib_zrimage_get_avframe(TCZRImage AImage);
ZRLIB_API void zrlib_zrimage_destroy(TCZRImage AImage);
ZRLIB_API int32_t zrlib_zrimage_saveToZRMem(TCZRImage AImage, void *AContext, TZRMemWriteCallback ACallback);
ZRLIB_API int32_t zrlib_zrimage_loadFromZRMem(TCZRImage AImage, PCZRMemBuffer AMem);

/* ---- Coordinates ----
 * pixel = v * width / 10000 and virtual = p * 10000 / width, rounded to the nearest integer with halves to
 * even in 64-bit arithmetic and limited to the Int32 range; a width of 0 or less gives 0. The vertical
 * calls take the picture's width too. For widths up to 10000, pixel(virtual(p)) = p. */
ZRLIB_API int32_t zrlib_getPixelXByVirtualX(int32_t AX, int32_t AWidth);
ZRLIB_API int32_t zrlib_getPixelYByVirtualY(int32_t AY, int32_t AWidth);
ZRLIB_API int32_t zrlib_getVirtualXByPixelX(int32_t AX, int32_t AWidth);
ZRLIB_API int32_t zrlib_getVirtualYByPixelY(int32_t AY, int32_t AWidth);

#ifdef __cplusplus
}
#endif

#endif
