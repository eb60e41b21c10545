// The XScale (PXA) processor's LCD controller as a register model (profile key "xscale="):
// it refreshes the panel from chains of 16-byte DMA descriptors {next, source, frame id,
// command} in physical memory, fetching one frame per frame end on the host clock (a frame
// every XSCALE_LCD_FRAME_MS). At each frame end it follows the chain from where the last
// frame's end-of-frame descriptor points now (from the descriptor address register after a
// start, from the branch register when armed) up to the next descriptor marked end of frame,
// and the panel shows what it fetched: the frame buffer itself when the fetch is exactly the
// frame buffer, else the fetched rows as a plane over the screen. While a frame shows, the
// descriptor address register holds its end-of-frame descriptor and the frame id register
// that descriptor's id.
//
// At start the operating system's boot chain refreshes the frame buffer: 1-8 descriptors
// over it (in order, looping to the first; the last one marked end of frame), kept in
// physical memory of the model's own. With "xscale=external" the controller starts off and
// the panel is an Intel 2700G graphics chip's (its registers at the fixed kernel address
// XSCALE_CHIP_KERNEL), which shows the frame buffer until it is switched to the controller's
// output through the GPIO lines and its panel register. Test knobs script the boot state and
// the chip.
#pragma once

#include <cstdint>
#include <vector>

namespace host {

// Physical ranges of the processor's blocks and the 2700G's registers.
constexpr uint32_t XSCALE_LCD_PHYSICAL = 0x44000000;
constexpr uint32_t XSCALE_GPIO_PHYSICAL = 0x40E00000;
constexpr uint32_t XSCALE_BLOCK_BYTES = 4096;
constexpr uint32_t XSCALE_CHIP_PHYSICAL = 0x0C000000;
constexpr uint32_t XSCALE_CHIP_KERNEL = 0xBC000000;
constexpr uint32_t XSCALE_CHIP_BYTES = 0x4000000;
constexpr uint32_t XSCALE_CHIP_PANEL = 0x3FE0060;  // the panel register, at 0xBFFE0060

// LCD controller registers (byte offsets) and bits.
constexpr uint32_t XSCALE_LCD_CONTROL0 = 0x000;
constexpr uint32_t XSCALE_LCD_CONTROL1 = 0x004;
constexpr uint32_t XSCALE_LCD_CONTROL2 = 0x008;
constexpr uint32_t XSCALE_LCD_CONTROL3 = 0x00C;
constexpr uint32_t XSCALE_LCD_BRANCH0 = 0x020;
constexpr uint32_t XSCALE_LCD_DESCRIPTOR0 = 0x200;
constexpr uint32_t XSCALE_LCD_FRAMEID0 = 0x208;
constexpr uint32_t XSCALE_LCD_ENABLE = 0x1;
constexpr uint32_t XSCALE_LCD_DISABLE = 0x400;  // turn off at the next frame end
constexpr uint32_t XSCALE_LCD_BRANCH = 0x1;
constexpr uint32_t XSCALE_LCD_END_OF_FRAME = 0x200000;
constexpr uint32_t XSCALE_LCD_LENGTH = 0x1FFFFF;
constexpr int XSCALE_LCD_BPP16 = 4;  // control 3's bits-per-pixel code for 16 bits
constexpr uint32_t XSCALE_LCD_FRAME_MS = 16;
// The 2700G panel register: 0x10000 reads set while the panel shows the controller's output.
constexpr uint32_t XSCALE_CHIP_SWITCHED = 0x10000;
constexpr uint32_t XSCALE_CHIP_SWITCH = 0x1000A;

struct XScaleLcdScript {
    bool Disabled = false;     // the boot state leaves the controller off
    int BitsCode = XSCALE_LCD_BPP16;
    bool NoEndMark = false;    // the boot chain has no end-of-frame mark
    bool ChipNeverSwitches = false;  // the 2700G never reports the switch
    bool DisableIgnored = false;     // the disable bit never turns the controller off
};
// Sets the script and starts the controller again in its boot state.
void XScaleLcdModelScript(const XScaleLcdScript& script);
// Sets the script while the controller runs on as it is.
void XScaleLcdModelSetScript(const XScaleLcdScript& script);

struct XScaleLcdState {
    int FrameEnds;               // frames fetched while enabled
    int BadFetches;              // chains that could not be followed to an end-of-frame mark
    uint32_t FrameId;            // of the last frame fetched
    bool ShowsFrameBuffer;       // the panel shows the frame buffer as it is
    bool ChipSwitched;           // the 2700G shows the controller's output
    std::vector<uint32_t> Sources;  // the last frame's source addresses, one per descriptor
};
XScaleLcdState XScaleLcdModelState();
// The last frame fetched, rows of the panel's width x 2 bytes.
std::vector<uint8_t> XScaleLcdModelFrame();
// The boot chain's descriptor addresses.
std::vector<uint32_t> XScaleLcdBootChain();
// Runs the frame ends due by the host clock.
void XScaleLcdModelRun();
// One frame end now (the clock's phase moves with it).
void XScaleLcdModelFrameEnd();
// Back to the default script, the boot state and zero counters.
void XScaleLcdModelReset();

// For the register bus: attaches or detaches the blocks for the current profile.
void XScaleLcdRefresh();

}  // namespace host
