// Long fields of a recording through the whole road: each text, array and list a sample brings (the frame's own
// items and every analytics record's, of the classic and the version-2.0 families) grown until the sample takes
// 1 MiB, played through the built KorvaneVideoCodec.so as a host plays it (decode, render with every detector of
// the family switched on, read-back into the caller's buffer) against the same frames with the field as the
// recording has it. A field grows as fuzz/GrownFields.h grows it: texts with a wide letter, arrays with values
// spread over the picture, lists with copies of their last item placed apart.
//
// The recordings (one second, 25 frames of 1920 x 1080 H.264, ten objects) are made with krv1gen
// --analytics classic and --analytics second when the program starts; the settings file switches on every
// detector of the family with every option. Each field's frame keeps the record it grows in (the first frame's
// record, in every frame), so both sides draw the same record, once grown and once not. Two instances play in
// turns, five frames at a time after five of warm-up, until each side has played the other 20 frames or the
// grown side has spent 2 seconds.
// The ratio of the grown side's time per frame to the other's is printed per field with its process-CPU ratio;
// the program's end prints the table and the fields whose wall ratio is above 3.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/CpuTime.h"
#include "fuzz/GrownFields.h"
#include "tests/codec/CodecRecording.h"

using namespace codectest;

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr int64_t kSampleBound = int64_t(1) << 20;

struct TFamily {
  std::string Name;
  std::string Error;
  ZRPtr<IZRData> Settings;
  std::vector<ZRPtr<IZRData>> Trees; // the samples' trees, unscrambled
};

struct TBench {
  TTempDir Dir;
  std::string KeyText;
  std::string SettingsFile;
  TFamily Families[2];

  TBench() {
    KeyText = PrepareCodecHost(Dir.Path());
    SettingsFile = Dir / "config/Korvane/Codec/KorvaneVideoCodecSettings.zrd";
    std::filesystem::create_directories(std::filesystem::path(SettingsFile).parent_path());
    const char *names[] = {"classic", "second"};
    for (int i = 0; i < 2; ++i) Make(Families[i], names[i]);
  }

  void Make(TFamily &AFamily, const std::string &AName) {
    AFamily.Name = AName;
    const std::string out = Dir / AName, settings = Dir / (AName + "-settings.zrd");
    const std::string command = std::string(KRV1GEN) + " --out " + out +
                                " --cameras 1 --seconds 1 --fps 25 --size 1920x1080 --codec h264 --objects 10 "
                                "--start 2024-05-01T12:00:00Z --site Depot --analytics " +
                                AName + " > /dev/null && " + KRV1GEN + " --detector-states " + settings +
                                " --analytics " + AName + " > /dev/null";
    if (RunCommand(command) != 0) {
      AFamily.Error = "krv1gen failed: " + command;
      return;
    }
    AFamily.Settings = NewZRDataFromFile(settings);
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, (out + "/camera1.avi").c_str(), nullptr, nullptr) != 0) {
      AFamily.Error = "cannot open the recording";
      return;
    }
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
      const std::vector<uint8_t> plain = Unscrambled(std::vector<uint8_t>(packet->data, packet->data + packet->size), KeyText);
      av_packet_unref(packet);
      ZRPtr<IZRData> tree = NewZRData();
      tree->LoadFromBuffer(plain.data(), int32_t(plain.size()));
      AFamily.Trees.push_back(tree);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    if (AFamily.Trees.empty()) AFamily.Error = "an empty recording";
  }
};

TBench &Bench() {
  static TBench bench;
  return bench;
}

// The unit a field lives in: a detector's record under "MotionInfos", else the frame's item at the root.
struct TUnit {
  std::string Name;      // as it is printed: the record's class, or the root item's name
  int32_t RootIndex = 0; // of the first frame's tree
  std::string Detector;  // the item name under "MotionInfos", or empty for a root item
};

