// The IDCT-driven codec base around a test decoder and test IDCT nodes: configuring the node
// for a size, the buffer check, modes and the owner's reconnect, moving pictures to another
// node, and whole-packet decoding with its drop levels and send times.
#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/idct_codec.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "platform/advanced.h"
#include "runtime/errors.h"
#include "tests/engine/engine_test_context.h"
#include "tests/engine/flow_test_support.h"
#include "tests/engine/idct_test_classes.h"
#include "tests/support/stub_graph_owner.h"

namespace {

// Runs a test decoder and test IDCT nodes against the codec base and judges it by what they
// record. SetUp ties the decoder and one node to a log each, and the logs work both ways: a test
// writes limits and answers into them, such as MaxBuffers or RefusedModeBits, acts on the codec,
// then compares Calls or Frames. Connect brings the codec to a working state in the order input,
// node, size, and SendPacket then feeds it. Tests that loop over cases share one decoder, so they
// let go of the node or clear the logs between cases to keep one case from showing in the next.
struct IdctCodecTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        IdctTestRegister(node.Self());
        node.Register(test_support::StubGraphOwnerTable);
        Decoder = Make(CLASS_TCCD);
        IdctTestAttachDecoderLog(Decoder, &DecoderLog);
        Idct = MakeIdct(&NodeLog);
    }
    void TearDown() override {
        // Newest first, and before the base fixture's TearDown, so the teardown mirrors SetUp,
        // which made the nodes after the base was ready.
        for (auto at = Nodes.rbegin(); at != Nodes.rend(); ++at)
            NodeDelete(*at);
        EngineTest::TearDown();
    }
    // Whatever is made here is deleted by TearDown, so a test must not delete it itself. The check
    // is an EXPECT because ASSERT needs a function returning void; a failed creation therefore
    // marks the test as failed and still returns null.
    Node* Make(FourCC id) {
        Node* made = NodeCreate(id);
        EXPECT_NE(made, nullptr);
        Nodes.push_back(made);
        return made;
    }
    Node* MakeIdct(IdctTestNodeLog* log) {
        Node* idct = Make(CLASS_TIDN);
        IdctTestAttachNodeLog(idct, log);
        return idct;
    }
    IdctCodecNode* Codec() { return AsIdctCodec(Decoder); }
    int SetInput(const PacketFormat& format) {
        return NodeSet(Decoder, IDCT_CODEC_INPUT | PIN_FORMAT, &format, sizeof(format));
    }
    // The parameter's value is the node pointer itself, hence the address of the argument and the
    // size of a pointer. Null lets go of the current node.
    int SetIdct(Node* idct) { return NodeSet(Decoder, IDCT_CODEC_IDCT, &idct, sizeof(idct)); }
    // Input, node and a 32x16 picture in buffers of the same size.
    int Connect(uint32_t inputFlags = 0) {
        // Failures of the first two steps are recorded here; the caller gets the answer of the
        // size step, which is the one that meets the node's buffer limit.
        EXPECT_EQ(SetInput(IdctTestInputFormat(inputFlags, 32, 16)), 0);
        EXPECT_EQ(SetIdct(Idct), 0);
        return IdctCodecSetSize(Codec(), PF_YUV420, 32, 16, 32, 16, 0x10000, 0);
    }
    int SendPacket(const std::vector<uint8_t>& bytes, Tick time, const FlowState& state) {
        Packet packet{};
        // Callers pass temporary lists, so the bytes are copied into the fixture: the packet's
        // data pointer then stays valid after the call, until the next SendPacket replaces them.
        Bytes = bytes;
        packet.Data[0] = Bytes.data();
        packet.Length = int32_t(Bytes.size());
        packet.RefTime = time;
        return IdctCodecProcess(Decoder, &packet, &state);
    }

    // Members outlive TearDown, so these two logs still exist while the nodes that were handed
    // their addresses are being deleted.
    IdctTestDecoderLog DecoderLog;
    IdctTestNodeLog NodeLog;
    Node* Decoder = nullptr;
    Node* Idct = nullptr;
    std::vector<Node*> Nodes;
    std::vector<uint8_t> Bytes;
};

