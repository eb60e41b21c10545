// vshow [--profile P] [--output CLASS] [--cpu-caps X] [--viewport X,Y,W,H] [--zoom N/D]
//       [--dir D] [--shot N F.png]... FILE.yuv W H [FPS]
// Shows raw yuv420p frames (W x H, both even) through a video output (GDI_ by default, or
// the display class named by --output: DIRC, RAWD, GAPI, S1D1, QTVO, DRAW, 270G, XSC2, XSL2,
// AHI_),
// whose node the profile's device must allow; an overlay's output rectangle is painted in its
// colour key, as the player does; the platform's model, version and flags come from the profile,
// --cpu-caps gives the CPUCaps word (hexadecimal) in place of this processor's. Each frame goes
// as a packet into the output's input pin under a running SYST clock, at FPS frames a second
// (25 by default). With a display the screen model is an SDL window; --shot N F.png writes the
// screen after frame N (from 0) as a PNG, which is how it is used headless. --profile picks
// the device profile (as NUVO_DEVICE does), --viewport the screen area given to the video
// (the whole screen by default), --zoom a scale (fit to the viewport by default), --dir the
// direction bits (1 swap, 2 mirror x, 4 mirror y). Closing the window (or SIGINT, SIGTERM)
// ends the run after the frame on show.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/clock.h"
#include "engine/flow.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "host/device/device_profile.h"
#include "host/window/display.h"
#include "host/window/window.h"
#include "platform/display_power.h"
#include "platform/phys_memory.h"
#include "platform/platform_init.h"
#include "runtime/context_global.h"
#include "runtime/errors.h"
#include "tests/host/png_writer.h"
#include "host/window/gdi.h"
#include "engine/idct_codec.h"
#include "video_out/ddraw_output.h"
#include "video_out/epson_output.h"
#include "video_out/frame_install.h"
#include "video_out/gapi_output.h"
#include "video_out/gdi_output.h"
#include "video_out/imageon.h"
#include "video_out/intel2700.h"
#include "video_out/qtv_output.h"
#include "video_out/raw_frame_buffer.h"
#include "video_out/xscale_output.h"

// D-Bus, which SDL's video starts, keeps a buffer that it never frees; it is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

// Frame sizes and rates the tool accepts.
constexpr int VSHOW_MAX_SIDE = 4096;
constexpr int VSHOW_MAX_FPS = 1000;
constexpr int VSHOW_MAX_ZOOM_TERM = 64;
constexpr int VSHOW_DIRECTIONS = 8;
constexpr int VSHOW_DEFAULT_FPS = 25;

struct VshowShot {
    long Frame;
    std::string Path;
};

struct VshowOptions {
    std::string Profile;
    FourCC Output = CLASS_GDI;
    bool HasCpuCaps = false;
    uint32_t CpuCaps = 0;
    bool HasViewport = false;
    Rect Viewport{};
    int ZoomNum = 0, ZoomDen = 1;
    uint32_t Direction = 0;
    std::vector<VshowShot> Shots;
    std::string File;
    int Width = 0, Height = 0, Fps = VSHOW_DEFAULT_FPS;
};

int Usage() {
    fprintf(stderr, "usage: vshow [--profile P] [--output CLASS] [--cpu-caps X] "
                    "[--viewport X,Y,W,H] [--zoom N/D] [--dir D] [--shot N F.png]... "
                    "FILE.yuv W H [FPS]\n");
    return 2;
}

// A whole decimal number within [low, high].
bool ParseInt(const char* text, long low, long high, long* out) {
    char* end = nullptr;
    const long value = strtol(text, &end, 10);
    if (end == text || *end || value < low || value > high)
        return false;
    *out = value;
    return true;
}