TUnit UnitOf(const ZRPtr<IZRData> &ATree, const grownfields::TField &AField) {
  TUnit u;
  u.RootIndex = AField.Path[0];
  const std::string top = ATree->GetName(u.RootIndex);
  u.Name = top;
  if (top == "MotionInfos" && AField.Path.size() > 1) {
    const ZRPtr<IZRData> infos = ATree->GetZRDataAt(u.RootIndex);
    u.Detector = infos->GetName(AField.Path[1]);
    const ZRPtr<IZRData> record = infos->GetZRDataAt(AField.Path[1]);
    u.Name = record->ReadString("Class", u.Detector);
  }
  return u;
}

// The unit of AFrom put into a copy of ATo.
ZRPtr<IZRData> WithUnit(const ZRPtr<IZRData> &ATo, const ZRPtr<IZRData> &AFrom, const TUnit &AUnit) {
  ZRPtr<IZRData> r = ATo->Clone();
  if (!AUnit.Detector.empty()) {
    r->ReadZRData("MotionInfos")->WriteZRData(AUnit.Detector, AFrom->ReadZRData("MotionInfos")->ReadZRData(AUnit.Detector)->Clone());
    return r;
  }
  const std::string name = AFrom->GetName(AUnit.RootIndex);
  switch (AFrom->GetDataType(AUnit.RootIndex)) {
  case dtString:
    r->WriteString(name, AFrom->GetStringAt(AUnit.RootIndex));
    break;
  case dtText:
    r->WriteText(name, AFrom->GetTextAt(AUnit.RootIndex));
    break;
  case dtZRData:
    r->WriteZRData(name, AFrom->GetZRDataAt(AUnit.RootIndex)->Clone());
    break;
  case dtArray:
    if (AFrom->GetArrayDataType(AUnit.RootIndex) == dtInt16)
      r->WriteInt16Array(name, AFrom->GetInt16ArrayAt(AUnit.RootIndex));
    else
      r->WriteInt8Array(name, AFrom->GetInt8ArrayAt(AUnit.RootIndex));
    break;
  default:
    break;
  }
  return r;
}

struct TFieldCase {
  int Family = 0;
  grownfields::TField Field;
  std::string Name;
};

struct TRow {
  std::string Name;
  double With = 0, Without = 0, WithCpu = 0, WithoutCpu = 0; // ms per frame
  int64_t Bytes = 0;
};
std::vector<TRow> gRows;

void BM_LongField(benchmark::State &state, const TFieldCase &ACase) {
  TBench &bench = Bench();
  TFamily &family = bench.Families[ACase.Family];
  if (!family.Error.empty()) {
    state.SkipWithError(family.Error.c_str());
    return;
  }
  family.Settings->SaveToFile(bench.SettingsFile, false);
  const ZRPtr<IZRData> &first = family.Trees[0];
  const TUnit unit = UnitOf(first, ACase.Field);
  // The room the field may take: the largest frame without the unit, plus the grown unit, within 1 MiB.
  int64_t largestOther = 0;
  for (const ZRPtr<IZRData> &tree : family.Trees)
    largestOther = std::max<int64_t>(largestOther, WithUnit(tree, first, unit)->GetStreamSize() - first->GetStreamSize());
  const ZRPtr<IZRData> grown = grownfields::Grown(first, ACase.Field, kSampleBound - 512 - largestOther);
  std::vector<std::vector<uint8_t>> with, without;
  for (const ZRPtr<IZRData> &tree : family.Trees) {
    with.push_back(ScrambledSample(WithUnit(tree, grown, unit), bench.KeyText));
    without.push_back(ScrambledSample(WithUnit(tree, first, unit), bench.KeyText));
  }
  int64_t largest = 0;
  for (const auto &s : with) largest = std::max<int64_t>(largest, int64_t(s.size()));

  TCodecHost host;
  if (!host.Loaded()) {
    state.SkipWithError("the codec did not load");
    return;
  }
  host.SetCreateTrayIconOnLoad(false);
  TDecompressor plain(kWidth, kHeight, kWidth, kHeight), loaded(kWidth, kHeight, kWidth, kHeight);
  if (!plain.Ready() || !loaded.Ready()) {
    state.SkipWithError("the codec did not open a decompressing instance");
    return;
  }
  const size_t n = with.size();
  int failed = 0;
  auto play = [&](TDecompressor &ADecompressor, const std::vector<std::vector<uint8_t>> &ASamples, size_t AFrom,
                  size_t ATo) {
    const benchcpu::TCpuClocks start = benchcpu::TCpuClocks::Now();
    for (size_t i = AFrom; i < ATo; ++i) failed += ADecompressor.Decompress(ASamples[i % n]) != ICERR_OK;
    return start.Since();
  };
  play(plain, without, 0, 5);
  play(loaded, with, 0, 5);
  benchcpu::TCpuClocks a, b;
  size_t frames = 0;
  for (auto _ : state) {
    for (size_t from = 5; from < n && a.Wall < 2; from += 5) {
      b += play(plain, without, from, from + 5);
      a += play(loaded, with, from, from + 5);
      frames += 5;
    }
    state.SetIterationTime(a.Wall);
  }
  if (failed) state.SkipWithError("a sample was not drawn");
  const double perFrame = 1000.0 / double(frames);
  state.counters["ratio"] = b.Wall > 0 ? a.Wall / b.Wall : 0;
  state.counters["ratio_process_cpu"] = b.Process > 0 ? a.Process / b.Process : 0;
  state.counters["with_ms_per_frame"] = a.Wall * perFrame;
  state.counters["without_ms_per_frame"] = b.Wall * perFrame;
  state.counters["sample_KiB"] = double(largest) / 1024;
  gRows.push_back({ACase.Name, a.Wall * perFrame, b.Wall * perFrame, a.Process * perFrame, b.Process * perFrame, largest});
}

