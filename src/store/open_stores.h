// Picks where the ban list and the player records live, from server.cfg:
// no store (in memory only, as without server.cfg) or a file with its
// journal beside it.
#pragma once

#include <memory>
#include <string>

#include "journal/journal.h"
#include "settings/server_settings.h"
#include "store/store.h"

namespace platform {
class Console;
class Files;
}  // namespace platform

struct Stores {
    // Before the stores, which rewrite their files through them.
    std::unique_ptr<journal::Journal> banJournal;     // with a ban file
    std::unique_ptr<journal::Journal> recordJournal;  // with a record file
    std::unique_ptr<BanStore> bans;        // null: in memory only
    std::unique_ptr<RecordStore> records;  // null: in memory only
};

// `dir` is the server's folder: a relative file name is taken inside it.
Stores openStores(const ServerSettings& settings, const std::string& dir, platform::Files& files,
                  platform::Console& console);
