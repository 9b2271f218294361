# 64-bit Arm Linux with Debian's cross compiler.  Linked dynamically, as a
# Debian package must be; the programs run under qemu's user-mode emulator,
# which takes the loader and libraries from the cross compiler's tree.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SNIPSEC_TRIPLET aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