// Numbers separated by sep, each within [low, high].
bool ParseList(const std::string& text, char sep, long low, long high, std::vector<long>* out) {
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(sep, start);
        long value = 0;
        if (!ParseInt(text.substr(start, end - start).c_str(), low, high, &value))
            return false;
        out->push_back(value);
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

bool ParseOptions(int argc, char** argv, VshowOptions* o) {
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        std::vector<long> n;
        long value = 0;
        if (arg == "--profile" && hasValue) {
            o->Profile = argv[++i];
        } else if (arg == "--output" && hasValue) {
            const std::string name = argv[++i];
            if (name.size() != 4)
                return false;
            o->Output = MakeFourCC(name[0], name[1], name[2], name[3]);
        } else if (arg == "--cpu-caps" && hasValue) {
            char* end = nullptr;
            const unsigned long caps = strtoul(argv[++i], &end, 16);
            if (!*argv[i] || *end || caps > UINT32_MAX)
                return false;
            o->HasCpuCaps = true;
            o->CpuCaps = uint32_t(caps);
        } else if (arg == "--viewport" && hasValue) {
            if (!ParseList(argv[++i], ',', 0, VSHOW_MAX_SIDE, &n) || n.size() != 4)
                return false;
            o->HasViewport = true;
            o->Viewport = Rect{int(n[0]), int(n[1]), int(n[2]), int(n[3])};
        } else if (arg == "--zoom" && hasValue) {
            if (!ParseList(argv[++i], '/', 1, VSHOW_MAX_ZOOM_TERM, &n) || n.size() != 2)
                return false;
            o->ZoomNum = int(n[0]);
            o->ZoomDen = int(n[1]);
        } else if (arg == "--dir" && hasValue) {
            if (!ParseInt(argv[++i], 0, VSHOW_DIRECTIONS - 1, &value))
                return false;
            o->Direction = uint32_t(value);
        } else if (arg == "--shot" && i + 2 < argc) {
            if (!ParseInt(argv[++i], 0, INT32_MAX, &value))
                return false;
            o->Shots.push_back({value, argv[++i]});
        } else if (arg.rfind("--", 0) == 0) {
            return false;
        } else {
            rest.push_back(arg);
        }
    }
    long w = 0, h = 0, fps = VSHOW_DEFAULT_FPS;
    if (rest.size() < 3 || rest.size() > 4 || !ParseInt(rest[1].c_str(), 2, VSHOW_MAX_SIDE, &w) ||
        !ParseInt(rest[2].c_str(), 2, VSHOW_MAX_SIDE, &h) || (w | h) & 1 ||
        (rest.size() == 4 && !ParseInt(rest[3].c_str(), 1, VSHOW_MAX_FPS, &fps)))
        return false;
    o->File = rest[0];
    o->Width = int(w);
    o->Height = int(h);
    o->Fps = int(fps);
    return true;
}

// Set once the main window is asked to close: by the screen's close or by a signal.
bool g_closed = false;

host::LRESULT MainProc(host::HWND window, host::UINT message, host::WPARAM wParam,
                       host::LPARAM lParam) {
    if (message == host::WM_CLOSE)
        g_closed = true;
    return host::DefWindowProcW(window, message, wParam, lParam);
}

// Hands the window system what it has to do (painting, presenting, closing).
void Pump() {
    host::MSG msg;
    while (host::PeekMessageW(&msg, host::PM_REMOVE))
        host::DispatchMessageW(&msg);
}

bool Shoot(const std::string& path) {
    std::vector<uint8_t> rgb;
    int width = 0, height = 0;
    return host::DisplayModelScreenshot(&rgb, &width, &height) &&
           display_test::WritePng(path, rgb, width, height);
}

class Vshow {
public:
    explicit Vshow(const VshowOptions& options) : Options(options) {}
    ~Vshow() {
        if (Main && host::IsWindow(Main))
            host::DestroyWindow(Main);
        if (Output)
            NodeDelete(Output);
        if (Clock)
            NodeDelete(Clock);
        if (Ctx) {
            // The display classes give the device back through their mappings first.
            ContextDone(Ctx);
            PhysMemDone();
            ContextSetGlobal(nullptr);
            delete Ctx;
        }
    }
    Vshow(const Vshow&) = delete;
    Vshow& operator=(const Vshow&) = delete;

