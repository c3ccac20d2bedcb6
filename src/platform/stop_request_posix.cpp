#include "platform/stop_request.h"

#include <csignal>

namespace platform {
namespace {

volatile std::sig_atomic_t g_stop = 0;

extern "C" void onStopSignal(int) { g_stop = 1; }

}  // namespace

void installStopHandler() {
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    // A console write into a full pipe is resumed, not cut short.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writes to a vanished peer are reported as errors, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
}

bool stopRequested() { return g_stop != 0; }

void requestStop() { g_stop = 1; }

}  // namespace platform
