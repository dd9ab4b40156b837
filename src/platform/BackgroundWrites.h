#pragma once

#include "platform/FileSystemCall.h"

#include <QString>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// One thread that runs a store's file writes, one at a time and in the
// order they were asked for, so that the thread asking (the UI thread)
// never waits on the disk, however slow the folder or however long it
// does not answer.
class BackgroundWrites
{
public:
    // what names the writes in log lines ("defaults", "settings").
    explicit BackgroundWrites(QString what);
    // Waits for the writes queued.
    ~BackgroundWrites();
    BackgroundWrites(const BackgroundWrites &) = delete;
    BackgroundWrites &operator=(const BackgroundWrites &) = delete;

    // Queues a write.
    void start(std::function<void()> write);
    // Blocks until every queued write has run.
    void waitForDone();
    // At quit: waits for every queued write, however long it takes, unless
    // the writing thread has been inside one file system call for
    // stuckAfter (a folder that stopped answering). False (and logged) then.
    bool finishAtQuit(std::chrono::milliseconds stuckAfter = FileSystemCall::stuckAfter);

private:
    QString m_what;
    std::shared_ptr<std::atomic<std::thread::id>> m_thread;
    QThreadPool m_pool;
};