    int Run() {
        if (!Start())
            return 1;
        std::ifstream in(Options.File, std::ios::binary);
        if (!in) {
            fprintf(stderr, "vshow: cannot read %s\n", Options.File.c_str());
            return 1;
        }
        PlaneSet planes;
        if (PlaneSetAlloc(&planes, &Format.Video) != 0)
            return 1;
        const size_t luma = size_t(Options.Width) * size_t(Options.Height);
        const size_t sizes[3] = {luma, luma / 4, luma / 4};
        long shown = 0;
        for (long n = 0; !g_closed; ++n) {
            if (!ReadFrame(in, planes, sizes))
                break;
            if (Show(planes, n) != 0)
                break;
            ++shown;
            for (const VshowShot& shot : Options.Shots)
                if (shot.Frame == n && !Shoot(shot.Path))
                    fprintf(stderr, "vshow: cannot write %s\n", shot.Path.c_str());
        }
        PlaneSetFree(&planes);
        printf("%ld frames shown\n", shown);
        return shown > 0 || g_closed ? 0 : 1;
    }

private:
    bool Start() {
        host::WindowSystemStart(true);
        // The main window: the screen's close and the signals reach it as WM_CLOSE.
        const host::WNDCLASSW mainClass{MainProc, u"vshow"};
        if (!host::RegisterClassW(&mainClass) ||
            !(Main = host::CreateWindowW(u"vshow", 0, nullptr, nullptr)))
            return false;
        Ctx = new Context();
        ContextSetGlobal(Ctx);
        if (ContextInitNodes(Ctx, PlatformClassTable) != 0)
            return false;
        Ctx->Allocator = {ContextAllocHook, ContextFreeHook, ContextReallocHook,
                          ContextLowMemoryHook};
        // The device as the profile describes it, before the display classes probe it.
        const host::DeviceProfile& device = host::CurrentDeviceProfile();
        Ctx->Platform.OsVersion = device.OsMajor * 100 + device.OsMinor;
        Ctx->Platform.Model = PlatformModelFromOem(device.OemText.c_str(), &Ctx->Platform.Flags);
        if (Options.HasCpuCaps)
            Ctx->CPUCaps = Options.CpuCaps;
        Ctx->MainWindow = Main;
        PhysMemInit();
        for (const NodeMeta* table :
             {FlowClassTable, VOUTClassTable, ClockClassTable, OverlayClassTable,
              GdiOutputClassTable, DirectOutputClassTable, RawFrameBufferClassTable,
              GapiOutputClassTable, EpsonOutputClassTable, QtvOutputClassTable,
              DDrawOutputClassTable, IdctClassTable, Intel2700ClassTable, XScaleClassTable})
            ClassRegisterTable(ContextNode(Ctx), table);
        // The ATI Imageon's output, on a device whose profile lists its driver library.
        ClassRegisterTable(ContextNode(Ctx), ImageonClassTable);
        BlitterInstallFrames(Ctx);
        BlitterInstallPlaneConverter();
        Intel2700InstallChipTransform();

        Clock = NodeCreate(CLASS_SYST);
        Output = NodeCreate(Options.Output);
        if (!Output)
            fprintf(stderr, "vshow: the output class has no node on this device\n");
        if (!Clock || !Output)
            return false;
        VideoFormat screen{};
        DisplayGetFormat(&screen);
        Rect viewport = Options.HasViewport ? Options.Viewport
                                            : Rect{0, 0, screen.Width, screen.Height};
        BlitFx fx{};
        fx.ScaleX = fx.ScaleY = Options.ZoomNum
                                    ? int(int64_t(Options.ZoomNum) * BLITFX_SCALE_ONE / Options.ZoomDen)
                                    : OVERLAY_FIT;
        fx.Direction = Options.Direction;
        Format.Type = PACKET_VIDEO;
        Format.Video.Width = Options.Width;
        Format.Video.Height = Options.Height;
        Format.Video.Aspect = OVERLAY_ASPECT_ONE;
        Format.Video.PixelFormat.Flags = PF_YUV420;
        PixelFormatSetYuvMasks(&Format.Video.PixelFormat);
        VideoFormatSetPitch(&Format.Video);
        NodeSetInt(Output, VOUT_VISIBLE, 1);
        NodeSetInt(Output, VOUT_PLAY, 1);
        NodeSet(Output, VOUT_VIEWPORT, &viewport, sizeof viewport);
        NodeSet(Output, VOUT_FX, &fx, sizeof fx);
        int result = NodeSet(Output, OVERLAY_IN_FORMAT, &Format, sizeof Format);
        if (result == 0)
            result = NodeSetInt(Output, VOUT_UPDATE, 1);
        if (result != 0) {
            fprintf(stderr, "vshow: the output refused the format (%d)\n", result);
            return false;
        }
        PaintColourKey();
        const Tick zero = 0;
        NodeSet(Clock, TIMR_TIME, &zero, sizeof zero);
        NodeSetInt(Clock, TIMR_PLAY, 1);
        return true;
    }

