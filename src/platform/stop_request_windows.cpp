#include "platform/stop_request.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>

namespace platform {
namespace {

// Windows runs the handler on a thread of its own, so the flag is atomic.
std::atomic<bool> g_stop{false};
// Set once main has returned and the process is on its way out.
HANDLE g_finished = nullptr;

// How long closing the console may hold the process for the main loop's
// last tick and flush; Windows gives a closing console about 5 seconds
// before it ends the process regardless.
constexpr DWORD kCloseGraceMs = 4000;

void markFinished() {
    if (g_finished) SetEvent(g_finished);
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            g_stop = true;
            return TRUE;
        case CTRL_CLOSE_EVENT:
            // The process is ended as soon as this returns: wait for the
            // main loop to finish its tick and flush first.
            g_stop = true;
            if (g_finished) WaitForSingleObject(g_finished, kCloseGraceMs);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void installStopHandler() {
    if (!g_finished) {
        g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Runs when main returns, after its flush and before the C
        // runtime's own teardown.
        std::atexit(markFinished);
    }
    // A process started in a new process group ignores Ctrl-C until told
    // otherwise.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool stopRequested() { return g_stop; }

void requestStop() { g_stop = true; }

}  // namespace platform
