// Code-page conversion through iconv.
#include "host/os/codepage.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {

namespace {

std::atomic<uint32_t> systemCodePage{1252};
// One bit per 16-bit code page.
std::atomic<uint32_t> hiddenCodePages[65536 / 32];

// iconv converts to and from UCS-4 in the host's order; UTF-16 is made here. A static
// glibc has UCS-4 and UTF-8 built in but UTF-16 only as a loadable module.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr const char* kUcs4Name = "UCS-4LE";
#else
constexpr const char* kUcs4Name = "UCS-4BE";
#endif

// Code points handed to iconv or taken from it at a time.
constexpr size_t kChunk = 256;

bool IsHidden(uint32_t codePage)
{
    return codePage <= 0xFFFF &&
           (hiddenCodePages[codePage / 32].load(std::memory_order_relaxed) >> (codePage % 32) & 1);
}

// The iconv name of a code page the player knows and that is not hidden, else false.
bool IconvName(uint32_t codePage, char (&name)[16])
{
    if (codePage == CP_ACP)
        codePage = GetACP();
    if (IsHidden(codePage))
        return false;
    if (codePage == 932 || codePage == 936 || codePage == 950 ||
        (codePage >= 1250 && codePage <= 1257)) {
        snprintf(name, sizeof name, "CP%u", unsigned(codePage));
        return true;
    }
    if (codePage >= 28591 && codePage <= 28598) {
        snprintf(name, sizeof name, "ISO-8859-%u", unsigned(codePage - 28590));
        return true;
    }
    if (codePage == CP_UTF7 || codePage == CP_UTF8) {
        snprintf(name, sizeof name, "%s", codePage == CP_UTF7 ? "UTF-7" : "UTF-8");
        return true;
    }
    return false;
}

// Opening a converter costs more than most conversions (glibc parses names and looks up its
// module cache each time), so each thread keeps its last few open and resets one before use.
class IconvCache {
public:
    ~IconvCache()
    {
        for (Entry& e : Entries)
            if (e.Cd != iconv_t(-1))
                iconv_close(e.Cd);
    }
    iconv_t Get(const char* to, const char* from)
    {
        for (Entry& e : Entries) {
            if (e.Cd != iconv_t(-1) && strcmp(e.To, to) == 0 && strcmp(e.From, from) == 0) {
                iconv(e.Cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
                return e.Cd;
            }
        }
        const iconv_t cd = iconv_open(to, from);
        if (cd == iconv_t(-1))
            return cd;
        Entry& e = Entries[Next];
        Next = (Next + 1) % kEntries;
        if (e.Cd != iconv_t(-1))
            iconv_close(e.Cd);
        e.Cd = cd;
        snprintf(e.To, sizeof e.To, "%s", to);
        snprintf(e.From, sizeof e.From, "%s", from);
        return cd;
    }

private:
    static constexpr size_t kEntries = 4;
    struct Entry {
        iconv_t Cd = iconv_t(-1);
        char To[16] = {};
        char From[16] = {};
    };
    Entry Entries[kEntries];
    size_t Next = 0;
};

// A converter of this thread's cache, valid until the thread's next conversion.
struct Iconv {
    iconv_t Cd = iconv_t(-1);
    Iconv() = default;
    Iconv(const char* to, const char* from)
    {
        thread_local IconvCache cache;
        Cd = cache.Get(to, from);
    }
    explicit operator bool() const { return Cd != iconv_t(-1); }
};

// Appends code points as UTF-16 while count stays within limit; false on a value that is
// no Unicode scalar or when the room runs out.
bool AppendUtf16(const char32_t* points, size_t n, char16_t* dst, size_t limit, size_t* count)
{
    for (size_t i = 0; i < n; ++i) {
        char32_t c = points[i];
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        size_t units = c >= 0x10000 ? 2 : 1;
        if (*count + units > limit)
            return false;
        if (units == 2) {
            dst[(*count)++] = char16_t(0xD800 + ((c - 0x10000) >> 10));
            dst[(*count)++] = char16_t(0xDC00 + (c & 0x3FF));
        } else {
            dst[(*count)++] = char16_t(c);
        }
    }
    return true;
}

bool IsUtf8(const char (&name)[16]) { return strcmp(name, "UTF-8") == 0; }

// UTF-8 is made here, not by iconv, whose converters are opened per thread and allocate: a
// crash report writes its file from a signal handler, where nothing may allocate. As iconv
// does, a text that does not fit gives 0; the caller has rejected lone surrogates.
int EncodeUtf8(const char32_t* points, size_t n, char** out, size_t* outLeft)
{
    for (size_t i = 0; i < n; ++i) {
        const char32_t c = points[i];
        const size_t bytes = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes > *outLeft)
            return 0;
        unsigned char* at = reinterpret_cast<unsigned char*>(*out);
        if (bytes == 1) {
            at[0] = static_cast<unsigned char>(c);
        } else {
            static constexpr unsigned char kLead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
            char32_t rest = c;
            for (size_t k = bytes - 1; k > 0; --k) {
                at[k] = static_cast<unsigned char>(0x80 | (rest & 0x3F));
                rest >>= 6;
            }
            at[0] = static_cast<unsigned char>(kLead[bytes] | rest);
        }
        *out += bytes;
        *outLeft -= bytes;
    }
    return 1;
}

}  // namespace

