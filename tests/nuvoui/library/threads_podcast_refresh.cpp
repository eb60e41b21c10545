// The podcast refresh of the sources browser against a scripted HTTP server on 127.0.0.1: a
// feed that is due is refreshed in the background when its row becomes current and the
// episodes that left it go (with DelOldPocast); a feed cut short, a server error, a feed over
// the cap and a server that never answers change nothing; the idle step never waits for the
// network, and ending the task or closing the browser joins the worker at once; an entry
// naming a local file or a listening socket adds no item.
#include <pthread.h>

#include <chrono>
#include <string>
#include <thread>

#include "nuvoui/library/library_settings.h"
#include "sources/net/http_stream.h"
#include "sources/net/net_streams.h"
#include "sources/net/network.h"
#include "sources/playlists/playlist.h"
#include "sources/playlists/rss_reader.h"
#include "sources_browser_fixture.h"
#include "tests/sources/net/http_test_server.h"

namespace sbtest {
namespace {

using Clock = std::chrono::steady_clock;

std::string Feed(const std::vector<std::string>& urls) {
    std::string body = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>Cast</title>\n";
    for (const std::string& url : urls)
        body += "<item><title>" + url.substr(url.rfind('/') + 1) + "</title><enclosure url=\"" + url +
                "\" type=\"audio/mpeg\" length=\"1\"/></item>\n";
    return body + "</channel></rss>\n";
}

std::string Answer(const std::string& body, size_t announced = 0) {
    return "HTTP/1.0 200 OK\r\nContent-Type: application/rss+xml\r\nContent-Length: " +
           std::to_string(announced ? announced : body.size()) + "\r\n\r\n" + body;
}

struct PodcastTest : SourcesTest {
    void RegisterMore() override {
        for (const NodeMeta* table : {NETWClassTable, NetStreamClassTable, HttpStreamClassTable, PlaylistClassTable,
                                      RssPlaylistClassTable})
            ctx->Register(table);
    }
    void SetUp() override {
        SourcesTest::SetUp();
        settings = NodeCreate(CLASS_NETW);
        ASSERT_EQ(NetworkStartup(), 1);
        waits = NetworkGetWaits();
    }
    void TearDown() override {
        NetworkSetWaits(waits);
        if (window)
            NodeDelete(window);
        window = nullptr;
        if (server)
            server->Stop();
        NodeDelete(settings);
        SourcesTest::TearDown();
        NetworkCleanup();
        server.reset();
    }
    // The podcast as a first refresh left it: episodes a and b, due for its next refresh.
    void Subscribe(std::vector<HttpStep> steps) {
        server = std::make_unique<HttpTestServer>(std::move(steps));
        url = server->Url("/cast.rss");
        const std::string first = Feed({server->Url("/a.mp3"), server->Url("/b.mp3")});
        Node* memory = NodeCreate(CLASS_MEMS);
        NodeSet(memory, STREAM_ATTACH, first.data(), first.size());
        const FourCC classes[] = {CLASS_RSS_};
        cast = LibraryImportPlaylist(host, classes, 1, memory, Wide(url).c_str(), nullptr, 0, 3600);
        StreamRelease(memory);
        ASSERT_GT(cast, 0);
        old = ListItems(cast);
        ASSERT_EQ(old.size(), 2u);
        DbColumnSetInt(Column("PLST", FCC("DTAD")), uint32_t(cast), 1);   // long ago
    }
    std::u16string CastTitle() {
        WChar title[256];
        LibraryViewGetListText(lists, cast, FCC("TIT2"), title, 256);
        return title;
    }
    int Running() { return int(ArrayCount<Node*>(&AsSources(browser)->Refreshes)); }
    // Idle passes until the refresh is over; false when it did not end in time.
    bool RunRefresh() {
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (Running() && Clock::now() < end) {
            IdleRun(desktop);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Running() == 0;
    }
    std::vector<std::u16string> Paths(const std::vector<int>& rows) {
        std::vector<std::u16string> out;
        for (int row : rows) {
            WChar path[1024];
            LibraryViewGetItemPath(view, row, path, 1024);
            out.push_back(path);
        }
        return out;
    }
    // Opens the podcast's row, which starts the refresh.
    void OpenCast() {
        Build();
        const int row = RowOf(CastTitle());
        ASSERT_GE(row, 0);
        EXPECT_EQ(Running(), 0);
        ListSetCurrent(browser, row, 1);
        EXPECT_EQ(Running(), 1);
        EXPECT_EQ(Int(UIDS_CANRELOAD), 1);
    }

    Node* settings = nullptr;
    NetworkWaits waits{};
    std::unique_ptr<HttpTestServer> server;
    std::string url;
    int cast = 0;
    std::vector<int> old;
};

TEST_F(PodcastTest, ADueFeedIsRefreshedWhenItsRowBecomesCurrentAndEpisodesThatLeftItGo) {
    for (int deleteOld : {1, 0}) {
        SCOPED_TRACE(deleteOld);
        if (window) {
            NodeDelete(window);
            window = nullptr;
            LibraryViewDeleteList(lists, cast, 1);
            server->Stop();
        }
        Subscribe({});
        server->Add(HttpStep{Answer(Feed({server->Url("/b.mp3"), server->Url("/c.mp3")}))});
        NodeSetInt(NodeFind(CLASS_UDSB), UDSB_DELOLDPOCAST, deleteOld);
        OpenCast();
        ASSERT_TRUE(RunRefresh());
        const std::vector<int> now = ListItems(cast);
        EXPECT_EQ(Paths(now), (std::vector<std::u16string>{Wide(server->Url("/b.mp3")), Wide(server->Url("/c.mp3"))}));
        ASSERT_EQ(now.size(), 2u);
        EXPECT_EQ(now[0], old[1]) << "an episode still in the feed keeps its item";
        EXPECT_EQ(LibraryViewIsItemValid(view, old[0]), deleteOld ? 0 : 1);
        EXPECT_EQ(ListRows(), now) << "the refreshed list is shown";
        EXPECT_GT(int(DbColumnGetInt(Column("PLST", FCC("DTAD")), uint32_t(cast))), 1);
        // Refreshed now: the row does not start another refresh.
        ListSetCurrent(browser, 0, 1);
        ListSetCurrent(browser, RowOf(CastTitle()), 1);
        EXPECT_EQ(Running(), 0);
        EXPECT_EQ(server->Requests().size(), 1u);
        if (!deleteOld)
            LibraryViewDeleteItem(view, old[0]);
    }
}

struct FailureCase {
    const char* Name;
    std::vector<HttpStep> Steps;
};

TEST_F(PodcastTest, AFeedCutShortRefusedOversizedOrNeverSentDeletesNothing) {
    const std::string whole = Feed({"http://127.0.0.1:1/c.mp3", "http://127.0.0.1:1/d.mp3", "http://127.0.0.1:1/e.mp3"});
    // Cut after two whole entries: what came would import as a list of two.
    const std::string cut = whole.substr(0, whole.find("</item>", whole.find("</item>") + 1) + 7);
    const std::string error = "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";
    HttpStep oversized{"HTTP/1.0 200 OK\r\nContent-Type: application/rss+xml\r\nContent-Length: " +
                       std::to_string(PODCAST_FEED_MAX_BYTES + 4096) + "\r\n\r\n" + whole.substr(0, 100)};
    oversized.Generated = PODCAST_FEED_MAX_BYTES + 4096 - 100;
    const FailureCase cases[] = {
        {"cut mid-document", {HttpStep{Answer(cut, whole.size())}}},
        {"server error", {HttpStep{error}, HttpStep{error}, HttpStep{error}, HttpStep{error}}},
        {"over the cap", {oversized}},
        {"not a feed", {HttpStep{Answer("<html><body>moved</body></html>")}}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (window) {
            NodeDelete(window);
            window = nullptr;
            LibraryViewDeleteList(lists, cast, 1);
            server->Stop();
        }
        Subscribe(c.Steps);
        OpenCast();
        ASSERT_TRUE(RunRefresh());
        EXPECT_EQ(ListItems(cast), old);
        for (int item : old)
            EXPECT_EQ(LibraryViewIsItemValid(view, item), 1);
        EXPECT_EQ(int(DbColumnGetInt(Column("PLST", FCC("DTAD")), uint32_t(cast))), 1);
    }
}

TEST_F(PodcastTest, WhileTheServerHangsIdleAnswersAtOnceAndClosingJoinsTheWorker) {
    // A socket wait far longer than the test: only the stop flag can end the worker in time.
    NetworkSetWaits({60000, 60000, 200});
    for (int closeBrowser : {0, 1}) {
        SCOPED_TRACE(closeBrowser);
        if (window) {
            NodeDelete(window);
            window = nullptr;
            LibraryViewDeleteList(lists, cast, 1);
            server->Stop();
        }
        Subscribe({HttpStep{"", HttpStep::Ending::Hold}});
        OpenCast();
        IdleRun(desktop);   // the first step starts the download
        ASSERT_TRUE(server->WaitForRequests(1, std::chrono::seconds(10)));
        for (int i = 0; i < 5; ++i) {
            const auto start = Clock::now();
            IdleRun(desktop);
            // Only ends a hang: the step must not wait for the network.
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
        }
        EXPECT_EQ(Running(), 1);
        const auto start = Clock::now();
        if (closeBrowser) {
            NodeDelete(window);
            window = nullptr;
        } else {
            Node* refresh = ArrayBegin<Node*>(&AsSources(browser)->Refreshes)[0];
            NodeDelete(reinterpret_cast<PodcastRefreshNode*>(refresh)->Task);
            EXPECT_EQ(Running(), 0);
        }
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << "the worker ends at its stop flag";
        EXPECT_EQ(ListItems(cast), old);
        server->Stop();
    }
}

TEST_F(PodcastTest, AFeedEntryNamingALocalFileOrAListeningSocketAddsNoItem) {
    Subscribe({});
    server->Add(HttpStep{Answer(
        Feed({"file:///etc/hostname", "/etc/hostname", "tcpserver://0.0.0.0:8000/", server->Url("/d.mp3")}))});
    OpenCast();
    ASSERT_TRUE(RunRefresh());
    // A rooted path is the server's; the local file and the listening socket are not named.
    EXPECT_EQ(Paths(ListItems(cast)),
              (std::vector<std::u16string>{Wide(server->Url("/etc/hostname")), Wide(server->Url("/d.mp3"))}));
    EXPECT_EQ(LibraryViewAddItem(view, u"/etc/hostname", 0, -1, 1), LIBRARY_NO_ROW);
    EXPECT_EQ(LibraryViewAddItem(view, u"file:///etc/hostname", 0, -1, 1), LIBRARY_NO_ROW);
}

// Threads made while this lives cannot start: their stacks are larger than the address space
// (on 32 bits nearly all of it, as an emulated processor's may hold two gigabytes at once).
struct ThreadsCannotStart {
    ThreadsCannotStart() {
        pthread_getattr_default_np(&Before);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, sizeof(void*) == 8 ? size_t(1) << 47 : size_t(0xF0000000u));
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~ThreadsCannotStart() {
        pthread_setattr_default_np(&Before);
        pthread_attr_destroy(&Before);
    }
    pthread_attr_t Before;
};

// A worker that cannot start ends the refresh softly, the feed left as it was.
TEST_F(PodcastTest, AWorkerThatCannotStartEndsTheRefreshAndChangesNothing) {
    Subscribe({});
    server->Add(HttpStep{Answer(Feed({server->Url("/b.mp3"), server->Url("/c.mp3")}))});
    OpenCast();
    {
        ThreadsCannotStart noThreads;
        IdleRun(desktop);
    }
    EXPECT_TRUE(RunRefresh());
    EXPECT_EQ(ListItems(cast), old);
    server->Stop();
}

TEST_F(PodcastTest, AFeedAddressThatIsNoOutgoingNetworkAddressIsNotOpened) {
    const int a = Item("a");
    const int list = Playlist("Listener", {a}, 3600, "tcpserver://127.0.0.1:0/cast.rss");
    Build();
    ListSetCurrent(browser, RowOf(u"Listener"), 1);
    ASSERT_TRUE(RunRefresh());
    EXPECT_EQ(ListItems(list), std::vector<int>{a});
    EXPECT_EQ(LibraryViewIsItemValid(view, a), 1);
}

}  // namespace
}  // namespace sbtest
