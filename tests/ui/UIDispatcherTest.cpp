// The UI dispatcher in its three modes. Each mode is decided once per process, so the modes without a host
// application run in a child process of their own (a death test's fork), with the environment they need.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/ui/GuardedApplication.h"
#include "platform/ui/UIDispatcher.h"
#include "tests/AllocFailure.h"
#include "tests/TestSupport.h"

using test_support::ThreadCount;

namespace {

void ClearDisplayEnvironment() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
}

// A listening socket that stays open for the test.
struct TListener {
  int Fd = -1;
  ~TListener() {
    if (Fd >= 0) close(Fd);
  }
};

// Listens on an abstract unix socket (AAbstract) or a path.
bool ListenUnix(TListener &AListener, const std::string &APath, bool AAbstract) {
  AListener.Fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t offset = AAbstract ? 1 : 0;
  std::memcpy(addr.sun_path + offset, APath.data(), APath.size());
  const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + APath.size());
  return bind(AListener.Fd, reinterpret_cast<sockaddr *>(&addr), len) == 0 && listen(AListener.Fd, 4) == 0;
}

// Listens on a free TCP port of the loopback address; answers the port.
int ListenTcp(TListener &AListener) {
  AListener.Fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (bind(AListener.Fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || listen(AListener.Fd, 4) != 0)
    return -1;
  getsockname(AListener.Fd, reinterpret_cast<sockaddr *>(&addr), &len);
  return ntohs(addr.sin_port);
}

} // namespace

TEST(UIDispatcher, DisplayConnectsOnlyToAListeningServer) {
  char dir[] = "/tmp/uidispXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  TListener wayland, x11, tcp;
  ASSERT_TRUE(ListenUnix(wayland, std::string(dir) + "/wl-0", false));
  // The X server's local socket lives in the abstract namespace as well, which needs no file of its own.
  const int display = 6000 + getpid() % 1000;
  ASSERT_TRUE(ListenUnix(x11, "/tmp/.X11-unix/X" + std::to_string(display), true));
  const int port = ListenTcp(tcp);
  ASSERT_GT(port, 6000);

  struct TCase {
    const char *Display;
    const char *Wayland;
    bool Expected;
  };
  const std::string local = ":" + std::to_string(display) + ".0";
  const std::string unixLocal = "unix" + local;
  const std::string remote = "127.0.0.1:" + std::to_string(port - 6000);
  const std::string nobody = ":" + std::to_string(display + 1);
  const std::string absolute = std::string(dir) + "/wl-0"; // whatever XDG_RUNTIME_DIR says
  const TCase cases[] = {
      {nullptr, nullptr, false},        {"", "", false},
      {local.c_str(), nullptr, true},   {unixLocal.c_str(), nullptr, true},
      {nobody.c_str(), nullptr, false}, {"no-colon", nullptr, false},
      {":x", nullptr, false},           {remote.c_str(), nullptr, true},
      {nullptr, "wl-0", true},          {nullptr, "wl-1", false},
      {nobody.c_str(), "wl-0", true},   {nullptr, absolute.c_str(), true},
  };
  setenv("XDG_RUNTIME_DIR", dir, 1);
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.Display ? c.Display : "(unset)") + " / " +
                 (c.Wayland ? c.Wayland : "(unset)"));
    c.Display ? setenv("DISPLAY", c.Display, 1) : unsetenv("DISPLAY");
    c.Wayland ? setenv("WAYLAND_DISPLAY", c.Wayland, 1) : unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(DisplayConnects(), c.Expected);
  }
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unlink((std::string(dir) + "/wl-0").c_str());
  rmdir(dir);
}

// The child's checks end in its exit code: 0 when all held, else the number of the first that failed.
#define CHILD_CHECK(n, cond)                                                                                 \
  if (!(cond)) std::_Exit(n)

[[noreturn]] void ChildWithoutDisplay() {
  ClearDisplayEnvironment();
  const size_t threads = ThreadCount();
  bool ran = false;
  CHILD_CHECK(1, !RunUI([&] { ran = true; }));
  CHILD_CHECK(2, !PostUI([&] { ran = true; }));
  CHILD_CHECK(3, UIMode() == TUIMode::None && !ran && !IsUIThread());
  CHILD_CHECK(4, ThreadCount() == threads && !OwnUIThreadRunning());
  ShutdownUI();
  std::_Exit(0);
}

[[noreturn]] void ChildCoreApplicationOnly() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char arg0[] = "host";
  char *argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  const size_t threads = ThreadCount();
  CHILD_CHECK(1, !RunUI([] {}));
  CHILD_CHECK(2, UIMode() == TUIMode::None && ThreadCount() == threads);
  std::_Exit(0);
}

