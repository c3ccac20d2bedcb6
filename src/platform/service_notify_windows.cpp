#include "platform/service_notify.h"

namespace platform {

bool serviceManagerListens() { return false; }
bool notifyService(const std::string&, std::string&) { return true; }
std::uint64_t watchdogIntervalUs(bool) { return 0; }

}  // namespace platform
