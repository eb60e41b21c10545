// The file-association node ASSO: one virtual switch per media class, kept in the registry.
#include "platform/associations.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "framework/class_extensions.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_notify.h"
#include "framework/node_params.h"
#include "host/device/registry.h"
#include "host/os/module.h"
#include "platform/folder_module.h"
#include "platform/platform_init.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "runtime/url.h"

namespace {

using host::HKEY;

// Size of the buffers for registry key paths; longer names do not fit in them.
constexpr size_t KEY_CHARS = 300;
constexpr size_t CLASS_NAME_CHARS = 260;
// A program path of any length the system allows, plus the quotes and the argument.
constexpr size_t COMMAND_CHARS = FOLDER_PATH_CHARS + 16;

// Adds one bit, 0x10000000, to the media value. AssocWriteExtension picks it for extensions of
// kind P.
constexpr uint32_t EDITFLAGS_PLAYLIST = 0x10010000;
constexpr uint32_t EDITFLAGS_MEDIA = 0x10000;

// One file type of an extension list, or one URL scheme.
struct AssocType {
    // Stored without the leading dot of an extension or the colon of a scheme.
    std::u16string Name;
    // The letter after the colon in an extension list; 0 for an extension without one and for each
    // scheme.
    WChar Kind;
};

// Accepts null, so a failed class lookup can be passed straight in.
bool IsMediaClass(const NodeClass* cls) {
    return cls && cls->State >= 0 && !(cls->Flags & CFLAG_ABSTRACT) && ClassIsA(cls, CLASS_FMTM);
}

// The switch ids of this node are the class ids themselves, so the id is looked up as a FourCC.
// Null means the id is not a media switch, and callers then turn to the base class.
NodeClass* MediaClass(Node* node, int id) {
    NodeClass* cls = ClassFind(NodeGetContext(node), FourCC(id));
    return IsMediaClass(cls) ? cls : nullptr;
}

// Every media class, highest priority first.
std::vector<FourCC> MediaClassList(Node* node) {
    // The ids are copied into a vector so the framework array can be freed here and callers have
    // nothing to release.
    Array ids{};
    ClassListDerived(node, &ids, CLASS_FMTM);
    std::vector<FourCC> list(ArrayBegin<FourCC>(&ids), ArrayEnd<FourCC>(&ids));
    ArrayFree(&ids);
    return list;
}

bool IsBlank(WChar c) { return c == u' ' || c == u'\t'; }

// "ext:K;ext:K": each extension with its kind letter.
std::vector<AssocType> SplitExtensions(const WChar* list) {
    // For example "mp3:A;m3u:P" gives mp3 with kind A and m3u with kind P. An entry with nothing
    // before its colon is dropped, so empty parts such as ";;" do no harm.
    std::vector<AssocType> types;
    for (const WChar* p = list; *p;) {
        const WChar* end = p;
        while (*end && *end != u';')
            ++end;
        // The search stops at the end of the entry, so an entry without a colon does not pick up
        // the next one's.
        const WChar* colon = p;
        while (colon < end && *colon != u':')
            ++colon;
        if (colon > p)
            types.push_back({std::u16string(p, colon), colon + 1 < end ? colon[1] : WChar(0)});
        // Steps over the separator, but stays on the terminator so that the loop ends.
        p = *end ? end + 1 : end;
    }
    return types;
}

// "a,b, c": each scheme without the blanks around it.
std::vector<AssocType> SplitSchemes(const WChar* list) {
    std::vector<AssocType> types;
    for (const WChar* p = list; *p;) {
        const WChar* end = p;
        while (*end && *end != u',')
            ++end;
        // Trimming moves both ends inwards and never past each other, so an entry of blanks alone
        // becomes empty and is skipped.
        const WChar* first = p;
        const WChar* last = end;
        while (first < last && IsBlank(*first))
            ++first;
        while (last > first && IsBlank(last[-1]))
            --last;
        if (last > first)
            types.push_back({std::u16string(first, last), 0});
        p = *end ? end + 1 : end;
    }
    return types;
}

// The types a media class is associated by: its extensions, else its schemes (protocol 1).
std::vector<AssocType> ClassTypes(NodeClass* cls, int* protocol) {
    // Extensions win: schemes are read only when the class has no extension at all. The result can
    // still be empty, with protocol at 1, and callers must check for that.
    std::vector<AssocType> types = SplitExtensions(ClassGetString(cls, CLASS_STRING_EXTENSIONS));
    *protocol = 0;
    if (types.empty()) {
        types = SplitSchemes(ClassGetString(cls, CLASS_STRING_SCHEMES));
        *protocol = 1;
    }
    return types;
}

// A scheme the shell would hand to this program for a network stream of its own: http, tcp
// and udp (and their variants such as https) belong to other handlers.
bool IsOwnNetworkScheme(const std::u16string& scheme) {
    // The scheme is completed to the start of a URL because the splitter works on URLs, not on
    // bare scheme names.
    std::u16string url = scheme + u"://";
    int network = 0;
    UrlSplitScheme(url.c_str(), nullptr, 0, &network);
    if (!network)
        return false;
    const WChar* s = scheme.c_str();
    return StrCompareNoCaseN(s, u"http", 4) != 0 && StrCompareNoCaseN(s, u"tcp", 3) != 0 &&
           StrCompareNoCaseN(s, u"udp", 3) != 0;
}

// The program's full path; false when it cannot be read whole.
bool ProgramPath(WChar* out, size_t capacity) {
    // The system call takes a 32-bit size, so a larger capacity is cut to fit.
    host::DWORD size = host::DWORD(std::min<size_t>(capacity, 0xFFFFFFFFu));
    host::DWORD length = host::GetModuleFileNameW(out, size);
    // GetModuleFileNameW returns 0 on failure and the buffer size when it had to cut the path, so
    // only a length below the size means a whole path.
    if (length == 0 || length >= size) {
        out[0] = 0;
        return false;
    }
    return true;
}

// A string value; false when it is missing or not a string (out is then empty).
bool QueryString(HKEY key, const WChar* name, std::u16string* out) {
    out->clear();
    host::DWORD type = 0;
    host::DWORD size = 0;
    // The first call asks only for type and size, so the buffer can be made to measure.
    if (host::RegQueryValueExW(key, name, &type, nullptr, &size) != host::ERROR_SUCCESS ||
        type != host::REG_SZ)
        return false;
    // One character more than the data needs: registry strings may be stored without a terminator.
    std::u16string text(size / sizeof(WChar) + 1, u'\0');
    host::DWORD room = host::DWORD(text.size() * sizeof(WChar));
    // The type is checked again because the value may have changed between the two calls. If it
    // grew beyond the buffer, the call fails and the value counts as missing.
    if (host::RegQueryValueExW(key, name, &type, text.data(), &room) != host::ERROR_SUCCESS ||
        type != host::REG_SZ)
        return false;
    // Cuts off the stored terminator and the spare character, so the string's length is that of
    // its text.
    text.resize(StrLen(text.c_str()));
    *out = std::move(text);
    return true;
}

bool SetString(HKEY key, const WChar* name, const WChar* text) {
    return host::RegSetValueExW(key, name, host::REG_SZ, text,
                                host::DWORD(StrByteSize(text))) == host::ERROR_SUCCESS;
}

// The default string value of a key below HKEY_CLASSES_ROOT.
bool ReadDefault(const WChar* keyPath, std::u16string* out) {
    out->clear();
    HKEY key = nullptr;
    if (host::RegOpenKeyExW(host::HKEY_CLASSES_ROOT, keyPath, 0, host::KEY_READ, &key) !=
        host::ERROR_SUCCESS)
        return false;
    // The null name selects the key's default value.
    bool found = QueryString(key, nullptr, out);
    host::RegCloseKey(key);
    return found;
}

// The extension mp3 gives the class key MP3FILE; the scheme mms gives MMS. Reading and writing
// both go through here, so that TypesAssociated looks for the very keys AssocWriteExtension made.
void TypeKeyName(const AssocType& type, int protocol, WChar* out, size_t capacity) {
    if (protocol) {
        StrCopyUpper(out, capacity, type.Name.c_str());
    } else {
        StrPrintfChecked(out, capacity, u"%sFile", type.Name.c_str());
        StrUpper(out);
    }
}

void SubKey(WChar* out, size_t capacity, const WChar* base, const WChar* sub) {
    StrPrintfChecked(out, capacity, u"%s\\%s", base, sub);
}

// 1 when every type is associated with this program: for a file type its extension key
// names its class and the class opens with our command; for a scheme the scheme opens so.
int TypesAssociated(const std::vector<AssocType>& types, int protocol, const WChar* command) {
    // For mp3 the default of .mp3 must be MP3FILE and the default of MP3FILE\Shell\Open\Command
    // must be our command. The first mismatch ends the check. An empty list would count as
    // associated, so AssocGet rejects it beforehand.
    for (const AssocType& type : types) {
        WChar base[KEY_CHARS];
        WChar key[KEY_CHARS];
        TypeKeyName(type, protocol, base, KEY_CHARS);
        if (!protocol) {
            StrPrintfChecked(key, KEY_CHARS, u".%s", type.Name.c_str());
            if (!AssocKeyValueEquals(key, base))
                return 0;
        }
        SubKey(key, KEY_CHARS, base, u"Shell\\Open\\Command");
        if (!AssocKeyValueEquals(key, command))
            return 0;
    }
    return 1;
}

int ReadInt(const void* value) {
    // Copied byte by byte, as the caller's pointer need not be aligned for an int.
    int v = 0;
    memcpy(&v, value, sizeof(v));
    return v;
}

// Display names ignoring case; ties keep the priority order.
bool AssocNameLess(FourCC a, FourCC b) {
    return StrCompareNoCase(ClassIdGetString(a, CLASS_STRING_NAME),
                            ClassIdGetString(b, CLASS_STRING_NAME)) < 0;
}

NodeVtable* Super(Node* node) { return NodeGetSuper(node, CLASS_ASSO); }

}  // namespace

