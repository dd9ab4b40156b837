#pragma once

#include <functional>

class QApplication;

// How the program ends when asked to from outside (SIGTERM from a logout or
// a service manager, SIGINT from a terminal).
//
// The first signal ends the event loop, so that the quit waits for the
// saves and writes under way, however long an encoding takes. A thread
// watches that quit and the UI thread: the program ends on its own, without
// waiting further, once the UI thread has been inside one file system call
// for FileSystemCall::stuckAfter (a folder that stopped answering may never
// return it), or when the UI thread has not taken the signal for as long.
// A second signal ends the program at once. Whatever was written is on disk
// by then, each file whole.
class TerminationWatch
{
public:
    // Installs the handlers and starts the watching thread. Call once, on
    // the UI thread, before the event loop runs. quitting runs on the
    // watching thread as soon as a quit begins (a signal, or the event loop
    // ending otherwise); beforeExit runs there just before the program ends
    // on its own.
    static void install(QApplication &app, std::function<void()> quitting, std::function<void()> beforeExit);
};
