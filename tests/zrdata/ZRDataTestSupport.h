// Helpers of the structured-data suites: byte vectors written as items, a captured debug log, and streams
// of the two kinds the parser reads (memory it parses in place, and a plain stream it reads through).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/DebugOutput.h"
#include "runtime/data/ZRData.h"
#include "tests/TestSupport.h"
#include "tests/zrdata/ZRDataCompare.h"

namespace zrdata_test {

using test_support::TDebugLog;

inline TBytes B(std::initializer_list<int> AValues) {
  TBytes r;
  for (int v : AValues) r.push_back(static_cast<uint8_t>(v));
  return r;
}

inline TBytes Cat(std::initializer_list<TBytes> AParts) {
  TBytes r;
  for (const auto &p : AParts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

inline TBytes Le32(int32_t AValue) {
  TBytes r(4);
  memcpy(r.data(), &AValue, 4);
  return r;
}

inline TBytes Text(std::string_view AText) { return TBytes(AText.begin(), AText.end()); }

// One item of the stream form: type character, name length, name, payload length, payload.
inline TBytes Item(uint8_t AChar, std::string_view AName, const TBytes &APayload) {
  return Cat({B({AChar, static_cast<int>(AName.size())}), Text(AName), Le32(static_cast<int32_t>(APayload.size())), APayload});
}

// Items followed by the closing zero byte.
inline TBytes Stream(std::initializer_list<TBytes> AItems) {
  TBytes r = Cat(AItems);
  r.push_back(0);
  return r;
}

// A seekable stream that is not one of the memory streams, so the parser reads it through Read and Seek.
class TPlainStream : public TStream {
public:
  explicit TPlainStream(TBytes ABytes) : FBytes(std::move(ABytes)) {}
  int32_t Read(void *ABuffer, int32_t ACount) override {
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(ACount, int64_t(FBytes.size()) - FPos));
    if (n > 0) memcpy(ABuffer, FBytes.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    ++Reads;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const void *ABuffer, int32_t ACount) override {
    const auto *p = static_cast<const uint8_t *>(ABuffer);
    if (FPos + ACount > int64_t(FBytes.size())) FBytes.resize(static_cast<size_t>(FPos + ACount));
    memcpy(FBytes.data() + FPos, p, static_cast<size_t>(ACount));
    FPos += ACount;
    return ACount;
  }
  int64_t Seek(int64_t AOffset, uint16_t AOrigin) override {
    int64_t pos = AOrigin == soFromBeginning ? AOffset : AOrigin == soFromCurrent ? FPos + AOffset : int64_t(FBytes.size()) + AOffset;
    FPos = std::clamp<int64_t>(pos, 0, int64_t(FBytes.size()));
    return FPos;
  }
  const TBytes &Bytes() const { return FBytes; }
  int Reads = 0;

private:
  TBytes FBytes;
  int64_t FPos = 0;
};

// The message of the EZRDataException that AAction raises ("" when it raises none; any other exception
// fails the test).
inline std::string DataError(const std::function<void()> &AAction) {
  try {
    AAction();
  } catch (const EZRDataException &e) {
    return e.Message();
  }
  return {};
}

inline ZRPtr<IZRData> Parse(const TBytes &ABytes) {
  ZRPtr<IZRData> d = NewZRData();
  d->LoadFromBytes(ABytes);
  return d;
}

} // namespace zrdata_test
