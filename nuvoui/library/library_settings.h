// UDSB, the "Media Library" page of the settings: whether the library is used at all (over the
// context's DisableDB, taking effect at the next start), whether storage cards are scanned
// when they come (never, after asking, silently) and at start-up, and whether old podcast
// episodes go. It watches the shell's card notifications for the application window and turns
// the card folders into scan sources of the library host. User-interface thread only.
#pragma once

#include "framework/class_registry.h"
#include "framework/node.h"
#include "framework/node_params.h"
#include "runtime/array.h"

inline constexpr FourCC CLASS_UDSB = FCC("UDSB");

// UDSB parameters.
enum : int {
    UDSB_SPACER = 0x0c,            // a spacer line of the page
    UDSB_MEDIASCANUPDATE = 0x100,  // int "MediaScanUpdate": 0 never, 1 prompt, 2 silent
    UDSB_SCANCARDS = 0x101,        // event: scans the card folders
    UDSB_MEDIASCANSTARTUP = 0x102, // bool "MediaScanStartup": scan the cards at start
    UDSB_DISABLE = 0x103,          // bool "Disable": the context's DisableDB
    UDSB_DELOLDPOCAST = 0x104,     // bool "DelOldPocast"
};

// Texts of the card question: its caption for a card inserted or removed, and the question.
inline constexpr int UDSB_TEXT_INSERTION = 0x200;
inline constexpr int UDSB_TEXT_REMOVAL = 0x201;
inline constexpr int UDSB_TEXT_QUERY = 0x202;

// The scan-path flags a card change passes on: a card inserted or found at start, removed.
inline constexpr int LIBRARY_CARD_INSERTED = 1;
inline constexpr int LIBRARY_CARD_REMOVED = 2;

struct LibrarySettingsNode {
    Node Base;
    int MediaScanUpdate;
    int MediaScanStartup;
    int Registered;      // the application window gets the card notifications
    int DelOldPocast;
    Node* AppWindow;     // set by the application window at its creation
    void* AppHandle;     // its native window, which may go before this node
    Array CardFolders;   // zero-terminated UTF-16 paths, one after another
    int ScanFlags;       // LIBRARY_CARD_INSERTED or LIBRARY_CARD_REMOVED
};

// Every card folder of the list becomes a scan path with the node's flags; 0.
int LibrarySettingsScanCards(Node* settings);
// Registers the application window for the card notifications when cards are to be scanned,
// deregisters it when not; nothing without a window or the shell's functions.
int LibrarySettingsWatchCards(Node* settings);
// The card folders now mounted, acted on by MediaScanUpdate.
int LibrarySettingsCardsChanged(Node* settings);
// The application window's creation: the node keeps it, watches the cards and, with
// MediaScanStartup, scans the cards there are. Nothing with the library off.
void LibrarySettingsAttachWindow(Node* window);

// The class's hooks, named by its entries.
int LibrarySettingsCreate(Node* settings);
void LibrarySettingsDelete(Node* settings);
int LibrarySettingsScanAction(Node* settings, int id, const void* value, size_t size);
int LibrarySettingsUpdateChanged(Node* settings);
int LibrarySettingsGetDisable(Node* settings, int id, void* out, size_t size);
int LibrarySettingsSetDisable(Node* settings, int id, const void* value, size_t size);

// UDSB's class entries, the last class of a table (the desktop's).
#define LIBRARY_SETTINGS_CLASS_ENTRIES                                                             \
    NM_CLASS(CLASS_UDSB), NM_SIZE(sizeof(LibrarySettingsNode)),                                    \
        NM_FLAGS(CFLAG_SINGLETON | CFLAG_SETTINGSPAGE | CFLAG_SAVE), NM_PRIORITY(10579),           \
        NM_STRING(CLASS_STRING_SECTION, u"MediaLibrary"), NM_CREATE(LibrarySettingsCreate),        \
        NM_DELETE(LibrarySettingsDelete), NM_PARAM(UDSB_SPACER, TYPE_NONE | PFLAG_SETTINGS),       \
        NM_PARAM(UDSB_MEDIASCANUPDATE,                                                             \
                 TYPE_INT | PFLAG_SAVE | PFLAG_SETTINGS | LIBRARY_SETTINGS_ENUMERATION |           \
                     ParamUnit(UNIT_CHOICES)),                                                     \
        NM_NAME(UDSB_MEDIASCANUPDATE, u"MediaScanUpdate"), NM_ENUMCLASS(UDSB_MEDIASCANUPDATE, FCC("MEDF")), \
        NM_GET(UDSB_MEDIASCANUPDATE | PARAM_CHOICES, NodeChoicesFromLang),                        \
        NM_STORE(UDSB_MEDIASCANUPDATE, TYPE_INT, LibrarySettingsNode, MediaScanUpdate),            \
        NM_ONCHANGE(UDSB_MEDIASCANUPDATE, LibrarySettingsUpdateChanged),                           \
        NM_PARAM(UDSB_SCANCARDS, TYPE_EVENT), NM_SET(UDSB_SCANCARDS, LibrarySettingsScanAction),   \
        NM_PARAM(UDSB_MEDIASCANSTARTUP, TYPE_BOOL | PFLAG_SAVE | PFLAG_SETTINGS | PFLAG_OMITZERO), \
        NM_NAME(UDSB_MEDIASCANSTARTUP, u"MediaScanStartup"),                                       \
        NM_STORE(UDSB_MEDIASCANSTARTUP, TYPE_BOOL, LibrarySettingsNode, MediaScanStartup),         \
        NM_PARAM(UDSB_DISABLE, TYPE_BOOL | PFLAG_SETTINGS | PFLAG_OMITZERO),                       \
        NM_NAME(UDSB_DISABLE, u"Disable"), NM_GET(UDSB_DISABLE, LibrarySettingsGetDisable),        \
        NM_SET(UDSB_DISABLE, LibrarySettingsSetDisable),                                           \
        NM_PARAM(UDSB_DELOLDPOCAST, TYPE_BOOL | PFLAG_SAVE | PFLAG_SETTINGS),                      \
        NM_NAME(UDSB_DELOLDPOCAST, u"DelOldPocast"),                                               \
        NM_STORE(UDSB_DELOLDPOCAST, TYPE_BOOL, LibrarySettingsNode, DelOldPocast), NM_END(CLASS_NODE)

// Marks a setting chosen from a list of named values.
inline constexpr uint32_t LIBRARY_SETTINGS_ENUMERATION = 0x8000;

// UDSB alone, for a test's context.
extern const NodeMeta LibrarySettingsClassTable[];
