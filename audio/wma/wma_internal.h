// The WMA decoder's own records and the pieces its files share.
#pragma once

#include <bit>
#include <cstdint>

#include "audio/wma/wma_bits.h"
#include "audio/wma/wma_decoder.h"

// Loops written for the vectoriser are built a second time for x86-64 cores with wide vectors,
// the build picked when the program starts. Not under ThreadSanitizer: the pick runs while the
// program is being loaded, before that sanitizer's runtime is ready, and the program crashed.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define WMA_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define WMA_VECTOR_CLONES
#endif

inline constexpr int WMA_MAX_CHANNELS = 2;
inline constexpr int WMA_MAX_RATE = 48000;
inline constexpr int WMA_MAX_FRAME = 2048;
inline constexpr int WMA_MIN_BLOCK = 128;
// At most FrameLength / 128 subdivisions, so block sizes 2048 down to 128.
inline constexpr int WMA_MAX_BLOCK_SIZES = 5;
inline constexpr int WMA_MAX_BANDS = 28;
inline constexpr int WMA_MAX_SUBDIVISIONS = WMA_MAX_FRAME / WMA_MIN_BLOCK;
// Block lengths of a frame plus the look-ahead, and the last block of the previous frame.
inline constexpr int WMA_HISTORY_ROOM = WMA_MAX_SUBDIVISIONS + 2;
// The superframe header (sequence, frame count, bit offset) lies within its first 32 bits.
inline constexpr int WMA_MAX_BYTE_OFFSET_BITS = 21;

// Answers of the packet side that stay inside the decoder.
inline constexpr int32_t WMA_PACKET_DONE = 4;           // the packet holds no further frame
inline constexpr int32_t WMA_PACKET_DISCONTINUITY = 6;  // the packet does not follow its predecessor

// The last packet number right after the init: the first header parse makes it 0 and resyncs.
inline constexpr int WMA_LAST_PACKET_AFTER_INIT = -2;

// First-frame marker: the first block after a reset or resync is still to come, or frames
// were lost to a discontinuity.
enum : int { WMA_FIRST_FRAME_DONE = 1, WMA_FIRST_FRAME = 3, WMA_FRAME_LOST = 6 };

// The frame driver's states: after a reset or resync, a new frame, its header, its next
// block, and the end of a block.
enum : int { WMA_FRAME_RESET = 0, WMA_FRAME_START = 2, WMA_FRAME_HEADER = 3, WMA_FRAME_BLOCK = 4, WMA_FRAME_END = 9 };
// Whether the next frame header reads the block lengths afresh (after a reset).
enum : int { WMA_LENGTHS_KEPT = 1, WMA_LENGTHS_READ = 2 };

enum WmaBlockDecoder { WMA_DECODE_GENERAL, WMA_DECODE_COMBINED };

// The codes of a tree that take at most WMA_FAST_BITS bits, indexed by the next
// WMA_FAST_BITS bits of the stream; Length 0 marks a longer code, left to the tree walk.
inline constexpr int WMA_FAST_BITS = 10;
struct WmaFastCode {
    uint16_t Symbol;
    uint16_t Length;
};
struct WmaFastTable {
    WmaFastCode Entry[1 << WMA_FAST_BITS];
};

// A run-level coefficient code: the tree, its fast table, and the run and level of symbols 2
// and above.
struct WmaCoefCode {
    const uint16_t* Tree;
    const WmaFastTable* Fast;
    const uint16_t* Run;
    const uint16_t* Level;
};
inline constexpr int WMA_CRITICAL_FREQS = 25;
inline constexpr int WMA_LSP_CODES = 10;
// The flat envelope of a channel without coefficients.
inline constexpr int32_t WMA_FLAT_ENVELOPE = 0x200000;

// A fixed-point scale: Mantissa x 2^-Exponent.
struct WmaScale {
    int32_t Mantissa;
    int Exponent;
};

// Per-stream constants derived once from the input format.
struct WmaSetup {
    int Version;
    int SampleRate;
    int Channels;
    int BitsPerSample;
    uint32_t ChannelMask;
    uint32_t AvgBytesPerSec;
    int BlockAlign;
    uint16_t EncodeOptions;
    int FrameLength;
    int FrameLengthBits;
    float Bps;
    float Bps1;
    int UseExpHuffman;
    int UseBitReservoir;
    int UseVariableBlocks;
    int EnvelopeAtBlockSize;
    int MaxSubdivisions;
    int BlockSizeCount;
    int MinBlockLength;
    int CoefStart;
    int CoefEnd;
    int CoefTableSet;
    int ByteOffsetBits;
    float TransformScale;
    float NoiseMultiplier;
    int UseNoiseCoding;
    float NoiseFrequency;
    int BandCount[WMA_MAX_BLOCK_SIZES];
    int BandEdges[WMA_MAX_BLOCK_SIZES][WMA_MAX_BANDS + 1];
    int NoiseStartBand[WMA_MAX_BLOCK_SIZES];
    int ClipLow;
    int ClipHigh;
    WmaBlockDecoder BlockDecoder;
};

