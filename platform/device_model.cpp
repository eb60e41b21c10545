// The device model, recognised from the OEM text.
#include "platform/platform_init.h"

#include <initializer_list>

namespace {

constexpr size_t kOemTextChars = 64;

// Upper and Length must agree, because the searches take their bounds from Length. The parts
// searched for are written in capitals to match the upper-cased text.
struct OemText {
    WChar Upper[kOemTextChars + 1];
    size_t Length;

    bool Has(const char* part) const {
        WChar wide[32];
        StrCopyAscii(wide, 32, part);
        const size_t n = StrLen(wide);
        // The bound keeps each compare inside the text: in "IPAQ H3600" (10 characters) a
        // 5-character part is tried at 0 to 5 and "H3600" matches at 5.
        for (size_t i = 0; n <= Length && i + n <= Length; ++i) {
            if (StrCompareN(Upper + i, wide, n) == 0)
                return true;
        }
        return false;
    }
    bool HasAny(std::initializer_list<const char*> parts) const {
        for (const char* part : parts) {
            if (Has(part))
                return true;
        }
        return false;
    }
    bool EndsWith(const char* part) const {
        WChar wide[32];
        StrCopyAscii(wide, 32, part);
        const size_t n = StrLen(wide);
        // The length test comes first because Length - n is unsigned and would wrap for a part
        // longer than the text.
        return n <= Length && StrCompare(Upper + Length - n, wide) == 0;
    }
};

struct Choice {
    const char* Text;
    uint32_t Model;
    uint32_t Bits;
};

// The first choice the text contains, else 0.
uint32_t Choose(const OemText& oem, std::initializer_list<Choice> choices, uint32_t* bits) {
    // The order of the list decides: the first match wins, and the bits of later ones are not
    // added.
    for (const Choice& choice : choices) {
        if (oem.Has(choice.Text)) {
            *bits |= choice.Bits;
            return choice.Model;
        }
    }
    return 0;
}

}  // namespace

// The first branch that matches decides, even when its inner choice finds nothing and leaves the
// model 0. A null text counts as empty.
uint32_t PlatformModelFromOem(const WChar* text, uint32_t* deviceBits) {
    uint32_t bits = 0;
    OemText oem{};
    StrCopyUpper(oem.Upper, kOemTextChars + 1, text ? text : u"");
    oem.Length = StrLen(oem.Upper);
    uint32_t model = 0;
    if (oem.Has("KRS NAVIGATION")) {
        model = 75;
    } else if (oem.HasAny({"NAV700", "NAV720", "NAV730", "NAV740"})) {
        model = 71;
    } else if (oem.Has("GIGABYTE") && oem.Has("GSMART")) {
        model = 70;
    } else if (oem.Has("NOVOGO")) {
        model = 68;
    } else if (oem.Has("NEONODE")) {
        model = 73;
    } else if (oem.Has("GPS NAVIGATION SYSTEM")) {
        model = 74;
    } else if (oem.Has("TYPHOON")) {
        model = 35;
    } else if (oem.HasAny({"PW10B", "PW10A"})) {
        model = 5;
        bits |= PLATFORM_SCREEN444;
    } else if (oem.Has("COMPAL P6C")) {
        model = 13;
    } else if (oem.Has("POCKET PC J710")) {
        model = 12;
    } else if (oem.Has("JORNADA")) {
        // Set before the choice, so a Jornada that is not listed returns model 0 but still carries
        // its flag.
        bits |= PLATFORM_JORNADA;
        model = Choose(oem, {{"680", 15, 0}, {"690", 16, 0}, {"710", 17, 0}, {"720", 18, 0}},
                       &bits);
    } else if (oem.Has("IPAQ")) {
        bits |= PLATFORM_IPAQ;
        model = Choose(oem,
                       {{"H3600", 1, PLATFORM_SCREEN444},
                        {"H3700", 2, PLATFORM_SCREEN444},
                        {"H3800", 3, 0},
                        {"H3900", 4, 0},
                        {"HX4700", 37, 0}},
                       &bits);
    } else if (oem.Has("TOSHIBA")) {
        bits |= PLATFORM_IPAQ;
        // Parts match anywhere in the text, so "E80" also takes a name such as "E800".
        model = Choose(oem, {{"E740", 6, 0}, {"E750", 7, 0}, {"E80", 33, 0}}, &bits);
    } else if (oem.Has("AXIM")) {
        // Endings are compared because "X5" is also contained in "X50": "AXIM X50V" gives 39,
        // "AXIM X5" gives 38, and "AXIM X51V" gives 0.
        model = oem.EndsWith("X50") || oem.EndsWith("X50V") ? 39 : oem.EndsWith("X5") ? 38 : 0;
    } else if (oem.Has("LOOX")) {
        model = oem.Has("720") ? 40 : 0;
    } else if (oem.Has("NEXIO")) {
        model = Choose(oem, {{"XP40", 63, 0}, {"XP30", 62, 0}}, &bits);
    } else if (oem.Has("PALM")) {
        model = oem.Has("TREO 750") ? 69 : 0;
    } else if (oem.Has("EMULATOR")) {
        model = 72;
    }
    // The caller's bits are replaced, not added to, and are written even when no model was found.
    if (deviceBits)
        *deviceBits = bits;
    return model;
}
