#include "platform/ui/UIDispatcher.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QPointer>
#include <QStyleFactory>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/GuardedApplication.h"
#include "platform/ui/GuardedCall.h"
#include "platform/win/DebugOutput.h"

namespace {

std::mutex gLock;
TUIMode gMode = TUIMode::Undecided;
std::atomic<bool> gShutdown{false};
// One per round of the UI (a load of the driver to its free): a job posted in an earlier round does nothing
// when a Qt host's GUI thread still runs it after the shutdown.
std::atomic<uint64_t> gRound{0};
// The object jobs are posted to; it lives on the UI thread. Nil until the own thread made it.
QObject *gReceiver = nullptr;
// Own mode: the thread, its application, and the jobs posted before the application existed.
std::thread gThread;
// From the own thread's start until its application is gone (a thread that shut the UI down itself is
// detached and ends on its own).
std::atomic<bool> gOwnThreadAlive{false};
QApplication *gOwnApp = nullptr;
std::vector<std::function<void()>> gPending;

// Jobs run from Qt's event loop (or from the caller, who expects no exception of them): what one raises is
// logged, also when memory has run out.
void RunGuarded(const std::function<void()> &AJob) {
  GuardedCall("UI job", AJob);
}

// Under gLock, with gReceiver set.
void Deliver(std::function<void()> AJob) {
  QMetaObject::invokeMethod(
      gReceiver,
      [job = std::move(AJob), round = gRound.load()]() {
        if (round == gRound.load(std::memory_order_acquire)) RunGuarded(job);
      },
      Qt::QueuedConnection);
}

// ---- Does a display connect?
// -----------------------------------------------------------------------------------

bool ConnectUnix(const std::string &APath, bool AAbstract) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t offset = AAbstract ? 1 : 0;
  if (APath.size() + offset >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path + offset, APath.data(), APath.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + APath.size());
  const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), len) == 0;
  close(fd);
  return ok;
}

// A TCP connection within half a second.
bool ConnectTcp(const std::string &AHost, int APort) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *list = nullptr;
  if (getaddrinfo(AHost.c_str(), std::to_string(APort).c_str(), &hints, &list) != 0) return false;
  bool ok = false;
  for (addrinfo *a = list; a && !ok; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int error = 0;
      socklen_t elen = sizeof(error);
      ok = poll(&p, 1, 500) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &elen) == 0 && error == 0;
    }
    close(fd);
  }
  freeaddrinfo(list);
  return ok;
}

// DISPLAY is "[host]:number[.screen]"; a local server listens on /tmp/.X11-unix/X<number> (on Linux also in
// the abstract namespace), a remote one on TCP port 6000 + number.
bool X11Connects(const char *ADisplay) {
  const std::string display = ADisplay;
  const size_t colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = display.substr(0, colon);
  const std::string rest = display.substr(colon + 1);
  char *end = nullptr;
  const long number = std::strtol(rest.c_str(), &end, 10);
  if (end == rest.c_str() || number < 0 || number > 65535 - 6000) return false;
  if (host.empty() || host == "unix") {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    return ConnectUnix(path, true) || ConnectUnix(path, false);
  }
  return ConnectTcp(host, 6000 + static_cast<int>(number));
}

// WAYLAND_DISPLAY is a socket path, absolute or relative to XDG_RUNTIME_DIR.
bool WaylandConnects(const char *AName) {
  std::string path = AName;
  if (path.empty()) return false;
  if (path[0] != '/') {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    path = std::string(runtime) + "/" + path;
  }
  return ConnectUnix(path, false);
}

// Tests of the own thread run without a display server: they let the offscreen platform stand in for one.
// Nothing else does, so a program that only asks Qt for offscreen rendering never gets a UI thread.
std::atomic<bool> gOffscreenCountsAsDisplay{false};

bool OffscreenPlatformAsked() {
  if (!gOffscreenCountsAsDisplay.load()) return false;
  const char *platform = std::getenv("QT_QPA_PLATFORM");
  return platform && std::strncmp(platform, "offscreen", 9) == 0;
}

// A server that accepts the socket may still refuse this process (no cookie of its own, a host not let in),
// and Qt ends the whole process when its platform cannot connect. So the own thread first makes the
// connection Qt's X platform makes, with libxcb, and stays without UI where it is refused. Without libxcb
// (or with another platform asked for) Qt decides alone.
bool XcbAdmits() {
  const char *platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform) return true;
  const char *display = std::getenv("DISPLAY");
  if (!display || !*display) return true;
  void *xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!xcb) return true;
  using TConnect = void *(*)(const char *, int *);
  using THasError = int (*)(void *);
  using TDisconnect = void (*)(void *);
  const auto connect = reinterpret_cast<TConnect>(dlsym(xcb, "xcb_connect"));
  const auto hasError = reinterpret_cast<THasError>(dlsym(xcb, "xcb_connection_has_error"));
  const auto disconnect = reinterpret_cast<TDisconnect>(dlsym(xcb, "xcb_disconnect"));
  bool admitted = true;
  if (connect && hasError && disconnect) {
    void *connection = connect(display, nullptr);
    admitted = connection && hasError(connection) == 0;
    // An error connection is freed (or, for the library's static one, left) by xcb_disconnect alike.
    if (connection) disconnect(connection);
  }
  dlclose(xcb);
  return admitted;
}

// ---- The own UI thread
// -------------------------------------------------------------------------------------------

