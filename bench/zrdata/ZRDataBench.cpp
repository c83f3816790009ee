// Parsing and reading a representative stream sample, against a plain memcpy of the same bytes.
//
// The sample is a frame record as the codec receives one per frame: the frame's header fields, a
// "FramesForDecode" container with one frame of 100 kB, and a "MetaData" container with 20 analytics
// records of 30 items each. Each benchmark reports bytes per second of the sample; at the end the time of
// each is given as a multiple of the memcpy peer's.
//   eager:           parse everything, then read every field of the sample by name
//   packed:          leave "FramesForDecode" packed, then read everything (the frames are parsed on use)
//   packed_skip:     leave "FramesForDecode" packed, read the header and metadata, and forward the frames
//                    container as it is (its stream size), never parsing it
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "runtime/ZRClasses.h"
#include "runtime/data/ZRData.h"

namespace {

const char *const kRecordFields[] = {"Left", "Top", "Right", "Bottom", "Confidence", "State", "Direction", "Speed",
                                     "Zone", "Colour", "Counter", "Track", "Age", "Flags", "Level", "Width", "Height",
                                     "Area", "Score", "Lane", "Heading", "Distance", "Priority", "Label", "Group"};

TBytes MakeSample() {
  ZRPtr<IZRData> d = NewZRData();
  d->WriteUTCTime("ImageTime", 13300000000000);
  d->WriteString("SiteName", "North Gate Site");
  d->WriteString("CameraName", "Camera 12 - Entrance");
  d->WriteBoolean("KeyFrame", true);
  d->WriteUTCTime("ReferenceFrameTime", 13299999999960);
  ZRPtr<IZRData> frame = d->WriteZRData("FramesForDecode")->WriteZRData("Frame");
  TBytes block(100 * 1024);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 31 + 7);
  frame->WriteRawData("FrameData", block);
  frame->WriteInteger("Format", 7);
  frame->WriteInteger("Width", 1920);
  frame->WriteInteger("Height", 1080);
  ZRPtr<IZRData> meta = d->WriteZRData("MetaData");
  for (int r = 0; r < 20; ++r) {
    ZRPtr<IZRData> record = meta->AddZRData();
    record->WriteString("Class", "AlarmDetectorTripwirev20");
    record->WriteGUID("Id", TGUID::Parse("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
    record->WriteUTCTime("Time", 13300000000000 + r);
    record->WriteInt16Array("Points", TInt16Array{10, 20, 30, 40, 50, 60, 70, 80});
    record->WriteBoolean("Alarm", r % 2 == 0);
    for (int f = 0; f < 25; ++f) {
      if (f % 5 == 4) record->WriteDouble(kRecordFields[f], f * 0.5);
      else record->WriteInteger(kRecordFields[f], r * 100 + f);
    }
  }
  return d->SaveToBytes();
}

const TBytes &Sample() {
  static const TBytes sample = MakeSample();
  return sample;
}

// Reads every field a consumer of the header and the metadata reads.
int64_t ReadHeaderAndMetaData(IZRData &AData) {
  int64_t sum = AData.ReadUTCTime("ImageTime", 0) + AData.ReadUTCTime("ReferenceFrameTime", 0);
  sum += static_cast<int64_t>(AData.ReadString("SiteName", "").size() + AData.ReadString("CameraName", "").size());
  sum += AData.ReadBoolean("KeyFrame", false);
  ZRPtr<IZRData> meta = AData.ReadZRData("MetaData");
  const int32_t records = meta->GetCount();
  for (int32_t r = 0; r < records; ++r) {
    ZRPtr<IZRData> record = meta->ReadZRData(r);
    sum += static_cast<int64_t>(record->ReadString("Class", "").size());
    sum += record->ReadGUID("Id").D1 + record->ReadUTCTime("Time", 0) + record->ReadBoolean("Alarm", false);
    sum += record->ReadInt16Array("Points", {}).Length();
    for (int f = 0; f < 25; ++f) {
      if (f % 5 == 4) sum += static_cast<int64_t>(record->ReadDouble(kRecordFields[f], 0));
      else sum += record->ReadInteger(kRecordFields[f], 0);
    }
  }
  return sum;
}

int64_t ReadFrames(IZRData &AData) {
  ZRPtr<IZRData> frame = AData.ReadZRData("FramesForDecode")->ReadZRData("Frame");
  ZRPtr<IZRMem> block = frame->ReadZRMem("FrameData");
  return block->GetSize() + static_cast<const uint8_t *>(block->GetMemory())[4096] + frame->ReadInteger("Width", 0) +
         frame->ReadInteger("Height", 0) + frame->ReadInteger("Format", 0);
}

ZRPtr<IZRData> Load(bool APacked) {
  TBytes &bytes = const_cast<TBytes &>(Sample());
  TZRStaticBufferStream stream(bytes.data(), static_cast<int32_t>(bytes.size()));
  if (!APacked) return CreateZRDataFromStream(stream);
  return CreateZRDataFromStream(stream, nullptr, true, {"FramesForDecode"});
}

void SetBytes(benchmark::State &AState) {
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(Sample().size()));
  AState.counters["sample_bytes"] = static_cast<double>(Sample().size());
}

void BM_Memcpy(benchmark::State &AState) {
  const TBytes &sample = Sample();
  TBytes copy(sample.size());
  for (auto _ : AState) {
    memcpy(copy.data(), sample.data(), sample.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  SetBytes(AState);
}
BENCHMARK(BM_Memcpy);

void BM_ParseEager(benchmark::State &AState) {
  for (auto _ : AState) {
    ZRPtr<IZRData> d = Load(false);
    benchmark::DoNotOptimize(ReadHeaderAndMetaData(*d) + ReadFrames(*d));
  }
  SetBytes(AState);
}
BENCHMARK(BM_ParseEager);

void BM_ParsePacked(benchmark::State &AState) {
  for (auto _ : AState) {
    ZRPtr<IZRData> d = Load(true);
    benchmark::DoNotOptimize(ReadHeaderAndMetaData(*d) + ReadFrames(*d));
  }
  SetBytes(AState);
}
BENCHMARK(BM_ParsePacked);

void BM_ParsePackedSkipFrames(benchmark::State &AState) {
  for (auto _ : AState) {
    ZRPtr<IZRData> d = Load(true);
    benchmark::DoNotOptimize(ReadHeaderAndMetaData(*d) + d->GetValueByName("FramesForDecode")->FZRData->GetStreamSize());
  }
  SetBytes(AState);
}
BENCHMARK(BM_ParsePackedSkipFrames);

class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &ARuns) override {
    benchmark::ConsoleReporter::ReportRuns(ARuns);
    for (const Run &r : ARuns)
      if (r.run_type == Run::RT_Iteration) Times[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  std::map<std::string, double> Times;
};

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto peer = reporter.Times.find("BM_Memcpy");
  if (peer != reporter.Times.end() && peer->second > 0) {
    std::printf("\nSample of %zu bytes; time as a multiple of memcpy of the same bytes:\n", Sample().size());
    for (const char *name : {"BM_ParseEager", "BM_ParsePacked", "BM_ParsePackedSkipFrames"}) {
      const auto t = reporter.Times.find(name);
      if (t != reporter.Times.end()) std::printf("  %-28s %8.2f\n", name, t->second / peer->second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
