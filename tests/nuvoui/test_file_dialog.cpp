// The file dialog and its file list on temporary trees through the real file stream: listing
// order and kinds by the class filter, the ".." entry, a folder gone since, the root, long
// paths, marks and "all", activation, typed paths (saving with the filter's extension), the
// results handed to the caller through FileDialogOpen's modal run; and a listing stream
// that repeats names. Big, badly named and long-named folders list without overrun.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "control_test_classes.h"
#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "native_test_fixture.h"
#include "nuvoui/file_dialog.h"
#include "nuvoui/scroll_area.h"
#include "platform/stream.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"

namespace ctltest {
namespace {

namespace fs = std::filesystem;

// Runs a file dialog and its list as started widgets on a small folder tree in /tmp, acts on them
// through node parameters and list calls, and reads the outcome from the list's entries and the
// dialog's Results. The class table supplies made-up filter classes whose extension strings decide
// which files show and with which kind, a stream with repeated names, and a widget that runs a
// script. The fixture's list pointer is replaced by every Dialog call, so the row helpers describe
// the dialog made last. Only the FileDialogOpen case goes through the modal run; it shares its
// script and its received results through function-local statics.
inline constexpr FourCC kMediaBase = FCC("TFMB");
inline constexpr FourCC kListBase = FCC("TFLB");
inline constexpr FourCC kAnyBase = FCC("TFAB");
inline constexpr FourCC kRepeatStream = FCC("TFRS");
inline constexpr FourCC kScript = FCC("TFSC");

// What the script widget does once the file list has started inside the dialog's modal run.
std::function<void(Node* dialog)>& FdScript() {
    // A script may hold references to a test's locals, so SetUp and TearDown both empty it. One
    // left behind would be called by the next script widget to start, after those locals are gone.
    static std::function<void(Node*)> script;
    return script;
}

int FdScriptStart(Node* widget) {
    // The base start goes first, so the widget's own start is done when the script acts. Its
    // result is returned whatever the script did.
    const int r = WidgetBaseStart(widget);
    if (FdScript())
        FdScript()(WidgetFindWindow(widget));
    return r;
}

// The listing stream "trep://": two folders (one named as a URL), a file, and two names again.
int& FdRepeatAt() {
    // There is one read position for the whole stream, so two listings open at the same time would
    // take entries from each other.
    static int at = 0;
    return at;
}
// The comma expression rewinds the position and then returns 0, so opening a folder starts its
// listing from the first entry again.
int FdRepeatOpenDir(Node*, const WChar*) { return FdRepeatAt() = 0, 0; }
int FdRepeatEnumDir(Node*, const WChar*, int, StreamDirItem* item) {
    static const struct {
        const char16_t* Name;
        int Kind;
    } kItems[] = {{u"music", 'D'}, {u"net://", 'D'}, {u"song.wav", 'A'}, {u"music", 'D'},
                  {u"song.wav", 'A'}};
    // The 5 is the length of kItems and has to change with it, or the last entries are lost or the
    // read runs past the table.
    if (FdRepeatAt() >= 5)
        return ERR_ENDOFFILE;
    const auto& it = kItems[FdRepeatAt()++];
    *item = StreamDirItem{};
    StrCopy(item->Name, STREAM_NAME_CHARS, it.Name);
    item->Kind = it.Kind;
    return 0;
}

// Each abstract base serves as a filter, and the classes chained to it bring the extensions it
// lets through. "m3u" is declared under both kMediaBase and kListBase, so such a file passes
// either filter. Under kListBase the class with priority 1100 declares "pls", the extension
// TypedPaths expects on a name saved without one.
const NodeMeta kFileDialogTestClasses[] = {
    NM_CLASS(kMediaBase),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(FCC("TFAU")),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"wav:A;mp3:A"),
    NM_END_NEXT(kMediaBase),
    NM_CLASS(FCC("TFVI")),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"avi:V"),
    NM_END_NEXT(kMediaBase),
    NM_CLASS(FCC("TFM3")),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"m3u:P"),
    NM_END_NEXT(kMediaBase),

    NM_CLASS(kListBase),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(FCC("TFPL")),
    NM_PRIORITY(1100),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"pls:P"),
    NM_END_NEXT(kListBase),
    NM_CLASS(FCC("TFPM")),
    NM_STRING(CLASS_STRING_EXTENSIONS, u"m3u:P"),
    NM_END_NEXT(kListBase),

    // A filter whose classes declare no extension: every file shows.
    NM_CLASS(kAnyBase),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_END_NEXT(CLASS_NODE),
    NM_CLASS(FCC("TFAN")),
    NM_END_NEXT(kAnyBase),

    NM_CLASS(kRepeatStream),
    NM_STRING(CLASS_STRING_SCHEMES, u"trep"),
    NM_SLOT(StreamVtable, OpenDir, FdRepeatOpenDir),
    NM_SLOT(StreamVtable, EnumDir, FdRepeatEnumDir),
    NM_END_NEXT(CLASS_STRM),

    NM_CLASS(kScript),
    NM_SLOT(WidgetVtable, Start, FdScriptStart),
    NM_END(CLASS_UIGD),
};

