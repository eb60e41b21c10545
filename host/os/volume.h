// Private to host/: telling the mount points of removable volumes (storage cards) apart.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

// Whether the absolute path (no trailing "/") is where a removable volume is mounted, from
// /proc/self/mountinfo and /sys.
bool IsRemovableMountPoint(const std::string& path);

// The same over a mountinfo text and a sysfs root folder (tests give their own).
bool IsRemovableMount(std::string_view mountinfo, const std::string& path,
                      const std::string& sysRoot);

// The mount points of removable volumes, in mount order, each once.
std::vector<std::string> RemovableMountPoints();
// The same over a mountinfo text and a sysfs root folder.
std::vector<std::string> RemovableMounts(std::string_view mountinfo, const std::string& sysRoot);

}  // namespace host
