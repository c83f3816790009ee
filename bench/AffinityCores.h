// The cores a benchmark may run on: those of the process's affinity (the caller chooses them, with taskset for
// example), which is also what the software device's pool and libavcodec's threads count.
#pragma once
#include <sched.h>

inline int AffinityCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
}
