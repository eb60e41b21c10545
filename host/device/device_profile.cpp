// The current device profile: a built-in one or a profile file (NUVO_DEVICE).
#include "host/device/device_profile.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <string>
#include <utility>

#include "host/os/codepage.h"
#include "host/os/regular_file.h"
#include "host/os/text.h"

namespace host {

namespace {

// One row of kLocales. LocaleFromPosix compares Language case-sensitively and takes the first row
// that matches.
struct LocaleEntry {
    const char* Language;      // ISO 639-1
    const char* Country;       // its main country
    const char* Abbreviation;  // the system's name there
    uint32_t CodePage;
};

// Another country keeps the first two letters and adds its own first letter ("de_AT" gives
// "DEA"), as the system's names do.
constexpr LocaleEntry kLocales[] = {
    {"cs", "CZ", "CSY", 1250}, {"da", "DK", "DAN", 1252}, {"de", "DE", "DEU", 1252},
    {"el", "GR", "ELL", 1253}, {"en", "US", "ENU", 1252}, {"es", "ES", "ESN", 1252},
    {"fi", "FI", "FIN", 1252}, {"fr", "FR", "FRA", 1252}, {"he", "IL", "HEB", 1255},
    {"hu", "HU", "HUN", 1250}, {"it", "IT", "ITA", 1252}, {"ja", "JP", "JPN", 932},
    {"ko", "KR", "KOR", 949},  {"nb", "NO", "NOR", 1252}, {"nl", "NL", "NLD", 1252},
    {"no", "NO", "NOR", 1252}, {"pl", "PL", "PLK", 1250}, {"pt", "BR", "PTB", 1252},
    {"ru", "RU", "RUS", 1251}, {"sv", "SE", "SVE", 1252}, {"tr", "TR", "TRK", 1254},
    {"uk", "UA", "UKR", 1251}, {"zh", "CN", "CHS", 936},
};

// Countries whose names do not follow the rule.
constexpr struct {
    // Compared with the whole POSIX name once its charset and modifier are cut, so "zh_TW.UTF-8"
    // matches "zh_TW". This table is searched before kLocales, whose "zh" row would otherwise
    // answer first.
    const char* Locale;
    const char* Abbreviation;
    uint32_t CodePage;
} kCountryExceptions[] = {
    {"pt_PT", "PTG", 1252}, {"zh_TW", "CHT", 950}, {"zh_HK", "ZHH", 950},
    {"zh_SG", "ZHI", 936},  {"zh_MO", "ZHM", 950},
};

// Guards profiles and current, and is held through every MakeCurrent. generation is atomic because
// it is read without this lock.
std::mutex profileMutex;
// A list never moves its elements as it grows, which a vector would do. Nothing here erases an
// entry, so each switch of profile adds one for the life of the process.
std::list<DeviceProfile> profiles;   // every profile made current; references stay valid
// Points into profiles; null until the first profile is chosen.
const DeviceProfile* current;
// Goes up by one with each profile made current, so a caller can compare it with a remembered
// value to notice a switch.
std::atomic<uint32_t> generation{0};

// Returns a view into the same buffer, so the caller's text must outlive it. A '\r' is dropped
// only at the end, which lets files with CRLF line ends parse.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool ParseNumber(std::string_view text, uint64_t* number)
{
    // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the sum below
    // cannot overflow. Leading zeros count towards the limit.
    if (text.empty() || text.size() > 19)
        return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + uint64_t(c - '0');
    }
    *number = value;
    return true;
}

// Accepts 0 to limit, both included. A sign is refused because ParseNumber takes digits only, and
// *number is written only on success.
bool ParseInt(std::string_view text, int limit, int* number)
{
    uint64_t value;
    if (!ParseNumber(text, &value) || value > uint64_t(limit))
        return false;
    *number = int(value);
    return true;
}

// Takes up to three dotted numbers and leaves the missing ones 0: "5.2" gives 5, 2 and 0, and
// empty text gives all zeros. The profile changes only once the whole text has passed.
bool ParseVersion(std::string_view text, DeviceProfile* p)
{
    int parts[3] = {0, 0, 0};
    for (int i = 0; i < 3 && !text.empty(); ++i) {
        const size_t dot = text.find('.');
        if (!ParseInt(text.substr(0, dot), 99999, &parts[i]))
            return false;
        text = dot == text.npos ? std::string_view() : text.substr(dot + 1);
        // Refuses a trailing dot as in "5.", which would otherwise end the loop looking like a
        // complete version.
        if (dot != std::string_view::npos && text.empty())
            return false;
    }
    if (!text.empty() || parts[1] > 99)
        return false;
    p->OsMajor = DWORD(parts[0]);
    p->OsMinor = DWORD(parts[1]);
    p->OsBuild = DWORD(parts[2]);
    return true;
}

// Reads "NAME: EXPORT, EXPORT". An empty value clears the list, including libraries that came from
// the base profile. A name already listed has its exports replaced, not extended.
bool ParseLibrary(std::string_view text, DeviceProfile* p)
{
    if (text.empty()) {
        p->Libraries.clear();
        return true;
    }
    const size_t colon = text.find(':');
    ProfileLibrary library{std::string(Trim(text.substr(0, colon))), {}};
    if (library.Name.empty())
        return false;
    // With no colon the library is listed without exports.
    std::string_view rest = colon == text.npos ? std::string_view() : text.substr(colon + 1);
    while (!Trim(rest).empty()) {
        const size_t comma = rest.find(',');
        const std::string_view name = Trim(rest.substr(0, comma));
        // An empty name before a comma is refused, as in "F,,G". A trailing comma as in "F,"
        // passes, because the loop stops once only blanks are left.
        if (name.empty())
            return false;
        library.Exports.emplace_back(name);
        rest = comma == rest.npos ? std::string_view() : rest.substr(comma + 1);
    }
    for (ProfileLibrary& old : p->Libraries) {
        if (strcasecmp(old.Name.c_str(), library.Name.c_str()) == 0) {
            // Carries the module file over, so a new export list does not undo an earlier
            // "libraryfile" line.
            library.File = old.File;
            old = library;
            return true;
        }
    }
    p->Libraries.push_back(library);
    return true;
}

// "NAME PATH": the module file of a library listed before.
bool ParseLibraryFile(std::string_view text, DeviceProfile* p)
{
    // Splits at the first blank, so the path may contain blanks but the library name may not.
    const size_t blank = text.find(' ');
    if (blank == text.npos)
        return false;
    const std::string name(Trim(text.substr(0, blank)));
    const std::string_view path = Trim(text.substr(blank + 1));
    if (path.empty())
        return false;
    for (ProfileLibrary& library : p->Libraries) {
        if (strcasecmp(library.Name.c_str(), name.c_str()) == 0) {
            library.File = std::string(path);
            return true;
        }
    }
    // An unlisted name is an error, so the "library" line, or a base that has the library, must
    // come first.
    return false;
}

// Reads a registry key, optionally followed by a value. The key ends at the first blank or tab, so
// it cannot contain either. Seeds are appended in file order, without a check for duplicates.
bool ParseSeed(std::string_view text, DeviceProfile* p)
{
    const size_t space = text.find_first_of(" \t");
    RegistrySeed seed{RegistryNormalizePath(Utf8ToUtf16(text.substr(0, space))), false, {}};
    if (seed.Key.empty())
        return false;
    // A key alone is a valid seed; HasValue stays false and Value keeps its default.
    if (space != text.npos) {
        if (!RegistryParseValueLine(text.substr(space), &seed.Value))
            return false;
        seed.HasValue = true;
    }
    p->Seeds.push_back(seed);
    return true;
}

// A signed number of bytes below 64 KiB.
bool ParseStride(std::string_view text, int* stride)
{
    // The sign is taken off first because ParseInt refuses it: "-2" is parsed as 2 and then
    // negated. Zero is refused with or without a sign.
    const bool negative = !text.empty() && text.front() == '-';
    int number;
    if (!ParseInt(negative ? text.substr(1) : text, 65535, &number) || number == 0)
        return false;
    *stride = negative ? -number : number;
    return true;
}

// Reads "X,Y". Both numbers must parse before either is stored, so a bad line leaves the old pair
// whole.
bool ParseStrides(std::string_view text, DeviceProfile* p)
{
    const size_t comma = text.find(',');
    int x, y;
    if (comma == text.npos || !ParseStride(Trim(text.substr(0, comma)), &x) ||
        !ParseStride(Trim(text.substr(comma + 1)), &y))
        return false;
    p->StrideX = x;
    p->StrideY = y;
    return true;
}

bool ParseHex(std::string_view text, uint64_t* number)
{
    // Requires the 0x prefix and 1 to 16 digits, the most that fit in 64 bits. For example, "0x1F"
    // gives 1, then 1 << 4 | 15 = 31.
    if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return false;
    uint64_t value = 0;
    for (char c : text.substr(2)) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return false;
        value = value << 4 | uint64_t(digit);
    }
    *number = value;
    return true;
}

