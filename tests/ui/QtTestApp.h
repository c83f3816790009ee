// The Qt application of a widget test program: one QApplication on the main thread, on the offscreen platform
// unless the environment names another one.
#pragma once
#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPointingDevice>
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
// the header's viewport (the header reports a click only where its sections take clicks). The events come from
// a mouse of the test's own that lives to the end of the process: Qt's lazily made primary device is freed
// with the application, which a test program's static application does too late.
inline void QtClickHeaderSection(QHeaderView *AHeader, int ASection) {
  static const QPointingDevice *mouse =
      new QPointingDevice("test mouse", 1, QInputDevice::DeviceType::Mouse, QPointingDevice::PointerType::Generic,
                          QInputDevice::Capability::Position, 1, 3);
  const QPoint at(AHeader->sectionViewportPosition(ASection) + AHeader->sectionSize(ASection) / 2,
                  AHeader->height() / 2);
  const QPointF local(at), global(AHeader->viewport()->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, mouse);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier,
                      mouse);
  QApplication::sendEvent(AHeader->viewport(), &press);
  QApplication::sendEvent(AHeader->viewport(), &release);
}
