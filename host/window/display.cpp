// The screen model: the frame buffer with its strides and address from the profile, its escapes,
// and what the presenter takes: the areas written.
#include "host/window/display.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/device/device_profile.h"
#include "host/device/phys_mem.h"
#include "host/os/thread.h"
#include "host/window/gdi_internal.h"
#include "host/window/pixel_surface.h"
#include "host/window/screen_rows.h"
#include "host/window/window_internal.h"

namespace host {

struct DeviceContextTag {
    int Unused;
};

namespace {

// The one device context of the model: the screen's.
DeviceContextTag ScreenDc;

struct Masks {
    uint32_t Red;
    uint32_t Green;
    uint32_t Blue;
};

// Where each RGB screen format keeps its colours. The 4-bit format leaves bit 0 and the gaps
// above blue and green unused, as the devices that have it do.
Masks MasksOf(ScreenFormat format)
{
    switch (format) {
    case SCREEN_RGB555:
        return {0x7C00, 0x03E0, 0x001F};
    case SCREEN_RGB444:
        return {0xF000, 0x0780, 0x001E};
    case SCREEN_RGB888:
    case SCREEN_RGB8888:
        return {0xFF0000, 0x00FF00, 0x0000FF};
    default:
        return {0xF800, 0x07E0, 0x001F};
    }
}

int BitsPerPixel(ScreenFormat format)
{
    switch (format) {
    case SCREEN_PALETTE8:
        return 8;
    case SCREEN_RGB888:
        return 24;
    case SCREEN_RGB8888:
        return 32;
    case SCREEN_GREY4:
        return 4;
    case SCREEN_GREY2:
        return 2;
    default:
        return 16;
    }
}

bool HasPalette(ScreenFormat format) { return BitsPerPixel(format) <= 8; }

int LowestBit(uint32_t mask)
{
    int n = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        n++;
    }
    return n;
}

int BitsOf(uint32_t mask) { return __builtin_popcount(mask); }

// The component's top bits placed in the mask, and back.
uint32_t Pack(BYTE component, uint32_t mask)
{
    return (uint32_t(component) >> (8 - BitsOf(mask))) << LowestBit(mask);
}
BYTE Unpack(uint32_t pixel, uint32_t mask)
{
    return BYTE(((pixel & mask) >> LowestBit(mask)) << (8 - BitsOf(mask)));
}

// The screen's memory: a memfd, so that display paths may map its pages elsewhere. The
// frame's lowest byte lies Offset bytes into it.
struct FrameBuffer {
    int Fd = -1;
    void* Map = nullptr;
    size_t Size = 0;
    size_t FdSize = 0;  // grows when a driver maps more of the display memory
    size_t Offset = 0;
    PixelSurface Pixels;
};

// Display memory a driver may map beyond the frame (a chip's whole memory).
constexpr size_t DISPLAY_MEMORY_MOST = 16 << 20;

// The frame mapped at a fixed address, as drivers that know it expect it there.
struct FixedMapping {
    uintptr_t Address;  // the frame's lowest byte
    void* Map;          // page aligned
    size_t Size;
};

struct PlaneSlot {
    int Id;
    bool Shown;
    DisplayPlane Plane;
};

struct ScreenModel {
    std::recursive_mutex Mutex;
    uint32_t Generation = ~0u;  // of the profile the screen was made for
    ScreenFormat Format = SCREEN_RGB565;
    int Width = 0;
    int Height = 0;
    FrameBuffer Buffer;
    PALETTEENTRY Palette[256];
    int PaletteSize = 0;
    uint32_t Colours[256] = {};  // each stored value's 0x00RRGGBB on palette and grey screens
    const ScreenRowRoutines* Rows = ScreenRowsSelect();
    std::vector<RECT> Dirty;  // written since the presenter last looked
    bool PixelWrites = true;
    bool OrientationQuery = true;
    uint64_t PhysicalAddress = 0;  // of the frame's lowest byte; 0: none
    uint32_t Escapes = 0;          // PROFILE_ESCAPE_*
    bool PointerOut = false;       // a frame pointer was handed out
    bool PointerMarked = false;    // and its writer tells what it wrote (ScreenFrameWritten)
    std::vector<FixedMapping> Fixed;
    bool RawOverride = false;
    RawFrameBufferInfo RawRecord{};
    bool GxOverride = false;
    GXDeviceInfo GxRecord{};
    std::vector<PlaneSlot> Planes;  // in the order they are composed, bottom first
    int NextPlaneId = 1;
    int QtvPlane = 0;  // the id the QTv escapes show under; 0: none yet
    int QtvEscapes = 0;
    DWORD PowerState = VideoPowerOn;
    int PowerEscapes = 0;
};

ScreenModel& TheScreenModel()
{
    static ScreenModel model;
    return model;
}

// The system palette of 8-bit screens is a 6x6x6 colour cube, then a grey ramp; grey screens
// have an even ramp from black to white.
int MakePalette(ScreenFormat format, PALETTEENTRY (&palette)[256])
{
    if (format == SCREEN_GREY4 || format == SCREEN_GREY2) {
        const int count = 1 << BitsPerPixel(format);
        for (int i = 0; i < count; i++) {
            const BYTE grey = BYTE(i * 255 / (count - 1));
            palette[i] = {grey, grey, grey, 0};
        }
        return count;
    }
    for (int i = 0; i < 256; i++) {
        PALETTEENTRY& entry = palette[i];
        if (i < 216) {
            entry = {BYTE(i / 36 * 51), BYTE(i / 6 % 6 * 51), BYTE(i % 6 * 51), 0};
        } else {
            const BYTE grey = BYTE((i - 216) * 255 / 39);
            entry = {grey, grey, grey, 0};
        }
    }
    return 256;
}

void FreeFrameBuffer(FrameBuffer& buffer)
{
    if (buffer.Map)
        munmap(buffer.Map, buffer.Size);
    if (buffer.Fd >= 0)
        close(buffer.Fd);
    buffer = FrameBuffer{};
}

// Rows padded to 4 bytes, top-down, unless the profile gives the strides in bytes (signed);
// the lowest byte lies offset bytes into the memory. A buffer that cannot be had leaves the
// screen without pixels (every write and read then misses it).
void MakeFrameBuffer(FrameBuffer& buffer, int width, int height, int bits, int strideX,
                     int strideY, size_t offset)
{
    FreeFrameBuffer(buffer);
    ptrdiff_t xStride = bits;
    ptrdiff_t yStride = ptrdiff_t((size_t(width) * size_t(bits) + 31) / 32 * 4) * 8;
    if (strideX && strideY && bits >= 8) {
        xStride = ptrdiff_t(strideX) * 8;
        yStride = ptrdiff_t(strideY) * 8;
    }
    // Bytes from the lowest to the highest pixel's end, and where pixel (0, 0) lies.
    const size_t w = size_t(std::max(width, 1) - 1), h = size_t(std::max(height, 1) - 1);
    const size_t ax = size_t(std::abs(xStride) / 8), ay = size_t(std::abs(yStride) / 8);
    const size_t span = ax * w + ay * h + size_t(std::max(bits, 8) / 8) + 4;
    const size_t origin = offset + (xStride < 0 ? ax * w : 0) + (yStride < 0 ? ay * h : 0);
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t size = std::max<size_t>((offset + span + page - 1) / page * page, page);
    buffer.Fd = memfd_create("nuvo-screen", MFD_CLOEXEC);
    if (buffer.Fd < 0 || ftruncate(buffer.Fd, off_t(size)) != 0) {
        FreeFrameBuffer(buffer);
        return;
    }
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, buffer.Fd, 0);
    if (map == MAP_FAILED) {
        FreeFrameBuffer(buffer);
        return;
    }
    buffer.Map = map;
    buffer.Size = size;
    buffer.FdSize = size;
    buffer.Offset = offset;
    buffer.Pixels = {static_cast<uint8_t*>(map) + origin, xStride, yStride, width, height, bits};
}

