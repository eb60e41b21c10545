// Decoded reference picture marking: the sliding window, long-term indices and the memory
// management operations, over the decoder's ShortTerm (newest first) and LongTerm (by
// LongTermFrameIdx) arrays.
//
// Sliding window, memory management operations 1-6, reference ids.
#pragma once

struct AvcDecoder;
struct AvcSps;
struct AvcPicture;

// Puts pic at the front of ShortTerm with one more reference, first dropping the oldest
// short-term picture when the arrays hold NumRefFrames pictures (its RefId passes to pic), and
// gives pic the smallest free RefId when it has none. A picture that finds no free id (only
// a stream that breaks its own reference count gets there) is not kept as a reference.
void AvcSlidingWindowInsert(AvcDecoder* dec, const AvcSps* sps, AvcPicture* pic);
// The smallest id 0..15 that no picture of ShortTerm or LongTerm holds, or -1.
int AvcFreeRefId(const AvcDecoder* dec);
