// OVLA suspend and resume: the IDCT node's pictures moved aside and back byte for byte, the
// output torn down and rebuilt without an IDCT node, and the player asked to re-apply.
#include <cstring>
#include <string>
#include <vector>

#include "engine/idct.h"
#include "engine/player_ids.h"
#include "runtime/errors.h"
#include "tests/engine/idct_test_classes.h"
#include "tests/video_out/overlay_test_fixture.h"

namespace {

// Setting GRAPH_BACKGROUND to 1 and back to 0 takes one of two paths. With an IDCT node attached,
// its pictures are copied into the output's saved state, its buffers are released, and the output
// itself stays built. Without one, the output is torn down, and on resume it is rebuilt from the
// latest format and the player is asked to re-apply its video settings. The tests tell the paths
// apart by the driver log, the saved state, the live allocations and the ids the player received.
constexpr FourCC CLASS_OVERLAY_PLAYER = FCC("TOVP");
constexpr int OVERLAY_IDCT_SIDE = 32;
constexpr int OVERLAY_IDCT_BUFFERS = 3;

// Global because the player's setter gets only a node; SetUp clears what an earlier test left.
std::vector<int> g_overlayPlayerSets;

// Records the id alone and accepts everything, so no request fails for the player's sake.
int OverlayPlayerSet(Node*, int id, const void*, size_t) {
    g_overlayPlayerSets.push_back(id);
    return 0;
}

const NodeMeta OverlayPlayerTable[] = {
    NM_CLASS(CLASS_OVERLAY_PLAYER),
    NM_SIZE(sizeof(Node)),
    NM_SLOT(NodeVtable, Set, OverlayPlayerSet),
    NM_END(CLASS_NODE),
};

struct OverlaySuspendTest : OverlayTest {
    void SetUp() override {
        // Comes before the base set-up, so that the output created there already belongs to a
        // driver that can suspend.
        log.SuspendCapable = 1;
        OverlayTest::SetUp();
        IdctTestRegister(node.Self());
        node.Register(OverlayPlayerTable);
        player = NodeCreate(CLASS_OVERLAY_PLAYER);
        ASSERT_NE(player, nullptr);
        node.Ctx->Player = player;
        g_overlayPlayerSets.clear();
    }
    void TearDown() override {
        // The context lets go of the player before it is deleted, so nothing during the rest of
        // the teardown can reach a dead node.
        node.Ctx->Player = nullptr;
        NodeDelete(player);
        if (idct)
            NodeDelete(idct);
        OverlayTest::TearDown();
    }
    // An IDCT node with buffers of distinct random-looking bytes, buffer 1 shown.
    void MakeIdct() {
        idct = NodeCreate(CLASS_TIDN);
        ASSERT_NE(idct, nullptr);
        IdctTestAttachNodeLog(idct, &idctLog);
        // Sizes come before the format and the buffer count after it; the buffers are then there
        // to be filled.
        NodeSetInt(idct, IDCT_BUFWIDTH, OVERLAY_IDCT_SIDE);
        NodeSetInt(idct, IDCT_BUFHEIGHT, OVERLAY_IDCT_SIDE);
        VideoFormat format{};
        format.Width = format.Height = OVERLAY_IDCT_SIDE;
        format.PixelFormat.Flags = PF_YUV420;
        ASSERT_EQ(IdctSetFormat(idct, &format), 0);
        NodeSetInt(idct, IDCT_BUFCOUNT, OVERLAY_IDCT_BUFFERS);
        // Byte b of buffer i is 7b + 31i plus its row number, cut to eight bits. Buffer 1 at b =
        // 32 gives 224 + 31 + 1 = 256, stored as 0. Rows and buffers thus differ, and a shifted or
        // exchanged copy shows. The times are 40, 80 and 120.
        for (int i = 0; i < OVERLAY_IDCT_BUFFERS; ++i) {
            uint8_t* buffer = IdctTestBuffer(idct, i);
            ASSERT_NE(buffer, nullptr);
            for (int b = 0; b < OVERLAY_IDCT_SIDE * OVERLAY_IDCT_SIDE; ++b)
                buffer[b] = uint8_t(b * 7 + i * 31 + (b >> 5));
            NodeSetInt(idct, IDCT_BUFFERTIME + i, 40 * (i + 1));
        }
        NodeSetInt(idct, IDCT_SHOW, 1);
        O()->Idct = idct;
    }
    // Copies the bytes out, so the result survives the release of the buffers. A missing buffer
    // gives an empty entry, which keeps the positions equal to the buffer numbers.
    std::vector<std::vector<uint8_t>> Pictures() {
        std::vector<std::vector<uint8_t>> pictures;
        for (int i = 0; i < OVERLAY_IDCT_BUFFERS; ++i) {
            const uint8_t* buffer = IdctTestBuffer(idct, i);
            pictures.emplace_back();
            if (buffer)
                pictures.back().assign(buffer, buffer + OVERLAY_IDCT_SIDE * OVERLAY_IDCT_SIDE);
        }
        return pictures;
    }
    // Compares the whole structure with zero, so a single pointer or count left behind is noticed.
    bool SavedStateEmpty() const {
        const IdctState zero{};
        return memcmp(&O()->SavedState, &zero, sizeof(zero)) == 0;
    }

