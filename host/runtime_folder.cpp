/*
 * Picks the folder for runtime files and turns UTF-16 names into plain ASCII file names.
 * XDG_RUNTIME_DIR is taken as it stands when set; otherwise a per-user folder under TMPDIR or /tmp
 * is made and checked.
 */
#include "host/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace host {

namespace {

bool PrivateTempFolder(std::string& folder)
{
    const char* tmp = getenv("TMPDIR");
    folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/nuvoplayer-" + std::to_string(geteuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    // The folder may have existed already, so its owner and mode are checked: 0700 passes, 0755
    // does not. lstat makes a symbolic link fail as well.
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

}  // namespace

bool RuntimeFolder(std::string& folder)
{
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        folder = runtime;
        return true;
    }
    return PrivateTempFolder(folder);
}

std::string RuntimeFileName(const char16_t* name)
{
    std::string file;
    for (; *name; ++name) {
        const char16_t c = *name;
        // A leading dot is escaped, so "." and ".." cannot result. "%" is escaped too, which keeps
        // different names different: "a/b" gives "a%002Fb".
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
            c == u'-' || c == u'_' || (c == u'.' && !file.empty())) {
            file += char(c);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "%%%04X", unsigned(c));
            file += escaped;
        }
    }
    return file;
}

}  // namespace host