TEST_F(IdctCodecTest, ANewSizeConfiguresTheNodeAndAnUnchangedOneLeavesItAlone) {
    // A minimum below the preferred number makes both requests visible in the log: BufCount 3
    // first, then BufCount 4.
    DecoderLog.MinBuffers = 3;
    DecoderLog.PreferredBuffers = 4;
    ASSERT_EQ(SetInput(IdctTestInputFormat(PF_BYTESTREAM | PF_NOROTATE | PF_COVER, 0, 0)), 0);
    ASSERT_EQ(SetIdct(Idct), 0);
    // Without a size there is nothing to set up.
    EXPECT_EQ(NodeLog.Calls, std::vector<std::string>{});
    // Picture and buffer sizes differ on purpose, so the log shows which goes where: 80x64 to the
    // buffer width and height, 64x48 to the format.
    ASSERT_EQ(IdctCodecSetSize(Codec(), PF_YUV420, 64, 48, 80, 64, 0x10000, 1), 0);
    EXPECT_EQ(NodeLog.Calls, (std::vector<std::string>{"Mode 0", "BufWidth 80", "BufHeight 64",
                                                       "Format 64x48", "BufCount 3", "BufCount 4",
                                                       "Drop"}));
    EXPECT_EQ(Codec()->BufCount, 4);
    // The node's format takes its pixel flags from the size call and keeps PF_NOROTATE and
    // PF_COVER from the input. PF_BYTESTREAM describes the input's packets and is not passed on.
    EXPECT_EQ(Codec()->Format.PixelFormat.Flags, PF_YUV420 | PF_NOROTATE | PF_COVER);
    // The input was given as 0x0, so this width can only have come from the size call: the codec
    // writes a learnt size back into its input format.
    EXPECT_EQ(Codec()->InFormat.Video.Width, 64);
    EXPECT_EQ(DecoderLog.SizeChanges, 1);

    NodeLog.Calls.clear();
    EXPECT_EQ(IdctCodecSetSize(Codec(), PF_YUV420, 64, 48, 80, 64, 0x10000, 1), 0);
    EXPECT_EQ(NodeLog.Calls, std::vector<std::string>{});
    EXPECT_EQ(DecoderLog.SizeChanges, 1);
    // Another aspect is a change.
    EXPECT_EQ(IdctCodecSetSize(Codec(), PF_YUV420, 64, 48, 80, 64, 0x8000, 1), 0);
    EXPECT_EQ(DecoderLog.SizeChanges, 2);
    EXPECT_FALSE(NodeLog.Calls.empty());
}

TEST_F(IdctCodecTest, FewerBuffersThanTheMinimumFreeTheNodesFormat) {
    struct Case {
        int Min, Preferred, Max;
        int Result, Granted;
    };
    // With room for 2 the minimum of 3 cannot be met, so the size fails and no buffers are
    // counted. With room for 3 the preferred 4 is out of reach and the minimum stands. With room
    // for 8 the codec still takes just the 2 it prefers.
    for (const Case& c : {Case{3, 4, 2, ERR_OUTOFMEMORY, 0}, Case{3, 4, 3, 0, 3},
                          Case{2, 2, 8, 0, 2}}) {
        SCOPED_TRACE(testing::Message() << "min " << c.Min << " max " << c.Max);
        DecoderLog.MinBuffers = c.Min;
        DecoderLog.PreferredBuffers = c.Preferred;
        NodeLog.MaxBuffers = c.Max;
        NodeLog.Calls.clear();
        // The size is the same in each case, and an unchanged size leaves a configured node alone.
        // Letting go of the node first makes Connect set it up again under the new limits.
        SetIdct(nullptr);
        EXPECT_EQ(Connect(), c.Result);
        EXPECT_EQ(Codec()->BufCount, c.Granted);
        // Comparing two truth values checks both directions: freeing the format is the last call
        // after a failure and is not the last call after a success.
        EXPECT_EQ(NodeLog.Calls.back() == "Format none", c.Result != 0);
        // Every packet is refused until the buffers are there.
        EXPECT_EQ(SendPacket({1, 2, 3}, 0, Flow(0, 0)) == ERR_INVALIDDATA, c.Result != 0);
    }
}

