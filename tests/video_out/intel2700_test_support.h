// What the 2700G tests share: a profile whose device has the driver library, a bare 270G
// object bound to the library's model (for the command stream and the frame pool without a
// running output), and the model's call log read as names and command words.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/device/device_profile.h"
#include "host/device/models/pvr_model.h"
#include "video_out/intel2700.h"

inline const std::vector<std::string>& Intel2700TestExports() {
    static const std::vector<std::string> exports = {
        "M24VA_FrameDimensions",     "M24VA_FrameAllocate",
        "M24VA_FrameFree",           "M24VA_BeginFrame",
        "M24VA_EndFrame",            "M24VA_SetReferenceFrameAddress",
        "M24VA_FCFrameAllocate",     "M24VA_FrameConvert",
        "M24VA_FrameBeginAccess",    "M24VA_FrameEndAccess",
        "M24VA_WriteIZZBlock",       "M24VA_WriteIZZData",
        "M24VA_SetIZZMode",          "M24VA_WriteResidualDifferenceData",
        "M24VA_WriteMCCmdData",      "M24VA_Initialise",
        "M24VA_Deinitialise",        "M24VA_Reset",
        "VDISP_Initialise",          "VDISP_Deinitialise",
        "VDISP_OverlaySetAttributes", "VDISP_OverlayFlipSurface",
        "VDISP_OverlayContrast",     "VDISP_OverlayGamma",
        "VDISP_OverlayBrightness",   "VDISP_OverlaySetColorspaceConversion",
    };
    return exports;
}

// The desktop profile with the driver library, less the exports named in missing.
inline host::DeviceProfile Intel2700TestProfile(const std::vector<std::string>& missing = {}) {
    host::DeviceProfile profile;
    host::DeviceProfileBuiltIn("desktop", &profile);
    host::ProfileLibrary library{"PVRVADD.DLL", {}};
    for (const std::string& name : Intel2700TestExports())
        if (std::find(missing.begin(), missing.end(), name) == missing.end())
            library.Exports.push_back(name);
    profile.Libraries.push_back(library);
    return profile;
}

// A 270G object outside any context, its library bound to the model, with the chip open.
struct Intel2700Bare {
    std::unique_ptr<Intel2700Node> Node{new Intel2700Node{}};
    Intel2700Node* G() { return Node.get(); }
    bool Bind() {
        host::HMODULE module = nullptr;
        if (Intel2700Bind(&module, &Node->Lib) != 0)
            return false;
        Node->Overlay.Module = module;
        return true;
    }
    ~Intel2700Bare() {
        if (Node->Overlay.Module)
            host::FreeLibrary(Node->Overlay.Module);
    }
};

// The command words and lists the model was given since its log was cleared: a word as
// itself, a list as 0xFFFFFFFF followed by its entries.
inline constexpr uint32_t INTEL2700_TEST_LIST = 0xFFFFFFFFu;
inline std::vector<uint32_t> Intel2700TestStream() {
    std::vector<uint32_t> stream;
    for (const host::PvrCall& call : host::PvrModelCalls()) {
        if (call.Name == "M24VA_WriteMCCmdData") {
            stream.push_back(uint32_t(call.Args[0]));
        } else if (call.Name == "M24VA_WriteIZZBlock") {
            stream.push_back(INTEL2700_TEST_LIST);
            for (int64_t entry : call.Args)
                stream.push_back(uint32_t(entry));
        }
    }
    return stream;
}

// The names of the calls logged, in order.
inline std::vector<std::string> Intel2700TestCallNames() {
    std::vector<std::string> names;
    for (const host::PvrCall& call : host::PvrModelCalls())
        names.push_back(call.Name);
    return names;
}

// The calls of one export, with their arguments.
inline std::vector<std::vector<int64_t>> Intel2700TestCalls(const std::string& name) {
    std::vector<std::vector<int64_t>> found;
    for (const host::PvrCall& call : host::PvrModelCalls())
        if (call.Name == name)
            found.push_back(call.Args);
    return found;
}
