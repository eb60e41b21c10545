// The scan folder list in its sources dialog on the null back end, over the library host in a
// fresh data folder: ticks of pending sources, a folder added (of any length) ticked and
// scheduled at OK, Cancel changing nothing, and the existence check only at OK with a switch on.
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "library/library_host.h"
#include "library/library_view.h"
#include "nuvoui/control.h"
#include "nuvoui/dialog.h"
#include "nuvoui/draw.h"
#include "nuvoui/library/scan_list.h"
#include "nuvoui/style.h"
#include "platform/platform_init.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "tests/host/config_home_fixture.h"
#include "tests/nuvoui/native_test_fixture.h"

namespace {

using namespace nativetest;

// Runs the scan folder list inside its dialog and checks what OK and Cancel leave behind in the
// library. Sources and items go in through the view, the dialog is opened over them, and ticks and
// switches are changed as a user would. Closing the dialog and pumping messages lets the result
// settle, after which the tests read the database columns directly. Sources have to be added
// before the dialog opens if the list is to show them from the start.
std::u16string ScanWide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

struct ScanListTest : NativeTest {
    void SetUp() override {
        ASSERT_TRUE(home.Make("uisc", "/config"));
        root = home.Root;
        g_Platform.SHGetSpecialFolderPath = host::SHGetSpecialFolderPath;
        // The profile and the class tables have to be in place before Build; the library's own
        // tables join the finished context afterwards.
        UseProfile("ppc420");
        extraTables = {ControlClassTable, ButtonClassTable, StyleClassTable, ScrollAreaClassTable,
                       ListViewClassTable, DrawBaseClassTable, LabelClassTable, DialogClassTable,
                       ScanListClassTable};
        Build();
        NodeSet(ctx->Self(), PLAT_PROJNAME, u"NuvoPlayer", sizeof(u"NuvoPlayer"));
        StreamRegisterTables(ctx->Self());
        ctx->Register(DatabaseBaseClassTable);
        ctx->Register(LibraryClassTable);
        ctx->Ctx->Database = 1;
        host = ContextFindNode(ctx->Ctx, CLASS_DBHS);
        view = LibraryGetView(host, 0);
        ASSERT_NE(view, nullptr);
        db = ContextFindNode(ctx->Ctx, CLASS_QYDB);
    }
    void TearDown() override {
        // The context goes first, while the folder function and the temporary home it may still
        // use are there.
        NativeTest::TearDown();
        g_Platform.SHGetSpecialFolderPath = nullptr;
        home.Restore();
    }

    // The dialog with its list, running.
    Node* Open() {
        // The list is made in the callback, which receives the new dialog as its parent.
        dialog = MakeWindow(CLASS_UISS, nullptr, [this](Node* d) { list = WidgetCreate(d, u"scanlist", CLASS_UISC, nullptr); });
        // An EXPECT because this function returns a value; GoogleTest's fatal ASSERT works only in
        // functions returning void.
        EXPECT_NE(list, nullptr);
        return dialog;
    }
    int Source(const std::string& folder) {
        return LibraryViewAddSource(view, ScanWide(folder).c_str(), 1, 1, 1, 1);
    }
    // Reads one cell straight from a database table. The array type takes exactly four characters
    // and the closing zero, so a name of another length does not compile.
    uint32_t Int(const char (&table)[5], const char (&column)[5], int row) {
        return DbColumnGetInt(DbTableFindColumn(AsTable(DatabaseFindTable(db, FCC(table))), FCC(column)), uint32_t(row));
    }
    int Pending(int source) { return int(Int("SRCS", "SCNP", source)); }
    std::vector<int> Ticks() {
        std::vector<int> out;
        for (int row = 0; row < AsList(list)->Rows; ++row)
            out.push_back(ListIsChecked(list, row));
        return out;
    }
    std::u16string PathOf(int row) {
        // Large enough for the long-path test; the string returned ends at the first zero, not at
        // the buffer's size.
        std::vector<WChar> text(8192, 0);
        ListGetCell(list, row, 0, text.data(), text.size());
        return text.data();
    }
    int CheckPending() { return reinterpret_cast<LibraryHost*>(host)->CheckPending; }