uint32_t GetACP() { return systemCodePage.load(std::memory_order_relaxed); }

void SetACP(uint32_t codePage)
{
    // The system code page cannot stand for itself.
    if (codePage != CP_ACP)
        systemCodePage.store(codePage, std::memory_order_relaxed);
}

bool IsValidCodePage(uint32_t codePage)
{
    char name[16];
    if (!IconvName(codePage, name))
        return false;
    return IsUtf8(name) || bool(Iconv(kUcs4Name, name));
}

void SetCodePageHidden(uint32_t codePage, bool hidden)
{
    if (codePage > 0xFFFF)
        return;
    uint32_t bit = 1u << (codePage % 32);
    if (hidden)
        hiddenCodePages[codePage / 32].fetch_or(bit, std::memory_order_relaxed);
    else
        hiddenCodePages[codePage / 32].fetch_and(~bit, std::memory_order_relaxed);
}

// The terminator is added, never converted: iconv's UTF-7 would swallow a zero byte on
// input and encode a zero unit as "+AAA-" on output. Stateful code pages (UTF-7, and 1255,
// which holds back a letter that a following accent may combine with) are flushed first.

int MultiByteToWideChar(uint32_t codePage, const char* src, char16_t* dst, int dstChars)
{
    char name[16];
    if (!src || !dst || dstChars <= 0 || !IconvName(codePage, name))
        return 0;
    Iconv cv(kUcs4Name, name);
    if (!cv)
        return 0;
    char* in = const_cast<char*>(src);
    size_t inLeft = strlen(src);
    size_t limit = size_t(dstChars) - 1;
    size_t count = 0;
    bool flushing = false;
    for (;;) {
        char32_t chunk[kChunk];
        char* out = reinterpret_cast<char*>(chunk);
        size_t outLeft = sizeof chunk;
        size_t result = flushing ? iconv(cv.Cd, nullptr, nullptr, &out, &outLeft)
                                 : iconv(cv.Cd, &in, &inLeft, &out, &outLeft);
        size_t made = size_t(out - reinterpret_cast<char*>(chunk)) / sizeof(char32_t);
        // E2BIG only says the chunk is full: take it and go on.
        if (result == size_t(-1) && (errno != E2BIG || made == 0))
            return 0;
        if (!AppendUtf16(chunk, made, dst, limit, &count))
            return 0;
        if (result != size_t(-1)) {
            if (flushing)
                break;
            flushing = true;
        }
    }
    dst[count] = 0;
    return int(count + 1);
}

int WideCharToMultiByte(uint32_t codePage, const char16_t* src, char* dst, int dstBytes)
{
    char name[16];
    if (!src || !dst || dstBytes <= 0 || !IconvName(codePage, name))
        return 0;
    const bool utf8 = IsUtf8(name);
    Iconv cv = utf8 ? Iconv() : Iconv(name, kUcs4Name);
    if (!utf8 && !cv)
        return 0;
    char* out = dst;
    size_t outLeft = size_t(dstBytes) - 1;
    size_t i = 0;
    while (src[i]) {
        char32_t chunk[kChunk];
        size_t n = 0;
        for (; src[i] && n < kChunk; ++n) {
            char32_t c = src[i++];
            if (c >= 0xDC00 && c <= 0xDFFF)
                return 0;
            if (c >= 0xD800 && c <= 0xDBFF) {
                if (src[i] < 0xDC00 || src[i] > 0xDFFF)
                    return 0;
                c = 0x10000 + ((c - 0xD800) << 10) + (src[i++] - 0xDC00);
            }
            chunk[n] = c;
        }
        if (utf8) {
            if (!EncodeUtf8(chunk, n, &out, &outLeft))
                return 0;
            continue;
        }
        char* in = reinterpret_cast<char*>(chunk);
        size_t inLeft = n * sizeof(char32_t);
        if (iconv(cv.Cd, &in, &inLeft, &out, &outLeft) == size_t(-1))
            return 0;
    }
    if (!utf8 && iconv(cv.Cd, nullptr, nullptr, &out, &outLeft) == size_t(-1))
        return 0;
    *out = 0;
    return int(out - dst) + 1;
}

}  // namespace host
