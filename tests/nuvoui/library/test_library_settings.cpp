// UDSB on a Pocket PC profile with the program's library host: the card notifications follow
// MediaScanUpdate without a restart, a card that comes is scanned silently with 2, the OK
// action scans the card list, a card taken out keeps its items until it comes back, the cards
// are scanned at start with MediaScanStartup, and Disable waits for a restart.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "host/device/flash_card.h"
#include "library/library_host.h"
#include "library/library_view.h"
#include "nuvoui/control.h"
#include "nuvoui/dialog.h"
#include "nuvoui/draw.h"
#include "nuvoui/library/library_settings.h"
#include "platform/platform_init.h"
#include "platform/stream.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "tests/host/config_home_fixture.h"
#include "tests/nuvoui/native_test_fixture.h"

using namespace nativetest;

namespace {

using namespace nativetest;

// Drives the library settings node through its parameters and checks its own fields and the
// library that results. A card injected into the host reaches the settings through the application
// window once messages are pumped; the settings then fill CardFolders and ScanFlags, and stepping
// the host's scan turns that into items and sources in the view. The card is a plain folder with
// one file under a temporary home, so it can be moved away and brought back. Notifications need
// the window, so a test opens it before expecting any.
std::u16string SettingsWide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

struct LibrarySettingsTest : nativetest::NativeTest {
    void SetUp() override {
        ASSERT_TRUE(home.Make("udsb", "/config"));
        root = home.Root;
        // Installed ahead of the base SetUp, so a lookup of the data folder from here on lands in
        // the temporary home.
        g_Platform.SHGetSpecialFolderPath = host::SHGetSpecialFolderPath;
        NativeTest::SetUp();
        NodeSet(ctx->Self(), PLAT_PROJNAME, u"NuvoPlayer", sizeof(u"NuvoPlayer"));
        StreamRegisterTables(ctx->Self());
        ctx->Register(DatabaseBaseClassTable);
        ctx->Register(LibraryClassTable);
        // The tables are registered and the library switched on before the host is looked up and
        // asked for its view.
        ctx->Ctx->Database = 1;
        host = ContextFindNode(ctx->Ctx, CLASS_DBHS);
        view = LibraryGetView(host, 0);
        ASSERT_NE(view, nullptr);
        settings = ContextFindNode(ctx->Ctx, CLASS_UDSB);
        ASSERT_NE(settings, nullptr);
        card = root + "/card";
        std::filesystem::create_directories(card + "/music");
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // before a scan can look for it.
        std::ofstream(card + "/music/a.mp3") << "a";
    }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT, so a card still injected does not reach the
        // next test.
        host::StorageCardClearForTest();
        NativeTest::TearDown();
        g_Platform.SHGetSpecialFolderPath = nullptr;
        home.Restore();
    }

    LibrarySettingsNode* S() { return reinterpret_cast<LibrarySettingsNode*>(settings); }
    // A failed ASSERT in here leaves only this helper; the calling test goes on.
    void SetInt(int id, int value) { ASSERT_EQ(NodeSet(settings, id, &value, sizeof(value)), 0); }
    // The application window, which hands itself to the settings at its creation.
    void OpenAppWindow() {
        app = MakeWindow(CLASS_UIAP);
        ASSERT_NE(app, nullptr);
        ctx->Ctx->MainWindow = WindowHandle(app);
    }
    void RunScan() {
        // Steps until the host reports nothing left to do. The bound keeps a scan that never
        // finishes from hanging the run; reaching it is no failure by itself, so the checks after
        // it must notice.
        for (int steps = 0; LibraryScanStep(host) && steps < 10000; ++steps) {
        }
    }
    // Serves as a lookup: with 0 as the third argument a path the library does not hold gives
    // LIBRARY_NO_ROW instead of a new item.
    int Item(const std::string& path) { return LibraryViewAddItem(view, SettingsWide(path).c_str(), 0, -1, 1); }
    size_t Sources() {
        Array rows{};
        LibraryViewQuerySources(view, nullptr, nullptr, &rows);
        // Counted before the array is freed, since the rows belong to this function.
        const size_t n = ArrayCount<uint32_t>(&rows);
        ArrayFree(&rows);
        return n;
    }

    host::TempConfigHome home;
    std::string root, card;
    Node* host = nullptr;
    Node* view = nullptr;
    Node* settings = nullptr;
    Node* app = nullptr;
};

