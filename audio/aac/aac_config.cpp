// AAC stream configurations: the AudioSpecificConfig of containers, the ADIF and ADTS headers
// of byte streams, program config elements, and the decoder record's life cycle.
#include <cstring>

#include "audio/aac/aac_decoder.h"
#include "audio/aac/aac_coefficients.h"

namespace {

// Reads the description of an AAC stream, from a container's config bytes or from the start of a
// byte stream, and sets up the decoder record by it. AacInit comes first, as the later steps rely
// on its defaults and allocator. AacInitFromConfig or AacParseHeader then fills in channels,
// object type and rate index and ends in AacSetOutput, which derives the output format from them.
// The parsers return 0 for success, whereas AacInitFromConfig returns 1 and AacParseHeader a byte
// count or -1.
constexpr int kAacRates[AAC_RATE_INDEXES] = {96000, 88200, 64000, 48000, 44100, 32000,
                                             24000, 22050, 16000, 12000, 11025, 8000,
                                             0,     0,     0,     0};
constexpr uint32_t kAacAdtsSync = 0xFFF;
constexpr int kAacSyncSearchBytes = 1024;
constexpr uint32_t kAacAdifMagic = 0x41444946;   // "ADIF"
constexpr int kAacCopyrightIdBits = 72;

// A reader that went beyond its data read zeros: what it parsed is not there.
bool AacReadPastData(BitReader* br, const uint8_t* data, size_t length)
{
    BitReaderRefill(br);
    return BitReaderBytePos(br) > data + length;
}

// Element lists of a program config: is_cpe (unless LFE) and the tag; each channel gets the
// next output position.
int AacPceElements(BitReader* br, AacProgramConfig* pce, uint8_t* list, int count, bool lfe)
{
    for (int i = 0; i < count; ++i) {
        const bool pair = !lfe && BitReaderReadBits(br, 1);
        const int tag = int(BitReaderReadBits(br, 4));
        // Bit 4 marks a pair, the low four bits keep the tag.
        list[i] = uint8_t(tag | (pair ? 0x10 : 0));
        const int channels = pair ? 2 : 1;
        // Checked before the map is written, so a stored position has room for all its channels. A
        // single followed by a pair, both with tag 0, gives SceMap[0] = 0, CpeMap[0] = 1 and a
        // count of 3.
        if (pce->ChannelCount + channels > AAC_MAX_CHANNELS)
            return 1;
        (pair ? pce->CpeMap : pce->SceMap)[tag] = uint8_t(pce->ChannelCount);
        pce->ChannelCount += channels;
    }
    return 0;
}

}  // namespace

int AacSampleRate(int sfIndex)
{
    return sfIndex >= 0 && sfIndex < AAC_RATE_INDEXES ? kAacRates[sfIndex] : 0;
}

// Finds the nearest listed rate, with each boundary slightly below the midpoint: between 48000 and
// 44100 it is 46019, so 46019 gives index 3 and 46018 gives 4. Rates from 0 to 3936 land on index
// 12, for which AacSampleRate returns 0.
int AacRateIndex(int sampleRate)
{
    for (int i = 0; i < AAC_RATE_INDEXES - 1; ++i) {
        if (sampleRate >= (63 * kAacRates[i] + 65 * kAacRates[i + 1]) >> 7)
            return i;
    }
    return AAC_RATE_INDEXES - 1;
}

void AacInit(AacDecoder* dec, uint32_t cpuFlags, CodeAllocator* allocator)
{
    AacBuildTables();
    // This also wipes the channel buffer pointers without freeing them, so a record already in use
    // needs AacFreeBuffers first.
    std::memset(dec, 0, sizeof *dec);
    dec->FrameLength = AAC_FRAME_LENGTH;
    dec->ObjectType = AAC_OBJECT_LC;
    dec->Allocator = allocator;
    dec->SkipOutput = 1;
    dec->DownMix = 1;
    dec->Filterbank = AacFilterbankSelect(cpuFlags);
}

void AacFreeBuffers(AacDecoder* dec)
{
    for (int32_t*& buffer : dec->ChannelBuffer) {
        if (buffer)
            dec->Allocator->Free(dec->Allocator, buffer);
        // Clearing the pointer makes a second call harmless.
        buffer = nullptr;
    }
}

void AacDecoderFlush(AacDecoder* dec)
{
    dec->SkipOutput = 1;
}

// Must run again after a change to Channels, DownMix or SfIndex, because both results are stored.
void AacSetOutput(AacDecoder* dec)
{
    dec->OutChannels = dec->DownMix && dec->Channels >= AAC_DOWNMIX_FROM ? 2 : dec->Channels;
    dec->SampleRate = AacSampleRate(dec->SfIndex);
}