TEST_F(IdctCodecTest, TheInputPinAnswersItsFormatAndTheCodecsProcessFunction) {
    ASSERT_EQ(Connect(), 0);
    PinProcessFn process = nullptr;
    ASSERT_EQ(NodeGet(Decoder, IDCT_CODEC_INPUT | PIN_PROCESS, &process, sizeof(process)), 0);
    EXPECT_EQ(process, IdctCodecProcess);
    PacketFormat format{};
    ASSERT_EQ(NodeGet(Decoder, IDCT_CODEC_INPUT | PIN_FORMAT, &format, sizeof(format)), 0);
    EXPECT_EQ(format.Video.PixelFormat.FourCC, FCC("TIDV"));
    Node* idct = nullptr;
    ASSERT_EQ(NodeGet(Decoder, IDCT_CODEC_IDCT, &idct, sizeof(idct)), 0);
    EXPECT_EQ(idct, Idct);
}

TEST_F(IdctCodecTest, MoreBuffersAskedLaterAreCheckedAgainstTheMinimum) {
    ASSERT_EQ(Connect(), 0);
    EXPECT_EQ(IdctCodecSetBufCount(Codec(), 4), 0);
    EXPECT_EQ(Codec()->BufCount, 4);
    // The minimum is raised and the node's room lowered after a working connection. The request
    // for 3 still reaches the node, but the 2 it has room for are below the minimum, so its format
    // is freed and BufCount drops from 4 to 0 instead of staying at the old number.
    Codec()->MinBuffers = 3;
    NodeLog.MaxBuffers = 2;
    NodeLog.Calls.clear();
    EXPECT_EQ(IdctCodecSetBufCount(Codec(), 3), ERR_OUTOFMEMORY);
    EXPECT_EQ(NodeLog.Calls, (std::vector<std::string>{"BufCount 3", "Format none"}));
    EXPECT_EQ(Codec()->BufCount, 0);
}

TEST_F(IdctCodecTest, AFormatOfAnotherClassIsRefusedAndNonVideoFreesTheNodesFormat) {
    ASSERT_EQ(Connect(), 0);
    // Only the FourCC differs from the accepted input, so the refusal can have no other cause.
    PacketFormat other = IdctTestInputFormat(0, 32, 16);
    other.Video.PixelFormat.FourCC = FCC("XVID");
    NodeLog.Calls.clear();
    EXPECT_EQ(SetInput(other), ERR_NOTSUPPORTED);
    // A refusal does not leave the earlier input in place: the codec ends with no input format,
    // and the node first drops its pictures and then loses its format.
    EXPECT_EQ(Codec()->InFormat.Type, PACKET_NONE);
    EXPECT_EQ(NodeLog.Calls, (std::vector<std::string>{"Drop", "Format none"}));
    EXPECT_EQ(Codec()->Format.Width, 0);
}

TEST_F(IdctCodecTest, SwitchingNodesMovesEachPictureScaledByTheShiftDifference) {
    struct Case {
        int OldShift;
        uint32_t NewAccepts;
        int NewShift;
        int32_t Scale;
    };
    // The nodes outlive their case: so do their logs.
    std::deque<IdctTestNodeLog> logs;
    // Bit n of the accepted mask stands for shift n. Mask 0x4 forces shift 2 and 0x1 forces shift
    // 0, while 0x7 lets the old shift 0 stay. The scale is 0x10000 for equal shifts, halved for
    // each step up and doubled for each step down: from 1 to 2 gives 0x8000, from 2 to 0 gives
    // 0x40000.
    for (const Case& c : {Case{1, 0x4, 2, 0x8000}, Case{0, 0x7, 0, 0x10000},
                          Case{2, 0x1, 0, 0x40000}}) {
        SCOPED_TRACE(testing::Message() << "shift " << c.OldShift << " to " << c.NewShift);
        // Made anew for each case, so Effects holds the moves of this switch alone, one for each
        // of the three buffers.
        IdctTestFrames frames(node.Ctx);
        IdctTestNodeLog& oldLog = logs.emplace_back();
        oldLog.Brightness = 2;
        oldLog.Direction = DIR_SWAPXY;
        Node* old = MakeIdct(&oldLog);
        NodeSetInt(old, IDCT_SHIFT, c.OldShift);
        DecoderLog.MinBuffers = 2;
        DecoderLog.PreferredBuffers = 3;
        SetIdct(nullptr);
        ASSERT_EQ(SetInput(IdctTestInputFormat(0, 32, 16)), 0);
        ASSERT_EQ(SetIdct(old), 0);
        ASSERT_EQ(IdctCodecSetSize(Codec(), PF_YUV420, 32, 16, 32, 16, 0x10000, 0), 0);
        // Distinct times of 0, 40 and 80 and a shown index other than 0 would reveal buffers that
        // were mixed up or values left at zero.
        for (int i = 0; i < 3; ++i)
            NodeSetInt(old, IDCT_BUFFERTIME + i, 40 * i);
        NodeSetInt(old, IDCT_SHOW, 2);

        IdctTestNodeLog& newLog = logs.emplace_back();
        newLog.AcceptedShifts = c.NewAccepts;
        newLog.Brightness = 5;
        Node* next = MakeIdct(&newLog);
        oldLog.Calls.clear();
        ASSERT_EQ(SetIdct(next), 0);
        EXPECT_EQ(Codec()->Idct, next);
        EXPECT_EQ(NodeGetInt(next, IDCT_SHIFT, -1), c.NewShift);
        // The old node had more than the minimum: the new one is asked for as many.
        EXPECT_EQ(Codec()->BufCount, 3);
        ASSERT_EQ(frames.Effects.size(), 3u);
        for (const BlitFx& fx : frames.Effects) {
            EXPECT_EQ(fx.ScaleX, c.Scale);
            EXPECT_EQ(fx.ScaleY, c.Scale);
            // The brightness is the new node's value less the old one's, here 3, so the sign shows
            // which node is the source. The direction comes from the old node alone, as the new
            // one has none set.
            EXPECT_EQ(fx.Brightness, 5 - 2);
            EXPECT_EQ(fx.Direction, DirectionCombine(DIR_SWAPXY, 0, 0));
        }
        // The fallback of -5 equals none of the expected times, so a time that could not be read
        // cannot pass, not even for buffer 0, whose time is 0.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(NodeGetInt(next, IDCT_BUFFERTIME + i, -5), 40 * i);
        EXPECT_EQ(NodeGetInt(next, IDCT_SHOW, -1), 2);
        // The old buffers are the source of the moves, so freeing them has to be the old node's
        // last call.
        EXPECT_EQ(oldLog.Calls.back(), "Format none");
    }
}

