// AHI_: the class, its parameters, holding the driver library, creation (the first device
// probed, the decoder node built where the chip can decode), opening and closing a device,
// the display mode and the display rotation hook.
#include <algorithm>
#include <cstring>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/context_charsets.h"
#include "framework/error_report.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "host/device/registry.h"
#include "host/os/fault_guard.h"
#include "platform/display_power.h"
#include "runtime/errors.h"
#include "video_out/imageon.h"

namespace {

constexpr const char* AHIO_CLIENT = "ZENVA";
constexpr uint32_t AHIO_OPEN_FLAGS = 2;
constexpr const char* AHIO_CLIENT_VERSION = "1.29.031201.07700";
constexpr uint32_t AHIO_ROP = 0xCCCC;
constexpr uint32_t AHIO_ROP_MASK = 0xCC00;
constexpr uint32_t AHIO_FREE_FORMAT = 9;
// Bounds the enumeration loops, so a library that keeps returning errors instead of
// IMAGEON_NO_MORE cannot hold them forever.
constexpr uint32_t AHIO_DEVICES = 16;
constexpr int AHIO_FREE_NUMERATOR = 3;
constexpr int AHIO_FREE_DENOMINATOR = 2;
constexpr const char16_t* AHIO_GDI_KEY = u"System\\GDI\\Drivers\\ATI";
constexpr const char16_t* AHIO_GDI_VALUE = u"DisableDeviceBitmap";
constexpr uint32_t AHIO_FORMAT_YUV = 9;
constexpr uint32_t AHIO_FORMAT_RGB = 5;
// The record begins with two text fields of 80 bytes, the name at offset 0 and the version at
// offset 80, so this offset has to follow the field size below.
constexpr int AHIO_RECORD_VERSION = 80;
constexpr int AHIO_RECORD_TEXT = 80;
// A display mode past these is the library's error: no screen is so large, no code so high.
constexpr uint32_t AHIO_MODE_SIDE_MOST = 4096;
// Rotations are quarter turns from 0 to 3, the values that AhioXorRotation knows.
constexpr uint32_t AHIO_ROTATION_MOST = 3;
constexpr uint32_t kAhioSetting = TYPE_BOOL | PFLAG_SAVE | PFLAG_SETTINGS | ParamUnit(6);
constexpr uint32_t kAhioReadInt = TYPE_INT | PFLAG_READONLY;
constexpr uint32_t kAhioReadHex = TYPE_INT | PFLAG_READONLY | ParamUnit(UNIT_HEX);

// Words of the device record after its texts.
enum : int {
    // The order is the layout of the record. AhioGet also turns parameter ids into these indexes
    // by subtraction, so moving a word changes what several parameters report.
    AHIO_WORD_REVISION,
    AHIO_WORD_CHIP_ID,
    AHIO_WORD_REVISION_ID,
    AHIO_WORD_TOTAL,
    AHIO_WORD_OTHER,
    AHIO_WORD_INTERNAL,
    AHIO_WORD_EXTERNAL,
    AHIO_WORD_CAPS1,
};

// The cast relies on the overlay lying at the very start of ImageonNode.
ImageonNode* AhioOf(OverlayNode* overlay) { return reinterpret_cast<ImageonNode*>(overlay); }

uint32_t AhioWord(const ImageonNode* a, int word) { return ImageonRecordWord(a, word); }

// The record's version text as a C string (the record may lack a terminator).
void AhioVersionBytes(const ImageonNode* a, char* out)
{
    // Copies the full field and adds a terminator behind it, so the caller's buffer needs
    // AHIO_RECORD_TEXT + 1 bytes.
    std::memcpy(out, a->DeviceRecord + AHIO_RECORD_VERSION, AHIO_RECORD_TEXT);
    out[AHIO_RECORD_TEXT] = 0;
}

// Makes the library ready and returns nonzero on success. Pair each success with one AhioStop,
// directly or through AhioDone. TermDeferred means that the library is still initialised with a
// Term owed. Taking over that debt replaces a second Init, which keeps Init and Term calls
// balanced.
int AhioStart(ImageonNode* a)
{
    if (a->TermDeferred) {
        a->TermDeferred = 0;
        return 1;
    }
    return a->Lib.Init(0) == 0;
}

// Shutting the library down. The unmapping routine found in its code is shown as UnMap and
// never called: nothing exports or checks it.
void AhioStop(ImageonNode* a)
{
    // With NoRelease set the library stays initialised and the Term is only noted as owed. The
    // next AhioStart, switching NoRelease off, or deleting the node settles it.
    if (a->NoRelease) {
        a->TermDeferred = 1;
        return;
    }
    a->Lib.Term();
}

// Checks the version in the current DeviceRecord, so a successful DevEnum has to come first. It
// also leaves the text in VersionText, which AhioOpenDevice puts into its error message. The
// decoder flag is passed on, because the decoder has its own version requirement.
bool AhioVersionOk(ImageonNode* a, bool forDecoder)
{
    char text[AHIO_RECORD_TEXT + 1];
    AhioVersionBytes(a, text);
    StrLocalToWide(&a->Overlay.Base, a->VersionText, IMAGEON_VERSION_CHARS, text);
    return ImageonVersionOk(text, forDecoder);
}

// Opens the first device that enumerates and passes the check, with the library held; false
// when none does.
bool AhioOpenFirst(ImageonNode* a, bool forDecoder)
{
    for (uint32_t index = 0;; ++index) {
        const int r = a->Lib.DevEnum(&a->DeviceId, a->DeviceRecord, index);
        // The index is tested after the call, so index 16 is still asked for but its answer is
        // dropped; devices 0 to 15 can be used.
        if (r == IMAGEON_NO_MORE || index >= AHIO_DEVICES)
            return false;
        // A device that fails or is too old is passed over here, whereas AhioOpenDevice gives up
        // with a message at the first one that is too old.
        if (r != 0 || !AhioVersionOk(a, forDecoder))
            continue;
        if (a->Lib.DevOpen(&a->Device, a->DeviceId, AHIO_CLIENT, AHIO_OPEN_FLAGS) != 0) {
            // Other methods take a nonzero Device as an open one, so whatever a failed open left
            // there has to go.
            a->Device = 0;
            continue;
        }
        a->Lib.DevClientVersion(a->Device, AHIO_CLIENT_VERSION);
        return true;
    }
}

// Asks for the largest free block of one kind of memory. An open device is asked directly;
// otherwise the library is started and a device opened just for the question, then both are given
// back. The result is 0 when the library lacks the function, does not start or has no usable
// device. The temporary open overwrites DeviceId and DeviceRecord.
int AhioFreeMemory(ImageonNode* a, uint32_t kind)
{
    if (!a->Lib.SurfGetLargestFreeBlockSize)
        return 0;
    uint32_t size = 0;
    uint32_t second = 0;
    if (a->Device) {
        a->Lib.SurfGetLargestFreeBlockSize(a->Device, AHIO_FREE_FORMAT, &size, &second, kind);
    } else if (AhioStart(a)) {
        if (AhioOpenFirst(a, false)) {
            a->Lib.SurfGetLargestFreeBlockSize(a->Device, AHIO_FREE_FORMAT, &size, &second, kind);
            a->Lib.DevClose(a->Device);
            // Device must be 0 again, or the node would look open to AhioInit's counterpart
            // AhioDone and to AhioDelete, which would close it twice.
            a->Device = 0;
        }
        AhioStop(a);
    }
    // Scales the library's figure by 3/2, so 1000000 becomes 1500000. The product is taken in 64
    // bits because tripling a large size would overflow 32 bits before the division.
    return int(int64_t(size) * AHIO_FREE_NUMERATOR / AHIO_FREE_DENOMINATOR);
}

// Gives the flip bits that belong to a rotation. ImageonDirection combines them with the swap bit
// and the mirror bits.
uint32_t AhioXorRotation(uint32_t rotation)
{
    switch (rotation) {
    case 1: return 2;
    case 2: return 6;
    case 3: return 4;
    default: return 0;
    }
}

// Translates the library's surface format code into a PixelFormat. The format is emptied first, so
// an unknown code ends up with no flags set rather than with the previous format.
void AhioPixelFormat(uint32_t code, PixelFormat* format)
{
    *format = PixelFormat{};
    switch (code) {
    case 1:
    case 2:
    case 12:
        format->Flags = PF_PALETTE;
        format->BitCount = 2;
        break;
    case 3: PixelFormatSetRgb(format, 16, 4, 4, 4, 0, 0, 0); break;
    case 4: PixelFormatSetRgb(format, 16, 5, 5, 5, 0, 0, 0); break;
    case 5: PixelFormatSetRgb(format, 16, 5, 6, 5, 0, 0, 0); break;
    case 6: format->Flags = PF_FOURCC; format->FourCC = FCC("YUYV"); break;
    case 7: format->Flags = PF_FOURCC; format->FourCC = FCC("YVYU"); break;
    case 8: format->Flags = PF_FOURCC; format->FourCC = FCC("YV16"); break;
    case 9: format->Flags = PF_FOURCC; format->FourCC = FCC("I420"); break;
    case 10: format->Flags = PF_FOURCC; format->FourCC = FCC("UYVY"); break;
    case 11: format->Flags = PF_FOURCC; format->FourCC = FCC("VYUY"); break;
    default: break;
    }
    PixelFormatSetYuvMasks(format);
}

// Reads the display mode and derives the output format from it. It serves AhioInit, the rotation
// hook and the overlay's Reset, and needs an open device. The mode is read into a local and
// checked first, so after an error DisplayMode and the output format still hold their former
// values.
int AhioReadDisplayMode(OverlayNode* overlay)
{
    ImageonNode* a = AhioOf(overlay);
    ImageonDisplayMode mode{};
    if (a->Lib.DispModeGet(a->Device, &mode) != 0 || mode.Width == 0 || mode.Height == 0 ||
        mode.Width > AHIO_MODE_SIDE_MOST || mode.Height > AHIO_MODE_SIDE_MOST ||
        mode.Rotation > AHIO_ROTATION_MOST)
        return ERR_DEVICEERROR;
    a->DisplayMode = mode;
    const ImageonDisplayMode& m = a->DisplayMode;
    VideoFormat* out = &overlay->OutFormat.Video;
    out->Width = int(m.Width);
    out->Height = int(m.Height);
    out->Aspect = OVERLAY_ASPECT_ONE;
    out->Direction = ImageonDirection(m.Rotation, m.Mirror);
    AhioPixelFormat(m.Format, &out->PixelFormat);
    // The flag is true only for a display that the library reports as neither turned nor mirrored.
    DisplayGetOrientation(out, m.Rotation == 0 && m.Mirror == 0);
    return 0;
}

// Tells the context the display direction. With an open device it returns the direction last read;
// otherwise it opens a device briefly, reads the mode and closes again.
int AhioRotationHook(void* user)
{
    ImageonNode* a = static_cast<ImageonNode*>(user);
    if (!a->Device) {
        // Set before probing, so that a library or device that fails gives -1 and not a direction
        // left from an earlier call.
        a->Overlay.OutFormat.Video.Direction = uint32_t(-1);
        if (AhioStart(a)) {
            if (AhioOpenFirst(a, false)) {
                AhioReadDisplayMode(&a->Overlay);
                a->Lib.DevClose(a->Device);
                a->Device = 0;
            }
            AhioStop(a);
        }
    }
    return int(a->Overlay.OutFormat.Video.Direction);
}

// Carries the arguments and the result of DevOpen through the single pointer that the fault guard
// hands to its body.
struct AhioOpenCall {
    ImageonNode* Node;
    int Result;
};

void AhioOpenBody(void* arg)
{
    auto* call = static_cast<AhioOpenCall*>(arg);
    ImageonNode* a = call->Node;
    call->Result = a->Lib.DevOpen(&a->Device, a->DeviceId, AHIO_CLIENT, AHIO_OPEN_FLAGS);
}

int AhioDone(OverlayNode* overlay);

// Opens the first device the library lists that is recent enough; 0, else the error after the
// library was let go.
int AhioOpenDevice(OverlayNode* overlay, bool idct)
{
    // The caller has started the library. Each failure path calls AhioStop here, so AhioInit must
    // simply return the error and not stop it again.
    ImageonNode* a = AhioOf(overlay);
    for (uint32_t index = 0;; ++index) {
        const int r = a->Lib.DevEnum(&a->DeviceId, a->DeviceRecord, index);
        if (r == IMAGEON_NO_MORE || index >= AHIO_DEVICES) {
            AhioStop(a);
            return ERR_DEVICEERROR;
        }
        if (r != 0)
            continue;
        // The first device that enumerates decides. If it is too old the search ends with a
        // message, even when further devices would follow.
        if (!AhioVersionOk(a, idct)) {
            ErrorReport(&overlay->Base, CLASS_AHI_, IMAGEON_MSG_TOO_OLD,
                        static_cast<const WChar*>(a->VersionText));
            AhioStop(a);
            return ERR_NOTSUPPORTED;
        }
        // Result starts as -1, so an open that was cut short by a fault does not pass for a
        // success.
        AhioOpenCall call{a, -1};
        if (!host::FaultGuardRun(AhioOpenBody, &call, nullptr) || call.Result != 0) {
            a->Device = 0;
            ErrorReport(&overlay->Base, CLASS_AHI_, IMAGEON_MSG_OPEN_ERROR);
            AhioStop(a);
            return ERR_NOTSUPPORTED;
        }
        return 0;
    }
}

// Opens the device's block decoder with its rounding and zero-vector properties; 0, else the
// error after the device was closed.
int AhioOpenIdct(OverlayNode* overlay)
{
    ImageonNode* a = AhioOf(overlay);
    // The return value of IdctOpen is not looked at. The handle alone tells success, which is why
    // it must be 0 before the call.
    a->IdctHandle = 0;
    a->Lib.IdctOpen(a->Device, &a->IdctHandle, 0);
    if (!a->IdctHandle) {
        ErrorReport(&overlay->Base, CLASS_AHI_, IMAGEON_MSG_OPEN_ERROR);
        // AhioDone closes the device, frees the surfaces and stops the library, so AhioInit can
        // return this error as it is.
        AhioDone(overlay);
        return ERR_NOTSUPPORTED;
    }
    a->Transposed = 0;
    ImageonSelectBlockOps(a);
    // The values sent to the decoder are kept in the node as well, so the node's copy and the
    // decoder agree from the start. Each is passed by address with its size of 4 bytes.
    a->RoundingProp = 1;
    a->Lib.IdctPropSet(a->IdctHandle, 3, &a->RoundingProp, 4);
    a->ZeroVector = 0;
    a->Lib.IdctPropSet(a->IdctHandle, 2, &a->ZeroVector, 4);
    return 0;
}

// Opens the output in steps, and each step has its own way back. Before a device is open a failure
// needs AhioStop, AhioOpenDevice cleans up after itself, and from then on AhioDone does the whole
// job. AhioDone cannot serve earlier, because it returns at once while Device is 0 and would leave
// the library started.
int AhioInit(OverlayNode* overlay)
{
    ImageonNode* a = AhioOf(overlay);
    a->DeviceId = 0;
    a->Device = 0;
    std::memset(a->OverlayRecord, 0, sizeof a->OverlayRecord);
    for (ImageonSlot& slot : a->Slots)
        slot = ImageonSlot{0, 0, 0, TIME_UNKNOWN};
    if (!AhioStart(a))
        return ERR_DEVICEERROR;
    const bool idct = a->IdctFormatPending != 0;
    const VideoFormat* in = &overlay->InFormat.Video;
    a->FrameFormat = VideoFormat{};
    // Frame sides are rounded up to whole 16 pixel blocks: 320 stays 320 and 321 becomes 336. For
    // the block decoder the buffer size counts, otherwise the size of the input picture.
    a->FrameFormat.Width = ((idct ? a->BufWidth : in->Width) + 15) & ~15;
    a->FrameFormat.Height = ((idct ? a->BufHeight : in->Height) + 15) & ~15;
    a->FrameFormat.Direction = idct ? 0 : in->Direction;
    a->FrameFormat.Aspect = OVERLAY_ASPECT_ONE;
    if (idct && !PixelFormatIsPlanar420(&in->PixelFormat)) {
        AhioStop(a);
        return ERR_NOTSUPPORTED;
    }
    a->MaxFrames = IMAGEON_FRAME_SLOTS;
    // A frame with an empty side marks the memory error as already reported.
    a->OutOfMemoryReported = a->FrameFormat.Width == 0 || a->FrameFormat.Height == 0;
    a->FrameCount = a->DecoderFrames = a->ExtraFrames = 0;
    a->DisplayIndex = 0;
    // -1 stands for no frame, since 0 is a valid slot.
    a->ShowIndex = a->PrevDisplayIndex = -1;
    if (const int result = AhioOpenDevice(overlay, idct))
        return result;
    a->Lib.DevClientVersion(a->Device, AHIO_CLIENT_VERSION);
    a->Lib.DrawRopSet(a->Device, AHIO_ROP, AHIO_ROP_MASK);
    a->Lib.DispOverlayState(a->Device, 0, 0);
    a->Lib.DispSurfGet(a->Device, &a->DisplaySurface);
    // The device is open from here on, so failures go through AhioDone.
    if (AhioReadDisplayMode(overlay) != 0) {
        AhioDone(overlay);
        return ERR_DEVICEERROR;
    }
    // The planar YUV path is taken only on chips that report external memory. Other chips and
    // other input formats get 16 bit RGB 5-6-5 frames.
    const bool external = AhioWord(a, AHIO_WORD_EXTERNAL) > 0;
    if (external && PixelFormatGetChromaShift(&in->PixelFormat, nullptr, nullptr, nullptr) == 1) {
        a->FrameFormat.PixelFormat.Flags = PF_YUV420;
        overlay->Overlay = 1;
        a->SurfaceFormat = AHIO_FORMAT_YUV;
        a->ChromaShiftX = a->ChromaShiftY = 1;
        a->PlaneY = IMAGEON_PLANE_Y;
        a->PlaneU = IMAGEON_PLANE_U;
        a->PlaneV = IMAGEON_PLANE_V;
        ImageonInstallYuvMode(a);
    } else if (idct) {
        // The block decoder has no RGB path, so its request fails here instead of falling through
        // to the RGB mode.
        AhioDone(overlay);
        return ERR_DEVICEERROR;
    } else {
        PixelFormatSetRgb(&a->FrameFormat.PixelFormat, 16, 5, 6, 5, 0, 0, 0);
        overlay->Overlay = 0;
        a->SurfaceFormat = AHIO_FORMAT_RGB;
        a->ChromaShiftX = a->ChromaShiftY = 0;
        a->PlaneY = a->PlaneU = a->PlaneV = 0;
        ImageonInstallRgbMode(a);
    }
    // Only a display turned by a quarter, rotation 1 or 3, on a chip with external memory counts.
    // This also keeps ImageonAllocSurface from borrowing the display's own surface.
    a->RotateCapable = (a->DisplayMode.Rotation == 1 || a->DisplayMode.Rotation == 3) && external;
    a->InternalFirst = !a->RotateCapable;
    return idct ? AhioOpenIdct(overlay) : 0;
}

// Closes in the reverse order of opening: the decoder, the surfaces and the overlay need the
// device handle, and the device needs the library. Device ends as 0, so a second call does
// nothing. That lets error paths, the crash notice and AhioDelete call it without further
// bookkeeping.
int AhioDone(OverlayNode* overlay)
{
    ImageonNode* a = AhioOf(overlay);
    if (!a->Device)
        return 0;
    if (a->IdctHandle)
        a->Lib.IdctClose(a->IdctHandle);
    a->IdctHandle = 0;
    ImageonFreeAll(a);
    a->FrameCount = a->DecoderFrames = a->ExtraFrames = 0;
    ImageonLowBitDepthOff(a);
    a->Lib.DispOverlayState(a->Device, 0, 0);
    a->Lib.DevClose(a->Device);
    AhioStop(a);
    a->Device = 0;
    return 0;
}

// Returns one text field of the record, chosen by its byte offset. Size is in bytes and is halved
// into characters for the conversion; a null buffer or one with no room for a single character
// gives ERR_INVALIDPARAM.
int AhioGetText(ImageonNode* a, int offset, void* out, size_t size)
{
    char text[AHIO_RECORD_TEXT + 1];
    std::memcpy(text, a->DeviceRecord + offset, AHIO_RECORD_TEXT);
    text[AHIO_RECORD_TEXT] = 0;
    if (!out || size < sizeof(WChar))
        return ERR_INVALIDPARAM;
    StrLocalToWide(&a->Overlay.Base, static_cast<WChar*>(out), size / 2, text);
    return 0;
}

int AhioGet(Node* node, int id, void* out, size_t size)
{
    // The base class is asked first, but its answer counts only for ids that this switch does not
    // handle.
    const int inherited = OverlayGet(node, id, out, size);
    ImageonNode* a = AsImageon(node);
    switch (id) {
    case IMAGEON_NAME:
        return AhioGetText(a, 0, out, size);
    case IMAGEON_VERSION:
        return AhioGetText(a, AHIO_RECORD_VERSION, out, size);
    case IMAGEON_REVISION:
    case IMAGEON_CHIP_ID:
    case IMAGEON_REVISION_ID:
    case IMAGEON_TOTAL_MEM:
        // The four ids must be consecutive and in the order of the record words: IMAGEON_REVISION
        // gives word 0 and IMAGEON_TOTAL_MEM has to give word 3.
        return ParamCopyOut(out, size, int(AhioWord(a, id - IMAGEON_REVISION)));
    case IMAGEON_INT_TOTAL:
    case IMAGEON_EXT_TOTAL:
    case IMAGEON_CAPS1:
    case IMAGEON_CAPS1 + 1:
    case IMAGEON_CAPS1 + 2:
    case IMAGEON_CAPS4:
        // A second consecutive group, starting at word 5. It is separate because word 4 has no
        // parameter: IMAGEON_EXT_TOTAL gives word 6 and IMAGEON_CAPS1 word 7.
        return ParamCopyOut(out, size, int(AhioWord(a, id - IMAGEON_INT_TOTAL + AHIO_WORD_INTERNAL)));
    case IMAGEON_UNMAP:
        return ParamCopyOut(out, size, a->UnMap);
    case IMAGEON_INT_FREE:
        // Reading this while the output is closed starts the library and opens a device for a
        // moment, so it costs more than the parameters around it.
        return ParamCopyOut(out, size, AhioFreeMemory(a, IMAGEON_MEMORY_INTERNAL));
    case IMAGEON_EXT_FREE:
        return ParamCopyOut(out, size, AhioFreeMemory(a, IMAGEON_MEMORY_EXTERNAL));
    case IMAGEON_IDCT_BUG:
        return ParamCopyOut(out, size, a->IDCTBug);
    case IMAGEON_DEV_BMP: {
        if (size != 4)
            return inherited;
        int on = 0;
        host::HKEY key = nullptr;
        // The setting lives in the system registry and is read afresh on each request. A missing
        // key, a missing value or one that is not a 4 byte DWORD counts as off.
        if (host::RegOpenKeyExW(host::HKEY_LOCAL_MACHINE, AHIO_GDI_KEY, 0, 0, &key) == 0) {
            uint32_t value = 0;
            host::DWORD type = 0;
            host::DWORD bytes = sizeof value;
            if (host::RegQueryValueExW(key, AHIO_GDI_VALUE, &type, &value, &bytes) == 0 &&
                type == host::REG_DWORD && bytes == 4 && value != 0)
                on = 1;
            host::RegCloseKey(key);
        }
        return ParamCopyOut(out, size, on);
    }
    case IMAGEON_PRIMARY_REUSE:
        return ParamCopyOut(out, size, a->PrimaryReUse);
    case IMAGEON_LOW_BIT_DEPTH:
        return ParamCopyOut(out, size, a->LowBitDepth);
    case IMAGEON_STRETCH_FLIP:
        return ParamCopyOut(out, size, a->StretchFlip);
    case IMAGEON_NO_RELEASE:
        return ParamCopyOut(out, size, a->NoRelease);
    default:
        return inherited;
    }
}

// Stores any nonzero value as 1. If the copy fails, the field keeps its old value and the error is
// returned.
int AhioTakeBool(int* field, const void* value, size_t size)
{
    int v = 0;
    if (const int r = ParamCopyIn(&v, value, size))
        return r;
    *field = v != 0;
    return 0;
}

int AhioSet(Node* node, int id, const void* value, size_t size)
{
    const int inherited = OverlaySet(node, id, value, size);
    ImageonNode* a = AsImageon(node);
    switch (id) {
    case NODE_CRASHED:
        // Gives the device back after a crash, so the hardware does not stay claimed by a dead
        // program.
        AhioDone(&a->Overlay);
        return inherited;
    case IMAGEON_IDCT_BUG:
        if (const int r = AhioTakeBool(&a->IDCTBug, value, size))
            return r;
        // The choice of block routines is made again, so that the changed setting reaches a
        // decoder that already exists.
        if (a->IdctBuilt)
            ImageonSelectBlockOps(a);
        return 0;
    case IMAGEON_DEV_BMP: {
        if (size != 4 || !value)
            return inherited;
        uint32_t v = 0;
        std::memcpy(&v, value, 4);
        host::HKEY key = nullptr;
        host::DWORD disposition = 0;
        if (host::RegCreateKeyExW(host::HKEY_LOCAL_MACHINE, AHIO_GDI_KEY, 0, 0, &key,
                                  &disposition) == 0) {
            host::RegSetValueExW(key, AHIO_GDI_VALUE, host::REG_DWORD, &v, 4);
            host::RegCloseKey(key);
        }
        // The change is flagged as one that takes effect after a restart of the system.
        NodeGetContext(node)->ChangeFlags |= CHANGE_REBOOT;
        return 0;
    }
    case IMAGEON_PRIMARY_REUSE:
        return AhioTakeBool(&a->PrimaryReUse, value, size);
    case IMAGEON_LOW_BIT_DEPTH:
        return AhioTakeBool(&a->LowBitDepth, value, size);
    case IMAGEON_STRETCH_FLIP:
        return AhioTakeBool(&a->StretchFlip, value, size);
    case IMAGEON_NO_RELEASE:
        if (const int r = AhioTakeBool(&a->NoRelease, value, size))
            return r;
        // Switching NoRelease off pays the Term that is owed. This cannot hit an open device,
        // because AhioStart clears TermDeferred before any device is opened.
        if (!a->NoRelease && a->TermDeferred) {
            a->TermDeferred = 0;
            a->Lib.Term();
        }
        return 0;
    default:
        return inherited;
    }
}

// Binds the library, looks at the first device that enumerates and registers the rotation hook. A
// library that cannot be bound fails the creation. A library that does not start, or a chip
// without decoder support, still leaves a usable node, just with no Idct.
int AhioCreate(Node* node)
{
    ImageonNode* a = AsImageon(node);
    OverlayNode* o = &a->Overlay;
    o->Init = AhioInit;
    o->Done = AhioDone;
    o->Reset = AhioReadDisplayMode;
    a->Device = 0;
    a->OutputPin = Pin{&o->Base, OUTP_IN};
    a->IDCTBug = 0;
    a->StretchFlip = a->PrimaryReUse = a->LowBitDepth = 1;
    if (ImageonBind(&o->Module, &a->Lib) != 0)
        return ERR_NOTSUPPORTED;
    // The search starts from the address of Init, so it has to come after the binding.
    a->UnMap = ImageonFindUnMapNear(reinterpret_cast<const void*>(a->Lib.Init));
    if (AhioStart(a)) {
        std::memset(a->DeviceRecord, 0, sizeof a->DeviceRecord);
        for (uint32_t index = 0; index < AHIO_DEVICES; ++index) {
            const int r = a->Lib.DevEnum(&a->DeviceId, a->DeviceRecord, index);
            if (r == IMAGEON_NO_MORE)
                break;
            if (r != 0)
                continue;
            // This chip gets the decoder workaround as its default; the user can still change it
            // through IMAGEON_IDCT_BUG.
            if (AhioWord(a, AHIO_WORD_CHIP_ID) == IMAGEON_CHIP_GREEN_TINT)
                a->IDCTBug = 1;
            // The decoder needs external memory and a version that passes the stricter use, the
            // same conditions under which AhioInit later accepts it.
            if (AhioWord(a, AHIO_WORD_EXTERNAL) > 0 && AhioVersionOk(a, true)) {
                // Once per context: a class registered again would replace the record
                // that nodes built earlier still hold.
                if (!ClassFind(NodeGetContext(node), CLASS_AHII))
                    ClassRegisterTable(NodeGetModule(node), ImageonIdctClassTable);
                if (NodeCreateInPlace(NodeGetContext(node), &a->Idct, sizeof a->Idct,
                                      CLASS_AHII) == 0) {
                    // IdctBuilt records that the node inside this one was constructed. AhioDelete
                    // destroys it on that flag alone.
                    a->IdctBuilt = 1;
                    ImageonIdctInstall(a);
                    o->Idct = &a->Idct.Base;
                }
            }
            // Reached with the first device that answered without error, whether or not the
            // decoder was built; later devices are not probed.
            break;
        }
        // The library is left initialised after the probe, so the first open skips a further Init.
        // AhioDelete pays the Term if no open ever comes.
        a->TermDeferred = 1;
    }
    o->SuspendCapable = 1;
    Context* ctx = NodeGetContext(node);
    ctx->RotationCallback = AhioRotationHook;
    // The context now holds a plain pointer to this node, so AhioDelete must remove it before the
    // node's memory goes.
    ctx->RotationUser = a;
    a->RotationHooked = 1;
    return 0;
}

void AhioDelete(Node* node)
{
    ImageonNode* a = AsImageon(node);
    Context* ctx = NodeGetContext(node);
    // Another node may have put its own hook in since, and that one must stay.
    if (a->RotationHooked && ctx->RotationUser == a) {
        ctx->RotationCallback = nullptr;
        ctx->RotationUser = nullptr;
    }
    a->RotationHooked = 0;
    // An output deleted while open gives the device back first.
    if (a->Device)
        AhioDone(&a->Overlay);
    // Comes after AhioDone, which may itself leave a Term owed when NoRelease is set.
    if (a->TermDeferred && a->Lib.Term)
        a->Lib.Term();
    a->TermDeferred = 0;
    if (a->IdctBuilt)
        NodeDestroyInPlace(&a->Idct.Base);
    a->IdctBuilt = 0;
    a->Overlay.Idct = nullptr;
}

}  // namespace

