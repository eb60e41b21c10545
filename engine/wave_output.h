// WAVE, the wave-out audio output, and WAVT, its clock.
//
// WAVE takes PCM on its input pin, converts it into device buffers (the PCM converter), hands
// them to the wave-out device and keeps WAVT, the clock that says how far playback has really
// got. It has no thread: the player's processing thread calls its pin function, the device's
// callback thread returns finished buffers. WAVT lives inside the WAVE node.
#pragma once

#include "engine/audio_output.h"
#include "engine/clock.h"

inline constexpr FourCC CLASS_WAVE = FCC("WAVE");
inline constexpr FourCC CLASS_WAVT = FCC("WAVT");

// Besides AOUT's own parameters WAVE answers AOUT_PREAMP ("Preamp": added to the volume of
// the software gain) and the graph's CODEC_FLUSH (an event: every buffer back, the fade-in
// starts again); AOUT_BALANCE, the player's left/right balance, is not supported.

// Language texts of the Stereo and Quality choices.
inline constexpr FourCC CLASS_PLAS = FCC("PLAS");
inline constexpr FourCC CLASS_PLAQ = FCC("PLAQ");

enum : int {
    WAVE_STEREO_NORMAL = 0,
    WAVE_STEREO_SWAPPED = 1,
    WAVE_STEREO_JOIN = 2,
    WAVE_STEREO_LEFT = 3,
    WAVE_STEREO_RIGHT = 4,
    WAVE_QUALITY_LOW = 0,
    WAVE_QUALITY_MEDIUM = 1,
    WAVE_QUALITY_HIGH = 2,
};

// WAVT and WAVE.
extern const NodeMeta WaveOutputClassTable[];
