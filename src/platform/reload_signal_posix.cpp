#include "platform/reload_signal.h"

#include <csignal>

namespace platform {
namespace {

volatile std::sig_atomic_t g_reload = 0;

extern "C" void onReloadSignal(int) { g_reload = 1; }

}  // namespace

void installReloadSignal() {
    struct sigaction sa {};
    sa.sa_handler = onReloadSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &sa, nullptr);
}

bool takeReloadSignal() {
    if (!g_reload) return false;
    g_reload = 0;
    return true;
}

}  // namespace platform