    host::TempConfigHome home;
    std::string root;
    Node* host = nullptr;
    Node* view = nullptr;
    Node* db = nullptr;
    Node* dialog = nullptr;
    Node* list = nullptr;
};

TEST_F(ScanListTest, APendingSourceShowsTickedAndCancelChangesNothing) {
    // Added in reverse order, so finding a in row 0 proves sorting and not mere order of
    // insertion.
    const int b = Source("/media/b/"), a = Source("/media/a/");
    const int item = LibraryViewAddItem(view, u"/media/a/x.mp3", 1, -1, 1);
    // Only b is scheduled, which gives the ticks 0 and 1 once the rows are sorted.
    ASSERT_EQ(LibraryScanSource(b, 1), 0);
    Open();
    ASSERT_EQ(AsList(list)->Rows, 2);
    EXPECT_LT(PathOf(0), PathOf(1)) << "sorted by path";
    EXPECT_NE(PathOf(1).find(u"b"), std::u16string::npos);
    EXPECT_EQ(Ticks(), (std::vector<int>{0, 1}));
    EXPECT_EQ(AsList(list)->Multiple, 1);
    EXPECT_EQ(ListRowFlags(list, 0), LROW_CHECK);
    // Both ticks are turned round and the clean switch is set, so a Cancel that stored anything
    // would show in one of the three checks below.
    ListSetChecked(list, 0, 1);
    ListSetChecked(list, 1, 0);
    NodeSetInt(dialog, UISS_CLEANALL, 1);
    NodeSet(dialog, UIWB_CANCEL, nullptr, 0);
    Pump();
    EXPECT_EQ(Pending(a), 0);
    EXPECT_EQ(Pending(b), 1);
    EXPECT_EQ(Int("DICT", "UDSC", item), 0u) << "no existence check at Cancel";
}

TEST_F(ScanListTest, AFolderAddedIsTickedAndScheduledAtOk) {
    const int a = Source("/media/a/");
    Open();
    ASSERT_EQ(ScanListAddFolder(list, u"/media/new"), 0);
    ASSERT_EQ(AsList(list)->Rows, 2);
    EXPECT_EQ(Ticks(), (std::vector<int>{0, 1}));
    // An empty path is refused and adds no row: the removal below goes from two rows to one.
    EXPECT_EQ(ScanListAddFolder(list, u""), ERR_INVALIDPARAM);
    // Removing the current source refills without it.
    ListSetCurrent(list, 0, 0);
    ASSERT_EQ(NodeSet(list, UISC_REMOVEDIR, nullptr, 0), 0);
    ASSERT_EQ(AsList(list)->Rows, 1);
    // The added folder keeps its tick through the refill, although its row number changed from 1
    // to 0.
    EXPECT_EQ(Ticks(), (std::vector<int>{1}));
    NodeSet(dialog, UIWB_OK, nullptr, 0);
    Pump();
    Array rows{};
    LibraryViewQuerySources(view, nullptr, nullptr, &rows);
    ASSERT_EQ(ArrayCount<uint32_t>(&rows), 1u);
    // The row number is copied out before the array is freed.
    const int added = int(ArrayBegin<uint32_t>(&rows)[0]);
    ArrayFree(&rows);
    // The folder got a source row of its own and did not take over that of the removed one.
    EXPECT_NE(added, a);
    EXPECT_EQ(Pending(added), 1);
}

TEST_F(ScanListTest, AFolderOfThreeHundredCharactersIsAddedWhole) {
    std::string folder = "/media";
    // Each round adds 11 characters to the first 6, so 27 rounds end at 303; the list shows 304
    // with the closing slash.
    while (folder.size() < 300)
        folder += "/abcdefghij";
    Open();
    ASSERT_EQ(ScanListAddFolder(list, ScanWide(folder).c_str()), 0);
    ASSERT_EQ(AsList(list)->Rows, 1);
    const std::u16string shown = PathOf(0);
    EXPECT_GT(shown.size(), 300u);
    EXPECT_EQ(shown, ScanWide(folder + "/")) << "the folder's own path";
    NodeSet(dialog, UIWB_CANCEL, nullptr, 0);
    Pump();
}

TEST_F(ScanListTest, ConfirmingWithBothSwitchesOffStartsNoCheck) {
    const int item = LibraryViewAddItem(view, u"/media/a/x.mp3", 1, -1, 1);
    Open();
    // The fallback of -1 tells a parameter that gives no answer from one whose value is 0.
    EXPECT_EQ(NodeGetInt(dialog, UISS_CLEANALL, -1), 0);
    EXPECT_EQ(NodeGetInt(dialog, UISS_DELFILES, -1), 1);
    EXPECT_EQ(NodeGetInt(dialog, UISS_DELURLS, -1), 1);
    NodeSetInt(dialog, UISS_DELFILES, 0);
    NodeSetInt(dialog, UISS_DELURLS, 0);
    // Clean all is on, but with files and URLs both excluded it has no kind of item left to mark.
    NodeSetInt(dialog, UISS_CLEANALL, 1);
    NodeSet(dialog, UIWB_OK, nullptr, 0);
    Pump();
    EXPECT_EQ(Int("DICT", "UDSC", item), 0u);
}

TEST_F(ScanListTest, CleanAllAtOkMarksEveryLocalItemForTheCheck) {
    const int item = LibraryViewAddItem(view, u"/media/a/x.mp3", 1, -1, 1);
    const int url = LibraryViewAddItem(view, u"http://example.com/y.mp3", 1, -1, 1);
    ASSERT_GT(item, 0);
    ASSERT_GT(url, 0);
    // Sets the URL item apart from the file by its NETS value; with UISS_DELURLS off it must stay
    // unmarked.
    LibraryViewSetItemInt(view, url, FCC("NETS"), 1);
    Open();
    NodeSetInt(dialog, UISS_CLEANALL, 1);
    // UISS_DELFILES is left at its default of 1, so the local file is still included.
    NodeSetInt(dialog, UISS_DELURLS, 0);
    NodeSet(dialog, UIWB_OK, nullptr, 0);
    Pump();
    // The host has a check waiting, and the UDSC column tells which items it covers: 1 for the
    // file, 0 for the URL.
    EXPECT_EQ(CheckPending(), 1);
    EXPECT_EQ(Int("DICT", "UDSC", item), 1u);
    EXPECT_EQ(Int("DICT", "UDSC", url), 0u);
}

}  // namespace
