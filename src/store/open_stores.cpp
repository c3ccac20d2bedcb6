#include "store/open_stores.h"

#include "platform/files.h"
#include "store/ban_file.h"
#include "store/record_file.h"

Stores openStores(const ServerSettings& settings, const std::string& dir, platform::Files& files,
                  platform::Console& console) {
    Stores s;
    if (!settings.banFile.empty())
        s.bans = std::make_unique<BanFile>(files, console, settings.banFile,
                                           platform::pathIn(dir, settings.banFile));
    if (!settings.recordFile.empty())
        s.records = std::make_unique<RecordFile>(files, console, settings.recordFile,
                                                 platform::pathIn(dir, settings.recordFile));
    return s;
}
