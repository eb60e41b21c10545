// The null back end's scripted devices: one line, one event through the input translation.
#include "host/window/input_script.h"

#include <atomic>
#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

#include "host/os/text.h"
#include "host/os/time.h"
#include "host/window/input_device.h"
#include "host/window/window_internal.h"

namespace host {

namespace {

// Name must be lower case, since KeyOf compares it with the lowered word; an entry with a capital
// would not be found.
struct KeyName {
    std::string_view Name;
    UINT Vk;
};

// Searched before the numbered names f, app and num. The unsided shift, ctrl and alt go to
// InputKey as the generic codes, which it takes for the left keys.
constexpr KeyName kKeyNames[] = {
    {"enter", VK_RETURN},       {"escape", VK_ESCAPE},      {"backspace", VK_BACK},
    {"tab", VK_TAB},            {"space", VK_SPACE},        {"shift", VK_SHIFT},
    {"lshift", VK_LSHIFT},      {"rshift", VK_RSHIFT},      {"ctrl", VK_CONTROL},
    {"lctrl", VK_LCONTROL},     {"rctrl", VK_RCONTROL},     {"alt", VK_MENU},
    {"lalt", VK_LMENU},         {"ralt", VK_RMENU},         {"lwin", VK_LWIN},
    {"rwin", VK_RWIN},          {"apps", VK_APPS},          {"left", VK_LEFT},
    {"right", VK_RIGHT},        {"up", VK_UP},              {"down", VK_DOWN},
    {"home", VK_HOME},          {"end", VK_END},            {"pageup", VK_PRIOR},
    {"pagedown", VK_NEXT},      {"insert", VK_INSERT},      {"delete", VK_DELETE},
    {"capslock", VK_CAPITAL},   {"numlock", VK_NUMLOCK},    {"multiply", VK_MULTIPLY},
    {"add", VK_ADD},            {"subtract", VK_SUBTRACT},  {"decimal", VK_DECIMAL},
    {"divide", VK_DIVIDE},      {"volumemute", VK_VOLUME_MUTE},
    {"volumedown", VK_VOLUME_DOWN},                         {"volumeup", VK_VOLUME_UP},
    {"medianext", VK_MEDIA_NEXT_TRACK},                     {"mediaprev", VK_MEDIA_PREV_TRACK},
    {"mediastop", VK_MEDIA_STOP},                           {"mediaplay", VK_MEDIA_PLAY_PAUSE},
};

// Bounds Pump, so that a window that posts a new message for each one it handles cannot hold up
// the script for good.
constexpr size_t kMaxPumped = 10000;
// One day, 86400000 ms, which fits a DWORD. The error text of the clock line repeats the number,
// so change both together.
constexpr long long kMaxClockStep = 24LL * 3600 * 1000;

// The tick source is a plain function without a context argument, so the script's time lives in
// globals; they are atomic because another thread may ask for the time while a clock line moves
// it.
std::atomic<DWORD> g_scriptNow{0};
std::atomic<bool> g_clockInstalled{false};

DWORD ScriptTicks() { return g_scriptNow.load(); }

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Takes the sign and the 0x off by hand because from_chars accepts neither a plus nor a base
// prefix: "-0x10" becomes base 16, digits "10", and gives -16.
std::optional<long long> Number(std::string_view word)
{
    bool negative = false;
    if (!word.empty() && (word[0] == '-' || word[0] == '+')) {
        negative = word[0] == '-';
        word.remove_prefix(1);
    }
    int base = 10;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        base = 16;
        word.remove_prefix(2);
    }
    long long value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    // The whole word has to be used up: "12px" stops at the p, a lone "0x" stays decimal and stops
    // at the x, and a value too large for long long sets ec. Each gives no number.
    if (word.empty() || ec != std::errc() || end != word.data() + word.size())
        return std::nullopt;
    return negative ? -value : value;
}

// The number of a name with a numbered suffix ("f12", "app3", "num7") within [low, high].
std::optional<long long> Suffixed(std::string_view name, std::string_view prefix, long long low,
                                  long long high)
{
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    const std::string_view digits = name.substr(prefix.size());
    // Number alone would also take a sign or 0x, so that "f+5" or "f0x5" would pass as F5. Leading
    // zeros are accepted: "f05" is F5.
    if (digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const std::optional<long long> n = Number(digits);
    if (!n || *n < low || *n > high)
        return std::nullopt;
    return n;
}

// Gives 0 for a word that names no key, which RunKey reports as unknown. The word must not be
// empty, as its first character is read; Words yields no empty ones.
UINT KeyOf(std::string_view word)
{
    // A single digit is the key with that character, not a key number: "8" gives 0x38, while
    // "0x08" reaches the number case below and gives VK_BACK.
    if (word.size() == 1 && std::isalnum(static_cast<unsigned char>(word[0])))
        return UINT(std::toupper(static_cast<unsigned char>(word[0])));
    const std::string name = Lower(word);
    for (const KeyName& k : kKeyNames)
        if (k.Name == name)
            return k.Vk;
    // F1 to F16 are consecutive codes, F17 to F24 continue in the application keys: "f12" gives
    // 0x70 + 11 = 0x7B, "f17" gives 0xC1 and "f24" 0xC8.
    if (const auto f = Suffixed(name, "f", 1, 24))
        return *f <= 16 ? UINT(VK_F1 + *f - 1) : UINT(VK_APP1 + *f - 17);
    if (const auto app = Suffixed(name, "app", 1, 15))
        return UINT(VK_APP1 + *app - 1);
    if (const auto num = Suffixed(name, "num", 0, 9))
        return UINT(VK_NUMPAD0 + *num);
    if (std::isdigit(static_cast<unsigned char>(word[0]))) {
        const std::optional<long long> n = Number(word);
        if (n && *n >= 1 && *n <= 254)
            return UINT(*n);
    }
    return 0;
}

// The words are views into the line, so the line must outlive them; RunLine also uses their
// position in it to find the text to type.
std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        const size_t start = pos;
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t')
            ++pos;
        if (pos > start)
            words.push_back(line.substr(start, pos - start));
    }
    return words;
}

