// The video rig's run: reader -> codec (-> IDCT node) -> capture output.
#include "tests/tools/video_rig.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "app/builtin_tables.h"
#include "engine/codec.h"
#include "engine/format_reader.h"
#include "engine/idct_codec.h"
#include "engine/video_output.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"
#include "host/device/models/ahi_model.h"
#include "host/device/models/pvr_model.h"
#include "platform/advanced.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "tests/engine/flow_test_support.h"
#include "tests/sources/reader_dump.h"
#include "tests/tools/codec_rig.h"
#include "tests/tools/idct_block_codec.h"
#include "tests/tools/md5.h"
#include "host/os/system_info.h"
#include "host/os/time.h"
#include "host/window/display.h"
#include "host/window/gdi.h"
#include "video_out/frame_install.h"
#include "video_out/imageon.h"
#include "video_out/intel2700.h"
#include "video/idct/idct_kernels.h"

namespace {

// A codec that keeps answering "not now" to the same delivery is given up after this many.
constexpr int VIDEO_RIG_MAX_RETRIES = 1000;
// How far a paced run's clock moves at each "not now".
constexpr Tick VIDEO_RIG_CLOCK_STEP = TICKS_PER_SECOND / 50;
constexpr int VIDEO_RIG_PALETTE_ENTRIES = 256;

// The capture output: records each picture it is handed with its time, into the rig's run,
// or, for a node that the rig did not make, into the installed sink.
struct VideoCapture {
    Node Base;
    Pin In;
    PacketFormat InFormat;
    PinProcessFn InProcess;
    VideoRigResult* Out;
    bool Paced;
};

VideoCapture* AsVideoCapture(Node* node) { return reinterpret_cast<VideoCapture*>(node); }

std::atomic<VideoCaptureSink*> gCaptureSink{nullptr};

// The picture packed; an error when the format cannot be packed.
int VideoCapturePack(const VideoFormat& format, const Packet* packet, std::vector<uint8_t>* bytes) {
    uint8_t* const planes[3] = {packet->Data[0], packet->Data[1], packet->Data[2]};
    *bytes = planes[0] ? VideoPackPicture(format, planes) : std::vector<uint8_t>{};
    return bytes->empty() ? ERR_NOTSUPPORTED : 0;
}

int VideoCaptureToSink(VideoCapture* capture, VideoCaptureSink* sink, const Packet* packet,
                       const FlowState* state) {
    std::lock_guard<std::mutex> lock(sink->Lock);
    if (!packet) {
        if (state && state->DropLevel)
            ++sink->Dropped;
        return 0;
    }
    if (sink->Paced && PacketTooEarly(packet, state))
        return ERR_BUFFERFULL;
    const VideoFormat& format = capture->InFormat.Video;
    std::vector<uint8_t> bytes;
    if (const int error = VideoCapturePack(format, packet, &bytes)) {
        sink->Result.Error = error;
        return error;
    }
    sink->Result.Format = format;
    if (state && state->CurrTime == FLOW_TIME_REDELIVERY)
        sink->Repeats.push_back({sink->Result.Pictures.size(), {packet->RefTime, std::move(bytes)}});
    else
        sink->Result.Pictures.push_back({packet->RefTime, std::move(bytes)});
    return 0;
}

int VideoCaptureProcess(Node* node, const Packet* packet, const FlowState* state) {
    VideoCapture* capture = AsVideoCapture(node);
    if (!capture->Out) {
        VideoCaptureSink* sink = gCaptureSink.load();
        return sink ? VideoCaptureToSink(capture, sink, packet, state) : 0;
    }
    if (!packet)
        return 0;
    if (capture->Paced && PacketTooEarly(packet, state))
        return ERR_BUFFERFULL;
    std::vector<uint8_t> bytes;
    if (const int error = VideoCapturePack(capture->InFormat.Video, packet, &bytes)) {
        capture->Out->Error = error;
        return error;
    }
    capture->Out->Format = capture->InFormat.Video;
    capture->Out->Pictures.push_back({packet->RefTime, std::move(bytes)});
    return 0;
}

// Coded pictures are refused, so that a graph builder puts their decoder in front.
int VideoCaptureInputChanged(Node* node) {
    VideoCapture* capture = AsVideoCapture(node);
    const PacketFormat& format = capture->InFormat;
    if (format.Type == PACKET_NONE ||
        (format.Type == PACKET_VIDEO && !PixelFormatIsCompressed(&format.Video.PixelFormat)))
        return 0;
    PacketFormatClear(&capture->InFormat);
    return ERR_INVALIDDATA;
}

}  // namespace

