// "library.db" opened and written back by the database node: a first start's state row and
// live lists, versions (1.0 brought up, a newer major refused), files that are there but do
// not load switching the library off and staying byte for byte, the library off, and a save
// that a failed write or the end of the process at any step cannot leave partial.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/format_manager.h"
#include "framework/context.h"
#include "framework/node_notify.h"
#include "framework/node_tree.h"
#include "host/os/file.h"
#include "library/library_host.h"
#include "library/library_view.h"
#include "platform/platform_init.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "tests/framework/node_test_context.h"
#include "tests/host/config_home_fixture.h"
#include "tests/library/db_file_map.h"
#include "tests/support/test_files.h"

namespace {

// Without language texts a report shows its key.
const std::vector<std::u16string> kRefusedReport = {u"DBHS0204"};

// Replaces the file at the path with exactly these bytes: opening an ofstream truncates what was
// there, and the string is written by its size, so embedded zero bytes survive. The parent folder
// must already exist, because a stream that fails to open reports nothing here. A symbolic link is
// written through to its target.
void LibWriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Fixture that plays one program run after another on the same data folder. Open creates and opens
// the database node, Close ends the run and begins the next, and the helpers in between read and
// change cells in memory. The context owns the nodes and db merely points at one of them, while
// reports belongs to the fixture and so carries over from run to run.
struct LibraryFileTest : host::ConfigHome {
    void SetUp() override {
        host::ConfigHome::SetUp();
        // The folder hook is in place before the first context exists and is cleared after the
        // last one is gone, since deleting the database node still needs the path to write the
        // file.
        g_Platform.SHGetSpecialFolderPath = host::SHGetSpecialFolderPath;
        Start();
    }
    // Gives the class table that Start registers. It is virtual so that LibraryHostTest can swap
    // in its own table; SetUp runs after construction, so the call does reach the override.
    virtual const NodeMeta* Classes() { return DatabaseClassTable; }
    // A context like the program's at start; the database node is a singleton that lives
    // until the context ends.
    void Start() {
        // The assignment would build the new context before destroying an old one. Close therefore
        // resets node first, so that the old run has written its file before the next one starts.
        node = std::make_unique<NodeTestContext>();
        ASSERT_EQ(node->Result, 0);
        StreamRegisterTables(node->Self());
        // The size is in bytes and includes the terminator: ten letters and a zero at two bytes
        // each make 22.
        NodeSet(node->Self(), PLAT_PROJNAME, u"NuvoPlayer", sizeof(u"NuvoPlayer"));
        node->Register(TreeClassTable);
        node->Register(DatabaseBaseClassTable);
        node->Register(Classes());
        // Switches the library on for this run. The tests read the same field back to see that a
        // refused file has set it to 0, and a fresh Start sets it to 1 again.
        node->Ctx->Database = 1;
        // The lambda captures nothing and gets the fixture through the data pointer set below. The
        // text is copied into a string at once, so it needs to live just for the length of the
        // call.
        node->Ctx->ErrorHandler = [](void* data, FourCC, const WChar* text) {
            static_cast<LibraryFileTest*>(data)->reports.push_back(text);
        };
        node->Ctx->ErrorHandlerData = this;
    }
    // The order matters. The fault is disarmed first so that it cannot strike the write done while
    // the context is deleted, and the folder hook stays until that write is over.
    void TearDown() override {
        host::FileFaultArm(host::FileFault::None, 0);
        node.reset();
        g_Platform.SHGetSpecialFolderPath = nullptr;
        host::ConfigHome::TearDown();
    }

    // Creates the node, opens the library and checks the result against the expected code. The
    // node is kept in db even when opening fails, so a test can go on to show that a refused
    // library serves no tables. The pointer is valid until Close.
    Node* Open(int expected = 0) {
        db = NodeCreate(CLASS_QYDB);
        EXPECT_NE(db, nullptr);
        EXPECT_EQ(DatabaseOpen(db), expected);
        return db;
    }
    // Ends the context as the program's end does, which deletes the database node and so
    // writes the file back, and starts a fresh one.
    void Close() {
        // The node dies with the context, so the pointer is dropped before it would dangle. A test
        // has to call Open, or look the node up again, before it uses the table helpers.
        db = nullptr;
        node.reset();
        Start();
    }
    // The reference to an array of five characters accepts just a literal of four characters and
    // its terminator, so a code of the wrong length does not compile. The lookup goes through db,
    // which must be set.
    DbTable* Table(const char (&id)[5]) { return AsTable(DatabaseFindTable(db, FCC(id))); }
    DbColumn* Column(const char (&table)[5], const char (&id)[5]) { return DbTableFindColumn(Table(table), FCC(id)); }
    std::u16string Text(DbColumn* column, uint32_t row) {
        WChar text[DB_TEXT_MAX];
        DbColumnGetText(column, row, text, DB_TEXT_MAX);
        return text;
    }
    // Collects the rows in use, in rising order. Counting starts at 1, the first row a fresh table
    // hands out, and RowCount is an exclusive bound; deleted and uncommitted rows are left out by
    // the live check.
    std::vector<uint32_t> Live(const char (&id)[5]) {
        std::vector<uint32_t> rows;
        for (uint32_t row = 1; row < Table(id)->RowCount; ++row)
            if (DbTableIsLive(Table(id), row))
                rows.push_back(row);
        return rows;
    }
    // Adds an item the way the table wants it: take a new row, fill its cells, then commit. The
    // path is split over two columns, with the folder keeping its trailing separator, and the file
    // name doubles as the title. The returned row number stays the same over a save and a reload,
    // which the path test relies on.
    uint32_t AddItem(const WChar* folder, const WChar* name) {
        DbTable* items = Table("DICT");
        const uint32_t row = DbTableNewRow(items, 0);
        DbColumnSetText(Column("DICT", "PATH"), row, folder);
        DbColumnSetText(Column("DICT", "FILE"), row, name);
        DbColumnSetText(Column("DICT", "TIT2"), row, name);
        EXPECT_EQ(DbTableCommitRow(items, row, 1), 0);
        return row;
    }
    // Changes the version in memory; it reaches the file when Close saves. There must be a state
    // row, as at(0) throws on an empty list.
    void SetVersion(uint32_t major, uint32_t minor) {
        const uint32_t row = Live("DBST").at(0);
        DbColumnSetInt(Column("DBST", "DBVH"), row, major);
        DbColumnSetInt(Column("DBST", "DBVL"), row, minor);
    }

    // The messages shown: none of a refused file while no main window runs; its refusal once
    // the application window starts and asks for it.
    std::vector<std::u16string> ToldOnceTheWindowRuns() {
        // Refusing a file must not report anything by itself. The two requests that follow should
        // produce a single message between them, so callers that compare the result with the
        // one-entry kRefusedReport also check that a repeated request stays silent. The node is
        // looked up by class because host tests may not have set db.
        EXPECT_TRUE(reports.empty()) << "told before a window could show it";
        DatabaseTellRefusal(ContextFindNode(node->Ctx, CLASS_QYDB));
        DatabaseTellRefusal(ContextFindNode(node->Ctx, CLASS_QYDB));
        return reports;
    }

    std::string FilePath() const { return DataFolder() + "/library.db"; }
    std::string FileBytes() const { return test_support::FileText(FilePath()); }
    // Tells whether a save has left a temporary file for the library behind.
    bool TempLeft() const { return !test_support::TemporaryFilesOf(FilePath()).empty(); }

