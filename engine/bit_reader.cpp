// The callable reads of the BitReader; the inline ones live in the header.
#include "engine/bit_reader.h"

uint32_t BitReaderReadBits(BitReader* br, int n) {
    // A field whose width comes from the stream may be empty; the peek would shift by 32.
    if (n == 0)
        return 0;
    BitReaderRefill(br);
    return BitReaderRead(br, n);
}

void BitReaderSkipBytes(BitReader* br, size_t n) {
    // The byte holding the next unread bit, as a distance from End (negative while inside).
    ptrdiff_t from_end = (br->Ptr - br->End) + br->Pos / 8 - 4;
    if (from_end < 0)
        from_end = n < static_cast<size_t>(-from_end) ? from_end + static_cast<ptrdiff_t>(n) : 0;
    br->Ptr = br->End + from_end;
    br->Cache = 0;
    br->Pos = 32 + br->Pos % 8;
}
