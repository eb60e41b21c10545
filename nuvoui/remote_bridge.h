// The remote-control bridge: headset buttons and media-player plug-ins that were made to drive
// the system's media player drive this player instead, each way switched by an advanced
// setting.
//
// WidAud: a hidden pop-up window of the media player's class and title, the media player's
// skin settings pointed at a skin file whose buttons it knows, and taps on those buttons
// turned into media keys for the player's main window. File requests that reach the hidden
// window are handed to the real media player. WMPUI: the media player's background plug-ins
// loaded through COM with a core object whose controls send media keys.
//
// One bridge per process, on the user-interface thread. Registry, file and COM failures skip
// the step concerned and are not reported.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/os/com.h"
#include "host/window/window.h"
#include "runtime/str.h"

struct Context;
struct TextReader;

// The hidden window's class and title.
inline constexpr const char16_t* WMP_WINDOW_CLASS = u"WMP for Mobile Devices";
inline constexpr const char16_t* WMP_WINDOW_TITLE = u"Windows Media";
// The skin file the bridge writes into the Windows folder.
inline constexpr const char16_t* WMP_SKIN_FILE = u"widcommaudio.skn";
// The media keys.
enum : uint32_t {
    WMP_KEY_NEXT = 0xB0,
    WMP_KEY_PREV = 0xB1,
    WMP_KEY_STOP = 0xB2,
    WMP_KEY_PLAYPAUSE = 0xB3,
    WMP_KEY_FORWARD = 0x27,
    WMP_KEY_REVERSE = 0x25,
};
// Skin values are read up to this many bytes; a skin file's lines up to this many characters.
inline constexpr size_t WMP_VALUE_BYTES = 520;
inline constexpr size_t WMP_LINE_CHARS = 2048;
inline constexpr size_t WMP_MAX_BUTTONS = 20;
// An activation of the main window this soon after a hand-over is the hand-over's own.
inline constexpr uint32_t WMP_HANDOVER_MS = 100;

// The buttons of the skin files read in this run.
struct WmpSkinButton {
    uint32_t Point;   // centre: x in the low 16 bits, y in the high 16 bits
    uint32_t Key;
};
struct WmpSkinButtons {
    size_t Count;
    WmpSkinButton Entries[WMP_MAX_BUTTONS];
};

// At desktop creation, once the saved settings are in place: nothing but clearing the buttons
// unless WidAud is set; then the window class, the skin values and the hidden window.
void RemoteBridgeStart(Context* ctx);
// At desktop deletion: the bridge stops and its hidden window goes (the class stays
// registered for a next start).
void RemoteBridgeDestroyWindow();
// The window the skin's taps go to (activation and focus of a top-level window, all-keys
// mode); the hidden window is made again when it went or another window took its place.
void RemoteBridgeSetTarget(host::HWND window);
// The window the plug-ins' controls go to (creation of a top-level window).
void RemoteBridgeSetControlsTarget(host::HWND window);
// 1 within WMP_HANDOVER_MS after the hidden window handed a file request on.
int RemoteBridgeRecentHandover();
// The hidden window, the taps' target and the controls' target, or null.
host::HWND RemoteBridgeWindow();
host::HWND RemoteBridgeTarget();
host::HWND RemoteBridgeControlsTarget();

// Reads one skin file and adds its buttons; 0 when it cannot be opened, else 1.
int WmpSkinParse(const WChar* path);
// The lines of a reader; headset set: "PlayPauseStop" is a keyword of its own.
void WmpSkinParseReader(TextReader* reader, int headset, WmpSkinButtons* buttons);
// One line: a keyword, a token, then "x,y,w,h"; other lines add nothing.
void WmpSkinParseLine(const WChar* line, int headset, WmpSkinButtons* buttons);
// The buttons read so far.
const WmpSkinButtons& WmpSkinGetButtons();

// The plug-ins follow WMPUI and the main window from attach to detach.
void WmpPluginsAttach(Context* ctx);
void WmpPluginsDetach(Context* ctx);
// The number of plug-ins loaded.
size_t WmpPluginsCount();

// --- The media player's published interfaces (the methods in their published order) ---
using VARIANT_BOOL = int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
using BSTR = char16_t*;
constexpr host::HRESULT E_NOTIMPL = host::HRESULT(0x80004001);

// {D84CCA99-CCE2-11D2-9ECC-0000F8085981}
inline constexpr host::IID IID_IWMPCore = {0xD84CCA99, 0xCCE2, 0x11D2,
                                           {0x9E, 0xCC, 0x00, 0x00, 0xF8, 0x08, 0x59, 0x81}};
// {74C09E02-F828-11D2-A74B-00A0C905F36E}
inline constexpr host::IID IID_IWMPControls = {0x74C09E02, 0xF828, 0x11D2,
                                               {0xA7, 0x4B, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x6E}};
