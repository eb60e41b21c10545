// The text clipboard: SDL's on the user-interface thread, else this process's own in memory.
#include "host/window/clipboard.h"

#include <mutex>

#include "host/os/text.h"
#include "host/os/thread.h"
#include "host/window/window_internal.h"

#if NUVO_HAVE_SDL
#include <SDL.h>
#endif

namespace host {

namespace {

struct OwnClipboard {
    std::mutex Mutex;
    bool Holds = false;
    std::u16string Text;
};

OwnClipboard& Own()
{
    static OwnClipboard clipboard;
    return clipboard;
}

#if NUVO_HAVE_SDL
// SDL's clipboard belongs to the thread that runs the screen.
bool UsesSdl() { return BackendPumpsThread(GetCurrentThreadId()); }
#endif

// The longest prefix of text that holds at most most units and no half of a surrogate pair.
size_t WholeUnits(std::u16string_view text, size_t most)
{
    if (text.size() <= most)
        return text.size();
    size_t n = most;
    if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
        --n;
    return n;
}

}  // namespace

std::u16string ClipboardTextFromOutside(std::string_view utf8)
{
    // No UTF-8 sequence gives more than one unit per byte or fewer than one per three bytes
    // (four bytes make a pair), so three bytes a unit are enough; the cut goes back to the
    // start of a sequence so that it does not make a replacement of its own.
    constexpr size_t kBytes = 3 * kClipboardMostText;
    if (utf8.size() > kBytes) {
        size_t cut = kBytes;
        for (int back = 0; back < 3 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80;
             ++back)
            --cut;
        utf8 = utf8.substr(0, cut);
    }
    std::u16string text = Utf8ToUtf16(utf8);
    text.resize(WholeUnits(text, kClipboardMostText));
    return text;
}

BOOL IsClipboardFormatAvailable(UINT format)
{
    if (format != CF_UNICODETEXT)
        return FALSE;
#if NUVO_HAVE_SDL
    if (UsesSdl())
        return SDL_HasClipboardText() ? TRUE : FALSE;
#endif
    OwnClipboard& c = Own();
    std::lock_guard<std::mutex> lock(c.Mutex);
    return c.Holds ? TRUE : FALSE;
}

bool ClipboardSetText(std::u16string_view text)
{
    text = text.substr(0, WholeUnits(text, kClipboardMostText));
#if NUVO_HAVE_SDL
    if (UsesSdl()) {
        const std::u16string whole(text);
        return SDL_SetClipboardText(Utf16ToUtf8(whole.c_str()).c_str()) == 0;
    }
#endif
    OwnClipboard& c = Own();
    std::lock_guard<std::mutex> lock(c.Mutex);
    c.Text.assign(text);
    c.Holds = true;
    return true;
}

bool ClipboardGetText(std::u16string* text)
{
    text->clear();
#if NUVO_HAVE_SDL
    if (UsesSdl()) {
        if (!SDL_HasClipboardText())
            return false;
        char* got = SDL_GetClipboardText();
        if (!got)
            return false;
        *text = ClipboardTextFromOutside(got);
        SDL_free(got);
        return true;
    }
#endif
    OwnClipboard& c = Own();
    std::lock_guard<std::mutex> lock(c.Mutex);
    if (!c.Holds)
        return false;
    *text = c.Text;
    return true;
}

void ClipboardResetForTest()
{
    OwnClipboard& c = Own();
    std::lock_guard<std::mutex> lock(c.Mutex);
    c.Holds = false;
    c.Text.clear();
}

}  // namespace host
