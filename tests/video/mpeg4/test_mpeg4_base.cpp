// The MPEG-4 family decoder base around a scripted decoder: the buffers each picture is
// decoded into and from, the pictures shown and their times, bidirectional pictures after a
// flush and in open GOPs, the held-back second picture of packed packets, the hidden start of
// streams without an intra picture, the vector store and the ageing of change stamps.
//
// The scripted decoder's packets hold pictures of five bytes: 0xF0, the picture type, TRD,
// TRD - TRB and the rounding type; 0xF1 is a stream header.
#include <algorithm>
#include <string>
#include <vector>

#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "runtime/errors.h"
#include "tests/engine/engine_test_context.h"
#include "tests/engine/flow_test_support.h"
#include "tests/engine/idct_test_classes.h"
#include "video/mpeg4/mpeg4_base.h"

namespace {

constexpr FourCC CLASS_TM4V = FCC("TM4V");
constexpr FourCC CLASS_TM4I = FCC("TM4I");
constexpr uint8_t PICTURE_MARK = 0xF0;
constexpr uint8_t HEADER_MARK = 0xF1;
constexpr int I = MPEG4_PICTURE_I;
constexpr int P = MPEG4_PICTURE_P;
constexpr int B = MPEG4_PICTURE_B;
constexpr int N = MPEG4_PICTURE_NOT_CODED;

// Every call of the IDCT node and of the decoder's picture operations, in order.
std::vector<std::string>* gCalls = nullptr;
// Whether the vector store read zero in each bidirectional picture.
std::vector<bool>* gZeroStoreInB = nullptr;

void Log(const std::string& call) {
    if (gCalls)
        gCalls->push_back(call);
}

int ScriptReadHeader(Mpeg4Node* m) {
    BitReader* br = &m->Bits;
    for (;;) {
        BitReaderRefill(br);
        if (BitReaderAtEnd(br))
            return 0;
        const uint32_t mark = BitReaderPeek(br, 8);
        if (mark == HEADER_MARK) {
            m->HeaderValid = 1;
        } else if (mark == PICTURE_MARK) {
            m->PictureStart = BitReaderBytePos(br);
            BitReaderSkip(br, 8);
            m->PictureType = int(BitReaderReadBits(br, 8));
            const int trd = int(BitReaderReadBits(br, 8));
            const int trdMinusTrb = int(BitReaderReadBits(br, 8));
            m->Rounding = int(BitReaderReadBits(br, 8));
            if (trd) {
                m->Trd = trd;
                m->TrdMinusTrb = trdMinusTrb;
            }
            return 1;
        }
        BitReaderSkip(br, 8);
    }
}

bool StoreIsZero(const Mpeg4Node* m) {
    const int entries = m->VectorAllocation ? m->MbLimit + 3 : 1 + MPEG4_OWN_ROW_ENTRIES;
    const Mpeg4VectorEntry* first = m->Vectors - 1;
    for (int i = 0; i < entries; ++i)
        for (const IdctVector& v : first[i].V)
            if (v.X || v.Y)
                return false;
    return true;
}

int ScriptDecodeI(Mpeg4Node* m) {
    Log("I " + std::to_string(m->FrameCounter));
    return 0;
}

// A predicted picture leaves vectors in the store, as the macroblock layer does.
int ScriptDecodeP(Mpeg4Node* m) {
    Log("P " + std::to_string(m->FrameCounter));
    m->Vectors[0].V[0] = IdctVector{3, -1};
    return 0;
}

int ScriptDecodeB(Mpeg4Node* m) {
    Log("B " + std::to_string(m->FrameCounter));
    if (gZeroStoreInB)
        gZeroStoreInB->push_back(StoreIsZero(m));
    return 0;
}

int ScriptFrameStart(IdctNode*, const IdctFrame* frame) {
    Log("Start " + std::to_string(frame->Current) + " fwd " + std::to_string(frame->Forward) +
        " bwd " + std::to_string(frame->Backward) + " at " + std::to_string(frame->Time));
    return 0;
}

void ScriptFrameEnd(IdctNode*) {}

const NodeMeta ScriptClassTable[] = {
    NM_CLASS(CLASS_TM4V),
    NM_STRING(CLASS_STRING_CONTENTTYPES, u"vcodec/TM4V"),
    NM_DEFAULT_FN(Mpeg4Node, ReadHeader, ScriptReadHeader),
    NM_DEFAULT_FN(Mpeg4Node, DecodeI, ScriptDecodeI),
    NM_DEFAULT_FN(Mpeg4Node, DecodeP, ScriptDecodeP),
    NM_DEFAULT_FN(Mpeg4Node, DecodeB, ScriptDecodeB),
    NM_END_NEXT(CLASS_MP4B),

    NM_CLASS(CLASS_TM4I),
    NM_DEFAULT_FN(IdctNode, FrameStart, ScriptFrameStart),
    NM_DEFAULT_FN(IdctNode, FrameEnd, ScriptFrameEnd),
    NM_END(CLASS_TIDN),
};

struct Picture {
    int Type;
    Tick Time;
    int Trd = 0;
    int TrdMinusTrb = 0;
    int Rounding = 0;
};

std::vector<uint8_t> Bytes(std::initializer_list<Picture> pictures) {
    std::vector<uint8_t> bytes;
    for (const Picture& p : pictures) {
        const uint8_t picture[] = {PICTURE_MARK, uint8_t(p.Type), uint8_t(p.Trd),
                                   uint8_t(p.TrdMinusTrb), uint8_t(p.Rounding)};
        bytes.insert(bytes.end(), picture, picture + 5);
    }
    return bytes;
}

struct Mpeg4BaseTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        IdctTestRegister(node.Self());
        node.Register(Mpeg4BaseClassTable);
        node.Register(ScriptClassTable);
        gCalls = &NodeLog.Calls;
        Decoder = NodeCreate(CLASS_TM4V);
        ASSERT_NE(Decoder, nullptr);
        Idct = NodeCreate(CLASS_TM4I);
        ASSERT_NE(Idct, nullptr);
        IdctTestAttachNodeLog(Idct, &NodeLog);
    }
    void TearDown() override {
        NodeDelete(Decoder);
        NodeDelete(Idct);
        gCalls = nullptr;
        gZeroStoreInB = nullptr;
        EngineTest::TearDown();
    }
    Mpeg4Node* M() { return AsMpeg4(Decoder); }
    IdctCodecNode* Codec() { return AsIdctCodec(Decoder); }
    // A 64 x 32 picture on a node granting at most maxBuffers; buffers asks for that many.
    void Connect(int maxBuffers, int buffers, int width = 64, int height = 32,
                 Fraction rate = Fraction{0, 0}) {
        NodeLog.MaxBuffers = maxBuffers;
        PacketFormat format{};
        format.PacketRate = rate;
        format.Type = PACKET_VIDEO;
        format.Video.Width = width;
        format.Video.Height = height;
        // The packets carry their pictures' own times, as Matroska's do.
        format.Video.PixelFormat.Flags = PF_FOURCC | PF_SECONDTIME;
        format.Video.PixelFormat.FourCC = CLASS_TM4V;
        ASSERT_EQ(NodeSet(Decoder, IDCT_CODEC_INPUT | PIN_FORMAT, &format, sizeof(format)), 0);
        ASSERT_EQ(NodeSet(Decoder, IDCT_CODEC_IDCT, &Idct, sizeof(Idct)), 0);
        if (buffers > 2)
            IdctCodecSetBufCount(Codec(), buffers);
        NodeLog.Calls.clear();
    }
    int Send(const std::vector<uint8_t>& bytes, Tick time, int dropLevel = FLOW_DROP_NONE) {
        Packet packet{};
        Data = bytes;
        packet.Data[0] = Data.data();
        packet.Length = int32_t(Data.size());
        packet.RefTime = time;
        const FlowState state = Flow(dropLevel, time);
        return IdctCodecProcess(Decoder, &packet, &state);
    }
    int SendPicture(const Picture& p, int dropLevel = FLOW_DROP_NONE) {
        return Send(Bytes({p}), p.Time, dropLevel);
    }
    // The calls a picture made.
    std::vector<std::string> Run(const Picture& p, int* result = nullptr) {
        NodeLog.Calls.clear();
        const int r = SendPicture(p);
        if (result)
            *result = r;
        return NodeLog.Calls;
    }
    // The calls the end of data made; dropLevel other than none only tells "nothing now".
    std::vector<std::string> End(int dropLevel = FLOW_DROP_NONE, int* result = nullptr) {
        NodeLog.Calls.clear();
        const FlowState state = Flow(dropLevel, TIME_UNKNOWN);
        const int r = IdctCodecProcess(Decoder, nullptr, &state);
        if (result)
            *result = r;
        return NodeLog.Calls;
    }
    std::vector<std::string> Shown() {
        std::vector<std::string> sends;
        for (const std::string& call : NodeLog.Calls)
            if (call.rfind("Send", 0) == 0)
                sends.push_back(call);
        return sends;
    }

    IdctTestNodeLog NodeLog;
    Node* Decoder = nullptr;
    Node* Idct = nullptr;
    std::vector<uint8_t> Data;
};

