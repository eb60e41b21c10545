// `GDI_`, the output for every screen: a back buffer in the screen's format (a DIB section)
// put on the screen by a block copy.
#include "video_out/gdi_output.h"

#include <cstdint>
#include <cstring>

#include "framework/class_registry.h"
#include "platform/display_power.h"
#include "runtime/errors.h"

namespace {

// Size of the plain BITMAPINFOHEADER; the three colour masks follow it and are not counted.
constexpr int GDI_DIB_HEADER_BYTES = 40;
// CreateBitmap expects rows padded to 16-bit words, so the pitch is rounded to two bytes.
constexpr int GDI_ROW_ALIGN = 2;
constexpr int GDI_WMMX_ALIGN = 16;
// Scales the fitting may choose: from 1/65536 up to 1024 times.
constexpr int GDI_MIN_SCALE = 1;
constexpr int GDI_MAX_SCALE = 0x4000000;
constexpr int GDI_RECT_ALIGN = 2;

// The cast holds because Overlay is the first member of GdiOutputNode.
GdiOutputNode* GdiOf(OverlayNode* overlay) { return reinterpret_cast<GdiOutputNode*>(overlay); }

// The old object goes back into MemDC first, since GDI does not delete a bitmap that is still
// selected into a context. Without a bitmap this does nothing, so it can be called repeatedly.
void GdiDeselectBitmap(GdiOutputNode* gdi) {
    if (!gdi->Bitmap)
        return;
    host::SelectObject(gdi->MemDC, gdi->OldBitmap);
    host::DeleteObject(gdi->Bitmap);
    gdi->Bitmap = nullptr;
    gdi->OldBitmap = nullptr;
}

// The DIB section's memory goes with the bitmap; plain planes are freed here.
void GdiReleaseBuffer(GdiOutputNode* gdi) {
    GdiDeselectBitmap(gdi);
    if (!gdi->DibMode)
        PlaneSetFree(&gdi->BackPlanes);
    // A null plane 0 is what makes GdiOutputBlit allocate again, so the pointers must not outlive
    // their memory.
    std::memset(&gdi->BackPlanes, 0, sizeof gdi->BackPlanes);
}

// Sets the blitter up for the current BackFormat and rectangles. It runs on each update, and again
// when GdiOutputAllocBuffer changes the format's flags.
int GdiPrepareBlit(GdiOutputNode* gdi) {
    OverlayNode* o = &gdi->Overlay;
    const int result =
        BlitterPrepare(o->Blit, &gdi->BackFormat, &o->InFormat.Video, &o->EffectiveFx, &o->Caps);
    BlitterSetRects(o->Blit, &gdi->BackRect, &o->SrcRect);
    return result;
}

// Selects one selectable object into the memory context and keeps what it held.
int GdiSelect(GdiOutputNode* gdi, host::HBITMAP bitmap) {
    // Callers pass the creation call's result straight in, so a failed creation ends here with
    // MemDC untouched.
    if (!bitmap)
        return ERR_OUTOFMEMORY;
    gdi->Bitmap = bitmap;
    gdi->OldBitmap = host::SelectObject(gdi->MemDC, bitmap);
    return 0;
}

host::HBITMAP GdiCreateSection(GdiOutputNode* gdi, void** bits) {
    const PixelFormat& pf = gdi->BackFormat.PixelFormat;
    host::BITMAPINFO info{};
    info.bmiHeader.biSize = GDI_DIB_HEADER_BYTES;
    info.bmiHeader.biWidth = gdi->BackFormat.Width;
    // A negative height makes the section top-down, so plane 0 starts at the picture's top row.
    info.bmiHeader.biHeight = -gdi->BackFormat.Height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = uint16_t(pf.BitCount);
    // With BI_BITFIELDS the colour table holds the three masks set below; other depths use the
    // fixed layout of BI_RGB.
    info.bmiHeader.biCompression =
        pf.BitCount == 16 || pf.BitCount == 32 ? host::BI_BITFIELDS : host::BI_RGB;
    info.bmiHeader.biSizeImage = uint32_t(int64_t(pf.BitCount) * gdi->BackFormat.Height *
                                          gdi->BackFormat.Width / 8);
    info.bmiColors[0] = pf.RMask;
    info.bmiColors[1] = pf.GMask;
    info.bmiColors[2] = pf.BMask;
    return host::CreateDIBSection(nullptr, &info, host::DIB_RGB_COLORS, bits, nullptr, 0);
}

}  // namespace