// The entry is judged against the list from its start, so classes must be in priority order, not
// in the name order of AssocEnum. Schemes are looked at only when the extensions bring nothing
// new.
int AssocClassHasNewTypes(const FourCC* classes, size_t index) {
    if (ClassHasNewExtensions(classes, classes + index))
        return 1;
    for (const AssocType& scheme :
         SplitSchemes(ClassIdGetString(classes[index], CLASS_STRING_SCHEMES)))
        if (IsOwnNetworkScheme(scheme.Name))
            return 1;
    return 0;
}

int AssocFormatOpenCommand(const WChar* program, WChar* out, size_t capacity) {
    if (capacity)
        out[0] = 0;
    if (!program || !program[0])
        return 0;
    // A quote inside the path would break the quoting of the command, so such a path is refused. A
    // blank makes quotes around the path necessary, or the shell would split it.
    bool quote = false;
    for (const WChar* p = program; *p; ++p) {
        if (*p == u'"')
            return 0;
        quote = quote || IsBlank(*p);
    }
    const WChar* format = quote ? u"\"%s\" \"%%1\"" : u"%s \"%%1\"";
    // The 6 are the blank, the four characters "%1" with their quotes, and the terminator. A path
    // of 19 characters without blanks needs 25; with a blank in it, 27.
    size_t needed = StrLen(program) + (quote ? 2 : 0) + 6;
    if (needed > capacity)
        return 0;
    StrPrintfChecked(out, capacity, format, program);
    return 1;
}