void DropFixedMappings(ScreenModel& model)
{
    for (const FixedMapping& m : model.Fixed)
        munmap(m.Map, m.Size);
    model.Fixed.clear();
}

// Adds a written area; many small ones become their bounding rectangle.
void MarkDirty(ScreenModel& model, const RECT& area)
{
    const RECT r{std::max(area.left, LONG(0)), std::max(area.top, LONG(0)),
                 std::min(area.right, LONG(model.Width)),
                 std::min(area.bottom, LONG(model.Height))};
    if (r.left >= r.right || r.top >= r.bottom)
        return;
    constexpr size_t kMostAreas = 16;
    for (RECT& d : model.Dirty) {
        if (r.left >= d.left && r.top >= d.top && r.right <= d.right && r.bottom <= d.bottom)
            return;
    }
    if (model.Dirty.size() < kMostAreas) {
        model.Dirty.push_back(r);
        return;
    }
    RECT bound = r;
    for (const RECT& d : model.Dirty) {
        bound = {std::min(bound.left, d.left), std::min(bound.top, d.top),
                 std::max(bound.right, d.right), std::max(bound.bottom, d.bottom)};
    }
    model.Dirty.assign(1, bound);
}

// Brings the screen in line with the current profile; the caller holds the mutex.
void RefreshScreen(ScreenModel& model)
{
    const uint32_t generation = DeviceProfileGeneration();
    if (generation == model.Generation)
        return;
    const DeviceProfile& profile = CurrentDeviceProfile();
    model.Generation = generation;
    model.Format = profile.Format;
    model.Width = std::max(profile.ScreenWidth, 0);
    model.Height = std::max(profile.ScreenHeight, 0);
    DropFixedMappings(model);
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    model.PhysicalAddress = profile.FrameBuffer;
    model.Escapes = profile.Escapes;
    model.PointerOut = false;
    model.PointerMarked = false;
    for (PlaneSlot& slot : model.Planes)
        slot.Shown = false;
    MakeFrameBuffer(model.Buffer, model.Width, model.Height, BitsPerPixel(model.Format),
                    profile.StrideX, profile.StrideY, size_t(profile.FrameBuffer % page));
    model.PaletteSize = MakePalette(model.Format, model.Palette);
    for (int i = 0; i < 256; i++) {
        const PALETTEENTRY& e = model.Palette[i % model.PaletteSize];
        model.Colours[i] = uint32_t(e.peRed) << 16 | uint32_t(e.peGreen) << 8 | e.peBlue;
    }
    model.Dirty.clear();
    MarkDirty(model, {0, 0, model.Width, model.Height});
}

ScreenModel& LockedScreen(std::unique_lock<std::recursive_mutex>& lock)
{
    ScreenModel& model = TheScreenModel();
    lock = std::unique_lock<std::recursive_mutex>(model.Mutex);
    RefreshScreen(model);
    return model;
}

uint32_t Encode(const ScreenModel& model, COLORREF colour)
{
    const BYTE r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);
    if (HasPalette(model.Format)) {
        int best = 0;
        int bestDistance = 1 << 30;
        for (int i = 0; i < model.PaletteSize; i++) {
            const PALETTEENTRY& e = model.Palette[i];
            const int dr = e.peRed - r, dg = e.peGreen - g, db = e.peBlue - b;
            const int distance = dr * dr + dg * dg + db * db;
            if (distance < bestDistance) {
                best = i;
                bestDistance = distance;
            }
        }
        return uint32_t(best);
    }
    const Masks m = MasksOf(model.Format);
    return Pack(r, m.Red) | Pack(g, m.Green) | Pack(b, m.Blue);
}

