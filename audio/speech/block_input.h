// The input side shared by the block-based speech decoders (ADPCM, G.726, GSM, AMR): packets
// are gathered in a byte queue and taken out a block or frame at a time, and each output takes
// its time from the packet that brought its bytes.
#pragma once

#include <cstddef>

#include "engine/codec.h"
#include "runtime/byte_buffer.h"

// With a packet: a time t >= 0 becomes the output time, moved back by the bytes still queued
// at the input's byte rate (never below 0); the packet's bytes are then appended with the
// growth block. Without a packet the output time is unknown (the further blocks of a packet
// carry none). 0, or ERR_OUTOFMEMORY when the queue cannot grow.
int BlockInputAdd(CodecNode* codec, ByteBuffer* input, const Packet* packet, size_t growth);

// Bytes queued and not yet taken.
inline size_t BlockInputQueued(const ByteBuffer* input) { return size_t(input->Write - input->Read); }
