// `XSCD`, `XSC2` and `XSL2`: buffers of our own each with a descriptor chain, flipped by the
// XScale LCD controller at frame ends, rows zoomed by the chains, the external panel of model 39.
#include "video_out/xscale_output.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "host/device/models/register_bus.h"
#include "host/device/phys_mem.h"
#include "host/os/system_info.h"
#include "host/os/time.h"
#include "host/window/display.h"
#include "platform/cpu_identify.h"
#include "platform/display_power.h"
#include "platform/platform_init.h"
#include "platform/settings_registry.h"
#include "runtime/context_global.h"
#include "runtime/errors.h"

namespace {

// Shows 16-bit video by leading the LCD controller from one descriptor chain to another. The
// settings node XSCD holds the mapped registers, the screen's own chain, the buffers and the row
// table; an XSC2 or XSL2 output finds it through the context and claims it through Owner. Init
// locates the screen's frame and allocates, Update fills the row table and builds the chains, then
// each frame runs through Lock, drawing and Unlock, which links the drawn buffer in. The
// controller reads descriptors by itself, so XScaleRestoreScreen has to lead it back to the screen
// before chains are rebuilt or freed.
constexpr uintptr_t XSC_LCD_PHYSICAL = 0x44000000;
constexpr uintptr_t XSC_GPIO_PHYSICAL = 0x40E00000;
constexpr size_t XSC_BLOCK_BYTES = 4096;
constexpr uintptr_t XSC_CHIP_REGISTERS = 0xBC000000;
constexpr uintptr_t XSC_CHIP_PANEL = 0xBFFE0060;
constexpr uint32_t XSC_CHIP_SWITCHED = 0x10000;
constexpr uint32_t XSC_CHIP_SWITCH = 0x1000A;

constexpr uint32_t XSC_CONTROL0 = 0x000;
constexpr uint32_t XSC_CONTROL1 = 0x004;
constexpr uint32_t XSC_CONTROL2 = 0x008;
constexpr uint32_t XSC_CONTROL3 = 0x00C;
constexpr uint32_t XSC_BRANCH0 = 0x020;
constexpr uint32_t XSC_DESCRIPTOR0 = 0x200;
constexpr uint32_t XSC_FRAMEID0 = 0x208;
constexpr uint32_t XSC_ENABLE = 0x1;
constexpr uint32_t XSC_DISABLE = 0x400;
constexpr uint32_t XSC_END_OF_FRAME = 0x200000;
// The low 21 bits of a descriptor's last word, just below the end-of-frame bit. One descriptor can
// therefore carry at most 2097151 bytes, and XScaleBuildChain stops growing a descriptor before
// the sum would spill into that bit.
constexpr uint32_t XSC_LENGTH = 0x1FFFFF;
constexpr uint32_t XSC_BPP16 = 4;
constexpr uint32_t XSC_GPIO_HIGH = 0x060;
constexpr uint32_t XSC_GPIO_LOW = 0x064;

constexpr size_t XSC_PAGE = 4096;
constexpr uint32_t XSC_CACHE_FLUSH = 0x24;
constexpr int XSC_DISABLE_POLLS = 30;
constexpr int XSC_RESTORE_POLLS = 100;
constexpr int XSC_UNKNOWN_WAIT_MS = 50;
constexpr int XSC_LOW_QUALITY_PIXELS = 76800;
constexpr int XSC_EXTERNAL_MODEL = 39;
constexpr int XSC_EXTERNAL_WIDTH = 480;
constexpr int XSC_EXTERNAL_HEIGHT = 640;
constexpr uint32_t XSC_TURN_FIX_OS = 500;
// The player's saved video output class (its class id is the player layer's, above this one).
constexpr int XSC_PLAYER_VIDEO_OUTPUT = 0x84;

XScaleSettingsNode* XscdOf(Node* node) { return reinterpret_cast<XScaleSettingsNode*>(node); }
XScaleOutputNode* XscOf(OverlayNode* overlay) { return reinterpret_cast<XScaleOutputNode*>(overlay); }

uint32_t XscRead(const XScaleSettingsNode* s, uint32_t offset) {
    return host::RegRead32(s->LcdRegisters + offset);
}
void XscWrite(const XScaleSettingsNode* s, uint32_t offset, uint32_t value) {
    host::RegWrite32(s->LcdRegisters + offset, value);
}
bool XscEnabled(const XScaleSettingsNode* s) { return (XscRead(s, XSC_CONTROL0) & XSC_ENABLE) != 0; }

// The controller fetches pixels from memory, so drawn data has to leave the data cache before it
// is shown. A null address or zero size is skipped.
void XscFlush(void* address, size_t size) {
    if (address && size)
        host::CacheRangeFlush(address, size, XSC_CACHE_FLUSH);
}

// The physical address of byte offset in an area of ranges; 0 beyond it.
uint32_t XscPhysicalAt(const PhysRange* ranges, int count, size_t offset) {
    // Offset shrinks by each range passed over: with ranges of 4096 and 8192 bytes, offset 5000
    // lies 904 bytes into the second.
    for (int i = 0; i < count; ++i) {
        if (offset < ranges[i].Size)
            return uint32_t(ranges[i].Physical + offset);
        offset -= ranges[i].Size;
    }
    return 0;
}

// A chain starts at the beginning of its area, so offset 0 is its first descriptor. A buffer
// without an area has a range count of 0 and gives 0.
uint32_t XscFirstDescriptor(const XScaleSettingsNode* s, int buffer) {
    const XScaleRanges& r = s->DescriptorRanges[buffer];
    return XscPhysicalAt(r.Range, r.Count, 0);
}

Context* XscContext() { return ContextGetGlobal(); }

}  // namespace

// --- the controller -------------------------------------------------------------------------

