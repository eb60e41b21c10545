// The MPEG audio frame parser: header checks, frame lengths (free format by scanning for the
// next header), resynchronisation and the dispatch to the layer decoders.
#include <cstring>

#include "audio/mp3/mp3_decoder.h"
#include "runtime/byte_order.h"
#include "runtime/errors.h"
#include "tables/mpa_tables.h"

namespace {

// FrameLength counts these four bytes, but the parser steps over them as soon as it accepts a
// header, so a payload is FrameLength - 4 bytes.
constexpr int kHeaderBytes = 4;
constexpr int kCrcBits = 16;
constexpr int kFreeFormatMax = 2044;
// Sync, version, layer, bit-rate index, sample-rate index: the fields of a free-format stream
// that every one of its headers repeats.
constexpr uint32_t kFreeFormatMask = 0xFFFEFC00;
constexpr int kBaseRates[3] = {44100, 48000, 32000};
// The values also serve as the shift in HeaderSampleRate and the factor in TakeHeader's band
// index, so their order matters.
enum { kMpeg1 = 0, kMpeg2 = 1, kMpeg25 = 2 };

// The row of the bit-rate table: MPEG-1 layers I-III, then the lower versions' layers I-III.
int BitRateRow(int version, int layer) { return (version == kMpeg1 ? 0 : 3) + layer - 1; }

int HeaderVersion(uint32_t header) {
    return !(header & 0x100000) ? kMpeg25 : (header & 0x80000) ? kMpeg1 : kMpeg2;
}

// Each step of the version halves the base rate: index 0 gives 44100, 22050 or 11025 Hz. Index 3
// lies outside kBaseRates, so the header must have passed Mp3HeaderValid.
int HeaderSampleRate(uint32_t header) { return kBaseRates[header >> 10 & 3] >> HeaderVersion(header); }

// Takes the fields of a valid header; FrameLength is -1 for free format.
void TakeHeader(Mp3Decoder* dec, uint32_t header) {
    dec->Header = header;
    const int version = HeaderVersion(header);
    dec->Lsf = version != kMpeg1;
    dec->Layer = 4 - int(header >> 17 & 3);
    const int rateIndex = int(header >> 10 & 3);
    dec->SampleRate = HeaderSampleRate(header);
    // Three rates per version: 16000 Hz is 2 + 3 * 1 = 5 and 8000 Hz is 2 + 3 * 2 = 8, before the
    // folding below brings the index into 0..6.
    int band = rateIndex + 3 * version;
    // 11025 and 12000 Hz share the 16000 Hz band tables; 8000 Hz has its own.
    if (band == 6 || band == 7)
        band = 5;
    else if (band == 8)
        band = 6;
    dec->BandIndex = band;
    dec->Mode = int(header >> 6 & 3);
    dec->ModeExtension = int(header >> 4 & 3);
    dec->NoCrc = uint8_t(header >> 16 & 1);
    dec->Channels = dec->Mode == MP3_MODE_MONO ? 1 : 2;
    dec->FreeFormat = 0;
    // Stays -1 when the header names no bit rate, which makes Mp3ParseFrame measure the frame and
    // then set FreeFormat and BitRate itself.
    dec->FrameLength = -1;
    const Mp3FrameSize size = Mp3HeaderFrameSize(header);
    if (!size.BitRate)
        return;
    dec->BitRate = size.BitRate;
    dec->FrameLength = size.Length;
}

// The free-format frame length: the distance to the next header of the same stream, 2044 when
// none comes within it; 0 while the bytes end before either.
int MeasureFreeFormat(const Mp3Decoder* dec, const uint8_t* payload, int n) {
    int k = kHeaderBytes;
    // k is the candidate frame length, header included. The word tested ends at payload[k - 1], so
    // k < n keeps the load inside the input.
    for (; k < kFreeFormatMax && k < n; ++k) {
        if (((LoadBe32(payload + k - kHeaderBytes) ^ dec->Header) & kFreeFormatMask) == 0)
            break;
    }
    return k < n ? k : 0;
}

// Returns the time slots decoded per channel, 0 for a frame taken in without output, or -1 for
// unusable data.
int DecodeLayer(Mp3Decoder* dec, Mp3FrameSlots slots) {
    if (dec->Layer == 1)
        return Mp3DecodeLayer1(dec, slots);
    if (dec->Layer == 2)
        return Mp3DecodeLayer2(dec, slots);
    return Mp3DecodeLayer3(dec, slots);
}

}  // namespace

int Mp3HeaderValid(uint32_t header) {
    return (header & 0xFFE00000) == 0xFFE00000 && (header & 0x60000) != 0 &&
           (header & 0xF000) != 0xF000 && (header & 0xC00) != 0xC00;
}

