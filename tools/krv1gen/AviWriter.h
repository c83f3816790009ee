// A small writer of AVI files with one video stream of already compressed samples: the header list
// ("avih", "strh" of type "vids", "strf" with a BITMAPINFOHEADER), the "movi" list of sample chunks, and
// the "idx1" index with each sample's flags. Sizes are patched when the file is closed.
#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/vfw/Vfw.h"

class TAviWriter {
public:
  // A stream of AHandler (for example "KRV1") samples of AWidth x AHeight at AFramesPerSecond; the stream
  // format is a 40-byte BITMAPINFOHEADER of ABitCount bits with AHandler as its compression.
  TAviWriter(const std::string &AFileName, FOURCC AHandler, int32_t AWidth, int32_t AHeight, uint32_t AFramesPerSecond,
             uint16_t ABitCount);
  ~TAviWriter();
  TAviWriter(const TAviWriter &) = delete;
  TAviWriter &operator=(const TAviWriter &) = delete;

  // Appends a chunk "00" + the two characters of ACkid ("zr": "00zr") and its index entry with AFlags
  // (AVIIF_KEYFRAME for a key sample).
  void AddSample(const void *AData, uint32_t ASize, DWORD ACkid, DWORD AFlags);
  // Writes the index and the final sizes. Raises std::runtime_error when the file cannot be written.
  void Close();

private:
  struct TIndexEntry {
    uint32_t ChunkId, Flags, Offset, Size;
  };
  void WriteHeaders();
  void Put32(uint32_t AValue);
  void Put16(uint16_t AValue);
  void PutFourCC(const char *AText);
  void Patch32(std::streampos APos, uint32_t AValue);

  std::ofstream FFile;
  std::string FFileName;
  FOURCC FHandler;
  int32_t FWidth, FHeight;
  uint32_t FRate;
  uint16_t FBitCount;
  std::vector<TIndexEntry> FIndex;
  uint32_t FMaxChunk = 0;
  std::streampos FRiffSize, FMoviSize, FMoviStart, FTotalFrames, FLength, FAvihBuffer, FStrhBuffer, FMaxBytes;
  bool FClosed = false;
};