// Yields 0 and an empty string when the path cannot be read whole. AssocGet then reports the class
// as not associated, and AssocWriteExtension leaves the registry alone.
int AssocOpenCommand(WChar* out, size_t capacity) {
    std::vector<WChar> program(FOLDER_PATH_CHARS);
    if (!ProgramPath(program.data(), program.size())) {
        if (capacity)
            out[0] = 0;
        return 0;
    }
    return AssocFormatOpenCommand(program.data(), out, capacity);
}

// A missing key or value never matches, whatever the text.
int AssocKeyValueEquals(const WChar* keyPath, const WChar* text) {
    std::u16string value;
    return ReadDefault(keyPath, &value) && StrCompareNoCase(value.c_str(), text) == 0;
}

// Returns 1 only for a value that is present and not empty. The capacity is in bytes, and out may
// be null when just the answer matters.
int AssocReadKeyValue(const WChar* keyPath, WChar* out, size_t capacityBytes) {
    std::u16string value;
    if (!ReadDefault(keyPath, &value) || value.empty())
        return 0;
    if (out && capacityBytes >= sizeof(WChar))
        StrCopy(out, capacityBytes / sizeof(WChar), value.c_str());
    return 1;
}

// Takes over one value, or gives it back. Associating saves the present value in a backup value of
// the same key and then writes data. Releasing restores the backup, but only while the value still
// equals data, so a handler another program has set since then is left alone.
void AssocWriteKeyValue(const WChar* keyPath, const WChar* data, int associate,
                        const WChar* valueName) {
    // The product name marks the backup as ours. Without it there would be no way to undo the
    // change, so nothing is written.
    WChar product[CLASS_NAME_CHARS];
    if (!PlatformProductName(product, CLASS_NAME_CHARS))
        return;
    WChar backup[CLASS_NAME_CHARS + 32];
    if (valueName && valueName[0])
        StrPrintfChecked(backup, std::size(backup), u"%s.%s.bak", product, valueName);
    else
        StrPrintfChecked(backup, std::size(backup), u"%s.bak", product);

    HKEY key = nullptr;
    if (host::RegOpenKeyExW(host::HKEY_CLASSES_ROOT, keyPath, 0, host::KEY_ALL_ACCESS, &key) !=
        host::ERROR_SUCCESS) {
        // Only associating may create the key; releasing one that does not exist has nothing to
        // undo.
        if (!associate || host::RegCreateKeyExW(host::HKEY_CLASSES_ROOT, keyPath, 0,
                                                host::KEY_ALL_ACCESS, &key, nullptr) !=
                              host::ERROR_SUCCESS)
            return;
        if (SetString(key, valueName, data))
            SetString(key, backup, u"");
        host::RegCloseKey(key);
        return;
    }
    std::u16string current;
    // A missing value leaves current empty, which is then backed up like any other text.
    QueryString(key, valueName, &current);
    // Associating twice is harmless: the second time the value already equals data, so the backup
    // is not overwritten with our own command.
    if (StrCompareNoCase(current.c_str(), data) != 0) {
        // The backup goes first: another program's handler is never lost to a failed write.
        if (associate && SetString(key, backup, current.c_str()))
            SetString(key, valueName, data);
    } else if (!associate) {
        std::u16string saved;
        // The backup is deleted only after the old value is back, so a failed write keeps it for
        // another try.
        if (QueryString(key, backup, &saved) && SetString(key, valueName, saved.c_str()))
            host::RegDeleteValueW(key, backup);
    }
    host::RegCloseKey(key);
}

