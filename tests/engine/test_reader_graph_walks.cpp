// The walks from a reader down its graph: video outputs asked to repaint when a seek runs into
// the end, and a still picture shown again either by the first node that keeps its last output
// or by the reader delivering its packet once more, silently. Small test nodes stand for the
// graph: a hub with every kind of node and pin parameter, a video output and another output
// that count what they were asked, and codecs with and without a kept last picture.
#include <thread>

#include "framework/context.h"
#include "framework/error_report.h"
#include "tests/engine/scripted_demuxer.h"

namespace {

// Links small counting nodes into graphs and runs the repaint and resend walks over them, alone
// and behind a reader fed by the scripted demuxer. The class table, registered in SetUp, turns the
// structs into node classes. Make creates a node and Build links a case by writing parameters; the
// walk then raises counters inside the nodes, which Asked reads back. Deliveries by a reader take
// another path: ReportingConsumer stores them in the record that gResendRecord points to, so that
// pointer has to be set before a reader runs.
constexpr FourCC CLASS_TWHB = FCC("TWHB");
constexpr FourCC CLASS_TWVO = FCC("TWVO");
constexpr FourCC CLASS_TWOP = FCC("TWOP");
constexpr FourCC CLASS_TWPC = FCC("TWPC");
constexpr FourCC CLASS_TWBC = FCC("TWBC");

// The hub's parameters: two that lead downstream and two that do not.
enum : int {
    HUB_OUT_PIN = 0x101,
    HUB_OUT_NODE = 0x102,
    HUB_IN_PIN = 0x103,
    HUB_PLAIN_NODE = 0x104,
};
// The other output's pin onwards.
constexpr int WALK_SINK_OUT = 0x101;

struct WalkHub {
    Node Base;
    Pin Out;
    Node* OutNode;
    Pin In;
    Node* Plain;
};

// What a test node was asked, and how a buffered codec answers a resend.
struct WalkCounts {
    int Repaints;
    int Resends;
    // CountResend returns this. Zero means the resend was done; Make writes ERR_NOTSUPPORTED for a
    // refusing node, and otherwise the tests count on new nodes starting out zeroed.
    int ResendAnswer;
};

struct WalkVideoOut {
    // Stays the first member, because the actions get a Node pointer and cast it straight to the
    // whole struct.
    Node Base;
    WalkCounts Counts;
};

// Has no counter, so Asked gives 0 for it; what it proves shows in the nodes linked behind its
// pin, which a walk must not reach.
struct WalkSink {
    Node Base;
    Pin Out;
};

// Serves both codec classes. They differ in the table alone: CLASS_TWBC has a CODEC_RESEND action
// and CLASS_TWPC has none, so a walk finds nothing to ask of the latter.
struct WalkCodec {
    CodecNode Codec;
    WalkCounts Counts;
};

int CountRepaint(Node* node) {
    ++reinterpret_cast<WalkVideoOut*>(node)->Counts.Repaints;
    return 0;
}

int CountResend(Node* node) {
    WalkCounts& counts = reinterpret_cast<WalkCodec*>(node)->Counts;
    ++counts.Resends;
    return counts.ResendAnswer;
}

int WalkCodecProcess(CodecNode*, const Packet*, const FlowState*) { return ERR_NEEDMOREDATA; }

// Five classes share one array. NM_END_NEXT names a class's parent and goes on to the next class,
// and NM_END closes the table, so a class added at the bottom must turn the present NM_END into
// NM_END_NEXT.
const NodeMeta WalkClassTable[] = {
    NM_CLASS(CLASS_TWHB),
    NM_SIZE(sizeof(WalkHub)),
    NM_PARAM(HUB_OUT_PIN, TYPE_PIN | PFLAG_OUTPUT),
    NM_STORE(HUB_OUT_PIN, TYPE_PIN, WalkHub, Out),
    NM_PARAM(HUB_OUT_NODE, TYPE_NODE | PFLAG_OUTPUT),
    NM_STORE(HUB_OUT_NODE, TYPE_NODE, WalkHub, OutNode),
    NM_PARAM(HUB_IN_PIN, TYPE_PIN | PFLAG_INPUT),
    NM_STORE(HUB_IN_PIN, TYPE_PIN, WalkHub, In),
    NM_PARAM(HUB_PLAIN_NODE, TYPE_NODE),
    NM_STORE(HUB_PLAIN_NODE, TYPE_NODE, WalkHub, Plain),
    NM_END_NEXT(CLASS_FLOW),

    NM_CLASS(CLASS_TWVO),
    NM_SIZE(sizeof(WalkVideoOut)),
    NM_ACTION(VOUT_REPAINT, CountRepaint),
    NM_END_NEXT(CLASS_VOUT),

    NM_CLASS(CLASS_TWOP),
    NM_SIZE(sizeof(WalkSink)),
    NM_PARAM(WALK_SINK_OUT, TYPE_PIN | PFLAG_OUTPUT),
    NM_STORE(WALK_SINK_OUT, TYPE_PIN, WalkSink, Out),
    NM_END_NEXT(CLASS_OUTP),

    NM_CLASS(CLASS_TWPC),
    NM_SIZE(sizeof(WalkCodec)),
    NM_DEFAULT_FN(CodecNode, Process, WalkCodecProcess),
    NM_END_NEXT(CLASS_CODC),

    NM_CLASS(CLASS_TWBC),
    NM_SIZE(sizeof(WalkCodec)),
    NM_DEFAULT_FN(CodecNode, Process, WalkCodecProcess),
    NM_ACTION(CODEC_RESEND, CountResend),
    NM_END(CLASS_CODC),
};

// The order matters: Make uses the value as an index into its class list. Refusing is no class of
// its own but a Buffered node whose answer Make changes.
enum class WalkKind { Hub, VideoOut, OtherOut, Codec, Buffered, Refusing };

// A link from node `From` through its parameter `Id` to node `To`.
struct WalkLink {
    int From;
    int Id;
    int To;
};

struct WalkCase {
    const char* Name;
    std::vector<WalkKind> Nodes;
    std::vector<WalkLink> Links;
    std::vector<int> Expected;   // repaints or resends per node, in node order
    int Resent;                  // what GraphResend answers from node 0
};

// A recorded delivery of the reader, and whether reports on and off its thread showed.
struct ResendDelivery {
    std::string Data;
    Tick Time;
    int Key;
    FlowState Flow;
    // The number of reports kept so far, taken during the delivery. For the first delivery after
    // ReaderInto, 1 means that just the other thread's report came through, 2 would mean that both
    // did.
    size_t ReportsSeen;
};

struct ResendRecord {
    std::vector<ResendDelivery> Deliveries;
    std::vector<std::u16string> Reports;
    int Answer = 0;
};

// A pin's process function gets no user pointer, so the consumer finds the running test's record
// through this global.
ResendRecord* gResendRecord = nullptr;

void KeepReport(void* data, FourCC, const WChar* text) {
    static_cast<ResendRecord*>(data)->Reports.emplace_back(text);
}

// Reports one error on the delivering thread and one from another thread, then records.
int ReportingConsumer(Node*, const Packet* packet, const FlowState* state) {
    ErrorReport(nullptr, CLASS_ERR, ERR_DEVICEERROR);
    std::thread other([] { ErrorReport(nullptr, CLASS_ERR, ERR_INVALIDDATA); });
    // Joined before the count is taken, so the other thread's report is sure to be in the record
    // and no two threads use it at once.
    other.join();
    ResendDelivery d{{}, TIME_UNKNOWN, 0, *state, gResendRecord->Reports.size()};
    if (packet) {
        d.Data.assign(reinterpret_cast<const char*>(packet->Data[0]), size_t(packet->Length));
        d.Time = packet->RefTime;
        d.Key = packet->Key;
    }
    gResendRecord->Deliveries.push_back(d);
    return gResendRecord->Answer;
}

struct GraphWalkTest : DemuxerTest {
    void SetUp() override {
        DemuxerTest::SetUp();
        node.Register(WalkClassTable);
        gResendRecord = &record;
        node.Ctx->ErrorHandler = KeepReport;
        node.Ctx->ErrorHandlerData = &record;
    }
    void TearDown() override {
        // The base teardown goes first, while the graph's nodes still exist, since readers opened
        // by a test can still have pins leading to them. The record pointer is cleared last, as a
        // late delivery would go through it.
        DemuxerTest::TearDown();
        for (Node* n : graph)
            NodeDelete(n);
        gResendRecord = nullptr;
    }
    Node* Make(WalkKind kind) {
        static const FourCC classes[] = {CLASS_TWHB, CLASS_TWVO, CLASS_TWOP,
                                         CLASS_TWPC, CLASS_TWBC, CLASS_TWBC};
        Node* n = NodeCreate(classes[int(kind)]);
        if (n)
            graph.push_back(n);
        if (n && kind == WalkKind::Refusing)
            CountsOf(n, kind)->ResendAnswer = ERR_NOTSUPPORTED;
        return n;
    }
    // The kind must be the one the node was made with, because it picks the struct the pointer is
    // cast to. Hubs and other outputs have no counters and give null.
    static WalkCounts* CountsOf(Node* n, WalkKind kind) {
        if (kind == WalkKind::VideoOut)
            return &reinterpret_cast<WalkVideoOut*>(n)->Counts;
        if (kind == WalkKind::Codec || kind == WalkKind::Buffered || kind == WalkKind::Refusing)
            return &reinterpret_cast<WalkCodec*>(n)->Counts;
        return nullptr;
    }
    // What the node was asked: repaints of a video output, resends of a codec.
    static int Asked(Node* n, WalkKind kind) {
        const WalkCounts* counts = CountsOf(n, kind);
        return !counts ? 0 : kind == WalkKind::VideoOut ? counts->Repaints : counts->Resends;
    }
    static int InputId(WalkKind kind) {
        if (kind == WalkKind::Hub)
            return HUB_IN_PIN;
        if (kind == WalkKind::VideoOut || kind == WalkKind::OtherOut)
            return OUTP_IN;
        return CODEC_INPUT;
    }
    // The case's nodes, linked.
    std::vector<Node*> Build(const WalkCase& c) {
        std::vector<Node*> nodes;
        for (WalkKind kind : c.Nodes)
            nodes.push_back(Make(kind));
        for (const WalkLink& link : c.Links) {
            Node* from = nodes[size_t(link.From)];
            Node* to = nodes[size_t(link.To)];
            // These two parameters take a Node pointer and the rest, CODEC_OUTPUT included, take a
            // Pin, so the address and the size handed to NodeSet both depend on it.
            const bool nodeParam = link.Id == HUB_OUT_NODE || link.Id == HUB_PLAIN_NODE;
            const Pin pin{to, InputId(c.Nodes[size_t(link.To)])};
            const int set = nodeParam ? NodeSet(from, link.Id, &to, sizeof(to))
                                      : NodeSet(from, link.Id, &pin, sizeof(pin));
            EXPECT_EQ(set, 0) << c.Name;
        }
        return nodes;
    }
    void ExpectAsked(const WalkCase& c, const std::vector<Node*>& nodes) {
        for (size_t i = 0; i < nodes.size(); ++i)
            EXPECT_EQ(Asked(nodes[i], c.Nodes[i]), c.Expected[i]) << c.Name << ", node " << i;
    }
    // A reader over three video packets whose stream feeds `consumer` through the recording
    // function, its first seek settled.
    ReaderNode* ReaderInto(Node* consumer) {
        script.Position = 0;
        script.Data = DemuxerInput({{PACKET_VIDEO, 1000}},
                                   {{0, 0, 1, "first"}, {0, 100, 1, "second"}, {0, 200, 1, "third"}});
        ReaderNode* reader = Open(&script);
        if (!reader)
            return nullptr;
        const Pin pin{consumer, CODEC_INPUT};
        const PinProcessFn fn = ReportingConsumer;
        // The pin says where a resend walk starts, and READER_PROCESS makes packets go to
        // ReportingConsumer in place of the codec's own function.
        EXPECT_EQ(NodeSet(&reader->Base, READER_PIN, &pin, sizeof(pin)), 0);
        EXPECT_EQ(NodeSet(&reader->Base, READER_PROCESS, &fn, sizeof(fn)), 0);
        reader->SeekAllowed = 1;
        EXPECT_EQ(Settle(reader), ERR_SYNCHRONIZED);
        // Settling the first seek can deliver packets and raise reports of its own; dropping them
        // lets the tests count from zero.
        record.Deliveries.clear();
        record.Reports.clear();
        return reader;
    }
    // Calls Process until it reports the end of the data or of a seek (at most 50 times).
    int ProcessUntilEnd(ReaderNode* reader, Tick time, ReaderProcessState* state) {
        int result = 0;
        for (int i = 0; i < 50 && result != ERR_ENDOFFILE && result != ERR_SYNCHRONIZED; ++i)
            result = Process(reader, time, state);
        return result;
    }

