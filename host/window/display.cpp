#include "host/window/display.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "host/device/device_profile.h"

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

// Windows' geometry and painting state. A window comes into the model with its first
// geometry or painting call.
struct Geometry {
    HWND Window;
    RECT Rect;
    bool Visible;
    bool Erase;
    std::vector<RECT> Update;  // disjoint rectangles in client coordinates
};

struct Model {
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
    std::vector<Geometry> Windows;  // in the order they came
    std::vector<PaintRecord> Log;
};

Model& TheModel()
{
    static Model model;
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
void RefreshScreen(Model& model)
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

Model& LockedScreen(std::unique_lock<std::mutex>& lock)
{
    Model& model = TheModel();
    lock = std::unique_lock<std::mutex>(model.Mutex);
    RefreshScreen(model);
    return model;
}

int BitsPerPixel(ScreenFormat format) { return format == SCREEN_PALETTE8 ? 8 : 16; }

uint16_t Encode(const Model& model, COLORREF colour)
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

COLORREF Decode(const Model& model, uint16_t pixel)
{
    if (model.Format == SCREEN_PALETTE8) {
        const PALETTEENTRY& e = model.Palette[pixel & 0xFF];
        return RGB(e.peRed, e.peGreen, e.peBlue);
    }
    const Masks m = MasksOf(model.Format);
    return RGB(Unpack(pixel, m.Red), Unpack(pixel, m.Green), Unpack(pixel, m.Blue));
}

bool Inside(const Model& model, int x, int y)
{
    return x >= 0 && y >= 0 && x < model.Width && y < model.Height;
}

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT Intersect(const RECT& a, const RECT& b)
{
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

// The parts of r outside cut (at most four), appended to out.
void Subtract(const RECT& r, const RECT& cut, std::vector<RECT>& out)
{
    const RECT overlap = Intersect(r, cut);
    if (Empty(overlap)) {
        out.push_back(r);
        return;
    }
    const RECT pieces[4] = {
        {r.left, r.top, r.right, overlap.top},
        {r.left, overlap.bottom, r.right, r.bottom},
        {r.left, overlap.top, overlap.left, overlap.bottom},
        {overlap.right, overlap.top, r.right, overlap.bottom},
    };
    for (const RECT& piece : pieces) {
        if (!Empty(piece))
            out.push_back(piece);
    }
}

void RemoveArea(std::vector<RECT>& region, const RECT& area)
{
    std::vector<RECT> kept;
    for (const RECT& r : region)
        Subtract(r, area, kept);
    region.swap(kept);
}

void AddArea(std::vector<RECT>& region, const RECT& area)
{
    std::vector<RECT> added{area};
    for (const RECT& r : region) {
        std::vector<RECT> rest;
        for (const RECT& piece : added)
            Subtract(piece, r, rest);
        added.swap(rest);
    }
    region.insert(region.end(), added.begin(), added.end());
}

RECT Bounds(const std::vector<RECT>& region)
{
    if (region.empty())
        return {0, 0, 0, 0};
    RECT bounds = region.front();
    for (const RECT& r : region) {
        bounds.left = std::min(bounds.left, r.left);
        bounds.top = std::min(bounds.top, r.top);
        bounds.right = std::max(bounds.right, r.right);
        bounds.bottom = std::max(bounds.bottom, r.bottom);
    }
    return bounds;
}

RECT ClientArea(const Geometry& g)
{
    return {0, 0, g.Rect.right - g.Rect.left, g.Rect.bottom - g.Rect.top};
}

// The window's record, made on first use, with the model locked; null with
// ERROR_INVALID_WINDOW_HANDLE for a window that does not exist. The window manager is asked
// only while the model is not locked, so that its lock and the model's never nest.
Geometry* Enter(HWND window, std::unique_lock<std::mutex>& lock)
{
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    Model& model = TheModel();
    lock = std::unique_lock<std::mutex>(model.Mutex);
    RefreshScreen(model);
    auto find = [&]() -> Geometry* {
        for (Geometry& g : model.Windows) {
            if (g.Window == window)
                return &g;
        }
        return nullptr;
    };
    if (Geometry* g = find())
        return g;
    // A new window: the records of windows that went are dropped first.
    std::vector<HWND> known;
    for (const Geometry& g : model.Windows)
        known.push_back(g.Window);
    lock.unlock();
    std::vector<HWND> gone;
    for (HWND w : known) {
        if (!IsWindow(w))
            gone.push_back(w);
    }
    lock.lock();
    std::erase_if(model.Windows, [&](const Geometry& g) {
        return std::find(gone.begin(), gone.end(), g.Window) != gone.end();
    });
    if (Geometry* g = find())
        return g;
    model.Windows.push_back({window, {0, 0, model.Width, model.Height}, false, false, {}});
    return &model.Windows.back();
}

void Invalidate(Geometry& g, const RECT* rect, BOOL erase)
{
    const RECT area = rect ? Intersect(*rect, ClientArea(g)) : ClientArea(g);
    if (!Empty(area))
        AddArea(g.Update, area);
    g.Erase = g.Erase || erase;
}

void Validate(Geometry& g, const RECT* rect)
{
    if (!rect) {
        g.Update.clear();
        g.Erase = false;
        return;
    }
    RemoveArea(g.Update, *rect);
    if (g.Update.empty())
        g.Erase = false;
}

RECT WholeOrGiven(const Geometry& g, const RECT* rect) { return rect ? *rect : ClientArea(g); }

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
    const Model& model = LockedScreen(lock);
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
    Model& model = LockedScreen(lock);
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
    const Model& model = LockedScreen(lock);
    if (!Inside(model, x, y))
        return CLR_INVALID;
    return Decode(model, model.Pixels[size_t(y) * size_t(model.Width) + size_t(x)]);
}

UINT GetSystemPaletteEntries(HDC dc, UINT start, UINT count, PALETTEENTRY* entries)
{
    if (dc != &ScreenDc || !entries)
        return 0;
    std::unique_lock<std::mutex> lock;
    const Model& model = LockedScreen(lock);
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
    Model& model = TheModel();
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
    const Model& model = LockedScreen(lock);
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

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint)
{
    std::unique_lock<std::mutex> lock;
    Geometry* g = Enter(window, lock);
    if (!g)
        return FALSE;
    g->Rect = {x, y, x + std::max(width, 0), y + std::max(height, 0)};
    // The update region stays inside the client area.
    for (RECT& r : g->Update)
        r = Intersect(r, ClientArea(*g));
    std::erase_if(g->Update, [](const RECT& r) { return Empty(r); });
    if (repaint && g->Visible)
        Invalidate(*g, nullptr, TRUE);
    return TRUE;
}

BOOL ShowWindow(HWND window, int command)
{
    std::unique_lock<std::mutex> lock;
    Geometry* g = Enter(window, lock);
    if (!g)
        return FALSE;
    const bool was = g->Visible;
    g->Visible = command != SW_HIDE;
    if (g->Visible && !was)
        Invalidate(*g, nullptr, TRUE);
    return was ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window)
{
    std::unique_lock<std::mutex> lock;
    const Geometry* g = Enter(window, lock);
    return g && g->Visible ? TRUE : FALSE;
}

BOOL GetWindowRect(HWND window, RECT* rect)
{
    std::unique_lock<std::mutex> lock;
    const Geometry* g = Enter(window, lock);
    if (!g || !rect)
        return FALSE;
    *rect = g->Rect;
    return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect)
{
    std::unique_lock<std::mutex> lock;
    const Geometry* g = Enter(window, lock);
    if (!g || !rect)
        return FALSE;
    *rect = ClientArea(*g);
    return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point)
{
    std::unique_lock<std::mutex> lock;
    const Geometry* g = Enter(window, lock);
    if (!g || !point)
        return FALSE;
    point->x += g->Rect.left;
    point->y += g->Rect.top;
    return TRUE;
}

BOOL ScreenToClient(HWND window, POINT* point)
{
    std::unique_lock<std::mutex> lock;
    const Geometry* g = Enter(window, lock);
    if (!g || !point)
        return FALSE;
    point->x -= g->Rect.left;
    point->y -= g->Rect.top;
    return TRUE;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase)
{
    std::unique_lock<std::mutex> lock;
    Geometry* g = Enter(window, lock);
    if (!g)
        return FALSE;
    TheModel().Log.push_back({PAINT_INVALIDATE, window, WholeOrGiven(*g, rect), erase, 0});
    Invalidate(*g, rect, erase);
    return TRUE;
}

BOOL ValidateRect(HWND window, const RECT* rect)
{
    std::unique_lock<std::mutex> lock;
    Geometry* g = Enter(window, lock);
    if (!g)
        return FALSE;
    TheModel().Log.push_back({PAINT_VALIDATE, window, WholeOrGiven(*g, rect), FALSE, 0});
    Validate(*g, rect);
    return TRUE;
}

BOOL GetUpdateRect(HWND window, RECT* rect, BOOL)
{
    std::unique_lock<std::mutex> lock;
    const Geometry* g = Enter(window, lock);
    if (!g)
        return FALSE;
    if (rect)
        *rect = Bounds(g->Update);
    return g->Update.empty() ? FALSE : TRUE;
}

BOOL UpdateWindow(HWND window)
{
    {
        std::unique_lock<std::mutex> lock;
        Geometry* g = Enter(window, lock);
        if (!g)
            return FALSE;
        if (g->Update.empty())
            return TRUE;
        TheModel().Log.push_back({PAINT_UPDATE, window, Bounds(g->Update), g->Erase, 0});
        Validate(*g, nullptr);
    }
    // The procedure may paint and call back into the model: no lock held.
    SendMessageW(window, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL RedrawWindow(HWND window, const RECT* rect, void* region, UINT flags)
{
    if (region) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const BOOL erase = (flags & RDW_ERASE) ? TRUE : FALSE;
    std::vector<HWND> toPaint;
    auto apply = [&](Geometry& g, const RECT* area) {
        if (flags & RDW_INVALIDATE)
            Invalidate(g, area, erase);
        if (flags & RDW_VALIDATE)
            Validate(g, area);
        if (flags & RDW_UPDATENOW)
            toPaint.push_back(g.Window);
    };
    if (window) {
        std::unique_lock<std::mutex> lock;
        Geometry* g = Enter(window, lock);
        if (!g)
            return FALSE;
        TheModel().Log.push_back({PAINT_REDRAW, window, WholeOrGiven(*g, rect), erase, flags});
        apply(*g, rect);
    } else {
        // The whole screen: every visible window that the area touches, those that went left
        // out (asked without the model's lock).
        std::vector<HWND> known;
        {
            std::unique_lock<std::mutex> lock;
            for (const Geometry& g : LockedScreen(lock).Windows)
                known.push_back(g.Window);
        }
        std::vector<HWND> live;
        for (HWND w : known) {
            if (IsWindow(w))
                live.push_back(w);
        }
        std::unique_lock<std::mutex> lock;
        Model& model = LockedScreen(lock);
        const RECT screen = rect ? *rect : RECT{0, 0, model.Width, model.Height};
        model.Log.push_back({PAINT_REDRAW, nullptr, screen, erase, flags});
        for (Geometry& g : model.Windows) {
            if (std::find(live.begin(), live.end(), g.Window) == live.end() || !g.Visible ||
                Empty(Intersect(screen, g.Rect)))
                continue;
            const RECT area = {screen.left - g.Rect.left, screen.top - g.Rect.top,
                               screen.right - g.Rect.left, screen.bottom - g.Rect.top};
            apply(g, &area);
        }
    }
    for (HWND w : toPaint)
        UpdateWindow(w);
    return TRUE;
}

std::vector<PaintRecord> DisplayModelPaintLog()
{
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.Mutex);
    return model.Log;
}

void DisplayModelClearPaintLog()
{
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.Mutex);
    model.Log.clear();
}

void DisplayModelSetPixelWrites(bool accepted)
{
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.Mutex);
    model.PixelWrites = accepted;
}

void DisplayModelSetOrientationQuery(bool supported)
{
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.Mutex);
    model.OrientationQuery = supported;
}

DWORD DisplayModelPowerState()
{
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.Mutex);
    return model.PowerState;
}

int DisplayModelPowerEscapes()
{
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.Mutex);
    return model.PowerEscapes;
}

void DisplayModelReset()
{
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.Mutex);
    model.Generation = ~0u;
    RefreshScreen(model);
    model.PixelWrites = true;
    model.OrientationQuery = true;
    model.PowerState = VideoPowerOn;
    model.PowerEscapes = 0;
    model.Windows.clear();
    model.Log.clear();
}

}  // namespace host
