// COLO: the live values and their profile record, the built-in profiles, Caps deciding what
// reads succeed, and which changes notify and ask the player to re-apply.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/player_ids.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "tests/framework/node_test_context.h"
#include "video_out/color_profile.h"

namespace {

constexpr FourCC CLASS_COLOR_TEST_PLAYER = FCC("TCPL");

// The player's side: every set it receives.
std::vector<int> g_colorPlayerSets;

// Accepts whatever it is sent and keeps only the id, so the tests see which requests reached the
// player and in what order.
int ColorTestPlayerSet(Node*, int id, const void*, size_t)
{
    g_colorPlayerSets.push_back(id);
    return 0;
}

// The class adds no state of its own to Node, hence the plain size; what it receives goes into
// g_colorPlayerSets instead.
const NodeMeta ColorTestPlayerTable[] = {
    NM_CLASS(CLASS_COLOR_TEST_PLAYER),
    NM_SIZE(sizeof(Node)),
    NM_SLOT(NodeVtable, Set, ColorTestPlayerSet),
    NM_END(CLASS_NODE),
};

std::vector<int> g_colorNotices;

// The user pointer is not an address but the subscribed id itself, cast by SetUp, so one callback
// can serve all six values.
int ColorNoticeOf(void* user)
{
    g_colorNotices.push_back(int(reinterpret_cast<intptr_t>(user)));
    return 0;
}

using ColorRecord = std::vector<int8_t>;

struct ColorProfile : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(context.Result, 0);
        TextTableInit(&texts, 1024, 1);
        // The language table points at the fixture's texts from here on, so TearDown takes it away
        // again before TextTableDone.
        LangSetTable(&texts);
        context.Register(PRF_ClassTable);
        context.Register(ColorClassTable);
        context.Register(ColorTestPlayerTable);
        colour = NodeCreate(CLASS_COLO);
        ASSERT_NE(colour, nullptr);
        g_colorPlayerSets.clear();
        g_colorNotices.clear();
        for (int id : {COLO_BRIGHTNESS, COLO_CONTRAST, COLO_SATURATION, COLO_RED, COLO_GREEN, COLO_BLUE})
            NodeSubscribe(colour, id, ColorNoticeOf, reinterpret_cast<void*>(intptr_t(id)));
    }
    void TearDown() override
    {
        // The context must forget the player before the node is deleted, or the colour node, which
        // is deleted later, could still find the old pointer. Tests that never called WithPlayer
        // have no player to remove.
        if (player) {
            context.Ctx->Player = nullptr;
            NodeDelete(player);
        }
        NodeDelete(colour);
        LangSetTable(nullptr);
        TextTableDone(&texts);
    }

    // SetUp leaves the context without a player, so a test that expects notices or re-apply
    // requests must call this before it changes a value.
    void WithPlayer()
    {
        player = NodeCreate(CLASS_COLOR_TEST_PLAYER);
        ASSERT_NE(player, nullptr);
        context.Ctx->Player = player;
        g_colorPlayerSets.clear();  // the settings notice of its creation
    }
    int Get(int id, int* value) { return NodeGet(colour, id, value, sizeof(*value)); }
    int Set(int id, int value) { return NodeSet(colour, id, &value, sizeof(value)); }
    ColorRecord Live()
    {
        // The filler 0x55 differs from the zeros expected in bytes 3 and 7, so a byte that the
        // node did not write would show up in the comparison.
        ColorRecord record(COLOR_PROFILE_BYTES, 0x55);
        EXPECT_EQ(NodeGet(colour, PROFILE_SETTINGS, record.data(), record.size()), 0);
        return record;
    }

    NodeTestContext context;
    TextTable texts;
    Node* colour = nullptr;
    Node* player = nullptr;
};

TEST_F(ColorProfile, FreshNodeHoldsTheFirstProfile)
{
    // Bytes 0 to 2 hold brightness, contrast and saturation, and bytes 4 to 6 the colour offsets.
    // Bytes 3 and 7 carry no value and read as 0.
    EXPECT_EQ(Live(), (ColorRecord{14, 0, 14, 0, 0, 0, 0, 0}));
    int current = -9;
    ASSERT_EQ(NodeGet(colour, PROFILE_CURRENT, &current, sizeof(current)), 0);
    EXPECT_EQ(current, 0);
    int count = 0;
    ASSERT_EQ(NodeGet(colour, PROFILE_COUNT, &count, sizeof(count)), 0);
    EXPECT_EQ(count, 3);
    const ColorRecord builtIn[] = {{14, 0, 14, 0, 0, 0, 0, 0},
                                   {40, 22, 32, 0, 0, 0, 0, 0},
                                   {0, 0, 0, 0, 0, 0, 0, 0}};
    for (int i = 0; i < 3; i++) {
        ColorRecord data(COLOR_PROFILE_BYTES, 0x55);
        ASSERT_EQ(NodeGet(colour, PROFILE_DATA + i, data.data(), data.size()), 0);
        EXPECT_EQ(data, builtIn[i]) << i;
    }
}