// Widens byte by byte, which is right for ASCII only: a two-byte UTF-8 letter would become two
// characters. Going through unsigned char keeps a byte such as 0xE9 from being sign-extended to
// 0xFFE9.
std::u16string U16(const std::string& text) {
    std::u16string out;
    for (unsigned char c : text)
        out.push_back(char16_t(c));
    return out;
}

// A path as the dialog hands it out, with "/" for its separators.
std::string Slashed(const std::u16string& path) {
    // Narrowing keeps the low byte of each character, so ASCII paths compare exactly while other
    // names may come out changed.
    std::string out;
    for (char16_t c : path)
        out.push_back(c == u'\\' ? '/' : char(c));
    return out;
}

// The kinds as the expected lists use them: 0 the ".." entry, 1 a folder, 2 a file under a filter
// without extensions, and 3, 4 and 5 a file whose extension is declared with A, P and V. The
// defaulted comparison lets whole row lists be compared at once.
struct Row {
    int Kind;
    std::string Display;
    bool operator==(const Row&) const = default;
};

// Owns the temporary tree and the pointer to the current list. A test starts a dialog with Dialog,
// reads it with Rows, RowOf and Text, ends it with Close, and then takes Results from the dialog
// node, which is still there after closing.
struct FileDialogTest : nativetest::NativeTest {
    void SetUp() override {
        nativetest::UseProfile("ppc420");
        // The control tables are named before Build, while the test's own classes are registered
        // afterwards on the context.
        extraTables = {ControlClassTable,  ButtonClassTable,     ScrollAreaClassTable,
                       ListViewClassTable, DialogClassTable,     FileDialogClassTable};
        Build();
        StreamRegisterTables(ctx->Self());
        ctx->Register(kFileDialogTestClasses);
        // mkdtemp writes the unique name over the X's, so the pattern must be a writable array and
        // not a string literal.
        char pattern[] = "/tmp/fd59-filelist-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // "alpha" and "Beta" differ in case on purpose for the order: by character code "Beta"
        // would come first, but the list is expected to show "alpha" before it.
        fs::create_directory(root / "alpha");
        fs::create_directory(root / "Beta");
        // One file for each declared kind, one with an extension no filter class declares, and a
        // dot file that is missing from every expected listing.
        for (const char* name : {"b.wav", "A.avi", "c.m3u", "notes.txt", ".hidden.wav"})
            std::ofstream(root / name) << "x";
        FdScript() = nullptr;
    }
    void TearDown() override {
        FdScript() = nullptr;
        // The widgets are taken down before the tree is removed. The error_code form of remove_all
        // reports a failure without throwing out of TearDown.
        NativeTest::TearDown();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // The dialog as FileDialogOpen leaves it before its run, with its list, run without the
    // modal loop.
    Node* Dialog(const std::string& folder, FourCC filter, int multiple = 0, int saving = 0) {
        // Folder, modes and filter are set before the list is created, so they are in place when
        // the list starts. By the time MakeWindow returns that start has happened, which the check
        // below confirms.
        Node* dialog = MakeWindow(CLASS_UIFD, nullptr, [&](Node* d) {
            const std::u16string path = U16(folder);
            // Sizes are in bytes and include the terminator. An empty folder is therefore still
            // set, as a lone terminator, and counts as no start folder.
            NodeSet(d, UIFD_FOLDER, path.c_str(), (path.size() + 1) * sizeof(char16_t));
            NodeSetInt(d, UIFD_MULTIPLE, multiple);
            NodeSetInt(d, UIFD_SAVING, saving);
            NodeSet(d, UIFD_CLASS, &filter, sizeof(filter));
            list = WidgetCreate(d, u"list", CLASS_UIFL, nullptr);
        });
        // An EXPECT, because gtest's ASSERT macros can only be used in functions returning void.
        EXPECT_TRUE(list && WidgetHas(list, WFLAG_STARTED));
        return dialog;
    }
    // Copies the entries, so the rows stay usable after the list moves to another folder. It also
    // checks that the row count of the underlying list agrees with the entries array.
    std::vector<Row> Rows() const {
        std::vector<Row> rows;
        const FileListNode* l = AsFileList(list);
        const auto* e = ArrayBegin<FileListEntry>(&l->Entries);
        for (size_t i = 0; i < ArrayCount<FileListEntry>(&l->Entries); ++i)
            rows.push_back({e[i].Kind, Slashed(e[i].Display)});
        EXPECT_EQ(AsList(list)->Rows, int(rows.size()));
        return rows;
    }
    // A name that is not listed fails the test and gives -1, which the caller then passes on as a
    // row.
    int RowOf(const std::string& display) const {
        const std::vector<Row> rows = Rows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].Display == display)
                return int(i);
        ADD_FAILURE() << display << " is not listed";
        return -1;
    }
    // The buffer starts zeroed, so a parameter that writes nothing reads as an empty string. The
    // size passed is in bytes, not characters.
    std::string Text(Node* node, int id) const {
        std::vector<WChar> text(FOLDER_PATH_CHARS + 1, 0);
        NodeGet(node, id, text.data(), text.size() * sizeof(WChar));
        return Slashed(text.data());
    }
    // Gives pairs of folder flag and path in the order stored. It is static so that FdResult, a
    // plain function without a fixture, can use it too.
    static std::vector<std::pair<int, std::string>> Results(const Array* entries) {
        std::vector<std::pair<int, std::string>> out;
        for (const FileDialogResultEntry* e = FileDialogResultFirst(entries); e;
             e = FileDialogResultNext(entries, e))
            out.emplace_back(e->IsFolder, Slashed(e->Path));
        return out;
    }
    // The action only takes full effect once the messages are pumped; WFLAG_SKIP on the dialog is
    // then the sign that it has closed.
    void Close(Node* dialog, int action) {
        EXPECT_EQ(NodeSet(dialog, action, nullptr, 0), 0);
        Pump();
        EXPECT_TRUE(WidgetHas(dialog, WFLAG_SKIP));
    }
    // The root has no trailing separator, so a tail brings its own leading "/".
    std::string R(const std::string& tail = "") const { return root.string() + tail; }

    fs::path root;
    Node* list = nullptr;
};

