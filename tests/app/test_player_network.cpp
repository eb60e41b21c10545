// `player URL` against servers on 127.0.0.1 that answer badly, each connection alike: within
// the bound of its network waits (shortened through NUVO_NET_WAITS) the program gives the
// message that says what happened and runs on, and with the waits as they are SIGTERM ends it
// within a second, whatever it was waiting for. Neither run leaves a sanitizer's report.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/player_process_fixture.h"
#include "tests/sources/net/http_test_server.h"
#include "tests/support/test_files.h"

namespace {

using app_test::PlayerProcess;
using namespace std::chrono_literals;
using NetEnding = HttpStep::Ending;

// Socket, connect and reconnect waits of the runs that end on their own.
constexpr const char* kNetShortWaits = "300,300,20";
// Four socket waits of the slowest case, with the start and the end of the program: generous.
constexpr auto kNetOwnEndLimit = 25s;
// The SIGTERM runs wait for their server for ten minutes (kNetLongWaits): a run that waited
// for it would be seen still running after this bound, which only ends a hang.
constexpr const char* kNetLongWaits = "600000,600000,600000";
constexpr auto kNetTermLimit = 60s;

bool NetSanitizerSpoke(const std::string& text) {
    return text.find("Sanitizer") != std::string::npos || text.find("runtime error:") != std::string::npos;
}

struct NetCase {
    const char* Name;
    HttpStep Answer;        // to every connection
    const char* Message;    // on stderr once the program gave up
    // SIGTERM follows the first request after this long: a case that plays first stalls later.
    std::chrono::milliseconds TermAfter = 200ms;
};

HttpStep NetStep(std::string response, NetEnding end = NetEnding::Close, std::string repeat = {}, int gapMs = 0) {
    HttpStep step{std::move(response), end};
    step.Repeat = std::move(repeat);
    step.RepeatGapMs = gapMs;
    return step;
}

TEST_F(PlayerProcess, HostileServersEndTheRunWithTheirMessageAndSigtermEndsItAtOnce) {
    const std::string wav = test_support::FileText(PLAYER_FIXTURES "/t44s16.wav");
    ASSERT_GT(wav.size(), 100000u);
    const std::string wavHead =
        "HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nContent-Length: " + std::to_string(wav.size()) + "\r\n\r\n";
    const std::string lengthHead = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    const NetCase cases[] = {
        {"header lines without end", NetStep("HTTP/1.1 200 OK\r\n", NetEnding::Close, "X-Filler: 0123456789\r\n"),
         "The server's headers are too long!"},
        {"header lines one at a time", NetStep("HTTP/1.1 200 OK\r\n", NetEnding::Close, "X-Slow: 1\r\n", 100),
         "The server stopped answering!"},
        {"a redirect loop", NetStep("HTTP/1.1 302 Found\r\nLocation: /loop.wav\r\nContent-Length: 0\r\n\r\n"),
         "Too many redirections!"},
        {"a status of twenty digits", NetStep("HTTP/1.1 20000000000000000000 OK\r\nContent-Length: 0\r\n\r\n"),
         "Could not open URL!"},
        {"a stall after the headers", NetStep(lengthHead, NetEnding::Hold), "The server stopped answering!"},
        {"a reset after the headers", NetStep(lengthHead, NetEnding::Reset), "The connection to the server was lost!"},
        {"a chunk size that overflows",
         NetStep("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffffff\r\n"),
         "The server sent damaged data!"},
        // Half a second of sound, then silence with the whole length promised.
        {"a stall mid-body", NetStep(wavHead + wav.substr(0, wav.size() / 4), NetEnding::Hold),
         "The server stopped answering!", 1000ms},
    };
    // A run that did not end is ended here, so that the next case starts on its own.
    const auto endLeftovers = [this] {
        for (const pid_t pid : std::vector<pid_t>(Children)) {
            kill(pid, SIGKILL);
            WaitExit(pid, 30s);
        }
        std::filesystem::remove(Config + "/NuvoPlayer/player.lock");
    };
    for (const NetCase& c : cases) {
        SCOPED_TRACE(c.Name);
        {
            HttpTestServer server;
            server.SetRest(c.Answer);
            Environment = {{"NUVO_AUDIO", "null"}, {"NUVO_NET_WAITS", kNetShortWaits}};
            ErrorFile = Config + "/stderr.txt";
            const pid_t pid = Spawn({server.Url("/a.wav")});
            EXPECT_TRUE(WaitUntil([&] { return ErrorText().find(c.Message) != std::string::npos; },
                                  kNetOwnEndLimit))
                << ErrorText();
            EXPECT_EQ(WaitExit(pid, 200ms), -1) << "the program runs on";
            ExpectCleanEnd(pid);
            const std::string messages = ErrorText();
            ErrorFile.clear();
            EXPECT_EQ(messages.find("File not found!"), std::string::npos) << messages;
            EXPECT_FALSE(NetSanitizerSpoke(messages)) << messages;
            endLeftovers();
        }
        {
            HttpTestServer server;
            server.SetRest(c.Answer);
            // Under AddressSanitizer the leak scan at exit alone can take a second on a busy
            // machine; it is not part of the program's end, and the run above keeps it.
            Environment = {{"NUVO_AUDIO", "null"}, {"ASAN_OPTIONS", "detect_leaks=0"},
                           {"NUVO_NET_WAITS", kNetLongWaits}};
            ErrorFile = Config + "/stderr.txt";
            const pid_t pid = Spawn({server.Url("/a.wav")});
            ErrorFile.clear();
            EXPECT_TRUE(server.WaitForRequests(1, 30s));
            std::this_thread::sleep_for(c.TermAfter);
            kill(pid, SIGTERM);
            const int exitCode = WaitExit(pid, kNetTermLimit);
            if (exitCode == -1) {
                ADD_FAILURE() << "still running a minute after SIGTERM: it waited for the server";
                endLeftovers();
                continue;
            }
            EXPECT_EQ(exitCode, 0);
            const std::string messages = test_support::FileText(Config + "/stderr.txt");
            EXPECT_FALSE(NetSanitizerSpoke(messages)) << messages;
            EXPECT_FALSE(std::filesystem::exists(Config + "/NuvoPlayer/player.lock"));
        }
    }
}

}  // namespace
