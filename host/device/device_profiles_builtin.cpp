// The built-in device profiles. Their export lists follow what each system generation offers:
// the power manager, random source and display-settings functions arrived with version 4, the
// telephony functions only on phones. Every profile has the flash-card functions, so that the
// removable volumes mounted on this machine are its storage cards.
#include <initializer_list>

#include "host/device/device_profile.h"

namespace host {

namespace {

// Builds the built-in device profiles on demand. DeviceProfileBuiltIn checks a name against its
// own list, then Make returns a fresh profile by value: Desktop stands alone, while the others
// start from PocketPc and overwrite the fields that differ. Library entries are put together from
// the constant export lists below, so changing one returned profile doesn't reach another. A new
// profile needs its name both in that list and in Make.
const std::vector<std::string> kCoreBase = {
    "RedrawWindow",  "SHGetSpecialFolderPath", "CryptAcquireContextW", "CryptReleaseContext",
    "CryptGenRandom", "AllocPhysMem", "FreePhysMem", "VirtualCopy", "LockPages", "UnlockPages",
    "CacheSync", "VirtualSetAttributes", "GetProp", "SetProp",
};

const std::vector<std::string> kCoreVersion4 = {
    "ChangeDisplaySettingsEx", "SetPowerRequirement", "ReleasePowerRequirement",
    "SetDevicePower", "GetDevicePower", "ReadMsgQueue", "CreateMsgQueue", "CloseMsgQueue",
    "RequestPowerNotifications", "StopPowerNotifications", "CeGenRandom", "CacheRangeFlush",
    "SetWindowRgn",
};

// The handhelds' shell keeps keys for itself until a program asks for them.
const std::vector<std::string> kCoreHandheld = {"UnregisterFunc1", "AllKeys"};
// The Pocket PC's input panel.
const std::vector<std::string> kCoreInputPanel = {"SipShowIM", "SipGetInfo"};

const std::vector<std::string> kTelephony = {
    "lineInitializeEx", "lineNegotiateAPIVersion", "lineGetDevCaps", "lineOpen",
    "lineClose", "lineShutdown", "lineGetCallInfo",
};

// Joins the given export lists in order into one coredll.dll entry, without removing duplicates.
// The lists are passed by address because an initializer_list of vectors would copy each one. File
// stays empty, so the entry has no module file.
ProfileLibrary CoreDll(std::initializer_list<const std::vector<std::string>*> parts)
{
    ProfileLibrary library{"coredll.dll", {}};
    for (const auto* part : parts)
        library.Exports.insert(library.Exports.end(), part->begin(), part->end());
    return library;
}

const ProfileLibrary kAygShell{"aygshell.dll",
                               {"#2006", "SHCreateMenuBar", "SHInitDialog", "SHFullScreen",
                                "SHChangeNotifyRegister", "SHChangeNotifyDeregister",
                                "SHChangeNotifyFree", "SHRecognizeGesture", "#83", "#84", "#97"}};
const ProfileLibrary kCeShell{"ceshell.dll", {"#75"}};
const ProfileLibrary kNoteProj{"note_prj.dll", {"FindFirstFlashCard", "FindNextFlashCard"}};
const ProfileLibrary kPmem{"wce_pmem.dll", {"pmem_malloc", "pmem_free", "pmem_get_phys_addr"}};

RegistrySeed Seed(const char16_t* key, const char16_t* name, DWORD number)
{
    // The braces fill Key, HasValue and Value by position; the value's text stays empty because
    // its data is the number.
    return {key, true, {name, REG_DWORD, number, u""}};
}

// The display and power settings of a handheld, in seconds (0: never).
std::vector<RegistrySeed> HandheldSeeds(int rotation)
{
    // Angle is in degrees, unlike the timeouts, and repeats the profile's Rotation. The two are
    // stored separately, so a profile that turns its screen must rebuild its seeds with the same
    // rotation.
    return {
        Seed(u"HKCU\\ControlPanel\\ScreenSaver", u"Mode", 0),
        Seed(u"HKCU\\ControlPanel\\Backlight", u"BatteryTimeout", 30),
        Seed(u"HKCU\\ControlPanel\\Backlight", u"ACTimeout", 60),
        Seed(u"HKCU\\ControlPanel\\Power", u"Display", 60),
        Seed(u"HKLM\\ControlPanel\\Backlight", u"BatteryTimeout", 30),
        Seed(u"HKLM\\ControlPanel\\Backlight", u"ACTimeout", 60),
        Seed(u"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts", u"ACUserIdle", 60),
        Seed(u"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts", u"BattUserIdle", 15),
        Seed(u"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts", u"ACSystemIdle", 300),
        Seed(u"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts", u"BattSystemIdle", 15),
        Seed(u"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts", u"ACSuspend", 0),
        Seed(u"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts", u"BattSuspend", 180),
        Seed(u"HKLM\\System\\GDI\\ROTATION", u"Angle", DWORD(rotation)),
    };
}

DeviceProfile Desktop()
{
    // Filled by position, so the order has to follow DeviceProfile's fields up to Seeds; the
    // fields after it keep their defaults, such as 96 dpi. The empty locale and code page 0 leave
    // both to $LANG.
    return {"desktop", 5, 2, 0, u"Desktop", false, u"NuvoPlayer Desktop", u"", 0,
            {CoreDll({&kCoreBase, &kCoreVersion4}), kCeShell, kNoteProj}, true, 640, 480,
            SCREEN_RGB565, 0, 0, MEMORY_ALLOCPHYSMEM, 0, {}};
}

DeviceProfile PocketPc(const char* name, DWORD minor, DWORD build, const char16_t* oem)
{
    // The minor version also decides AsfCodecs: 20 gives false, 21 gives true. Available memory is
    // in bytes, so 32u << 20 is 33554432.
    return {name, 4, minor, build, u"PocketPC", false, oem, u"ENU", 1252,
            {kAygShell, CoreDll({&kCoreBase, &kCoreVersion4, &kCoreHandheld, &kCoreInputPanel}),
             kCeShell, kNoteProj},
            minor >= 21,
            240, 320, SCREEN_RGB565, 0, 26, MEMORY_ALLOCPHYSMEM, 32u << 20, HandheldSeeds(0)};
}

// A name not matched here falls through to the desktop profile without any sign of it, so the
// caller has to check the name first.
DeviceProfile Make(std::string_view name)
{
    if (name == "ppc420")
        return PocketPc("ppc420", 20, 1081, u"Generic Pocket PC 2003");
    if (name == "ppc421") {
        DeviceProfile p = PocketPc("ppc421", 21, 1088, u"Generic Pocket PC 2003 SE");
        // The size is the one seen after rotation: 240x320 turned by 90 degrees is 320x240. The
        // seeds made by PocketPc carry Angle 0 and are therefore replaced too.
        p.ScreenWidth = 320;
        p.ScreenHeight = 240;
        p.Rotation = 90;
        p.Seeds = HandheldSeeds(90);
        return p;
    }
    if (name == "smartphone") {
        DeviceProfile p = PocketPc("smartphone", 21, 1088, u"Generic Smartphone 2003 SE");
        p.TypeText = u"Smartphone";
        p.TypeDenied = true;
        // Replaces the whole list: compared with PocketPc, the phone gains the telephony exports
        // and loses the input panel functions and ceshell.dll.
        p.Libraries = {kAygShell,
                       CoreDll({&kCoreBase, &kCoreVersion4, &kTelephony, &kCoreHandheld}),
                       kNoteProj};
        p.ScreenWidth = 176;
        p.ScreenHeight = 220;
        p.WorkAreaTop = 0;
        p.AvailableMemory = 16u << 20;
        return p;
    }
    if (name == "ipaq-h3600") {
        DeviceProfile p = PocketPc("ipaq-h3600", 0, 126, u"Compaq iPAQ H3600");
        // PocketPc sets major version 4, so it is lowered afterwards; the library list below
        // leaves out kCoreVersion4 to match.
        p.OsMajor = 3;
        p.Libraries = {kAygShell, CoreDll({&kCoreBase, &kCoreHandheld, &kCoreInputPanel}),
                       kNoteProj};
        p.AsfCodecs = false;
        p.Format = SCREEN_RGB444;
        p.Memory = MEMORY_LOCKPAGES;
        p.AvailableMemory = 20u << 20;
        return p;
    }
    if (name == "axim-x50v") {
        DeviceProfile p = PocketPc("axim-x50v", 21, 1088, u"Dell Axim X50v");
        // Supplies the pmem functions that go with MEMORY_PMEM below; the other PocketPc libraries
        // stay.
        p.Libraries.push_back(kPmem);
        p.ScreenWidth = 480;
        p.ScreenHeight = 640;
        p.WorkAreaTop = 52;
        // Twice the default 96, so 480x640 pixels make 240x320 logical ones, and the work area's
        // top doubles from 26 to 52.
        p.Dpi = 192;
        p.Memory = MEMORY_PMEM;
        p.AvailableMemory = 48u << 20;
        return p;
    }
    if (name == "axim-x5")
        return PocketPc("axim-x5", 20, 1081, u"Dell Axim X5");
    return Desktop();
}

}  // namespace

bool DeviceProfileBuiltIn(std::string_view name, DeviceProfile* profile)
{
    static constexpr std::string_view kNames[] = {"desktop",    "ppc420",    "ppc421",  "smartphone",
                                                  "ipaq-h3600", "axim-x50v", "axim-x5"};
    // The match is exact, including case. A name listed here but not handled in Make would yield
    // the desktop profile; on false, *profile is left untouched.
    for (std::string_view known : kNames) {
        if (name == known) {
            *profile = Make(name);
            return true;
        }
    }
    return false;
}

}  // namespace host
