// The crop table, built at compile time.
#include "runtime/clip.h"

namespace {

constexpr std::array<uint8_t, CLIP_TABLE_SIZE> MakeClipTable() {
    std::array<uint8_t, CLIP_TABLE_SIZE> table{};
    for (int i = 0; i < CLIP_TABLE_SIZE; ++i)
        table[size_t(i)] = Clip255(i - CLIP_TABLE_BELOW);
    return table;
}

}  // namespace

constinit const std::array<uint8_t, CLIP_TABLE_SIZE> ClipTable = MakeClipTable();