TEST_F(IdctCodecTest, WithoutFrameServicesASwitchMovesTheTimesOnly) {
    ASSERT_EQ(Connect(), 0);
    NodeSetInt(Idct, IDCT_BUFFERTIME + 1, 1234);
    IdctTestNodeLog newLog;
    Node* next = MakeIdct(&newLog);
    NodeLog.Calls.clear();
    ASSERT_EQ(SetIdct(next), 0);
    EXPECT_EQ(NodeGetInt(next, IDCT_BUFFERTIME + 1, 0), 1234);
    // Locks would be the sign of an attempt to copy pictures; none may reach the new node here.
    for (const std::string& call : newLog.Calls)
        EXPECT_EQ(call.find("Lock"), std::string::npos) << call;
    EXPECT_EQ(NodeLog.Calls, std::vector<std::string>{"Format none"});
    // Letting go of every node frees the last one's buffers too.
    newLog.Calls.clear();
    EXPECT_EQ(SetIdct(nullptr), 0);
    EXPECT_EQ(Codec()->Idct, nullptr);
    EXPECT_EQ(newLog.Calls, std::vector<std::string>{"Format none"});
}

TEST_F(IdctCodecTest, BeforeASizeIsKnownASwitchOnlyReplacesTheNode) {
    ASSERT_EQ(SetInput(IdctTestInputFormat(0, 0, 0)), 0);
    ASSERT_EQ(SetIdct(Idct), 0);
    IdctTestNodeLog newLog;
    Node* next = MakeIdct(&newLog);
    ASSERT_EQ(SetIdct(next), 0);
    EXPECT_EQ(Codec()->Idct, next);
    EXPECT_EQ(newLog.Calls, std::vector<std::string>{});
    // The size then sets up the new node.
    ASSERT_EQ(IdctCodecSetSize(Codec(), PF_YUV420, 32, 16, 32, 16, 0x10000, 0), 0);
    EXPECT_EQ(NodeGetInt(next, IDCT_BUFCOUNT, 0), DecoderLog.MinBuffers);
    // The replaced node had no format yet but is still told to free it once, and the size that
    // comes later goes to the new node alone.
    EXPECT_EQ(NodeLog.Calls, std::vector<std::string>{"Format none"});
}

