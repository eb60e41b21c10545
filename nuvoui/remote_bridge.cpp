// The remote-control bridge: the media player's skin emulation and its plug-ins.
#include "nuvoui/remote_bridge.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "framework/context.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "host/device/registry.h"
#include "host/device/shell_execute.h"
#include "host/device/shell_folders.h"
#include "host/window/input.h"
#include "host/os/file.h"
#include "host/os/handle.h"
#include "host/os/library.h"
#include "host/os/time.h"
#include "host/window/display.h"
#include "platform/advanced.h"
#include "platform/folders.h"
#include "platform/stream.h"
#include "platform/text_reader.h"

namespace {

// Poses as the system's media player, so that headset buttons and plug-ins made for it end up as
// key messages in this program's windows. The start reads the registry's skin values into a button
// table and creates a hidden window; a tap on that window is matched to the table by its exact
// point and posted to Target. Plug-ins take a second path: they receive a static COM core whose
// controls object posts to ControlsTarget. Both paths share one process-wide state without a lock,
// so calls belong on one thread, and neither sends a key until its target is set.
constexpr host::DWORD kKeyAccessAll = 0x2001F;
constexpr host::DWORD kKeyAccessRead = 0x20019;
constexpr const char16_t* kRotationKey = u"System\\GDI\\Rotation";
constexpr const char16_t* kSkinsKey = u"Software\\Microsoft\\MediaPlayer\\Skins";
constexpr const char16_t* kParametersKey = u"Software\\Microsoft\\Windows Media Player\\Parameters";
constexpr const char16_t* kPluginsKey = u"SOFTWARE\\Microsoft\\MediaPlayer\\UIPlugins";
constexpr const char16_t* kHeadsetLibrary = u"BtCeAvIf.dll";
constexpr const char16_t* kMediaPlayerProgram = u"wmplayer.exe";
// 2005-01-01 00:00 UTC as a file time (100 ns since 1601).
constexpr uint64_t kHeadsetLibraryAfter = 127490112000000000ull;
constexpr host::UINT kBridgeClassStyle = host::CS_VREDRAW | host::CS_HREDRAW;
// Bit 31 of a key message's lParam is the transition state, which is set when the key is released.
constexpr host::LPARAM kKeyUpFlags = host::LPARAM(0x80000000u);
constexpr int kTitleChars = 64;
constexpr size_t kWmpValueChars = WMP_VALUE_BYTES / sizeof(char16_t);

// The generated skin: keyword and rectangle of each line.
struct SkinLine {
    const char* Keyword;
    const char* Rect;
};
// The rectangles have no size, so a button's centre is its x,y: "216,100,0,0" gives the point
// (216,100). PlayPause and PlayPauseStop may share a point because both map to the same key; the
// other points must stay distinct, since a tap is recognised by its point alone.
constexpr SkinLine kSkinLines[] = {
    {"PlayPause", "200,100,0,0"}, {"PlayPauseStop", "200,100,0,0"}, {"Next", "216,100,0,0"},
    {"Prev", "232,100,0,0"},      {"Play", "248,100,0,0"},          {"Pause", "264,100,0,0"},
    {"Stop", "280,100,0,0"},
};
// Must exceed the longest keyword, PlayPauseStop with 13 characters, or the padding would cut it
// or leave no blank before the next token.
constexpr int kSkinKeywordWidth = 15;

// The keywords of a skin line, tried in this order.
struct SkinKeyword {
    const char16_t* Text;
    uint32_t Key;
    // Skipped unless the headset library was found.
    bool HeadsetOnly;
};
// Keywords are compared as prefixes, so a longer one must stand before those it begins with: with
// PLAY first, a PLAYPAUSE line would match PLAY and its remaining "PAUSE" would be taken for the
// token before the rectangle.
constexpr SkinKeyword kSkinKeywords[] = {
    {u"PLAYPAUSESTOP", WMP_KEY_PLAYPAUSE, true}, {u"PLAYPAUSE", WMP_KEY_PLAYPAUSE, false},
    {u"PLAY", WMP_KEY_PLAYPAUSE, false},         {u"PAUSE", WMP_KEY_PLAYPAUSE, false},
    {u"NEXT", WMP_KEY_NEXT, false},              {u"PREV", WMP_KEY_PREV, false},
    {u"STOP", WMP_KEY_STOP, false},
};

// Plug-ins that are never loaded.
constexpr host::CLSID kRefusedPlugins[] = {
    {0x01C5AB63, 0xB9EE, 0x4E1C, {0xB1, 0x4A, 0x36, 0xCA, 0x3B, 0x64, 0x89, 0x44}},
    {0xA20BECE6, 0x6E26, 0x4B10, {0xA0, 0x6B, 0xBC, 0x2D, 0xE3, 0xF4, 0x56, 0x67}},
};
// Compared with the low byte of a plug-in's Capabilities value; the higher bits are ignored.
constexpr uint32_t kBackgroundPlugin = 1;

struct BridgeState {
    Context* Ctx = nullptr;
    bool Started = false;        // WidAud was set at the start
    // Compared with the path about to be written, so several bad skin values in a row lead to one
    // write of the file.
    std::u16string SkinWritten;  // the generated skin file written in this run
    // Has to be set before skin files are parsed, as it decides whether PLAYPAUSESTOP counts as a
    // keyword.
    bool Headset = false;
    host::HWND Hidden = nullptr;
    host::HWND Target = nullptr;
    host::HWND ControlsTarget = nullptr;
    uint32_t HandoverTime = 0;
    bool HandedOver = false;     // HandoverTime holds a hand-over's time
    WmpSkinButtons Buttons{};
    // Holds one reference on each plug-in, given back in UnloadPlugins.
    std::vector<IWMPPluginUI*> Plugins;
};
BridgeState& Bridge() {
    static BridgeState state;
    return state;
}

bool IsBlank(WChar c) { return c == u' ' || c == u'\t'; }

// Posts rather than sends, so a plug-in's call returns without waiting for the target window to
// handle the key.
void PostKey(host::HWND target, uint32_t key) {
    if (!target)
        return;
    host::PostMessageW(target, host::WM_KEYDOWN, key, 0);
    host::PostMessageW(target, host::WM_KEYUP, key, kKeyUpFlags);
}

// --- The generated skin and the media player's skin values ---

void WriteGeneratedSkin(const WChar* path) {
    Node* stream = StreamOpenUrl(path, STREAM_WRITE | STREAM_CREATE | STREAM_SILENT);
    if (!stream)
        return;
    std::string text;
    // A finished line reads " PlayPause      NA 200,100,0,0": the keyword padded to 15 columns, a
    // filler token that the parser skips, then the rectangle.
    for (const SkinLine& line : kSkinLines) {
        std::string keyword = line.Keyword;
        keyword.resize(kSkinKeywordWidth, ' ');
        text += " " + keyword + "NA " + line.Rect + "\r\n";
    }
    size_t written = 0;
    StreamWrite(stream, text.data(), text.size(), &written);
    StreamRelease(stream);
}

// A text value of at most WMP_VALUE_BYTES; false when missing, too long or not a text.
bool ReadText(host::HKEY key, const char16_t* name, char16_t* out) {
    host::DWORD type = 0;
    host::DWORD size = WMP_VALUE_BYTES;
    if (host::RegQueryValueExW(key, name, &type, out, &size) != host::ERROR_SUCCESS || type != host::REG_SZ)
        return false;
    // Registry texts may be stored without a terminator. The size comes back in bytes, so 4 bytes
    // read put the zero at index 2, and a full 520 bytes put it at index 260.
    out[std::min<size_t>(size / sizeof(char16_t), kWmpValueChars)] = 0;
    return true;
}

void SetText(host::HKEY key, const char16_t* name, const char16_t* text) {
    host::RegSetValueExW(key, name, host::REG_SZ, text, host::DWORD(StrByteSize(text)));
}

// Parses the skin a value names. When the value is unreadable or its file does not open, the value
// is redirected to the generated skin, which is then parsed instead. With a second name, the path
// is the two texts joined as they are, with no separator added.
void WmpSkinValue(host::HKEY key, const char16_t* name, const char16_t* second) {
    // Room for two values of full length, 260 characters each, and a terminator.
    char16_t path[2 * kWmpValueChars + 1] = {};
    bool read = ReadText(key, name, path);
    if (read && second) {
        char16_t file[kWmpValueChars + 1] = {};
        read = ReadText(key, second, file);
        StrConcat(path, std::size(path), file);
    }
    // An opened file counts as success even if it yields no button, so a user's working skin
    // setting is not replaced.
    if (read && WmpSkinParse(path))
        return;
    WChar generated[host::MAX_PATH] = {};
    FolderMakeWindowsPath(generated, std::size(generated), WMP_SKIN_FILE);
    if (!generated[0])
        return;
    SetText(key, name, generated);
    // The first value now holds the whole path; the second must be empty or the next read would
    // append the old file name to it.
    if (second)
        SetText(key, second, u"");
    BridgeState& b = Bridge();
    if (b.SkinWritten != generated) {
        WriteGeneratedSkin(generated);
        b.SkinWritten = generated;
    }
    WmpSkinParse(generated);
}

bool HeadsetLibraryPresent() {
    WChar path[host::MAX_PATH] = {};
    FolderMakeWindowsPath(path, std::size(path), kHeadsetLibrary);
    host::FIND_DATAW data{};
    host::HANDLE find = path[0] ? host::FindFirstFileW(path, &data) : nullptr;
    if (!find)
        return false;
    host::FindClose(find);
    // An older library counts as absent, which also keeps the bridge off the Skins key.
    return uint64_t(data.ftLastWriteTime) > kHeadsetLibraryAfter;
}

// A missing key, a missing value or one of another type all give 0, the same as an unrotated
// screen.
host::DWORD ReadAngle() {
    host::HKEY key = nullptr;
    host::DWORD angle = 0;
    if (host::RegOpenKeyExW(host::HKEY_LOCAL_MACHINE, kRotationKey, 0, kKeyAccessRead, &key) != host::ERROR_SUCCESS)
        return 0;
    host::DWORD type = 0, size = sizeof(angle);
    if (host::RegQueryValueExW(key, u"Angle", &type, &angle, &size) != host::ERROR_SUCCESS || type != host::REG_DWORD)
        angle = 0;
    host::RegCloseKey(key);
    return angle;
}

// The order of reading matters: the table takes at most WMP_MAX_BUTTONS entries and a tap uses the
// first match, so the skin for the current orientation goes first. The SkinDir and SkinFile pair
// is read only under the Parameters key, that is, with skins false.
void ReadSkinValues(host::HKEY key, bool skins, host::DWORD angle) {
    host::HDC dc = host::GetDC(nullptr);
    const int width = host::GetDeviceCaps(dc, host::HORZRES);
    const int height = host::GetDeviceCaps(dc, host::VERTRES);
    host::ReleaseDC(nullptr, dc);
    if (skins && width == height && width > 0) {
        for (const char16_t* name : {u"DefaultSquareSkin", u"DefaultPortraitSkin", u"DefaultLandscapeSkin"})
            WmpSkinValue(key, name, nullptr);
        return;
    }
    const char16_t* portrait = u"DefaultPortraitSkin";
    const char16_t* landscape = u"DefaultLandscapeSkin";
    // On a quarter turn the two names trade places: at 90 the landscape skin is read first, then
    // portrait, then square.
    if (angle == 90 || angle == 270)
        std::swap(portrait, landscape);
    // An angle that is not one of the four right angles says nothing about orientation, so the
    // pair is then read before the default skins instead of after them.
    const bool pairFirst = angle != 0 && angle != 90 && angle != 180 && angle != 270;
    if (pairFirst && !skins)
        WmpSkinValue(key, u"SkinDir", u"SkinFile");
    for (const char16_t* name : {portrait, landscape, u"DefaultSquareSkin"})
        WmpSkinValue(key, name, nullptr);
    if (!pairFirst && !skins)
        WmpSkinValue(key, u"SkinDir", u"SkinFile");
}

// --- The hidden window ---

void DestroyHiddenWindow() {
    BridgeState& b = Bridge();
    host::HWND hidden = b.Hidden;
    // Cleared before the call because DestroyWindow sends messages to the window procedure while
    // it runs; code reached from there already sees no hidden window.
    b.Hidden = nullptr;
    if (hidden)
        host::DestroyWindow(hidden);
}

struct OtherPlayer {
    host::HWND Hidden;
    host::HWND Found;
};

host::BOOL FindOtherPlayer(host::HWND window, host::LPARAM lParam) {
    auto* search = reinterpret_cast<OtherPlayer*>(lParam);
    // The hidden window bears the same title and must not find itself. Other pop-ups are passed
    // over as well.
    if (window == search->Hidden || (host::GetWindowLongW(window, host::GWL_STYLE) & host::WS_POPUP))
        return host::TRUE;
    char16_t title[kTitleChars + 1] = {};
    // Titles are cut at 64 characters, which cannot cause a false match because the title sought
    // is much shorter.
    host::GetWindowTextW(window, title, kTitleChars + 1);
    if (StrCompare(title, WMP_WINDOW_TITLE) == 0)
        search->Found = window;
    // TRUE keeps the enumeration going, so a later match replaces an earlier one.
    return host::TRUE;
}

// The system player's own window, when one runs beside the hidden one (the last one found).
host::HWND OtherPlayerWindow(host::HWND hidden) {
    OtherPlayer search{hidden, nullptr};
    host::EnumWindows(FindOtherPlayer, reinterpret_cast<host::LPARAM>(&search));
    return search.Found;
}

// The system player's program in the Windows folder (nothing when it is not there: the shell
// starts a program by its path only), with the request's text as its arguments.
void StartMediaPlayer(const host::COPYDATASTRUCT* data) {
    WChar program[host::MAX_PATH] = {};
    FolderMakeWindowsPath(program, std::size(program), kMediaPlayerProgram);
    if (!program[0])
        return;
    std::u16string parameters;
    if (data && data->lpData) {
        const auto* text = static_cast<const char16_t*>(data->lpData);
        // Stops at the byte count or at a zero, whichever comes first, so the sender's text need
        // not be terminated.
        for (size_t i = 0; i < data->cbData / sizeof(char16_t) && text[i]; ++i)
            parameters += text[i];
    }
    host::SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // Asks for the process handle, which this function then owns and has to close.
    info.fMask = host::SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = program;
    info.lpParameters = parameters.c_str();
    info.nShow = 5;
    if (host::ShellExecuteExW(&info) && info.hProcess)
        host::CloseHandle(info.hProcess);
}

host::LRESULT BridgeWindowProc(host::HWND window, host::UINT message, host::WPARAM wParam,
                               host::LPARAM lParam) {
    BridgeState& b = Bridge();
    switch (message) {
    case host::WM_ACTIVATE:
        // The low word is zero when the window loses activation; only a gain is passed on to the
        // other player.
        if ((wParam & 0xFFFF) != 0) {
            if (host::HWND other = OtherPlayerWindow(window)) {
                host::SetForegroundWindow(other);
                return 0;
            }
        }
        break;
    case host::WM_COPYDATA: {
        // Looked up first, while the hidden window still exists and can be excluded from the
        // search.
        host::HWND other = OtherPlayerWindow(window);
        // The hidden window goes before the request is passed on, so it no longer occupies the
        // player's class and title when the real one starts or comes forward. A later
        // RemoteBridgeSetTarget creates it again if the bridge is still started.
        DestroyHiddenWindow();
        if (other) {
            host::SendMessageW(other, host::WM_COPYDATA, wParam, lParam);
            host::SetForegroundWindow(other);
        } else {
            StartMediaPlayer(reinterpret_cast<const host::COPYDATASTRUCT*>(lParam));
        }
        // Taken after the send or the start, so time spent in those calls does not use up the
        // WMP_HANDOVER_MS period.
        b.HandoverTime = host::GetTickCount();
        b.HandedOver = true;
        return 1;
    }
    case host::WM_LBUTTONDOWN:
    case host::WM_LBUTTONUP:
        if (b.Target) {
            // Mouse messages pack x into the low and y into the high 16 bits, the layout of
            // WmpSkinButton::Point, so one comparison covers both. There is no tolerance: a tap
            // one pixel off matches nothing.
            const uint32_t point = uint32_t(lParam);
            for (size_t i = 0; i < b.Buttons.Count; ++i) {
                if (b.Buttons.Entries[i].Point != point)
                    continue;
                // Down and up are posted separately, so a button held down is a key held down for
                // the target.
                if (message == host::WM_LBUTTONDOWN)
                    host::PostMessageW(b.Target, host::WM_KEYDOWN, b.Buttons.Entries[i].Key, 0);
                else
                    host::PostMessageW(b.Target, host::WM_KEYUP, b.Buttons.Entries[i].Key, kKeyUpFlags);
                // Several skins may list the same point; stopping at the first avoids posting a
                // key twice for one tap.
                break;
            }
        }
        break;
    default:
        break;
    }
    return host::DefWindowProcW(window, message, wParam, lParam);
}

void EnsureHiddenWindow() {
    BridgeState& b = Bridge();
    // Looking up by class and title gives what an outside program would find. If that is another
    // window, or none, the hidden window is made afresh; if creation fails, Hidden is null and the
    // next call tries again.
    if (b.Hidden && host::FindWindowW(WMP_WINDOW_CLASS, WMP_WINDOW_TITLE) == b.Hidden)
        return;
    DestroyHiddenWindow();
    b.Hidden = host::CreateWindowExW(0, WMP_WINDOW_CLASS, WMP_WINDOW_TITLE, host::WS_POPUP, 0, 0, 0, 0,
                                     nullptr, nullptr, host::GetModuleHandleW(nullptr), nullptr);
}

// --- The core and controls objects ---

struct StaticObject {
    const void* Vtbl;
    host::ULONG References;
};

// Answers the object's own interface and IUnknown, adding a reference for the caller. For anything
// else, a null iid included, it clears the output and returns a failure code.
host::HRESULT AnswerInterface(StaticObject* self, const host::IID& own, host::REFIID iid, void** out) {
    if (!out)
        return host::E_POINTER;
    if (iid && (host::IsEqualGUID(*iid, own) || host::IsEqualGUID(*iid, host::IID_IUnknown))) {
        ++self->References;
        *out = self;
        return host::S_OK;
    }
    *out = nullptr;
    return host::HRESULT(-1);
}

StaticObject* AsObject(void* self) { return static_cast<StaticObject*>(self); }
host::ULONG AddRefObject(void* self) { return ++AsObject(self)->References; }
// Static objects: the count is kept, nothing is ever freed.
host::ULONG ReleaseObject(void* self) {
    StaticObject* o = AsObject(self);
    // Stays at zero on a surplus release instead of wrapping round.
    return o->References ? --o->References : 0;
}

// Reports success even when no controls target is set; PostKey then drops the key.
host::HRESULT ControlsKey(uint32_t key) {
    PostKey(Bridge().ControlsTarget, key);
    return host::S_OK;
}

host::HRESULT CtQuery(IWMPControls* self, host::REFIID iid, void** out) {
    return AnswerInterface(AsObject(self), IID_IWMPControls, iid, out);
}
host::ULONG CtAddRef(IWMPControls* self) { return AddRefObject(self); }
host::ULONG CtRelease(IWMPControls* self) { return ReleaseObject(self); }
host::HRESULT CtTypeInfoCount(IWMPControls*, uint32_t*) { return E_NOTIMPL; }
host::HRESULT CtTypeInfo(IWMPControls*, uint32_t, uint32_t, void**) { return E_NOTIMPL; }
host::HRESULT CtIdsOfNames(IWMPControls*, host::REFIID, char16_t**, uint32_t, uint32_t, int32_t*) {
    return E_NOTIMPL;
}
host::HRESULT CtInvoke(IWMPControls*, int32_t, host::REFIID, uint32_t, uint16_t, void*, void*, void*,
                       uint32_t*) {
    return E_NOTIMPL;
}
// Every item is reported as available, so that a plug-in does not hold back its commands.
host::HRESULT CtIsAvailable(IWMPControls*, BSTR, VARIANT_BOOL* out) {
    if (out)
        *out = VARIANT_TRUE;
    return host::S_OK;
}
host::HRESULT CtPlay(IWMPControls*) { return ControlsKey(WMP_KEY_PLAYPAUSE); }
host::HRESULT CtStop(IWMPControls*) { return ControlsKey(WMP_KEY_STOP); }
host::HRESULT CtForward(IWMPControls*) { return ControlsKey(WMP_KEY_FORWARD); }
host::HRESULT CtReverse(IWMPControls*) { return ControlsKey(WMP_KEY_REVERSE); }
host::HRESULT CtNext(IWMPControls*) { return ControlsKey(WMP_KEY_NEXT); }
host::HRESULT CtPrevious(IWMPControls*) { return ControlsKey(WMP_KEY_PREV); }
// A fixed position, since the bridge knows nothing of actual playback; setting one is accepted and
// ignored.
host::HRESULT CtGetPosition(IWMPControls*, double* out) {
    if (out)
        *out = 1.0;
    return host::S_OK;
}
host::HRESULT CtPutPosition(IWMPControls*, double) { return host::S_OK; }
host::HRESULT CtPositionString(IWMPControls*, BSTR*) { return E_NOTIMPL; }
host::HRESULT CtGetItem(IWMPControls*, void**) { return E_NOTIMPL; }
host::HRESULT CtPutItem(IWMPControls*, void*) { return E_NOTIMPL; }
host::HRESULT CtGetMarker(IWMPControls*, int32_t* out) {
    if (out)
        *out = 1;
    return host::S_OK;
}
host::HRESULT CtPutMarker(IWMPControls*, int32_t) { return host::S_OK; }

// The order has to match IWMPControlsVtbl slot by slot. The pause slot reuses CtPlay because one
// key toggles both, and the playItem slot reuses CtPutItem, which has the same signature and
// answers E_NOTIMPL.
const IWMPControlsVtbl kControlsVtbl = {
    CtQuery,     CtAddRef,      CtRelease,       CtTypeInfoCount, CtTypeInfo,       CtIdsOfNames,
    CtInvoke,    CtIsAvailable, CtPlay,          CtStop,          CtPlay,           CtForward,
    CtReverse,   CtGetPosition, CtPutPosition,   CtPositionString, CtNext,          CtPrevious,
    CtGetItem,   CtPutItem,     CtGetMarker,     CtPutMarker,     CtPutItem,
};
StaticObject g_controls{&kControlsVtbl, 0};

host::HRESULT CoQuery(IWMPCore* self, host::REFIID iid, void** out) {
    return AnswerInterface(AsObject(self), IID_IWMPCore, iid, out);
}
host::ULONG CoAddRef(IWMPCore* self) { return AddRefObject(self); }
host::ULONG CoRelease(IWMPCore* self) { return ReleaseObject(self); }
host::HRESULT CoNotImplemented(IWMPCore*) { return E_NOTIMPL; }
host::HRESULT CoGetControls(IWMPCore*, IWMPControls** out) {
    if (!out)
        return host::E_POINTER;
    // The caller receives a counted reference, as COM requires of returned interfaces.
    ++g_controls.References;
    *out = reinterpret_cast<IWMPControls*>(&g_controls);
    return host::S_OK;
}

IWMPCoreVtbl MakeCoreVtbl() {
    IWMPCoreVtbl v{};
    v.QueryInterface = CoQuery;
    v.AddRef = CoAddRef;
    v.Release = CoRelease;
    // Every slot needs a function, because a plug-in that called an empty one would crash.
    for (WmpUnknownFn& f : v.Dispatch)
        f = CoNotImplemented;
    v.close = v.get_URL = v.put_URL = v.get_openState = v.get_playState = CoNotImplemented;
    v.get_controls = CoGetControls;
    for (WmpUnknownFn& f : v.Rest)
        f = CoNotImplemented;
    return v;
}
const IWMPCoreVtbl kCoreVtbl = MakeCoreVtbl();
StaticObject g_core{&kCoreVtbl, 0};

// Plug-ins call by slot position, so an added or dropped member would send them to the wrong
// method. The count is 3 + 4 + 5 + 1 + 15 = 28.
static_assert(sizeof(IWMPCoreVtbl) == WMP_CORE_METHODS * sizeof(void*), "IWMPCore has 28 methods");
// The index counts from zero: slot 12 is the 13th method.
static_assert(offsetof(IWMPCoreVtbl, get_controls) == WMP_CORE_GET_CONTROLS * sizeof(void*),
              "get_controls is IWMPCore's 13th method");

// --- The plug-ins ---

void UnloadPlugins() {
    BridgeState& b = Bridge();
    std::vector<IWMPPluginUI*> plugins;
    // The shared list is emptied before any plug-in is called, so a call back into the bridge
    // finds no half-released entries.
    plugins.swap(b.Plugins);
    for (IWMPPluginUI* plugin : plugins) {
        // Each plug-in is told to let go of the core before its reference is given up.
        plugin->lpVtbl->SetCore(plugin, nullptr);
        plugin->lpVtbl->Release(plugin);
    }
}

bool Refused(const host::CLSID& id) {
    for (const host::CLSID& refused : kRefusedPlugins)
        if (host::IsEqualGUID(id, refused))
            return true;
    return false;
}

// The name of the registry subkey is the plug-in's class id; names that do not parse as one are
// skipped.
void LoadPlugin(host::HKEY plugins, const char16_t* name) {
    Guid guid{};
    if (!StrToGuid(name, &guid))
        return;
    host::CLSID id{guid.Data1, guid.Data2, guid.Data3, {}};
    memcpy(id.Data4, guid.Data4, sizeof(id.Data4));
    host::DWORD capabilities = 0;
    host::HKEY key = nullptr;
    if (host::RegOpenKeyExW(plugins, name, 0, kKeyAccessRead, &key) == host::ERROR_SUCCESS) {
        host::DWORD type = 0, size = sizeof(capabilities);
        if (host::RegQueryValueExW(key, u"Capabilities", &type, &capabilities, &size) != host::ERROR_SUCCESS ||
            type != host::REG_DWORD)
            capabilities = 0;
        host::RegCloseKey(key);
    }
    // A missing or mistyped Capabilities value has left 0 here, so such a plug-in is not loaded.
    if (Refused(id) || (capabilities & 0xFF) != kBackgroundPlugin)
        return;
    void* made = nullptr;
    if (host::FAILED(host::CoCreateInstance(&id, nullptr, host::CLSCTX_INPROC_SERVER, &IID_IWMPPluginUI, &made)) || !made)
        return;
    auto* plugin = static_cast<IWMPPluginUI*>(made);
    if (host::SUCCEEDED(plugin->lpVtbl->SetCore(plugin, reinterpret_cast<IWMPCore*>(&g_core)))) {
        Bridge().Plugins.push_back(plugin);
        // Creation gives one reference. Success adds a second for the list, and the Release below
        // drops the first, leaving one; after a refused SetCore the same Release drops the only
        // one.
        plugin->lpVtbl->AddRef(plugin);
    }
    plugin->lpVtbl->Release(plugin);
}

void LoadPlugins() {
    host::HKEY plugins = nullptr;
    if (host::RegOpenKeyExW(host::HKEY_LOCAL_MACHINE, kPluginsKey, 0, kKeyAccessRead, &plugins) != host::ERROR_SUCCESS)
        return;
    for (host::DWORD index = 0;; ++index) {
        char16_t name[256] = {};
        // Set anew in each round because the call overwrites it with the length of the name found.
        host::DWORD length = std::size(name);
        const host::LONG r = host::RegEnumKeyExW(plugins, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (r == host::ERROR_MORE_DATA)
            continue;   // too long for a class id
        // Running out of subkeys ends the loop here, as does any other error.
        if (r != host::ERROR_SUCCESS)
            break;
        LoadPlugin(plugins, name);
    }
    host::RegCloseKey(plugins);
}

// Runs on changes of the settings and of the main window, so it may be called repeatedly in the
// same state: loading happens only while the list is empty, and unloading an empty list does
// nothing.
int WmpPluginsUpdate(void* user) {
    Context* ctx = static_cast<Context*>(user);
    if (ContextGetMainWindow(ctx) && ctx->Advanced && NodeGetInt(ctx->Advanced, ADVP_WMPUI, 0)) {
        if (Bridge().Plugins.empty())
            LoadPlugins();
    } else {
        UnloadPlugins();
    }
    return 0;
}

}  // namespace

void RemoteBridgeStart(Context* ctx) {
    BridgeState& b = Bridge();
    // Parsing only appends, so a new start must clear the table or the buttons of the previous one
    // would remain.
    b.Buttons.Count = 0;
    b.Ctx = ctx;
    b.Started = ctx && ctx->Advanced && NodeGetInt(ctx->Advanced, ADVP_WIDAUD, 0) != 0;
    if (!b.Started)
        return;
    // A registration left by an earlier start stays in force.
    host::WNDCLASSW cls{BridgeWindowProc, WMP_WINDOW_CLASS};
    cls.style = kBridgeClassStyle;
    host::RegisterClassW(&cls);
    const host::DWORD angle = ReadAngle();
    host::HKEY key = nullptr;
    bool skins = false;
    // Determined before any skin is parsed, since the parser reads it from the shared state.
    b.Headset = HeadsetLibraryPresent();
    // Full access, because WmpSkinValue may write the values back. Without the library or without
    // this key, the Parameters key is used and created if need be.
    if (b.Headset)
        skins = host::RegOpenKeyExW(host::HKEY_LOCAL_MACHINE, kSkinsKey, 0, kKeyAccessAll, &key) == host::ERROR_SUCCESS;
    if (!skins &&
        host::RegCreateKeyExW(host::HKEY_LOCAL_MACHINE, kParametersKey, 0, kKeyAccessAll, &key, nullptr) != host::ERROR_SUCCESS)
        key = nullptr;
    if (key) {
        ReadSkinValues(key, skins, angle);
        host::RegCloseKey(key);
    }
    EnsureHiddenWindow();
}

void RemoteBridgeDestroyWindow() {
    // Cleared first, so a later RemoteBridgeSetTarget records its window without creating the
    // hidden one again.
    Bridge().Started = false;
    DestroyHiddenWindow();
}

void RemoteBridgeSetTarget(host::HWND window) {
    BridgeState& b = Bridge();
    b.Target = window;
    if (b.Started)
        EnsureHiddenWindow();
}

void RemoteBridgeSetControlsTarget(host::HWND window) { Bridge().ControlsTarget = window; }

int RemoteBridgeRecentHandover() {
    const uint32_t now = host::GetTickCount();
    const uint32_t at = Bridge().HandoverTime;
    // Both bounds are exclusive: a hand-over at tick 5000 counts from 5001 to 5099. HandedOver
    // keeps the initial time of 0 from passing for a hand-over shortly after the system starts.
    return Bridge().HandedOver && now > at && now < at + WMP_HANDOVER_MS ? 1 : 0;
}

host::HWND RemoteBridgeWindow() { return Bridge().Hidden; }
host::HWND RemoteBridgeTarget() { return Bridge().Target; }
host::HWND RemoteBridgeControlsTarget() { return Bridge().ControlsTarget; }

// Matches a keyword without regard to ASCII case, skips one token and reads the rectangle. " Next
// NA 216,100,0,0" becomes the point 216 | 100 << 16 = 0x006400D8 with WMP_KEY_NEXT.
void WmpSkinParseLine(const WChar* line, int headset, WmpSkinButtons* buttons) {
    WChar upper[WMP_LINE_CHARS + 1] = {};
    StrCopy(upper, std::size(upper), line);
    for (WChar* p = upper; *p; ++p)
        if (*p >= u'a' && *p <= u'z')
            *p = WChar(*p - u'a' + u'A');
    const WChar* at = upper;
    while (IsBlank(*at))
        ++at;
    const SkinKeyword* found = nullptr;
    for (const SkinKeyword& k : kSkinKeywords) {
        if (k.HeadsetOnly && !headset)
            continue;
        const size_t length = StrLen(k.Text);
        if (StrCompareN(at, k.Text, length) == 0) {
            found = &k;
            at += length;
            break;
        }
    }
    if (!found)
        return;
    while (IsBlank(*at))
        ++at;
    // Without a headset, a PLAYPAUSESTOP line matches PLAYPAUSE and this loop consumes the
    // remaining "STOP". The scan then meets "NA" instead of a number, so the line adds no button.
    while (*at && !IsBlank(*at))
        ++at;
    int x = 0, y = 0, w = 0, h = 0;
    // Once the table is full, further buttons are dropped and the earlier ones stay.
    if (StrScanf(at, u"%d,%d,%d,%d", &x, &y, &w, &h) != 4 || buttons->Count >= WMP_MAX_BUTTONS)
        return;
    // In 64 bits: numbers near the int limits must not overflow; the point keeps the low bits.
    const uint32_t cx = uint32_t(int64_t(x) + int64_t(w) / 2);
    // An odd height is lowered to the next even number before halving: "10,20,30,41" gives x = 10
    // + 15 = 25 and y = 20 + 20 = 40.
    const uint32_t cy = uint32_t(int64_t(y) + (int64_t(h) & ~int64_t(1)) / 2);
    buttons->Entries[buttons->Count++] = {cx | (cy << 16), found->Key};
}

void WmpSkinParseReader(TextReader* reader, int headset, WmpSkinButtons* buttons) {
    WChar line[WMP_LINE_CHARS + 1];
    while (TextReaderReadLine(reader, line, std::size(line)))
        WmpSkinParseLine(line, headset, buttons);
}

int WmpSkinParse(const WChar* path) {
    Node* stream = path && path[0] ? StreamOpenUrl(path, STREAM_READ | STREAM_SILENT) : nullptr;
    if (!stream)
        return 0;
    BridgeState& b = Bridge();
    TextReader reader{};
    if (TextReaderOpen(&reader, stream, b.Ctx) == 0)
        WmpSkinParseReader(&reader, b.Headset, &b.Buttons);
    // Detaches the reader from the stream before the stream is released.
    TextReaderOpen(&reader, nullptr, nullptr);
    StreamRelease(stream);
    return 1;
}

const WmpSkinButtons& WmpSkinGetButtons() { return Bridge().Buttons; }

void WmpPluginsAttach(Context* ctx) {
    if (ctx->Advanced)
        NodeSubscribe(ctx->Advanced, ADVP_CHANGED, WmpPluginsUpdate, ctx);
    NodeSubscribe(ContextNode(ctx), PLAT_WINDOW_CHANGED, WmpPluginsUpdate, ctx);
}

void WmpPluginsDetach(Context* ctx) {
    // The advanced settings may have gone first, their subscriptions with them.
    if (ctx->Advanced)
        NodeUnsubscribe(ctx->Advanced, ADVP_CHANGED, WmpPluginsUpdate, ctx);
    NodeUnsubscribe(ContextNode(ctx), PLAT_WINDOW_CHANGED, WmpPluginsUpdate, ctx);
    // Comes after the unsubscribing, so that no notification can load the plug-ins again.
    UnloadPlugins();
}

size_t WmpPluginsCount() { return Bridge().Plugins.size(); }