const NodeMeta VideoCaptureClassTable[] = {
    NM_CLASS(CLASS_VCAP),
    NM_SIZE(sizeof(VideoCapture)),
    NM_STORE(OUTP_IN, TYPE_PIN, VideoCapture, In),
    NM_STORE(OUTP_IN | PIN_FORMAT, TYPE_PACKETFORMAT, VideoCapture, InFormat),
    NM_AFTERSET(OUTP_IN | PIN_FORMAT, VideoCaptureInputChanged),
    NM_STORE(OUTP_IN | PIN_PROCESS, TYPE_FUNCTION, VideoCapture, InProcess),
    NM_READONLY(OUTP_IN | PIN_PROCESS),
    NM_DEFAULT_FN(VideoCapture, InProcess, VideoCaptureProcess),
    NM_END(CLASS_VOUT),
};

void VideoCaptureSetSink(VideoCaptureSink* sink) { gCaptureSink.store(sink); }

namespace {

// Appends rows of `bytes` bytes, top-down whatever the stored order.
void AppendRows(std::vector<uint8_t>* out, const uint8_t* plane, int pitch, int rows, int bytes,
                bool bottomUp) {
    for (int y = 0; y < rows; ++y) {
        const int row = bottomUp ? rows - 1 - y : y;
        const uint8_t* p = plane + ptrdiff_t(row) * pitch;
        out->insert(out->end(), p, p + bytes);
    }
}

std::vector<uint8_t> PackPlanar(const VideoFormat& format, uint8_t* const planes[3]) {
    int xs = 0, ys = 0, ps = 0;
    PixelFormatGetChromaShift(&format.PixelFormat, &xs, &ys, &ps);
    const int chromaWidth = (format.Width + (1 << xs) - 1) >> xs;
    const int chromaHeight = (format.Height + (1 << ys) - 1) >> ys;
    const int chromaPitch = format.Pitch >> ps;
    const uint8_t* u = planes[1];
    const uint8_t* v = planes[2];
    if (!u) {
        // One block: Y, then the chroma planes in the FourCC's order.
        u = planes[0] + ptrdiff_t(format.Pitch) * format.Height;
        v = u + ptrdiff_t(chromaPitch) * chromaHeight;
        if (format.PixelFormat.FourCC == FCC("YV12") || format.PixelFormat.FourCC == FCC("YV16"))
            std::swap(u, v);
    }
    std::vector<uint8_t> out;
    const bool bottomUp = format.Direction & DIR_MIRRORY;
    AppendRows(&out, planes[0], format.Pitch, format.Height, format.Width, bottomUp);
    AppendRows(&out, u, chromaPitch, chromaHeight, chromaWidth, bottomUp);
    AppendRows(&out, v, chromaPitch, chromaHeight, chromaWidth, bottomUp);
    return out;
}

// Dumps always take the first video stream of the file.
int FirstVideo(const DumpResult& dump) {
    for (size_t i = 0; i < dump.Formats.size(); ++i)
        if (dump.Formats[i].Type == PACKET_VIDEO)
            return int(i);
    return -1;
}

FourCC CodecFor(Context* ctx, const PacketFormat& format) {
    if (!PixelFormatIsCompressed(&format.Video.PixelFormat))
        return 0;
    WChar type[CONTENT_TYPE_CHARS];
    if (!PacketFormatGetContentType(&format, type, CONTENT_TYPE_CHARS))
        return 0;
    return ClassFindMatch(ContextNode(ctx), nullptr, CLASS_FLOW, type, nullptr, nullptr, nullptr, 0);
}

// The owner of the rig's graph, which the IDCT-driven codec asks for another IDCT node when
// its node refuses a Mode: as the player's graph, it agrees while a class after the node's is
// left to offer, and the run starts again with that class.
constexpr FourCC CLASS_VOWN = FCC("VOWN");
constexpr int VOWN_RECONNECT = 0x200;

struct VideoRigOwner {
    Node Base;
    bool Alternative;   // another IDCT class is left to offer
    bool Asked;         // the codec asked for it
};

VideoRigOwner* AsVideoRigOwner(Node* node) { return reinterpret_cast<VideoRigOwner*>(node); }

// Only the codec's IDCT node is replaced; any other request (a stream handed over, an output
// asked for late) is refused, as when the rig had no owner.
int VideoRigOwnerReconnect(Node* node, int, const void* value, size_t size) {
    VideoRigOwner* owner = AsVideoRigOwner(node);
    ParamRef request{};
    if (ParamCopyIn(&request, value, size) != 0 || !request.Target ||
        request.Id != IDCT_CODEC_IDCT || !owner->Alternative)
        return ERR_NOTSUPPORTED;
    owner->Asked = true;
    return 0;
}

const NodeMeta VideoRigOwnerClassTable[] = {
    NM_CLASS(CLASS_VOWN),
    NM_SIZE(sizeof(VideoRigOwner)),
    NM_PARAM(VOWN_RECONNECT, TYPE_PARAMREF),
    NM_SET(VOWN_RECONNECT, VideoRigOwnerReconnect),
    NM_END(CLASS_NODE),
};

// The graph of one run; deleting it takes the nodes down in delivery order.
struct VideoGraph {
    FourCC IdctClass = 0;        // the IDCT class of an IDCT-driven codec
    bool IdctAlternative = false;  // another one is left if the codec refuses this one
    Node* Owner = nullptr;
    Node* Source = nullptr;
    Node* Codec = nullptr;
    Node* Idct = nullptr;
    Node* Capture = nullptr;
    Node* Overlay = nullptr;     // a 270G output, whose 270I node the codec decodes through
    VideoRigResult* Result = nullptr;
    mutable uintptr_t LastShown = 0;  // the AHI_ surface of the last picture collected
    int BrightnessAt = -1;            // the AHI_ output's brightness change (VideoRigOptions)
    int Brightness = 0;
    // The codec asked for another IDCT node: the run ends and starts again with it.
    bool IdctRefused() const { return Owner && AsVideoRigOwner(Owner)->Asked; }
    ~VideoGraph() {
        for (Node* node : {Source, Codec, Idct, Capture, Owner, Overlay})
            if (node)
                NodeDelete(node);
        if (Overlay) {
            host::PvrModelCaptureFlips(false);
            host::AhiModelCaptureDecoded(false);
            host::SetTickSource(nullptr);
        }
    }
};

// The IDCT classes in the order the player's graph offers them to a codec: the highest
// priority first; the given one alone.
std::vector<FourCC> IdctCandidates(Context* ctx, const VideoRigOptions& options) {
    if (options.Idct)
        return {options.Idct};
    Array ids{};
    ClassListDerived(ContextNode(ctx), &ids, CLASS_IDCT);
    std::vector<FourCC> classes(ArrayBegin<FourCC>(&ids), ArrayBegin<FourCC>(&ids) + ArrayCount<FourCC>(&ids));
    ArrayFree(&ids);
    return classes;
}

// A tick count that moves 20 ms at every reading, so that the 270G's limit of a flip per
// 16 ms without a running clock never holds back a picture of the run.
std::atomic<uint32_t> gChipTicks{0};
host::DWORD ChipTicks() { return gChipTicks.fetch_add(20); }

// source -> codec -> the 270G's 270I node (or AHI_'s AHII node), the output shown over the
// whole screen at 1:1.
int BuildChipGraph(Context* ctx, const VideoRigOptions& options, VideoGraph* g) {
    if (!ClassFind(ctx, CLASS_OVLA))
        ClassRegisterTable(ContextNode(ctx), OverlayClassTable);
    if (options.Output == CLASS_AHI_) {
        if (!ClassFind(ctx, CLASS_AHI_))
            ClassRegisterTable(ContextNode(ctx), ImageonClassTable);
        host::AhiModelSetTransform(Idct8x8);
    } else {
        if (!ClassFind(ctx, CLASS_270G))
            ClassRegisterTable(ContextNode(ctx), Intel2700ClassTable);
        Intel2700InstallChipTransform();
    }
    host::SetTickSource(ChipTicks);
    if (!NodeIsA(g->Codec, CLASS_CCID))
        return ERR_NOTSUPPORTED;
    g->Overlay = ContextFindNode(ctx, options.Output);
    if (!g->Overlay)
        g->Overlay = NodeCreate(options.Output);
    if (!g->Overlay) {
        // Probed while another device was current (a class registered or withdrawn wakes
        // the waiting ones): probed again on this one.
        if (NodeClass* cls = ClassFind(ctx, options.Output); cls && cls->State != CLASS_READY) {
            cls->State = CLASS_WAITING;
            ClassInit(ctx, cls);
            g->Overlay = ContextFindNode(ctx, options.Output);
            if (!g->Overlay)
                g->Overlay = NodeCreate(options.Output);
        }
    }
    if (!g->Overlay || !AsOverlay(g->Overlay)->Idct)
        return ERR_NOTSUPPORTED;
    if (options.Output == CLASS_270G)
        AsIntel2700(g->Overlay)->IDCTRotate = options.OutputIdctRotate ? 1 : 0;
    BlitFx fx{};
    fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
    fx.Direction = options.OutputTurn;
    const Rect viewport = options.OutputScreenshot
                              ? Rect{0, 0, host::GetSystemMetrics(host::SM_CXSCREEN),
                                     host::GetSystemMetrics(host::SM_CYSCREEN)}
                              : Rect{0, 0, 4096, 4096};
    NodeSetInt(g->Overlay, VOUT_VISIBLE, 1);
    NodeSetInt(g->Overlay, VOUT_PLAY, 1);
    NodeSet(g->Overlay, VOUT_VIEWPORT, &viewport, sizeof viewport);
    NodeSet(g->Overlay, VOUT_FX, &fx, sizeof fx);
    host::PvrModelCaptureFlips(true);
    host::PvrModelTakeFlips();
    host::AhiModelCaptureDecoded(true);
    g->BrightnessAt = options.OutputBrightnessAt;
    g->Brightness = options.OutputBrightness;
    Node* idct = AsOverlay(g->Overlay)->Idct;
    if (const int error = NodeSet(g->Codec, IDCT_CODEC_IDCT, &idct, sizeof(idct)))
        return error;
    return PinConnect(g->Source, TSRC_OUTPUT, g->Codec, CODEC_INPUT);
}

// Appends the picture's rectangle of a plane of a chip frame as it stands: width x height
// from (left, top), rows top-down.
void AppendChipRect(std::vector<uint8_t>* out, const uint8_t* plane, int pitch, int left, int top,
                    int width, int height) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = plane + size_t(top + y) * size_t(pitch) + size_t(left);
        out->insert(out->end(), row, row + width);
    }
}

