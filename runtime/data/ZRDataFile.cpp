// The checksummed file form (the stream form, then the Adler-32 of everything before it as the file's last
// four bytes), the dump to a temporary file and its viewer.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "runtime/ZRFormat.h"
#include "runtime/ZRSysUtils.h"
#include "runtime/data/ZRData.h"

namespace {
constexpr const char *kFileFormatError = "TZRData.LoadFromFile: Invalid stream format";
constexpr const char *kFileCRCError = "TZRData.LoadFromFile: CRC error";

uint32_t StoredChecksum(const uint8_t *AAt) {
  uint32_t value;
  memcpy(&value, AAt, 4);
  return value;
}
} // namespace

void TZRData::LoadFromFileImage(const void *AData, int64_t ASize) {
  const auto *data = static_cast<const uint8_t *>(AData);
  if (ASize < 4) throw EZRDataException(kFileFormatError);
  // The last four bytes check everything before them. The parse ends at the stream form's own closing zero
  // byte, so bytes another writer put between it and the checksum are covered by the checksum and ignored.
  const int64_t body = ASize - 4;
  if (CalcAdler32(data, static_cast<size_t>(body)) != StoredChecksum(data + body)) throw EZRDataException(kFileCRCError);
  LoadFromMemory(data, body);
}

void TZRData::LoadFromFile(const std::string &AFileName) {
  TMemoryStream stream;
  stream.LoadFromFile(AFileName);
  LoadFromFileImage(stream.Memory(), stream.GetSize());
}

void TZRData::SaveToFile(const std::string &AFileName, bool UseWriteThroughMode) {
  // Both modes write a new file beside the old one, sync it and rename it over the old one, so the name
  // holds either the old or the whole new content, also after a crash.
  (void)UseWriteThroughMode;
  TBytes bytes = SaveToBytesWithRoom(4, "TZRData.SaveToFile");
  const uint32_t checksum = CalcAdler32(bytes.data(), bytes.size());
  const auto *p = reinterpret_cast<const uint8_t *>(&checksum);
  bytes.insert(bytes.end(), p, p + 4);
  WriteBufferToFile(AFileName, bytes.data(), bytes.size());
}

namespace {

bool CreateExclusive(const std::string &AName) {
  const int fd = open(AName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// A unique name "ZRDxxxx.TMP" in the temporary folder, created empty, with a ".zrd" name beside it that
// this call also creates, so that nothing else (a link planted in a shared folder) stands at the name the
// dump is written to.
std::string NewDumpFileName() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  static std::atomic<uint32_t> counter{static_cast<uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ static_cast<uint64_t>(getpid()))};
  for (int attempt = 0; attempt < 0x10000; ++attempt) {
    char file[16];
    snprintf(file, sizeof(file), "ZRD%04X", counter.fetch_add(1, std::memory_order_relaxed) & 0xFFFFu);
    const std::string stem = (dir / file).string();
    if (!CreateExclusive(stem + ".TMP")) {
      if (errno == EEXIST) continue;
      break;
    }
    if (CreateExclusive(stem + ".zrd")) return stem + ".zrd";
    if (errno != EEXIST) break;
  }
  throw EFCreateError(Format("Creating file %s failed. Error code: %d", (dir / "ZRD*.TMP").string(), static_cast<int32_t>(errno)));
}

} // namespace

std::string TZRData::Dump(const std::string &AFileName) {
  const std::string name = AFileName.empty() ? NewDumpFileName() : AFileName;
  SaveToFile(name, false);
  return name;
}

void TZRData::Show(const std::string &ADumpFileName) {
  // The associated program gets the file name as one argument, never through a command interpreter; its
  // result is not checked.
  ShellExecuteFile(Dump(ADumpFileName));
}

ZRPtr<IZRData> NewZRDataFromFile(const std::string &AFileName) {
  ZRPtr<IZRData> data = NewZRData();
  data->LoadFromFile(AFileName);
  return data;
}
