#include "runtime/ZRKeys.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <utility>

#include "runtime/ZRSysUtils.h"

namespace fs = std::filesystem;

namespace {

// Far above any key file this code writes (a 4096-bit private blob is under 2.5 KB).
constexpr uintmax_t CMaxKeyFileSize = 64 * 1024;

std::string ModuleFolder() {
  Dl_info info{};
  std::error_code ec;
  if (dladdr(reinterpret_cast<void *>(&ModuleFolder), &info) && info.dli_fname && *info.dli_fname) {
    fs::path p(info.dli_fname);
    if (p.is_absolute() && fs::is_regular_file(p, ec)) return p.parent_path().string();
  }
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

// Read with the system's calls into one block of the file's size: a stream's buffer that cannot be had for
// want of memory would read nothing and make a good key file look invalid.
TBytes ReadKeyFile(const std::string &AFileName) {
  std::error_code ec;
  if (!fs::is_regular_file(AFileName, ec)) throw ECryptException("Key file not found: " + AFileName);
  const int fd = ::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ECryptException("Key file cannot be read: " + AFileName);
  struct TCloser {
    int Fd;
    ~TCloser() { ::close(Fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<uintmax_t>(st.st_size) > CMaxKeyFileSize)
    throw ECryptException("Key file cannot be read: " + AFileName);
  TBytes bytes(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != bytes.size()) {
    SecureZero(bytes);
    throw ECryptException("Key file cannot be read: " + AFileName);
  }
  return bytes;
}

// The pair of a private key blob: both halves as the key exports them.
// The key size a key file's name promises; 0 for a file of another name.
int32_t KeyBitsOfFileName(const std::string &AFileName) {
  const std::string name = fs::path(AFileName).filename().string();
  if (name == RSAKeyPair1024FileName) return 1024;
  if (name == RSAKeyPair2048FileName) return 2048;
  return 0;
}

TZRCrypKey PairOfPrivateBlob(const TBytes &ABlob, int32_t AKeyBits) {
  TZRRSA rsa(ABlob);
  if (AKeyBits != 0 && rsa.KeyBits() != AKeyBits) throw ERSAException(SRSAError);
  TZRCrypKey r;
  r.FPrivate = rsa.PrivateKey(); // raises for a blob that holds only a public key
  r.FPublic = rsa.PublicKey();
  return r;
}

template <class TLoad> auto LoadOrEmpty(const char *AName, TLoad ALoad) -> decltype(ALoad(std::string())) {
  std::string file = (fs::path(KeyFolder()) / AName).string();
  try {
    return ALoad(file);
  } catch (const std::bad_alloc &) {
    // Not a missing key: the process-wide key is not kept, and its next use reads the file again.
    throw;
  } catch (const std::exception &E) {
    DebugWrite(std::string("[Keys] ") + ExceptionToText(E) + "; " + AName + " is not available");
    return {};
  }
}

// One new key file. Unless committed, it is removed again when the writer goes, so that an abandoned
// set of key files leaves nothing behind.
class TKeyFileWriter {
public:
  explicit TKeyFileWriter(fs::path APath) : FPath(std::move(APath)) {
    FHandle = ::open(FPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (FHandle < 0) throw ECryptException("Key file cannot be created: " + FPath.string());
  }
  ~TKeyFileWriter() {
    if (FHandle >= 0) ::close(FHandle);
    if (!FCommitted) ::unlink(FPath.c_str());
  }
  TKeyFileWriter(const TKeyFileWriter &) = delete;
  TKeyFileWriter &operator=(const TKeyFileWriter &) = delete;

  void WriteAndClose(const void *AData, size_t ASize) {
    auto *p = static_cast<const uint8_t *>(AData);
    while (ASize > 0) {
      ssize_t n = ::write(FHandle, p, ASize);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw ECryptException("Key file cannot be written: " + FPath.string());
      p += n;
      ASize -= static_cast<size_t>(n);
    }
    int h = std::exchange(FHandle, -1);
    bool synced = ::fsync(h) == 0;
    if (::close(h) != 0 || !synced) throw ECryptException("Key file cannot be written: " + FPath.string());
  }
  void Commit() { FCommitted = true; }

private:
  fs::path FPath;
  int FHandle = -1;
  bool FCommitted = false;
};

// A new key pair's private blob.
TBytes MakePrivateBlob(int ABytes) {
  TZRRSAKey key{};
  uint64_t state = 0;
  if (ankrel::rsa_make_key(&state, AlgorithmIndexes().Sprng, ABytes, 65537, &key) != ankrel::CRYPT_OK)
    throw ERSAException(SRSAError);
  TBytes out(4096);
  uint32_t len = static_cast<uint32_t>(out.size());
  int err = ankrel::rsa_export(out.data(), &len, ankrel::PK_PRIVATE, &key);
  ankrel::rsa_free(&key);
  if (err != ankrel::CRYPT_OK) {
    SecureZero(out);
    throw ERSAException(SRSAError);
  }
  TBytes r(out.begin(), out.begin() + len);
  SecureZero(out);
  return r;
}

// StreamKeyLength characters drawn evenly from letters and digits.
std::string MakeStreamKeyText() {
  static constexpr char CAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned CSize = sizeof(CAlphabet) - 1;
  constexpr unsigned CLimit = 256 - 256 % CSize; // bytes at or above this would favour the first characters
  std::string text;
  while (text.size() < StreamKeyLength) {
    TBytes random = RandomBytes(64);
    for (uint8_t b : random)
      if (b < CLimit && text.size() < StreamKeyLength) text.push_back(CAlphabet[b % CSize]);
    SecureZero(random);
  }
  return text;
}

} // namespace

void TZRCrypKey::Clear() noexcept {
  SecureZero(FPrivate);
  FPrivate.clear();
  FPublic.clear();
}

std::string KeyFolder() {
  const char *dir = std::getenv(KeyFolderVariable);
  if (dir && *dir) return dir;
  return (fs::path(ModuleFolder()) / "Data").string();
}

bool ParseStreamKeyText(std::string_view AContents, std::string &AKeyText) {
  std::string_view text = AContents;
  if (text.size() >= 1 && text.back() == '\n') text.remove_suffix(1);
  if (text.size() >= 1 && text.back() == '\r') text.remove_suffix(1);
  if (text.size() != StreamKeyLength) return false;
  for (char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  AKeyText.assign(text);
  return true;
}

TZRCrypKey LoadRSAKeyPair(const std::string &AFileName) {
  TBytes blob = ReadKeyFile(AFileName);
  try {
    TZRCrypKey r = PairOfPrivateBlob(blob, KeyBitsOfFileName(AFileName));
    SecureZero(blob);
    return r;
  } catch (...) {
    SecureZero(blob);
    throw;
  }
}

std::string LoadStreamKeyText(const std::string &AFileName) {
  TBytes bytes = ReadKeyFile(AFileName);
  std::string text;
  bool ok = ParseStreamKeyText(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), text);
  SecureZero(bytes);
  if (!ok) throw ECryptException("Invalid stream key file: " + AFileName);
  return text;
}

const TZRCrypKey &RSAKeyPair1024() {
  static const TZRCrypKey pair = LoadOrEmpty(RSAKeyPair1024FileName, LoadRSAKeyPair);
  return pair;
}

const TZRCrypKey &RSAKeyPair2048() {
  static const TZRCrypKey pair = LoadOrEmpty(RSAKeyPair2048FileName, LoadRSAKeyPair);
  return pair;
}

const std::string &StreamKeyText() {
  static const std::string text = LoadOrEmpty(StreamKeyFileName, LoadStreamKeyText);
  return text;
}

void GenerateKeyFiles(const std::string &ADir) {
  fs::path dir(ADir);
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) throw ECryptException("Key folder cannot be created: " + ADir);
    fs::permissions(dir, fs::perms::owner_all, ec);
  }
  const char *names[] = {RSAKeyPair2048FileName, RSAKeyPair1024FileName, StreamKeyFileName};
  for (const char *n : names)
    if (fs::exists(dir / n, ec)) throw ECryptException("Key file already exists: " + (dir / n).string());

  TBytes pair2048 = MakePrivateBlob(256);
  TBytes pair1024 = MakePrivateBlob(128);
  std::string streamKey = MakeStreamKeyText() + "\n";
  // Writers are opened before anything is written, so a failure leaves no partial set behind.
  try {
    TKeyFileWriter w2048(dir / RSAKeyPair2048FileName), w1024(dir / RSAKeyPair1024FileName),
        wStream(dir / StreamKeyFileName);
    w2048.WriteAndClose(pair2048.data(), pair2048.size());
    w1024.WriteAndClose(pair1024.data(), pair1024.size());
    wStream.WriteAndClose(streamKey.data(), streamKey.size());
    w2048.Commit();
    w1024.Commit();
    wStream.Commit();
  } catch (...) {
    SecureZero(pair2048);
    SecureZero(pair1024);
    SecureZero(streamKey.data(), streamKey.size());
    throw;
  }
  SecureZero(pair2048);
  SecureZero(pair1024);
  SecureZero(streamKey.data(), streamKey.size());
}
