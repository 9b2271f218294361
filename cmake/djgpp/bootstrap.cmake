# Finds or builds the DOS compiler for the toolchain file, and sets
# SNIPSEC_DOS_TOOLS to the folder that holds it.  Debian has the assembler
# and linker (binutils-djgpp) and the GCC sources (gcc-12-source) but not
# DJGPP's C library or a DPMI host: those come from DJGPP's own two
# archives, in the folder SNIPSEC_DOS_ARCHIVES names (a cache variable,
# which the environment variable of that name sets where the command line
# does not, so that a workflow preset can be given it).  The first configure
# checks them, unpacks them and builds the compiler (build-gcc), once per
# machine, into a folder of the user's cache ($XDG_CACHE_HOME where it is an
# absolute path, or ~/.cache, then snipsec/djgpp-KEY), where every build
# tree and clone finds it.  KEY is made from the sums of everything the
# compiler is built from, so a change of any of them builds a new one, in
# a folder of its own, and leaves the old one as it is.  A folder named by
# the environment variable SNIPSEC_DOS_TOOLS takes the cache's place (GCC
# cannot be built under a path that holds a space).
#
# A build empties its folder first, and its work folder beside it
# (FOLDER.work), so either folder is built into only when nothing of anyone
# else's can be in it: a folder that is missing or empty, or one that
# carries the build's own stamp (stamp.cmake), which says "building" from
# the start of a build and "built" once it has ended.  Any other is
# refused, and left as it is.

include(${CMAKE_CURRENT_LIST_DIR}/stamp.cmake)

# Sets OUT to the folder of the user's cache.  XDG's base-directory rules have a
# relative $XDG_CACHE_HOME ignored: it would put the cache inside whatever
# folder the configure runs from, the clone itself.
function(snipsec_dos_cache_root out)
    if(IS_ABSOLUTE "$ENV{XDG_CACHE_HOME}")
        set(root "$ENV{XDG_CACHE_HOME}/snipsec")
    elseif(IS_ABSOLUTE "$ENV{HOME}")
        set(root "$ENV{HOME}/.cache/snipsec")
    else()
        set(root ${CMAKE_BINARY_DIR})
    endif()
    set(${out} ${root} PARENT_SCOPE)
endfunction()

# Sets OUT to what the compiler is made of, one line each: DJGPP's two
# archives (by the sums that they are checked against), the GCC sources,
# the script that builds them and the binutils it builds with.  FOLDER is
# the compiler's folder, for the message where the GCC sources are missing.
function(snipsec_dos_sources out archives folder)
    set(gcc_sources /usr/src/gcc-12/gcc-12.2.0-dfsg.tar.xz)
    if(NOT EXISTS ${gcc_sources})
        message(FATAL_ERROR "The DOS build needs Debian's GCC sources, "
            "${gcc_sources}, to build its compiler in ${folder}: install "
            "gcc-12-source.")
    endif()
    set(text "")
    foreach(entry IN LISTS archives)
        separate_arguments(entry UNIX_COMMAND "${entry}")
        list(GET entry 0 file)
        list(GET entry 1 sum)
        string(APPEND text "${file} SHA-256 ${sum}\n")
    endforeach()
    file(SHA256 ${gcc_sources} sum)
    string(APPEND text "gcc-12.2.0-dfsg.tar.xz SHA-256 ${sum}\n")
    file(SHA256 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/build-gcc sum)
    string(APPEND text "build-gcc SHA-256 ${sum}\n")
    execute_process(COMMAND ${snipsec_dos_target}-ld --version
        OUTPUT_VARIABLE version ERROR_QUIET)
    string(REGEX REPLACE "\n.*" "" version "${version}")
    string(APPEND text "${snipsec_dos_target}-ld: ${version}\n")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A test compile is a project of its own, in a folder of its own, so it is
