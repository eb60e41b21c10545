// Start-up and shut-down of the platform layer.
#include "platform/platform_init.h"

#include "framework/context.h"
#include "host/device/registry.h"
#include "host/device/shell_execute.h"
#include "host/os/com.h"
#include "host/os/sync.h"
#include "host/os/system_info.h"
#include "platform/crash_report.h"
#include "platform/display_power.h"
#include "platform/file_stream.h"
#include "platform/folder_module.h"
#include "platform/folders.h"
#include "platform/stream.h"
#include "runtime/context_global.h"
#include "runtime/errors.h"

// Reads what the device says about itself into a PlatformBlock, binds optional system functions
// into the shared table g_Platform, and undoes the binding at shut-down. The order in PlatformInit
// matters: the flags word gets its starting value before the type and OEM readers change bits in
// it, and the top bar test and crypto set-up need the libraries bound first. PlatformDone calls
// through the table before it unloads the libraries behind it. The help hook and the language
// lookup do not use the table; they work from node parameters, folders and the user's locale.
PlatformFunctions g_Platform{};

namespace {

// Starting value only: a smartphone loses the mouse bit and gains the numpad bit, while ReadOem
// and DetectTopBar just add bits.
constexpr uint32_t kInitialFlags = PLATFORM_MOUSE | PLATFORM_DPAD | PLATFORM_BLANKING;
constexpr size_t kTypeChars = 20;
constexpr size_t kOemChars = 64;
constexpr size_t kLocaleChars = 16;

// Packs the version as major * 100 + minor, so that versions compare as plain numbers: 4.20 gives
// 420 and the text "4.20", 5.1 gives 501 and "5.01". When the query fails, both fields keep what
// they held.
void ReadVersion(PlatformBlock* platform) {
    host::OSVERSIONINFOW version{};
    // The system call checks this size to know which structure it was given, so it must be set
    // before the call.
    version.dwOSVersionInfoSize = sizeof(version);
    if (!host::GetVersionExW(&version))
        return;
    platform->OsVersion = version.dwMajorVersion * 100 + version.dwMinorVersion;
    StrPrintfChecked(platform->VerName, std::size(platform->VerName), u"%d.%02d",
                     version.dwMajorVersion, version.dwMinorVersion);
}

// Only the presence of the key counts; no value is read from it. PlatformInit turns the answer
// into Wmv 10 or 9.
int HasNewerCodecs() {
    host::HKEY key = nullptr;
    if (host::RegOpenKeyExW(host::HKEY_LOCAL_MACHINE,
                            u"SOFTWARE\\Microsoft\\MediaPlayer\\ASFCodecs", 0, host::KEY_READ,
                            &key) != host::ERROR_SUCCESS)
        return 0;
    host::RegCloseKey(key);
    return 1;
}

// Swaps the mouse bit for the numpad bit and keeps the others, so the flags word must already hold
// its starting value.
void BeSmartphone(PlatformBlock* platform) {
    platform->Type = PLATFORM_TYPE_SMARTPHONE;
    platform->Flags = (platform->Flags & ~PLATFORM_MOUSE) | PLATFORM_NUMPAD;
}

void ReadType(PlatformBlock* platform) {
    WChar text[kTypeChars] = {};
    if (host::SystemParametersInfoW(host::SPI_GETPLATFORMTYPE, sizeof(text), text, 0)) {
        StrCopy(platform->TypeName, std::size(platform->TypeName), text);
        // An unknown type text counts as plain CE, but TypeName still keeps the text the device
        // gave.
        if (StrCompareNoCase(text, u"PocketPC") == 0)
            platform->Type = PLATFORM_TYPE_POCKETPC;
        else if (StrCompareNoCase(text, u"Smartphone") == 0)
            BeSmartphone(platform);
        else
            platform->Type = PLATFORM_TYPE_CE;
    } else if (host::GetLastError() == host::ERROR_ACCESS_DENIED) {
        // Smartphones refuse the query.
        StrCopy(platform->TypeName, std::size(platform->TypeName), u"Smartphone");
        BeSmartphone(platform);
    } else {
        StrCopy(platform->TypeName, std::size(platform->TypeName), u"Windows CE");
        platform->Type = PLATFORM_TYPE_CE;
    }
}

// A failed query is treated as an empty OEM text and still goes through the model lookup. The
// device bits are or-ed in, so the input bits chosen by ReadType survive.
void ReadOem(PlatformBlock* platform) {
    WChar text[kOemChars] = {};
    if (!host::SystemParametersInfoW(host::SPI_GETOEMINFO, sizeof(text), text, 0))
        text[0] = 0;
    StrCopy(platform->OemInfo, std::size(platform->OemInfo), text);
    uint32_t bits = 0;
    platform->Model = PlatformModelFromOem(text, &bits);
    platform->Flags |= bits;
}

template <class Fn>
void Bind(host::HMODULE* library, Fn* function, const WChar* name) {
    // The 1 keeps the library loaded when an export is missing, so only that one pointer becomes
    // null. With 0, the first missing export would clear the slot and every later Bind on it would
    // give null.
    DllGetProc(library, function, name, 1);
}

void BindFunctions(PlatformFunctions& f) {
    f.AygShell = host::LoadLibraryW(u"aygshell.dll");
    Bind(&f.AygShell, &f.ShellIdleTimerReset, host::MAKEINTRESOURCEW(2006));

    f.CoreDll = host::LoadLibraryW(u"coredll.dll");
    Bind(&f.CoreDll, &f.ChangeDisplaySettingsEx, u"ChangeDisplaySettingsEx");
    Bind(&f.CoreDll, &f.RedrawWindow, u"RedrawWindow");
    Bind(&f.CoreDll, &f.SHGetSpecialFolderPath, u"SHGetSpecialFolderPath");
    Bind(&f.CoreDll, &f.SetPowerRequirement, u"SetPowerRequirement");
    Bind(&f.CoreDll, &f.ReleasePowerRequirement, u"ReleasePowerRequirement");
    Bind(&f.CoreDll, &f.SetDevicePower, u"SetDevicePower");
    Bind(&f.CoreDll, &f.GetDevicePower, u"GetDevicePower");
    Bind(&f.CoreDll, &f.ReadMsgQueue, u"ReadMsgQueue");
    Bind(&f.CoreDll, &f.CreateMsgQueue, u"CreateMsgQueue");
    Bind(&f.CoreDll, &f.CloseMsgQueue, u"CloseMsgQueue");
    Bind(&f.CoreDll, &f.RequestPowerNotifications, u"RequestPowerNotifications");
    Bind(&f.CoreDll, &f.StopPowerNotifications, u"StopPowerNotifications");
    Bind(&f.CoreDll, &f.CryptAcquireContextW, u"CryptAcquireContextW");
    Bind(&f.CoreDll, &f.CryptReleaseContext, u"CryptReleaseContext");
    Bind(&f.CoreDll, &f.CryptGenRandom, u"CryptGenRandom");
    Bind(&f.CoreDll, &f.CeGenRandom, u"CeGenRandom");
    Bind(&f.CoreDll, &f.lineInitializeEx, u"lineInitializeEx");
    Bind(&f.CoreDll, &f.lineNegotiateAPIVersion, u"lineNegotiateAPIVersion");
    Bind(&f.CoreDll, &f.lineGetDevCaps, u"lineGetDevCaps");
    Bind(&f.CoreDll, &f.lineOpen, u"lineOpen");
    Bind(&f.CoreDll, &f.lineClose, u"lineClose");
    Bind(&f.CoreDll, &f.lineShutdown, u"lineShutdown");
    Bind(&f.CoreDll, &f.lineGetCallInfo, u"lineGetCallInfo");

    f.CeShell = host::LoadLibraryW(u"ceshell.dll");
    // This is the one function taken from the library, so keep is 0: without the export the
    // library is of no use and is unloaded at once.
    DllGetProc(&f.CeShell, &f.GetDocumentsFolder, host::MAKEINTRESOURCEW(75), 0);
}

// The shell has no top bar without its library on systems before 3.00, and where the work
// area starts at the top of the screen.
void DetectTopBar(PlatformBlock* platform, const PlatformFunctions& f) {
    if (!f.AygShell) {
        // Without the shell library the version alone decides: 211 sets the flag, 300 does not,
        // and the work area is not asked for.
        if (platform->OsVersion < 300)
            platform->Flags |= PLATFORM_NOTOPBAR;
        return;
    }
    host::RECT area{};
    // Smartphones are left out whatever their work area, so Type must have been read before. A
    // failed query leaves the flag clear.
    if (platform->Type != PLATFORM_TYPE_SMARTPHONE &&
        host::SystemParametersInfoW(host::SPI_GETWORKAREA, 0, &area, 0) && area.top == 0)
        platform->Flags |= PLATFORM_NOTOPBAR;
}

void AcquireCrypto(PlatformFunctions& f) {
    if (!f.CryptAcquireContextW)
        return;
    // CRYPT_VERIFYCONTEXT asks for a context without stored keys, which is enough for random
    // numbers, and CRYPT_SILENT keeps the provider from showing any window.
    if (!f.CryptAcquireContextW(&f.CryptProvider, nullptr, nullptr, host::PROV_RSA_FULL,
                                host::CRYPT_VERIFYCONTEXT | host::CRYPT_SILENT)) {
        // Clears the handle together with the two functions that take it, so a bound
        // CryptGenRandom does not remain beside a handle of 0.
        f.CryptProvider = 0;
        f.CryptReleaseContext = nullptr;
        f.CryptGenRandom = nullptr;
    }
}


// The help file: opened from the program's folder, or copied out of the program's resources
// into the user's data folder first.
constexpr size_t kHelpNameChars = 260;
constexpr size_t kCopyBytes = 1024;
constexpr int kShowNormal = 5;

// Copies the resource of that name to path; true when all of it was written.
bool CopyResource(const WChar* name, const WChar* path) {
    WChar url[kHelpNameChars + 8];
    StrPrintfChecked(url, std::size(url), u"res://%s", name);
    Node* source = StreamOpenUrl(url, STREAM_READ | STREAM_SILENT);
    if (!source)
        return false;
    Node* target = StreamOpenUrl(path, STREAM_WRITE | STREAM_CREATE | STREAM_SILENT);
    if (!target) {
        StreamRelease(source);
        return false;
    }
    bool complete = false;
    for (;;) {
        unsigned char piece[kCopyBytes];
        size_t read = 0;
        const int result = StreamRead(source, piece, sizeof(piece), &read);
        size_t written = 0;
        // The bytes are written before the read result is judged, because a last piece may arrive
        // together with the end-of-file code. A 2500-byte resource goes out as 1024, 1024 and 452
        // bytes if each read fills its piece. A short write counts as failure.
        if (read > 0 && (StreamWrite(target, piece, read, &written) != 0 || written != read))
            break;
        // The end shows either as ERR_ENDOFFILE or as a successful read of no bytes; only these
        // two make the copy complete.
        if (result == ERR_ENDOFFILE || (result == 0 && read == 0)) {
            complete = true;
            break;
        }
        if (result != 0)
            break;
    }
    StreamRelease(target);
    StreamRelease(source);
    return complete;
}

}  // namespace

