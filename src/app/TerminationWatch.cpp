#include "app/TerminationWatch.h"

#include "platform/FileSystemCall.h"
#include "platform/Log.h"

#include <QApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The UI thread's end of a signal (read by its event loop), and how the UI
// thread tells the watching thread that the quit has begun.
int g_uiFds[2] = {-1, -1};
int g_quitFds[2] = {-1, -1};
std::atomic<bool> g_uiTookSignal{false};

std::mutex g_mutex;
bool g_installed = false;
std::thread::id g_ui;
std::function<void()> g_quitting;
std::function<void()> g_beforeExit;

sigset_t terminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// A program started from here begins with the signalFd as they usually are.
void unblockInChild()
{
    const sigset_t set = terminationSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void tell(int fd)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &c, 1);
}

[[noreturn]] void endNow(const QString &why)
{
    vlog(QStringLiteral("[Vorna] quit: ") + why + QStringLiteral("; ending without waiting further"));
    std::function<void()> beforeExit;
    {
        const std::lock_guard lock(g_mutex);
        beforeExit = g_beforeExit;
    }
    if (beforeExit)
        beforeExit();
    ::_exit(0);
}

void watch(int signalFd)
{
    using Clock = std::chrono::steady_clock;
    const auto stuckAfter = FileSystemCall::stuckAfter;
    int signalCount = 0;
    bool watching = false;
    // The first signal came before the quit began: the UI thread is to take
    // it from its event loop.
    bool signalledWhileRunning = false;
    Clock::time_point signalledAt;
    std::thread::id ui;
    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {g_quitFds[1], POLLIN, 0}};
        const int r = ::poll(fds, 2, watching ? 100 : -1);
        if (r < 0 && errno != EINTR)
            return;
        bool began = false;
        if (r > 0 && (fds[0].revents & POLLIN)) {
            signalfd_siginfo info = {};
            if (::read(signalFd, &info, sizeof info) == sizeof info) {
                bool installed;
                {
                    const std::lock_guard lock(g_mutex);
                    installed = g_installed;
                }
                if (!installed)
                    ::_exit(128 + int(info.ssi_signo));
                if (++signalCount > 1)
                    endNow(QStringLiteral("asked again to end"));
                signalledAt = Clock::now();
                signalledWhileRunning = !watching;
                tell(g_uiFds[0]);
                began = true;
            }
        }
        if (r > 0 && (fds[1].revents & POLLIN)) {
            char c;
            [[maybe_unused]] const ssize_t n = ::read(g_quitFds[1], &c, 1);
            began = true;
        }
        if (began && !watching) {
            watching = true;
            std::function<void()> quitting;
            {
                const std::lock_guard lock(g_mutex);
                quitting = g_quitting;
                ui = g_ui;
            }
            if (quitting)
                quitting();
        }
        if (!watching)
            continue;
        if (FileSystemCall::unreturnedFor(ui) >= stuckAfter)
            endNow(QStringLiteral("a file system call has not returned for %1 ms").arg(stuckAfter.count()));
        if (signalledWhileRunning && !g_uiTookSignal.load() && Clock::now() - signalledAt >= stuckAfter)
            endNow(QStringLiteral("the UI thread has not answered the signal for %1 ms").arg(stuckAfter.count()));
    }
}

} // namespace

void TerminationWatch::start()
{
    const sigset_t set = terminationSignals();
    const int signalFd = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (signalFd < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_uiFds) != 0
        || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_quitFds) != 0) {
        vlog(QStringLiteral("[Vorna] quit: cannot watch for SIGTERM; it ends the program at once"));
        return;
    }
    // Every thread started from here on inherits the mask.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_atfork(nullptr, nullptr, unblockInChild);
    std::thread([signalFd] { watch(signalFd); }).detach();
}

void TerminationWatch::install(QApplication &app, std::function<void()> quitting, std::function<void()> beforeExit)
{
    if (g_uiFds[1] < 0)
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
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] { tell(g_quitFds[0]); });
    const std::lock_guard lock(g_mutex);
    g_ui = std::this_thread::get_id();
    g_quitting = std::move(quitting);
    g_beforeExit = std::move(beforeExit);
    g_installed = true;
}