namespace {

// Requests an orderly stop through the disable bit and polls, 1 ms apart, for the enable bit to
// drop. After 30 polls both bits are cleared by force, so a controller that does not react cannot
// hold the caller.
void XScaleLcdDisable(XScaleSettingsNode* s) {
    if (!XscEnabled(s))
        return;
    XscWrite(s, XSC_CONTROL0, XscRead(s, XSC_CONTROL0) | XSC_DISABLE);
    for (int i = 0; i < XSC_DISABLE_POLLS; ++i) {
        if (!XscEnabled(s))
            return;
        host::Sleep(1);
    }
    XscWrite(s, XSC_CONTROL0, XscRead(s, XSC_CONTROL0) & ~(XSC_ENABLE | XSC_DISABLE));
    host::Sleep(1);
}

// Every own chain loops back onto itself, a patched screen descriptor gets its own next
// address back, and the screen's mappings are dropped.
void XScaleReleaseScreen(XScaleSettingsNode* s) {
    for (int i = 0; i < XSCALE_MOST_BUFFERS; ++i) {
        if (s->LastDescriptor[i])
            s->LastDescriptor[i][0] = XscFirstDescriptor(s, i);
    }
    if (s->ScreenLastDescriptor) {
        // The patched word has to be put back before the mapping goes, since afterwards there is
        // no pointer left to reach it and the screen's chain would still lead into our buffers.
        if (s->ScreenPatched)
            s->ScreenLastDescriptor[0] = s->ScreenLastNext;
        PhysMemUnmap(s->ScreenLastDescriptor);
    }
    s->ScreenPatched = 0;
    s->ScreenLastDescriptor = nullptr;
    // ScreenMapped tells a frame mapped here from the external panel's frame, which the display
    // driver handed out. The latter is neither unmapped nor forgotten here.
    if (s->ScreenBuffer && s->ScreenMapped)
        PhysMemUnmap(s->ScreenBuffer);
    if (s->ScreenMapped)
        s->ScreenBuffer = nullptr;
    s->ScreenMapped = 0;
    s->ScreenCount = 0;
    s->ScreenBytes = 0;
}

void XScaleSetSize(XScaleSettingsNode* s, int width, int height) {
    s->LcdWidth = width;
    s->LcdHeight = height;
    // Two bytes a pixel, rounded down to whole 32-bit words. 240 x 320 gives 153600 bytes, 37 full
    // pages and a rest, so 38 pages; a size that fills its pages exactly, such as 480 x 640 with
    // 150, gets one spare slot.
    s->FrameBytes = uint32_t(uint64_t(width) * uint64_t(height) * 2) & ~3u;
    s->PagesPerBuffer = int(s->FrameBytes / XSC_PAGE) + 1;
}

}  // namespace

// Reads the chain the controller is running, turns it so that the frame's first part comes first,
// and maps its memory as one range. Returns 1 when ScreenBuffer can be used. The external panel's
// frame is not searched for, as it came from the driver.
int XScaleFindScreenBuffer(XScaleSettingsNode* s) {
    if (s->ExternalPanel)
        return s->ScreenBuffer != nullptr;
    if (s->BufferCount && s->OwnScreen)
        return s->ScreenBuffer != nullptr;  // buffer 0 is that frame: it stays as found
    XScaleReleaseScreen(s);
    // The registers hold the size less one in their low ten bits: 0xEF in the first means a width
    // of 240.
    XScaleSetSize(s, int(XscRead(s, XSC_CONTROL1) & 0x3FF) + 1,
                  int(XscRead(s, XSC_CONTROL2) & 0x3FF) + 1);
    uint32_t address[XSCALE_MOST_SCREEN_DESCRIPTORS];
    uint32_t words[XSCALE_MOST_SCREEN_DESCRIPTORS][4];
    uint32_t at = XscRead(s, XSC_DESCRIPTOR0) & ~0xFu;
    int read = 0, loopFrom = -1;
    // Descriptors are followed until one points back to an address already read. For A, B, C with
    // C leading to B, read is 3 and loopFrom is 1, so A is only a lead-in and is left out. A chain
    // that does not close within the limit is refused.
    while (read < XSCALE_MOST_SCREEN_DESCRIPTORS && loopFrom < 0) {
        const uint32_t* d = static_cast<const uint32_t*>(PhysMemMap(at, 16, 0));
        if (!d)
            return 0;
        std::memcpy(words[read], d, sizeof words[read]);
        PhysMemUnmap(const_cast<uint32_t*>(d));
        address[read++] = at;
        at = words[read - 1][0] & ~0xFu;
        for (int j = 0; j < read; ++j) {
            if (address[j] == at)
                loopFrom = j;
        }
    }
    if (loopFrom < 0)
        return 0;
    // The frame starts after the descriptor marked as its end.
    const int loop = read - loopFrom;
    int mark = -1;
    // If several descriptors of the loop carry the mark, the last one read counts as the frame's
    // end.
    for (int j = loopFrom; j < read; ++j) {
        if (words[j][3] & XSC_END_OF_FRAME)
            mark = j;
    }
    if (mark < 0)
        return 0;
    uint64_t total = 0;
    // Turns the loop so that it begins just after the mark. With three descriptors, loopFrom 0 and
    // mark 1, j runs 2, 0, 1, and the marked one ends up last.
    for (int k = 0; k < loop; ++k) {
        const int j = loopFrom + (mark - loopFrom + 1 + k) % loop;
        s->ScreenDescriptor[k] = address[j];
        s->ScreenRange[k] = PhysRange{words[j][1], words[j][3] & XSC_LENGTH, 0};
        total += words[j][3] & XSC_LENGTH;
    }
    // Set before the checks below, so even when the frame cannot be mapped XScaleCurrentBuffer can
    // still recognise the screen by its descriptor addresses.
    s->ScreenCount = loop;
    s->ScreenBytes = total;
    const int last = loopFrom + (mark - loopFrom) % loop;
    if ((words[last][0] & ~0xFu) == s->ScreenDescriptor[0]) {
        // The last descriptor stays mapped because Unlock leads the controller into our chain by
        // changing its next address. ScreenLastNext keeps the whole original word for putting it
        // back. Should the mapping fail, Unlock goes through the controller's registers instead.
        s->ScreenLastDescriptor = static_cast<uint32_t*>(PhysMemMap(address[last], 16, 0));
        s->ScreenLastNext = words[last][0];
    }
    if (total < uint64_t(s->LcdWidth) * uint64_t(s->LcdHeight) * 2)
        return 0;
    // One virtual range of whole pages: every part but the last must fill its pages.
    PhysRange pages[XSCALE_MOST_SCREEN_DESCRIPTORS];
    for (int k = 0; k < loop; ++k) {
        const PhysRange& r = s->ScreenRange[k];
        if (r.Physical % XSC_PAGE || r.Size == 0 || (k < loop - 1 && r.Size % XSC_PAGE))
            return 0;
        // The last part is rounded up to whole pages for the mapping: 153600 bytes become 155648.
        // ScreenRange keeps the true size, which the chains are later built from.
        pages[k] = PhysRange{r.Physical, (r.Size + XSC_PAGE - 1) / XSC_PAGE * XSC_PAGE, 0};
    }
    s->ScreenBuffer = static_cast<uint8_t*>(PhysMemMapList(pages, loop, 1));
    s->ScreenMapped = s->ScreenBuffer != nullptr;
    return s->ScreenBuffer != nullptr;
}