TEST_F(ColorProfile, ChoosingAProfileNotifiesOnlyWhatChanged)
{
    WithPlayer();
    // Index 1 is the second built-in profile. Going from {14, 0, 14} to {40, 22, 32} changes three
    // values while the offsets stay 0, hence three notices and one re-apply request for each.
    const int boost = 1;
    ASSERT_EQ(NodeSet(colour, PROFILE_CURRENT, &boost, sizeof(boost)), 0);
    EXPECT_EQ(Live(), (ColorRecord{40, 22, 32, 0, 0, 0, 0, 0}));
    EXPECT_EQ(g_colorNotices, (std::vector<int>{COLO_BRIGHTNESS, COLO_CONTRAST, COLO_SATURATION}));
    EXPECT_EQ(g_colorPlayerSets, (std::vector<int>{PLAY_VIDEO_REAPPLY, PLAY_VIDEO_REAPPLY,
                                                   PLAY_VIDEO_REAPPLY}));
    // A record's bytes are signed, and each is cut to a byte on the way back.
    const ColorRecord record{-128, 127, -1, 9, -64, 63, 5, 9};
    ASSERT_EQ(NodeSet(colour, PROFILE_SETTINGS, record.data(), record.size()), 0);
    int value = 0;
    // All bits on, so that no read below is refused for want of a capability.
    Set(COLO_CAPS, -1);
    EXPECT_EQ(Get(COLO_BRIGHTNESS, &value), 0);
    EXPECT_EQ(value, -128);
    EXPECT_EQ(Get(COLO_RED, &value), 0);
    EXPECT_EQ(value, -64);
    // The two 9s written into bytes 3 and 7 are dropped and come back as 0; the other six bytes
    // return as they were set, the extremes -128 and 127 included.
    EXPECT_EQ(Live(), (ColorRecord{-128, 127, -1, 0, -64, 63, 5, 0}));
}

TEST_F(ColorProfile, WithoutAPlayerChangesAreOnlyStored)
{
    ASSERT_EQ(Set(COLO_SATURATION, 3), 0);
    EXPECT_TRUE(g_colorNotices.empty());
    // A read of the saturation is refused unless its bit is set, so the capability has to come
    // before the check of the stored value.
    Set(COLO_CAPS, COLOR_CAN_SAT);
    int value = 0;
    EXPECT_EQ(Get(COLO_SATURATION, &value), 0);
    EXPECT_EQ(value, 3);
}

TEST_F(ColorProfile, CapsDecideWhichReadsSucceed)
{
    WithPlayer();
    struct Case {
        int Caps;
        int Id;
        int Result;
    };
    // Brightness, contrast and saturation each answer to a bit of their own, while red, green and
    // blue share COLOR_CAN_OFFSETS. The mixed rows show that other bits do not help: contrast and
    // saturation together still refuse brightness.
    const Case cases[] = {
        {0, COLO_BRIGHTNESS, ERR_NOTSUPPORTED},
        {COLOR_CAN_BRI, COLO_BRIGHTNESS, 0},
        {COLOR_CAN_CON | COLOR_CAN_SAT, COLO_BRIGHTNESS, ERR_NOTSUPPORTED},
        {COLOR_CAN_CON, COLO_CONTRAST, 0},
        {COLOR_CAN_SAT, COLO_SATURATION, 0},
        {COLOR_CAN_BRI, COLO_SATURATION, ERR_NOTSUPPORTED},
        {COLOR_CAN_OFFSETS, COLO_RED, 0},
        {COLOR_CAN_OFFSETS, COLO_GREEN, 0},
        {COLOR_CAN_OFFSETS, COLO_BLUE, 0},
        {COLOR_CAN_BRI | COLOR_CAN_CON | COLOR_CAN_SAT, COLO_BLUE, ERR_NOTSUPPORTED},
        {-1, COLO_BLUE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Caps);
        ASSERT_EQ(Set(COLO_CAPS, c.Caps), 0);
        int caps = 0;
        EXPECT_EQ(Get(COLO_CAPS, &caps), 0);
        EXPECT_EQ(caps, c.Caps);
        // Stored values fit in a signed byte, -128 to 127, so -999 can only survive if the read
        // wrote nothing.
        int value = -999;
        EXPECT_EQ(Get(c.Id, &value), c.Result) << c.Id;
        EXPECT_NE(value, -999);  // the stored value, whatever the answer
    }
    // Caps never notifies nor asks the player.
    EXPECT_TRUE(g_colorNotices.empty());
    EXPECT_TRUE(g_colorPlayerSets.empty());
}

TEST_F(ColorProfile, RecordsOfAnotherSizeAreRefused)
{
    // A record is 8 bytes long; one byte less and one byte more are both refused, for reading as
    // well as for writing.
    for (size_t size : {size_t(7), size_t(9)}) {
        SCOPED_TRACE(size);
        int8_t record[9] = {1, 2, 3, 0, 4, 5, 6, 0, 7};
        EXPECT_EQ(NodeGet(colour, PROFILE_SETTINGS, record, size), ERR_INVALIDDATA);
        EXPECT_EQ(NodeSet(colour, PROFILE_SETTINGS, record, size), ERR_INVALIDDATA);
    }
    // A refused record must not be applied in part: the values are still those of the first
    // profile, not the 1, 2, 3 passed in.
    EXPECT_EQ(Live(), (ColorRecord{14, 0, 14, 0, 0, 0, 0, 0}));
}

}  // namespace
