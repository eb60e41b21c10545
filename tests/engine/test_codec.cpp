// The codec base around a half-gain 16-bit PCM codec, driven through the codec driver: the
// pull loop, refused and pending output, drop levels, flushes and format changes.
#include <algorithm>
#include <functional>
#include <vector>

#include "engine/codec.h"
#include "host/os/heap.h"
#include "runtime/errors.h"
#include "tests/engine/engine_test_context.h"
#include "tests/engine/flow_test_support.h"

namespace {

constexpr FourCC CLASS_THLF = FCC("THLF");   // the half-gain codec
constexpr FourCC CLASS_THLS = FCC("THLS");   // the same, handling drop level 2 itself
constexpr FourCC CLASS_TBUF = FCC("TBUF");   // the same, able to deliver its last output again

// Halves 16-bit samples. Each input packet becomes outputs of at most ChunkBytes; a key
// packet is answered with CODEC_DELIVER_UNDROPPED when Urgent is set. With HoldUntilEnd the
// outputs wait for the end of data, as a decoder's last partial block does.
struct HalfGain {
    // Must stay the first member: AsHalf turns a CodecNode pointer into a HalfGain pointer by a
    // plain cast.
    CodecNode Codec;
    int16_t* Samples;     // the halved samples of the current packet
    int32_t Count;        // samples in Samples
    int32_t Next;         // the first sample not delivered yet
    // Zero hands out all that is left in one output. Any other value must be at least 2, because
    // EmitChunk divides it by 2 and a chunk of zero samples would never move Next on.
    int32_t ChunkBytes;
    // RefTime of the current packet, repeated on each chunk cut from it.
    Tick Time;
    int Urgent;
    int HoldUntilEnd;
    // Counts the calls of HalfFlush, so that a test can tell whether the base flushed.
    int Flushes;
    // Counts the calls of HalfUpdateInput, including those that refuse the format.
    int Updates;
};

// Valid only for nodes of the classes below, whose NM_SIZE entry makes room for the whole
// HalfGain.
HalfGain* AsHalf(CodecNode* codec) { return reinterpret_cast<HalfGain*>(codec); }

// Takes a new input format. The old output format and samples go first, so each way out, refusal
// included, leaves nothing of the previous stream. No other function here frees Samples, so
// deleting a codec without a leak depends on this one being called on the way.
int HalfUpdateInput(CodecNode* codec) {
    HalfGain* h = AsHalf(codec);
    ++h->Updates;
    PacketFormatClear(&codec->OutFormat);
    host::HeapFree(h->Samples);
    // The pointer must not outlive the buffer, as HalfProcess passes it to HeapReAlloc with the
    // next packet.
    h->Samples = nullptr;
    h->Count = h->Next = 0;
    // No input is a valid state and not an error: the output format stays cleared and the answer
    // is 0.
    if (codec->InFormat.Type == PACKET_NONE)
        return 0;
    if (codec->InFormat.Audio.Bits != 16)
        return ERR_NOTSUPPORTED;
    PacketFormatSetPcm(&codec->OutFormat, &codec->InFormat, 16);
    return 0;
}

// Forgets the samples but keeps their buffer, which the next packet resizes.
void HalfFlush(CodecNode* codec) {
    HalfGain* h = AsHalf(codec);
    ++h->Flushes;
    h->Count = h->Next = 0;
}

// The next chunk of what is left; 1 when nothing is.
int EmitChunk(HalfGain* h) {
    if (h->Next >= h->Count)
        return 1;
    const int32_t chunk = h->ChunkBytes ? h->ChunkBytes / 2 : h->Count;
    const int32_t n = std::min(chunk, h->Count - h->Next);
    Packet& out = h->Codec.Output;
    // The output points into Samples without a copy. It holds only until the next packet or format
    // change touches that buffer, which is why a refused output has to be delivered before another
    // packet is processed.
    out.Data[0] = reinterpret_cast<uint8_t*>(h->Samples + h->Next);
    out.Length = n * 2;
    out.RefTime = h->Time;
    h->Next += n;
    return 0;
}

// Serves two kinds of call. With a packet it halves the samples, keeps them and puts the first
// chunk in Output; with null it hands out the next chunk of what is kept, and answers 1 when none
// is left. The base repeats the null call to pull a packet's remaining outputs.
int HalfProcess(CodecNode* codec, const Packet* packet, const FlowState*) {
    HalfGain* h = AsHalf(codec);
    if (!packet)
        return EmitChunk(h);
    const int32_t count = packet->Length / 2;
    // Checked before anything is changed, so an empty packet leaves the kept samples as they were.
    // A single odd byte also counts as no sample.
    if (!count)
        return ERR_NEEDMOREDATA;
    // The result goes to a separate pointer first: if the allocation fails, Samples still owns the
    // old buffer and HalfUpdateInput can free it.
    auto* grown = static_cast<int16_t*>(host::HeapReAlloc(h->Samples, size_t(count) * 2));
    if (!grown)
        return ERR_OUTOFMEMORY;
    h->Samples = grown;
    for (int32_t i = 0; i < count; ++i) {
        int16_t sample;
        // Copied bytewise because packet data need not be aligned for 16-bit reads.
        memcpy(&sample, packet->Data[0] + 2 * i, 2);
        // Division rounds towards zero, so 32767 becomes 16383 and -1 becomes 0, where a right
        // shift would keep -1.
        h->Samples[i] = int16_t(sample / 2);
    }
    h->Count = count;
    h->Next = 0;
    h->Time = packet->RefTime;
    // Nothing is put in Output yet; the samples wait for a null call. Another data packet before
    // that would replace them, since Count and Next have just been set anew.
    if (h->HoldUntilEnd)
        return ERR_NEEDMOREDATA;
    EmitChunk(h);
    // Only the call that brings the key packet gives the special answer. Later chunks of the same
    // packet come from null calls, which answer 0.
    return packet->Key && h->Urgent ? CODEC_DELIVER_UNDROPPED : 0;
}

// Has nothing to do: the mere presence of this action in a class is what makes FLOW_BUFFERED read
// 1.
int HalfResend(Node*) { return 0; }

// The entries shared by the three classes. The content type list holds only tag 0x0001, so a
// format with another tag is refused.
#define HALF_GAIN_CLASS                                                         \
    NM_SIZE(sizeof(HalfGain)),                                                  \
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0x0001"),                     \
    NM_DEFAULT_FN(CodecNode, UpdateInput, HalfUpdateInput),                     \
    NM_DEFAULT_FN(CodecNode, Flush, HalfFlush),                                 \
    NM_DEFAULT_FN(CodecNode, Process, HalfProcess)

// One table declares three classes, chained by NM_END_NEXT and closed by NM_END. They run the same
// functions; the second adds SkipsItself and the third the resend action.
const NodeMeta kHalfGainClasses[] = {
    NM_CLASS(CLASS_THLF),
    HALF_GAIN_CLASS,
    NM_END_NEXT(CLASS_CODC),
    NM_CLASS(CLASS_THLS),
    HALF_GAIN_CLASS,
    NM_DEFAULT(TYPE_INT, CodecNode, SkipsItself, 1),
    NM_END_NEXT(CLASS_CODC),
    NM_CLASS(CLASS_TBUF),
    HALF_GAIN_CLASS,
    NM_ACTION(CODEC_RESEND, HalfResend),
    NM_END(CLASS_CODC),
};

PacketFormat Pcm16(int rate, int channels) {
    PacketFormat f = PcmFormat(rate, channels);
    PacketFormatNormalize(&f);
    return f;
}

// Packs the values in the machine's own byte order, the order in which HalfProcess copies them out
// again.
std::vector<uint8_t> Samples(std::initializer_list<int16_t> values) {
    std::vector<uint8_t> bytes(values.size() * 2);
    memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

struct CodecTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        // The classes have to be known before a CodecDriver asks for one by its id, and the engine
        // must be up before they can be registered.
        node.Register(kHalfGainClasses);
    }
};

