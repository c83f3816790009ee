// Writes a KRV1 AVI file of two samples scrambled with a given key: an empty one (one time item, 15 bytes)
// and a full one. Usage: avi_of_samples FILE KEYTEXT
#include <cstdio>

#include "tests/codec/CodecTestUtil.h"
#include "tools/krv1gen/AviWriter.h"

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  ZRPtr<IZRData> empty = NewZRData();
  empty->AddUTCTime(13359038400000);
  const auto a = codectest::ScrambledSample(empty, argv[2]);
  const auto b = codectest::ScrambledSample(codectest::SampleTree(13359038400100, "S", "C", true), argv[2]);
  TAviWriter avi(argv[1], mmioFOURCC('K', 'R', 'V', '1'), 64, 48, 10, 32);
  avi.AddSample(a.data(), static_cast<uint32_t>(a.size()), aviTWOCC('z', 'r'), AVIIF_KEYFRAME);
  avi.AddSample(b.data(), static_cast<uint32_t>(b.size()), aviTWOCC('z', 'r'), AVIIF_KEYFRAME);
  avi.Close();
  return a.size() == 15 ? 0 : 1;
}