// Where a picture of width x height, on a macroblock grid of w x h (halved for chroma), starts
// in the frame the decoder node wrote turned by the variant: the picture's top left corner is
// at the frame's origin, and the grid's padding past its right and bottom edges is turned with
// it (1: a quarter turn counter-clockwise, 2: a half turn, 3: a quarter turn clockwise).
void ChipPictureOrigin(int variant, int w, int h, int width, int height, int* left, int* top) {
    *left = 0;
    *top = 0;
    switch (variant) {
    case 1: *top = w - width; break;
    case 2: *left = w - width; *top = h - height; break;
    case 3: *left = h - height; break;
    default: break;
    }
}

// The frames the AHI_ overlay showed since the last call, as pictures of the input's size, a
// transposed frame's as it stands (width and height exchanged in the result's format); each
// with the time of the frame's picture, the last one with the time it was sent with.
void CollectImageonShown(const VideoGraph& g) {
    ImageonNode* a = AsImageon(g.Overlay);
    const VideoFormat& in = a->Overlay.InFormat.Video;
    const std::vector<host::AhiShownPicture> shown = host::AhiModelTakeShown();
    for (const host::AhiShownPicture& s : shown) {
        int index = 0;
        while (index < a->FrameCount && a->Slots[index].Surface != s.Surface)
            ++index;
        const host::AhiPicture& p = s.Picture;
        // Transposed frames hold the picture with rows and columns exchanged.
        const bool transposed = (a->FrameFormat.Direction & DIR_SWAPXY) != 0;
        const int width = transposed ? in.Height : in.Width;
        const int height = transposed ? in.Width : in.Height;
        // A frame shown before any was decoded (the cleared one) is no picture of the stream.
        if (index == a->FrameCount || p.Width < width || p.Height < height ||
            a->Slots[index].Time < 0)
            continue;
        VideoPicture picture;
        picture.Time = &s == &shown.back() && a->Overlay.LastRefTime >= 0
                           ? a->Overlay.LastRefTime
                           : a->Slots[index].Time;
        // The same picture shown again (a geometry update, a resend, a frame start that moves
        // frames) is one picture: the same time, or the same surface with the same bytes.
        if (!g.Result->Pictures.empty() && g.Result->Pictures.back().Time == picture.Time)
            continue;
        const bool again = s.Surface == g.LastShown;
        g.LastShown = s.Surface;
        const uint8_t* plane = p.Data.data();
        for (int c = 0; c < 3; ++c) {
            const int pw = c ? p.Width / 2 : p.Width, ph = c ? p.Height / 2 : p.Height;
            const int w = c ? width / 2 : width, h = c ? height / 2 : height;
            for (int y = 0; y < h; ++y)
                picture.Bytes.insert(picture.Bytes.end(), plane + size_t(y) * size_t(pw),
                                     plane + size_t(y) * size_t(pw) + size_t(w));
            plane += size_t(pw) * size_t(ph);
        }
        if (again && g.Result->Pictures.back().Bytes == picture.Bytes)
            continue;
        g.Result->Pictures.push_back(std::move(picture));
        g.Result->Format = in;
        g.Result->Format.Width = width;
        g.Result->Format.Height = height;
        g.Result->Format.Pitch = width;
        g.Result->Format.Direction = 0;
    }
}

