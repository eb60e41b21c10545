// The shared part of the readers that decode their files themselves (WavPack, FLAC, Musepack):
// one PCM stream whose packets are the blocks the decoder library gives, timed by the count
// of sample frames before them. Each such reader's record starts with a DecodedReader and
// fills Decode; the rest (gating, sending, seeking by sample, ID3 tags) is here.
//
// Each such reader is built only where its library is found: the armel build has no WavPack
// (Debian ships no static archive of it), so WVPF is native only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/format_reader.h"

struct DecodedReader;

// Decodes the next block into the stream's own buffer: its sample frames, 0 at the end of the
// stream, ERR_NEEDMOREDATA when the library waits for data, other errors.
using DecodedBlockFn = int (*)(DecodedReader* reader, ReaderStream* stream);

struct DecodedReader {
    ReaderNode Base;
    DecodedBlockFn Decode;
    int32_t SampleRate;
    int32_t FrameBytes;   // bytes per output sample frame
    int64_t SamplePos;    // the sample frame the next block starts at
    int Broken;           // a decoding error was reported: the stream ends next
};

inline DecodedReader* AsDecoded(ReaderNode* reader) { return reinterpret_cast<DecodedReader*>(reader); }

// A reader decodes only with this much input queued, unless the input has ended.
inline constexpr FilePos DECODED_INPUT_GATE = 0x20000;
// An ID3v2 tag in front of the stream is read up to this size; a larger one is skipped.
inline constexpr int32_t DECODED_ID3V2_LIMIT = 16 << 20;

// The byte rate from the file size and the length in samples, in single precision as the
// formats' own players worked it out; 0 when either is unknown.
int32_t DecodedByteRate(FilePos fileSize, int64_t totalSamples, int32_t channels, int32_t bits,
                        int32_t rate);
// Resets the reader's counters and marks it seekable at once, without a duration scan.
void DecodedInit(DecodedReader* reader, DecodedBlockFn decode);
// Adds the PCM stream (null when the table is full: the reader then has no stream), with the
// output buffer of `bufferBytes`; the caller sets its byte rate. ERR_OUTOFMEMORY when the
// buffer cannot be had.
int DecodedAddStream(DecodedReader* reader, int32_t channels, int32_t bits, int32_t rate,
                     int32_t bufferBytes, ReaderStream** out);
// Publishes the stream with the Duration of `totalSamples` (negative: unknown).
void DecodedStreamReady(DecodedReader* reader, ReaderStream* stream, int64_t totalSamples);
// The ReaderStreamProcess hook of every such reader.
int DecodedStreamProcess(ReaderNode* reader, ReaderStream* stream);
// The sample frame a seek goes to: the time, or the position's share of Duration; 0, or
// ERR_NOTSUPPORTED when it cannot be told.
int DecodedSeekSample(DecodedReader* reader, Tick time, FilePos position, int64_t* sample);
// The ID3v1 tag at the end of the input, reported for the whole file; the parse position
// stays where it was. Nothing without a Meta callback.
void DecodedReadId3V1(DecodedReader* reader);
// An ID3v2 tag at the input's start: its size (0 when none). It is reported when it is at
// most DECODED_ID3V2_LIMIT; the parse position is left after it.
FilePos DecodedReadId3V2(DecodedReader* reader);
