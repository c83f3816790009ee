/*
 * Walks an AVI file's chunks through a caller-supplied read function until it finds the header
 * list, then loads that list whole and searches it in memory. The file and byte-array entry points
 * differ only in the reader they pass to ReadAviVideoFormat, which alone decides whether a failure
 * counts as damage. From there ParseHeaderList visits the stream lists and MatchStreamList fills
 * the result from the first match, both stepping with ForEachChunk. Nothing is kept between calls.
 */
#include "platform/gst/AviStreamFormat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace krv1gst {
namespace {

// A header list is a few hundred bytes; one larger than this is not read.
constexpr uint32_t kMaxHeaderList = 1u << 20;
// Top-level chunks looked at before the header list (a writer may put "JUNK" padding first).
constexpr int kMaxLeadingChunks = 64;

// The first character sits in the lowest byte, so these compare directly with what Le32 reads:
// 'R', 'I', 'F', 'F' is 0x46464952.
constexpr FOURCC kRIFF = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC kAVI = mmioFOURCC('A', 'V', 'I', ' ');
constexpr FOURCC kLIST = mmioFOURCC('L', 'I', 'S', 'T');
constexpr FOURCC kHdrl = mmioFOURCC('h', 'd', 'r', 'l');
constexpr FOURCC kMovi = mmioFOURCC('m', 'o', 'v', 'i');
constexpr FOURCC kStrl = mmioFOURCC('s', 't', 'r', 'l');
constexpr FOURCC kStrh = mmioFOURCC('s', 't', 'r', 'h');
constexpr FOURCC kStrf = mmioFOURCC('s', 't', 'r', 'f');
constexpr FOURCC kVids = mmioFOURCC('v', 'i', 'd', 's');
// Offsets in a "strh" chunk's data: type, handler, flags, priority and language, initial frames, then the
// time unit (scale, rate), the start and the length.
constexpr size_t kStrhScale = 20, kStrhRate = 24, kStrhLength = 32, kStrhLengthEnd = 36;

// Built byte by byte, so neither the alignment of p nor the host's byte order matters. The caller
// makes sure that four bytes are there.
uint32_t Le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Reason and Error start out equal; ReadAviVideoFormatFile later puts the path before Error only.
// Ok keeps its default of false.
TAviVideoFormat Failure(std::string AWhy, bool ADamaged = false) {
  TAviVideoFormat r;
  r.Damaged = ADamaged;
  r.Reason = AWhy;
  r.Error = std::move(AWhy);
  return r;
}

// Takes the lowest byte first, which is the order in the file. Bytes outside printable ASCII
// become '?', so a damaged id cannot put control characters into a message.
std::string FourCCName(FOURCC AValue) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((AValue >> (8 * i)) & 0xFF);
    s += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return s;
}

// Calls AVisit(id, data, size) for each chunk of a list's contents, in order; false (with AError) when a
// chunk's size runs past the list. A chunk's data is padded to an even length.
template <class F> bool ForEachChunk(const uint8_t *AData, size_t ASize, std::string &AError, F &&AVisit) {
  size_t pos = 0;
  // pos never passes ASize, so the unsigned subtraction cannot wrap. A tail of fewer than 8 bytes
  // holds no chunk header and is ignored.
  while (ASize - pos >= 8) {
    const FOURCC id = Le32(AData + pos);
    const uint32_t size = Le32(AData + pos + 4);
    // Compared with the room left rather than added to pos, so a huge size cannot overflow the
    // sum.
    if (size > ASize - pos - 8) {
      AError = "the chunk \"" + FourCCName(id) + "\" runs past its list";
      return false;
    }
    // A visitor that stops the walk still gives true; one that stops because of an error has to
    // set AError itself.
    if (!AVisit(id, AData + pos + 8, size)) return true;
    pos += 8 + static_cast<size_t>(size);
    // A chunk of 5 bytes moves pos by 13, then by 1 more for the padding. A last chunk without its
    // padding byte is accepted.
    if (size % 2 && pos < ASize) ++pos;
  }
  return true;
}

// One "strl" list: true when it is a video stream whose format has the compression wanted.
bool MatchStreamList(const uint8_t *AData, size_t ASize, FOURCC ACompression, TAviVideoFormat &AResult,
                     std::string &AError) {
  FOURCC type = 0;
  uint32_t scale = 0, rate = 0, length = 0;
  bool found = false;
  const bool whole = ForEachChunk(AData, ASize, AError, [&](FOURCC id, const uint8_t *data, uint32_t size) {
    // A header too short for the time fields still gives its type; scale, rate and length then
    // stay 0.
    if (id == kStrh && size >= 4) type = Le32(data);
    if (id == kStrh && size >= kStrhLengthEnd) {
      scale = Le32(data + kStrhScale);
      rate = Le32(data + kStrhRate);
      length = Le32(data + kStrhLength);
    }
    // The type must already be known here: a "strf" that comes before its "strh" is passed over.
    if (id == kStrf && type == kVids) {
      if (size < sizeof(BITMAPINFOHEADER)) {
        AError = "the video stream's format is shorter than a bitmap header";
        return false;
      }
      BITMAPINFOHEADER h;
      // Copied because the data may not be aligned for the struct; format bytes after the header
      // are left out.
      std::memcpy(&h, data, sizeof(h));
      if (h.biCompression == ACompression) {
        AResult.Format = h;
        AResult.Scale = scale;
        AResult.Rate = rate;
        AResult.Length = length;
        found = true;
      }
      // The first format of a video stream settles the matter, whether or not its compression
      // matched.
      return false;
    }
    return true;
  });
  return whole && found;
}

