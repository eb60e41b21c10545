// Binding "ACE_DDI.DLL", the driver version check, the search for the driver's unmapping
// routine, and the coefficient groups and vector words of the chip's decoder interface.
#include "video_out/imageon.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/memory_info.h"
#include "platform/platform_init.h"
#include "runtime/errors.h"
#include "video/mpeg4/mpeg4_blocks.h"

namespace {

constexpr const char16_t* AHIL_LIBRARY = u"ACE_DDI.DLL";
constexpr int AHIL_OPTIONAL_EXPORT = 9;  // AhiSurfGetLargestFreeBlockSize
constexpr uint32_t AHIL_MATCH_FIRST = 0xE3A06A06;
constexpr uint32_t AHIL_MATCH_SECOND = 0xE3866002;
constexpr int AHIL_SECOND_WITHIN = 7;
constexpr int AHIL_BACK_WORDS = 15;
constexpr uint32_t AHIL_STORE_MULTIPLE = 0xE92D;
// The last word scanned starts 4 bytes before the shortened end, so its seventh follower ends 28
// bytes past that end, within these 32.
constexpr size_t AHIL_TAIL_BYTES = 32;
constexpr int AHIL_RUN_BYTE[IMAGEON_GROUP_COEFS] = {3, 2, 1, 0};
// Indexed by the coefficient's place in its group. Seen as little-endian 32-bit words, the first
// coefficient's run is the top byte of the first word and its value the upper half of the second.
constexpr int AHIL_VALUE_BYTE[IMAGEON_GROUP_COEFS] = {6, 4, 10, 8};

// The order must match the members of ImageonLibrary, which ImageonBind fills as a plain array,
// and AHIL_OPTIONAL_EXPORT is an index into this list.
const char16_t* const kAhilExports[IMAGEON_LIBRARY_FUNCTIONS] = {
    u"AhiInit",           u"AhiTerm",
    u"AhiDevEnum",        u"AhiDevOpen",
    u"AhiDevClose",       u"AhiDevClientVersion",
    u"AhiDispModeGet",    u"AhiDispModeEnum",
    u"AhiDispSurfGet",    u"AhiSurfGetLargestFreeBlockSize",
    u"AhiSurfAlloc",      u"AhiSurfReuse",
    u"AhiSurfFree",       u"AhiSurfLock",
    u"AhiSurfUnlock",     u"AhiSurfInfo",
    u"AhiSurfPlaneInfo",  u"AhiDrawRopSet",
    u"AhiDrawSurfSrcSet", u"AhiDrawSurfDstSet",
    u"AhiDrawIdle",       u"AhiDispWaitVBlank",
    u"AhiDrawBitBlt",     u"AhiDrawStretchBlt",
    u"AhiDrawRotateBlt",  u"AhiDispOverlayCaps",
    u"AhiDispOverlayState", u"AhiDispOverlayPos",
    u"AhiDispOverlaySurf", u"AhiIDCTOpen",
    u"AhiIDCTClose",      u"AhiIDCTPropGet",
    u"AhiIDCTPropSet",    u"AhiIDCTFrameStart",
    u"AhiIDCTFrameEnd",   u"AhiIDCTMComp8x8",
    u"AhiIDCTMComp",      u"AhiIDCT8x8",
};

// The zigzag scan transposed, and the ends of its anti-diagonals.
struct AhilTransposed {
    uint8_t Order[IMAGEON_BLOCK_VALUES];
    uint8_t Count[IMAGEON_BLOCK_VALUES + 1];
    AhilTransposed() {
        const uint8_t* zigzag = Mpeg4ScanOrder(MPEG4_SCAN_ZIGZAG);
        for (int i = 0; i < IMAGEON_BLOCK_VALUES; ++i)
            Order[i] = uint8_t((zigzag[i] & 7) * 8 + (zigzag[i] >> 3));
        Count[0] = 0;
        for (int count = 1; count <= IMAGEON_BLOCK_VALUES; ++count) {
            // The diagonal of the last coefficient covered decides the count. For count 4 the
            // zigzag's fourth position is 16, on diagonal 2, and six positions lie on diagonals 0
            // to 2, so Count[4] is 6.
            const uint8_t p = zigzag[count - 1];
            const int diagonal = (p & 7) + (p >> 3);
            int end = 0;
            for (int i = 0; i < IMAGEON_BLOCK_VALUES; ++i)
                if ((zigzag[i] & 7) + (zigzag[i] >> 3) <= diagonal)
                    ++end;
            Count[count] = uint8_t(end);
        }
    }
};

const AhilTransposed& AhilTransposedTables()
{
    static const AhilTransposed tables;
    return tables;
}

}  // namespace

int ImageonBind(host::HMODULE* module, ImageonLibrary* library)
{
    std::memset(library, 0, sizeof *library);
    *module = host::LoadLibraryW(AHIL_LIBRARY);
    auto* slots = reinterpret_cast<host::FARPROC*>(library);
    // The module is passed by address and tested on every turn, so binding stops as soon as it
    // becomes null. The pointers found until then are wiped below, leaving the table either bound
    // or empty.
    for (int i = 0; i < IMAGEON_LIBRARY_FUNCTIONS && *module; ++i)
        DllGetProcRaw(module, &slots[i], kAhilExports[i], i == AHIL_OPTIONAL_EXPORT);
    if (*module)
        return 0;
    std::memset(library, 0, sizeof *library);
    return ERR_NOTSUPPORTED;
}

