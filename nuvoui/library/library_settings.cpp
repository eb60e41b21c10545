// UDSB, the media library's settings page: card notifications, card folders as scan sources,
// scanning at start, and Disable over the context's DisableDB.
#include "nuvoui/library/library_settings.h"

#include <vector>

#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "host/device/shell_notify.h"
#include "library/library_host.h"
#include "nuvoui/desktop.h"
#include "nuvoui/dialog.h"
#include "nuvoui/native_window.h"
#include "platform/folders.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"
#include "runtime/str.h"

namespace {

// The shell's storage-card events: media inserted and removed, drive removed and added.
constexpr host::DWORD kSettingsCardEvents = 0x1E0;
constexpr size_t kSettingsCardChars = 260;

LibrarySettingsNode* AsSettings(Node* node) { return reinterpret_cast<LibrarySettingsNode*>(node); }

// Accepts a null context and then returns null, so callers that find a node here may use `ctx`
// without a test of its own.
Node* SettingsNode(Context* ctx) { return ctx ? ContextFindNode(ctx, CLASS_UDSB) : nullptr; }

// Replaces the whole list, because one ScanFlags value covers all its folders: inserted and
// removed cards cannot share a list.
void SettingsSetCards(LibrarySettingsNode* s, const std::vector<std::u16string>& folders, int flags) {
    ArrayClear(&s->CardFolders);
    // The terminator is stored with each path, as LibrarySettingsScanCards finds the next path by
    // it. A folder of 3 characters takes 4 WChars.
    for (const std::u16string& folder : folders)
        ArrayAppend(&s->CardFolders, folder.c_str(), (folder.size() + 1) * sizeof(WChar), 0);
    s->ScanFlags = flags;
}

// The question of MediaScanUpdate 1: the skin's input dialog, its field hidden, with the
// caption of the card event and this node's scan action on OK. A skin without the dialog
// leaves the cards unscanned until the action runs.
void SettingsAskToScan(Node* settings, int removed) {
    Node* desktop = NodeFind(CLASS_DESK);
    Node* dialog = desktop ? WidgetFindChild(desktop, u"DialogInput", 0, 0) : nullptr;
    if (!dialog || !NodeIsA(dialog, CLASS_UIWB))
        return;
    // An empty reference overwrites any input or cancel target that an earlier use of this shared
    // dialog left behind.
    const ParamRef none{nullptr, 0};
    // OK runs UDSB_SCANCARDS, which reads CardFolders at that moment. The dialog holds no copy, so
    // a card event that comes while it is open changes what gets scanned.
    const ParamRef scan{settings, UDSB_SCANCARDS};
    NodeSet(dialog, UIID_INPUT, &none, sizeof(none));
    NodeSet(dialog, UIID_ONOK, &scan, sizeof(scan));
    NodeSet(dialog, UIID_ONCANCEL, &none, sizeof(none));
    NodeSetInt(dialog, UIID_HIDEFIELD, 1);
    const WChar* title = LangGetText(CLASS_UDSB, removed ? UDSB_TEXT_REMOVAL : UDSB_TEXT_INSERTION);
    const WChar* query = LangGetText(CLASS_UDSB, UDSB_TEXT_QUERY);
    NodeSet(dialog, UIWB_TITLE, title, StrByteSize(title));
    NodeSet(dialog, UIID_QUERY, query, StrByteSize(query));
    WindowRun(dialog, AsSettings(settings)->AppWindow);
}

// Acts on the card list by MediaScanUpdate: scans at once (2) or asks first (1).
void SettingsActOnCards(Node* settings, int removed) {
    LibrarySettingsNode* s = AsSettings(settings);
    // With no folders there is nothing to ask about. For a MediaScanUpdate other than 1 or 2 the
    // list is kept but not acted on.
    if (ArraySize(&s->CardFolders) == 0)
        return;
    if (s->MediaScanUpdate == 2)
        LibrarySettingsScanCards(settings);
    else if (s->MediaScanUpdate == 1)
        SettingsAskToScan(settings, removed);
}

// The window procedure's announcement of a card that came (removed 0) or went (1).
void SettingsCardChanged(const WChar* path, int removed) {
    // The handler is not told which node it serves, so the settings node is looked up through the
    // global context.
    Context* ctx = ContextGetGlobal();
    Node* settings = SettingsNode(ctx);
    // A null Database means the library is off, and card events are then ignored.
    if (!settings || !ctx->Database || !path)
        return;
    SettingsSetCards(AsSettings(settings), {path}, removed ? LIBRARY_CARD_REMOVED : LIBRARY_CARD_INSERTED);
    SettingsActOnCards(settings, removed);
}

}  // namespace

int LibrarySettingsScanCards(Node* settings) {
    LibrarySettingsNode* s = AsSettings(settings);
    // A copy: a scan path may come back here.
    std::vector<WChar> folders(ArrayBegin<WChar>(&s->CardFolders), ArrayEnd<WChar>(&s->CardFolders));
    for (size_t at = 0; at < folders.size();) {
        const WChar* folder = folders.data() + at;
        const size_t length = StrLen(folder);
        // An empty entry is skipped, but `at` still moves past its terminator, so the loop always
        // ends. After a path of 2 characters at 0, the next one starts at 3.
        if (length)
            LibraryAddScanPath(folder, s->ScanFlags);
        at += length + 1;
    }
    return 0;
}