COLORREF Decode(const ScreenModel& model, uint32_t pixel)
{
    if (HasPalette(model.Format)) {
        const PALETTEENTRY& e = model.Palette[pixel % uint32_t(model.PaletteSize)];
        return RGB(e.peRed, e.peGreen, e.peBlue);
    }
    const Masks m = MasksOf(model.Format);
    return RGB(Unpack(pixel, m.Red), Unpack(pixel, m.Green), Unpack(pixel, m.Blue));
}

bool Inside(const ScreenModel& model, int x, int y)
{
    const PixelSurface& pixels = model.Buffer.Pixels;
    return x >= 0 && y >= 0 && x < pixels.Width && y < pixels.Height;
}

// The plane a QTv record describes; false for a record that describes none the model can show.
bool PlaneFromQtv(const uint32_t (&w)[QTV_RECORD_BYTES / 4], DisplayPlane* plane)
{
    DisplayPlane p{};
    const uint32_t format = w[QTV_WORD_FORMAT];
    const uint64_t row = w[QTV_WORD_ROW];
    const uint64_t pitch = format == QTV_FORMAT_NV21     ? row
                           : format == QTV_FORMAT_RGB565 ? row * 2
                                                         : row * 16;
    const int64_t left = w[QTV_WORD_LEFT], right = w[QTV_WORD_RIGHT];
    const int64_t top = w[QTV_WORD_TOP], bottom = w[QTV_WORD_BOTTOM];
    const uint32_t mode = w[QTV_WORD_MODE];
    if (format > QTV_FORMAT_NV21 || !(mode & 0x80) || right < left || bottom < top ||
        pitch == 0 || pitch > 0x10000)
        return false;
    const bool swap = mode & 0x4;
    switch (mode & 0x7) {
    case 0x0:
        p.Turn = 0;
        break;
    case 0x3:
        p.Turn = 6;
        break;
    case 0x4:
        p.Turn = 3;
        break;
    case 0x7:
        p.Turn = 5;
        break;
    default:
        return false;
    }
    // The last byte a row of the rectangle reads (the chroma pair's second with NV21).
    const uint64_t rowEnd = format == QTV_FORMAT_RGB565   ? uint64_t(right + 1) * 2
                            : format == QTV_FORMAT_RGB32 ? uint64_t(right + 1) * 4
                                                         : uint64_t(right | 1) + 1;
    if (rowEnd > pitch)
        return false;
    const uint8_t* base = PhysicalView(w[QTV_WORD_PHYSICAL], size_t((uint64_t(bottom) + 1) * pitch));
    if (!base)
        return false;
    if (format == QTV_FORMAT_NV21) {
        const uint8_t* chroma =
            PhysicalView(w[QTV_WORD_CHROMA], size_t((uint64_t(bottom) / 2 + 1) * pitch));
        if (!chroma)
            return false;
        PlaneSetSemiPlanar420(&p, base, chroma, ptrdiff_t(pitch), true);
    } else {
        PlaneSetRgb(&p, format == QTV_FORMAT_RGB32 ? PLANE_RGB32 : PLANE_RGB565, base,
                    ptrdiff_t(pitch));
    }
    p.Source = {LONG(left), LONG(top), LONG(right + 1), LONG(bottom + 1)};
    const uint32_t width = swap ? w[QTV_WORD_HEIGHT] : w[QTV_WORD_WIDTH];
    const uint32_t height = swap ? w[QTV_WORD_WIDTH] : w[QTV_WORD_HEIGHT];
    if (!width || !height || width > 0x10000 || height > 0x10000 || w[QTV_WORD_X] > 0x10000 ||
        w[QTV_WORD_Y] > 0x10000)
        return false;
    p.Destination = {LONG(w[QTV_WORD_X]), LONG(w[QTV_WORD_Y]), LONG(w[QTV_WORD_X] + width),
                     LONG(w[QTV_WORD_Y] + height)};
    p.Keyed = true;
    p.Key = w[QTV_WORD_KEY];
    *plane = p;
    return true;
}

PlaneSlot* FindPlane(ScreenModel& model, int id)
{
    for (PlaneSlot& slot : model.Planes) {
        if (slot.Id == id)
            return &slot;
    }
    return nullptr;
}

// Shows, changes or (with null) hides a plane; the caller holds the mutex. False for an id
// that is not there or a plane with an empty rectangle.
bool PutPlane(ScreenModel& model, int id, const DisplayPlane* plane)
{
    PlaneSlot* slot = FindPlane(model, id);
    if (!slot)
        return false;
    if (plane) {
        const RECT& s = plane->Source;
        const RECT& d = plane->Destination;
        if (s.right <= s.left || s.bottom <= s.top || d.right <= d.left || d.bottom <= d.top ||
            !plane->Pixels.Base)
            return false;
        if (slot->Shown)
            MarkDirty(model, slot->Plane.Destination);
        slot->Plane = *plane;
        slot->Shown = true;
        MarkDirty(model, plane->Destination);
        return true;
    }
    if (slot->Shown)
        MarkDirty(model, slot->Plane.Destination);
    slot->Shown = false;
    return true;
}

#ifdef __SANITIZE_THREAD__
// The thread sanitizer's annotations: reads in between are not checked for races.
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

// While a frame pointer is out, the frame buffer is read as the display controller fetches
// it: while drivers write it with no lock, so that a frame may show half drawn.
class FrameFetch {
public:
    explicit FrameFetch(bool racy) : Racy(racy)
    {
#ifdef __SANITIZE_THREAD__
        if (Racy)
            AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
#endif
    }
    ~FrameFetch()
    {
#ifdef __SANITIZE_THREAD__
        if (Racy)
            AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
    }
    FrameFetch(const FrameFetch&) = delete;
    FrameFetch& operator=(const FrameFetch&) = delete;

private:
    [[maybe_unused]] bool Racy;
};

