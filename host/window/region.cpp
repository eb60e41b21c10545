// Regions as banded rectangle lists, and the region objects behind HRGN handles.
#include "host/window/region.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace host {

namespace {

// Most region objects alive at once: a bound on what a runaway caller can make the host hold.
constexpr size_t kMaxRegionObjects = 65536;

// Right and bottom are exclusive, so equal edges already cover no point.
bool EmptyRect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// An x equal to a span's right end is outside, so of two spans that touch at 10 just the second
// one holds 10.
bool InSpans(const std::vector<std::pair<LONG, LONG>>& spans, LONG x)
{
    for (const auto& [l, r] : spans)
        if (x >= l && x < r)
            return true;
    return false;
}

// The x-spans of the region's band that covers the slab starting at y.
std::vector<std::pair<LONG, LONG>> SpansAt(const std::vector<RECT>& rects, LONG y)
{
    // Combine passes y as the top of a slab that no rectangle edge crosses, so a rectangle
    // covering y covers the whole slab. The spans come out from left to right because the list is
    // sorted that way within a band.
    std::vector<std::pair<LONG, LONG>> spans;
    for (const RECT& r : rects)
        if (r.top <= y && y < r.bottom)
            spans.emplace_back(r.left, r.right);
    return spans;
}

// Decides one cell from whether each source covers it. No mode keeps a cell that neither source
// covers, so Combine may ignore everything outside the sources' own edges.
bool Keep(bool a, bool b, int mode)
{
    switch (mode) {
    case RGN_AND:
        return a && b;
    case RGN_OR:
        return a || b;
    case RGN_XOR:
        return a != b;
    case RGN_DIFF:
        return a && !b;
    default:
        return a;
    }
}

}  // namespace

// An empty rectangle is not stored, which leaves an empty list as the one form of an empty region;
// Empty, Kind and operator== count on that.
Region::Region(const RECT& rect)
{
    if (!EmptyRect(rect))
        Rects.push_back(rect);
}

// Cuts the plane at every top and bottom of both sources into slabs, then each slab at every left
// and right into cells, and asks Keep about each cell's left edge. With RGN_OR, {0,0,10,10} and
// {5,5,15,15} give slabs at 0, 5, 10 and 15, and the bands 0..10, 0..15 and 5..15.
Region Region::Combine(const Region& a, const Region& b, int mode)
{
    std::vector<LONG> ys;
    for (const Region* side : {&a, &b})
        for (const RECT& r : side->Rects) {
            ys.push_back(r.top);
            ys.push_back(r.bottom);
        }
    // Sorted and without duplicates, each neighbouring pair of edges bounds a slab of some height.
    // Two empty sources leave no edges and so an empty result.
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    Region out;
    std::vector<std::pair<LONG, LONG>> above;  // the spans of the band last written
    LONG aboveBottom = 0;
    size_t aboveStart = 0;
    for (size_t i = 0; i + 1 < ys.size(); ++i) {
        const LONG top = ys[i];
        const LONG bottom = ys[i + 1];
        const auto spansA = SpansAt(a.Rects, top);
        const auto spansB = SpansAt(b.Rects, top);
        std::vector<LONG> xs;
        for (const auto* spans : {&spansA, &spansB})
            for (const auto& [l, r] : *spans) {
                xs.push_back(l);
                xs.push_back(r);
            }
        std::sort(xs.begin(), xs.end());
        xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
        std::vector<std::pair<LONG, LONG>> spans;
        for (size_t k = 0; k + 1 < xs.size(); ++k) {
            // Testing the left edge alone is enough, since no span starts or ends inside a cell.
            if (!Keep(InSpans(spansA, xs[k]), InSpans(spansB, xs[k]), mode))
                continue;
            // Kept cells that touch are joined, as rectangles of one band may not touch: 0..5 and
            // 5..10 become 0..10.
            if (!spans.empty() && spans.back().second == xs[k])
                spans.back().second = xs[k + 1];
            else
                spans.emplace_back(xs[k], xs[k + 1]);
        }
        // A slab with nothing kept leaves aboveBottom where it was, so the next band cannot match
        // it and is not merged across the gap.
        if (spans.empty())
            continue;
        if (spans == above && aboveBottom == top && !out.Rects.empty()) {
            // The same band continues: grow it.
            for (size_t k = aboveStart; k < out.Rects.size(); ++k)
                out.Rects[k].bottom = bottom;
        } else {
            // Remembers where this band's rectangles begin, so that a matching slab below can
            // stretch all of them.
            aboveStart = out.Rects.size();
            for (const auto& [l, r] : spans)
                out.Rects.push_back({l, top, r, bottom});
            above = spans;
        }
        // Moved on after growing a band too, so a third slab with the same spans still joins it.
        aboveBottom = bottom;
    }
    return out;
}

// Adds one rectangle at a time, which lets Combine restore the band order after each; empty
// rectangles add nothing. Each step rebuilds the whole list, so the cost climbs steeply with the
// number of rectangles.
Region Region::FromRectangles(const std::vector<RECT>& rects)
{
    Region out;
    for (const RECT& r : rects)
        out = Combine(out, Region(r), RGN_OR);
    return out;
}

// Moving every rectangle by the same amount keeps the order and the gaps, so the bands need no
// rebuilding.
void Region::Offset(LONG dx, LONG dy)
{
    for (RECT& r : Rects) {
        r.left += dx;
        r.right += dx;
        r.top += dy;
        r.bottom += dy;
    }
}

