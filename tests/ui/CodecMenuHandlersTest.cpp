// The host's handlers of an instance's menu, run while the menu opens and while it is open: the before-popup
// event and the click of a host's item, each one that closes the instance (drops the host's reference to it),
// one that calls back into the menu's calls, and one that raises. The opening is held as the control export
// holds it, and the form goes with its instance, as a codec instance's configure form does.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QElapsedTimer>
#include <QTimer>
#include <thread>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/ZRCodecDetectors.h"
#include "codec/ui/ZRCodecConfigureForm.h"
#include "tests/ui/QtTestApp.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace codec_menu_handlers_test {

namespace {

// An instance that owns its form and goes (with the form) when its last reference is dropped.
class TOwnedInstance : public IZRCodecMenuInstance {
public:
  static inline int Destroyed = 0;
  TOwnedInstance() { Form = std::make_unique<TZRCodecConfigureForm>(*this); }
  ~TOwnedInstance() override {
    Form.reset();
    ++Destroyed;
  }
  TZRCodecDetectors &MenuDetectors() override { return Detectors; }
  bool MenuHWAcceleration() override { return false; }
  bool MenuSoftwareMode() override { return false; }
  bool MenuShowLabels() override { return true; }
  void MenuSetShowLabels(bool) override {}
  bool MenuAddRef() override {
    int n = Refs.load();
    while (n > 0 && !Refs.compare_exchange_weak(n, n + 1)) {
    }
    return n > 0;
  }
  void MenuRelease() override {
    if (--Refs == 0) delete this;
  }
  // The control export ShowInstancePopup: the instance held for the call.
  void ShowPopup() {
    MenuAddRef();
    Form->ShowInstancePopup(20, 20);
    MenuRelease();
  }

  TZRCodecDetectors Detectors;
  std::unique_ptr<TZRCodecConfigureForm> Form;
  std::atomic<int> Refs{1}; // the host's
};

std::vector<std::string> OpenMenuTexts() {
  std::vector<std::string> texts;
  if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget()))
    for (QAction *a : menu->actions()) texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  return texts;
}

void TriggerInOpenMenu(const char *AText) {
  if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget()))
    for (QAction *a : menu->actions())
      if (a->text() == AText) {
        a->trigger();
        return;
      }
  ADD_FAILURE() << "no entry \"" << AText << "\" in the open menu";
}

struct THandlerState {
  TOwnedInstance *Instance = nullptr;
  bool HostClosed = false;
  std::function<void()> BeforePopUp, Click;
  std::vector<std::string> Log;
};
THandlerState *gState = nullptr;

void BeforePopUp(void *) {
  gState->Log.push_back("before");
  TZRCodecConfigureForm &form = *gState->Instance->Form;
  form.AddPopupItem(CreatePopUpItem("Tools", {[](void *, IZRPopUpItem *) {
                                                gState->Log.push_back("click");
                                                if (gState->Click) gState->Click();
                                              },
                                              nullptr},
                                    nullptr, false),
                    "", {}, false, true);
  if (gState->BeforePopUp) gState->BeforePopUp();
}

class CodecMenuHandlers : public testing::Test {
protected:
  static void SetUpTestSuite() { QtTestApp(); }
};

} // namespace