// An area of the screen as 0x00RRGGBB pixels, rows top-down and pitch pixels apart; the caller
// holds the mutex and has clipped the area to the pixels. The rows go through the format's
// routine, then each plane that is shown is laid over them, the topmost last.
void ReadRgb32(const ScreenModel& model, const RECT& area, uint32_t* out, ptrdiff_t pitch)
{
    const FrameFetch fetch(model.PointerOut);
    const PixelSurface& pixels = model.Buffer.Pixels;
    const ScreenRowFunc row = model.Rows->Row[model.Format];
    const int count = int(area.right - area.left);
    for (LONG y = area.top; y < area.bottom; y++) {
        const ptrdiff_t bit = ptrdiff_t(area.left) * pixels.XStride + ptrdiff_t(y) * pixels.YStride;
        const ptrdiff_t byte = bit >= 0 ? bit / 8 : -((7 - bit) / 8);
        row(pixels.Base + byte, int(bit - byte * 8), pixels.XStride, count, model.Colours,
            out + ptrdiff_t(y - area.top) * pitch);
    }
    for (const PlaneSlot& slot : model.Planes) {
        if (slot.Shown)
            PlaneCompose(slot.Plane, area, pixels, out, pitch);
    }
}

// Floor and ceiling of a / b for b > 0.
ptrdiff_t FloorDiv(ptrdiff_t a, ptrdiff_t b) { return a >= 0 ? a / b : -((b - 1 - a) / b); }
ptrdiff_t CeilDiv(ptrdiff_t a, ptrdiff_t b) { return -FloorDiv(-a, b); }

// The screen pixel whose storage starts offset bits after pixel (0, 0)'s: the inverse of the
// strides, one of which steps along a stored row, the other from row to row. False when the
// offset lies outside the screen's pixels.
bool PixelAtOffset(const PixelSurface& s, ptrdiff_t offset, POINT* at)
{
    const bool columns = std::abs(s.XStride) > std::abs(s.YStride);  // rows run down the screen
    const ptrdiff_t along = columns ? s.YStride : s.XStride;
    const ptrdiff_t across = columns ? s.XStride : s.YStride;
    const ptrdiff_t row = std::abs(across);
    if (along == 0 || row == 0)
        return false;
    // The row whose pixels reach the offset: they lie within a row's size after its start
    // (before it with a mirrored row).
    const ptrdiff_t rows = along > 0 ? FloorDiv(offset, row) : CeilDiv(offset, row);
    const ptrdiff_t index = across > 0 ? rows : -rows;
    const ptrdiff_t pixel = (offset - index * across) / along;
    const ptrdiff_t x = columns ? index : pixel, y = columns ? pixel : index;
    if (x < 0 || y < 0 || x >= s.Width || y >= s.Height)
        return false;
    *at = {LONG(x), LONG(y)};
    return true;
}

// The screen area a driver wrote in the frame buffer's memory, laid out as the driver sees it
// (see ScreenFrameWritten). 0 when the memory is not the frame buffer's, 1 with the area, -1
// when the area lies in the frame buffer but not on the screen's pixels as they are laid out.
int FrameAreaOnScreen(const ScreenModel& model, const void* base, ptrdiff_t pitch, int bits,
                      const RECT& area, RECT* shown)
{
    const FrameBuffer& buffer = model.Buffer;
    const uintptr_t at = reinterpret_cast<uintptr_t>(base);
    // The memory's offset in the memfd, through the model's mappings of it.
    ptrdiff_t memory = -1;
    const auto inside = [&](const void* map, size_t size) {
        const uintptr_t from = reinterpret_cast<uintptr_t>(map);
        if (memory < 0 && at >= from && at - from < size)
            memory = ptrdiff_t(at - from);
    };
    inside(buffer.Map, buffer.Size);
    for (const FixedMapping& m : model.Fixed)
        inside(m.Map, m.Size);
    if (!buffer.Map || memory < 0)
        return 0;
    const PixelSurface& s = buffer.Pixels;
    const ptrdiff_t origin = (memory - (s.Base - static_cast<uint8_t*>(buffer.Map))) * 8;
    POINT first{}, last{};
    const ptrdiff_t firstBit = origin + ptrdiff_t(area.top) * pitch * 8 + ptrdiff_t(area.left) * bits;
    const ptrdiff_t lastBit =
        origin + ptrdiff_t(area.bottom - 1) * pitch * 8 + ptrdiff_t(area.right - 1) * bits;
    if (!PixelAtOffset(s, firstBit, &first) || !PixelAtOffset(s, lastBit, &last))
        return -1;
    *shown = {std::min(first.x, last.x), std::min(first.y, last.y), std::max(first.x, last.x) + 1,
              std::max(first.y, last.y) + 1};
    return 1;
}

}  // namespace

ScreenAccess::ScreenAccess()
{
    ScreenModel& model = LockedScreen(Lock);
    Surface = model.Buffer.Pixels;
    if (!HasPalette(model.Format)) {
        const Masks m = MasksOf(model.Format);
        RgbMasks[0] = m.Red;
        RgbMasks[1] = m.Green;
        RgbMasks[2] = m.Blue;
    }
    WritesAccepted = model.PixelWrites;
}

ScreenAccess::~ScreenAccess()
{
    Lock.unlock();
    // The user-interface thread presents before it waits; any other writer must wake it.
    if (Written && !BackendPumpsThread(GetCurrentThreadId()))
        BackendWake();
}

void ScreenAccess::Dirty(const RECT& area)
{
    MarkDirty(TheScreenModel(), area);
    Written = true;
}