// Tells what the controller is fetching: a buffer number from 0 up, or one of the XSCALE_SHOWS
// values. XScaleBuildChain stamps each descriptor of buffer i with XSCALE_FRAME_ID + 16 * i, so an
// added 0x20 comes back as 2. This needs XSCALE_FRAME_ID to leave bits 4 to 11 clear.
int XScaleCurrentBuffer(XScaleSettingsNode* s) {
    if (!XscEnabled(s))
        return XSCALE_SHOWS_NOTHING;
    const uint32_t id = XscRead(s, XSC_FRAMEID0) & ~0xFu;
    if (id >> 16 == XSCALE_FRAME_ID >> 16)
        return int((id >> 4) & 0xFF);
    const uint32_t at = XscRead(s, XSC_DESCRIPTOR0) & ~0xFu;
    // The screen's descriptors do not carry our id, so they are known by address. This depends on
    // the list XScaleFindScreenBuffer left; with ScreenCount 0 the answer is XSCALE_SHOWS_UNKNOWN.
    for (int k = 0; k < s->ScreenCount; ++k) {
        if (at == s->ScreenDescriptor[k] || at == s->ScreenDescriptor[k] + 16)
            return XSCALE_SHOWS_SCREEN;
    }
    return XSCALE_SHOWS_UNKNOWN;
}

namespace {

// The buffer on screen; an unrecognised state is asked again after 50 ms, then once more
// after the screen's chain was found anew.
int XScaleShownBuffer(XScaleSettingsNode* s) {
    int shown = XScaleCurrentBuffer(s);
    if (shown != XSCALE_SHOWS_UNKNOWN)
        return shown;
    host::Sleep(XSC_UNKNOWN_WAIT_MS);
    shown = XScaleCurrentBuffer(s);
    if (shown != XSCALE_SHOWS_UNKNOWN)
        return shown;
    // When buffer 0 is the screen's frame this search returns at once without touching the chains,
    // and the call below is just another reading.
    XScaleFindScreenBuffer(s);
    return XScaleCurrentBuffer(s);
}

uint32_t XscChip(const XScaleSettingsNode*) { return host::RegRead32(XSC_CHIP_PANEL); }

// Switches the 2700G's panel over to the controller, which then fetches from first; 1 when
// switched now, 0 when it was already or the chip never reports the switch.
int XScaleExternalPanelStart(XScaleSettingsNode* s, uint32_t first) {
    if (XscChip(s) & XSC_CHIP_SWITCHED)
        return 0;
    XScaleLcdDisable(s);
    XscWrite(s, XSC_CONTROL0, 0x01B008F8);
    // These values must agree with XSC_EXTERNAL_WIDTH and XSC_EXTERNAL_HEIGHT: the low ten bits
    // here are 479 and in the next register 639, each the size less one. Bits 24 to 26 of the
    // fourth control value are 4, which is XSC_BPP16.
    XscWrite(s, XSC_CONTROL1, 0x1056FDDF);
    XscWrite(s, XSC_CONTROL2, 0x0104067F);
    XscWrite(s, XSC_CONTROL3, 0x04F00001);
    XscWrite(s, 0x010, 0);
    XscWrite(s, 0x014, 0x3F3F3F3F);
    XscWrite(s, XSC_DESCRIPTOR0, 0);
    XscWrite(s, 0x038, 0);
    const uintptr_t g = s->GpioRegisters;
    // Sets two-bit pin fields to 2, six of them in bits 20 to 31 here and fourteen in bits 0 to 27
    // of the next register. The masks keep the fields of other pins, and XScaleExternalPanelStop
    // clears the same ones.
    host::RegWrite32(g + XSC_GPIO_HIGH, (host::RegRead32(g + XSC_GPIO_HIGH) & 0x000FFFFF) | 0xAAA00000);
    host::RegWrite32(g + XSC_GPIO_LOW, (host::RegRead32(g + XSC_GPIO_LOW) & 0xF0000000) | 0x0AAAAAAA);
    XscWrite(s, XSC_DESCRIPTOR0, first);
    XscWrite(s, XSC_CONTROL0, XscRead(s, XSC_CONTROL0) | XSC_ENABLE);
    host::Sleep(1);
    XscWrite(s, XSC_CONTROL0, XscRead(s, XSC_CONTROL0) & ~XSC_ENABLE);
    host::Sleep(1);
    // The descriptor register moves along the chain while the controller fetches, so the second
    // start writes it again to begin at the frame's first row.
    XscWrite(s, XSC_DESCRIPTOR0, first);
    XscWrite(s, XSC_CONTROL0, XscRead(s, XSC_CONTROL0) | XSC_ENABLE);
    host::Sleep(1);
    // A chip that never answers must not hold the frame for ever.
    for (int i = 0; i < XSCALE_CHIP_TRIES; ++i) {
        host::RegWrite32(XSC_CHIP_PANEL, XscChip(s) | XSC_CHIP_SWITCH);
        if (XscChip(s) & XSC_CHIP_SWITCHED)
            return 1;
        host::Sleep(1);
    }
    return 0;
}

// Undoes the start in reverse: the chip is asked to take the panel back first, then the controller
// stops and the pin fields are cleared. If the chip does not answer within its tries, the rest is
// done all the same. Without a reported switch it returns at once, so repeated calls do no harm.
void XScaleExternalPanelStop(XScaleSettingsNode* s) {
    if (!(XscChip(s) & XSC_CHIP_SWITCHED))
        return;
    for (int i = 0; i < XSCALE_CHIP_TRIES; ++i) {
        host::RegWrite32(XSC_CHIP_PANEL, XscChip(s) & ~XSC_CHIP_SWITCH);
        if (!(XscChip(s) & XSC_CHIP_SWITCHED))
            break;
        host::Sleep(1);
    }
    XScaleLcdDisable(s);
    const uintptr_t g = s->GpioRegisters;
    host::RegWrite32(g + XSC_GPIO_HIGH, host::RegRead32(g + XSC_GPIO_HIGH) & 0x000FFFFF);
    host::RegWrite32(g + XSC_GPIO_LOW, host::RegRead32(g + XSC_GPIO_LOW) & 0xF0000000);
}

}  // namespace

