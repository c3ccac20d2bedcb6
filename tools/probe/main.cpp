// korvak-probe: checks that a Korvakserver admits players and shows what a
// new guest sees. See probe.h and docs/operating.md.
#include <cstdio>
#include <string>
#include <vector>

#include "probe/probe.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string out, err;
    int status = probe::probeMain(args, out, err);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    return status;
}
