// The checksummed file form (settings, descriptors) is outside input too. The first byte picks how the
// checksum is placed, so the parser behind it is reached: 0 the input as it is, 1 the stream form with its
// checksum right after it, 2 everything with a checksum over all of it at the end.
//
// A load fails only with EZRDataException and a fixed message; a failure of the file checks leaves the
// container as it was, a failure of the parse leaves it empty; a loaded tree saves to a file image that
// loads back to an equal tree.
#include <cstdint>
#include <cstring>

#include "fuzz/zrdata/ZRDataFuzzSupport.h"
#include "runtime/ZRClasses.h"
#include "runtime/ZRSysUtils.h"
#include "tests/zrdata/ZRDataCompare.h"

using namespace zrdata_fuzz;

namespace {

void AppendChecksum(TBytes &ABytes, const uint8_t *AData, size_t ASize) {
  const uint32_t adler = CalcAdler32(AData, ASize);
  const auto *p = reinterpret_cast<const uint8_t *>(&adler);
  ABytes.insert(ABytes.end(), p, p + 4);
}

TBytes FileImage(const uint8_t *AData, size_t ASize) {
  if (ASize == 0) return {};
  const uint8_t mode = AData[0] % 3;
  const uint8_t *rest = AData + 1;
  const size_t size = ASize - 1;
  TBytes image;
  if (mode == 0) return TBytes(rest, rest + size);
  if (mode == 1) {
    try {
      TZRStaticBufferStream measure(const_cast<uint8_t *>(rest), static_cast<int32_t>(size));
      const size_t stream = static_cast<size_t>(TZRData::TestLoadFromStreamAndGetSize(measure));
      image.assign(rest, rest + stream);
      AppendChecksum(image, rest, stream);
      image.insert(image.end(), rest + stream, rest + size);
      return image;
    } catch (const EZRDataException &) {
    }
  }
  image.assign(rest, rest + size);
  AppendChecksum(image, rest, size);
  return image;
}

void Check(const uint8_t *AData, size_t ASize) {
  const TBytes image = FileImage(AData, ASize);
  ZRPtr<IZRData> d = NewZRData();
  d->WriteInteger("marker", 1);
  TZRData *data = TZRData::FromInterface(d.Get());
  try {
    data->LoadFromFileImage(image.data(), static_cast<int64_t>(image.size()));
  } catch (const EZRDataException &e) {
    if (e.Message() == "TZRData.LoadFromFile: Invalid stream format" || e.Message() == "TZRData.LoadFromFile: CRC error") {
      if (d->GetCount() != 1 || d->ReadInteger("marker", 0) != 1) Fail("a refused file changed the container");
      return;
    }
    CheckLoadMessage(e);
    if (d->GetCount() != 0) Fail("a failed parse left items");
    return;
  }
  TBytes saved = d->SaveToBytes();
  AppendChecksum(saved, saved.data(), saved.size());
  ZRPtr<IZRData> back = NewZRData();
  TZRData::FromInterface(back.Get())->LoadFromFileImage(saved.data(), static_cast<int64_t>(saved.size()));
  const std::string difference = zrdata_test::TreeDifference(*d, *back);
  if (!difference.empty()) Fail("the saved file loads to another tree at", difference);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  if (ASize > (1u << 24)) return 0;
  RunWithSmallStack([&] { Check(AData, ASize); });
  return 0;
}