void OwnThreadMain() {
  pthread_setname_np(pthread_self(), OwnUIThreadName);
  // QApplication keeps references to these for its whole life.
  static int argc = 1;
  static char arg0[] = "KorvaneVideoCodec";
  static char *argv[] = {arg0, nullptr};
  struct TAlive {
    ~TAlive() { gOwnThreadAlive = false; }
  } alive; // made before the application, so it ends after it
  if (!XcbAdmits()) {
    OutputDebugText("The display refuses this process: the codec shows no user interface");
    std::lock_guard g(gLock);
    gPending.clear();
    if (!gShutdown.load()) gMode = TUIMode::None;
    return;
  }
  TZRGuardedApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  if (QStyle *fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
  bool run = false;
  {
    QObject *receiver = new QObject;
    std::lock_guard g(gLock);
    gOwnApp = &app;
    gReceiver = receiver;
    for (auto &job : gPending)
      Deliver(std::move(job));
    gPending.clear();
    run = !gShutdown.load();
  }
  if (run) app.exec();
  {
    std::lock_guard g(gLock);
    delete gReceiver;
    gReceiver = nullptr;
    gOwnApp = nullptr;
  }
  // Widgets a job left behind go before the application does.
  QList<QPointer<QWidget>> left;
  for (QWidget *w : QApplication::topLevelWidgets())
    left.append(w);
  for (const QPointer<QWidget> &w : left)
    delete w.data();
}

// Keeps the library loaded for good: a job or a deletion posted into the host's loop still refers to its
// code.
void PinLibrary() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&PinLibrary), &info) && info.dli_fname)
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// Under gLock.
TUIMode Decide() {
  if (gShutdown.load()) return TUIMode::None;
  if (gMode != TUIMode::Undecided) return gMode;
  if (QCoreApplication *app = QCoreApplication::instance()) {
    if (qobject_cast<QApplication *>(app)) {
      // Made on the calling thread, then handed to the GUI thread (only the owning thread may hand it over).
      gReceiver = new QObject;
      gReceiver->moveToThread(app->thread());
      gMode = TUIMode::Host;
    } else {
      gMode = TUIMode::None;
    }
  } else if (OffscreenPlatformAsked() || DisplayConnects()) {
    gMode = TUIMode::Own;
    gOwnThreadAlive = true;
    gThread = std::thread(OwnThreadMain);
    // Named here as well as by itself: the thread carries its name from the moment the call that started it
    // returns, so a host that looks for it (and the tests) never sees a nameless UI thread.
    pthread_setname_np(gThread.native_handle(), OwnUIThreadName);
  } else {
    gMode = TUIMode::None;
  }
  return gMode;
}

} // namespace

bool DisplayConnects() {
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland && WaylandConnects(wayland)) return true;
  const char *x11 = std::getenv("DISPLAY");
  return x11 && *x11 && X11Connects(x11);
}

TUIMode UIMode() {
  std::lock_guard g(gLock);
  return Decide();
}

bool UIAvailable() {
  const TUIMode mode = UIMode();
  return mode == TUIMode::Host || mode == TUIMode::Own;
}

bool IsUIThread() {
  std::lock_guard g(gLock);
  if (gShutdown.load()) return false;
  if (gMode == TUIMode::Own) return gThread.get_id() == std::this_thread::get_id();
  if (gMode == TUIMode::Host) {
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
  }
  return false;
}

bool PostUI(std::function<void()> AJob) {
  std::lock_guard g(gLock);
  const TUIMode mode = Decide();
  if (mode != TUIMode::Host && mode != TUIMode::Own) return false;
  if (gReceiver)
    Deliver(std::move(AJob));
  else
    gPending.push_back(std::move(AJob));
  return true;
}

bool RunUI(std::function<void()> AJob) {
  if (!UIAvailable()) return false;
  if (IsUIThread()) {
    RunGuarded(AJob);
    return true;
  }
  return PostUI(std::move(AJob));
}

void ShutdownUI() {
  std::thread own;
  {
    std::lock_guard g(gLock);
    if (gShutdown.exchange(true)) return;
    ++gRound;
    gPending.clear();
    if (gMode == TUIMode::Own) {
      // Exit leaves every event loop of the thread, a modal dialog's or menu's included.
      if (gReceiver)
        QMetaObject::invokeMethod(
            gReceiver, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
      own = std::move(gThread);
    } else if (gMode == TUIMode::Host && gReceiver) {
      QCoreApplication *app = QCoreApplication::instance();
      if (app && QThread::currentThread() == app->thread()) {
        delete gReceiver; // takes its posted jobs with it
      } else {
        gReceiver->deleteLater();
        PinLibrary();
      }
      gReceiver = nullptr;
    }
    // An own thread that the display refused has ended on its own, with the mode set to none.
    if (gThread.joinable()) own = std::move(gThread);
  }
  if (own.joinable()) {
    if (own.get_id() == std::this_thread::get_id())
      own.detach();
    else
      own.join();
  }
}

void RestartUI() {
  std::lock_guard g(gLock);
  // An own thread that shut the UI down itself may still be ending: with its application still there, no
  // second one may start, and the UI stays off.
  if (!gShutdown.load() || gOwnThreadAlive.load()) return;
  // The round before has ended whole: its own thread is joined and its receiver is gone or on its way out
  // with its jobs dropped. The next UI call decides the mode again.
  gMode = TUIMode::Undecided;
  gShutdown = false;
}

void LetOffscreenCountAsDisplay(bool AValue) { gOffscreenCountsAsDisplay = AValue; }

bool OwnUIThreadRunning() {
  std::lock_guard g(gLock);
  return gThread.joinable();
}
