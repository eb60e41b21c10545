// playfile [--out F.raw | --wav F.wav] [--fast] [--sysvol] [--pause MS] [--bench] [--tell-length]
//          FILE...
// Plays each file (or URL) through the whole program (context, player threads, audio output)
// into the null sound device and prints per file: the time "Open" took, the time to the first
// synchronisation, the wall time, the media's duration, media time per wall time, the
// preloads and the errors reported. --out/--wav record what the device was given since it was
// last opened (raw bytes or a WAVE file); --fast drains the device as fast as it is written;
// --sysvol plays at the device's volume, so the samples are not scaled; --pause holds
// playback for MS milliseconds after the first synchronisation and prints the processor
// time the program used meanwhile (both player threads should sleep); --bench runs the player's
// benchmark from the first synchronisation to the end and prints its "BenchTime";
// --tell-length prints "length S s" as soon as the media's duration is known (for a caller
// that bounds the run by it). After each file's times comes what its outputs took ("played:
// sound N bytes, N pictures", summed over its entries from the player's end lines in the debug
// log, which goes to the run's data folder unless NUVO_DEBUG_LOG names one). SIGINT and SIGTERM
// end the run as they end the program: the file that plays stops at once ("stopped" after its
// times), none after it is played, the player ends cleanly and the exit code is 1. The exit
// code is 0 when every file opened, played something and ended, else 1.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/audio/wave_out.h"
#include "tests/player/headless_player.h"

namespace {

using namespace std::chrono_literals;
using player_test::Clock;
using player_test::HeadlessPlayer;
using player_test::PlayerEvent;

struct PlayfileOptions {
    std::string Record;
    bool Fast = false;
    bool SystemVolume = false;
    int PauseMs = 0;
    bool Bench = false;
    bool TellLength = false;
    std::vector<std::string> Files;
};

int Usage() {
    fprintf(stderr, "usage: playfile [--out F.raw|--wav F.wav] [--fast] [--sysvol] [--pause MS] "
                    "[--bench] [--tell-length] FILE...\n");
    return 2;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The first event (id, value) at or after from; the end when none came.
Clock::time_point FirstEvent(const std::vector<PlayerEvent>& events, int id, int value,
                             Clock::time_point none) {
    for (const PlayerEvent& e : events)
        if (e.Id == id && e.Value == value)
            return e.At;
    return none;
}

int Count(const std::vector<PlayerEvent>& events, int id, int value) {
    int n = 0;
    for (const PlayerEvent& e : events)
        n += e.Id == id && e.Value == value;
    return n;
}

// What the outputs took, from the player's end lines in the debug log ("player: end of media
// at T ms, sound N bytes, N pictures", or "player: stalled at ...") after the byte at `from`.
struct Played {
    long long Sound = 0;
    long long Pictures = 0;
};

Played PlayedSince(const std::string& log, std::streamoff from) {
    Played played;
    std::ifstream in(log);
    in.seekg(from);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("player: end of media at ", 0) != 0 && line.rfind("player: stalled at ", 0) != 0)
            continue;
        long long ms = 0, sound = 0, pictures = 0;
        if (sscanf(line.c_str() + line.find(" at "), " at %lld ms, sound %lld bytes, %lld pictures",
                   &ms, &sound, &pictures) == 3) {
            played.Sound += sound;
            played.Pictures += pictures;
        }
    }
    return played;
}

std::streamoff LogEnd(const std::string& log) {
    std::ifstream in(log, std::ios::ate);
    return in ? std::streamoff(in.tellg()) : 0;
}

double ProcessorSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Pauses once the media has synchronised, for ms, and tells the processor time used.
void PausedProcessorTime(HeadlessPlayer* player, int ms) {
    if (!player->WaitFor(PLAY_DURATIONSET, 1, 10s))
        return;
    player->SetInt(PLAY_PLAY, 0);
    player->Pump();
    const double before = ProcessorSeconds();
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        player->Pump();
        std::this_thread::sleep_for(20ms);
    }
    printf("  paused %.3f s: processor %.3f s\n", ms / 1000.0, ProcessorSeconds() - before);
    player->SetInt(PLAY_PLAY, 1);
}

// Starts the benchmark once the media has synchronised; false when it never did.
bool StartBenchmark(HeadlessPlayer* player) {
    if (!player->WaitFor(PLAY_DURATIONSET, 1, 10s))
        return false;
    player->SetInt(PLAY_BENCHMARK, 1);
    return true;
}

// The benchmark ends with the media and stops; playback otherwise ends the list.
bool Ended(HeadlessPlayer* player, bool bench) {
    return bench ? player->Has(PLAY_BENCHMARK, 0) : player->Has(PLAY_EXITATEND, 0, true);
}