// The pictures the chip output showed since the last call: AHI_'s as above; the frames the
// 270G flipped as pictures of the input's size cut out of them as they stand: a frame the decoder node wrote turned holds the picture turned (width and
// height exchanged in the result's format for a quarter turn). The last one takes the time it
// was sent with (the output keeps it as the last reference time: the display time, where the
// frame's stamp is the decoding time of a reordered stream); any earlier one its frame's stamp.
void CollectFlips(const VideoGraph& g) {
    if (!g.Overlay || !g.Result)
        return;
    if (NodeIsA(g.Overlay, CLASS_AHI_)) {
        CollectImageonShown(g);
        // The picture setting changes as the player changes it: the effects, then an update.
        if (g.BrightnessAt >= 0 && g.Result->BrightFrom < 0 &&
            int(g.Result->Pictures.size()) >= g.BrightnessAt) {
            BlitFx fx = AsOverlay(g.Overlay)->Fx;
            fx.Brightness = g.Brightness;
            NodeSet(g.Overlay, VOUT_FX, &fx, sizeof fx);
            NodeSetInt(g.Overlay, VOUT_UPDATE, 1);
            host::AhiModelTakeShown();  // the picture on show again, brightened: no new one
            g.Result->BrightFrom = int(g.Result->Pictures.size());
        }
        return;
    }
    Intel2700Node* chip = AsIntel2700(g.Overlay);
    const VideoFormat& in = chip->Overlay.InFormat.Video;
    const std::vector<host::PvrFlippedFrame> flips = host::PvrModelTakeFlips();
    for (const host::PvrFlippedFrame& flip : flips) {
        int index = 0;
        while (index < chip->FrameCount && chip->FrameHandle[index] != flip.Handle)
            ++index;
        if (index == chip->FrameCount)
            continue;
        const int variant = Intel2700Variant(chip->DecodeFx.Direction);
        const int gridW = chip->LastMbX + 16, gridH = chip->LastMbY + 16;
        if (flip.Width != (variant & 1 ? gridH : gridW) || flip.Height != (variant & 1 ? gridW : gridH) ||
            in.Width > gridW || in.Height > gridH)
            continue;
        VideoPicture picture;
        picture.Time = &flip == &flips.back() && chip->Overlay.LastRefTime >= 0
                           ? chip->Overlay.LastRefTime
                           : chip->FrameTime[index];
        const bool swapped = variant & 1;
        const int width = swapped ? in.Height : in.Width, height = swapped ? in.Width : in.Height;
        const uint8_t* chroma = flip.Data.data() + size_t(flip.Pitch) * size_t(flip.Height);
        int left = 0, top = 0;
        ChipPictureOrigin(variant, gridW, gridH, in.Width, in.Height, &left, &top);
        AppendChipRect(&picture.Bytes, flip.Data.data(), flip.Pitch, left, top, width, height);
        ChipPictureOrigin(variant, gridW / 2, gridH / 2, in.Width / 2, in.Height / 2, &left, &top);
        for (const uint8_t* plane : {chroma, chroma + flip.Pitch / 2})
            AppendChipRect(&picture.Bytes, plane, flip.Pitch, left, top, width / 2, height / 2);
        g.Result->Pictures.push_back(std::move(picture));
        g.Result->Format = in;
        g.Result->Format.Width = width;
        g.Result->Format.Height = height;
        g.Result->Format.Pitch = width;
        g.Result->Format.Direction = 0;
    }
}

