// The millisecond tick as a test moves it. While it drives, GetTickCount, and with it the
// system clock that times a file without sound, moves only by the test's steps: the test lets
// the clock reach a picture's time only once the output has taken the picture before it, so
// that no picture is late and dropped however slow the machine (the sanitizers, an emulated
// processor, a loaded machine), and the screen holds each picture until the test has looked.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "engine/clock.h"
#include "engine/flow.h"
#include "framework/node.h"
#include "framework/node_lifecycle.h"
#include "host/os/time.h"

namespace player_test {

class DrivenTicks {
public:
    static constexpr host::DWORD kStepMs = 5;

    DrivenTicks() = default;
    DrivenTicks(const DrivenTicks&) = delete;
    DrivenTicks& operator=(const DrivenTicks&) = delete;
    ~DrivenTicks() { Release(); }

    // The real clock again, before the player ends: what its outputs and the device models do
    // as they close (a display controller's last frames, for instance) runs on real time.
    void Release() {
        if (Driving)
            host::SetTickSource(nullptr);
        Driving = false;
    }

    // From now on the tick stands but for Step and Pace; it starts where the real one stands.
    void Drive() {
        Base = host::GetTickCount();
        Start = std::chrono::steady_clock::now();
        Following.store(false);
        Now.store(Base);
        host::SetTickSource(Read);
        Driving = true;
    }
    // A step on, never past the real tick: when the real clock comes back it moves only
    // forward, as after a pause (device models that count frames by the tick see no time run
    // backwards).
    void Step() {
        const host::DWORD now = Now.load();
        Now.store(now + std::min<host::DWORD>(kStepMs, Real() - now));
    }
    // From where it stands the tick runs on at the real one's pace, without a leap.
    void Follow() {
        Behind.store(Real() - Now.load());
        Following.store(true);
    }
    // The tick stands again where it is.
    void Hold() {
        Now.store(Read());
        Following.store(false);
    }

    // One turn of the test's loop, for media of pictures, the first at 0, one every period:
    // the tick moves a step on while the player's clock stands before the time of the picture
    // the output is to take next (taken of them so far; half a period of slack for a decoder
    // that shows its first picture a little later), and freely once every picture was taken.
    // A picture is at most half a period and a step late.
    void Pace(Context* ctx, int taken, int pictures, Tick period) {
        Node* clock = ContextFindNode(ctx, CLASS_SYST);
        Tick now = 0;
        if (taken >= pictures || !clock || NodeGet(clock, TIMR_TIME, &now, sizeof(now)) != 0 ||
            int64_t(now) < int64_t(taken) * period + period / 2)
            Step();
    }

    // What an output took: the pictures it showed and those it dropped.
    static int Taken(Node* output) {
        return output ? NodeGetInt(output, OUTP_TOTAL, 0) + NodeGetInt(output, OUTP_DROPPED, 0) : 0;
    }

private:
    static host::DWORD Real() {
        return Base + host::DWORD(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - Start)
                                      .count());
    }
    static host::DWORD Read() { return Following.load() ? Real() - Behind.load() : Now.load(); }
    static inline std::atomic<host::DWORD> Now{0};
    static inline std::atomic<host::DWORD> Behind{0};
    static inline std::atomic<bool> Following{false};
    static inline host::DWORD Base = 0;
    static inline std::chrono::steady_clock::time_point Start;
    bool Driving = false;
};

}  // namespace player_test
