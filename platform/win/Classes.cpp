#include "platform/win/Classes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

void TStream::SetSize(int64_t) {}

int64_t TStream::GetSize() {
  int64_t pos = Seek(0, soFromCurrent);
  int64_t size = Seek(0, soFromEnd);
  Seek(pos, soFromBeginning);
  return size;
}

void TStream::ReadBuffer(void *ABuffer, int64_t ACount) {
  auto *p = static_cast<uint8_t *>(ABuffer);
  const int64_t start = ACount > 0 ? GetPosition() : 0;
  while (ACount > 0) {
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(ACount, 1 << 30));
    int32_t n = Read(p, chunk);
    if (n != chunk) {
      // Too few bytes: the stream goes back to where the read began, so a failed read consumes nothing.
      Seek(start, soFromBeginning);
      throw EReadError("Stream read error");
    }
    p += n;
    ACount -= n;
  }
}

void TStream::WriteBuffer(const void *ABuffer, int64_t ACount) {
  auto *p = static_cast<const uint8_t *>(ABuffer);
  while (ACount > 0) {
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(ACount, 1 << 30));
    int32_t n = Write(p, chunk);
    if (n != chunk) throw EWriteError("Stream write error");
    p += n;
    ACount -= n;
  }
}

int64_t TStream::CopyFrom(TStream &ASource, int64_t ACount) {
  const bool whole = ACount == 0;
  if (whole) ACount = ASource.GetSize();
  // No stream holds a negative count of bytes (nor a size it cannot tell): a read that cannot be done, refused
  // before the buffer is made from it.
  if (ACount < 0) throw EReadError("Stream read error");
  int64_t total = ACount;
  // The buffer is made before the source moves; a copy that fails puts the source back where it was (a
  // copy of more than one buffer's worth keeps what it wrote before the failure).
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(ACount, 1 << 20)));
  const int64_t start = ASource.GetPosition();
  try {
    if (whole) ASource.SetPosition(0);
    while (ACount > 0) {
      int32_t n = static_cast<int32_t>(std::min<int64_t>(ACount, static_cast<int64_t>(buf.size())));
      ASource.ReadBuffer(buf.data(), n);
      WriteBuffer(buf.data(), n);
      ACount -= n;
    }
  } catch (...) {
    ASource.SetPosition(start);
    throw;
  }
  return total;
}

TFileStream::TFileStream(const std::string &AFileName, uint16_t AMode) : FFileName(AFileName) {
  if (AMode == fmCreate || (AMode & 0xFF00) == fmCreate) {
    FFd = ::open(AFileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (FFd < 0) throw EFCreateError("Cannot create file \"" + AFileName + "\". " + strerror(errno));
    return;
  }
  int flags = O_CLOEXEC;
  switch (AMode & 0x3) {
  case fmOpenWrite: flags |= O_WRONLY; break;
  case fmOpenReadWrite: flags |= O_RDWR; break;
  default: flags |= O_RDONLY;
  }
  FFd = ::open(AFileName.c_str(), flags);
  if (FFd < 0) throw EFOpenError("Cannot open file \"" + AFileName + "\". " + strerror(errno));
  struct stat st;
  if (fstat(FFd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(FFd);
    FFd = -1;
    throw EFOpenError("Cannot open file \"" + AFileName + "\". " + strerror(EISDIR));
  }
}

TFileStream::~TFileStream() {
  if (FFd >= 0) ::close(FFd);
}

int32_t TFileStream::Read(void *ABuffer, int32_t ACount) {
  if (ACount <= 0) return 0;
  int32_t done = 0;
  while (done < ACount) {
    ssize_t n = ::read(FFd, static_cast<uint8_t *>(ABuffer) + done, ACount - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t TFileStream::Write(const void *ABuffer, int32_t ACount) {
  if (ACount <= 0) return 0;
  int32_t done = 0;
  while (done < ACount) {
    ssize_t n = ::write(FFd, static_cast<const uint8_t *>(ABuffer) + done, ACount - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int64_t TFileStream::Seek(int64_t AOffset, uint16_t AOrigin) {
  int whence = AOrigin == soFromCurrent ? SEEK_CUR : AOrigin == soFromEnd ? SEEK_END : SEEK_SET;
  off_t r = ::lseek(FFd, AOffset, whence);
  return r < 0 ? -1 : r;
}

void TFileStream::SetSize(int64_t ANewSize) {
  if (::ftruncate(FFd, ANewSize) != 0) throw EStreamError("Stream write error");
  if (GetPosition() > ANewSize) Seek(ANewSize, soFromBeginning);
}

int32_t TMemoryStream::Read(void *ABuffer, int32_t ACount) {
  if (ACount <= 0 || FPosition >= static_cast<int64_t>(FData.size())) return 0;
  int64_t n = std::min<int64_t>(ACount, static_cast<int64_t>(FData.size()) - FPosition);
  memcpy(ABuffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void *ABuffer, int32_t ACount) {
  if (ACount <= 0) return 0;
  int64_t end;
  // A position sought far past the end cannot be written at: refused before anything changes.
  if (__builtin_add_overflow(FPosition, static_cast<int64_t>(ACount), &end) ||
      static_cast<uint64_t>(end) > FData.max_size())
    throw EStreamError("Stream write error");
  if (end > static_cast<int64_t>(FData.size())) FData.resize(static_cast<size_t>(end));
  memcpy(FData.data() + FPosition, ABuffer, static_cast<size_t>(ACount));
  FPosition = end;
  return ACount;
}

int64_t TMemoryStream::Seek(int64_t AOffset, uint16_t AOrigin) {
  // Offsets of any size: the sum is held at the ends of the 64-bit range instead of overflowing.
  auto add = [](int64_t ABase, int64_t AOffset) {
    int64_t r;
    return __builtin_add_overflow(ABase, AOffset, &r) ? (AOffset > 0 ? INT64_MAX : INT64_MIN) : r;
  };
  switch (AOrigin) {
  case soFromBeginning: FPosition = AOffset; break;
  case soFromCurrent: FPosition = add(FPosition, AOffset); break;
  case soFromEnd: FPosition = add(static_cast<int64_t>(FData.size()), AOffset); break;
  }
  if (FPosition < 0) FPosition = 0;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t ANewSize) {
  if (ANewSize < 0) ANewSize = 0;
  FData.resize(static_cast<size_t>(ANewSize));
  if (FPosition > ANewSize) FPosition = ANewSize;
}

void TMemoryStream::LoadFromFile(const std::string &AFileName) {
  TFileStream f(AFileName, fmOpenRead);
  // The file is read whole into a buffer of its own and taken only then: a file that reads fewer bytes than
  // the size it reports, or whose size cannot be told, leaves this stream as it was.
  const int64_t size = f.GetSize();
  if (size < 0) throw EReadError("Stream read error");
  std::vector<uint8_t> data(static_cast<size_t>(size));
  f.ReadBuffer(data.data(), size);
  FData.swap(data);
  FPosition = 0;
}

void TMemoryStream::SaveToFile(const std::string &AFileName) {
  TFileStream f(AFileName, fmCreate);
  f.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}
