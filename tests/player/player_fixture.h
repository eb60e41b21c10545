// A player over the test classes: the engine's classes, the reader and playlist bases, the
// player's tables and the test classes of player_test_classes.h, a world for them, English texts
// for the messages and a handler that keeps every error message. The threads never run: the
// test thread is the only one, so it calls the open and graph functions directly.
#pragma once

#include <string>
#include <vector>

#include "engine/format_reader.h"
#include "engine/meta_facts.h"
#include "framework/context.h"
#include "framework/error_report.h"
#include "framework/node_lifecycle.h"
#include "framework/context_charsets.h"
#include "engine/codec.h"
#include "player/player.h"
#include "runtime/errors.h"
#include "sources/playlists/playlist.h"
#include "tests/engine/engine_test_context.h"
#include "tests/player/player_test_classes.h"

struct PlayerFixture : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        gWorld = &world;
        ContextInitCharsets(node.Ctx);
        for (const NodeMeta* table : {ReaderClassTable, PlaylistClassTable, PlayerTestClassTable,
                                      FormatManagerTable, PlayerTables})
            node.Register(table);
        RegisterFamily(node.Self());
        TextTableSet(&texts, 0, CLASS_ERR, ERR_FILENOTFOUND, u"File not found!\n%s");
        TextTableSet(&texts, 0, CLASS_PLAY, PLAY_TEXT_UNKNOWN_FORMAT, u"%s\nUnknown file format!");
        TextTableSet(&texts, 0, CLASS_PLAY, PLAY_TEXT_AUDIO_CODEC,
                     u"Audio codec (%s) not supported by the player!");
        TextTableSet(&texts, 0, CLASS_PLAY, PLAY_TEXT_VIDEO_CODEC,
                     u"Video codec (%s) not supported by the player!");
        const char16_t* const typeNames[] = {u"Video", u"Audio", u"Subtitle"};
        for (int type = PLAY_STREAM_VIDEO; type <= PLAY_STREAM_SUBTITLE; ++type)
            TextTableSet(&texts, 0, CLASS_PLAY, PLAY_TEXT_STREAM_TYPE + type, typeNames[type - 1]);
        node.Ctx->ErrorHandler = KeepError;
        node.Ctx->ErrorHandlerData = &errors;
        systemClock = NodeCreate(CLASS_SYST);
        ASSERT_NE(systemClock, nullptr);
        equalizer = NodeCreate(CLASS_EQUA);
        ASSERT_NE(equalizer, nullptr);
        Node* made = NodeCreate(CLASS_PLAY);
        ASSERT_NE(made, nullptr);
        player = reinterpret_cast<PlayerNode*>(made);
        UseOutputs(CLASS_PAOA, CLASS_PVOU);
    }
    void TearDown() override {
        if (player) {
            PlayerClose(player, 0, 0, 0);
            NodeDelete(&player->Base);
        }
        NodeDelete(equalizer);
        NodeDelete(systemClock);
        node.Ctx->ErrorHandler = nullptr;
        gWorld = nullptr;
        EngineTest::TearDown();
    }

    static void KeepError(void* data, FourCC, const WChar* text) {
        static_cast<std::vector<std::u16string>*>(data)->push_back(text);
    }

    // The output classes as the settings would hold them, before anything is open.
    void UseOutputs(FourCC audio, FourCC video) {
        player->AOut = player->AOutMax = audio;
        player->VOut = player->VOutMax = video;
    }
    // A file of the world; a ".ptr" file that runs a new script unless bytes are given.
    std::u16string AddScripted(const std::u16string& url, const ReaderScript& script) {
        world.Scripts.push_back(script);
        world.Files[url] = ScriptedFile(int(world.Scripts.size() - 1));
        return url;
    }
    void SetEntries(const std::vector<std::u16string>& paths) {
        const int count = 0;
        NodeSet(&player->Base, PLAY_LISTCOUNT, &count, sizeof(count));
        for (size_t i = 0; i < paths.size(); ++i)
            NodeSet(&player->Base, PLAY_ENTRY_PATH + int(i), paths[i].c_str(),
                    (paths[i].size() + 1) * sizeof(WChar));
    }
    std::vector<std::u16string> Entries() {
        std::vector<std::u16string> paths;
        for (int i = 0; i < player->EntryCount; ++i)
            paths.push_back(PlayerEntry(player, i)->Path);
        return paths;
    }
    // Makes the entry current and opens it as a play command would.
    int OpenEntry(int index, int silent = 0) {
        player->Current = index;
        return PlayerOpen(player, silent, 0, 0);
    }
    int OpenOnly(const std::u16string& url) {
        SetEntries({url});
        return OpenEntry(0);
    }
    // The node on a reader stream's pin, null when none.
    Node* OnStream(int stream) {
        Pin pin{};
        if (!player->Reader || NodeGet(player->Reader, READER_PIN + stream, &pin, sizeof(pin)) != 0)
            return nullptr;
        return pin.Target;
    }
    // The node on a codec's output pin.
    static Node* After(Node* codec) {
        Pin pin{};
        if (!codec || NodeGet(codec, CODEC_OUTPUT, &pin, sizeof(pin)) != 0)
            return nullptr;
        return pin.Target;
    }
    static FourCC ClassOf(Node* node) { return node ? NodeGetClassId(node) : 0; }

    TestWorld world;
    std::vector<std::u16string> errors;
    Node* systemClock = nullptr;
    Node* equalizer = nullptr;
    PlayerNode* player = nullptr;
};
