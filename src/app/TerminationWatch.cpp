#include "app/TerminationWatch.h"

#include "platform/FileSystemCall.h"
#include "platform/Log.h"

#include <QApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The UI thread's end of the signal (read by its event loop) and the
// watching thread's.
int g_uiFds[2] = {-1, -1};
int g_watchFds[2] = {-1, -1};
std::atomic<bool> g_uiTookSignal{false};

constexpr char kSignal = 's';
constexpr char kQuit = 'q';

void tell(int fd, char what)
{
    [[maybe_unused]] const ssize_t n = ::write(fd, &what, 1);
}

void onTerminate(int)
{
    const int saved = errno;
    tell(g_uiFds[0], kSignal);
    tell(g_watchFds[0], kSignal);
    errno = saved;
}

[[noreturn]] void endNow(const std::function<void()> &beforeExit, const QString &why)
{
    vlog(QStringLiteral("[Vorna] quit: ") + why + QStringLiteral("; ending without waiting further"));
    if (beforeExit)
        beforeExit();
    ::_exit(0);
}

void watch(std::thread::id ui, const std::function<void()> &quitting, const std::function<void()> &beforeExit)
{
    using Clock = std::chrono::steady_clock;
    const auto stuckAfter = FileSystemCall::stuckAfter;
    int signalCount = 0;
    bool watching = false;
    // The first signal came before the quit began: the UI thread is to take
    // it from its event loop.
    bool signalledWhileRunning = false;
    Clock::time_point signalledAt;
    for (;;) {
        pollfd p{g_watchFds[1], POLLIN, 0};
        const int r = ::poll(&p, 1, watching ? 100 : -1);
        if (r < 0 && errno != EINTR)
            return;
        if (r > 0) {
            char what = 0;
            if (::read(g_watchFds[1], &what, 1) != 1)
                continue;
            if (what == kSignal && ++signalCount > 1)
                endNow(beforeExit, QStringLiteral("asked again to end"));
            if (what == kSignal) {
                signalledAt = Clock::now();
                signalledWhileRunning = !watching;
            }
            if (!watching && quitting)
                quitting();
            watching = true;
        }
        if (!watching)
            continue;
        if (FileSystemCall::unreturnedFor(ui) >= stuckAfter)
            endNow(beforeExit, QStringLiteral("a file system call has not returned for %1 ms").arg(stuckAfter.count()));
        if (signalledWhileRunning && !g_uiTookSignal.load() && Clock::now() - signalledAt >= stuckAfter)
            endNow(beforeExit, QStringLiteral("the UI thread has not answered the signal for %1 ms").arg(stuckAfter.count()));
    }
}

} // namespace

void TerminationWatch::install(QApplication &app, std::function<void()> quitting, std::function<void()> beforeExit)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_uiFds) != 0
        || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_watchFds) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_uiFds[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(g_uiFds[1], &c, 1);
        g_uiTookSignal = true;
        // exit(), not quit(): an open alert could refuse a quit and keep
        // its own event loop (and the program) running.
        QCoreApplication::exit(0);
    });
    // A quit from the menu is watched the same way.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] { tell(g_watchFds[0], kQuit); });
    std::thread([ui = std::this_thread::get_id(), quitting = std::move(quitting),
                 beforeExit = std::move(beforeExit)] { watch(ui, quitting, beforeExit); })
        .detach();
    struct sigaction sa = {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}