// Without a start folder the list starts in the player's current folder and leaves the folder
// shown there when it stops; a start folder leaves the player's alone.
TEST_F(FileDialogTest, ThePlayersCurrentFolderIsTheDefaultStartAndFollowsTheDialog) {
    Node* playerNode = NodeFind(CLASS_PLAY);
    // Stored with a trailing "/", which the list's path is expected to drop.
    const std::u16string alpha = U16(R("/alpha/"));
    NodeSet(playerNode, PLAY_CURRENTDIR, alpha.c_str(), (alpha.size() + 1) * sizeof(char16_t));
    Node* dialog = Dialog("", kMediaBase);
    EXPECT_EQ(Text(list, UIFL_PATH), R("/alpha"));
    // Row 0 in "alpha" is "..", so this moves up to the root of the tree, and that is the folder
    // the player must hold after closing.
    ListActivate(list, 0);
    Close(dialog, UIWB_CANCEL);
    EXPECT_EQ(Text(playerNode, PLAY_CURRENTDIR), R());
    // With an explicit start in "Beta" the player must still hold the folder left by the first
    // dialog.
    dialog = Dialog(R("/Beta"), kMediaBase);
    Close(dialog, UIWB_CANCEL);
    EXPECT_EQ(Text(playerNode, PLAY_CURRENTDIR), R());
}