int AacParsePce(BitReader* br, AacProgramConfig* pce)
{
    // AacPceElements adds to ChannelCount, so it has to start at zero.
    std::memset(pce, 0, sizeof *pce);
    BitReaderReadBits(br, 4);
    // The field is coded one below the object type: 1 means type 2, which is LC.
    pce->ObjectType = int(BitReaderReadBits(br, 2)) + 1;
    pce->SfIndex = int(BitReaderReadBits(br, 4));
    pce->FrontCount = int(BitReaderReadBits(br, 4));
    pce->SideCount = int(BitReaderReadBits(br, 4));
    pce->BackCount = int(BitReaderReadBits(br, 4));
    pce->LfeCount = int(BitReaderReadBits(br, 2));
    pce->AssocCount = int(BitReaderReadBits(br, 3));
    pce->CouplingCount = int(BitReaderReadBits(br, 4));
    if ((pce->MonoMixdown = uint8_t(BitReaderReadBits(br, 1))))
        pce->MonoMixdownElement = uint8_t(BitReaderReadBits(br, 4));
    if ((pce->StereoMixdown = uint8_t(BitReaderReadBits(br, 1))))
        pce->StereoMixdownElement = uint8_t(BitReaderReadBits(br, 4));
    if ((pce->MatrixMixdown = uint8_t(BitReaderReadBits(br, 1)))) {
        pce->MatrixMixdownIndex = uint8_t(BitReaderReadBits(br, 2));
        pce->PseudoSurround = uint8_t(BitReaderReadBits(br, 1));
    }
    // The order of the lists sets the output positions: a front single and pair, a back pair and
    // an LFE take 0, 1-2, 3-4 and 5. All counts were read earlier, as the stream stores them ahead
    // of the lists.
    if (AacPceElements(br, pce, pce->Front, pce->FrontCount, false) ||
        AacPceElements(br, pce, pce->Side, pce->SideCount, false) ||
        AacPceElements(br, pce, pce->Back, pce->BackCount, false) ||
        AacPceElements(br, pce, pce->Lfe, pce->LfeCount, true))
        return 1;
    for (int i = 0; i < pce->AssocCount; ++i)
        pce->Assoc[i] = uint8_t(BitReaderReadBits(br, 4));
    for (int i = 0; i < pce->CouplingCount; ++i) {
        pce->CouplingIndependent[i] = uint8_t(BitReaderReadBits(br, 1));
        pce->Coupling[i] = uint8_t(BitReaderReadBits(br, 4));
    }
    // The comment's length byte starts on a byte boundary.
    BitReaderAlign(br);
    const int comment = int(BitReaderReadBits(br, 8));
    BitReaderSkipBytes(br, size_t(comment));
    return 0;
}

int AacParseConfig(const uint8_t* data, size_t length, int* objectType, int* sfIndex,
                   int* channelConfig, int* coreCoderDelay, AacProgramConfig* pce)
{
    // The fixed fields take 5 + 4 + 4 + 3 = 16 bits. For example, the bytes 12 10 (hex) give
    // object type 2, rate index 4 (44100) and channel configuration 2.
    if (length < 2)
        return 1;
    BitReader br;
    BitReaderOpen(&br, data, length);
    *objectType = int(BitReaderReadBits(&br, 5));
    *sfIndex = int(BitReaderReadBits(&br, 4));
    *channelConfig = int(BitReaderReadBits(&br, 4));
    // Indexes without a rate are refused here, among them 15, which in the standard announces an
    // explicit rate.
    if (*objectType != AAC_OBJECT_LC || !AacSampleRate(*sfIndex) ||
        *channelConfig > AAC_MAX_CHANNEL_CONFIG)
        return 1;
    if (BitReaderReadBits(&br, 1))   // frameLengthFlag: 960-sample frames
        return 1;
    *coreCoderDelay = BitReaderReadBits(&br, 1) ? int(BitReaderReadBits(&br, 14)) : 0;
    BitReaderReadBits(&br, 1);       // extensionFlag
    // Configuration 0 means that the channel layout follows as a program config; otherwise pce is
    // left untouched.
    if (*channelConfig == 0 && AacParsePce(&br, pce))
        return 1;
    // Checked once at the end, which suffices because reads beyond the data give zeros.
    return AacReadPastData(&br, data, length) ? 1 : 0;
}

// Everything is parsed into locals, so a refused config leaves the decoder as it was. The core
// coder delay is read but not kept.
int AacInitFromConfig(AacDecoder* dec, const uint8_t* data, size_t length)
{
    int objectType = 0, sfIndex = 0, channelConfig = 0, delay = 0;
    AacProgramConfig pce{};
    if (AacParseConfig(data, length, &objectType, &sfIndex, &channelConfig, &delay, &pce))
        return 0;
    if (channelConfig == 0)
        dec->Pce = pce;
    dec->Channels = channelConfig ? channelConfig : pce.ChannelCount;
    dec->ObjectType = objectType;
    dec->SfIndex = sfIndex;
    AacSetOutput(dec);
    return 1;
}