TEST_F(CodecMenuHandlers, TheHostsHandlersMayCloseTheInstanceCallBackOrRaise) {
  const std::vector<std::string> withTools{SOriginalVideo, "-", SDetectorInfos, "Tools", SHideLabel};
  const std::vector<std::string> withoutTools{SOriginalVideo, "-", SDetectorInfos, SHideLabel};
  struct TCase {
    const char *Name;
    bool InClick; // the handler runs in the click of "Tools", else in the before-popup event
    std::function<void(THandlerState &)> Handler;
    std::vector<std::string> Shown; // the open menu's entries
    bool Destroyed;                 // once the opening has returned
    std::vector<std::string> Log;
  };
  const TCase cases[] = {
      {"before-popup closes the instance", false,
       [](THandlerState &S) {
         S.HostClosed = true;
         S.Instance->MenuRelease();
       },
       withTools, true, {"before"}},
      {"before-popup calls back", false,
       [](THandlerState &S) {
         // A second opening is ignored; an event set now takes effect at the next opening.
         S.Instance->ShowPopup();
         S.Instance->Form->SetOnBeforePopUpEvent({});
         S.Instance->Form->AddPopupItem(CreatePopUpItem(SHideLabel, {}, nullptr, true), "", {}, false, true);
       },
       withTools, false, {"before"}},
      {"before-popup raises", false, [](THandlerState &) { throw std::runtime_error("failed"); }, withTools, false,
       {"before"}},
      {"a click closes the instance", true,
       [](THandlerState &S) {
         S.HostClosed = true;
         S.Instance->MenuRelease();
       },
       withTools, true, {"before", "click"}},
      {"a click calls back", true,
       [](THandlerState &S) {
         S.Instance->ShowPopup();
         S.Instance->Form->AddPopupItem(CreatePopUpItem("More", {}, nullptr, false), "", {}, false, true);
         S.Instance->Form->SetOnBeforePopUpEvent({});
       },
       withTools, false, {"before", "click"}},
      {"a click raises", true, [](THandlerState &) { throw std::runtime_error("failed"); }, withTools, false,
       {"before", "click"}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    THandlerState s;
    gState = &s;
    s.Instance = new TOwnedInstance;
    s.Instance->Form->SetOnBeforePopUpEvent({&BeforePopUp, nullptr});
    (c.InClick ? s.Click : s.BeforePopUp) = [&] { c.Handler(s); };
    const int destroyedBefore = TOwnedInstance::Destroyed;
    std::vector<std::string> shown;
    bool ran = false;
    QTimer::singleShot(0, [&] {
      ran = true;
      shown = OpenMenuTexts();
      if (c.InClick) TriggerInOpenMenu("Tools");
      if (QWidget *menu = QApplication::activePopupWidget()) menu->close();
    });
    s.Instance->ShowPopup();
    EXPECT_TRUE(ran) << "the menu did not open";
    EXPECT_EQ(shown, c.Shown);
    EXPECT_EQ(s.Log, c.Log);
    EXPECT_EQ(TOwnedInstance::Destroyed - destroyedBefore, c.Destroyed ? 1 : 0);
    if (!s.HostClosed) {
      // The menu opens again, with what the handlers left for this opening.
      EXPECT_FALSE(s.Instance->Form->MenuOpen());
      s.Log.clear();
      QTimer::singleShot(0, [&] {
        shown = OpenMenuTexts();
        if (QWidget *menu = QApplication::activePopupWidget()) menu->close();
      });
      s.Instance->ShowPopup();
      const bool eventKept = std::string(c.Name).find("calls back") == std::string::npos;
      EXPECT_EQ(shown, eventKept ? withTools : withoutTools);
      EXPECT_EQ(s.Log, eventKept ? std::vector<std::string>{"before"} : std::vector<std::string>{});
      s.Instance->MenuRelease();
      EXPECT_EQ(TOwnedInstance::Destroyed - destroyedBefore, 1);
    }
    gState = nullptr;
  }
}


// Every call of an instance's configure form in every state, once and twice: never opened, its menu open,
// after the menu closed, and with the tray icon shown (the offscreen platform has no system tray, so the icon
// calls do nothing there, in any order). A row gives how often the call opened the menu (an opening while the
// menu is open is refused) and the root the next opening shows.
TEST_F(CodecMenuHandlers, TheConfigureFormAnswersEveryCallInEveryState) {
  enum TState { NeverOpened, MenuOpen, AfterMenu, TrayShown };
  enum TCall { Build, Open, SetEvent, AddToRoot, TrayOn, TrayOff };
  const std::vector<std::string> plain{SOriginalVideo, "-", SDetectorInfos, SHideLabel};
  const std::vector<std::string> withHost{SOriginalVideo, "-", SDetectorInfos, "Host", SHideLabel};
  struct TRow {
    TCall Call;
    int Openings; // of the menu, by one call
  };
  static std::vector<std::string> hostRuns;
  const TZRPopUpMgrEvent hostEvent{[](void *AForm) {
                                     hostRuns.push_back("host");
                                     static_cast<TZRCodecConfigureForm *>(AForm)->AddPopupItem(
                                         CreatePopUpItem("Host", {}, nullptr, false), "", {}, false, true);
                                   },
                                   nullptr};
  for (const TState state : {NeverOpened, MenuOpen, AfterMenu, TrayShown})
    for (const TRow &row : {TRow{Build, 0}, TRow{Open, 1}, TRow{SetEvent, 0}, TRow{AddToRoot, 0}, TRow{TrayOn, 0},
                            TRow{TrayOff, 0}})
      for (const int times : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "state " << state << ", call " << row.Call << ", " << times << "x");
        auto *instance = new TOwnedInstance;
        TZRCodecConfigureForm &form = *instance->Form;
        TZRPopUpMgrEvent event = hostEvent;
        event.Data = &form;
        int openings = 0;
        std::vector<std::string> lastShown;
        QTimer whileOpen;
        whileOpen.setInterval(0);
        const auto call = [&] {
          for (int i = 0; i < times; ++i) switch (row.Call) {
            case Build:
              form.BuildMenu();
              break;
            case Open:
              instance->ShowPopup();
              break;
            case SetEvent:
              form.SetOnBeforePopUpEvent(event);
              break;
            case AddToRoot:
              form.AddPopupItem(CreatePopUpItem("Root item", {}, nullptr, false), "", {}, false, true);
              break;
            case TrayOn:
              form.ActivateTrayIcon();
              break;
            case TrayOff:
              form.DeActivateTrayIcon();
              break;
            }
        };
        bool callWhileOpen = state == MenuOpen;
        QObject::connect(&whileOpen, &QTimer::timeout, [&] {
          if (!QApplication::activePopupWidget()) return;
          ++openings;
          if (std::exchange(callWhileOpen, false)) {
            EXPECT_TRUE(form.MenuOpen());
            call();
          }
          lastShown = OpenMenuTexts();
          if (QWidget *menu = QApplication::activePopupWidget()) menu->close();
        });
        whileOpen.start();
        if (state == TrayShown) form.ActivateTrayIcon();
        if (state == AfterMenu || state == MenuOpen) instance->ShowPopup();
        const int openingsBefore = state == AfterMenu ? 1 : 0;
        hostRuns.clear();
        if (state != MenuOpen) call();
        EXPECT_FALSE(form.MenuOpen());
        // The calls made while the menu was open cannot open it again.
        EXPECT_EQ(openings - openingsBefore - (state == MenuOpen ? 1 : 0), state == MenuOpen ? 0 : row.Openings * times);
        // The next opening builds the root anew: the host's event set by the call runs there.
        instance->ShowPopup();
        const bool eventSet = row.Call == SetEvent;
        EXPECT_EQ(lastShown, eventSet ? withHost : plain);
        EXPECT_EQ(hostRuns.size(), eventSet ? 1u : 0u);
        if (row.Call == AddToRoot) {
          // A host item put into the root outside the before-popup event lasts until the next opening only.
          EXPECT_EQ(form.PopUpMgr().GetItem("Root item"), nullptr);
        }
        instance->MenuRelease();
      }
}


