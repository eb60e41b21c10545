// Without a library host or view every call the player makes fails softly and leaves its
// outputs empty, whether the library is switched off or on. A host and a view class serve the
// calls through their slots, the host only while the library is switched on.
#include "framework/node_lifecycle.h"
#include "library/library_view.h"
#include "runtime/errors.h"
#include "tests/framework/node_test_context.h"

namespace {

// Runs one set of library calls twice, with the test parameter in node.Ctx->Database as 0 and then
// as 1. Three tests pass null or a plain node where a host or view belongs; the last registers
// ViewClassesTable, lets the host build its view on demand and follows an item through the view's
// AddItem slot until kViewRow comes back.
constexpr int kViewRow = 42;

// Base comes first so that a Node pointer to the host can be cast to ViewHost. ViewHostGetView
// relies on View being null in a new node.
struct ViewHost {
    Node Base;
    Node* View;
};

Node* ViewHostGetView(Node* host, int viewId) {
    auto* h = reinterpret_cast<ViewHost*>(host);
    // The view is made on the first request and kept, so a second request gets the same pointer;
    // another id creates nothing and gives null.
    if (!h->View && viewId == LIBRARY_VIEW_PLAYER)
        h->View = NodeCreate(CLASS_DBHB);
    return viewId == LIBRARY_VIEW_PLAYER ? h->View : nullptr;
}

// The host owns its view, which is null if nobody asked for it.
void ViewHostDelete(Node* host) {
    auto* h = reinterpret_cast<ViewHost*>(host);
    if (h->View)
        NodeDelete(h->View);
}

int ViewAddItem(Node*, const WChar*, int create, int, int) { return create ? kViewRow : -1; }

const NodeMeta ViewClassesTable[] = {
    NM_CLASS(CLASS_DBHS),
    NM_SIZE(sizeof(ViewHost)),
    NM_VTABLESIZE(sizeof(LibraryHostVtable)),
    NM_DELETE(ViewHostDelete),
    NM_SLOT(LibraryHostVtable, GetView, ViewHostGetView),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(CLASS_DBHB),
    NM_SIZE(sizeof(Node)),
    NM_VTABLESIZE(sizeof(LibraryViewVtable)),
    NM_SLOT(LibraryViewVtable, AddItem, ViewAddItem),
    NM_END(CLASS_NODE),
};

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
        // Outputs start with stale values, so 7 turning into 0 proves that the failing call wrote
        // it.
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
        // The array holds one element before the call, so size 0 shows that the failure emptied
        // it; SetStateArray below then gets the emptied array.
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
    // The probe length leaves out the closing zero: 7 bytes minus 1 gives 6.
    EXPECT_EQ(LibraryImportPlaylist(nullptr, classes, 1, nullptr, u"/media/list.m3u", probe,
                                    sizeof(probe) - 1, 10800),
              LIBRARY_NO_ROW);
}

TEST_P(LibraryViewTest, AHostGivesItsViewOnlyWhileTheLibraryIsOn) {
    node.Register(ViewClassesTable);
    Node* host = NodeCreate(CLASS_DBHS);
    ASSERT_NE(host, nullptr);
    Node* view = LibraryGetView(host, LIBRARY_VIEW_PLAYER);
    if (GetParam()) {
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(LibraryGetView(host, LIBRARY_VIEW_PLAYER), view) << "kept after first use";
        EXPECT_EQ(LibraryViewAddItem(view, u"/media/a.mp3", 1, 0, 1), kViewRow);
        EXPECT_EQ(LibraryGetView(view, LIBRARY_VIEW_PLAYER), nullptr) << "a view is no host";
    } else {
        EXPECT_EQ(view, nullptr);
    }
    // Deletes the view too, through ViewHostDelete, so the test must not free it.
    NodeDelete(host);
}

INSTANTIATE_TEST_SUITE_P(DatabaseFlag, LibraryViewTest, ::testing::Values(0, 1));

}  // namespace
