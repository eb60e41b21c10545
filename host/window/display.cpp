// The screen model: the frame buffer with its strides and address from the profile, the screen's
// device context and its pixels, and what the presenter takes: the areas written.
#include "host/window/display.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/device/device_profile.h"
#include "host/os/thread.h"
#include "host/window/display_internal.h"
#include "host/window/gdi_internal.h"
#include "host/window/pixel_surface.h"
#include "host/window/screen_rows.h"
#include "host/window/window_internal.h"

namespace host {

// Keeps one process-wide screen model behind a recursive mutex and turns colours into the
// profile's pixel format and back. Calls that need current pixels enter through LockedScreen or a
// ScreenAccess, which take the mutex and first rebuild the frame buffer and palette if the
// profile's generation has changed. Writers store into the frame buffer and mark the rectangle
// they touched; the ScreenAccess destructor then unlocks and wakes the presenting thread. The
// presenter collects those rectangles through ScreenTakeDirty or ScreenTakeDirtyInto, which
// convert them to 32-bit pixels with the shown planes laid on top and clear the marks.
struct DeviceContextTag {
    int Unused;
};

// Only its address matters: GetDC hands it out for a null window, and the drawing calls compare
// against it.
DeviceContextTag ScreenDc;

// Built on first use. This neither locks nor refreshes, so a caller takes model.Mutex itself or
// already holds it through LockedScreen or a ScreenAccess.
ScreenModel& TheScreenModel()
{
    static ScreenModel model;
    return model;
}

namespace {

// Each mask is one nonzero, unbroken run of at most 8 bits; Pack and Unpack rely on that to shift
// by bit count and lowest bit.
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

// The mask must be nonzero, since the loop ends only at a set bit. For 0x07E0 the answer is 5.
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
    // With red's mask 0xF800 (5 bits, lowest bit 11), 200 becomes 200 >> 3 = 25, then 25 << 11 =
    // 0xC800; the component's low 3 bits are lost.
    return (uint32_t(component) >> (8 - BitsOf(mask))) << LowestBit(mask);
}
BYTE Unpack(uint32_t pixel, uint32_t mask)
{
    // The lost low bits come back as zeros, not as copies of the high ones: a full 5-bit component
    // of 31 reads as 31 << 3 = 248, not 255.
    return BYTE(((pixel & mask) >> LowestBit(mask)) << (8 - BitsOf(mask)));
}

// The system palette of 8-bit screens is a 6x6x6 colour cube, then a grey ramp; grey screens
// have an even ramp from black to white.
int MakePalette(ScreenFormat format, PALETTEENTRY (&palette)[256])
{
    if (format == SCREEN_GREY4 || format == SCREEN_GREY2) {
        const int count = 1 << BitsPerPixel(format);
        for (int i = 0; i < count; i++) {
            // Dividing by count - 1 makes the last entry exactly 255: 16 greys lie 17 apart, 4
            // greys 85 apart.
            const BYTE grey = BYTE(i * 255 / (count - 1));
            palette[i] = {grey, grey, grey, 0};
        }
        return count;
    }
    for (int i = 0; i < 256; i++) {
        PALETTEENTRY& entry = palette[i];
        if (i < 216) {
            // The index is 36 * red + 6 * green + blue, each from 0 to 5 in steps of 51. Index 100
            // gives 2, 4, 4, that is the colour 102, 204, 204.
            entry = {BYTE(i / 36 * 51), BYTE(i / 6 % 6 * 51), BYTE(i % 6 * 51), 0};
        } else {
            // The 40 entries from 216 to 255 run from 0 to 255, hence the division by 39.
            const BYTE grey = BYTE((i - 216) * 255 / 39);
            entry = {grey, grey, grey, 0};
        }
    }
    return 256;
}

// Also serves a half-made buffer, as the map and the descriptor are released separately, each only
// if it was had.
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
    // Strides are counted in bits, so that 2-bit and 4-bit pixels have a whole-number distance
    // too.
    ptrdiff_t xStride = bits;
    // Five pixels of 24 bits take 120 bits: (120 + 31) / 32 = 4 whole words, so 16 bytes, kept as
    // 128 bits.
    ptrdiff_t yStride = ptrdiff_t((size_t(width) * size_t(bits) + 31) / 32 * 4) * 8;
    // The profile's strides count only as a pair, and only from 8 bits up: a distance in whole
    // bytes cannot describe smaller pixels.
    if (strideX && strideY && bits >= 8) {
        xStride = ptrdiff_t(strideX) * 8;
        yStride = ptrdiff_t(strideY) * 8;
    }
    // Bytes from the lowest to the highest pixel's end, and where pixel (0, 0) lies.
    const size_t w = size_t(std::max(width, 1) - 1), h = size_t(std::max(height, 1) - 1);
    const size_t ax = size_t(std::abs(xStride) / 8), ay = size_t(std::abs(yStride) / 8);
    const size_t span = ax * w + ay * h + size_t(std::max(bits, 8) / 8) + 4;
    // With a negative stride pixel (0, 0) is not at the lowest address. For 320 rows at -480
    // bytes, it lies 480 * 319 = 153120 bytes above offset, and later rows go down from there.
    const size_t origin = offset + (xStride < 0 ? ax * w : 0) + (yStride < 0 ? ay * h : 0);
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages, with the offset included because the mapping starts at the page's
    // beginning and not at the lowest pixel byte.
    const size_t size = std::max<size_t>((offset + span + page - 1) / page * page, page);
    buffer.Fd = memfd_create("nuvo-screen", MFD_CLOEXEC);
    // The grown file reads as zeros, which is black in the RGB formats and also in the palette
    // ones, whose entry 0 is black.
    if (buffer.Fd < 0 || ftruncate(buffer.Fd, off_t(size)) != 0) {
        FreeFrameBuffer(buffer);
        return;
    }
    // Shared, so that a write through one mapping of the descriptor shows in the others.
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

// Pointers into these mappings are dead afterwards. RefreshScreen calls this before it replaces
// the buffer, so that no fixed address goes on showing the old one.
void DropFixedMappings(ScreenModel& model)
{
    for (const FixedMapping& m : model.Fixed)
        munmap(m.Map, m.Size);
    model.Fixed.clear();
}

}  // namespace