// Two openings asked from another thread (each posted to the UI thread) while none is open: the first opens
// the menu; the second, run inside the first one's loop, is refused, so one menu is open at a time.
TEST_F(CodecMenuHandlers, OpeningsPostedTogetherOpenOneMenuAtATime) {
  auto *instance = new TOwnedInstance;
  int openings = 0, nested = 0;
  QTimer whileOpen;
  whileOpen.setInterval(0);
  QObject::connect(&whileOpen, &QTimer::timeout, [&] {
    QWidget *menu = QApplication::activePopupWidget();
    if (!menu) return;
    ++openings;
    // Let the second posted opening run inside this menu's loop, then close what is open.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    if (QApplication::activePopupWidget() != menu) ++nested;
    for (int i = 0; i < 4; ++i)
      if (QWidget *w = QApplication::activePopupWidget()) w->close();
  });
  whileOpen.start();
  std::thread host([&] {
    instance->Form->ShowInstancePopup(10, 10);
    instance->Form->ShowInstancePopup(20, 20);
  });
  host.join();
  QElapsedTimer clock;
  clock.start();
  while (instance->Refs > 1 && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(instance->Refs, 1) << "a posted opening did not end";
  EXPECT_EQ(openings, 1);
  EXPECT_EQ(nested, 0);
  instance->MenuRelease();
}

} // namespace codec_menu_handlers_test
