// The null outputs: what they take, what they count and how they keep pace.
#include <functional>

#include "engine/null_outputs.h"
#include "framework/class_registry.h"
#include "runtime/errors.h"
#include "tests/engine/engine_test_context.h"
#include "tests/engine/flow_test_support.h"

namespace {

// Only the tag varies between callers: rate, channels and depth are fixed at 44100 Hz, stereo and
// 16 bits, and the braces zero every other field. A case that needs another depth changes its own
// copy, as the 32-bit one below does.
PacketFormat Audio(int tag) {
    PacketFormat f{};
    f.Type = PACKET_AUDIO;
    f.Audio.FormatTag = tag;
    f.Audio.SampleRate = 44100;
    f.Audio.Channels = 2;
    f.Audio.Bits = 16;
    return f;
}

// The caller has to pair the two arguments itself: PF_FOURCC goes with a code, PF_RGB with 0.
PacketFormat Video(uint32_t flags, FourCC fourcc) {
    PacketFormat f{};
    f.Type = PACKET_VIDEO;
    f.Video.PixelFormat.Flags = flags;
    f.Video.PixelFormat.FourCC = fourcc;
    f.Video.Width = 16;
    f.Video.Height = 16;
    return f;
}

struct NullOutputTest : EngineTest {
    // Hands back the result of NodeSet unjudged, so that callers can expect a refusal as well as a
    // success.
    int Give(Node* out, const PacketFormat& format) {
        return NodeSet(out, OUTP_IN | PIN_FORMAT, &format, sizeof(format));
    }
    // The process function is asked of the input pin on each call, so the packet takes the route
    // the node offers at that moment. A temporary from Flow() may be passed as the state, as it
    // lives until process has returned.
    int Offer(Node* out, const Packet* packet, const FlowState& state) {
        PinProcessFn process = nullptr;
        EXPECT_EQ(NodeGet(out, OUTP_IN | PIN_PROCESS, &process, sizeof(process)), 0);
        return process(out, packet, &state);
    }
    // The value starts at -1, so a get that writes nothing cannot pass for a count of 0.
    int Read(Node* out, int id) {
        int value = -1;
        EXPECT_EQ(NodeGet(out, id, &value, sizeof(value)), 0);
        return value;
    }
};

TEST_F(NullOutputTest, TakeOnlyWhatTheyCanPlay) {
    const struct {
        FourCC Class;
        PacketFormat Format;
        int Want;
    } cases[] = {
        {CLASS_NULA, Audio(WAVE_FORMAT_PCM), 0},
        {CLASS_NULA, Audio(0x55), ERR_INVALIDDATA},
        {CLASS_NULA, Video(PF_FOURCC, FCC("YV12")), ERR_INVALIDDATA},
        {CLASS_NULV, Video(PF_FOURCC, FCC("YV12")), 0},
        {CLASS_NULV, Video(PF_RGB, 0), 0},
        {CLASS_NULV, Video(PF_FOURCC, FCC("XVID")), ERR_INVALIDDATA},
        {CLASS_NULV, Audio(WAVE_FORMAT_PCM), ERR_INVALIDDATA},
        {CLASS_NULV, PacketFormat{PACKET_SUBTITLE, 0, {}, nullptr, 0, {}}, ERR_INVALIDDATA},
        {CLASS_NULA, PacketFormat{}, 0},
    };
    for (const auto& c : cases) {
        // Each row gets a node of its own, so a format kept from one row cannot hide a failure in
        // the next.
        Node* out = NodeCreate(c.Class);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(Give(out, c.Format), c.Want) << std::hex << c.Class << " " << c.Format.Type;
        PacketFormat kept{};
        NodeGet(out, OUTP_IN | PIN_FORMAT, &kept, sizeof(kept));
        // A refused format must not stick: after an error the pin has to read back as PACKET_NONE,
        // after a success as the type just given.
        EXPECT_EQ(kept.Type, c.Want ? PACKET_NONE : c.Format.Type);
        NodeDelete(out);
    }
}

// The null output cases, one row each.
TEST_F(NullOutputTest, EdgeCasesOfTheNullOutputs) {
    const struct {
        const char* Name;
        // The checks return void because ASSERT_* leaves its function with a bare return. A failed
        // ASSERT therefore ends its own row, and the later rows still run.
        std::function<void()> Check;
    } cases[] = {
        {"audio counts bytes, video counts frames",
         [&] {
             Node* audio = NodeCreate(CLASS_NULA);
             Node* video = NodeCreate(CLASS_NULV);
             PacketFormat pcm32 = Audio(WAVE_FORMAT_PCM);
             // At 32 bits and two channels a frame takes 8 bytes, so each packet holds 512 frames.
             // A count in frames would give 1536 below instead of 12288, which keeps the units
             // apart.
             pcm32.Audio.Bits = 32;
             ASSERT_EQ(Give(audio, pcm32), 0);
             ASSERT_EQ(Give(video, Video(PF_FOURCC, FCC("YV12"))), 0);
             Packet packet{};
             packet.Length = 4096;
             for (int i = 0; i < 3; ++i) {
                 EXPECT_EQ(Offer(audio, &packet, Flow(0, FLOW_TIME_NONE)), 0);
                 EXPECT_EQ(Offer(video, &packet, Flow(0, FLOW_TIME_NONE)), 0);
             }
             EXPECT_EQ(Read(audio, OUTP_TOTAL), 3 * 4096);
             EXPECT_EQ(Read(video, OUTP_TOTAL), 3);
             NodeDelete(audio);
             NodeDelete(video);
         }},
        {"700 ticks ahead are refused, 600 taken",
         [&] {
             Node* audio = NodeCreate(CLASS_NULA);
             ASSERT_EQ(Give(audio, Audio(WAVE_FORMAT_PCM)), 0);
             Packet packet{};
             packet.Length = 4;
             packet.RefTime = 1700;
             // 1700 against a flow time of 1000 is 700 ahead, 1600 is 600 ahead. The limit lies
             // somewhere between; the test does not pin it closer.
             EXPECT_EQ(Offer(audio, &packet, Flow(0, 1000)), ERR_BUFFERFULL);
             packet.RefTime = 1600;
             EXPECT_EQ(Offer(audio, &packet, Flow(0, 1000)), 0);
             // One packet's worth: the refused offer must not have added its 4 bytes.
             EXPECT_EQ(Read(audio, OUTP_TOTAL), 4);
             NodeDelete(audio);
         }},
        {"mpeg audio cannot go straight to the null audio output",
         [&] {
             Node* audio = NodeCreate(CLASS_NULA);
             EXPECT_EQ(Give(audio, Audio(0x55)), ERR_INVALIDDATA);
             NodeDelete(audio);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Check();
    }
}

TEST_F(NullOutputTest, ReDeliveriesPlayNothingAndDropsAreCounted) {
    Node* video = NodeCreate(CLASS_NULV);
    ASSERT_EQ(Give(video, Video(PF_FOURCC, FCC("YV12"))), 0);
    Packet packet{};
    // A re-delivery is answered with 0 like a played packet, and only the total shows that it was
    // not played.
    EXPECT_EQ(Offer(video, &packet, Flow(0, FLOW_TIME_REDELIVERY)), 0);
    EXPECT_EQ(Read(video, OUTP_TOTAL), 0);
    // Without a packet the call just carries the drop state. FLOW_DROP_TOKEY adds one to the
    // dropped count, FLOW_DROP_NONE adds nothing, hence 1 after both.
    EXPECT_EQ(Offer(video, nullptr, Flow(FLOW_DROP_TOKEY, 0)), 0);
    EXPECT_EQ(Offer(video, nullptr, Flow(FLOW_DROP_NONE, 0)), 0);
    EXPECT_EQ(Read(video, OUTP_DROPPED), 1);
    // A new format starts the counts again.
    ASSERT_EQ(Give(video, Video(PF_RGB, 0)), 0);
    EXPECT_EQ(Read(video, OUTP_DROPPED), 0);
    int primary = -1;
    ASSERT_EQ(NodeGet(video, VOUT_PRIMARY, &primary, sizeof(primary)), 0);
    EXPECT_EQ(primary, 0);
    // The property can be read but not set: even the value just read is refused.
    EXPECT_EQ(NodeSet(video, VOUT_PRIMARY, &primary, sizeof(primary)), ERR_INVALIDPARAM);
    NodeDelete(video);
}

// Both still count as CLASS_AOUT and CLASS_VOUT, so they belong among the outputs of their kind;
// the priority of -999 is what puts them behind the others.
TEST_F(NullOutputTest, AreNeverPreferredByClassMatching) {
    EXPECT_EQ(ClassFind(node.Ctx, CLASS_NULA)->Priority, -999);
    EXPECT_EQ(ClassFind(node.Ctx, CLASS_NULV)->Priority, -999);
    EXPECT_EQ(ClassIdIsA(node.Ctx, CLASS_NULA, CLASS_AOUT), 1);
    EXPECT_EQ(ClassIdIsA(node.Ctx, CLASS_NULV, CLASS_VOUT), 1);
}

}  // namespace
