// The exports of the device libraries' models. A profile lists what a device offers; this
// table says which host function answers each name. Exports a profile lists without a row
// here stay missing, as on a device whose library lacks them.
#include "host/device/library_exports.h"

#include <strings.h>

#include "host/device/flash_card.h"
#include "host/device/models/ahi_model.h"
#include "host/device/models/ddraw_model.h"
#include "host/device/models/gx_model.h"
#include "host/device/models/pvr_model.h"
#include "host/device/phys_mem.h"
#include "host/device/power.h"
#include "host/device/shell_notify.h"
#include "host/device/shell_folders.h"
#include "host/device/telephony.h"
#include "host/os/crypto.h"
#include "host/window/display.h"
#include "host/window/region.h"
#include "host/window/shell_bar.h"
#include "host/window/window_paint.h"

namespace host {

namespace {

// Maps a library name and an export name to the host function that answers them. The rows of
// kExports are built from typed function addresses, which Export reduces to the one generic
// pointer type a row can hold, and ModelExportFind walks the rows until both names agree. Nothing
// is registered or changed at run time, so lookups on several threads need no lock once the table
// is initialised. The signature is lost on the way: whoever calls the pointer must first cast it
// back to the type its function was defined with.
struct ModelExport {
    // Compared without regard to case, but the whole file name counts: "coredll" without its
    // extension finds nothing. It points to a string literal, which lives as long as the program
    // and is not freed.
    const char* Library;
    // Compared exactly, so it must be the very string a caller passes. An ordinal is plain text
    // here: "#83" is found, while "#083" or "83" is not. The gx.dll rows carry the full decorated
    // C++ name, and one changed letter loses the row.
    const char* Name;
    // Not necessarily a function of the same name: "GetProp" leads to GetPropW, and "#75" of
    // ceshell.dll to SHGetDocumentsFolder. The rows take addresses of functions, so this is not
    // null, and a null from the lookup can only mean that no row matched.
    FARPROC Function;
};

// Fn is deduced from the argument, so a row names its function without spelling out the signature.
// An overloaded function gives nothing to deduce from and does not compile until the row casts it
// to the wanted signature.
template <class Fn>
FARPROC Export(Fn function)
{
    // The cast keeps the address and drops the parameters and the return type. The compiler
    // therefore accepts a row whose function does not fit what callers of that export pass, so the
    // signature has to be checked by hand when a row is added.
    return reinterpret_cast<FARPROC>(function);
}

// The lookup does not depend on the grouping by library. Order would matter only for a repeated
// pair of names, where the first row wins and the later one is unreachable. The same export name
// may stand under two libraries, since both strings are compared. Export is not constexpr, so the
// rows may be filled in during dynamic initialisation: a static object of another source file must
// not call the lookup from its constructor.
const ModelExport kExports[] = {
    {"aygshell.dll", "#2006", Export(&SHIdleTimerReset)},
    {"aygshell.dll", "SHCreateMenuBar", Export(&SHCreateMenuBar)},
    {"aygshell.dll", "SHInitDialog", Export(&SHInitDialog)},
    {"aygshell.dll", "SHFullScreen", Export(&SHFullScreen)},
    {"aygshell.dll", "SHChangeNotifyRegister", Export(&SHChangeNotifyRegister)},
    {"aygshell.dll", "SHChangeNotifyDeregister", Export(&SHChangeNotifyDeregister)},
    {"aygshell.dll", "SHChangeNotifyFree", Export(&SHChangeNotifyFree)},
    {"aygshell.dll", "SHRecognizeGesture", Export(&SHRecognizeGesture)},
    {"aygshell.dll", "#83", Export(&SHHandleWMSettingChange)},
    {"aygshell.dll", "#84", Export(&SHHandleWMActivate)},
    {"aygshell.dll", "#97", Export(&SHSendBackToFocusWindow)},
    {"coredll.dll", "SetWindowRgn", Export(&SetWindowRgn)},
    {"coredll.dll", "GetProp", Export(&GetPropW)},
    {"coredll.dll", "SetProp", Export(&SetPropW)},
    {"coredll.dll", "UnregisterFunc1", Export(&UnregisterFunc1)},
    {"coredll.dll", "AllKeys", Export(&AllKeys)},
    {"coredll.dll", "SipShowIM", Export(&SipShowIM)},
    {"coredll.dll", "SipGetInfo", Export(&SipGetInfo)},
    {"coredll.dll", "ChangeDisplaySettingsEx", Export(&ChangeDisplaySettingsEx)},
    {"coredll.dll", "RedrawWindow", Export(&RedrawWindow)},
    {"coredll.dll", "SetPowerRequirement", Export(&SetPowerRequirement)},
    {"coredll.dll", "ReleasePowerRequirement", Export(&ReleasePowerRequirement)},
    {"coredll.dll", "SetDevicePower", Export(&SetDevicePower)},
    {"coredll.dll", "GetDevicePower", Export(&GetDevicePower)},
    {"coredll.dll", "SHGetSpecialFolderPath", Export(&SHGetSpecialFolderPath)},
    {"coredll.dll", "CryptAcquireContextW", Export(&CryptAcquireContextW)},
    {"coredll.dll", "CryptReleaseContext", Export(&CryptReleaseContext)},
    {"coredll.dll", "CryptGenRandom", Export(&CryptGenRandom)},
    {"coredll.dll", "CeGenRandom", Export(&CeGenRandom)},
    {"coredll.dll", "lineInitializeEx", Export(&lineInitializeEx)},
    {"coredll.dll", "lineNegotiateAPIVersion", Export(&lineNegotiateAPIVersion)},
    {"coredll.dll", "lineGetDevCaps", Export(&lineGetDevCaps)},
    {"coredll.dll", "lineOpen", Export(&lineOpen)},
    {"coredll.dll", "lineClose", Export(&lineClose)},
    {"coredll.dll", "lineShutdown", Export(&lineShutdown)},
    {"coredll.dll", "lineGetCallInfo", Export(&lineGetCallInfo)},
    {"coredll.dll", "AllocPhysMem", Export(&AllocPhysMem)},
    {"coredll.dll", "FreePhysMem", Export(&FreePhysMem)},
    {"coredll.dll", "VirtualCopy", Export(&VirtualCopy)},
    {"coredll.dll", "VirtualSetAttributes", Export(&VirtualSetAttributes)},
    {"coredll.dll", "LockPages", Export(&LockPages)},
    {"coredll.dll", "UnlockPages", Export(&UnlockPages)},
    {"coredll.dll", "CacheSync", Export(&CacheSync)},
    {"coredll.dll", "CacheRangeFlush", Export(&CacheRangeFlush)},
    {"wce_pmem.dll", "pmem_malloc", Export(&pmem_malloc)},
    {"wce_pmem.dll", "pmem_free", Export(&pmem_free)},
    {"wce_pmem.dll", "pmem_get_phys_addr", Export(&pmem_get_phys_addr)},
    {"ceshell.dll", "#75", Export(&SHGetDocumentsFolder)},
    {"note_prj.dll", "FindFirstFlashCard", Export(&FindFirstFlashCard)},
    {"note_prj.dll", "FindNextFlashCard", Export(&FindNextFlashCard)},
    {"gx.dll", "?GXOpenDisplay@@YAHPAUHWND__@@K@Z", Export(&GXOpenDisplay)},
    {"gx.dll", "?GXCloseDisplay@@YAHXZ", Export(&GXCloseDisplay)},
    {"gx.dll", "?GXBeginDraw@@YAPAXXZ", Export(&GXBeginDraw)},
    {"gx.dll", "?GXEndDraw@@YAHXZ", Export(&GXEndDraw)},
    {"gx.dll", "?GXGetDisplayProperties@@YA?AUGXDisplayProperties@@XZ",
     Export(&GXGetDisplayProperties)},
    {"gx.dll", "?GXSetViewport@@YAHKKKK@Z", Export(&GXSetViewport)},
    {"gx.dll", "?GXIsDisplayDRAMBuffer@@YAHXZ", Export(&GXIsDisplayDRAMBuffer)},
    {"pvrvadd.dll", "M24VA_FrameDimensions", Export(&M24VA_FrameDimensions)},
    {"pvrvadd.dll", "M24VA_FrameAllocate", Export(&M24VA_FrameAllocate)},
    {"pvrvadd.dll", "M24VA_FrameFree", Export(&M24VA_FrameFree)},
    {"pvrvadd.dll", "M24VA_BeginFrame", Export(&M24VA_BeginFrame)},
    {"pvrvadd.dll", "M24VA_EndFrame", Export(&M24VA_EndFrame)},
    {"pvrvadd.dll", "M24VA_SetReferenceFrameAddress", Export(&M24VA_SetReferenceFrameAddress)},
    {"pvrvadd.dll", "M24VA_FCFrameAllocate", Export(&M24VA_FCFrameAllocate)},
    {"pvrvadd.dll", "M24VA_FrameConvert", Export(&M24VA_FrameConvert)},
    {"pvrvadd.dll", "M24VA_FrameBeginAccess", Export(&M24VA_FrameBeginAccess)},
    {"pvrvadd.dll", "M24VA_FrameEndAccess", Export(&M24VA_FrameEndAccess)},
    {"pvrvadd.dll", "M24VA_WriteIZZBlock", Export(&M24VA_WriteIZZBlock)},
    {"pvrvadd.dll", "M24VA_WriteIZZData", Export(&M24VA_WriteIZZData)},
    {"pvrvadd.dll", "M24VA_SetIZZMode", Export(&M24VA_SetIZZMode)},
    {"pvrvadd.dll", "M24VA_WriteResidualDifferenceData", Export(&M24VA_WriteResidualDifferenceData)},
    {"pvrvadd.dll", "M24VA_WriteMCCmdData", Export(&M24VA_WriteMCCmdData)},
    {"pvrvadd.dll", "M24VA_Initialise", Export(&M24VA_Initialise)},
    {"pvrvadd.dll", "M24VA_Deinitialise", Export(&M24VA_Deinitialise)},
    {"pvrvadd.dll", "M24VA_Reset", Export(&M24VA_Reset)},
    {"pvrvadd.dll", "VDISP_Initialise", Export(&VDISP_Initialise)},
    {"pvrvadd.dll", "VDISP_Deinitialise", Export(&VDISP_Deinitialise)},
    {"pvrvadd.dll", "VDISP_OverlaySetAttributes", Export(&VDISP_OverlaySetAttributes)},
    {"pvrvadd.dll", "VDISP_OverlayFlipSurface", Export(&VDISP_OverlayFlipSurface)},
    {"pvrvadd.dll", "VDISP_OverlayContrast", Export(&VDISP_OverlayContrast)},
    {"pvrvadd.dll", "VDISP_OverlayGamma", Export(&VDISP_OverlayGamma)},
    {"pvrvadd.dll", "VDISP_OverlayBrightness", Export(&VDISP_OverlayBrightness)},
    {"pvrvadd.dll", "VDISP_OverlaySetColorspaceConversion", Export(&VDISP_OverlaySetColorspaceConversion)},
    {"ddraw.dll", "DirectDrawCreate", Export(&DirectDrawCreate)},
    {"ace_ddi.dll", "AhiInit", Export(&AhiInit)},
    {"ace_ddi.dll", "AhiTerm", Export(&AhiTerm)},
    {"ace_ddi.dll", "AhiDevEnum", Export(&AhiDevEnum)},
    {"ace_ddi.dll", "AhiDevOpen", Export(&AhiDevOpen)},
    {"ace_ddi.dll", "AhiDevClose", Export(&AhiDevClose)},
    {"ace_ddi.dll", "AhiDevClientVersion", Export(&AhiDevClientVersion)},
    {"ace_ddi.dll", "AhiDispModeGet", Export(&AhiDispModeGet)},
    {"ace_ddi.dll", "AhiDispModeEnum", Export(&AhiDispModeEnum)},
    {"ace_ddi.dll", "AhiDispSurfGet", Export(&AhiDispSurfGet)},
    {"ace_ddi.dll", "AhiSurfGetLargestFreeBlockSize", Export(&AhiSurfGetLargestFreeBlockSize)},
    {"ace_ddi.dll", "AhiSurfAlloc", Export(&AhiSurfAlloc)},
    {"ace_ddi.dll", "AhiSurfReuse", Export(&AhiSurfReuse)},
    {"ace_ddi.dll", "AhiSurfFree", Export(&AhiSurfFree)},
    {"ace_ddi.dll", "AhiSurfLock", Export(&AhiSurfLock)},
    {"ace_ddi.dll", "AhiSurfUnlock", Export(&AhiSurfUnlock)},
    {"ace_ddi.dll", "AhiSurfInfo", Export(&AhiSurfInfo)},
    {"ace_ddi.dll", "AhiSurfPlaneInfo", Export(&AhiSurfPlaneInfo)},
    {"ace_ddi.dll", "AhiDrawRopSet", Export(&AhiDrawRopSet)},
    {"ace_ddi.dll", "AhiDrawSurfSrcSet", Export(&AhiDrawSurfSrcSet)},
    {"ace_ddi.dll", "AhiDrawSurfDstSet", Export(&AhiDrawSurfDstSet)},
    {"ace_ddi.dll", "AhiDrawIdle", Export(&AhiDrawIdle)},
    {"ace_ddi.dll", "AhiDispWaitVBlank", Export(&AhiDispWaitVBlank)},
    {"ace_ddi.dll", "AhiDrawBitBlt", Export(&AhiDrawBitBlt)},
    {"ace_ddi.dll", "AhiDrawStretchBlt", Export(&AhiDrawStretchBlt)},
    {"ace_ddi.dll", "AhiDrawRotateBlt", Export(&AhiDrawRotateBlt)},
    {"ace_ddi.dll", "AhiDispOverlayCaps", Export(&AhiDispOverlayCaps)},
    {"ace_ddi.dll", "AhiDispOverlayState", Export(&AhiDispOverlayState)},
    {"ace_ddi.dll", "AhiDispOverlayPos", Export(&AhiDispOverlayPos)},
    {"ace_ddi.dll", "AhiDispOverlaySurf", Export(&AhiDispOverlaySurf)},
    {"ace_ddi.dll", "AhiIDCTOpen", Export(&AhiIDCTOpen)},
    {"ace_ddi.dll", "AhiIDCTClose", Export(&AhiIDCTClose)},
    {"ace_ddi.dll", "AhiIDCTPropGet", Export(&AhiIDCTPropGet)},
    {"ace_ddi.dll", "AhiIDCTPropSet", Export(&AhiIDCTPropSet)},
    {"ace_ddi.dll", "AhiIDCTFrameStart", Export(&AhiIDCTFrameStart)},
    {"ace_ddi.dll", "AhiIDCTFrameEnd", Export(&AhiIDCTFrameEnd)},
    {"ace_ddi.dll", "AhiIDCTMComp8x8", Export(&AhiIDCTMComp8x8)},
    {"ace_ddi.dll", "AhiIDCTMComp", Export(&AhiIDCTMComp)},
    {"ace_ddi.dll", "AhiIDCT8x8", Export(&AhiIDCT8x8)},
};

}  // namespace

// Returns at the first row where both names match: "GX.DLL" with "?GXEndDraw@@YAHXZ" gives
// GXEndDraw. No result is cached, so asking again walks the rows again and yields the same
// pointer.
FARPROC ModelExportFind(const std::string& library, const std::string& exportName)
{
    // A linear walk over more than a hundred rows, and a miss visits them all. Callers that need
    // an export often should keep the pointer.
    for (const ModelExport& row : kExports) {
        // The name is compared only in rows of the right library. Its case counts, because
        // decorated names encode types in their letters: "AYGSHELL.DLL" with "SHInitDialog"
        // matches, "aygshell.dll" with "shinitdialog" does not.
        if (strcasecmp(row.Library, library.c_str()) == 0 && exportName == row.Name)
            return row.Function;
    }
    // An unknown library and a known library without this export end here alike, so the caller
    // cannot tell them apart and must test for null before calling.
    return nullptr;
}

}  // namespace host
