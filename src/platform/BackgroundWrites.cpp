/*
 * Runs writes one at a time on a single pool thread kept for the whole run. Each task records that
 * thread's id in a shared atomic, so finishAtQuit can ask FileSystemCall how long it has been
 * stuck.
 */
#include "platform/BackgroundWrites.h"

#include "platform/Log.h"

BackgroundWrites::BackgroundWrites(QString what)
    : m_what(std::move(what)), m_thread(std::make_shared<std::atomic<std::thread::id>>())
{
    m_pool.setMaxThreadCount(1);
    // Kept for the run: a thread that ended would take the stuck mark's
    // thread with it.
    m_pool.setExpiryTimeout(-1);
}

BackgroundWrites::~BackgroundWrites()
{
    m_pool.waitForDone();
}

void BackgroundWrites::start(std::function<void()> write)
{
    m_pool.start([thread = m_thread, write = std::move(write)] {
        // Stored before each write, so the id is set whenever a write can be waiting.
        thread->store(std::this_thread::get_id());
        write();
    });
}

void BackgroundWrites::waitForDone()
{
    m_pool.waitForDone();
}

bool BackgroundWrites::finishAtQuit(std::chrono::milliseconds stuckAfter)
{
    // Polls every 20 ms; gives up, leaving the write running, once that thread has been stuck for
    // stuckAfter.
    while (!m_pool.waitForDone(20)) {
        if (FileSystemCall::unreturnedFor(m_thread->load()) >= stuckAfter) {
            vlog(QStringLiteral("[Vorna] %1: a write has waited on the file system for %2 ms at quit; quitting without it")
                     .arg(m_what)
                     .arg(stuckAfter.count()));
            return false;
        }
    }
    return true;
}
