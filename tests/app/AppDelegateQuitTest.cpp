#include "app/AppDelegate.h"

#include "output/EncodingThreads.h"
#include "platform/FileOps.h"
#include "platform/FileSystemCall.h"
#include "platform/Log.h"
#include "support/FakeScreenCapture.h"
#include "support/FuseFolder.h"
#include "app/CaptureFlows.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTest>
#include <QtConcurrent>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// At quit the program waits for the work of the encoding threads (a Save
// As, a copy for the clipboard) as long as it moves on, however slowly, and
// not for work that shows no progress at all, whatever it waits for.
TEST(AppDelegateQuit, WaitsForWorkThatMovesOnButNotForWorkThatDoesNot)
{
    AppDelegate delegate;
    FuseFolder folder({}, 200 * 1000);
    if (!folder.isMounted())
        GTEST_SKIP() << folder.error().toStdString();
    QByteArray bytes(1000 * 1000, Qt::Uninitialized);
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    const QString saved = folder.path() + "/saved.png";
    QtConcurrent::run(&EncodingThreads::pool(), [&] { FileOps::writeAtomically(saved, bytes); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return folder.bytesWritten() > 0; }, 30000));
    EXPECT_TRUE(delegate.finishWorkAtQuit());
    QFile file(folder.backingPath() + "/saved.png");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == bytes);

    QSemaphore never;
    QtConcurrent::run(&EncodingThreads::pool(), [&] { never.acquire(); });
    LogCapture log;
    // Should the quit wait for ever, the work ends after a while.
    std::atomic<bool> returned{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 3000 && !returned; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        never.release();
    });
    const bool whole = delegate.finishWorkAtQuit(FileSystemCall::stuckAfter, std::chrono::milliseconds(500));
    returned = true;
    watchdog.join();
    EXPECT_FALSE(whole);
    EXPECT_TRUE(log.contains("[Vorna] quit: a save has shown no progress for 500 ms")) << log.lines().join("\n").toStdString();
    EncodingThreads::pool().waitForDone();
}

// A capture asked for just before the quit, whose pixels have not reached
// the pipeline, is not lost without a word.
TEST(AppDelegateQuit, SaysSoWhenACaptureAskedForJustBeforeIsDropped)
{
    FakeScreenCapture screen;
    AppDelegate delegate;
    delegate.captureFlows().captureFullScreen();
    EXPECT_EQ(delegate.captureFlows().capturesUnderWay(), 1);
    {
        LogCapture log;
        EXPECT_TRUE(delegate.finishWorkAtQuit());
        EXPECT_TRUE(log.contains("[Vorna] quit: 1 capture(s) asked for just before the quit had not reached the "
                                 "pipeline and are dropped"))
            << log.lines().join("\n").toStdString();
    }
    // Once it has arrived, nothing is under way and nothing is said.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.captureFlows().capturesUnderWay() == 0; }, 30000));
    LogCapture log;
    EXPECT_TRUE(delegate.finishWorkAtQuit());
    EXPECT_FALSE(log.contains("capture(s) asked for just before the quit"));
}
