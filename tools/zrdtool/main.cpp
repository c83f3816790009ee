// zrdtool: the structured-data forms as JSON, and the keys and scrambling they travel under.
//   zrdtool json [--stream] FILE                     prints the tree of a checksummed file (or a bare stream form)
//   zrdtool json --encrypted --key DIR FILE          prints the tree of an encrypted file
//   zrdtool build [--stream] IN.json OUT             writes the checksummed file (or the bare stream form) of a tree
//   zrdtool build --encrypted --key DIR IN.json OUT  writes the encrypted file of a tree
//   zrdtool keygen DIR                               writes a new set of key files into DIR
//   zrdtool scramble --key-text TEXT | --key DIR     applies the stream keystream to standard input, writing
//                                                    standard output
//   zrdtool samples [--key-text TEXT | --key DIR] FILE.avi
//                                                    prints the tree of every sample of the file's KRV1 stream,
//                                                    one JSON line each (a sample shorter than 16 bytes prints
//                                                    []), unscrambled with the stream key of the key folder
//                                                    ($KORVANE_KEY_DIR or Data/), of DIR, or the key text given
// Encrypted files use the 2048-bit key pair of the key folder DIR; scramble uses the 20-character key text
// given, or the stream key file of DIR (a key text on the command line is visible to other users of the
// machine, so real keys are better read from their file).
// A damaged or invalid input prints its error on standard error and ends with exit code 1; a damaged
// sample does so after the other samples were printed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/Ankrel.h"
#include "runtime/ZRKeys.h"
#include "runtime/ZRRuntimeUnits.h"
#include "runtime/ZRSysUtils.h"
#include "tools/zrdtool/ZRDataJson.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

int Usage() {
  std::cerr << "usage: zrdtool json [--stream | --encrypted --key DIR] FILE\n"
               "       zrdtool build [--stream | --encrypted --key DIR] IN.json OUT\n"
               "       zrdtool keygen DIR\n"
               "       zrdtool scramble --key-text TEXT | --key DIR\n"
               "       zrdtool samples [--key-text TEXT | --key DIR] FILE.avi\n";
  return 2;
}

enum class TForm { File, Stream, Encrypted };

struct TOptions {
  TForm Form = TForm::File;
  std::string KeyDir;
  std::string KeyText;
  bool HasKeyDir = false;
  bool HasKeyText = false;
};

// The key pair that encrypted files are written and read with. The caller wipes it.
TZRCrypKey EncryptedFileKey(const std::string &AKeyDir) {
  return LoadRSAKeyPair((std::filesystem::path(AKeyDir) / RSAKeyPair2048FileName).string());
}

TBytes ReadWholeFile(const std::string &AName) {
  TMemoryStream stream;
  stream.LoadFromFile(AName);
  return stream.Bytes();
}

int Json(const std::string &AFile, const TOptions &AOptions) {
  ZRPtr<IZRData> data = NewZRData();
  if (AOptions.Form == TForm::Stream) {
    data->LoadFromBytes(ReadWholeFile(AFile));
  } else if (AOptions.Form == TForm::Encrypted) {
    TZRCrypKey key = EncryptedFileKey(AOptions.KeyDir);
    try {
      data->LoadFromEncryptedFile(AFile, key);
    } catch (...) {
      key.Clear();
      throw;
    }
    key.Clear();
  } else {
    data->LoadFromFile(AFile);
  }
  std::cout << ZRDataToJson(*data).dump(2) << "\n";
  return std::cout.good() ? 0 : 1;
}

int Build(const std::string &AIn, const std::string &AOut, const TOptions &AOptions) {
  std::ifstream in(AIn, std::ios::binary);
  if (!in) throw EFOpenError("Cannot open file \"" + AIn + "\"");
  const nlohmann::ordered_json tree = nlohmann::ordered_json::parse(in);
  ZRPtr<IZRData> data = NewZRData();
  JsonToZRData(tree, *data);
  if (AOptions.Form == TForm::File) {
    data->SaveToFile(AOut);
    return 0;
  }
  if (AOptions.Form == TForm::Encrypted) {
    TZRCrypKey key = EncryptedFileKey(AOptions.KeyDir);
    try {
      data->SaveToEncryptedFile(AOut, key);
    } catch (...) {
      key.Clear();
      throw;
    }
    key.Clear();
    return 0;
  }
  const TBytes bytes = data->SaveToBytes();
  WriteBufferToFile(AOut, bytes.data(), bytes.size());
  return 0;
}

int KeyGen(const std::string &ADir) {
  GenerateKeyFiles(ADir);
  return 0;
}

