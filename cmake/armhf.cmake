# Cross build for 32-bit ARM (Debian 13 armhf), configured and built inside the Debian 13 build
# root of scripts/armhf-root (scripts/armhf-root-run), as Debian cross-builds its packages: the
# release's own cross compiler, the :armhf libraries in their multiarch directories
# (/usr/lib/arm-linux-gnueabihf, /usr/include/arm-linux-gnueabihf), no sysroot.
#   scripts/armhf-root-run cmake -S . -B build-armhf/build -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake -DARMHF_ROOT=<root> [-DARMHF_QEMU=/usr/bin/qemu-arm]
# ARMHF_ROOT and ARMHF_QEMU are the paths on the build machine, where CTest runs the test
# programs under qemu-arm with the root as the guest's root for libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(ARMHF_ROOT "${ARMHF_ROOT}" CACHE PATH "Debian 13 build root on the build machine (scripts/armhf-root)")
set(ARMHF_QEMU /usr/bin/qemu-arm CACHE FILEPATH "qemu-arm on the build machine")
# CMake's own test projects read this file again; they get the same values.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ARMHF_ROOT ARMHF_QEMU)
if(NOT ARMHF_ROOT)
  message(FATAL_ERROR "ARMHF_ROOT not set: configure with scripts/test-armhf or scripts/package armhf")
endif()
if(NOT EXISTS /usr/include/arm-linux-gnueabihf/bits/time64.h)
  message(FATAL_ERROR "No armhf libraries here: configure inside the build root (scripts/armhf-root-run)")
endif()

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# GCC's notes on the parameter-passing change of GCC 7.1 concern mixing objects built before it.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")

# Only the armhf .pc files; CMake's own searches take the multiarch directory of
# CMAKE_LIBRARY_ARCHITECTURE, never the amd64 one.
set(ENV{PKG_CONFIG_DIR} "")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")

set(CMAKE_CROSSCOMPILING_EMULATOR "${ARMHF_QEMU};-L;${ARMHF_ROOT}")
