// The busy box and the centring of the windows of a load.
#include "viewer/ZRWorkingFrm.h"

#include <QApplication>
#include <QPointer>
#include <QVBoxLayout>

// Keeps a single busy box behind a guarded pointer and places windows over the main one. The
// pointer alone tells whether a box exists: showing fills it, hiding deletes the box and so clears
// it.
TZRWorkingForm::TZRWorkingForm()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), WorkLabel(new QLabel(this)) {
  setFixedSize(269, 86);
  setFont(QFont("Tahoma"));
  WorkLabel->setObjectName("WorkLabel");
  WorkLabel->setAlignment(Qt::AlignCenter);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(WorkLabel);
}

namespace {
QPointer<TZRWorkingForm> &Box() {
  static QPointer<TZRWorkingForm> box;
  return box;
}
} // namespace

void ShowWorkingForm(const std::string &ACaption, const std::string &AText) {
  const bool created = !Box();
  if (created) Box() = new TZRWorkingForm;
  Box()->setWindowTitle(QString::fromStdString(ACaption));
  Box()->WorkLabel->setText(QString::fromStdString(AText));
  if (created) {
    CentreOnMainForm(Box());
    Box()->show();
    // Paints at once, since a load may keep the event loop from running for a while.
    Box()->repaint();
  }
}

void HideWorkingForm() {
  if (!Box()) return;
  Box()->hide();
  delete Box().data();
}

TZRWorkingForm *WorkingForm() { return Box().data(); }

void CentreOnMainForm(QWidget *AForm) {
  for (QWidget *w : QApplication::topLevelWidgets()) {
    // Compared whole, not as a flag: the dialog, tool and popup types contain the Window bit too.
    if (w == AForm || !w->isVisible() || w->windowType() != Qt::Window) continue;
    QRect r(QPoint(), AForm->size());
    r.moveCenter(w->geometry().center());
    AForm->setGeometry(r);
    return;
  }
}
