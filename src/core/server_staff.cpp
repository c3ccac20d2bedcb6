// The staff's hooks into the server (server.cfg staffFile): its opening,
// its work each pass (the audit log's appends, new password hashes, the
// database) and what a stop must not lose. What the staff is and does lives
// in staff/; who may run a word is chat/staff_rights.cpp.
#include "core/korvak_server.h"
#include "settings/server_config.h"
#include "staff/staff_file.h"

void KorvakServer::openStaff(const std::string& databasePassword) {
    if (settings.staffFile.empty()) return;
    staff.on = true;
    staff.path = platform::pathIn(dir, settings.staffFile);
    staff.book = staff::StaffBook([this](const std::string& name) { return config.translate(name); });
    std::vector<std::string> said;
    staff.load(files, said);
    for (const std::string& line : said) console.write(line + "\n");
    staff.audit.open(files, filePath("audit.log"), settings.auditMaxBytes);
    files.prepareBackground();  // the audit log's appends
    if (!settings.database.empty())
        staffStore = store::openStaffStore(settings.database, databasePassword, settings.serverName, console);
}

void KorvakServer::pollStaff() {
    keepAudit(platform::Wait::no);
    std::vector<std::string> said;
    staff.takeNewHashes(files, said);
    for (const std::string& line : said) console.write(line + "\n");
    if (!staffStore) return;
    if (auto shared = staffStore->poll(clock.nowMs(), staff.book.generation(),
                                       [this] { return staff::staffEntries(staff.book); }))
        takeSharedStaff(*shared);
}

void KorvakServer::finishStaff() {
    if (!staff.on) return;
    keepAudit(platform::Wait::untilDone);
    keepStaffFile();
}

void KorvakServer::takeSharedStaff(const staff::StaffEntries& entries) {
    staff.book.clear();
    std::vector<std::string> problems;
    staff::readStaffFile(staff::staffTextOf(entries), staff.book, problems);
    for (const std::string& p : problems) console.write("database: a staff entry skipped, " + p + "\n");
    std::string error;
    if (!staff.save(files, error)) console.write(staff.path + " not written: " + error + "\n");
}

void KorvakServer::keepStaffFile() {
    if (!staff.on || !staff.unsaved) return;
    std::string error;
    if (!staff.save(files, error)) console.write(staff.path + " not written: " + error + "\n");
}

void KorvakServer::keepAudit(platform::Wait wait) {
    const std::string failed = staff.audit.poll(files, wait);
    if (!failed.empty()) console.write("audit.log not written: " + failed + "\n");
}
