# 64-bit Arm macOS (Apple silicon), compiled and linked with zig (see
# macos.cmake).
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(SNIPSEC_ZIG_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)