// What the dialog shows of a folder (its title reads the list's Path) and what it stores in
// the player's current folder (config.xml's CurrentDir) is the folder's POSIX path, also after
// going up and into folders; a current folder saved with backslashes by an earlier version
// starts the dialog in that folder.
TEST_F(FileDialogTest, FoldersShowAndStoreAsPosixPaths) {
    // Reads the text without Slashed, which would turn a backslash into "/" and hide the very
    // difference this test looks for.
    const auto raw = [](Node* node, int id) {
        std::vector<WChar> text(FOLDER_PATH_CHARS + 1, 0);
        NodeGet(node, id, text.data(), text.size() * sizeof(WChar));
        return std::u16string(text.data());
    };
    Node* playerNode = NodeFind(CLASS_PLAY);
    std::u16string stored = U16(R("/alpha"));
    std::replace(stored.begin(), stored.end(), u'/', u'\\');
    NodeSet(playerNode, PLAY_CURRENTDIR, stored.c_str(), (stored.size() + 1) * sizeof(char16_t));
    Node* dialog = Dialog("", kMediaBase);
    EXPECT_EQ(raw(list, UIFL_PATH), U16(R("/alpha")));
    ListActivate(list, RowOf(".."));
    Pump();
    EXPECT_EQ(raw(list, UIFL_PATH), U16(R()));
    ListActivate(list, RowOf("Beta"));
    Pump();
    EXPECT_EQ(raw(list, UIFL_PATH), U16(R("/Beta")));
    EXPECT_EQ(raw(list, UIFL_LISTED), U16(R("/Beta")));
    Close(dialog, UIWB_CANCEL);
    EXPECT_EQ(raw(playerNode, PLAY_CURRENTDIR), U16(R("/Beta")));
}

TEST_F(FileDialogTest, FoldersComeFirstThenFilesByNameWithTheKindsTheFilterGives) {
    struct Case {
        FourCC Filter;
        std::vector<Row> Expected;
    };
    // The same tree under three filters. The media filter drops notes.txt, the filter without
    // extensions shows it with kind 2, and a filter of 0 leaves only the folders.
    const Case cases[] = {
        {kMediaBase, {{0, ".."}, {1, "alpha"}, {1, "Beta"}, {5, "A.avi"}, {3, "b.wav"}, {4, "c.m3u"}}},
        {kAnyBase,
         {{0, ".."}, {1, "alpha"}, {1, "Beta"}, {2, "A.avi"}, {2, "b.wav"}, {2, "c.m3u"}, {2, "notes.txt"}}},
        {0, {{0, ".."}, {1, "alpha"}, {1, "Beta"}}},   // folder selection
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Filter));
        Node* dialog = Dialog(R("/"), c.Filter);
        EXPECT_EQ(Rows(), c.Expected);
        EXPECT_EQ(Text(list, UIFL_PATH), R()) << "one trailing separator comes off";
        EXPECT_EQ(AsList(list)->Current, 0);
        Close(dialog, UIWB_CANCEL);
    }
}

TEST_F(FileDialogTest, CellsShowTheUpAndFolderImagesThenTheName) {
    Dialog(R(), kMediaBase);
    // The two images have no parent, so the test has to delete them itself at the end.
    Node* up = WidgetCreate(nullptr, nullptr, kEventLeaf, nullptr);
    Node* folder = WidgetCreate(nullptr, nullptr, kEventLeaf, nullptr);
    NodeSet(list, UIFL_UP, &up, sizeof(up));
    NodeSet(list, UIFL_DIR, &folder, sizeof(folder));
    struct Case {
        int Row;
        Node* Image;
        std::u16string Name;
    };
    // Row 4 is b.wav, after "..", alpha, Beta and A.avi. A file has no image, so its first cell
    // gives null.
    for (const Case& c : {Case{0, up, u".."}, Case{1, folder, u"alpha"}, Case{4, nullptr, u"b.wav"}}) {
        SCOPED_TRACE(c.Row);
        // Starting with "?" shows that the image column really writes an empty text and does not
        // just leave the buffer alone.
        WChar text[LIST_CELL_CHARS] = {u'?'};
        EXPECT_EQ(ListGetCell(list, c.Row, 0, text, LIST_CELL_CHARS), c.Image);
        EXPECT_EQ(std::u16string(text), u"");
        EXPECT_EQ(ListGetCell(list, c.Row, 1, text, LIST_CELL_CHARS), nullptr);
        EXPECT_EQ(std::u16string(text), c.Name);
    }
    WChar text[LIST_CELL_CHARS] = {u'?'};
    // A row past the end gives no image and an empty text.
    EXPECT_EQ(ListGetCell(list, 99, 1, text, LIST_CELL_CHARS), nullptr);
    EXPECT_EQ(std::u16string(text), u"");
    AsList(list)->RowHeight = 21;
    EXPECT_EQ(ListColumnWidth(list, 0, 0, nullptr), 24);
    EXPECT_EQ(ListColumnWidth(list, 1, 0, nullptr), 0) << "the name takes the rest";
    // The list's image parameters are set to null before the nodes are deleted, so that it holds
    // no pointers to deleted widgets.
    Node* none = nullptr;
    NodeSet(list, UIFL_UP, &none, sizeof(none));
    NodeSet(list, UIFL_DIR, &none, sizeof(none));
    NodeDelete(up);
    NodeDelete(folder);
}