TEST_F(IdctCodecTest, ARefusedModeAsksTheOwnerForAnotherNode) {
    enum OwnerKind { NoOwner, Accepts, Refuses };
    struct Case {
        int RefusedBits;
        OwnerKind Owner;
        int Result;
    };
    // A refusal gives ERR_NOTSUPPORTED when there is no owner or the owner declines.
    // ERR_INCOMPATIBLEPLUGIN means the owner took the request, so the caller can tell that another
    // node is on its way.
    for (const Case& c : {Case{0, NoOwner, 0}, Case{0x4, NoOwner, ERR_NOTSUPPORTED},
                          Case{0x4, Accepts, ERR_INCOMPATIBLEPLUGIN},
                          Case{0x4, Refuses, ERR_NOTSUPPORTED}}) {
        SCOPED_TRACE(testing::Message() << "refused " << c.RefusedBits << " owner " << c.Owner);
        NodeLog.RefusedModeBits = c.RefusedBits;
        // A new stub for each case starts with an empty request, so one recorded in an earlier
        // case cannot be taken for this one's.
        Node* owner = Make(test_support::CLASS_STUB_GRAPH_OWNER);
        auto* record = test_support::AsStubGraphOwner(owner);
        record->Answer = c.Owner == Refuses ? ERR_NOTSUPPORTED : 0;
        const ParamRef pin{c.Owner == NoOwner ? nullptr : owner, test_support::STUB_GRAPH_OWNER_REQUEST};
        NodeSet(Decoder, IDCT_CODEC_OWNER, &pin, sizeof(pin));
        SetIdct(Idct);
        EXPECT_EQ(IdctCodecSetMode(Codec(), 0x4, 1), c.Result);
        // The mode bit is kept in the codec even when the node refused it.
        EXPECT_EQ(Codec()->Mode, 0x4);
        // The request names the decoder and its IDCT parameter, the connection that has to be made
        // again, and not the node that refused.
        EXPECT_EQ(record->Request.Target, c.Owner == NoOwner ? nullptr : Decoder);
        if (c.Owner != NoOwner) {
            EXPECT_EQ(record->Request.Id, IDCT_CODEC_IDCT);
        }
        // Switching the bit off succeeds in every case, also with a node that refuses to switch it
        // on, and returns the shared decoder to mode 0 for the next case.
        EXPECT_EQ(IdctCodecSetMode(Codec(), 0x4, 0), 0);
        EXPECT_EQ(Codec()->Mode, 0);
    }
}

