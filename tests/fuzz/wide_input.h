// Turns fuzzer bytes into wide texts held in exactly-sized heap blocks, so that AddressSanitizer
// reports any read past a terminator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/str.h"

// Each byte becomes one character; 0xFF followed by two bytes gives the unit they spell
// (low byte first), so texts reach beyond Latin-1 too.
inline std::unique_ptr<WChar[]> WideText(const uint8_t* data, size_t size)
{
    size_t length = 0;
    for (size_t i = 0; i < size; ++i, ++length) {
        if (data[i] == 0xFF && size - i > 2)
            i += 2;
    }
    // Exactly sized: the terminator is the block's last unit.
    auto text = std::make_unique<WChar[]>(length + 1);
    length = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && size - i > 2) {
            text[length++] = WChar(data[i + 1] | data[i + 2] << 8);
            i += 2;
        } else {
            text[length++] = data[i];
        }
    }
    text[length] = 0;
    return text;
}

// Splits the input at its first zero byte: the part before and the part after.
struct SplitInput {
    std::unique_ptr<WChar[]> First;
    std::unique_ptr<WChar[]> Second;
};

inline SplitInput SplitAtZero(const uint8_t* data, size_t size)
{
    size_t cut = 0;
    while (cut < size && data[cut] != 0)
        ++cut;
    const size_t rest = cut < size ? cut + 1 : size;
    return {WideText(data, cut), WideText(data + rest, size - rest)};
}

// The fuzzed scanners take one int pointer per "%"; inputs with more are skipped.
constexpr size_t kMaxFields = 16;

inline size_t CountPercent(const WChar* text)
{
    size_t n = 0;
    for (; *text; ++text)
        n += *text == '%';
    return n;
}
