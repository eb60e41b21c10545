#include "host/window/display.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "host/device/device_profile.h"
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

// Where each screen format keeps its colours. The 4-bit format leaves bit 0 and the gaps
// above blue and green unused, as the devices that have it do.
Masks MasksOf(ScreenFormat format)
{
    switch (format) {
    case SCREEN_RGB555:
        return {0x7C00, 0x03E0, 0x001F};
    case SCREEN_RGB444:
        return {0xF000, 0x0780, 0x001E};
    default:
        return {0xF800, 0x07E0, 0x001F};
    }
}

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

struct ScreenModel {
    std::mutex Mutex;
    uint32_t Generation = ~0u;  // of the profile the screen was made for
    ScreenFormat Format = SCREEN_RGB565;
    int Width = 0;
    int Height = 0;
    std::vector<uint16_t> Pixels;
    PALETTEENTRY Palette[256];
    bool PixelWrites = true;
    bool OrientationQuery = true;
    DWORD PowerState = VideoPowerOn;
    int PowerEscapes = 0;
};

ScreenModel& TheScreenModel()
{
    static ScreenModel model;
    return model;
}

// The system palette of 8-bit screens: a 6x6x6 colour cube, then a grey ramp.
void MakePalette(PALETTEENTRY (&palette)[256])
{
    for (int i = 0; i < 256; i++) {
        PALETTEENTRY& entry = palette[i];
        if (i < 216) {
            entry = {BYTE(i / 36 * 51), BYTE(i / 6 % 6 * 51), BYTE(i % 6 * 51), 0};
        } else {
            const BYTE grey = BYTE((i - 216) * 255 / 39);
            entry = {grey, grey, grey, 0};
        }
    }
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
    model.Pixels.assign(size_t(model.Width) * size_t(model.Height), 0);
    MakePalette(model.Palette);
}

ScreenModel& LockedScreen(std::unique_lock<std::mutex>& lock)
{
    ScreenModel& model = TheScreenModel();
    lock = std::unique_lock<std::mutex>(model.Mutex);
    RefreshScreen(model);
    return model;
}

int BitsPerPixel(ScreenFormat format) { return format == SCREEN_PALETTE8 ? 8 : 16; }

uint16_t Encode(const ScreenModel& model, COLORREF colour)
{
    const BYTE r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);
    if (model.Format == SCREEN_PALETTE8) {
        int best = 0;
        int bestDistance = 1 << 30;
        for (int i = 0; i < 256; i++) {
            const PALETTEENTRY& e = model.Palette[i];
            const int dr = e.peRed - r, dg = e.peGreen - g, db = e.peBlue - b;
            const int distance = dr * dr + dg * dg + db * db;
            if (distance < bestDistance) {
                best = i;
                bestDistance = distance;
            }
        }
        return uint16_t(best);
    }
    const Masks m = MasksOf(model.Format);
    return uint16_t(Pack(r, m.Red) | Pack(g, m.Green) | Pack(b, m.Blue));
}

COLORREF Decode(const ScreenModel& model, uint16_t pixel)
{
    if (model.Format == SCREEN_PALETTE8) {
        const PALETTEENTRY& e = model.Palette[pixel & 0xFF];
        return RGB(e.peRed, e.peGreen, e.peBlue);
    }
    const Masks m = MasksOf(model.Format);
    return RGB(Unpack(pixel, m.Red), Unpack(pixel, m.Green), Unpack(pixel, m.Blue));
}

bool Inside(const ScreenModel& model, int x, int y)
{
    return x >= 0 && y >= 0 && x < model.Width && y < model.Height;
}

}  // namespace

HDC GetDC(HWND window)
{
    if (window && !IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return &ScreenDc;
}

int ReleaseDC(HWND, HDC dc) { return dc == &ScreenDc ? 1 : 0; }

int GetDeviceCaps(HDC dc, int index)
{
    if (dc != &ScreenDc)
        return 0;
    std::unique_lock<std::mutex> lock;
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
    default:
        return 0;
    }
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour)
{
    if (dc != &ScreenDc)
        return CLR_INVALID;
    std::unique_lock<std::mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    if (!model.PixelWrites || !Inside(model, x, y))
        return CLR_INVALID;
    const uint16_t pixel = Encode(model, colour);
    model.Pixels[size_t(y) * size_t(model.Width) + size_t(x)] = pixel;
    return Decode(model, pixel);
}

COLORREF GetPixel(HDC dc, int x, int y)
{
    if (dc != &ScreenDc)
        return CLR_INVALID;
    std::unique_lock<std::mutex> lock;
    const ScreenModel& model = LockedScreen(lock);
    if (!Inside(model, x, y))
        return CLR_INVALID;
    return Decode(model, model.Pixels[size_t(y) * size_t(model.Width) + size_t(x)]);
}

UINT GetSystemPaletteEntries(HDC dc, UINT start, UINT count, PALETTEENTRY* entries)
{
    if (dc != &ScreenDc || !entries)
        return 0;
    std::unique_lock<std::mutex> lock;
    const ScreenModel& model = LockedScreen(lock);
    if (model.Format != SCREEN_PALETTE8 || start >= 256)
        return 0;
    const UINT n = std::min<UINT>(count, 256 - start);
    memcpy(entries, model.Palette + start, n * sizeof(PALETTEENTRY));
    return n;
}

int ExtEscape(HDC dc, int escape, int inSize, const char* in, int outSize, char* out)
{
    if (dc != &ScreenDc)
        return -1;
    ScreenModel& model = TheScreenModel();
    std::lock_guard<std::mutex> lock(model.Mutex);
    VIDEO_POWER_MANAGEMENT record;
    switch (escape) {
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
    default:
        return 0;
    }
}

LONG ChangeDisplaySettingsEx(const char16_t* device, DEVMODEW* mode, HWND, DWORD flags, void*)
{
    if (device || !mode || mode->dmSize != sizeof(DEVMODEW) || !(flags & CDS_TEST))
        return DISP_CHANGE_BADPARAM;
    std::unique_lock<std::mutex> lock;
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
    std::unique_lock<std::mutex> lock;
    const ScreenModel& model = LockedScreen(lock);
    return {0, 0, model.Width, model.Height};
}

void DisplayModelSetPixelWrites(bool accepted)
{
    ScreenModel& model = TheScreenModel();
    std::lock_guard<std::mutex> lock(model.Mutex);
    model.PixelWrites = accepted;
}

void DisplayModelSetOrientationQuery(bool supported)
{
    ScreenModel& model = TheScreenModel();
    std::lock_guard<std::mutex> lock(model.Mutex);
    model.OrientationQuery = supported;
}

DWORD DisplayModelPowerState()
{
    ScreenModel& model = TheScreenModel();
    std::lock_guard<std::mutex> lock(model.Mutex);
    return model.PowerState;
}

int DisplayModelPowerEscapes()
{
    ScreenModel& model = TheScreenModel();
    std::lock_guard<std::mutex> lock(model.Mutex);
    return model.PowerEscapes;
}

void DisplayModelReset()
{
    {
        ScreenModel& model = TheScreenModel();
        std::lock_guard<std::mutex> lock(model.Mutex);
        model.Generation = ~0u;
        RefreshScreen(model);
        model.PixelWrites = true;
        model.OrientationQuery = true;
        model.PowerState = VideoPowerOn;
        model.PowerEscapes = 0;
    }
    // The windows' lock is never taken with the screen's.
    WindowPaintReset();
}

}  // namespace host