// Creates the key if needed and overwrites any earlier flags. No backup is kept, and releasing a
// type does not change them.
void AssocWriteEditFlags(const WChar* keyPath, uint32_t flags) {
    HKEY key = nullptr;
    if (host::RegCreateKeyExW(host::HKEY_CLASSES_ROOT, keyPath, 0, host::KEY_ALL_ACCESS, &key,
                              nullptr) != host::ERROR_SUCCESS)
        return;
    host::DWORD value = flags;
    host::RegSetValueExW(key, u"EditFlags", host::REG_DWORD, &value, sizeof(value));
    host::RegCloseKey(key);
}

// Marks the scheme's key as a URL protocol for the shell. It acts only when associating; the marks
// stay in place on release, while AssocWriteExtension gives back the command and the icon.
void AssocWriteUrlProtocol(const WChar* scheme, int associate) {
    if (!associate)
        return;
    HKEY key = nullptr;
    if (host::RegCreateKeyExW(host::HKEY_CLASSES_ROOT, scheme, 0, host::KEY_ALL_ACCESS, &key,
                              nullptr) == host::ERROR_SUCCESS) {
        std::u16string current;
        QueryString(key, nullptr, &current);
        // Text that already starts with URL: is kept, so a description from another program
        // survives.
        if (StrCompareNoCaseAsciiN(current.c_str(), u"URL:", 4) != 0) {
            WChar text[KEY_CHARS];
            StrPrintfChecked(text, KEY_CHARS, u"URL:%s protocol", scheme);
            SetString(key, nullptr, text);
        }
        // Asks only whether the value exists, as its presence is what marks a URL protocol;
        // existing data is not touched.
        if (host::RegQueryValueExW(key, u"URL Protocol", nullptr, nullptr, nullptr) !=
            host::ERROR_SUCCESS)
            SetString(key, u"URL Protocol", u"");
        host::RegCloseKey(key);
    }
    // Creating the key is enough here; no value is written below it.
    WChar path[KEY_CHARS];
    StrPrintfChecked(path, KEY_CHARS, u"SOFTWARE\\Microsoft\\Shell\\URLProtocols\\%s", scheme);
    if (host::RegCreateKeyExW(host::HKEY_LOCAL_MACHINE, path, 0, host::KEY_ALL_ACCESS, &key,
                              nullptr) == host::ERROR_SUCCESS)
        host::RegCloseKey(key);
}