// Adds a written area; many small ones become their bounding rectangle.
void MarkDirty(ScreenModel& model, const RECT& area)
{
    const RECT r{std::max(area.left, LONG(0)), std::max(area.top, LONG(0)),
                 std::min(area.right, LONG(model.Width)),
                 std::min(area.bottom, LONG(model.Height))};
    if (r.left >= r.right || r.top >= r.bottom)
        return;
    constexpr size_t kMostAreas = 16;
    // Only full containment is looked for: an area that merely overlaps a marked one is added
    // beside it, and the shared pixels are then converted twice.
    for (RECT& d : model.Dirty) {
        if (r.left >= d.left && r.top >= d.top && r.right <= d.right && r.bottom <= d.bottom)
            return;
    }
    if (model.Dirty.size() < kMostAreas) {
        model.Dirty.push_back(r);
        return;
    }
    // The list is full, so the 17th area and the 16 before it collapse into one rectangle. It may
    // cover pixels nobody wrote, but it leaves out none that were, and the list has room again.
    RECT bound = r;
    for (const RECT& d : model.Dirty) {
        bound = {std::min(bound.left, d.left), std::min(bound.top, d.top),
                 std::max(bound.right, d.right), std::max(bound.bottom, d.bottom)};
    }
    model.Dirty.assign(1, bound);
}

