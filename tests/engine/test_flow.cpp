// Pins and the format model at the node level: connecting, disconnecting, the pin of nothing,
// the classes a format chooses, and formats in parameters and dumps.
#include <functional>
#include <string>
#include <vector>

#include "engine/flow.h"
#include "framework/param_text.h"
#include "host/os/heap.h"
#include "platform/xml_params.h"
#include "platform/xml_writer.h"
#include "runtime/errors.h"
#include "tests/engine/engine_test_context.h"
#include "tests/engine/flow_test_support.h"

namespace {

// A source connected to a sink, both with logs.
struct FlowTest : EngineTest {
    // The base fixture comes up first because classes are registered with its node context, and
    // the class table goes in before the two nodes are created from it. The sink holds a pointer
    // to log, so a test can steer the sink through it.
    void SetUp() override {
        EngineTest::SetUp();
        node.Register(FlowTestClassTable);
        source = NodeCreate(CLASS_TSRC);
        sink = NodeCreate(CLASS_TCAP);
        SinkAttachLog(sink, &log);
    }
    void TearDown() override {
        NodeDelete(source);
        NodeDelete(sink);
        EngineTest::TearDown();
    }
    // The result of NodeGet is dropped and the pin starts zeroed, so a read that writes nothing
    // looks like a pin connected to nothing: Target null, Id 0.
    Pin PinOf(Node* n, int id) {
        Pin pin{};
        NodeGet(n, id, &pin, sizeof(pin));
        return pin;
    }
    // The function is a companion parameter of the pin, addressed by or-ing PIN_PROCESS into the
    // pin's id. A read that writes nothing gives null.
    PinProcessFn ProcessOf(Node* n, int id) {
        PinProcessFn fn = nullptr;
        NodeGet(n, id | PIN_PROCESS, &fn, sizeof(fn));
        return fn;
    }

