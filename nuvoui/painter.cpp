// The painter's off-screen bitmap: PainterLockPixels and PainterUnlockPixels over a DIB section.
#include "nuvoui/painter.h"

#include <cstring>

#include "runtime/errors.h"

// Lets drawing code write straight into memory and have the result appear on the device context in
// one copy. The first lock creates a bitmap, saves the painter's context and origin and redirects
// both to the bitmap; nested locks only raise the count. The last unlock restores the saved state,
// blits the bitmap to the locked rectangle and frees it. Each successful lock therefore needs one
// unlock, and a failed lock needs none.
int DibCreate(PainterDib* dib, int width, int height, host::HDC dc, const PixelFormat* format) {
    // Cleared before the checks, so DibFree can run after a failure at any point. Whatever the
    // structure held is forgotten, not released.
    memset(dib, 0, sizeof(*dib));
    if (width <= 0 || height <= 0 || !format || format->BitCount <= 0)
        return ERR_INVALIDPARAM;
    const int bits = format->BitCount;
    host::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;   // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = uint16_t(bits);
    if (bits == 16 || bits == 32) {
        info.bmiHeader.biCompression = host::BI_BITFIELDS;
        info.bmiColors[0] = format->RMask;
        info.bmiColors[1] = format->GMask;
        info.bmiColors[2] = format->BMask;
    } else {
        info.bmiHeader.biCompression = host::BI_RGB;
    }
    // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes, which gives a
    // pitch of 16.
    const int pitch = (int(int64_t(width) * bits / 8) + 3) & ~3;
    info.bmiHeader.biSizeImage = host::DWORD(int64_t(pitch) * height);
    // Every context draws onto the one screen, so the bitmap is made for the screen: the
    // host makes memory contexts and sections only from the screen's context.
    (void)dc;
    void* pixels = nullptr;
    dib->Dc = host::CreateCompatibleDC(nullptr);
    dib->Bitmap = host::CreateDIBSection(nullptr, &info, host::DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (!dib->Dc || !dib->Bitmap || !pixels) {
        DibFree(dib);
        return ERR_OUTOFMEMORY;
    }
    dib->Previous = host::SelectObject(dib->Dc, dib->Bitmap);
    dib->Bits = static_cast<uint8_t*>(pixels);
    dib->Width = width;
    dib->Height = height;
    dib->BytesPerPixel = (bits + 7) / 8;
    dib->Pitch = pitch;
    return 0;
}

// The context goes first because GDI does not delete a bitmap that is still selected into one. The
// final clear makes a second call harmless.
void DibFree(PainterDib* dib) {
    if (dib->Dc)
        host::DeleteDC(dib->Dc);
    if (dib->Bitmap)
        host::DeleteObject(dib->Bitmap);
    memset(dib, 0, sizeof(*dib));
}

int PainterLockPixels(Painter* painter, const WidgetRect* rect, PainterPixels* out) {
    if (painter->LockCount == 0) {
        if (int r = DibCreate(&painter->Dib, rect->Right - rect->Left, rect->Bottom - rect->Top,
                              painter->Dc, painter->Format))
            return r == ERR_INVALIDPARAM ? r : ERR_OUTOFMEMORY;
        painter->SavedDc = painter->Dc;
        painter->SavedOriginX = painter->OriginX;
        painter->SavedOriginY = painter->OriginY;
        // Must be computed before the origin changes below: the unlock blits to this rectangle
        // through the saved context.
        painter->LockedRect = RectOffset(*rect, painter->OriginX, painter->OriginY);
        painter->Dc = painter->Dib.Dc;
        // Maps the rectangle's corner to pixel 0,0. With Left 40 the origin becomes -40, so widget
        // x 43 lands in column 3, and drawing code keeps using widget coordinates.
        painter->OriginX = -rect->Left;
        painter->OriginY = -rect->Top;
    } else if (out) {
        // A nested lock hands out pixels only inside the open bitmap.
        const WidgetRect inDib = RectOffset(*rect, painter->OriginX, painter->OriginY);
        if (inDib.Left < 0 || inDib.Top < 0 || inDib.Right > painter->Dib.Width ||
            inDib.Bottom > painter->Dib.Height || RectEmpty(inDib))
            return ERR_INVALIDPARAM;
    }
    // Reached only after the steps that can fail, so an error leaves the count alone.
    ++painter->LockCount;
    if (out) {
        const int x = rect->Left + painter->OriginX, y = rect->Top + painter->OriginY;
        out->Address = painter->Dib.Bits + ptrdiff_t(y) * painter->Dib.Pitch +
                       ptrdiff_t(x) * painter->Dib.BytesPerPixel;
        out->BytesPerPixel = painter->Dib.BytesPerPixel;
        out->Pitch = painter->Dib.Pitch;
        out->Reserved = 0;
    }
    return 0;
}

void PainterUnlockPixels(Painter* painter) {
    // Tests for 0 before decrementing, so a surplus unlock cannot make the count negative.
    if (painter->LockCount <= 0 || --painter->LockCount > 0)
        return;
    painter->Dc = painter->SavedDc;
    painter->OriginX = painter->SavedOriginX;
    painter->OriginY = painter->SavedOriginY;
    const WidgetRect& r = painter->LockedRect;
    if (painter->Dc)
        host::BitBlt(painter->Dc, r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top,
                     painter->Dib.Dc, 0, 0, host::SRCCOPY);
    DibFree(&painter->Dib);
    painter->SavedDc = nullptr;
}
