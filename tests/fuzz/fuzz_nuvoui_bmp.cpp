// BMP files read by BmpOpen, every row fetched, then built into a bitmap at a small scale in
// a 16- or 32-bit screen format, masked or as a Border shape, as the skin's bitmap pass builds
// them. The first byte chooses: bits 0-2 the scale (1/8 to 1 in eighths), bit 3 a 16-bit
// screen, bit 4 a mask colour, bit 5 Border. No crash, hang, leak or overread.
#include <cstdint>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "framework/node_tree.h"
#include "nuvoui/bitmap.h"
#include "nuvoui/bmp.h"
#include "nuvoui/desktop.h"
#include "tests/fuzz/platform_fuzz_context.h"

namespace {

const NodeMeta kFuzzBmpDesktop[] = {
    NM_CLASS(CLASS_UDSK),
    NM_SIZE(sizeof(DesktopNode)),
    NM_END(CLASS_UIGD),
};

Context* FuzzBmpContext() {
    static Context* ctx = [] {
        Context* c = FuzzContext();
        Node* self = ContextNode(c);
        for (const NodeMeta* table : {TreeClassTable, WidgetClassTable, kFuzzBmpDesktop,
                                      BitmapBaseClassTable, BitmapClassTable})
            ClassRegisterTable(self, table);
        return c;
    }();
    return ctx;
}

PixelFormat FuzzBmpScreen(bool sixteen) {
    PixelFormat f{};
    f.Flags = PF_RGB;
    f.BitCount = sixteen ? 16 : 32;
    f.RMask = sixteen ? 0xF800 : 0xFF0000;
    f.GMask = sixteen ? 0x7E0 : 0xFF00;
    f.BMask = sixteen ? 0x1F : 0xFF;
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    FuzzBmpContext();
    const uint8_t options = data[0];
    Node* stream = FuzzMemoryStream(data + 1, size - 1);
    if (!stream)
        return 0;
    if (Image* image = BmpOpen(stream)) {
        for (int y = 0; y < image->Format.Height; ++y)
            if (image->Row(image, y))
                image->UnlockRow(image, y);
        ImageRelease(image);
    }
    Node* desktop = NodeCreate(CLASS_UDSK);
    if (desktop) {
        reinterpret_cast<DesktopNode*>(desktop)->Screen.PixelFormat = FuzzBmpScreen(options & 0x8);
        if (Node* bitmap = WidgetCreate(desktop, nullptr, CLASS_UIBM, nullptr)) {
            const int32_t scale = ((options & 7) + 1) * 0x2000;
            const BitmapSource source{stream, scale, scale, 0x808080,
                                      (options & 0x10) ? Rgba(0xFF00FF) : BITMAP_NO_MASK,
                                      (options & 0x20) ? 1 : 0};
            BitmapBuild(bitmap, &source);
        }
        NodeDelete(desktop);
    }
    StreamRelease(stream);
    return 0;
}