TEST_F(CodecTest, HalvesEverySampleAndPassesTheFormatOn) {
    CodecDriver d(CLASS_THLF);
    ASSERT_EQ(d.Connect(Pcm16(8000, 6)), 0);
    // Six channels are announced as two, while the rate passes unchanged. Only the format is
    // narrowed: the four samples sent below still come out as four.
    EXPECT_EQ(d.OutputFormat()->Audio.Channels, 2);
    EXPECT_EQ(d.OutputFormat()->Audio.SampleRate, 8000);
    EXPECT_EQ(d.SendBytes(Samples({100, -100, 32767, -32768}), 50, 0, Flow(0, 0)), 0);
    EXPECT_EQ(d.Log.TakenBytes(), Samples({50, -50, 16383, -16384}));
    ASSERT_EQ(d.Log.Taken().size(), 1u);
    EXPECT_EQ(d.Log.Taken()[0].RefTime, 50);
}

TEST_F(CodecTest, PullsEveryOutputOfAPacket) {
    CodecDriver d(CLASS_THLF);
    AsHalf(d.Codec())->ChunkBytes = 4;
    ASSERT_EQ(d.Connect(Pcm16(8000, 1)), 0);
    EXPECT_EQ(d.SendBytes(Samples({2, 4, 6, 8, 10}), 0, 0, Flow(0, 0)), 0);
    // Five samples in chunks of 4 bytes, two samples each, leave as 2, 2 and 1.
    EXPECT_EQ(d.Log.Taken().size(), 3u);
    EXPECT_EQ(d.Log.TakenBytes(), Samples({1, 2, 3, 4, 5}));
}

