/*
 * Mounts a folder through a separate file-system program and talks to it with one-line questions
 * and answers over a socket. The constructor first unmounts mounts left by dead programs, then
 * spawns the program with one socket end as its input and output, waits for its "ready" line and
 * optionally sets a rate; failures after the spawn record m_error and call stop(), leaving m_pid
 * at -1. Every query goes through ask(), which sends a line and reads one reply line under a
 * mutex, keeping surplus bytes in m_pending. stop() releases held calls, unmounts, shuts the
 * socket so the program ends, and reaps it.
 */
#include "support/FuseFolder.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to spawned programs so they inherit the test's environment.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
// Upper bound on how long ask() waits for one whole reply line.
constexpr auto kPatience = std::chrono::seconds(30);
// Mount sources begin with this, followed by the program's pid, which unmountStale() reads back to
// tell whether the program still runs.
const QByteArray kSourcePrefix = "vorna-fuse-folder:";

// Runs a program and waits for it, at most the given time.
bool runAndWait(const char *const argv[], std::chrono::milliseconds patience)
{
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char *const *>(argv), environ) != 0)
        return false;
    const auto deadline = Clock::now() + patience;
    int status = 0;
    // Polls every 10 ms without blocking; past the deadline the child is killed and reaped so no
    // zombie stays, and the run counts as failed.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void unmountLazily(const QByteArray &mountPoint)
{
    // A direct lazy detach works only when this process may unmount; otherwise fusermount3 does
    // the lazy unmount, given ten seconds.
    if (::umount2(mountPoint.constData(), MNT_DETACH) == 0)
        return;
    const char *const argv[] = {"fusermount3", "-u", "-z", "-q", mountPoint.constData(), nullptr};
    runAndWait(argv, std::chrono::seconds(10));
}

bool isFuseFolderProgram(pid_t pid)
{
    // /proc/<pid>/comm holds the process name cut to 15 characters, hence the shortened prefix; a
    // vanished pid fails the open, so its mount counts as stale.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("vorna_fuse_fold");
}

// Unmounts every mount of ours whose program is no longer running (left by
// a test process that was killed). Mount points in /proc/self/mountinfo
// have spaces and such written as octal escapes.
void unmountStale()
{
    QFile info(QStringLiteral("/proc/self/mountinfo"));
    if (!info.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &line : info.readAll().split('\n')) {
        // Fields before " - " are mount id, parent id, device, root and mount point (index 4);
        // after it come type and source (index 1).
        const qsizetype dash = line.indexOf(" - ");
        if (dash < 0)
            continue;
        const QList<QByteArray> before = line.left(dash).split(' ');
        const QList<QByteArray> after = line.mid(dash + 3).split(' ');
        if (before.size() < 5 || after.size() < 2 || !after[1].startsWith(kSourcePrefix))
            continue;
        bool ok = false;
        const pid_t pid = after[1].mid(kSourcePrefix.size()).toInt(&ok);
        if (!ok || isFuseFolderProgram(pid))
            continue;
        QByteArray mountPoint;
        const QByteArray &escaped = before[4];
        // Decodes escapes such as "\040": the three digits read as octal give 32, a space, and i
        // skips past them.
        for (qsizetype i = 0; i < escaped.size(); ++i) {
            if (escaped[i] == '\\' && i + 3 < escaped.size()) {
                mountPoint += char(escaped.mid(i + 1, 3).toInt(nullptr, 8));
                i += 3;
            } else {
                mountPoint += escaped[i];
            }
        }
        unmountLazily(mountPoint);
    }
}

} // namespace

