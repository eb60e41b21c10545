// The read of the test stream filters: the probe bytes they were given come first, then the
// filter reads on from its input.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/stream.h"

inline int ProbeThenInputRead(const uint8_t* probe, size_t probeLength, size_t* probeRead,
                              Node* input, void* buffer, size_t count, size_t* read) {
    const size_t fromProbe = std::min(count, probeLength - *probeRead);
    memcpy(buffer, probe + *probeRead, fromProbe);
    *probeRead += fromProbe;
    size_t rest = 0;
    const int result = count > fromProbe ? StreamRead(input, static_cast<uint8_t*>(buffer) +
                                                          fromProbe, count - fromProbe, &rest)
                                         : 0;
    if (read)
        *read = fromProbe + rest;
    return result;
}