[[noreturn]] void ChildOwnThread() {
  ClearDisplayEnvironment();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  LetOffscreenCountAsDisplay(true);
  std::atomic<int> step{0};
  std::atomic<bool> onOtherThread{false}, fusion{false}, dialogClosed{false};
  const std::thread::id caller = std::this_thread::get_id();
  CHILD_CHECK(1, RunUI([&] {
                onOtherThread = std::this_thread::get_id() != caller && IsUIThread();
                fusion = qobject_cast<QApplication *>(QCoreApplication::instance()) &&
                         QApplication::style()->name().compare("fusion", Qt::CaseInsensitive) == 0;
                // Posted from the UI thread: runs after this job has returned.
                PostUI([&] { step = step == 1 ? 2 : -1; });
                step = 1;
              }));
  CHILD_CHECK(2, UIMode() == TUIMode::Own && OwnUIThreadRunning() && !IsUIThread());
  while (step.load() != 2 && step.load() != -1)
    std::this_thread::yield();
  RunUI([&] {
    QDialog *dialog = new QDialog;
    step = step == 2 ? 3 : -1;
    dialog->exec();
    dialogClosed = true;
  });
  while (step.load() != 3 && step.load() != -1)
    std::this_thread::yield();
  ShutdownUI();
  CHILD_CHECK(3, step == 3 && onOtherThread && fusion && dialogClosed && !OwnUIThreadRunning());
  bool ranAfter = false;
  CHILD_CHECK(4, !RunUI([&] { ranAfter = true; }) && !ranAfter);
  std::_Exit(0);
}

[[noreturn]] void ChildHost() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char arg0[] = "host";
  char *argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  bool direct = false;
  CHILD_CHECK(1, RunUI([&] { direct = true; }) && direct && IsUIThread() && UIMode() == TUIMode::Host);
  std::atomic<bool> posted{false}, onGui{false};
  std::thread other([&] {
    RunUI([&] {
      posted = true;
      onGui = QThread::currentThread() == app.thread();
    });
  });
  other.join();
  CHILD_CHECK(2, !posted);
  QCoreApplication::processEvents();
  CHILD_CHECK(3, posted && onGui);
  // After the shutdown on the GUI thread, jobs posted before it are gone and new ones are refused.
  std::thread late([&] { RunUI([&] { posted = false; }); });
  late.join();
  ShutdownUI();
  QCoreApplication::processEvents();
  CHILD_CHECK(4, posted && !RunUI([&] { posted = false; }) && posted);
  std::_Exit(0);
}

// An exception whose text is asked for just as memory runs out: the thread's next allocation fails.
struct TOutOfMemoryOnWhat : std::exception {
  const char *what() const noexcept override {
    test_support::alloc_failure::State().Countdown = 1;
    return "the job ran out of memory, and so does whatever would tell of it at length";
  }
};

[[noreturn]] void ChildHostRaisingJobs() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char arg0[] = "host";
  char *argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  CHILD_CHECK(1, RunUI([] { throw TOutOfMemoryOnWhat(); }));
  bool after = false;
  std::thread other([&] {
    RunUI([] { throw TOutOfMemoryOnWhat(); });
    RunUI([&] { after = true; });
  });
  other.join();
  QCoreApplication::processEvents();
  CHILD_CHECK(2, after);
  std::_Exit(0);
}

[[noreturn]] void ChildGuardedApplication() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char arg0[] = "program";
  char *argv[] = {arg0, nullptr};
  TZRGuardedApplication app(argc, argv);
  bool after = false;
  QTimer::singleShot(0, &app, [] { throw TOutOfMemoryOnWhat(); });
  QTimer::singleShot(0, &app, [] { throw 1; });
  QTimer::singleShot(0, &app, [&] { after = true; });
  for (int i = 0; i < 100 && !after; ++i)
    QCoreApplication::processEvents();
  CHILD_CHECK(1, after);
  std::_Exit(0);
}

TEST(UIDispatcherDeathTest, WithoutDisplayNothingRunsAndNoThreadStarts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ChildWithoutDisplay(), testing::ExitedWithCode(0), "");
}

TEST(UIDispatcherDeathTest, ACoreApplicationOnlyMeansNoUI) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ChildCoreApplicationOnly(), testing::ExitedWithCode(0), "");
}

// No application at all and a display: the library's own thread with its own application runs the jobs, one
// after the other, never on the caller's thread; the shutdown leaves a modal loop that is open and joins.
TEST(UIDispatcherDeathTest, OwnThreadRunsJobsAndShutsDownFromAModalLoop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ChildOwnThread(), testing::ExitedWithCode(0), "");
}

// A Qt host: on its GUI thread a job runs before the call returns; from another thread it is posted, and the
// caller does not wait for the GUI thread (which is blocked here until the caller is done).
TEST(UIDispatcherDeathTest, HostJobsRunOnItsGuiThreadWithoutWaiting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ChildHost(), testing::ExitedWithCode(0), "");
}

// A job that raises as memory runs out, run at once or posted, ends in the dispatcher: nothing leaves it into
// the caller or Qt's event loop, and the next job runs.
TEST(UIDispatcherDeathTest, AJobThatRaisesAsMemoryRunsOutLeavesNothingBehind) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ChildHostRaisingJobs(), testing::ExitedWithCode(0), "");
}

// The program's application: a handler that raises, as memory runs out or with no exception class at all,
// ends there; the event loop goes on to the next event.
TEST(UIDispatcherDeathTest, AnEventHandlerThatRaisesEndsAtTheApplication) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ChildGuardedApplication(), testing::ExitedWithCode(0), "");
}
