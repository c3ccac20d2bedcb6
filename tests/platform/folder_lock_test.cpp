// The folder's lock as the system holds it: a second taker is told it is
// held, and a lock file that cannot be opened is a failure with the
// system's reason.
#include <gtest/gtest.h>

#include "platform/folder_lock.h"
#include "support/test_server.h"

TEST(FolderLock, HeldOnceAndFailingWhereTheFileCannotBeHad) {
    support::TempDir dir;
    std::string error;
    ASSERT_EQ(platform::lockFolder(dir.path + "korvakserver.lock", false, error), platform::FolderLockResult::Taken)
        << error;
    EXPECT_TRUE(dir.exists("korvakserver.lock"));
    // Another open of the file (as a second process's would be) finds it held.
    EXPECT_EQ(platform::lockFolder(dir.path + "korvakserver.lock", false, error),
              platform::FolderLockResult::HeldElsewhere);
    error.clear();
    EXPECT_EQ(platform::lockFolder(dir.path + "missing/korvakserver.lock", false, error),
              platform::FolderLockResult::Failed);
    EXPECT_FALSE(error.empty());
}