    std::unique_ptr<NodeTestContext> node;
    Node* db = nullptr;
    std::vector<std::u16string> reports;   // texts shown
};

// Checks the contents of a library made from nothing, then that a second start reads them back
// instead of making them again. The arrays of expected values run in step with the rows: entry i
// belongs to live list row i + 1.
TEST_F(LibraryFileTest, AFirstStartMakesTheStateRowAndTheFourLiveLists) {
    ASSERT_FALSE(std::filesystem::exists(FilePath()));
    Open();
    ASSERT_EQ(Live("DBST").size(), 1u);
    EXPECT_EQ(DbColumnGetInt(Column("DBST", "DBVH"), 1), 1u);
    EXPECT_EQ(DbColumnGetInt(Column("DBST", "DBVL"), 1), 1u);
    ASSERT_EQ(Live("LIVL"), (std::vector<uint32_t>{1, 2, 3, 4}));
    const std::u16string titles[] = {u"#DBHS0200", u"#DBHS0201", u"#DBHS0202", u"#DBHS0203"};
    // Sort keys are pairs of a column code and a direction, with 0 for ascending. The second list
    // has two pairs, so its cell holds four 32-bit words, or 16 bytes.
    const std::vector<uint32_t> sorts[] = {{FCC("DTAD"), 1}, {FCC("PLYC"), 1, FCC("PLYD"), 0}, {FCC("PLYD"), 1}, {FCC("PLYD"), 1}};
    const uint32_t limits[] = {0, 50, 0, 100};
    // Items played 0, 3 and 0 times, one rated: each list's query picks its own.
    const uint32_t a = AddItem(u"\\Music\\", u"a"), b = AddItem(u"\\Music\\", u"b"), c = AddItem(u"\\Music\\", u"c");
    DbColumnSetInt(Column("DICT", "PLYC"), b, 3);
    DbColumnSetInt(Column("DICT", "PLYD"), b, 1000);
    DbColumnSetInt(Column("DICT", "POPM"), c, 4);
    // Rows expected per list, in row order. The first list takes a and c, which have no plays; the
    // second takes b, which has three; the third takes a and b, which have no rating; the fourth
    // takes b again.
    const std::vector<uint32_t> picked[] = {{a, c}, {b}, {a, b}, {b}};
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t row = i + 1;
        EXPECT_EQ(Text(Column("LIVL", "TIT2"), row), titles[i]);
        size_t length = 0;
        // The length comes back in bytes, hence the division by 4 to get the number of words. The
        // keys are copied into a vector straight away, before anything else touches the column.
        const auto* keys = reinterpret_cast<const uint32_t*>(DbColumnGetData(Column("LIVL", "QRST"), row, &length));
        EXPECT_EQ(std::vector<uint32_t>(keys, keys + length / 4), sorts[i]) << i;
        EXPECT_EQ(DbColumnGetInt(Column("LIVL", "QRMX"), row), limits[i]);
        // Both arrays start zeroed and are filled by the calls below. They are freed at the end of
        // each pass, since the next pass declares new ones.
        Array program{}, rows{};
        DbColumnGetArray(Column("LIVL", "QURY"), row, &program);
        EXPECT_EQ(DbTableQuery(Table("DICT"), &rows, &program, nullptr), 0);
        EXPECT_EQ(std::vector<uint32_t>(ArrayBegin<uint32_t>(&rows), ArrayEnd<uint32_t>(&rows)), picked[i]) << i;
        ArrayFree(&program);
        ArrayFree(&rows);
    }
    // Written at deletion and read back at the next start, without a second set of lists.
    Close();
    ASSERT_TRUE(std::filesystem::exists(FilePath()));
    Open();
    // Four lists and not eight: a file that already has its state is not given the starting lists
    // a second time.
    EXPECT_EQ(Live("LIVL").size(), 4u);
    EXPECT_EQ(Live("DICT").size(), 3u);
    EXPECT_TRUE(reports.empty());
}

// Covers both directions of a version difference. Version 1.0 is loaded, repaired and stamped 1.1,
// and a path stored without its leading separator gains one. Major version 2 is refused, and the
// file must come through the whole run unchanged.
TEST_F(LibraryFileTest, AnOldLibraryIsBroughtUpAndANewerOneRefused) {
    Open();
    AddItem(u"Music/Rock/", u"song");
    SetVersion(1, 0);
    Close();
    Open();
    EXPECT_EQ(Text(Column("DICT", "PATH"), 1), u"/Music/Rock/");
    // Joins both halves of the version into one number so a single check covers them: 1 * 256 + 1
    // is 257, which is version 1.1.
    EXPECT_EQ(DbColumnGetInt(Column("DBST", "DBVH"), 1) * 256 + DbColumnGetInt(Column("DBST", "DBVL"), 1), 257u);
    SetVersion(2, 0);
    Close();
    // Taken after Close has saved the file as version 2.0, so this is the exact content the
    // refused run must leave in place.
    const std::string newer = FileBytes();
    Open(ERR_NOTSUPPORTED);
    EXPECT_EQ(node->Ctx->Database, 0);
    EXPECT_EQ(DatabaseFindTable(db, FCC("DICT")), nullptr);   // nothing of it is served
    EXPECT_EQ(ToldOnceTheWindowRuns(), kRefusedReport);
    Close();
    EXPECT_EQ(FileBytes(), newer);
}

// The paths an earlier version stored in the backslash form ("\\Music\\Rock\\") read as the
// POSIX paths they name, in every table and column that holds one; a POSIX path whose name
// holds a "\\", a URL and an empty cell stay as they are.
TEST_F(LibraryFileTest, PathsStoredInTheBackslashFormReadAsPosixPaths) {
    Open();
    const uint32_t old = AddItem(u"\\Music\\Rock\\", u"song");
    // The literal holds one backslash, inside the folder name AC\DC. The path begins with a slash,
    // so it is already in POSIX form; turning that backslash into a slash would make two folders
    // out of one.
    const uint32_t posix = AddItem(u"/Music/AC\\DC/", u"back");
    const uint32_t remote = AddItem(u"http://host/dir/", u"stream");
    DbColumnSetText(Column("DICT", "MSRC"), old, u"\\Music\\feed.xml");
    // Adds a row to a table that has a PATH column. A stored playlist also needs a title, which is
    // a key of its table, so the path serves as title and a list without a path gets a fixed one.
    // That keeps the two playlists below from colliding when they are committed.
    const auto newRow = [this](const char (&table)[5], const WChar* path) {
        const uint32_t row = DbTableNewRow(Table(table), 0);
        DbColumnSetText(Column(table, "PATH"), row, path);
        if (FCC(table) == FCC("PLST"))
            DbColumnSetText(Column(table, "TIT2"), row, path[0] ? path : u"Made here");
        EXPECT_EQ(DbTableCommitRow(Table(table), row, 1), 0);
        return row;
    };
    const uint32_t source = newRow("SRCS", u"\\Music\\");
    const uint32_t list = newRow("PLST", u"\\Music\\list.m3u");
    const uint32_t made = newRow("PLST", u"");
    Close();
    Open();
    EXPECT_EQ(Text(Column("DICT", "PATH"), old), u"/Music/Rock/");
    EXPECT_EQ(Text(Column("DICT", "MSRC"), old), u"/Music/feed.xml");
    EXPECT_EQ(Text(Column("DICT", "PATH"), posix), u"/Music/AC\\DC/");
    EXPECT_EQ(Text(Column("DICT", "PATH"), remote), u"http://host/dir/");
    EXPECT_EQ(Text(Column("DICT", "MSRC"), posix), u"");
    EXPECT_EQ(Text(Column("SRCS", "PATH"), source), u"/Music/");
    EXPECT_EQ(Text(Column("PLST", "PATH"), list), u"/Music/list.m3u");
    EXPECT_EQ(Text(Column("PLST", "PATH"), made), u"");
    // Rewriting the paths must neither drop an item nor merge two of them.
    EXPECT_EQ(Live("DICT").size(), 3u);
}

