// The MPEG-4 ASP stream headers: VOL fields and VOP types and times of ffmpeg and libxvid
// streams against ffprobe, the feature reports, the encoder named in user data, written
// headers for the edge cases (aspect, matrices, times a second or more apart, sprite
// trajectories, frame boundaries of byte streams).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "runtime/errors.h"
#include "tables/mpeg4_tables.h"
#include "tests/engine/engine_test_context.h"
#include "tests/engine/idct_test_classes.h"
#include "tests/support/stub_graph_owner.h"
#include "tests/support/test_files.h"
#include "tests/video/mpeg4/mpeg4_stream_writer.h"
#include "video/mpeg4/mpeg4_headers.h"
#include "video/mpeg4/mpeg4_base.h"

namespace {

std::vector<uint8_t> ReadFixture(const std::string& name) {
    return test_support::FileBytes(test_support::FixturePath(MPEG4_FIXTURES, name));
}

// Error handler the fixture installs: data is the ErrorHandlerData pointer, so it has to be a
// vector of std::string, as the cast is unchecked. Each wide character is cut to one char, which
// is enough to search for ASCII keys such as DIVX0201.
void KeepReport(void* data, FourCC, const WChar* text) {
    std::string narrow;
    for (const WChar* p = text; *p; ++p)
        narrow += char(*p);
    static_cast<std::vector<std::string>*>(data)->push_back(narrow);
}

// Shared by ParseAll and ReadProbeFrames, so that a parsed header and a line of ffprobe's list
// compare field by field.
struct ParsedVop {
    double Time;
    char Type;
};

// Indexed directly by PictureType, so the order of the letters has to follow the values of the
// picture types; a new or moved type needs a change here too.
constexpr char PICTURE_LETTERS[] = "IPBSN";

// One decoder node serves all cases of a test. The usual order is AttachIdct where buffers or mode
// bits matter, then SetInput to start over with a new input format, then Parse or ParseAll, after
// which the tests read the decoder's fields through M().
struct DivxHeaderTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        IdctTestRegister(node.Self());
        node.Register(Mpeg4BaseClassTable);
        node.Register(DivxClassTable);
        // From here on each message the context reports lands in Reports; tests clear the list
        // just before the step whose messages they count.
        node.Ctx->ErrorHandler = KeepReport;
        node.Ctx->ErrorHandlerData = &Reports;
        Decoder = NodeCreate(CLASS_DIVX);
        ASSERT_NE(Decoder, nullptr);
    }
    void TearDown() override {
        // The decoder goes first because it was given the pointer to Idct; deleting the IDCT node
        // first would leave the decoder with a dangling pointer during its own deletion.
        NodeDelete(Decoder);
        if (Idct)
            NodeDelete(Idct);
        // Cut off before the base class tears the context down, so that nothing reported there is
        // written into Reports.
        node.Ctx->ErrorHandler = nullptr;
        EngineTest::TearDown();
    }
    Mpeg4Node* M() { return AsMpeg4(Decoder); }
    // Sets a new XVID input format and returns the answer of the node. With the default size of 0
    // x 0 the picture size comes from the VOL; a size given here stands for the container's. Tests
    // call it before each case, which clears what the last stream left, such as the encoder kind.
    int SetInput(int width = 0, int height = 0, const std::vector<uint8_t>& extra = {}) {
        PacketFormat format{};
        format.Type = PACKET_VIDEO;
        format.Video.Width = width;
        format.Video.Height = height;
        format.Video.PixelFormat.Flags = PF_FOURCC;
        format.Video.PixelFormat.FourCC = FCC("XVID");
        // The format only points at the extra data. The copy in the member keeps those bytes alive
        // after the call, when a temporary passed by the caller is gone.
        Extra = extra;
        if (!Extra.empty()) {
            format.Extra = Extra.data();
            // The length goes in negated here; ExtraDataHeader relies on the VOL being read from
            // extra data passed in this form.
            format.ExtraLength = -int32_t(Extra.size());
        }
        return NodeSet(Decoder, IDCT_CODEC_INPUT | PIN_FORMAT, &format, sizeof(format));
    }
    // Creates the test IDCT node and hands it to the decoder. The bits to refuse and the log are
    // in place before the decoder sees the node, so a refusal already works on the first mode
    // request. Idct is overwritten, so an earlier node has to be detached and deleted first.
    void AttachIdct(int refusedModeBits = 0) {
        Idct = NodeCreate(CLASS_TIDN);
        NodeLog.RefusedModeBits = refusedModeBits;
        IdctTestAttachNodeLog(Idct, &NodeLog);
        ASSERT_EQ(NodeSet(Decoder, IDCT_CODEC_IDCT, &Idct, sizeof(Idct)), 0);
    }
    // Every VOP header of a byte stream, with its whole time in seconds.
    std::vector<ParsedVop> ParseAll(const std::vector<uint8_t>& bytes) {
        std::vector<ParsedVop> vops;
        // The reader works on the caller's bytes, which have to live until the loop ends.
        // PictureTime counts units of 1 / TimeResolution: 30 at a resolution of 25 is 1.2 seconds.
        Mpeg4OpenBits(M(), bytes.data(), bytes.size());
        while (DivxReadHeader(M()))
            vops.push_back({double(M()->PictureTime) / M()->TimeResolution,
                            PICTURE_LETTERS[M()->PictureType]});
        return vops;
    }
    // Parses one written stream from its start.
    void Parse(const Mpeg4BitWriter& w) {
        // The bytes are copied into the member because the decoder's bit reader still refers to
        // them after the return. Only the first header is read, up to the first VOP or the end of
        // the stream; tests that need more VOPs open Stream themselves and call DivxReadHeader in
        // a loop.
        Stream = w.Bytes;
        Mpeg4OpenBits(M(), Stream.data(), Stream.size());
        Found = DivxReadHeader(M());
    }

    Node* Decoder = nullptr;
    // Null until AttachIdct; many header tests run without an IDCT node.
    Node* Idct = nullptr;
    // Handed to the IDCT node by address, so it has to outlive that node; as a member it does,
    // since TearDown deletes the node first.
    IdctTestNodeLog NodeLog;
    std::vector<std::string> Reports;
    std::vector<uint8_t> Extra;
    std::vector<uint8_t> Stream;
    // Result of the DivxReadHeader call in the last Parse. It can be 1 although no valid header is
    // set, so tests check HeaderValid separately.
    int Found = 0;
};

// Each line is a time in seconds, a comma and the picture type, of which the first letter is kept:
// "0.040000,P" gives {0.04, 'P'}. Lines without a comma or with nothing after it are skipped, and
// a file that can't be opened gives an empty list, which then fails the comparison of sizes. Text
// that is no number before the comma makes std::stod throw.
std::vector<ParsedVop> ReadProbeFrames(const std::string& name) {
    std::ifstream in(std::string(MPEG4_FIXTURES) + "/" + name);
    std::vector<ParsedVop> frames;
    std::string line;
    while (std::getline(in, line)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos || comma + 1 >= line.size())
            continue;
        frames.push_back({std::stod(line.substr(0, comma)), line[comma + 1]});
    }
    return frames;
}

