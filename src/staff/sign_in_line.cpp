/*
 * Sorts a sign-in line by its prefix; a line that starts with "user " or "token " never falls back
 * to the shared password, it is malformed when the rest does not fit.
 */
#include "staff/sign_in_line.h"

#include "staff/staff_book.h"
#include "staff/token.h"

namespace staff {

SignInLine readSignInLine(std::string_view line) {
    SignInLine out;
    if (line.rfind("user ", 0) == 0) {
        const std::string_view rest = line.substr(5);
        const std::size_t space = rest.find(' ');
        out.kind = SignInLine::Kind::user;
        // "user ann my pass" gives the name "ann" and the secret "my pass"; "user ann " has no
        // password and is malformed.
        if (space == std::string_view::npos || space == 0 || space + 1 >= rest.size() ||
            !validMemberName(rest.substr(0, space))) {
            out.kind = SignInLine::Kind::malformed;
            return out;
        }
        out.name = std::string(rest.substr(0, space));
        out.secret = std::string(rest.substr(space + 1));
        return out;
    }
    if (line.rfind("token ", 0) == 0) {
        out.kind = isTokenForm(line.substr(6)) ? SignInLine::Kind::token : SignInLine::Kind::malformed;
        if (out.kind == SignInLine::Kind::token) out.secret = std::string(line.substr(6));
        return out;
    }
    out.secret = std::string(line);
    return out;
}

}  // namespace staff
