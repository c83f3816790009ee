/*
 * Writes an AVI file front to back in one pass: the constructor puts out the headers with zeros
 * where sizes and counts are not known yet, AddSample appends chunks and remembers an index entry
 * for each, and Close writes the index and goes back to fill in the zeros. The positions to fill
 * are noted while the headers are written, so the header layout and the patches in Close have to
 * change together. Write errors after opening stay in the stream's state and are raised at the end
 * of Close.
 */
#include "tools/krv1gen/AviWriter.h"

#include <stdexcept>

namespace {
constexpr uint32_t AVIF_HASINDEX = 0x10;
}

TAviWriter::TAviWriter(const std::string &AFileName, FOURCC AHandler, int32_t AWidth, int32_t AHeight,
                       uint32_t AFramesPerSecond, uint16_t ABitCount)
    : FFile(AFileName, std::ios::binary | std::ios::trunc), FFileName(AFileName), FHandler(AHandler), FWidth(AWidth),
      FHeight(AHeight), FRate(AFramesPerSecond), FBitCount(ABitCount) {
  if (!FFile) throw std::runtime_error("cannot create " + AFileName);
  WriteHeaders();
}

TAviWriter::~TAviWriter() {
  if (!FClosed) {
    try {
      Close();
    } catch (...) {
      // A destructor must not raise; writers that need the file whole call Close and see its error.
    }
  }
}

void TAviWriter::Put32(uint32_t AValue) {
  const char b[4] = {char(AValue), char(AValue >> 8), char(AValue >> 16), char(AValue >> 24)};
  FFile.write(b, 4);
}

void TAviWriter::Put16(uint16_t AValue) {
  const char b[2] = {char(AValue), char(AValue >> 8)};
  FFile.write(b, 2);
}

void TAviWriter::PutFourCC(const char *AText) { FFile.write(AText, 4); }

// Returning to the old position keeps later writes going on at the end of the file instead of
// overwriting the headers.
void TAviWriter::Patch32(std::streampos APos, uint32_t AValue) {
  const std::streampos here = FFile.tellp();
  FFile.seekp(APos);
  Put32(AValue);
  FFile.seekp(here);
}

void TAviWriter::WriteHeaders() {
  PutFourCC("RIFF");
  FRiffSize = FFile.tellp();
  Put32(0);
  PutFourCC("AVI ");

  // hdrl: avih (56 bytes) + strl (strh 56 bytes + strf 40 bytes)
  PutFourCC("LIST");
  // Each size leaves out the 8 bytes of its own tag and size field but takes in those of the
  // chunks inside: 4 + 64 + 124 = 192, where 124 is the whole strl list, whose own size field
  // below holds 116.
  Put32(4 + (8 + 56) + (8 + 4 + (8 + 56) + (8 + 40)));
  PutFourCC("hdrl");

  PutFourCC("avih");
  Put32(56);
  Put32(FRate ? 1000000u / FRate : 0); // microseconds per frame
  FMaxBytes = FFile.tellp();
  Put32(0);                            // maximum bytes per second
  Put32(0);                            // padding granularity
  Put32(AVIF_HASINDEX);
  FTotalFrames = FFile.tellp();
  Put32(0);
  Put32(0); // initial frames
  Put32(1); // streams
  FAvihBuffer = FFile.tellp();
  Put32(0); // suggested buffer size
  Put32(static_cast<uint32_t>(FWidth));
  Put32(static_cast<uint32_t>(FHeight));
  for (int i = 0; i < 4; ++i)
    Put32(0);

  PutFourCC("LIST");
  Put32(4 + (8 + 56) + (8 + 40));
  PutFourCC("strl");
  PutFourCC("strh");
  Put32(56);
  PutFourCC("vids");
  Put32(FHandler);
  Put32(0); // flags
  Put16(0); // priority
  Put16(0); // language
  Put32(0); // initial frames
  Put32(1); // scale
  Put32(FRate);
  Put32(0); // start
  FLength = FFile.tellp();
  Put32(0);
  FStrhBuffer = FFile.tellp();
  Put32(0);
  Put32(0xFFFFFFFFu); // quality: default
  Put32(0);           // sample size: varies
  Put16(0);
  Put16(0);
  Put16(static_cast<uint16_t>(FWidth));
  Put16(static_cast<uint16_t>(FHeight));

  PutFourCC("strf");
  Put32(40);
  BITMAPINFOHEADER bih{};
  bih.biSize = 40;
  bih.biWidth = FWidth;
  bih.biHeight = FHeight;
  bih.biPlanes = 1;
  bih.biBitCount = FBitCount;
  bih.biCompression = FHandler;
  bih.biSizeImage = static_cast<DWORD>(FWidth) * static_cast<DWORD>(FHeight) * (FBitCount / 8);
  FFile.write(reinterpret_cast<const char *>(&bih), sizeof(bih));

  PutFourCC("LIST");
  FMoviSize = FFile.tellp();
  Put32(0);
  FMoviStart = FFile.tellp();
  PutFourCC("movi");
}

void TAviWriter::AddSample(const void *AData, uint32_t ASize, DWORD ACkid, DWORD AFlags) {
  // Stream 0: "00" followed by the two characters of the chunk code.
  const uint32_t chunkId = uint32_t('0') | uint32_t('0') << 8 | (ACkid & 0xFFFFu) << 16;
  // Index offsets count from the "movi" tag, not from the start of the file, so the first sample
  // has offset 4. After a 5-byte sample the next one has 4 + 8 + 5 + 1 = 18, since the padding
  // byte takes up space but is not counted in the stored size.
  const uint32_t offset = static_cast<uint32_t>(FFile.tellp() - FMoviStart);
  Put32(chunkId);
  Put32(ASize);
  FFile.write(static_cast<const char *>(AData), ASize);
  if (ASize % 2) FFile.put('\0');
  FIndex.push_back({chunkId, AFlags, offset, ASize});
  FMaxChunk = std::max(FMaxChunk, ASize);
}

void TAviWriter::Close() {
  if (FClosed) return;
  // Set before anything is written, so that when Close raises, the destructor does not run it a
  // second time.
  FClosed = true;
  const std::streampos moviEnd = FFile.tellp();
  PutFourCC("idx1");
  Put32(static_cast<uint32_t>(FIndex.size() * 16));
  for (const TIndexEntry &e : FIndex) {
    Put32(e.ChunkId);
    Put32(e.Flags);
    Put32(e.Offset);
    Put32(e.Size);
  }
  const std::streampos end = FFile.tellp();
  Patch32(FRiffSize, static_cast<uint32_t>(end - FRiffSize - 4));
  Patch32(FMoviSize, static_cast<uint32_t>(moviEnd - FMoviStart));
  Patch32(FTotalFrames, static_cast<uint32_t>(FIndex.size()));
  Patch32(FLength, static_cast<uint32_t>(FIndex.size()));
  Patch32(FAvihBuffer, FMaxChunk + 8);
  Patch32(FStrhBuffer, FMaxChunk + 8);
  Patch32(FMaxBytes, FMaxChunk * FRate);
  FFile.close();
  if (!FFile) throw std::runtime_error("cannot write " + FFileName);
}
