// The record file: whatever is read is written and read back the same.
#include "store/record_file.h"
#include "support/store_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::checkRoundTrip<RecordFile, RecordList>(data, size, "players.txt");
    return 0;
}
