#include "support/FuseFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// The tests' own FUSE folder: without these holding, a test that uses it to
// show the program copes with slow or silent folders would prove nothing.

namespace {

// A file in the folder's subfolder "work".
QByteArray pathOf(const FuseFolder &folder, const char *name)
{
    return QFile::encodeName(folder.path()) + "/work/" + name;
}

bool writeBytes(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && written;
}

bool isMountedAt(const QString &path)
{
    QFile info(QStringLiteral("/proc/self/mountinfo"));
    return info.open(QIODevice::ReadOnly) && info.readAll().contains(" " + QFile::encodeName(path) + " ");
}

} // namespace

TEST(FuseFolder, PacesWritesAndPassesThemThrough)
{
    FuseFolder folder({}, 200 * 1000);
    if (!folder.isMounted())
        GTEST_SKIP() << folder.error().toStdString();
    ASSERT_TRUE(QDir().mkpath(folder.path() + "/work"));
    const QByteArray bytes(600 * 1000, 'v');
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(writeBytes(pathOf(folder, "slow.bin"), bytes));
    // 600 kB at 200 kB/s: three seconds, however fast the machine.
    EXPECT_GE(timer.elapsed(), 2500);
    QFile landed(folder.backingPath() + "/work/slow.bin");
    ASSERT_TRUE(landed.open(QIODevice::ReadOnly));
    EXPECT_EQ(landed.readAll(), bytes);
    EXPECT_EQ(folder.bytesWritten(), bytes.size());

    // Without a limit the same write is done long before.
    ASSERT_TRUE(folder.setRate(0));
    timer.restart();
    ASSERT_TRUE(writeBytes(pathOf(folder, "fast.bin"), bytes));
    EXPECT_LT(timer.elapsed(), 2500);
}

// Each call held waits until released, while other calls are served, and
// then does what it was asked.
TEST(FuseFolder, HeldCallWaitsUntilReleased)
{
    FuseFolder folder;
    if (!folder.isMounted())
        GTEST_SKIP() << folder.error().toStdString();
    ASSERT_TRUE(QDir().mkpath(folder.path() + "/work"));
    ASSERT_TRUE(writeBytes(pathOf(folder, "there"), "x"));
    const int openFd = ::open(pathOf(folder, "there").constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(openFd, 0);
    struct Case {
        const char *call;
        std::function<bool()> run;
        std::function<bool()> done;
    };
    const QString backing = folder.backingPath() + "/work";
    const std::vector<Case> cases = {
        {"getattr", [&] { struct stat st; return ::stat(pathOf(folder, "there").constData(), &st) == 0; }, [] { return true; }},
        {"open", [&] { const int fd = ::open(pathOf(folder, "there").constData(), O_RDONLY | O_CLOEXEC);
                       return fd >= 0 && ::close(fd) == 0; }, [] { return true; }},
        {"create", [&] { return writeBytes(pathOf(folder, "created"), "y"); },
         [&] { return QFile::exists(backing + "/created"); }},
        {"write", [&] { return ::pwrite(openFd, "z", 1, 0) == 1; },
         [&] { QFile f(backing + "/there"); return f.open(QIODevice::ReadOnly) && f.readAll() == "z"; }},
        {"fsync", [&] { return ::fsync(openFd) == 0; }, [] { return true; }},
        {"mkdir", [&] { return ::mkdir(pathOf(folder, "made").constData(), 0755) == 0; },
         [&] { return QFileInfo(backing + "/made").isDir(); }},
        {"rename", [&] { return ::rename(pathOf(folder, "created").constData(), pathOf(folder, "renamed").constData()) == 0; },
         [&] { return QFile::exists(backing + "/renamed") && !QFile::exists(backing + "/created"); }},
        {"unlink", [&] { return ::unlink(pathOf(folder, "renamed").constData()) == 0; },
         [&] { return !QFile::exists(backing + "/renamed"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        ASSERT_TRUE(folder.hang(c.call));
        std::atomic<int> result{-1};
        std::thread caller([&] { result = c.run() ? 1 : 0; });
        const bool held = QTest::qWaitFor([&] { return folder.waiting(c.call) == 1; }, 30000);
        // Other calls still get through meanwhile (elsewhere: a call that
        // changes a folder holds it; and every call needs a look-up).
        const bool othersServed =
            QString(c.call) == "getattr" || QDir(folder.path()).entryList(QDir::Dirs).contains("work");
        const bool stillWaiting = result == -1;
        EXPECT_TRUE(folder.release(c.call));
        caller.join();
        EXPECT_TRUE(held);
        EXPECT_TRUE(stillWaiting);
        EXPECT_TRUE(othersServed);
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(c.done());
    }
    ::close(openFd);
}

// A folder whose calls never return is still unmounted at the end, and
// what waited in it is let go.
TEST(FuseFolder, UnmountsWhileACallIsHeld)
{
    QString mountPoint;
    std::atomic<bool> returned{false};
    std::thread caller;
    {
        FuseFolder folder;
        if (!folder.isMounted())
            GTEST_SKIP() << folder.error().toStdString();
        mountPoint = folder.path();
        EXPECT_TRUE(isMountedAt(mountPoint));
        ASSERT_TRUE(folder.hang("all"));
        caller = std::thread([&] {
            ::mkdir(QFile::encodeName(mountPoint + "/held").constData(), 0755);
            returned = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return folder.waiting("all") == 1; }, 30000));
    }
    EXPECT_FALSE(isMountedAt(mountPoint));
    caller.join();
    EXPECT_TRUE(returned);
}