TEST_F(CodecTest, TheEndOfDataFollowsOutputsMadeAtTheEnd) {
    CodecDriver d(CLASS_THLF);
    AsHalf(d.Codec())->ChunkBytes = 4;
    AsHalf(d.Codec())->HoldUntilEnd = 1;
    ASSERT_EQ(d.Connect(Pcm16(8000, 1)), 0);
    d.SendBytes(Samples({2, 4, 6}), 0, 0, Flow(0, 0));
    EXPECT_TRUE(d.Log.Calls.empty());
    d.SendEnd(Flow(0, 0));
    EXPECT_EQ(d.Log.TakenBytes(), Samples({1, 2, 3}));
    // Two chunks, {1, 2} and {3}, and then the end of data as a call without a packet. The end
    // must come last, or the sink would close before the held samples reach it.
    ASSERT_EQ(d.Log.Calls.size(), 3u);
    EXPECT_FALSE(d.Log.Calls.back().HasPacket);
}

// A null packet that says the next packet waits (it is early) offers what is pending, and
// is not the end of the data: what the codec holds back stays held.
TEST_F(CodecTest, AWaitOffersPendingOutputAndEndsNothing) {
    FlowState wait = Flow(0, 0);
    wait.SkipHint = FLOW_HINT_WAIT;
    {
        CodecDriver d(CLASS_THLF);
        AsHalf(d.Codec())->ChunkBytes = 2;
        ASSERT_EQ(d.Connect(Pcm16(8000, 1)), 0);
        // Answers are used up one per delivery, and deliveries after the last one are accepted.
        // Here only the first chunk is refused.
        d.Log.Answers = {ERR_BUFFERFULL};
        // A full sink is no error for the sender: the codec has taken the packet, answers 0 and
        // keeps the refused chunk as pending.
        EXPECT_EQ(d.SendBytes(Samples({2, 4, 6}), 1, 0, Flow(0, 0)), 0);
        EXPECT_EQ(d.Codec()->Pending, 1);
        EXPECT_EQ(d.SendEnd(wait), 0);
        EXPECT_EQ(d.Codec()->Pending, 0);
        EXPECT_EQ(d.Log.TakenBytes(), Samples({1, 2, 3}));
        ASSERT_FALSE(d.Log.Calls.empty());
        EXPECT_TRUE(d.Log.Calls.back().HasPacket) << "no end of data went downstream";
    }
    {
        CodecDriver d(CLASS_THLF);
        AsHalf(d.Codec())->HoldUntilEnd = 1;
        ASSERT_EQ(d.Connect(Pcm16(8000, 1)), 0);
        d.SendBytes(Samples({2, 4, 6}), 0, 0, Flow(0, 0));
        EXPECT_EQ(d.SendEnd(wait), 0);
        EXPECT_TRUE(d.Log.Calls.empty()) << "the held output waits for the end";
        d.SendEnd(Flow(0, 0));
        EXPECT_EQ(d.Log.TakenBytes(), Samples({1, 2, 3}));
    }
}