int GdiOutputInit(OverlayNode* overlay) {
    GdiOutputNode* gdi = GdiOf(overlay);
    DisplayGetFormat(&overlay->OutFormat.Video);
    // Zeroing the size also makes the next update see a change from 0 x 0.
    std::memset(&gdi->BackFormat, 0, sizeof gdi->BackFormat);
    gdi->BackFormat.Aspect = OVERLAY_ASPECT_ONE;
    gdi->BackFormat.PixelFormat = overlay->OutFormat.Video.PixelFormat;
    PixelFormat* back = &gdi->BackFormat.PixelFormat;
    if (back->BitCount == 24)
        PixelFormatSetRgb(back, 24, 8, 8, 8, 0, 0, 0);
    // Set on the assumption of aligned memory; GdiOutputAllocBuffer clears it once the real
    // address and pitch are known.
    back->Flags |= PF_WMMX_BUFFER;
    gdi->DibMode = (back->Flags & PF_RGB) != 0;
    gdi->Bitmap = gdi->OldBitmap = nullptr;
    std::memset(&gdi->BackPlanes, 0, sizeof gdi->BackPlanes);
    host::HDC screen = host::GetDC(nullptr);
    gdi->MemDC = host::CreateCompatibleDC(screen);
    host::ReleaseDC(nullptr, screen);
    // Each frame is drawn whole: the copy to the screen costs more than skipping saves.
    overlay->FxForceOff = BLITFX_SECOND_SOURCE;
    return gdi->MemDC ? 0 : ERR_DEVICEERROR;
}

// The buffer goes before the context, because deselecting the bitmap still needs MemDC.
int GdiOutputDone(OverlayNode* overlay) {
    GdiOutputNode* gdi = GdiOf(overlay);
    GdiReleaseBuffer(gdi);
    if (gdi->MemDC)
        host::DeleteDC(gdi->MemDC);
    gdi->MemDC = nullptr;
    return 0;
}

// Done must come first: Init overwrites the bitmap, plane and context fields without releasing
// them, and may change DibMode, which decides how the planes are freed.
int GdiOutputReset(OverlayNode* overlay) {
    GdiOutputDone(overlay);
    GdiOutputInit(overlay);
    return 0;
}

// Fits the picture in physical screen coordinates, sizes the back buffer from the logical result,
// then trims the output rectangles to what the blitter accepts. No memory is allocated here; the
// next blit does that.
int GdiOutputUpdate(OverlayNode* o) {
    GdiOutputNode* gdi = GdiOf(o);
    const Rect oldOut = o->OutRect;
    const Rect oldDst = o->DstRect;
    const int oldWidth = gdi->BackFormat.Width;
    const int oldHeight = gdi->BackFormat.Height;

    VideoFormatRectToPhysical(&o->Viewport, &o->DstRect, &o->OutFormat.Video);
    VideoFormatRectToPhysical(nullptr, &o->SrcRect, &o->InFormat.Video);
    BlitFitRect(&o->DstRect, &o->SrcRect, &o->EffectiveFx, GDI_RECT_ALIGN, GDI_RECT_ALIGN,
                GDI_MIN_SCALE, GDI_MAX_SCALE);
    VideoFormatRectToLogical(&o->DstRect, &o->OutRect, &o->OutFormat.Video);

    VideoFormat* back = &gdi->BackFormat;
    // A width of 170 becomes (170 + 15) & ~15 = 176; at 16 bits per pixel that gives a pitch of
    // 352 bytes, at 1 bit 22 bytes.
    back->Width = (o->OutRect.width + GDI_BACK_WIDTH_ALIGN - 1) & ~(GDI_BACK_WIDTH_ALIGN - 1);
    back->Height = o->OutRect.height;
    const int64_t rowBytes = int64_t(back->Width) * PixelFormatBitsPerPixel(&back->PixelFormat) / 8;
    back->Pitch = int((rowBytes + GDI_ROW_ALIGN - 1) & ~int64_t(GDI_ROW_ALIGN - 1));
    gdi->BackRect = Rect{0, 0, o->OutRect.width, o->OutRect.height};
    const int result = GdiPrepareBlit(gdi);

    // BackRect started at 0, 0 with the full size, so whatever the blitter's setup changed in it
    // is carried over to the screen rectangles.
    o->OutRect.x += gdi->BackRect.x;
    o->OutRect.y += gdi->BackRect.y;
    o->OutRect.width = gdi->BackRect.width;
    o->OutRect.height = gdi->BackRect.height;
    VideoFormatRectToPhysical(&o->OutRect, &o->DstRect, &o->OutFormat.Video);

    // The rounded width is compared, so going from 170 to 175 pixels at the same height keeps the
    // buffer.
    if (back->Width != oldWidth || back->Height != oldHeight)
        GdiReleaseBuffer(gdi);
    if (o->Shown && !RectEqual(&o->DstRect, &oldDst)) {
        ScreenInvalidate(&oldOut, 0);
        ScreenInvalidate(&o->Viewport, 1);
        // Validated last, to take the picture's new place back out of the areas just invalidated.
        ScreenValidate(&o->OutRect);
    }
    return result;
}

