// AAC channel streams: window information, sections, scale factors, pulses, TNS and the
// Huffman-coded spectra, decoded into the 16-bit coded form (|q| << 1) | sign. Reads go
// through the bounded refill, so a corrupt stream reads zeros past its end and fails at the
// next end test.
#include <algorithm>
#include <bit>
#include <cstring>

#include "audio/aac/aac_decoder.h"
#include "audio/aac/aac_coefficients.h"
#include "engine/vlc.h"
#include "tables/aac_tables.h"

namespace {

// Decodes one channel stream from the bit reader into the AacIcs record and an array of coded
// spectral values. AacDecodeIcs drives the stages in bitstream order, and each stage depends on
// fields the earlier ones left behind: band edges bound the sections, sections choose how scale
// factors and spectra are read. Side information is read straight from the decoder's BitReader,
// while each coded spectral section works through a BitWindow that is opened from the reader and
// stored back into it. A nonzero result from a parsing stage ends the decode and leaves the record
// and values partly filled.
constexpr int kAacRatesWithBands = 12;
constexpr int kAacSwbLongEnd = 255;
constexpr int kAacScaleFactorDelta = 60;
constexpr int kAacNoiseFirstBits = 9;
constexpr int kAacNoiseOffset = 150 + 256;
constexpr int kAacEscapeMagnitude = 16;
constexpr int kAacEscapeMaxOnes = 12;
constexpr int kAacEscapeBaseBits = 4;
constexpr uint32_t kAacCodedMax = 0xFFFF;
constexpr uint32_t kAacMagnitudeLimit = 0x8000;   // the coded form holds magnitudes below it

struct AacCodebook {
    const uint16_t* Table;
    int FirstBits;
};

// Indexed by codebook number. Entry 0 is a placeholder, because AacDecodeSection fills zero
// sections without a lookup.
const AacCodebook kAacSpectralBooks[12] = {
    {nullptr, 0},
    {AacHuffCb01, 5}, {AacHuffCb02, 5}, {AacHuffCb03, 6}, {AacHuffCb04, 6},
    {AacHuffCb05, 5}, {AacHuffCb06, 6}, {AacHuffCb07, 5}, {AacHuffCb08, 5},
    {AacHuffCb09, 5}, {AacHuffCb10, 6}, {AacHuffCb11, 6},
};

// Refills first because the walk does not. The result is a raw index from which callers subtract
// 60, so 60 leaves the running value unchanged and 57 lowers it by 3.
int AacScaleFactorIndex(BitReader* br)
{
    BitReaderRefill(br);
    VlcReaderBits<VLC_NO_REFILL> bits{br};
    return VlcWalk(AacHuffScalefactor, AacHuffFirstBits[0], bits);
}

// A magnitude field with its sign bit when it is not zero; the sign, as good as random, is
// taken without a branch.
[[gnu::always_inline]] inline uint16_t AacSigned(BitWindow* w, uint32_t magnitude)
{
    // The 0 or 1 serves as both sign mask and skip count. The magnitude arrives already shifted
    // left by one: 6 with a set sign bit becomes 7 and uses one bit, while 0 stays 0 and uses
    // none.
    const uint32_t has = magnitude != 0;
    const uint32_t sign = BitWindowPeek(w, 1) & has;
    BitWindowSkip(w, int(has));
    return uint16_t(magnitude | sign);
}

// One code of a spectral book: the refill before it holds every code of the tables with the
// bits read after it (a quadruple's 4 signs, a pair's 2).
[[gnu::always_inline]] inline uint32_t AacSpectralCode(BitWindow* w, const AacCodebook& book)
{
    VlcWindowBits bits{w};
    return uint32_t(VlcWalk(book.Table, book.FirstBits, bits));
}

// Writes four values per step, so the range must be a multiple of four long or the last step would
// pass its end.
void AacDecodeQuads(BitWindow* w, int codebook, uint16_t* p, uint16_t* end)
{
    const AacCodebook& book = kAacSpectralBooks[codebook];
    const bool isSigned = codebook <= 2;
    for (; p < end; p += 4) {
        BitWindowRefill(w);
        if (codebook == 1) {
            // A lone 0 bit is the all-zero quadruple.
            const bool coded = BitWindowRead(w, 1);
            if (!coded) {
                std::fill(p, p + 4, 0);
                continue;
            }
        }
        const uint32_t leaf = AacSpectralCode(w, book);
        if (isSigned) {
            // Each two-bit field is already in coded form, so no sign bits follow: 2 is +1 and 3
            // is -1.
            for (int i = 0; i < 4; ++i)
                p[i] = uint16_t((leaf >> (2 * i)) & 3);
        } else {
            // The mask 6 leaves the sign position clear for AacSigned. The signs follow the code
            // in value order, one for each nonzero value.
            for (int i = 0; i < 4; ++i)
                p[i] = AacSigned(w, (leaf >> (2 * i)) & 6);
        }
    }
}

// The escape sequence of a value of magnitude 16: N ones, a zero and an N + 4 bit word;
// after 12 ones the word follows at once. 0 when the magnitude does not fit the coded form.
[[gnu::always_inline]] inline uint32_t AacEscape(BitWindow* w)
{
    BitWindowRefill(w);
    // Moves the 12 peeked bits to the top of a 32-bit word, where the leading ones can be counted.
    const int ones = std::countl_one(BitWindowPeek(w, kAacEscapeMaxOnes) << (32 - kAacEscapeMaxOnes));
    const int counted = std::min(ones, kAacEscapeMaxOnes);
    // The terminating zero is skipped along with the ones, except after 12 ones, where there is
    // none.
    BitWindowSkip(w, counted < kAacEscapeMaxOnes ? counted + 1 : counted);
    const int bits = counted + kAacEscapeBaseBits;
    // Eleven or more ones give a base of at least 0x8000 and are refused. Ten ones give 14 bits
    // and at most 16384 + 16383 = 32767, which still fits.
    if ((1u << bits) >= kAacMagnitudeLimit)
        return 0;
    BitWindowRefill(w);
    // Two ones give a 6-bit word, so a word of 5 yields 64 + 5 = 69. A valid result is at least
    // 16, which leaves 0 free to signal failure.
    return (1u << bits) + BitWindowRead(w, bits);
}

int AacDecodePairs(BitWindow* w, int codebook, uint16_t* p, uint16_t* end)
{
    // The clamp keeps codebook 12 inside the table; it is decoded like the escape book.
    const AacCodebook& book = kAacSpectralBooks[std::min(codebook, int(AAC_CB_ESCAPE))];
    const bool isSigned = codebook <= 6;
    for (; p < end; p += 2) {
        BitWindowRefill(w);
        const uint32_t leaf = AacSpectralCode(w, book);
        if (isSigned) {
            // Signed books pack two five-bit coded values, sign included, into the leaf.
            p[0] = uint16_t(leaf & 31);
            p[1] = uint16_t((leaf >> 5) & 31);
            continue;
        }
        // Both signs are read before either escape, as they precede the escape words in the
        // stream.
        p[0] = AacSigned(w, leaf & 0x3E);
        p[1] = AacSigned(w, (leaf >> 5) & 0x3E);
        if (codebook < AAC_CB_ESCAPE)
            continue;
        for (int i = 0; i < 2; ++i) {
            if ((p[i] >> 1) != kAacEscapeMagnitude)
                continue;
            const uint32_t magnitude = AacEscape(w);
            if (!magnitude)
                return 1;
            // The escape replaces the magnitude and keeps the sign already read: a value of 33
            // with an escape of 69 becomes 139, which is -69.
            p[i] = uint16_t((magnitude << 1) | (p[i] & 1));
        }
    }
    return 0;
}

int AacDecodeSection(BitReader* br, int codebook, uint16_t* p, uint16_t* end)
{
    // Zero, noise and intensity bands carry no spectral codes, so their values are cleared without
    // touching the reader.
    if (codebook == AAC_CB_ZERO || codebook >= AAC_CB_NOISE) {
        std::fill(p, end, 0);
        return 0;
    }
    BitWindow w;
    BitWindowOpen(&w, br);
    int result = 0;
    if (codebook <= 4)
        AacDecodeQuads(&w, codebook, p, end);
    else
        result = AacDecodePairs(&w, codebook, p, end);
    // Hands the consumed position back to the reader; without it the next section would start on
    // the same bits again.
    BitWindowStore(&w, br);
    return result;
}

bool AacAtEnd(BitReader* br)
{
    return BitReaderAtEnd(BitReaderRefill(br));
}

// Fills count + 1 edges from a table that stores offsets divided by four. Edges from FrameLength -
// 4 up are pulled to the frame end: with a length of 960, entry 238 gives 952 but 239 gives 960,
// so any later bands become empty.
void AacLongBands(AacDecoder* dec, AacIcs* ics)
{
    const int count = AacSwbCountLong[dec->SfIndex];
    for (int b = 0; b <= count; ++b) {
        const int entry = AacSwbLong[dec->SfIndex][b];
        const int offset = entry * 4;
        ics->SwbOffset[b] = uint16_t(entry != kAacSwbLongEnd && offset < dec->FrameLength - 4
                                         ? offset : dec->FrameLength);
    }
    ics->NumSwb = count;
}

// The closing edge comes from WindowLength rather than the table, so WindowLength must be set
// before the call.
void AacShortBands(AacDecoder* dec, AacIcs* ics)
{
    const int count = AacSwbCountShort[dec->SfIndex];
    for (int b = 0; b < count; ++b)
        ics->SwbOffset[b] = AacSwbShort[dec->SfIndex][b];
    ics->SwbOffset[count] = uint16_t(ics->WindowLength);
    ics->NumSwb = count;
}

// Needs the window counts and band edges first. A band from 4 to 8 in a group of three windows
// covers group values 12 to 24.
void AacGroupOffsets(AacIcs* ics)
{
    for (int g = 0; g < ics->GroupCount; ++g) {
        AacWindowGroup& group = ics->Groups[g];
        for (int b = 0; b <= ics->NumSwb; ++b)
            group.Offset[b] = uint16_t(group.WindowCount * ics->SwbOffset[b]);
    }
}

int AacParseSections(AacDecoder* dec, AacIcs* ics)
{
    BitReader* br = &dec->Bits;
    const int bits = ics->WindowSequence == AAC_EIGHT_SHORT ? 3 : 5;
    // An all-ones length field means another field follows: in a long window, 31 then 9 makes a
    // section of 40 bands.
    const uint32_t escape = (1u << bits) - 1;
    ics->NoiseUsed = ics->IntensityUsed = 0;
    for (int g = 0; g < ics->GroupCount; ++g) {
        AacWindowGroup& group = ics->Groups[g];
        int band = 0;
        int count = 0;
        while (band < ics->MaxSfb) {
            // Zero-length sections do not advance the band, so the count test is what keeps a run
            // of them from overrunning the Section array.
            if (AacAtEnd(br) || count == AAC_MAX_BANDS)
                return 1;
            const int codebook = int(BitReaderRead(br, 4));
            if (codebook == AAC_CB_NOISE)
                ics->NoiseUsed = 1;
            if (codebook == AAC_CB_INTENSITY || codebook == AAC_CB_INTENSITY_OUT_OF_PHASE)
                ics->IntensityUsed = 1;
            int length = 0;
            uint32_t part;
            // Stops adding once the length passes MaxSfb, so a long run of escape fields ends
            // early and is refused below.
            do {
                if (AacAtEnd(br))
                    return 1;
                part = BitReaderRead(br, bits);
                length += int(part);
            } while (part == escape && length <= ics->MaxSfb);
            if (band + length > ics->MaxSfb)
                return 1;
            std::fill(group.Codebook + band, group.Codebook + band + length, uint8_t(codebook));
            group.Section[count++] = {uint8_t(codebook), uint8_t(band), uint8_t(band + length)};
            band += length;
        }
        group.SectionCount = count;
        // Bands above MaxSfb have no section; marking them zero clears codebooks left from an
        // earlier frame.
        std::fill(group.Codebook + ics->MaxSfb, group.Codebook + AAC_MAX_BANDS, uint8_t(0));
    }
    return 0;
}

// Keeps three running values, for gain, noise energy and intensity position. Each changes only on
// bands of its own kind and carries over from one group to the next.
int AacParseScaleFactors(AacDecoder* dec, AacIcs* ics)
{
    BitReader* br = &dec->Bits;
    int gain = ics->GlobalGain;
    int energy = 0;
    int position = 0;
    bool firstNoise = true;
    for (int g = 0; g < ics->GroupCount; ++g) {
        AacWindowGroup& group = ics->Groups[g];
        for (int b = 0; b < ics->MaxSfb; ++b) {
            int value = 0;
            switch (group.Codebook[b]) {
            case AAC_CB_ZERO:
                break;
            case AAC_CB_NOISE:
                if (firstNoise) {
                    // The first noise band holds a plain 9-bit value instead of a code: a global
                    // gain of 200 and a field of 256 give 200 - 406 + 256 = 50. Later noise bands
                    // are differences.
                    energy = ics->GlobalGain - kAacNoiseOffset +
                             int(BitReaderReadBits(br, kAacNoiseFirstBits));
                    firstNoise = false;
                } else {
                    energy += AacScaleFactorIndex(br) - kAacScaleFactorDelta;
                }
                value = energy;
                break;
            case AAC_CB_INTENSITY:
            case AAC_CB_INTENSITY_OUT_OF_PHASE:
                position += AacScaleFactorIndex(br) - kAacScaleFactorDelta;
                value = position;
                break;
            default:
                gain += AacScaleFactorIndex(br) - kAacScaleFactorDelta;
                if (gain < 0 || gain > 255)
                    return 1;
                value = gain;
                break;
            }
            group.ScaleFactor[b] = int16_t(value);
        }
        if (AacAtEnd(br))
            return 1;
    }
    return 0;
}

int AacParsePulses(AacDecoder* dec, AacIcs* ics)
{
    BitReader* br = &dec->Bits;
    ics->PulseCount = uint8_t(BitReaderReadBits(br, 2));
    ics->PulseStartSfb = uint8_t(BitReaderReadBits(br, 6));
    // Equality passes because SwbOffset has a closing entry at NumSwb; AacApplyPulses checks the
    // resulting positions.
    if (ics->PulseStartSfb > ics->NumSwb)
        return 1;
    for (int i = 0; i <= ics->PulseCount; ++i) {
        ics->PulseOffset[i] = uint8_t(BitReaderReadBits(br, 5));
        // Doubled to line up with the coded form, whose lowest bit is the sign.
        ics->PulseAmp[i] = uint8_t(BitReaderReadBits(br, 4) << 1);
    }
    return 0;
}

int AacParseTns(BitReader* br, AacIcs* ics)
{
    const bool shortWindows = ics->WindowSequence == AAC_EIGHT_SHORT;
    for (int w = 0; w < ics->TnsCount; ++w) {
        AacTnsWindow& window = ics->Tns[w];
        window.FilterCount = uint8_t(BitReaderReadBits(br, shortWindows ? 1 : 2));
        const int resolution = window.FilterCount ? int(BitReaderReadBits(br, 1)) : 0;
        for (int f = 0; f < window.FilterCount; ++f) {
            AacTnsFilterRecord& filter = window.Filter[f];
            filter.Length = uint8_t(BitReaderReadBits(br, shortWindows ? 4 : 6));
            filter.Order = uint8_t(BitReaderReadBits(br, shortWindows ? 3 : 5));
            // A filter of order zero has no direction, compression or coefficient fields, so
            // reading on would lose the bit position.
            if (!filter.Order)
                continue;
            filter.Direction = uint8_t(BitReaderReadBits(br, 1));
            const int compress = int(BitReaderReadBits(br, 1));
            // Coefficients take 2 to 4 bits. With resolution 1 and compression 1 they take 3, and
            // a coded 5 is stored as 5 + 16 + 32 = 53.
            const int bits = resolution + 3 - compress;
            for (int i = 0; i < filter.Order; ++i)
                filter.Coef[i] = uint8_t(BitReaderReadBits(br, bits) | (resolution << 4) |
                                         (compress << 5));
        }
    }
    return AacAtEnd(br) ? 1 : 0;
}

// Section bands are turned into positions through the group's offsets, relative to a base that
// moves on by one whole group at a time.
int AacDecodeSpectrum(AacDecoder* dec, AacIcs* ics, uint16_t* values)
{
    BitReader* br = &dec->Bits;
    uint16_t* base = values;
    for (int g = 0; g < ics->GroupCount; ++g) {
        const AacWindowGroup& group = ics->Groups[g];
        for (int s = 0; s < group.SectionCount; ++s) {
            const AacSection& section = group.Section[s];
            const int start = group.Offset[section.StartBand];
            const int end = group.Offset[section.EndBand];
            if (end < start || AacAtEnd(br))
                return 1;
            if (AacDecodeSection(br, section.Codebook, base + start, base + end))
                return 1;
        }
        // The group's values: WindowCount windows of the band table's length.
        const int used = group.Offset[ics->MaxSfb];
        const int size = group.Offset[ics->NumSwb];
        // Clears the bands from MaxSfb up, which no section covers.
        std::fill(base + used, base + size, 0);
        base += size;
    }
    // Clears what the groups leave of the full array when the frame is shorter than
    // AAC_FRAME_LENGTH.
    std::fill(base, values + AAC_FRAME_LENGTH, 0);
    return 0;
}

// Pulses raise magnitudes of long-window values; a zero becomes negative, as the standard
// subtracts from values that are not positive.
int AacApplyPulses(AacDecoder* dec, AacIcs* ics, uint16_t* values)
{
    int k = ics->SwbOffset[ics->PulseStartSfb];
    for (int i = 0; i <= ics->PulseCount; ++i) {
        // Offsets accumulate, each counted from the previous pulse and the first from the start
        // band.
        k += ics->PulseOffset[i];
        if (k >= dec->FrameLength)
            return 1;
        const uint32_t v = values[k];
        // The amplitude is even, so adding it keeps the sign bit: 10 (+5) with 6 becomes 16 (+8),
        // and 0 with 6 becomes 7 (-3).
        const uint32_t raised = v ? v + ics->PulseAmp[i] : uint32_t(ics->PulseAmp[i]) | 1;
        if (raised > kAacCodedMax)
            return 1;
        values[k] = uint16_t(raised);
    }
    return 0;
}

}  // namespace