TAviVideoFormat ParseHeaderList(const uint8_t *AData, size_t ASize, FOURCC ACompression) {
  TAviVideoFormat result;
  std::string error;
  ForEachChunk(AData, ASize, error, [&](FOURCC id, const uint8_t *data, uint32_t size) {
    // The size test comes before Le32 reads the list's type, which takes the first 4 bytes of the
    // data.
    if (id != kLIST || size < 4 || Le32(data) != kStrl) return true;
    result.Ok = MatchStreamList(data + 4, size - 4, ACompression, result, error);
    // Goes on to the next stream only after a plain mismatch; an error inside one stream list ends
    // the search.
    return !result.Ok && error.empty();
  });
  if (result.Ok) return result;
  if (!error.empty()) return Failure("damaged stream headers: " + error);
  return Failure("no video stream of compression \"" + FourCCName(ACompression) + "\"");
}

} // namespace

int64_t TAviVideoFormat::DeclaredDurationMs() const {
  // A zero Rate would also divide by zero below. For example, Length 250, Scale 1 and Rate 25 give
  // 10000 ms.
  if (Scale == 0 || Rate == 0 || Length == 0) return 0;
  // In floating point: a damaged header's length times its scale does not fit 64 bits in milliseconds.
  const double ms = double(Length) * double(Scale) * 1000.0 / double(Rate);
  // Capped because converting a double beyond the int64_t range is undefined.
  return ms >= 9.0e18 ? int64_t(9.0e18) : static_cast<int64_t>(ms);
}

TAviVideoFormat ReadAviVideoFormat(const TAviByteReader &AReader, FOURCC ACompression) {
  uint8_t head[12];
  if (!AReader(0, head, sizeof(head)) || Le32(head) != kRIFF || Le32(head + 8) != kAVI)
    return Failure("not an AVI file");
  uint64_t offset = sizeof(head);
  for (int i = 0; i < kMaxLeadingChunks; ++i) {
    uint8_t chunk[12];
    if (!AReader(offset, chunk, 8)) return Failure("the file ends before its stream headers", true);
    const FOURCC id = Le32(chunk);
    const uint32_t size = Le32(chunk + 4);
    if (id == kLIST) {
      // A list's size counts its 4-byte type, so its contents are size - 4 bytes from offset + 12.
      // Refusing sizes below 4 keeps that subtraction from wrapping.
      if (size < 4 || !AReader(offset + 8, chunk + 8, 4)) return Failure("damaged list at the file's start", true);
      const FOURCC type = Le32(chunk + 8);
      if (type == kMovi) return Failure("no stream headers before the sample data", true);
      if (type == kHdrl) {
        // Tested before the vector is allocated, since the size comes straight from the file.
        if (size - 4 > kMaxHeaderList) return Failure("the stream header list is too large");
        std::vector<uint8_t> list(size - 4);
        if (!AReader(offset + 12, list.data(), list.size()))
          return Failure("the file ends inside its stream headers", true);
        return ParseHeaderList(list.data(), list.size(), ACompression);
      }
    }
    // Summed in 64 bits, as a single chunk may be nearly 4 GiB. A 5-byte chunk at offset 12 puts
    // the next one at 26.
    offset += 8 + static_cast<uint64_t>(size) + (size % 2);
  }
  return Failure("no stream headers near the file's start");
}

TAviVideoFormat ReadAviVideoFormatFile(const std::string &APath, FOURCC ACompression) {
  const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failure("cannot open \"" + APath + "\": " + std::strerror(errno));
  const TAviByteReader reader = [fd](uint64_t AOffset, void *ADest, size_t ACount) {
    size_t done = 0;
    // pread may return fewer bytes than asked for, so it repeats until the count is reached; 0
    // means the end of the file.
    while (done < ACount) {
      const ssize_t n =
          ::pread(fd, static_cast<uint8_t *>(ADest) + done, ACount - done, static_cast<off_t>(AOffset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };
  TAviVideoFormat result = ReadAviVideoFormat(reader, ACompression);
  ::close(fd);
  if (!result.Ok) result.Error = "\"" + APath + "\": " + result.Error;
  return result;
}

TAviVideoFormat ReadAviVideoFormatBytes(const void *AData, size_t ASize, FOURCC ACompression) {
  const auto *bytes = static_cast<const uint8_t *>(AData);
  return ReadAviVideoFormat(
      [bytes, ASize](uint64_t AOffset, void *ADest, size_t ACount) {
        // The offset is tested first so that ASize - AOffset cannot wrap: with 10 bytes, a read of
        // 4 at offset 8 fails because only 2 remain.
        if (AOffset > ASize || ACount > ASize - AOffset) return false;
        if (ACount) std::memcpy(ADest, bytes + AOffset, ACount);
        return true;
      },
      ACompression);
}

} // namespace krv1gst