// capacity counts characters and must be at least 1, since out is cleared first; NodeGet takes
// bytes, hence the multiplication. A failed read clears out again, so no partial text is left.
bool PlatformProductName(WChar* out, size_t capacity) {
    out[0] = 0;
    Context* ctx = ContextGetGlobal();
    if (!ctx || NodeGet(ContextNode(ctx), PLAT_PROJNAME, out, capacity * sizeof(WChar)) != 0)
        out[0] = 0;
    return out[0] != 0;
}

void PlatformInit(PlatformBlock* platform) {
    PlatformFunctions& f = g_Platform;
    ReadVersion(platform);
    // A plain assignment that wipes the word, so it has to stay ahead of ReadType and ReadOem.
    platform->Flags = kInitialFlags;
    platform->Wmv = HasNewerCodecs() ? 10 : 9;
    ReadType(platform);
    ReadOem(platform);
    platform->Lang = PlatformDetectLanguage();
    platform->ShowHelp = PlatformShowHelp;
    host::CoInitializeEx(nullptr, host::COINIT_MULTITHREADED);
    BindFunctions(f);
    CrashReportPrepareFile();
    // Auto-reset and unsignalled at first. The name lets other processes open the same event.
    f.DisplayOffEvent = host::CreateEvent(host::FALSE, host::FALSE, u"TIMEOUTDISPLAYOFF");
    DetectTopBar(platform, f);
    AcquireCrypto(f);
    // The keep-awake state starts undecided, so this puts back any display and power
    // time-outs that an earlier run left overridden.
    PowerKeepAwake(0, 0);
}