// Leads the controller from our buffers back to the screen's own frame. FlipPending, set by
// Unlock, makes repeated calls cheap. Call it while the chains and registers still exist, because
// it writes to both.
void XScaleRestoreScreen(XScaleSettingsNode* s) {
    if (s->ExternalPanel) {
        XScaleExternalPanelStop(s);
        s->FlipPending = 0;
        return;
    }
    if (!s->FlipPending)
        return;
    // First the screen's chain is closed onto itself again; otherwise it would lead straight back
    // into our buffers after one frame.
    if (s->ScreenPatched && s->ScreenLastDescriptor) {
        s->ScreenLastDescriptor[0] = s->ScreenLastNext;
        s->ScreenPatched = 0;
    }
    if (s->ScreenCount) {
        // Which buffer is being fetched is not asked: each chain's end is pointed at the screen,
        // so whichever is running leaves at its frame end.
        for (int i = 0; i < XSCALE_MOST_BUFFERS; ++i) {
            if (s->LastDescriptor[i])
                s->LastDescriptor[i][0] = s->ScreenDescriptor[0];
        }
    }
    // The change takes effect at a frame end, so the controller is watched until it no longer
    // reports one of our buffers, whose numbers are 0 and up. The wait is bounded, and FlipPending
    // is cleared even when it runs out.
    for (int i = 0; i < XSC_RESTORE_POLLS && XscEnabled(s); ++i) {
        if (XScaleShownBuffer(s) < 0)
            break;
        host::Sleep(1);
    }
    s->FlipPending = 0;
}

// --- buffers and chains -----------------------------------------------------------------------

namespace {

void XScaleFreeArea(XScaleSettingsNode* s, int i) {
    XScaleRanges& r = s->DescriptorRanges[i];
    if (s->DescriptorArea[i])
        PhysMemFree(s->DescriptorArea[i], r.Range, r.Count);
    // LastDescriptor points into the area, so both go together. The loops that relink chains take
    // a null LastDescriptor as a buffer without a chain.
    s->DescriptorArea[i] = nullptr;
    s->LastDescriptor[i] = nullptr;
    r.Count = 0;
}

void XScaleFreeBuffer(XScaleSettingsNode* s, int i) {
    XScaleFreeArea(s, i);
    // Buffer 0 may be the screen's own mapping, which XScaleReleaseScreen unmaps. For the others
    // the ranges in Pages are needed here, so that array must outlive the buffers.
    if (s->Buffer[i] && !(i == 0 && s->OwnScreen))
        PhysMemFree(s->Buffer[i], s->Pages + size_t(i) * size_t(s->PagesPerBuffer), s->PageCount[i]);
    s->Buffer[i] = nullptr;
    s->PageCount[i] = 0;
    if (i == 0)
        s->OwnScreen = 0;
}

// Makes the buffers, their descriptor areas and the row table, once; with BufferCount set it
// returns 1 at once. The screen's frame must have been found before, since the sizes come from it.
int XScaleAllocBuffers(XScaleSettingsNode* s) {
    if (s->BufferCount)
        return 1;
    if (!s->ScreenBuffer || s->FrameBytes == 0)
        return 0;
    // While this is set XScaleFreeBuffers refuses, so a release request cannot pull away half-made
    // arrays.
    s->Allocating = 1;
    std::free(s->Pages);
    std::free(s->RowTable);
    // One array serves all buffers: the ranges of buffer i start at slot i * PagesPerBuffer, and
    // at most that many belong to it.
    s->Pages = static_cast<PhysRange*>(
        std::calloc(size_t(XSCALE_MOST_BUFFERS) * size_t(s->PagesPerBuffer), sizeof(PhysRange)));
    s->RowTable = static_cast<int*>(std::calloc(size_t(s->LcdHeight), sizeof(int)));
    if (!s->Pages || !s->RowTable) {
        std::free(s->Pages);
        std::free(s->RowTable);
        s->Pages = nullptr;
        s->RowTable = nullptr;
        s->Allocating = 0;
        return 0;
    }
    for (int r = 0; r < s->LcdHeight; ++r)
        s->RowTable[r] = r;
    // A single buffer cannot be flipped, but its chain can still zoom rows through the row table.
    const int wanted = s->Flip ? XSCALE_MOST_BUFFERS : 1;
    int made = 0;
    for (int i = 0; i < wanted; ++i) {
        XScaleRanges& area = s->DescriptorRanges[i];
        area.Count = XSCALE_AREA_RANGES;
        s->DescriptorArea[i] =
            static_cast<uint32_t*>(PhysMemAlloc(XSCALE_DESCRIPTOR_AREA, area.Range, &area.Count, 0));
        if (!s->DescriptorArea[i]) {
            area.Count = 0;
            break;
        }
        PhysRange* pages = s->Pages + size_t(i) * size_t(s->PagesPerBuffer);
        // The screen's frame doubles as buffer 0 when it is mapped here, holds a whole frame and
        // its ranges fit into the slots, which saves the memory of one frame. The external panel's
        // frame is not mapped here, so there buffer 0 is allocated.
        if (i == 0 && s->ScreenMapped && s->ScreenBytes >= s->FrameBytes &&
            s->ScreenCount <= s->PagesPerBuffer) {
            std::copy(s->ScreenRange, s->ScreenRange + s->ScreenCount, pages);
            s->PageCount[0] = s->ScreenCount;
            s->Buffer[0] = s->ScreenBuffer;
            s->OwnScreen = 1;
        } else {
            int count = s->PagesPerBuffer;
            s->Buffer[i] = static_cast<uint8_t*>(PhysMemAlloc(s->FrameBytes, pages, &count, 1));
            s->PageCount[i] = count;
            if (!s->Buffer[i]) {
                XScaleFreeArea(s, i);
                break;
            }
        }
        made++;
    }
    // Flipping needs three.
    if (made == 2) {
        XScaleFreeBuffer(s, 1);
        made = 1;
    }
    // Zero buffers still count as success. Update then builds no chains, and Lock hands out the
    // screen's frame for direct drawing.
    s->BufferCount = made;
    s->Allocating = 0;
    return 1;
}

// One buffer's chain: each LCD row's bytes from buffer row RowTable[row], a descriptor per
// part inside one physical range (grown while the data continues), the last one looping to
// the first with the end-of-frame mark.
int XScaleBuildChain(XScaleSettingsNode* s, int i) {
    const XScaleRanges& area = s->DescriptorRanges[i];
    const int slots = int(XSCALE_DESCRIPTOR_AREA / 16);
    const PhysRange* pages = s->Pages + size_t(i) * size_t(s->PagesPerBuffer);
    const size_t rowBytes = size_t(s->LcdWidth) * 2;
    const uint32_t id = XSCALE_FRAME_ID + 16 * uint32_t(i);
    uint32_t* area32 = s->DescriptorArea[i];
    int used = 0;
    uint32_t* previous = nullptr;
    for (int r = 0; r < s->LcdHeight; ++r) {
        const int row = s->RowTable[r];
        // Refuses a table entry outside the frame. The function also returns 0 when the ranges end
        // too early, a part is not whole words or the descriptors run out; LastDescriptor is then
        // left as it was.
        if (row < 0 || row >= s->LcdHeight)
            return 0;
        size_t offset = size_t(row) * rowBytes, left = rowBytes;
        while (left) {
            // The range holding offset.
            size_t start = 0;
            int k = 0;
            while (k < s->PageCount[i] && offset >= start + pages[k].Size)
                start += pages[k++].Size;
            if (k == s->PageCount[i])
                return 0;
            // A row that crosses the end of a range is split. With rows of 480 bytes and ranges of
            // 4096, row 8 starts at 3840 and gives parts of 256 and 224 bytes.
            const size_t part = std::min(left, start + pages[k].Size - offset);
            const uint32_t physical = uint32_t(pages[k].Physical + (offset - start));
            if (part % 4)
                return 0;
            // Rows in their natural order in adjoining memory melt into few descriptors. A row
            // shown twice starts a new one, because its address does not follow the previous part;
            // a zoomed table therefore needs far more slots.
            if (previous && previous[1] + (previous[3] & XSC_LENGTH) == physical &&
                (previous[3] & XSC_LENGTH) + part <= XSC_LENGTH) {
                previous[3] += uint32_t(part);
            } else {
                if (used == slots)
                    return 0;
                uint32_t* d = area32 + 4 * used;
                d[0] = 0;
                d[1] = physical;
                d[2] = id;
                d[3] = uint32_t(part);
                previous = d;
                used++;
            }
            offset += part;
            left -= part;
        }
    }
    if (!used)
        return 0;
    // Next addresses are filled in a second pass, when the number of descriptors is known. Each
    // goes through XscPhysicalAt because the area itself may consist of several physical ranges.
    // With three descriptors the last gets the address of the first.
    for (int j = 0; j < used; ++j)
        area32[4 * j] = XscPhysicalAt(area.Range, area.Count, size_t((j + 1) % used) * 16);
    area32[4 * (used - 1) + 3] |= XSC_END_OF_FRAME;
    s->LastDescriptor[i] = area32 + 4 * (used - 1);
    return 1;
}

// Descriptors are rewritten in place, so the controller must be back on the screen's chain, as
// Update sees to. Buffers are blackened after all chains succeeded; the one that is the screen's
// frame is spared, since it is visible.
int XScaleBuildChains(XScaleSettingsNode* s) {
    for (int i = 0; i < s->BufferCount; ++i) {
        if (!XScaleBuildChain(s, i))
            return 0;
    }
    for (int i = 0; i < s->BufferCount; ++i) {
        if (i == 0 && s->OwnScreen)
            continue;
        std::memset(s->Buffer[i], 0, s->FrameBytes);
        XscFlush(s->Buffer[i], s->FrameBytes);
    }
    return 1;
}

}  // namespace

