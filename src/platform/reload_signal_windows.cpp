#include "platform/reload_signal.h"

namespace platform {

// The console and the admin port's "reload" are the way on Windows.
void installReloadSignal() {}
bool takeReloadSignal() { return false; }

}  // namespace platform
