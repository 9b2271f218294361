# Big-endian s390x Linux with Debian's cross compiler; the static binaries
# run under qemu's user-mode emulator.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(SNIPSEC_TRIPLET s390x-linux-gnu)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