void PlatformDone() {
    PlatformFunctions& f = g_Platform;
    DisplayPowerDone();
    // The context must be released while coredll is still held, since the release function was
    // bound from it.
    if (f.CryptProvider && f.CryptReleaseContext)
        f.CryptReleaseContext(f.CryptProvider, 0);
    if (f.DisplayOffEvent)
        host::CloseHandle(f.DisplayOffEvent);
    // Loaded later than the others, on the first storage-card query, but given back here with
    // them.
    DllUnload(&f.NoteProj);
    DllUnload(&f.AygShell);
    DllUnload(&f.CoreDll);
    DllUnload(&f.CeShell);
    host::CoUninitialize();
    // Drops the pointers into the unloaded libraries and resets NoteProjTried.
    f = PlatformFunctions{};
}

FourCC PlatformDetectLanguage() {
    WChar name[kLocaleChars] = {};
    if (host::GetLocaleInfoW(host::LOCALE_USER_DEFAULT, host::LOCALE_SABBREVLANGNAME, name,
                             int(kLocaleChars)) == 0)
        name[0] = 0;
    // Covers both a failed query and a name too short to give two letters.
    if (StrLen(name) < 2)
        StrCopy(name, kLocaleChars, u"EN");
    StrUpper(name);
    struct Rename {
        const WChar* From;
        const WChar* To;
    };
    static constexpr Rename kRenames[] = {
        {u"JPN", u"JA"}, {u"GER", u"DE"},  {u"SPA", u"ES"},  {u"CHS", u"CHS"}, {u"ZHI", u"CHS"},
        {u"ZHM", u"CHS"}, {u"CHT", u"CHT"}, {u"ZHH", u"CHT"}, {u"PTB", u"PTB"},
    };
    // Unless a row below matches, the first two letters are the code: "ENU" gives "EN". The table
    // holds names whose first two letters would mislead, such as "JPN" for "JA", and those that
    // need three letters.
    WChar code[4] = {name[0], name[1], 0, 0};
    for (const Rename& rename : kRenames) {
        if (StrCompare(name, rename.From) == 0) {
            StrCopy(code, std::size(code), rename.To);
            break;
        }
    }
    char letters[4] = {'_', '_', '_', '_'};
    // Stops at the terminator and leaves the underscores after it: "EN" becomes "EN__" and "CHS"
    // becomes "CHS_".
    for (size_t i = 0; i < 4 && code[i]; ++i)
        letters[i] = char(code[i]);
    return MakeFourCC(letters[0], letters[1], letters[2], letters[3]);
}

int PlatformShowHelp(Node* node) {
    WChar name[kHelpNameChars] = {};
    if (!node || NodeGet(node, PLAT_HELPFILE, name, sizeof(name)) != 0 || !name[0])
        return 0;
    WChar path[FOLDER_PATH_CHARS];
    // The name is appended with nothing in between. Using >= keeps one character free for the
    // terminator.
    if (FolderGetModule(node, path, FOLDER_PATH_CHARS) == 0 ||
        StrLen(path) + StrLen(name) >= FOLDER_PATH_CHARS)
        return 0;
    StrConcat(path, FOLDER_PATH_CHARS, name);
    if (!FileExists(path)) {
        // The copy is what gets opened.
        if (FolderMakeUserPath(path, FOLDER_PATH_CHARS, name) != 0 || !CopyResource(name, path))
            return 0;
    }
    host::SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.lpVerb = u"open";
    info.lpFile = path;
    info.nShow = kShowNormal;
    // The outcome is not looked at; the hook returns 0 on every path.
    host::ShellExecuteExW(&info);
    return 0;
}
