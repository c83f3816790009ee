/*
 * Wraps Qt's event delivery in a catch-all; an event whose handler throws is reported as not
 * handled.
 */
#include "platform/ui/GuardedApplication.h"

#include "platform/ui/GuardedCall.h"

bool TZRGuardedApplication::notify(QObject *AReceiver, QEvent *AEvent) {
  try {
    return QApplication::notify(AReceiver, AEvent);
  } catch (...) {
    LogGuardedFailure("Event handler");
    return false;
  }
}