// The screen with the output's rectangle painted in its colour key, as the player's skin
// does where an overlay shows.
void TakeScreenshot(const VideoGraph& g) {
    const Rect out = AsOverlay(g.Overlay)->OutRect;
    host::HDC dc = host::GetDC(nullptr);
    host::HBRUSH brush = host::CreateSolidBrush(host::RGB(0x20, 0, 0x20));
    const host::RECT area{out.x, out.y, out.x + out.width, out.y + out.height};
    host::FillRect(dc, &area, brush);
    host::DeleteObject(brush);
    host::ReleaseDC(nullptr, dc);
    int width = 0, height = 0;
    g.Result->Screenshot.clear();
    host::DisplayModelScreenshot(&g.Result->Screenshot, &width, &height);
}

// Builds source -> codec (-> IDCT) -> capture, or source -> capture for pictures as they are.
int BuildGraph(Context* ctx, const PacketFormat& format, const VideoRigOptions& options,
               VideoGraph* g, VideoRigResult* result) {
    g->Capture = NodeCreate(CLASS_VCAP);
    g->Source = NodeCreate(CLASS_TSRC);
    if (!g->Capture || !g->Source)
        return ERR_OUTOFMEMORY;
    AsVideoCapture(g->Capture)->Out = result;
    AsVideoCapture(g->Capture)->Paced = options.Paced;
    result->Codec = CodecFor(ctx, format);
    SourceSetFormat(g->Source, format);
    if (!result->Codec) {
        if (PixelFormatIsCompressed(&format.Video.PixelFormat))
            return ERR_NOTSUPPORTED;
        return PinConnect(g->Source, TSRC_OUTPUT, g->Capture, OUTP_IN);
    }
    g->Codec = NodeCreate(result->Codec);
    if (!g->Codec)
        return ERR_NOTSUPPORTED;
    g->Result = result;
    if (options.Output == CLASS_270G || options.Output == CLASS_AHI_)
        return BuildChipGraph(ctx, options, g);
    if (NodeIsA(g->Codec, CLASS_CCID)) {
        g->Idct = g->IdctClass ? NodeCreate(g->IdctClass) : nullptr;
        if (!g->Idct || !NodeIsA(g->Idct, CLASS_IDCT))
            return ERR_NOTSUPPORTED;
        if (options.IdctMade)
            options.IdctMade(g->Idct);
        if (const int error = NodeSetInt(g->Idct, IDCT_SHIFT, options.Shift))
            return error;
        if (g->IdctAlternative) {
            g->Owner = NodeCreate(CLASS_VOWN);
            if (!g->Owner)
                return ERR_OUTOFMEMORY;
            AsVideoRigOwner(g->Owner)->Alternative = true;
            const ParamRef owner{g->Owner, VOWN_RECONNECT};
            NodeSet(g->Codec, IDCT_CODEC_OWNER, &owner, sizeof(owner));
        }
        PinConnect(g->Idct, IDCT_OUTPUT, g->Capture, OUTP_IN);
        if (const int error = NodeSet(g->Codec, IDCT_CODEC_IDCT, &g->Idct, sizeof(g->Idct)))
            return error;
    } else {
        PinConnect(g->Codec, CODEC_OUTPUT, g->Capture, OUTP_IN);
    }
    return PinConnect(g->Source, TSRC_OUTPUT, g->Codec, CODEC_INPUT);
}

