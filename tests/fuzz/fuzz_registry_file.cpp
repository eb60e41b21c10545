// The registry file parser on arbitrary bytes: a text it accepts must write back to a text
// that reads as the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/device/registry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    host::RegistryTree tree;
    if (!host::RegistryParse(std::string_view(reinterpret_cast<const char*>(data), size), &tree))
        return 0;
    const std::string written = host::RegistryFormat(tree);
    host::RegistryTree again;
    if (!host::RegistryParse(written, &again) || host::RegistryFormat(again) != written)
        abort();
    return 0;
}
