/*
 * Implements an overlay driver whose operations append a line of text to a log owned by the test
 * and answer with the results that log holds. Registration adds the base overlay table and then
 * the driver's own, whose create step installs the operation pointers. OverlayTestAttach has to
 * follow node creation, since Init and Lock report a device error while no log is set. MakeSurface
 * prepares the format that Init hands out and the pixels that Lock points at, so it belongs before
 * both.
 */
#include "tests/video_out/overlay_test_driver.h"

#include <cstring>

#include "framework/class_registry.h"
#include "runtime/errors.h"
#include "tests/video_out/blit_test_support.h"

namespace {

// Overlay must stay the first member, because LogOf and OverlayTestAttach cast the node pointer
// straight to this type.
struct OverlayTestNode {
    OverlayNode Overlay;
    OverlayTestLog* Log;
};

OverlayTestLog* LogOf(OverlayNode* overlay) {
    return reinterpret_cast<OverlayTestNode*>(overlay)->Log;
}

void Record(OverlayNode* overlay, const std::string& call) {
    // Without an attached log the call is simply not recorded.
    if (OverlayTestLog* log = LogOf(overlay))
        log->Calls.push_back(call);
}

int TestInit(OverlayNode* overlay) {
    Record(overlay, "Init");
    OverlayTestLog* log = LogOf(overlay);
    // A non-zero InitResult is returned unchanged, and the output format is then left alone.
    if (!log || log->InitResult)
        return log ? log->InitResult : ERR_DEVICEERROR;
    overlay->OutFormat.Video = log->Surface;
    return 0;
}

int TestDone(OverlayNode* overlay) {
    Record(overlay, "Done");
    return 0;
}

int TestUpdate(OverlayNode* overlay) {
    Record(overlay, "Update");
    return OverlayUpdateGeometry(overlay);
}

int TestShow(OverlayNode* overlay) {
    Record(overlay, "Show " + std::to_string(overlay->Shown));
    return 0;
}

int TestReset(OverlayNode* overlay) {
    Record(overlay, "Reset");
    return 0;
}

int TestLock(OverlayNode* overlay, PlaneSet* planes, int forFrame, int redraw) {
    Record(overlay, "Lock " + std::to_string(forFrame) + " " + std::to_string(redraw));
    OverlayTestLog* log = LogOf(overlay);
    if (!log || log->LockResult)
        return log ? log->LockResult : ERR_DEVICEERROR;
    *planes = PlaneSet{};
    // The pointer goes straight into the log's vector, so a MakeSurface that reallocates Pixels
    // invalidates it.
    planes->Plane[0] = log->Pixels.data();
    return 0;
}

int TestUnlock(OverlayNode* overlay) {
    Record(overlay, "Unlock");
    return 0;
}

int OverlayTestCreate(Node* node) {
    OverlayNode* o = AsOverlay(node);
    o->Init = TestInit;
    o->Done = TestDone;
    o->Update = TestUpdate;
    o->Show = TestShow;
    o->Reset = TestReset;
    o->Lock = TestLock;
    o->Unlock = TestUnlock;
    return 0;
}

const NodeMeta OverlayTestClassTable[] = {
    NM_CLASS(CLASS_TOVL),
    NM_SIZE(sizeof(OverlayTestNode)),
    NM_CREATE(OverlayTestCreate),
    NM_END(CLASS_OVLA),
};

}  // namespace

void OverlayTestLog::MakeSurface(int width, int height, uint8_t fill) {
    Surface = VideoFormat{};
    Surface.Width = width;
    Surface.Height = height;
    // Lines are packed at two bytes a pixel: 64 pixels give a pitch of 128, and 48 such lines take
    // 6144 bytes.
    Surface.Pitch = width * 2;
    Surface.Aspect = OVERLAY_ASPECT_ONE;
    Surface.PixelFormat = BlitTestRgb(16, 0xF800, 0x07E0, 0x001F);
    Pixels.assign(size_t(width) * size_t(height) * 2, fill);
}

uint16_t OverlayTestLog::Pixel(int x, int y) const {
    uint16_t value;
    memcpy(&value, Pixels.data() + size_t(y) * size_t(Surface.Pitch) + size_t(x) * 2, 2);
    return value;
}

std::vector<std::string> OverlayTestLog::Take() {
    std::vector<std::string> calls;
    // Swapping with an empty vector returns the calls and clears the log in one step.
    calls.swap(Calls);
    return calls;
}

void OverlayTestRegister(Node* contextNode) {
    ClassRegisterTable(contextNode, OverlayClassTable);
    ClassRegisterTable(contextNode, OverlayTestClassTable);
}

void OverlayTestAttach(Node* overlay, OverlayTestLog* log) {
    reinterpret_cast<OverlayTestNode*>(overlay)->Log = log;
    AsOverlay(overlay)->SuspendCapable = log->SuspendCapable;
}

PacketFormat OverlayTestYuvFormat(int width, int height) {
    PacketFormat format{};
    format.Type = PACKET_VIDEO;
    format.Video.Width = width;
    format.Video.Height = height;
    format.Video.Pitch = width;
    format.Video.Aspect = OVERLAY_ASPECT_ONE;
    format.Video.PixelFormat = BlitTestYuv(PF_YUV420);
    return format;
}