struct WmaChannel {
    int32_t* Overlap;       // FrameLength x 3 / 2 values, 32-byte aligned
    int32_t* Envelope;      // FrameLength values, LSP mode only; see EnvelopeMax
    const WmaCoefCode* Code;
    // Block lengths: History[0] is the previous frame's last block, History[1] the first of
    // this frame; HistoryCount counts the entries from History[1] on.
    uint16_t History[WMA_HISTORY_ROOM];
    uint8_t NewExponents[WMA_HISTORY_ROOM];   // indexed as History
    int HistoryCount;
    int HistorySum;
    int BlockIndex;
    int PrevBlockLength;
    int BlockLength;
    int NextBlockLength;
    // The block being decoded. Coefs points into Overlap at FrameLength / 2 + the frame offset
    // of the block and holds BlockLength coefficients in frequency order once the block has
    // run: plain int32 values with 5 fraction bits more than the output samples. An uncoded
    // channel's values are 0 (after mid/side both channels count as coded).
    int32_t* Coefs;
    int Coded;
    int BandRow;            // row of BandEdges for this block length
    int CoefBegin;          // coefficient range of the block
    int CoefEnd;
    int CodedCount;         // coefficients that carry run-level codes
    int NoiseStart;         // first coefficient where noise bands may start
    // Huffman exponents: one per band of row ExponentRow, decoded at block length ExponentLength.
    int Exponents[WMA_MAX_BANDS];
    int ExponentMax;
    int ExponentRow;
    int ExponentLength;
    // LSP envelope: Envelope[0..EnvelopeLength) with its largest value.
    int32_t EnvelopeMax;
    int EnvelopeLength;
    // Noise-coded bands of the block: a flag per band of the row, their count and values.
    uint8_t NoiseFlags[WMA_MAX_BANDS + 1];
    int NoiseBands;
    int NoiseValues[WMA_MAX_BANDS];
    int NonZero;            // the first block after a reset carried a non-zero coded value
};

// The steps of a block; a step that runs out of bits is repeated with the next packet.
enum WmaBlockStep : int {
    WMA_BLOCK_NONE,         // no block in progress
    WMA_BLOCK_LENGTH,
    WMA_BLOCK_FLAGS,
    WMA_BLOCK_GAIN,
    WMA_BLOCK_NOISE_FLAGS,
    WMA_BLOCK_NOISE_VALUES,
    WMA_BLOCK_NEW_EXPONENTS,
    WMA_BLOCK_EXPONENTS,
    WMA_BLOCK_COEFS,
};

struct WmaBlock {
    int Step;
    int Channel;            // channel the step has reached
    int Index;              // band, code or coefficient the step has reached in that channel
    int Value;              // the step's running value (previous exponent or noise value), or
                            // where a channel's coefficients stand (at a code, an escape, done)
    int NextLength;
    int MidSide;
    int AnyCoded;
    int NewExponents;
    int Gain;
    int LevelBits;
    int32_t LspCodes[WMA_LSP_CODES];
};

// The packets handed in and the bit stream they make.
struct WmaPacketInput {
    WmaBitReader Bits;
    const uint8_t* Packet;
    int32_t PacketSize;
    int Sequence;
    int FirstPacket;
    int HasQueuedHeader;
    uint32_t QueuedHeader;    // header word of the newest packet, not parsed yet
    int HasHeader;
    uint32_t Header;          // the header word being parsed
    int PacketCounter;
    int EndOfInput;
};

// Packet times in 100 ns units; a time change is taken over once it has been seen again.
struct WmaTimeTrack {
    int64_t Recorded;
    int64_t Second;
    int Changes;
    int Pending;
};

// The finished samples of the channels' output buffers and the stream's first-frame figures.
struct WmaOutput {
    int Read;          // first finished sample not yet delivered
    int Write;         // end of the finished samples
    int Pending;       // samples the last decode step made ready, not yet fetched
    int Discard;       // samples still to drop at the start of the stream
    int Advance;       // samples the position moves on at the end of the first frame
};