namespace {

// Brings the screen in line with the current profile; the caller holds the mutex.
void RefreshScreen(ScreenModel& model)
{
    // The usual case ends here, which is why LockedScreen can afford to ask on each call.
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
    // Frame pointers handed out earlier led into the old buffer, so they no longer make the
    // presenter take the whole screen.
    model.PointerOut = false;
    model.PointerMarked = false;
    // Planes are hidden, not removed: their slots outlive a profile change, and only
    // DisplayModelReset clears them.
    for (PlaneSlot& slot : model.Planes)
        slot.Shown = false;
    // The remainder keeps the lowest byte at the same place within its page as at the profile's
    // address, so a mapping by whole pages can match that address. With 4096-byte pages,
    // 0xA0000100 gives an offset of 0x100.
    MakeFrameBuffer(model.Buffer, model.Width, model.Height, BitsPerPixel(model.Format),
                    profile.StrideX, profile.StrideY, size_t(profile.FrameBuffer % page));
    model.PaletteSize = MakePalette(model.Format, model.Palette);
    // All 256 slots are filled by repeating a shorter palette, as Decode's modulo does: with 4
    // greys, slot 6 holds entry 2. The order is 0x00RRGGBB, the reverse of a COLORREF.
    for (int i = 0; i < 256; i++) {
        const PALETTEENTRY& e = model.Palette[i % model.PaletteSize];
        model.Colours[i] = uint32_t(e.peRed) << 16 | uint32_t(e.peGreen) << 8 | e.peBlue;
    }
    model.Dirty.clear();
    // Must follow the new Width and Height, against which MarkDirty clips.
    MarkDirty(model, {0, 0, model.Width, model.Height});
}

}  // namespace

// The model may be used only while the caller's lock lives. The mutex is recursive, so a thread
// that already holds the screen can come through here again.
ScreenModel& LockedScreen(std::unique_lock<std::recursive_mutex>& lock)
{
    ScreenModel& model = TheScreenModel();
    lock = std::unique_lock<std::recursive_mutex>(model.Mutex);
    RefreshScreen(model);
    return model;
}

// The thread that pumps the back end presents before it waits, so only other threads need to wake
// it.
void DisplayWakePresenter()
{
    if (!BackendPumpsThread(GetCurrentThreadId()))
        BackendWake();
}

namespace {

// The caller holds the mutex. Palette screens take the entry with the least squared distance, the
// lowest index on a tie: white on an 8-bit screen gives 215, the cube's last colour, and not 255,
// the equal grey.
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

// Measured against the surface and not model.Width and Height, which keep the profile's size even
// when the buffer could not be made.
bool Inside(const ScreenModel& model, int x, int y)
{
    const PixelSurface& pixels = model.Buffer.Pixels;
    return x >= 0 && y >= 0 && x < pixels.Width && y < pixels.Height;
}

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
        // Rounds down, where plain division would round towards zero, so the bit left over stays
        // within 0 to 7. Bit -12 gives byte -2 and bit 4; bit 76 gives byte 9 and bit 4.
        const ptrdiff_t byte = bit >= 0 ? bit / 8 : -((7 - bit) / 8);
        row(pixels.Base + byte, int(bit - byte * 8), pixels.XStride, count, model.Colours,
            out + ptrdiff_t(y - area.top) * pitch);
    }
    for (const PlaneSlot& slot : model.Planes) {
        if (slot.Shown)
            PlaneCompose(slot.Plane, area, pixels, out, pitch);
    }
}

}  // namespace

// The lock is held for the object's whole life, so keep that short. RgbMasks are set here only for
// screens without a palette, and WritesAccepted is merely reported: the writer must check it, as
// SetPixel does.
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
    // Released before the wake, so that the woken thread does not run straight into a mutex still
    // held here.
    Lock.unlock();
    // The user-interface thread presents before it waits; any other writer must wake it.
    if (Written && !BackendPumpsThread(GetCurrentThreadId()))
        BackendWake();
}

// Call it while the object lives, as MarkDirty needs the lock. An area wholly off the screen marks
// nothing but still causes a wake.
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
    // All marks go, including those of areas that show was not given or passed over.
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
    // Drops elements left from an earlier call that had more areas; their pixels are stale.
    areas->resize(used);
}