namespace {

// Hands each area to show now, clipped to the pixels, to show(r), and leaves none marked; the
// caller holds the mutex.
template <class Show>
void TakeDirty(ScreenModel& model, bool whole, const Show& show)
{
    // Writes through a handed-out frame pointer leave no mark unless their writer tells them.
    if (whole || (model.PointerOut && !model.PointerMarked))
        model.Dirty.assign(1, RECT{0, 0, model.Width, model.Height});
    const PixelSurface& pixels = model.Buffer.Pixels;
    for (const RECT& d : model.Dirty) {
        const RECT r{d.left, d.top, std::min(d.right, LONG(pixels.Width)),
                     std::min(d.bottom, LONG(pixels.Height))};
        if (r.left < r.right && r.top < r.bottom)
            show(r);
    }
    model.Dirty.clear();
}

}  // namespace

void ScreenTakeDirty(bool whole, std::vector<ScreenArea>* areas)
{
    size_t used = 0;
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    TakeDirty(model, whole, [&](const RECT& r) {
        // The caller's buffers are used again, so that a presenter keeps its memory.
        if (used == areas->size())
            areas->emplace_back();
        ScreenArea& area = (*areas)[used++];
        area.Rect = r;
        area.Pixels.resize(size_t(r.right - r.left) * size_t(r.bottom - r.top));
        ReadRgb32(model, r, area.Pixels.data(), r.right - r.left);
    });
    areas->resize(used);
}

void ScreenTakeDirtyInto(bool whole, uint32_t* pixels, ptrdiff_t pitch, int width, int height,
                         std::vector<RECT>* shown)
{
    shown->clear();
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    TakeDirty(model, whole, [&](const RECT& r) {
        if (r.right > width || r.bottom > height)
            return;
        ReadRgb32(model, r, pixels + ptrdiff_t(r.top) * pitch + r.left, pitch);
        shown->push_back(r);
    });
}

bool ScreenPointerWritesUnmarked()
{
    ScreenModel& model = TheScreenModel();
    std::lock_guard<std::recursive_mutex> lock(model.Mutex);
    return model.PointerOut && !model.PointerMarked;
}

void ScreenPointerDrawn()
{
    ScreenAccess screen;
    if (!TheScreenModel().PointerMarked)
        screen.Dirty({0, 0, screen.Surface.Width, screen.Surface.Height});
}

bool IsScreenDc(HDC dc) { return dc == &ScreenDc; }

uint32_t ScreenEncode(COLORREF colour) { return Encode(TheScreenModel(), colour); }

HDC GetDC(HWND window) { return window ? GdiWindowDc(window) : &ScreenDc; }

int ReleaseDC(HWND, HDC dc)
{
    if (dc == &ScreenDc)
        return 1;
    if (!GdiIsWindowDc(dc))
        return 0;
    GdiReleaseWindowDc(dc);
    return 1;
}

int GetDeviceCaps(HDC dc, int index)
{
    if (dc != &ScreenDc && !GdiIsDc(dc))
        return 0;
    std::unique_lock<std::recursive_mutex> lock;
    const ScreenModel& model = LockedScreen(lock);
    switch (index) {
    case HORZRES:
        return model.Width;
    case VERTRES:
        return model.Height;
    case BITSPIXEL:
        return BitsPerPixel(model.Format);
    case PLANES:
        return 1;
    case LOGPIXELSX:
    case LOGPIXELSY:
        return CurrentDeviceProfile().Dpi;
    default:
        return 0;
    }
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour)
{
    if (dc != &ScreenDc)
        return CLR_INVALID;
    ScreenAccess screen;
    const ScreenModel& model = TheScreenModel();
    if (!screen.WritesAccepted || !Inside(model, x, y))
        return CLR_INVALID;
    const uint32_t pixel = Encode(model, colour);
    PixelSurfaceWrite(screen.Surface, x, y, pixel);
    screen.Dirty({x, y, x + 1, y + 1});
    return Decode(model, pixel);
}

COLORREF GetPixel(HDC dc, int x, int y)
{
    if (dc != &ScreenDc)
        return CLR_INVALID;
    std::unique_lock<std::recursive_mutex> lock;
    const ScreenModel& model = LockedScreen(lock);
    if (!Inside(model, x, y))
        return CLR_INVALID;
    return Decode(model, PixelSurfaceRead(model.Buffer.Pixels, x, y));
}

UINT GetSystemPaletteEntries(HDC dc, UINT start, UINT count, PALETTEENTRY* entries)
{
    if (dc != &ScreenDc || !entries)
        return 0;
    std::unique_lock<std::recursive_mutex> lock;
    const ScreenModel& model = LockedScreen(lock);
    if (!HasPalette(model.Format) || start >= UINT(model.PaletteSize))
        return 0;
    const UINT n = std::min<UINT>(count, UINT(model.PaletteSize) - start);
    memcpy(entries, model.Palette + start, n * sizeof(PALETTEENTRY));
    return n;
}

