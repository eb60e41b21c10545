// The device the host plays: a built-in profile (desktop, ppc420, ppc421, smartphone,
// ipaq-h3600, axim-x50v, axim-x5) or a profile file, chosen by NUVO_DEVICE (a name, or a path
// containing "/"). The system queries, the registry's seed values and the device models read
// their knobs from the current profile.
//
// Profile file: "key=value" lines, blank lines and lines starting with "#" ignored. It starts
// from the desktop profile, or from the built-in named by "base=" (which must come first):
//   os=4.20.1081             version major.minor[.build]
//   type=PocketPC            platform type text; "denied" refuses the query
//   oem=Dell Axim X50v       OEM text
//   locale=DEU               abbreviated language name; "" takes it from $LANG
//   codepage=1252            system code page
//   library=coredll.dll: SetPowerRequirement, #75    a present library and its exports
//                            (names or "#" ordinals); "library=" alone removes them all
//   libraryfile=pvrvadd.dll /path/PVRVADD.DLL
//                            the file a listed library answers as its module file name
//                            (its time is the driver's date); none by default
//   asfcodecs=1              the newer codec key exists
//   screen=240x320           size as the system reports it now (rotation applied)
//   format=565               565, 555, 444, 8 (palette), 888, 8888, g4 or g2 (grey)
//   rotation=90              0, 90, 180 or 270
//   workarea=26              top of the work area
//   dpi=192                  pixels per logical inch, 48 to 480 (default 96)
//   strides=2,-480           the frame buffer's x and y strides in bytes (signed; default
//                            plain top-down rows padded to 4 bytes)
//   framebuffer=0xAC050020   the frame buffer's address: a physical range served with the
//                            screen's pages, and the in-page offset of its lowest byte
//   escapes=raw gapi qtv     display escapes the driver answers: 0x20001, 0x20000, the
//                            QTv ones (default none)
//   epson=0x20000000         an Epson S1D13806 whose register block is at this physical
//                            address (display memory: the frame buffer)
//   xscale=2                 an XScale processor's LCD controller refreshing the frame buffer
//                            through a boot chain of 1-8 DMA descriptors; "external": it is
//                            off and an Intel 2700G graphics chip drives the 480 x 640 panel
//   memory=allocphysmem      allocphysmem, pmem or lockpages
//   available=33554432       available physical memory in bytes; 0 takes the host's
//   seed=HKCU\ControlPanel\Backlight "BatteryTimeout"=dword:0000001e
//                            a registry key, optionally with a value line
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/device/registry_file.h"

namespace host {

enum ScreenFormat : int {
    SCREEN_RGB565,
    SCREEN_RGB555,
    SCREEN_RGB444,
    SCREEN_PALETTE8,
    SCREEN_RGB888,
    SCREEN_RGB8888,
    SCREEN_GREY4,
    SCREEN_GREY2,
};

// How the device hands out physical memory.
enum MemoryStrategy : int { MEMORY_ALLOCPHYSMEM, MEMORY_PMEM, MEMORY_LOCKPAGES };

struct ProfileLibrary {
    std::string Name;                  // "coredll.dll", compared ignoring case
    std::vector<std::string> Exports;  // function names, or "#2006" for an ordinal
    std::string File{};                // its module file's path, "" when it has none
};

struct RegistrySeed {
    std::u16string Key;   // normalised path
    bool HasValue;
    RegistryValue Value;
};

struct DeviceProfile {
    std::string Name;
    DWORD OsMajor;
    DWORD OsMinor;
    DWORD OsBuild;
    std::u16string TypeText;
    bool TypeDenied;          // the platform type query fails with access denied
    std::u16string OemText;
    std::u16string Locale;    // resolved from $LANG when the profile leaves it empty
    uint32_t CodePage;        // 0: from $LANG with the locale
    std::vector<ProfileLibrary> Libraries;
    bool AsfCodecs;
    int ScreenWidth;
    int ScreenHeight;
    ScreenFormat Format;
    int Rotation;             // degrees
    int WorkAreaTop;
    MemoryStrategy Memory;
    uint64_t AvailableMemory; // 0: the host's own
    std::vector<RegistrySeed> Seeds;
    int Dpi = 96;             // pixels per logical inch
    int StrideX = 0;          // bytes between horizontally adjacent pixels; 0: plain rows
    int StrideY = 0;          // bytes between rows
    uint64_t FrameBuffer = 0; // the frame buffer's address, 0 when it has none
    uint32_t Escapes = 0;     // PROFILE_ESCAPE_* bits
    uint64_t EpsonRegisters = 0;  // the Epson chip's register block, 0 without the chip
    int XScaleLcd = 0;        // boot descriptors of the LCD controller; 0 none, -1 external
    // The ATI Imageon chip its driver library finds ("imageon=CHIP EXTERNAL VERSION": chip id
    // in hexadecimal, external memory in bytes, the driver's version text); chip 0: none given.
    uint32_t ImageonChip = 0;
    uint32_t ImageonExternal = 0;
    std::string ImageonVersion{};
};

// Display escapes a profile's driver answers.
enum : uint32_t {
    PROFILE_ESCAPE_RAW = 0x1,   // the raw frame-buffer record
    PROFILE_ESCAPE_GAPI = 0x2,  // the game-API information record
    PROFILE_ESCAPE_QTV = 0x4,   // the QTv overlay escapes
};

// The current profile, chosen on first use. An unknown name or a bad file is reported once
// on stderr and the desktop profile is used.
const DeviceProfile& CurrentDeviceProfile();
// Counts the changes of the current profile, so that caches built from it can notice.
uint32_t DeviceProfileGeneration();
// For tests: makes a copy of profile current (null: choose again from NUVO_DEVICE).
void DeviceProfileSetForTest(const DeviceProfile* profile);

// A built-in profile by name; false when there is none.
bool DeviceProfileBuiltIn(std::string_view name, DeviceProfile* profile);
// Reads a profile file's text. Returns 0, or the number of the first bad line.
int DeviceProfileParse(std::string_view text, DeviceProfile* profile);

const ProfileLibrary* DeviceProfileFindLibrary(const DeviceProfile& profile, std::string_view name);
// exportName is a function name or "#" and an ordinal.
bool DeviceProfileHasExport(const DeviceProfile& profile, std::string_view library,
                            std::string_view exportName);

// The abbreviated language name and code page for a POSIX locale name such as
// "de_DE.UTF-8": "DEU" and 1252. "", "C" and "POSIX" give "ENU".
void LocaleFromPosix(std::string_view posix, std::u16string* abbreviation, uint32_t* codePage);

}  // namespace host
