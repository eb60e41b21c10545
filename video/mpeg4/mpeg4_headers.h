// DIVX: the MPEG-4 Part 2 (Simple and Advanced Simple profile) video decoder, "NuvoASP", a
// subclass of MP4B. This file is its stream level: frame boundaries in byte streams, the
// start-code dispatch, the video object layer (VOL) and video object plane (VOP) headers, the
// sprite trajectory turned into global-motion parameters, the quantiser matrices and the user
// data that tells the encoder apart. The macroblock layer is in mpeg4_macroblock.h.
//
// DIVX ("NuvoASP"), MPEG-4 ASP: frame boundaries in byte streams, VOL, group of VOPs (a time code
// more than 5 s away from a byte stream's timed pictures is told and passed over), VOP (times
// counted in whole seconds), sprite trajectory into the global-motion record (the IDCT node's
// IdctGmc), not-coded VOPs that leave the direct-mode distances alone, quantiser matrices, the
// encoder named in user data and the chroma halving of quarter-pel vectors it selects.
#pragma once

#include <cstdint>

#include "video/mpeg4/mpeg4_base.h"

// The user data text kept for the encoder test.
inline constexpr int DIVX_USER_TEXT_MAX = 255;

// Find-frame hook: 1 when a VOL or VOP start code ends the frame that began with a VOP.
int DivxFindFrame(IdctCodecNode* codec);
// ReadHeader of the class: non-zero with the bit reader past a VOP header.
int DivxReadHeader(Mpeg4Node* m);
// The parsers, each with the bit reader on its start code (the sprite trajectory and the
// matrix where they occur in their header).
void DivxReadVol(Mpeg4Node* m);
// A group of VOPs: its time code is the time base the next VOP counts its seconds from.
void DivxReadGov(Mpeg4Node* m);
void DivxReadVop(Mpeg4Node* m);
void DivxReadSprite(Mpeg4Node* m);
// Reads a matrix sent in zigzag order into raster order; a list that starts with 0 keeps
// fallback.
void DivxReadMatrix(Mpeg4Node* m, uint8_t* matrix, const uint8_t* fallback);
void DivxDetectEncoder(Mpeg4Node* m);
// Chooses the chroma halving of quarter-pel vectors from the encoder (null without it).
void DivxSelectChromaRounding(Mpeg4Node* m, int quarterPel);
// The encoder kind and build of a user data text; kind MPEG4_ENCODER_NONE when it names none
// (xvidSeen: an XviD text came before, so DivX texts are not looked at).
void DivxParseEncoder(const char* text, int xvidSeen, int* kind, int* build);

// Chroma halvings of a quarter-pel vector.
IdctVector Mpeg4ChromaHalfRound(IdctVector v);   // (c + bit 2 of c) >> 1
IdctVector Mpeg4ChromaHalfSticky(IdctVector v);  // (c >> 1) | (c & 1)
IdctVector Mpeg4ChromaHalfTrunc(IdctVector v);   // c / 2 toward zero

extern const NodeMeta DivxClassTable[];
