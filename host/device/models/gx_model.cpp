// The game display library "gx.dll" over the screen model: open, properties, begin and end
// of drawing, a DRAM buffer, faults on demand.
#include "host/device/models/gx_model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/window/display.h"
#include "host/window/window_internal.h"

namespace host {

namespace {

// Keeps one process-wide display model and hands out either the screen's own frame memory or a
// private DRAM buffer for drawing. GXBeginDraw needs an open display and marks drawing as begun;
// GXEndDraw accepts only that state and then either copies the viewport's rows to the screen or
// reports that the frame was drawn through a pointer. The exported calls and the test knobs share
// this state under its mutex.
struct GxModel {
    // Not recursive, so a helper called with it held, such as PresentDram, must not take it again.
    // PresentDram takes the screen's lock after it.
    std::mutex Mutex;
    GxModelState State{};
    bool Dram = false;
    bool FailBegin = false;
    bool FailOpen = false;
    // While set, Properties is answered as it stands and the screen is not consulted.
    bool Override = false;
    GXDisplayProperties Properties{};
    std::vector<uint8_t> DramMemory;
    PixelSurface DramSurface;  // the DRAM buffer laid out as the frame buffer
    bool Drawing = false;
};

GxModel& TheGxModel()
{
    // Built on first use, which C++ makes safe between threads.
    static GxModel model;
    return model;
}

// Bytes from the lowest byte of a layout to its pixel (0, 0), and the layout's extent.
void LayoutSpan(const PixelSurface& s, size_t* origin, size_t* span)
{
    // The distance to the last pixel is one less than the width; an empty side counts as zero and
    // does not wrap round.
    const size_t w = size_t(s.Width > 0 ? s.Width - 1 : 0);
    const size_t h = size_t(s.Height > 0 ? s.Height - 1 : 0);
    // Strides are in bits and may be negative. For 240 x 320 at 16 bits with XStride 16 and
    // YStride -3840, the origin is 480 * 319 = 153120 and the span 478 + 153120 + 2 = 153600
    // bytes.
    const size_t ax = size_t(std::abs(s.XStride) / 8), ay = size_t(std::abs(s.YStride) / 8);
    *origin = (s.XStride < 0 ? ax * w : 0) + (s.YStride < 0 ? ay * h : 0);
    *span = ax * w + ay * h + size_t(s.Bits / 8);
}

// The DRAM buffer's rows of the viewport go to the screen (height 0: every row).
void PresentDram(GxModel& m)
{
    ScreenAccess screen;
    const PixelSurface& to = screen.Surface;
    const PixelSurface& from = m.DramSurface;
    // If the screen's size changed since the buffer was laid out, its rows no longer correspond
    // and nothing is copied.
    if (!to.Base || !from.Base || to.Width != from.Width || to.Height != from.Height)
        return;
    // The viewport is stored unchecked, so it is cut to the screen here. On 320 rows, top 100 with
    // height 300 copies 220 rows; top 400 becomes 320 and copies none.
    const int top = int(std::min<DWORD>(m.State.ViewportTop, DWORD(to.Height)));
    const int rows = m.State.ViewportHeight ? int(std::min<DWORD>(m.State.ViewportHeight,
                                                                  DWORD(to.Height - top)))
                                            : to.Height - top;
    PixelSurfaceCopy(to, 0, top, from, 0, top, to.Width, rows);
    screen.Dirty({0, top, to.Width, top + rows});
}

}  // namespace

int GXOpenDisplay(HWND window, DWORD)
{
    GxModel& m = TheGxModel();
    std::lock_guard<std::mutex> lock(m.Mutex);
    // A second open without a close fails, and failed opens are not counted.
    if (!window || m.FailOpen || m.State.Open)
        return 0;
    m.State.Open = true;
    m.State.Window = window;
    m.State.Opens++;
    return 1;
}

int GXCloseDisplay()
{
    GxModel& m = TheGxModel();
    std::lock_guard<std::mutex> lock(m.Mutex);
    if (!m.State.Open)
        return 0;
    m.State.Open = false;
    m.State.Window = nullptr;
    m.State.Closes++;
    // Ends the life of any DRAM pointer handed out earlier. The blank layout makes the next
    // drawing start from a new, zeroed buffer.
    m.DramMemory.clear();
    m.DramSurface = PixelSurface{};
    return 1;
}

void* GXBeginDraw()
{
    GxModel& m = TheGxModel();
    std::lock_guard<std::mutex> lock(m.Mutex);
    if (!m.State.Open || m.FailBegin)
        return nullptr;
    PixelSurface frame = ScreenFrameSurface();
    if (!frame.Base)
        return nullptr;
    m.Drawing = true;
    m.State.Begins++;
    if (!m.Dram)
        return frame.Base;
    // The buffer survives from one drawing to the next while size and strides stay the same, so
    // earlier pixels remain; a changed layout starts again from zeroes.
    if (m.DramSurface.Width != frame.Width || m.DramSurface.Height != frame.Height ||
        m.DramSurface.XStride != frame.XStride || m.DramSurface.YStride != frame.YStride) {
        size_t origin = 0, span = 0;
        LayoutSpan(frame, &origin, &span);
        m.DramMemory.assign(span, 0);
        m.DramSurface = frame;
        // With a negative stride pixel (0, 0) is not the lowest byte, hence the origin. It is set
        // after assign, which may move the memory.
        m.DramSurface.Base = m.DramMemory.data() + origin;
    }
    return m.DramSurface.Base;
}

int GXEndDraw()
{
    GxModel& m = TheGxModel();
    std::lock_guard<std::mutex> lock(m.Mutex);
    // Each successful end uses up the begin, so a second end in a row answers 0.
    if (!m.Drawing)
        return 0;
    m.Drawing = false;
    m.State.Ends++;
    if (m.Dram) {
        PresentDram(m);
    } else {
        // Written through the pointer: the presenter looks at the whole screen, unless the
        // writer told what it wrote.
        ScreenPointerDrawn();
    }
    return 1;
}

GXDisplayProperties GXGetDisplayProperties()
{
    GxModel& m = TheGxModel();
    std::lock_guard<std::mutex> lock(m.Mutex);
    if (m.Override)
        return m.Properties;
    const PixelSurface frame = ScreenFrameSurface();
    GXDisplayProperties p{};
    p.cxWidth = DWORD(frame.Width);
    p.cyHeight = DWORD(frame.Height);
    // Bits become bytes with the sign kept: a stride of 16 gives 2, and -3840 gives -480.
    p.cbxPitch = int32_t(frame.XStride / 8);
    p.cbyPitch = int32_t(frame.YStride / 8);
    p.cBPP = frame.Bits;
    p.ffFormat = ScreenGxFormat();
    return p;
}

int GXSetViewport(DWORD top, DWORD height, DWORD, DWORD)
{
    GxModel& m = TheGxModel();
    std::lock_guard<std::mutex> lock(m.Mutex);
    // Stays in force for later drawings until set again or reset, and matters only when a DRAM
    // buffer is presented.
    m.State.ViewportTop = top;
    m.State.ViewportHeight = height;
    return 1;
}

BOOL GXIsDisplayDRAMBuffer()
{
    GxModel& m = TheGxModel();
    std::lock_guard<std::mutex> lock(m.Mutex);
    return m.Dram ? TRUE : FALSE;
}

void GxModelReset()
{
    GxModel& m = TheGxModel();
    std::lock_guard<std::mutex> lock(m.Mutex);
    m.State = GxModelState{};
    // Properties keeps its old contents, which go unread once Override is off.
    m.Dram = m.FailBegin = m.FailOpen = m.Override = false;
    m.DramMemory.clear();
    m.DramSurface = PixelSurface{};
    m.Drawing = false;
}

void GxModelSetDram(bool dram)
{
    GxModel& m = TheGxModel();
    std::lock_guard<std::mutex> lock(m.Mutex);
    // No memory is made here; GXBeginDraw lays the buffer out when it next needs it.
    m.Dram = dram;
}

void GxModelFailBeginDraw(bool fail)
{
    GxModel& m = TheGxModel();
    std::lock_guard<std::mutex> lock(m.Mutex);
    m.FailBegin = fail;
}

void GxModelFailOpen(bool fail)
{
    GxModel& m = TheGxModel();
    std::lock_guard<std::mutex> lock(m.Mutex);
    m.FailOpen = fail;
}

void GxModelSetProperties(const GXDisplayProperties* properties)
{
    GxModel& m = TheGxModel();
    std::lock_guard<std::mutex> lock(m.Mutex);
    m.Override = properties != nullptr;
    // The record is copied, so the caller need not keep it.
    m.Properties = properties ? *properties : GXDisplayProperties{};
}

GxModelState GxModelGetState()
{
    GxModel& m = TheGxModel();
    std::lock_guard<std::mutex> lock(m.Mutex);
    // A copy taken under the lock; later calls do not change it.
    return m.State;
}

}  // namespace host
