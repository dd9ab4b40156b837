// Saves and cloud copies into folders that are slow (a network folder over
// a weak link) or stop answering (one whose server went away): quitting
// waits for a thread as long as it makes progress and no longer once it
// sits in one call that does not return, so every call of theirs must be
// marked, and none may carry so much that a slow folder takes it for long.
#include "output/ICloudDrive.h"
#include "output/ImageExporter.h"
#include "platform/AtomicFile.h"
#include "platform/FileOps.h"
#include "platform/FileSystemCall.h"
#include "support/FuseFolder.h"
#include "support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace {

QByteArray noiseBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator rng(11);
    for (char &c : bytes)
        c = char(rng.generate());
    return bytes;
}

// Runs work on a thread of its own and watches, until it is done, how long
// that thread is taken for being inside a call without progress.
struct Watched
{
    explicit Watched(std::function<void()> work)
        : thread([this, work = std::move(work)] {
              id = std::this_thread::get_id();
              work();
              done = true;
          })
    {
    }
    ~Watched()
    {
        if (thread.joinable())
            thread.join();
    }
    // The longest stall seen before the work ended.
    std::chrono::milliseconds longestStall()
    {
        std::chrono::milliseconds longest(0);
        while (!done) {
            longest = std::max({longest, FileSystemCall::unreturnedFor(id.load()), FileSystemCall::longestUnreturned()});
            std::this_thread::sleep_for(20ms);
        }
        return longest;
    }

    std::atomic<std::thread::id> id{};
    std::atomic<bool> done{false};
    std::thread thread;
};

} // namespace

// A file written slowly, however long the whole takes, is never taken for
// stuck, whether it is a new file (a capture's save) or one replaced whole
// (a history picture, the manifest).
TEST(SlowFolders, AWriteThatCrawlsIsProgress)
{
    for (const qint64 rate : {100 * 1000, 400 * 1000}) {
        SCOPED_TRACE(rate);
        FuseFolder folder({}, rate);
        if (!folder.isMounted())
            GTEST_SKIP() << folder.error().toStdString();
        // Over six seconds each at that speed.
        const QByteArray bytes = noiseBytes(rate * 13 / 2);
        QString written;
        QString error;
        {
            Watched save([&] {
                written = AtomicFile::writeNew(folder.path(), bytes, [](int) { return QStringLiteral("new.png"); },
                                               &error);
            });
            EXPECT_LT(save.longestStall(), FileSystemCall::stuckAfter);
        }
        ASSERT_FALSE(written.isEmpty()) << error.toStdString();
        // On disk before it took its name.
        const qint64 syncs = folder.calls("fsync");
        EXPECT_GE(syncs, 1);
        bool replaced = false;
        {
            Watched save([&] { replaced = FileOps::writeAtomically(folder.path() + "/whole.png", bytes, &error); });
            EXPECT_LT(save.longestStall(), FileSystemCall::stuckAfter);
        }
        ASSERT_TRUE(replaced) << error.toStdString();
        for (const char *name : {"new.png", "whole.png"}) {
            QFile f(folder.backingPath() + "/" + name);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
            EXPECT_TRUE(f.readAll() == bytes) << name;
        }
        EXPECT_GT(folder.calls("fsync"), syncs);
    }
}

// Each call of a save, and of the cloud copy, that does not return is seen
// as such: the thread is inside a marked call without progress.
TEST(SlowFolders, ACallThatDoesNotReturnIsSeen)
{
    FuseFolder shots;
    FuseFolder cloud(TestHome::path() + "/Nextcloud");
    if (!shots.isMounted() || !cloud.isMounted())
        GTEST_SKIP() << shots.error().toStdString() << cloud.error().toStdString();
    const QByteArray bytes = noiseBytes(200 * 1000);
    const QString local = TestHome::path() + "/local.png";
    {
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    struct Case {
        FuseFolder *folder;
        const char *call;
        std::function<bool()> run;
    };
    int n = 0;
    const auto save = [&] {
        QString error;
        // Into a folder not made yet.
        return !ImageExporter::writeNewFile(bytes, shots.path() + QStringLiteral("/in%1").arg(++n), "Vorna.png", &error)
                    .isEmpty();
    };
    const auto copy = [&] { return copyToICloudDrive(local).has_value(); };
    const std::vector<Case> cases = {
        {&shots, "mkdir", save},  {&shots, "getattr", save}, {&shots, "create", save}, {&shots, "write", save},
        {&shots, "fsync", save},  {&shots, "rename", save},  {&cloud, "mkdir", copy},   {&cloud, "getattr", copy},
        {&cloud, "create", copy}, {&cloud, "write", copy},   {&cloud, "rename", copy},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.folder == &shots ? "save: " : "cloud copy: ") + c.call);
        ASSERT_TRUE(c.folder->hang(c.call));
        std::atomic<bool> result{false};
        Watched worker([&] { result = c.run(); });
        const bool held = QTest::qWaitFor([&] { return c.folder->waiting(c.call) > 0; }, 30000);
        const bool seen = QTest::qWaitFor(
            [&] { return FileSystemCall::unreturnedFor(worker.id.load()) >= 1s && FileSystemCall::longestUnreturned() >= 1s; },
            30000);
        EXPECT_TRUE(c.folder->release(c.call));
        worker.thread.join();
        EXPECT_TRUE(held);
        EXPECT_TRUE(seen);
        EXPECT_TRUE(result);
        // Once it returns, the thread is in no call any more.
        EXPECT_EQ(FileSystemCall::unreturnedFor(worker.id.load()), 0ms);
    }
}