// Does nothing while an output owns the buffers or they are being made, so callers that mean to
// free them clear Owner first. Returns 1 when something was freed.
int XScaleFreeBuffers(XScaleSettingsNode* s) {
    if (!s->BufferCount || s->Allocating || s->Owner)
        return 0;
    for (int i = 0; i < XSCALE_MOST_BUFFERS; ++i)
        XScaleFreeBuffer(s, i);
    std::free(s->Pages);
    std::free(s->RowTable);
    s->Pages = nullptr;
    s->RowTable = nullptr;
    s->BufferCount = 0;
    return 1;
}

// --- the output -------------------------------------------------------------------------------

namespace {

void XScaleSetFormat(XScaleOutputNode* x) {
    XScaleSettingsNode* s = x->Settings;
    VideoFormat* out = &x->Overlay.OutFormat.Video;
    *out = VideoFormat{};
    x->Overlay.OutFormat.Type = PACKET_VIDEO;
    out->Width = s->LcdWidth;
    out->Height = s->LcdHeight;
    out->Pitch = s->LcdWidth * 2;
    out->Direction = 0;
    out->Aspect = OVERLAY_ASPECT_ONE;
    PixelFormatSetRgb(&out->PixelFormat, 16, 5, 6, 5, 0, 0, 0);
    DisplayGetOrientation(out, 1);
    const Context* ctx = XscContext();
    const uint32_t model = ctx ? ctx->Platform.Model : 0;
    const uint32_t os = ctx ? ctx->Platform.OsVersion : 0;
    // On these models a picture with swapped axes has to be turned by 180 degrees, which is what
    // toggling both mirrors does. Model 68 needs it only below the given OS version and at 240 x
    // 320.
    if ((out->Direction & DIR_SWAPXY) &&
        (model == 3 || model == 4 ||
         (model == 68 && os < XSC_TURN_FIX_OS && s->LcdWidth == 240 && s->LcdHeight == 320)))
        out->Direction ^= DIR_MIRRORX | DIR_MIRRORY;
    if (reinterpret_cast<uintptr_t>(s->ScreenBuffer) % 16 == 0)
        out->PixelFormat.Flags |= PF_WMMX_BUFFER;
}

int XScaleOverlayInit(OverlayNode* o) {
    XScaleOutputNode* x = XscOf(o);
    XScaleSettingsNode* s = x->Settings;
    if (!s->ScreenBuffer && !XScaleFindScreenBuffer(s))
        return ERR_NOTSUPPORTED;
    XScaleSetFormat(x);
    x->ChainsBuilt = 0;
    x->CurrentBuffer = 0;
    o->FxForceOn = BLITFX_SOURCE_FLIP;
    o->FxForceOff = 0;
    // One output at a time may hold the buffers. The same output may run Init again: it keeps its
    // claim, and XScaleAllocBuffers returns at once when buffers exist.
    if (s->Owner && s->Owner != &o->Base)
        return ERR_DEVICEERROR;
    s->Owner = &o->Base;
    if (!XScaleAllocBuffers(s))
        return ERR_OUTOFMEMORY;
    if (s->BufferCount == XSCALE_MOST_BUFFERS)
        o->FxForceOff = BLITFX_SLOWVIDEO;
    return 0;
}

int XScaleOverlayDone(OverlayNode* o) {
    XScaleOutputNode* x = XscOf(o);
    // At shut-down XSCD may have ended first, having given the screen back itself.
    Context* ctx = XscContext();
    XScaleSettingsNode* s = x->Settings;
    // Settings may point to a node that is gone, so it is compared with the node the context still
    // lists before anything is read through it. The buffers are kept for a later Init.
    if (!s || !ctx || ContextFindNode(ctx, CLASS_XSCD) != &s->Base)
        return 0;
    XScaleRestoreScreen(s);
    x->ChainsBuilt = 0;
    if (s->Owner == &o->Base)
        s->Owner = nullptr;
    return 0;
}

int XScaleOverlayReset(OverlayNode* o) {
    XScaleOverlayDone(o);
    XScaleOverlayInit(o);
    return 0;
}

// Copies the picture the controller showed into the screen's frame, which it shows again.
int XScaleOverlayShow(OverlayNode* o) {
    XScaleOutputNode* x = XscOf(o);
    XScaleSettingsNode* s = x->Settings;
    if (o->Shown)
        return 0;
    // Restoring comes first, so that the copy below goes into the frame the controller is shown
    // next.
    XScaleRestoreScreen(s);
    if (x->ChainsBuilt && s->ScreenBuffer && s->RowTable) {
        const uint8_t* from = s->Buffer[x->CurrentBuffer];
        const size_t rowBytes = size_t(s->LcdWidth) * 2;
        const int half = s->LcdHeight / 2;
        auto copy = [&](int r) {
            const int row = s->RowTable[r];
            if (row < 0 || row >= s->LcdHeight || (from == s->ScreenBuffer && row == r))
                return;
            std::memmove(s->ScreenBuffer + size_t(r) * rowBytes, from + size_t(row) * rowBytes,
                         rowBytes);
        };
        // Buffer 0 can be the screen's frame itself, so the copy may run in place. A table that
        // magnifies about the middle takes each row from nearer the middle: row 0 might come from
        // 80 and row 80 from 120. Working inwards from both edges reads rows before they are
        // overwritten.
        for (int r = 0; r < half; ++r)
            copy(r);
        for (int r = s->LcdHeight - 1; r >= half; --r)
            copy(r);
        XscFlush(s->ScreenBuffer, size_t(s->LcdHeight) * rowBytes);
        x->CurrentBuffer = 0;
    }
    return 0;
}

}  // namespace

