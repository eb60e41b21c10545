// The painter's drawing operations: the rectangle fill and the text through GDI in the current
// style, the ellipse and polygon fills over locked pixels.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "nuvoui/image.h"
#include "nuvoui/pixel_access.h"
#include "nuvoui/style.h"

namespace {

// T[i] = floor(128 x sqrt(1 - (i / 128)^2)): the half width of the unit circle at row i / 128.
struct FillCircleTable {
    // Integer square root by counting down from 128, which avoids floating point. For i = 64 the
    // limit is 16384 - 4096 = 12288, and 110 is the largest t whose square fits. T[0] is 128 and
    // T[128] is 0.
    FillCircleTable() {
        for (int i = 0; i <= 128; ++i) {
            int t = 128;
            while (t * t > 128 * 128 - i * i)
                --t;
            T[i] = t;
        }
    }
    int T[129];
};
const FillCircleTable kFillCircle;

// Locks the clip rectangle and sets up the filler in the style's colour; false when there is
// nothing to draw with.
bool FillBegin(Painter* painter, const WidgetRect* clip, PainterPixels* px, SpanFiller* filler) {
    if (!painter->Style || !painter->Format || RectEmpty(*clip) || !painter->LockPixels)
        return false;
    // Goes through the painter's own function pointer. Once this succeeds the lock is held, so a
    // caller that gets true must call UnlockPixels; after false it must not.
    if (painter->LockPixels(painter, clip, px) != 0)
        return false;
    SpanFillerInit(filler, painter->Format, AsStyle(painter->Style)->Color);
    return true;
}

// A non-horizontal edge, directed downwards and relative to the clip's corner. It covers rows from
// UpperY up to but not including LowerY; Slope is the change in x per row.
struct FillEdge {
    int UpperX;
    int UpperY;
    int LowerY;
    int64_t Slope;   // 16.16
};

}  // namespace

void PainterFillEllipse(Painter* painter, const WidgetRect* clip, const int16_t rect[4]) {
    const int left = rect[0], top = rect[1], right = rect[2], bottom = rect[3];
    const int rx = (right - left) / 2, ry = (bottom - top) / 2;
    if (rx <= 0 || ry <= 0)
        return;
    PainterPixels px{};
    SpanFiller filler;
    if (!FillBegin(painter, clip, &px, &filler))
        return;
    const int cx = left + rx, cy = top + ry;
    // 128 in 16.16 divided by the vertical radius: the table step per row. With ry = 20 it is
    // 419430, so a row 10 away from the centre gives index 64 after rounding.
    const int64_t rowStep = 0x800000 / ry;
    const int from = std::max(clip->Top, top), to = std::min(clip->Bottom, bottom);
    for (int row = from; row < to; ++row) {
        const int64_t index = std::min<int64_t>((std::abs(row - cy) * rowStep + 0x8000) >> 16, 128);
        // Scales the table value by rx / 128 with rounding; the shift by 9 and the shift by 16
        // together divide by 128. With rx = 50 and T[64] = 110, half is 43.
        const int half = int((int64_t(kFillCircle.T[index]) * (int64_t(rx) << 9) + 0x8000) >> 16);
        const int x0 = std::max({cx - half, left, clip->Left});
        const int x1 = std::min({cx + half, right, clip->Right});
        if (x0 < x1)
            filler.Fill(&filler, px.Address + ptrdiff_t(row - clip->Top) * px.Pitch,
                        x0 - clip->Left, x1 - clip->Left);
    }
    painter->UnlockPixels(painter);
}

void PainterFillPolygon(Painter* painter, const WidgetRect* clip, const int16_t* points, int count) {
    if (!points || count < 2)
        return;
    std::vector<FillEdge> edges;
    edges.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        // The modulo joins the last point back to the first, so callers need not repeat it.
        const int j = (i + 1) % count;
        int x0 = points[2 * i] - clip->Left, y0 = points[2 * i + 1] - clip->Top;
        int x1 = points[2 * j] - clip->Left, y1 = points[2 * j + 1] - clip->Top;
        // Horizontal edges add no crossing, and dropping them keeps the slope division below from
        // dividing by zero.
        if (y0 == y1)
            continue;
        if (y0 > y1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        // From (2,0) to (5,2) the slope is 98304, that is 1.5 per row; on row 1 the crossing is 2
        // + 1.5, rounded to 4.
        edges.push_back({x0, y0, y1, (int64_t(x1 - x0) << 16) / (y1 - y0)});
    }
    // Checked before the lock, so a polygon without height never opens a bitmap.
    if (edges.size() < 2)
        return;
    PainterPixels px{};
    SpanFiller filler;
    if (!FillBegin(painter, clip, &px, &filler))
        return;
    const int width = clip->Right - clip->Left, height = clip->Bottom - clip->Top;
    std::vector<int> cross;
    cross.reserve(edges.size());
    for (int row = 0; row < height; ++row) {
        cross.clear();
        for (const FillEdge& e : edges)
            if (row >= e.UpperY && row < e.LowerY)
                cross.push_back(int(std::clamp<int64_t>(
                    e.UpperX + ((e.Slope * (row - e.UpperY) + 0x8000) >> 16), 0, width)));
        std::sort(cross.begin(), cross.end());
        uint8_t* line = px.Address + ptrdiff_t(row) * px.Pitch;
        // Even-odd rule: the sorted crossings are taken two by two, and the gap between one pair
        // and the next stays unfilled.
        for (size_t i = 0; i + 1 < cross.size(); i += 2)
            if (cross[i] < cross[i + 1])
                filler.Fill(&filler, line, cross[i], cross[i + 1]);
    }
    painter->UnlockPixels(painter);
}

// Uses the style's BackColor, unlike the ellipse and polygon fills, which use Color. It draws on
// the current context, so during a lock it lands in the off-screen bitmap.
void PainterFillRect(Painter* painter, const WidgetRect* rect) {
    Node* style = painter->Style;
    if (!style || AsStyle(style)->BackColor == STYLE_NO_COLOR || !painter->Dc)
        return;
    const WidgetRect r = RectOffset(*rect, painter->OriginX, painter->OriginY);
    const host::RECT area{r.Left, r.Top, r.Right, r.Bottom};
    host::FillRect(painter->Dc, &area, StyleGetBrush(style));
}

void PainterDrawText(Painter* painter, const WidgetRect* rect, const WChar* text,
                     WidgetPoint position) {
    Node* style = painter->Style;
    if (!style || !text || !painter->Dc)
        return;
    const StyleNode* s = AsStyle(style);
    host::HDC dc = painter->Dc;
    StyleFontScope font(dc, style);
    host::SetTextColor(dc, StyleColorRef(s->Color));
    host::UINT options = host::ETO_CLIPPED;
    if (s->BackColor != STYLE_NO_COLOR) {
        host::SetBkColor(dc, StyleColorRef(s->BackColor));
        // The mode is set in both branches because the context keeps whatever the previous drawing
        // left. With ETO_OPAQUE the whole clip rectangle gets the background colour, not just the
        // area behind the glyphs.
        host::SetBkMode(dc, host::OPAQUE);
        options |= host::ETO_OPAQUE;
    } else {
        host::SetBkMode(dc, host::TRANSPARENT);
    }
    const WidgetRect r = RectOffset(*rect, painter->OriginX, painter->OriginY);
    const host::RECT clip{r.Left, r.Top, r.Right, r.Bottom};
    host::ExtTextOutW(dc, position.X + painter->OriginX, position.Y + painter->OriginY, options,
                      &clip, text, host::UINT(StrLen(text)), nullptr);
}