uint32_t AacHuffDecode(BitReader* br, const uint16_t* table, int firstBits)
{
    // Every code of the tables fits the bits of the caller's refill.
    VlcReaderBits<VLC_NO_REFILL> bits{br};
    return uint32_t(VlcWalk(table, firstBits, bits));
}

int AacParseIcsInfo(AacDecoder* dec, AacIcs* ics)
{
    BitReader* br = &dec->Bits;
    // The band tables are indexed by SfIndex, so an index outside their range must be refused
    // before they are used.
    if (dec->SfIndex < 0 || dec->SfIndex >= kAacRatesWithBands)
        return 1;
    BitReaderReadBits(br, 1);
    ics->WindowSequence = uint8_t(BitReaderReadBits(br, 2));
    ics->WindowShape = uint8_t(BitReaderReadBits(br, 1));
    ics->WindowLength = dec->FrameLength / 8;
    ics->PredictorPresent = 0;
    if (ics->WindowSequence == AAC_EIGHT_SHORT) {
        ics->ScaleOffset = AAC_SCALE_OFFSET_SHORT;
        ics->MaxSfb = int(BitReaderReadBits(br, 4));
        ics->TnsCount = AAC_MAX_WINDOWS;
        // One bit for each window after the first: 1 joins it to the current group, 0 starts a new
        // one. The bits 1100101 give groups of 3, 1, 2 and 2 windows, eight in all.
        const uint32_t grouping = BitReaderReadBits(br, 7);
        ics->GroupCount = 1;
        ics->Groups[0].WindowCount = 1;
        for (int bit = 6; bit >= 0; --bit) {
            if (grouping & (1u << bit))
                ics->Groups[ics->GroupCount - 1].WindowCount++;
            else
                ics->Groups[ics->GroupCount++].WindowCount = 1;
        }
        AacShortBands(dec, ics);
    } else {
        ics->ScaleOffset = AAC_SCALE_OFFSET_LONG;
        ics->MaxSfb = int(BitReaderReadBits(br, 6));
        ics->TnsCount = 1;
        ics->GroupCount = 1;
        ics->Groups[0].WindowCount = 1;
        AacLongBands(dec, ics);
        ics->PredictorPresent = uint8_t(BitReaderReadBits(br, 1));
        // Streams that use prediction are refused, so the parser never has to read prediction
        // data.
        if (ics->PredictorPresent)
            return 1;
    }
    AacGroupOffsets(ics);
    // MaxSfb comes straight from the stream and, with 6 bits, can reach 63. This test bounds it
    // before later stages use it to index the 51-entry band arrays.
    return ics->MaxSfb > ics->NumSwb ? 1 : 0;
}

