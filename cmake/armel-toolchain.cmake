# Cross build for the board's CPU: ARMv5TE, soft-float, little-endian, with
# Debian's arm-linux-gnueabi toolchain and a private sysroot of armel
# packages (tools/armel-sysroot.sh makes it).  Programs built here run under
# qemu-arm, so ctest runs the tests unchanged.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/armel-toolchain.cmake \
#         -DVELQUIST_ARMEL_SYSROOT=/path/to/sysroot/root ...
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv5te)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_C_FLAGS_INIT "-march=armv5te -mtune=arm926ej-s -mfloat-abi=soft")
# -Wno-psabi: GCC's note that GCC 7.1 changed how some arguments are passed
# on ARM concerns mixing objects of compilers older than that; everything
# here is built by one compiler.
set(CMAKE_CXX_FLAGS_INIT "-march=armv5te -mtune=arm926ej-s -mfloat-abi=soft -Wno-psabi")

set(VELQUIST_ARMEL_SYSROOT "$ENV{VELQUIST_ARMEL_SYSROOT}" CACHE PATH
    "Root of the unpacked armel packages")
if(NOT VELQUIST_ARMEL_SYSROOT)
    message(FATAL_ERROR "Set VELQUIST_ARMEL_SYSROOT to the armel sysroot (tools/armel-sysroot.sh)")
endif()
# try_compile projects read this file again and need the same setting.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELQUIST_ARMEL_SYSROOT)

set(CMAKE_SYSROOT "${VELQUIST_ARMEL_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${VELQUIST_ARMEL_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_LIBDIR}
    "${VELQUIST_ARMEL_SYSROOT}/usr/lib/arm-linux-gnueabi/pkgconfig:${VELQUIST_ARMEL_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VELQUIST_ARMEL_SYSROOT}")

# The DaVinci parts have an ARM926EJ-S core: the emulated CPU is that one,
# so an instruction beyond ARMv5TE traps in the tests.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm926 -L "${VELQUIST_ARMEL_SYSROOT}")
