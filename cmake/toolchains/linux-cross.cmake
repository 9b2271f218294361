# Linux with Debian's cross compiler for the triplet that the including
# toolchain file names, which finds the target's libraries and headers in
# that compiler's own tree.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${SNIPSEC_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${SNIPSEC_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${SNIPSEC_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
