// The first line of an admin-port session where the server has a staff:
// "user NAME PASSWORD" (a person; the password is the rest of the line),
// "token TOKEN" (a bot), or else the shared adminPassword as it stands.
#pragma once

#include <string>
#include <string_view>

namespace staff {

struct SignInLine {
    enum class Kind { shared, user, token, malformed };
    Kind kind = Kind::shared;
    std::string name;    // user
    std::string secret;  // the password (user, shared) or the token
};

SignInLine readSignInLine(std::string_view line);

}  // namespace staff