int GdiOutputAllocBuffer(GdiOutputNode* gdi) {
    // A new buffer holds nothing of the earlier picture.
    gdi->Overlay.RedrawPending = 1;
    if (gdi->DibMode) {
        void* bits = nullptr;
        // On failure bits is not used and plane 0 stays null, which the check below reports.
        if (GdiSelect(gdi, GdiCreateSection(gdi, &bits)) == 0)
            gdi->BackPlanes.Plane[0] = static_cast<uint8_t*>(bits);
    } else if (PlaneSetAlloc(&gdi->BackPlanes, &gdi->BackFormat) != 0) {
        std::memset(&gdi->BackPlanes, 0, sizeof gdi->BackPlanes);
    }
    if (!gdi->BackPlanes.Plane[0])
        return ERR_OUTOFMEMORY;
    // Routines for Wireless MMX may count on 16-byte alignment only where memory has it.
    PixelFormat* pf = &gdi->BackFormat.PixelFormat;
    const uint32_t oldFlags = pf->Flags;
    const bool aligned = reinterpret_cast<uintptr_t>(gdi->BackPlanes.Plane[0]) % GDI_WMMX_ALIGN == 0 &&
                         gdi->BackFormat.Pitch % GDI_WMMX_ALIGN == 0;
    if (!aligned)
        pf->Flags &= ~uint32_t(PF_WMMX_BUFFER);
    // The blitter was prepared with the flag still set, so it is prepared again for the reduced
    // format. A 1-bit pitch of 22 bytes, for example, is no multiple of 16.
    if (pf->Flags != oldFlags)
        GdiPrepareBlit(gdi);
    return 0;
}

// Allocates the buffer on the first frame after a release, converts the frame into it and copies
// the result from MemDC to the screen.
int GdiOutputBlit(OverlayNode* overlay, const Packet* frame, const PlaneSet* second, int) {
    GdiOutputNode* gdi = GdiOf(overlay);
    if (!gdi->BackPlanes.Plane[0] && GdiOutputAllocBuffer(gdi) != 0)
        return ERR_OUTOFMEMORY;
    PlaneSet src;
    std::memcpy(src.Plane, frame->Data, sizeof src.Plane);
    BlitterRun(overlay->Blit, &gdi->BackPlanes, &src, second, -1, -1);
    if (!gdi->DibMode) {
        // CreateBitmap copies the pixels, so the last frame's bitmap is stale and is replaced
        // after each conversion. A DIB section needs none of this, as the blitter has written into
        // the selected bitmap itself.
        GdiDeselectBitmap(gdi);
        const VideoFormat& back = gdi->BackFormat;
        if (GdiSelect(gdi, host::CreateBitmap(back.Width, back.Height, 1,
                                              host::UINT(PixelFormatBitsPerPixel(&back.PixelFormat)),
                                              gdi->BackPlanes.Plane[0])) != 0)
            return ERR_OUTOFMEMORY;
    }
    host::HDC screen = host::GetDC(nullptr);
    // BackRect's offset applies to the source, while OutRect already includes it for the screen.
    host::BitBlt(screen, overlay->OutRect.x, overlay->OutRect.y, gdi->BackRect.width,
                 gdi->BackRect.height, gdi->MemDC, gdi->BackRect.x, gdi->BackRect.y,
                 host::SRCCOPY);
    host::ReleaseDC(nullptr, screen);
    return 0;
}

namespace {

// Only installs the operations; the context is made in Init and the buffer at the first blit.
int GdiOutputCreate(Node* node) {
    OverlayNode* o = AsOverlay(node);
    o->Init = GdiOutputInit;
    o->Done = GdiOutputDone;
    o->BlitFrame = GdiOutputBlit;
    o->Update = GdiOutputUpdate;
    o->Reset = GdiOutputReset;
    return 0;
}

// Releases what the output still holds before the base frees the blitter.
void GdiOutputDelete(Node* node) { GdiOutputDone(AsOverlay(node)); }

}  // namespace

const NodeMeta GdiOutputClassTable[] = {
    NM_CLASS(CLASS_GDI),
    NM_SIZE(sizeof(GdiOutputNode)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_CREATE(GdiOutputCreate),
    NM_DELETE(GdiOutputDelete),
    NM_END(CLASS_OVLA),
};