// Plays one file to its end; 0, or 1 when it did not open, did not end or was stopped.
int PlayOne(HeadlessPlayer* player, const std::string& file, const PlayfileOptions& options) {
    const char* log = getenv("NUVO_DEBUG_LOG");
    const std::streamoff logFrom = LogEnd(log);
    player->ClearEvents();
    const auto start = Clock::now();
    const int opened = player->Open(std::u16string(file.begin(), file.end()));
    const auto openDone = Clock::now();
    if (opened == 0 && options.PauseMs > 0)
        PausedProcessorTime(player, options.PauseMs);
    const bool benchStarted = opened == 0 && options.Bench && StartBenchmark(player);
    Tick duration = -1;
    bool ended = false;
    // A bound against a player that never ends: twice the media's length and half a minute.
    while (opened == 0 && !ended) {
        // A slow look for the end: this tool's own wake-ups count in the processor time
        // it is measured by.
        player->Pump();
        ended = Ended(player, benchStarted);
        if (!ended)
            std::this_thread::sleep_for(20ms);
        if (duration < 0 && NodeGet(player->Play(), PLAY_DURATION, &duration, sizeof(duration)) == 0 &&
            duration >= 0 && options.TellLength) {
            printf("length %.3f s\n", double(duration) / TICKS_PER_SECOND);
            fflush(stdout);
        }
        const auto limit = 30s + 2 * std::chrono::milliseconds(int64_t(std::max<Tick>(duration, 0)) *
                                                               1000 / TICKS_PER_SECOND);
        if (!ended && Clock::now() - start > limit) {
            fprintf(stderr, "playfile: %s did not end\n", file.c_str());
            break;
        }
        if (!ended && player->CloseAsked())
            break;
    }
    const auto end = Clock::now();
    const std::vector<PlayerEvent> events = player->Events();
    const double wall = Seconds(end - start);
    const double media = duration >= 0 ? double(duration) / TICKS_PER_SECOND : 0.0;
    printf("%s\n  open %.3f s, first sync %.3f s, wall %.3f s, media %.3f s, ratio %.2f, "
           "preloads %d, errors %zu\n",
           file.c_str(), Seconds(openDone - start),
           Seconds(FirstEvent(events, PLAY_DURATIONSET, 1, end) - start), wall, media,
           wall > 0 ? media / wall : 0.0, Count(events, PLAY_LOADMODE, 1),
           player->Errors().size());
    if (benchStarted)
        printf("  BenchTime %.3f s\n", double(player->GetInt(PLAY_BENCHTIME)) / TICKS_PER_SECOND);
    for (const std::u16string& error : player->Errors())
        printf("  error: %s\n", std::string(error.begin(), error.end()).c_str());
    const Played played = PlayedSince(log, logFrom);
    printf("  played: sound %lld bytes, %lld pictures\n", played.Sound, played.Pictures);
    if (opened == 0 && !ended && player->CloseAsked())
        printf("  stopped\n");
    fflush(stdout);
    return opened == 0 && ended && (played.Sound || played.Pictures) ? 0 : 1;
}

bool ParseOptions(int argc, char** argv, PlayfileOptions* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--out" || arg == "--wav") && i + 1 < argc && options->Record.empty())
            options->Record = argv[++i];
        else if (arg == "--fast")
            options->Fast = true;
        else if (arg == "--sysvol")
            options->SystemVolume = true;
        else if (arg == "--bench")
            options->Bench = true;
        else if (arg == "--tell-length")
            options->TellLength = true;
        else if (arg == "--pause" && i + 1 < argc)
            options->PauseMs = atoi(argv[++i]);
        else if (arg.rfind("--", 0) == 0)
            return false;
        else if (arg.find("://") != std::string::npos)
            options->Files.push_back(arg);   // a URL, played as it stands
        else
            options->Files.push_back(std::filesystem::absolute(arg).string());
    }
    return !options->Files.empty();
}

}  // namespace

int main(int argc, char** argv) {
    PlayfileOptions options;
    if (!ParseOptions(argc, argv, &options))
        return Usage();
    // A data folder of its own: the user's settings and playlist stay untouched.
    std::string home = (std::filesystem::temp_directory_path() / "playfile_XXXXXX").string();
    if (!mkdtemp(home.data())) {
        fprintf(stderr, "playfile: no temporary folder\n");
        return 1;
    }
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    const char* log = getenv("NUVO_DEBUG_LOG");
    if (!log || !*log)
        setenv("NUVO_DEBUG_LOG", (home + "/debug.log").c_str(), 1);
    host::WaveOutConfig config;
    config.Player = host::WaveOutPlayer::Null;
    config.Drain = options.Fast ? host::WaveOutDrain::Fast : host::WaveOutDrain::RealTime;
    config.RecordPath = options.Record;
    host::SetWaveOutConfig(config);

    int failed = 0;
    {
        HeadlessPlayer player;
        if (!player.Start(options.SystemVolume)) {
            fprintf(stderr, "playfile: the player did not start\n");
            return 1;
        }
        player.SetInt(PLAY_REPEAT, PLAY_REPEAT_OFF);
        player.SetInt(PLAY_EXITATEND, 1);
        player.SetInt(PLAY_KEEPLIST, 0);
        for (const std::string& file : options.Files) {
            if (player.CloseAsked()) {
                failed = 1;
                break;
            }
            failed |= PlayOne(&player, file, options);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return failed;
}
