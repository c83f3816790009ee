// The checksummed file form (settings, descriptors) is outside input too. The first byte picks how the
// checksum is placed, so the parser behind it is reached: 0 the input as it is, 1 the stream form with its
// checksum right after it and the rest of the input behind that, 2 everything with a checksum over all of
// it at the end (a stream form with padding before its checksum).
//
// A file is refused exactly when it is shorter than 4 bytes or its last four bytes are not the Adler-32 of
// everything before them, and then the container is as it was; otherwise the load does what loading the
// bytes before the checksum as a stream form does (the same tree, or the same message with the container
// left empty). A loaded tree saves to a file image that loads back to an equal tree.
#include <cstdint>
#include <cstring>
#include <string>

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

// The outcome of a load: the message it failed with, or empty.
template <class F> std::string Outcome(F &&ALoad) {
  try {
    ALoad();
  } catch (const EZRDataException &e) {
    return e.Message();
  }
  return {};
}

void Check(const uint8_t *AData, size_t ASize) {
  const TBytes image = FileImage(AData, ASize);
  ZRPtr<IZRData> d = NewZRData();
  d->WriteInteger("marker", 1);
  TZRData *data = TZRData::FromInterface(d.Get());
  const std::string message = Outcome([&] { data->LoadFromFileImage(image.data(), static_cast<int64_t>(image.size())); });

  uint32_t stored = 0;
  if (image.size() >= 4) memcpy(&stored, image.data() + image.size() - 4, 4);
  const bool whole = image.size() >= 4 && CalcAdler32(image.data(), image.size() - 4) == stored;
  if (!whole) {
    const char *expected = image.size() < 4 ? "TZRData.LoadFromFile: Invalid stream format" : "TZRData.LoadFromFile: CRC error";
    if (message != expected) Fail("a damaged file was not refused as damaged:", message);
    if (d->GetCount() != 1 || d->ReadInteger("marker", 0) != 1) Fail("a refused file changed the container");
    return;
  }

  ZRPtr<IZRData> body = NewZRData();
  const std::string bodyMessage = Outcome([&] { body->LoadFromBuffer(image.data(), static_cast<int32_t>(image.size() - 4)); });
  if (message != bodyMessage) Fail("the file and the stream form before its checksum load differently:", message + " / " + bodyMessage);
  if (!message.empty()) {
    if (!IsLoadMessage(message)) Fail("unexpected message:", message);
    if (d->GetCount() != 0) Fail("a failed parse left items");
    return;
  }
  std::string difference = zrdata_test::TreeDifference(*d, *body);
  if (!difference.empty()) Fail("the file loads to another tree than its stream form at", difference);

  TBytes saved = d->SaveToBytes();
  AppendChecksum(saved, saved.data(), saved.size());
  ZRPtr<IZRData> back = NewZRData();
  TZRData::FromInterface(back.Get())->LoadFromFileImage(saved.data(), static_cast<int64_t>(saved.size()));
  difference = zrdata_test::TreeDifference(*d, *back);
  if (!difference.empty()) Fail("the saved file loads to another tree at", difference);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  if (ASize > (1u << 24)) return 0;
  RunWithSmallStack([&] { Check(AData, ASize); });
  return 0;
}
