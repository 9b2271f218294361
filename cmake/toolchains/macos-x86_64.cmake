# 64-bit Intel macOS, compiled and linked with zig (see macos.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SNIPSEC_ZIG_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)