// m_ownMountPoint is declared before m_mountPoint, so it already exists when its path is taken
// here.
FuseFolder::FuseFolder(const QString &mountPoint, qint64 bytesPerSecond)
    : m_mountPoint(mountPoint.isEmpty() ? m_ownMountPoint.path() : mountPoint)
{
    unmountStale();
    if (!m_backing.isValid() || !m_ownMountPoint.isValid() || !QDir().mkpath(m_mountPoint)) {
        m_error = QStringLiteral("cannot create the folders");
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        m_error = QStringLiteral("no access to /dev/fuse");
        return;
    }
    // One socket both ways: writing to it never raises SIGPIPE here should
    // the program be gone, and closing it ends the program's input.
    int ends[2];
    // SOCK_CLOEXEC keeps both ends out of other children; the dup2 copies made for the program's
    // stdin and stdout do not carry the flag, so only they survive the exec.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        m_error = QStringLiteral("cannot create a socket");
        return;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    const QByteArray backing = QFile::encodeName(m_backing.path());
    const QByteArray mount = QFile::encodeName(m_mountPoint);
    const char *const argv[] = {VORNA_FUSE_FOLDER_PATH, backing.constData(), mount.constData(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    // Kept even when the spawn failed, so stop() closes it.
    m_socket = ends[0];
    if (spawned != 0) {
        m_error = QStringLiteral("cannot start %1").arg(QString::fromLocal8Bit(VORNA_FUSE_FOLDER_PATH));
        stop();
        return;
    }
    m_pid = pid;
    // An empty line sends nothing and only reads the program's first line.
    const QString greeting = ask(QString());
    if (greeting != QLatin1String("ready")) {
        m_error = QStringLiteral("the file system did not mount (%1)").arg(greeting);
        stop();
        return;
    }
    if (bytesPerSecond > 0 && !setRate(bytesPerSecond)) {
        m_error = QStringLiteral("the file system does not answer");
        stop();
    }
}

FuseFolder::~FuseFolder()
{
    stop();
}

void FuseFolder::stop()
{
    // Held calls are released first so processes waiting inside the folder return before the
    // unmount.
    if (m_pid > 0) {
        release();
        unmountLazily(QFile::encodeName(m_mountPoint));
    }
    // With its input closed the program lets every held call go and ends.
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
    if (m_pid > 0) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Reset so a second stop(), from the destructor after a failed constructor, does nothing.
    m_pid = -1;
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

QString FuseFolder::ask(const QString &line) const
{
    // Lets queries come from several threads; m_pending is mutable because the query methods are
    // const.
    std::lock_guard lock(m_mutex);
    if (m_socket < 0)
        return {};
    if (!line.isEmpty()) {
        const QByteArray bytes = line.toUtf8() + '\n';
        // MSG_NOSIGNAL makes a write to a gone program fail instead of raising SIGPIPE; a short
        // send also yields an empty reply.
        if (::send(m_socket, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) != bytes.size())
            return {};
    }
    const auto deadline = Clock::now() + kPatience;
    // Reads until a whole line is buffered, since one read may bring part of a line or several;
    // the time left is recomputed each round so the total stays within kPatience, and timeout,
    // error or end of input returns an empty string.
    while (!m_pending.contains('\n')) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return {};
        pollfd fd{m_socket, POLLIN, 0};
        const int ready = ::poll(&fd, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return {};
        char buffer[256];
        const ssize_t got = ::read(m_socket, buffer, sizeof buffer);
        if (got <= 0)
            return {};
        m_pending.append(buffer, got);
    }
    // With m_pending "ok\n12\n" the reply is "ok" and "12\n" stays for the next ask().
    const qsizetype end = m_pending.indexOf('\n');
    const QString reply = QString::fromUtf8(m_pending.left(end));
    m_pending.remove(0, end + 1);
    return reply;
}

bool FuseFolder::setRate(qint64 bytesPerSecond)
{
    // Only an "ok" reply counts as success; an empty reply from a timeout gives false.
    return ask(QStringLiteral("rate %1").arg(bytesPerSecond)) == QLatin1String("ok");
}

bool FuseFolder::hang(const QString &call)
{
    return ask(QStringLiteral("hang ") + call) == QLatin1String("ok");
}

bool FuseFolder::release(const QString &call)
{
    return ask(QStringLiteral("release ") + call) == QLatin1String("ok");
}

bool FuseFolder::answerInterrupts(bool answer)
{
    return ask(answer ? QStringLiteral("interrupts on") : QStringLiteral("interrupts off")) == QLatin1String("ok");
}

int FuseFolder::waiting(const QString &call) const
{
    bool ok = false;
    // An empty or non-numeric reply fails the conversion and gives -1.
    const int count = ask(QStringLiteral("waiting ") + call).toInt(&ok);
    return ok ? count : -1;
}

qint64 FuseFolder::calls(const QString &call) const
{
    bool ok = false;
    const qint64 count = ask(QStringLiteral("calls ") + call).toLongLong(&ok);
    return ok ? count : -1;
}

qint64 FuseFolder::bytesWritten() const
{
    bool ok = false;
    const qint64 bytes = ask(QStringLiteral("written")).toLongLong(&ok);
    return ok ? bytes : -1;
}
