# DOS, as a 32-bit DPMI program built with DJGPP, whose compiler
# cmake/djgpp/bootstrap.cmake finds or builds.  The programs run under
# DOSBox, and under FreeDOS in QEMU.
set(CMAKE_SYSTEM_NAME DOS)
set(CMAKE_SYSTEM_PROCESSOR i586)
set(snipsec_dos_target i586-pc-msdosdjgpp)

include(${CMAKE_CURRENT_LIST_DIR}/../djgpp/bootstrap.cmake)

set(CMAKE_C_COMPILER ${SNIPSEC_DOS_TOOLS}/bin/${snipsec_dos_target}-gcc)
set(CMAKE_CXX_COMPILER ${SNIPSEC_DOS_TOOLS}/bin/${snipsec_dos_target}-g++)
set(CMAKE_AR /usr/bin/${snipsec_dos_target}-ar)
set(CMAKE_RANLIB /usr/bin/${snipsec_dos_target}-ranlib)
set(CMAKE_OBJCOPY /usr/bin/${snipsec_dos_target}-objcopy)
# The stub that carries the DPMI host, so that the program runs where none
# is installed.
set(SNIPSEC_DOS_STUB ${SNIPSEC_DOS_TOOLS}/cwsdpmi/bin/CWSDSTUB.EXE)
get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../../tests/runners/dosbox-run ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH ${SNIPSEC_DOS_TOOLS}/${snipsec_dos_target})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
