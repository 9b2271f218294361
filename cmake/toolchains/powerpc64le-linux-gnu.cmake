# Little-endian 64-bit POWER Linux with Debian's cross compiler; the static
# binaries run under qemu's user-mode emulator.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(SNIPSEC_TRIPLET powerpc64le-linux-gnu)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
