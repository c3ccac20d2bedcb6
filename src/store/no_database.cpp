// Builds without libpq (no libpq-dev, or a Windows build whose libpq could
// not be made): bans and records stay in the local files, and a database=
// setting is answered with one line.
#include "platform/console.h"
#include "store/shared_store.h"
#include "store/staff_store.h"

namespace store {

std::unique_ptr<SharedStore> openSharedStore(const SharedStoreSetup& setup) {
    setup.console.write(
        "database: this build has no PostgreSQL support; bans and records stay in the local files\n");
    return nullptr;
}

std::unique_ptr<StaffStore> openStaffStore(const std::string&, const std::string&, const std::string&,
                                           platform::Console& console) {
    console.write("database: this build has no PostgreSQL support; the staff stays in the staff file\n");
    return nullptr;
}

}  // namespace store