bool Region::Contains(LONG x, LONG y) const
{
    // The bands are sorted and disjoint, and so are the rectangles of a band: the band that
    // holds y, then the rectangle of it that holds x, each found by halving.
    const auto band = std::partition_point(Rects.begin(), Rects.end(),
                                           [y](const RECT& r) { return r.bottom <= y; });
    // The search finds the first band that ends below y, which may also start below it when y
    // falls in a gap between bands.
    if (band == Rects.end() || band->top > y)
        return false;
    const LONG top = band->top;
    const auto end = std::partition_point(band, Rects.end(),
                                          [top](const RECT& r) { return r.top == top; });
    const auto hit =
        std::partition_point(band, end, [x](const RECT& r) { return r.right <= x; });
    return hit != end && hit->left <= x;
}

RECT Region::Bounds() const
{
    // Without this, front() would be called on an empty list.
    if (Rects.empty())
        return {0, 0, 0, 0};
    RECT b = Rects.front();
    for (const RECT& r : Rects) {
        b.left = std::min(b.left, r.left);
        b.top = std::min(b.top, r.top);
        b.right = std::max(b.right, r.right);
        b.bottom = std::max(b.bottom, r.bottom);
    }
    return b;
}

// The four-iterator form of equal also compares the lengths, so a list that is merely the start of
// the other does not match.
bool Region::operator==(const Region& other) const
{
    return std::equal(Rects.begin(), Rects.end(), other.Rects.begin(), other.Rects.end(),
                      [](const RECT& a, const RECT& b) {
                          return a.left == b.left && a.top == b.top && a.right == b.right &&
                                 a.bottom == b.bottom;
                      });
}

int Region::Kind() const
{
    return Rects.empty() ? NULLREGION : Rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

namespace {

// Mutex guards the map and the regions in it: each handle call keeps it for as long as it uses a
// Region pointer.
struct RegionObjects {
    std::mutex Mutex;
    std::unordered_map<HGDIOBJ, std::unique_ptr<Region>> Live;
};

RegionObjects& Objects()
{
    // Never destroyed, so region calls made while other statics are torn down at exit still find
    // the table.
    static RegionObjects* const objects = new RegionObjects;
    return *objects;
}

// The caller holds the objects' lock.
Region* Find(HGDIOBJ handle)
{
    // The pointer is good only while the lock is held, since RegionDeleteObject may free the
    // region afterwards.
    auto it = Objects().Live.find(handle);
    return it == Objects().Live.end() ? nullptr : it->second.get();
}

}  // namespace

HRGN CreateRectRgn(int left, int top, int right, int bottom)
{
    // Reversed edges are swapped: (10, 0, 0, 5) gives the rectangle from 0,0 to 10,5. Only equal
    // edges make an empty region.
    auto region = std::make_unique<Region>(RECT{std::min(left, right), std::min(top, bottom),
                                                std::max(left, right), std::max(top, bottom)});
    std::lock_guard<std::mutex> lock(Objects().Mutex);
    // Checked under the same lock as the insertion, so two threads cannot both take the last
    // place.
    if (Objects().Live.size() >= kMaxRegionObjects) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The object's address is the handle; it is never dereferenced as anything else.
    HRGN handle = reinterpret_cast<HRGN>(region.get());
    // The handle was read before this move, which leaves region null; from here the map owns the
    // object.
    Objects().Live.emplace(handle, std::move(region));
    return handle;
}

int CombineRgn(HRGN target, HRGN source1, HRGN source2, int mode)
{
    std::lock_guard<std::mutex> lock(Objects().Mutex);
    Region* to = Find(target);
    Region* a = Find(source1);
    // For RGN_COPY source2 is never looked up, so any value passes there.
    Region* b = mode == RGN_COPY ? a : Find(source2);
    // A failure leaves target as it was. Combine returns a new region that is assigned afterwards,
    // which is why target may also be a source.
    if (!to || !a || !b || mode < RGN_AND || mode > RGN_COPY)
        return RGN_ERROR;
    *to = mode == RGN_COPY ? *a : Region::Combine(*a, *b, mode);
    return to->Kind();
}

int OffsetRgn(HRGN region, int dx, int dy)
{
    std::lock_guard<std::mutex> lock(Objects().Mutex);
    Region* r = Find(region);
    if (!r)
        return RGN_ERROR;
    r->Offset(dx, dy);
    return r->Kind();
}

int GetRgnBox(HRGN region, RECT* box)
{
    std::lock_guard<std::mutex> lock(Objects().Mutex);
    Region* r = Find(region);
    // An empty region is no error: it gives a box of zeros and NULLREGION, which differs from
    // RGN_ERROR.
    if (!r || !box)
        return RGN_ERROR;
    *box = r->Bounds();
    return r->Kind();
}

BOOL PtInRegion(HRGN region, int x, int y)
{
    std::lock_guard<std::mutex> lock(Objects().Mutex);
    Region* r = Find(region);
    // A bad handle answers FALSE just like a point outside the region.
    return r && r->Contains(x, y) ? TRUE : FALSE;
}

BOOL EqualRgn(HRGN a, HRGN b)
{
    std::lock_guard<std::mutex> lock(Objects().Mutex);
    Region* ra = Find(a);
    Region* rb = Find(b);
    return ra && rb && *ra == *rb ? TRUE : FALSE;
}

BOOL RegionDeleteObject(HGDIOBJ object)
{
    std::lock_guard<std::mutex> lock(Objects().Mutex);
    // Erasing the entry destroys the region. Its address may later be handed out again as the
    // handle of a new one.
    return Objects().Live.erase(object) ? TRUE : FALSE;
}

// Copies the area out under the lock, so the caller's copy outlives the handle. area is left alone
// on failure and must not be null.
bool RegionOf(HRGN region, Region* area)
{
    std::lock_guard<std::mutex> lock(Objects().Mutex);
    Region* r = Find(region);
    if (!r)
        return false;
    *area = *r;
    return true;
}

}  // namespace host
