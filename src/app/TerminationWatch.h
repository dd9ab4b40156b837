#pragma once

#include <functional>

class QApplication;

// How the program ends when asked to from outside (SIGTERM from a logout or
// a service manager, SIGINT from a terminal).
//
// The signals reach one thread of their own, never a thread that may be
// held in a call into a file system that does not answer (a signal handled
// there would wait with it). The first signal ends the event loop, so that
// the quit waits for the saves and writes under way, however long an
// encoding takes. That thread watches the quit and the UI thread: the
// program ends on its own, without waiting further, once the UI thread has
// been inside one file system call for FileSystemCall::stuckAfter, or when
// it has not taken the signal for as long. A second signal ends the program
// at once. Whatever was written is on disk by then, each file whole.
class TerminationWatch
{
public:
    // Call first thing in main, before any other thread exists: from here
    // on the signals reach only the watching thread (programs started later
    // get them as usual). Until install(), a signal ends the process at once.
    static void start();
    // Call on the UI thread before the event loop runs. quitting runs on the
    // watching thread as soon as a quit begins (a signal, or the event loop
    // ending otherwise); beforeExit runs there just before the program ends
    // on its own.
    static void install(QApplication &app, std::function<void()> quitting, std::function<void()> beforeExit);
};