// Builds the graph with each IDCT class in turn and runs it (run: graph, result -> error) until
// the codec keeps its IDCT node: a codec whose node refuses the Mode its stream needs gets the
// next class and starts again from the first packet. The result of the last run.
template <class RunFn>
VideoRigResult RunGraphs(Context* ctx, const PacketFormat& format, const VideoRigOptions& options,
                         RunFn run) {
    const std::vector<FourCC> idcts = IdctCandidates(ctx, options);
    VideoRigResult result;
    for (size_t i = 0;; ++i) {
        result = VideoRigResult{};
        VideoGraph graph;
        graph.IdctClass = i < idcts.size() ? idcts[i] : 0;
        graph.IdctAlternative = i + 1 < idcts.size();
        int error = BuildGraph(ctx, format, options, &graph, &result);
        if (!error)
            error = run(graph, result);
        if (!result.Error)
            result.Error = error;
        if (!graph.IdctRefused())
            return result;
    }
}

// The output asks the IDCT node for turned pictures, as an output that shows them turned
// does, once it knows the picture.
void AskForTurn(const VideoGraph& g) {
    const PacketFormat& shown = AsVideoCapture(g.Capture)->InFormat;
    if (!g.Idct || shown.Type != PACKET_VIDEO || (shown.Video.Direction & DIR_SWAPXY))
        return;
    PacketFormat turned = shown;
    turned.Video.Direction ^= DIR_SWAPXY;
    std::swap(turned.Video.Width, turned.Video.Height);
    NodeSet(g.Idct, IDCT_OUTPUT | PIN_FORMAT, &turned, sizeof(turned));
}

