// Two processes saving one file at once, as two instances of the program save one data
// folder's files: each saves its own bytes again and again and looks at the file after each
// save, which must be one save's bytes whole.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace test_support {

// save(k) saves writer k's bytes (k 0 or 1); read() gives the file's bytes, which after every
// save must be wholeA or wholeB. Each writer is a child process that saves 40 times.
inline void ExpectTwoWritersNeverMix(const std::function<void(int)>& save, const std::function<std::string()>& read,
                                     const std::string& wholeA, const std::string& wholeB) {
    // Exit code: 0, 1 for a file found mixed or cut.
    auto writer = [&](int mine) {
        const pid_t pid = fork();
        if (pid == 0) {
            int code = 0;
            for (int round = 0; round < 40 && code == 0; ++round) {
                save(mine);
                const std::string now = read();
                if (now != wholeA && now != wholeB)
                    code = 1;
            }
            _exit(code);
        }
        return pid;
    };
    const pid_t first = writer(0), second = writer(1);
    for (const pid_t pid : {first, second}) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "a save left the file mixed or cut";
    }
}

}  // namespace test_support
