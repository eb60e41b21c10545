// The video decoders' words to the user in the program's own context, with its language texts:
// an H.263 stream of an unsupported kind and an MPEG-2 stream are each told once per input
// format, in the texts the user reads, unless the graph owner hands the stream to another
// decoder first; a decoder handed over says nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/idct_codec.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "runtime/errors.h"
#include "tests/app/app_context_fixture.h"
#include "video/mpeg4/h263.h"
#include "video/mpeg1.h"
#include "video/idct/sidc.h"

namespace {

constexpr FourCC CLASS_VMOW = FCC("VMOW");
constexpr int VMOW_RECONNECT = 0x200;
constexpr char16_t kH263Text[] = u"This type of H.263 video is not supported!";
constexpr char16_t kMpeg2Text[] = u"MPEG-2 video is not supported!";

// A graph owner that answers the decoder's hand-over request as told and counts the requests.
// A request for the IDCT node's output (the codec asks for one when it learns the picture size
// with nothing connected there) is taken and counted apart.
struct VideoMessageOwner {
    Node Base;
    ParamRef Request;
    int Requests;
    int OutputRequests;
    int Answer;
};

int VideoMessageOwnerReconnect(Node* node, int, const void* value, size_t size) {
    auto* owner = reinterpret_cast<VideoMessageOwner*>(node);
    ParamRef request{};
    ParamCopyIn(&request, value, size);
    if (request.Id == int(IDCT_OUTPUT)) {
        ++owner->OutputRequests;
        return 0;
    }
    owner->Request = request;
    ++owner->Requests;
    return owner->Answer;
}

const NodeMeta VideoMessageOwnerTable[] = {
    NM_CLASS(CLASS_VMOW),
    NM_SIZE(sizeof(VideoMessageOwner)),
    NM_PARAM(VMOW_RECONNECT, TYPE_PARAMREF),
    NM_SET(VMOW_RECONNECT, VideoMessageOwnerReconnect),
    NM_END(CLASS_NODE),
};

// Bits written first bit first.
struct MessageBits {
    std::vector<uint8_t> Bytes;
    int Used = 0;
    MessageBits& Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (Used % 8 == 0)
                Bytes.push_back(0);
            if ((value >> i) & 1)
                Bytes.back() |= uint8_t(0x80 >> (Used % 8));
            ++Used;
        }
        return *this;
    }
};

// A baseline QCIF picture whose PTYPE sets the option bits (unrestricted vectors 8, arithmetic
// coding 4, advanced prediction 2, PB frames 1), followed by bits that code no macroblock.
std::vector<uint8_t> H263Picture(int type, uint32_t options) {
    MessageBits w;
    w.Put(0, 8).Put(0x20, 22).Put(0, 8).Put(2, 2).Put(0, 3).Put(2, 3);
    w.Put(uint32_t(type), 1).Put(options, 4).Put(8, 5).Put(0, 1).Put(0, 1);
    w.Put(0xFFFF, 16).Put(0xFFFF, 16);
    return w.Bytes;
}

// An MPEG-2 stream's start: a QCIF sequence header and the sequence extension after it.
std::vector<uint8_t> Mpeg2Start() {
    MessageBits w;
    w.Put(0x1B3, 32).Put(176, 12).Put(144, 12).Put(1, 4).Put(3, 4);
    w.Put(1000, 18).Put(1, 1).Put(20, 10).Put(0, 1).Put(0, 1).Put(0, 1);
    w.Put(0x1B5, 32).Put(0x148A0001, 32).Put(0, 16);
    return w.Bytes;
}

struct MessageCase {
    const char* What;
    FourCC Decoder;
    FourCC Input;
    std::vector<uint8_t> Packet;
    const char16_t* Text;
};

class VideoMessages : public AppContextTest {
protected:
    void SetUp() override {
        AppContextTest::SetUp();
        ClassRegisterTable(ContextNode(Ctx), VideoMessageOwnerTable);
        Ctx->ErrorHandler = Keep;
        Ctx->ErrorHandlerData = this;
    }
    void TearDown() override {
        Ctx->ErrorHandler = nullptr;
        Ctx->ErrorHandlerData = nullptr;
        for (auto at = Nodes.rbegin(); at != Nodes.rend(); ++at)
            NodeDelete(*at);
        AppContextTest::TearDown();
    }
    static void Keep(void* data, FourCC, const WChar* text) {
        static_cast<VideoMessages*>(data)->Texts.emplace_back(text);
    }
    Node* Make(FourCC id) {
        Node* made = NodeCreate(id);
        EXPECT_NE(made, nullptr) << std::hex << id;
        if (made)
            Nodes.push_back(made);
        return made;
    }
    // The decoder with a software IDCT node, its owner (when one is given) and a QCIF input of
    // whole packets.
    Node* Decoder(const MessageCase& c, Node* owner) {
        Node* decoder = Make(c.Decoder);
        Node* idct = Make(CLASS_SIDC);
        if (!decoder || !idct)
            return nullptr;
        EXPECT_EQ(NodeSet(decoder, IDCT_CODEC_IDCT, &idct, sizeof(idct)), 0);
        if (owner) {
            const ParamRef ref{owner, VMOW_RECONNECT};
            EXPECT_EQ(NodeSet(decoder, IDCT_CODEC_OWNER, &ref, sizeof(ref)), 0);
        }
        SetInput(decoder, c.Input);
        return decoder;
    }
    void SetInput(Node* decoder, FourCC input) {
        PacketFormat format{};
        format.Type = PACKET_VIDEO;
        format.Video.Width = 176;
        format.Video.Height = 144;
        format.Video.PixelFormat.Flags = PF_FOURCC;
        format.Video.PixelFormat.FourCC = input;
        format.PacketRate = Fraction{25, 1};
        EXPECT_EQ(NodeSet(decoder, IDCT_CODEC_INPUT | PIN_FORMAT, &format, sizeof(format)), 0);
    }
    int Send(Node* decoder, const std::vector<uint8_t>& bytes, Tick time) {
        Packet packet{};
        packet.Data[0] = const_cast<uint8_t*>(bytes.data());
        packet.Length = int32_t(bytes.size());
        packet.RefTime = time;
        packet.Key = 1;
        const FlowState flow{FLOW_DROP_NONE, FLOW_TIME_NONE, 0};
        return IdctCodecProcess(decoder, &packet, &flow);
    }
    size_t Told(const char16_t* text) const {
        size_t n = 0;
        for (const std::u16string& t : Texts)
            n += t.size() >= std::u16string(text).size() && t.ends_with(text);
        return n;
    }