TEST_F(FileDialogTest, AFolderGoneSinceShowsItsNearestExistingParent) {
    // Two levels are missing here, "gone" and "deeper", so the search for a parent has to go up
    // more than once.
    Dialog(R("/alpha/gone/deeper"), kMediaBase);
    EXPECT_EQ(Text(list, UIFL_PATH), R("/alpha"));
    EXPECT_EQ(Rows(), (std::vector<Row>{{0, ".."}}));
    // The dialog has to be found through the list now, because the next Dialog call replaces the
    // list pointer.
    Node* dialog = WidgetFindWindow(list);
    Close(dialog, UIWB_CANCEL);
    fs::remove_all(root / "Beta");
    Dialog(R("/Beta"), kMediaBase);
    EXPECT_EQ(Text(list, UIFL_PATH), R());
    EXPECT_EQ(Rows()[1], (Row{1, "alpha"}));
    EXPECT_EQ(Rows()[2], (Row{5, "A.avi"}));
    EXPECT_EQ(AsList(list)->Current, 0) << "the folder asked for is gone: the first row";
}

TEST_F(FileDialogTest, TheRootIsTheEmptyPathAndHasNoUpEntry) {
    for (const char* start : {"/", "\\"}) {
        SCOPED_TRACE(start);
        Node* dialog = Dialog(start, 0);
        EXPECT_EQ(Text(list, UIFL_PATH), "");
        const std::vector<Row> rows = Rows();
        // An ASSERT, since rows[0] is read below and would be out of range on an empty listing.
        ASSERT_FALSE(rows.empty());
        // Folder selection: folders only, and no "..". (The root's folders differ between
        // hosts and under the emulator's prefix: the first one is taken.)
        for (const Row& row : rows)
            EXPECT_EQ(row.Kind, 1) << row.Display;
        // Entering a folder from the root and going up again.
        const std::string first = rows[0].Display;
        // The root's path is empty, so entering a folder gives "/" and its name, with no doubled
        // separator.
        ListActivate(list, 0);
        EXPECT_EQ(Text(list, UIFL_PATH), "/" + first);
        EXPECT_EQ(Rows()[0], (Row{0, ".."}));
        ListActivate(list, 0);
        EXPECT_EQ(Text(list, UIFL_PATH), "");
        // After going up, the current row is the folder just left, not the first row.
        EXPECT_EQ(Rows()[AsList(list)->Current].Display, first);
        Close(dialog, UIWB_OK);
        // In folder selection OK returns the folder being listed, here the root as an empty path,
        // although the current row is a folder inside it.
        EXPECT_EQ(Results(&AsFileDialog(dialog)->Results), (std::vector<std::pair<int, std::string>>{{1, ""}}));
    }
}

TEST_F(FileDialogTest, ANetworkUrlEndingAtItsSchemeHasNoUpEntryAndRepeatedNamesShowOnce) {
    Dialog("trep://", kMediaBase);
    EXPECT_EQ(Rows(), (std::vector<Row>{{1, "music"}, {1, "net"}, {3, "song.wav"}}));
    ListActivate(list, 0);
    EXPECT_EQ(Text(list, UIFL_PATH), "trep://music");
    EXPECT_EQ(Rows()[0], (Row{0, ".."}));
}

TEST_F(FileDialogTest, PathsLongerThanTheOldLimitListAndReturnWhole) {
    std::string deep = R();
    // Each turn adds 41 characters, so the path ends between 300 and 340 long while each folder
    // name stays short enough for the file system.
    while (deep.size() < 300)
        deep += "/" + std::string(40, 'd');
    fs::create_directories(deep);
    std::ofstream(deep + "/tune.wav") << "x";
    Node* dialog = Dialog(deep, kMediaBase);
    EXPECT_EQ(Text(list, UIFL_PATH), deep);
    ASSERT_EQ(Rows(), (std::vector<Row>{{0, ".."}, {3, "tune.wav"}}));
    // No row is marked in this mode; OK returns the current row, the file in row 1.
    ListSetCurrent(list, 1, 1);
    Close(dialog, UIWB_OK);
    EXPECT_EQ(Results(&AsFileDialog(dialog)->Results),
              (std::vector<std::pair<int, std::string>>{{0, deep + "/tune.wav"}}));
    EXPECT_EQ(Text(dialog, UIFD_FOLDER), deep);
}

