// CPU time for the benchmarks: the calling process's and thread's clocks, and the threads of another process
// read from /proc. A machine busy with other work stretches wall-clock times, but far less the CPU time a
// task needs, so the benchmarks give both.
//
// TCpuClocks reads this process's clocks (wall, all threads, the calling thread). TThreadCpuWindow follows
// another process over a window: its total (every thread, those that ended too, from /proc/PID/stat) and each
// thread's share (/proc/PID/task/TID/stat, read at the window's start, at every Sample() and at its end). A
// thread that ends between two samples keeps the time it had at the last one; what it used after that is in
// the total only ("ended between samples").
#pragma once

#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace benchcpu {

inline double ClockSeconds(clockid_t AClock) {
  timespec t{};
  clock_gettime(AClock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// This process's wall-clock time, its CPU time (all threads) and the calling thread's CPU time, in seconds.
struct TCpuClocks {
  double Wall = 0, Process = 0, Thread = 0;

  static TCpuClocks Now() {
    return {ClockSeconds(CLOCK_MONOTONIC), ClockSeconds(CLOCK_PROCESS_CPUTIME_ID), ClockSeconds(CLOCK_THREAD_CPUTIME_ID)};
  }
  TCpuClocks operator-(const TCpuClocks &A) const { return {Wall - A.Wall, Process - A.Process, Thread - A.Thread}; }
  TCpuClocks &operator+=(const TCpuClocks &A) {
    Wall += A.Wall;
    Process += A.Process;
    Thread += A.Thread;
    return *this;
  }
  TCpuClocks Since() const { return Now() - *this; }
};

// The fields of a /proc stat line after the command name: the name is in parentheses and may hold spaces and
// parentheses itself, so it ends at the line's last ')'. AName gets the name; the stream starts at field 3.
inline bool StatFields(const std::string &APath, std::string &AName, std::istringstream &AFields) {
  std::ifstream in(APath);
  std::string line;
  if (!std::getline(in, line)) return false;
  const size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  AName = line.substr(open + 1, close - open - 1);
  AFields.str(line.substr(close + 1));
  return true;
}

// User + system time (fields 14 and 15) and the start time since boot in ticks (field 22) of a stat file.
inline bool StatTimes(const std::string &APath, std::string &AName, double &ACpuSeconds,
                      unsigned long long &AStartTicks) {
  std::istringstream fields;
  if (!StatFields(APath, AName, fields)) return false;
  std::string skip;
  for (int field = 3; field < 14; ++field) fields >> skip;
  unsigned long long utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return false;
  for (int field = 16; field < 22; ++field) fields >> skip;
  if (!(fields >> AStartTicks)) return false;
  ACpuSeconds = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
  return true;
}

// User + system time of every thread of a process, ended ones too (not its waited-for children).
inline bool ProcessCpuSeconds(pid_t APid, double &ASeconds) {
  std::string name;
  unsigned long long start = 0;
  return StatTimes("/proc/" + std::to_string(APid) + "/stat", name, ASeconds, start);
}

// One thread's CPU time in a window.
struct TThreadShare {
  pid_t Tid = 0;
  std::string Name; // its name when last seen (threads name themselves after they start)
  double Seconds = 0;
};

class TThreadCpuWindow {
public:
  explicit TThreadCpuWindow(pid_t APid) : FPid(APid) {}

  // The window's start: the process total and every thread's time so far.
  bool Start() {
    FThreads.clear();
    FStarted = ProcessCpuSeconds(FPid, FTotalAtStart) && Read(true);
    return FStarted;
  }
  // Reads every thread again; call it often (every 100 ms or so), so that few ticks of a thread that ends are
  // lost to the per-thread figures.
  void Sample() {
    if (FStarted) Read(false);
  }
  // The window's end.
  bool Stop() {
    if (!FStarted) return false;
    Read(false);
    double total = 0;
    if (!ProcessCpuSeconds(FPid, total)) return false;
    FTotal = total - FTotalAtStart;
    return true;
  }

  // CPU seconds of the process in the window (every thread, ended ones too).
  double ProcessSeconds() const { return FTotal; }
  // The threads busiest first.
  std::vector<TThreadShare> Threads() const {
    std::vector<TThreadShare> out;
    for (const auto &[key, t] : FThreads) out.push_back({key.first, t.Name, t.Last - t.AtStart});
    std::stable_sort(out.begin(), out.end(), [](const auto &A, const auto &B) { return A.Seconds > B.Seconds; });
    return out;
  }
  // What the threads do not account for: time of threads after their last sample, before they ended.
  double EndedBetweenSamples() const {
    double sum = 0;
    for (const TThreadShare &t : Threads()) sum += t.Seconds;
    return FTotal - sum;
  }

private:
  struct TThread {
    std::string Name;
    double AtStart = 0, Last = 0;
  };

  // A thread is known by its id and its start time, as ids are given again once their thread has ended. One
  // that the window's start did not see started in the window: all its time counts.
  bool Read(bool AAtStart) {
    const std::string tasks = "/proc/" + std::to_string(FPid) + "/task";
    std::error_code ec;
    bool any = false;
    for (const std::filesystem::directory_entry &task : std::filesystem::directory_iterator(tasks, ec)) {
      const std::string id = task.path().filename().string();
      std::string name;
      double seconds = 0;
      unsigned long long startTicks = 0;
      if (!StatTimes(task.path().string() + "/stat", name, seconds, startTicks)) continue; // it just ended
      const std::pair<pid_t, unsigned long long> key{pid_t(std::stoi(id)), startTicks};
      auto [it, added] = FThreads.try_emplace(key);
      if (added && AAtStart) it->second.AtStart = seconds;
      it->second.Name = name;
      it->second.Last = seconds;
      any = true;
    }
    return any;
  }

  pid_t FPid;
  bool FStarted = false;
  double FTotalAtStart = 0, FTotal = 0;
  std::map<std::pair<pid_t, unsigned long long>, TThread> FThreads;
};

// The one-minute load average (from /proc/loadavg), or -1.
inline double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

// The processor's model name and the number of online cores, for a figure's label.
inline std::string MachineDescription() {
  std::ifstream in("/proc/cpuinfo");
  std::string line, model = "unknown processor";
  while (std::getline(in, line))
    if (line.starts_with("model name")) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) model = line.substr(line.find_first_not_of(" \t", colon + 1));
      break;
    }
  return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores online";
}

} // namespace benchcpu
