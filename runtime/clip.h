// Clipping to the 8-bit sample range 0..255, by compares (which the compilers make branch-free
// and vectorise in plain loops) or through the crop table.
#pragma once

#include <array>
#include <cstdint>

// v held within 0..255, in its own type: the lanes of a vectorised loop keep their width.
template <typename T>
[[gnu::always_inline]] constexpr T Clamp255(T v) {
    return v < 0 ? T(0) : v > T(255) ? T(255) : v;
}

// v as a sample byte.
[[gnu::always_inline]] constexpr uint8_t Clip255(int v) { return uint8_t(Clamp255(v)); }

// The crop table: entry CLIP_TABLE_BELOW + v is v clipped to 0..255 for every v from
// -CLIP_TABLE_BELOW to 255 + CLIP_TABLE_ABOVE.
inline constexpr int CLIP_TABLE_BELOW = 768;
inline constexpr int CLIP_TABLE_ABOVE = 768;
inline constexpr int CLIP_TABLE_SIZE = CLIP_TABLE_BELOW + 256 + CLIP_TABLE_ABOVE;
extern const std::array<uint8_t, CLIP_TABLE_SIZE> ClipTable;