// A size learnt from the pictures comes after the graph was built: the owner is asked to connect
// the node's output, once, and only when nothing is connected to it yet.
TEST_F(IdctCodecTest, ASizeLearntLaterAsksTheOwnerForTheNodesOutput) {
    struct Case {
        int Width, Height;
        bool OutputConnected;
        bool Asked;
    };
    // Only a real size with a free output leads to a request. The second case has an output
    // already, and the third still has no size to connect with.
    for (const Case& c : {Case{64, 48, false, true}, Case{64, 48, true, false},
                          Case{0, 0, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height << " connected "
                                        << c.OutputConnected);
        Node* owner = Make(test_support::CLASS_STUB_GRAPH_OWNER);
        auto* record = test_support::AsStubGraphOwner(owner);
        const ParamRef pin{owner, test_support::STUB_GRAPH_OWNER_REQUEST};
        NodeSet(Decoder, IDCT_CODEC_OWNER, &pin, sizeof(pin));
        ASSERT_EQ(SetInput(IdctTestInputFormat(PF_BYTESTREAM, 0, 0)), 0);
        ASSERT_EQ(SetIdct(Idct), 0);
        // The owner merely serves as some non-null node here; what counts is whether the output
        // pin names one.
        NodeLog.Output = Pin{c.OutputConnected ? owner : nullptr, 1};
        EXPECT_EQ(record->Request.Target, nullptr);
        ASSERT_EQ(IdctCodecSetSize(Codec(), PF_YUV420, c.Width, c.Height, c.Width, c.Height,
                                   0x10000, 1),
                  0);
        // Here the target is the IDCT node itself, since its own output is to be connected. A
        // refused mode names the decoder instead.
        EXPECT_EQ(record->Request.Target, c.Asked ? Idct : nullptr);
        if (c.Asked) {
            EXPECT_EQ(record->Request.Id, IDCT_OUTPUT);
            // Known already: no second request.
            record->Request = ParamRef{};
            // The changed aspect makes this a real change that the codec has to act on, and the
            // output is still unconnected. The silence therefore comes from the size being known
            // before, not from an unchanged call being skipped.
            ASSERT_EQ(IdctCodecSetSize(Codec(), PF_YUV420, c.Width, c.Height, c.Width,
                                       c.Height, 0x8000, 1),
                      0);
            EXPECT_EQ(record->Request.Target, nullptr);
        }
        SetIdct(nullptr);
    }
}

TEST_F(IdctCodecTest, TheDropToleranceFollowsTheAdvancedSettings) {
    // The fixture's decoder was created before the advanced settings were registered, so it has
    // the built-in default.
    EXPECT_EQ(Codec()->DropTol, ADVP_DROPTOL_DEFAULT);
    node.Register(ADVPClassTable);
    Node* advanced = node.Ctx->Advanced;
    ASSERT_NE(advanced, nullptr);
    const int early = 300;
    ASSERT_EQ(NodeSet(advanced, ADVP_DROPTOL, &early, sizeof(early)), 0);
    // Created directly and not through Make, because this test deletes the codec itself and
    // TearDown would otherwise delete it a second time.
    Node* codec = NodeCreate(CLASS_TCCD);
    ASSERT_NE(codec, nullptr);
    // The value set before the codec existed is picked up at creation; the next change has to
    // reach the living codec.
    EXPECT_EQ(AsIdctCodec(codec)->DropTol, early);
    const int later = 500;
    ASSERT_EQ(NodeSet(advanced, ADVP_DROPTOL, &later, sizeof(later)), 0);
    EXPECT_EQ(AsIdctCodec(codec)->DropTol, later);
    // A deleted codec hears no more changes.
    NodeDelete(codec);
    ASSERT_EQ(NodeSet(advanced, ADVP_DROPTOL, &early, sizeof(early)), 0);
}

TEST_F(IdctCodecTest, WholePacketsAreDecodedOrSkippedByDropLevel) {
    struct Case {
        const char* Name;
        uint32_t InputFlags;
        FlowState State;
        bool Packet;
        int Result;
        int Decoded;
        std::vector<std::string> Calls;
        Tick Chosen = TIME_UNKNOWN;   // the decoder's time for the waiting picture
    };
    // The send time is the decoder's chosen time if there is one, then the second time if the
    // input asks for it, then the packet's: 460 before 777 before 500. The late mark follows the
    // drop level, not the clock: at 400 a picture for 500 is early, yet FLOW_DROP_LATE sends it
    // with late 1. Dropping to a key frame skips decoding altogether.
    const std::vector<Case> cases = {
        {"on time", 0, Flow(FLOW_DROP_NONE, 400), true, 0, 1, {"Send 500 late 0"}},
        {"late", 0, Flow(FLOW_DROP_LATE, 400), true, 0, 1, {"Send 500 late 1"}},
        {"to key", 0, Flow(FLOW_DROP_TOKEY, 400), true, 0, 0, {"Drop", "Null"}},
        {"second time", PF_SECONDTIME, Flow(FLOW_DROP_NONE, 400), true, 0, 1, {"Send 777 late 0"}},
        {"chosen time", 0, Flow(FLOW_DROP_NONE, 400), true, 0, 1, {"Send 460 late 0"}, 460},
        // A reordering decoder's time goes with its picture also when the input asks for the
        // second time, which such a decoder never sets.
        {"chosen over second time", PF_SECONDTIME, Flow(FLOW_DROP_NONE, 400), true, 0, 1,
         {"Send 460 late 0"}, 460},
        {"end of data", 0, Flow(FLOW_DROP_NONE, 400), false, 0, 0, {"Null"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        DecoderLog.Frames.clear();
        DecoderLog.SendTime = c.Chosen;
        SetIdct(nullptr);
        ASSERT_EQ(Connect(c.InputFlags), 0);
        // Set in every case, so the cases without PF_SECONDTIME also prove that the value is
        // ignored unless the input asks for it.
        Codec()->SecondTime = 777;
        NodeLog.Calls.clear();
        const int result = c.Packet ? SendPacket({9, 8, 7}, 500, c.State)
                                    : IdctCodecProcess(Decoder, nullptr, &c.State);
        EXPECT_EQ(result, c.Result);
        ASSERT_EQ(int(DecoderLog.Frames.size()), c.Decoded);
        if (c.Decoded) {
            EXPECT_EQ(DecoderLog.Frames[0].Bytes, (std::vector<uint8_t>{9, 8, 7}));
            // The decoder is given the packet's own time even where the picture is sent with 777
            // or 460; the choice is made when sending.
            EXPECT_EQ(DecoderLog.Frames[0].Time, 500);
        }
        EXPECT_EQ(NodeLog.Calls, c.Calls);
    }
}

// A mode the node refuses, for which the owner is replacing the node: the picture decoded
// through the old node is not shown, and nothing more is decoded until the new node comes (or
// a flush): the owner feeds the stream again from there.
TEST_F(IdctCodecTest, WhileTheOwnerReplacesTheNodeNothingIsDecodedOrShown) {
    // The nodes outlive their case: so do their logs.
    std::deque<IdctTestNodeLog> logs;
    for (const bool byteStream : {false, true}) {
        SCOPED_TRACE(byteStream ? "byte stream" : "whole packets");
        for (const bool flushed : {false, true}) {
            SCOPED_TRACE(flushed ? "flushed" : "switched");
            // The stub takes the request but replaces nothing, which holds the codec in its
            // waiting state until the test itself brings a new node or flushes.
            Node* owner = Make(test_support::CLASS_STUB_GRAPH_OWNER);
            const ParamRef pin{owner, test_support::STUB_GRAPH_OWNER_REQUEST};
            NodeSet(Decoder, IDCT_CODEC_OWNER, &pin, sizeof(pin));
            SetIdct(nullptr);
            NodeLog.RefusedModeBits = 0x1;
            ASSERT_EQ(Connect(byteStream ? uint32_t(PF_BYTESTREAM) : 0u), 0);
            DecoderLog.Frames.clear();
            // The decoder asks for this mode while decoding, and it is the very bit the node
            // refuses, so the refusal falls in the middle of the first frame.
            DecoderLog.ModeAsked = 0x1;
            NodeLog.Calls.clear();
            // Byte streams: the frame before the second start code.
            EXPECT_EQ(SendPacket({0, 0, 1, 7, 7, 0, 0, 1, 8}, 100, Flow(FLOW_DROP_NONE, 0)), 0);
            // As a byte stream the frame is 0 0 1 7 7, and 0 0 1 8 stays gathered; as a whole
            // packet it is all nine bytes. Either way one frame is decoded. The second packet is
            // answered with 0 as well, but adds no frame.
            EXPECT_EQ(DecoderLog.Frames.size(), 1u);
            EXPECT_EQ(SendPacket({0, 0, 1, 9, 9, 0, 0, 1, 6}, 200, Flow(FLOW_DROP_NONE, 0)), 0);
            EXPECT_EQ(DecoderLog.Frames.size(), 1u);
            // The refused mode is the node's only call: no Send follows for the picture just
            // decoded.
            EXPECT_EQ(NodeLog.Calls, std::vector<std::string>{"Mode 1"});

            // After a flush the old node stays and would refuse again, so the decoder must stop
            // asking before the last packet.
            DecoderLog.ModeAsked = 0;
            IdctTestNodeLog& newLog = logs.emplace_back();
            if (flushed)
                ASSERT_EQ(NodeSet(Decoder, IDCT_CODEC_FLUSH, nullptr, 0), 0);
            else
                ASSERT_EQ(SetIdct(MakeIdct(&newLog)), 0);
            EXPECT_EQ(SendPacket({0, 0, 1, 5, 5, 0, 0, 1, 4}, 300, Flow(FLOW_DROP_NONE, 0)), 0);
            ASSERT_EQ(DecoderLog.Frames.size(), 2u);
            // A byte stream keeps its gathered bytes across a switch: the frame decoded now
            // began in the first packet, whose time went to the frame before, so it takes the
            // clock's (no frame duration here). After a flush it begins in the last packet.
            const Tick want = byteStream && !flushed ? 0 : 300;
            EXPECT_EQ(DecoderLog.Frames.back().Time, want);
            // A flush keeps the old node, so the picture shows up in its log; after a switch it
            // goes to the new one.
            const std::vector<std::string>& calls = flushed ? NodeLog.Calls : newLog.Calls;
            const std::string send = "Send " + std::to_string(want) + " late 0";
            // Counted instead of comparing the whole list, since the same log also holds calls
            // from the flush or from setting up the new node.
            EXPECT_EQ(std::count(calls.begin(), calls.end(), send), 1);
            SetIdct(nullptr);
            // The decoder serves all four passes, so the mode bit left over from the refusal is
            // cleared before the next one.
            IdctCodecSetMode(Codec(), 0x1, 0);
        }
    }
}

}  // namespace