TEST_F(CodecTest, AnErrorOfTheDownstreamIsTheAnswerOfItsLastPacket) {
    CodecDriver d(CLASS_THLF);
    ASSERT_EQ(d.Connect(Pcm16(8000, 1)), 0);
    d.Log.Answers = {ERR_INVALIDDATA};
    // Unlike ERR_BUFFERFULL, which is kept inside the codec as pending output, any other error
    // like this one reaches the sender.
    EXPECT_EQ(d.SendBytes(Samples({2}), 0, 0, Flow(0, 0)), ERR_INVALIDDATA);
    // The empty packet makes HalfProcess ask for more data, and that answer too is passed on
    // unchanged.
    EXPECT_EQ(d.SendBytes({}, 0, 0, Flow(0, 0)), ERR_NEEDMOREDATA);
}

// The codec cases, one row each.
TEST_F(CodecTest, EdgeCasesOfTheCodecBase) {
    const struct {
        const char* Name;
        std::function<void()> Check;
    } cases[] = {
        {"a refused first output is kept and delivered before the next packet",
         [] {
             CodecDriver d(CLASS_THLF);
             ASSERT_EQ(d.Connect(Pcm16(8000, 1)), 0);
             d.Log.Answers = {ERR_BUFFERFULL};
             EXPECT_EQ(d.SendBytes(Samples({2}), 1, 0, Flow(0, 0)), 0);
             EXPECT_EQ(d.Codec()->Pending, 1);
             // The pending output goes first and the new packet after it, both within this one
             // call, so order and times are kept.
             EXPECT_EQ(d.SendBytes(Samples({4}), 2, 0, Flow(0, 0)), 0);
             ASSERT_EQ(d.Log.Taken().size(), 2u);
             EXPECT_EQ(d.Log.Taken()[0].RefTime, 1);
             EXPECT_EQ(d.Log.TakenBytes(), Samples({1, 2}));
         }},
        {"offering pending output hands it and what is buffered behind it on, once taken",
         [] {
             CodecDriver d(CLASS_THLF);
             AsHalf(d.Codec())->ChunkBytes = 2;
             ASSERT_EQ(d.Connect(Pcm16(8000, 1)), 0);
             // The first refusal meets the packet itself and the second meets the first offer. The
             // second offer is then taken, and the two chunks still in the codec follow it.
             d.Log.Answers = {ERR_BUFFERFULL, ERR_BUFFERFULL};
             EXPECT_EQ(d.SendBytes(Samples({2, 4, 6}), 1, 0, Flow(0, 0)), 0);
             EXPECT_EQ(CodecOfferPending(d.CodecNodePtr), ERR_BUFFERFULL);
             EXPECT_EQ(d.Codec()->Pending, 1);
             EXPECT_EQ(CodecOfferPending(d.CodecNodePtr), 0);
             EXPECT_EQ(d.Codec()->Pending, 0);
             EXPECT_EQ(d.Log.TakenBytes(), Samples({1, 2, 3}));
             EXPECT_EQ(CodecOfferPending(d.CodecNodePtr), 0);
             EXPECT_EQ(d.Log.TakenBytes(), Samples({1, 2, 3})) << "nothing is offered twice";
         }},
        {"the end of data is offered again while pending output is refused",
         [] {
             CodecDriver d(CLASS_THLF);
             ASSERT_EQ(d.Connect(Pcm16(8000, 1)), 0);
             d.Log.Answers = {ERR_BUFFERFULL, ERR_BUFFERFULL};
             EXPECT_EQ(d.SendBytes(Samples({2}), 1, 0, Flow(0, 0)), 0);
             // The end cannot overtake the refused packet. The error tells the sender that the end
             // was not taken and has to be sent again.
             EXPECT_EQ(d.SendEnd(Flow(0, 0)), ERR_BUFFERFULL);
             EXPECT_EQ(d.SendEnd(Flow(0, 0)), 0);
             // Taken: the packet, then the end of data.
             ASSERT_EQ(d.Log.Taken().size(), 2u);
             EXPECT_FALSE(d.Log.Taken()[1].HasPacket);
         }},
        {"a flush delivery stops after one accepted packet",
         [] {
             CodecDriver d(CLASS_THLF);
             AsHalf(d.Codec())->ChunkBytes = 2;
             ASSERT_EQ(d.Connect(Pcm16(8000, 1)), 0);
             // Three chunks are ready, but the flush time lets only the first one out; the codec
             // then resets its output time as well.
             EXPECT_EQ(d.SendBytes(Samples({2, 4, 6}), 7, 0, Flow(0, FLOW_TIME_FLUSH)), 0);
             EXPECT_EQ(d.Log.Taken().size(), 1u);
             EXPECT_EQ(d.Codec()->Output.RefTime, TIME_UNKNOWN);
         }},
        {"drop level 2 flushes and tells downstream that nothing comes",
         [] {
             CodecDriver d(CLASS_THLF);
             ASSERT_EQ(d.Connect(Pcm16(8000, 1)), 0);
             // Compared with a count taken here, since connecting may already have flushed.
             const int flushes = AsHalf(d.Codec())->Flushes;
             EXPECT_EQ(d.SendBytes(Samples({2}), 3, 0, Flow(FLOW_DROP_TOKEY, 0)), 0);
             EXPECT_EQ(AsHalf(d.Codec())->Flushes, flushes + 1);
             ASSERT_EQ(d.Log.Calls.size(), 1u);
             EXPECT_FALSE(d.Log.Calls[0].HasPacket);
             EXPECT_EQ(d.Log.Calls[0].State.DropLevel, FLOW_DROP_TOKEY);
         }},
        {"a codec that skips by itself gets the packet with drop level 2",
         [] {
             // Same packet and drop level as in the row above; only SkipsItself differs, so the
             // packet is processed instead of being replaced by an empty delivery.
             CodecDriver d(CLASS_THLS);
             ASSERT_EQ(d.Connect(Pcm16(8000, 1)), 0);
             EXPECT_EQ(d.SendBytes(Samples({2}), 3, 0, Flow(FLOW_DROP_TOKEY, 0)), 0);
             ASSERT_EQ(d.Log.Taken().size(), 1u);
             EXPECT_TRUE(d.Log.Taken()[0].HasPacket);
             EXPECT_EQ(d.Log.Taken()[0].State.DropLevel, FLOW_DROP_TOKEY);
         }},
        {"an answer of 512 delivers with drop level 0 for the rest of the call",
         [] {
             CodecDriver d(CLASS_THLF);
             AsHalf(d.Codec())->Urgent = 1;
             AsHalf(d.Codec())->ChunkBytes = 2;
             ASSERT_EQ(d.Connect(Pcm16(8000, 1)), 0);
             // A key packet sent as late. The second chunk comes from a null call that answers 0,
             // so level 0 has to be remembered from the first answer, while the current time stays
             // that of the sender.
             EXPECT_EQ(d.SendBytes(Samples({2, 4}), 9, 1, Flow(FLOW_DROP_LATE, 123)), 0);
             ASSERT_EQ(d.Log.Taken().size(), 2u);
             for (const Delivery& got : d.Log.Taken()) {
                 EXPECT_EQ(got.State.DropLevel, FLOW_DROP_NONE);
                 EXPECT_EQ(got.State.CurrTime, 123);
             }
         }},
        {"a type-none input keeps the input function and frees the decoder",
         [] {
             CodecDriver d(CLASS_THLF);
             ASSERT_EQ(d.Connect(Pcm16(8000, 1)), 0);
             // Disconnecting differs from a refused format, which swaps the input function for
             // PinDiscardPacket.
             const PinProcessFn before = d.Codec()->InProcess;
             const int updates = AsHalf(d.Codec())->Updates;
             ASSERT_EQ(d.Connect(PacketFormat{}), 0);
             EXPECT_EQ(d.Codec()->InProcess, before);
             EXPECT_EQ(AsHalf(d.Codec())->Updates, updates + 1);
             EXPECT_EQ(AsHalf(d.Codec())->Samples, nullptr);
             EXPECT_EQ(d.OutputFormat()->Type, PACKET_NONE);
         }},
    };
    // No reset is needed between rows, as each one builds its own driver and codec.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Check();
    }
}

