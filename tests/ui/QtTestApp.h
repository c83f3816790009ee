// The Qt application of a widget test program: one QApplication on the main thread, on the offscreen platform
// unless the environment names another one.
#pragma once
#include <QApplication>
#include <cstdlib>

inline QApplication &QtTestApp() {
  static int argc = 1;
  static char arg0[] = "korvane-ui-test";
  static char *argv[] = {arg0, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication *app = new QApplication(argc, argv);
  return *app;
}