    StreamScript script;
    std::vector<Node*> graph;
    ResendRecord record;
};

TEST_F(GraphWalkTest, RepaintReachesTheVideoOutputsDownstream) {
    // The expected numbers follow the links from node 0. On every branch, for instance, hub 0
    // reaches video output 2 by its node parameter and hub 1 by its pin, and hub 1 leads on to
    // output 3, which gives 0, 0, 1, 1. Another output ends its branch even though its own pin
    // leads to a video output.
    const WalkCase cases[] = {
        {"on an output pin", {WalkKind::Hub, WalkKind::VideoOut}, {{0, HUB_OUT_PIN, 1}}, {0, 1}, 0},
        {"held as an output node",
         {WalkKind::Hub, WalkKind::VideoOut},
         {{0, HUB_OUT_NODE, 1}},
         {0, 1},
         0},
        {"behind input pins and plain node parameters",
         {WalkKind::Hub, WalkKind::VideoOut, WalkKind::VideoOut},
         {{0, HUB_IN_PIN, 1}, {0, HUB_PLAIN_NODE, 2}},
         {0, 0, 0},
         0},
        {"behind a codec",
         {WalkKind::Hub, WalkKind::Codec, WalkKind::VideoOut},
         {{0, HUB_OUT_PIN, 1}, {1, CODEC_OUTPUT, 2}},
         {0, 0, 1},
         0},
        {"on every branch",
         {WalkKind::Hub, WalkKind::Hub, WalkKind::VideoOut, WalkKind::VideoOut},
         {{0, HUB_OUT_PIN, 1}, {0, HUB_OUT_NODE, 2}, {1, HUB_OUT_NODE, 3}},
         {0, 0, 1, 1},
         0},
        {"not behind another output, but beside it",
         {WalkKind::Hub, WalkKind::OtherOut, WalkKind::VideoOut, WalkKind::VideoOut},
         {{0, HUB_OUT_PIN, 1}, {1, WALK_SINK_OUT, 2}, {0, HUB_OUT_NODE, 3}},
         {0, 0, 0, 1},
         0},
    };
    for (const WalkCase& c : cases) {
        const std::vector<Node*> nodes = Build(c);
        GraphRepaintVideo(nodes[0]);
        ExpectAsked(c, nodes);
    }
}

TEST_F(GraphWalkTest, ALoopInTheGraphEndsTheWalk) {
    // Hub 0 leads to hub 1 and hub 1 back to hub 0, with the video output hanging off hub 1. A
    // walk that just followed the links would not return.
    const WalkCase loop{"a loop",
                        {WalkKind::Hub, WalkKind::Hub, WalkKind::VideoOut},
                        {{0, HUB_OUT_PIN, 1}, {1, HUB_OUT_PIN, 0}, {1, HUB_OUT_NODE, 2}},
                        {},
                        0};
    const std::vector<Node*> nodes = Build(loop);
    GraphRepaintVideo(nodes[0]);
    // At least one, since the walk may pass hub 1 several times before it stops and repaint the
    // output at each pass.
    EXPECT_GE(Asked(nodes[2], WalkKind::VideoOut), 1);
    EXPECT_EQ(GraphResend(nodes[0]), 0);
}

TEST_F(GraphWalkTest, TheFirstBufferedNodeResends) {
    // The last number is 1 when a node did show its picture again. A refusal ends the search: with
    // Refusing at node 1 and Buffered at node 2, node 1 counts one request, node 2 none, and the
    // answer is 0.
    const WalkCase cases[] = {
        {"the start node itself", {WalkKind::Buffered}, {}, {1}, 1},
        {"behind a codec that keeps nothing",
         {WalkKind::Hub, WalkKind::Codec, WalkKind::Buffered},
         {{0, HUB_OUT_PIN, 1}, {1, CODEC_OUTPUT, 2}},
         {0, 0, 1},
         1},
        {"only the first of two",
         {WalkKind::Hub, WalkKind::Buffered, WalkKind::Buffered},
         {{0, HUB_OUT_PIN, 1}, {0, HUB_OUT_NODE, 2}},
         {0, 1, 0},
         1},
        {"not behind an output",
         {WalkKind::Hub, WalkKind::OtherOut, WalkKind::Buffered},
         {{0, HUB_OUT_PIN, 1}, {1, WALK_SINK_OUT, 2}},
         {0, 0, 0},
         0},
        {"none on the way", {WalkKind::Hub, WalkKind::Codec, WalkKind::VideoOut},
         {{0, HUB_OUT_PIN, 1}, {1, CODEC_OUTPUT, 2}}, {0, 0, 0}, 0},
        {"not over input pins", {WalkKind::Hub, WalkKind::Buffered}, {{0, HUB_IN_PIN, 1}}, {0, 0}, 0},
        {"a refused resend", {WalkKind::Hub, WalkKind::Refusing}, {{0, HUB_OUT_PIN, 1}}, {0, 1}, 0},
        {"none after a refused one",
         {WalkKind::Hub, WalkKind::Refusing, WalkKind::Buffered},
         {{0, HUB_OUT_PIN, 1}, {0, HUB_OUT_NODE, 2}},
         {0, 1, 0},
         0},
    };
    for (const WalkCase& c : cases) {
        const std::vector<Node*> nodes = Build(c);
        EXPECT_EQ(GraphResend(nodes[0]), c.Resent) << c.Name;
        ExpectAsked(c, nodes);
    }
}

TEST_F(GraphWalkTest, ABufferedConsumerShowsThePictureAgainAndTheReaderSendsNothing) {
    for (WalkKind kind : {WalkKind::Buffered, WalkKind::Codec}) {
        Node* consumer = Make(kind);
        ASSERT_NE(consumer, nullptr);
        Node* behind = Make(WalkKind::Buffered);
        const Pin out{behind, CODEC_INPUT};
        ASSERT_EQ(NodeSet(consumer, CODEC_OUTPUT, &out, sizeof(out)), 0);
        ReaderNode* reader = ReaderInto(consumer);
        ASSERT_NE(reader, nullptr);
        ReaderResendImage(reader, reader->Streams[0]);
        EXPECT_TRUE(record.Deliveries.empty());
        // One request in total: 1 + 0 when the consumer itself is buffered, 0 + 1 when it is a
        // plain codec and the walk goes on to the node behind it.
        EXPECT_EQ(Asked(consumer, kind) + Asked(behind, WalkKind::Buffered), 1);
    }
}

TEST_F(GraphWalkTest, WithoutABufferedNodeTheReaderDeliversItsPacketAgainSilently) {
    // Both kinds make GraphResend answer 0, one by having no resend action and the other by
    // refusing, and in both the reader has to fall back to its own packet.
    for (WalkKind kind : {WalkKind::Codec, WalkKind::Refusing}) {
        Node* consumer = Make(kind);
        ASSERT_NE(consumer, nullptr);
        ReaderNode* reader = ReaderInto(consumer);
        ASSERT_NE(reader, nullptr);
        ReaderStream* stream = reader->Streams[0];
        std::string picture = "picture";
        Packet& offer = stream->Offer;
        offer = Packet{};
        offer.Data[0] = reinterpret_cast<uint8_t*>(picture.data());
        offer.Length = int32_t(picture.size());
        offer.RefTime = 300;
        offer.Key = 1;
        // Starts from a dropping flow at time 5000, so the checks below can tell that the resend
        // puts in its own drop level and flush time.
        stream->Flow = FlowState{FLOW_DROP_TOKEY, 5000, FLOW_HINT_TOKEY};
        ReaderResendImage(reader, stream);
        ASSERT_EQ(record.Deliveries.size(), 1u);
        const ResendDelivery& d = record.Deliveries[0];
        EXPECT_EQ(d.Data, "picture");
        EXPECT_EQ(d.Time, 300);
        EXPECT_EQ(d.Key, 1);
        EXPECT_EQ(d.Flow.DropLevel, FLOW_DROP_NONE);
        EXPECT_EQ(d.Flow.CurrTime, FLOW_TIME_FLUSH);
        // Only the other thread's report showed during the delivery.
        EXPECT_EQ(d.ReportsSeen, 1u);
        // The same error that was held back on this thread during the delivery; now it is kept as
        // the second report, after the other thread's.
        ErrorReport(nullptr, CLASS_ERR, ERR_DEVICEERROR);
        EXPECT_EQ(record.Reports.size(), 2u) << "reports show again after the delivery";
    }
}

TEST_F(GraphWalkTest, AStreamWithoutConsumerIsNotResent) {
    Node* consumer = Make(WalkKind::Codec);
    ReaderNode* reader = ReaderInto(consumer);
    ASSERT_NE(reader, nullptr);
    NodeSet(&reader->Base, READER_PIN, nullptr, 0);
    ReaderResendImage(reader, reader->Streams[0]);
    EXPECT_TRUE(record.Deliveries.empty());
}

struct SeekEndCase {
    const char* Name;
    Tick Duration;
    bool ToTheEnd;    // seek to the byte end; else from the start with every packet refused
    Tick Position;    // the position the seek answers
};

TEST_F(GraphWalkTest, ASeekIntoTheEndRepaintsTheVideoBehindTheReader) {
    // In the second case no packet is accepted, the seek runs through the packets at 0, 100 and
    // 200 to the end, and with no duration known it answers the last of these times, 200.
    const SeekEndCase cases[] = {
        {"to the end, duration known", 5000, true, 5000},
        {"every packet refused, duration unknown", -1, false, 200},
    };
    for (const SeekEndCase& c : cases) {
        Node* codec = Make(WalkKind::Codec);
        Node* video = Make(WalkKind::VideoOut);
        ASSERT_NE(video, nullptr);
        const Pin out{video, OUTP_IN};
        ASSERT_EQ(NodeSet(codec, CODEC_OUTPUT, &out, sizeof(out)), 0);
        ReaderNode* reader = ReaderInto(codec);
        ASSERT_NE(reader, nullptr);
        // Set after ReaderInto, as settling the first seek can work out a duration and could
        // overwrite this one.
        reader->Duration = c.Duration;
        ReaderProcessState state{};
        // Playing into the end is no seek: nothing is repainted.
        EXPECT_EQ(ProcessUntilEnd(reader, 10 * TICKS_PER_SECOND, &state), ERR_ENDOFFILE) << c.Name;
        EXPECT_EQ(Asked(video, WalkKind::VideoOut), 0) << c.Name;

        // An error from the consumer makes the seek pass over every packet; with 0 the first case
        // relies on its byte target alone to meet the end.
        record.Answer = c.ToTheEnd ? 0 : ERR_INVALIDDATA;
        const FilePos target = c.ToTheEnd ? FilePos(script.Data.size()) : reader->DataStart;
        ASSERT_EQ(ReaderSeek(reader, -1, target, 0), 0) << c.Name;
        EXPECT_EQ(ProcessUntilEnd(reader, 0, &state), ERR_SYNCHRONIZED) << c.Name;
        EXPECT_EQ(state.Time, c.Position) << c.Name;
        EXPECT_EQ(Asked(video, WalkKind::VideoOut), 1) << c.Name;
        record.Answer = 0;
    }
}

}  // namespace
