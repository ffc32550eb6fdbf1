# Cross build for the AArch64 board with Debian's cross toolchain and the
# arm64 multiarch libraries (dpkg --add-architecture arm64). Programs built
# here run on the build machine through qemu user emulation, which is how
# CTest runs the unit tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Host tools (moc, pkg-config) come from the build machine; libraries,
# headers and CMake packages only from the arm64 multiarch paths.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

find_program(VOKAR_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(VOKAR_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${VOKAR_QEMU_AARCH64}")
endif()