// Offers a delivery until it is taken; the last answer. With a clock each "not now" moves it
// on. A late packet goes at drop level 1 with the clock a second past its time.
int Deliver(Node* source, const Packet* packet, Tick* clock = nullptr, bool late = false) {
    PinProcessFn process = nullptr;
    Pin out{};
    NodeGet(source, TSRC_OUTPUT | PIN_PROCESS, &process, sizeof(process));
    NodeGet(source, TSRC_OUTPUT, &out, sizeof(out));
    if (!process)
        return ERR_NOTSUPPORTED;
    int answer = ERR_BUFFERFULL;
    for (int i = 0; i < VIDEO_RIG_MAX_RETRIES && answer == ERR_BUFFERFULL; ++i) {
        if (clock && i > 0)
            *clock += VIDEO_RIG_CLOCK_STEP;
        FlowState state = Flow(FLOW_DROP_NONE, clock ? *clock : FLOW_TIME_NONE);
        if (late && packet) {
            state.DropLevel = FLOW_DROP_LATE;
            state.CurrTime = std::max<Tick>(packet->RefTime, 0) + TICKS_PER_SECOND;
        }
        answer = process(out.Target, packet, &state);
    }
    return answer;
}

int Drive(const DumpResult& dump, int stream, const VideoRigOptions& options, const VideoGraph& g,
          int* refused) {
    std::vector<uint8_t> data(dump.Data[size_t(stream)].begin(), dump.Data[size_t(stream)].end());
    size_t at = 0;
    Tick clock = TIME_UNKNOWN;
    int index = 0;
    for (const DumpPacket& p : dump.Packets) {
        if (p.Stream != stream)
            continue;
        const bool late = options.LateFrom >= 0 && index++ >= options.LateFrom;
        if (options.Transpose)
            AskForTurn(g);
        if (size_t(p.Size) > data.size() - at)
            return ERR_INVALIDDATA;
        Packet packet{};
        packet.Data[0] = data.data() + at;
        packet.Length = p.Size;
        packet.RefTime = p.Time;
        packet.Key = p.Key;
        at += size_t(p.Size);
        if (options.Paced && clock < 0)
            clock = std::max<Tick>(p.Time, 0);
        const int answer =
            Deliver(g.Source, &packet, options.Paced ? &clock : nullptr, late);
        CollectFlips(g);
        if (g.IdctRefused())
            return 0;
        if (answer == 0 || answer == ERR_NEEDMOREDATA)
            continue;
        if (!options.PassOverRefused || answer == ERR_BUFFERFULL)
            return answer;
        ++*refused;
    }
    const int answer = Deliver(g.Source, nullptr, options.Paced && clock >= 0 ? &clock : nullptr);
    CollectFlips(g);
    if (options.OutputScreenshot && g.Overlay && g.Result)
        TakeScreenshot(g);
    return answer == ERR_BUFFERFULL ? ERR_BUFFERFULL : 0;
}

}  // namespace

Context* VideoRigContext() {
    static Context* ctx = [] {
        Context* c = RigContext();
        // The codecs, IDCT nodes and readers the program registers, from its own list, so that
        // the rig runs every stream the player plays.
        BuiltinRegisterDerived(c, {CLASS_CODC, CLASS_CCID, CLASS_IDCT, CLASS_FMTB});
        for (const NodeMeta* table : {VOUTClassTable, VideoCaptureClassTable, VideoRigOwnerClassTable,
                                      IdctBlockCodecClassTable})
            ClassRegisterTable(ContextNode(c), table);
        if (!ClassFind(c, CLASS_TSRC))
            ClassRegisterTable(ContextNode(c), FlowTestClassTable);
        if (!c->Advanced)
            ClassRegisterTable(ContextNode(c), ADVPClassTable);
        BlitterInstallFrames(c);
        return c;
    }();
    RigContext();
    return ctx;
}

