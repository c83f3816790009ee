// The process's count of nested event loops, on the QApplication instance.
#include "platform/ui/ModalLoops.h"

#include <QCoreApplication>
#include <QDynamicPropertyChangeEvent>
#include <QPointer>
#include <QVariant>
#include <utility>

namespace {

// The dynamic property of the application object that holds the count; every copy of this code uses the name.
constexpr const char *CountProperty = "korvaneModalLoops";

// Without an application object there is no other library to share with.
int LocalCount = 0;

void AddToCount(int ADelta) {
  if (QCoreApplication *app = QCoreApplication::instance())
    // Setting a dynamic property sends its change event to the object at once: the observers see the new count.
    app->setProperty(CountProperty, app->property(CountProperty).toInt() + ADelta);
  else
    LocalCount += ADelta;
}

// Watches the application object's count for this copy's handler.
class TCountWatch : public QObject {
public:
  using QObject::QObject;
  std::function<void()> OnOver;

protected:
  bool eventFilter(QObject *AObject, QEvent *AEvent) override {
    if (AEvent->type() == QEvent::DynamicPropertyChange && AObject == QCoreApplication::instance() &&
        static_cast<QDynamicPropertyChangeEvent *>(AEvent)->propertyName() == CountProperty &&
        ModalLoopsHeld() == 0 && OnOver)
      OnOver();
    return false;
  }
};

QPointer<TCountWatch> &Watch() {
  static QPointer<TCountWatch> watch;
  return watch;
}

} // namespace

TModalLoop::TModalLoop() { AddToCount(1); }

TModalLoop::~TModalLoop() { AddToCount(-1); }

int ModalLoopsHeld() {
  if (const QCoreApplication *app = QCoreApplication::instance()) return app->property(CountProperty).toInt();
  return LocalCount;
}

void SetModalLoopsOverHandler(std::function<void()> AOnOver) {
  QCoreApplication *app = QCoreApplication::instance();
  if (!app) return;
  if (!Watch()) {
    // A child of the application: it goes with it.
    Watch() = new TCountWatch(app);
    app->installEventFilter(Watch());
  }
  Watch()->OnOver = std::move(AOnOver);
}
