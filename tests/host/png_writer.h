// Screenshots as PNG files, so that a picture a test compares can be looked at and read by
// other tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace display_test {

// Writes RGB24 rows, top-down, as an 8-bit truecolour PNG; false when the file cannot be
// written.
bool WritePng(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height);

}  // namespace display_test