// Lets the blitter scale up to a limit and leaves the rest of the stretch to the chains, which
// repeat rows. This needs buffers and a viewport covering the whole screen; otherwise ChainsBuilt
// stays 0 and drawing goes straight to the screen's frame.
int XScaleOverlayUpdate(OverlayNode* o) {
    XScaleOutputNode* x = XscOf(o);
    XScaleSettingsNode* s = x->Settings;
    BlitFx fx = o->EffectiveFx;
    const bool swap = (fx.Direction & DIR_SWAPXY) != 0;
    // A reference into the local copy fx: lowering it changes what BlitterPrepare is given, while
    // EffectiveFx keeps the full scale. With swapped axes the LCD's rows run across the picture,
    // so its horizontal scale counts.
    int& alongRows = swap ? fx.ScaleX : fx.ScaleY;
    const Rect whole{0, 0, host::GetSystemMetrics(host::SM_CXSCREEN),
                     host::GetSystemMetrics(host::SM_CYSCREEN)};
    const bool full = s->BufferCount > 0 && RectEqual(&o->Viewport, &whole);
    if (full && s->BufferCount == XSCALE_MOST_BUFFERS)
        o->EffectiveFx.Flags &= ~BLITFX_SOURCE_FLIP;
    x->ChainsBuilt = 0;
    x->CurrentBuffer = 0;
    // The row table and chains are about to be rewritten, so the controller has to leave them
    // first.
    XScaleRestoreScreen(s);
    int result = OverlayUpdateGeometry(o);
    if (!full)
        return result;
    for (int r = 0; r < s->LcdHeight; ++r)
        s->RowTable[r] = r;
    // XSL2 halves the limit: a picture at BLITFX_SCALE_ONE is drawn with half its rows, and the
    // table shows each of them twice.
    const int limit = x->LowQuality ? BLITFX_SCALE_ONE / 2 : BLITFX_SCALE_ONE;
    // An even width makes a row a multiple of 4 bytes, as XScaleBuildChain demands of each part; a
    // width of 241 would give 482.
    if (s->Stretch && alongRows > limit && s->LcdWidth % 2 == 0 && s->LcdHeight > 0) {
        alongRows = limit;
        const VideoFormat& out = o->OutFormat.Video;
        Rect dst, src;
        VideoFormatRectToPhysical(&o->Viewport, &dst, &out);
        VideoFormatRectToPhysical(nullptr, &src, &o->InFormat.Video);
        result = BlitterPrepare(o->Blit, &out, &o->InFormat.Video, &fx, &o->Caps);
        BlitterSetRects(o->Blit, &dst, &src);
        // Taken after BlitterSetRects, which gets both rectangles by address, so the table follows
        // the rows the blitter works with.
        const int64_t f = dst.height, y0 = dst.y;
        const int64_t l = swap ? o->SrcRect.width : o->SrcRect.height;
        const int64_t m = swap ? src.width : src.height;
        const int64_t h = o->DstRect.height;
        if (m > 0 && h > 0 && f > 0) {
            for (int64_t i = 0; i < h; ++i) {
                // Offset of the stored row from the middle of the f drawn rows, for row i of the h
                // shown. With l = m = 240, f = 240 and h = 320, i = 0 gives -120, the first drawn
                // row, and i = 319 gives 239 - 120 = 119, the last. The clamp keeps rounding
                // inside the drawn rows.
                int64_t t = i * (l * f) / (m * h) - (h * l * f) / (2 * m * h);
                t = std::clamp(t, -(f / 2), f - f / 2 - 1);
                const int64_t r = o->DstRect.y + i;
                if (r >= 0 && r < s->LcdHeight)
                    s->RowTable[r] = int(std::clamp<int64_t>(y0 + f / 2 + t, 0, s->LcdHeight - 1));
            }
        }
    }
    if (XScaleBuildChains(s)) {
        x->ChainsBuilt = 1;
        o->EffectiveFx.Flags |= BLITFX_SOURCE_FLIP;
    }
    return result;
}

int XScaleOverlayLock(OverlayNode* o, PlaneSet* planes, int, int) {
    XScaleOutputNode* x = XscOf(o);
    XScaleSettingsNode* s = x->Settings;
    std::memset(planes, 0, sizeof *planes);
    if (!x->ChainsBuilt) {
        planes->Plane[0] = s->ScreenBuffer;
        return 0;
    }
    const int next = (x->CurrentBuffer + 1) % s->BufferCount;
    // A buffer still on screen must not be drawn into. With three buffers, current 1 and buffer 2
    // showing, the drawing goes into buffer 1 again and its earlier frame is replaced, so Lock
    // does not wait for a frame end.
    if (next != XScaleShownBuffer(s))
        x->CurrentBuffer = next;
    planes->Plane[0] = s->Buffer[x->CurrentBuffer];
    return 0;
}