// "CHIP EXTERNAL VERSION": a chip id (hexadecimal, not 0), external memory in bytes and a
// version text of at most 79 characters.
bool ParseImageon(std::string_view value, DeviceProfile* p)
{
    // The fields are separated by exactly one blank. Two in a row would make the second field
    // empty, which ParseNumber refuses, and a blank inside the version is refused as well.
    const size_t first = value.find(' ');
    const size_t second = first == std::string_view::npos ? first : value.find(' ', first + 1);
    if (second == std::string_view::npos)
        return false;
    uint64_t chip = 0, external = 0;
    const std::string_view version = value.substr(second + 1);
    if (!ParseHex(value.substr(0, first), &chip) || chip == 0 || chip > 0xFFFFFFFFu ||
        !ParseNumber(value.substr(first + 1, second - first - 1), &external) ||
        external > 0xFFFFFFFFu || version.empty() || version.size() > 79 ||
        version.find(' ') != std::string_view::npos)
        return false;
    p->ImageonChip = uint32_t(chip);
    p->ImageonExternal = uint32_t(external);
    p->ImageonVersion = std::string(version);
    return true;
}

bool ParseEscapes(std::string_view text, DeviceProfile* p)
{
    // Collected from zero, so the line replaces the earlier set rather than adding to it. An empty
    // value therefore turns all escapes off, and one unknown word rejects the line with the
    // profile unchanged.
    uint32_t escapes = 0;
    while (!Trim(text).empty()) {
        text = Trim(text);
        const size_t space = text.find_first_of(" \t");
        const std::string_view word = text.substr(0, space);
        if (word == "raw")
            escapes |= PROFILE_ESCAPE_RAW;
        else if (word == "gapi")
            escapes |= PROFILE_ESCAPE_GAPI;
        else if (word == "qtv")
            escapes |= PROFILE_ESCAPE_QTV;
        else
            return false;
        text = space == text.npos ? std::string_view() : text.substr(space);
    }
    p->Escapes = escapes;
    return true;
}

