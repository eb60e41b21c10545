// ProbeMatch over arbitrary bytes, with each built-in expression and with an expression
// taken from the input: every evaluation must end and read nothing outside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // The first byte splits the rest: that many bytes of expression text, then the data.
    size_t textLength = data[0];
    const uint8_t* rest = data + 1;
    size_t restSize = size - 1;
    if (textLength > restSize)
        textLength = restSize;
    std::vector<WChar> expression(rest, rest + textLength);
    expression.push_back(0);
    // A copy of exactly the probed bytes, so that ASan sees any read past them.
    std::vector<uint8_t> probed(rest + textLength, rest + restSize);
    const uint8_t* bytes = probed.empty() ? nullptr : probed.data();
    ProbeMatch(bytes, probed.size(), expression.data());
    std::vector<uint8_t> whole(rest, rest + restSize);
    for (const ProbeBuiltin& b : PROBE_BUILTINS)
        ProbeMatch(whole.data(), whole.size(), b.Expression);
    return 0;
}