int AacDecodeIcs(AacDecoder* dec, AacIcs* ics, uint16_t* values)
{
    BitReader* br = &dec->Bits;
    ics->GlobalGain = uint8_t(BitReaderReadBits(br, 8));
    // With a common window the header is not read here, so the caller must have filled the window
    // fields, band edges and groups of this record already.
    if (!dec->CommonWindow && AacParseIcsInfo(dec, ics))
        return 1;
    // Sections come first because the codebook of each band decides which kind of scale factor is
    // read, if any.
    if (AacParseSections(dec, ics) || AacParseScaleFactors(dec, ics))
        return 1;
    ics->PulsePresent = uint8_t(BitReaderReadBits(br, 1));
    if (ics->PulsePresent && AacParsePulses(dec, ics))
        return 1;
    ics->TnsPresent = uint8_t(BitReaderReadBits(br, 1));
    if (ics->TnsPresent && AacParseTns(br, ics))
        return 1;
    BitReaderReadBits(br, 1);   // gain_control_data_present: no gain control in LC
    if (AacDecodeSpectrum(dec, ics, values))
        return 1;
    // Pulses are added only after the whole spectrum is decoded, since they modify its values. For
    // short windows the pulse fields are read but not applied.
    if (ics->PulsePresent && ics->WindowSequence != AAC_EIGHT_SHORT)
        return AacApplyPulses(dec, ics, values);
    return 0;
}