VideoRigResult VideoRigRun(const std::string& path, const VideoRigOptions& options) {
    Context* ctx = VideoRigContext();
    VideoRigResult result;
    const int swap = options.Transpose ? 1 : 0;
    NodeSet(ctx->Advanced, ADVP_IDCTSWAP, &swap, sizeof(swap));
    const std::u16string url(path.begin(), path.end());
    Node* input = StreamOpenUrl(url.c_str(), STREAM_READ | STREAM_SILENT);
    if (!input) {
        result.Error = ERR_FILENOTFOUND;
        return result;
    }
    DumpOptions dumpOptions;
    dumpOptions.KeepData = true;
    dumpOptions.NoMeta = true;
    DumpResult dump = DumpReader(input, dumpOptions);
    StreamRelease(input);
    const int stream = dump.Error ? -1 : FirstVideo(dump);
    if (stream < 0) {
        result.Error = dump.Error ? dump.Error : ERR_NOTSUPPORTED;
        return result;
    }
    PacketFormat format = dump.Formats[size_t(stream)];
    std::string& extra = dump.Extras[size_t(stream)];
    if (!extra.empty()) {
        format.Extra = extra.data();
        format.ExtraLength = int32_t(extra.size());
        // The dump drops palette pointers: a picture of palette indices, and a coded one of
        // at most 8 bits, has its colours at the start of the extra data, as the readers put
        // them (PaletteFromBitmapInfo).
        const PixelFormat& pixels = format.Video.PixelFormat;
        const bool coded8 = pixels.BitCount >= 1 && pixels.BitCount <= 8 &&
                            extra.size() >= sizeof(Rgba) << pixels.BitCount;
        if ((pixels.Flags & PF_PALETTE) || coded8)
            format.Video.PixelFormat.Palette = reinterpret_cast<const Rgba*>(extra.data());
    }
    return RunGraphs(ctx, format, options, [&](const VideoGraph& graph, VideoRigResult& run) {
        return Drive(dump, stream, options, graph, &run.Refused);
    });
}

VideoRigResult VideoRigRunPackets(const PacketFormat& format, std::vector<std::vector<uint8_t>>& packets,
                                  const VideoRigOptions& options) {
    Context* ctx = VideoRigContext();
    const int swap = options.Transpose ? 1 : 0;
    NodeSet(ctx->Advanced, ADVP_IDCTSWAP, &swap, sizeof(swap));
    return RunGraphs(ctx, format, options, [&](const VideoGraph& graph, VideoRigResult& run) {
        Tick time = 0;
        for (size_t i = 0; i < packets.size() && !graph.IdctRefused(); ++i) {
            Packet packet{};
            packet.Data[0] = packets[i].data();
            packet.Length = int(packets[i].size());
            packet.RefTime = time;
            packet.Key = i == 0;
            time += TICKS_PER_SECOND / 25;
            // A packet the codec refuses does not end the run: the next one may be decoded.
            run.Answers.push_back(Deliver(graph.Source, &packet));
        }
        if (graph.IdctRefused())
            return 0;
        return Deliver(graph.Source, nullptr) == ERR_BUFFERFULL ? ERR_BUFFERFULL : 0;
    });
}

std::vector<uint8_t> VideoPackPicture(const VideoFormat& format, uint8_t* const planes[3]) {
    const PixelFormat& pixels = format.PixelFormat;
    if (format.Width <= 0 || format.Height <= 0 || format.Pitch <= 0)
        return {};
    if (PixelFormatGetChromaShift(&pixels, nullptr, nullptr, nullptr))
        return PackPlanar(format, planes);
    const bool bottomUp = format.Direction & DIR_MIRRORY;
    std::vector<uint8_t> out;
    if (pixels.Flags & PF_PALETTE) {
        if (pixels.BitCount != 8 || !pixels.Palette)
            return {};
        AppendRows(&out, planes[0], format.Pitch, format.Height, format.Width, bottomUp);
        // ffmpeg's palette: 32-bit native-order ARGB words, opaque.
        for (int i = 0; i < VIDEO_RIG_PALETTE_ENTRIES; ++i) {
            const Rgba c = pixels.Palette[i];
            out.insert(out.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 0xFF});
        }
        return out;
    }
    const int bits = PixelFormatBitsPerPixel(&pixels);
    if (!(pixels.Flags & PF_RGB) && !PixelFormatIsPacked422(&pixels))
        return {};
    if (bits <= 0 || bits % 8 || int64_t(format.Width) * bits / 8 > format.Pitch)
        return {};
    AppendRows(&out, planes[0], format.Pitch, format.Height, format.Width * bits / 8, bottomUp);
    return out;
}

std::string VideoMd5(const std::vector<uint8_t>& bytes) {
    return Md5Hex(bytes.data(), bytes.size());
}

std::string VideoRigLines(const VideoRigResult& result) {
    std::string lines;
    char ms[32];
    for (const VideoPicture& picture : result.Pictures) {
        const int64_t t = picture.Time < 0 ? -1 : (int64_t(picture.Time) * 1000 + TICKS_PER_SECOND / 2) / TICKS_PER_SECOND;
        std::snprintf(ms, sizeof(ms), "%lld,", static_cast<long long>(t));
        lines += ms + VideoMd5(picture.Bytes) + "\n";
    }
    return lines;
}
