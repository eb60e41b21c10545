// The screen model's escapes: the power state, the frame buffer's records for raw and game
// display access (as the profile offers them, or as a test sets them) and the QTv overlay.
#include <cstring>
#include <mutex>

#include "host/device/device_profile.h"
#include "host/device/phys_mem.h"
#include "host/window/display.h"
#include "host/window/display_internal.h"
#include "host/window/window_internal.h"

namespace host {

namespace {

// The plane a QTv record describes; false for a record that describes none the model can show.
bool PlaneFromQtv(const uint32_t (&w)[QTV_RECORD_BYTES / 4], DisplayPlane* plane)
{
    // The plane is built in a local and copied out at the end, so a refused record leaves *plane
    // as it was.
    DisplayPlane p{};
    const uint32_t format = w[QTV_WORD_FORMAT];
    const uint64_t row = w[QTV_WORD_ROW];
    // The record's row unit depends on the format: bytes for NV21, two bytes for RGB565, sixteen
    // for the rest. A row of 240 gives a pitch of 480 with RGB565. The 64-bit product cannot wrap
    // before the range check below.
    const uint64_t pitch = format == QTV_FORMAT_NV21     ? row
                           : format == QTV_FORMAT_RGB565 ? row * 2
                                                         : row * 16;
    // Widened from unsigned words, so adding one to an edge cannot overflow, and a negative edge
    // arrives as a huge value.
    const int64_t left = w[QTV_WORD_LEFT], right = w[QTV_WORD_RIGHT];
    const int64_t top = w[QTV_WORD_TOP], bottom = w[QTV_WORD_BOTTOM];
    const uint32_t mode = w[QTV_WORD_MODE];
    if (format > QTV_FORMAT_NV21 || !(mode & 0x80) || right < left || bottom < top ||
        pitch == 0 || pitch > 0x10000)
        return false;
    // Set in just the modes that give turns 3 and 5, where width and height change places below.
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
    // With RGB565 and a pitch of 480, a right edge of 239 ends at byte 480 and passes; 240 ends at
    // 482 and is refused. With NV21 a right edge of 4 needs 6 bytes, as its chroma pair fills
    // bytes 4 and 5.
    if (rowEnd > pitch)
        return false;
    // The view starts at the plane's row 0, not at the rectangle's top, so it must span bottom + 1
    // rows.
    const uint8_t* base = PhysicalView(w[QTV_WORD_PHYSICAL], size_t((uint64_t(bottom) + 1) * pitch));
    if (!base)
        return false;
    if (format == QTV_FORMAT_NV21) {
        // One chroma row serves two rows of pixels: a bottom of 239 needs 120 rows, one of 240
        // needs 121.
        const uint8_t* chroma =
            PhysicalView(w[QTV_WORD_CHROMA], size_t((uint64_t(bottom) / 2 + 1) * pitch));
        if (!chroma)
            return false;
        PlaneSetSemiPlanar420(&p, base, chroma, ptrdiff_t(pitch), true);
    } else {
        PlaneSetRgb(&p, format == QTV_FORMAT_RGB32 ? PLANE_RGB32 : PLANE_RGB565, base,
                    ptrdiff_t(pitch));
    }
    // The record's right and bottom are inclusive, the rectangle's exclusive.
    p.Source = {LONG(left), LONG(top), LONG(right + 1), LONG(bottom + 1)};
    const uint32_t width = swap ? w[QTV_WORD_HEIGHT] : w[QTV_WORD_WIDTH];
    const uint32_t height = swap ? w[QTV_WORD_WIDTH] : w[QTV_WORD_HEIGHT];
    // With position and size each at most 0x10000, the sums below stay within 0x20000 and fit a
    // LONG.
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

// Both the gate in ExtEscape and the reply to QUERYESCSUPPORT, so what is reported and what is let
// through cannot differ. An override answers even where the profile does not offer the escape.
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
    // Both depths give the same flag; the record's cBPP tells them apart.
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
    // A set record goes out whole, whatever the frame buffer holds.
    if (model.RawOverride)
        return model.RawRecord;
    const PixelSurface& pixels = model.Buffer.Pixels;
    RawFrameBufferInfo info{};
    if (!pixels.Base)
        return info;
    info.wFormat = RawFormatOf(model.Format);
    info.wBPP = WORD(pixels.Bits);
    info.pFramePointer = pixels.Base;
    // The surface counts strides in bits, the record in bytes: an XStride of 16 becomes 2. The
    // sign is kept for mirrored layouts.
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
    // Without a frame the record still carries its version, but a null pointer and zero sizes.
    if (!pixels.Base)
        return info;
    info.pvFrameBuffer = pixels.Base;
    info.cbStride = int32_t(pixels.YStride / 8);
    info.cxWidth = pixels.Width;
    info.cyHeight = pixels.Height;
    info.cBPP = pixels.Bits;
    info.ffFormat = int32_t(GxFormatOf(model.Format));
    // A 16-bit screen passes as plain only with an XStride of 16; -16 (mirrored) or a whole row's
    // bits (turned) sets the flag.
    if (pixels.XStride != pixels.Bits)
        info.ffFormat |= int32_t(GX_LANDSCAPE);
    return info;
}

// The power state escape: 1, or -1 for a record of another size or an unknown state. The
// caller holds the mutex.
int EscapeSetPower(ScreenModel& model, int inSize, const char* in)
{
    VIDEO_POWER_MANAGEMENT record;
    if (!in || inSize != int(sizeof record))
        return -1;
    // Copied rather than cast, as a char pointer promises no alignment.
    memcpy(&record, in, sizeof record);
    if (record.Length != sizeof record || record.PowerState < VideoPowerOn ||
        record.PowerState > VideoPowerOff)
        return -1;
    model.PowerState = record.PowerState;
    model.PowerEscapes++;
    return 1;
}

// The overlay plane's show and next escapes: 1, or -1 for a record that names no plane. The
// plane is made at the first; the mutex (held by lock) is let go before the back end wakes.
int EscapeShowPlane(ScreenModel& model, std::unique_lock<std::recursive_mutex>& lock, int inSize,
                    const char* in)
{
    uint32_t words[QTV_RECORD_BYTES / 4];
    if (!in || inSize != QTV_RECORD_BYTES)
        return -1;
    memcpy(words, in, sizeof words);
    // Counted before the record is decoded, so one that names no plane still counts, while one of
    // the wrong size does not.
    model.QtvEscapes++;
    DisplayPlane plane{};
    if (!PlaneFromQtv(words, &plane))
        return -1;
    // Ids start at 1, so 0 can mean none yet. Later shows reuse the slot and keep its place in the
    // composing order.
    if (!model.QtvPlane) {
        model.QtvPlane = model.NextPlaneId++;
        model.Planes.push_back({model.QtvPlane, false, {}});
    }
    PutPlane(model, model.QtvPlane, &plane);
    lock.unlock();
    BackendWake();
    return 1;
}

}  // namespace

int ExtEscape(HDC dc, int escape, int inSize, const char* in, int outSize, char* out)
{
    if (dc != &ScreenDc)
        return -1;
    std::unique_lock<std::recursive_mutex> lock;
    // The lock is held for the rest of the call unless a plane escape releases it early, so the
    // gate, the record and the flags see one state of the model.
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
        return EscapeSetPower(model, inSize, in);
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
        // Once set, the flag is not cleared here, since the caller may keep the pointer. A record
        // with a null pointer leaves it unchanged.
        model.PointerOut = model.PointerOut || info.pFramePointer;
        return 1;
    }
    case QTV_ESCAPE_SHOW:
    case QTV_ESCAPE_NEXT:
        return EscapeShowPlane(model, lock, inSize, in);
    case QTV_ESCAPE_HIDE:
        model.QtvEscapes++;
        // Before any show the id is 0, which no slot has, so nothing is hidden and the escape
        // still returns 1.
        PutPlane(model, model.QtvPlane, nullptr);
        lock.unlock();
        BackendWake();
        return 1;
    case GETGXINFO: {
        int32_t version = 0;
        if (!in || !out || inSize != int(sizeof(GXDeviceInfo)) ||
            outSize != int(sizeof(GXDeviceInfo)))
            return -1;
        // The caller's input must start with the version it expects; another one is refused before
        // any output is written.
        memcpy(&version, in, sizeof version);
        if (version != GX_INFO_VERSION)
            return -1;
        const GXDeviceInfo info = GxRecordOf(model);
        memcpy(out, &info, sizeof info);
        model.PointerOut = model.PointerOut || info.pvFrameBuffer;
        return 1;
    }
    // QTV_ESCAPE_SUPPORT passes the gate but has no case, so sending it gives 0 although
    // QUERYESCSUPPORT reports it.
    default:
        return 0;
    }
}