using CallList = std::vector<std::string>;

// With three buffers a reference picture is shown when the next reference is decoded, and a
// bidirectional picture right after its decoding; the first picture at once, and only once.
TEST_F(Mpeg4BaseTest, ThreeBuffersShowReferencesOneBehindInDisplayOrder) {
    Connect(3, 3);
    ASSERT_EQ(Codec()->BufCount, 3);
    struct Step {
        Picture Pic;
        CallList Expected;
    };
    const Step steps[] = {
        {{I, 0}, {"Start 1 fwd -1 bwd -1 at 0", "I 0", "Send 0 late 0"}},
        {{P, 120}, {"Start 0 fwd 1 bwd -1 at 120", "P 1"}},
        {{B, 40}, {"Start 2 fwd 0 bwd 1 at 40", "B 2", "Send 40 late 0"}},
        {{B, 80}, {"Start 2 fwd 0 bwd 1 at 80", "B 3", "Send 80 late 0"}},
        {{P, 240}, {"Start 1 fwd 0 bwd -1 at 240", "P 4", "Send 120 late 0"}},
        {{B, 160}, {"Start 2 fwd 1 bwd 0 at 160", "B 5", "Send 160 late 0"}},
        {{I, 360}, {"Start 0 fwd -1 bwd -1 at 360", "I 6", "Send 240 late 0"}},
        {{P, 400}, {"Start 1 fwd 0 bwd -1 at 400", "P 7", "Send 360 late 0"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Pic.Time);
        int result = -1;
        EXPECT_EQ(Run(s.Pic, &result), s.Expected);
        EXPECT_EQ(result, 0);
    }
}

// Display runs one reference behind decoding: the end of data shows the last reference, once.
TEST_F(Mpeg4BaseTest, TheEndOfDataShowsTheLastReferencePicture) {
    Connect(3, 3);
    SendPicture({I, 0});
    SendPicture({P, 120});
    SendPicture({B, 40});
    SendPicture({B, 80});
    // Only a real end shows it.
    EXPECT_EQ(End(FLOW_DROP_LATE), CallList{"Null"});
    int result = -1;
    EXPECT_EQ(End(FLOW_DROP_NONE, &result), (CallList{"Send 120 late 0", "Null"}));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(End(), CallList{"Null"});
    // A stream of one intra picture showed it at once.
    IdctCodecFlush(Codec());
    EXPECT_EQ(Run({I, 200}).back(), "Send 200 late 0");
    EXPECT_EQ(End(), CallList{"Null"});
    // Late pictures before the end do not keep the last one from being shown.
    SendPicture({P, 240});
    SendPicture({P, 280}, FLOW_DROP_LATE);
    SendPicture({P, 320}, FLOW_DROP_LATE);
    SendPicture({P, 360}, FLOW_DROP_LATE);
    EXPECT_EQ(End(), (CallList{"Send 360 late 0", "Null"}));
    // After a flush nothing is left to show.
    IdctCodecFlush(Codec());
    EXPECT_EQ(End(), CallList{"Null"});
}

TEST_F(Mpeg4BaseTest, TheEndOfDataShowsNothingMoreWithTwoBuffersOrWhileHidden) {
    Connect(2, 2);
    SendPicture({I, 0});
    SendPicture({P, 40});
    EXPECT_EQ(End(), CallList{"Null"});
    // A stream that starts without an intra picture keeps its first pictures hidden.
    Connect(3, 3);
    SendPicture({P, 0});
    SendPicture({P, 40});
    EXPECT_EQ(End(), CallList{"Null"});
}

// The second picture of the last packed packet has no packet to come with: the end of data
// decodes it with the next frame time, then shows the last reference after it. Shown pictures
// take the waiting packet times in increasing order.
TEST_F(Mpeg4BaseTest, TheEndOfDataDecodesAHeldBackPictureFirst) {
    Connect(3, 3);
    SendPicture({I, 0});
    Send(Bytes({{P, 0}, {B, 0}}), 80);
    ASSERT_EQ(M()->HeldLength, 5u);
    const Tick next = 80 + Codec()->FrameDuration;
    EXPECT_EQ(End(), (CallList{"Start 2 fwd 0 bwd 1 at " + std::to_string(next), "B 2",
                               "Send 80 late 0", "Send " + std::to_string(next) + " late 0",
                               "Null"}));
    EXPECT_EQ(M()->HeldLength, 0u);
    EXPECT_EQ(End(), CallList{"Null"});
}

TEST_F(Mpeg4BaseTest, TwoBuffersShowEveryReferenceAtOnceAndNeverDecodeBidirectionalOnes) {
    Connect(2, 2);
    EXPECT_EQ(M()->VectorMask, MPEG4_OWN_ROW_MASK);
    EXPECT_EQ(M()->Vectors, M()->OwnRow + 1);
    EXPECT_EQ(Run({I, 0}), (CallList{"Start 1 fwd -1 bwd -1 at 0", "I 0", "Send 0 late 0"}));
    EXPECT_EQ(Run({P, 40}), (CallList{"Start 0 fwd 1 bwd -1 at 40", "P 1", "Send 40 late 0"}));
    EXPECT_EQ(Run({P, 80}), (CallList{"Start 1 fwd 0 bwd -1 at 80", "P 2", "Send 80 late 0"}));
    int result = 0;
    const CallList b = Run({B, 60}, &result);
    EXPECT_EQ(result, ERR_INVALIDDATA);
    EXPECT_EQ(std::count(b.begin(), b.end(), "Null"), 1);
    EXPECT_TRUE(std::none_of(b.begin(), b.end(),
                             [](const std::string& c) { return c.rfind("Start", 0) == 0; }));
    EXPECT_EQ(Run({P, 120}), (CallList{"Start 0 fwd 1 bwd -1 at 120", "P 3", "Send 120 late 0"}));
}

// An open GOP cut before an intra picture: the bidirectional pictures that follow it in coded
// order reference a picture before the cut and are skipped; everything after decodes. The
// bidirectional pictures before a later intra picture decode, with zero co-located vectors.
TEST_F(Mpeg4BaseTest, BidirectionalPicturesAroundIntraPictures) {
    std::vector<bool> zeroStore;
    gZeroStoreInB = &zeroStore;
    Connect(3, 3);
    // The first packet is dropped while skipping to a key frame: the decoder resynchronises.
    EXPECT_EQ(SendPicture({I, 0}, FLOW_DROP_TOKEY), 0);
    int result = 0;
    EXPECT_EQ(Run({I, 120}), (CallList{"Start 1 fwd -1 bwd -1 at 120", "I 0", "Send 120 late 0"}));
    EXPECT_EQ(Run({B, 40}, &result), CallList{"Null"});
    EXPECT_EQ(result, ERR_INVALIDDATA);
    EXPECT_EQ(Run({B, 80}, &result), CallList{"Null"});
    EXPECT_EQ(result, ERR_INVALIDDATA);
    // Counter, references and display order are untouched by the skipped pictures.
    EXPECT_EQ(Run({P, 240}), (CallList{"Start 0 fwd 1 bwd -1 at 240", "P 1"}));
    EXPECT_EQ(Run({B, 160}), (CallList{"Start 2 fwd 0 bwd 1 at 160", "B 2", "Send 160 late 0"}));
    EXPECT_EQ(Run({B, 200}), (CallList{"Start 2 fwd 0 bwd 1 at 200", "B 3", "Send 200 late 0"}));
    // The later reference is an intra picture: decoded, shown before it.
    EXPECT_EQ(Run({I, 360}), (CallList{"Start 1 fwd -1 bwd -1 at 360", "I 4", "Send 240 late 0"}));
    EXPECT_EQ(Run({B, 280}), (CallList{"Start 2 fwd 1 bwd 0 at 280", "B 5", "Send 280 late 0"}));
    EXPECT_EQ(Run({B, 320}), (CallList{"Start 2 fwd 1 bwd 0 at 320", "B 6", "Send 320 late 0"}));
    EXPECT_EQ(Run({P, 480}), (CallList{"Start 0 fwd 1 bwd -1 at 480", "P 7", "Send 360 late 0"}));
    EXPECT_EQ(Run({B, 400}), (CallList{"Start 2 fwd 0 bwd 1 at 400", "B 8", "Send 400 late 0"}));
    // The store held the predicted picture's vectors except after the intra picture.
    EXPECT_EQ(zeroStore, (std::vector<bool>{false, false, true, true, false}));
}

// A plain flush (a seek): predicted pictures are refused until an intra picture comes.
TEST_F(Mpeg4BaseTest, AfterAFlushPredictedPicturesWaitForAnIntraPicture) {
    Connect(3, 3);
    SendPicture({I, 0});
    SendPicture({P, 40});
    IdctCodecFlush(Codec());
    int result = 0;
    EXPECT_EQ(Run({P, 400}, &result), CallList{});
    EXPECT_EQ(result, ERR_INVALIDDATA);
    EXPECT_EQ(Run({B, 360}, &result), CallList{});
    EXPECT_EQ(result, ERR_INVALIDDATA);
    // With the resynchronisation flag the refusals also tell the output.
    EXPECT_EQ(SendPicture({P, 440}, FLOW_DROP_TOKEY), 0);
    EXPECT_EQ(Run({P, 480}, &result), CallList{"Null"});
    EXPECT_EQ(result, ERR_INVALIDDATA);
    EXPECT_EQ(Run({I, 520}).back(), "Send 520 late 0");
    EXPECT_EQ(Run({P, 560}, &result).front(), "Start 0 fwd 1 bwd -1 at 560");
    EXPECT_EQ(result, 0);
}

// A stream that starts with predicted pictures: the first 100 are decoded but not shown.
TEST_F(Mpeg4BaseTest, AStreamWithoutAnIntraStartHidesItsFirst100Pictures) {
    for (int buffers : {2, 3}) {
        SCOPED_TRACE(buffers);
        Connect(buffers, buffers);
        NodeLog.Calls.clear();
        for (int i = 0; i < MPEG4_HIDDEN_PICTURES; ++i)
            ASSERT_EQ(SendPicture({P, Tick(i * 40)}), 0);
        EXPECT_TRUE(Shown().empty());
        EXPECT_EQ(std::count(NodeLog.Calls.begin(), NodeLog.Calls.end(), "P 99"), 1);
        const Tick next = MPEG4_HIDDEN_PICTURES * 40;
        // Two buffers show the picture decoded, three the one before.
        const Tick shown = buffers == 2 ? next : next - 40;
        Run({P, next});
        EXPECT_EQ(Shown(), CallList{"Send " + std::to_string(shown) + " late 0"});
    }
}

// Packed streams put a predicted and a bidirectional picture into one packet and a not-coded
// picture into the next: the second picture is decoded with the next packet, before its own.
// The packets carry their times in coded order; the pictures are shown at increasing times.
TEST_F(Mpeg4BaseTest, APackedSecondPictureIsDecodedWithTheNextPacket) {
    Connect(3, 3);
    EXPECT_EQ(Run({I, 0}).back(), "Send 0 late 0");
    NodeLog.Calls.clear();
    EXPECT_EQ(Send(Bytes({{P, 0}, {B, 0}}), 40), 0);
    EXPECT_EQ(NodeLog.Calls, (CallList{"Start 0 fwd 1 bwd -1 at 40", "P 1"}));
    EXPECT_EQ(M()->HeldLength, 5u);
    NodeLog.Calls.clear();
    EXPECT_EQ(Send(Bytes({{N, 0}}), 80), 0);
    EXPECT_EQ(NodeLog.Calls, (CallList{"Start 2 fwd 0 bwd 1 at 80", "B 2", "Send 40 late 0"}));
    EXPECT_EQ(M()->HeldLength, 0u);
    // The next pair shows the predicted picture first, then the held one.
    NodeLog.Calls.clear();
    EXPECT_EQ(Send(Bytes({{P, 0}, {B, 0}}), 120), 0);
    EXPECT_EQ(NodeLog.Calls, (CallList{"Start 1 fwd 0 bwd -1 at 120", "P 3", "Send 80 late 0"}));
    NodeLog.Calls.clear();
    EXPECT_EQ(Send(Bytes({{N, 0}}), 160), 0);
    EXPECT_EQ(NodeLog.Calls, (CallList{"Start 2 fwd 1 bwd 0 at 160", "B 4", "Send 120 late 0"}));
    // A not-coded picture alone tells the output that no new picture comes.
    EXPECT_EQ(Run({N, 200}), CallList{"Null"});
    // A flush drops a held picture.
    Send(Bytes({{P, 0}, {B, 0}}), 240);
    EXPECT_EQ(M()->HeldLength, 5u);
    IdctCodecFlush(Codec());
    EXPECT_EQ(M()->HeldLength, 0u);
}

// Without a third buffer a packed bidirectional picture is not kept.
TEST_F(Mpeg4BaseTest, APackedSecondPictureWithoutAThirdBufferIsDropped) {
    Connect(2, 2);
    SendPicture({I, 0});
    SendPicture({P, 40});
    NodeLog.Calls.clear();
    EXPECT_EQ(Send(Bytes({{P, 0}, {B, 0}}), 80), 0);
    EXPECT_EQ(M()->HeldLength, 0u);
    EXPECT_EQ(NodeLog.Calls, (CallList{"Start 1 fwd 0 bwd -1 at 80", "P 2", "BufCount 3", "Null",
                                    "Send 80 late 0"}));
}

// Late bidirectional pictures are skipped; the first reference pictures after a bidirectional
// one are shown even when late.
TEST_F(Mpeg4BaseTest, LatePictures) {
    Connect(3, 3);
    SendPicture({I, 0});
    SendPicture({P, 120});
    NodeLog.Calls.clear();
    EXPECT_EQ(SendPicture({B, 40}, FLOW_DROP_LATE), 0);
    EXPECT_EQ(NodeLog.Calls, CallList{"Null"});
    NodeLog.Calls.clear();
    EXPECT_EQ(SendPicture({P, 240}, FLOW_DROP_LATE), 0);
    EXPECT_EQ(Shown(), CallList{"Send 120 late 0"});
    NodeLog.Calls.clear();
    EXPECT_EQ(SendPicture({P, 360}, FLOW_DROP_LATE), 0);
    EXPECT_EQ(Shown(), CallList{"Send 240 late 0"});
    // The third reference picture after the bidirectional one keeps its late flag.
    NodeLog.Calls.clear();
    EXPECT_EQ(SendPicture({P, 480}, FLOW_DROP_LATE), 0);
    EXPECT_EQ(Shown(), CallList{"Send 360 late 1"});
}

TEST_F(Mpeg4BaseTest, DirectModeFactorsAre32Dot32Ratios) {
    Connect(3, 3);
    SendPicture({I, 0});
    struct Case {
        int Trd, TrdMinusTrb;
        int64_t Forward, Backward;
    };
    const Case cases[] = {
        {3, 1, (int64_t(2) << 32) / 3, -(int64_t(1) << 32) / 3},
        {3, 2, (int64_t(1) << 32) / 3, -(int64_t(2) << 32) / 3},
        {25, 24, (int64_t(1) << 32) / 25, -(int64_t(24) << 32) / 25},
        {2, 2, 0, -(int64_t(1) << 32)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Trd << " " << c.TrdMinusTrb);
        SendPicture({P, 0, c.Trd, 0});
        SendPicture({B, 0, 0, 0});
        // The picture's own distances come with its header.
        M()->DirectForward = M()->DirectBackward = 0;
        M()->TrdMinusTrb = c.TrdMinusTrb;
        Send(Bytes({{B, 0, c.Trd, c.TrdMinusTrb}}), 0);
        EXPECT_EQ(M()->DirectForward, c.Forward);
        EXPECT_EQ(M()->DirectBackward, c.Backward);
    }
}

TEST_F(Mpeg4BaseTest, PacketsWithoutAPictureOrHeaderAreRefused) {
    Connect(3, 3);
    EXPECT_EQ(Send(std::vector<uint8_t>{}, 0), ERR_INVALIDDATA);
    EXPECT_EQ(Send(std::vector<uint8_t>{1, 2, 3, 4, 5, 6}, 0), ERR_INVALIDDATA);
    EXPECT_EQ(SendPicture({I, 0}), 0);
    // A format whose extra data held no header wants one in the stream.
    M()->HeaderExpected = 1;
    M()->HeaderValid = 0;
    EXPECT_EQ(SendPicture({P, 40}), ERR_INVALIDDATA);
    std::vector<uint8_t> withHeader{HEADER_MARK};
    const std::vector<uint8_t> p = Bytes({{P, 0}});
    withHeader.insert(withHeader.end(), p.begin(), p.end());
    EXPECT_EQ(Send(withHeader, 40), 0);
}

// The vector store: with three buffers the whole picture from entry -1 on, 32-byte aligned and
// zeroed; bidirectional pictures wait for a predicted picture to fill it.
TEST_F(Mpeg4BaseTest, VectorStoreCoversThePictureWithThreeBuffers) {
    Connect(3, 2, 64, 48);
    EXPECT_EQ(M()->MbLimit, 3 * 64);
    EXPECT_EQ(M()->VectorMask, MPEG4_OWN_ROW_MASK);
    SendPicture({I, 0});
    SendPicture({P, 40});
    int result = 0;
    // The store becomes whole at this bidirectional picture: it cannot be decoded yet.
    Run({B, 20}, &result);
    EXPECT_EQ(result, ERR_INVALIDDATA);
    EXPECT_EQ(Codec()->BufCount, 3);
    EXPECT_EQ(M()->VectorMask, -1);
    ASSERT_NE(M()->VectorAllocation, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(M()->Vectors) % 32, 0u);
    EXPECT_TRUE(StoreIsZero(M()));
    // Entry -1 and the chroma pair after the last macroblock are inside the allocation.
    M()->Vectors[-1].V[0] = IdctVector{1, 1};
    M()->Vectors[M()->MbLimit + 1].V[3] = IdctVector{1, 1};
    EXPECT_EQ(Run({P, 120}).front(), "Start 1 fwd 0 bwd -1 at 120");
    EXPECT_EQ(Run({B, 80}, &result).back(), "Send 80 late 0");
    EXPECT_EQ(result, 0);
    // A new size frees the store; the buffers granted make a new one.
    IdctCodecSetSize(Codec(), PF_YUV420, 32, 32, 32, 32, 0, 0);
    EXPECT_EQ(M()->MbLimit, 2 * 64);
    EXPECT_EQ(M()->VectorMask, -1);
    EXPECT_TRUE(StoreIsZero(M()));
}

// Stamps stay within a byte: at the 128th picture after the stamp base those of 0xF0 and above
// drop by 0xF0, the others keep their lowest bit; macroblocks outside the picture are untouched.
TEST_F(Mpeg4BaseTest, ChangeStampsAgeAt128Pictures) {
    Connect(2, 2, 64, 32);
    struct Stamp {
        int Index;
        uint8_t Before, After;
    };
    const Stamp stamps[] = {{0, 0xF0, 0x00}, {1, 0xF5, 0x05}, {2, 0xEF, 0x01}, {3, 0x22, 0x00},
                            {64, 0xFF, 0x0F}, {65, 0x01, 0x01}, {4, 0x77, 0x77},
                            {128, 0x99, 0x99}};
    SendPicture({I, 0});
    for (const Stamp& s : stamps)
        M()->Stamps[s.Index] = s.Before;
    for (int i = 1; i < MPEG4_STAMP_AGE - 1; ++i)
        SendPicture({P, Tick(i)});
    EXPECT_EQ(M()->FrameCounter, MPEG4_STAMP_AGE - 1);
    for (const Stamp& s : stamps)
        EXPECT_EQ(M()->Stamps[s.Index], s.Before) << s.Index;
    EXPECT_EQ(M()->StampBase, 0);
    SendPicture({P, MPEG4_STAMP_AGE});
    for (const Stamp& s : stamps)
        EXPECT_EQ(M()->Stamps[s.Index], s.After) << s.Index;
    EXPECT_EQ(M()->StampBase, MPEG4_STAMP_AGE_STEP);
}

TEST_F(Mpeg4BaseTest, FrameDurationComesFromThePacketRate) {
    struct Case {
        Fraction Rate;
        Tick Duration;
    };
    for (const Case& c : {Case{{0, 0}, TICKS_PER_SECOND / 25}, Case{{25, 1}, 655},
                          Case{{30000, 1001}, 546}, Case{{1, 2}, 2 * TICKS_PER_SECOND}}) {
        SCOPED_TRACE(testing::Message() << c.Rate.Num << "/" << c.Rate.Den);
        Connect(2, 2, 64, 32, c.Rate);
        EXPECT_EQ(Codec()->FrameDuration, c.Duration);
    }
}

TEST_F(Mpeg4BaseTest, EachPictureSetsTheRoundingOfMotionCompensation) {
    Connect(3, 3);
    for (int rounding : {0, 1, 0}) {
        SendPicture({rounding ? P : I, 0, 0, 0, rounding});
        EXPECT_EQ(NodeGetInt(Idct, IDCT_ROUNDING, -1), rounding);
    }
}

TEST_F(Mpeg4BaseTest, DiscardForgetsTheFrameScanAndTheReferenceTimes) {
    Connect(3, 3);
    M()->Pictures.FindRegister = 0x1B6;
    M()->Pictures.FindState = 2;
    M()->Pictures.RefsSinceB = 2;
    M()->HiddenCountdown = 5;
    M()->Pictures.RefTime[0] = M()->Pictures.RefTime[1] = 40;
    Codec()->Discard(Codec());
    EXPECT_EQ(M()->Pictures.FindRegister, ~0u);
    EXPECT_EQ(M()->Pictures.FindState, 0);
    EXPECT_EQ(M()->Pictures.RefsSinceB, 0);
    EXPECT_EQ(M()->HiddenCountdown, 0);
    EXPECT_EQ(M()->Pictures.RefTime[0], TIME_UNKNOWN);
    EXPECT_EQ(M()->Pictures.RefTime[1], TIME_UNKNOWN);
}

}  // namespace
