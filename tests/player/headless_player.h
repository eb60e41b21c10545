// The player as the program runs it, without a screen: the context started with the built-in
// classes, a main window on the host's null back end whose procedure delivers the posted
// notifications, the user-interface hooks with an error handler that keeps the reports, and
// the player's host callback keeping (id, value) with the time it came. A close of the window
// (which SIGINT and SIGTERM become once the window system has started) is kept for the caller
// to end the run by, as the program ends on it. The main road test and the playfile tool drive
// the player through it.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/context_startup.h"
#include "host/audio/wave_out.h"
#include "framework/node_notify.h"
#include "host/window/window.h"
#include "platform/advanced.h"
#include "platform/platform_init.h"
#include "player/player.h"
#include "runtime/context_global.h"

namespace player_test {

using Clock = std::chrono::steady_clock;

struct PlayerEvent {
    int Id;
    int Value;
    Clock::time_point At;
};

// The sound goes to the null device, drained as asked, and what it was given is recorded into
// the file at path.
inline void RecordNullSound(const std::string& path, host::WaveOutDrain drain) {
    host::WaveOutConfig config;
    config.Player = host::WaveOutPlayer::Null;
    config.Drain = drain;
    config.RecordPath = path;
    host::SetWaveOutConfig(config);
}

class HeadlessPlayer {
public:
    HeadlessPlayer() = default;
    HeadlessPlayer(const HeadlessPlayer&) = delete;
    HeadlessPlayer& operator=(const HeadlessPlayer&) = delete;
    ~HeadlessPlayer() { End(); }

    // The context, the window and the hooks; false when one could not be had. systemVolume:
    // ADVP "SysVol", so that the output's samples are not scaled by a software volume.
    // project: the program's name as the context carries it from creation (its data folder
    // is named after it), or none. cpuCaps (0: this processor's) stands for the CPUCaps word the
    // classes see as they start.
    bool Start(bool systemVolume, const char16_t* project = nullptr, uint32_t cpuCaps = 0) {
        Ctx = ContextCreate(nullptr);
        if (Ctx && project)
            NodeSet(ContextNode(Ctx), PLAT_PROJNAME, project, (StrLen(project) + 1) * sizeof(char16_t));
        if (Ctx && cpuCaps)
            Ctx->CPUCaps = cpuCaps;
        if (!Ctx || ContextInit(Ctx, nullptr) != 0)
            return false;
        const int on = systemVolume ? 1 : 0;
        NodeSet(Ctx->Advanced, ADVP_SYSVOL, &on, sizeof(on));
        Player = PlayerFromContext(Ctx);
        if (!Player)
            return false;
        const PlayerCallback callback{HostCallback, this};
        NodeSet(&Player->Base, PLAY_HOST_CB, &callback, sizeof(callback));
        host::WindowSystemStart(false);
        const host::WNDCLASSW windowClass{WindowProc, u"NuvoHeadlessPlayer"};
        host::RegisterClassW(&windowClass);
        ContextInstallUiHooks(Ctx, ErrorHandler, this);
        Window = host::CreateWindowW(u"NuvoHeadlessPlayer", 0, nullptr, nullptr);
        if (!Window)
            return false;
        host::SetPropW(Window, kOwnerProp, reinterpret_cast<host::HANDLE>(this));
        ContextSetWindow(Ctx, Window);
        return true;
    }

    // The window goes (the threads stop, the settings are saved), then the context.
    void End() {
        if (!Ctx)
            return;
        if (Window) {
            ContextSetWindow(Ctx, nullptr);
            host::DestroyWindow(Window);
            Window = nullptr;
            Pump();
        }
        ContextInstallUiHooks(Ctx, nullptr, nullptr);
        Ctx->NotifyPoster = nullptr;
        host::WindowSystemStop();
        ContextDestroy(Ctx);
        Ctx = nullptr;
        Player = nullptr;
    }

