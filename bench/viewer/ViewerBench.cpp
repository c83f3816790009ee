// What a user sees when KorvaneViewer plays an export with analytics on a private X server, at 1x, on the
// cores the caller's affinity gives (run it under taskset to choose them). Cases: four cameras of 1280 x 720
// and of 1920 x 1080 with the tracker, 10 and 50 tracked objects each; two cameras of 640 x 360 carrying the
// records of every version-2.0 analytics class (krv1gen --analytics second), every such detector switched on.
//
// The viewer runs with its debug output on, which writes a playback line every 500 ms tick of its timer: the
// tick's time and, per camera, its place and what its road of pictures counted (pictures its sink handed
// over, those that reached the screen, late frames only decoded, pictures the sink dropped). Once every camera plays, the window starts at one tick and ends at the first tick a window's
// length later. Counters of the window:
// - frames shown per camera (pictures painted on the screen): the fewest and the mean, and the frames due in
//   the window (25 a second); speed = shown / due (1 is every frame);
// - late (decoded only, not drawn) and dropped frames (by the sink, or taken but never painted);
// - the viewer's and the X server's CPU time as shares of one core;
// - CPU seconds per second of video played (the cameras' mean advance), of the whole viewer and of its busiest
//   thread, with the three busiest threads by name (/proc per-thread times, read every 100 ms): unlike the
//   frames shown, these change little when other work loads the machine; the process figure is the cores the
//   viewer needs for the frames it drew, the busiest thread's the share of one core that thread needs; both
//   divided by the share of frames shown bound what showing every frame would take from above (a frame not
//   shown is only decoded, which costs less than decoding and drawing it);
// - pace: how fast the cameras' places moved against the clock (1 is 1x);
// - position spread: the largest difference of the cameras' places at the window's end;
// - the longest gap between two ticks (the time label is updated at every tick).
// The per-camera counts are in the label.
//
// The first case (720p, 10 objects) also measures CPU time against two peers on the same recording, each side
// one group of processes started together:
// - four gst-launch-1.0 pipelines "filesrc ! avidemux ! krv1dec ! fakesink sync=true", krv1dec coming from
//   the built plugin file and sized from the file's stream format (width, height, bit count) as the viewer's
//   players size it;
// - four "ffmpeg -re" decoding the H.264 frames the samples carry: every sample is unscrambled with the
//   stream key, the payload after its 16-byte frame header goes into an elementary stream, and ffmpeg puts that
//   into an mp4 by stream copy, so the peer decodes the very bitstream the codec decodes (one decoding thread,
//   as the codec's decoder; the pictures are thrown away).
// A peer's CPU time (user + system of all its threads and of the children it waited for, from /proc/PID/stat)
// is read after a warm-up and after the window; its pace comes from the offsets of its descriptors on its
// files (/proc/PID/fdinfo). The ratios of CPU time per second of video played are given beside the plain
// ones. A process that ends during the window, or plays without the codec loaded, is an error.
//
//   viewer_bench [--seconds=N] [--perf=DIR] [benchmark flags]
//     --seconds=N   the window in seconds (default 20)
//     --perf=DIR    also records the viewer over each case's window with "perf record" (call graphs), into
//                   DIR/CASE.perf.data, for "perf report -i DIR/CASE.perf.data --sort pid,sym" (by thread)
//
// At its end the program prints the cases as a Markdown table, with the machine and its load average at
// each case's start and end.
//
// A second benchmark (BM_StartToFirstPictures1080p, below) measures the start-up: the time from starting the
// viewer on a 1080p export of one camera, and of four, to their first pictures on the screen, with its steps.
//
// Needs Xvfb, gst-launch-1.0 and ffmpeg on the PATH. Everything is made in a temporary folder: keys
// (zrdtool keygen), drivers file, branding file, settings, and the recordings (krv1gen, 25 frames a second).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "bench/AffinityCores.h"
#include "bench/CpuTime.h"
#include "runtime/ZRKeys.h"
#include "runtime/data/ZRData.h"
#include "tests/XvfbServer.h"
#include "tests/codec/CodecTestUtil.h"

namespace fs = std::filesystem;
using namespace codectest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFps = 25;
// Seconds of play before the peers' window (start-up) and after it (the peers then run to their end and must
// exit cleanly). The viewer's window starts once every camera plays, at most kViewerStartSeconds after its
// start; the recording lasts that much longer than the window.
constexpr int kWarmUpSeconds = 5, kTailSeconds = 5, kViewerStartSeconds = 40;
constexpr int kFrameHeaderSize = 16;

int gWindowSeconds = 20;
std::string gPerfFolder; // --perf: where the profiles go ("": none)

// One case: the cameras, their size, the tracked objects each, the analytics generation whose every detector
// the recording carries and the settings switch on ("": the tracker alone), and whether the peers run too.
struct TViewerCase {
  int Cameras, Width, Height, Objects;
  std::string Analytics;
  bool WithPeers;
  std::string Key() const {
    return std::to_string(Cameras) + "x" + std::to_string(Width) + "x" + std::to_string(Height) + "-" +
           std::to_string(Objects) + (Analytics.empty() ? "" : "-" + Analytics);
  }
  std::string Title() const {
    return std::to_string(Cameras) + " x " + std::to_string(Height) + "p25, " +
           (Analytics.empty() ? std::to_string(Objects) + " objects" : "every " + Analytics + "-generation detector");
  }
};

// ---- Processes --------------------------------------------------------------------------------------------------

// The environment of this program with AOverrides ("NAME=value") put over it.
std::vector<std::string> Environment(const std::vector<std::string> &AOverrides) {
  std::map<std::string, std::string> vars;
  for (char **e = environ; *e; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry;
  }
  for (const std::string &o : AOverrides) vars[o.substr(0, o.find('='))] = o;
  std::vector<std::string> out;
  for (auto &[name, entry] : vars) out.push_back(entry);
  return out;
}