Mp3FrameSize Mp3HeaderFrameSize(uint32_t header) {
    const int rateIndexBits = int(header >> 12 & 15);
    if (!rateIndexBits)
        return {};
    const int version = HeaderVersion(header);
    const int layer = 4 - int(header >> 17 & 3);
    const int sampleRate = HeaderSampleRate(header);
    const int bitRate = 1000 * MpaBitrateKbps[BitRateRow(version, layer)][rateIndexBits];
    const int padding = int(header >> 9 & 1);
    if (layer == 1)
        return {bitRate, (bitRate * 12 / sampleRate + padding) * 4};
    int length = int(int64_t(bitRate) * 144 / sampleRate);
    // Layer III frames of the lower versions hold half the samples: 64000 bit/s at 22050 Hz gives
    // 417, halved to 208 bytes before padding.
    if (layer == 3 && version != kMpeg1)
        length /= 2;
    return {bitRate, length + padding};
}

void Mp3Init(Mp3Decoder* dec, uint32_t cpuCaps) {
    Mp3BuildTables();
    // Must come before the routine pointers are stored, as it clears the whole decoder.
    memset(dec, 0, sizeof(*dec));
    const Mp3Routines* routines = Mp3RoutinesSelect(cpuCaps);
    dec->Imdct = routines->Imdct;
    dec->Synth = routines->Synth;
}

// Forgets the pending header, the reservoir and the filter state, so nothing from before leaks
// into the next frame. The routine pointers from Mp3Init survive.
void Mp3Reset(Mp3Decoder* dec) {
    dec->FrameLength = 0;
    dec->ReservoirBytes = 0;
    dec->Phase[0] = dec->Phase[1] = 0;
    dec->Resync = 1;
    memset(dec->Overlap, 0, sizeof(dec->Overlap));
    memset(dec->History, 0, sizeof(dec->History));
}

int Mp3ParseFrame(Mp3Decoder* dec, const uint8_t* data, int n, Mp3FrameSlots slots) {
    // Counts this call's bytes, even when it ends in ERR_NEEDMOREDATA. A header already taken is
    // included and lives on in FrameLength, so the next call's data must start after the consumed
    // bytes.
    dec->Consumed = 0;
    dec->Samples = 0;
    for (;;) {
        if (dec->FrameLength == 0) {
            for (;;) {
                if (n < kHeaderBytes)
                    return ERR_NEEDMOREDATA;
                const uint32_t word = LoadBe32(data);
                if (Mp3HeaderValid(word)) {
                    TakeHeader(dec, word);
                    break;
                }
                ++dec->Consumed;
                ++data;
                --n;
                dec->Resync = 1;
            }
            dec->Consumed += kHeaderBytes;
            data += kHeaderBytes;
            n -= kHeaderBytes;
        }
        if (dec->FrameLength < 0) {
            if (n <= kHeaderBytes)
                return ERR_NEEDMOREDATA;
            const int length = MeasureFreeFormat(dec, data, n);
            if (!length)
                return ERR_NEEDMOREDATA;
            dec->FrameLength = length;
            // Inverts the length formulas of Mp3HeaderFrameSize: 418 bytes of layer III at 44100
            // Hz give 128012 bit/s.
            const int64_t bits = int64_t(dec->SampleRate) * length;
            int rate = int(dec->Layer == 1 ? bits / 48 : bits / 144);
            if (dec->Layer == 3 && dec->Lsf)
                rate *= 2;
            dec->BitRate = rate;
            dec->FreeFormat = 1;
        }
        const int payload = dec->FrameLength - kHeaderBytes;
        // After a skipped byte or a reset, a header pattern may be chance data, so a second valid
        // header must follow the payload. In step, the payload alone is enough.
        if (dec->Resync) {
            if (n < payload + kHeaderBytes)
                return ERR_NEEDMOREDATA;
            if (!Mp3HeaderValid(LoadBe32(data + payload))) {
                dec->FrameLength = 0;
                continue;
            }
        }
        if (n < payload)
            return ERR_NEEDMOREDATA;
        // Position 32 starts reading at data, 48 steps over the checksum. End lies four bytes past
        // the payload, and Mp3DecodeLayer3 subtracts them again to find the frame's end.
        dec->Bitstream = BitReader{0, dec->NoCrc ? 32 : 32 + kCrcBits, data, data + payload + kHeaderBytes};
        const int result = DecodeLayer(dec, slots);
        dec->FrameLength = 0;
        // The payload is not consumed on failure: the header search resumes at its first byte.
        if (result < 0)
            continue;
        dec->Consumed += payload;
        data += payload;
        n -= payload;
        dec->Resync = 0;
        // A result of 0 comes from a layer III frame whose reservoir is still too short; it is
        // consumed and the loop goes on to the next frame.
        if (result > 0) {
            dec->Samples = MP3_SUBBANDS * result;
            return 0;
        }
    }
}

// Call after Mp3ParseFrame returned 0, which sets Samples. Phase and History carry each channel's
// filter state from frame to frame, so frames must be synthesized in order and once.
void Mp3Synthesize(Mp3Decoder* dec, Mp3FrameSlots slots) {
    for (int c = 0; c < dec->Channels; ++c) {
        int32_t* pcm = dec->Pcm[c];
        dec->Phase[c] = dec->Synth(slots[c], pcm, pcm + dec->Samples, dec->History[c], dec->Phase[c]);
    }
}