// Runs each fixture through the header parser alone, without an IDCT node. The cases differ in the
// VOL fields in the table, while size and scan type are the same for all of them.
TEST_F(DivxHeaderTest, FixtureVolFieldsAndVopTypesAndTimesMatchFfprobe) {
    struct Case {
        const char* Name;
        int Resolution;
        int QuantType;
        int QuarterPel;
        int Sprite;
        int Encoder;
    };
    const Case cases[] = {
        {"closed", 25, 0, 0, MPEG4_SPRITE_NONE, MPEG4_ENCODER_NONE},
        {"open", 25, 0, 0, MPEG4_SPRITE_NONE, MPEG4_ENCODER_NONE},
        {"bf0", 25, 0, 0, MPEG4_SPRITE_NONE, MPEG4_ENCODER_NONE},
        {"g250", 25, 0, 0, MPEG4_SPRITE_NONE, MPEG4_ENCODER_NONE},
        {"mpeg_quant", 25, 1, 0, MPEG4_SPRITE_NONE, MPEG4_ENCODER_NONE},
        {"ps1000", 25, 0, 0, MPEG4_SPRITE_NONE, MPEG4_ENCODER_NONE},
        {"qpel", 25, 0, 1, MPEG4_SPRITE_NONE, MPEG4_ENCODER_NONE},
        {"raw", 25, 0, 0, MPEG4_SPRITE_NONE, MPEG4_ENCODER_NONE},
        {"r1", 1, 0, 0, MPEG4_SPRITE_NONE, MPEG4_ENCODER_NONE},
        {"xvid", 25, 0, 0, MPEG4_SPRITE_NONE, MPEG4_ENCODER_XVID},
        {"xvid_gmc", 25, 0, 0, MPEG4_SPRITE_GMC, MPEG4_ENCODER_XVID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The format is set without a size, so the 352 x 288 below can only come from the VOL.
        ASSERT_EQ(SetInput(), 0);
        const std::vector<uint8_t> bytes = ReadFixture(std::string(c.Name) + ".m4v");
        ASSERT_FALSE(bytes.empty());
        std::vector<ParsedVop> vops = ParseAll(bytes);
        EXPECT_EQ(M()->HeaderValid, 1);
        EXPECT_EQ(M()->Codec.Format.Width, 352);
        EXPECT_EQ(M()->Codec.Format.Height, 288);
        // Macroblocks are 16 x 16: 352 / 16 = 22 columns and 288 / 16 = 18 rows.
        EXPECT_EQ(M()->MbColumns, 22);
        EXPECT_EQ(M()->MbRows, 18);
        EXPECT_EQ(M()->TimeResolution, c.Resolution);
        EXPECT_EQ(M()->QuantType, c.QuantType);
        EXPECT_EQ(M()->QuarterPel, c.QuarterPel);
        EXPECT_EQ(M()->SpriteMode, c.Sprite);
        EXPECT_EQ(M()->EncoderKind, c.Encoder);
        EXPECT_EQ(M()->Interlaced, 0);

        // ffprobe lists the frames in display order.
        std::stable_sort(vops.begin(), vops.end(),
                         [](const ParsedVop& a, const ParsedVop& b) { return a.Time < b.Time; });
        const std::vector<ParsedVop> expected = ReadProbeFrames(std::string(c.Name) + ".frames");
        ASSERT_EQ(vops.size(), expected.size());
        for (size_t i = 0; i < vops.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "frame " << i);
            // One time is a division and the other was parsed from decimal text, so they are
            // compared with a tolerance, far below the 0.04 seconds of one picture at a resolution
            // of 25.
            EXPECT_NEAR(vops[i].Time, expected[i].Time, 1e-6);
            EXPECT_EQ(vops[i].Type, expected[i].Type);
        }
    }
}

TEST_F(DivxHeaderTest, MpegQuantisationMatricesOfTheFixtureAreTheDefaults) {
    ASSERT_EQ(SetInput(), 0);
    // The returned VOPs are not needed; the call is made for the matrices the VOL leaves in the
    // decoder.
    ParseAll(ReadFixture("mpeg_quant.m4v"));
    // Copied into vectors so that the 64 values are compared, not the addresses of the arrays.
    EXPECT_EQ(std::vector<uint8_t>(M()->IntraMatrix, M()->IntraMatrix + 64),
              std::vector<uint8_t>(Mpeg4DefaultIntraMatrix, Mpeg4DefaultIntraMatrix + 64));
    EXPECT_EQ(std::vector<uint8_t>(M()->InterMatrix, M()->InterMatrix + 64),
              std::vector<uint8_t>(Mpeg4DefaultInterMatrix, Mpeg4DefaultInterMatrix + 64));
}

// Features the decoder does not serve: one message per input format; a second VOL in the
// same format shows none.
TEST_F(DivxHeaderTest, UnsupportedFeaturesAreReportedOncePerInputFormat) {
    // RefusedModeBits are the bits the IDCT node turns down. Key is the message expected, or null
    // for none. The first two features are reported without any refusal by the node, the next two
    // because the node refuses their bit.
    struct Case {
        const char* Fixture;
        int RefusedModeBits;
        const char* Key;
    };
    // The last row refuses both bits for a stream that uses neither feature: a refusal alone must
    // not cause a message.
    const Case cases[] = {
        {"ildct.m4v", 0, "DIVX0201"},
        {"partitioned.m4v", 0, "DIVX0205"},
        {"qpel.m4v", MPEG4_MODE_QPEL, "DIVX0200"},
        {"xvid_gmc.m4v", MPEG4_MODE_GMC, "DIVX0202"},
        {"closed.m4v", MPEG4_MODE_QPEL | MPEG4_MODE_GMC, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Fixture);
        if (Idct) {
            Node* none = nullptr;
            // The decoder is given a null node before the old one is deleted, so it holds no
            // pointer to a deleted node while AttachIdct makes the next one.
            NodeSet(Decoder, IDCT_CODEC_IDCT, &none, sizeof(none));
            NodeDelete(Idct);
            Idct = nullptr;
        }
        AttachIdct(c.RefusedModeBits);
        // Cleared after the node is attached, so that only messages from the format and the stream
        // are counted.
        Reports.clear();
        ASSERT_EQ(SetInput(), 0);
        std::vector<uint8_t> bytes = ReadFixture(c.Fixture);
        ASSERT_FALSE(bytes.empty());
        // The stream's headers twice over: the second VOL must stay silent.
        const std::vector<uint8_t> once = bytes;
        // Appended from the copy because a vector must not insert a range of its own: growing it
        // would invalidate the source iterators.
        bytes.insert(bytes.end(), once.begin(), once.end());
        const std::vector<ParsedVop> vops = ParseAll(bytes);
        EXPECT_FALSE(vops.empty());
        if (!c.Key) {
            EXPECT_TRUE(Reports.empty());
            continue;
        }
        ASSERT_EQ(Reports.size(), 1u);
        EXPECT_NE(Reports[0].find(c.Key), std::string::npos) << Reports[0];
        // Decoding goes on without the feature, and the refused bit is not kept.
        EXPECT_EQ(M()->HeaderValid, 1);
        // Tells something only for the rows that refuse a bit; with RefusedModeBits 0 it holds for
        // any mode.
        EXPECT_EQ(M()->Codec.Mode & c.RefusedModeBits, 0);
        // A new input format arms the reports again.
        Reports.clear();
        ASSERT_EQ(SetInput(), 0);
        ParseAll(once);
        EXPECT_EQ(Reports.size(), 1u);
    }
}

