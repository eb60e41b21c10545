// MELO plays Standard MIDI files through the synthesizer kit (host/device/synth_kit.h): it
// parses nothing itself, hands the whole file and the kit's sound bank "melo.mbk" (beside
// the program) to the kit, and sends the kit's rendered blocks of 16-bit stereo PCM at
// 44100 Hz as the packets of its one audio stream.
//
// A song is read whole, up to 64 MiB (65536 bytes when its size is not known).
#pragma once

#include "engine/format_reader.h"

inline constexpr FourCC CLASS_MELO = FCC("MELO");

// The kit's sound bank, a program file.
inline constexpr WChar MIDI_BANK_FILE[] = u"melo.mbk";
// A song whose size is not known is read up to this many bytes.
inline constexpr int32_t MIDI_UNKNOWN_SONG_BYTES = 65536;
// A larger song is refused: a server's length must not size the buffer.
inline constexpr FilePos MIDI_MAX_SONG_BYTES = FilePos(64) << 20;
// A larger bank is not read.
inline constexpr FilePos MIDI_MAX_BANK_BYTES = FilePos(256) << 20;
// The answer to a kit result code above the kit's range.
inline constexpr int MIDI_KIT_UNKNOWN_RESULT = -255;

// The program's code for a kit result code.
int MidiKitResult(int kit);

extern const NodeMeta MidiReaderClassTable[];