struct WmaDecoder {
    int HasSetup;
    WmaSetup Setup;
    WmaChannel Channel[WMA_MAX_CHANNELS];
    WmaPacketInput In;
    WmaTimeTrack Time;
    int64_t SamplePosition;
    WmaOutput Out;
    int FrameState;
    int FramesLeft;
    int BitOffset;
    int SkipLeft;             // bits of the bit offset still to skip in a resync
    int NeedHeader;
    int Resync;
    int HeaderParseState;
    int BlockLengthState;
    int FrameComplete;
    int LastPacket;
    int FirstFrame;
    uint32_t FrameCounter;
    WmaBlock Block;
    // The noise generator: shared by the channels and kept across resets.
    uint32_t NoiseSeed;
    int32_t NoiseLast;
    int32_t Levels[WMA_MAX_FRAME];   // one channel's coded values, in coding order
};

// Width of a block-length code: floor(log2(log2(MaxSubdivisions))) + 1.
inline int WmaBlockLengthBits(const WmaSetup& s) {
    const int log = std::bit_width(unsigned(s.MaxSubdivisions)) - 1;
    return std::bit_width(unsigned(log));
}

// The coefficient code of a table set (1 to 3) for a channel with or without mid/side.
const WmaCoefCode* WmaCoefCodeFor(int tableSet, int midSide);

// Takes one non-empty or empty packet: 0, or WMA_PACKET_DISCONTINUITY when its sequence
// number does not follow the previous packet's.
int32_t WmaTakePacket(WmaDecoder* dec, const uint8_t* data, int32_t length, int timeValid, int64_t time);
// Reads the current packet's header and prepares its first frame: 0, or WMA_E_NOMOREINPUT
// when the packet is used up (a resync skip resumes with the next packet).
int32_t WmaParsePacketHeader(WmaDecoder* dec);

// Decodes one code of a tree made by the table generator from the bits at the top of `bits`
// (at least the next 23 of the stream, first bit in bit 31): the symbol, and its length in
// *length.
int WmaTreeDecode(const uint16_t* tree, uint32_t bits, int* length);
// Fills the fast table of a tree.
void WmaFastBuild(const uint16_t* tree, WmaFastTable* table);
// The same decode as WmaTreeDecode, a short code in one look-up.
inline int WmaFastDecode(const WmaFastTable& table, const uint16_t* tree, uint32_t bits, int* length) {
    const WmaFastCode code = table.Entry[bits >> (32 - WMA_FAST_BITS)];
    if (code.Length == 0)
        return WmaTreeDecode(tree, bits, length);
    *length = code.Length;
    return code.Symbol;
}
// Reads one code of a tree into *symbol, all or nothing.
int32_t WmaReadSymbol(WmaBitReader* br, const uint16_t* tree, int* symbol);

// Reads the LSP codes of the block's channels and evaluates or converts their envelopes,
// resuming at the channel and code where bits ran out.
int32_t WmaLspRun(WmaDecoder* dec);
// The envelope |A|^(-1/2) x 2^21 of the LSP codes at `size` points (64 to 2048, a power of 2)
// into env[0..size); *max takes the largest of the first `length`. WMA_E_FAIL for a length of
// 0 or a maximum of 0.
int32_t WmaLspEnvelope(const int32_t codes[WMA_LSP_CODES], int size, int length, int32_t* env, int32_t* max);

// 10^(gain / 20) as the coefficients scale it.
WmaScale WmaGainScale(int gain);
// Decodes, dequantises and reconstructs the coefficients of the block's channels.
int32_t WmaCoefsRun(WmaDecoder* dec);

// The output side of a frame: the figures of the first block after a reset or resync, the
// positions at the start of a frame, and the samples a complete frame makes ready (0, or
// WMA_E_FAIL / WMA_E_BROKENFRAME for positions out of their range).
void WmaFirstBlockDone(WmaDecoder* dec);
void WmaOutputFrameStart(WmaDecoder* dec);
int32_t WmaOutputFrameEnd(WmaDecoder* dec, int* ready);

// Runs the block in progress, starting one when there is none, to its end: 0 with every
// channel's Coefs filled (FrameComplete says whether the block ended the frame);
// WMA_E_NOMOREINPUT keeps the step for the next packet; WMA_E_BROKENFRAME; WMA_E_FAIL for an
// envelope that cannot be evaluated.
int32_t WmaBlockRun(WmaDecoder* dec);
