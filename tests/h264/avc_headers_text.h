// The parameter sets of an Annex B stream as the decoder parses them, printed under the names
// ffmpeg's trace_headers uses: one title line per set, then "name = value" lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string AvcHeadersText(const uint8_t* data, size_t size);