    ::Node* Play() const { return &Player->Base; }

    int SetInt(int id, int value) { return NodeSet(Play(), id, &value, sizeof(value)); }
    int GetInt(int id) {
        int value = 0;
        NodeGet(Play(), id, &value, sizeof(value));
        return value;
    }
    // One pass through the list: no repeat, the end of the run raised when the list ends, the
    // list not kept for the next run. Answers the first refusal, else 0.
    int PlayListOnce() {
        if (const int error = SetInt(PLAY_REPEAT, PLAY_REPEAT_OFF))
            return error;
        if (const int error = SetInt(PLAY_EXITATEND, 1))
            return error;
        return SetInt(PLAY_KEEPLIST, 0);
    }
    int Open(const std::u16string& path) {
        return NodeSet(Play(), PLAY_OPEN, path.c_str(), (path.size() + 1) * sizeof(char16_t));
    }

    // Handles what was posted to the window.
    void Pump() {
        host::MSG msg;
        while (host::PeekMessageW(&msg, host::PM_REMOVE)) {
            host::TranslateMessage(&msg);
            host::DispatchMessageW(&msg);
        }
    }

    // Pumps until the host callback has given id (and value, unless any), at most limit.
    bool WaitFor(int id, int value, std::chrono::milliseconds limit, bool anyValue = false) {
        const auto end = Clock::now() + limit;
        for (;;) {
            Pump();
            if (Has(id, value, anyValue))
                return true;
            if (Clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    bool Has(int id, int value, bool anyValue = false) {
        std::lock_guard<std::mutex> lock(Guard);
        for (const PlayerEvent& e : EventList)
            if (e.Id == id && (anyValue || e.Value == value))
                return true;
        return false;
    }

    std::vector<PlayerEvent> Events() {
        std::lock_guard<std::mutex> lock(Guard);
        return EventList;
    }
    // The window was asked to close (SIGINT, SIGTERM): the caller ends the run.
    bool CloseAsked() const { return CloseRequest.load(); }

    std::vector<std::u16string> Errors() {
        std::lock_guard<std::mutex> lock(Guard);
        return ErrorList;
    }
    void ClearEvents() {
        std::lock_guard<std::mutex> lock(Guard);
        EventList.clear();
        ErrorList.clear();
    }

    Context* Ctx = nullptr;
    PlayerNode* Player = nullptr;
    host::HWND Window = nullptr;

private:
    static void HostCallback(void* user, int id, int value) {
        auto* self = static_cast<HeadlessPlayer*>(user);
        std::lock_guard<std::mutex> lock(self->Guard);
        self->EventList.push_back({id, value, Clock::now()});
    }
    static void ErrorHandler(void* data, FourCC, const WChar* text) {
        auto* self = static_cast<HeadlessPlayer*>(data);
        std::lock_guard<std::mutex> lock(self->Guard);
        self->ErrorList.emplace_back(text);
    }
    static constexpr const char16_t* kOwnerProp = u"NuvoHeadlessPlayer";
    static HeadlessPlayer* Owner(host::HWND window) {
        return reinterpret_cast<HeadlessPlayer*>(host::GetPropW(window, kOwnerProp));
    }
    static host::LRESULT WindowProc(host::HWND window, host::UINT message, host::WPARAM wParam,
                                    host::LPARAM lParam) {
        if (message == MSG_NODE_NOTIFY)
            return ContextHandleNotifyMessage(ContextGetGlobal(), wParam, lParam);
        if (message == host::WM_CLOSE) {
            // The window stays until End: the player's threads are stopped with it.
            if (auto* self = Owner(window))
                self->CloseRequest.store(true);
            return 0;
        }
        return host::DefWindowProcW(window, message, wParam, lParam);
    }

    std::mutex Guard;
    std::atomic<bool> CloseRequest{false};
    std::vector<PlayerEvent> EventList;
    std::vector<std::u16string> ErrorList;
};

}  // namespace player_test
