// EQUA, the equalizer, as the nodes around it know it: its class id and parameter ids, shared
// by the equalizer itself, the player that places it between the decoder and the audio output
// (its pins are the codec's CODEC_INPUT and CODEC_OUTPUT), and the media facts that look
// through it for the decoder in front.
#pragma once

#include "runtime/str.h"

inline constexpr FourCC CLASS_EQUA = FCC("EQUA");

// Parameter ids.
enum : int {
    EQ_PREAMP = 0x180,    // "PreAmp" (dB)
    EQ_BAND1 = 0x181,     // "f1".."f10" (dB): EQ_BAND1 + band
    EQ_VOLNORM = 0x190,   // "VolNorm"
    EQ_USE = 0x18F,       // "Use": the equalizer is switched on
    EQ_TOGGLE = 0x191,    // "Use" again, offered as a command
};