void AssocWriteExtension(const WChar* name, int associate, int protocol, WChar kind) {
    // Without a command that names this program unambiguously nothing is written or taken
    // back: a half association would leave the type without a working handler.
    std::vector<WChar> command(COMMAND_CHARS);
    // These buffers are on the heap because a path of full system length would be large for the
    // stack.
    std::vector<WChar> program(FOLDER_PATH_CHARS);
    if (!AssocOpenCommand(command.data(), command.size()) ||
        !ProgramPath(program.data(), program.size()))
        return;
    std::vector<WChar> icon(FOLDER_PATH_CHARS + 8);
    // After the comma, a negative number names an icon by its resource id rather than by its
    // position in the program.
    StrPrintfChecked(icon.data(), icon.size(), u"%s,-1000", program.data());

    AssocType type{name, kind};
    WChar base[KEY_CHARS];
    WChar key[KEY_CHARS];
    TypeKeyName(type, protocol, base, KEY_CHARS);
    if (!protocol) {
        StrPrintfChecked(key, KEY_CHARS, u".%s", name);
        // For mp3 this points .mp3 at MP3FILE; the icon and the command are then written below
        // MP3FILE. On release each value is given back separately, by its own backup.
        AssocWriteKeyValue(key, base, associate, nullptr);
        if (associate)
            AssocWriteEditFlags(base, CharUpper(kind) == u'P' ? EDITFLAGS_PLAYLIST : EDITFLAGS_MEDIA);
    } else {
        // The protocol marks go on the same upper-case key that receives the icon and the command
        // below.
        AssocWriteUrlProtocol(base, associate);
    }
    SubKey(key, KEY_CHARS, base, u"DefaultIcon");
    AssocWriteKeyValue(key, icon.data(), associate, nullptr);
    SubKey(key, KEY_CHARS, base, u"Shell\\Open\\Command");
    AssocWriteKeyValue(key, command.data(), associate, nullptr);
}

// Follows the chain the shell would: extension to class, class to open command. A break at either
// step counts as unclaimed. For a scheme the name itself is the class key.
int AssocIsUnclaimed(const WChar* name, int protocol) {
    WChar base[KEY_CHARS];
    WChar key[KEY_CHARS];
    if (protocol) {
        StrCopyUpper(base, KEY_CHARS, name);
    } else {
        StrPrintfChecked(key, KEY_CHARS, u".%s", name);
        // An extension without a class has no handler, and base would have nothing to look up.
        if (!AssocReadKeyValue(key, base, sizeof(base)))
            return 1;
    }
    SubKey(key, KEY_CHARS, base, u"Shell\\Open\\Command");
    return AssocReadKeyValue(key, nullptr, 0) ? 0 : 1;
}

// A class is claimed only if all its extensions are free: with one of two already opened by
// another program, neither is touched. Classes that have only schemes are passed over.
void AssocClaimUnclaimed(Node* node) {
    const int on = 1;
    for (FourCC id : MediaClassList(node)) {
        std::vector<AssocType> types = SplitExtensions(ClassIdGetString(id, CLASS_STRING_EXTENSIONS));
        if (types.empty())
            continue;
        bool unclaimed = true;
        for (const AssocType& type : types)
            unclaimed = unclaimed && AssocIsUnclaimed(type.Name.c_str(), 0);
        // Goes through AssocSet, so subscribers are notified as for a change by the user.
        if (unclaimed)
            AssocSet(node, int(id), &on, sizeof(on));
    }
}

// The base class's ids come first, then one id per media class in order of display name. Each is a
// switch that AssocMeta, AssocGet and AssocSet recognise by its class.
void AssocEnum(Node* node, Array* ids) {
    Super(node)->Enum(node, ids);
    std::vector<FourCC> list = MediaClassList(node);
    std::stable_sort(list.begin(), list.end(), AssocNameLess);
    for (FourCC id : list)
        ArrayAppend(ids, &id, sizeof(id), 256);
}