// "screen": width and height, as 240x320.
bool ParseScreenSize(std::string_view value, DeviceProfile* p)
{
    // Both sides must be 1 to 8192, with no blanks around the 'x', since the parts are not
    // trimmed.
    const size_t x = value.find('x');
    int width, height;
    if (x == value.npos || !ParseInt(value.substr(0, x), 8192, &width) ||
        !ParseInt(value.substr(x + 1), 8192, &height) || width == 0 || height == 0)
        return false;
    p->ScreenWidth = width;
    p->ScreenHeight = height;
    return true;
}

// "format": the screen's pixel format by its short name.
bool ParseScreenFormat(std::string_view value, DeviceProfile* p)
{
    constexpr std::pair<std::string_view, ScreenFormat> kFormats[] = {
        {"565", SCREEN_RGB565},   {"555", SCREEN_RGB555},   {"444", SCREEN_RGB444},
        {"8", SCREEN_PALETTE8},   {"888", SCREEN_RGB888},   {"8888", SCREEN_RGB8888},
        {"g4", SCREEN_GREY4},     {"g2", SCREEN_GREY2}};
    // The name must match exactly, case included; an unknown one leaves the format as it was.
    for (const auto& [name, format] : kFormats) {
        if (value == name) {
            p->Format = format;
            return true;
        }
    }
    return false;
}

