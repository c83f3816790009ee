// The stream format of an AVI file's video stream, read from the file's header list: krv1dec asks for it
// when no size is set on the element, because avidemux hands an undecoded KRV1 stream on without its size.
//
// Only the chunks before the sample data are read: the "RIFF"/"AVI " head, the top-level chunks up to the
// "hdrl" list, and inside it each "strl" list's "strh" (stream type, time unit and length) and "strf" (for a
// video stream a BITMAPINFOHEADER). The file is outside input: every size is checked against the list that
// holds it and against the end of the file, the header list is read only up to a fixed bound, and a damaged
// or missing file gives a reason in words, never a read past the data. A RIFF AVI file whose head is broken
// (no reader can find its stream headers) is marked as damaged, so that a player can say so before it builds
// anything on the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/vfw/Vfw.h"

namespace krv1gst {

struct TAviVideoFormat {
  // First, so that the fields of the packed header keep their natural alignment.
  BITMAPINFOHEADER Format{}; // the stream's "strf", as the file holds it
  // From the stream's "strh": its time unit (Scale / Rate seconds) and its length in those units; 0 where
  // the header leaves them out.
  uint32_t Scale = 0, Rate = 0, Length = 0;
  bool Ok = false;
  // A RIFF AVI file that no reader can play: it ends before or inside its stream headers, the list at its
  // start is broken, or its samples come before any stream header. False for a file of another kind, for
  // one that could not be read, and for whole headers that only lack the stream asked for or hold a broken
  // chunk inside (a lenient reader may still play the other streams).
  bool Damaged = false;
  std::string Error;  // without a format: why (a file's read names the file)
  std::string Reason; // the same, without the file's name

  // The length the stream header gives, in milliseconds; 0 when it gives none.
  int64_t DeclaredDurationMs() const;
};

// Reads ACount bytes at AOffset into ADest; false when the source ends before or cannot be read.
using TAviByteReader = std::function<bool(uint64_t AOffset, void *ADest, size_t ACount)>;

// The format of the first video stream (a "strh" of type "vids") whose "strf" has the compression
// ACompression.
TAviVideoFormat ReadAviVideoFormat(const TAviByteReader &AReader, FOURCC ACompression);
// The same for a file; a file that cannot be opened gives its system error.
TAviVideoFormat ReadAviVideoFormatFile(const std::string &APath, FOURCC ACompression);
// The same for the bytes of a file's beginning.
TAviVideoFormat ReadAviVideoFormatBytes(const void *AData, size_t ASize, FOURCC ACompression);

} // namespace krv1gst
