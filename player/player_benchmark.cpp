// The benchmark: the media plays from its start with the clocks halted, so every stage runs as
// fast as it can; its wall time and the video sizes it ran at are kept for the results page.
#include "player/player.h"

#include "engine/flow.h"
#include "engine/format_reader.h"
#include "engine/reader_buffer.h"
#include "engine/video_output.h"
#include "platform/advanced.h"
#include "platform/platform_init.h"
#include "runtime/errors.h"
#include "runtime/packet_format.h"

namespace {

int BlocksInUse(ReaderNode* reader) {
    LockHolder hold(reader->Buffer.BufferLock);
    return reader->Buffer.BlocksInUse;
}

// The buffer is filled up to the reader thread's yield threshold before the clock starts, so
// the first moments measure decoding, not the input.
void ReadAhead(PlayerNode* p) {
    ReaderNode* reader = AsReader(p->Reader);
    int32_t blocks = 0;
    int result;
    do {
        result = reader->Read(reader, p->ReadTarget, &blocks);
    } while (result == 0 && BlocksInUse(reader) < p->MinBlocks);
}

// {width, height} of the video output's input format and of where it drew; {0, 0} when
// there is no video output or it does not answer.
void KeepVideoSizes(PlayerNode* p) {
    PacketFormat format{};
    Rect drawn{};
    p->BenchSourceSize[0] = p->BenchSourceSize[1] = 0;
    p->BenchOutputSize[0] = p->BenchOutputSize[1] = 0;
    if (!p->VideoOutput)
        return;
    if (NodeGet(p->VideoOutput, OUTP_IN | PIN_FORMAT, &format, sizeof(format)) == 0 &&
        format.Type == PACKET_VIDEO) {
        p->BenchSourceSize[0] = format.Video.Width;
        p->BenchSourceSize[1] = format.Video.Height;
    }
    if (NodeGet(p->VideoOutput, VOUT_OUTRECT, &drawn, sizeof(drawn)) == 0) {
        p->BenchOutputSize[0] = drawn.width;
        p->BenchOutputSize[1] = drawn.height;
    }
}

}  // namespace

void PlayerBenchmarkStart(PlayerNode* p) {
    p->SavedMdMode = p->MdMode;
    p->MdMode = 0;
    p->BlockTarget = p->ReadTarget = p->BufBlocks;
    NodeSet(p->Reader, READER_BLOCKLIMIT, &p->BlockTarget, sizeof(p->BlockTarget));
    p->DragBits = 0;
    p->DragTarget = Fraction{-1, 0};
    if (!AdvancedGet(ADVP_BENCHPOS))
        PlayerSeek(p, 0, nullptr, 1);
    ReadAhead(p);
    PlayerResetCounters(p);
    p->Benchmark = 1;
    p->BenchStart = SysTickGet();
    p->Playing = 1;
    p->FastForward = 0;
    p->Priming = 0;
    PlayerApplyPlayState(p, 0);
}

void PlayerBenchmarkEnd(PlayerNode* p) {
    const uint32_t elapsed = SysTickGet() - p->BenchStart;
    const int64_t ticks = int64_t(elapsed) * TICKS_PER_SECOND / SysTickRate();
    p->BenchTime = ticks > INT32_MAX ? INT32_MAX : Tick(ticks);
    p->MdMode = p->SavedMdMode;
    p->Benchmark = 0;
    KeepVideoSizes(p);
    PlayerUpdateBlockTarget(p);
    PlayerUpdateClockState(p);
    PlayerUpdateSpeed(p);
    PlayerFlushGraph(p);
    PlayerNotify(p, PLAY_BENCHMARK, 0);
}

int PlayerBenchmarkSet(PlayerNode* p, int on) {
    if (on != p->Benchmark && p->Reader && p->Input) {
        if (on)
            PlayerBenchmarkStart(p);
        else
            PlayerBenchmarkEnd(p);
    }
    // A command: done or not, nothing is stored by the set itself.
    return ERR_INVALIDPARAM;
}
