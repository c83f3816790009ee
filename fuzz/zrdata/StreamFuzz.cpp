// The stream form of a structured-data tree is every stream sample of the video stream: outside input.
//
// For any input: only EZRDataException escapes, with one of the fixed messages, and a failed load leaves
// the container empty. After a successful load: the input's consumed part ends with the zero byte and the
// measurer agrees on its size; saving reaches a fixed point after one round (only the leading streams of
// raw data and argument-array entries are normalised); a re-parse gives an equal tree; GetStreamSize is
// the saved length. Packed loads agree with the eager one: the whole container packed saves the input
// byte for byte, nested containers left packed save as they came, and unpacking everything gives the
// eager tree; where the eager load fails, the packed load or the walk that unpacks it fails too.
#include <cstdint>
#include <cstring>

#include "fuzz/zrdata/ZRDataFuzzSupport.h"
#include "runtime/ZRClasses.h"
#include "tests/zrdata/ZRDataCompare.h"

using namespace zrdata_fuzz;

namespace {

// Unpacks every nested container by walking the whole tree.
void WalkAll(IZRData &AData) {
  for (int32_t i = 0; i < AData.GetCount(); ++i)
    if (AData.GetDataType(i) == dtZRData) WalkAll(*AData.GetValue(i)->FZRData);
}

void Check(const uint8_t *AData, size_t ASize) {
  void *bytes = const_cast<uint8_t *>(AData);
  const int32_t size = static_cast<int32_t>(ASize);

  ZRPtr<IZRData> eager = NewZRData();
  TZRStaticBufferStream stream(bytes, size);
  bool ok = false;
  int64_t consumed = 0;
  try {
    eager->LoadFromStream(stream);
    ok = true;
    consumed = stream.GetPosition();
  } catch (const EZRDataException &e) {
    CheckLoadMessage(e);
    if (eager->GetCount() != 0 || eager->GetStreamSize() != 1) Fail("a failed load left items");
  }

  TBytes saved;
  if (ok) {
    if (consumed < 1 || AData[consumed - 1] != 0) Fail("the load did not end at a zero byte");
    TZRStaticBufferStream measure(bytes, size);
    if (TZRData::TestLoadFromStreamAndGetSize(measure) != consumed) Fail("the measurer disagrees");
    saved = eager->SaveToBytes();
    if (eager->GetStreamSize() != static_cast<int32_t>(saved.size())) Fail("GetStreamSize is not the saved length");
    ZRPtr<IZRData> again = NewZRData();
    again->LoadFromBytes(saved);
    const std::string difference = zrdata_test::TreeDifference(*eager, *again);
    if (!difference.empty()) Fail("the re-parsed tree differs at", difference);
    if (again->SaveToBytes() != saved) Fail("saving reached no fixed point");
  }
  const TBytes input(AData, AData + consumed);
  const bool canonical = ok && saved == input;

  const TZRDataLoadFromStreamPackedFilter filters[] = {{}, {"?"}, {"?", "?"}};
  for (const auto &filter : filters) {
    ZRPtr<IZRData> packed = NewZRData();
    TZRStaticBufferStream packedStream(bytes, size);
    bool packedOk = false;
    try {
      packed->LoadFromStream(packedStream, true, filter, 0);
      packedOk = true;
    } catch (const EZRDataException &e) {
      CheckLoadMessage(e);
      if (packed->GetCount() != 0 || packed->GetStreamSize() != 1) Fail("a failed packed load left items");
    }
    if (ok) {
      if (!packedOk) Fail("the packed load failed where the eager one succeeded");
      if (packedStream.GetPosition() != consumed) Fail("the packed load consumed another size");
      const TBytes packedSaved = packed->SaveToBytes();
      if ((filter.empty() || canonical) && packedSaved != input) Fail("a packed load did not save the input back");
      const std::string difference = zrdata_test::TreeDifference(*packed, *eager);
      if (!difference.empty()) Fail("the unpacked tree differs at", difference);
    } else if (packedOk) {
      bool threw = false;
      try {
        WalkAll(*packed);
      } catch (const EZRDataException &e) {
        CheckLoadMessage(e);
        threw = true;
      }
      if (!threw) Fail("the packed tree unpacked where the eager load failed");
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  if (ASize > (1u << 24)) return 0;
  RunWithSmallStack([&] { Check(AData, ASize); });
  return 0;
}
