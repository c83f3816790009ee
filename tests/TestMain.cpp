// The main of every test program: the registration lists of the subsystems the program links, in the order
// the codec library's start gives them, then the tests. Tables are filled only by these explicit calls, as in
// the library, so a test sees what the library sees. Which lists run is set per program by
// korvane_register_units (cmake/Korvane.cmake).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if KORVANE_REGISTER_RUNTIME
#include "runtime/ZRRuntimeUnits.h"
#endif
#if KORVANE_REGISTER_VIDEO
#include "video/ZRVideoUnits.h"
#endif
#if KORVANE_REGISTER_ANALYTICS
#include "analytics/ZRAnalyticsUnits.h"
#endif

int main(int argc, char **argv) {
  testing::InitGoogleMock(&argc, argv);
#if KORVANE_REGISTER_RUNTIME
  RegisterRuntimeUnits();
#endif
#if KORVANE_REGISTER_VIDEO
  RegisterVideoUnits();
#endif
#if KORVANE_REGISTER_ANALYTICS
  RegisterAnalyticsUnits();
#endif
  return RUN_ALL_TESTS();
}
