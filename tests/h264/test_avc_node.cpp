// The AVC_ codec node between a stub source and a capturing sink: input formats and codec
// private data, output times through reordering, drop levels, flush, re-delivery, format
// changes, the settings switch and the once-per-format message.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/error_report.h"
#include "framework/node_params.h"
#include "h264/avc_node.h"
#include "platform/advanced.h"
#include "runtime/errors.h"
#include "tests/engine/engine_test_context.h"
#include "tests/engine/flow_test_support.h"
#include "tests/h264/avc_access_units.h"
#include "tests/h264/avc_nal_framing.h"
#include "tests/h264/avc_param_writer.h"
#include "tests/support/stub_graph_owner.h"
#include "tests/support/test_files.h"

namespace avc_node_tests {

std::vector<uint8_t> ReadCorpus(const std::string& name) {
    return test_support::FileBytes(test_support::FixturePath(H264_CORPUS, name));
}

// ffprobe's coded picture numbers in output order.
std::vector<int> CorpusOrder(const std::string& name) {
    std::ifstream in(std::string(H264_CORPUS) + "/" + name + ".order");
    std::vector<int> order;
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find('=');
        if (at != std::string::npos)
            order.push_back(std::stoi(line.substr(at + 1)));
    }
    return order;
}

struct Unit {
    std::vector<uint8_t> Bytes;
    bool Reference; // the first slice's nal_ref_idc is not 0
};

std::vector<Unit> Units(const std::vector<uint8_t>& stream) {
    std::vector<Unit> units;
    for (auto [begin, end] : AvcAccessUnits(stream.data(), stream.size())) {
        Unit u{std::vector<uint8_t>(stream.begin() + long(begin), stream.begin() + long(end)), true};
        for (size_t i = 0; i + 3 < u.Bytes.size(); i++) {
            int type = u.Bytes[i + 3] & 0x1F;
            if (u.Bytes[i] == 0 && u.Bytes[i + 1] == 0 && u.Bytes[i + 2] == 1 && (type == 1 || type == 5)) {
                u.Reference = (u.Bytes[i + 3] & 0x60) != 0;
                break;
            }
        }
        units.push_back(std::move(u));
    }
    return units;
}

void KeepReport(void* data, FourCC, const WChar* text) {
    std::string narrow;
    for (const WChar* p = text; *p; ++p)
        narrow += char(*p);
    static_cast<std::vector<std::string>*>(data)->push_back(narrow);
}

PacketFormat H264Format(FourCC fourcc = FCC("h264"), Fraction rate = {25, 1}, uint32_t flags = 0) {
    PacketFormat f{};
    f.Type = PACKET_VIDEO;
    f.PacketRate = rate;
    f.Video.Width = 176;
    f.Video.Height = 144;
    f.Video.PixelFormat.Flags = PF_FOURCC | flags;
    f.Video.PixelFormat.FourCC = fourcc;
    return f;
}

struct AvcNodeTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        node.Register(AvcClassTable);
        node.Ctx->ErrorHandler = KeepReport;
        node.Ctx->ErrorHandlerData = &Reports;
    }
    void TearDown() override {
        node.Ctx->ErrorHandler = nullptr;
        EngineTest::TearDown();
    }
    static AvcNode* Avc(CodecDriver& d) { return AsAvcNode(d.CodecNodePtr); }
    // Sends every unit as one packet (time = index x 1000 unless no times), then the end.
    static void Play(CodecDriver& d, const std::vector<Unit>& units, int32_t drop = 0, bool times = true) {
        for (size_t i = 0; i < units.size(); i++)
            d.SendBytes(units[i].Bytes, times ? Tick(i * 1000) : TIME_UNKNOWN, 0, Flow(drop, 5000));
        d.SendEnd(Flow(0, 0));
    }

    std::vector<std::string> Reports;
};

TEST_F(AvcNodeTest, TakesItsFourContentTypesOnly) {
    for (const char* fourcc : {"avc1", "h264", "x264", "vssh", "mp4v"}) {
        SCOPED_TRACE(fourcc);
        CodecDriver d(CLASS_AVC_);
        const bool ours = std::string(fourcc) != "mp4v";
        EXPECT_EQ(d.Connect(H264Format(MakeFourCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3]))), ours ? 0 : ERR_NOTSUPPORTED);
        EXPECT_EQ(d.OutputFormat()->Type, ours ? PACKET_VIDEO : PACKET_NONE);
    }
}

