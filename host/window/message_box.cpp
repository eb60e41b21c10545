#include "host/window/message_box.h"

#include <cstdio>
#include <mutex>

#include "host/os/text.h"
#include "host/window/window_internal.h"

namespace host {

namespace {

struct BoxState {
    std::mutex Mutex;
    std::vector<MessageBoxRecord> Log;
    int Answer = 0;
};

BoxState& State()
{
    static BoxState state;
    return state;
}

int FirstButton(UINT flags)
{
    switch (flags & 0xF) {
    case MB_ABORTRETRYIGNORE:
        return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO:
        return IDYES;
    case MB_RETRYCANCEL:
        return IDRETRY;
    default:
        return IDOK;
    }
}

}  // namespace

int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT flags)
{
    int shown = 0;
    if (BackendMessageBox(owner, text, caption, flags, &shown))
        return shown;
    // A program without a screen still tells its user.
    if (WindowSystemRunning())
        fprintf(stderr, "%s: %s\n", Utf16ToUtf8(caption).c_str(), Utf16ToUtf8(text).c_str());
    BoxState& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    s.Log.push_back(MessageBoxRecord{owner, caption ? caption : u"", text ? text : u"", flags});
    return s.Answer ? s.Answer : FirstButton(flags);
}

std::vector<MessageBoxRecord> MessageBoxLog()
{
    BoxState& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    return s.Log;
}

void MessageBoxClearLog()
{
    BoxState& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    s.Log.clear();
}

void MessageBoxSetAnswer(int answer)
{
    BoxState& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    s.Answer = answer;
}

}  // namespace host
