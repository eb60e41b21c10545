// EQUA, the ten-band graphic equalizer with pre-amplification and a volume normaliser, and
// EQPR, its named profiles with nine built-in presets. The class and parameter ids of EQUA are
// in engine/equalizer_ids.h, where the player and the media facts find them too.
//
// EQUA is a codec from PCM to planar 32-bit samples with 27 fraction bits; the player puts it
// between the decoder and the audio output while "Use" is on. Each band is a second-order
// band-pass whose output, weighted by the band's gain minus one, is added to the signal that
// runs one sample late. All filter arithmetic is 32-bit two's-complement wrapping with
// arithmetic right shifts, so every build gives the same samples. The user-interface thread
// writes the coefficients while the processing thread filters: they are relaxed atomics, and
// a packet may be filtered with a mix of old and new band values.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/pcm_converter.h"
#include "engine/codec.h"
#include "engine/equalizer_ids.h"
#include "platform/profiles.h"
#include "runtime/array.h"

inline constexpr FourCC CLASS_EQUALIZER_PROFILE = FCC("EQPR");

inline constexpr int EQ_BANDS = 10;
inline constexpr int EQ_MAX_CHANNELS = 4;   // more input channels are refused
inline constexpr int EQ_PROFILE_BYTES = 2 + EQ_BANDS;

// Fixed point: Q27 samples and gains (1.0 = EQ_UNITY).
inline constexpr int32_t EQ_UNITY = 0x8000000;
inline constexpr int EQ_GAIN_MIN_DB = -18;
inline constexpr int EQ_GAIN_MAX_DB = 18;

// A band's words in effect: s0 weights the difference signal (Q14), c1 and c2 are the
// second- and first-order feedback (Q14); weight is the band's gain minus one scaled by its
// band-pass gain (Q27).
struct EqualizerBand {
    std::atomic<int32_t> S0;
    std::atomic<int32_t> C1;
    std::atomic<int32_t> C2;
    std::atomic<int32_t> Weight;
};

// Per channel: the last three input samples (newest first) and the last two outputs of each
// band (newest first).
struct EqualizerChannelState {
    int32_t History[3];
    int32_t Kept[EQ_BANDS][2];
};

struct EqualizerNode {
    CodecNode Codec;
    // Settings, written on the user-interface thread.
    int32_t Use;
    int32_t VolNorm;
    int32_t PreAmp;
    int32_t Bands[EQ_BANDS];
    // What the processing thread reads.
    std::atomic<int32_t> VolNormOn;
    std::atomic<int32_t> NormGain;   // Q27
    std::atomic<int32_t> PreGain;    // Q27
    std::atomic<int32_t> Gain;       // Q11: the overall gain g
    EqualizerBand Band[EQ_BANDS];
    // Processing state.
    Array Work;   // a sample plane and a difference plane per output channel
    PcmConverter* Converter;
    EqualizerChannelState State[EQ_MAX_CHANNELS];
};

inline EqualizerNode* AsEqualizer(Node* node) { return reinterpret_cast<EqualizerNode*>(node); }

struct EqualizerProfileNode {
    ProfileNode Base;
    Node* Equalizer;
};

// The Q27 gain of a setting in dB; settings outside -18..18 take the nearest end.
int32_t EqualizerGainOf(int db);
// The band's Q27 words c0 (band-pass gain), c1 (negated second-order feedback) and c2
// (first-order feedback); the same for every sample rate.
void EqualizerBandWords(int band, int32_t* c0, int32_t* c1, int32_t* c2);

// Recomputes the band weights, feedback words and pre-amplification gain from the settings
// when the input is audio, then the gains; notifies "VolNorm", "PreAmp" and the bands.
int EqualizerCoefficients(EqualizerNode* eq);
// The normaliser gain (1.0 while VolNorm is off, at least 2047), g and every s0.
void EqualizerUpdateGains(EqualizerNode* eq);
// Notifies "Use" and asks the context's player to re-place the equalizer; its result.
int EqualizerUseChanged(EqualizerNode* eq);
// Clears every channel's history and band outputs.
void EqualizerClearState(EqualizerNode* eq);

// Filters `count` Q27 samples of one channel in place (the converted input becomes the
// output, one sample late); diff is a work plane of count words.
void EqualizerFilterChannel(EqualizerNode* eq, EqualizerChannelState* state, int32_t* samples,
                            int32_t* diff, uint32_t count);
// Multiplies the first 2^n samples of each plane by a gain moving from 1.0 toward target by
// (target - 1.0) >> n per sample and the rest by the gain reached; n shrinks until 2^n samples
// fit. Planes under 16 bytes stay as they are.
void EqualizerRamp(int32_t* const* planes, int32_t target, int n, uint32_t bytesPerPlane,
                   int channels);
// The normaliser's step after filtering a packet of `count` samples per plane.
void EqualizerNormalize(EqualizerNode* eq, int32_t* const* planes, uint32_t count, int channels);

// EQPR: remembers the equalizer and appends the built-in profiles; the live settings are 12
// bytes (VolNorm, PreAmp, the ten bands, signed dB), any other size -3, and setting them
// turns "Use" on when any byte is non-zero.
int EqualizerProfileCreate(Node* node);
int EqualizerProfileGet(Node* node, int id, void* out, size_t size);
int EqualizerProfileSet(Node* node, int id, const void* value, size_t size);

// EQUA and EQPR.
extern const NodeMeta EqualizerClassTable[];
