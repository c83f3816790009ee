// The application object of a program, or of the codec's own UI thread, whose event loop runs on GLib's: an
// event whose handler raises (a slot, a timer, a queued call, a widget's handler) ends here, logged, and the
// loop goes on; nothing unwinds through GLib's C code.
#pragma once
#include <QApplication>

class TZRGuardedApplication : public QApplication {
public:
  using QApplication::QApplication;
  bool notify(QObject *AReceiver, QEvent *AEvent) override;
};
