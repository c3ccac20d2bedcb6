// The admin port's first line where the server has a staff, and the token
// form: every line is read as exactly one kind, and what is taken from it
// keeps the form its kind promises.
#include <cstdlib>
#include <string>
#include <string_view>

#include "staff/sign_in_line.h"
#include "staff/staff_book.h"
#include "staff/token.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const staff::SignInLine in = staff::readSignInLine(line);
    using K = staff::SignInLine::Kind;
    switch (in.kind) {
    case K::user:
        if (!staff::validMemberName(in.name) || in.secret.empty() ||
            line != "user " + in.name + " " + in.secret)
            std::abort();
        break;
    case K::token:
        if (!staff::isTokenForm(in.secret) || line != "token " + in.secret) std::abort();
        if (staff::tokenHash(in.secret).size() != 64) std::abort();
        break;
    case K::shared:
        if (in.secret != line || line.rfind("user ", 0) == 0 || line.rfind("token ", 0) == 0) std::abort();
        break;
    case K::malformed:
        if (!in.secret.empty()) std::abort();
        break;
    }
    // The token form alone, on the whole input.
    if (staff::isTokenForm(line) && (line.size() != 68 || line.substr(0, 4) != "kvt_")) std::abort();
    return 0;
}
