#pragma once

#include <chrono>
#include <thread>
#include <utility>

// Marks the calling thread as inside one call into the file system (an
// open, a write, a sync, a rename, making a folder) for as long as the
// object lives. Quitting waits for work that makes progress, however slow
// and however long an encoding takes, but not for a thread that has been
// inside a call for stuckAfter without progress: a file system that stopped
// answering (a network folder whose server is gone) may never return it.
// Progress is a call begun or returned (a piece of a file written or
// synced) or what a thread reports itself (madeProgress). Marks nest (the
// outermost counts; an inner call returning is progress); cheap; any
// thread.
class FileSystemCall
{
public:
    using Clock = std::chrono::steady_clock;

    FileSystemCall();
    ~FileSystemCall();
    FileSystemCall(const FileSystemCall &) = delete;
    FileSystemCall &operator=(const FileSystemCall &) = delete;

    // How long a thread inside a call must have gone without progress to
    // count as stuck.
    static constexpr std::chrono::milliseconds stuckAfter{5000};
    // The last bound of every wait at quit, whatever the thread waited for
    // is doing (an encoding, a call nobody marked): it ends once that work
    // has shown no progress for this long.
    static constexpr std::chrono::milliseconds silentAfter{30000};

    // Runs call() marked; returns what it returns.
    template<typename Call>
    static auto run(Call &&call)
    {
        const FileSystemCall mark;
        return std::forward<Call>(call)();
    }

    // The calling thread moved on: a step of work that quitting waits for
    // is done (an encoding attempt, a piece copied).
    static void madeProgress();

    // How long thread has been inside its current call without progress;
    // zero when it is in none (or is no thread).
    static std::chrono::milliseconds unreturnedFor(std::thread::id thread);
    // The longest any thread has been inside its current call without
    // progress.
    static std::chrono::milliseconds longestUnreturned();
    // How many threads have been inside their current call without progress
    // for atLeast.
    static int countUnreturnedFor(std::chrono::milliseconds atLeast);
    // How long since thread (any thread when it is no thread) last showed
    // progress, counted from since at the most.
    static std::chrono::milliseconds quietFor(std::thread::id thread, Clock::time_point since);
};