void ScreenTakeDirtyInto(bool whole, uint32_t* pixels, ptrdiff_t pitch, int width, int height,
                         std::vector<RECT>* shown)
{
    shown->clear();
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    TakeDirty(model, whole, [&](const RECT& r) {
        // An area that does not fit the caller's buffer is left out whole, not cut, and is missing
        // from shown.
        if (r.right > width || r.bottom > height)
            return;
        // Pixels land at their own screen position, and pitch counts pixels, not bytes: with a
        // pitch of 240, an area at left 3, top 2 starts at index 483.
        ReadRgb32(model, r, pixels + ptrdiff_t(r.top) * pitch + r.left, pitch);
        shown->push_back(r);
    });
}

// The same condition makes TakeDirty hand over the whole screen. It is read without a refresh, so
// a profile change not yet taken up does not show here.
bool ScreenPointerWritesUnmarked()
{
    ScreenModel& model = TheScreenModel();
    std::lock_guard<std::recursive_mutex> lock(model.Mutex);
    return model.PointerOut && !model.PointerMarked;
}

void ScreenPointerDrawn()
{
    ScreenAccess screen;
    // Once a pointer's writer has told its areas, those marks suffice and nothing is added here.
    if (!TheScreenModel().PointerMarked)
        screen.Dirty({0, 0, screen.Surface.Width, screen.Surface.Height});
}

bool IsScreenDc(HDC dc) { return dc == &ScreenDc; }

// Takes no lock and does not refresh: call it while holding the screen, so that the format cannot
// change between encoding and storing.
uint32_t ScreenEncode(COLORREF colour) { return Encode(TheScreenModel(), colour); }

HDC GetDC(HWND window) { return window ? GdiWindowDc(window) : &ScreenDc; }

// The window is ignored. The shared screen context is never freed, so releasing it repeatedly does
// no harm.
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
    // Answers what the format kept: white on a 5:6:5 screen is stored as 0xFFFF and comes back as
    // 0xF8FCF8.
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
    // Reads the frame buffer alone, so a plane shown over this pixel does not appear in the
    // answer, though it does in a screenshot.
    return Decode(model, PixelSurfaceRead(model.Buffer.Pixels, x, y));
}

UINT GetSystemPaletteEntries(HDC dc, UINT start, UINT count, PALETTEENTRY* entries)
{
    if (dc != &ScreenDc || !entries)
        return 0;
    std::unique_lock<std::recursive_mutex> lock;
    const ScreenModel& model = LockedScreen(lock);
    // The check on start must come before the subtraction below, which is unsigned and would wrap.
    // With 16 greys, start 12 and count 100 copy 4 entries.
    if (!HasPalette(model.Format) || start >= UINT(model.PaletteSize))
        return 0;
    const UINT n = std::min<UINT>(count, UINT(model.PaletteSize) - start);
    memcpy(entries, model.Palette + start, n * sizeof(PALETTEENTRY));
    return n;
}

LONG ChangeDisplaySettingsEx(const char16_t* device, DEVMODEW* mode, HWND, DWORD flags, void*)
{
    if (device || !mode || mode->dmSize != sizeof(DEVMODEW) || !(flags & CDS_TEST))
        return DISP_CHANGE_BADPARAM;
    std::unique_lock<std::recursive_mutex> lock;
    const ScreenModel& model = LockedScreen(lock);
    if (!model.OrientationQuery)
        return DISP_CHANGE_BADMODE;
    // Tested first, so a record with both flags gets only the supported orientations, and its
    // current one is not filled in.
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

// The setting survives a change of profile, as RefreshScreen leaves it alone; DisplayModelReset
// turns it on again.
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
    // On failure the three outputs are left as they were.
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
        // A number that differs from the profile's current one, so that RefreshScreen rebuilds and
        // blanks the buffer even though the profile is the same.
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