    // The player's part for an overlay: its output rectangle painted in the colour key.
    void PaintColourKey() {
        Rgba key = 0;
        Rect out{};
        if (NodeGet(Output, VOUT_COLKEY, &key, sizeof key) != 0 ||
            NodeGet(Output, VOUT_OUTRECT, &out, sizeof out) != 0)
            return;
        host::HDC dc = host::GetDC(nullptr);
        host::HBRUSH brush = host::CreateSolidBrush(
            host::RGB(uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16)));
        const host::RECT area{out.x, out.y, out.x + out.width, out.y + out.height};
        host::FillRect(dc, &area, brush);
        host::DeleteObject(brush);
        host::ReleaseDC(nullptr, dc);
    }

    bool ReadFrame(std::ifstream& in, const PlaneSet& planes, const size_t (&sizes)[3]) {
        for (int p = 0; p < 3; ++p) {
            const int pitch = p ? Format.Video.Pitch / 2 : Format.Video.Pitch;
            const int width = p ? Options.Width / 2 : Options.Width;
            const size_t rows = sizes[p] / size_t(width);
            for (size_t row = 0; row < rows; ++row)
                if (!in.read(reinterpret_cast<char*>(planes.Plane[p] + row * size_t(pitch)), width))
                    return false;
        }
        return true;
    }

    // Offers the frame until the clock has come near its time; 0 once shown.
    int Show(const PlaneSet& planes, long n) {
        Packet packet{};
        for (int p = 0; p < 3; ++p)
            packet.Data[p] = planes.Plane[p];
        packet.RefTime = Tick(int64_t(n) * TICKS_PER_SECOND / Options.Fps);
        packet.Key = 1;
        for (;;) {
            Tick now = 0;
            NodeGet(Clock, TIMR_TIME, &now, sizeof now);
            const FlowState state{0, now, 0};
            const int result = OverlayProcess(Output, &packet, &state);
            Pump();
            if (result != ERR_BUFFERFULL)
                return result;
            if (g_closed)
                return ERR_BUFFERFULL;  // not shown
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    const VshowOptions& Options;
    Context* Ctx = nullptr;
    Node* Clock = nullptr;
    Node* Output = nullptr;
    host::HWND Main = nullptr;
    PacketFormat Format{};
};

}  // namespace

int main(int argc, char** argv) {
    VshowOptions options;
    if (!ParseOptions(argc, argv, &options))
        return Usage();
    if (!options.Profile.empty())
        setenv("NUVO_DEVICE", options.Profile.c_str(), 1);
    int result = 0;
    {
        Vshow show(options);
        result = show.Run();
    }
    host::WindowSystemStop();
    return result;
}