TEST_F(AvcNodeTest, InputFormatSetsDurationAndFlags) {
    const struct {
        Fraction Rate;
        uint32_t Flags;
        Tick Duration;
        uint32_t BaseFlags;
    } cases[] = {
        {{0, 0}, 0, 655, AVCDEC_IN_PLACE | AVCDEC_TIME_FIFO},
        {{25, 1}, 0, 655, AVCDEC_IN_PLACE | AVCDEC_TIME_FIFO},
        {{30000, 1001}, PF_SECONDTIME, 546, AVCDEC_IN_PLACE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Duration);
        CodecDriver d(CLASS_AVC_);
        ASSERT_EQ(d.Connect(H264Format(FCC("h264"), c.Rate, c.Flags)), 0);
        EXPECT_EQ(Avc(d)->FrameDuration, c.Duration);
        EXPECT_EQ(Avc(d)->BaseFlags, c.BaseFlags);
        EXPECT_EQ(Avc(d)->MessagePending, 1);
        // Without parameter sets the output keeps the container's size.
        EXPECT_EQ(d.OutputFormat()->Video.Width, 176);
        EXPECT_EQ(d.OutputFormat()->Video.Pitch, 176 + 64);
        EXPECT_EQ(d.OutputFormat()->Video.PixelFormat.Flags, 0x400c00u);
    }
}

std::vector<uint8_t> SizedNal(uint8_t header, const std::vector<uint8_t>& rbsp) {
    std::vector<uint8_t> unit = AvcAnnexB(header, rbsp);
    std::vector<uint8_t> out = {uint8_t((unit.size() - 4) >> 8), uint8_t(unit.size() - 4)};
    out.insert(out.end(), unit.begin() + 4, unit.end());
    return out;
}

std::vector<uint8_t> AvcCRecord(const SpsFields& sps) {
    std::vector<uint8_t> record = {1, 77, 0, 30, 0xFF, 0xE1};
    AvcAppend(&record, SizedNal(0x67, SpsRbsp(sps)));
    record.push_back(1);
    AvcAppend(&record, SizedNal(0x68, PpsRbsp(PpsFields{})));
    return record;
}

