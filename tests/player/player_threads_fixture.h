// The player's threads over a scripted reader: the whole program as it runs headless, with a
// format reader whose Read and Process answer what the test scripts, put in place of opened
// media under the player's locks. Every notification the host callback gets is kept.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "engine/clock.h"
#include "engine/null_outputs.h"
#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "tests/engine/scripted_demuxer.h"
#include "tests/host/config_home_fixture.h"
#include "tests/player/headless_player.h"

namespace player_test {

using ScriptedReadFn = std::function<int(int32_t target, int32_t* blocks)>;
using ScriptedProcessFn = std::function<int(ReaderProcessState* state)>;

struct ThreadScript {
    ScriptedReadFn Read;
    ScriptedProcessFn Process;
};

inline ThreadScript* gThreadScript = nullptr;

inline int ScriptedRead(ReaderNode*, int32_t target, int32_t* blocks) {
    return gThreadScript->Read(target, blocks);
}

inline int ScriptedProcess(ReaderNode*, ReaderProcessState* state) {
    return gThreadScript->Process(state);
}

// The media's kind decides where a preload ends.
struct ScriptedMedia {
    bool Video = false;
    bool Live = false;
};

class PlayerThreads : public host::ConfigHome {
protected:
    void SetUp() override {
        host::ConfigHome::SetUp();
        gThreadScript = &Script;
        Script.Read = [](int32_t, int32_t*) -> int { return ERR_BUFFERFULL; };
        Script.Process = [](ReaderProcessState*) -> int { return ERR_BUFFERFULL; };
        ASSERT_TRUE(Run.Start(false));
        P = Run.Player;
        ClassRegisterTable(ContextNode(Run.Ctx), ScriptStreamTable);
        ClassRegisterTable(ContextNode(Run.Ctx), DemuxerTable);
        ASSERT_NE(P->ReaderThread, nullptr) << "the main window starts the threads";
    }
    void TearDown() override {
        // The stand-in video output is no node of the graph: the player must not release it.
        if (P) {
            PlayerLockAll(P, 1);
            P->VideoOutput = nullptr;
            PlayerUnlockAll(P, 1);
        }
        // The context's end deletes what the player did not.
        Run.End();
        gThreadScript = nullptr;
        host::ConfigHome::TearDown();
    }

    // Puts the harmless scripts back, under the locks the threads call them with. A test
    // whose scripts use its own locals holds `ScriptsParkedAtEnd()` after them, so that the
    // threads, which run on until TearDown, never reach those locals once the body has ended.
    void ParkScripts() {
        PlayerLockAll(P, 1);
        Script.Read = [](int32_t, int32_t*) -> int { return ERR_BUFFERFULL; };
        Script.Process = [](ReaderProcessState*) -> int { return ERR_BUFFERFULL; };
        PlayerUnlockAll(P, 1);
    }
    struct ScriptsParked {
        PlayerThreads* Fixture;
        ~ScriptsParked() { Fixture->ParkScripts(); }
    };
    [[nodiscard]] ScriptsParked ScriptsParkedAtEnd() { return {this}; }

    // Puts the scripted reader in place as opened media, with the state given by set (called
    // with every lock held), and lets the gates follow.
    void Install(const ScriptedMedia& media, const std::function<void(PlayerNode*)>& set) {
        Node* reader = NodeCreate(CLASS_TDMX);
        ASSERT_NE(reader, nullptr);
        AsReader(reader)->Read = ScriptedRead;
        AsReader(reader)->Process = ScriptedProcess;
        Node* input = NodeCreate(CLASS_TSTR);
        ASSERT_NE(input, nullptr);
        // An empty input: the player's hand-over to the library asks for its length.
        reinterpret_cast<ScriptStream*>(input)->Script = &InputScript;
        Node* clock = NodeCreate(CLASS_SYST);
        ASSERT_NE(clock, nullptr);
        PlayerLockAll(P, 1);
        P->Reader = reader;
        P->Input = input;
        P->Clock = clock;
        P->VideoOutput = media.Video ? NodeCreate(CLASS_NULV) : nullptr;
        P->Live = media.Live;
        P->MediaTime = 0;
        if (set)
            set(P);
        PlayerUpdateReaderGate(P);
        PlayerUpdateProcessGate(P);
        PlayerUnlockAll(P, 1);
    }

    // Runs fn with every lock held.
    template <class Fn>
    auto Locked(Fn fn) {
        PlayerLockAll(P, 1);
        struct Unlock {
            PlayerNode* P;
            ~Unlock() { PlayerUnlockAll(P, 1); }
        } unlock{P};
        return fn(P);
    }

    // Waits for the condition, at most limit; a bound against a hang, not a speed check.
    static bool Eventually(const std::function<bool()>& condition,
                           std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = Clock::now() + limit;
        while (!condition()) {
            if (Clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    int Count(int id, int value) {
        int n = 0;
        for (const PlayerEvent& e : Run.Events())
            n += e.Id == id && e.Value == value;
        return n;
    }

    ThreadScript Script;
    StreamScript InputScript;
    HeadlessPlayer Run;
    PlayerNode* P = nullptr;
};

}  // namespace player_test