TEST_F(FileDialogTest, AllMarksTheFilesFirstThenTheFoldersAndTheMarkedEntriesAreReturned) {
    Node* dialog = Dialog(R(), kMediaBase, 1);
    // The first "all" marks only the files, rows 3 to 5, and the second adds the folders in rows 1
    // and 2. ERR_UNHANDLED comes back even though the marks have been set.
    EXPECT_EQ(NodeSet(list, UILV_ALL, nullptr, 0), ERR_UNHANDLED);
    std::vector<int> marks;
    for (int row = 0; row < AsList(list)->Rows; ++row)
        marks.push_back(ListIsChecked(list, row));
    EXPECT_EQ(marks, (std::vector<int>{0, 0, 0, 1, 1, 1}));
    NodeSet(list, UILV_ALL, nullptr, 0);
    marks.clear();
    for (int row = 0; row < AsList(list)->Rows; ++row)
        marks.push_back(ListIsChecked(list, row));
    EXPECT_EQ(marks, (std::vector<int>{0, 1, 1, 1, 1, 1}));
    // A click chooses a row, a double click opens it; folders and files have a mark, toggled
    // in its column (or by Space); ".." has none.
    constexpr int kMarked = LROW_CHECK | LROW_CHECKCOLUMN | LROW_NOTAP | LROW_ACTIVATE;
    EXPECT_EQ(ListRowFlags(list, 0), LROW_NOTAP);
    EXPECT_EQ(ListRowFlags(list, 1), kMarked);
    EXPECT_EQ(ListRowFlags(list, 3), kMarked);
    EXPECT_EQ(ListRowFlags(list, 99), LROW_CHECK);
    // With A.avi and alpha unmarked, Beta, b.wav and c.m3u remain, and they are returned in the
    // order of the rows.
    ListSetChecked(list, RowOf("A.avi"), 0);
    ListSetChecked(list, RowOf("alpha"), 0);
    Close(dialog, UIWB_OK);
    EXPECT_EQ(Results(&AsFileDialog(dialog)->Results),
              (std::vector<std::pair<int, std::string>>{
                  {1, R("/Beta")}, {0, R("/b.wav")}, {0, R("/c.m3u")}}));
}

TEST_F(FileDialogTest, ActivatingRowsInEachMode) {
    // Multiple: a folder opens; a file is returned alone through OK, whatever else is marked.
    Node* dialog = Dialog(R(), kMediaBase, 1);
    ListActivate(list, RowOf("alpha"));
    EXPECT_EQ(Text(list, UIFL_PATH), R("/alpha"));
    ListActivate(list, 0);
    EXPECT_EQ(Text(list, UIFL_PATH), R());
    EXPECT_EQ(Rows()[AsList(list)->Current].Display, "alpha") << "the folder left is current";
    // The mark on c.m3u must not reach the results: activating b.wav returns that file alone.
    ListSetChecked(list, RowOf("c.m3u"), 1);
    ListActivate(list, RowOf("b.wav"));
    Pump();
    EXPECT_TRUE(WidgetHas(dialog, WFLAG_SKIP));
    EXPECT_EQ(AsWindow(dialog)->Result, DIALOG_RESULT_OK);
    EXPECT_EQ(Results(&AsFileDialog(dialog)->Results),
              (std::vector<std::pair<int, std::string>>{{0, R("/b.wav")}}));
    // Multiple without a mark: the row chosen; ".." chosen gives nothing.
    for (const auto& [chosen, results] :
         {std::pair<std::string, std::vector<std::pair<int, std::string>>>{"Beta", {{1, R("/Beta")}}},
          {"..", {}}}) {
        // A fresh dialog for each choice, as the one before has closed and no marks may carry
        // over.
        dialog = Dialog(R(), kMediaBase, 1);
        ListSetCurrent(list, RowOf(chosen), 1);
        Close(dialog, UIWB_OK);
        EXPECT_EQ(Results(&AsFileDialog(dialog)->Results), results) << chosen;
    }
    // Single with a filter: a click chooses (no row has a mark); a file is returned at once
    // through OK.
    dialog = Dialog(R(), kMediaBase);
    EXPECT_EQ(ListRowFlags(list, 1), LROW_NOTAP);
    ListActivate(list, RowOf("c.m3u"));
    Pump();
    EXPECT_TRUE(WidgetHas(dialog, WFLAG_SKIP));
    EXPECT_EQ(AsWindow(dialog)->Result, DIALOG_RESULT_OK);
    EXPECT_EQ(Results(&AsFileDialog(dialog)->Results),
              (std::vector<std::pair<int, std::string>>{{0, R("/c.m3u")}}));
    // The dialog's folder parameter holds the folder of the chosen file, without the file name.
    EXPECT_EQ(Text(dialog, UIFD_FOLDER), R());
}