// The codec private data sets the output format; the container's aspect wins unless square.
TEST_F(AvcNodeTest, CodecPrivateDataGivesTheOutputFormat) {
    SpsFields sps;
    sps.WidthMbs = 20;
    sps.HeightMbs = 15;
    sps.Crop = true;
    sps.CropBottom = 4; // 232 rows
    sps.Vui = true;
    sps.AspectIdc = 255;
    sps.SarWidth = 4;
    sps.SarHeight = 3;
    std::vector<uint8_t> record = AvcCRecord(sps);
    std::vector<uint8_t> four(record.begin(), record.begin() + 4);
    std::vector<uint8_t> cut(record.begin(), record.end() - 1);
    const int stream_aspect = int((4u << 16) / 3);
    const struct {
        const char* Name;
        std::vector<uint8_t>* Extra;
        int Aspect;
        int Result;
        int Width, Height, Pitch, OutAspect;
    } cases[] = {
        {"square container aspect", &record, 0x10000, 0, 320, 232, 384, stream_aspect},
        {"no container aspect", &record, 0, 0, 320, 232, 384, stream_aspect},
        {"non-square container aspect", &record, 0x18000, 0, 320, 232, 384, 0x18000},
        {"four bytes", &four, 0, ERR_NOTSUPPORTED, 0, 0, 0, 0},
        {"a truncated record", &cut, 0, ERR_INVALIDDATA, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Reports.clear();
        CodecDriver d(CLASS_AVC_);
        PacketFormat f = H264Format(FCC("avc1"));
        f.Video.Aspect = c.Aspect;
        f.Extra = c.Extra->data();
        f.ExtraLength = -int32_t(c.Extra->size());
        EXPECT_EQ(d.Connect(f), c.Result);
        EXPECT_TRUE(Reports.empty());
        if (c.Result)
            continue;
        const VideoFormat& out = d.OutputFormat()->Video;
        EXPECT_EQ(out.Width, c.Width);
        EXPECT_EQ(out.Height, c.Height);
        EXPECT_EQ(out.Pitch, c.Pitch);
        EXPECT_EQ(out.Aspect, c.OutAspect);
        EXPECT_EQ(out.PixelFormat.Flags, 0x400c00u);
        // The size goes back into the input format; length-prefixed packets follow.
        EXPECT_EQ(d.Codec()->InFormat.Video.Width, c.Width);
        EXPECT_EQ(d.Codec()->InFormat.Video.Height, c.Height);
        EXPECT_EQ(Avc(d)->Decoder.NalLengthSize, 4);
    }
}

// The stream's parameter sets (the SPS and PPS units of its first access unit).
std::vector<uint8_t> ParameterSets(const std::vector<uint8_t>& unit) {
    std::vector<uint8_t> sets;
    for (const avc_nal_framing::NalUnit& u : avc_nal_framing::NalUnits(unit)) {
        if (u.Type == 7 || u.Type == 8)
            sets.insert(sets.end(), unit.begin() + long(u.Begin), unit.begin() + long(u.End));
    }
    return sets;
}

// Every picture comes out once, in output order; with the input flag 0x20000 each keeps the
// time of the packet that started it, without it the times come in arrival order, shifted by
// the stream's reorder depth. Also with the parameter sets repeated before every picture: they
// end the picture before them, and the picture after them, which the decoder meets only in the
// next call, keeps its packet's time.
TEST_F(AvcNodeTest, PicturesAndTimesThroughReordering) {
    const std::vector<Unit> plain = Units(ReadCorpus("main_bf3.264"));
    std::vector<int> order = CorpusOrder("main_bf3");
    ASSERT_EQ(plain.size(), 30u);
    ASSERT_EQ(order.size(), 30u);
    const std::vector<uint8_t> sets = ParameterSets(plain[0].Bytes);
    ASSERT_FALSE(sets.empty());
    const std::vector<Unit> repeated = [&] {
        std::vector<Unit> units = plain;
        for (size_t k = 1; k < units.size(); k++)
            units[k].Bytes.insert(units[k].Bytes.begin(), sets.begin(), sets.end());
        return units;
    }();
    for (auto [with_pictures, units] : {std::pair{true, &plain}, std::pair{false, &plain},
                                        std::pair{true, &repeated}, std::pair{false, &repeated}}) {
        SCOPED_TRACE(std::string(with_pictures ? "times with pictures" : "times in arrival order") +
                     (units == &repeated ? ", parameter sets before every picture" : ""));
        CodecDriver d(CLASS_AVC_);
        ASSERT_EQ(d.Connect(H264Format(FCC("h264"), {25, 1}, with_pictures ? uint32_t(PF_SECONDTIME) : 0u)), 0);
        Play(d, *units);
        std::vector<Delivery> taken = d.Log.Taken();
        ASSERT_EQ(taken.size(), 31u); // the pictures and the end
        EXPECT_FALSE(taken.back().HasPacket);
        for (size_t k = 0; k < 30; k++) {
            EXPECT_TRUE(taken[k].HasPacket);
            // In arrival order each picture takes the time of the picture decoded as many places
            // after it as the stream reorders (its SPS signals two), however long the decoder
            // holds pictures and however late the Annex B cut finds a picture's end; the last
            // ones, drained at the end, advance by one picture each.
            const Tick arrival = k < 28 ? Tick((k + 2) * 1000) : Tick(29000 + 655 * (k - 27));
            EXPECT_EQ(taken[k].RefTime, with_pictures ? Tick(order[k] * 1000) : arrival) << k;
            EXPECT_EQ(taken[k].Format.Video.Width, 176);
            EXPECT_EQ(taken[k].Format.Video.Pitch, (11 + 4) * 16);
        }
    }
}

// Pictures without times: the first takes the sender's clock time plus one picture, then each
// one more picture; without a clock time none has a time.
TEST_F(AvcNodeTest, PicturesWithoutTimesAdvanceByTheFrameDuration) {
    std::vector<Unit> units = Units(ReadCorpus("baseline.264"));
    for (Tick clock : {Tick(5000), TIME_UNKNOWN}) {
        SCOPED_TRACE(clock);
        CodecDriver d(CLASS_AVC_);
        ASSERT_EQ(d.Connect(H264Format(FCC("h264"), {25, 1})), 0);
        for (const Unit& u : units)
            d.SendBytes(u.Bytes, TIME_UNKNOWN, 0, Flow(0, clock));
        d.SendEnd(Flow(0, clock));
        std::vector<Delivery> taken = d.Log.Taken();
        ASSERT_EQ(taken.size(), units.size() + 1);
        for (size_t k = 0; k < units.size(); k++)
            EXPECT_EQ(taken[k].RefTime, clock < 0 ? TIME_UNKNOWN : Tick(clock + 655 * (k + 1))) << k;
    }
}

// Without a packet rate a picture without a time comes the stream's frame time (two ticks of
// its timing information) after the last one delivered, not after the sender's clock; with a
// rate, the rate's.
TEST_F(AvcNodeTest, PicturesWithoutTimesAdvanceByTheStreamsFrameTimeWithoutARate) {
    std::vector<Unit> units = Units(ReadCorpus("baseline.264"));
    ASSERT_GT(units.size(), 3u);
    for (const Fraction rate : {Fraction{0, 0}, Fraction{25, 1}}) {
        SCOPED_TRACE(rate.Num);
        CodecDriver d(CLASS_AVC_);
        ASSERT_EQ(d.Connect(H264Format(FCC("h264"), rate, PF_SECONDTIME)), 0);
        for (size_t i = 0; i < units.size(); i++) {
            d.SendBytes(units[i].Bytes, i == 0 ? Tick(1000) : TIME_UNKNOWN, 0, Flow(0, 5000));
            // The stream's timing says 24 per second (its own says 25, the rate's).
            if (AvcSps* sps = Avc(d)->Decoder.ActiveSps)
                sps->TickScale = 48;
        }
        d.SendEnd(Flow(0, 5000));
        std::vector<Delivery> taken = d.Log.Taken();
        ASSERT_EQ(taken.size(), units.size() + 1);
        const Tick step = rate.Num ? 655 : 682;
        for (size_t k = 0; k < units.size(); k++)
            EXPECT_EQ(taken[k].RefTime, Tick(1000 + step * k)) << k;
    }
}

// Late packets: non-reference pictures are skipped, each skip tells the output one dropped
// picture; the first picture after a skip goes out undropped.
TEST_F(AvcNodeTest, DropLevelOneSkipsNonReferencePictures) {
    std::vector<Unit> units = Units(ReadCorpus("main_bf3.264"));
    size_t nonref = 0;
    for (const Unit& u : units)
        nonref += !u.Reference;
    ASSERT_GT(nonref, 0u);
    CodecDriver d(CLASS_AVC_);
    ASSERT_EQ(d.Connect(H264Format()), 0);
    for (size_t i = 0; i < units.size(); i++)
        d.SendBytes(units[i].Bytes, Tick(i * 1000), 0, Flow(FLOW_DROP_LATE, 5000));
    d.SendEnd(Flow(0, 0));
    size_t drops = 0, pictures = 0;
    bool after_drop = false;
    for (const Delivery& c : d.Log.Calls) {
        if (!c.HasPacket && c.State.DropLevel == FLOW_DROP_LATE) {
            EXPECT_EQ(c.State.CurrTime, FLOW_TIME_NONE);
            drops++;
            after_drop = true;
        } else if (c.HasPacket) {
            pictures++;
            if (after_drop) {
                EXPECT_EQ(c.State.DropLevel, FLOW_DROP_NONE);
            }
            after_drop = false;
        }
    }
    EXPECT_EQ(drops, nonref);
    EXPECT_EQ(pictures, units.size() - nonref);
}

// Drop level 2 skips to the next key picture: the stream's only IDR is its first picture, so
// nothing decoded after the skip comes out until the stream starts again.
TEST_F(AvcNodeTest, DropLevelTwoWaitsForTheNextKeyPicture) {
    std::vector<Unit> units = Units(ReadCorpus("main_bf3.264"));
    CodecDriver d(CLASS_AVC_);
    ASSERT_EQ(d.Connect(H264Format(FCC("h264"), {25, 1}, PF_SECONDTIME)), 0);
    const size_t skip_at = 8;
    for (size_t i = 0; i < units.size(); i++)
        d.SendBytes(units[i].Bytes, Tick(i * 1000), 0, Flow(i == skip_at ? FLOW_DROP_TOKEY : 0, 0));
    for (const Delivery& c : d.Log.Taken())
        EXPECT_LT(c.RefTime, Tick(skip_at * 1000));
    EXPECT_EQ(Avc(d)->Decoder.State, 1);
    // From the IDR on, every picture comes out again (behind those queued before the skip).
    for (size_t i = 0; i < units.size(); i++)
        d.SendBytes(units[i].Bytes, Tick(100000 + i * 1000), 0, Flow(0, 0));
    d.SendEnd(Flow(0, 0));
    size_t again = 0;
    for (const Delivery& c : d.Log.Taken()) {
        if (c.HasPacket) {
            EXPECT_TRUE(c.RefTime < Tick(skip_at * 1000) || c.RefTime >= 100000) << c.RefTime;
            again += c.RefTime >= 100000;
        }
    }
    EXPECT_EQ(again, units.size());
}

// The picture the output refused is delivered again on request, with no time and the
// re-delivery clock; a flush forgets it. A decode call that hands nothing out clears it too,
// since the planes of a released picture are not valid past that call.
TEST_F(AvcNodeTest, ResendDeliversTheLastPictureAgainUntilAFlush) {
    std::vector<Unit> units = Units(ReadCorpus("baseline.264"));
    CodecDriver d(CLASS_AVC_);
    ASSERT_EQ(d.Connect(H264Format()), 0);
    EXPECT_EQ(NodeSet(d.CodecNodePtr, CODEC_RESEND, nullptr, 0), ERR_NEEDMOREDATA);
    d.SendBytes(units[0].Bytes, 0, 0, Flow(0, 0));
    d.Log.Answers = {ERR_BUFFERFULL};
    d.SendBytes(units[1].Bytes, 1000, 0, Flow(0, 0));
    ASSERT_EQ(d.Log.Calls.size(), 1u);
    const Tick time = d.Log.Calls[0].RefTime;
    EXPECT_GE(time, 0);
    EXPECT_EQ(NodeSet(d.CodecNodePtr, CODEC_RESEND, nullptr, 0), 0);
    ASSERT_EQ(d.Log.Calls.size(), 2u);
    const Delivery& again = d.Log.Calls[1];
    EXPECT_TRUE(again.HasPacket);
    EXPECT_EQ(again.Data, d.Log.Calls[0].Data);
    EXPECT_EQ(again.RefTime, TIME_UNKNOWN);
    EXPECT_EQ(again.State.DropLevel, FLOW_DROP_NONE);
    EXPECT_EQ(again.State.CurrTime, FLOW_TIME_REDELIVERY);
    EXPECT_EQ(d.Codec()->Output.RefTime, time);
    EXPECT_EQ(NodeSet(d.CodecNodePtr, CODEC_FLUSH, nullptr, 0), 0);
    EXPECT_EQ(NodeSet(d.CodecNodePtr, CODEC_RESEND, nullptr, 0), ERR_NEEDMOREDATA);
    EXPECT_EQ(Avc(d)->Decoder.State, 2);
    EXPECT_EQ(Avc(d)->DecodedSinceSkip, 0);
    // Delivered and followed by a call that hands nothing out: nothing to resend.
    d.SendBytes(units[0].Bytes, 0, 0, Flow(0, 0));
    d.SendBytes(units[1].Bytes, 1000, 0, Flow(0, 0));
    EXPECT_EQ(d.Codec()->Output.Data[0], nullptr);
    EXPECT_EQ(NodeSet(d.CodecNodePtr, CODEC_RESEND, nullptr, 0), ERR_NEEDMOREDATA);
}

// The cropped planes of a delivered 176x144 picture (the output's pitch is (11 + 4) x 16, the
// chroma rows at the luma pitch), read while the sink has them.
std::vector<uint8_t> QcifPicture(const Packet* packet) {
    constexpr int kWidth = 176, kHeight = 144, kPitch = (11 + 4) * 16;
    std::vector<uint8_t> bytes;
    for (int plane = 0; plane < 3; plane++) {
        const uint8_t* rows = static_cast<const uint8_t*>(packet->Data[plane]);
        if (!rows)
            return {};
        const int w = plane ? kWidth / 2 : kWidth, h = plane ? kHeight / 2 : kHeight;
        for (int y = 0; y < h; y++)
            bytes.insert(bytes.end(), rows + y * kPitch, rows + y * kPitch + w);
    }
    return bytes;
}

// Re-delivery keeps to the contract that a handed-out picture's planes are valid only until
// the next decode call: the codec driver calls the node again after every delivery it takes,
// and that call writes the decoder's output words (zero when it hands nothing out). So the
// node resends a picture only while downstream has not taken it; the picture it resends is
// the one refused, sample for sample, as often as asked; once taken there is nothing to resend.
TEST_F(AvcNodeTest, ResendOffersOnlyThePictureDownstreamHasNotTaken) {
    std::vector<Unit> units = Units(ReadCorpus("baseline.264"));
    ASSERT_GE(units.size(), 6u);
    CodecDriver d(CLASS_AVC_);
    d.Log.Unwrap = QcifPicture;
    ASSERT_EQ(d.Connect(H264Format()), 0);
    // Taken pictures: the driver's next call hands nothing out and clears the output words.
    for (size_t i = 0; i < 3; i++)
        d.SendBytes(units[i].Bytes, Tick(i * 1000), 0, Flow(0, 0));
    const size_t taken = d.Log.Taken().size();
    ASSERT_GE(taken, 1u);
    ASSERT_EQ(d.Log.Calls.size(), taken);
    EXPECT_EQ(d.Codec()->Output.Data[0], nullptr);
    EXPECT_EQ(NodeSet(d.CodecNodePtr, CODEC_RESEND, nullptr, 0), ERR_NEEDMOREDATA);
    // Refused: the picture stays, and is resent whole, twice, while later units wait.
    d.Log.Answers = {ERR_BUFFERFULL};
    EXPECT_EQ(d.SendBytes(units[3].Bytes, 3000, 0, Flow(0, 0)), 0);
    ASSERT_EQ(d.Log.Calls.size(), taken + 1);
    const Delivery first = d.Log.Calls.back();
    ASSERT_EQ(first.Data.size(), 176u * 144 * 3 / 2);
    EXPECT_NE(first.Data, d.Log.Calls[taken - 1].Data);
    d.Log.Answers = {ERR_BUFFERFULL, ERR_BUFFERFULL};
    EXPECT_EQ(NodeSet(d.CodecNodePtr, CODEC_RESEND, nullptr, 0), ERR_BUFFERFULL);
    EXPECT_EQ(NodeSet(d.CodecNodePtr, CODEC_RESEND, nullptr, 0), ERR_BUFFERFULL);
    ASSERT_EQ(d.Log.Calls.size(), taken + 3);
    for (size_t i : {taken + 1, taken + 2}) {
        EXPECT_EQ(d.Log.Calls[i].Data, first.Data) << i;
        EXPECT_EQ(d.Log.Calls[i].RefTime, TIME_UNKNOWN) << i;
        EXPECT_EQ(d.Log.Calls[i].State.CurrTime, FLOW_TIME_REDELIVERY) << i;
    }
    EXPECT_EQ(d.Codec()->Output.RefTime, first.RefTime);
    // The next packet first delivers the waiting picture, then decodes: afterwards nothing is
    // left to resend.
    d.SendBytes(units[4].Bytes, 4000, 0, Flow(0, 0));
    ASSERT_GE(d.Log.Calls.size(), taken + 4);
    EXPECT_EQ(d.Log.Calls[taken + 3].Data, first.Data);
    EXPECT_EQ(d.Log.Calls[taken + 3].RefTime, first.RefTime);
    EXPECT_EQ(d.Codec()->Output.Data[0], nullptr);
    EXPECT_EQ(NodeSet(d.CodecNodePtr, CODEC_RESEND, nullptr, 0), ERR_NEEDMOREDATA);
}

// A stream whose picture size changes hands the new format downstream before its pictures.
TEST_F(AvcNodeTest, ASizeChangeIsAnnouncedDownstream) {
    std::vector<Unit> units = Units(ReadCorpus("baseline.264"));
    std::vector<Unit> larger = Units(ReadCorpus("main_bf3_320x240.264"));
    units.insert(units.end(), larger.begin(), larger.end());
    CodecDriver d(CLASS_AVC_);
    ASSERT_EQ(d.Connect(H264Format()), 0);
    Play(d, units);
    std::vector<Delivery> taken = d.Log.Taken();
    ASSERT_EQ(taken.size(), 61u);
    EXPECT_EQ(taken.front().Format.Video.Width, 176);
    EXPECT_EQ(taken[59].Format.Video.Width, 320);
    EXPECT_EQ(taken[59].Format.Video.Height, 240);
    EXPECT_EQ(taken[59].Format.Video.Pitch, (20 + 4) * 16);
    EXPECT_EQ(d.Codec()->InFormat.Video.Width, 320);
}

// Refusals are reported once per input format: to the owner when it takes them, else shown
// with the widest supported width.
TEST_F(AvcNodeTest, AMessageIsReportedOncePerInputFormat) {
    std::vector<uint8_t> refused = ReadCorpus("refuse_1920x1080.264");
    ASSERT_FALSE(refused.empty());
    ASSERT_EQ(TextTableSet(&texts, 1, CLASS_AVC_, AVC_MSG_TOO_WIDE, u"Maximum %d pixel width video supported!"), 0);
    node.Register(test_support::StubGraphOwnerTable);
    Node* owner = NodeCreate(test_support::CLASS_STUB_GRAPH_OWNER);
    ASSERT_NE(owner, nullptr);
    for (int answer : {-1, 0, int(ERR_NOTSUPPORTED)}) {
        SCOPED_TRACE(answer);
        Reports.clear();
        CodecDriver d(CLASS_AVC_);
        auto* town = test_support::AsStubGraphOwner(owner);
        town->Answer = answer;
        town->Request = ParamRef{};
        if (answer >= 0)
            d.Codec()->Owner = Pin{owner, test_support::STUB_GRAPH_OWNER_REQUEST};
        for (int format = 0; format < 2; format++) {
            ASSERT_EQ(d.Connect(H264Format()), 0);
            // The set is read when the next picture start ends the first one.
            EXPECT_EQ(d.SendBytes(refused, 0, 0, Flow(0, 0)), ERR_NEEDMOREDATA);
            for (int twice = 0; twice < 2; twice++)
                EXPECT_EQ(d.SendBytes(refused, 0, 0, Flow(0, 0)), AVC_MSG_TOO_WIDE);
        }
        if (answer >= 0) {
            EXPECT_EQ(town->Request.Target, d.CodecNodePtr);
            EXPECT_EQ(town->Request.Id, CODEC_INPUT);
        }
        const bool shown = answer != 0;
        ASSERT_EQ(Reports.size(), shown ? 2u : 0u);
        for (const std::string& r : Reports)
            EXPECT_NE(r.find("Maximum 1008 pixel width video supported!"), std::string::npos) << r;
        d.Codec()->Owner = Pin{};
    }
    NodeDelete(owner);
}

TEST_F(AvcNodeTest, TheDeblockingSwitchFollowsTheAdvancedSettings) {
    node.Register(ADVPClassTable);
    Node* advanced = node.Ctx->Advanced;
    ASSERT_NE(advanced, nullptr);
    const int on = 1, off = 0;
    ASSERT_EQ(NodeSet(advanced, ADVP_NODEBLK, &on, sizeof(on)), 0);
    Node* codec = NodeCreate(CLASS_AVC_);
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ(AsAvcNode(codec)->DeblockOff.load(), 1);
    ASSERT_EQ(NodeSet(advanced, ADVP_NODEBLK, &off, sizeof(off)), 0);
    EXPECT_EQ(AsAvcNode(codec)->DeblockOff.load(), 0);
    NodeDelete(codec);
    // A deleted codec hears no more changes.
    ASSERT_EQ(NodeSet(advanced, ADVP_NODEBLK, &on, sizeof(on)), 0);
}

// Without memory for the decoder the node is not made, and the settings no longer reach it.
TEST_F(AvcNodeTest, AFailedCreationLeavesNoSubscription) {
    node.Register(ADVPClassTable);
    Node* advanced = node.Ctx->Advanced;
    ASSERT_NE(advanced, nullptr);
    const CodeAllocator kept = node.Ctx->Allocator;
    node.Ctx->Allocator = {[](CodeAllocator*, size_t) -> void* { return nullptr; },
                           [](CodeAllocator*, void*) {},
                           [](CodeAllocator*, void*, size_t) -> void* { return nullptr; }, nullptr};
    EXPECT_EQ(NodeCreate(CLASS_AVC_), nullptr);
    node.Ctx->Allocator = kept;
    for (int value : {1, 0})
        ASSERT_EQ(NodeSet(advanced, ADVP_NODEBLK, &value, sizeof(value)), 0);
    Node* codec = NodeCreate(CLASS_AVC_);
    ASSERT_NE(codec, nullptr);
    NodeDelete(codec);
}

} // namespace avc_node_tests
