// Finding the module whose loaded image holds a code address (for crash reports).
#include <link.h>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_params.h"

namespace {

// Finds the module whose image covers an address and gives its name and the offset from the image
// start. ModuleFindAddress walks the module list and measures an image when its range is still
// unknown, by having the loader report its objects until one covers the module's own code address.
// The range then stays in the module node for later calls. ImageSearch carries the address into
// that callback and the range back out.
struct ImageSearch {
    uintptr_t Address;
    uintptr_t Start;
    uintptr_t End;
};

// The loaded range of the object holding the address: lowest to highest loaded segment.
int MeasureObject(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<ImageSearch*>(data);
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (start < low)
            low = start;
        if (start + ph.p_memsz > high)
            high = start + ph.p_memsz;
    }
    // An object without loaded segments keeps low at its maximum and high at 0, so it is passed
    // over.
    if (search->Address < low || search->Address >= high)
        return 0;
    search->Start = low;
    search->End = high;
    // A nonzero result stops dl_iterate_phdr and becomes its return value.
    return 1;
}

void MeasureImage(ModuleNode* module) {
    ImageSearch search{reinterpret_cast<uintptr_t>(module->CodeAddress), 0, 0};
    if (dl_iterate_phdr(MeasureObject, &search)) {
        module->ImageStart = search.Start;
        module->ImageEnd = search.End;
    }
}

}  // namespace

int ModuleFindAddress(const void* address, WChar* name, size_t capacity, uintptr_t* offset) {
    Context* ctx = ContextGetGlobal();
    uintptr_t target = reinterpret_cast<uintptr_t>(address);
    if (!ctx || !target)
        return 0;
    for (ModuleNode* module = &ctx->Module; module; module = module->NextModule) {
        if (!module->CodeAddress)
            continue;
        if (!module->ImageEnd)
            MeasureImage(module);
        if (target < module->ImageStart || target >= module->ImageEnd)
            continue;
        if (name && NodeGet(&module->Base, MODULE_NAME, name, capacity * sizeof(WChar)) != 0 && capacity)
            name[0] = 0;
        if (offset)
            *offset = target - module->ImageStart;
        return 1;
    }
    return 0;
}
