// Global motion from the stream to the software IDCT: the record the sprite trajectory of an S
// picture gives reaches SIDA's global-motion state when the picture starts, and SIDA takes the
// translation or the affine functions by its number of points. Pictures without global motion
// leave the node's record alone.
#include <array>
#include <vector>

#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "tests/engine/flow_test_support.h"
#include "tests/video/mpeg4/mpeg4_stream_writer.h"
#include "tests/video/idct/sidc_test_support.h"
#include "video/mpeg4/mpeg4_headers.h"
#include "video/mpeg4/mpeg4_base.h"
#include "video/idct/sida.h"

namespace {

using GmcWords = std::array<int32_t, 10>;

GmcWords Words(const IdctGmc& g) {
    return {g.Points, g.Accuracy, g.LumaX, g.LumaY, g.ChromaX, g.ChromaY, g.A, g.B, g.C, g.D};
}

struct DivxGmcTest : SidcTest {
    FourCC NodeClass() const override { return CLASS_SIDA; }
    void SetUp() override {
        SidcTest::SetUp();
        node.Register(Mpeg4BaseClassTable);
        node.Register(DivxClassTable);
        Decoder = NodeCreate(CLASS_DIVX);
        ASSERT_NE(Decoder, nullptr);
    }
    void TearDown() override {
        NodeDelete(Decoder);
        SidcTest::TearDown();
    }
    Mpeg4Node* M() { return AsMpeg4(Decoder); }
    SidaNode* Sida() { return AsSida(Idct()); }
    // A 176 x 144 stream with global motion of this many points; the VOL comes as extra data.
    void Open(int points, int accuracyCode) {
        Mpeg4BitWriter w;
        Mpeg4VolFields vol;
        vol.Verid = 2;
        vol.Sprite = MPEG4_SPRITE_GMC;
        vol.WarpingPoints = points;
        vol.WarpingAccuracy = accuracyCode;
        Mpeg4WriteVol(w, vol);
        Extra = w.Bytes;
        PacketFormat format{};
        format.Type = PACKET_VIDEO;
        format.Video.Width = vol.Width;
        format.Video.Height = vol.Height;
        format.Video.PixelFormat.Flags = PF_FOURCC;
        format.Video.PixelFormat.FourCC = FCC("XVID");
        format.Extra = Extra.data();
        format.ExtraLength = int32_t(Extra.size());
        ASSERT_EQ(NodeSet(Decoder, IDCT_CODEC_IDCT, &Node_, sizeof(Node_)), 0);
        ASSERT_EQ(NodeSet(Decoder, IDCT_CODEC_INPUT | PIN_FORMAT, &format, sizeof(format)), 0);
        ASSERT_TRUE(M()->HeaderValid);
        ASSERT_GE(AsIdctCodec(Decoder)->BufCount, 2);
        ASSERT_NE(NodeGetInt(Node_, IDCT_MODE, 0) & MPEG4_MODE_GMC, 0);
    }
    // One VOP as a packet; the answer does not matter here, only what reached the node.
    void SendVop(const Mpeg4VopFields& f, Tick time) {
        Mpeg4BitWriter w;
        Mpeg4WriteVop(w, f);
        Data = w.Bytes;
        Packet packet{};
        packet.Data[0] = Data.data();
        packet.Length = int32_t(Data.size());
        packet.RefTime = time;
        const FlowState state = Flow(FLOW_DROP_NONE, time);
        IdctCodecProcess(Decoder, &packet, &state);
    }

    Node* Decoder = nullptr;
    std::vector<uint8_t> Extra;
    std::vector<uint8_t> Data;
};

TEST_F(DivxGmcTest, TheSpriteTrajectoryOfAnSPictureReachesTheNodesRecord) {
    // Values as the header tests derive them for 176 x 144 (s = 256, t = 256).
    const int a2 = 4131 << 4;
    const int c2 = -23 * 16;
    const int b3 = 14 << 4;
    const int d3 = 4167 << 4;
    const int v1 = 1 << 13;
    struct Case {
        const char* Name;
        int Points, AccuracyCode;
        std::vector<int> Trajectory;
        GmcWords Expected;
        bool Affine;
    };
    const Case cases[] = {
        {"one point", 1, 0, {5, -3},
         {1, 1, 5 << 15, -3 << 15, 6 << 14, -2 << 14, 0x10000, 0, 0, 0x10000}, false},
        {"two points", 2, 1, {2, 1, 3, -2},
         {2, 2, 2 * 0x8000 + v1, 1 * 0x8000 + v1,
          (-c2 + 4 * v1 + 2 * 0x10000 + a2 - 0x10000) >> 2,
          (a2 + 1 * 0x10000 + 4 * v1 + c2 - 0x10000) >> 2, a2, -c2, c2, a2},
         true},
        {"three points", 3, 1, {2, 1, 3, -2, 1, 5},
         {3, 2, 2 * 0x8000 + v1, 1 * 0x8000 + v1,
          (b3 + 4 * v1 + 2 * 0x10000 + a2 - 0x10000) >> 2,
          (d3 + 1 * 0x10000 + 4 * v1 + c2 - 0x10000) >> 2, a2, b3, c2, d3},
         true},
    };
    const GmcWords still{1, 1, 0, 0, 0, 0, 0x10000, 0, 0, 0x10000};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Open(c.Points, c.AccuracyCode);
        Mpeg4VopFields intra;
        SendVop(intra, 0);
        // Neither an intra nor a predicted picture hands a record over.
        Mpeg4VopFields predicted;
        predicted.Type = MPEG4_PICTURE_P;
        predicted.Increment = 1;
        SendVop(predicted, 40);
        EXPECT_EQ(Words(Sida()->Gmc.Record), still);
        Mpeg4VopFields sprite;
        sprite.Type = MPEG4_PICTURE_S;
        sprite.Increment = 2;
        sprite.Trajectory = c.Trajectory;
        SendVop(sprite, 80);
        EXPECT_EQ(Words(Sida()->Gmc.Record), c.Expected);
        EXPECT_EQ(Sidc()->GmcPredict, c.Affine ? SidaGmcLumaAffine : SidaGmcLumaTranslate);
        // The node's own state follows the record: the accuracy's interpolation mask.
        EXPECT_EQ(Sida()->Gmc.Mask, 15 - (15 >> (c.AccuracyCode + 1)));
        // Back to the zero translation for the next case.
        IdctNode* idct = Idct();
        const IdctGmc zero{1, 1, 0, 0, 0, 0, 0x10000, 0, 0, 0x10000};
        idct->SetGmc(idct, &zero);
    }
}

}  // namespace