// "memory": the memory strategy by its name.
bool ParseMemoryStrategy(std::string_view value, DeviceProfile* p)
{
    constexpr std::pair<std::string_view, MemoryStrategy> kStrategies[] = {
        {"allocphysmem", MEMORY_ALLOCPHYSMEM}, {"pmem", MEMORY_PMEM}, {"lockpages", MEMORY_LOCKPAGES}};
    for (const auto& [name, strategy] : kStrategies) {
        if (value == name) {
            p->Memory = strategy;
            return true;
        }
    }
    return false;
}

// "xscale": the LCD controller's boot descriptors, 1 to 8, or external.
bool ParseXScale(std::string_view value, DeviceProfile* p)
{
    // The word "external" is stored as -1, which cannot collide with a count of 1 to 8.
    uint64_t count = 0;
    if (value == "external")
        p->XScaleLcd = -1;
    else if (ParseNumber(value, &count) && count >= 1 && count <= 8)
        p->XScaleLcd = int(count);
    else
        return false;
    return true;
}

// Applies one "key = value" line and returns false for a bad value or an unknown key, so a
// misspelt key stops the parse instead of being ignored. Repeating a plain setting overwrites it,
// while "seed" lines add up and "library" lines add or replace one entry.
bool ParseLine(std::string_view key, std::string_view value, DeviceProfile* p)
{
    int number;
    if (key == "os")
        return ParseVersion(value, p);
    if (key == "type") {
        // "denied" is a reserved word: it sets the flag and empties the text. Any other value
        // clears the flag again.
        p->TypeDenied = value == "denied";
        p->TypeText = p->TypeDenied ? u"" : Utf8ToUtf16(value);
        return true;
    }
    if (key == "oem") {
        p->OemText = Utf8ToUtf16(value);
        return true;
    }
    if (key == "locale") {
        p->Locale = Utf8ToUtf16(value);
        return true;
    }
    if (key == "codepage") {
        // 0 is accepted and means not set; Resolve then fills it in. An empty "locale" works the
        // same way.
        if (!ParseInt(value, 65535, &number))
            return false;
        p->CodePage = uint32_t(number);
        return true;
    }
    if (key == "library")
        return ParseLibrary(value, p);
    if (key == "libraryfile")
        return ParseLibraryFile(value, p);
    if (key == "asfcodecs") {
        if (value != "0" && value != "1")
            return false;
        p->AsfCodecs = value == "1";
        return true;
    }
    if (key == "screen")
        return ParseScreenSize(value, p);
    if (key == "format")
        return ParseScreenFormat(value, p);
    if (key == "rotation") {
        // Leaves 0, 90, 180 and 270 as the accepted values.
        if (!ParseInt(value, 270, &number) || number % 90 != 0)
            return false;
        p->Rotation = number;
        return true;
    }
    if (key == "workarea")
        return ParseInt(value, 8192, &p->WorkAreaTop);
    if (key == "dpi") {
        if (!ParseInt(value, 480, &number) || number < 48)
            return false;
        p->Dpi = number;
        return true;
    }
    if (key == "memory")
        return ParseMemoryStrategy(value, p);
    if (key == "available")
        return ParseNumber(value, &p->AvailableMemory);
    if (key == "seed")
        return ParseSeed(value, p);
    if (key == "strides")
        return ParseStrides(value, p);
    if (key == "framebuffer")
        return ParseHex(value, &p->FrameBuffer);
    if (key == "escapes")
        return ParseEscapes(value, p);
    if (key == "epson")
        return ParseHex(value, &p->EpsonRegisters);
    if (key == "xscale")
        return ParseXScale(value, p);
    if (key == "imageon")
        return ParseImageon(value, p);
    return false;
}