    Node* source = nullptr;
    Node* sink = nullptr;
    CaptureLog log;
};

TEST_F(FlowTest, ConnectingNamesBothEndsAndHandsFormatAndFunctionOver) {
    SourceSetFormat(source, PcmFormat(8000, 1));
    ASSERT_EQ(PinConnect(source, TSRC_OUTPUT, sink, OUTP_IN), 0);
    EXPECT_EQ(PinOf(source, TSRC_OUTPUT).Target, sink);
    EXPECT_EQ(PinOf(source, TSRC_OUTPUT).Id, OUTP_IN);
    EXPECT_EQ(PinOf(sink, OUTP_IN).Target, source);
    EXPECT_EQ(PinOf(sink, OUTP_IN).Id, TSRC_OUTPUT);
    EXPECT_EQ(SinkFormat(sink)->Audio.SampleRate, 8000);
    EXPECT_EQ(ProcessOf(source, TSRC_OUTPUT), ProcessOf(sink, OUTP_IN));
    EXPECT_NE(ProcessOf(source, TSRC_OUTPUT), nullptr);

    ASSERT_EQ(PinDisconnect(source, TSRC_OUTPUT, sink, OUTP_IN), 0);
    EXPECT_EQ(PinOf(source, TSRC_OUTPUT).Target, nullptr);
    EXPECT_EQ(PinOf(sink, OUTP_IN).Target, nullptr);
    EXPECT_EQ(SinkFormat(sink)->Type, PACKET_NONE);
}

TEST_F(FlowTest, ARefusedFormatLeavesTheInputClearedButTheFunctionExchanged) {
    log.RefuseFormats = 1;
    SourceSetFormat(source, PcmFormat(8000, 1));
    // The error is reported but the connection is not rolled back: both nodes share the function
    // and the sink still names the source. Code that gives up after such an error still has to
    // disconnect.
    EXPECT_EQ(PinConnect(source, TSRC_OUTPUT, sink, OUTP_IN), ERR_INVALIDDATA);
    EXPECT_EQ(SinkFormat(sink)->Type, PACKET_NONE);
    EXPECT_EQ(ProcessOf(source, TSRC_OUTPUT), ProcessOf(sink, OUTP_IN));
    EXPECT_EQ(PinOf(sink, OUTP_IN).Target, source);
}

TEST_F(FlowTest, CompanionsWorkForAnyPinId) {
    // The null audio output's input pin is 0x20, the source's output 0x101.
    Node* out = NodeCreate(CLASS_NULA);
    SourceSetFormat(source, PcmFormat(11025, 2));
    ASSERT_EQ(PinConnect(source, TSRC_OUTPUT, out, OUTP_IN), 0);
    PacketFormat got{};
    ASSERT_EQ(NodeGet(out, OUTP_IN | PIN_FORMAT, &got, sizeof(got)), 0);
    EXPECT_EQ(got.Audio.SampleRate, 11025);
    // The input's format can also be read at the output pin. got still holds the first answer
    // here, so the return code is what proves that the second read took place.
    ASSERT_EQ(NodeGet(out, OUTP_OUT | PIN_FORMAT, &got, sizeof(got)), 0);
    EXPECT_EQ(got.Audio.SampleRate, 11025);
    EXPECT_EQ(ProcessOf(source, TSRC_OUTPUT), ProcessOf(out, OUTP_IN));
    NodeDelete(out);
}

TEST_F(FlowTest, APinOfNothingKeepsPace) {
    // The pin refuses a packet while the clock is more than FLOW_PACE_TICKS short of the packet's
    // time. For a packet at 10000, a gap of FLOW_PACE_TICKS + 1 gives ERR_BUFFERFULL and a gap of
    // exactly FLOW_PACE_TICKS gives 0. The row with 0x7fffffff sets the largest signed 32-bit time
    // against a clock of 0. An unknown time on either side, or no packet, leaves nothing to wait
    // for and is accepted.
    const struct {
        bool HasPacket;
        Tick RefTime;
        Tick CurrTime;
        int Want;
    } cases[] = {
        {true, 10000, 10000 - FLOW_PACE_TICKS - 1, ERR_BUFFERFULL},
        {true, 10000, 10000 - FLOW_PACE_TICKS, 0},
        {true, 10000, FLOW_TIME_NONE, 0},
        {true, 0x7fffffff, 0, ERR_BUFFERFULL},
        {true, TIME_UNKNOWN, 0, 0},
        {false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Packet packet{};
        packet.RefTime = c.RefTime;
        const FlowState state = Flow(FLOW_DROP_NONE, c.CurrTime);
        EXPECT_EQ(PinDiscardPacket(nullptr, c.HasPacket ? &packet : nullptr, &state), c.Want)
            << c.RefTime << " at " << c.CurrTime;
    }
}

// The node-level cases of the packet format model, one row each.
TEST_F(FlowTest, EdgeCasesOfThePacketFormatModel) {
    const struct {
        const char* Name;
        std::function<void()> Check;
    } cases[] = {
        {"connecting without an output node clears the input's pin and format",
         [&] {
             SourceSetFormat(source, PcmFormat(8000, 1));
             ASSERT_EQ(PinConnect(source, TSRC_OUTPUT, sink, OUTP_IN), 0);
             EXPECT_EQ(PinConnect(nullptr, 0, sink, OUTP_IN), 0);
             EXPECT_EQ(PinOf(sink, OUTP_IN).Target, nullptr);
             EXPECT_EQ(SinkFormat(sink)->Type, PACKET_NONE);
             // The output side is left as it was.
             EXPECT_EQ(PinOf(source, TSRC_OUTPUT).Target, sink);
         }},
        {"connecting to the peer already named writes no pin again",
         [&] {
             ASSERT_EQ(PinConnect(source, TSRC_OUTPUT, sink, OUTP_IN), 0);
             // The count is taken after the first connection, so its own pin writes are left out
             // and just the repeated call is measured.
             const int writes = log.PinWrites;
             ASSERT_EQ(PinConnect(source, TSRC_OUTPUT, sink, OUTP_IN), 0);
             EXPECT_EQ(log.PinWrites, writes);
         }},
        {"a private tag with pcm sizes is pcm, one byte off is not, 0x2000 never",
         [] {
             // The sizes fit pcm when the byte rate is the sample rate times the block size: 44100
             // * 4 = 176400. With 176401 the tag 0x2001 stays, and 0x2000 stays even with the
             // fitting rate. The int cast gives the three tuples one type, which the braced list
             // needs to be deduced.
             for (auto [tag, byteRate, want] : {std::tuple{0x2001, 176400, int(WAVE_FORMAT_PCM)},
                                                std::tuple{0x2001, 176401, 0x2001},
                                                std::tuple{0x2000, 176400, 0x2000}}) {
                 PacketFormat f = PcmFormat(44100, 2);
                 f.Audio.FormatTag = tag;
                 f.Audio.BlockAlign = 4;
                 f.ByteRate = byteRate;
                 PacketFormatNormalize(&f);
                 EXPECT_EQ(f.Audio.FormatTag, want) << std::hex << tag << " " << byteRate;
             }
         }},
        {"a 16-bit top-down bitmap becomes 5:5:5, height 240, direction 0",
         [] {
             // No masks are given, so normalising has to supply them for 16 bits: five bits each,
             // starting at bits 10, 5 and 0. The negative height means top-down rows and comes out
             // positive.
             PacketFormat f{};
             f.Type = PACKET_VIDEO;
             f.Video.PixelFormat.BitCount = 16;
             f.Video.Width = 320;
             f.Video.Height = -240;
             PacketFormatNormalize(&f);
             EXPECT_EQ(f.Video.PixelFormat.RMask, 0x7C00u);
             EXPECT_EQ(f.Video.PixelFormat.GMask, 0x03E0u);
             EXPECT_EQ(f.Video.PixelFormat.BMask, 0x001Fu);
             EXPECT_EQ(f.Video.Height, 240);
             EXPECT_EQ(f.Video.Direction, 0u);
         }},
        {"pcm made from six channels has two with mask 0x3",
         [] {
             PacketFormat six = PcmFormat(48000, 6);
             PacketFormat pcm{};
             PacketFormatSetPcm(&pcm, &six, 16);
             EXPECT_EQ(pcm.Audio.Channels, 2);
             EXPECT_EQ(pcm.Audio.ChannelMask, 0x3u);
         }},
        {"a copied palette points into the copy's extra data",
         [] {
             PacketFormat f{};
             f.Type = PACKET_VIDEO;
             f.Video.PixelFormat.Flags = PF_PALETTE;
             // 1024 bytes are 256 palette entries of four bytes. Palette is a plain pointer into
             // Extra, so copying its value alone would leave the copy pointing into memory that
             // belongs to f and is gone once f is cleared.
             ASSERT_EQ(PacketFormatSetExtra(&f, 1024), 1);
             f.Video.PixelFormat.Palette = static_cast<const Rgba*>(f.Extra);
             PacketFormat copy{};
             PacketFormatCopy(&copy, &f);
             EXPECT_EQ(copy.Video.PixelFormat.Palette, copy.Extra);
             EXPECT_NE(copy.Extra, f.Extra);
             PacketFormatClear(&copy);
             PacketFormatClear(&f);
         }},
        {"display names: 0x0055 by its text, 0x1234 by its digits",
         [&] {
             // The key is the format tag as four hex digits, so 0x55 is looked up as "0055". For
             // 0x1234 no text was set, and the digits themselves become the name.
             TextTableSet(&texts, 1, FCC("0055"), CODEC_NAME_TEXT, u"MPEG Layer-3");
             WChar name[32];
             PacketFormat mp3 = PcmFormat(44100, 2);
             mp3.Audio.FormatTag = 0x55;
             PacketFormatDisplayName(&mp3, name, 32);
             EXPECT_EQ(std::u16string(name), u"MPEG Layer-3");
             mp3.Audio.FormatTag = 0x1234;
             PacketFormatDisplayName(&mp3, name, 32);
             EXPECT_EQ(std::u16string(name), u"1234");
         }},
        {"the pin of nothing takes everything while the clock time is unknown",
         [] {
             Packet packet{};
             packet.RefTime = 0x40000000;
             const FlowState state = Flow(FLOW_DROP_NONE, FLOW_TIME_NONE);
             EXPECT_EQ(PinDiscardPacket(nullptr, &packet, &state), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Check();
        // Some rows leave the nodes connected, and the rows share them. An ASSERT that fails
        // inside a lambda returns from that lambda alone, so this line still runs and the
        // remaining rows still get their turn.
        PinDisconnect(source, TSRC_OUTPUT, sink, OUTP_IN);
    }
}

TEST_F(FlowTest, DisconnectingAnswersTheOutputsPinRead) {
    // The null video output has no writable "Out" pin: its read fails.
    Node* video = NodeCreate(CLASS_NULV);
    // The failure to read the output's pin is what the call returns. Without an output node there
    // is no such read to fail, so the second call answers 0.
    EXPECT_EQ(PinDisconnect(video, OUTP_OUT, sink, OUTP_IN), ERR_INVALIDPARAM);
    EXPECT_EQ(PinDisconnect(nullptr, 0, sink, OUTP_IN), 0);
    NodeDelete(video);
}

// Codec classes for the content-type lookup.
const NodeMeta kCodecClasses[] = {
    NM_CLASS(FCC("TMP3")), NM_PRIORITY(1100), NM_STRING(CLASS_STRING_CONTENTTYPES, u"acodec/0x0055,acodec/0x0050"),
    NM_END_NEXT(CLASS_CODC),
    NM_CLASS(FCC("TMPB")), NM_PRIORITY(1200), NM_STRING(CLASS_STRING_CONTENTTYPES, u"ACODEC/0X0055"),
    NM_END_NEXT(CLASS_CODC),
    NM_CLASS(FCC("TXVD")), NM_PRIORITY(1300), NM_STRING(CLASS_STRING_CONTENTTYPES, u"vcodec/XVID"),
    NM_END(CLASS_CODC),
};

TEST_F(FlowTest, FormatsChooseTheirClassesByContentType) {
    node.Register(kCodecClasses);
    PacketFormat mp3 = PcmFormat(44100, 2);
    mp3.Audio.FormatTag = 0x55;
    Array found{};
    // The tag 0x55 becomes the content type "acodec/0x0055", which is looked for in the
    // comma-separated lists of the classes. TMPB spells it in capitals and still matches, and it
    // comes ahead of TMP3 because 1200 is the higher priority. TXVD lists a video type and stays
    // out.
    PacketFormatFindClasses(node.Ctx, &found, &mp3);
    ASSERT_EQ(ArrayCount<FourCC>(&found), 2u);
    EXPECT_EQ(ArrayBegin<FourCC>(&found)[0], FCC("TMPB"));
    EXPECT_EQ(ArrayBegin<FourCC>(&found)[1], FCC("TMP3"));

    // An empty format matches no class. The array still holds the earlier result, which the call
    // has to release down to a capacity of 0; that is why no ArrayFree follows.
    PacketFormat none{};
    PacketFormatFindClasses(node.Ctx, &found, &none);
    EXPECT_EQ(found.Begin, nullptr);
    EXPECT_EQ(found.End, nullptr);
    EXPECT_EQ(found.Capacity, 0u);

    Node* mp3Codec = NodeCreate(FCC("TMP3"));
    ASSERT_NE(mp3Codec, nullptr);
    EXPECT_EQ(PacketFormatMatchClass(mp3Codec, &mp3), 1);
    mp3.Audio.FormatTag = 0x5;   // "acodec/0x0005" is not "acodec/0x0050"
    EXPECT_EQ(PacketFormatMatchClass(mp3Codec, &mp3), 0);
    EXPECT_EQ(PacketFormatMatchClass(sink, &mp3), 0);   // no content types at all
    NodeDelete(mp3Codec);
}

TEST_F(FlowTest, FormatParametersAreDeepCopiesUntilTheNodeGoes) {
    // The null audio output stores its input format in the object; the sanitizer sees a leak.
    Node* out = NodeCreate(CLASS_NULA);
    PacketFormat f = PcmFormat(8000, 1);
    ASSERT_EQ(PacketFormatSetExtra(&f, 6), 1);
    memcpy(f.Extra, "extra", 6);
    ASSERT_EQ(NodeSet(out, OUTP_IN | PIN_FORMAT, &f, sizeof(f)), 0);
    // Clearing the caller's format before reading back shows that the node holds its own copy of
    // the extra bytes.
    PacketFormatClear(&f);
    PacketFormat read{};
    ASSERT_EQ(NodeGet(out, OUTP_IN | PIN_FORMAT, &read, sizeof(read)), 0);
    ASSERT_EQ(read.ExtraLength, 6);
    EXPECT_STREQ(static_cast<const char*>(read.Extra), "extra");
    // read is not cleared: its Extra is left to the node, so the pointer may not be used after
    // this line.
    NodeDelete(out);
}

TEST_F(FlowTest, DumpsAndTextsCarryThePinFormat) {
    Node* out = NodeCreate(CLASS_NULA);
    SourceSetFormat(source, PcmFormat(22050, 2));
    ASSERT_EQ(PinConnect(source, TSRC_OUTPUT, out, OUTP_IN), 0);
    Array bytes{};
    XmlWriter writer{};
    writer.Memory = &bytes;
    XmlWriteBegin(&writer, u"DUMP");
    XmlWriteParams(&writer, out, 0, 0);
    XmlWriteEnd(&writer);
    const std::string dump(reinterpret_cast<char*>(bytes.Begin), ArraySize(&bytes));
    EXPECT_NE(dump.find("In_Format=\"audio fmt=0001 rate=22050 ch=2 bits=16\""), std::string::npos)
        << dump;
    ArrayFree(&bytes);

    PacketFormat f = PcmFormat(22050, 2);
    WChar text[64];
    ASSERT_EQ(ParamToText(text, 64, &f, sizeof(f), TYPE_PACKETFORMAT), 1);
    EXPECT_EQ(std::u16string(text), u"audio fmt=0001 rate=22050 ch=2 bits=16");
    // The source lives on until TearDown, so its pin is taken off out before out is deleted.
    PinDisconnect(source, TSRC_OUTPUT, out, OUTP_IN);
    NodeDelete(out);
}

}  // namespace
