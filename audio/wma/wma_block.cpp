// A block from its header to its coefficients: the block length and the window figures, the
// coded and mid/side flags, the quantiser gain, the noise bands and their values, and the
// Huffman-coded exponents. Every step either completes or leaves the block where it was, so
// WMA_E_NOMOREINPUT repeats the step once the next packet is in.
#include <bit>
#include <cstring>

#include "audio/wma/wma_internal.h"
#include "tables/wma_tables.h"

namespace {

constexpr int kWmaGainBits = 7;
// A piece with all seven bits set says that another piece follows; both count towards the gain.
constexpr uint32_t kWmaGainMore = 127;
// Three pieces of 7 bits, asked for before the first one is read.
constexpr int kWmaGainEnsure = 21;
// Far beyond any scale a coefficient can carry; stops an endless run of 127s from wrapping.
constexpr int kWmaMaxGain = 2048;
constexpr int kWmaNoiseFirstBits = 7;
// The 7-bit start value 0 to 127 stands for -19 to 108.
constexpr int kWmaNoiseFirstBias = 19;
// Noise symbol 18 repeats the previous value; smaller symbols lower it, larger ones raise it.
constexpr int kWmaNoiseDeltaBias = 18;
constexpr int kWmaExponentDeltaBias = 60;
constexpr int kWmaV1FirstExponentBits = 5;
// The 5-bit start value 0 to 31 stands for exponents 10 to 41.
constexpr int kWmaV1FirstExponentBias = 10;
constexpr int kWmaV2ExponentStart = 36;

// The width of an escaped level, as WmaReadEvent reads it: the higher the gain, the fewer the
// bits. Gain 31 gives 12 bits, gain 32 gives 11.
int WmaLevelBits(int gain) {
    if (gain < 15)
        return 13;
    if (gain < 32)
        return 12;
    if (gain < 40)
        return 11;
    if (gain < 45)
        return 10;
    return 9;
}

// The row of the band tables is the base-2 logarithm of how many such blocks fill a frame: 2048 /
// 512 = 4 has bit width 3, so row 2. BlockLength and HistoryCount must already be those of the
// current block.
int WmaBandRow(const WmaSetup& s, const WmaChannel& ch) {
    if (ch.HistoryCount < 2)
        return 0;
    const int quotient = s.FrameLength / ch.BlockLength;
    return quotient < 2 ? 0 : std::bit_width(unsigned(quotient)) - 1;
}

// Enters the block into a channel's history and derives its figures.
int32_t WmaEnterBlock(WmaDecoder* dec, WmaChannel& ch, int next) {
    const WmaSetup& s = dec->Setup;
    const int i = ch.BlockIndex;
    // The next length goes to slot i + 2, so that slot must exist.
    if (i + 2 >= WMA_HISTORY_ROOM)
        return WMA_E_BROKENFRAME;
    // Taken before HistorySum moves on, because it is where this block starts in the frame and
    // places Coefs below.
    const int offset = ch.HistorySum;
    // Lengths are coded one block ahead: this block's length was stored by an earlier call, and
    // the one just read belongs to the block after it.
    const int current = ch.History[i + 1];
    if (current < s.MinBlockLength || offset + current > s.FrameLength)
        return WMA_E_BROKENFRAME;
    ch.History[i + 2] = uint16_t(next);
    // While the frame has room left, the next block must fit into it too: with 2048 in the frame
    // and 512 done, a next length of 1024 passes. Once this block fills the frame, the next one
    // belongs to another frame and is not held against this sum.
    if (current + offset < s.FrameLength) {
        ch.HistorySum += current;
        if (next + ch.HistorySum > s.FrameLength)
            return WMA_E_BROKENFRAME;
        ++ch.HistoryCount;
    } else {
        dec->FrameComplete = 1;
    }
    ch.PrevBlockLength = ch.History[i];
    ch.BlockLength = current;
    ch.NextBlockLength = next;
    ch.BandRow = WmaBandRow(s, ch);
    // The row indexes the band counts, edges and noise start bands in the later steps, so it is
    // checked before they run.
    if (ch.BandRow >= s.BlockSizeCount)
        return WMA_E_BROKENFRAME;
    // The setup gives the limits for a whole frame; they shrink with the block. Multiplying before
    // dividing keeps the integer division from losing the fraction early.
    ch.CoefBegin = s.CoefStart * current / s.FrameLength;
    ch.CoefEnd = s.CoefEnd * current / s.FrameLength;
    ch.CodedCount = ch.CoefEnd - ch.CoefBegin;
    // The block's coefficients span half the sample rate, so a frequency becomes an index by 2 x
    // length / rate, rounded. With length 512, 8000 Hz and a rate of 32000 this gives 256.
    const int noise = int(float(current) * s.NoiseFrequency * 2.0f / float(s.SampleRate) + 0.5f);
    ch.NoiseStart = noise < current ? noise : current;
    // Without noise coding this full range stands; WmaNoiseFlags recounts it for a coded channel.
    ch.NoiseBands = 0;
    // The blocks of a frame lie one after another in the overlap buffer, starting half a frame in.
    ch.Coefs = ch.Overlap + s.FrameLength / 2 + offset;
    return WMA_S_OK;
}

int32_t WmaBlockLength(WmaDecoder* dec) {
    const WmaSetup& s = dec->Setup;
    int next = s.FrameLength;
    if (s.UseVariableBlocks) {
        uint32_t code = 0;
        // The one read of this step comes before any channel is entered, so repeating it cannot
        // enter a block into the history twice.
        if (const int32_t r = WmaBitsRead(&dec->In.Bits, WmaBlockLengthBits(s), &code))
            return r;
        // The code counts halvings of the frame: code 3 turns 2048 into 256.
        next = s.FrameLength >> code;
        if (next < s.MinBlockLength || next > s.FrameLength)
            return WMA_E_BROKENFRAME;
    }
    for (int c = 0; c < s.Channels; ++c) {
        if (const int32_t r = WmaEnterBlock(dec, dec->Channel[c], next))
            return r;
    }
    return WMA_S_OK;
}

int32_t WmaBlockFlags(WmaDecoder* dec) {
    const WmaSetup& s = dec->Setup;
    WmaBitReader* br = &dec->In.Bits;
    // All the flags are secured here, so the single-bit reads below cannot run short and their
    // results are not checked.
    if (const int32_t r = WmaBitsEnsure(br, s.Channels + 1))
        return r;
    WmaBlock& b = dec->Block;
    uint32_t bit = 0;
    if (s.Channels == 2) {
        WmaBitsRead(br, 1, &bit);
        b.MidSide = int(bit);
        // The second channel's coefficient code depends on whether it carries a side signal, so it
        // is chosen anew here.
        dec->Channel[1].Code = WmaCoefCodeFor(s.CoefTableSet, b.MidSide);
    }
    b.AnyCoded = 0;
    for (int c = 0; c < s.Channels; ++c) {
        WmaBitsRead(br, 1, &bit);
        dec->Channel[c].Coded = int(bit);
        b.AnyCoded |= int(bit);
        if (dec->FirstFrame == WMA_FIRST_FRAME)
            dec->Channel[c].NonZero = 0;
    }
    // The gain pieces are added to this 1.
    b.Gain = 1;
    return WMA_S_OK;
}

int32_t WmaBlockGain(WmaDecoder* dec) {
    WmaBlock& b = dec->Block;
    WmaBitReader* br = &dec->In.Bits;
    // Index counts the 7-bit pieces read so far.
    if (b.Index == 0) {
        if (const int32_t r = WmaBitsEnsure(br, kWmaGainEnsure))
            return r;
    }
    // Each piece is added and counted at once, so a repeat goes on after the last piece read.
    // Pieces 127, 127 and 5 give 1 + 127 + 127 + 5 = 260.
    for (;;) {
        uint32_t piece = 0;
        if (const int32_t r = WmaBitsRead(br, kWmaGainBits, &piece))
            return r;
        ++b.Index;
        b.Gain += int(piece);
        if (piece != kWmaGainMore)
            break;
        if (b.Gain > kWmaMaxGain)
            return WMA_E_BROKENFRAME;
    }
    b.LevelBits = WmaLevelBits(b.Gain);
    return WMA_S_OK;
}

// The flags of one coded channel; the ensure up front makes the whole channel one read.
int32_t WmaNoiseFlags(WmaDecoder* dec, WmaChannel& ch) {
    const WmaSetup& s = dec->Setup;
    const int k = ch.BandRow;
    const int first = s.NoiseStartBand[k];
    // One bit for each band up to the row's end is the upper bound; the loop may stop sooner at
    // CoefEnd and leave the rest unread.
    if (const int32_t r = WmaBitsEnsure(&dec->In.Bits, s.BandCount[k] - first))
        return r;
    const int* edges = s.BandEdges[k];
    std::memset(ch.NoiseFlags, 0, sizeof(ch.NoiseFlags));
    ch.NoiseBands = 0;
    // CodedCount becomes the number of levels WmaGeneralLevels reads: everything below NoiseStart
    // plus the bands whose flag is clear. From 0 with NoiseStart 100, a clear band 90 to 120 adds
    // 20 and a flagged band 120 to 160 adds none, which makes 120.
    ch.CodedCount = ch.NoiseStart - ch.CoefBegin;
    for (int band = first; band < s.BandCount[k]; ++band) {
        const int start = edges[band] > ch.NoiseStart ? edges[band] : ch.NoiseStart;
        if (start >= ch.CoefEnd)
            break;
        uint32_t bit = 0;
        WmaBitsRead(&dec->In.Bits, 1, &bit);
        ch.NoiseFlags[band] = uint8_t(bit);
        if (bit) {
            ++ch.NoiseBands;
        } else {
            const int end = edges[band + 1] < ch.CoefEnd ? edges[band + 1] : ch.CoefEnd;
            ch.CodedCount += end - start;
        }
    }
    return WMA_S_OK;
}

int32_t WmaBlockNoiseFlags(WmaDecoder* dec) {
    WmaBlock& b = dec->Block;
    // Channel stays in the block across calls, so channels whose flags are in are not read again.
    for (; b.Channel < dec->Setup.Channels; ++b.Channel) {
        WmaChannel& ch = dec->Channel[b.Channel];
        if (!ch.Coded)
            continue;
        if (const int32_t r = WmaNoiseFlags(dec, ch))
            return r;
    }
    return WMA_S_OK;
}

int32_t WmaBlockNoiseValues(WmaDecoder* dec) {
    WmaBlock& b = dec->Block;
    WmaBitReader* br = &dec->In.Bits;
    for (; b.Channel < dec->Setup.Channels; ++b.Channel, b.Index = 0) {
        WmaChannel& ch = dec->Channel[b.Channel];
        if (!ch.Coded)
            continue;
        // Values are stored densely, one per flagged band in band order, as WmaGeneralDequantise
        // expects. Index and Value survive a shortfall, so the differences carry on from the last
        // value: a first field of 50 gives 31, and symbol 20 then gives 33.
        for (; b.Index < ch.NoiseBands; ++b.Index) {
            if (b.Index == 0) {
                uint32_t first = 0;
                if (const int32_t r = WmaBitsRead(br, kWmaNoiseFirstBits, &first))
                    return r;
                b.Value = int(first) - kWmaNoiseFirstBias;
            } else {
                int symbol = 0;
                if (const int32_t r = WmaReadSymbol(br, WmaNoiseGainTree, &symbol))
                    return r;
                b.Value += symbol - kWmaNoiseDeltaBias;
            }
            ch.NoiseValues[b.Index] = b.Value;
        }
    }
    return WMA_S_OK;
}

// Whether the block brings new exponents; clears the coefficient areas for the block.
int32_t WmaBlockNewExponents(WmaDecoder* dec) {
    const WmaSetup& s = dec->Setup;
    WmaBitReader* br = &dec->In.Bits;
    if (const int32_t r = WmaBitsEnsure(br, 1))
        return r;
    WmaBlock& b = dec->Block;
    const WmaChannel& first = dec->Channel[0];
    b.NewExponents = 1;
    // The flag is in the stream only under these conditions; otherwise new exponents are implied.
    if (s.UseVariableBlocks && first.HistoryCount > 1) {
        uint32_t bit = 0;
        WmaBitsRead(br, 1, &bit);
        // The first block has to bring its own exponents.
        if (first.BlockIndex == 0 && bit == 0)
            return WMA_E_BROKENFRAME;
        b.NewExponents = int(bit);
    }
    for (int c = 0; c < s.Channels; ++c) {
        WmaChannel& ch = dec->Channel[c];
        std::memset(ch.Coefs, 0, size_t(ch.BlockLength) * sizeof(int32_t));
        ch.NewExponents[ch.BlockIndex + 1] = uint8_t(b.NewExponents);
    }
    return WMA_S_OK;
}

// Keeps the row and length the exponents were decoded at. A later block of another length may
// reuse them, and WmaFactorsInit maps its positions through this length.
void WmaKeepExponents(WmaChannel& ch, int max) {
    ch.ExponentMax = max;
    ch.ExponentRow = ch.BandRow;
    ch.ExponentLength = ch.BlockLength;
}

int32_t WmaHuffmanExponents(WmaDecoder* dec) {
    const WmaSetup& s = dec->Setup;
    WmaBlock& b = dec->Block;
    WmaBitReader* br = &dec->In.Bits;
    for (; b.Channel < s.Channels; ++b.Channel, b.Index = 0) {
        WmaChannel& ch = dec->Channel[b.Channel];
        // This channel keeps its earlier exponents, with the row and length stored beside them.
        if (!ch.NewExponents[ch.BlockIndex + 1])
            continue;
        const int bands = s.BandCount[ch.BandRow];
        if (!ch.Coded) {
            std::memset(ch.Exponents, 0, sizeof(ch.Exponents));
            WmaKeepExponents(ch, 0);
            continue;
        }
        for (; b.Index < bands; ++b.Index) {
            if (b.Index == 0 && s.Version == 1) {
                uint32_t first = 0;
                if (const int32_t r = WmaBitsRead(br, kWmaV1FirstExponentBits, &first))
                    return r;
                b.Value = int(first) + kWmaV1FirstExponentBias;
            } else {
                int symbol = 0;
                if (const int32_t r = WmaReadSymbol(br, WmaExponentTree, &symbol))
                    return r;
                // Differences run from band to band, the first from 36 unless a version 1 start
                // value was read: symbols 62 and 59 give 38 and 37.
                const int previous = b.Index == 0 ? kWmaV2ExponentStart : b.Value;
                b.Value = previous + symbol - kWmaExponentDeltaBias;
            }
            ch.Exponents[b.Index] = b.Value;
        }
        // Taken over the finished channel, so no running maximum has to survive a repeat. The
        // dequantiser uses each exponent's distance below it.
        int max = ch.Exponents[0];
        for (int band = 1; band < bands; ++band)
            max = ch.Exponents[band] > max ? ch.Exponents[band] : max;
        WmaKeepExponents(ch, max);
    }
    return WMA_S_OK;
}

// A block without coded channels: zero coefficients, and in LSP mode the envelopes still
// follow the block (new ones at the first block of a frame).
void WmaUncodedBlock(WmaDecoder* dec) {
    const WmaSetup& s = dec->Setup;
    for (int c = 0; c < s.Channels; ++c) {
        WmaChannel& ch = dec->Channel[c];
        std::memset(ch.Coefs, 0, size_t(ch.BlockLength) * sizeof(int32_t));
        ch.NewExponents[ch.BlockIndex + 1] = uint8_t(ch.BlockIndex == 0);
    }
}

// Step names where to resume. It moves on only when a step is complete, and the cursors the next
// step needs are reset with it, so a repeated call enters the switch at the unfinished step with
// its progress intact.
int32_t WmaBlockSteps(WmaDecoder* dec) {
    const WmaSetup& s = dec->Setup;
    WmaBlock& b = dec->Block;
    int32_t r = WMA_S_OK;
    switch (b.Step) {
    case WMA_BLOCK_NONE:
        b = WmaBlock{};
        b.Step = WMA_BLOCK_LENGTH;
        [[fallthrough]];
    case WMA_BLOCK_LENGTH:
        if ((r = WmaBlockLength(dec)))
            return r;
        b.Step = WMA_BLOCK_FLAGS;
        [[fallthrough]];
    case WMA_BLOCK_FLAGS:
        if ((r = WmaBlockFlags(dec)))
            return r;
        if (!b.AnyCoded) {
            WmaUncodedBlock(dec);
            if (s.UseExpHuffman)
                return WMA_S_OK;
            // If the envelopes run out of bits, the repeat enters at the exponent step, where the
            // AnyCoded test ends the block before any coefficients are read.
            b.Step = WMA_BLOCK_EXPONENTS;
            return WmaLspRun(dec);
        }
        b.Step = WMA_BLOCK_GAIN;
        [[fallthrough]];
    case WMA_BLOCK_GAIN:
        if ((r = WmaBlockGain(dec)))
            return r;
        b.Step = WMA_BLOCK_NOISE_FLAGS;
        b.Channel = 0;
        b.Index = 0;
        [[fallthrough]];
    case WMA_BLOCK_NOISE_FLAGS:
        if (s.UseNoiseCoding && (r = WmaBlockNoiseFlags(dec)))
            return r;
        b.Step = WMA_BLOCK_NOISE_VALUES;
        // Index is still 0 here, as the flag step does not touch it.
        b.Channel = 0;
        [[fallthrough]];
    case WMA_BLOCK_NOISE_VALUES:
        if (s.UseNoiseCoding && (r = WmaBlockNoiseValues(dec)))
            return r;
        b.Step = WMA_BLOCK_NEW_EXPONENTS;
        [[fallthrough]];
    case WMA_BLOCK_NEW_EXPONENTS:
        if ((r = WmaBlockNewExponents(dec)))
            return r;
        b.Step = WMA_BLOCK_EXPONENTS;
        b.Channel = 0;
        b.Index = 0;
        [[fallthrough]];
    case WMA_BLOCK_EXPONENTS:
        r = s.UseExpHuffman ? WmaHuffmanExponents(dec) : WmaLspRun(dec);
        if (r || !b.AnyCoded)
            return r;
        b.Step = WMA_BLOCK_COEFS;
        b.Channel = 0;
        b.Index = 0;
        // Value held the last exponent or noise value; the coefficient reader takes it as its own
        // state, in which 0 means at a symbol.
        b.Value = 0;
        [[fallthrough]];
    case WMA_BLOCK_COEFS:
        return WmaCoefsRun(dec);
    }
    return WMA_E_FAIL;
}

}  // namespace

int32_t WmaReadSymbol(WmaBitReader* br, const uint16_t* tree, int* symbol) {
    int length = 0;
    // The peek consumes nothing, so when the skip fails the whole code is still there for the
    // repeat and *symbol is untouched. With 3 bits left, a 5-bit match fails this way.
    const int value = WmaTreeDecode(tree, WmaBitsPeek(br), &length);
    // Past the data the peek reads zeros; a code that reaches into them is not there yet.
    if (const int32_t r = WmaBitsSkip(br, length))
        return r;
    *symbol = value;
    return WMA_S_OK;
}

int32_t WmaBlockRun(WmaDecoder* dec) {
    const int32_t r = WmaBlockSteps(dec);
    // Success and lasting errors both make the next call start a fresh block; only a shortage of
    // input keeps the step and its cursors.
    if (r != WMA_E_NOMOREINPUT)
        dec->Block.Step = WMA_BLOCK_NONE;
    return r;
}
