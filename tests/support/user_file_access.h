// File access of the calling thread as an ordinary user's, so that permission bits stop it as
// they stop a user. Root passes every permission check: for root the thread's file-system user
// and group become 65534 (nobody), which drops root's file capabilities for that thread only,
// and the tree it works in is handed to that user first. Another user keeps its own access,
// under which its permission bits already hold.
#pragma once

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace test_support {

class UserFileAccess {
public:
    static constexpr uid_t kUser = 65534;

    explicit UserFileAccess(const std::string& tree) {
        if (geteuid() != 0) {
            Ok = true;
            return;
        }
        namespace fs = std::filesystem;
        std::error_code error;
        if (lchown(tree.c_str(), kUser, kUser) != 0)
            return;
        for (auto it = fs::recursive_directory_iterator(tree, error); !error && it != fs::end(it); it.increment(error))
            if (lchown(it->path().c_str(), kUser, kUser) != 0)
                return;
        setfsgid(kUser);
        setfsuid(kUser);
        Switched = true;
        // The switch holds only when a file without permissions stops the thread.
        const std::string probe = tree + "/.user-file-access-probe";
        const int made = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0);
        if (made >= 0) {
            close(made);
            const int opened = open(probe.c_str(), O_RDONLY);
            Ok = opened < 0;
            if (opened >= 0)
                close(opened);
            unlink(probe.c_str());
        }
        if (!Ok)
            Restore();
    }
    ~UserFileAccess() { Restore(); }
    UserFileAccess(const UserFileAccess&) = delete;
    UserFileAccess& operator=(const UserFileAccess&) = delete;

    // Back to the thread's own access (also before the end of the scope).
    void Restore() {
        if (!Switched)
            return;
        setfsuid(0);
        setfsgid(0);
        Switched = false;
    }

    // False when permissions could not be made to hold for this thread (the test skips).
    bool Ok = false;

private:
    bool Switched = false;
};

}  // namespace test_support
