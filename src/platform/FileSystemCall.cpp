#include "platform/FileSystemCall.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace {

using Clock = FileSystemCall::Clock;

struct Thread
{
    bool inCall = false;
    // When the thread last began or ended a call or made progress.
    Clock::time_point lastProgress{};
};

struct Calls
{
    std::mutex mutex;
    std::unordered_map<std::thread::id, Thread> threads;
    Clock::time_point lastProgress{};
};

// Never destroyed: threads may still mark calls while the process ends.
Calls &calls()
{
    static Calls *all = new Calls;
    return *all;
}

thread_local int t_depth = 0;

std::chrono::milliseconds elapsed(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from);
}

// Notes progress of the calling thread, which enters or leaves its outermost
// call when inCall says so.
void note(std::optional<bool> inCall)
{
    const int savedErrno = errno;
    const Clock::time_point now = Clock::now();
    Calls &all = calls();
    {
        const std::lock_guard lock(all.mutex);
        // Threads come and go (pools let idle ones end): those long quiet
        // and in no call tell nothing any more.
        if (all.threads.size() > 64) {
            std::erase_if(all.threads, [now](const auto &entry) {
                return !entry.second.inCall && now - entry.second.lastProgress > FileSystemCall::silentAfter;
            });
        }
        Thread &thread = all.threads[std::this_thread::get_id()];
        if (inCall)
            thread.inCall = *inCall;
        thread.lastProgress = now;
        all.lastProgress = now;
    }
    errno = savedErrno;
}

} // namespace

FileSystemCall::FileSystemCall()
{
    if (t_depth++ == 0)
        note(true);
}

FileSystemCall::~FileSystemCall()
{
    // An inner call that returns is progress of the outer one.
    note(--t_depth > 0 ? std::nullopt : std::optional<bool>(false));
}

void FileSystemCall::madeProgress()
{
    note(std::nullopt);
}

std::chrono::milliseconds FileSystemCall::unreturnedFor(std::thread::id thread)
{
    const Clock::time_point now = Clock::now();
    Calls &all = calls();
    const std::lock_guard lock(all.mutex);
    const auto it = all.threads.find(thread);
    return it == all.threads.end() || !it->second.inCall ? std::chrono::milliseconds(0)
                                                         : elapsed(it->second.lastProgress, now);
}

std::chrono::milliseconds FileSystemCall::longestUnreturned()
{
    const Clock::time_point now = Clock::now();
    Calls &all = calls();
    const std::lock_guard lock(all.mutex);
    std::chrono::milliseconds longest(0);
    for (const auto &[id, thread] : all.threads) {
        if (thread.inCall)
            longest = std::max(longest, elapsed(thread.lastProgress, now));
    }
    return longest;
}

int FileSystemCall::countUnreturnedFor(std::chrono::milliseconds atLeast)
{
    const Clock::time_point now = Clock::now();
    Calls &all = calls();
    const std::lock_guard lock(all.mutex);
    return int(std::count_if(all.threads.cbegin(), all.threads.cend(), [&](const auto &entry) {
        return entry.second.inCall && elapsed(entry.second.lastProgress, now) >= atLeast;
    }));
}

std::chrono::milliseconds FileSystemCall::quietFor(std::thread::id thread, Clock::time_point since)
{
    const Clock::time_point now = Clock::now();
    Calls &all = calls();
    const std::lock_guard lock(all.mutex);
    Clock::time_point last = all.lastProgress;
    if (thread != std::thread::id()) {
        const auto it = all.threads.find(thread);
        last = it == all.threads.end() ? Clock::time_point() : it->second.lastProgress;
    }
    return elapsed(std::max(last, since), now);
}
