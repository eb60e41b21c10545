// The IDCT interface: its parameters and base operations, the hardware IDCT lookup, and the
// saving and restoring of a node's pictures through the frame services.
#include <cstring>
#include <string>
#include <vector>

#include "engine/idct.h"
#include "engine/video_output.h"
#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "runtime/errors.h"
#include "tests/engine/engine_test_context.h"
#include "tests/engine/idct_test_classes.h"

namespace {

// Fixture for the IDCT tests. Each node that MakeIdct creates is kept in Nodes, so a test body
// never deletes one itself, and TearDown deletes them while the engine context of the base fixture
// still stands. What a node does is read back from the IdctTestNodeLog attached to it, and what
// happens to picture copies from an IdctTestFrames that the test sets up on the same context.
struct IdctStateTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        IdctTestRegister(node.Self());
    }
    void TearDown() override {
        for (Node* n : Nodes)
            NodeDelete(n);
        EngineTest::TearDown();
    }
    Node* MakeIdct(IdctTestNodeLog* log) {
        Node* idct = NodeCreate(CLASS_TIDN);
        EXPECT_NE(idct, nullptr);
        IdctTestAttachNodeLog(idct, log);
        Nodes.push_back(idct);
        return idct;
    }
    // A node with a 32x16 format, the buffers asked for, times 100 * (i + 1), buffer i filled
    // with the byte 10 + i, buffer 1 shown.
    Node* MakeFilledIdct(IdctTestNodeLog* log, int buffers) {
        Node* idct = MakeIdct(log);
        NodeSetInt(idct, IDCT_MODE, 0x3);
        NodeSetInt(idct, IDCT_BUFWIDTH, 32);
        NodeSetInt(idct, IDCT_BUFHEIGHT, 16);
        VideoFormat format{};
        format.Width = 32;
        format.Height = 16;
        format.PixelFormat.Flags = PF_YUV420;
        IdctSetFormat(idct, &format);
        NodeSetInt(idct, IDCT_BUFCOUNT, buffers);
        // Stops at the first buffer the node does not have, so the memset below never gets a null
        // pointer if fewer buffers were granted than asked for.
        for (int i = 0; i < buffers && IdctTestBuffer(idct, i); ++i) {
            // Each buffer has its own time parameter, numbered on from IDCT_BUFFERTIME. With three
            // buffers the times are 100, 200 and 300 and the fill bytes 10, 11 and 12, so a
            // swapped or skipped buffer shows up in either. The fill covers 512 bytes, one for
            // each pixel of 32x16.
            NodeSetInt(idct, IDCT_BUFFERTIME + i, 100 * (i + 1));
            memset(IdctTestBuffer(idct, i), 10 + i, 32 * 16);
        }
        // Buffer 1 rather than 0, so that a shown index that was lost and came back as zero is
        // noticed.
        NodeSetInt(idct, IDCT_SHOW, 1);
        // Drops the calls made by this setup; tests then see just what their own step caused, and
        // can expect an empty list when nothing should have happened.
        log->Calls.clear();
        return idct;
    }

    std::vector<Node*> Nodes;
};

// Compares the raw bytes of the whole record, so one buffer entry or value left behind makes it
// false, even in entries beyond BufCount.
bool IdctStateIsZero(const IdctState& state) {
    const IdctState zero{};
    return memcmp(&state, &zero, sizeof(state)) == 0;
}

TEST_F(IdctStateTest, ParametersAreDeclaredByNameWithTheirIds) {
    IdctTestNodeLog log;
    Node* idct = MakeIdct(&log);
    struct Case {
        const WChar* Name;
        int Id;
    };
    for (const Case& c : {Case{u"Rounding", IDCT_ROUNDING}, Case{u"Format", IDCT_FORMAT},
                          Case{u"Output", IDCT_OUTPUT}, Case{u"BufCount", IDCT_BUFCOUNT},
                          Case{u"BufWidth", IDCT_BUFWIDTH}, Case{u"BufHeight", IDCT_BUFHEIGHT},
                          Case{u"Shift", IDCT_SHIFT}, Case{u"Mode", IDCT_MODE}}) {
        ParamDesc desc{};
        // Fatal on failure, because desc holds nothing worth comparing when the name was not
        // found.
        ASSERT_TRUE(NodeParamByName(idct, c.Name, &desc));
        EXPECT_EQ(desc.Id, c.Id);
    }
    // The saved state never goes into a dump: reading it takes the pictures away.
    EXPECT_TRUE(NodeGetMeta(idct, IDCT_STATE, META_PARAM) & PFLAG_PRIVATE);
}