# given the tools' folder rather than work it out again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SNIPSEC_DOS_TOOLS)
if(NOT SNIPSEC_DOS_TOOLS)
    set(snipsec_dos_cached FALSE)
    if(DEFINED ENV{SNIPSEC_DOS_TOOLS})
        set(SNIPSEC_DOS_TOOLS "$ENV{SNIPSEC_DOS_TOOLS}")
    else()
        set(snipsec_dos_cached TRUE)
    endif()
    set(SNIPSEC_DOS_ARCHIVES "$ENV{SNIPSEC_DOS_ARCHIVES}" CACHE PATH
        "The folder that holds DJGPP's djdev205.zip and csdpmi7b.zip")
    set(archives
        "djdev205.zip 4557dfb6c161d326680ae5fa71f0098ac49425a1b11b90a020b83162eb705dda current/v2/djdev205.zip"
        "csdpmi7b.zip deacda0488e1cdd7c4a9f32fab45662b34c0ed6b2d7d4d13bc07041b62004a8c current/v2misc/csdpmi7b.zip")
    set(sources "")
    if(snipsec_dos_cached)
        snipsec_dos_cache_root(cache_root)
        snipsec_dos_sources(sources "${archives}" "${cache_root}")
        string(SHA256 key "${sources}")
        string(SUBSTRING ${key} 0 16 key)
        set(SNIPSEC_DOS_TOOLS ${cache_root}/djgpp-${key})
        # Two configures at once (two clones, two presets) must not build
        # into one folder side by side, nor take one that is half built.
        file(MAKE_DIRECTORY ${cache_root})
        file(LOCK ${SNIPSEC_DOS_TOOLS}.lock GUARD PROCESS)
    endif()

    set(prefix ${SNIPSEC_DOS_TOOLS})
    set(work ${prefix}.work)
    snipsec_dos_stamp_read(state built_from compiler ${prefix})
    set(usable FALSE)
    if(EXISTS ${prefix}/bin/${snipsec_dos_target}-g++)
        if(snipsec_dos_cached)
            if(state STREQUAL "built" AND built_from STREQUAL sources)
                set(usable TRUE)
            endif()
        elseif(NOT state STREQUAL "building")
            # A compiler of the user's own carries no stamp of the build's,
            # and is used as it is; one whose build began here and never
            # ended may be half installed.
            set(usable TRUE)
        endif()
    endif()

    if(NOT usable)
        if(snipsec_dos_cached)
            set(named "The DOS compiler's folder in the cache, ${prefix},")
        else()
            set(named "SNIPSEC_DOS_TOOLS names ${prefix}, which")
        endif()
        snipsec_dos_empty(prefix_empty ${prefix})
        snipsec_dos_stamp_read(work_state work_from work ${work})
        snipsec_dos_empty(work_empty ${work})
        set(refusal "")
        if(EXISTS ${prefix} AND NOT IS_DIRECTORY ${prefix})
            set(refusal "${named} is a file, not a folder")
        elseif(IS_DIRECTORY ${prefix} AND NOT state AND NOT prefix_empty)
            string(CONCAT refusal "${named} holds no usable DOS compiler, and "
                "holds files that no build of it put there (it carries no "
                "stamp ${snipsec_dos_stamp} that a build wrote for it)")
        elseif((EXISTS ${work} OR IS_SYMLINK ${work}) AND NOT work_state
                AND NOT work_empty)
            string(CONCAT refusal "The DOS compiler's build would empty "
                "${work}, the work folder beside ${prefix}, which holds files "
                "that no build of it put there (it carries no stamp "
                "${snipsec_dos_stamp} that a build wrote for it)")
        endif()
        if(refusal)
            message(FATAL_ERROR "${refusal}.  The compiler is built only "
                "into a folder that is missing or empty, or one that a "
                "build of its own stamped, since the build empties it "
                "first; nothing has been changed.  Name another folder in "
                "SNIPSEC_DOS_TOOLS, or empty this one yourself.")
        endif()
    endif()

    set(wanted "")
    set(missing FALSE)
    foreach(entry IN LISTS archives)
        separate_arguments(entry UNIX_COMMAND "${entry}")
        list(GET entry 0 file)
        list(GET entry 1 sum)
        list(GET entry 2 where)
        string(APPEND wanted "\n  ${file}, SHA-256 ${sum},\n"
            "    from https://www.delorie.com/pub/djgpp/${where} or a mirror")
        set(path "${SNIPSEC_DOS_ARCHIVES}/${file}")
        if(NOT SNIPSEC_DOS_ARCHIVES OR NOT EXISTS "${path}")
            set(missing TRUE)
            continue()
        endif()
        # Both sums before anything is unpacked.
        file(SHA256 "${path}" got)
        if(NOT got STREQUAL sum)
            message(FATAL_ERROR "${path} has SHA-256 ${got}, not ${sum}: "
                "it is not the archive that DJGPP publishes.")
        endif()
    endforeach()
    if(missing)
        set(purpose "")
        if(NOT usable)
            set(purpose ", to build its compiler in ${prefix}")
        endif()
        message(FATAL_ERROR "The DOS build needs two archives of DJGPP's in "
            "the folder that SNIPSEC_DOS_ARCHIVES names "
            "(now \"${SNIPSEC_DOS_ARCHIVES}\")${purpose}:${wanted}")
    endif()

    if(NOT usable)
        if(NOT snipsec_dos_cached)
            snipsec_dos_sources(sources "${archives}" ${prefix})
        endif()
        # Only a folder stamped as the build's own is emptied; a missing or
        # empty one is built into as it is.
        if(state)
            file(REMOVE_RECURSE ${prefix})
        endif()
        if(work_state)
            file(REMOVE_RECURSE ${work})
        endif()
        file(MAKE_DIRECTORY ${prefix} ${work})
        snipsec_dos_stamp_write(compiler ${prefix} building "${sources}")
        snipsec_dos_stamp_write(work ${work} building "${sources}")
        file(ARCHIVE_EXTRACT INPUT ${SNIPSEC_DOS_ARCHIVES}/djdev205.zip
            DESTINATION ${prefix}/${snipsec_dos_target} PATTERNS "include/*" "lib/*")
        file(ARCHIVE_EXTRACT INPUT ${SNIPSEC_DOS_ARCHIVES}/csdpmi7b.zip
            DESTINATION ${prefix}/cwsdpmi PATTERNS "bin/*")
        message(STATUS "Building the DOS compiler into ${prefix} "
            "(a few minutes, once)")
        execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/build-gcc
            ${prefix} ${work} RESULT_VARIABLE failed)
        if(failed)
            file(REMOVE ${prefix}/bin/${snipsec_dos_target}-g++)
            message(FATAL_ERROR "The DOS compiler could not be built.")
        endif()
        # The work folder goes first, and the stamp "built" last: only a
        # folder whose build finished carries it.
        file(REMOVE_RECURSE ${work})
        snipsec_dos_stamp_write(compiler ${prefix} built "${sources}")
    else()
        message(STATUS "The DOS compiler: ${prefix}")
    endif()
    if(snipsec_dos_cached)
        file(LOCK ${SNIPSEC_DOS_TOOLS}.lock RELEASE)
    endif()
endif()