// The range is that of a signed 16-bit word, the form in which pointer messages carry each
// coordinate. On failure the value is left as it was.
bool Coordinate(std::string_view word, LONG* value)
{
    const std::optional<long long> n = Number(word);
    if (!n || *n < -32768 || *n > 32767)
        return false;
    *value = LONG(*n);
    return true;
}

bool ButtonOf(std::string_view word, InputButton* button)
{
    const std::string name = Lower(word);
    if (name == "left")
        *button = INPUT_BUTTON_LEFT;
    else if (name == "right")
        *button = INPUT_BUTTON_RIGHT;
    else if (name == "middle")
        *button = INPUT_BUTTON_MIDDLE;
    else
        return false;
    return true;
}

// Callback of EnumWindows; returning TRUE goes on to the next window. The message is only posted,
// so a window sees it when its thread takes messages, for example at a later pump line.
BOOL PostHibernate(HWND window, LPARAM)
{
    if (!GetWindow(window, GW_OWNER))
        PostMessageW(window, WM_HIBERNATE, 0, 0);
    return TRUE;
}

void Pump()
{
    MSG msg;
    for (size_t n = 0; n < kMaxPumped && PeekMessageW(&msg, PM_REMOVE); ++n) {
        if (msg.message == WM_QUIT) {
            // The loop that asked for it still sees it.
            PostQuitMessage(int(msg.wParam));
            // Going on would take the quit message just posted again, over and over until the
            // count ran out.
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// "key K [down|up|press]".
std::string RunKey(const std::vector<std::string_view>& words)
{
    const size_t args = words.size() - 1;
    if (args < 1 || args > 2)
        return "key takes a key and down, up or press";
    const UINT vk = KeyOf(words[1]);
    if (!vk)
        return "unknown key";
    const std::string how = args == 2 ? Lower(words[2]) : "press";
    if (how != "down" && how != "up" && how != "press")
        return "key takes down, up or press";
    // A press passes both tests, down first. Everything is checked before this point, so a faulty
    // line sends no half of a press.
    if (how != "up")
        InputKey(vk, true);
    if (how != "down")
        InputKey(vk, false);
    return {};
}

// "move X Y", and "down", "up" or "click" with a button and X Y.
std::string RunPointer(const std::string& verb, const std::vector<std::string_view>& words)
{
    const size_t args = words.size() - 1;
    const bool move = verb == "move";
    if (args != (move ? 2u : 3u))
        return move ? "move takes X Y" : verb + " takes a button and X Y";
    InputButton button = INPUT_BUTTON_LEFT;
    if (!move && !ButtonOf(words[1], &button))
        return "unknown button";
    POINT at{};
    // The position is the last two words in both forms: words 1 and 2 for move, words 2 and 3
    // after a button.
    if (!Coordinate(words[args - 1], &at.x) || !Coordinate(words[args], &at.y))
        return "bad coordinate";
    if (move)
        InputPointerMove(at);
    if (verb == "down" || verb == "click")
        InputPointerButton(button, true, at);
    if (verb == "up" || verb == "click")
        InputPointerButton(button, false, at);
    return {};
}

// Runs one line; an empty result when it ran, else what is wrong with it.
std::string RunLine(std::string_view line)
{
    const std::vector<std::string_view> words = Words(line);
    if (words.empty() || words[0][0] == '#')
        return {};
    const std::string verb = Lower(words[0]);
    const size_t args = words.size() - 1;
    if (verb == "key")
        return RunKey(words);
    if (verb == "text") {
        // The rest of the line after the verb and one blank.
        const size_t start = size_t(words[0].data() - line.data()) + words[0].size() + 1;
        // The start is measured in the raw line, so blanks further on are typed as they stand:
        // "text  hi" types one blank and "hi". For a bare "text" it lies one past the end, where
        // substr would throw, hence the test.
        InputText(Utf8ToUtf16(start < line.size() ? line.substr(start) : std::string_view()));
        return {};
    }
    if (verb == "move" || verb == "down" || verb == "up" || verb == "click")
        return RunPointer(verb, words);
    if (verb == "wheel") {
        const std::optional<long long> n = args == 1 ? Number(words[1]) : std::nullopt;
        if (!n || *n < -1000 || *n > 1000)
            return "wheel takes notches -1000..1000";
        InputWheel(int(*n));
        return {};
    }
    if (verb == "clock") {
        const std::optional<long long> n = args == 1 ? Number(words[1]) : std::nullopt;
        if (!n || *n < 0 || *n > kMaxClockStep)
            return "clock takes milliseconds 0..86400000";
        // Only the first clock line gets here. The real time is stored before the source is
        // switched, so that time goes on from there instead of jumping to 0; "clock 0" thus just
        // stops the clock.
        if (!g_clockInstalled.exchange(true)) {
            g_scriptNow.store(GetTickCount());
            SetTickSource(ScriptTicks);
        }
        // Unsigned addition wraps past the 32-bit limit, as GetTickCount itself does.
        g_scriptNow.fetch_add(DWORD(*n));
        return {};
    }
    if (verb == "focus") {
        const std::string how = args == 1 ? Lower(words[1]) : "";
        if (how != "lost" && how != "gained")
            return "focus takes lost or gained";
        WindowScreenFocus(how == "gained");
        return {};
    }
    if (verb == "memory") {
        if (args != 1 || Lower(words[1]) != "low")
            return "memory takes low";
        EnumWindows(PostHibernate, 0);
        return {};
    }
    if (verb == "pump") {
        if (args != 0)
            return "pump takes nothing";
        Pump();
        return {};
    }
    return "unknown event";
}

}  // namespace

// Blank and comment lines count too, so the number in the error matches the script as an editor
// shows it. The error string is left alone on success.
bool InputScriptRun(std::string_view script, std::string* error)
{
    size_t number = 0;
    while (!script.empty()) {
        ++number;
        const size_t end = script.find('\n');
        std::string_view line = script.substr(0, end);
        // Without a last newline, end is npos and end + 1 would wrap to 0, removing nothing and
        // repeating the line forever.
        script.remove_prefix(end == std::string_view::npos ? script.size() : end + 1);
        // In a script with CRLF line ends the carriage return would otherwise stick to the last
        // word or be typed by a text line.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::string wrong = RunLine(line);
        if (!wrong.empty()) {
            if (error)
                *error = "line " + std::to_string(number) + ": " + wrong;
            return false;
        }
    }
    return true;
}

// Does nothing when no clock line ran or on a second call. Clearing the flag lets a later clock
// line start afresh from the real time.
void InputScriptEnd()
{
    if (g_clockInstalled.exchange(false))
        SetTickSource(nullptr);
}

}  // namespace host
