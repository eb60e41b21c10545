// H.264 bit reading and NAL units: Exp-Golomb codes on the shared BitReader, the cutting of an
// access unit into NAL units (start codes or length prefixes), emulation-prevention removal
// and the position of the stop bit.
//
// Ue(v)/se(v) short and long reads on the engine's `BitReader`, NAL-unit extraction,
// emulation-prevention removal (in place, or into the slice's NAL buffer), the stop bit.
#pragma once

#include <cstdint>

#include "engine/bit_reader.h"

struct AvcDecoder;
struct AvcNalBuffer;
struct AvcSliceContext;

// ue(v) and se(v) for codes of at most 12 leading zeros (25 bits).
uint32_t BitReaderReadUe(BitReader* br);
int32_t BitReaderReadSe(BitReader* br);
// ue(v) and se(v) for codes of up to 31 leading zeros (codeNum up to 2^32 - 2).
uint32_t BitReaderReadUeLong(BitReader* br);
int32_t BitReaderReadSeLong(BitReader* br);

// The header byte of the next NAL unit of the access unit, with the slice context's reader on
// its payload and RbspStopBit set; -1 when no further unit is left.
int AvcNextNal(AvcSliceContext* slice);

// The first start code (00 00 01) lying wholly in [from, end), or end when there is none.
const uint8_t* AvcFindStartCode(const uint8_t* from, const uint8_t* end);
int AvcHasEscapes(const uint8_t* bytes, int length);
// Copies length bytes dropping the 03 of every 00 00 03; dst may equal src. The new length.
int AvcUnescape(const uint8_t* src, uint8_t* dst, int length);
// Grows the buffer to hold length bytes; 1, or 0 when it cannot.
int AvcEnsureNalBuffer(AvcDecoder* decoder, AvcNalBuffer* buffer, int length);
int AvcFindStopBit(const AvcSliceContext* slice);

// The reader's position in the measure of RbspStopBit.
int AvcBitPos(const AvcSliceContext* slice);
// Puts the reader at a position of that measure (32 is the payload's first bit).
void AvcSeekBit(AvcSliceContext* slice, int pos);
// more_rbsp_data(): the position is below the stop bit.
bool AvcMoreRbspData(const AvcSliceContext* slice);
