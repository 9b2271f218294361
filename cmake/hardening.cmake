# The tool parses files from anywhere, so it is built as Debian builds such
# a tool, with dpkg-buildflags' hardening=+all.  Each flag is added only
# where the compiler or linker takes it, so that a cross build named by its
# compiler alone, or a build on a system with another linker, still builds.
# The flags go in front of the caller's: a distribution's own CXXFLAGS and
# LDFLAGS come later on each command line, and so win.
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

set(harden_compile)
set(harden_link)

# Adds flag to list where check, a check of CMake's, accepts it.
macro(harden_if_taken list check flag)
    string(MAKE_C_IDENTIFIER "SNIPSEC_TAKES${flag}" taken)
    cmake_language(CALL ${check} ${ARGN} "${flag}" ${taken})
    if(${taken})
        list(APPEND ${list} "${flag}")
    endif()
endmacro()

# Whether the compiler takes a flag, on the compile and link lines alike,
# as CMAKE_CXX_FLAGS puts it, with no warning: clang for Mach-O accepts
# -fstack-clash-protection but warns that it goes unused, which would be a
# warning in every build.
include(CMakeCheckCompilerFlagCommonPatterns)
function(compiler_takes flag result)
    check_compiler_flag_common_patterns(patterns)
    set(CMAKE_REQUIRED_FLAGS "${flag}")
    check_cxx_source_compiles("int main() { return 0; }" ${result}
        ${patterns} FAIL_REGEX "argument unused")
endfunction()

harden_if_taken(harden_compile compiler_takes -fstack-protector-strong)
list(APPEND harden_compile -Wformat -Werror=format-security)
# Fortification needs an optimised build, and a caller's own level, named
# later, would only redefine the macro.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$"
        AND NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    list(APPEND harden_compile -D_FORTIFY_SOURCE=2)
endif()
# Branch protection of x86 or of 64-bit Arm, whichever the target has;
# 32-bit Arm, s390x and the others have none to ask for.
harden_if_taken(harden_compile compiler_takes -fcf-protection)
if(NOT "-fcf-protection" IN_LIST harden_compile)
    harden_if_taken(harden_compile compiler_takes
        -mbranch-protection=standard)
endif()
# Windows probes every large stack frame already, and its program format
# has no relocations to make read-only or bind early: its own counterparts
# are the DYNAMIC_BASE, HIGH_ENTROPY_VA and NX_COMPAT flags that its linker
# sets by default.
if(NOT WIN32)
    harden_if_taken(harden_compile compiler_takes
        -fstack-clash-protection)
endif()
if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    harden_if_taken(harden_link check_linker_flag "-Wl,-z,relro" CXX)
    harden_if_taken(harden_link check_linker_flag "-Wl,-z,now" CXX)
    # A static program cannot be position independent without
    # -static-pie, which the static cross builds do not use; -static-libgcc
    # and the like are no static program.
    if(NOT " ${CMAKE_EXE_LINKER_FLAGS} " MATCHES " -static ")
        include(CheckPIESupported)
        check_pie_supported()
        set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    endif()
endif()

# The one place the project sets flags for every target rather than on
# snipsec_flags: a target's own options follow CMAKE_CXX_FLAGS on the
# command line, where they would override a distribution's choice, so the
# hardening goes in front of the caller's flags instead.  GoogleTest's
# objects, in a cross build, are hardened too.
list(JOIN harden_compile " " harden_compile)
list(JOIN harden_link " " harden_link)
string(PREPEND CMAKE_CXX_FLAGS "${harden_compile} ")
string(PREPEND CMAKE_EXE_LINKER_FLAGS "${harden_link} ")