void RegisterCases() {
  static std::vector<TFieldCase> cases;
  TBench &bench = Bench();
  for (int f = 0; f < 2; ++f) {
    const TFamily &family = bench.Families[f];
    if (!family.Error.empty()) {
      std::fprintf(stderr, "%s\n", family.Error.c_str());
      continue;
    }
    const ZRPtr<IZRData> &first = family.Trees[0];
    std::map<std::string, int> seen;
    for (const grownfields::TField &field : grownfields::FieldsOf(first)) {
      const TUnit unit = UnitOf(first, field);
      const size_t slash = field.Name.find('/');
      // The path inside the unit: after "MotionInfos/<detector>" or after the root item's name.
      const size_t inside = unit.Detector.empty() ? (slash == std::string::npos ? field.Name.size() : slash)
                                                  : std::min(field.Name.size(), 12 + unit.Detector.size());
      const std::string rest = field.Name.substr(inside);
      if (rest == "/Class") continue;
      const std::string name = family.Name + ": " + unit.Name + rest;
      if (seen[name]++) continue;
      cases.push_back({f, field, name});
    }
  }
  for (const TFieldCase &c : cases)
    benchmark::RegisterBenchmark(("BM_LongField/" + c.Name).c_str(), [&c](benchmark::State &AState) { BM_LongField(AState, c); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

void PrintTable() {
  if (gRows.empty()) return;
  std::printf("\nLong fields, one 1080p frame with the field grown to fill a 1 MiB sample and with it as recorded, ms per "
              "frame: wall / process CPU; %s.\n\n", benchcpu::MachineDescription().c_str());
  std::printf("| Field | Sample | Grown | As recorded | Ratio, wall | Ratio, process CPU |\n|---|---|---|---|---|---|\n");
  std::vector<const TRow *> over;
  for (const TRow &r : gRows) {
    const double ratio = r.Without > 0 ? r.With / r.Without : 0;
    std::printf("| %s | %.0f KiB | %.1f / %.1f | %.1f / %.1f | %.2f | %.2f |\n", r.Name.c_str(), double(r.Bytes) / 1024,
                r.With, r.WithCpu, r.Without, r.WithoutCpu, ratio, r.WithoutCpu > 0 ? r.WithCpu / r.WithoutCpu : 0);
    if (ratio > 3) over.push_back(&r);
  }
  std::printf("\nFields above a wall ratio of 3: %zu\n", over.size());
  for (const TRow *r : over) std::printf("  %s: %.2f\n", r->Name.c_str(), r->With / r->Without);
}

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterCases();
  benchmark::RunSpecifiedBenchmarks();
  PrintTable();
  benchmark::Shutdown();
  return 0;
}