namespace {

bool EscapeAnswered(const ScreenModel& model, DWORD escape)
{
    switch (escape) {
    case QUERYESCSUPPORT:
    case SETPOWERMANAGEMENT:
    case GETPOWERMANAGEMENT:
        return true;
    case GETRAWFRAMEBUFFER:
        return model.RawOverride || (model.Escapes & PROFILE_ESCAPE_RAW);
    case GETGXINFO:
        return model.GxOverride || (model.Escapes & PROFILE_ESCAPE_GAPI);
    case QTV_ESCAPE_SUPPORT:
    case QTV_ESCAPE_SHOW:
    case QTV_ESCAPE_NEXT:
    case QTV_ESCAPE_HIDE:
        return (model.Escapes & PROFILE_ESCAPE_QTV) != 0;
    default:
        return false;
    }
}

WORD RawFormatOf(ScreenFormat format)
{
    switch (format) {
    case SCREEN_RGB565:
        return RAW_FORMAT_565;
    case SCREEN_RGB555:
        return RAW_FORMAT_555;
    default:
        return RAW_FORMAT_OTHER;
    }
}

DWORD GxFormatOf(ScreenFormat format)
{
    switch (format) {
    case SCREEN_RGB565:
        return GX_DIRECT | GX_DIRECT565;
    case SCREEN_RGB555:
        return GX_DIRECT | GX_DIRECT555;
    case SCREEN_RGB444:
        return GX_DIRECT | GX_DIRECT444;
    case SCREEN_RGB888:
    case SCREEN_RGB8888:
        return GX_DIRECT | GX_DIRECT888;
    default:
        return GX_PALETTE;
    }
}

// The caller holds the mutex.
RawFrameBufferInfo RawRecordOf(ScreenModel& model)
{
    if (model.RawOverride)
        return model.RawRecord;
    const PixelSurface& pixels = model.Buffer.Pixels;
    RawFrameBufferInfo info{};
    if (!pixels.Base)
        return info;
    info.wFormat = RawFormatOf(model.Format);
    info.wBPP = WORD(pixels.Bits);
    info.pFramePointer = pixels.Base;
    info.cxStride = int(pixels.XStride / 8);
    info.cyStride = int(pixels.YStride / 8);
    info.cxPixels = pixels.Width;
    info.cyPixels = pixels.Height;
    return info;
}

// A layout whose pixels are not next to each other in a row cannot be told in the record:
// the driver calls it landscape, which the record's readers refuse.
GXDeviceInfo GxRecordOf(ScreenModel& model)
{
    if (model.GxOverride)
        return model.GxRecord;
    const PixelSurface& pixels = model.Buffer.Pixels;
    GXDeviceInfo info{};
    info.Version = GX_INFO_VERSION;
    if (!pixels.Base)
        return info;
    info.pvFrameBuffer = pixels.Base;
    info.cbStride = int32_t(pixels.YStride / 8);
    info.cxWidth = pixels.Width;
    info.cyHeight = pixels.Height;
    info.cBPP = pixels.Bits;
    info.ffFormat = int32_t(GxFormatOf(model.Format));
    if (pixels.XStride != pixels.Bits)
        info.ffFormat |= int32_t(GX_LANDSCAPE);
    return info;
}

}  // namespace

int ExtEscape(HDC dc, int escape, int inSize, const char* in, int outSize, char* out)
{
    if (dc != &ScreenDc)
        return -1;
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    VIDEO_POWER_MANAGEMENT record;
    if (!EscapeAnswered(model, DWORD(escape)))
        return 0;
    switch (escape) {
    case QUERYESCSUPPORT: {
        DWORD asked;
        if (!in || inSize != int(sizeof asked))
            return -1;
        memcpy(&asked, in, sizeof asked);
        return EscapeAnswered(model, asked) ? 1 : 0;
    }
    case SETPOWERMANAGEMENT:
        if (!in || inSize != int(sizeof record))
            return -1;
        memcpy(&record, in, sizeof record);
        if (record.Length != sizeof record || record.PowerState < VideoPowerOn ||
            record.PowerState > VideoPowerOff)
            return -1;
        model.PowerState = record.PowerState;
        model.PowerEscapes++;
        return 1;
    case GETPOWERMANAGEMENT:
        if (!out || outSize < int(sizeof record))
            return -1;
        record = {sizeof record, 1, model.PowerState};
        memcpy(out, &record, sizeof record);
        return 1;
    case GETRAWFRAMEBUFFER: {
        if (!out || outSize != int(sizeof(RawFrameBufferInfo)))
            return -1;
        const RawFrameBufferInfo info = RawRecordOf(model);
        memcpy(out, &info, sizeof info);
        model.PointerOut = model.PointerOut || info.pFramePointer;
        return 1;
    }
    case QTV_ESCAPE_SHOW:
    case QTV_ESCAPE_NEXT: {
        uint32_t words[QTV_RECORD_BYTES / 4];
        if (!in || inSize != QTV_RECORD_BYTES)
            return -1;
        memcpy(words, in, sizeof words);
        model.QtvEscapes++;
        DisplayPlane plane{};
        if (!PlaneFromQtv(words, &plane))
            return -1;
        if (!model.QtvPlane) {
            model.QtvPlane = model.NextPlaneId++;
            model.Planes.push_back({model.QtvPlane, false, {}});
        }
        PutPlane(model, model.QtvPlane, &plane);
        lock.unlock();
        BackendWake();
        return 1;
    }
    case QTV_ESCAPE_HIDE:
        model.QtvEscapes++;
        PutPlane(model, model.QtvPlane, nullptr);
        lock.unlock();
        BackendWake();
        return 1;
    case GETGXINFO: {
        int32_t version = 0;
        if (!in || !out || inSize != int(sizeof(GXDeviceInfo)) ||
            outSize != int(sizeof(GXDeviceInfo)))
            return -1;
        memcpy(&version, in, sizeof version);
        if (version != GX_INFO_VERSION)
            return -1;
        const GXDeviceInfo info = GxRecordOf(model);
        memcpy(out, &info, sizeof info);
        model.PointerOut = model.PointerOut || info.pvFrameBuffer;
        return 1;
    }
    default:
        return 0;
    }
}

