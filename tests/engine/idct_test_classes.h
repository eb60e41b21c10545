// Stand-ins around the IDCT-driven codec base: frame services that copy planes and record the
// effects they were given, an IDCT node ("TIDN") with plain memory buffers and a call log, and
// a decoder ("TCCD") that finds frames in a byte stream by the start code 00 00 01 and records
// what it decodes. The fuzz target over the framing uses them too, so nothing here needs
// GoogleTest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/idct.h"
#include "engine/idct_codec.h"

inline constexpr FourCC CLASS_TIDN = FCC("TIDN");
inline constexpr FourCC CLASS_TCCD = FCC("TCCD");
inline constexpr int IDCT_TEST_MAX_BUFFERS = 8;

// What the test IDCT node grants and answers, and every call it got ("Format 32x16",
// "Format none", "BufCount 3", "Drop", "Send 1000 late 0", ...).
struct IdctTestNodeLog {
    std::vector<std::string> Calls;
    int MaxBuffers = IDCT_TEST_MAX_BUFFERS;
    uint32_t AcceptedShifts = 0x7;   // bit s: Shift s is taken
    int RefusedModeBits = 0;
    int Brightness = 0;
    uint32_t Direction = 0;          // of the buffers it hands out
    Pin Output{};                    // what its output pin answers
};

// What the test decoder was told and found.
struct IdctTestDecoderLog {
    struct Frame {
        std::vector<uint8_t> Bytes;
        Tick Time;
    };
    std::vector<Frame> Frames;
    int MinBuffers = 2;
    int PreferredBuffers = 2;
    Tick FrameDuration = 0;
    int ShowFrames = 1;   // each decoded frame waits for IdctSend
    Tick SendTime = TIME_UNKNOWN;   // the time it chooses for a waiting picture
    int ModeAsked = 0;    // mode bits each decoded frame sets (IdctCodecSetMode) first
    int Flushes = 0;
    int Discards = 0;
    int SizeChanges = 0;
};

// IDCT, CCID, TIDN and TCCD; FLOW must be registered first.
void IdctTestRegister(Node* contextNode);
void IdctTestAttachNodeLog(Node* idct, IdctTestNodeLog* log);
void IdctTestAttachDecoderLog(Node* decoder, IdctTestDecoderLog* log);
// Buffer i of the test IDCT node: (BufWidth >> Shift) x (BufHeight >> Shift) bytes, null when
// not granted.
uint8_t* IdctTestBuffer(Node* idct, int i);

// Installs the plane-copying frame services in the context for its lifetime.
class IdctTestFrames {
public:
    explicit IdctTestFrames(Context* ctx);
    ~IdctTestFrames();
    IdctTestFrames(const IdctTestFrames&) = delete;
    IdctTestFrames& operator=(const IdctTestFrames&) = delete;

    std::vector<BlitFx> Effects;   // of every conversion; a null one is recorded zeroed
    int LiveAllocations = 0;

private:
    Context* Ctx;
};

// An uncompressed-size video format of the test decoder's class ("vcodec/TIDV").
PacketFormat IdctTestInputFormat(uint32_t pixelFlags, int width, int height);
