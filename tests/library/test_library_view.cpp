// Without a library host or view every call the player makes fails softly and leaves its
// outputs empty, whether the library is switched off or on.
#include "library/library_view.h"
#include "runtime/errors.h"
#include "tests/framework/node_test_context.h"

namespace {

struct LibraryViewTest : ::testing::TestWithParam<int> {
    void SetUp() override {
        ASSERT_EQ(node.Result, 0);
        node.Ctx->Database = GetParam();
    }
    NodeTestContext node;
};

TEST_P(LibraryViewTest, ThereIsNoViewWithoutALibraryHost) {
    EXPECT_EQ(LibraryGetView(nullptr, LIBRARY_VIEW_PLAYER), nullptr);
    EXPECT_EQ(LibraryGetView(node.Self(), LIBRARY_VIEW_PLAYER), nullptr);
}

TEST_P(LibraryViewTest, EveryCallFailsSoftlyWithoutAView) {
    for (Node* view : {static_cast<Node*>(nullptr), node.Self()}) {
        int id = 7;
        EXPECT_EQ(LibraryViewAddListener(view, this, nullptr, &id), ERR_INVALIDPARAM);
        EXPECT_EQ(id, 0);
        WChar path[8] = u"stale";
        EXPECT_EQ(LibraryViewGetItemPath(view, 1, path, 8), ERR_INVALIDPARAM);
        EXPECT_EQ(path[0], 0);
        EXPECT_EQ(LibraryViewAddItem(view, u"/media/a.mp3", 1, 0, 1), LIBRARY_NO_ROW);
        EXPECT_EQ(LibraryViewIsItemValid(view, 1), 0);
        int value = 7;
        EXPECT_EQ(LibraryViewGetItemInt(view, 1, LIBRARY_COL_RESUME_NUM, &value), ERR_INVALIDPARAM);
        EXPECT_EQ(value, 0);
        EXPECT_EQ(LibraryViewSetItemInt(view, 1, LIBRARY_COL_RESUME_NUM, 3), ERR_INVALIDPARAM);
        Array rows{};
        const uint32_t stale = 5;
        ASSERT_TRUE(ArrayAppend(&rows, &stale, sizeof(stale), 0));
        EXPECT_EQ(LibraryViewGetListArray(view, 1, LIBRARY_COL_ITEM, &rows), ERR_INVALIDPARAM);
        EXPECT_EQ(ArraySize(&rows), 0u);
        EXPECT_EQ(LibraryViewSetStateArray(view, LIBRARY_COL_ITEM, &rows), ERR_DATANOTFOUND);
        EXPECT_EQ(LibraryViewSetNowPlaying(view, 0, -1, -1, -1, 1, 2), ERR_DATANOTFOUND);
        ArrayFree(&rows);
    }
}

TEST_P(LibraryViewTest, NoPlaylistIsImportedWithoutAHost) {
    const FourCC classes[] = {FCC("M3U_")};
    const uint8_t probe[] = "a.mp3\n";
    EXPECT_EQ(LibraryImportPlaylist(nullptr, classes, 1, nullptr, u"/media/list.m3u", probe,
                                    sizeof(probe) - 1, 10800),
              LIBRARY_NO_ROW);
}

INSTANTIATE_TEST_SUITE_P(DatabaseFlag, LibraryViewTest, ::testing::Values(0, 1));

}  // namespace