TEST_F(CodecTest, AFormatOutsideTheClassListIsRefused) {
    CodecDriver d(CLASS_THLF);
    // A good format is connected first, so the refusal has to clear a live connection and not just
    // leave an empty one empty.
    ASSERT_EQ(d.Connect(Pcm16(8000, 2)), 0);
    PacketFormat mp3 = Pcm16(8000, 2);
    mp3.Audio.FormatTag = 0x55;
    EXPECT_EQ(d.Connect(mp3), ERR_NOTSUPPORTED);
    EXPECT_EQ(d.Codec()->InFormat.Type, PACKET_NONE);
    EXPECT_EQ(d.Codec()->InProcess, PinDiscardPacket);
    // The cleared output format reached the sink.
    EXPECT_EQ(d.OutputFormat()->Type, PACKET_NONE);
    // Packets are dropped (and paced) until a format is accepted.
    EXPECT_EQ(d.SendBytes(Samples({2}), 0, 0, Flow(0, 0)), 0);
    EXPECT_TRUE(d.Log.Calls.empty());
}

TEST_F(CodecTest, AnUpdateErrorClearsBothFormats) {
    CodecDriver d(CLASS_THLF);
    PacketFormat eight = Pcm16(8000, 1);
    // The format tag is unchanged, so the class list lets the format through and the refusal comes
    // from HalfUpdateInput.
    eight.Audio.Bits = 8;
    EXPECT_EQ(d.Connect(eight), ERR_NOTSUPPORTED);
    EXPECT_EQ(d.Codec()->InFormat.Type, PACKET_NONE);
    EXPECT_EQ(d.Codec()->OutFormat.Type, PACKET_NONE);
    EXPECT_EQ(d.Codec()->InProcess, PinDiscardPacket);
}

