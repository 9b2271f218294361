# 32-bit Arm Linux (armhf: ARMv7 with hardware floating point, as Debian and
# Raspberry Pi OS build it) with Debian's cross compiler.  Linked
# dynamically, as a Debian package must be; the programs run under qemu's
# user-mode emulator, which takes the loader and libraries from the cross
# compiler's tree.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(SNIPSEC_TRIPLET arm-linux-gnueabihf)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
