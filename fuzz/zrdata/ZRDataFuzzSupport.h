// Shared by the structured-data fuzz targets: the run on a thread with a small stack (so that deep
// recursion shows up as a crash, not as a pass), and the check that a failure carries one of the fixed
// messages of the stream and file forms.
#pragma once
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "runtime/data/ZRData.h"

namespace zrdata_fuzz {

[[noreturn]] inline void Fail(const char *AWhat, const std::string &ADetail = {}) {
  fprintf(stderr, "zrdata fuzz: %s %s\n", AWhat, ADetail.c_str());
  abort();
}

// The messages a failed load may carry.
inline bool IsLoadMessage(const std::string &AMessage) {
  return AMessage == "TZRData.LoadFromStream: Invalid stream format" ||
         AMessage == "TZRData.TestLoadFromStreamAndGetSize: Invalid stream format" ||
         AMessage == "TVarRecDynArrayVariantType.LoadFromStream: Invalid stream format" ||
         AMessage == "TZRData.SetCount: List count out of bounds (131073)";
}

inline void CheckLoadMessage(const EZRDataException &E) {
  if (!IsLoadMessage(E.Message())) Fail("unexpected message:", E.Message());
}

// Runs AWork on a thread with a 256 KiB stack and waits for it. An exception that escapes AWork aborts.
template <class F> void RunWithSmallStack(F &&AWork) {
  struct TJob {
    F *Work;
    static void *Run(void *AArg) {
      try {
        (*static_cast<TJob *>(AArg)->Work)();
      } catch (const std::exception &e) {
        Fail("exception escaped:", e.what());
      } catch (...) {
        Fail("unknown exception escaped");
      }
      return nullptr;
    }
  } job{&AWork};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  if (pthread_create(&thread, &attr, &TJob::Run, &job) != 0) Fail("cannot start the parsing thread");
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

} // namespace zrdata_fuzz
