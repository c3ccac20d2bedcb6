// The check of an installation (--check): one of its files replaced by the
// input (the first byte picks which), every file read and every problem
// noted. It must end, say 0 or 1, and name the folder last.
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/files.h"
#include "shell/installation_check.h"
#include "support/harness.h"

namespace {

// The files the check reads, and what each holds when it is not the input
// ("" = absent).
const struct {
    const char* name;
    const char* content;
} kFiles[] = {
    {"config.cfg", nullptr},  // the harness's installation
    {"auth.cfg", nullptr},
    {"server.cfg", "banFile=bans.txt\nrecordFile=players.txt\ndatabase=host=/nowhere\nadminPort=9\n"},
    {"whitelist.txt", nullptr},
    {"msglist.txt", nullptr},
    {"lang.ini", nullptr},
    {"medals.cfg", nullptr},
    {"bans.txt", "griefer\tspam\t1798458907\tServer\t0\n"},
    {"players.txt", "bob\t12\t314B\n"},
    {"bans.txt.journal", ""},
    {"accounts.cache", ""},
};
constexpr std::size_t kCount = sizeof kFiles / sizeof kFiles[0];

std::string baseline[kCount];

void restore(std::size_t i) {
    const std::string path = fuzzsupport::scratchFolder() + kFiles[i].name;
    if (baseline[i].empty()) {
        unlink(path.c_str());
        return;
    }
    fuzzsupport::writeScratchFile(kFiles[i].name, reinterpret_cast<const std::uint8_t*>(baseline[i].data()),
                                  baseline[i].size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = [] {
        fuzzsupport::writeInstallation();
        for (std::size_t i = 0; i < kCount; ++i) {
            if (kFiles[i].content) {
                baseline[i] = kFiles[i].content;
            } else {
                std::FILE* f = std::fopen((fuzzsupport::scratchFolder() + kFiles[i].name).c_str(), "rb");
                char buf[4096];
                std::size_t n;
                while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0) baseline[i].append(buf, n);
                if (f) std::fclose(f);
            }
            restore(i);
        }
        return true;
    }();
    (void)ready;
    if (size == 0) return 0;
    const std::size_t which = data[0] % kCount;
    fuzzsupport::writeScratchFile(kFiles[which].name, data + 1, size - 1);
    fuzzsupport::CountingConsole out;
    const int status = checkInstallation(platform::systemFiles(), fuzzsupport::scratchFolder(), "x", out);
    if (status != 0 && status != 1) std::abort();
    if (out.writes == 0) std::abort();
    restore(which);
    return 0;
}