uintptr_t AssocMeta(Node* node, int id, int kind) {
    NodeClass* cls = MediaClass(node, id);
    if (cls && kind == META_STRING)
        return reinterpret_cast<uintptr_t>(ClassGetString(cls, CLASS_STRING_NAME));
    if (cls && kind == META_PARAM) {
        std::vector<FourCC> list = MediaClassList(node);
        auto at = std::find(list.begin(), list.end(), FourCC(id));
        // The position is taken in the priority-ordered list because AssocClassHasNewTypes judges
        // a class by its place in it. A class that brings nothing new stays readable and settable
        // but is hidden.
        bool shown = at != list.end() && AssocClassHasNewTypes(list.data(), size_t(at - list.begin()));
        return shown ? ASSOC_TYPE_SHOWN : ASSOC_TYPE_HIDDEN;
    }
    return Super(node)->GetMeta(node, id, kind);
}

// The switch has no stored value. Each read compares the registry with our command, so a change
// made by another program shows at once.
int AssocGet(Node* node, int id, void* out, size_t size) {
    NodeClass* cls = MediaClass(node, id);
    if (!cls)
        return Super(node)->Get(node, id, out, size);
    if (!out || size != sizeof(int))
        return ERR_INVALIDDATA;
    int protocol = 0;
    std::vector<AssocType> types = ClassTypes(cls, &protocol);
    if (types.empty())
        return ERR_INVALIDPARAM;
    std::vector<WChar> command(COMMAND_CHARS);
    int value = AssocOpenCommand(command.data(), command.size()) &&
                TypesAssociated(types, protocol, command.data());
    memcpy(out, &value, sizeof(value));
    return 0;
}

// The fixed command ids are handled first; any other id is tried as a media class and then left to
// the base class. For a class, a nonzero int associates all its types and 0 releases them.
int AssocSet(Node* node, int id, const void* value, size_t size) {
    switch (id) {
    case NODE_SETTINGS_CHANGED:
        return ERR_NOTSUPPORTED;
    case ASSOC_ASSOCIATE_ALL:
    case ASSOC_RELEASE_ALL: {
        const int on = id == ASSOC_ASSOCIATE_ALL;
        std::vector<FourCC> list = MediaClassList(node);
        // Limited to the classes the page shows, so one key sets what the user can see. The call
        // comes back with a class id and so takes the path below the switch.
        for (size_t i = 0; i < list.size(); ++i)
            if (AssocClassHasNewTypes(list.data(), i))
                AssocSet(node, int(list[i]), &on, sizeof(on));
        return 0;
    }
    case ASSOC_CLAIM_UNCLAIMED:
        AssocClaimUnclaimed(node);
        return 0;
    case ASSOC_UNINSTALL:
        return 0;
    default:
        break;
    }
    NodeClass* cls = MediaClass(node, id);
    if (!cls)
        return Super(node)->Set(node, id, value, size);
    if (!value || size != sizeof(int))
        return ERR_INVALIDDATA;
    const int associate = ReadInt(value) != 0;
    int protocol = 0;
    std::vector<AssocType> types = ClassTypes(cls, &protocol);
    // A class with neither extensions nor schemes has nothing to write, and gets the same error as
    // in AssocGet.
    if (types.empty())
        return ERR_INVALIDPARAM;
    for (const AssocType& type : types)
        AssocWriteExtension(type.Name.c_str(), associate, protocol, type.Kind);
    // Sent once, after all types are written, so a subscriber that reads the switch back sees the
    // finished state.
    NodeNotify(node, id);
    return 0;
}

// The table has no size, store or save entries, as the registry holds the whole state. The media
// switches have no rows either: they come from AssocEnum and AssocMeta, so a newly registered
// media class appears without a change here.
const NodeMeta ASSOClassTable[] = {
    NM_CLASS(CLASS_ASSO),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SETTINGSPAGE),
    NM_PRIORITY(10060),
    NM_SLOT(NodeVtable, Enum, AssocEnum),
    NM_SLOT(NodeVtable, Get, AssocGet),
    NM_SLOT(NodeVtable, Set, AssocSet),
    NM_SLOT(NodeVtable, GetMeta, AssocMeta),
    NM_PARAM(ASSOC_PAGE, TYPE_NONE | PFLAG_SETTINGS),
    NM_PARAM(ASSOC_ASSOCIATE_ALL, TYPE_NONE | PFLAG_SETTINGS),
    NM_PARAM(ASSOC_RELEASE_ALL, TYPE_NONE | PFLAG_SETTINGS),
    NM_END(CLASS_NODE),
};