// Enciphering and deciphering are the same: the keystream is combined into the bytes as they pass.
int Scramble(const TOptions &AOptions) {
  std::string text =
      AOptions.HasKeyText ? AOptions.KeyText
                          : LoadStreamKeyText((std::filesystem::path(AOptions.KeyDir) / StreamKeyFileName).string());
  if (text.size() != StreamKeyLength) {
    SecureZero(text.data(), text.size());
    std::cerr << "the key text must be " << StreamKeyLength << " characters long\n";
    return 1;
  }
  TZRHash20 key = StringToHash20(text);
  SecureZero(text.data(), text.size());
  TZRSober128 keystream(key);
  SecureZero(key.data(), key.size());

  std::vector<uint8_t> buffer(64 * 1024);
  for (;;) {
    const size_t n = fread(buffer.data(), 1, buffer.size(), stdin);
    if (n > 0) {
      keystream.Read(buffer.data(), static_cast<uint32_t>(n));
      if (fwrite(buffer.data(), 1, n, stdout) != n) break;
    }
    if (n < buffer.size()) break;
  }
  const bool failed = ferror(stdin) || ferror(stdout) || fflush(stdout) != 0;
  if (failed) std::cerr << "cannot pass the data through\n";
  return failed ? 1 : 0;
}

// The samples of the first KRV1 video stream, demultiplexed by libavformat, in file order.
int Samples(const std::string &AFile, const TOptions &AOptions) {
  av_log_set_level(AV_LOG_ERROR);
  std::string text = AOptions.HasKeyText ? AOptions.KeyText
                     : AOptions.HasKeyDir
                         ? LoadStreamKeyText((std::filesystem::path(AOptions.KeyDir) / StreamKeyFileName).string())
                         : StreamKeyText();
  const TZRHash20 key = StringToHash20(text);
  SecureZero(text.data(), text.size());
  AVFormatContext *format = nullptr;
  if (avformat_open_input(&format, AFile.c_str(), nullptr, nullptr) < 0)
    throw EFOpenError("Cannot open file \"" + AFile + "\"");
  struct TClose {
    AVFormatContext *&F;
    ~TClose() { avformat_close_input(&F); }
  } close{format};
  // The AVI headers name the streams; probing their packets would only try to find a decoder for KRV1.
  int stream = -1;
  for (unsigned i = 0; i < format->nb_streams && stream < 0; ++i) {
    const AVCodecParameters *p = format->streams[i]->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && p->codec_tag == MKTAG('K', 'R', 'V', '1')) stream = static_cast<int>(i);
  }
  if (stream < 0) throw EReadError("\"" + AFile + "\" has no KRV1 video stream");
  AVPacket *packet = av_packet_alloc();
  if (!packet) throw EOutOfMemory("Out of memory");
  int failed = 0, index = 0;
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == stream) {
      std::vector<uint8_t> bytes(packet->data, packet->data + packet->size);
      if (bytes.size() < 16) {
        std::cout << "[]\n";
      } else {
        TZRSober128(key).Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
        ZRPtr<IZRData> tree = NewZRData();
        try {
          tree->LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
          std::cout << ZRDataToJson(*tree).dump() << "\n";
        } catch (const std::exception &e) {
          std::cerr << "sample " << index << ": " << e.what() << "\n";
          ++failed;
        }
      }
      ++index;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return failed == 0 && std::cout.good() ? 0 : 1;
}

int Run(int argc, char **argv) {
  std::vector<std::string> args;
  TOptions options;
  bool formGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--stream" || a == "--encrypted") {
      if (formGiven) return Usage();
      formGiven = true;
      options.Form = a == "--stream" ? TForm::Stream : TForm::Encrypted;
    } else if (a == "--key" || a == "--key-text") {
      if (i + 1 >= argc || options.HasKeyDir || options.HasKeyText) return Usage();
      if (a == "--key") {
        options.KeyDir = argv[++i];
        options.HasKeyDir = true;
      } else {
        options.KeyText = argv[++i];
        options.HasKeyText = true;
      }
    } else {
      args.push_back(a);
    }
  }
  // An encrypted file is read or written with the key folder's pair, and nothing else takes a key.
  const bool encrypted = options.Form == TForm::Encrypted;
  const bool fileCommand = !args.empty() && (args[0] == "json" || args[0] == "build");
  if (fileCommand && (encrypted != options.HasKeyDir || options.HasKeyText)) return Usage();
  try {
    if (args.size() == 2 && args[0] == "samples" && !formGiven) return Samples(args[1], options);
    if (args.size() == 2 && args[0] == "json") return Json(args[1], options);
    if (args.size() == 3 && args[0] == "build") return Build(args[1], args[2], options);
    if (args.size() == 2 && args[0] == "keygen" && !formGiven && !options.HasKeyDir && !options.HasKeyText)
      return KeyGen(args[1]);
    if (args.size() == 1 && args[0] == "scramble" && !formGiven && (options.HasKeyDir || options.HasKeyText))
      return Scramble(options);
    return Usage();
  } catch (const std::exception &e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}

} // namespace

// The runtime's units start before the command and end after it, as in every program that links them.
int main(int argc, char **argv) {
  InitializeRuntimeUnits();
  const int result = Run(argc, argv);
  FinalizeRuntimeUnits();
  return result;
}