void* MapFixedAddress(uintptr_t address)
{
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    for (const FixedMapping& m : model.Fixed) {
        if (m.Address == address)
            return reinterpret_cast<void*>(address);
    }
    const FrameBuffer& buffer = model.Buffer;
    if (!buffer.Map || !address || address != model.PhysicalAddress)
        return nullptr;
    void* want = reinterpret_cast<void*>(address - buffer.Offset);
    void* map = mmap(want, buffer.Size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE,
                     buffer.Fd, 0);
    if (map == MAP_FAILED)
        return nullptr;
    // Kernels before 4.17 take the flag as a hint and may place the mapping elsewhere.
    if (map != want) {
        munmap(map, buffer.Size);
        return nullptr;
    }
    model.Fixed.push_back({address, map, buffer.Size});
    model.PointerOut = true;
    return reinterpret_cast<void*>(address);
}

namespace {

// Wakes the user-interface thread to present a change made elsewhere.
void DisplayWakePresenter()
{
    if (!BackendPumpsThread(GetCurrentThreadId()))
        BackendWake();
}

}  // namespace

bool ScreenFramePointerOut()
{
    ScreenModel& model = TheScreenModel();
    std::lock_guard<std::recursive_mutex> lock(model.Mutex);
    return model.PointerOut;
}

void ScreenFrameWritten(const void* base, ptrdiff_t pitch, int bits, const RECT& area)
{
    if (!base || bits <= 0 || area.left < 0 || area.top < 0 || area.right <= area.left ||
        area.bottom <= area.top)
        return;
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    RECT shown{};
    const int placed = FrameAreaOnScreen(model, base, pitch, bits, area, &shown);
    if (placed == 0)
        return;
    // An area the layout cannot place stands for the whole screen.
    MarkDirty(model, placed > 0 ? shown : RECT{0, 0, model.Width, model.Height});
    model.PointerMarked = true;
    lock.unlock();
    DisplayWakePresenter();
}

bool ScreenPhysicalPages(uintptr_t physical, size_t size, int* fd, size_t* offset)
{
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    FrameBuffer& buffer = model.Buffer;
    if (!buffer.Map || !model.PhysicalAddress || model.PhysicalAddress < buffer.Offset)
        return false;
    const uint64_t first = model.PhysicalAddress - buffer.Offset;
    if (physical < first || physical - first > DISPLAY_MEMORY_MOST ||
        size > DISPLAY_MEMORY_MOST - (physical - first))
        return false;
    const size_t end = size_t(physical - first) + size;
    if (end > buffer.FdSize) {
        if (ftruncate(buffer.Fd, off_t(end)) != 0)
            return false;
        buffer.FdSize = end;
    }
    *fd = buffer.Fd;
    *offset = size_t(physical - first);
    model.PointerOut = true;
    return true;
}

bool ScreenReadPhysical(uintptr_t physical, void* out, size_t size)
{
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    const FrameBuffer& buffer = model.Buffer;
    if (!buffer.Map || !model.PhysicalAddress || model.PhysicalAddress < buffer.Offset)
        return false;
    const uint64_t first = model.PhysicalAddress - buffer.Offset;
    if (physical < first || physical - first > buffer.FdSize ||
        size > buffer.FdSize - (physical - first))
        return false;
    const size_t at = size_t(physical - first);
    // Drivers write the memory the controller fetches without a lock.
    const FrameFetch fetch(true);
    if (at + size <= buffer.Size) {
        std::memcpy(out, static_cast<const uint8_t*>(buffer.Map) + at, size);
        return true;
    }
    return pread(buffer.Fd, out, size, off_t(at)) == ssize_t(size);
}

bool ScreenFramePhysical(uintptr_t* physical, size_t* bytes)
{
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    const PixelSurface& p = model.Buffer.Pixels;
    if (!p.Base || !model.PhysicalAddress || p.XStride <= 0 || p.YStride <= 0)
        return false;
    *physical = uintptr_t(model.PhysicalAddress);
    *bytes = size_t(p.YStride / 8) * size_t(p.Height);
    return true;
}

namespace {

std::atomic<void (*)(bool)> ControllerHook{nullptr};

}  // namespace

void ScreenSetControllerHook(void (*hook)(bool)) { ControllerHook.store(hook); }

void ScreenRunControllerHook(bool settle)
{
    if (void (*hook)(bool) = ControllerHook.load())
        hook(settle);
}

PixelSurface ScreenFrameSurface()
{
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    model.PointerOut = model.PointerOut || model.Buffer.Pixels.Base;
    return model.Buffer.Pixels;
}

DWORD ScreenGxFormat()
{
    std::unique_lock<std::recursive_mutex> lock;
    return GxFormatOf(LockedScreen(lock).Format);
}

int DisplayPlaneAdd()
{
    ScreenModel& model = TheScreenModel();
    std::lock_guard<std::recursive_mutex> lock(model.Mutex);
    const int id = model.NextPlaneId++;
    model.Planes.push_back({id, false, {}});
    return id;
}

bool DisplayPlaneShow(int id, const DisplayPlane& plane)
{
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    if (!PutPlane(model, id, &plane))
        return false;
    lock.unlock();
    DisplayWakePresenter();
    return true;
}

void DisplayPlaneHide(int id)
{
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    PutPlane(model, id, nullptr);
    lock.unlock();
    DisplayWakePresenter();
}

void DisplayPlaneRemove(int id)
{
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    PutPlane(model, id, nullptr);
    model.Planes.erase(std::remove_if(model.Planes.begin(), model.Planes.end(),
                                      [id](const PlaneSlot& slot) { return slot.Id == id; }),
                       model.Planes.end());
    if (model.QtvPlane == id)
        model.QtvPlane = 0;
    lock.unlock();
    DisplayWakePresenter();
}

bool DisplayPlaneGet(int id, DisplayPlane* plane)
{
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    const PlaneSlot* slot = id ? FindPlane(model, id) : nullptr;
    if (!slot || !slot->Shown)
        return false;
    *plane = slot->Plane;
    return true;
}