TEST_F(DivxHeaderTest, AnOwnerThatTakesTheStreamEndsTheVolSilently) {
    node.Register(test_support::StubGraphOwnerTable);
    Node* owner = NodeCreate(test_support::CLASS_STUB_GRAPH_OWNER);
    ASSERT_NE(owner, nullptr);
    // Answer 0 means that the owner takes the stream over, an error that it declines. Both run on
    // the same decoder and owner, so the state of both is set again in each pass.
    for (int answer : {0, int(ERR_NOTSUPPORTED)}) {
        SCOPED_TRACE(answer);
        test_support::AsStubGraphOwner(owner)->Answer = answer;
        // Emptied so that the checks below can't pass on the request left from the pass before.
        test_support::AsStubGraphOwner(owner)->Request = ParamRef{};
        M()->Codec.Owner = Pin{owner, test_support::STUB_GRAPH_OWNER_REQUEST};
        Reports.clear();
        ASSERT_EQ(SetInput(), 0);
        Mpeg4BitWriter w;
        Mpeg4VolFields vol;
        // Interlace is the feature that makes the decoder turn to its owner; no IDCT node is
        // attached, so no refused mode bit can be the cause.
        vol.Interlaced = 1;
        Mpeg4WriteVol(w, vol);
        Mpeg4WriteVop(w, Mpeg4VopFields{});
        Parse(w);
        EXPECT_EQ(test_support::AsStubGraphOwner(owner)->Request.Target, Decoder);
        // The request names the input, so the owner is asked about the whole stream. For a refused
        // mode bit it names the IDCT instead, as AnIdctNodeSwitchEndsTheVol checks.
        EXPECT_EQ(test_support::AsStubGraphOwner(owner)->Request.Id, IDCT_CODEC_INPUT);
        // Taken: no message, no valid header; refused: the message, and decoding goes on.
        EXPECT_EQ(M()->HeaderValid, answer != 0);
        EXPECT_EQ(Reports.size(), answer != 0 ? 1u : 0u);
    }
    // The pin is cleared before the owner is deleted, since the decoder lives until TearDown and
    // would otherwise keep a pin to a deleted node.
    M()->Codec.Owner = Pin{};
    NodeDelete(owner);
}

// The IDCT node refuses a mode bit and the owner replaces it: the VOL parse ends at once, to
// be read again on the new node.
TEST_F(DivxHeaderTest, AnIdctNodeSwitchEndsTheVol) {
    node.Register(test_support::StubGraphOwnerTable);
    Node* owner = NodeCreate(test_support::CLASS_STUB_GRAPH_OWNER);
    ASSERT_NE(owner, nullptr);
    AttachIdct(MPEG4_MODE_QPEL);
    // An answer of 0 tells the decoder that its request for another IDCT node was met.
    test_support::AsStubGraphOwner(owner)->Answer = 0;
    M()->Codec.Owner = Pin{owner, test_support::STUB_GRAPH_OWNER_REQUEST};
    ASSERT_EQ(SetInput(), 0);
    Reports.clear();
    const std::vector<uint8_t> bytes = ReadFixture("qpel.m4v");
    Mpeg4OpenBits(M(), bytes.data(), bytes.size());
    // The call returns true although the VOL was given up. A caller therefore has to look at
    // HeaderValid, 0 below, before it uses the fields.
    EXPECT_TRUE(DivxReadHeader(M()));
    EXPECT_EQ(test_support::AsStubGraphOwner(owner)->Request.Id, IDCT_CODEC_IDCT);
    EXPECT_EQ(M()->HeaderValid, 0);
    // Nothing was reported, so the one message per format is still available when the VOL is read
    // again.
    EXPECT_EQ(M()->ReportsArmed, 1);
    EXPECT_TRUE(Reports.empty());
    M()->Codec.Owner = Pin{};
    NodeDelete(owner);
}

TEST_F(DivxHeaderTest, ContentTypes) {
    // Lower-case tags are separate values, so "xvid" and "mp4v" are listed beside their upper-case
    // forms. The format carries no size and no extra data, so the type and the FourCC have to be
    // enough for a match.
    for (const char* tag : {"DIVX", "DX50", "XVID", "MRS2", "3IV2", "MP4S", "PM4V", "BLZ0", "UMP4",
                            "M4S2", "MP4V", "FMP4", "EM4A", "SEDG", "xvid", "mp4v"}) {
        SCOPED_TRACE(tag);
        PacketFormat format{};
        format.Type = PACKET_VIDEO;
        format.Video.PixelFormat.Flags = PF_FOURCC;
        format.Video.PixelFormat.FourCC = MakeFourCC(tag[0], tag[1], tag[2], tag[3]);
        EXPECT_TRUE(PacketFormatMatchClass(Decoder, &format));
    }
    PacketFormat other{};
    other.Type = PACKET_VIDEO;
    other.Video.PixelFormat.Flags = PF_FOURCC;
    // DIV3 marks Microsoft's MPEG-4 variant, whose stream is not MPEG-4 Part 2, so this decoder
    // must not claim it.
    other.Video.PixelFormat.FourCC = FCC("DIV3");
    EXPECT_FALSE(PacketFormatMatchClass(Decoder, &other));
}