TEST_F(LibrarySettingsTest, TheCardNotificationsFollowMediaScanUpdateWithoutARestart) {
    EXPECT_EQ(S()->MediaScanUpdate, 1);
    EXPECT_EQ(S()->DelOldPocast, 1);
    // Set while there is no window yet, so opening it must respect the value already stored.
    SetInt(UDSB_MEDIASCANUPDATE, 0);
    OpenAppWindow();
    EXPECT_EQ(S()->AppWindow, app);
    EXPECT_EQ(S()->Registered, 0) << "never: nothing registered";
    SetInt(UDSB_MEDIASCANUPDATE, 1);
    EXPECT_EQ(S()->Registered, 1);
    // Going from 1 to 2 keeps the registration: Registered is a flag and not a count, so a single
    // change to 0 ends it.
    SetInt(UDSB_MEDIASCANUPDATE, 2);
    EXPECT_EQ(S()->Registered, 1);
    SetInt(UDSB_MEDIASCANUPDATE, 0);
    EXPECT_EQ(S()->Registered, 0);
}

TEST_F(LibrarySettingsTest, ACardThatComesIsScannedSilentlyAndKeepsItsItemsWhileOut) {
    SetInt(UDSB_MEDIASCANUPDATE, 2);
    OpenAppWindow();
    ASSERT_EQ(S()->Registered, 1);
    host::StorageCardInjectForTest(card);
    Pump();
    ASSERT_GT(ArraySize(&S()->CardFolders), 0u) << "the window told the settings of the card";
    // Read before RunScan, while the flags still describe the scan that the insertion asked for.
    EXPECT_EQ(S()->ScanFlags, LIBRARY_CARD_INSERTED);
    RunScan();
    const int a = Item(card + "/music/a.mp3");
    ASSERT_GT(a, 0);
    EXPECT_EQ(Sources(), 1u);

    // Out: after the window's delay its source is walked as a card source; the item stays.
    host::StorageCardClearForTest();
    // Moving the folder makes its path vanish while the file survives, which lets the same card
    // return later.
    std::filesystem::rename(card, root + "/away");
    Pump();
    // The first Pump lets the window take the removal, the clock then passes its delay, and the
    // second Pump delivers what was waiting.
    Script("clock 2000");
    Pump();
    EXPECT_EQ(S()->ScanFlags, LIBRARY_CARD_REMOVED);
    RunScan();
    // The item outlives its source: the row is still valid although the source query now finds
    // nothing.
    EXPECT_EQ(LibraryViewIsItemValid(view, a), 1);
    EXPECT_EQ(Sources(), 0u);
    // Back: found again, the same item.
    std::filesystem::rename(root + "/away", card);
    // The folder is back under its old path before the card is announced, so the scan finds the
    // file there.
    host::StorageCardInjectForTest(card);
    Pump();
    RunScan();
    // The same row number as before shows that the item was recognised and not added a second
    // time.
    EXPECT_EQ(Item(card + "/music/a.mp3"), a);
}

TEST_F(LibrarySettingsTest, WithPromptACardIsScannedOnlyByTheOkAction) {
    OpenAppWindow();
    host::StorageCardInjectForTest(card);
    Pump();
    RunScan();
    // MediaScanUpdate is still at its default 1, so the insertion alone gives the scan nothing to
    // add.
    EXPECT_EQ(Item(card + "/music/a.mp3"), LIBRARY_NO_ROW);
    // The question's OK button runs the settings' action.
    EXPECT_EQ(NodeSet(settings, UDSB_SCANCARDS, nullptr, 0), 0);
    RunScan();
    EXPECT_GT(Item(card + "/music/a.mp3"), 0);
}

