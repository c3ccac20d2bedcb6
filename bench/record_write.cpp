// How long writing the record file holds the server's loop: 10,000 player
// records (or --records N) saved as the status job saves them (the text
// built and handed to the files layer's disk thread, which writes, flushes
// and renames it), timed several times in the
// folder given (the disk the server uses), median and maximum; beside it
// the same save done in the loop (write, flush to the disk, rename) and the
// time until the background write is on the disk. --heap-mb makes the
// process as big as a busy server first.
//
//   build/korvak-records --dir build/run [--records 10000] [--runs 21] [--heap-mb 0]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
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
    long heapMb = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--dir"))
            dir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--records"))
            records = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--heap-mb"))
            heapMb = std::atol(argv[i + 1]);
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
    platform::systemFiles().prepareBackground();
    std::vector<char> heap(static_cast<std::size_t>(heapMb) * 1024 * 1024, 1);  // touched
    platform::CapturingConsole console;
    const std::string path = dir + "/korvak-records-bench.txt";
    RecordFile file(platform::systemFiles(), console, "korvak-records-bench.txt", path);

    std::vector<double> build, save, hold, background;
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
        auto t2 = std::chrono::steady_clock::now();
        file.beginSave(list);
        hold.push_back(msSince(t2));
        bool ok = false;
        while (!file.saveFinished(platform::Wait::no, ok, error)) std::this_thread::sleep_for(std::chrono::microseconds(200));
        background.push_back(msSince(t2));
        if (!ok) {
            std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
    }
    std::remove(path.c_str());
    std::printf("%ld records, %zu bytes, %ld runs in %s, %ld MiB more heap\n", records, bytes,
                runs, dir.c_str(), heapMb);
    std::printf("the loop is held (text built, handed to the disk thread): median %.2f ms, max %.2f ms\n",
                median(hold), *std::max_element(hold.begin(), hold.end()));
    std::printf("  of it building the text: median %.2f ms\n", median(build));
    std::printf("  until the disk thread has it on the disk: median %.2f ms, max %.2f ms\n",
                median(background), *std::max_element(background.begin(), background.end()));
    std::printf("the same save in the loop (text, write, flush, rename): median %.2f ms, max %.2f ms\n",
                median(save), *std::max_element(save.begin(), save.end()));
    (void)heap;
    return 0;
}