// Starts AArgs[0] (looked up on the PATH) with no shell, standard input from /dev/null and its output into
// ALog. Answers the process id, or -1.
pid_t Spawn(std::vector<std::string> AArgs, const std::vector<std::string> &AEnvOverrides, const std::string &ALog) {
  std::vector<std::string> env = Environment(AEnvOverrides);
  std::vector<char *> argv, envp;
  for (std::string &a : AArgs) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, ALog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits up to ASeconds for APid; a process still running then is killed. Answers the exit status, 128 + the
// signal for a killed one, -1 when it had to be killed here.
int WaitFor(pid_t APid, double ASeconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(ASeconds);
  int status = 0;
  while (true) {
    const pid_t r = waitpid(APid, &status, WNOHANG);
    if (r == APid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return -1;
    if (Clock::now() >= deadline) {
      kill(APid, SIGKILL);
      waitpid(APid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Runs a command to its end (at most ASeconds); true when it exited with 0.
bool Run(const std::vector<std::string> &AArgs, const std::vector<std::string> &AEnv, const std::string &ALog,
         double ASeconds = 600) {
  const pid_t pid = Spawn(AArgs, AEnv, ALog);
  return pid > 0 && WaitFor(pid, ASeconds) == 0;
}

// True while APid runs (not yet ended; it is reaped here when it has).
bool Running(pid_t APid, int &AStatus) {
  int status = 0;
  if (waitpid(APid, &status, WNOHANG) != APid) return true;
  AStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

// User + system time of a process's threads and of the children it waited for, in seconds.
bool CpuSeconds(pid_t APid, double &ASeconds) {
  std::ifstream in("/proc/" + std::to_string(APid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // The command name (field 2) is in parentheses and may hold spaces; the state (field 3) follows it.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(line.substr(close + 1));
  std::string skip;
  for (int field = 3; field < 14; ++field) fields >> skip;
  unsigned long long utime = 0, stime = 0;
  long long cutime = 0, cstime = 0;
  if (!(fields >> utime >> stime >> cutime >> cstime)) return false;
  ASeconds = double(utime + stime + cutime + cstime) / double(sysconf(_SC_CLK_TCK));
  return true;
}

// How far a process has read into the files AFiles: the sum over them of the offset of its descriptor on each
// (the largest, should it hold several). The players read their files in order, so this follows the playback.
uint64_t FileProgress(pid_t APid, const std::vector<std::string> &AFiles) {
  const std::string dir = "/proc/" + std::to_string(APid);
  std::map<std::string, uint64_t> positions;
  std::error_code ec;
  for (const fs::directory_entry &fd : fs::directory_iterator(dir + "/fd", ec)) {
    std::error_code linkError;
    const std::string target = fs::read_symlink(fd.path(), linkError).string();
    if (linkError || std::find(AFiles.begin(), AFiles.end(), target) == AFiles.end()) continue;
    std::ifstream info(dir + "/fdinfo/" + fd.path().filename().string());
    std::string name;
    uint64_t value = 0;
    while (info >> name >> value)
      if (name == "pos:") {
        positions[target] = std::max(positions[target], value);
        break;
      }
  }
  uint64_t sum = 0;
  for (auto &[file, position] : positions) sum += position;
  return sum;
}

bool Maps(pid_t APid, const std::string &AName) {
  std::ifstream in("/proc/" + std::to_string(APid) + "/maps");
  std::string line;
  while (std::getline(in, line))
    if (line.find(AName) != std::string::npos) return true;
  return false;
}

// ---- The recording and what each side plays -----------------------------------------------------------------

// What every run of the viewer needs: a copy of it beside its branding, keys, the drivers file, the tracker
// switched on, and the codec's folders, all in a temporary folder.
struct TViewerHost {
  TTempDir Dir;
  std::string Error;
  std::string Viewer;
  // The host's folders and files for a process this program starts ("NAME=value").
  std::vector<std::string> HostEnv;

  std::string Log(const std::string &AName) const { return Dir / ("logs/" + AName + ".log"); }

  // AAnalytics: the analytics generation whose every detector the settings switch on beside the tracker.
  explicit TViewerHost(const std::string &AAnalytics = "") {
    fs::create_directories(Dir / "logs");
    Error = MakeHost(AAnalytics);
  }

  static std::string ReadText(const std::string &APath) {
    std::ifstream in(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Keys, drivers file, branding beside a copy of the viewer, the detectors switched on, the codec's folders.
  std::string MakeHost(const std::string &AAnalytics) {
    const std::string keys = Dir / "keys";
    if (!Run({ZRDTOOL, "keygen", keys}, {}, Log("keygen"))) return "zrdtool keygen failed";
    const std::string drivers = Dir / "drivers32";
    WriteFile(drivers, std::string("vidc.KRV1=") + CODEC_LIBRARY + "\nKorvaneVideoCodec.so=" + CODEC_LIBRARY + "\n");
    const std::string branding = Dir / "branding.json";
    WriteFile(branding,
              R"([{"name":"Texts","type":"ZRData","value":[{"name":"CompanyName","type":"Text","value":"Korvane"}]}])"
              "\n");
    fs::create_directories(Dir / "bin/Data");
    if (!Run({ZRDTOOL, "build", "--encrypted", "--key", keys, branding, Dir / "bin/Data/ClientData.zre"}, {},
             Log("branding")))
      return "zrdtool could not write the branding file";
    Viewer = Dir / "bin/KorvaneViewer";
    std::error_code ec;
    fs::copy_file(VIEWER, Viewer, fs::copy_options::overwrite_existing, ec);
    if (ec) return "cannot copy the viewer: " + ec.message();
    fs::permissions(Viewer, fs::perms::owner_all, fs::perm_options::add, ec);
    std::vector<std::string> settings = {KRV1GEN, "--detector-states",
                                         Dir / "config/Korvane/Codec/KorvaneVideoCodecSettings.zrd"};
    if (!AAnalytics.empty()) settings.insert(settings.end(), {"--analytics", AAnalytics});
    if (!Run(settings, {}, Log("settings")))
      return "krv1gen did not write the detector-state file";
    fs::create_directories(Dir / "system");
    HostEnv = {"KORVANE_KEY_DIR=" + keys, "KORVANE_VFW_DRIVERS=" + drivers, "KORVANE_SYSTEM_DIR=" + (Dir / "system"),
               "XDG_CONFIG_HOME=" + (Dir / "config"), "KORVANE_AUDIO_SINK=fakesink"};
    Activate();
    return "";
  }

  // Points the environment the programs inherit at this host's folder.
  void Activate() const {
    for (const std::string &v : HostEnv) {
      const size_t eq = v.find('=');
      setenv(v.substr(0, eq).c_str(), v.c_str() + eq + 1, 1);
    }
  }
};

struct TBenchSetup : TViewerHost {
  TViewerCase Case;
  std::string Zrv;
  std::vector<std::string> Avis, Mp4s;
  int32_t Width = 0, Height = 0, BitCount = 0;
  int Seconds = 0; // of the recording
  std::vector<std::string> GstEnv; // the plugin folder and a registry of this run

  explicit TBenchSetup(const TViewerCase &ACase) : TViewerHost(ACase.Analytics), Case(ACase) {
    Seconds = std::max(kWarmUpSeconds, kViewerStartSeconds) + gWindowSeconds + kTailSeconds;
    if (!Error.empty()) return;
    if (!(Error = MakeRecording()).empty()) return;
    if (Case.WithPeers)
      for (size_t i = 0; i < Avis.size() && Error.empty(); ++i) Error = MakePeerFile(i);
    if (!Error.empty()) return;
    // Build the registries before anything is timed: the peers' one, with the plugin file, and the one the
    // viewer uses (the user's), so that neither side scans plugins at its start.
    GstEnv = {"GST_PLUGIN_PATH=" GST_PLUGIN_FOLDER, "GST_REGISTRY=" + (Dir / "registry.bin")};
    std::string inspect;
    if (!Run({"gst-inspect-1.0", "krv1dec"}, GstEnv, Log("gst-inspect")) ||
        (inspect = ReadText(Log("gst-inspect"))).find(GST_PLUGIN_FOLDER) == std::string::npos)
      Error = "gst-inspect-1.0 does not find krv1dec in " GST_PLUGIN_FOLDER " (see " + Log("gst-inspect") + ")";
    else if (!Run({"gst-inspect-1.0", "playbin"}, {}, Log("gst-inspect-playbin")))
      Error = "gst-inspect-1.0 does not find playbin";
  }

  std::string MakeRecording() {
    const std::string log = Log("krv1gen");
    std::vector<std::string> command = {
        KRV1GEN, "--out", Dir / "recording", "--cameras", std::to_string(Case.Cameras), "--seconds",
        std::to_string(Seconds), "--fps", std::to_string(kFps), "--size",
        std::to_string(Case.Width) + "x" + std::to_string(Case.Height), "--codec", "h264", "--objects",
        std::to_string(Case.Objects), "--start", "2024-05-01T12:00:00Z", "--site", "Depot"};
    if (!Case.Analytics.empty()) command.insert(command.end(), {"--analytics", Case.Analytics});
    if (!Run(command, {}, log, 1800)) return "krv1gen failed (see " + log + ")";
    std::istringstream files(ReadText(log));
    std::string file;
    while (std::getline(files, file)) {
      if (file.ends_with(".zrv")) Zrv = file;
      if (file.ends_with(".avi")) Avis.push_back(file);
    }
    if (Zrv.empty() || Avis.size() != size_t(Case.Cameras))
      return "krv1gen wrote no " + std::to_string(Case.Cameras) + "-camera export (see " + log + ")";
    return "";
  }

  // Camera AIndex's H.264 frames, taken out of its samples, in an mp4 by stream copy; the stream format of the
  // file is read on the way, as the viewer's players read it.
  std::string MakePeerFile(size_t AIndex) {
    std::string keyText;
    try {
      keyText = LoadStreamKeyText(Dir / "keys/StreamKey.txt");
    } catch (const std::exception &e) {
      return e.what();
    }
    const std::string &avi = Avis[AIndex];
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, avi.c_str(), nullptr, nullptr) != 0) return "cannot open " + avi;
    Width = format->streams[0]->codecpar->width;
    Height = format->streams[0]->codecpar->height;
    BitCount = format->streams[0]->codecpar->bits_per_coded_sample;
    const std::string h264 = Dir / ("camera" + std::to_string(AIndex + 1) + ".h264");
    std::ofstream out(h264, std::ios::binary);
    std::string error;
    int frames = 0;
    AVPacket *packet = av_packet_alloc();
    while (error.empty() && av_read_frame(format, packet) >= 0) {
      const std::vector<uint8_t> plain = Unscrambled(std::vector<uint8_t>(packet->data, packet->data + packet->size),
                                                     keyText);
      av_packet_unref(packet);
      ZRPtr<IZRData> tree = NewZRData();
      try {
        tree->LoadFromBuffer(plain.data(), int32_t(plain.size()));
      } catch (const std::exception &e) {
        error = avi + ": a sample that does not load: " + e.what();
        break;
      }
      const ZRPtr<IZRMem> block = tree->ReadZRMem("Frame");
      if (!block || block->GetSize() <= kFrameHeaderSize) {
        error = avi + ": a sample without a frame";
        break;
      }
      const char *bytes = static_cast<const char *>(block->GetMemory());
      out.write(bytes + kFrameHeaderSize, std::streamsize(block->GetSize() - kFrameHeaderSize));
      ++frames;
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    out.close();
    if (!error.empty()) return error;
    if (frames != Seconds * kFps)
      return avi + " holds " + std::to_string(frames) + " frames, not " + std::to_string(Seconds * kFps);
    const std::string mp4 = Dir / ("camera" + std::to_string(AIndex + 1) + ".mp4");
    if (!Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "h264", "-framerate", std::to_string(kFps),
              "-i", h264, "-c", "copy", mp4},
             {}, Log("mp4-" + std::to_string(AIndex + 1))))
      return "ffmpeg could not put " + h264 + " into an mp4";
    Mp4s.push_back(mp4);
    return "";
  }
};

// The setup of a case, made on first use and kept for the program's run.
TBenchSetup &Setup(const TViewerCase &ACase) {
  static std::map<std::string, std::unique_ptr<TBenchSetup>> setups;
  std::unique_ptr<TBenchSetup> &setup = setups[ACase.Key()];
  if (!setup) setup = std::make_unique<TBenchSetup>(ACase);
  return *setup;
}


// ---- One side of the comparison -------------------------------------------------------------------------------

struct TSide {
  std::string Name;
  std::vector<std::vector<std::string>> Commands;
  std::vector<std::string> Env;
  std::vector<std::string> Files; // the files the side plays, each for the recording's length
  bool RunsToItsEnd = false;      // else stopped after the window
  std::string MustLoad;           // a library each process must have loaded by the window ("": none)
};

struct TSideResult {
  double CpuSeconds = 0;
  // How fast the side went through its files in the window: 1 is real time (1x) for every camera.
  double Speed = 0;
  std::string Error;
};

TSideResult Measure(const TBenchSetup &ASetup, const TSide &ASide) {
  TSideResult result;
  std::vector<pid_t> pids;
  auto log = [&](size_t AIndex) { return ASetup.Log(ASide.Name + "-" + std::to_string(AIndex + 1)); };
  for (size_t i = 0; i < ASide.Commands.size(); ++i) {
    const pid_t pid = Spawn(ASide.Commands[i], ASide.Env, log(i));
    if (pid <= 0) {
      result.Error = ASide.Name + ": cannot start " + ASide.Commands[i][0];
      break;
    }
    pids.push_back(pid);
  }
  const auto started = Clock::now();
  // Reads every process; an ended one is an error, as is one without the library it must play through.
  auto sample = [&](const char *AWhen, double &ACpu, uint64_t &AProgress) {
    ACpu = 0;
    AProgress = 0;
    for (size_t i = 0; i < pids.size() && result.Error.empty(); ++i) {
      const std::string which = ASide.Name + " " + std::to_string(i + 1) + " ";
      int status = 0;
      double cpu = 0;
      if (!Running(pids[i], status)) {
        result.Error = which + "ended (status " + std::to_string(status) + ") " + AWhen + " (see " + log(i) + ")";
        pids[i] = -1;
      } else if (!CpuSeconds(pids[i], cpu)) {
        result.Error = which + "cannot be read in /proc";
      } else if (!ASide.MustLoad.empty() && !Maps(pids[i], ASide.MustLoad)) {
        result.Error = which + "has not loaded " + ASide.MustLoad;
      }
      ACpu += cpu;
      AProgress += FileProgress(pids[i], ASide.Files);
    }
  };
  double cpu0 = 0, cpu1 = 0;
  uint64_t progress0 = 0, progress1 = 0;
  if (result.Error.empty()) {
    std::this_thread::sleep_until(started + std::chrono::seconds(kWarmUpSeconds));
    sample("during the warm-up", cpu0, progress0);
  }
  if (result.Error.empty()) {
    std::this_thread::sleep_until(started + std::chrono::seconds(kWarmUpSeconds + gWindowSeconds));
    sample("during the window", cpu1, progress1);
  }
  for (size_t i = 0; i < pids.size(); ++i) {
    if (pids[i] <= 0) continue;
    if (ASide.RunsToItsEnd && result.Error.empty()) {
      // A peer that keeps up ends after the tail; one that fell behind is stopped after a while (its speed
      // tells), but one that ends by itself must end cleanly.
      const int status = WaitFor(pids[i], 2 * kTailSeconds + 30);
      if (status > 0)
        result.Error = ASide.Name + " " + std::to_string(i + 1) + " did not end cleanly (status " +
                       std::to_string(status) + ", see " + log(i) + ")";
    } else {
      kill(pids[i], SIGTERM);
      WaitFor(pids[i], 10);
    }
  }
  result.CpuSeconds = cpu1 - cpu0;
  uint64_t fileBytes = 0;
  for (const std::string &f : ASide.Files) fileBytes += fs::file_size(f);
  const double realTime = double(fileBytes) * gWindowSeconds / ASetup.Seconds;
  result.Speed = realTime > 0 ? double(progress1 - progress0) / realTime : 0;
  if (result.Error.empty() && progress1 <= progress0)
    result.Error = ASide.Name + " read nothing of its files in the window";
  return result;
}

// ---- The viewer ---------------------------------------------------------------------------------------------

// One playback line of the viewer's debug output: the tick's time and every camera's counts.
struct TPlaybackLine {
  int64_t Time = -1; // ms of the monotonic clock
  struct TCamera {
    int64_t Pos = 0, Shown = 0, Pulled = 0, Late = 0, Dropped = 0;
  };
  std::vector<TCamera> Cameras;
};

// The value after "AKey=" in AText from AFrom on; -1 when missing.
int64_t FieldValue(const std::string &AText, const std::string &AKey, size_t AFrom = 0) {
  const size_t at = AText.find(" " + AKey + "=", AFrom);
  return at == std::string::npos ? -1 : std::strtoll(AText.c_str() + at + AKey.size() + 2, nullptr, 10);
}

// The playback lines the log holds so far, in order.
std::vector<TPlaybackLine> PlaybackLines(const std::string &ALog) {
  std::vector<TPlaybackLine> lines;
  std::ifstream in(ALog);
  std::string text;
  const std::string marker = "KorvaneViewer: playback";
  while (std::getline(in, text)) {
    const size_t at = text.find(marker);
    if (at == std::string::npos) continue;
    TPlaybackLine line;
    line.Time = FieldValue(text, "t", at);
    for (size_t bar = text.find(" | ", at); bar != std::string::npos; bar = text.find(" | ", bar + 3)) {
      const std::string part = text.substr(bar, text.find(" | ", bar + 3) - bar);
      line.Cameras.push_back({FieldValue(part, "pos"), FieldValue(part, "shown"), FieldValue(part, "pulled"),
                              FieldValue(part, "late"), FieldValue(part, "dropped")});
    }
    if (line.Time >= 0) lines.push_back(std::move(line));
  }
  return lines;
}

struct TViewerResult {
  std::string Error;
  TPlaybackLine First, Last;
  double ViewerCpu = 0, XServerCpu = 0; // seconds in the window
  std::vector<benchcpu::TThreadShare> Threads; // the viewer's, busiest first, seconds in the window
  double EndedBetweenSamples = 0;              // the viewer's seconds no thread accounts for
  int64_t MaxTickGap = 0;                      // ms
  double LoadBefore = -1, LoadAfter = -1;      // the machine's load average when the viewer starts and ends
};

// The names the viewer's threads gave themselves in its debug output ("...; {TID}; NAME; text"), by thread id:
// the library's threads keep the process's name for the kernel. A thread's last name counts.
std::map<pid_t, std::string> DebugThreadNames(const std::string &ALog) {
  std::map<pid_t, std::string> names;
  std::ifstream in(ALog);
  std::string line;
  while (std::getline(in, line)) {
    const size_t open = line.find("; {"), close = line.find("}; ", open + 3);
    if (open == std::string::npos || close == std::string::npos) continue;
    const size_t end = line.find("; ", close + 3);
    const std::string id = line.substr(open + 3, close - open - 3);
    const std::string name = line.substr(close + 3, end == std::string::npos ? std::string::npos : end - close - 3);
    // A thread without a name writes its id.
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos || name.empty() || name == id) continue;
    names[pid_t(std::stol(id))] = name;
  }
  return names;
}

// The viewer's threads named for the table: the kernel's name, and for a thread that kept the process's name
// the one it writes in the debug output; the main thread is the GUI thread.
void NameThreads(pid_t AViewer, const std::string &ALog, std::vector<benchcpu::TThreadShare> &AThreads) {
  const std::map<pid_t, std::string> debugNames = DebugThreadNames(ALog);
  std::string processName;
  for (const benchcpu::TThreadShare &t : AThreads)
    if (t.Tid == AViewer) processName = t.Name;
  for (benchcpu::TThreadShare &t : AThreads) {
    if (t.Name != processName) continue;
    const auto named = debugNames.find(t.Tid);
    t.Name = t.Tid == AViewer ? "GUI" : named != debugNames.end() ? named->second : "unnamed";
  }
}

// "perf record" on APid for ASeconds, with call graphs taken from the stack, into AFile. It ends by itself
// (stopped by a signal it may end before its file is whole). perf may run on every core, so that its own work
// does not take the cores the viewer is measured on.
pid_t StartProfile(pid_t APid, int ASeconds, const std::string &AFile, const std::string &ALog) {
  const pid_t perf = Spawn({"perf", "record", "-q", "-F", "199", "--call-graph", "dwarf,16384", "-p",
                            std::to_string(APid), "-o", AFile, "--", "sleep", std::to_string(ASeconds)},
                           {}, ALog);
  cpu_set_t all;
  CPU_ZERO(&all);
  for (long cpu = 0; cpu < sysconf(_SC_NPROCESSORS_ONLN) && cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &all);
  if (perf > 0) sched_setaffinity(perf, sizeof all, &all);
  return perf;
}

// Plays the export in the viewer on a private X server and reads its window.
TViewerResult MeasureViewer(const TBenchSetup &ASetup) {
  TViewerResult result;
  result.LoadBefore = benchcpu::LoadAverage();
  xvfb::TXvfbServer xvfb(1920, 1080);
  if (!xvfb.Started()) {
    result.Error = "Xvfb did not start";
    return result;
  }
  const std::string log = ASetup.Log("viewer-" + ASetup.Case.Key());
  const pid_t viewer = Spawn({ASetup.Viewer, ASetup.Zrv},
                             {"DISPLAY=" + xvfb.Display(), "QT_QPA_PLATFORM=xcb", "KORVANE_DEBUG=1"}, log);
  if (viewer <= 0) {
    result.Error = "cannot start the viewer";
    return result;
  }
  const size_t cameras = size_t(ASetup.Case.Cameras);
  benchcpu::TThreadCpuWindow threads(viewer);
  bool inWindow = false;
  auto playing = [&](const TPlaybackLine &L) {
    return L.Cameras.size() == cameras &&
           std::all_of(L.Cameras.begin(), L.Cameras.end(), [](const auto &C) { return C.Pos >= 1000; });
  };
  // Polls the log (every 100 ms, up to ADeadline seconds) for the first line that satisfies AWanted.
  auto waitFor = [&](double ADeadline, const std::function<bool(const TPlaybackLine &)> &AWanted,
                     TPlaybackLine &AFound) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(ADeadline);
    int status = 0;
    while (Clock::now() < deadline) {
      if (!Running(viewer, status)) {
        result.Error = "the viewer ended (status " + std::to_string(status) + ", see " + log + ")";
        return false;
      }
      for (const TPlaybackLine &l : PlaybackLines(log))
        if (AWanted(l)) {
          AFound = l;
          return true;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (inWindow) threads.Sample();
    }
    result.Error = "the viewer's playback lines did not come (see " + log + ")";
    return false;
  };
  double x0 = 0, x1 = 0;
  pid_t profiler = -1;
  const std::string profile = gPerfFolder + "/" + ASetup.Case.Key() + ".perf.data";
  if (waitFor(kViewerStartSeconds, playing, result.First)) {
    if (!gPerfFolder.empty()) profiler = StartProfile(viewer, gWindowSeconds, profile, profile + ".log");
    inWindow = threads.Start();
    if (!inWindow) result.Error = "the viewer's threads cannot be read in /proc";
    CpuSeconds(xvfb.Pid(), x0);
    const int64_t end = result.First.Time + int64_t(gWindowSeconds) * 1000;
    if (inWindow &&
        waitFor(gWindowSeconds + 30, [&](const TPlaybackLine &L) { return L.Time >= end; }, result.Last)) {
      if (!threads.Stop()) result.Error = "the viewer's CPU time cannot be read in /proc";
      CpuSeconds(xvfb.Pid(), x1);
      int64_t previous = result.First.Time;
      for (const TPlaybackLine &l : PlaybackLines(log))
        if (l.Time > result.First.Time && l.Time <= result.Last.Time) {
          result.MaxTickGap = std::max(result.MaxTickGap, l.Time - previous);
          previous = l.Time;
        }
      if (result.Last.Cameras.size() != cameras) result.Error = "a camera went missing in the window";
    }
  }
  if (profiler > 0) {
    if (WaitFor(profiler, 300) != 0) {
      if (result.Error.empty()) result.Error = "perf record failed (see " + profile + ".log)";
    } else {
      std::fprintf(stderr, "viewer_bench: profile of %s in %s\n", ASetup.Case.Key().c_str(), profile.c_str());
    }
  }
  kill(viewer, SIGTERM);
  WaitFor(viewer, 10);
  result.LoadAfter = benchcpu::LoadAverage();
  // The CPU time read at the window's ends, not at the ticks': the ticks are at most 500 ms off.
  result.ViewerCpu = threads.ProcessSeconds();
  result.Threads = threads.Threads();
  NameThreads(viewer, log, result.Threads);
  result.EndedBetweenSamples = threads.EndedBetweenSamples();
  result.XServerCpu = x1 - x0;
  return result;
}

// One case's line of the table printed at the end.
struct TSummaryRow {
  std::string Case;
  int Cores = 0;
  double LoadBefore = 0, LoadAfter = 0;
  double ShownShare = 0;                // mean over the cameras, of the frames due
  int64_t ShownMin = 0, ShownMax = 0, Due = 0;
  double CpuPerVideoSecond = 0;         // the whole viewer
  std::string BusiestThread;
  double BusiestPerVideoSecond = 0;
  std::string TopThreads;               // the three busiest, "name s/s"
  double XServerPerVideoSecond = 0;
};
std::vector<TSummaryRow> gSummary;

std::string Fixed(double AValue, int ADecimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", ADecimals, AValue);
  return text;
}

void ReportViewer(benchmark::State &AState, const TViewerCase &ACase, const TViewerResult &AResult) {
  const double seconds = double(AResult.Last.Time - AResult.First.Time) / 1000;
  const double due = seconds * kFps;
  double minShown = 1e18, sumShown = 0, pace = 0;
  int64_t pulled = 0, late = 0, dropped = 0, unpainted = 0, minPos = INT64_MAX, maxPos = INT64_MIN;
  int64_t maxShown = 0;
  double advanced = 0; // seconds of video, summed over the cameras
  std::string label = "shown per camera:";
  for (size_t i = 0; i < AResult.Last.Cameras.size(); ++i) {
    const auto &a = AResult.First.Cameras[i], &b = AResult.Last.Cameras[i];
    const double shown = double(b.Shown - a.Shown);
    minShown = std::min(minShown, shown);
    maxShown = std::max(maxShown, b.Shown - a.Shown);
    sumShown += shown;
    advanced += double(b.Pos - a.Pos) / 1000;
    label += " " + std::to_string(int64_t(shown));
    pulled += b.Pulled - a.Pulled;
    late += b.Late - a.Late;
    dropped += b.Dropped - a.Dropped;
    // A picture pulled just before the window's first tick and painted after it counts -1 here.
    unpainted += (b.Pulled - a.Pulled) - (b.Shown - a.Shown);
    pace += seconds > 0 ? double(b.Pos - a.Pos) / 1000 / seconds : 0;
    minPos = std::min(minPos, b.Pos);
    maxPos = std::max(maxPos, b.Pos);
  }
  const double cameras = double(AResult.Last.Cameras.size());
  label += " of " + std::to_string(int64_t(due + 0.5)) + " due";
  // CPU time per second of video: the time the cameras' places moved, their mean.
  const double video = advanced / cameras;
  auto perVideo = [&](double ACpu) { return video > 0 ? ACpu / video : 0; };
  std::string top;
  for (size_t i = 0; i < AResult.Threads.size() && i < 3; ++i)
    top += (i ? ", " : "") + AResult.Threads[i].Name + " " + Fixed(perVideo(AResult.Threads[i].Seconds), 2);
  label += "; CPU s per s of video " + Fixed(perVideo(AResult.ViewerCpu), 2) + ", busiest threads: " + top;
  if (AResult.EndedBetweenSamples >= 0.05)
    label += "; ended threads " + Fixed(perVideo(AResult.EndedBetweenSamples), 2);
  AState.SetLabel(label);
  const benchcpu::TThreadShare busiest = AResult.Threads.empty() ? benchcpu::TThreadShare{} : AResult.Threads[0];
  AState.counters["cpu_per_video_s"] = perVideo(AResult.ViewerCpu);
  AState.counters["busiest_thread_cpu_per_video_s"] = perVideo(busiest.Seconds);
  const double shownShare = due > 0 ? sumShown / cameras / due : 0;
  auto everyFrame = [&](double ACpu) { return shownShare > 0 ? perVideo(ACpu) / shownShare : 0; };
  AState.counters["every_frame_cpu_per_video_s_at_most"] = everyFrame(AResult.ViewerCpu);
  AState.counters["every_frame_busiest_cpu_per_video_s_at_most"] = everyFrame(busiest.Seconds);
  AState.counters["threads"] = double(AResult.Threads.size());
  AState.counters["load_before"] = AResult.LoadBefore;
  AState.counters["load_after"] = AResult.LoadAfter;
  gSummary.push_back({ACase.Title(), AffinityCores(), AResult.LoadBefore, AResult.LoadAfter, shownShare,
                      int64_t(minShown), maxShown, int64_t(due + 0.5),
                      perVideo(AResult.ViewerCpu), busiest.Name, perVideo(busiest.Seconds), top,
                      perVideo(AResult.XServerCpu)});
  AState.counters["cores"] = AffinityCores();
  AState.counters["window_s"] = seconds;
  AState.counters["due_per_camera"] = due;
  AState.counters["shown_min"] = minShown;
  AState.counters["shown_mean"] = sumShown / cameras;
  AState.counters["speed_min"] = due > 0 ? minShown / due : 0;
  AState.counters["speed_mean"] = due > 0 ? sumShown / cameras / due : 0;
  AState.counters["pulled"] = double(pulled);
  AState.counters["late_decoded_only"] = double(late);
  AState.counters["sink_dropped"] = double(dropped);
  AState.counters["never_painted"] = double(unpainted);
  AState.counters["viewer_core_pct"] = seconds > 0 ? 100 * AResult.ViewerCpu / seconds : 0;
  AState.counters["xserver_core_pct"] = seconds > 0 ? 100 * AResult.XServerCpu / seconds : 0;
  AState.counters["pace"] = pace / cameras;
  AState.counters["position_spread_ms"] = double(maxPos - minPos);
  AState.counters["max_tick_gap_ms"] = double(AResult.MaxTickGap);
}

void BM_Playback(benchmark::State &state, TViewerCase ACase) {
  TBenchSetup &setup = Setup(ACase);
  if (!setup.Error.empty()) {
    state.SkipWithError(setup.Error.c_str());
    return;
  }
  setup.Activate();
  const std::string codecName = fs::path(CODEC_LIBRARY).filename().string();
  for (auto _ : state) {
    const TViewerResult viewer = MeasureViewer(setup);
    if (!viewer.Error.empty()) {
      state.SkipWithError(viewer.Error.c_str());
      break;
    }
    state.SetIterationTime(double(viewer.Last.Time - viewer.First.Time) / 1000);
    ReportViewer(state, ACase, viewer);
    if (!ACase.WithPeers) continue;

    // The peers, and the viewer's CPU time against theirs.
    std::vector<std::vector<std::string>> pipelines, decoders;
    for (const std::string &avi : setup.Avis)
      pipelines.push_back({"gst-launch-1.0", "-q", "filesrc", "location=" + avi, "!", "avidemux", "!", "krv1dec",
                           "width=" + std::to_string(setup.Width), "height=" + std::to_string(setup.Height),
                           "bit-count=" + std::to_string(setup.BitCount), "!", "fakesink", "sync=true"});
    for (const std::string &mp4 : setup.Mp4s)
      decoders.push_back({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-threads", "1", "-i",
                          mp4, "-f", "null", "-"});
    // The recordings last longer than a peer's warm-up, window and tail: the peers are stopped after the window.
    const TSideResult gst = Measure(setup, {"gst", pipelines, setup.GstEnv, setup.Avis, false, codecName});
    const TSideResult ffmpeg = Measure(setup, {"ffmpeg", decoders, {}, setup.Mp4s, false, ""});
    for (const TSideResult *r : {&gst, &ffmpeg})
      if (!r->Error.empty()) state.SkipWithError(r->Error.c_str());
    const double window = double(viewer.Last.Time - viewer.First.Time) / 1000;
    // The viewer's CPU time scaled to the peers' window.
    const double viewerCpu = window > 0 ? viewer.ViewerCpu * gWindowSeconds / window : 0;
    state.counters["gst_core_pct"] = 100 * gst.CpuSeconds / gWindowSeconds;
    state.counters["ffmpeg_core_pct"] = 100 * ffmpeg.CpuSeconds / gWindowSeconds;
    state.counters["ratio_gst"] = gst.CpuSeconds > 0 ? viewerCpu / gst.CpuSeconds : 0;
    state.counters["ratio_ffmpeg"] = ffmpeg.CpuSeconds > 0 ? viewerCpu / ffmpeg.CpuSeconds : 0;
    state.counters["gst_speed"] = gst.Speed;
    state.counters["ffmpeg_speed"] = ffmpeg.Speed;
    const double viewerSpeed = state.counters["pace"];
    auto perPlayed = [](double ACpu, double ASpeed) { return ASpeed > 0 ? ACpu / ASpeed : 0; };
    state.counters["ratio_gst_per_played_s"] =
        perPlayed(gst.CpuSeconds, gst.Speed) > 0
            ? perPlayed(viewerCpu, viewerSpeed) / perPlayed(gst.CpuSeconds, gst.Speed)
            : 0;
    state.counters["ratio_ffmpeg_per_played_s"] =
        perPlayed(ffmpeg.CpuSeconds, ffmpeg.Speed) > 0
            ? perPlayed(viewerCpu, viewerSpeed) / perPlayed(ffmpeg.CpuSeconds, ffmpeg.Speed)
            : 0;
  }
}
BENCHMARK_CAPTURE(BM_Playback, four_720p_10_objects, TViewerCase{4, 1280, 720, 10, "", true})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Playback, four_720p_50_objects, TViewerCase{4, 1280, 720, 50, "", false})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Playback, four_1080p_10_objects, TViewerCase{4, 1920, 1080, 10, "", false})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Playback, four_1080p_50_objects, TViewerCase{4, 1920, 1080, 50, "", false})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
// The version-2.0 analytics at their heaviest: krv1gen's records of every class on each frame (its default
// two objects), every detector and OSD layer switched on.
BENCHMARK_CAPTURE(BM_Playback, two_360p_second_analytics, TViewerCase{2, 640, 360, 2, "second", false})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---- Start-up: from the program's start to its first pictures on the screen --------------------------------------
//
// The viewer opens a 1080p export of one camera, or of four, on a private X server of 1920x1080. From the moment
// it is started, this program watches the screen (the viewer's main window, read back from the X server) and the
// viewer's debug output, and notes when
// - the codec library has started (its instance registry is made, the last step of its start order: a device
//   and its fonts and status textures, after a throw-away device that probes the adapter),
// - the main window is on the screen (the codec library is open by then: the window opens the driver first),
// - loading begins ("KorvaneViewer: stop", the load's first step),
// - every player has loaded and playback starts ("KorvaneViewer: play"; the players load one after the other,
//   each until its first picture is decoded and rendered),
// - every panel shows a picture on the screen; the viewer's CPU time (all its threads) up to then is noted
//   too, which a busy machine stretches far less than the wall-clock times.
// One run of each count comes first and is not counted (it fills the system's file cache and GStreamer's
// registry); the counters are the medians of the runs after it, and the fastest run's time.

constexpr int kStartupRuns = 5, kStartupSeconds = 4, kStartupObjects = 10;

// The exports of the start-up runs, by camera count.
struct TStartupSetup : TViewerHost {
  std::map<int, std::string> Zrv;
  TStartupSetup() {
    if (!Error.empty()) return;
    for (const int cameras : {1, 4}) {
      const std::string out = Dir / ("startup" + std::to_string(cameras));
      const std::string log = Log("krv1gen-startup" + std::to_string(cameras));
      if (!Run({KRV1GEN, "--out", out, "--cameras", std::to_string(cameras), "--seconds",
                std::to_string(kStartupSeconds), "--fps", std::to_string(kFps), "--size", "1920x1080", "--codec",
                "h264", "--objects", std::to_string(kStartupObjects), "--site", "Depot"},
               HostEnv, log, 1800)) {
        Error = "krv1gen failed (see " + log + ")";
        return;
      }
      Zrv[cameras] = out + "/export.zrv";
    }
  }
};

// The screen of a private X server, read back: where the viewer's main window is and whether its panels show
// pictures.
class TViewerScreen {
public:
  explicit TViewerScreen(const std::string &ADisplay) : FDisplay(XOpenDisplay(ADisplay.c_str())) {}
  ~TViewerScreen() {
    if (FDisplay) XCloseDisplay(FDisplay);
  }
  TViewerScreen(const TViewerScreen &) = delete;
  TViewerScreen &operator=(const TViewerScreen &) = delete;
  bool Open() const { return FDisplay != nullptr; }

  // The viewer's main window when it is on the screen (a top-level window named so, larger than a box).
  bool FindMainWindow(Window &AWindow) {
    Window root = DefaultRootWindow(FDisplay), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(FDisplay, root, &root, &parent, &children, &count)) return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes a;
      char *name = nullptr;
      if (!XGetWindowAttributes(FDisplay, children[i], &a) || a.map_state != IsViewable || a.width < 400) continue;
      if (XFetchName(FDisplay, children[i], &name) && name) {
        found = std::strcmp(name, "Korvane Viewer") == 0;
        XFree(name);
      }
      if (found) AWindow = children[i];
    }
    if (children) XFree(children);
    return found;
  }

  // Whether each of ACameras panels (one, or two by two) shows a picture: of a grid of points inside the panel,
  // nearly all are lit (before its first picture a panel is black).
  bool PanelsShowPictures(Window AWindow, int ACameras) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(FDisplay, AWindow, &a) || a.map_state != IsViewable) return false;
    XImage *image = XGetImage(FDisplay, AWindow, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!image) return false;
    // The layouts of one and of four cameras are fitted 100 : 75 into the area above the progress bar and
    // the footer (56 pixels).
    const int areaW = a.width, areaH = a.height - 56;
    const int videoW = std::min(areaW, areaH * 100 / 75), videoH = videoW * 75 / 100;
    const int left = (areaW - videoW) / 2, top = (areaH - videoH) / 2;
    const int side = ACameras == 1 ? 1 : 2;
    bool all = true;
    for (int cell = 0; cell < side * side && all; ++cell) {
      const int cx = left + videoW * (cell % side) / side, cy = top + videoH * (cell / side) / side;
      int lit = 0, points = 0;
      for (int gy = 1; gy < 9; ++gy)
        for (int gx = 1; gx < 9; ++gx, ++points) {
          const unsigned long p = XGetPixel(image, cx + videoW * gx / (10 * side), cy + videoH * gy / (10 * side));
          lit += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) > 48;
        }
      all = lit * 10 >= points * 9;
    }
    XDestroyImage(image);
    return all;
  }