int DisplayPlanesShown()
{
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    return int(std::count_if(model.Planes.begin(), model.Planes.end(),
                             [](const PlaneSlot& slot) { return slot.Shown; }));
}

DisplayPlaneWrite::DisplayPlaneWrite(int id) : Id(id) { TheScreenModel().Mutex.lock(); }

DisplayPlaneWrite::~DisplayPlaneWrite()
{
    ScreenModel& model = TheScreenModel();
    const PlaneSlot* slot = FindPlane(model, Id);
    if (slot && slot->Shown)
        MarkDirty(model, slot->Plane.Destination);
    model.Mutex.unlock();
    DisplayWakePresenter();
}

bool DisplayModelQtvPlane(DisplayPlane* plane)
{
    int id = 0;
    {
        ScreenModel& model = TheScreenModel();
        std::lock_guard<std::recursive_mutex> lock(model.Mutex);
        id = model.QtvPlane;
    }
    return DisplayPlaneGet(id, plane);
}

int DisplayModelQtvEscapes()
{
    ScreenModel& model = TheScreenModel();
    std::lock_guard<std::recursive_mutex> lock(model.Mutex);
    return model.QtvEscapes;
}

void DisplayModelSetRawRecord(const RawFrameBufferInfo* record)
{
    ScreenModel& model = TheScreenModel();
    std::lock_guard<std::recursive_mutex> lock(model.Mutex);
    model.RawOverride = record != nullptr;
    model.RawRecord = record ? *record : RawFrameBufferInfo{};
}

void DisplayModelSetGxRecord(const GXDeviceInfo* record)
{
    ScreenModel& model = TheScreenModel();
    std::lock_guard<std::recursive_mutex> lock(model.Mutex);
    model.GxOverride = record != nullptr;
    model.GxRecord = record ? *record : GXDeviceInfo{};
}

LONG ChangeDisplaySettingsEx(const char16_t* device, DEVMODEW* mode, HWND, DWORD flags, void*)
{
    if (device || !mode || mode->dmSize != sizeof(DEVMODEW) || !(flags & CDS_TEST))
        return DISP_CHANGE_BADPARAM;
    std::unique_lock<std::recursive_mutex> lock;
    const ScreenModel& model = LockedScreen(lock);
    if (!model.OrientationQuery)
        return DISP_CHANGE_BADMODE;
    if (mode->dmFields & DM_DISPLAYQUERYORIENTATION) {
        mode->dmDisplayQueryOrientation = DMDO_90 | DMDO_180 | DMDO_270;
        return DISP_CHANGE_SUCCESSFUL;
    }
    if (mode->dmFields & DM_DISPLAYORIENTATION) {
        switch (CurrentDeviceProfile().Rotation) {
        case 90:
            mode->dmDisplayOrientation = DMDO_90;
            break;
        case 180:
            mode->dmDisplayOrientation = DMDO_180;
            break;
        case 270:
            mode->dmDisplayOrientation = DMDO_270;
            break;
        default:
            mode->dmDisplayOrientation = DMDO_0;
            break;
        }
        return DISP_CHANGE_SUCCESSFUL;
    }
    return DISP_CHANGE_BADPARAM;
}

RECT ScreenRect()
{
    std::unique_lock<std::recursive_mutex> lock;
    const ScreenModel& model = LockedScreen(lock);
    return {0, 0, model.Width, model.Height};
}

void DisplayModelSetPixelWrites(bool accepted)
{
    ScreenModel& model = TheScreenModel();
    std::lock_guard<std::recursive_mutex> lock(model.Mutex);
    model.PixelWrites = accepted;
}

void DisplayModelSetOrientationQuery(bool supported)
{
    ScreenModel& model = TheScreenModel();
    std::lock_guard<std::recursive_mutex> lock(model.Mutex);
    model.OrientationQuery = supported;
}

DWORD DisplayModelPowerState()
{
    ScreenModel& model = TheScreenModel();
    std::lock_guard<std::recursive_mutex> lock(model.Mutex);
    return model.PowerState;
}

int DisplayModelPowerEscapes()
{
    ScreenModel& model = TheScreenModel();
    std::lock_guard<std::recursive_mutex> lock(model.Mutex);
    return model.PowerEscapes;
}

bool DisplayModelScreenshot(std::vector<uint8_t>* rgb, int* width, int* height)
{
    ScreenRunControllerHook(true);
    std::unique_lock<std::recursive_mutex> lock;
    const ScreenModel& model = LockedScreen(lock);
    const PixelSurface& pixels = model.Buffer.Pixels;
    if (!pixels.Base)
        return false;
    std::vector<uint32_t> rgb32(size_t(pixels.Width) * size_t(pixels.Height));
    ReadRgb32(model, {0, 0, pixels.Width, pixels.Height}, rgb32.data(), pixels.Width);
    rgb->resize(rgb32.size() * 3);
    uint8_t* out = rgb->data();
    for (uint32_t p : rgb32) {
        *out++ = uint8_t(p >> 16);
        *out++ = uint8_t(p >> 8);
        *out++ = uint8_t(p);
    }
    *width = pixels.Width;
    *height = pixels.Height;
    return true;
}

void DisplayModelReset()
{
    {
        ScreenModel& model = TheScreenModel();
        std::lock_guard<std::recursive_mutex> lock(model.Mutex);
        model.Generation = ~0u;
        RefreshScreen(model);
        model.PixelWrites = true;
        model.OrientationQuery = true;
        model.PowerState = VideoPowerOn;
        model.PowerEscapes = 0;
        model.RawOverride = model.GxOverride = false;
        model.Planes.clear();
        model.QtvPlane = 0;
        model.QtvEscapes = 0;
    }
    // The windows' lock is never taken with the screen's.
    WindowPaintReset();
}

}  // namespace host
