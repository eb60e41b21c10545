// What the readers of bare bitstreams share: a single stream cut into packets of whatever is
// buffered, where only the start and a seek's landing carry a time, and a seek by time needs
// the byte rate the stream's consumer has published.
#pragma once

#include <cstdint>

#include "engine/format_reader.h"

struct EsSeekMark {
    FilePos SeekPos;    // file position of the last seek
    Tick SeekTime;      // the time that belongs to it
};

// The mark of a reader that starts at the beginning.
void EsSeekMarkClear(EsSeekMark* mark);

// The next packet of the first stream, at most BYTES long from one block; it carries time 0 at
// the start, the seek's time at the seek's landing and no time elsewhere.
int EsReadPacket(ReaderNode* reader, ByteReader* br, ReaderPacket* packet, const EsSeekMark* mark, int32_t bytes);

// The byte rate the first stream's consumer holds on its input pin, 0 without one.
int32_t EsConsumerRate(const ReaderNode* reader);

// Seeks to POSITION (its time from the consumer's byte rate, 1 without a rate) or, when
// POSITION is negative, to TIME (the start when TIME is not positive; ERR_NOTSUPPORTED without
// a rate), and marks the landing.
int EsSeek(ReaderNode* reader, EsSeekMark* mark, Tick time, FilePos position);
