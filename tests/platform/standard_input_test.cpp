// A process started without standard streams gets the null device on
// their numbers, so no socket or file the server opens later takes them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/standard_input.h"

TEST(StandardStreams, ClosedOnesAreHeldByTheNullDevice) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(0);
        close(2);
        platform::holdStandardStreams();
        // Both numbers are taken now, and the next open gets a higher one.
        char c;
        const bool held = fcntl(0, F_GETFD) != -1 && fcntl(2, F_GETFD) != -1 && read(0, &c, 1) == 0;
        const int next = open("/dev/null", O_RDONLY);
        _exit(held && next > 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