namespace {

// A number as "%d" reads one (white space, a sign, digits), held at int's range instead of
// overflowing; false without a digit.
bool AhilNumber(const char** text, int* value)
{
    const char* p = *text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    int64_t v = 0;
    // Capping at one above INT_MAX keeps the next multiplication far inside 64 bits and still lets
    // -2147483648 through exactly.
    for (; *p >= '0' && *p <= '9'; ++p)
        v = std::min<int64_t>(v * 10 + (*p - '0'), int64_t(INT_MAX) + 1);
    *value = int(std::clamp<int64_t>(negative ? -v : v, INT_MIN, INT_MAX));
    *text = p;
    return true;
}

}  // namespace

bool ImageonVersionOk(const char* text, bool forDecoder)
{
    int major = 0;
    int minor = 0;
    // A missing version or one not of the form number, dot, number is accepted; only a version
    // that can be read and is too old is turned down. Text after the minor number is ignored.
    if (!text || !AhilNumber(&text, &major) || *text++ != '.' || !AhilNumber(&text, &minor))
        return true;
    const int least = forDecoder ? IMAGEON_MINOR_DECODER : IMAGEON_MINOR_OVERLAY;
    return major > 1 || (major == 1 && minor >= least);
}

// The words scanned are the driver's code pages (probed readable), not objects of ours: the
// sanitizer's bounds do not apply to them.
__attribute__((no_sanitize("address", "undefined"))) const uint32_t* ImageonFindUnMap(
    const uint32_t* begin, const uint32_t* end)
{
    const uint32_t* found = nullptr;
    for (const uint32_t* at = begin; at < end; ++at) {
        if (*at != AHIL_MATCH_FIRST)
            continue;
        bool second = false;
        for (int k = 1; k <= AHIL_SECOND_WITHIN; ++k)
            second = second || at[k] == AHIL_MATCH_SECOND;
        if (!second)
            continue;
        const uint32_t* entry = nullptr;
        for (int k = 1; k <= AHIL_BACK_WORDS && at - k >= begin && !entry; ++k)
            if ((at[-k] >> 16) == AHIL_STORE_MULTIPLE)
                entry = at - k;
        if (!entry)
            continue;
        // A second match makes the result ambiguous, even if it leads back to the same entry, and
        // the search gives up with null.
        if (found)
            return nullptr;
        found = entry;
    }
    return found;
}

const void* ImageonFindUnMapNear(const void* address)
{
    uintptr_t start = 0;
    uintptr_t end = 0;
    size_t page = 0;
    MemoryGetReadableRange(address, &start, &end, &page);
    if (end < start + AHIL_TAIL_BYTES + sizeof(uint32_t))
        return nullptr;
    // Word-aligned bounds; the seven words after a first match stay in the readable range.
    start = (start + 3) & ~uintptr_t(3);
    end = (end - AHIL_TAIL_BYTES) & ~uintptr_t(3);
    return ImageonFindUnMap(reinterpret_cast<const uint32_t*>(start),
                            reinterpret_cast<const uint32_t*>(end));
}

int ImageonBuildGroups(uint8_t* groups, const int16_t* block, int count, const uint8_t* order)
{
    if (count < 1 || count > IMAGEON_BLOCK_VALUES)
        return 0;
    int used = 0;
    // Starting with a full slot makes the first nonzero coefficient open the first group, so an
    // all-zero block yields none. Scanned values 12, 0, -3 give one group with runs 0 and 1. Zeros
    // after the last coefficient are not recorded.
    int slot = IMAGEON_GROUP_COEFS;
    int run = 0;
    uint8_t* group = groups - IMAGEON_GROUP_BYTES;
    for (int i = 0; i < count; ++i) {
        const int16_t value = block[order[i]];
        if (value == 0) {
            ++run;
            continue;
        }
        if (slot == IMAGEON_GROUP_COEFS) {
            group += IMAGEON_GROUP_BYTES;
            std::memset(group, 0, IMAGEON_GROUP_BYTES);
            // A run of 0xFF marks a place in the group that holds no coefficient.
            std::memset(group, 0xFF, 4);
            ++used;
            slot = 0;
        }
        group[AHIL_RUN_BYTE[slot]] = uint8_t(run);
        group[AHIL_VALUE_BYTE[slot]] = uint8_t(uint16_t(value));
        group[AHIL_VALUE_BYTE[slot] + 1] = uint8_t(uint16_t(value) >> 8);
        ++slot;
        run = 0;
    }
    return used;
}

uint32_t ImageonVectorWord(IdctVector vector)
{
    const uint32_t word = uint16_t(vector.X) | uint32_t(uint16_t(vector.Y)) << 16;
    // Both components are doubled by one shift. Clearing bit 15 first keeps X's sign out of Y: X
    // -1 and Y 2 make 0x0002FFFF and then 0x0004FFFE, which is -2 and 4.
    return (word & ~0x8000u) << 1;
}

uint32_t ImageonVectorWordT(IdctVector vector)
{
    const uint32_t word = uint16_t(vector.X) | uint32_t(uint16_t(vector.Y)) << 16;
    // Swaps the halves and doubles them in one rotation. The mask clears the two sign bits that
    // land in the lowest bit of each half: X -1 and Y 2 give 0xFFFE0004, with Y now low.
    return ((word << 17) | (word >> 15)) & ~0x00010001u;
}

const uint8_t* ImageonTransposedZigzag() { return AhilTransposedTables().Order; }

int ImageonTransposedCount(int count)
{
    if (count < 1 || count > IMAGEON_BLOCK_VALUES)
        return count < 1 ? 0 : IMAGEON_BLOCK_VALUES;
    return AhilTransposedTables().Count[count];
}

const uint8_t* ImageonScanOrder(int kind)
{
    // Any kind other than 1 or 2 is walked in zigzag order.
    return Mpeg4ScanOrder(kind == 1   ? MPEG4_SCAN_HORIZONTAL
                          : kind == 2 ? MPEG4_SCAN_VERTICAL
                                      : MPEG4_SCAN_ZIGZAG);
}
