// The audio format, and the equality of audio and subtitle formats.
#include "runtime/audio_format.h"

int AudioFormatEqual(const AudioFormat* a, const AudioFormat* b) {
    return a->FormatTag == b->FormatTag && a->Channels == b->Channels &&
           a->SampleRate == b->SampleRate && a->Flags == b->Flags && a->Bits == b->Bits &&
           a->FracBits == b->FracBits;
}

int SubtitleFormatEqual(const FourCC* a, const FourCC* b) { return *a == *b; }
