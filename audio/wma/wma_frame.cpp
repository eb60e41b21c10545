// The WMA frame driver: packet headers, frame headers, blocks and their synthesis, one decode
// step at a time. A step that runs out of bits keeps its state and resumes once the next
// packet is handed in.
#include "audio/wma/wma_internal.h"
#include "audio/wma/wma_transform.h"

namespace {

// The first frame after a reset or resync reads both lengths around its first block.
int32_t WmaFrameHeader(WmaDecoder* dec) {
    const WmaSetup& s = dec->Setup;
    if (dec->BlockLengthState == WMA_LENGTHS_READ && s.UseVariableBlocks) {
        const int bits = WmaBlockLengthBits(s);
        WmaBitReader* br = &dec->In.Bits;
        if (const int32_t r = WmaBitsEnsure(br, 2 * bits))
            return r;
        uint32_t prevCode = 0, currentCode = 0;
        WmaBitsRead(br, bits, &prevCode);
        WmaBitsRead(br, bits, &currentCode);
        const int prev = s.FrameLength >> prevCode;
        const int current = s.FrameLength >> currentCode;
        if (prev < s.MinBlockLength || current < s.MinBlockLength)
            return WMA_E_BROKENFRAME;
        for (int c = 0; c < s.Channels; ++c) {
            WmaChannel& ch = dec->Channel[c];
            ch.History[0] = uint16_t(prev);
            ch.History[1] = uint16_t(current);
            ch.HistoryCount = 1;
        }
    }
    dec->BlockLengthState = WMA_LENGTHS_KEPT;
    return WMA_S_OK;
}

// Turns the block's coefficients into samples and overlaps them with the previous block.
int32_t WmaSynthesise(WmaDecoder* dec) {
    const WmaSetup& s = dec->Setup;
    for (int c = 0; c < s.Channels; ++c) {
        WmaChannel& ch = dec->Channel[c];
        const int n = ch.BlockLength;
        if (ch.Coded) {
            const float scale = s.Version == 1 ? s.TransformScale : 2.0f / float(n);
            if (const int32_t r = WmaInverseTransform(ch.Coefs, n, scale))
                return r;
        }
        const int left = ch.PrevBlockLength < n ? ch.PrevBlockLength : n;
        const int right = ch.NextBlockLength < n ? ch.NextBlockLength : n;
        if (const int32_t r = WmaOverlapBlock(ch.Coefs, n, left, right))
            return r;
    }
    return WMA_S_OK;
}

int32_t WmaAfterBlock(WmaDecoder* dec) {
    const WmaSetup& s = dec->Setup;
    if (dec->FrameComplete)
        --dec->FramesLeft;
    if (const int32_t r = WmaSynthesise(dec))
        return r;
    for (int c = 0; c < s.Channels; ++c) {
        WmaChannel& ch = dec->Channel[c];
        if (++ch.BlockIndex > ch.HistoryCount)
            return WMA_E_BROKENFRAME;
    }
    return WMA_S_OK;
}

// The next frame starts with this frame's last block as its previous one and the look-ahead
// as its first.
void WmaRollHistory(WmaDecoder* dec) {
    const WmaSetup& s = dec->Setup;
    for (int c = 0; c < s.Channels; ++c) {
        WmaChannel& ch = dec->Channel[c];
        ch.History[0] = ch.History[ch.BlockIndex];
        ch.History[1] = ch.History[ch.BlockIndex + 1];
        ch.HistorySum = 0;
        ch.HistoryCount = 1;
    }
}

void WmaStartFrame(WmaDecoder* dec) {
    ++dec->FrameCounter;
    dec->FrameComplete = 0;
    for (int c = 0; c < dec->Setup.Channels; ++c)
        dec->Channel[c].BlockIndex = 0;
    WmaOutputFrameStart(dec);
}

// Runs the frame states until a block is complete: 0 with *ready samples (0 while the frame
// goes on), WMA_PACKET_DONE when the packet holds no further frame (with the samples of a
// frame that ended it), or a failure.
int32_t WmaRunFrames(WmaDecoder* dec, int* ready) {
    *ready = 0;
    for (;;) {
        switch (dec->FrameState) {
        case WMA_FRAME_RESET:
            dec->BlockLengthState = WMA_LENGTHS_READ;
            dec->FrameState = WMA_FRAME_START;
            break;
        case WMA_FRAME_START:
            WmaStartFrame(dec);
            dec->FrameState = WMA_FRAME_HEADER;
            break;
        case WMA_FRAME_HEADER:
            if (dec->FramesLeft <= 0)
                return WMA_PACKET_DONE;
            if (const int32_t r = WmaFrameHeader(dec))
                return r;
            dec->FrameState = WMA_FRAME_BLOCK;
            break;
        case WMA_FRAME_BLOCK:
            // The last block marks the frame complete at its length, before its body is read:
            // one that ran out of bits part-way must still be finished.
            if (!dec->FrameComplete || dec->Block.Step != WMA_BLOCK_NONE) {
                if (const int32_t r = WmaBlockRun(dec))
                    return r;
                if (const int32_t r = WmaAfterBlock(dec))
                    return r;
            }
            dec->FrameState = WMA_FRAME_END;
            break;
        default:
            if (dec->FirstFrame == WMA_FIRST_FRAME) {
                WmaFirstBlockDone(dec);
                dec->FirstFrame = WMA_FIRST_FRAME_DONE;
            }
            if (!dec->FrameComplete) {
                dec->FrameState = WMA_FRAME_BLOCK;
                return WMA_S_OK;
            }
            if (const int32_t r = WmaOutputFrameEnd(dec, ready))
                return r;
            if (dec->Setup.UseBitReservoir)
                WmaRollHistory(dec);
            dec->FrameState = WMA_FRAME_START;
            dec->BlockLengthState = WMA_LENGTHS_KEPT;
            return dec->FramesLeft <= 0 ? WMA_PACKET_DONE : WMA_S_OK;
        }
    }
}

int32_t WmaDecodeStep(WmaDecoder* dec, int* ready) {
    *ready = 0;
    if (dec->NeedHeader) {
        if (const int32_t r = WmaParsePacketHeader(dec))
            return r;
    }
    const int32_t r = WmaRunFrames(dec, ready);
    if (r == WMA_PACKET_DONE)
        dec->NeedHeader = 1;
    return r;
}

}  // namespace

int32_t WmaDecoderDecode(WmaDecoder* decoder, int* samples, int* state) {
    if (!decoder || !decoder->HasSetup || !samples || !state)
        return WMA_E_INVALIDARG;
    if (*state != WMA_STATE_DECODE) {
        *state = WMA_STATE_FAILED;
        return WMA_E_WRONGSTATE;
    }
    int ready = 0;
    const int32_t r = WmaDecodeStep(decoder, &ready);
    *samples = ready;
    decoder->Out.Pending = ready;
    if (r == WMA_S_OK || r == WMA_PACKET_DONE) {
        *state = ready > 0 ? WMA_STATE_PCM : r == WMA_PACKET_DONE ? WMA_STATE_INPUT : WMA_STATE_DECODE;
        return WMA_S_OK;
    }
    if (r == WMA_E_NOMOREINPUT && !decoder->In.EndOfInput) {
        *state = WMA_STATE_INPUT;
        return WMA_S_OK;
    }
    if (r == WMA_E_BROKENFRAME) {
        WmaDecoderReset(decoder);
        *state = WMA_STATE_INPUT;
        return WMA_S_OK;
    }
    *state = WMA_STATE_FAILED;
    return r;
}