TEST_F(FileDialogTest, TypedPaths) {
    struct Case {
        const char* Typed;
        int Saving;
        std::string ExpectedPath;   // the folder listed after the typing
        bool Cleared;               // the edit box was emptied
        std::vector<std::pair<int, std::string>> Results;   // after the typing, when it closed
    };
    // Opening a name that does not exist leaves the dialog open and the text in the edit box.
    // Saving accepts it: "missing" becomes "missing.pls", while "mine.m3u" keeps an extension the
    // filter knows. "b.wav" exists and is returned although kListBase does not declare wav. In
    // "alpha/../Beta" the ".." stays in the path as typed.
    const Case cases[] = {
        {"alpha", 0, R("/alpha"), true, {}},
        {"missing", 0, R(), false, {}},
        {"missing", 1, R(), true, {{0, R("/missing.pls")}}},
        {"mine.m3u", 1, R(), true, {{0, R("/mine.m3u")}}},
        {"notes", 1, R(), true, {{0, R("/notes.pls")}}},
        {"b.wav", 0, R(), true, {{0, R("/b.wav")}}},
        {"alpha/../Beta", 0, R("/alpha/../Beta"), true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Typed);
        Node* dialog = Dialog(R(), kListBase, 0, c.Saving);
        const std::u16string typed = U16(c.Typed);
        // Setting the typed path gives 0 even for a name that is not found; only the edit box and
        // the listed folder show the difference.
        EXPECT_EQ(NodeSet(list, UIFL_DIRECTPATH, typed.c_str(), (typed.size() + 1) * sizeof(char16_t)), 0);
        Pump();
        EXPECT_EQ(Text(list, UIFL_DIRECTPATH), c.Cleared ? "" : c.Typed);
        // No expected results means the dialog is still open, so the test closes it itself;
        // otherwise the typing has already closed it.
        if (c.Results.empty()) {
            EXPECT_EQ(Text(list, UIFL_PATH), c.ExpectedPath);
            Close(dialog, UIWB_CANCEL);
        } else {
            EXPECT_TRUE(WidgetHas(dialog, WFLAG_SKIP));
            EXPECT_EQ(Results(&AsFileDialog(dialog)->Results), c.Results);
        }
    }
}

// The caller's side: FileDialogOpen runs the skin's dialog modally; the script acts once the
// list has started inside the run.
struct Received {
    int Calls = 0;
    std::string Path;
    std::vector<std::pair<int, std::string>> Entries;
};
// A static, because the result callback is a plain function and the test has no other way to get
// at what it received.
Received& FdReceived() {
    static Received received;
    return received;
}
// Copies the path and entries during the call, since the dialog's Results are empty once
// FileDialogOpen returns. Calls tells no call from a call with an empty list.
void FdResult(Node*, const WChar* path, const Array* entries) {
    ++FdReceived().Calls;
    FdReceived().Path = Slashed(path);
    FdReceived().Entries = FileDialogTest::Results(entries);
}

TEST_F(FileDialogTest, FileDialogOpenHandsTheResultsToTheCallerOnlyAtOk) {
    // FileDialogOpen works on a dialog that already exists under the desktop; without one it
    // fails, as the next test shows.
    Node* dialog = WidgetCreate(desktop, u"filedialog", CLASS_UIFD, nullptr);
    windows.push_back(dialog);
    WidgetCreate(dialog, u"list", CLASS_UIFL, nullptr);
    // Created after the list, so that the list is already started and filled when the script marks
    // a row in it.
    WidgetCreate(dialog, nullptr, kScript, nullptr);
    TextTable texts{};
    TextTableInit(&texts, 1024, 1);
    TextTableSet(&texts, 1, FCC("UI__"), 0x103, u"File Selection");
    // The table is a local of this test, so it has to be unset again before TextTableDone releases
    // it and the test returns.
    LangSetTable(&texts);
    struct Case {
        int Action;
        int Calls;
    };
    // Cancel runs first and OK second, so the path and entries checked after the loop come from
    // the OK pass.
    for (const Case& c : {Case{UIWB_CANCEL, 0}, Case{UIWB_OK, 1}}) {
        SCOPED_TRACE(c.Action);
        FdReceived() = Received{};
        // Capturing by reference works because the script runs inside FileDialogOpen, which
        // returns before c goes out of scope.
        FdScript() = [&](Node* d) {
            Node* l = WidgetFindChild(d, u"list", CLASS_UIFL, 0);
            ListSetChecked(l, 4, 1);   // b.wav, after "..", alpha, Beta and A.avi
            NodeSet(d, c.Action, nullptr, 0);
        };
        const std::u16string start = U16(R());
        EXPECT_EQ(FileDialogOpen(desktop, FdResult, start.c_str(), 1, 0, kMediaBase), 0);
        EXPECT_EQ(FdReceived().Calls, c.Calls);
        WChar title[64] = {};
        NodeGet(dialog, UIWB_TITLE, title, sizeof(title));
        EXPECT_EQ(std::u16string(title), u"File Selection");
        EXPECT_EQ(ArraySize(&AsFileDialog(dialog)->Results), 0u) << "the results were let go";
        EXPECT_EQ(Text(dialog, UIFD_FOLDER), "") << "the start folder was removed";
    }
    LangSetTable(nullptr);
    TextTableDone(&texts);
    // The path handed over is the folder listed, while the entries carry full paths of their own.
    EXPECT_EQ(FdReceived().Path, R());
    EXPECT_EQ(FdReceived().Entries, (std::vector<std::pair<int, std::string>>{{0, R("/b.wav")}}));
}