// Builds direction bits: 1 swaps the axes, 2 and 4 flip. Rotation 1 gives 1 ^ 2 = 3, rotation 2
// gives 6 and rotation 3 gives 1 ^ 4 = 5. Mirror bits are then toggled in, so rotation 1 with
// mirror 1 gives 3 ^ 4 = 7, and a mirror can cancel a flip that came from the rotation.
uint32_t ImageonDirection(uint32_t rotation, uint32_t mirror)
{
    uint32_t direction = (rotation != 0 && rotation != 2) ? 1 : 0;
    direction ^= AhioXorRotation(rotation);
    if (mirror & 2)
        direction ^= 2;
    if (mirror & 1)
        direction ^= 4;
    return direction;
}

// IMAGEON_DEV_BMP has no save flag, unlike the other settings, because its value is kept in the
// system registry. The decoder class is not listed here; AhioCreate registers it when a chip can
// use it.
const NodeMeta ImageonClassTable[] = {
    NM_CLASS(CLASS_AHI_),
    NM_SIZE(sizeof(ImageonNode)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SETTINGSPAGE | CFLAG_SAVE),
    NM_PRIORITY(IMAGEON_PRIORITY),
    NM_CREATE(AhioCreate),
    NM_DELETE(AhioDelete),
    NM_SLOT(NodeVtable, Get, AhioGet),
    NM_SLOT(NodeVtable, Set, AhioSet),
    NM_PARAM(IMAGEON_NAME, TYPE_STRING | PFLAG_READONLY),
    NM_NAME(IMAGEON_NAME, u"Name"),
    NM_PARAM(IMAGEON_VERSION, TYPE_STRING | PFLAG_READONLY),
    NM_NAME(IMAGEON_VERSION, u"Version"),
    NM_PARAM(IMAGEON_REVISION, kAhioReadInt),
    NM_NAME(IMAGEON_REVISION, u"Revision"),
    NM_PARAM(IMAGEON_CHIP_ID, kAhioReadHex),
    NM_NAME(IMAGEON_CHIP_ID, u"ChipID"),
    NM_PARAM(IMAGEON_REVISION_ID, kAhioReadInt),
    NM_NAME(IMAGEON_REVISION_ID, u"RevisionID"),
    NM_PARAM(IMAGEON_TOTAL_MEM, kAhioReadInt),
    NM_NAME(IMAGEON_TOTAL_MEM, u"TotalMem"),
    NM_PARAM(IMAGEON_INT_TOTAL, kAhioReadInt),
    NM_NAME(IMAGEON_INT_TOTAL, u"IntTotal"),
    NM_PARAM(IMAGEON_EXT_TOTAL, kAhioReadInt),
    NM_NAME(IMAGEON_EXT_TOTAL, u"ExtTotal"),
    NM_PARAM(IMAGEON_CAPS1, kAhioReadHex),
    NM_NAME(IMAGEON_CAPS1, u"Caps1"),
    NM_PARAM(IMAGEON_CAPS1 + 1, kAhioReadHex),
    NM_NAME(IMAGEON_CAPS1 + 1, u"Caps2"),
    NM_PARAM(IMAGEON_CAPS1 + 2, kAhioReadHex),
    NM_NAME(IMAGEON_CAPS1 + 2, u"Caps3"),
    NM_PARAM(IMAGEON_CAPS4, kAhioReadHex),
    NM_NAME(IMAGEON_CAPS4, u"Caps4"),
    NM_PARAM(IMAGEON_UNMAP, TYPE_POINTER | PFLAG_READONLY),
    NM_NAME(IMAGEON_UNMAP, u"UnMap"),
    NM_PARAM(IMAGEON_INT_FREE, kAhioReadInt),
    NM_NAME(IMAGEON_INT_FREE, u"IntFree"),
    NM_PARAM(IMAGEON_EXT_FREE, kAhioReadInt),
    NM_NAME(IMAGEON_EXT_FREE, u"ExtFree"),
    NM_PARAM(IMAGEON_IDCT_BUG, kAhioSetting),
    NM_NAME(IMAGEON_IDCT_BUG, u"IDCTBug"),
    NM_PARAM(IMAGEON_DEV_BMP, TYPE_BOOL | PFLAG_SETTINGS | ParamUnit(6)),
    NM_NAME(IMAGEON_DEV_BMP, u"DevBmp"),
    NM_PARAM(IMAGEON_PRIMARY_REUSE, kAhioSetting),
    NM_NAME(IMAGEON_PRIMARY_REUSE, u"PrimaryReUse"),
    NM_PARAM(IMAGEON_LOW_BIT_DEPTH, kAhioSetting),
    NM_NAME(IMAGEON_LOW_BIT_DEPTH, u"LowBitDepth"),
    NM_PARAM(IMAGEON_STRETCH_FLIP, kAhioSetting),
    NM_NAME(IMAGEON_STRETCH_FLIP, u"StretchFlip"),
    NM_PARAM(IMAGEON_NO_RELEASE, kAhioSetting),
    NM_NAME(IMAGEON_NO_RELEASE, u"NoRelease"),
    NM_END(CLASS_OVLA),
};
