# Cross build for 32-bit ARM (ARMv5TE, soft-float, ARM mode); tests run in qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabi -cpu arm926)
set(CMAKE_C_FLAGS_INIT "-marm -march=armv5te")
set(CMAKE_CXX_FLAGS_INIT "-marm -march=armv5te")

# Debian armel libraries unpacked by scripts/armel-sysroot.sh (multiarch layout). The test
# binaries link statically, so static archives are taken.
get_filename_component(NUVO_ARMEL_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/armel-sysroot/root" ABSOLUTE)
list(APPEND CMAKE_FIND_ROOT_PATH ${NUVO_ARMEL_SYSROOT})
list(APPEND CMAKE_INCLUDE_PATH /usr/include/arm-linux-gnueabi)
list(APPEND CMAKE_LIBRARY_PATH /usr/lib/arm-linux-gnueabi /lib/arm-linux-gnueabi)
set(ZLIB_USE_STATIC_LIBS ON)
# Only the archives: the sysroot's .so links point at runtime packages it does not unpack.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
