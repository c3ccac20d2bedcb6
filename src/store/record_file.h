// The player records in a text file: one registered player a line, the
// translated name (escaped as in field_escape.h), a tab, the kill total in
// decimal, a tab, the earned medal codes as four upper-case hexadecimal
// digits each, comma-separated, ascending.
#pragma once

#include "store/data_file.h"
#include "store/store.h"

class RecordFile : public RecordStore {
public:
    RecordFile(platform::Files& files, platform::Console& console, std::string name,
               std::string path, journal::Journal* journal = nullptr);
    bool load(RecordList& list, const KeyOf& keyOf) override;
    bool save(const RecordList& list, std::string& error) override;
    void beginSave(const RecordList& list) override;
    bool saveFinished(platform::Wait wait, bool& ok, std::string& error) override;
    std::string where() const override { return file_.name(); }

private:
    DataFile file_;
};

std::string recordFileText(const RecordList& list);
// Adds the line's record to `list`; "" or what is wrong with the line.
std::string readRecordLine(std::string_view line, RecordList& list, const KeyOf& keyOf);
