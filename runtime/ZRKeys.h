// The RSA key pairs and the stream key are settings, never part of the program: files in the key folder
// (the "Data" folder beside the module, or the folder named by KORVANE_KEY_DIR). Their contents never
// reach the debug log.
//
//   StreamKey.txt        the stream key text: 20 printable ASCII characters, optionally followed by a
//                        line break
//   RSAKeyPair1024.key   a 1024-bit RSA pair, exponent 65537: the private key blob as TZRRSA exports it
//   RSAKeyPair2048.key   the same for the 2048-bit pair
//
// The public half of a pair is exported from its private blob when the pair is loaded.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/Ankrel.h"

// An RSA key pair as two blobs in the form TZRRSA imports and exports.
struct TZRCrypKey {
  TBytes FPublic;
  TBytes FPrivate;

  bool IsEmpty() const { return FPublic.empty() && FPrivate.empty(); }
  // Wipes the private blob and empties both.
  void Clear() noexcept;
};

inline constexpr const char *KeyFolderVariable = "KORVANE_KEY_DIR";
inline constexpr const char *StreamKeyFileName = "StreamKey.txt";
inline constexpr const char *RSAKeyPair1024FileName = "RSAKeyPair1024.key";
inline constexpr const char *RSAKeyPair2048FileName = "RSAKeyPair2048.key";
inline constexpr size_t StreamKeyLength = 20;

// $KORVANE_KEY_DIR when set, else the "Data" folder beside the module that holds this code.
std::string KeyFolder();

// The key text of a stream key file's contents; false when they are not a valid stream key.
bool ParseStreamKeyText(std::string_view AContents, std::string &AKeyText);

// Read one key file. A missing, unreadable or invalid file raises ECryptException (ERSAException for a
// key blob that does not import as a private key, or whose key is not the size the file's name gives:
// RSAKeyPair1024.key and RSAKeyPair2048.key); the message names the file, never its contents.
TZRCrypKey LoadRSAKeyPair(const std::string &AFileName);
std::string LoadStreamKeyText(const std::string &AFileName);

// The process-wide keys, read from the key folder on first use. A key that cannot be read is empty (one
// debug-log line says which file), so that its use fails with the usual exception. A read that runs out of
// memory raises std::bad_alloc and keeps nothing: the next use reads the file again.
const TZRCrypKey &RSAKeyPair1024();
const TZRCrypKey &RSAKeyPair2048();
const std::string &StreamKeyText();

// Makes a new 2048-bit and a new 1024-bit pair and a random stream key, and writes the three files into
// ADir (created when missing), readable by the owner only. Raises ECryptException when any of the files
// exists already, so that keys in use are never replaced.
void GenerateKeyFiles(const std::string &ADir);
