// The Qt application of a widget test program: one QApplication on the main thread, on the offscreen platform
// unless the environment names another one.
#pragma once
#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <cstdlib>

inline QApplication &QtTestApp() {
  static int argc = 1;
  static char arg0[] = "korvane-ui-test";
  static char *argv[] = {arg0, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication *app = new QApplication(argc, argv);
  return *app;
}

// A left click of the mouse in the middle of a header's section, as the user gives it: press and release on
// the header's viewport (the header reports a click only where its sections take clicks).
inline void QtClickHeaderSection(QHeaderView *AHeader, int ASection) {
  const QPoint at(AHeader->sectionViewportPosition(ASection) + AHeader->sectionSize(ASection) / 2,
                  AHeader->height() / 2);
  const QPointF local(at), global(AHeader->viewport()->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(AHeader->viewport(), &press);
  QApplication::sendEvent(AHeader->viewport(), &release);
}