int LibrarySettingsWatchCards(Node* settings) {
    LibrarySettingsNode* s = AsSettings(settings);
    auto window = static_cast<host::HWND>(s->AppHandle);
    // The native window can be gone while this node still holds its handle, hence the IsWindow
    // test.
    if (!window || !host::IsWindow(window))
        return 0;
    const NativeBackend& shell = NativeShell();
    // Registered changes only when the shell call succeeds, so a failed call is tried again the
    // next time this runs. The functions are tested because the backend may lack them.
    if (s->Registered && s->MediaScanUpdate == 0 && shell.ChangeNotifyDeregister) {
        if (reinterpret_cast<decltype(&host::SHChangeNotifyDeregister)>(shell.ChangeNotifyDeregister)(window))
            s->Registered = 0;
    } else if (!s->Registered && s->MediaScanUpdate != 0 && shell.ChangeNotifyRegister) {
        const host::SHCHANGENOTIFYENTRY entry{kSettingsCardEvents, nullptr, 0};
        if (reinterpret_cast<decltype(&host::SHChangeNotifyRegister)>(shell.ChangeNotifyRegister)(window, &entry))
            s->Registered = 1;
    }
    return 0;
}

int LibrarySettingsCardsChanged(Node* settings) {
    std::vector<std::u16string> folders;
    WChar path[kSettingsCardChars];
    // Goes through the cards by index until a call fails or gives an empty path. The buffer is
    // reused, and push_back stores a copy of each path.
    for (int index = 0; StorageCardGetPath(index, path, kSettingsCardChars, 1) && path[0]; ++index)
        folders.push_back(path);
    // Also done when no card was found, which clears the folders of an earlier event.
    SettingsSetCards(AsSettings(settings), folders, LIBRARY_CARD_INSERTED);
    SettingsActOnCards(settings, 0);
    return 0;
}

void LibrarySettingsAttachWindow(Node* window) {
    Context* ctx = NodeGetContext(window);
    Node* settings = SettingsNode(ctx);
    if (!settings || !ctx->Database)
        return;
    // Both fields come first, because LibrarySettingsWatchCards reads AppHandle. The handler is
    // set before the registration, so the first notification already finds it.
    AsSettings(settings)->AppWindow = window;
    AsSettings(settings)->AppHandle = WindowHandle(window);
    StorageCardSetHandler(SettingsCardChanged);
    LibrarySettingsWatchCards(settings);
    // The start-up scan still obeys MediaScanUpdate: with 0, the cards are listed but neither
    // scanned nor asked about.
    if (AsSettings(settings)->MediaScanStartup)
        LibrarySettingsCardsChanged(settings);
}

int LibrarySettingsCreate(Node* settings) {
    LibrarySettingsNode* s = AsSettings(settings);
    // Written straight to the field, so the change hook does not run; registration waits until a
    // window is attached.
    s->MediaScanUpdate = 1;
    s->MediaScanStartup = 0;
    s->DelOldPocast = 1;
    return 0;
}

void LibrarySettingsDelete(Node* settings) {
    LibrarySettingsNode* s = AsSettings(settings);
    auto window = static_cast<host::HWND>(s->AppHandle);
    const NativeBackend& shell = NativeShell();
    // Deregistering needs a window that still exists, so the handle is tested before it is used.
    if (s->Registered && window && host::IsWindow(window) && shell.ChangeNotifyDeregister)
        reinterpret_cast<decltype(&host::SHChangeNotifyDeregister)>(shell.ChangeNotifyDeregister)(window);
    s->Registered = 0;
    // A set AppWindow shows that this node was attached and installed the handler. A node that
    // never was leaves the handler alone.
    if (s->AppWindow)
        StorageCardSetHandler(nullptr);
    s->AppWindow = nullptr;
    s->AppHandle = nullptr;
    ArrayFree(&s->CardFolders);
}

// Fits the scan to the signature of a parameter setter; the value written does not matter.
int LibrarySettingsScanAction(Node* settings, int, const void*, size_t) { return LibrarySettingsScanCards(settings); }

// Runs when MediaScanUpdate changes, so switching between 0 and another value registers or
// deregisters the window at once.
int LibrarySettingsUpdateChanged(Node* settings) { return LibrarySettingsWatchCards(settings); }

int LibrarySettingsGetDisable(Node* settings, int, void* out, size_t size) {
    if (size != sizeof(int))
        return ERR_INVALIDPARAM;
    // The node has no field for this setting: reading and writing both go to the context's own
    // parameter, which holds the one value.
    return NodeGet(ContextNode(NodeGetContext(settings)), PLAT_DISABLEDB, out, size);
}

int LibrarySettingsSetDisable(Node* settings, int, const void* value, size_t size) {
    if (!value || size != sizeof(int))
        return ERR_INVALIDPARAM;
    Context* ctx = NodeGetContext(settings);
    const int r = NodeSet(ContextNode(ctx), PLAT_DISABLEDB, value, size);
    // The library is opened or left alone at start: the change waits for a restart.
    if (r == 0)
        ctx->ChangeFlags |= CHANGE_RESTART;
    return r;
}

const NodeMeta LibrarySettingsClassTable[] = {
    LIBRARY_SETTINGS_CLASS_ENTRIES,
};