// Damages a real saved file in seven ways and expects the same answer to each: the open fails, the
// library goes off, one message is shown, and the bytes on disk survive the end of the run.
TEST_F(LibraryFileTest, AFileThatDoesNotLoadSwitchesTheLibraryOffAndStaysAsItIs) {
    Open();
    AddItem(u"\\Music\\", u"song");
    Close();
    const std::string good = FileBytes();
    const std::vector<uint8_t> bytes(good.begin(), good.end());
    // The map gives the byte offsets of table and column headers in the good file. The edits below
    // go by these offsets instead of fixed positions, so they follow the data when its size
    // changes.
    const DbFileMap map = MapFile(bytes);
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string flipped = good;
    // The type code sits 12 bytes into the column header. One changed byte leaves the file length
    // and the rest of the structure as they were.
    flipped[map.Find("DICT", "TIT2").Header + 12] = 5;   // an unknown type code
    // Zeros over a column header end the table and the root early; the rest would be lost.
    std::string zeroed = good;
    // Overwrites 24 bytes with 24 zeros, so the file keeps its length and the bytes behind the gap
    // are still there. A loader that took the zeros for a normal end would quietly drop the
    // columns that follow.
    zeroed.replace(map.Find("DICT", "TPE1").Header, 24, std::string(24, '\0'));
    // Well-formed files without a column or a table the library keeps: the schema check
    // would make them anew, empty.
    const DbFileMap::ColumnPlace& artist = map.Find("DICT", "TPE1");
    // The artist column is taken to end where the TCOM header begins. This holds as long as TCOM
    // directly follows TPE1 in the file; if the column order changes, this boundary has to change
    // with it.
    const size_t artistEnd = map.Find("DICT", "TCOM").Header;
    std::string noColumn = good;
    noColumn.erase(artist.Header, artistEnd - artist.Header);
    size_t listsAt = 0, listsEnd = 0;
    for (size_t i = 0; i < map.Tables.size(); ++i)
        if (map.Tables[i].first == "PLST") {
            listsAt = map.Tables[i].second;
            // The table ends where the next one starts, so another table must follow PLST; at()
            // throws if none does. The check after the loop catches the case that PLST was not
            // found at all.
            listsEnd = map.Tables.at(i + 1).second;
        }
    ASSERT_NE(listsEnd, 0u);
    std::string noTable = good;
    noTable.erase(listsAt, listsEnd - listsAt);
    const Case cases[] = {
        {"truncated", good.substr(0, good.size() / 2)},
        {"corrupt", flipped},
        {"empty", ""},
        {"zeros over a column header", zeroed},
        {"bytes after the end", good + std::string(12, '\0')},
        {"a column left out", noColumn},
        {"a table left out", noTable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LibWriteFile(FilePath(), c.bytes);
        // The messages live in the fixture and outlast Close, so the ones from the previous case
        // have to go or the single expected message would not match.
        reports.clear();
        // Open is not used here because the exact error depends on the kind of damage; any
        // negative result will do.
        db = NodeCreate(CLASS_QYDB);
        EXPECT_LT(DatabaseOpen(db), 0);
        EXPECT_EQ(node->Ctx->Database, 0);
        EXPECT_EQ(ToldOnceTheWindowRuns(), kRefusedReport);
        EXPECT_EQ(DatabaseOpen(db), ERR_NOTSUPPORTED);   // no second try and no second message
        EXPECT_EQ(reports.size(), 1u);
        Close();
        // Compared after Close, because the deletion of the database node is the moment at which a
        // library that had been taken for loaded would be written over the file.
        EXPECT_EQ(FileBytes(), c.bytes);
        EXPECT_FALSE(TempLeft());
    }
}

// "library.db" as a link is read and written through it, and stays a link; a link whose
// target is missing (its disk not mounted) keeps the library off for the run, and stays.
TEST_F(LibraryFileTest, ALinkedFileIsWrittenThroughAndALinkToNothingStays) {
    namespace fs = std::filesystem;
    const std::string elsewhere = Root + "/elsewhere";
    const struct {
        const char* what;
        std::string link;     // what library.db links to
        std::string target;   // the file it reaches
        std::string between;  // a second link on the way, when set
    } cases[] = {
        {"absolute", elsewhere + "/lib.db", elsewhere + "/lib.db", ""},
        {"relative", "../elsewhere/lib.db", elsewhere + "/lib.db", ""},
        {"to a link", "middle.db", elsewhere + "/lib.db", DataFolder() + "/middle.db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both folders are cleared so that each case begins with a first start and exactly one
        // item.
        fs::remove_all(DataFolder());
        fs::remove_all(elsewhere);
        Open();
        AddItem(u"/Music/", u"first");
        Close();
        fs::create_directories(elsewhere);
        // Moves the saved library away and so frees its name for the link. The target folder must
        // exist by then, which is why it is created just before.
        fs::rename(FilePath(), c.target);
        if (!c.between.empty())
            fs::create_symlink("../elsewhere/lib.db", c.between);
        // Relative link texts are resolved from the folder that holds the link, so "../elsewhere"
        // works because the data folder lies directly below Root. In the third case library.db
        // leads to middle.db, which leads to elsewhere/lib.db.
        fs::create_symlink(c.link, FilePath());
        Open();
        EXPECT_EQ(Live("DICT").size(), 1u);
        AddItem(u"/Music/", u"second");
        Close();
        std::error_code error;
        EXPECT_TRUE(fs::is_symlink(FilePath()));
        // Compares the text stored in the link, not the place it resolves to. With an error code
        // passed in, a path that is no longer a link fails the comparison instead of throwing.
        EXPECT_EQ(fs::read_symlink(FilePath(), error), c.link);
        Open();
        EXPECT_EQ(Live("DICT").size(), 2u);
        Close();
        EXPECT_TRUE(fs::is_symlink(FilePath()));
    }
    // The disk the link leads to is not there: the library is off and told, nothing is made.
    fs::remove_all(elsewhere);
    reports.clear();
    // The last case has left library.db pointing to middle.db, whose target is now gone. Following
    // the links finds nothing, which looks like a first start; taking it for one would begin an
    // empty library where the user's real one is merely out of reach.
    db = NodeCreate(CLASS_QYDB);
    EXPECT_LT(DatabaseOpen(db), 0);
    EXPECT_EQ(node->Ctx->Database, 0);
    EXPECT_EQ(ToldOnceTheWindowRuns(), kRefusedReport);
    Close();
    std::error_code error;
    EXPECT_TRUE(fs::is_symlink(FilePath()));
    EXPECT_EQ(fs::read_symlink(FilePath(), error), "middle.db");
    EXPECT_FALSE(fs::exists(elsewhere));
}

// The first half has the library off. Close then starts a context with it on again, so the second
// half checks a different reason for not writing: the node exists but was never opened.
TEST_F(LibraryFileTest, WithTheLibraryOffNoFileIsReadOrWritten) {
    node->Ctx->Database = 0;
    Open(ERR_NOTSUPPORTED);
    Close();
    EXPECT_FALSE(std::filesystem::exists(FilePath()));
    // A node that was never opened writes nothing either, also with the library on.
    db = NodeCreate(CLASS_QYDB);
    Close();
    EXPECT_FALSE(std::filesystem::exists(FilePath()));
}

// Fixture for interrupted saves. It prepares a file with the old content, a context in memory with
// many unsaved items, and the bytes a complete save of that context produces. Since the saves run
// in child processes, the parent's context stays unsaved and can be used again for the next fault.
struct LibrarySaveTest : LibraryFileTest {
    void SetUp() override {
        LibraryFileTest::SetUp();
        Open();
        Close();
        oldBytes = FileBytes();
        // The old file opened and enough items added that the new file takes a couple of
        // dozen writes; each save below runs in a child process with this state.
        Open();
        for (int i = 0; i < 1200; ++i) {
            // Spells i with base 26 digits, lowest first, so that the 1200 names differ. For i =
            // 700 the remainder 24 gives 'y', the next digit is 0 and gives 'a', and 700 / 676
            // gives '1', which makes "track number ya1".
            const std::u16string name = u"track number " + std::u16string(1, char16_t(u'a' + i % 26)) +
                                        char16_t(u'a' + i / 26 % 26) + char16_t(u'0' + i / 676);
            AddItem(u"\\Storage Card\\Music\\", name.c_str());
        }
        // The step number is far beyond what a save reaches, so the child completes the save. Its
        // exit code gives the number of file steps, and the file it leaves is the reference for
        // the new content.
        const int status = SaveInChild(host::FileFault::Kill, 1 << 30);   // counts, never kills
        ASSERT_TRUE(WIFEXITED(status));
        steps = WEXITSTATUS(status);
        newBytes = FileBytes();
        ASSERT_NE(newBytes, oldBytes);
        // Puts the old file back, so that each test starts as if the trial save had not happened.
        LibWriteFile(FilePath(), oldBytes);
    }
    // Ends the context (which writes the file) in a child process with the fault armed; the
    // child's wait status (exit code: the file steps counted, at most 100).
    int SaveInChild(host::FileFault fault, int step) {
        // The child gets a copy of the whole process, including the open library. What it deletes
        // and the fault it arms stay its own; the file on disk is the one thing both processes
        // share.
        const pid_t child = fork();
        if (child == 0) {
            host::FileFaultArm(fault, step);
            node.reset();
            // An exit status carries just eight bits, so the count is capped at 100; the kill test
            // demands less than 100 and so notices a capped value. _exit skips the exit handlers
            // and stream flushing that belong to the parent's test run.
            _exit(std::min(host::FileFaultSteps(), 100));
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        return status;
    }
    std::string oldBytes, newBytes;
    int steps = 0;
};

// Kills the save at every step counted in SetUp and accepts nothing but the complete old or the
// complete new content. Temporary files are not checked, because a killed process has no chance to
// remove its own; the saves that follow must cope with such a leftover.
TEST_F(LibrarySaveTest, AKillAtAnyStepLeavesTheOldOrTheNewFile) {
    ASSERT_GE(steps, 5);   // open, writes, sync, rename
    ASSERT_LT(steps, 100);
    RecordProperty("steps", steps);
    for (int step = 1; step <= steps; ++step) {
        SCOPED_TRACE(step);
        LibWriteFile(FilePath(), oldBytes);
        const int status = SaveInChild(host::FileFault::Kill, step);
        // The child must have died from the signal. A normal exit would mean that the step was not
        // reached and that this pass proved nothing.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        const std::string bytes = FileBytes();
        EXPECT_TRUE(bytes == oldBytes || bytes == newBytes);
    }
}

// Makes the first write fail, then the second, and so on, for each of three kinds of fault. Here
// the process survives, so it has to exit normally, remove its temporary file and leave the old
// library as it was.
TEST_F(LibrarySaveTest, AFailedOrShortWriteKeepsTheOldFile) {
    for (host::FileFault fault : {host::FileFault::FailWrite, host::FileFault::ShortWrite, host::FileFault::DiskFull}) {
        int failures = 0;
        for (int write = 1; write < 100; ++write) {
            SCOPED_TRACE(testing::Message() << "fault " << int(fault) << " write " << write);
            LibWriteFile(FilePath(), oldBytes);
            const int status = SaveInChild(fault, write);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_FALSE(TempLeft());
            // The complete new content shows that the save had fewer writes than the armed number,
            // so larger numbers would not strike either.
            if (FileBytes() == newBytes)
                break;   // the armed write came after the last one
            ++failures;
            EXPECT_EQ(FileBytes(), oldBytes);
        }
        // Guards against an empty test: a fault that never struck would leave the new file at the
        // first pass and end the loop with no failures counted.
        EXPECT_GE(failures, 2);
    }
}

// ---- The host and its views ----

struct LibraryHostTest : LibraryFileTest {
    // Registers the library's own classes in place of the bare database table, so that the host
    // and its views exist. These tests do not call Open; asking the host for a view opens the
    // library.
    const NodeMeta* Classes() override { return LibraryClassTable; }
    // Looked up anew at each call, because Close replaces the context and the host with it.
    Node* Host() { return ContextFindNode(node->Ctx, CLASS_DBHS); }
    Node* View(int id = LIBRARY_VIEW_PLAYER) { return LibraryGetView(Host(), id); }
};

// No test code opens the database here, yet the live lists are there after the first view. Asking
// twice for one id returns the same node, and another id gets a view of its own.
TEST_F(LibraryHostTest, TheFirstViewOpensTheLibraryAndEachIdKeepsItsView) {
    ASSERT_NE(Host(), nullptr);
    Node* player = View();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(View(), player);
    Node* screens = View(0);
    ASSERT_NE(screens, nullptr);
    EXPECT_NE(screens, player);
    db = ContextFindNode(node->Ctx, CLASS_QYDB);
    EXPECT_EQ(Live("LIVL").size(), 4u);
    Close();
    EXPECT_TRUE(std::filesystem::exists(FilePath()));
}

TEST_F(LibraryHostTest, WithTheLibraryOffOrItsFileRefusedThereIsNoViewAndNoWrite) {
    node->Ctx->Database = 0;
    EXPECT_EQ(View(), nullptr);
    Close();
    EXPECT_FALSE(std::filesystem::exists(FilePath()));
    // Nothing was saved in the run before, so the data folder has to be made by hand before a file
    // can be put into it.
    std::filesystem::create_directories(DataFolder());
    LibWriteFile(FilePath(), "QYDB");   // cut short
    EXPECT_EQ(View(), nullptr);
    EXPECT_EQ(node->Ctx->Database, 0);
    EXPECT_EQ(ToldOnceTheWindowRuns(), kRefusedReport);
    Close();
    EXPECT_EQ(FileBytes(), "QYDB");
}

// Follows one path through lookup, creation and repeated adding. The argument after the path
// decides whether a missing item is made, and the next one is a start position, where -1 stands
// for the plain file. An item is identified by its path and start together.
TEST_F(LibraryHostTest, AnItemIsAddedOnceAndKeepsItsPath) {
    Node* view = View();
    int scouts = 0;
    NodeSubscribe(Host(), LIBRARY_SCOUT, [](void* user) { return ++*static_cast<int*>(user), 0; }, &scouts);
    EXPECT_EQ(LibraryViewAddItem(view, u"/Music/Song.mp3", 0, -1, 1), LIBRARY_NO_ROW);   // not there, not made
    const int row = LibraryViewAddItem(view, u"/Music/Song.mp3", 1, -1, 1);
    ASSERT_GT(row, 0);
    EXPECT_EQ(LibraryViewAddItem(view, u"\\Music\\Song.mp3", 1, -1, 1), row);   // as an earlier version stored it
    EXPECT_NE(LibraryViewAddItem(view, u"/Music/Song.ogg", 1, -1, 1), row);
    EXPECT_NE(LibraryViewAddItem(view, u"/Music/Song.mp3", 1, 2048, 1), row);    // another start in the file
    // A name is its bytes: another case is another file, of a folder as of a name.
    const int lower = LibraryViewAddItem(view, u"/Music/song.mp3", 1, -1, 1);
    const int folder = LibraryViewAddItem(view, u"/MUSIC/Song.mp3", 1, -1, 1);
    EXPECT_NE(lower, row);
    EXPECT_NE(folder, row);
    EXPECT_NE(folder, lower);
    EXPECT_EQ(LibraryViewAddItem(view, u"/Music/song.mp3", 0, -1, 1), lower);
    // One notice for each new row: Song.mp3, Song.ogg, the start at 2048, song.mp3 and the one in
    // /MUSIC. Finding an existing item, as the backslash form and the later lookup do, sends none.
    EXPECT_EQ(scouts, 5);
    WChar path[64];
    EXPECT_EQ(LibraryViewGetItemPath(view, row, path, 64), 0);
    EXPECT_EQ(std::u16string(path), u"/Music/Song.mp3");
    db = ContextFindNode(node->Ctx, CLASS_QYDB);
    // Until tags are known, the file name with its extension serves as the title.
    EXPECT_EQ(Text(Column("DICT", "TIT2"), uint32_t(row)), u"Song.mp3");
    EXPECT_EQ(DbColumnGetInt(Column("DICT", "SCUT"), uint32_t(row)), 1u);
    EXPECT_NE(DbColumnGetInt(Column("DICT", "DTAD"), uint32_t(row)), 0u);
    EXPECT_EQ(LibraryViewIsItemValid(view, row), 1);
    EXPECT_EQ(LibraryViewSetItemInt(view, row, LIBRARY_COL_RESUME_NUM, 77), 0);
    int value = 0;
    EXPECT_EQ(LibraryViewGetItemInt(view, row, LIBRARY_COL_RESUME_NUM, &value), 0);
    EXPECT_EQ(value, 77);
    // A path too long for a cell is refused whole, never cut.
    const std::u16string longFolder = u"/" + std::u16string(600, u'x') + u"/";
    EXPECT_EQ(LibraryViewAddItem(view, (longFolder + u"a.mp3").c_str(), 1, -1, 0), LIBRARY_NO_ROW);
    // Still the five rows from above, so the refused path has left no half-made row behind.
    EXPECT_EQ(Live("DICT").size(), 5u);
    // A view handed out earlier answers as without a library once the library is off.
    node->Ctx->Database = 0;
    EXPECT_EQ(LibraryViewIsItemValid(view, row), 0);
    EXPECT_EQ(LibraryViewAddItem(view, u"/Music/Other.mp3", 1, -1, 0), LIBRARY_NO_ROW);
    EXPECT_EQ(LibraryViewGetItemPath(view, row, path, 64), ERR_INVALIDPARAM);
    // The buffer held a path from the earlier call. It is emptied on failure too, so a caller that
    // ignores the result does not show a stale path.
    EXPECT_EQ(path[0], 0);
}

TEST_F(LibraryHostTest, TheStateRowKeepsTheNowPlayingValues) {
    Node* view = View();
    Array items{}, back{};
    const uint32_t ids[] = {3, 1, 2};
    ArrayAppend(&items, ids, sizeof(ids), 0);
    EXPECT_EQ(LibraryViewSetStateArray(view, LIBRARY_COL_ITEM, &items), 0);
    EXPECT_EQ(LibraryViewGetStateArray(view, LIBRARY_COL_ITEM, &back), 0);
    EXPECT_EQ(std::vector<uint32_t>(ArrayBegin<uint32_t>(&back), ArrayEnd<uint32_t>(&back)), (std::vector<uint32_t>{3, 1, 2}));
    EXPECT_EQ(LibraryViewSetNowPlaying(view, 2, -1, 1, -1, 3000, 1000), 0);
    int index, audio, video, subtitle, num, den;
    EXPECT_EQ(LibraryViewGetNowPlaying(view, &index, &audio, &video, &subtitle, &num, &den), 0);
    // The values return in the order they were set, with one difference: an audio value of -1
    // comes back as -1, while a subtitle value of -1 comes back as 255, its low eight bits.
    // Callers that test for "none" have to allow for this.
    EXPECT_EQ((std::vector<int>{index, audio, video, subtitle, num, den}), (std::vector<int>{2, -1, 1, 255, 3000, 1000}));
    ArrayFree(&items);
    ArrayFree(&back);
}

// Checks listener ids and who hears of a change. An id is not used again after its removal: with
// 1, 2 and 3 given out and 2 removed, the next is 4. A listener may also be registered without a
// callback, in which case it just holds an id.
TEST_F(LibraryHostTest, ListenerIdsStayUniqueAndACommitTellsTheOthers) {
    Node* view = View(0);
    struct Heard {
        std::vector<int> events;
    } a, b;
    auto record = [](void* user, int event) { static_cast<Heard*>(user)->events.push_back(event); };
    int first = 0, second = 0, third = 0, fourth = 0;
    ASSERT_EQ(LibraryViewAddListener(view, &a, record, &first), 0);
    ASSERT_EQ(LibraryViewAddListener(view, &b, record, &second), 0);
    ASSERT_EQ(LibraryViewAddListener(view, nullptr, nullptr, &third), 0);
    EXPECT_EQ((std::vector<int>{first, second, third}), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(LibraryViewRemoveListener(view, second), 0);
    EXPECT_EQ(LibraryViewRemoveListener(view, second), ERR_DATANOTFOUND);
    ASSERT_EQ(LibraryViewAddListener(view, &b, record, &fourth), 0);
    EXPECT_EQ(fourth, 4);
    db = ContextFindNode(node->Ctx, CLASS_QYDB);
    const uint32_t row = DbTableNewRow(Table("PLST"), 0);
    DbColumnSetText(Column("PLST", "TIT2"), row, u"Mix");
    // The commit names the listener that made the change, so that one is passed over: a hears
    // nothing and b hears one event. It is one and not two, which also shows that b's removed
    // registration is silent.
    EXPECT_EQ(LibraryTableCommit(Table("PLST"), view, first, row), 0);
    EXPECT_TRUE(a.events.empty());
    EXPECT_EQ(b.events, (std::vector<int>{LIBRARY_EVENT_CONTENT}));
    // A duplicate key is refused, the row discarded, and the others still hear of it.
    const uint32_t twin = DbTableNewRow(Table("PLST"), 0);
    DbColumnSetText(Column("PLST", "TIT2"), twin, u"Mix");
    EXPECT_EQ(LibraryTableCommit(Table("PLST"), view, first, twin), ERR_DBDUPLICATE);
    EXPECT_EQ(DbTableRowState(Table("PLST"), twin), 0);
    LibraryNotifyViews(Host());
    EXPECT_EQ(a.events, (std::vector<int>{LIBRARY_EVENT_CONTENT}));
    // b has heard the good commit, the refused commit and the notice to all views. a was the named
    // source of both commits and so has just the last of these.
    EXPECT_EQ(b.events.size(), 3u);
}

// A stand-in player: a format manager with Play (0x32), the entry notification (0xd1), the
// current library row (0xf1), its URL and tags.
struct LibFakePlayer {
    // The node has to be the first member, because AsFakePlayer turns a Node pointer into a
    // LibFakePlayer pointer by a plain cast. The URL and the tags belong to the test fixture and
    // are reached by pointer, so a test can change them without touching the node.
    Node Base;
    int Play;
    int Row;
    std::u16string* Url;
    std::map<std::pair<FourCC, int>, std::u16string>* Tags;
};
LibFakePlayer* AsFakePlayer(Node* node) { return reinterpret_cast<LibFakePlayer*>(node); }
// Answers the play state and the library row as integers, and the URL as text. The size is in
// bytes and must have room for the terminator; a buffer that is too small is refused whole instead
// of being given a cut text.
int LibFakePlayerGet(Node* node, int id, void* out, size_t size) {
    LibFakePlayer* p = AsFakePlayer(node);
    if ((id == 0x32 || id == 0xf1) && size == sizeof(int)) {
        *static_cast<int*>(out) = id == 0x32 ? p->Play : p->Row;
        return 0;
    }
    if (id == FMNG_URL && p->Url && size >= (p->Url->size() + 1) * sizeof(WChar)) {
        memcpy(out, p->Url->c_str(), (p->Url->size() + 1) * sizeof(WChar));
        return 0;
    }
    return ERR_NOTSUPPORTED;
}
// Looks a tag up by code and index and returns 1 if it was copied, otherwise 0. The capacity
// counts characters, not bytes, and needs one more than the text: "Song" takes a capacity of at
// least 5.
int LibFakePlayerTag(Node* node, FourCC tag, int index, WChar* text, size_t capacity) {
    LibFakePlayer* p = AsFakePlayer(node);
    if (!p->Tags)
        return 0;
    const auto at = p->Tags->find({tag, index});
    if (at == p->Tags->end() || at->second.size() >= capacity)
        return 0;
    memcpy(text, at->second.c_str(), (at->second.size() + 1) * sizeof(WChar));
    return 1;
}
const NodeMeta LibFakePlayerTable[] = {
    NM_CLASS(FCC("PLAY")),
    NM_SIZE(sizeof(LibFakePlayer)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_PARAM(0x32, TYPE_BOOL | PFLAG_NOTIFY),
    NM_PARAM(0xd1, TYPE_EVENT | PFLAG_NOTIFY),
    NM_PARAM(0xf1, TYPE_INT),
    NM_SLOT(NodeVtable, Get, LibFakePlayerGet),
    NM_SLOT(FormatManagerVtable, GetTag, LibFakePlayerTag),
    NM_END(CLASS_FMNG),
};

struct LibraryPlayerTest : LibraryHostTest {
    void SetUp() override {
        LibraryHostTest::SetUp();
        // The base class table goes in before the table of the class derived from it.
        node->Register(FormatManagerTable);
        node->Register(LibFakePlayerTable);
        player = AsFakePlayer(ContextFindNode(node->Ctx, FCC("PLAY")));
        ASSERT_NE(player, nullptr);
        player->Url = &url;
        player->Tags = &tags;
        // Until a test calls SetRow, the player claims to be on no library item, so opening the
        // view cannot count a play.
        player->Row = LIBRARY_NO_ROW;
        view = View();
        ASSERT_NE(view, nullptr);
        db = ContextFindNode(node->Ctx, CLASS_QYDB);
    }
    // The value is stored before the notice goes out, because listeners read it back through
    // LibFakePlayerGet while they are being told. SetRow keeps the same order.
    void SetPlay(int play) {
        player->Play = play;
        NodeNotify(&player->Base, 0x32);
    }
    void SetRow(int row) {
        player->Row = row;
        NodeNotify(&player->Base, 0xd1);
    }
    uint32_t Plays(int row) { return DbColumnGetInt(Column("DICT", "PLYC"), uint32_t(row)); }

    LibFakePlayer* player = nullptr;
    Node* view = nullptr;
    std::u16string url;
    std::map<std::pair<FourCC, int>, std::u16string> tags;
};

// A play belongs to an entry, not to a press of the play button. It is counted once both
// conditions hold, an entry and a running player, in whichever order they come. Pausing and
// resuming the same entry adds nothing, while leaving it and coming back counts anew.
TEST_F(LibraryPlayerTest, APlayIsCountedOnceWhicheverComesFirst) {
    const int a = LibraryViewAddItem(view, u"/m/a.mp3", 1, -1, 0), b = LibraryViewAddItem(view, u"/m/b.mp3", 1, -1, 0);
    SetRow(a);          // the entry first, then play
    EXPECT_EQ(Plays(a), 0u);
    SetPlay(1);
    EXPECT_EQ(Plays(a), 1u);
    SetPlay(0);         // pause and resume
    SetPlay(1);
    EXPECT_EQ(Plays(a), 1u);
    EXPECT_NE(DbColumnGetInt(Column("DICT", "PLYD"), uint32_t(a)), 0u);
    SetRow(b);          // skipping while playing counts the next at once
    EXPECT_EQ(Plays(b), 1u);
    SetRow(LIBRARY_NO_ROW);
    SetRow(a);          // back to a: a new play
    EXPECT_EQ(Plays(a), 2u);
    DbColumnSetInt(Column("DICT", "PLYC"), uint32_t(b), 65535);
    SetRow(b);
    // 65535 plus one is 65536, whose low 16 bits are 0.
    EXPECT_EQ(Plays(b), 0u);   // kept in 16 bits
}

TEST_F(LibraryPlayerTest, AFilePlayedThatIsNotInTheLibraryBecomesAnItemWithThePlayersTags) {
    url = u"/Music/Band - Song.ogg";
    // Keys are a tag code and an index, where -1 means the file as a whole and 0 or 1 a stream.
    // Stream 0 is marked as an image, so it must count as a cover picture and not as video; stream
    // 1 is the sound.
    tags = {{{FCC("TIT2"), -1}, u"Song"},      {{FCC("TPE1"), -1}, u"Band"},   {{FCC("TRDA"), -1}, u"1999-05-01"},
            {{FCC("TRCK"), -1}, u"7/12"},      {{FCC("TEXT"), -1}, u"Writer"}, {{FACT_STREAMS, -1}, u"2"},
            {{FACT_TYPE, 0}, u"1"},            {{FACT_IMAGE, 0}, u"1"},        {{FACT_TYPE, 1}, u"2"}};
    NodeNotify(&player->Base, FMNG_LOADED);
    const int row = LibraryViewAddItem(view, url.c_str(), 0, -1, 0);
    ASSERT_GT(row, 0);
    const uint32_t r = uint32_t(row);
    EXPECT_EQ(Text(Column("DICT", "TIT2"), r), u"Song");
    EXPECT_EQ(Text(Column("DICT", "TPE1"), r), u"Band");
    EXPECT_EQ(Text(Column("DICT", "TCOM"), r), u"Writer");   // TCOM missing: TEXT
    // Numbers are read from the front of the text and stop at the first character that is no
    // digit: "1999-05-01" gives 1999 and "7/12" gives 7.
    EXPECT_EQ(DbColumnGetInt(Column("DICT", "TYER"), r), 1999u);
    EXPECT_EQ(DbColumnGetInt(Column("DICT", "TRCK"), r), 7u);
    EXPECT_EQ(DbColumnGetInt(Column("DICT", "SCUT"), r), 0u);
    EXPECT_EQ((std::vector<uint32_t>{DbColumnGetInt(Column("DICT", "SAUD"), r), DbColumnGetInt(Column("DICT", "SVID"), r),
                                     DbColumnGetInt(Column("DICT", "SIMG"), r)}),
              (std::vector<uint32_t>{1, 0, 1}));   // a cover picture and sound
    // Loaded again while the player has neither tags nor facts yet (no duration, no streams):
    // playing never clears what the library knows; what the player has replaces it.
    DbColumnSetInt(Column("DICT", "DURA"), r, 90 * 16384);
    tags.clear();
    NodeNotify(&player->Base, FMNG_LOADED);
    EXPECT_EQ(LibraryViewAddItem(view, url.c_str(), 0, -1, 0), row);
    EXPECT_EQ(Text(Column("DICT", "TIT2"), r), u"Song");
    EXPECT_EQ(Text(Column("DICT", "TPE1"), r), u"Band");
    EXPECT_EQ(DbColumnGetInt(Column("DICT", "TYER"), r), 1999u);
    EXPECT_EQ(DbColumnGetInt(Column("DICT", "DURA"), r), 90u * 16384);
    EXPECT_EQ(DbColumnGetInt(Column("DICT", "SAUD"), r), 1u);
    EXPECT_EQ(DbColumnGetInt(Column("DICT", "SIMG"), r), 1u);
    tags = {{{FACT_DURATION, -1}, u"1638400"}, {{FACT_STREAMS, -1}, u"0"}};
    NodeNotify(&player->Base, FMNG_LOADED);
    // A known duration does replace the stored one, 1474560 before and 1638400 now, whereas a
    // stream count of 0 leaves the stream flags alone.
    EXPECT_EQ(DbColumnGetInt(Column("DICT", "DURA"), r), 1638400u);
    EXPECT_EQ(DbColumnGetInt(Column("DICT", "SAUD"), r), 1u) << "no stream known yet says nothing of the streams";
    EXPECT_EQ(Text(Column("DICT", "TIT2"), r), u"Song");
    EXPECT_EQ(Live("DICT").size(), 1u);
}

// ---- Field lists ----

struct LibraryViewFilterTest : LibraryHostTest {
    // Prepares four items that overlap in artist, genre, year and keyword, so that a filter on one
    // field visibly narrows the lists of the others. Artist X has two albums, Rock has two
    // artists, and 1990 occurs twice.
    void SetUp() override {
        LibraryHostTest::SetUp();
        view = View(0);
        ASSERT_NE(view, nullptr);
        db = ContextFindNode(node->Ctx, CLASS_QYDB);
        // The keyword row has to exist before the items, because their KEYW cells store its row
        // number and not its text.
        live = LibraryFindKeyword(Table("KWDS"), u"live", 1);
        ASSERT_GT(live, 0);
        struct Item { const char16_t* artist; const char16_t* album; const char16_t* genre; uint32_t year; bool keyword; };
        const Item items[] = {{u"X", u"One", u"Rock", 1990, true}, {u"X", u"Two", u"Pop", 1995, false},
                              {u"Y", u"Three", u"Rock", 1990, false}, {u"Z", u"Four", u"Jazz", 2001, true}};
        for (const Item& item : items) {
            const int row = LibraryViewAddItem(view, (u"/m/" + std::u16string(item.album) + u".mp3").c_str(), 1, -1, 0);
            ASSERT_GT(row, 0);
            DbColumnSetText(Column("DICT", "TPE1"), uint32_t(row), item.artist);
            DbColumnSetText(Column("DICT", "TALB"), uint32_t(row), item.album);
            DbColumnSetText(Column("DICT", "TCON"), uint32_t(row), item.genre);
            DbColumnSetInt(Column("DICT", "TYER"), uint32_t(row), item.year);
            if (item.keyword)
                DbColumnSetData(Column("DICT", "KEYW"), uint32_t(row), &live, 4);
        }
        // Listeners are added last, so filling the library leaves no events in their records and
        // the tests can begin from empty ones. The address of each record is handed to the view,
        // so the records must not move.
        for (Heard& h : heard)
            ASSERT_EQ(LibraryViewAddListener(view, &h, Record, &h.Id), 0);
    }
    struct Heard {
        int Id = 0;
        std::vector<int> Events;
    };
    static void Record(void* user, int event) { static_cast<Heard*>(user)->Events.push_back(event); }
    // The texts of a column at the rows.
    std::vector<std::u16string> Texts(const Array& rows, const char (&table)[5], const char (&column)[5]) {
        std::vector<std::u16string> out;
        for (const uint32_t* r = ArrayBegin<uint32_t>(&rows); r != ArrayEnd<uint32_t>(&rows); ++r)
            out.push_back(Text(Column(table, column), *r));
        return out;
    }
    // Asks for the values of one column as a listener's field list would show them. The call
    // returns rows that stand for distinct values, and the text is read from those rows. For KEYW
    // the rows belong to the keyword table, so its titles are read instead.
    std::vector<std::u16string> Field(int listener, FourCC column, int descending = 0) {
        Array rows{};
        EXPECT_EQ(LibraryViewGetFieldRows(view, listener, &rows, column, descending), 0);
        std::vector<std::u16string> out;
        for (const uint32_t* r = ArrayBegin<uint32_t>(&rows); r != ArrayEnd<uint32_t>(&rows); ++r) {
            WChar text[DB_TEXT_MAX];
            DbColumnGetText(DbTableFindColumn(Table(column == FCC("KEYW") ? "KWDS" : "DICT"),
                                              column == FCC("KEYW") ? FCC("TIT2") : column), *r, text, DB_TEXT_MAX);
            out.push_back(text);
        }
        ArrayFree(&rows);
        return out;
    }
    size_t Items(int listener) {
        Array rows{};
        EXPECT_EQ(LibraryViewQueryItems(view, listener, nullptr, &rows), 0);
        const size_t n = ArrayCount<uint32_t>(&rows);
        ArrayFree(&rows);
        return n;
    }

    Node* view = nullptr;
    uint32_t live = 0;
    Heard heard[4];   // artist, album, genre and item lists
};

// Each list is narrowed by the filters of the others but not by its own, so the user can still see
// and pick a different value in the list that set it. The same split goes for the notices: the
// listener that sets a filter is not told.
TEST_F(LibraryViewFilterTest, FieldListsNarrowOneAnother) {
    const WChar* x[] = {u"x"};
    ASSERT_EQ(LibraryViewSetFilter(view, heard[0].Id, FCC("TPE1"), 0, x, 1), 0);
    EXPECT_TRUE(heard[0].Events.empty());
    EXPECT_EQ(heard[1].Events, (std::vector<int>{LIBRARY_EVENT_FILTER}));
    EXPECT_EQ(heard[2].Events, (std::vector<int>{LIBRARY_EVENT_FILTER}));
    EXPECT_EQ(Field(heard[1].Id, FCC("TALB")), (std::vector<std::u16string>{u"One", u"Two"}));
    EXPECT_EQ(Field(heard[0].Id, FCC("TPE1")), (std::vector<std::u16string>{u"X", u"Y", u"Z"}));   // not by its own
    const WChar* rock[] = {u"Rock", nullptr};
    ASSERT_EQ(LibraryViewSetFilter(view, heard[2].Id, FCC("TCON"), 0, rock, 2), 0);
    EXPECT_EQ(Field(heard[0].Id, FCC("TPE1")), (std::vector<std::u16string>{u"X", u"Y"}));
    EXPECT_EQ(Field(heard[1].Id, FCC("TALB")), (std::vector<std::u16string>{u"One"}));
    // Artist X leaves albums One and Two, and genre Rock leaves One and Three, so One is the
    // single item that passes both.
    EXPECT_EQ(Items(heard[3].Id), 1u);
    // The same filter again changes nothing and tells nobody.
    const size_t told = heard[1].Events.size();
    ASSERT_EQ(LibraryViewSetFilter(view, heard[2].Id, FCC("TCON"), 0, rock, 2), 0);
    EXPECT_EQ(heard[1].Events.size(), told);
    EXPECT_EQ(LibraryViewSetFilter(view, heard[2].Id, FCC("NONE"), 0, rock, 1), ERR_INVALIDPARAM);
    // Nothing selected: no row passes; a reset shows everything and tells everybody.
    ASSERT_EQ(LibraryViewSetFilter(view, heard[0].Id, FCC("TPE1"), 0, rock + 1, 1), 0);
    // The filter just set consists of the null entry alone and replaces the earlier one on "x". It
    // is still a filter, but it matches no value, which differs from having no filter at all.
    EXPECT_EQ(Items(heard[3].Id), 0u);
    EXPECT_TRUE(Field(heard[1].Id, FCC("TALB")).empty());
    ASSERT_EQ(LibraryViewResetFilters(view), 0);
    for (const Heard& h : heard)
        EXPECT_EQ(h.Events.back(), LIBRARY_EVENT_RESET);
    EXPECT_EQ(Items(heard[3].Id), 4u);
}

TEST_F(LibraryViewFilterTest, KeywordsYearsAndLimits) {
    const WChar* word[] = {u"LIVE"};
    // The keyword was stored as "live", so matching it with "LIVE" shows that case is ignored. One
    // and Four carry it.
    ASSERT_EQ(LibraryViewSetFilter(view, heard[0].Id, FCC("KEYW"), 0, word, 1), 0);
    Array rows{};
    ASSERT_EQ(LibraryViewQueryItems(view, heard[3].Id, nullptr, &rows), 0);
    EXPECT_EQ(Texts(rows, "DICT", "TALB"), (std::vector<std::u16string>{u"One", u"Four"}));
    EXPECT_EQ(Field(heard[1].Id, FCC("KEYW")), (std::vector<std::u16string>{u"live"}));
    ASSERT_EQ(LibraryViewResetFilters(view), 0);
    std::vector<uint32_t> years;
    // Asks in descending order. Four items have three distinct years, so the two from 1990 share a
    // single row. The array is used again without being emptied, as the call replaces its content.
    ASSERT_EQ(LibraryViewGetFieldRows(view, heard[0].Id, &rows, FCC("TYER"), 1), 0);
    for (const uint32_t* r = ArrayBegin<uint32_t>(&rows); r != ArrayEnd<uint32_t>(&rows); ++r)
        years.push_back(DbColumnGetInt(Column("DICT", "TYER"), *r));
    EXPECT_EQ(years, (std::vector<uint32_t>{2001, 1995, 1990}));
    // Limits 2 and 3 give 2; sort keys of every listener apply.
    Array keys{};
    const uint32_t byAlbum[] = {FCC("TALB"), 0};
    ArrayAppend(&keys, byAlbum, sizeof(byAlbum), 0);
    ASSERT_EQ(LibraryViewSetListenerQuery(view, heard[0].Id, nullptr, &keys, 3), 0);
    ASSERT_EQ(LibraryViewSetListenerQuery(view, heard[1].Id, nullptr, nullptr, 2), 0);
    ASSERT_EQ(LibraryViewQueryItems(view, heard[3].Id, nullptr, &rows), 0);
    // Sorting comes before cutting. By title the albums run Four, One, Three, Two, so a limit of 2
    // leaves Four and One; cutting in row order first would have left One and Two.
    EXPECT_EQ(Texts(rows, "DICT", "TALB"), (std::vector<std::u16string>{u"Four", u"One"}));
    Array program{}, sort{};
    // With no filters set, the combined program is the single word that lets everything pass,
    // while the sort keys of the first listener are still there.
    ASSERT_EQ(LibraryViewGetCombinedFilter(view, &program, &sort), 0);
    EXPECT_EQ(std::vector<uint32_t>(ArrayBegin<uint32_t>(&program), ArrayEnd<uint32_t>(&program)),
              (std::vector<uint32_t>{FCC("ALL_")}));
    EXPECT_EQ(std::vector<uint32_t>(ArrayBegin<uint32_t>(&sort), ArrayEnd<uint32_t>(&sort)),
              (std::vector<uint32_t>{FCC("TALB"), 0}));
    ArrayFree(&rows);
    ArrayFree(&keys);
    ArrayFree(&program);
    ArrayFree(&sort);
}

// ---- Cells through a view ----

TEST_F(LibraryHostTest, WithoutAViewTheCellCallsAnswerAsDocumented) {
    // The outputs start with values other than empty or zero, so the checks below prove that the
    // calls clear them even when there is no view.
    WChar text[8] = u"x";
    Array values{};
    size_t length = 1;
    int value = 1;
    EXPECT_EQ(LibraryViewGetItemText(nullptr, 1, FCC("TIT2"), text, 8), ERR_INVALIDPARAM);
    EXPECT_EQ(text[0], 0);
    const struct {
        const char* what;
        int result, expected;
    } cases[] = {
        {"set item array", LibraryViewSetItemArray(nullptr, 1, FCC("KEYW"), &values), ERR_INVALIDPARAM},
        {"set list text", LibraryViewSetListText(nullptr, 1, FCC("TIT2"), u"a"), ERR_INVALIDPARAM},
        {"set list array", LibraryViewSetListArray(nullptr, FCC("ITEM"), 1, &values), ERR_INVALIDPARAM},
        {"new list", LibraryViewNewList(nullptr), LIBRARY_NO_ROW},
        {"set live int", LibraryViewSetLiveInt(nullptr, 1, FCC("QRMX"), 1), ERR_INVALIDPARAM},
        {"set live text", LibraryViewSetLiveText(nullptr, 1, FCC("TIT2"), u"a"), ERR_INVALIDPARAM},
        {"set live data", LibraryViewSetLiveData(nullptr, 1, FCC("QURY"), "abcd", 4), ERR_INVALIDPARAM},
        {"new live", LibraryViewNewLive(nullptr), LIBRARY_NO_ROW},
        {"keyword", LibraryViewFindKeyword(nullptr, u"a", 1), LIBRARY_NO_ROW},
        {"list int", LibraryViewGetListInt(nullptr, 1, FCC("RFSH"), &value), ERR_INVALIDPARAM},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;
    EXPECT_EQ(value, 0);
    EXPECT_EQ(LibraryViewGetLiveData(nullptr, 1, FCC("QURY"), &length), nullptr);
    EXPECT_EQ(length, 0u);
    // These return nothing; the check is that a missing view is tolerated.
    LibraryViewDeleteItem(nullptr, 1);
    LibraryViewDeleteList(nullptr, 1, 1);
    LibraryViewDeleteLive(nullptr, 1);
}

TEST_F(LibraryHostTest, StoredPlaylistsAndLiveListsThroughAView) {
    Node* view = View(400);
    db = ContextFindNode(node->Ctx, CLASS_QYDB);
    const int a = LibraryViewAddItem(view, u"/m/a.mp3", 1, -1, 0), b = LibraryViewAddItem(view, u"/m/b.mp3", 1, -1, 0);
    const int keep = LibraryViewAddItem(view, u"/m/keep.mp3", 1, -1, 0);
    // Makes a stored playlist with a title and item rows but leaves it uncommitted, so the caller
    // can check the result of the commit itself. The array is copied into the cell, so it is freed
    // here.
    auto newList = [&](const char16_t* title, std::vector<uint32_t> items) {
        const int row = LibraryViewNewList(view);
        EXPECT_GT(row, 0);
        EXPECT_EQ(LibraryViewSetListText(view, row, FCC("TIT2"), title), 0);
        Array held{};
        ArrayAppend(&held, items.data(), items.size() * 4, 0);
        EXPECT_EQ(LibraryViewSetListArray(view, FCC("ITEM"), row, &held), 0);
        ArrayFree(&held);
        return row;
    };
    const int mix = newList(u"Mix", {uint32_t(a), uint32_t(b)});
    EXPECT_EQ(LibraryViewCommitList(view, 0, mix), 0);
    const int twin = newList(u"Mix", {uint32_t(keep)});
    EXPECT_EQ(LibraryViewCommitList(view, 0, twin), ERR_DBDUPLICATE);   // a title is a key
    const int other = newList(u"Other", {uint32_t(keep)});
    EXPECT_EQ(LibraryViewCommitList(view, 0, other), 0);
    WChar text[16];
    EXPECT_EQ(LibraryViewGetListText(view, mix, FCC("TIT2"), text, 16), 0);
    EXPECT_EQ(std::u16string(text), u"Mix");
    // With its items: the items go, and the list with them.
    LibraryViewDeleteList(view, mix, 1);
    EXPECT_EQ(LibraryViewIsItemValid(view, a), 0);
    EXPECT_EQ(LibraryViewIsItemValid(view, b), 0);
    // Items a and b were named by the deleted list and went with it. keep was not in that list and
    // must survive, as the later checks show.
    EXPECT_EQ(DbTableIsLive(Table("PLST"), uint32_t(mix)), 0);
    // Without: only the list.
    LibraryViewDeleteList(view, other, 0);
    EXPECT_EQ(DbTableIsLive(Table("PLST"), uint32_t(other)), 0);
    EXPECT_EQ(LibraryViewIsItemValid(view, keep), 1);
    // A live list's cells.
    const int list = LibraryViewNewLive(view);
    ASSERT_GT(list, 0);
    const uint32_t program[] = {FCC("FLD_"), FCC("PLYC"), FCC("EQ__"), FCC("INT_"), 3};
    EXPECT_EQ(LibraryViewSetLiveData(view, list, FCC("QURY"), program, sizeof(program)), 0);
    EXPECT_EQ(LibraryViewSetLiveText(view, list, FCC("TIT2"), u"Three plays"), 0);
    EXPECT_EQ(LibraryViewSetLiveInt(view, list, FCC("QRMX"), 25), 0);
    EXPECT_EQ(LibraryViewCommitLive(view, 0, list), 0);
    size_t length = 0;
    const uint8_t* data = LibraryViewGetLiveData(view, list, FCC("QURY"), &length);
    // The length is asserted first, because the comparison below would otherwise read past the end
    // of shorter data.
    ASSERT_EQ(length, sizeof(program));
    EXPECT_EQ(memcmp(data, program, length), 0);
    int limit = 0;
    EXPECT_EQ(LibraryViewGetLiveInt(view, list, FCC("QRMX"), &limit), 0);
    EXPECT_EQ(limit, 25);
    LibraryViewDeleteLive(view, list);
    EXPECT_EQ(DbTableIsLive(Table("LIVL"), uint32_t(list)), 0);
    // KEYW names a keyword row's title.
    const int word = LibraryViewFindKeyword(view, u"Favourite", 1);
    EXPECT_EQ(LibraryViewFindKeyword(view, u"FAVOURITE", 0), word);
    // For this column the row number is that of a keyword, not of an item, even though the call is
    // the one for item texts.
    EXPECT_EQ(LibraryViewGetItemText(view, word, FCC("KEYW"), text, 16), 0);
    EXPECT_EQ(std::u16string(text), u"Favourite");
}

// ---- Scan sources ----

TEST_F(LibraryHostTest, SourcesAreFoundByFolderAndMarkTheirItems) {
    // Follows sources from being added to being scanned. A folder is stored with a trailing slash,
    // so the spellings with and without it, and the old backslash form, lead to the same row.
    // Marks for the scan are kept on the sources in SCNP and on the items in UDSC.
    Node* view = View(300);
    db = ContextFindNode(node->Ctx, CLASS_QYDB);
    int scans = 0;
    NodeSubscribe(Host(), LIBRARY_SCAN, [](void* user) { return ++*static_cast<int*>(user), 0; }, &scans);
    const int music = LibraryViewAddSource(view, u"/Music", 1, 0, 0, 1);
    ASSERT_GT(music, 0);
    EXPECT_EQ(LibraryViewAddSource(view, u"\\Music\\", 1, 1, 0, 0), music);   // the same folder, as stored before
    int video = 0;
    EXPECT_EQ(LibraryViewGetSourceInt(view, music, FCC("SVID"), &video), 0);
    // Adding a known folder again returns its row and also takes over the new settings: video was
    // 0 at first and is 1 now.
    EXPECT_EQ(video, 1);
    WChar text[32];
    EXPECT_EQ(LibraryViewGetSourceText(view, music, FCC("PATH"), text, 32), 0);
    EXPECT_EQ(std::u16string(text), u"/Music/");
    const int rock = LibraryViewAddSource(view, u"/Music/Rock", 1, 0, 0, 0);
    const int inside = LibraryViewAddItem(view, u"/Music/Rock/a.mp3", 1, -1, 0);
    const int outside = LibraryViewAddItem(view, u"/Films/b.avi", 1, -1, 0);
    const int remote = LibraryViewAddItem(view, u"http://host/c.mp3", 1, -1, 0);
    auto checked = [&](int row) { return DbColumnGetInt(Column("DICT", "UDSC"), uint32_t(row)); };
    // A folder of another case is another folder: it covers no source and marks nothing.
    EXPECT_EQ(LibraryAddScanPath(u"/MUSIC", 0), 0);
    EXPECT_EQ(DbColumnGetInt(Column("SRCS", "SCNP"), uint32_t(music)), 0u);
    EXPECT_EQ(checked(inside), 0u);
    // A scan path marks the sources at or below it, as card sources with bit 1.
    EXPECT_EQ(LibraryAddScanPath(u"/Music", 2), 0);
    // /Music/Rock lies below the given path, so both sources are marked. The flag value 2 is bit
    // 1, which sets the card column as well.
    for (int row : {music, rock}) {
        EXPECT_EQ(DbColumnGetInt(Column("SRCS", "SCNP"), uint32_t(row)), 1u);
        EXPECT_EQ(DbColumnGetInt(Column("SRCS", "SCCP"), uint32_t(row)), 1u);
    }
    EXPECT_EQ((std::vector<uint32_t>{checked(inside), checked(outside), checked(remote)}), (std::vector<uint32_t>{1, 0, 0}));
    EXPECT_GE(scans, 2);
    int busy = 0;
    EXPECT_EQ(NodeGet(Host(), LIBRARY_BUSY, &busy, sizeof(busy)), 0);
    // Marked items are waiting to be checked, so the host reports that it is busy.
    EXPECT_EQ(busy, 1);
    // A folder no source covers: nothing without bit 0, a new source with it.
    EXPECT_EQ(LibraryAddScanPath(u"/Films", 0), 0);
    EXPECT_EQ(Live("SRCS").size(), 2u);
    EXPECT_EQ(LibraryAddScanPath(u"/Films", 1), 0);
    EXPECT_EQ(Live("SRCS").size(), 3u);
    // The source made for /Films covers b.avi, so an item that was already in the library gets its
    // mark along with the new source.
    EXPECT_EQ(checked(outside), 1u);
    // Switched off, only the kinds the check flags ask for stay marked.
    LibraryCheckItems(1, 0, 1);
    // The two local files lose their marks, and the remote one, which no source covers, gains one.
    EXPECT_EQ((std::vector<uint32_t>{checked(inside), checked(outside), checked(remote)}), (std::vector<uint32_t>{0, 0, 1}));
    EXPECT_EQ(LibraryScanSource(rock, 1), 0);
    // Scanning a single source marks the items below it, and the same call with 0 takes back the
    // marks on both the items and the source.
    EXPECT_EQ(checked(inside), 1u);
    EXPECT_EQ(LibraryScanSource(rock, 0), 0);
    EXPECT_EQ(checked(inside), 0u);
    EXPECT_EQ(DbColumnGetInt(Column("SRCS", "SCNP"), uint32_t(rock)), 0u);
    LibraryViewDeleteSource(view, rock);
    EXPECT_EQ(Live("SRCS").size(), 2u);
    EXPECT_EQ(LibraryAddScanPath(nullptr, 1), ERR_INVALIDPARAM);
}

}  // namespace

