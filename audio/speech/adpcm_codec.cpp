// The ADPCM block decoders. Each block carries its own IMA or Microsoft channel state in its
// header; G.726 runs one state per channel across blocks.
#include "audio/speech/adpcm_codec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "audio/speech/block_input.h"
#include "audio/speech/g726.h"
#include "framework/class_registry.h"
#include "runtime/byte_order.h"
#include "runtime/errors.h"

// Step sizes growing by roughly a tenth per entry. Lookups are unchecked, so StepIndex has to stay
// within 0 to IMA_STEP_COUNT - 1; ImaHeader and ImaStep see to that.
const int16_t ImaStepTable[IMA_STEP_COUNT] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Indexed by the whole 4-bit code. The sign bit makes no difference, so the second half repeats
// the first: small magnitudes lower the step index by one, large ones raise it by up to 8.
const int8_t ImaIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

namespace {

constexpr int kAdpcmMaxChannels = 2;
constexpr int kAdpcmDefaultBlock = 1024;
// Block aligns are 16-bit in the containers that carry these formats.
constexpr int kAdpcmMaxBlock = 65535;
// The worst case is 2-bit G.726: one byte holds 4 codes, each becoming a 2-byte sample. The other
// layouts need at most 4 bytes per input byte.
constexpr int kAdpcmOutputBytesPerBlockByte = 8;
constexpr size_t kAdpcmInputGrowth = 1024;
// Divisible by 1, 3 and 5, so a full block has no partial code group at any width. It also holds
// an even number of codes, which lets DecodeG726 start every block on channel 0.
constexpr int kG726Block = 120;
constexpr int kQtChunk = 34;
constexpr int kQtChunkSamples = 64;
// Also the size of one channel's data word, which holds 8 samples.
constexpr int kImaHeader = 4;
// Per channel: one predictor index byte and three 16-bit values.
constexpr int kMsHeader = 7;
constexpr int kMaxStepIndex = IMA_STEP_COUNT - 1;

// Weights of the newer and older sample with 8 fraction bits, so 256 is 1.0. The pair {512, -256}
// continues a straight line through both.
constexpr int kMsCoef[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
// Growth of Delta with 8 fraction bits, indexed by the raw nibble: 230 shrinks it to about 0.9,
// and 768, for nibble 8 (code -8), triples it.
constexpr int kMsAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
constexpr int kMsMinDelta = 16;
// A hostile block could grow Delta past the int range within a dozen codes; no encoder's
// stream comes near this cap.
constexpr int64_t kMsMaxDelta = (int64_t(1) << 31) / 768;

// IMA uses Predictor and StepIndex, the Microsoft format the remaining fields. G.726 keeps its
// state in G726State instead.
struct AdpcmChannel {
    int Predictor;
    int StepIndex;
    int Sample1;
    int Sample2;
    int Coef1;
    int Coef2;
    int Delta;
};

// Codec must stay the first member, since AsAdpcm casts the node pointer straight to this type.
// Output is owned here, and Codec.Output.Data[0] points at the same buffer.
struct AdpcmCodec {
    CodecNode Codec;
    ByteBuffer Input;
    int16_t* Output;
    AdpcmChannel Channel[kAdpcmMaxChannels];
    G726State G726[kAdpcmMaxChannels];
    int Draining;   // the end of data came: a short tail is decoded too
};

AdpcmCodec* AsAdpcm(CodecNode* codec) { return reinterpret_cast<AdpcmCodec*>(codec); }

FourCC AdpcmClassOf(CodecNode* codec) { return codec->Base.Vtable->Class; }

int16_t AdpcmClamp16(int v) { return int16_t(std::clamp(v, -32768, 32767)); }


// Moves the predictor by (2 * magnitude + 1) / 8 of the step, then adapts the step index. At index
// 0 the step is 7, so code 5 adds 77 >> 3 = 9 and raises the index to 4. The code must be 0 to 15,
// as it indexes ImaIndexTable unmasked.
int ImaStep(AdpcmChannel* ch, int code) {
    const int step = ImaStepTable[ch->StepIndex];
    const int diff = (step * (2 * (code & 7) + 1)) >> 3;
    ch->Predictor = AdpcmClamp16(code & 8 ? ch->Predictor - diff : ch->Predictor + diff);
    ch->StepIndex = std::clamp(ch->StepIndex + ImaIndexTable[code], 0, kMaxStepIndex);
    return ch->Predictor;
}

// Only the upper end needs a limit because both callers pass an unsigned byte or 7-bit value. An
// index of 127 becomes 88.
void ImaHeader(AdpcmChannel* ch, int predictor, int index) {
    ch->Predictor = predictor;
    ch->StepIndex = std::min(index, kMaxStepIndex);
}

// Microsoft IMA layout: a 4-byte header per channel whose predictor is the first sample,
// then nibbles low first; in stereo 4-byte words of each channel in turn. Only whole words
// (mono) or word pairs (stereo) are decoded.
int DecodeIma(AdpcmCodec* a, const uint8_t* p, size_t n, int channels, int16_t* out) {
    const size_t header = size_t(kImaHeader * channels);
    if (n < header)
        return 0;
    int16_t* o = out;
    for (int c = 0; c < channels; ++c) {
        ImaHeader(&a->Channel[c], int16_t(LoadLe16(p + kImaHeader * c)), p[kImaHeader * c + 2]);
        *o++ = int16_t(a->Channel[c].Predictor);
    }
    // Whole groups only: a 1024-byte mono block gives 1 + 1020 * 2 = 2041 samples.
    const size_t group = size_t(kImaHeader * channels);
    // `at` never passes n, so the unsigned subtraction cannot wrap.
    for (size_t at = header; n - at >= group; at += group) {
        const uint8_t* g = p + at;
        if (channels == 1) {
            for (int k = 0; k < kImaHeader; ++k) {
                *o++ = int16_t(ImaStep(&a->Channel[0], g[k] & 15));
                *o++ = int16_t(ImaStep(&a->Channel[0], g[k] >> 4));
            }
            continue;
        }
        // The two words are read side by side so that the output comes out as left and right
        // pairs.
        for (int k = 0; k < kImaHeader; ++k) {
            const uint8_t l = g[k], r = g[kImaHeader + k];
            *o++ = int16_t(ImaStep(&a->Channel[0], l & 15));
            *o++ = int16_t(ImaStep(&a->Channel[1], r & 15));
            *o++ = int16_t(ImaStep(&a->Channel[0], l >> 4));
            *o++ = int16_t(ImaStep(&a->Channel[1], r >> 4));
        }
    }
    return int(o - out);
}

// QuickTime layout: a 34-byte chunk per channel, each a 2-byte header and 64 nibbles low
// first; the channels' samples interleave. A short block gives the frames every channel has.
int DecodeImaQt(AdpcmCodec* a, const uint8_t* p, size_t n, int channels, int16_t* out) {
    // Reaches to the end of the last channel's header, 36 bytes in stereo. With less than that,
    // some channel would have no starting state.
    const size_t lastHeader = size_t(kQtChunk * (channels - 1) + 2);
    if (n < lastHeader)
        return 0;
    int frames = kQtChunkSamples;
    for (int c = 0; c < channels; ++c) {
        const uint8_t* chunk = p + kQtChunk * c;
        // The 16-bit header shares its bits: the top 9 are the predictor and the low 7 the step
        // index. 0x1234 gives predictor 0x1200 and index 52.
        ImaHeader(&a->Channel[c], int16_t(uint16_t(LoadBe16(chunk) & 0xFF80)), chunk[1] & 0x7F);
        // Data bytes present for this channel, not negative thanks to the length check above. A
        // 50-byte stereo tail has 32 bytes for channel 0 and 14 for channel 1, so 28 frames are
        // decoded.
        const size_t have = std::min(n - size_t(kQtChunk * c), size_t(kQtChunk)) - 2;
        frames = std::min(frames, int(have * 2));
    }
    for (int c = 0; c < channels; ++c) {
        const uint8_t* data = p + kQtChunk * c + 2;
        for (int i = 0; i < frames; ++i) {
            const int code = i & 1 ? data[i / 2] >> 4 : data[i / 2] & 15;
            out[i * channels + c] = int16_t(ImaStep(&a->Channel[c], code));
        }
    }
    return frames * channels;
}

// Predicts from the last two samples, adds the signed code times Delta, then adapts Delta. With
// both samples 0 and Delta 16, nibble 12 is code -4: the sample is -64 and Delta becomes 16 * 307
// >> 8 = 19.
int MsStep(AdpcmChannel* ch, int nibble) {
    const int code = nibble & 8 ? nibble - 16 : nibble;
    const int predicted = (ch->Sample1 * ch->Coef1 + ch->Sample2 * ch->Coef2) >> 8;
    const int sample = AdpcmClamp16(predicted + ch->Delta * code);
    ch->Sample2 = ch->Sample1;
    ch->Sample1 = sample;
    const int64_t delta = (int64_t(ch->Delta) * kMsAdapt[nibble]) >> 8;
    // The lower bound keeps Delta from shrinking to zero, where it would stay and codes would no
    // longer have an effect.
    ch->Delta = int(std::clamp<int64_t>(delta, kMsMinDelta, kMsMaxDelta));
    return sample;
}

// Microsoft layout: predictor indexes, deltas, newer and older samples per channel, then a
// byte per frame in stereo (high nibble left) or two frames per byte in mono (high first).
int DecodeMs(AdpcmCodec* a, const uint8_t* p, size_t n, int channels, int16_t* out) {
    if (n < size_t(kMsHeader * channels))
        return 0;
    for (int c = 0; c < channels; ++c) {
        AdpcmChannel* ch = &a->Channel[c];
        // An index above 6 takes the last pair instead of reading past the table.
        const int pair = std::min<int>(p[c], 6);
        ch->Coef1 = kMsCoef[pair][0];
        ch->Coef2 = kMsCoef[pair][1];
        ch->Delta = int16_t(LoadLe16(p + channels + 2 * c));
        ch->Sample1 = int16_t(LoadLe16(p + 3 * channels + 2 * c));
        ch->Sample2 = int16_t(LoadLe16(p + 5 * channels + 2 * c));
    }
    int16_t* o = out;
    // The header samples are output too, older first, so they come in time order.
    for (int c = 0; c < channels; ++c)
        *o++ = int16_t(a->Channel[c].Sample2);
    for (int c = 0; c < channels; ++c)
        *o++ = int16_t(a->Channel[c].Sample1);
    // The low nibble belongs to the last channel. In mono that is channel 0 again, so one state
    // decodes both nibbles in turn.
    for (size_t at = size_t(kMsHeader * channels); at < n; ++at) {
        *o++ = int16_t(MsStep(&a->Channel[0], p[at] >> 4));
        *o++ = int16_t(MsStep(&a->Channel[channels - 1], p[at] & 15));
    }
    return int(o - out);
}

using G726DecodeFn = int (*)(int code, G726State* state);

// Codes MSB first in groups of whole bytes: a group of `bits` bytes holds 8 codes (4 for 2
// bits, 2 for 4 bits); a trailing partial group is dropped. Stereo codes alternate channels.
int DecodeG726(AdpcmCodec* a, const uint8_t* p, size_t n, int channels, int bits, int16_t* out) {
    G726DecodeFn decode = nullptr;
    switch (bits) {
    case 2: decode = G726Decode16; break;
    case 3: decode = G726Decode24; break;
    case 4: decode = G726Decode32; break;
    case 5: decode = G726Decode40; break;
    default: return 0;
    }
    // The smallest number of bytes that ends on a code boundary: 3-bit codes take 3 bytes for 8
    // codes, while 2-bit and 4-bit codes fit one byte.
    const size_t groupBytes = bits == 2 || bits == 4 ? 1 : size_t(bits);
    const int groupCodes = int(groupBytes * 8) / bits;
    int16_t* o = out;
    int channel = 0;
    for (size_t at = 0; n - at >= groupBytes; at += groupBytes) {
        const uint64_t group = LoadBeN(p + at, int(groupBytes));
        // The group was loaded big-endian, so the first code is in its highest bits: for 3-bit
        // codes, group >> 21.
        for (int i = groupCodes - 1; i >= 0; --i) {
            const int code = int(group >> (i * bits)) & ((1 << bits) - 1);
            *o++ = int16_t(decode(code, &a->G726[channel]));
            channel = channels > 1 ? channel ^ 1 : 0;
        }
    }
    return int(o - out);
}

// Returns the number of 16-bit values written over all channels, not frames. It is 0 when the
// block is too short for its headers or the G.726 code width is not 2 to 5.
int AdpcmDecodeBlock(AdpcmCodec* a, const uint8_t* p, size_t n) {
    CodecNode* codec = &a->Codec;
    const int channels = codec->InFormat.Audio.Channels;
    switch (AdpcmClassOf(codec)) {
    case CLASS_ADMS: return DecodeMs(a, p, n, channels, a->Output);
    case CLASS_ADIM: return DecodeIma(a, p, n, channels, a->Output);
    case CLASS_ADIQ: return DecodeImaQt(a, p, n, channels, a->Output);
    case CLASS_G726: return DecodeG726(a, p, n, channels, codec->InFormat.Audio.Bits, a->Output);
    default: return 0;
    }
}

void ResetG726(AdpcmCodec* a) {
    for (G726State& state : a->G726)
        G726Init(&state);
}

// G.726 and QuickTime sizes come from the layout, whatever BlockAlign says. The other two use
// BlockAlign, or a default when it is 0.
int AdpcmBlockSize(CodecNode* codec) {
    const AudioFormat& in = codec->InFormat.Audio;
    switch (AdpcmClassOf(codec)) {
    case CLASS_G726: return kG726Block;
    case CLASS_ADIQ: return kQtChunk * in.Channels;
    default: return in.BlockAlign ? in.BlockAlign : kAdpcmDefaultBlock;
    }
}

// Sets the decoder up anew for the current input format. The old buffers go first, so after a
// failure or a non-audio format Output is null and AdpcmProcess only asks for data.
int AdpcmUpdateInput(CodecNode* codec) {
    AdpcmCodec* a = AsAdpcm(codec);
    ByteBufferFree(&a->Input);
    free(a->Output);
    a->Output = nullptr;
    a->Draining = 0;
    codec->Output.Data[0] = nullptr;
    PacketFormat* in = &codec->InFormat;
    if (in->Type != PACKET_AUDIO)
        return 0;
    if (in->Audio.Channels < 1 || in->Audio.Channels > kAdpcmMaxChannels)
        return ERR_NOTSUPPORTED;
    const int block = AdpcmBlockSize(codec);
    if (block <= 0 || block > kAdpcmMaxBlock)
        return ERR_NOTSUPPORTED;
    PacketFormatSetPcm(&codec->OutFormat, in, 16);
    // Stores the size actually used, since AdpcmProcess takes its block length from this field.
    in->Audio.BlockAlign = block;
    ResetG726(a);
    a->Output = static_cast<int16_t*>(malloc(size_t(block) * kAdpcmOutputBytesPerBlockByte));
    if (!a->Output)
        return ERR_OUTOFMEMORY;
    codec->Output.Data[0] = reinterpret_cast<uint8_t*>(a->Output);
    return 0;
}

// Only G.726 carries decoding state from block to block; the other formats reload theirs from each
// block header. The output buffer is kept.
void AdpcmFlush(CodecNode* codec) {
    AdpcmCodec* a = AsAdpcm(codec);
    if (AdpcmClassOf(codec) == CLASS_G726)
        ResetG726(a);
    ByteBufferReset(&a->Input);
    a->Draining = 0;
}

// Queues the packet, then decodes at most one block per call. Each decoded block overwrites the
// last one in Output, so its samples have to be used before the next call.
int AdpcmProcess(CodecNode* codec, const Packet* packet, const FlowState* state) {
    AdpcmCodec* a = AsAdpcm(codec);
    if (!a->Output)
        return ERR_NEEDMOREDATA;
    if (const int added = BlockInputAdd(codec, &a->Input, packet, kAdpcmInputGrowth))
        return added;
    // A new packet ends draining. A call without a packet but with a state starts it, and one with
    // neither leaves it as it was.
    a->Draining = packet ? 0 : a->Draining | (state != nullptr);
    const size_t block = size_t(codec->InFormat.Audio.BlockAlign);
    const size_t queued = BlockInputQueued(&a->Input);
    // A partial block waits for more data unless draining, when it is decoded as it stands.
    if (queued == 0 || (queued < block && !a->Draining))
        return ERR_NEEDMOREDATA;
    const size_t n = std::min(queued, block);
    const uint8_t* p = ByteBufferRead(&a->Input, n);
    // Length is in bytes, and is 0 when the tail was too short to decode.
    codec->Output.Length = AdpcmDecodeBlock(a, p, n) * int32_t(sizeof(int16_t));
    return 0;
}

}  // namespace

// The abstract base carries the shared methods and the instance size. The four concrete classes
// add only their content type, and AdpcmDecodeBlock and AdpcmBlockSize tell them apart by class
// id, so a new format needs a case there as well.
const NodeMeta AdpcmClassTable[] = {
    NM_CLASS(CLASS_ADPC),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_SIZE(sizeof(AdpcmCodec)),
    NM_DEFAULT_FN(CodecNode, UpdateInput, AdpcmUpdateInput),
    NM_DEFAULT_FN(CodecNode, Flush, AdpcmFlush),
    NM_DEFAULT_FN(CodecNode, Process, AdpcmProcess),
    NM_END_NEXT(CLASS_CODC),
    NM_CLASS(CLASS_ADMS),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0x0002"),
    NM_END_NEXT(CLASS_ADPC),
    NM_CLASS(CLASS_ADIM),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0x0011"),
    NM_END_NEXT(CLASS_ADPC),
    NM_CLASS(CLASS_ADIQ),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0x10011"),
    NM_END_NEXT(CLASS_ADPC),
    NM_CLASS(CLASS_G726),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0x0045"),
    NM_END(CLASS_ADPC),
};
