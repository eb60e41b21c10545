// A VLC table built from fuzzed code words and symbols, then fuzzed bits decoded through it:
// every sub-table lies inside the array, and decoding reads nothing outside the table or the
// exact-size bit buffer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/vlc.h"
#include "runtime/errors.h"
#include "tests/engine/vlc_test_walk.h"

namespace {

// Splits the input into three header bytes, a run of code records and a remainder that serves as
// the bit stream. VlcBuild may refuse the codes; only a table it accepts is measured with
// VlcExtent and then decoded from, in that order, so a sub-table outside the array fails a check
// before a decode can follow it.
constexpr size_t kVlcFuzzMaxCodes = 300;
constexpr int kVlcFuzzMaxDecodes = 4096;

// Bit position from the start of the buffer: Ptr 5 bytes in with Pos 3 gives 40 - 32 + 3 = 11.
int VlcFuzzBitsRead(const BitReader& br, const uint8_t* start) {
    return int(br.Ptr - start) * 8 - 32 + br.Pos;
}

void VlcFuzzCheck(bool ok) {
    if (!ok)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const int firstBits = 1 + data[0] % VLC_MAX_LEVEL_BITS;
    const bool useShort = data[1] & 1;
    const bool withSymbols = data[1] & 2;
    size_t count = data[2] % (kVlcFuzzMaxCodes + 1);
    data += 3;
    size -= 3;
    // A record is a 16-bit code and a 16-bit symbol, or a 32-bit code with or without a 16-bit
    // symbol. With 20 bytes left and 6-byte records at most 3 fit, and a count of 3 leaves 2 bytes
    // to decode.
    const size_t wordBytes = useShort ? 4 : withSymbols ? 6 : 4;
    count = std::min(count, size / wordBytes);
    std::vector<uint32_t> longCodes;
    std::vector<uint16_t> shortCodes, symbols;
    for (size_t j = 0; j < count; ++j, data += wordBytes, size -= wordBytes) {
        uint32_t word;
        std::memcpy(&word, data, 4);
        if (useShort) {
            shortCodes.push_back(uint16_t(word));
            symbols.push_back(uint16_t(word >> 16));
        } else {
            longCodes.push_back(word);
            if (withSymbols)
                symbols.push_back(uint16_t(data[4] | data[5] << 8));
        }
    }
    const VlcCodes codes{useShort ? shortCodes.data() : nullptr, useShort ? nullptr : longCodes.data(),
                         useShort || withSymbols ? symbols.data() : nullptr, int(count)};
    VlcTable table{};
    const int result = VlcBuild(&table, codes, 0xFF0, firstBits);
    VlcFuzzCheck(result == ERR_NONE || result == ERR_INVALIDDATA);
    if (result == ERR_NONE && size > 0) {
        VlcFuzzCheck(VlcExtent(table.Entries, 0, firstBits) <= table.Allocated);
        const std::vector<uint8_t> bits(data, data + size);
        BitReader br;
        BitReaderOpen(&br, bits.data(), bits.size());
        for (int n = 0; n < kVlcFuzzMaxDecodes && !BitReaderAtEnd(&br); ++n) {
            const int before = VlcFuzzBitsRead(br, bits.data());
            VlcDecode(table.Entries, firstBits, &br);
            // A slot no code reaches consumes nothing: step over one bit.
            if (VlcFuzzBitsRead(br, bits.data()) == before)
                BitReaderSkip(&br, 1);
        }
    }
    // Reached after a refused build too, so VlcBuild must leave the table fit to free either way.
    VlcFree(&table);
    return 0;
}