// Queues the buffer drawn since Lock. The pixels are flushed before any link leads to them, and
// the links take effect when the controller reaches them.
int XScaleOverlayUnlock(OverlayNode* o) {
    XScaleOutputNode* x = XscOf(o);
    XScaleSettingsNode* s = x->Settings;
    if (!x->ChainsBuilt) {
        XscFlush(s->ScreenBuffer, s->FrameBytes);
        return 0;
    }
    const int current = x->CurrentBuffer;
    int shown = XScaleShownBuffer(s);
    XscFlush(s->Buffer[current], s->FrameBytes);
    const uint32_t first = XscFirstDescriptor(s, current);
    // The chain is closed onto itself before anything points to it, so the frame repeats until the
    // next one is linked. XScaleRestoreScreen may have left its end pointing at the screen.
    s->LastDescriptor[current][0] = first;
    if (s->ExternalPanel && XScaleExternalPanelStart(s, first))
        shown = current;
    if (shown == XSCALE_SHOWS_UNKNOWN || shown == XSCALE_SHOWS_NOTHING)
        return ERR_DEVICEERROR;
    if (shown == XSCALE_SHOWS_SCREEN) {
        if (s->ScreenLastDescriptor) {
            s->ScreenLastDescriptor[0] = first;
            s->ScreenPatched = 1;
        } else if (s->ScreenCount > 1) {
            const bool wasOn = XscEnabled(s);
            XScaleLcdDisable(s);
            XscWrite(s, XSC_BRANCH0, 0);
            XscWrite(s, XSC_DESCRIPTOR0, first);
            // XScaleLcdDisable can return with the disable bit still set, so it is cleared
            // together with setting the enable bit.
            if (wasOn)
                XscWrite(s, XSC_CONTROL0, (XscRead(s, XSC_CONTROL0) & ~XSC_DISABLE) | XSC_ENABLE);
            host::Sleep(1);
        } else {
            XscWrite(s, XSC_BRANCH0, first | 1);
        }
    } else {
        // Frames queue through their predecessor: with three buffers and current 0, the end of
        // buffer 2 is pointed at it. With a single buffer previous is current, and the chain
        // simply keeps looping.
        const int previous = (current + s->BufferCount - 1) % s->BufferCount;
        if (s->LastDescriptor[previous])
            s->LastDescriptor[previous][0] = first;
    }
    s->FlipPending = 1;
    return 0;
}

// --- the nodes --------------------------------------------------------------------------------