TEST_F(IdctStateTest, BaseGlobalMotionOperationsFallBackToThePlainOnes) {
    IdctTestNodeLog log;
    IdctNode* idct = AsIdct(MakeIdct(&log));
    // The base class fills this slot, so the calls below go through without a null check.
    ASSERT_NE(idct->SetGmc, nullptr);
    const IdctGmc gmc{1, 2, 0, 0, 0, 0, 0x10000, 0, 0, 0x10000};
    idct->SetGmc(idct, &gmc);
    idct->MCompGmc(idct);
    // The first coefficient is 7 and the other 63 are zero. The log entry "Inter8x8 7 5" thus
    // shows that both the block and the second argument reach the plain operation unchanged.
    int16_t block[64] = {7};
    idct->InterGmc(idct, block, 5);
    // SetGmc adds no entry of its own, and its offsets 1 and 2 do not reach the motion
    // compensation: MCompGmc becomes a plain 16x16 forward copy at 0,0.
    EXPECT_EQ(log.Calls, (std::vector<std::string>{"MComp16x16 0,0 forward only", "Inter8x8 7 5"}));
}

TEST_F(IdctStateTest, AVideoOutputsHardwareIdctIsItsIdWithAnIAtTheEnd) {
    // Two pairs that differ in the parent of the second class: 270I is an IDCT, while DRWI has the
    // right name but derives from CLASS_FLOW. This separates the check of the name from the check
    // of the class.
    static const NodeMeta outputs[] = {
        NM_CLASS(FCC("270G")), NM_END_NEXT(CLASS_VOUT),
        NM_CLASS(FCC("270I")), NM_END_NEXT(CLASS_TIDN),
        NM_CLASS(FCC("DRWG")), NM_END_NEXT(CLASS_VOUT),
        NM_CLASS(FCC("DRWI")), NM_END(CLASS_FLOW),
    };
    node.Register(outputs);
    EXPECT_EQ(IdctFindForOutput(node.Ctx, FCC("270G")), FCC("270I"));
    // An "I" class that is no IDCT does not count, nor does a missing one.
    EXPECT_EQ(IdctFindForOutput(node.Ctx, FCC("DRWG")), 0u);
    EXPECT_EQ(IdctFindForOutput(node.Ctx, FCC("GDI_")), 0u);
    EXPECT_EQ(IdctFindForOutput(node.Ctx, 0), 0u);
}

TEST_F(IdctStateTest, SaveAndRestoreMovePicturesAndValuesToAnotherNode) {
    IdctTestFrames frames(node.Ctx);
    IdctTestNodeLog oldLog;
    oldLog.Brightness = 4;
    oldLog.Direction = DIR_MIRRORX;
    Node* old = MakeFilledIdct(&oldLog, 3);
    IdctState state;
    // Reading this parameter is not a plain read: it copies the pictures out through the frame
    // services and hands them over to the record, which from here on owns the copies.
    ASSERT_EQ(NodeGet(old, IDCT_STATE, &state, sizeof(state)), 0);
    // Saving frees the node's buffers.
    EXPECT_EQ(oldLog.Calls.back(), "Format none");
    EXPECT_EQ(IdctTestBuffer(old, 0), nullptr);
    EXPECT_EQ(state.BufCount, 3);
    EXPECT_EQ(state.Shown, 1);
    EXPECT_EQ(state.Mode, 0x3);
    // One copy for each of the three buffers, held by the record until a restore takes them.
    EXPECT_EQ(frames.LiveAllocations, 3);

    IdctTestNodeLog newLog;
    // Brightness and direction differ from the old node's, so the restoring blits have something
    // to make up for.
    newLog.Brightness = 10;
    newLog.Direction = DIR_MIRRORY;
    Node* next = MakeIdct(&newLog);
    // Forgets what was recorded up to here, so that the count of three below stands for the
    // restoring blits alone.
    frames.Effects.clear();
    ASSERT_EQ(NodeSet(next, IDCT_STATE, &state, sizeof(state)), 0);
    EXPECT_EQ(NodeGetInt(next, IDCT_MODE, 0), 0x3);
    EXPECT_EQ(NodeGetInt(next, IDCT_BUFCOUNT, 0), 3);
    EXPECT_EQ(NodeGetInt(next, IDCT_SHOW, 0), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(NodeGetInt(next, IDCT_BUFFERTIME + i, 0), 100 * (i + 1));
        const std::vector<uint8_t> expected(32 * 16, uint8_t(10 + i));
        EXPECT_EQ(std::vector<uint8_t>(IdctTestBuffer(next, i), IdctTestBuffer(next, i) + 32 * 16),
                  expected)
            << "buffer " << i;
    }
    ASSERT_EQ(frames.Effects.size(), 3u);
    for (const BlitFx& fx : frames.Effects) {
        EXPECT_EQ(fx.ScaleX, BLITFX_SCALE_ONE);
        EXPECT_EQ(fx.ScaleY, BLITFX_SCALE_ONE);
        // The pictures already carry the old node's brightness of 4, so the blit adds just the
        // difference to the new one: 10 - 4 = 6. The direction is likewise combined from the old
        // and the new one.
        EXPECT_EQ(fx.Brightness, 10 - 4);
        EXPECT_EQ(fx.Direction, DirectionCombine(DIR_MIRRORX, 0, DIR_MIRRORY));
    }
    // Restoring uses the copies up: all three are freed once their pictures are in the new node.
    EXPECT_EQ(frames.LiveAllocations, 0);
}