TEST_F(DivxHeaderTest, UserDataNamesTheEncoderAndItsChromaRounding) {
    // XvidBefore puts an XviD0001 text ahead of Text. Build and Rounding are what the decoder
    // should hold after the first VOP header.
    struct Case {
        const char* Text;
        int XvidBefore;
        int Kind;
        int Build;
        Mpeg4ChromaRoundFn Rounding;
    };
    // The build is read differently by form: "DivX503b1393p" gives 503 and ignores the rest,
    // "Lavc51.40.4" packs its parts into bytes, 51 << 16 | 40 << 8 | 4 = 0x332804, and a bare
    // "ffmpeg" stands for 4600. The rounding depends on the build as well: DivX 503 rounds, 501
    // and 500 are sticky and 412 truncates; XviD 0 and 1 are sticky and 69 truncates.
    const Case cases[] = {
        {"DivX503b1393p", 0, MPEG4_ENCODER_DIVX, 503, Mpeg4ChromaHalfRound},
        {"DivX501b410p", 0, MPEG4_ENCODER_DIVX, 501, Mpeg4ChromaHalfSticky},
        {"DivX500Build370", 0, MPEG4_ENCODER_DIVX, 500, Mpeg4ChromaHalfSticky},
        {"DivX412", 0, MPEG4_ENCODER_DIVX, 412, Mpeg4ChromaHalfTrunc},
        {"XviD0001", 0, MPEG4_ENCODER_XVID, 1, Mpeg4ChromaHalfSticky},
        {"XviD0000", 0, MPEG4_ENCODER_XVID, 0, Mpeg4ChromaHalfSticky},
        {"XviD0069", 0, MPEG4_ENCODER_XVID, 69, Mpeg4ChromaHalfTrunc},
        {"Lavc51.40.4", 0, MPEG4_ENCODER_FFMPEG, 0x332804, Mpeg4ChromaHalfTrunc},
        {"FFmpeg v0.4.9 / libavcodec build: 4718", 0, MPEG4_ENCODER_FFMPEG, 4718,
         Mpeg4ChromaHalfTrunc},
        {"FFmpeg0.4.6b4693", 0, MPEG4_ENCODER_FFMPEG, 4693, Mpeg4ChromaHalfTrunc},
        {"ffmpeg", 0, MPEG4_ENCODER_FFMPEG, 4600, Mpeg4ChromaHalfTrunc},
        // After an XviD text a DivX one is not looked at.
        {"DivX503b1393p", 1, MPEG4_ENCODER_XVID, 1, Mpeg4ChromaHalfSticky},
        // Texts of any other form change nothing.
        {"DivX", 0, MPEG4_ENCODER_NONE, 0, Mpeg4ChromaHalfTrunc},
        {"Lavc51.40", 0, MPEG4_ENCODER_NONE, 0, Mpeg4ChromaHalfTrunc},
        {"ffmpeg2", 0, MPEG4_ENCODER_NONE, 0, Mpeg4ChromaHalfTrunc},
    };
    // The qpel fixture's headers, with the user data edited in after the VOL.
    const std::vector<uint8_t> fixture = ReadFixture("qpel.m4v");
    // The group-of-VOP start code, which comes between the VOL headers and the first VOP in the
    // fixture. Text inserted in front of it has been read by the time DivxReadHeader returns for
    // that VOP.
    const uint8_t gov[] = {0, 0, 1, 0xB3};
    const auto at = std::search(fixture.begin(), fixture.end(), gov, gov + 4);
    ASSERT_NE(at, fixture.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        ASSERT_EQ(SetInput(), 0);
        // Built as the headers, the optional XviD text, the text under test and the rest of the
        // fixture. The XviD text has to come first, since the last case checks that it outranks a
        // DivX text behind it.
        std::vector<uint8_t> bytes(fixture.begin(), at);
        if (c.XvidBefore) {
            const std::vector<uint8_t> xvid = Mpeg4UserData("XviD0001");
            bytes.insert(bytes.end(), xvid.begin(), xvid.end());
        }
        const std::vector<uint8_t> text = Mpeg4UserData(c.Text);
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.insert(bytes.end(), at, fixture.end());
        Mpeg4OpenBits(M(), bytes.data(), bytes.size());
        ASSERT_TRUE(DivxReadHeader(M()));
        EXPECT_EQ(M()->EncoderKind, c.Kind);
        EXPECT_EQ(M()->EncoderBuild, c.Build);
        EXPECT_EQ(M()->ChromaRound, c.Rounding);
    }
}

TEST_F(DivxHeaderTest, UserDataIsCutAt255CharactersAndAtTheNextStartCode) {
    ASSERT_EQ(SetInput(), 0);
    // A DivX text after 300 characters is beyond the cut.
    std::string longText(300, 'x');
    // Starts at character 300, past the cut at 255. Were it read, the encoder would be DivX with
    // build 503.
    longText += "DivX503";
    Mpeg4BitWriter w;
    w.Append(Mpeg4UserData(longText.c_str()));
    // The second text shows that the reader finds the next start code behind the part it cut off.
    // Both texts stand before the VOL here, so the encoder kind also has to survive the parse of a
    // VOL.
    w.Append(Mpeg4UserData("XviD0001"));
    Mpeg4WriteVol(w, Mpeg4VolFields{});
    Mpeg4WriteVop(w, Mpeg4VopFields{});
    Parse(w);
    EXPECT_EQ(Found, 1);
    EXPECT_EQ(M()->EncoderKind, MPEG4_ENCODER_XVID);
    EXPECT_EQ(M()->EncoderBuild, 1);
}

TEST_F(DivxHeaderTest, ChromaHalvingsOfQuarterPelVectors) {
    // C is one vector component, the other three its expected halves. Sticky keeps an odd value's
    // low bit, (C >> 1) | (C & 1): 5 gives 2 | 1 = 3 and -3 gives -2 | 1 = -1. Trunc goes toward
    // zero: -5 gives -2. Round treats halves by the low bits of the value: 1 and 3 go down to 0
    // and 1, 5 and 7 go up to 3 and 4, with negative values mirrored.
    struct Case {
        int16_t C;
        int16_t Round, Sticky, Trunc;
    };
    const Case cases[] = {
        {0, 0, 0, 0},     {1, 0, 1, 0},     {2, 1, 1, 1},     {3, 1, 1, 1},
        {4, 2, 2, 2},     {5, 3, 3, 2},     {6, 3, 3, 3},     {7, 4, 3, 3},
        {-1, 0, -1, 0},   {-2, -1, -1, -1}, {-3, -1, -1, -1}, {-5, -3, -3, -2},
        {-7, -4, -3, -3}, {32767, 16384, 16383, 16383},       {-32768, -16384, -16384, -16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.C);
        // Y gets another value than X, so a function that mixes up the two halves shows. The
        // negation is done in int, so -32768 gives 16384, which fits int16_t.
        const IdctVector v{c.C, int16_t(-c.C / 2)};
        EXPECT_EQ(Mpeg4ChromaHalfRound(v).X, c.Round);
        EXPECT_EQ(Mpeg4ChromaHalfSticky(v).X, c.Sticky);
        EXPECT_EQ(Mpeg4ChromaHalfTrunc(v).X, c.Trunc);
        // Both halves alike.
        EXPECT_EQ(Mpeg4ChromaHalfTrunc(IdctVector{0, c.C}).Y, c.Trunc);
        EXPECT_EQ(Mpeg4ChromaHalfSticky(IdctVector{0, c.C}).Y, c.Sticky);
        EXPECT_EQ(Mpeg4ChromaHalfRound(IdctVector{0, c.C}).Y, c.Round);
    }
}

TEST_F(DivxHeaderTest, AspectRatioInfo) {
    // Aspect is 16.16 fixed point, with 0x10000 for square pixels. Info selects a fixed ratio, or
    // with 15 the written ParWidth : ParHeight.
    struct Case {
        int Info, ParWidth, ParHeight;
        int Aspect;
    };
    // Code 2 is 12 : 11, and 12 * 65536 / 11 = 71493 = 0x11745. Code 15 with 16 : 11 gives 95325 =
    // 0x1745D, the same as code 4. A height of 0 gives 0 instead of a division by zero, and codes
    // without a ratio, 0 and 6, give 0 as well.
    const Case cases[] = {
        {1, 0, 0, 0x10000}, {2, 0, 0, 0x11745}, {3, 0, 0, 0xE8BA}, {4, 0, 0, 0x1745D},
        {5, 0, 0, 0x1364D}, {15, 16, 11, (16 << 16) / 11},       {15, 40, 0, 0},
        {0, 0, 0, 0},       {6, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Info << " " << c.ParWidth << ":" << c.ParHeight);
        ASSERT_EQ(SetInput(), 0);
        Mpeg4BitWriter w;
        Mpeg4VolFields vol;
        vol.AspectInfo = c.Info;
        vol.ParWidth = c.ParWidth;
        vol.ParHeight = c.ParHeight;
        Mpeg4WriteVol(w, vol);
        Mpeg4WriteVop(w, Mpeg4VopFields{});
        Parse(w);
        EXPECT_EQ(Found, 1);
        EXPECT_EQ(M()->Codec.Format.Aspect, c.Aspect);
        // The ratio is stored in the input format too, not just in the output format. SetInput
        // leaves that field 0, and only then does the VOL's ratio count; AContainerAspectIsKept
        // has the other case.
        EXPECT_EQ(M()->Codec.InFormat.Video.Aspect, c.Aspect);
    }
}

