// The ban list in a text file: one ban a line, the key (a translated name
// or an address), a tab, the reason; both fields escaped (field_escape.h).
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
    bool saveFinished(bool wait, bool& ok, std::string& error) override;
    std::string where() const override { return file_.name(); }

private:
    DataFile file_;
};

// The file's text for `list`, and one line read back into it.
std::string banFileText(const BanList& list);
void readBanLine(std::string_view line, BanList& list, const KeyOf& keyOf);