    IdctTestFrames frames{node.Ctx};
    IdctTestNodeLog idctLog;
    // Stays null unless MakeIdct ran; the teardown depends on that.
    Node* idct = nullptr;
    Node* player = nullptr;
};

TEST_F(OverlaySuspendTest, TheIdctPicturesComeBackByteEqual) {
    ShowFrame(32, 16);
    MakeIdct();
    const std::vector<std::vector<uint8_t>> before = Pictures();

    ASSERT_EQ(Set(GRAPH_BACKGROUND, 1), 0);
    EXPECT_EQ(Get<int>(GRAPH_BACKGROUND), 1);
    EXPECT_EQ(IdctTestBuffer(idct, 0), nullptr);  // the node's buffers are released
    EXPECT_FALSE(SavedStateEmpty());
    EXPECT_EQ(O()->Initialised, 1);               // the IDCT node held what mattered
    EXPECT_EQ(O()->Restoring, 0);
    // A second save would find the node without buffers and overwrite the good copy, so the
    // repeated value has to be ignored.
    ASSERT_EQ(Set(GRAPH_BACKGROUND, 1), 0);        // the same value does nothing
    EXPECT_FALSE(SavedStateEmpty());

    ASSERT_EQ(Set(GRAPH_BACKGROUND, 0), 0);
    EXPECT_EQ(Pictures(), before);
    for (int i = 0; i < OVERLAY_IDCT_BUFFERS; ++i)
        EXPECT_EQ(NodeGetInt(idct, IDCT_BUFFERTIME + i, -1), 40 * (i + 1));
    EXPECT_EQ(NodeGetInt(idct, IDCT_SHOW, -1), 1);
    EXPECT_TRUE(SavedStateEmpty());
    // The resume frees the saved copies as well as writing them back.
    EXPECT_EQ(frames.LiveAllocations, 0);
    // The output was not torn down, so the player has nothing to re-apply.
    EXPECT_TRUE(g_overlayPlayerSets.empty());
}

TEST_F(OverlaySuspendTest, WithoutAnIdctNodeTheOutputIsTornDownAndRebuilt) {
    ShowFrame(32, 16);
    ASSERT_EQ(Set(GRAPH_BACKGROUND, 1), 0);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"Show 0", "Done"}));
    EXPECT_EQ(O()->Initialised, 0);
    // Formats arriving while suspended wait for the resume.
    ASSERT_EQ(SetFormat(OverlayTestYuvFormat(48, 16)), 0);
    EXPECT_EQ(O()->Initialised, 0);
    EXPECT_TRUE(log.Take().empty());

    ASSERT_EQ(Set(GRAPH_BACKGROUND, 0), 0);
    const std::vector<std::string> calls = log.Take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "Init");
    EXPECT_EQ(O()->Initialised, 1);
    EXPECT_EQ(O()->InFormat.Video.Width, 48);
    EXPECT_EQ(g_overlayPlayerSets, std::vector<int>{PLAY_VIDEO_REAPPLY});
}

TEST_F(OverlaySuspendTest, DeletingASuspendedOutputFreesTheSavedPictures) {
    ShowFrame(32, 16);
    MakeIdct();
    ASSERT_EQ(Set(GRAPH_BACKGROUND, 1), 0);
    // Shows that copies exist at this point; otherwise the zero below would prove nothing.
    ASSERT_GT(frames.LiveAllocations, 0);
    NodeDelete(overlay);
    // Keeps the fixture from holding a pointer to the deleted node.
    overlay = nullptr;
    EXPECT_EQ(frames.LiveAllocations, 0);
}

// Runs on the plain fixture, whose driver does not declare that it can suspend. The refusal must
// leave the output built and the driver uncalled.
TEST_F(OverlayTest, SuspendIsNotAnsweredByOutputsThatCannotSuspend) {
    ShowFrame(32, 16);
    EXPECT_NE(Set(GRAPH_BACKGROUND, 1), 0);
    EXPECT_EQ(O()->Suspended, 0);
    EXPECT_EQ(O()->Initialised, 1);
    EXPECT_TRUE(log.Take().empty());
}

}  // namespace
