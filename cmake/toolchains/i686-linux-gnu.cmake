# 32-bit x86 Linux with Debian's cross compiler.  The binaries are static,
# so they run on this machine as they are.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SNIPSEC_TRIPLET i686-linux-gnu)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
