# Writes a C++ file that registers the bytes of INPUT as the resource TYPE / ID.
# Usage: cmake -DINPUT=file -DOUTPUT=file.cpp -DTYPE=NAME -DID=number -P embed_resource.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT} by embed_resource.cmake.
#include <iterator>

#include \"host/os/module.h\"

namespace {

const unsigned char kData[${size}] = {
    ${bytes}
};

const host::ResourceEntry kEntries[] = {{u\"${TYPE}\", ${ID}, kData, sizeof(kData)}};

[[maybe_unused]] const bool registered =
    (host::RegisterResources(kEntries, std::size(kEntries)), true);

}  // namespace
")
