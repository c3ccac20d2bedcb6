/*
 * Sets valid to false and leaves the other settings untouched.
 */
#include "accounts/auth_settings.h"

void loadAuthSettings(const std::string&, AuthSettings& settings, platform::Console&) { settings.valid = false; }
