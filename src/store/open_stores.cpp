/*
 * Builds the ban and record stores from the settings, each a file with a journal of its own. An
 * empty file name leaves both that store and its journal null. Each journal is made before its
 * store, which gets a plain pointer to it while Stores owns both. Members are destroyed in reverse
 * order, so the stores go before the journals they point to.
 */
#include "store/open_stores.h"

#include "platform/files.h"
#include "store/ban_file.h"
#include "store/record_file.h"

namespace {

std::unique_ptr<journal::Journal> journalFor(const ServerSettings& settings,
                                             const std::string& name, const std::string& path,
                                             platform::Files& files, platform::Console& console) {
    journal::JournalSetup setup;
    // The journal gets the same name and path as the store that writes through it.
    setup.fileName = name;
    setup.filePath = path;
    setup.syncMs = settings.journalSyncMs;
    setup.maxBytes = settings.journalMaxBytes;
    return std::make_unique<journal::Journal>(files, console, setup);
}

}  // namespace

Stores openStores(const ServerSettings& settings, const std::string& dir, platform::Files& files,
                  platform::Console& console) {
    Stores s;
    if (!settings.banFile.empty()) {
        const std::string path = platform::pathIn(dir, settings.banFile);
        s.banJournal = journalFor(settings, settings.banFile, path, files, console);
        s.bans = std::make_unique<BanFile>(files, console, settings.banFile, path,
                                           s.banJournal.get());
    }
    if (!settings.recordFile.empty()) {
        const std::string path = platform::pathIn(dir, settings.recordFile);
        s.recordJournal = journalFor(settings, settings.recordFile, path, files, console);
        s.records = std::make_unique<RecordFile>(files, console, settings.recordFile, path,
                                                 s.recordJournal.get());
    }
    return s;
}
