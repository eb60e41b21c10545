// A whole program context for the player's parameter tests: a fresh data folder and a chosen
// device profile, ContextCreate and ContextInit (so the player and its pages exist as the
// program makes them), and typed get/set helpers. The threads never run here.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/context_startup.h"
#include "engine/format_reader.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_notify.h"
#include "player/player.h"
#include "runtime/errors.h"
#include "runtime/str.h"
#include "tests/host/config_home_fixture.h"

class PlayerParamsTest : public host::ConfigHome {
protected:
    void TearDown() override {
        Stop();
        host::ConfigHome::TearDown();
    }

    // A context on the named built-in device profile; registrar adds class tables before the
    // player's.
    void Start(const char* profile = "desktop", ContextRegistrarFn registrar = nullptr) {
        UseProfile(profile);
        Ctx = ContextCreate(nullptr);
        ASSERT_NE(Ctx, nullptr);
        const WChar name[] = u"NuvoPlayer";
        NodeSet(ContextNode(Ctx), PLAT_PROJNAME, name, sizeof(name));
        ASSERT_EQ(ContextInit(Ctx, registrar), 0);
        // The desktop's creation hooks the user interface in (errors to message boxes, the
        // notifications of other threads posted to the main window); these tests run the
        // player without one, so notifications are delivered where they are made.
        ContextInstallUiHooks(Ctx, nullptr, nullptr);
        Ctx->NotifyPoster = nullptr;
        Play = ContextFindNode(Ctx, CLASS_PLAY);
        ASSERT_NE(Play, nullptr);
        P = PlayerFromNode(Play);
    }
    // Ends the context; config.xml is saved on the way.
    void Stop() {
        if (Ctx)
            ContextDestroy(Ctx);
        Ctx = nullptr;
        Play = nullptr;
        P = nullptr;
    }

    Node* Page(FourCC id) { return ContextFindNode(Ctx, id); }

    // What the threads do after an open: read and process until the reader is synchronised.
    void Synchronise() {
        ReaderNode* reader = AsReader(P->Reader);
        ASSERT_NE(reader, nullptr);
        int result = 0;
        for (int round = 0; round < 64 && result != ERR_SYNCHRONIZED; ++round) {
            int32_t blocks = 0;
            ReaderRead(&reader->Buffer, P->ReadTarget, &blocks);
            ReaderProcessState state{0, 1, 0, 0};
            result = ReaderProcess(reader, &state);
        }
        ASSERT_EQ(result, ERR_SYNCHRONIZED);
        P->Syncing = 0;
    }
    std::string ConfigFile() const { return DataFolder() + "/config.xml"; }

    int GetInt(Node* node, int id, int* result = nullptr) {
        int value = -12345;
        const int r = NodeGet(node, id, &value, sizeof(value));
        if (result)
            *result = r;
        else
            EXPECT_EQ(r, 0) << std::hex << "get of 0x" << id;
        return value;
    }
    int GetInt(int id, int* result = nullptr) { return GetInt(Play, id, result); }
    int SetInt(Node* node, int id, int value) { return NodeSet(node, id, &value, sizeof(value)); }
    int SetInt(int id, int value) { return SetInt(Play, id, value); }
    Fraction GetFraction(int id) {
        Fraction value{-7, -7};
        EXPECT_EQ(NodeGet(Play, id, &value, sizeof(value)), 0) << std::hex << "get of 0x" << id;
        return value;
    }
    int SetFraction(int id, Fraction value) { return NodeSet(Play, id, &value, sizeof(value)); }
    std::u16string GetText(int id, int* result = nullptr) {
        WChar text[PLAY_PATH_CHARS] = {};
        const int r = NodeGet(Play, id, text, sizeof(text));
        if (result)
            *result = r;
        return text;
    }
    int SetText(int id, const std::u16string& text) {
        return NodeSet(Play, id, text.c_str(), (text.size() + 1) * sizeof(WChar));
    }

    // Notifications of the player as the host callback sees them: (id, value).
    struct HostCall {
        int Id;
        int Value;
        bool operator==(const HostCall&) const = default;
    };
    static void RecordHostCall(void* user, int id, int value) {
        static_cast<std::vector<HostCall>*>(user)->push_back({id, value});
    }
    void ListenToHost() {
        const PlayerCallback callback{RecordHostCall, &HostCalls};
        ASSERT_EQ(NodeSet(Play, PLAY_HOST_CB, &callback, sizeof(callback)), 0);
    }
    int HostCallsOf(int id) const {
        int count = 0;
        for (const HostCall& call : HostCalls)
            count += call.Id == id;
        return count;
    }

    Context* Ctx = nullptr;
    Node* Play = nullptr;
    PlayerNode* P = nullptr;
    std::vector<HostCall> HostCalls;
};
