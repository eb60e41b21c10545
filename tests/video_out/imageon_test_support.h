// What the Imageon tests share: a profile whose device has the driver library (less chosen
// exports), and the library bound to its model.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/device/device_profile.h"
#include "host/device/models/ahi_model.h"
#include "video_out/imageon.h"

inline const std::vector<std::string>& ImageonTestExports() {
    static const std::vector<std::string> exports = {
        "AhiInit",           "AhiTerm",           "AhiDevEnum",          "AhiDevOpen",
        "AhiDevClose",       "AhiDevClientVersion", "AhiDispModeGet",    "AhiDispModeEnum",
        "AhiDispSurfGet",    "AhiSurfGetLargestFreeBlockSize", "AhiSurfAlloc", "AhiSurfReuse",
        "AhiSurfFree",       "AhiSurfLock",       "AhiSurfUnlock",       "AhiSurfInfo",
        "AhiSurfPlaneInfo",  "AhiDrawRopSet",     "AhiDrawSurfSrcSet",   "AhiDrawSurfDstSet",
        "AhiDrawIdle",       "AhiDispWaitVBlank", "AhiDrawBitBlt",       "AhiDrawStretchBlt",
        "AhiDrawRotateBlt",  "AhiDispOverlayCaps", "AhiDispOverlayState", "AhiDispOverlayPos",
        "AhiDispOverlaySurf", "AhiIDCTOpen",      "AhiIDCTClose",        "AhiIDCTPropGet",
        "AhiIDCTPropSet",    "AhiIDCTFrameStart", "AhiIDCTFrameEnd",     "AhiIDCTMComp8x8",
        "AhiIDCTMComp",      "AhiIDCT8x8",
    };
    return exports;
}

// The desktop profile with the driver library, less the exports named in missing.
inline host::DeviceProfile ImageonTestProfile(const std::vector<std::string>& missing = {}) {
    host::DeviceProfile profile;
    host::DeviceProfileBuiltIn("desktop", &profile);
    host::ProfileLibrary library{"ACE_DDI.DLL", {}};
    for (const std::string& name : ImageonTestExports())
        if (std::find(missing.begin(), missing.end(), name) == missing.end())
            library.Exports.push_back(name);
    profile.Libraries.push_back(library);
    return profile;
}

// The calls of one export, with their arguments.
inline std::vector<std::vector<int64_t>> ImageonTestCalls(const std::string& name) {
    std::vector<std::vector<int64_t>> found;
    for (const host::AhiCall& call : host::AhiModelCalls())
        if (call.Name == name)
            found.push_back(call.Args);
    return found;
}
