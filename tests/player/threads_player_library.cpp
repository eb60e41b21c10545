// The player and the program's media library on their threads: a playlist entry reached at the
// end of media is imported on the processing thread while the user-interface thread steps a
// scan and queries views (ThreadSanitizer runs this), and contexts whose player holds its view
// end with and without a main window (the address sanitizer runs this).
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "framework/node_lifecycle.h"
#include "library/library_host.h"
#include "library/library_view.h"
#include "platform/platform_init.h"
#include "runtime/sync.h"
#include "tests/player/threads_list_fixture.h"

namespace {

using namespace std::chrono_literals;
using player_test::HeadlessPlayer;

struct LibThreadsHeard {
    std::atomic<int> Calls{0};
    std::atomic<int> OffUiThread{0};
    uint32_t UiThread = 0;
};

void LibThreadsListener(void* user, int) {
    auto* heard = static_cast<LibThreadsHeard*>(user);
    ++heard->Calls;
    if (ThreadGetCurrentId() != heard->UiThread)
        ++heard->OffUiThread;
}

class PlayerLibraryThreads : public player_test::ListThreads {
protected:
    void SetUp() override {
        player_test::ListThreads::SetUp();
        g_Platform.SHGetSpecialFolderPath = host::SHGetSpecialFolderPath;
        host::WaveOutConfig config;
        config.Player = host::WaveOutPlayer::Null;
        config.Drain = host::WaveOutDrain::Fast;
        host::SetWaveOutConfig(config);
    }
    void TearDown() override {
        g_Platform.SHGetSpecialFolderPath = nullptr;
        player_test::ListThreads::TearDown();
    }
};

TEST_F(PlayerLibraryThreads, AListReachedAtTheEndOfMediaIsImportedWhileAScanAndQueriesRun) {
    const std::string music = Root + "/music";
    std::filesystem::create_directories(music + "/inner");
    for (const char* name : {"/a.mp3", "/b.mp3", "/inner/c.mp3"})
        std::ofstream(music + name) << "x";
    const std::string list = Root + "/two.m3u";
    std::ofstream(list) << PLAYER_FIXTURES "/list2.wav\n" PLAYER_FIXTURES "/list3.wav\n";

    HeadlessPlayer player;
    ASSERT_TRUE(player.Start(false, u"NuvoPlayer"));
    ASSERT_EQ(player.SetInt(PLAY_REPEAT, PLAY_REPEAT_OFF), 0);
    ASSERT_EQ(player.SetInt(PLAY_EXITATEND, 1), 0);
    Node* host = ContextFindNode(player.Ctx, CLASS_DBHS);
    Node* view = LibraryGetView(host, 0);
    ASSERT_NE(view, nullptr);
    LibThreadsHeard heard;
    heard.UiThread = player.Ctx->UiThreadId;
    int id = 0;
    ASSERT_EQ(LibraryViewAddListener(view, &heard, LibThreadsListener, &id), 0);
    const std::u16string folder(music.begin(), music.end());
    ASSERT_GT(LibraryViewAddSource(view, folder.c_str(), 0, 1, 1, 1), 0);
    ASSERT_EQ(LibraryAddScanPath(folder.c_str(), 0), 0);

    // The first entry plays; the list is the second, opened when the first ends.
    ASSERT_EQ(player.Open(FixturePath("list1.wav")), 0);
    const std::u16string second(list.begin(), list.end());
    ASSERT_EQ(NodeSet(player.Play(), PLAY_ENTRY_PATH + 1, second.c_str(), (second.size() + 1) * sizeof(char16_t)), 0);
    const auto end = player_test::Clock::now() + 60s;
    while (!player.Has(PLAY_EXITATEND, 0, true) && player_test::Clock::now() < end) {
        player.Pump();
        LibraryScanStep(host);
        Array rows{};
        LibraryViewQueryItems(view, id, nullptr, &rows);
        LibraryViewGetFieldRows(view, id, &rows, FCC("TIT2"), 1);
        LibraryViewQueryLists(view, nullptr, nullptr, &rows);
        ArrayFree(&rows);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(player.Has(PLAY_EXITATEND, 0, true));
    while (LibraryScanStep(host))
        player.Pump();
    player.Pump();

    Array lists{};
    ASSERT_EQ(LibraryViewQueryLists(view, nullptr, nullptr, &lists), 0);
    ASSERT_EQ(ArrayCount<uint32_t>(&lists), 1u);
    Array held{};
    LibraryViewGetListArray(view, int(ArrayBegin<uint32_t>(&lists)[0]), LIBRARY_COL_ITEM, &held);
    EXPECT_EQ(ArrayCount<uint32_t>(&held), 2u);
    ArrayFree(&held);
    ArrayFree(&lists);
    for (const char* name : {"/a.mp3", "/b.mp3", "/inner/c.mp3"}) {
        const std::string path = music + name;
        EXPECT_GT(LibraryViewAddItem(view, std::u16string(path.begin(), path.end()).c_str(), 0, -1, 1), 0) << name;
    }
    EXPECT_GT(heard.Calls.load(), 0);
    EXPECT_EQ(heard.OffUiThread.load(), 0) << "listeners run on the user-interface thread only";
    EXPECT_EQ(LibraryViewRemoveListener(view, id), 0);
}

// A context ends with its player still holding the library view: with the main window the
// player hands its list over as the window goes; without one nothing reaches a view or a
// database already gone.
TEST_F(PlayerLibraryThreads, AContextWhosePlayerHoldsItsViewEndsWithAndWithoutAWindow) {
    const std::u16string first = FixturePath("list1.wav"), second = FixturePath("list2.wav");
    for (const bool window : {true, false}) {
        SCOPED_TRACE(window);
        std::filesystem::remove_all(DataFolder());
        Context* ctx = ContextCreate(nullptr);
        ASSERT_NE(ctx, nullptr);
        NodeSet(ContextNode(ctx), PLAT_PROJNAME, u"NuvoPlayer", sizeof(u"NuvoPlayer"));
        ASSERT_EQ(ContextInit(ctx, nullptr), 0);
        // As in the program, the player's notifications go to the user-interface thread.
        ContextInstallUiHooks(ctx, nullptr, nullptr);
        Node* play = ContextFindNode(ctx, CLASS_PLAY);
        ASSERT_NE(play, nullptr);
        NodeSet(play, PLAY_ENTRY_PATH + 0, first.c_str(), (first.size() + 1) * sizeof(char16_t));
        NodeSet(play, PLAY_ENTRY_PATH + 1, second.c_str(), (second.size() + 1) * sizeof(char16_t));
        ASSERT_EQ(NodeGetInt(play, PLAY_LISTCOUNT, 0), 2);
        host::HWND handle = nullptr;
        if (window) {
            host::WindowSystemStart(false);
            const host::WNDCLASSW windowClass{host::DefWindowProcW, u"NuvoLibraryEnd"};
            host::RegisterClassW(&windowClass);
            handle = host::CreateWindowW(u"NuvoLibraryEnd", 0, nullptr, nullptr);
            ASSERT_NE(handle, nullptr);
            ContextSetWindow(ctx, handle);
            ContextSetWindow(ctx, nullptr);
            host::DestroyWindow(handle);
            host::WindowSystemStop();
        }
        ContextInstallUiHooks(ctx, nullptr, nullptr);
        ctx->NotifyPoster = nullptr;
        ContextDestroy(ctx);
        if (window) {
            // The file holds the list the player handed over.
            Context* again = ContextCreate(nullptr);
            ASSERT_NE(again, nullptr);
            NodeSet(ContextNode(again), PLAT_PROJNAME, u"NuvoPlayer", sizeof(u"NuvoPlayer"));
            ASSERT_EQ(ContextInit(again, nullptr), 0);
            Array kept{};
            EXPECT_EQ(LibraryViewGetStateArray(LibraryGetView(ContextFindNode(again, CLASS_DBHS), LIBRARY_VIEW_PLAYER),
                                               LIBRARY_COL_ITEM, &kept),
                      0);
            EXPECT_EQ(ArrayCount<uint32_t>(&kept), 2u);
            ArrayFree(&kept);
            ContextDestroy(again);
        }
    }
}

}  // namespace
