// The staff file: whatever it holds loads without harm, and what was loaded
// is written as a file that loads back as the same book.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "staff/staff_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    staff::StaffBook book;
    std::vector<std::string> problems;
    staff::readStaffFile(text, book, problems);
    if (book.members().size() > staff::kMaxMembers || book.tokens().size() > staff::kMaxTokens ||
        book.roles().roles().size() > staff::kMaxRoles)
        std::abort();
    const std::string written = staff::staffFileText(book);
    staff::StaffBook again;
    std::vector<std::string> none;
    staff::readStaffFile(written, again, none);
    if (!none.empty() || again.members() != book.members() || again.tokens() != book.tokens() ||
        again.roles().roles() != book.roles().roles())
        std::abort();
    return 0;
}
