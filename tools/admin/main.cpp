// korvak-admin: one operator command to a running server's admin port. See
// admin_tool.h and docs/operating.md.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "admin/admin_tool.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string out, err;
    int status = admintool::adminMain(args, std::getenv(admintool::kPasswordVariable), out, err);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    return status;
}