// Fills what the profile leaves to the environment.
void Resolve(DeviceProfile* p)
{
    // Only unset fields are filled, each on its own, so a value given by the profile always wins
    // over LANG.
    if (!p->Locale.empty() && p->CodePage != 0)
        return;
    const char* lang = getenv("LANG");
    std::u16string abbreviation;
    uint32_t codePage;
    // A string_view must not be built from a null pointer, hence the empty string. It yields ENU
    // and code page 1252.
    LocaleFromPosix(lang ? lang : "", &abbreviation, &codePage);
    if (p->Locale.empty())
        p->Locale = abbreviation;
    if (p->CodePage == 0)
        p->CodePage = codePage;
}

// Fails if the file cannot be opened or read, or if any line is bad. The number of the bad line is
// not passed on.
bool LoadFile(const std::string& path, DeviceProfile* p)
{
    const int fd = OpenRegularFile(path, O_RDONLY, 0);
    if (fd < 0)
        return false;
    std::string text;
    const bool read = ReadToEnd(fd, START_FILE_MAX_BYTES, &text);
    close(fd);
    return read && DeviceProfileParse(text, p) == 0;
}

// Always yields a profile: the one named by NUVO_DEVICE, or the desktop when the variable is
// unset, empty or unusable.
DeviceProfile Choose()
{
    DeviceProfile p;
    DeviceProfileBuiltIn("desktop", &p);
    const char* device = getenv("NUVO_DEVICE");
    if (!device || !*device)
        return p;
    // Kept apart from p because a failed parse leaves its target half filled, and the fallback
    // must not pick that up.
    DeviceProfile chosen;
    const std::string name = device;
    // A slash marks a path, so a file in the working directory has to be given as "./name".
    if (name.find('/') != std::string::npos ? LoadFile(name, &chosen)
                                            : DeviceProfileBuiltIn(name, &chosen))
        return chosen;
    fprintf(stderr, "NuvoPlayer: no usable device profile \"%s\"; using the desktop\n", device);
    return p;
}

// Called with profileMutex held.
void MakeCurrent(DeviceProfile profile)
{
    // Done before the profile is stored, so readers never see an unset locale or code page. After
    // this the stored copy is not changed here.
    Resolve(&profile);
    profiles.push_back(std::move(profile));
    current = &profiles.back();
    SetACP(current->CodePage);
    // Raised last, so whoever sees the new number finds the switch already made.
    generation.fetch_add(1);
}

}  // namespace

