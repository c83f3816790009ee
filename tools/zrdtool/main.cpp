// zrdtool: the structured-data forms as JSON.
//   zrdtool json [--stream] FILE         prints the tree of a checksummed file (or a bare stream form)
//   zrdtool build [--stream] IN.json OUT  writes the checksummed file (or the bare stream form) of a tree
//   zrdtool samples [--key-text KEY] FILE.avi
//                                        prints the tree of every sample of the file's KRV1 stream, one
//                                        JSON line each (a sample shorter than 16 bytes prints []); the
//                                        samples are unscrambled with the stream key of the key folder, or
//                                        with KEY
// A damaged or invalid input prints its error on standard error and ends with exit code 1; a damaged
// sample does so after the other samples were printed.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/Ankrel.h"
#include "runtime/ZRKeys.h"
#include "runtime/ZRSysUtils.h"
#include "tools/zrdtool/ZRDataJson.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

int Usage() {
  std::cerr << "usage: zrdtool json [--stream] FILE\n"
               "       zrdtool build [--stream] IN.json OUT\n"
               "       zrdtool samples [--key-text KEY] FILE.avi\n";
  return 2;
}

TBytes ReadWholeFile(const std::string &AName) {
  TMemoryStream stream;
  stream.LoadFromFile(AName);
  return stream.Bytes();
}

int Json(const std::string &AFile, bool AStream) {
  ZRPtr<IZRData> data = NewZRData();
  if (AStream) data->LoadFromBytes(ReadWholeFile(AFile));
  else data->LoadFromFile(AFile);
  std::cout << ZRDataToJson(*data).dump(2) << "\n";
  return std::cout.good() ? 0 : 1;
}

int Build(const std::string &AIn, const std::string &AOut, bool AStream) {
  std::ifstream in(AIn, std::ios::binary);
  if (!in) throw EFOpenError("Cannot open file \"" + AIn + "\"");
  const nlohmann::ordered_json tree = nlohmann::ordered_json::parse(in);
  ZRPtr<IZRData> data = NewZRData();
  JsonToZRData(tree, *data);
  if (!AStream) {
    data->SaveToFile(AOut);
    return 0;
  }
  const TBytes bytes = data->SaveToBytes();
  WriteBufferToFile(AOut, bytes.data(), bytes.size());
  return 0;
}

// The samples of the first KRV1 video stream, demultiplexed by libavformat, in file order.
int Samples(const std::string &AFile, const std::string &AKeyText) {
  av_log_set_level(AV_LOG_ERROR);
  const TZRHash20 key = StringToHash20(AKeyText.empty() ? StreamKeyText() : AKeyText);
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

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args;
  bool stream = false;
  std::string keyText;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--stream") stream = true;
    else if (a == "--key-text" && i + 1 < argc) keyText = argv[++i];
    else args.push_back(a);
  }
  try {
    if (args.size() == 2 && args[0] == "samples") return Samples(args[1], keyText);
    if (args.size() == 2 && args[0] == "json") return Json(args[1], stream);
    if (args.size() == 3 && args[0] == "build") return Build(args[1], args[2], stream);
    return Usage();
  } catch (const std::exception &e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
