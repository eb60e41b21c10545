// Telling the mount points of removable volumes apart.
#include "host/os/volume.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace host {

namespace {

// Reads a small file whole; "" when it cannot be read.
std::string ReadSmallFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    ssize_t n;
    // The size is tested before each read, so the text can pass 1 MiB by less than one buffer. A
    // read error ends the loop like the end of the file, keeping what came before it.
    while (text.size() < (1 << 20) && (n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    close(fd);
    return text;
}

// mountinfo writes blanks, tabs, newlines and backslashes of paths as "\ooo".
std::string Unescape(std::string_view field)
{
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // "\040" becomes 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three octal digits
        // after it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) &&
            octal(field[i + 2]) && octal(field[i + 3])) {
            out.push_back(char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// Cuts the next blank-separated field off the front of line. An exhausted line gives "", so short
// lines need no check of their own.
std::string_view NextField(std::string_view& line)
{
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const size_t end = line.find(' ');
    std::string_view field = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return field;
}

// The "major:minor" of the volume mounted at path; the last mount there hides earlier ones.
std::string DeviceMountedAt(std::string_view mountinfo, const std::string& path)
{
    std::string device;
    while (!mountinfo.empty()) {
        const size_t end = mountinfo.find('\n');
        std::string_view line = mountinfo.substr(0, end);
        mountinfo.remove_prefix(end == std::string_view::npos ? mountinfo.size() : end + 1);
        // In "36 25 179:1 / /media/card rw" the device is 179:1 and the mount point /media/card;
        // the fields must be taken in this order.
        NextField(line);  // mount id
        NextField(line);  // parent id
        const std::string_view majorMinor = NextField(line);
        NextField(line);  // root within the volume
        if (Unescape(NextField(line)) == path)
            device = majorMinor;
    }
    return device;
}

}  // namespace

bool IsRemovableMount(std::string_view mountinfo, const std::string& path,
                      const std::string& sysRoot)
{
    const std::string device = DeviceMountedAt(mountinfo, path);
    // Empty means nothing is mounted at path. A slash would make the name joined below point to
    // some other folder.
    if (device.empty() || device.find('/') != std::string::npos)
        return false;
    char resolved[PATH_MAX];
    // The entry is a symbolic link to the device's own folder. It must be resolved first, or
    // cutting the last name below would not lead to the disk. A file system without a block device
    // has no entry and counts as not removable.
    if (!realpath((sysRoot + "/dev/block/" + device).c_str(), resolved))
        return false;
    std::string folder = resolved;
    // A partition's flag lives with its whole disk, one level up.
    if (access((folder + "/partition").c_str(), F_OK) == 0)
        folder.resize(folder.rfind('/'));
    // The flag file holds a digit and a newline, so only the first character counts; an unreadable
    // file gives "" and so false.
    return ReadSmallFile(folder + "/removable").starts_with('1');
}

bool IsRemovableMountPoint(const std::string& path)
{
    return IsRemovableMount(ReadSmallFile("/proc/self/mountinfo"), path, "/sys");
}

std::vector<std::string> RemovableMounts(std::string_view mountinfo, const std::string& sysRoot)
{
    std::vector<std::string> mounts;
    // rest walks the lines while mountinfo stays whole, because IsRemovableMount must search all
    // of it for the last mount at a point.
    for (std::string_view rest = mountinfo; !rest.empty();) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        for (int field = 0; field < 4; ++field)
            NextField(line);
        const std::string point = Unescape(NextField(line));
        // A point mounted twice is listed once, at the place of its first line.
        if (point.empty() || std::find(mounts.begin(), mounts.end(), point) != mounts.end())
            continue;
        if (IsRemovableMount(mountinfo, point, sysRoot))
            mounts.push_back(point);
    }
    return mounts;
}

std::vector<std::string> RemovableMountPoints()
{
    return RemovableMounts(ReadSmallFile("/proc/self/mountinfo"), "/sys");
}

}  // namespace host