TEST_F(IdctStateTest, OnlyTheFirstBuffersFitTheRecord) {
    IdctTestFrames frames(node.Ctx);
    IdctTestNodeLog log;
    // Two buffers more than the record has entries. The save still succeeds, keeps the first
    // IDCT_STATE_BUFFERS and makes no copies for the rest.
    Node* idct = MakeFilledIdct(&log, IDCT_STATE_BUFFERS + 2);
    IdctState state;
    ASSERT_EQ(IdctSaveState(idct, &state), 0);
    EXPECT_EQ(frames.LiveAllocations, IDCT_STATE_BUFFERS);
    EXPECT_EQ(state.Buffers[IDCT_STATE_BUFFERS - 1].Time, 100 * IDCT_STATE_BUFFERS);
    // The record still owns its copies; restoring into no node is the way to free them.
    IdctRestoreState(nullptr, &state);
}

TEST_F(IdctStateTest, NothingIsSavedWithoutAFormatOrFrameServices) {
    struct Case {
        const char* Name;
        bool Services;
        bool Format;
    };
    // Each case lacks exactly one of the two needs, so the refusal can be put down to that one.
    for (const Case& c : {Case{"no format", true, false}, Case{"no frame services", false, true}}) {
        SCOPED_TRACE(c.Name);
        IdctTestNodeLog log;
        Node* idct = c.Format ? MakeFilledIdct(&log, 2) : MakeIdct(&log);
        std::unique_ptr<IdctTestFrames> frames;
        if (c.Services)
            frames = std::make_unique<IdctTestFrames>(node.Ctx);
        IdctState state;
        // Filled with a nonzero byte first, so the zero check proves that a failed save clears the
        // record itself. A caller can then hand it to a restore without stale buffer entries in
        // it.
        memset(&state, 0x5a, sizeof(state));
        EXPECT_EQ(IdctSaveState(idct, &state), ERR_INVALIDDATA);
        EXPECT_TRUE(IdctStateIsZero(state));
        // The node keeps its pictures.
        EXPECT_EQ(log.Calls, std::vector<std::string>{});
    }
}

TEST_F(IdctStateTest, RestoringIntoNoNodeFreesTheCopies) {
    IdctTestFrames frames(node.Ctx);
    IdctTestNodeLog log;
    IdctState state;
    ASSERT_EQ(IdctSaveState(MakeFilledIdct(&log, 4), &state), 0);
    ASSERT_EQ(frames.LiveAllocations, 4);
    // Emptied so that the check below shows the copies were freed without a blit being made.
    frames.Effects.clear();
    EXPECT_EQ(IdctRestoreState(nullptr, &state), 0);
    EXPECT_EQ(frames.LiveAllocations, 0);
    EXPECT_TRUE(frames.Effects.empty());
    // The record is cleared as well, so it keeps no reference to the freed copies.
    EXPECT_TRUE(IdctStateIsZero(state));
}

}  // namespace