// Tells the format of the screen itself, even while a test's record is set for GETGXINFO.
DWORD ScreenGxFormat()
{
    std::unique_lock<std::recursive_mutex> lock;
    return GxFormatOf(LockedScreen(lock).Format);
}

int DisplayModelQtvEscapes()
{
    // Takes the model as it stands, without bringing it in line with the profile as LockedScreen
    // would.
    ScreenModel& model = TheScreenModel();
    std::lock_guard<std::recursive_mutex> lock(model.Mutex);
    return model.QtvEscapes;
}

void DisplayModelSetRawRecord(const RawFrameBufferInfo* record)
{
    ScreenModel& model = TheScreenModel();
    std::lock_guard<std::recursive_mutex> lock(model.Mutex);
    // Setting a record also makes EscapeAnswered accept the escape; null drops the record and
    // leaves the decision to the profile again.
    model.RawOverride = record != nullptr;
    model.RawRecord = record ? *record : RawFrameBufferInfo{};
}

void DisplayModelSetGxRecord(const GXDeviceInfo* record)
{
    ScreenModel& model = TheScreenModel();
    std::lock_guard<std::recursive_mutex> lock(model.Mutex);
    model.GxOverride = record != nullptr;
    // The record is copied, so the caller's need not outlive the call.
    model.GxRecord = record ? *record : GXDeviceInfo{};
}

}  // namespace host