// Maps a POSIX locale name to a three-letter abbreviation and a code page. It tries the exact
// exceptions, then the language table, then a name built from the letters, and finally ENU, so
// both outputs are always set.
void LocaleFromPosix(std::string_view posix, std::u16string* abbreviation, uint32_t* codePage)
{
    posix = posix.substr(0, posix.find_first_of(".@"));
    const std::string_view language = posix.substr(0, posix.find('_'));
    for (const auto& entry : kCountryExceptions) {
        if (posix == entry.Locale) {
            *abbreviation = Utf8ToUtf16(entry.Abbreviation);
            *codePage = entry.CodePage;
            return;
        }
    }
    for (const LocaleEntry& entry : kLocales) {
        if (language != entry.Language)
            continue;
        std::string text = entry.Abbreviation;
        // A country other than the main one replaces the third letter: "en_GB" turns "ENU" into
        // "ENG". A bare "en" or "en_US" keeps the table's name.
        if (posix.size() > 3 && posix[2] == '_' && posix.substr(3) != entry.Country)
            text = text.substr(0, 2) + char(toupper(static_cast<unsigned char>(posix[3])));
        *abbreviation = Utf8ToUtf16(text);
        *codePage = entry.CodePage;
        return;
    }
    *codePage = 1252;
    // Names such as "C" and "POSIX" fail this test and end as ENU.
    if (language.size() == 2 && isalpha(static_cast<unsigned char>(language[0])) &&
        isalpha(static_cast<unsigned char>(language[1]))) {
        std::string text;
        for (char c : language)
            text += char(toupper(static_cast<unsigned char>(c)));
        // Without a country the first letter is repeated: "ga_IE" gives "GAI" and plain "ga" gives
        // "GAG".
        text += posix.size() > 3 ? char(toupper(static_cast<unsigned char>(posix[3]))) : text[0];
        *abbreviation = Utf8ToUtf16(text);
        return;
    }
    *abbreviation = u"ENU";
}

// Returns 0 on success, or the number of the first bad line counted from 1. The profile starts as
// the desktop, so a file needs only its differences. After an error it still holds what the
// earlier lines set.
int DeviceProfileParse(std::string_view text, DeviceProfile* profile)
{
    DeviceProfileBuiltIn("desktop", profile);
    int lineNumber = 0;
    bool first = true;
    while (!text.empty()) {
        // Blank and comment lines count too, so the result matches what an editor shows.
        ++lineNumber;
        const size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        // Only the first '=' splits the line, so a value may contain more of them.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return lineNumber;
        const std::string_view key = Trim(line.substr(0, equals));
        const std::string_view value = Trim(line.substr(equals + 1));
        if (key == "base") {
            // "base" must be the first setting, and so can appear only once; otherwise it could
            // override settings already read. Comments and blank lines before it do no harm, as
            // they leave first untouched.
            if (!first || !DeviceProfileBuiltIn(value, profile))
                return lineNumber;
        } else if (!ParseLine(key, value, profile)) {
            return lineNumber;
        }
        first = false;
    }
    return 0;
}

// Chooses the profile on first use, under the lock, so that threads arriving together agree on
// one. The reference may be used after the lock is released, but keeps showing the old profile
// after a switch.
const DeviceProfile& CurrentDeviceProfile()
{
    std::lock_guard<std::mutex> hold(profileMutex);
    if (!current)
        MakeCurrent(Choose());
    return *current;
}

uint32_t DeviceProfileGeneration()
{
    // Makes sure a profile has been chosen, so the number returned is at least 1.
    CurrentDeviceProfile();
    return generation.load();
}

// Stores a copy of the given profile; null reads the environment again and chooses afresh.
// References handed out earlier still point at the former profile.
void DeviceProfileSetForTest(const DeviceProfile* profile)
{
    std::lock_guard<std::mutex> hold(profileMutex);
    MakeCurrent(profile ? *profile : Choose());
}

// Ignores case in the name and returns null if it is not listed. The pointer leads into the given
// profile and lasts only as long as its library list is unchanged.
const ProfileLibrary* DeviceProfileFindLibrary(const DeviceProfile& profile, std::string_view name)
{
    // strcasecmp needs a terminating zero, which a string_view does not promise.
    const std::string wanted(name);
    for (const ProfileLibrary& library : profile.Libraries) {
        if (strcasecmp(library.Name.c_str(), wanted.c_str()) == 0)
            return &library;
    }
    return nullptr;
}

// The library name ignores case, but the export name must match exactly. An unlisted library has
// no exports.
bool DeviceProfileHasExport(const DeviceProfile& profile, std::string_view library,
                            std::string_view exportName)
{
    const ProfileLibrary* found = DeviceProfileFindLibrary(profile, library);
    if (!found)
        return false;
    for (const std::string& name : found->Exports) {
        if (name == exportName)
            return true;
    }
    return false;
}

}  // namespace host