namespace {

// Also serves a create that failed halfway, since each mapping is tested first. Buffers have to be
// freed before, as buffer 0 may rest on the screen mapping released here.
void XScaleUnmapAll(XScaleSettingsNode* s) {
    XScaleReleaseScreen(s);
    if (s->ExternalPanel)
        s->ScreenBuffer = nullptr;
    if (s->GpioRegisters)
        PhysMemUnmap(reinterpret_cast<void*>(s->GpioRegisters));
    if (s->LcdRegisters)
        PhysMemUnmap(reinterpret_cast<void*>(s->LcdRegisters));
    s->GpioRegisters = s->LcdRegisters = 0;
}

// The external panel's frame as the display driver hands it out: 16-bit rows of the panel.
uint8_t* XScaleExternalFrame() {
    host::RawFrameBufferInfo info{};
    host::HDC dc = host::GetDC(nullptr);
    const int answered = host::ExtEscape(dc, host::GETRAWFRAMEBUFFER, 0, nullptr, sizeof info,
                                         reinterpret_cast<char*>(&info));
    host::ReleaseDC(nullptr, dc);
    // XScaleExternalPanelStart programs one fixed size and depth, so a frame of another layout is
    // refused: rows must be 960 bytes, 480 pixels of 2 bytes.
    if (answered <= 0 || !info.pFramePointer || info.wBPP != 16 || info.cxStride != 2 ||
        info.cyStride != XSC_EXTERNAL_WIDTH * 2 || info.cxPixels != XSC_EXTERNAL_WIDTH ||
        info.cyPixels != XSC_EXTERNAL_HEIGHT)
        return nullptr;
    return static_cast<uint8_t*>(info.pFramePointer);
}

int XScaleSettingsCreate(Node* node) {
    XScaleSettingsNode* s = XscdOf(node);
    const Context* ctx = XscContext();
    if (!ctx || !(ctx->CPUCaps & CPUCAPS_XSCALE))
        return ERR_NOTSUPPORTED;
    s->LcdRegisters = reinterpret_cast<uintptr_t>(PhysMemMap(XSC_LCD_PHYSICAL, XSC_BLOCK_BYTES, 0));
    if (!s->LcdRegisters)
        return ERR_NOTSUPPORTED;
    if (ctx->Platform.Model == XSC_EXTERNAL_MODEL && DllIsAvailable(u"pvrvadd.dll")) {
        s->ExternalPanel = 1;
        XScaleSetSize(s, XSC_EXTERNAL_WIDTH, XSC_EXTERNAL_HEIGHT);
        s->ChipRegisters = XSC_CHIP_REGISTERS;
        s->GpioRegisters =
            reinterpret_cast<uintptr_t>(PhysMemMap(XSC_GPIO_PHYSICAL, XSC_BLOCK_BYTES, 0));
        s->ScreenBuffer = s->GpioRegisters ? XScaleExternalFrame() : nullptr;
        if (!s->ScreenBuffer) {
            XScaleUnmapAll(s);
            return ERR_NOTSUPPORTED;
        }
    } else {
        if (!XscEnabled(s) || ((XscRead(s, XSC_CONTROL3) >> 24) & 7) != XSC_BPP16) {
            XScaleUnmapAll(s);
            return ERR_NOTSUPPORTED;
        }
        XScaleSetSize(s, int(XscRead(s, XSC_CONTROL1) & 0x3FF) + 1,
                      int(XscRead(s, XSC_CONTROL2) & 0x3FF) + 1);
    }
    // The chain search has to succeed once before the node is offered; the result is saved, and
    // later starts leave the search to the first use. The external panel counts as probed, having
    // its frame already.
    int probed = 0;
    if (!SettingsRead(CLASS_XSCD, XSCALE_PROBED, &probed, sizeof probed, SETTING_INT) || !probed) {
        if (!s->ExternalPanel && !XScaleFindScreenBuffer(s)) {
            XScaleUnmapAll(s);
            return ERR_NOTSUPPORTED;
        }
        probed = 1;
        SettingsWrite(CLASS_XSCD, XSCALE_PROBED, &probed, sizeof probed, SETTING_INT);
    }
    s->AllocAtStart = 1;
    s->Flip = 1;
    s->Stretch = (ctx->CPUCaps & CPUCAPS_WMMX) ? 0 : 1;
    s->FirstSettings = 1;
    return 0;
}

// The order matters: the controller leaves our chains before their memory goes, Owner is cleared
// because XScaleFreeBuffers refuses otherwise, and the registers are unmapped last since restoring
// uses them.
void XScaleSettingsDelete(Node* node) {
    XScaleSettingsNode* s = XscdOf(node);
    XScaleRestoreScreen(s);
    s->Owner = nullptr;
    XScaleFreeBuffers(s);
    XScaleUnmapAll(s);
}

// Shared by Get and Set; null sends the id on to the base class.
int* XScaleSetting(XScaleSettingsNode* s, int id) {
    switch (id) {
    case XSCALE_STRETCH:
        return &s->Stretch;
    case XSCALE_FLIP:
        return &s->Flip;
    case XSCALE_ALLOC_AT_START:
        return &s->AllocAtStart;
    default:
        return nullptr;
    }
}

int XScaleSettingsGet(Node* node, int id, void* out, size_t size) {
    if (const int* value = XScaleSetting(XscdOf(node), id))
        return ParamCopyOut(out, size, *value);
    return NodeGetSuper(node, CLASS_XSCD)->Get(node, id, out, size);
}

int XScaleSettingsSet(Node* node, int id, const void* value, size_t size) {
    XScaleSettingsNode* s = XscdOf(node);
    if (id == NODE_SETTINGS_CHANGED) {
        if (s->FirstSettings) {
            s->FirstSettings = 0;
            FourCC saved = 0;
            // On the first settings notice the buffers are taken early, provided the player's
            // saved output is one that uses them. Later notices do not allocate.
            if (s->AllocAtStart &&
                SettingsRead(FCC("PLAY"), XSC_PLAYER_VIDEO_OUTPUT, &saved, sizeof saved,
                             SETTING_INT) &&
                (saved == CLASS_XSC2 || saved == CLASS_XSL2) &&
                (s->ScreenBuffer || XScaleFindScreenBuffer(s)))
                XScaleAllocBuffers(s);
        }
        return ERR_INVALIDPARAM;
    }
    if (id == NODE_RELEASE_MEMORY)
        return s->Owner ? ERR_INVALIDPARAM : (XScaleFreeBuffers(s), 0);
    int* field = XScaleSetting(s, id);
    if (!field)
        return NodeGetSuper(node, CLASS_XSCD)->Set(node, id, value, size);
    int v = 0;
    if (const int r = ParamCopyIn(&v, value, size))
        return r;
    // Reduced to 0 or 1 before comparing, so setting 5 over a stored 1 is no change and does not
    // disturb the running output.
    v = v ? 1 : 0;
    const bool changed = *field != v;
    *field = v;
    OverlayNode* owner = s->Owner ? AsOverlay(s->Owner) : nullptr;
    if (!changed || !owner)
        return 0;
    if (id == XSCALE_STRETCH) {
        XScaleOverlayUpdate(owner);
    } else if (id == XSCALE_FLIP) {
        // The buffers are made anew for the new count: the owner lets them go first.
        XScaleRestoreScreen(s);
        XscOf(owner)->ChainsBuilt = 0;
        // XScaleFreeBuffers refuses while Owner is set. XScaleOverlayInit claims the node again
        // and allocates by the new Flip value, and the update then builds the chains.
        s->Owner = nullptr;
        XScaleFreeBuffers(s);
        owner->RedrawPending = 1;
        owner->LastRefTime = -1;
        XScaleOverlayInit(owner);
        XScaleOverlayUpdate(owner);
    }
    return 0;
}

int XScaleOverlayCreate(Node* node) {
    OverlayNode* o = AsOverlay(node);
    XScaleOutputNode* x = XscOf(o);
    Context* ctx = XscContext();
    // The outputs cannot work without the settings node, so XSCD has to exist in the context
    // before either is created.
    Node* settings = ctx ? ContextFindNode(ctx, CLASS_XSCD) : nullptr;
    if (!settings)
        return ERR_NOTSUPPORTED;
    x->Settings = XscdOf(settings);
    XScaleSetFormat(x);
    o->Init = XScaleOverlayInit;
    o->Done = XScaleOverlayDone;
    o->Update = XScaleOverlayUpdate;
    o->Show = XScaleOverlayShow;
    o->Reset = XScaleOverlayReset;
    o->Lock = XScaleOverlayLock;
    o->Unlock = XScaleOverlayUnlock;
    return 0;
}

int XScaleLowCreate(Node* node) {
    XScaleOutputNode* x = XscOf(AsOverlay(node));
    const Context* ctx = XscContext();
    const XScaleSettingsNode* s = x->Settings;
    // Relies on Settings as filled by XScaleOverlayCreate of the base class. A 320 x 240 screen
    // has exactly 76800 pixels and is refused, while 480 x 640 qualifies unless the CPU has WMMX.
    if (!s || !ctx || int64_t(s->LcdWidth) * s->LcdHeight <= XSC_LOW_QUALITY_PIXELS ||
        (ctx->CPUCaps & CPUCAPS_WMMX))
        return ERR_NOTSUPPORTED;
    x->LowQuality = 1;
    return 0;
}

// Goes through Done so that the controller is off the chains and the claim on XSCD is dropped
// before the node disappears.
void XScaleOverlayDelete(Node* node) { XScaleOverlayDone(AsOverlay(node)); }

}  // namespace

#define XSCALE_SETTING(id, name)                                                               \
    NM_PARAM(id, TYPE_BOOL | PFLAG_SETTINGS | PFLAG_SAVE | ParamUnit(6)), NM_NAME(id, name)

// XSL2 names XSC2 as its base and adds no delete of its own, so it shares that output's methods
// and differs by its create and priority.
const NodeMeta XScaleClassTable[] = {
    NM_CLASS(CLASS_XSCD),
    NM_SIZE(sizeof(XScaleSettingsNode)),
    NM_FLAGS(CFLAG_SINGLETON | CFLAG_SETTINGSPAGE | CFLAG_SAVE),
    NM_CREATE(XScaleSettingsCreate),
    NM_DELETE(XScaleSettingsDelete),
    NM_SLOT(NodeVtable, Get, XScaleSettingsGet),
    NM_SLOT(NodeVtable, Set, XScaleSettingsSet),
    XSCALE_SETTING(XSCALE_STRETCH, u"Stretch"),
    XSCALE_SETTING(XSCALE_FLIP, u"Flip"),
    XSCALE_SETTING(XSCALE_ALLOC_AT_START, u"AllocAtStart"),
    NM_END_NEXT(CLASS_NODE),

    NM_CLASS(CLASS_XSC2),
    NM_SIZE(sizeof(XScaleOutputNode)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_PRIORITY(XSCALE_PRIORITY),
    NM_CREATE(XScaleOverlayCreate),
    NM_DELETE(XScaleOverlayDelete),
    NM_END_NEXT(CLASS_OVLA),

    NM_CLASS(CLASS_XSL2),
    NM_SIZE(sizeof(XScaleOutputNode)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_PRIORITY(XSCALE_LOW_PRIORITY),
    NM_CREATE(XScaleLowCreate),
    NM_END(CLASS_XSC2),
};