// Leaves the reader on the sync word, not past it, so the caller reads those 12 bits again.
// Returns 1 at the end of the data or after 1024 byte positions without a match.
int AacFindSync(BitReader* br)
{
    BitReaderAlign(br);
    for (int i = 0; i < kAacSyncSearchBytes; ++i) {
        if (BitReaderAtEnd(BitReaderRefill(br)))
            return 1;
        if (BitReaderPeek(br, 12) == kAacAdtsSync)
            return 0;
        BitReaderSkip(br, 8);
    }
    return 1;
}

// Consumes 56 bits from the sync word on, or 72 with the checksum, which is skipped and not
// verified.
int AacParseAdts(BitReader* br, AacAdtsHeader* h)
{
    if (AacFindSync(br))
        return 1;
    BitReaderReadBits(br, 12);
    h->Id = int(BitReaderReadBits(br, 1));
    h->Layer = int(BitReaderReadBits(br, 2));
    h->ProtectionAbsent = int(BitReaderReadBits(br, 1));
    h->Profile = int(BitReaderReadBits(br, 2));
    h->SfIndex = int(BitReaderReadBits(br, 4));
    h->PrivateBit = int(BitReaderReadBits(br, 1));
    h->ChannelConfig = int(BitReaderReadBits(br, 3));
    BitReaderReadBits(br, 4);   // original_copy, home, the two copyright identification bits
    h->FrameLength = int(BitReaderReadBits(br, 13));
    h->BufferFullness = int(BitReaderReadBits(br, 11));
    h->RawBlocks = int(BitReaderReadBits(br, 2));
    if (!h->ProtectionAbsent)
        BitReaderReadBits(br, 16);
    return 0;
}

int AacParseAdif(BitReader* br, AacAdifHeader* h, AacProgramConfig* pce)
{
    BitReaderRefill(br);
    if (BitReaderPeek(br, 32) != kAacAdifMagic)
        return 1;
    BitReaderSkip(br, 32);
    h->CopyrightIdPresent = int(BitReaderReadBits(br, 1));
    if (h->CopyrightIdPresent)
        BitReaderSkip(br, kAacCopyrightIdBits);
    BitReaderReadBits(br, 2);   // original_copy, home
    h->BitstreamType = int(BitReaderReadBits(br, 1));
    h->BitRate = int(BitReaderReadBits(br, 23));
    h->ProgramConfigs = int(BitReaderReadBits(br, 4)) + 1;
    // Only the first program is kept. The others are still parsed, since their length is known
    // only by reading them.
    AacProgramConfig scratch;
    for (int i = 0; i < h->ProgramConfigs; ++i) {
        if (h->BitstreamType == 0)
            BitReaderReadBits(br, 20);   // adif_buffer_fullness
        if (AacParsePce(br, i == 0 ? pce : &scratch))
            return 1;
    }
    return 0;
}

// Returns how many bytes to skip before the audio: the length of an ADIF header, or 0 for ADTS,
// whose header stays in place. With neither header, object type, channels and rate index keep
// their earlier values.
int AacParseHeader(AacDecoder* dec, const uint8_t* data, size_t length)
{
    constexpr size_t kMinHeader = 4;
    constexpr size_t kMinAdif = 8;
    if (length < kMinHeader)
        return -1;
    BitReader* br = &dec->Bits;
    int skip = 0;
    AacAdifHeader adif{};
    BitReaderOpen(br, data, length);
    if (length >= kMinAdif && AacParseAdif(br, &adif, &dec->Pce) == 0) {
        if (AacReadPastData(br, data, length))
            return -1;
        dec->ObjectType = dec->Pce.ObjectType;
        dec->Channels = dec->Pce.ChannelCount;
        dec->SfIndex = dec->Pce.SfIndex;
        skip = int(BitReaderBytePos(br) - data);
    } else {
        AacAdtsHeader adts{};
        // The ADIF attempt may have moved the reader, so it starts over.
        BitReaderOpen(br, data, length);
        BitReaderRefill(br);
        // The peek accepts a sync word only at the very first byte; AacParseAdts alone would
        // search ahead for one.
        if (BitReaderPeek(br, 12) == kAacAdtsSync && AacParseAdts(br, &adts) == 0) {
            dec->SfIndex = adts.SfIndex;
            dec->Channels = adts.ChannelConfig == AAC_MAX_CHANNEL_CONFIG ? 2 : adts.ChannelConfig;
            dec->ObjectType = adts.Profile + 1;
            dec->Adts = 1;
        }
    }
    // Covers all the paths above, including a type left from before the call.
    if (dec->ObjectType != AAC_OBJECT_LC)
        return -1;
    AacSetOutput(dec);
    return skip;
}
