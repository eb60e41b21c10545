// One raw AAC frame: the element loop, the channel elements through the coefficient stage and
// the filter bank into the channel buffers, the other elements skipped or counted, and the
// down-mix of more than four channels to stereo.
#include <algorithm>
#include <cstring>

#include "audio/aac/aac_decoder.h"
#include "audio/aac/aac_coefficients.h"
#include "runtime/arm_arith.h"

namespace {

// These values are the 3-bit ids read in AacDecodeRawBlock and index kAacElements directly, so
// their order and the table's must stay in step.
enum : int {
    AAC_ID_SCE = 0,
    AAC_ID_CPE = 1,
    AAC_ID_CCE = 2,
    AAC_ID_LFE = 3,
    AAC_ID_DSE = 4,
    AAC_ID_PCE = 5,
    AAC_ID_FIL = 6,
    AAC_ID_END = 7,
};

enum : int {
    AAC_EXT_DATA_ELEMENT = 2,
    AAC_EXT_DYNAMIC_RANGE = 11,
    AAC_ANC_DATA = 0,
};

enum : int {
    AAC_MS_NONE = 0,
    AAC_MS_BANDS = 1,
    AAC_MS_ALL = 2,
    AAC_MS_RESERVED = 3,
};

constexpr int kAacLengthEscape = 255;
constexpr int kAacFilEscape = 15;
// The down-mix weights with 11 fraction bits: front plus surround, and centre.
constexpr int32_t kAacMixSide = 463;
// The three weights sum to 463 + 463 + 656 = 1582 of 2048, so equal in-phase inputs come out at
// about 0.77 of their level.
constexpr int32_t kAacMixCentre = 656;
constexpr int kAacMixShift = 11;

// The channel's buffer, allocated zeroed on first use; null when memory is short.
int32_t* AacChannelBuffer(AacDecoder* dec, int channel)
{
    // A reference to the record's slot, so the allocation below is kept for later frames; after a
    // failed one the slot stays null and the next call tries again.
    int32_t*& buffer = dec->ChannelBuffer[channel];
    if (!buffer) {
        // Overlap first, then samples: a frame length of 1024 gives 2048 words, 8192 bytes.
        // Zeroing makes the first frame overlap with silence.
        const size_t bytes = size_t(dec->FrameLength + AAC_FB_SAMPLES) * sizeof(int32_t);
        buffer = static_cast<int32_t*>(dec->Allocator->Alloc(dec->Allocator, bytes));
        if (buffer)
            std::memset(buffer, 0, bytes);
    }
    return buffer;
}

// The 1024 scratch words run through both rows of Spectrum, so neither channel's coded values
// survive a filter bank call.
int32_t* AacScratch(AacDecoder* dec)
{
    return reinterpret_cast<int32_t*>(dec->Spectrum[0]);
}

void AacRunFilterbank(AacDecoder* dec, AacIcs* ics, int channel)
{
    // The old shape is read before it is overwritten, because the rising window half must match
    // the shape the previous frame fell with.
    const int previous = dec->PrevShape[channel];
    dec->PrevShape[channel] = ics->WindowShape;
    dec->Filterbank->Entry[ics->WindowSequence](ics->WindowShape, previous, ics->Coef,
                                                AacScratch(dec));
}

int AacDecodeSce(AacDecoder* dec)
{
    const int tag = int(BitReaderReadBits(&dec->Bits, 4));
    dec->CommonWindow = 0;
    AacIcs* ics = &dec->Ics[0];
    if (AacDecodeIcs(dec, ics, dec->Spectrum[0]))
        return 1;
    // No limit check is needed here: AacDecodeRawBlock enters an element only while fewer than 16
    // channels are decoded.
    const int channel = dec->ElementChannels;
    int32_t* buffer = AacChannelBuffer(dec, channel);
    if (!buffer)
        return 1;
    ics->Coef = buffer + AAC_FB_SAMPLES;
    AacDequantise(ics, dec->Spectrum[0]);
    AacNoise(&dec->NoiseSeed, ics, nullptr);
    AacTnsFilter(ics, dec->SfIndex);
    AacRunFilterbank(dec, ics, channel);
    // With a program config the element's tag picks the output position; without one, output
    // follows decoding order.
    const int position = dec->Pce.ChannelCount ? dec->Pce.SceMap[tag] : channel;
    dec->OutMap[position] = uint8_t(channel);
    dec->ElementChannels++;
    return 0;
}

// Must follow AacParseIcsInfo, which supplies the group and band counts. Only the per-band mode
// has flag bits in the stream; the other two fill the flags with a constant, so later code can
// read them in every mode.
int AacParseMsMask(AacDecoder* dec, AacIcs* ics)
{
    ics->MsMaskPresent = uint8_t(BitReaderReadBits(&dec->Bits, 2));
    if (ics->MsMaskPresent == AAC_MS_RESERVED)
        return 1;
    for (int g = 0; g < ics->GroupCount; ++g) {
        for (int b = 0; b < ics->MaxSfb; ++b) {
            uint8_t used = 0;
            if (ics->MsMaskPresent == AAC_MS_BANDS)
                used = uint8_t(BitReaderReadBits(&dec->Bits, 1));
            else if (ics->MsMaskPresent == AAC_MS_ALL)
                used = 1;
            ics->Groups[g].MsUsed[b] = used;
        }
    }
    return 0;
}

int AacDecodeCpe(AacDecoder* dec)
{
    const int tag = int(BitReaderReadBits(&dec->Bits, 4));
    dec->CommonWindow = uint8_t(BitReaderReadBits(&dec->Bits, 1));
    AacIcs* a = &dec->Ics[0];
    AacIcs* b = &dec->Ics[1];
    if (dec->CommonWindow) {
        // With a common window the header and mask are read once, in this order, and the second
        // channel starts as a copy of the first.
        if (AacParseIcsInfo(dec, a) || AacParseMsMask(dec, a))
            return 1;
        *b = *a;
    } else {
        a->MsMaskPresent = b->MsMaskPresent = AAC_MS_NONE;
    }
    const int channel = dec->ElementChannels;
    // The element loop only guarantees room for one channel: with 15 decoded, a pair would need
    // 17.
    if (channel + 2 > AAC_MAX_CHANNELS)
        return 1;
    if (AacDecodeIcs(dec, a, dec->Spectrum[0]) || AacDecodeIcs(dec, b, dec->Spectrum[1]))
        return 1;
    int32_t* first = AacChannelBuffer(dec, channel);
    int32_t* second = AacChannelBuffer(dec, channel + 1);
    if (!first || !second)
        return 1;
    a->Coef = first + AAC_FB_SAMPLES;
    b->Coef = second + AAC_FB_SAMPLES;
    // Both spectra must be dequantised before the first filter bank run, which overwrites the two
    // rows as scratch.
    AacDequantise(a, dec->Spectrum[0]);
    AacDequantise(b, dec->Spectrum[1]);
    if (a->MsMaskPresent != AAC_MS_NONE) {
        AacNoise(&dec->NoiseSeed, a, b);
        AacMidSide(a, b);
    } else {
        AacNoise(&dec->NoiseSeed, a, nullptr);
        AacNoise(&dec->NoiseSeed, b, nullptr);
    }
    // Stereo reconstruction comes before TNS, as each channel's filter works on its own final left
    // or right spectrum.
    if (b->IntensityUsed)
        AacIntensity(a, b);
    AacTnsFilter(a, dec->SfIndex);
    AacTnsFilter(b, dec->SfIndex);
    AacRunFilterbank(dec, a, channel);
    AacRunFilterbank(dec, b, channel + 1);
    const int position = dec->Pce.ChannelCount ? dec->Pce.CpeMap[tag] : channel;
    dec->OutMap[position] = uint8_t(channel);
    dec->OutMap[position + 1] = uint8_t(channel + 1);
    dec->ElementChannels += 2;
    return 0;
}

// Fills the coupling element's slot in the table: a frame that contains one is refused.
int AacFailElement(AacDecoder*)
{
    return 1;
}

int AacSkipDse(AacDecoder* dec)
{
    BitReader* br = &dec->Bits;
    BitReaderReadBits(br, 4);
    const bool align = BitReaderReadBits(br, 1);
    // A count of 255 adds a second byte: 255 then 10 means 265 bytes. The alignment comes after
    // the count and before the payload.
    int count = int(BitReaderReadBits(br, 8));
    if (count == kAacLengthEscape)
        count += int(BitReaderReadBits(br, 8));
    if (align)
        BitReaderAlign(br);
    BitReaderSkip(br, 8 * count);
    return 0;
}

int AacDecodePce(AacDecoder* dec)
{
    // The layout stays in the record, so it also maps the elements of later frames.
    AacParsePce(&dec->Bits, &dec->Pce);
    return 0;
}

int AacParseDrc(AacDecoder* dec)
{
    BitReader* br = &dec->Bits;
    // The byte counted at the start is the 4-bit extension type, already read by the caller, plus
    // the four presence flags read here.
    int count = 1;
    if (BitReaderReadBits(br, 1)) {   // pce_tag_present
        BitReaderSkip(br, 8);
        ++count;
    }
    if (BitReaderReadBits(br, 1)) {   // excluded_chns_present
        // Each round is one byte: seven mask bits and a bit that says whether another follows.
        do {
            BitReaderSkip(br, 7);
            ++count;
        } while (BitReaderReadBits(br, 1) && !BitReaderAtEnd(br));
    }
    int bands = 1;
    if (BitReaderReadBits(br, 1)) {   // drc_bands_present
        const int increment = int(BitReaderReadBits(br, 4));
        BitReaderSkip(br, 4);
        bands = increment + 1;
        BitReaderSkip(br, 8 * bands);
        // One byte for the two 4-bit fields plus one per band: an increment of 2 gives 3 bands and
        // adds 4.
        count += increment + 2;
    }
    if (BitReaderReadBits(br, 1)) {   // prog_ref_level_present
        BitReaderSkip(br, 8);
        ++count;
    }
    BitReaderSkip(br, 8 * bands);     // dyn_rng_sgn and dyn_rng_ctl per band
    return count + bands;
}

// One extension payload of at most left bytes; returns the bytes it used.
int AacExtensionPayload(AacDecoder* dec, int left)
{
    BitReader* br = &dec->Bits;
    const int type = int(BitReaderReadBits(br, 4));
    if (type == AAC_EXT_DYNAMIC_RANGE)
        return AacParseDrc(dec);
    if (type == AAC_EXT_DATA_ELEMENT) {
        if (BitReaderReadBits(br, 4) == AAC_ANC_DATA) {
            int parts = 0;
            int length = 0;
            int part;
            // Length bytes add up until one is below 255: 255, 255, 10 gives 520 bytes in 3 parts.
            do {
                part = int(BitReaderReadBits(br, 8));
                length += part;
                ++parts;
            } while (part == kAacLengthEscape && !BitReaderAtEnd(br));
            BitReaderSkip(br, 8 * length);
            return 1 + parts + length;
        }
        // Type and version have used 8 bits; in the fallback below only the 4 type bits are gone.
        BitReaderSkip(br, 8 * left - 8);
        return left;
    }
    BitReaderSkip(br, 8 * left - 4);
    return left;
}

int AacDecodeFil(AacDecoder* dec)
{
    BitReader* br = &dec->Bits;
    // The escape replaces 15 with 15 + next byte - 1, so a following 1 means 15 bytes and 255
    // means 269.
    int count = int(BitReaderReadBits(br, 4));
    if (count == kAacFilEscape)
        count += int(BitReaderReadBits(br, 8)) - 1;
    // Each payload reports at least one byte, so the loop always ends.
    while (count > 0) {
        if (BitReaderAtEnd(BitReaderRefill(br)))
            return 1;
        count -= AacExtensionPayload(dec, count);
    }
    return 0;
}

using AacElementFn = int (*)(AacDecoder* dec);

// There is no entry for the end element, which must be caught before the lookup. Single channel
// and LFE elements share a decoder.
constexpr AacElementFn kAacElements[AAC_ID_END] = {
    AacDecodeSce, AacDecodeCpe, AacFailElement, AacDecodeSce,
    AacSkipDse,   AacDecodePce, AacDecodeFil,
};

// Only an end element gives success; its alignment leaves the reader on the byte where the frame
// stops, which AacDecodeFrame measures.
int AacDecodeRawBlock(AacDecoder* dec)
{
    BitReader* br = &dec->Bits;
    dec->ElementChannels = 0;
    while (!BitReaderAtEnd(BitReaderRefill(br)) && dec->ElementChannels < AAC_MAX_CHANNELS) {
        const int id = int(BitReaderRead(br, 3));
        if (id == AAC_ID_END) {
            BitReaderAlign(br);
            return 0;
        }
        if (kAacElements[id](dec))
            return 1;
    }
    return 1;
}

int32_t* AacOutput(AacDecoder* dec, int position)
{
    return dec->ChannelBuffer[dec->OutMap[position]] + AAC_FB_SAMPLES;
}

// Front = (front + surround) x 463/2048 + centre x 656/2048, in place in the front buffers.
void AacDownMix(AacDecoder* dec, int32_t** channels)
{
    // Positions are centre 0, front 1 and 2, surround 3 and 4; later ones are not mixed.
    // Overwriting the front samples leaves the overlap in the preceding 1024 words intact.
    const int32_t* centre = AacOutput(dec, 0);
    for (int i = 0; i < 2; ++i) {
        int32_t* front = AacOutput(dec, 1 + i);
        const int32_t* surround = AacOutput(dec, 3 + i);
        // Shifting before multiplying keeps the products within 32 bits: at most 2^20 x 656. A
        // front and surround sum of 2048000 becomes 1000 x 463.
        for (int n = 0; n < dec->FrameLength; ++n)
            front[n] = ArmAdd(ArmMul(ArmAdd(surround[n], front[n]) >> kAacMixShift, kAacMixSide),
                              ArmMul(centre[n] >> kAacMixShift, kAacMixCentre));
        channels[i] = front;
    }
}

}  // namespace