TEST_F(CodecTest, FlushCommandForgetsPendingOutput) {
    CodecDriver d(CLASS_THLF);
    ASSERT_EQ(d.Connect(Pcm16(8000, 1)), 0);
    d.Log.Answers = {ERR_BUFFERFULL};
    EXPECT_EQ(d.SendBytes(Samples({2}), 1, 0, Flow(0, 0)), 0);
    ASSERT_EQ(d.Codec()->Pending, 1);
    ASSERT_EQ(NodeSet(d.CodecNodePtr, CODEC_FLUSH, nullptr, 0), 0);
    EXPECT_EQ(d.Codec()->Pending, 0);
    EXPECT_EQ(d.Codec()->Output.RefTime, TIME_UNKNOWN);
    EXPECT_EQ(d.SendBytes(Samples({4}), 2, 0, Flow(0, 0)), 0);
    // Only the half of 4 arrives. The half of 2 was pending and would have come first had the
    // flush kept it.
    EXPECT_EQ(d.Log.TakenBytes(), Samples({2}));
}

TEST_F(CodecTest, BufferedTellsWhetherTheClassCanResend) {
    for (auto [cls, want] : {std::pair{CLASS_THLF, 0}, std::pair{CLASS_TBUF, 1}}) {
        Node* codec = NodeCreate(cls);
        int buffered = -1;
        ASSERT_EQ(NodeGet(codec, FLOW_BUFFERED, &buffered, sizeof(buffered)), 0);
        EXPECT_EQ(buffered, want);
        NodeDelete(codec);
    }
}

TEST_F(CodecTest, DeletionLetsTheSubclassFreeItsState) {
    // Under the address sanitizer a sample buffer left behind shows as a leak.
    CodecDriver d(CLASS_THLF);
    ASSERT_EQ(d.Connect(Pcm16(8000, 1)), 0);
    EXPECT_EQ(d.SendBytes(Samples({2, 4}), 0, 0, Flow(0, 0)), 0);
    // Makes sure that there is a buffer to free when the driver goes out of scope; without one the
    // test would prove nothing.
    EXPECT_NE(AsHalf(d.Codec())->Samples, nullptr);
}

}  // namespace