// {4C5E8F9F-AD3E-4BF9-9753-FCD30D6D38DD}
inline constexpr host::IID IID_IWMPPluginUI = {0x4C5E8F9F, 0xAD3E, 0x4BF9,
                                               {0x97, 0x53, 0xFC, 0xD3, 0x0D, 0x6D, 0x38, 0xDD}};

struct IWMPCore;
struct IWMPControls;
// The core's methods that answer E_NOTIMPL read none of their arguments.
using WmpUnknownFn = host::HRESULT (*)(IWMPCore* self);

struct IWMPControlsVtbl {
    host::HRESULT (*QueryInterface)(IWMPControls* self, host::REFIID iid, void** out);
    host::ULONG (*AddRef)(IWMPControls* self);
    host::ULONG (*Release)(IWMPControls* self);
    host::HRESULT (*GetTypeInfoCount)(IWMPControls* self, uint32_t* count);
    host::HRESULT (*GetTypeInfo)(IWMPControls* self, uint32_t index, uint32_t locale, void** info);
    host::HRESULT (*GetIDsOfNames)(IWMPControls* self, host::REFIID iid, char16_t** names,
                                   uint32_t count, uint32_t locale, int32_t* ids);
    host::HRESULT (*Invoke)(IWMPControls* self, int32_t id, host::REFIID iid, uint32_t locale,
                            uint16_t flags, void* params, void* result, void* exception,
                            uint32_t* argError);
    host::HRESULT (*get_isAvailable)(IWMPControls* self, BSTR item, VARIANT_BOOL* out);
    host::HRESULT (*play)(IWMPControls* self);
    host::HRESULT (*stop)(IWMPControls* self);
    host::HRESULT (*pause)(IWMPControls* self);
    host::HRESULT (*fastForward)(IWMPControls* self);
    host::HRESULT (*fastReverse)(IWMPControls* self);
    host::HRESULT (*get_currentPosition)(IWMPControls* self, double* out);
    host::HRESULT (*put_currentPosition)(IWMPControls* self, double position);
    host::HRESULT (*get_currentPositionString)(IWMPControls* self, BSTR* out);
    host::HRESULT (*next)(IWMPControls* self);
    host::HRESULT (*previous)(IWMPControls* self);
    host::HRESULT (*get_currentItem)(IWMPControls* self, void** out);
    host::HRESULT (*put_currentItem)(IWMPControls* self, void* item);
    host::HRESULT (*get_currentMarker)(IWMPControls* self, int32_t* out);
    host::HRESULT (*put_currentMarker)(IWMPControls* self, int32_t marker);
    host::HRESULT (*playItem)(IWMPControls* self, void* item);
};
struct IWMPControls {
    const IWMPControlsVtbl* lpVtbl;
};

// IWMPCore: IDispatch's seven methods, then close, get_URL, put_URL, get_openState,
// get_playState, get_controls and 15 more, all E_NOTIMPL here but get_controls.
inline constexpr size_t WMP_CORE_METHODS = 28;
inline constexpr size_t WMP_CORE_GET_CONTROLS = 12;
struct IWMPCoreVtbl {
    host::HRESULT (*QueryInterface)(IWMPCore* self, host::REFIID iid, void** out);
    host::ULONG (*AddRef)(IWMPCore* self);
    host::ULONG (*Release)(IWMPCore* self);
    WmpUnknownFn Dispatch[4];   // GetTypeInfoCount, GetTypeInfo, GetIDsOfNames, Invoke
    WmpUnknownFn close;
    WmpUnknownFn get_URL;
    WmpUnknownFn put_URL;
    WmpUnknownFn get_openState;
    WmpUnknownFn get_playState;
    host::HRESULT (*get_controls)(IWMPCore* self, IWMPControls** out);
    WmpUnknownFn Rest[WMP_CORE_METHODS - WMP_CORE_GET_CONTROLS - 1];
};
struct IWMPCore {
    const IWMPCoreVtbl* lpVtbl;
};

struct IWMPPluginUI;
struct IWMPPluginUIVtbl {
    host::HRESULT (*QueryInterface)(IWMPPluginUI* self, host::REFIID iid, void** out);
    host::ULONG (*AddRef)(IWMPPluginUI* self);
    host::ULONG (*Release)(IWMPPluginUI* self);
    host::HRESULT (*SetCore)(IWMPPluginUI* self, IWMPCore* core);
    host::HRESULT (*Create)(IWMPPluginUI* self, host::HWND parent, host::HWND* window);
    host::HRESULT (*Destroy)(IWMPPluginUI* self);
    host::HRESULT (*DisplayPropertyPage)(IWMPPluginUI* self, host::HWND parent);
    host::HRESULT (*GetProperty)(IWMPPluginUI* self, const char16_t* name, void* value);
    host::HRESULT (*SetProperty)(IWMPPluginUI* self, const char16_t* name, const void* value);
    host::HRESULT (*TranslateAccelerator)(IWMPPluginUI* self, host::MSG* msg);
};
struct IWMPPluginUI {
    const IWMPPluginUIVtbl* lpVtbl;
};