TEST_F(FileDialogTest, WithoutTheSkinsDialogOpeningFails) {
    EXPECT_EQ(FileDialogOpen(desktop, FdResult, nullptr, 0, 0, 0), ERR_NOTSUPPORTED);
}

TEST_F(FileDialogTest, TheResultListIsWalkedOnlyOverWholeEntries) {
    Node* dialog = Dialog(R(), kMediaBase);
    Array* results = &AsFileDialog(dialog)->Results;
    ArrayClear(results);
    EXPECT_EQ(FileDialogAddEntry(dialog, 1, u"/a"), 0);
    // A null path is accepted with 0 but adds nothing: the walk below finds only the two real
    // entries.
    EXPECT_EQ(FileDialogAddEntry(dialog, 0, nullptr), 0);
    EXPECT_EQ(FileDialogAddEntry(dialog, 0, u"/b/c.wav"), 0);
    EXPECT_EQ(Results(results), (std::vector<std::pair<int, std::string>>{{1, "/a"}, {0, "/b/c.wav"}}));
    // Cutting one character leaves the last entry without its terminator. The walk must stop
    // before it and still give the first entry.
    ArrayRemoveBack(results, sizeof(WChar));   // the last terminator lost
    EXPECT_EQ(Results(results), (std::vector<std::pair<int, std::string>>{{1, "/a"}}));
    ArrayClear(results);
}

TEST_F(FileDialogTest, ManyOddAndLongNamesListWithoutOverrun) {
    const fs::path big = root / "big";
    fs::create_directory(big);
    for (int i = 0; i < 10000; ++i)
        std::ofstream(big / ("f" + std::to_string(i) + ".wav"));
    // The bytes 0xFF and 0xFE are not valid UTF-8; the file must still be listed and counted.
    std::ofstream(big / std::string("bad\xff\xfe name.wav"));
    // 251 letters and ".wav" make 255 bytes, the longest name common Linux file systems allow.
    std::ofstream(big / (std::string(251, 'n') + ".wav"));   // 255 bytes
    // Also 255 bytes, 237 + 7 * 2 + 4, but only 248 characters, so byte and character counts
    // differ.
    std::ofstream(big / (std::string(237, 'x') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.wav"));
    Node* dialog = Dialog(big.string(), kMediaBase, 1);
    const std::vector<Row> rows = Rows();
    // The 10000 numbered files, the three special names and the ".." entry.
    EXPECT_EQ(rows.size(), 10004u);
    EXPECT_EQ(rows[0], (Row{0, ".."}));
    EXPECT_NE(std::find(rows.begin(), rows.end(), Row{3, std::string(251, 'n') + ".wav"}), rows.end());
    WChar cell[LIST_CELL_CHARS];
    // Fetches the name cell of every row into a buffer of fixed size, the long names included.
    for (int row = 0; row < int(rows.size()); ++row)
        ListGetCell(list, row, 1, cell, LIST_CELL_CHARS);
    NodeSet(list, UILV_ALL, nullptr, 0);
    Close(dialog, UIWB_OK);
    // One "all" marks the files, so the result has every row except "..": 10004 - 1.
    EXPECT_EQ(Results(&AsFileDialog(dialog)->Results).size(), 10003u);
}

}  // namespace
}  // namespace ctltest
