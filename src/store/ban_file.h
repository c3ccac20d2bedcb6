// The ban list in a text file: one ban (or mute) a line, its key, reason,
// when it was made, by whom and until when (ban_line.h).
#pragma once

#include "store/data_file.h"
#include "store/store.h"

class BanFile : public BanStore {
public:
    BanFile(platform::Files& files, platform::Console& console, std::string name,
            std::string path, journal::Journal* journal = nullptr);
    bool load(BanList& list, const KeyOf& keyOf) override;
    bool save(const BanList& list, std::string& error) override;
    void beginSave(const BanList& list) override;
    bool saveFinished(platform::Wait wait, bool& ok, std::string& error) override;
    std::string where() const override { return file_.name(); }

private:
    DataFile file_;
};

// The file's text for `list`, and one line read back into it: "" or what
// is wrong with the line (then `list` is unchanged).
std::string banFileText(const BanList& list);
std::string readBanLine(std::string_view line, BanList& list, const KeyOf& keyOf);