TEST_F(DivxHeaderTest, AContainerAspectIsKept) {
    PacketFormat format{};
    format.Type = PACKET_VIDEO;
    format.Video.Aspect = 0x12000;
    format.Video.PixelFormat.Flags = PF_FOURCC;
    format.Video.PixelFormat.FourCC = FCC("XVID");
    ASSERT_EQ(NodeSet(Decoder, IDCT_CODEC_INPUT | PIN_FORMAT, &format, sizeof(format)), 0);
    Mpeg4BitWriter w;
    Mpeg4VolFields vol;
    // Code 2 would give 0x11745, so a result of 0x12000 (1.125) can only be the container's value.
    vol.AspectInfo = 2;
    Mpeg4WriteVol(w, vol);
    Parse(w);
    EXPECT_EQ(M()->Codec.Format.Aspect, 0x12000);
}

// A coded matrix fills the raster positions in zigzag order, the last value repeated; a list
// that starts with 0 has no value to repeat and keeps the default.
TEST_F(DivxHeaderTest, LoadedMatrices) {
    // Lists hold the values in the order they are sent, a 0 ending the list; an empty list stands
    // for a matrix that is not sent.
    struct Case {
        const char* Name;
        std::vector<int> Intra;
        std::vector<int> Inter;
    };
    // All 64 values 1 to 64 differ and none is 0, so a wrong scan order shows at once and the list
    // has to end by its length alone.
    std::vector<int> full(64);
    for (int i = 0; i < 64; ++i)
        full[size_t(i)] = i + 1;
    const Case cases[] = {
        {"full lists", full, full},
        {"short lists", {8, 20, 30, 0}, {16, 0}},
        {"lists starting with 0", {0}, {0}},
        {"intra only", {9, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(SetInput(), 0);
        Mpeg4BitWriter w;
        Mpeg4VolFields vol;
        vol.QuantType = 1;
        vol.IntraMatrix = c.Intra;
        vol.InterMatrix = c.Inter;
        Mpeg4WriteVol(w, vol);
        Mpeg4WriteVop(w, Mpeg4VopFields{});
        Parse(w);
        ASSERT_EQ(Found, 1);
        EXPECT_EQ(M()->QuantType, 1);
        // Pairs each default with the list sent, in the same order as got below, so that one loop
        // checks both matrices.
        const std::pair<const uint8_t*, const std::vector<int>*> matrices[] = {
            {Mpeg4DefaultIntraMatrix, &c.Intra}, {Mpeg4DefaultInterMatrix, &c.Inter}};
        const uint8_t* got[] = {M()->IntraMatrix, M()->InterMatrix};
        for (int k = 0; k < 2; ++k) {
            const std::vector<int>& sent = *matrices[k].second;
            std::vector<int> expected(64);
            // A list that is not sent and one that begins with 0 have the same result, the default
            // matrix.
            if (sent.empty() || sent[0] == 0) {
                expected.assign(matrices[k].first, matrices[k].first + 64);
            } else {
                int last = 0;
                for (int i = 0; i < 64; ++i) {
                    // Takes over values until the first 0 and then holds the last one. For {8, 20,
                    // 30, 0} scan positions 0, 1 and 2 get 8, 20 and 30, and the other 61
                    // positions repeat 30.
                    if (size_t(i) < sent.size() && sent[size_t(i)] != 0 &&
                        (i == 0 || sent[size_t(i - 1)] != 0))
                        last = sent[size_t(i)];
                    expected[Mpeg4ScanZigzag[i]] = last;
                }
            }
            EXPECT_EQ(std::vector<int>(got[k], got[k] + 64), expected) << "matrix " << k;
        }
    }
}

// A not-coded VOP (the placeholder after a packed P and B pair) decodes no picture: the B
// pictures after it keep the two decoded references, and its whole seconds still count.
TEST_F(DivxHeaderTest, NotCodedVopsLeaveTheReferenceDistancesAlone) {
    // Seconds is the number of whole seconds the header counts forward, Increment the units of
    // 1/25 second within the second. Trd is the distance between the two references, TrdMinusTrb
    // the distance from a B picture to the later one. TrdMinusTrb is compared for B pictures only.
    struct Vop {
        int Type, Seconds, Increment, Coded;
        int Trd, TrdMinusTrb;
    };
    struct Case {
        const char* Name;
        std::vector<Vop> Vops;
    };
    // Resolution 25 (5 time bits).
    const Case cases[] = {
        {"packed pair", {{0, 0, 0, 1, 0, 0}, {1, 0, 3, 1, 3, 0}, {2, 0, 1, 1, 3, 2},
                         {1, 0, 3, 0, 3, 2}, {2, 0, 2, 1, 3, 1}, {1, 0, 6, 1, 3, 1}}},
        {"placeholder a second later", {{0, 0, 0, 1, 0, 0}, {1, 1, 0, 0, 0, 0},
                                        {1, 0, 5, 1, 30, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(SetInput(), 0);
        Mpeg4BitWriter w;
        Mpeg4WriteVol(w, Mpeg4VolFields{});
        for (const Vop& v : c.Vops) {
            Mpeg4VopFields f;
            f.Type = v.Type;
            f.Seconds = v.Seconds;
            f.Increment = v.Increment;
            f.Coded = v.Coded;
            Mpeg4WriteVop(w, f);
        }
        Stream = w.Bytes;
        Mpeg4OpenBits(M(), Stream.data(), Stream.size());
        for (size_t i = 0; i < c.Vops.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "VOP " << i);
            ASSERT_TRUE(DivxReadHeader(M()));
            EXPECT_EQ(M()->PictureType, c.Vops[i].Coded ? c.Vops[i].Type : MPEG4_PICTURE_NOT_CODED);
            EXPECT_EQ(M()->Trd, c.Vops[i].Trd);
            if (c.Vops[i].Type == MPEG4_PICTURE_B) {
                EXPECT_EQ(M()->TrdMinusTrb, c.Vops[i].TrdMinusTrb);
            }
        }
    }
}

// Distances count whole seconds: a B picture from its earlier reference's second, the others
// from the later reference's.
TEST_F(DivxHeaderTest, VopTimesAndDistancesCountModuloTimeBase) {
    // Time is the expected PictureTime in units of 1/25 second; Seconds and Increment are what the
    // header carries.
    struct Vop {
        int Type, Seconds, Increment;
        int64_t Time;
        int Trd, TrdMinusTrb;
    };
    struct Case {
        const char* Name;
        std::vector<Vop> Vops;
    };
    // Resolution 25 (5 time bits).
    const Case cases[] = {
        {"within a second", {{0, 0, 0, 0, 0, 0}, {1, 0, 3, 3, 3, 0}, {2, 0, 1, 1, 3, 2},
                             {2, 0, 2, 2, 3, 1}, {1, 0, 6, 6, 3, 1}}},
        {"references a second apart", {{0, 0, 0, 0, 0, 0}, {1, 1, 0, 25, 25, 0},
                                       {2, 0, 10, 10, 25, 15}, {1, 1, 0, 50, 25, 15},
                                       {2, 0, 10, 35, 25, 15}, {1, 2, 0, 100, 50, 15},
                                       {2, 0, 24, 74, 50, 26}, {2, 1, 24, 99, 50, 1}}},
        {"references seconds apart", {{0, 0, 20, 20, 20, 0}, {1, 3, 5, 80, 60, 0},
                                      {2, 1, 0, 25, 60, 55}, {2, 2, 24, 74, 60, 6}}},
        {"B at the later reference's time", {{0, 0, 0, 0, 0, 0}, {1, 0, 4, 4, 4, 0},
                                             {2, 0, 4, 4, 4, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(SetInput(), 0);
        Mpeg4BitWriter w;
        Mpeg4WriteVol(w, Mpeg4VolFields{});
        for (const Vop& v : c.Vops) {
            Mpeg4VopFields f;
            f.Type = v.Type;
            f.Seconds = v.Seconds;
            f.Increment = v.Increment;
            Mpeg4WriteVop(w, f);
        }
        Stream = w.Bytes;
        Mpeg4OpenBits(M(), Stream.data(), Stream.size());
        for (size_t i = 0; i < c.Vops.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "VOP " << i);
            ASSERT_TRUE(DivxReadHeader(M()));
            EXPECT_EQ(M()->PictureType, c.Vops[i].Type);
            EXPECT_EQ(M()->PictureTime, c.Vops[i].Time);
            EXPECT_EQ(M()->Trd, c.Vops[i].Trd);
            if (c.Vops[i].Type == MPEG4_PICTURE_B) {
                EXPECT_EQ(M()->TrdMinusTrb, c.Vops[i].TrdMinusTrb);
            }
        }
    }
}

TEST_F(DivxHeaderTest, VopFields) {
    ASSERT_EQ(SetInput(), 0);
    Mpeg4BitWriter w;
    Mpeg4VolFields vol;
    vol.QuantPrecision = 6;
    // 30000 units a second need 15 time bits, since 14 bits reach only 16384. The VOPs below are
    // written with TimeBits 15 and QuantPrecision 6 to match; otherwise each field behind the time
    // would be read from the wrong bits.
    vol.Resolution = 30000;
    Mpeg4WriteVol(w, vol);
    struct Case {
        int Type, Coded, Rounding, DcCode, Quantiser, Forward, Backward;
        int ExpectedType, ExpectedRounding, Threshold;
    };
    // Quantisers 33 and 63 don't fit into 5 bits, so they prove the precision of 6. DcCode is the
    // coded threshold and Threshold its decoded value: 0 gives 32, 1 gives 13, 6 gives 23 and 7
    // gives 1.
    const Case cases[] = {
        {0, 1, 0, 0, 33, 0, 0, MPEG4_PICTURE_I, 0, 32},
        {1, 1, 1, 1, 2, 3, 0, MPEG4_PICTURE_P, 1, 13},
        {2, 1, 0, 6, 63, 2, 5, MPEG4_PICTURE_B, 0, 23},
        {1, 0, 1, 7, 1, 1, 0, MPEG4_PICTURE_NOT_CODED, 0, 23},
        {1, 1, 0, 7, 1, 7, 0, MPEG4_PICTURE_P, 0, 1},
    };
    for (const Case& c : cases) {
        Mpeg4VopFields f;
        f.Type = c.Type;
        f.Coded = c.Coded;
        f.Rounding = c.Rounding;
        f.DcThreshold = c.DcCode;
        f.Quantiser = c.Quantiser;
        f.QuantPrecision = 6;
        f.TimeBits = 15;
        f.FcodeForward = c.Forward;
        f.FcodeBackward = c.Backward;
        Mpeg4WriteVop(w, f);
    }
    Stream = w.Bytes;
    Mpeg4OpenBits(M(), Stream.data(), Stream.size());
    // Opening the stream reads no header yet, so the precision is still the default 5; it turns to
    // 6 with the VOL, in the first DivxReadHeader.
    EXPECT_EQ(M()->QuantPrecision, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.Type << " coded " << c.Coded);
        ASSERT_TRUE(DivxReadHeader(M()));
        EXPECT_EQ(M()->QuantPrecision, 6);
        EXPECT_EQ(M()->TimeBits, 15);
        EXPECT_EQ(M()->PictureType, c.ExpectedType);
        // A VOP that is not coded ends after its coded bit, so the fields behind it hold nothing
        // of this VOP. The header that follows still has to be found.
        if (!c.Coded)
            continue;
        EXPECT_EQ(M()->Rounding, c.ExpectedRounding);
        EXPECT_EQ(M()->IntraDcThreshold, c.Threshold);
        EXPECT_EQ(M()->Quantiser, c.Quantiser);
        if (c.Type != 0) {
            EXPECT_EQ(M()->FcodeForward, c.Forward);
        }
        if (c.Type == 2) {
            EXPECT_EQ(M()->FcodeBackward, c.Backward);
        }
    }
    // The five VOPs are used up, and the end of the data makes the reader return false, which is
    // also what ends the loop in ParseAll.
    EXPECT_FALSE(DivxReadHeader(M()));
}

// Global-motion parameters from the sprite trajectory, for a 176 x 144 picture (s = 256,
// t = 256).
TEST_F(DivxHeaderTest, SpriteTrajectoryGivesTheGlobalMotionRecord) {
    // Trajectory holds an x and y pair for each warping point; Expected is the full record the
    // decoder should derive from it.
    struct Case {
        const char* Name;
        int Points, AccuracyCode;
        std::vector<int> Trajectory;
        Mpeg4Gmc Expected;
    };
    // Two points, du1 = 3, dv1 = -2: a = (8 x 256 x 3 + 88) / 176 + 4096 = 4131,
    // c = (-4096 - 88) / 176 = -23; shifted left by 12 - 8 = 4.
    const int a2 = 4131 << 4;
    // -368, the same factor of 16 as in a2. Without warp a would be 4096 << 4 = 0x10000, which is
    // 1.0 in the record.
    const int c2 = -23 * 16;
    // Three points add du2 = 1, dv2 = 5: b = (2048 + 72) / 144 = 14, d = (10240 + 72) / 144
    // + 4096 = 4167.
    const int b3 = 14 << 4;
    const int d3 = 4167 << 4;
    const int v1 = 1 << 13;  // accuracy code 1
    // One point halves the chroma offset with the odd bit kept: 5 gives 3 << 15 = 6 << 14. Two
    // points give ChromaX (368 + 32768 + 131072 + 66096 - 65536) >> 2 = 41192. When the second
    // point adds no motion the matrix is the identity and the record falls back to Points 1; its
    // chroma is then an exact half, 7 * 0x4000. The last row needs the long trajectory codes.
    const Case cases[] = {
        {"one point", 1, 0, {5, -3}, {1, 1, 5 << 15, -3 << 15, 6 << 14, -2 << 14,
                                       0x10000, 0, 0, 0x10000}},
        {"one point even", 1, 3, {-4, 2}, {1, 4, -4 << 15, 2 << 15, -4 << 14, 2 << 14,
                                            0x10000, 0, 0, 0x10000}},
        {"no point", 0, 0, {}, {1, 1, 0, 0, 0, 0, 0x10000, 0, 0, 0x10000}},
        {"two points", 2, 1, {2, 1, 3, -2},
         {2, 2, 2 * 0x8000 + v1, 1 * 0x8000 + v1,
          (-c2 + 4 * v1 + 2 * 0x10000 + a2 - 0x10000) >> 2,
          (a2 + 1 * 0x10000 + 4 * v1 + c2 - 0x10000) >> 2, a2, -c2, c2, a2}},
        {"three points", 3, 1, {2, 1, 3, -2, 1, 5},
         {3, 2, 2 * 0x8000 + v1, 1 * 0x8000 + v1,
          (b3 + 4 * v1 + 2 * 0x10000 + a2 - 0x10000) >> 2,
          (d3 + 1 * 0x10000 + 4 * v1 + c2 - 0x10000) >> 2, a2, b3, c2, d3}},
        {"two points, identity matrix", 2, 1, {-6, 7, 0, 0},
         {1, 2, -6 * 0x8000, 7 * 0x8000, -6 * 0x4000, 7 * 0x4000, 0x10000, 0, 0, 0x10000}},
        {"long codes", 1, 2, {1000, -16000}, {1, 3, 1000 << 15, -16000 * (1 << 15),
                                               1000 << 14, -16000 * (1 << 14), 0x10000, 0, 0,
                                               0x10000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(SetInput(), 0);
        Mpeg4BitWriter w;
        Mpeg4VolFields vol;
        // The sprite field is wide enough to name global motion only from Verid 2 on.
        vol.Verid = 2;
        vol.Sprite = MPEG4_SPRITE_GMC;
        vol.WarpingPoints = c.Points;
        vol.WarpingAccuracy = c.AccuracyCode;
        Mpeg4WriteVol(w, vol);
        Mpeg4VopFields f;
        f.Type = MPEG4_PICTURE_S;
        f.Trajectory = c.Trajectory;
        // A value that is easy to recognise: if the trajectory took one bit too many or too few,
        // the quantiser behind it would come out wrong.
        f.Quantiser = 9;
        Mpeg4WriteVop(w, f);
        Parse(w);
        ASSERT_EQ(Found, 1);
        EXPECT_EQ(M()->PictureType, MPEG4_PICTURE_S);
        // The fields after the trajectory are read in step.
        EXPECT_EQ(M()->Quantiser, 9);
        const Mpeg4Gmc& g = M()->Gmc;
        const Mpeg4Gmc& e = c.Expected;
        // Compared field by field so that a failure names the value that is off.
        EXPECT_EQ(g.Points, e.Points);
        EXPECT_EQ(g.Accuracy, e.Accuracy);
        EXPECT_EQ(g.LumaX, e.LumaX);
        EXPECT_EQ(g.LumaY, e.LumaY);
        EXPECT_EQ(g.ChromaX, e.ChromaX);
        EXPECT_EQ(g.ChromaY, e.ChromaY);
        EXPECT_EQ(g.A, e.A);
        EXPECT_EQ(g.B, e.B);
        EXPECT_EQ(g.C, e.C);
        EXPECT_EQ(g.D, e.D);
    }
}

TEST_F(DivxHeaderTest, LowDelayZeroAsksForABidirectionalBuffer) {
    AttachIdct();
    // Both values run on the same decoder, so the second pass also shows that the number of
    // buffers follows a new VOL.
    for (int lowDelay : {1, 0}) {
        SCOPED_TRACE(lowDelay);
        ASSERT_EQ(SetInput(), 0);
        Mpeg4BitWriter w;
        Mpeg4VolFields vol;
        vol.LowDelay = lowDelay;
        Mpeg4WriteVol(w, vol);
        Parse(w);
        // Without low delay the stream can have B pictures, which need two references beside the
        // picture being decoded, so three buffers instead of two.
        EXPECT_EQ(M()->Codec.BufCount, lowDelay ? 2 : 3);
        EXPECT_EQ(M()->VectorMask, lowDelay ? 63 : -1);
    }
}

// The size limit: one message per input format, -5 and no picture set up.
TEST_F(DivxHeaderTest, PicturesBeyond1008AreRefusedWithOneMessage) {
    AttachIdct();
    struct Case {
        int Width, Height;
        bool Refused;
    };
    // 1008 = 63 * 16 is the largest side allowed. Each dimension is exceeded on its own, so a
    // check that looks at only one of them fails.
    for (const Case& c : {Case{1008, 1008, false}, Case{1009, 16, true}, Case{16, 1009, true}}) {
        SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height);
        Reports.clear();
        ASSERT_EQ(SetInput(), 0);
        Mpeg4BitWriter w;
        Mpeg4VolFields vol;
        vol.Width = c.Width;
        vol.Height = c.Height;
        Mpeg4WriteVol(w, vol);
        // The VOL is written twice because the second one must not bring up a second message.
        Mpeg4WriteVol(w, vol);
        Mpeg4WriteVop(w, Mpeg4VopFields{});
        Parse(w);
        EXPECT_EQ(Found, 1);
        if (!c.Refused) {
            EXPECT_TRUE(Reports.empty());
            // 1008 x 1008 is 63 x 63 macroblocks, but the limit is 63 * 64 = 4032: one direction
            // counts 64.
            EXPECT_EQ(M()->MbLimit, 63 * 64);
            EXPECT_EQ(M()->Codec.BufCount, 2);
            continue;
        }
        ASSERT_EQ(Reports.size(), 1u);
        EXPECT_NE(Reports[0].find("VOUT0100"), std::string::npos) << Reports[0];
        EXPECT_EQ(M()->Codec.BufCount, 0);
        EXPECT_EQ(M()->MbLimit, 0);
        // The container's size is checked the same way, at the format.
        Reports.clear();
        // No stream is read in this step: setting the format alone has to fail and report.
        EXPECT_EQ(SetInput(c.Width, c.Height), ERR_NOTSUPPORTED);
        EXPECT_EQ(Reports.size(), 1u);
    }
}

// Extra data: its VOL is parsed with the format; the container's size is kept.
TEST_F(DivxHeaderTest, ExtraDataHeader) {
    AttachIdct();
    Mpeg4BitWriter w;
    Mpeg4VolFields vol;
    vol.Width = 320;
    vol.Height = 240;
    vol.Resolution = 30000;
    Mpeg4WriteVol(w, vol);
    // The two sizes differ, so the checks show which one won. Nothing is parsed from a stream
    // here; all the fields come from the format call.
    ASSERT_EQ(SetInput(352, 288, w.Bytes), 0);
    EXPECT_EQ(M()->HeaderValid, 1);
    EXPECT_EQ(M()->HeaderExpected, 0);
    EXPECT_EQ(M()->TimeResolution, 30000);
    EXPECT_EQ(M()->Codec.Format.Width, 352);
    // 0 in the case where the container gave a size and that size was kept.
    EXPECT_EQ(M()->SizeFromContainer, 0);
    // Without a container size the VOL's is taken.
    ASSERT_EQ(SetInput(0, 0, w.Bytes), 0);
    EXPECT_EQ(M()->Codec.Format.Width, 320);
    EXPECT_EQ(M()->Codec.Format.Height, 240);
    // Extra data without a VOL: a header is expected in the stream.
    ASSERT_EQ(SetInput(352, 288, Mpeg4UserData("XviD0001")), 0);
    EXPECT_EQ(M()->HeaderValid, 0);
    EXPECT_EQ(M()->HeaderExpected, 1);
    // The user data in front of the absent VOL was still read.
    EXPECT_EQ(M()->EncoderKind, MPEG4_ENCODER_XVID);
}

// Byte streams: a frame runs from its first start code to the VOL or VOP code after a VOP.
TEST_F(DivxHeaderTest, FindFrameSplitsByteStreamsAtVolAndVopStartCodes) {
    ASSERT_EQ(SetInput(), 0);
    Mpeg4BitWriter w;
    w.Append(Mpeg4UserData("XviD0001"));
    Mpeg4WriteVol(w, Mpeg4VolFields{});
    // Offsets are taken before each unit is written, so each is the position of the unit's first
    // start code, which is where the frame before it has to end.
    const size_t firstVop = w.Bytes.size();
    Mpeg4WriteVop(w, Mpeg4VopFields{});
    const size_t secondVop = w.Bytes.size();
    Mpeg4WriteVop(w, Mpeg4VopFields{});
    const size_t vol = w.Bytes.size();
    Mpeg4WriteVol(w, Mpeg4VolFields{});
    Mpeg4WriteVop(w, Mpeg4VopFields{});
    ASSERT_GT(firstVop, 0u);

    IdctCodecNode* c = &M()->Codec;
    // Fed one byte at a time: the frames end just before the second VOP and the second VOL.
    std::vector<size_t> ends;
    // Starts from an empty buffer, so that offsets in Assembly equal offsets in w.Bytes.
    ByteBufferFree(&c->Assembly);
    size_t read = 0;
    for (uint8_t byte : w.Bytes) {
        ASSERT_TRUE(ByteBufferWrite(&c->Assembly, &byte, 1, 64));
        // The position is kept as an offset and Read is set from Begin after each write, because a
        // write can move the buffer and leave an old pointer dangling.
        c->Assembly.Read = c->Assembly.Begin + read;
        while (DivxFindFrame(c)) {
            // FrameEnd is an offset from Begin, not from Read, so it serves directly as the next
            // start. It lies before the start code that ended the frame, although that code was
            // already read.
            ends.push_back(c->FrameEnd);
            read = c->FrameEnd;
            c->Assembly.Read = c->Assembly.Begin + read;
        }
    }
    // Three VOPs but two ends: the first VOP belongs to the frame its user data and VOL opened,
    // and the last frame has no start code behind it to end it.
    EXPECT_EQ(ends, (std::vector<size_t>{secondVop, vol}));
    ByteBufferFree(&c->Assembly);
}

// The frame ends of bytes fed in blocks of `block` bytes, the finder called after each block.
std::vector<size_t> FindFrameEnds(IdctCodecNode* c, const std::vector<uint8_t>& bytes, size_t block) {
    // block has to be above 0, or the loop would never advance. The last block may be shorter.
    std::vector<size_t> ends;
    ByteBufferFree(&c->Assembly);
    c->FrameEnd = 0;
    // The finder keeps its scan state between calls, so a new run has to reset it. The register
    // starts as all ones because zero bytes in it could pass for the beginning of a start code.
    AsMpeg4(c)->Pictures.FindState = 0;
    AsMpeg4(c)->Pictures.FindRegister = ~0u;
    size_t read = 0;
    for (size_t at = 0; at < bytes.size(); at += block) {
        const size_t n = std::min(block, bytes.size() - at);
        // EXPECT rather than ASSERT, since a failed ASSERT returns without a value and so can't be
        // used in a function that returns one.
        EXPECT_TRUE(ByteBufferWrite(&c->Assembly, bytes.data() + at, n, 64));
        c->Assembly.Read = c->Assembly.Begin + read;
        // A loop, because one large block can complete several frames.
        while (DivxFindFrame(c)) {
            ends.push_back(c->FrameEnd);
            read = c->FrameEnd;
            c->Assembly.Read = c->Assembly.Begin + read;
        }
    }
    ByteBufferFree(&c->Assembly);
    return ends;
}

// Start codes among near misses (01 bytes, 00 00 01 with other codes, runs of zeros before
// 01), cut at every place by the block sizes: the same frames as by a plain walk over the
// bytes, which splits before each VOL or VOP code that follows a VOP code (the code that
// splits starts the next frame).
TEST_F(DivxHeaderTest, FindFrameGivesTheSameFramesForEveryBlockSize) {
    ASSERT_EQ(SetInput(), 0);
    Mpeg4BitWriter w;
    Mpeg4WriteVol(w, Mpeg4VolFields{});
    const std::vector<uint8_t> vop = {0x00, 0x00, 0x01, 0xB6};
    const std::vector<uint8_t> vol = {0x00, 0x00, 0x01, 0x20};
    // Each piece sets a trap: the end of a code without its zeros, a longer run of zeros before
    // 01, other codes such as B2 and B5, and zeros at the end of a piece that run into the next
    // code. 00 00 01 2F is a real VOL code, the last in the range, and does split.
    const std::vector<std::vector<uint8_t>> pieces = {
        vop, {0x01, 0x01, 0x00, 0x01, 0xB6, 0x00, 0x01, 0x00, 0x00, 0x02, 0x01},
        vop, {0x00, 0x00, 0x00, 0x00, 0x01, 0xB2, 0x01, 0x00},
        {0x00, 0x00, 0x00}, vop, {0x55, 0x00, 0x00, 0x01, 0xB5, 0xFF},
        vol, {0x01}, vop, {0x00, 0x00, 0x01, 0x2F, 0x00}, vop, vop, {0x01, 0x00, 0x00},
        vop, {0x12, 0x34, 0x00, 0x00, 0x01},
    };
    for (const auto& piece : pieces)
        w.Append(piece);
    // Filler that holds no start code: every second byte is 1 or 0x80, so two zeros never meet.
    // The 00 00 01 that ends the last piece is followed by 11, which makes code 0x10B and no
    // split.
    for (int i = 0; i < 300; ++i)
        w.Append({uint8_t(i * 37 + 11), uint8_t(i % 5 == 0 ? 1 : 0x80)});
    w.Append(vop);
    w.Append({0x40, 0x00});

    std::vector<size_t> want;
    bool afterVop = false;
    for (size_t p = 0; p + 4 <= w.Bytes.size(); ++p) {
        // Four bytes as one big-endian number, so the prefix 00 00 01 and the code are compared at
        // once: 0x1B6 is a VOP, 0x120 to 0x12F a VOL.
        const uint32_t code = uint32_t(w.Bytes[p]) << 24 | uint32_t(w.Bytes[p + 1]) << 16 |
                              uint32_t(w.Bytes[p + 2]) << 8 | w.Bytes[p + 3];
        const bool isVol = code >= 0x120 && code <= 0x12F;
        if (!isVol && code != 0x1B6)
            continue;
        if (afterVop && p > 0)
            want.push_back(p);
        // After a VOL the flag is off, so the VOP that follows stays in the VOL's frame instead of
        // starting its own.
        afterVop = !isVol;
    }
    // Checks the walk itself, so that the comparison below can't pass with two empty lists.
    ASSERT_EQ(want.size(), 7u);
    // Blocks of 1 to 3 bytes are shorter than a start code, so each code is spread over several
    // calls. The last size feeds the whole stream at once, and all seven ends have to come out of
    // one block.
    for (size_t block : {size_t(1), size_t(2), size_t(3), size_t(4), size_t(5), size_t(7), size_t(64),
                         w.Bytes.size()}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(FindFrameEnds(&M()->Codec, w.Bytes, block), want);
    }
}

}  // namespace
