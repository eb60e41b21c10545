// The screen model's memory as drivers reach it: the frame mapped at its fixed address, its
// physical pages and reads, the frame pointer handed out and the areas its writers tell.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/window/display.h"
#include "host/window/display_internal.h"
#include "host/window/pixel_surface.h"

namespace host {

namespace {

// Floor and ceiling of a / b for b > 0.
ptrdiff_t FloorDiv(ptrdiff_t a, ptrdiff_t b) { return a >= 0 ? a / b : -((b - 1 - a) / b); }
ptrdiff_t CeilDiv(ptrdiff_t a, ptrdiff_t b) { return -FloorDiv(-a, b); }

// The screen pixel whose storage starts offset bits after pixel (0, 0)'s: the inverse of the
// strides, one of which steps along a stored row, the other from row to row. False when the
// offset lies outside the screen's pixels.
bool PixelAtOffset(const PixelSurface& s, ptrdiff_t offset, POINT* at)
{
    const bool columns = std::abs(s.XStride) > std::abs(s.YStride);  // rows run down the screen
    const ptrdiff_t along = columns ? s.YStride : s.XStride;
    const ptrdiff_t across = columns ? s.XStride : s.YStride;
    const ptrdiff_t row = std::abs(across);
    if (along == 0 || row == 0)
        return false;
    // The row whose pixels reach the offset: they lie within a row's size after its start
    // (before it with a mirrored row).
    const ptrdiff_t rows = along > 0 ? FloorDiv(offset, row) : CeilDiv(offset, row);
    const ptrdiff_t index = across > 0 ? rows : -rows;
    const ptrdiff_t pixel = (offset - index * across) / along;
    const ptrdiff_t x = columns ? index : pixel, y = columns ? pixel : index;
    if (x < 0 || y < 0 || x >= s.Width || y >= s.Height)
        return false;
    *at = {LONG(x), LONG(y)};
    return true;
}

// The screen area a driver wrote in the frame buffer's memory, laid out as the driver sees it
// (see ScreenFrameWritten). 0 when the memory is not the frame buffer's, 1 with the area, -1
// when the area lies in the frame buffer but not on the screen's pixels as they are laid out.
int FrameAreaOnScreen(const ScreenModel& model, const void* base, ptrdiff_t pitch, int bits,
                      const RECT& area, RECT* shown)
{
    const FrameBuffer& buffer = model.Buffer;
    const uintptr_t at = reinterpret_cast<uintptr_t>(base);
    // The memory's offset in the memfd, through the model's mappings of it.
    ptrdiff_t memory = -1;
    const auto inside = [&](const void* map, size_t size) {
        const uintptr_t from = reinterpret_cast<uintptr_t>(map);
        if (memory < 0 && at >= from && at - from < size)
            memory = ptrdiff_t(at - from);
    };
    inside(buffer.Map, buffer.Size);
    for (const FixedMapping& m : model.Fixed)
        inside(m.Map, m.Size);
    if (!buffer.Map || memory < 0)
        return 0;
    const PixelSurface& s = buffer.Pixels;
    const ptrdiff_t origin = (memory - (s.Base - static_cast<uint8_t*>(buffer.Map))) * 8;
    POINT first{}, last{};
    const ptrdiff_t firstBit = origin + ptrdiff_t(area.top) * pitch * 8 + ptrdiff_t(area.left) * bits;
    const ptrdiff_t lastBit =
        origin + ptrdiff_t(area.bottom - 1) * pitch * 8 + ptrdiff_t(area.right - 1) * bits;
    if (!PixelAtOffset(s, firstBit, &first) || !PixelAtOffset(s, lastBit, &last))
        return -1;
    *shown = {std::min(first.x, last.x), std::min(first.y, last.y), std::max(first.x, last.x) + 1,
              std::max(first.y, last.y) + 1};
    return 1;
}

}  // namespace

void* MapFixedAddress(uintptr_t address)
{
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    for (const FixedMapping& m : model.Fixed) {
        if (m.Address == address)
            return reinterpret_cast<void*>(address);
    }
    const FrameBuffer& buffer = model.Buffer;
    if (!buffer.Map || !address || address != model.PhysicalAddress)
        return nullptr;
    void* want = reinterpret_cast<void*>(address - buffer.Offset);
    void* map = mmap(want, buffer.Size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE,
                     buffer.Fd, 0);
    if (map == MAP_FAILED)
        return nullptr;
    // Kernels before 4.17 take the flag as a hint and may place the mapping elsewhere.
    if (map != want) {
        munmap(map, buffer.Size);
        return nullptr;
    }
    model.Fixed.push_back({address, map, buffer.Size});
    model.PointerOut = true;
    return reinterpret_cast<void*>(address);
}

bool ScreenFramePointerOut()
{
    ScreenModel& model = TheScreenModel();
    std::lock_guard<std::recursive_mutex> lock(model.Mutex);
    return model.PointerOut;
}

void ScreenFrameWritten(const void* base, ptrdiff_t pitch, int bits, const RECT& area)
{
    if (!base || bits <= 0 || area.left < 0 || area.top < 0 || area.right <= area.left ||
        area.bottom <= area.top)
        return;
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    RECT shown{};
    const int placed = FrameAreaOnScreen(model, base, pitch, bits, area, &shown);
    if (placed == 0)
        return;
    // An area the layout cannot place stands for the whole screen.
    MarkDirty(model, placed > 0 ? shown : RECT{0, 0, model.Width, model.Height});
    model.PointerMarked = true;
    lock.unlock();
    DisplayWakePresenter();
}

bool ScreenPhysicalPages(uintptr_t physical, size_t size, int* fd, size_t* offset)
{
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    FrameBuffer& buffer = model.Buffer;
    if (!buffer.Map || !model.PhysicalAddress || model.PhysicalAddress < buffer.Offset)
        return false;
    const uint64_t first = model.PhysicalAddress - buffer.Offset;
    if (physical < first || physical - first > DISPLAY_MEMORY_MOST ||
        size > DISPLAY_MEMORY_MOST - (physical - first))
        return false;
    const size_t end = size_t(physical - first) + size;
    if (end > buffer.FdSize) {
        if (ftruncate(buffer.Fd, off_t(end)) != 0)
            return false;
        buffer.FdSize = end;
    }
    *fd = buffer.Fd;
    *offset = size_t(physical - first);
    model.PointerOut = true;
    return true;
}

bool ScreenReadPhysical(uintptr_t physical, void* out, size_t size)
{
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    const FrameBuffer& buffer = model.Buffer;
    if (!buffer.Map || !model.PhysicalAddress || model.PhysicalAddress < buffer.Offset)
        return false;
    const uint64_t first = model.PhysicalAddress - buffer.Offset;
    if (physical < first || physical - first > buffer.FdSize ||
        size > buffer.FdSize - (physical - first))
        return false;
    const size_t at = size_t(physical - first);
    // Drivers write the memory the controller fetches without a lock.
    const FrameFetch fetch(true);
    if (at + size <= buffer.Size) {
        std::memcpy(out, static_cast<const uint8_t*>(buffer.Map) + at, size);
        return true;
    }
    return pread(buffer.Fd, out, size, off_t(at)) == ssize_t(size);
}

bool ScreenFramePhysical(uintptr_t* physical, size_t* bytes)
{
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    const PixelSurface& p = model.Buffer.Pixels;
    if (!p.Base || !model.PhysicalAddress || p.XStride <= 0 || p.YStride <= 0)
        return false;
    *physical = uintptr_t(model.PhysicalAddress);
    *bytes = size_t(p.YStride / 8) * size_t(p.Height);
    return true;
}

namespace {

std::atomic<void (*)(bool)> ControllerHook{nullptr};

}  // namespace

void ScreenSetControllerHook(void (*hook)(bool)) { ControllerHook.store(hook); }

void ScreenRunControllerHook(bool settle)
{
    if (void (*hook)(bool) = ControllerHook.load())
        hook(settle);
}

PixelSurface ScreenFrameSurface()
{
    std::unique_lock<std::recursive_mutex> lock;
    ScreenModel& model = LockedScreen(lock);
    model.PointerOut = model.PointerOut || model.Buffer.Pixels.Base;
    return model.Buffer.Pixels;
}

}  // namespace host
