// How long writing the record file holds the server's loop: 10,000 player
// records (or --records N) saved as the status job saves them, timed
// several times in the folder given (the disk the server uses), median and
// maximum; the part spent building the text is shown apart from the write.
//
//   build/korvak-records --dir build/run [--records 10000] [--runs 21]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "store/record_file.h"

namespace {

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = ".";
    long records = 10000;
    long runs = 21;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--dir"))
            dir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--records"))
            records = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::atol(argv[i + 1]);
    }
    if (records < 1 || runs < 1) {
        std::fprintf(stderr, "usage: korvak-records --dir FOLDER [--records N] [--runs N]\n");
        return 2;
    }
    // Names of 6 to 15 bytes, kill totals up to the thousands, the first
    // few kill medals and the space medal, as a long-running server has.
    RecordList list;
    for (long i = 0; i < records; ++i) {
        PlayerRecord r;
        r.totalKills = static_cast<std::int32_t>((i * 7919) % 40000);
        for (std::uint16_t k = 0; k < (i % 6); ++k) r.earnedMedals.insert(0x314B + (k << 8));
        if (i % 3 == 0) r.earnedMedals.insert(0x5053);
        list["player" + std::to_string(i * 104729 % 1000000000)] = r;
    }
    platform::CapturingConsole console;
    const std::string path = dir + "/korvak-records-bench.txt";
    RecordFile file(platform::systemFiles(), console, "korvak-records-bench.txt", path);

    std::vector<double> build, save;
    std::size_t bytes = 0;
    for (long run = 0; run < runs; ++run) {
        auto t0 = std::chrono::steady_clock::now();
        bytes = recordFileText(list).size();
        build.push_back(msSince(t0));
        std::string error;
        auto t1 = std::chrono::steady_clock::now();
        if (!file.save(list, error)) {
            std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        save.push_back(msSince(t1));
    }
    std::remove(path.c_str());
    std::printf("%ld records, %zu bytes, %ld runs in %s\n", records, bytes, runs, dir.c_str());
    std::printf("save (text, temporary file, flush to disk, rename): median %.2f ms, max %.2f ms\n",
                median(save), *std::max_element(save.begin(), save.end()));
    std::printf("of it building the text: median %.2f ms\n", median(build));
    return 0;
}
