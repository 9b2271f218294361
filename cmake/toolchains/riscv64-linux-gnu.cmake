# 64-bit RISC-V Linux with Debian's cross compiler; the static binaries run
# under qemu's user-mode emulator.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(SNIPSEC_TRIPLET riscv64-linux-gnu)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