size_t AacDecodeFrame(AacDecoder* dec, const uint8_t* data, size_t length, int32_t** channels,
                      size_t* outLength)
{
    BitReader* br = &dec->Bits;
    *outLength = 0;
    BitReaderOpen(br, data, length);
    if (dec->Adts) {
        if (AacFindSync(br))
            return 0;
        // The lowest bit of the first 16 header bits is set when there is no CRC: 0xFFF1 skips 7
        // bytes, 0xFFF0 skips 9.
        const bool crc = BitReaderPeek(br, 16) & 1 ? false : true;
        BitReaderSkip(br, 8 * (crc ? AAC_ADTS_HEADER_CRC : AAC_ADTS_HEADER));
    }
    std::memset(dec->OutMap, 0, sizeof dec->OutMap);
    // A frame holding only skipped elements counts as failed, since it has no channel to deliver.
    if (AacDecodeRawBlock(dec) || dec->ElementChannels == 0)
        return 0;
    // Measured from the start of the input, so bytes passed over before the sync word and the
    // header are included.
    const size_t consumed = size_t(BitReaderBytePos(br) - data);
    if (consumed > length)
        return 0;
    const bool downMix = dec->DownMix && dec->ElementChannels >= AAC_DOWNMIX_FROM;
    dec->Channels = downMix ? 2 : dec->ElementChannels;
    // A priming frame has already renewed the overlap; it returns its bytes with a length of 0 and
    // leaves channels untouched.
    if (!dec->SkipOutput) {
        *outLength = size_t(dec->FrameLength) * sizeof(int32_t);
        if (downMix) {
            AacDownMix(dec, channels);
        } else {
            for (int i = 0; i < dec->Channels; ++i)
                channels[i] = AacOutput(dec, i);
        }
        AacSetOutput(dec);
    }
    // Reached only on success, so a failed frame leaves the priming request pending.
    dec->SkipOutput = 0;
    return consumed;
}
