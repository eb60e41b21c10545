// The MIDI synthesizer kit: an outside kit on the device, here an adapter over FluidSynth with
// the TimGM6mb General MIDI SoundFont. The program calls the kit's entry point once per
// instance holder with the address of a table of ten operations, which the entry point fills;
// the kit takes what it needs of the program (allocate, free, copy, fill, identity) from the
// host-function table beside it. Builds without FluidSynth (the static armel programs) fill a
// table whose create refuses. Tests install a scripted kit in its place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// Kit result codes: 0 or one of these (the program maps 0-19 to its own codes).
enum : int {
    SYNTH_OK = 0,
    SYNTH_ERR_SONG = 1,        // not a Standard MIDI File the kit plays
    SYNTH_ERR_NOMEMORY = 3,
    SYNTH_ERR_PARAM = 5,       // a null handle or argument
    SYNTH_ERR_CONFIG = 6,      // an output the kit cannot make, or no synthesizer at all
    SYNTH_ERR_BANK = 8,        // a sound bank the synthesizer refuses
    SYNTH_ERR_ENGINE = 11,     // the synthesizer failed a step
};

// The output the program asks for; the last two values are the kit's own business.
struct SynthConfig {
    int32_t SampleRate;
    int32_t Bits;
    int32_t Channels;
    int32_t Reserved1;
    int32_t Reserved2;
};

using SynthHandle = void*;

// The ten operations, in the kit's order. Each answers a kit result code, except IsPlaying.
struct SynthOps {
    int (*Create)(SynthHandle* synth, const SynthConfig* config);
    int (*Destroy)(SynthHandle synth);
    int (*GetBlockSize)(SynthHandle synth, int32_t* frames);
    // The bytes stay the caller's and live until Destroy.
    int (*LoadBank)(SynthHandle synth, const void* bytes, size_t count);
    int (*LoadSong)(SynthHandle synth, const void* bytes, size_t count);
    // 0 with the song's length in milliseconds, non-zero when it has none.
    int (*GetDuration)(SynthHandle synth, uint32_t* ms);
    int (*Seek)(SynthHandle synth, uint32_t ms);
    // Exactly one block of 16-bit interleaved stereo.
    int (*Render)(SynthHandle synth, int16_t* out);
    // Non-zero while the song has more to render.
    int (*IsPlaying)(SynthHandle synth);
    // Makes a finished song playable again from its start.
    int (*Rewind)(SynthHandle synth);
};

// What the kit takes of the program.
struct SynthHostFunctions {
    void* (*Allocate)(size_t bytes);
    void (*Free)(void* block);
    void* (*Copy)(void* to, const void* from, size_t bytes);
    void* (*Fill)(void* to, int value, size_t bytes);
    void* (*Identity)(void* value);
};
extern const SynthHostFunctions SynthHost;

using SynthKitEntryFn = void (*)(SynthOps* ops);

// Fills the table with the installed kit's operations.
void SynthKitEntry(SynthOps* ops);
// Tests: the entry point of a scripted kit; null brings the built-in one back.
void SynthKitInstall(SynthKitEntryFn entry);

// The built-in kit: 44100 Hz, 16 bits, 2 channels, blocks of this many frames.
inline constexpr int32_t SYNTH_KIT_RATE = 44100;
inline constexpr int32_t SYNTH_KIT_BITS = 16;
inline constexpr int32_t SYNTH_KIT_CHANNELS = 2;
inline constexpr int32_t SYNTH_KIT_BLOCK_FRAMES = 1024;

// Fills the table with the built-in kit's operations (what SynthKitEntry does without a
// scripted kit).
void SynthKitBuiltin(SynthOps* ops);

}  // namespace host