// With Prompt a card that comes or goes asks through the skin's input dialog, captioned by the
// card event; Escape leaves the card unscanned, Enter answers OK and scans it.
TEST_F(LibrarySettingsTest, WithPromptACardAsksAndEnterScansIt) {
    for (const NodeMeta* table : {ControlClassTable, ButtonClassTable, LabelClassTable, DialogClassTable})
        ctx->Register(table);
    TextTable texts{};
    TextTableInit(&texts, 1024, 1);
    TextTableSet(&texts, 1, CLASS_UDSB, UDSB_TEXT_INSERTION, u"Flash Card Insertion");
    TextTableSet(&texts, 1, CLASS_UDSB, UDSB_TEXT_REMOVAL, u"Flash Card Removal");
    TextTableSet(&texts, 1, CLASS_UDSB, UDSB_TEXT_QUERY, u"Update NuvoPlayer Library?");
    // Lookups go through this local table from here on; its captions are what the answering thread
    // searches for.
    LangSetTable(&texts);
    Node* question = WidgetCreate(desktop, u"DialogInput", CLASS_UIID, nullptr);
    ASSERT_NE(question, nullptr);
    OpenAppWindow();
    // The question runs its own loop: another thread answers it as a user would, by its caption.
    const auto answer = [&](const std::function<void()>& change, const char16_t* caption, host::UINT key) {
        std::atomic<bool> asked{false};
        std::thread user([&] {
            // Up to 1000 tries with 10 ms between them give the dialog about ten seconds to
            // appear. Once asked is set the loop ends, so the key is sent once.
            for (int i = 0; i < 1000 && !asked; ++i) {
                if (host::HWND shown = host::FindWindowW(nullptr, caption)) {
                    asked = true;
                    host::PostMessageW(shown, host::WM_KEYDOWN, key, 1);
                    host::PostMessageW(shown, host::WM_KEYUP, key, 0xC0000001);
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
        });
        change();
        // Joined before asked is read and before the locals that the thread uses by reference go
        // away.
        user.join();
        return bool(asked);
    };
    const auto insert = [&] {
        host::StorageCardInjectForTest(card);
        Pump();
    };
    // The folder stays on disk here; only the card's presence changes, so the later insertion
    // needs no rename.
    const auto remove = [&] {
        host::StorageCardClearForTest();
        Pump();
        Script("clock 2000");
        Pump();
    };
    ASSERT_TRUE(answer(insert, u"Flash Card Insertion", host::VK_ESCAPE));
    RunScan();
    EXPECT_EQ(Item(card + "/music/a.mp3"), LIBRARY_NO_ROW);
    ASSERT_TRUE(answer(remove, u"Flash Card Removal", host::VK_ESCAPE));
    // Escape refuses the update, yet the flags already tell of the removal: they follow the event,
    // not the answer.
    EXPECT_EQ(S()->ScanFlags, LIBRARY_CARD_REMOVED);
    ASSERT_TRUE(answer(insert, u"Flash Card Insertion", host::VK_RETURN));
    RunScan();
    EXPECT_GT(Item(card + "/music/a.mp3"), 0);
    WChar query[64] = {};
    NodeGet(question, UIID_QUERY, query, sizeof(query));
    EXPECT_EQ(std::u16string(query), u"Update NuvoPlayer Library?");
    // Detached before the table is freed, so no lookup can reach a table that is gone.
    LangSetTable(nullptr);
    TextTableDone(&texts);
}

TEST_F(LibrarySettingsTest, TheCardsAreScannedAtStartWithMediaScanStartup) {
    // Present before the window is opened, and no Pump follows, so the scan has to come from the
    // startup setting and not from a card message.
    host::StorageCardInjectForTest(card);
    SetInt(UDSB_MEDIASCANUPDATE, 2);
    SetInt(UDSB_MEDIASCANSTARTUP, 1);
    OpenAppWindow();
    RunScan();
    EXPECT_GT(Item(card + "/music/a.mp3"), 0);
}

TEST_F(LibrarySettingsTest, DisableWaitsForARestart) {
    // Cleared so that a restart bit seen below can only come from the change of UDSB_DISABLE.
    ctx->Ctx->ChangeFlags = 0;
    SetInt(UDSB_DISABLE, 1);
    // The choice goes to DisableDB, while Database keeps its value and the host still lends its
    // view.
    EXPECT_EQ(ctx->Ctx->DisableDB, 1);
    EXPECT_EQ(ctx->Ctx->ChangeFlags & CHANGE_RESTART, CHANGE_RESTART);
    EXPECT_EQ(ctx->Ctx->Database, 1) << "the library stays on for this run";
    EXPECT_NE(LibraryGetView(host, 0), nullptr);
    int disabled = 0;
    // Reading the parameter gives the new choice at once, although the running library has not
    // followed it yet.
    EXPECT_EQ(NodeGet(settings, UDSB_DISABLE, &disabled, sizeof(disabled)), 0);
    EXPECT_EQ(disabled, 1);
}

}  // namespace
