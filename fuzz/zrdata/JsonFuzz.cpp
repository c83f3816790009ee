// zrdtool builds trees from JSON that people write by hand. Any JSON is either refused with
// EZRDataJsonError (or, for a tree the stream form cannot hold, EZRDataException from the writer), or it
// builds a tree whose stream form, read back and turned into JSON again, builds the same stream form.
#include <cstdint>
#include <string>

#include "fuzz/zrdata/ZRDataFuzzSupport.h"
#include "tools/zrdtool/ZRDataJson.h"

using namespace zrdata_fuzz;

namespace {

void Check(const uint8_t *AData, size_t ASize) {
  nlohmann::ordered_json tree;
  try {
    tree = nlohmann::ordered_json::parse(AData, AData + ASize);
  } catch (const nlohmann::json::exception &) {
    return;
  }
  ZRPtr<IZRData> data = NewZRData();
  TBytes bytes;
  try {
    JsonToZRData(tree, *data);
    bytes = data->SaveToBytes();
  } catch (const EZRDataJsonError &) {
    return;
  } catch (const EZRDataException &) {
    return;
  }
  ZRPtr<IZRData> back = NewZRData();
  back->LoadFromBytes(bytes);
  ZRPtr<IZRData> rebuilt = NewZRData();
  JsonToZRData(ZRDataToJson(*back), *rebuilt);
  if (rebuilt->SaveToBytes() != bytes) Fail("the JSON form did not build the same stream form");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  if (ASize > (1u << 20)) return 0;
  RunWithSmallStack([&] { Check(AData, ASize); });
  return 0;
}