private:
  Display *FDisplay;
};

// The times of one start, in seconds from the viewer's start; a step not reached stays negative.
struct TStartTimes {
  double CodecStarted = -1, Window = -1, LoadBegins = -1, Playing = -1, Pictures = -1, CpuToPictures = -1;
  std::string Error;
};

TStartTimes StartOnce(const TStartupSetup &ASetup, const std::string &ADisplay, int ACameras, int ARun) {
  TStartTimes t;
  TViewerScreen screen(ADisplay);
  if (!screen.Open()) {
    t.Error = "cannot open the display " + ADisplay;
    return t;
  }
  const std::string log = ASetup.Log("startup" + std::to_string(ACameras) + "-" + std::to_string(ARun));
  std::vector<std::string> env = ASetup.HostEnv;
  env.insert(env.end(), {"DISPLAY=" + ADisplay, "QT_QPA_PLATFORM=xcb", "KORVANE_DEBUG=1"});
  const auto started = Clock::now();
  const pid_t pid = Spawn({ASetup.Viewer, ASetup.Zrv.at(ACameras)}, env, log);
  if (pid <= 0) {
    t.Error = "cannot start the viewer";
    return t;
  }
  auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
  std::ifstream out(log, std::ios::binary);
  std::string pending;
  Window window = 0;
  int status = 0;
  while (t.Pictures < 0 && t.Error.empty()) {
    // The debug output so far, line by line.
    std::string more(4096, '\0');
    out.clear();
    out.read(more.data(), std::streamsize(more.size()));
    pending.append(more.data(), size_t(out.gcount()));
    for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
      const std::string_view line(pending.data(), eol);
      if (t.CodecStarted < 0 && line.find("Create Instance manager") != std::string_view::npos)
        t.CodecStarted = seconds();
      if (t.LoadBegins < 0 && line.ends_with("KorvaneViewer: stop")) t.LoadBegins = seconds();
      if (t.Playing < 0 && line.ends_with("KorvaneViewer: play")) t.Playing = seconds();
    }
    if (t.Window < 0 && screen.FindMainWindow(window)) t.Window = seconds();
    if (t.Playing >= 0 && t.Window >= 0 && screen.PanelsShowPictures(window, ACameras)) {
      t.Pictures = seconds();
      if (!CpuSeconds(pid, t.CpuToPictures)) t.Error = "the viewer's CPU time cannot be read in /proc";
    }
    if (!Running(pid, status))
      t.Error = "the viewer ended (status " + std::to_string(status) + ", see " + log + ")";
    else if (seconds() > 120)
      t.Error = std::string("no pictures two minutes after the start (the window ") +
                (t.Window < 0 ? "never showed" : "showed") + ", playback " +
                (t.Playing < 0 ? "never started" : "started") + "; see " + log + ")";
    else if (t.Pictures < 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (Running(pid, status)) {
    kill(pid, SIGTERM);
    WaitFor(pid, 10);
  }
  // The temporary folder goes when the program ends; the log of a failed start stays where the error names it.
  if (!t.Error.empty()) {
    const std::string kept = (fs::temp_directory_path() / ("viewer_bench-" + fs::path(log).filename().string())).string();
    std::error_code ec;
    fs::copy_file(log, kept, fs::copy_options::overwrite_existing, ec);
    if (!ec) t.Error.replace(t.Error.find(log), log.size(), kept);
  }
  return t;
}

double Median(std::vector<double> AValues) {
  if (AValues.empty()) return 0;
  std::sort(AValues.begin(), AValues.end());
  return AValues[AValues.size() / 2];
}

void BM_StartToFirstPictures1080p(benchmark::State &state) {
  static TStartupSetup setup;
  if (!setup.Error.empty()) {
    state.SkipWithError(setup.Error.c_str());
    return;
  }
  const int cameras = int(state.range(0));
  for (auto _ : state) {
    xvfb::TXvfbServer xvfb(1920, 1080);
    if (!xvfb.Started()) {
      state.SkipWithError("Xvfb did not start");
      break;
    }
    std::vector<double> codecStarted, window, loadBegins, loading, toScreen, total, cpu;
    for (int run = 0; run <= kStartupRuns; ++run) {
      const TStartTimes t = StartOnce(setup, xvfb.Display(), cameras, run);
      if (!t.Error.empty()) {
        state.SkipWithError(t.Error.c_str());
        return;
      }
      if (run == 0) continue; // the warm-up
      codecStarted.push_back(t.CodecStarted);
      window.push_back(t.Window);
      cpu.push_back(t.CpuToPictures);
      loadBegins.push_back(t.LoadBegins);
      loading.push_back(t.Playing - t.LoadBegins);
      toScreen.push_back(t.Pictures - t.Playing);
      total.push_back(t.Pictures);
    }
    state.SetIterationTime(Median(total));
    state.counters["cameras"] = cameras;
    state.counters["first_pictures_s"] = Median(total);
    state.counters["fastest_s"] = *std::min_element(total.begin(), total.end());
    state.counters["codec_started_s"] = Median(codecStarted);
    state.counters["window_s"] = Median(window);
    state.counters["load_begins_s"] = Median(loadBegins);
    state.counters["loading_s"] = Median(loading);
    state.counters["loading_per_camera_s"] = Median(loading) / cameras;
    state.counters["to_screen_s"] = Median(toScreen);
    state.counters["cpu_s"] = Median(cpu);
  }
}
BENCHMARK(BM_StartToFirstPictures1080p)->Arg(1)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The playback cases run, as a Markdown table to paste.
void PrintSummary() {
  if (gSummary.empty()) return;
  std::printf("\nPlayback, %d s windows; %s; load average (1 min) at each case's start and end.\n\n",
              gWindowSeconds, benchcpu::MachineDescription().c_str());
  std::printf("CPU time in seconds per second of video; \"every frame\": divided by the share of frames shown, an "
              "upper bound of what showing them all takes.\n\n");
  std::printf("| Case | Cores | Load | Frames shown | Viewer CPU | Busiest thread | Three busiest threads | "
              "Every frame, at most: viewer / busiest thread | X server |\n|---|---|---|---|---|---|---|---|---|\n");
  for (const TSummaryRow &r : gSummary) {
    auto everyFrame = [&](double AValue) { return r.ShownShare > 0 ? Fixed(AValue / r.ShownShare, 2) : "-"; };
    std::printf("| %s | %d | %s-%s | %s %% (%lld-%lld of %lld) | %s | %s %s | %s | %s / %s | %s |\n", r.Case.c_str(),
                r.Cores, Fixed(r.LoadBefore, 1).c_str(), Fixed(r.LoadAfter, 1).c_str(),
                Fixed(100 * r.ShownShare, 1).c_str(), (long long)r.ShownMin, (long long)r.ShownMax, (long long)r.Due,
                Fixed(r.CpuPerVideoSecond, 2).c_str(), r.BusiestThread.c_str(), Fixed(r.BusiestPerVideoSecond, 2).c_str(),
                r.TopThreads.c_str(), everyFrame(r.CpuPerVideoSecond).c_str(),
                everyFrame(r.BusiestPerVideoSecond).c_str(), Fixed(r.XServerPerVideoSecond, 2).c_str());
  }
}

} // namespace

int main(int argc, char **argv) {
  // --seconds=N and --perf=DIR are this program's own; the rest goes to the benchmark library.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.starts_with("--seconds=")) {
      char *end = nullptr;
      const long v = std::strtol(a.c_str() + 10, &end, 10);
      if (*end != '\0' || v < 1 || v > 3600) {
        std::fprintf(stderr, "viewer_bench: --seconds takes a whole number from 1 to 3600\n");
        return 2;
      }
      gWindowSeconds = int(v);
    } else if (a.starts_with("--perf=")) {
      gPerfFolder = a.substr(7);
      std::error_code ec;
      fs::create_directories(gPerfFolder, ec);
      if (gPerfFolder.empty() || !fs::is_directory(gPerfFolder)) {
        std::fprintf(stderr, "viewer_bench: --perf takes a folder it can write to\n");
        return 2;
      }
      gPerfFolder = fs::absolute(gPerfFolder).string();
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintSummary();
  benchmark::Shutdown();
  return 0;
}
