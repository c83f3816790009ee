// zrdtool: the structured-data forms as JSON.
//   zrdtool json [--stream] FILE         prints the tree of a checksummed file (or a bare stream form)
//   zrdtool build [--stream] IN.json OUT  writes the checksummed file (or the bare stream form) of a tree
// A damaged or invalid input prints its error on standard error and ends with exit code 1.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/ZRSysUtils.h"
#include "tools/zrdtool/ZRDataJson.h"

namespace {

int Usage() {
  std::cerr << "usage: zrdtool json [--stream] FILE\n"
               "       zrdtool build [--stream] IN.json OUT\n";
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

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args;
  bool stream = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--stream") stream = true;
    else args.push_back(a);
  }
  try {
    if (args.size() == 2 && args[0] == "json") return Json(args[1], stream);
    if (args.size() == 3 && args[0] == "build") return Build(args[1], args[2], stream);
    return Usage();
  } catch (const std::exception &e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