    std::vector<std::u16string> Texts;
    std::vector<Node*> Nodes;
};

std::vector<MessageCase> MessageCases() {
    return {
        {"H.263 with advanced prediction", CLASS_H263, FCC("H263"), H263Picture(0, 2), kH263Text},
        {"H.263 with PB frames", CLASS_H263, FCC("H263"), H263Picture(1, 1), kH263Text},
        {"H.263 with arithmetic coding", CLASS_H263, FCC("H263"), H263Picture(0, 4), kH263Text},
        {"Intel H.263", CLASS_I263, FCC("I263"), H263Picture(0, 0), kH263Text},
        {"MPEG-2", CLASS_MPG1, FCC("MPEG"), Mpeg2Start(), kMpeg2Text},
    };
}

TEST_F(VideoMessages, EachIsToldOncePerInputFormatInTheUsersText) {
    for (const MessageCase& c : MessageCases()) {
        SCOPED_TRACE(c.What);
        Texts.clear();
        Node* decoder = Decoder(c, nullptr);
        ASSERT_NE(decoder, nullptr);
        for (int i = 0; i < 3; ++i)
            Send(decoder, c.Packet, i * 655);
        ASSERT_EQ(Texts.size(), 1u) << "told once, whatever follows";
        EXPECT_EQ(Told(c.Text), 1u) << std::string(Texts[0].begin(), Texts[0].end());
        // The class's name leads the text.
        EXPECT_TRUE(Texts[0].starts_with(NodeGetClassString(decoder, CLASS_STRING_NAME)));
        // A new input format is told again, once.
        SetInput(decoder, c.Input);
        for (int i = 0; i < 2; ++i)
            Send(decoder, c.Packet, i * 655);
        EXPECT_EQ(Told(c.Text), 2u);
    }
}

// The owner takes the stream over (another decoder gets the input, so this one sees no more
// packets): no word to the user, and the decoder's request names its input pin.
TEST_F(VideoMessages, AHandOverSilences) {
    for (const MessageCase& c : MessageCases()) {
        SCOPED_TRACE(c.What);
        Texts.clear();
        Node* owner = Make(CLASS_VMOW);
        ASSERT_NE(owner, nullptr);
        auto* o = reinterpret_cast<VideoMessageOwner*>(owner);
        Node* decoder = Decoder(c, owner);
        ASSERT_NE(decoder, nullptr);
        Send(decoder, c.Packet, 0);
        EXPECT_TRUE(Texts.empty());
        EXPECT_EQ(o->Requests, 1);
        EXPECT_EQ(o->Request.Target, decoder);
        EXPECT_EQ(o->Request.Id, int(IDCT_CODEC_INPUT));
    }
}

// No other decoder takes the stream: the hand-over is asked once, then the user is told once.
TEST_F(VideoMessages, AHandOverRefusedIsToldOnce) {
    for (const MessageCase& c : MessageCases()) {
        SCOPED_TRACE(c.What);
        Texts.clear();
        Node* owner = Make(CLASS_VMOW);
        ASSERT_NE(owner, nullptr);
        auto* o = reinterpret_cast<VideoMessageOwner*>(owner);
        o->Answer = ERR_NOTSUPPORTED;
        Node* decoder = Decoder(c, owner);
        ASSERT_NE(decoder, nullptr);
        for (int i = 0; i < 3; ++i)
            Send(decoder, c.Packet, i * 655);
        EXPECT_EQ(o->Requests, 1);
        EXPECT_EQ(Told(c.Text), 1u);
        EXPECT_EQ(Texts.size(), 1u);
    }
}

// MPEG-2 handed over ends the packet there (-3); told to the user instead, it is decoded on as
// MPEG-1 (the extension is skipped).
TEST_F(VideoMessages, Mpeg2HandedOverStopsThePacket) {
    const MessageCase c = MessageCases().back();
    struct Way {
        int Answer;
        int Result;
    };
    for (const Way way : {Way{0, ERR_INVALIDDATA}, Way{ERR_NOTSUPPORTED, 0}}) {
        SCOPED_TRACE(way.Answer);
        Node* owner = Make(CLASS_VMOW);
        ASSERT_NE(owner, nullptr);
        reinterpret_cast<VideoMessageOwner*>(owner)->Answer = way.Answer;
        Node* decoder = Decoder(c, owner);
        ASSERT_NE(decoder, nullptr);
        IdctCodecNode* codec = AsIdctCodec(decoder);
        EXPECT_EQ(codec->DecodeFrame(codec, c.Packet.data(), int(c.Packet.size()), 0), way.Result);
    }
}

}  // namespace
