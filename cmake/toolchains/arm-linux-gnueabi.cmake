# 32-bit Arm Linux, armel (ARMv5TE, soft-float ABI), with Debian's cross
# compiler; the static binaries run under qemu's user-mode emulator.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(SNIPSEC_TRIPLET arm-linux-gnueabi)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
