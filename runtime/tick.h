// Media time.
#pragma once

#include <cstdint>

// Signed media time, 16384 per second.
using Tick = int32_t;
constexpr Tick TICKS_PER_SECOND = 16384;
