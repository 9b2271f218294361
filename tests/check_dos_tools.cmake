# The DOS configure builds its compiler only into a folder that nothing of
# anyone else's can be in, and leaves any other as it was.  Each case
# configures the project for DOS with SNIPSEC_DOS_TOOLS naming a folder of
# its own in WORK; none of them gets as far as building the compiler, so
# the test needs no compiler, and runs in well under a second.
#
# Usage: cmake -DSOURCE=DIR -DWORK=DIR -DGENERATOR=NAME -P check_dos_tools.cmake
# Where the environment's SNIPSEC_DOS_ARCHIVES names DJGPP's archives, they
# are copied into the user's folder of the first case, which is named as
# the archives' folder too: a configure that went past the check there
# would find them and begin the build, which empties the folder first.

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/no-archives)
set(failures 0)

# Configures with the tools' folder TOOLS (unset where it is "") and the
# archives' folder ARCHIVES, with any further VAR=VALUE of the environment,
# in the folder WORK/cwd, and sets output and status in the caller's scope.
function(configure_dos name tools archives)
    if(tools STREQUAL "")
        set(tools_setting --unset=SNIPSEC_DOS_TOOLS)
    else()
        set(tools_setting SNIPSEC_DOS_TOOLS=${tools})
    endif()
    file(MAKE_DIRECTORY ${WORK}/cwd)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env ${tools_setting}
            SNIPSEC_DOS_ARCHIVES=${archives} ${ARGN}
            ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/${name}-build
            -G ${GENERATOR} -DBUILD_TESTING=OFF
            --toolchain ${SOURCE}/cmake/toolchains/i586-pc-msdosdjgpp.cmake
        WORKING_DIRECTORY ${WORK}/cwd
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
    # CMake breaks a message's lines where it likes; the words are checked.
    string(REGEX REPLACE "[ \t\r\n]+" " " output "${out} ${err}")
    set(output "${output}" PARENT_SCOPE)
    set(status "${status}" PARENT_SCOPE)
endfunction()

function(fail name why)
    message(SEND_ERROR "${name}: ${why}\n--- configure's output:\n${output}")
    math(EXPR n "${failures} + 1")
    set(failures ${n} PARENT_SCOPE)
endfunction()

# Every file a case leaves, with its bytes, so that the case can show that
# none of them was changed or removed.
function(snapshot out dir)
    set(listing "")
    if(IS_DIRECTORY ${dir})
        file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/*)
        list(SORT files)
        foreach(f IN LISTS files)
            file(SHA256 ${dir}/${f} sum)
            string(APPEND listing "${f} ${sum}\n")
        endforeach()
    elseif(EXISTS ${dir})
        file(SHA256 ${dir} sum)
        set(listing "(file) ${sum}\n")
    endif()
    set(${out} "${listing}" PARENT_SCOPE)
endfunction()

# Refused: the configure fails, names the folder it will not touch, and
# says that it changed nothing.  Taken: a folder that the build may use
# passes the check, and the configure stops only at the missing archives,
# before it changes anything.  Either way every file is left as it was.
# The build's own stamps are written as the build writes them; a file or
# folder of the user's that bears a stamp's name, or the name of a state
# (built, building), must not pass for one.
include(${SOURCE}/cmake/djgpp/stamp.cmake)
set(user ${WORK}/user/tools)
file(WRITE ${user}/notes.txt "The user's notes, kept.\n")
set(archives "$ENV{SNIPSEC_DOS_ARCHIVES}")
if(archives AND EXISTS "${archives}/djdev205.zip" AND
        EXISTS "${archives}/csdpmi7b.zip")
    file(COPY ${archives}/djdev205.zip ${archives}/csdpmi7b.zip
        DESTINATION ${user})
endif()
file(WRITE ${WORK}/file/tools "A file of the user's, not a folder.\n")
foreach(state built building)
    file(WRITE ${WORK}/${state}-file/tools/${state} "The user's ${state} list.\n")
    file(WRITE ${WORK}/${state}-file/tools/notes.txt "The user's notes, kept.\n")
    file(WRITE ${WORK}/${state}-folder/tools/${state}/plan.txt "The user's plan.\n")
endforeach()
file(WRITE ${WORK}/forged/tools/${snipsec_dos_stamp} "The user's own notes.\n")
file(MAKE_DIRECTORY ${WORK}/stamp-folder/tools/${snipsec_dos_stamp})
file(WRITE ${WORK}/stamp-folder/tools/${snipsec_dos_stamp}/notes.txt "Kept.\n")
# A stamp that a build wrote for another folder, copied here.
file(MAKE_DIRECTORY ${WORK}/elsewhere/tools ${WORK}/elsewhere/other)
snipsec_dos_stamp_write(compiler ${WORK}/elsewhere/other building "sources\n")
file(COPY ${WORK}/elsewhere/other/${snipsec_dos_stamp}
    DESTINATION ${WORK}/elsewhere/tools)
file(WRITE ${WORK}/elsewhere/tools/notes.txt "The user's notes, kept.\n")
file(MAKE_DIRECTORY ${WORK}/work/tools)
file(WRITE ${WORK}/work/tools.work/notes.txt "Beside the folder, kept.\n")
# The build's own folder does not make the one beside it the build's.
file(MAKE_DIRECTORY ${WORK}/stamped-work/tools ${WORK}/stamped-work/tools.work)
snipsec_dos_stamp_write(compiler ${WORK}/stamped-work/tools building "sources\n")
file(WRITE ${WORK}/stamped-work/tools.work/${snipsec_dos_stamp} "The user's.\n")
file(WRITE ${WORK}/stamped-work/tools.work/notes.txt "Beside the folder, kept.\n")
file(MAKE_DIRECTORY ${WORK}/missing ${WORK}/empty/tools ${WORK}/empty/tools.work)
file(MAKE_DIRECTORY ${WORK}/stamped/tools ${WORK}/stamped/tools.work/build)
snipsec_dos_stamp_write(compiler ${WORK}/stamped/tools building "sources\n")
snipsec_dos_stamp_write(work ${WORK}/stamped/tools.work building "sources\n")
file(WRITE ${WORK}/stamped/tools/bin/half-built "left by the build\n")
file(MAKE_DIRECTORY ${WORK}/built/tools)
snipsec_dos_stamp_write(compiler ${WORK}/built/tools built "sources\n")
file(WRITE ${WORK}/built/tools/lib/libc.a "left by the build\n")
set(needs "The DOS build needs two archives")
set(unstamped "which holds no usable DOS compiler, and holds files that no build of it put there")
# name (also the folder of the case, whose files must stay as they are);
# the archives' folder; refused or taken; what the output must say.
set(cases
    "user|${user}|refused|SNIPSEC_DOS_TOOLS names ${user}, ${unstamped}"
    "file|${WORK}/no-archives|refused|SNIPSEC_DOS_TOOLS names ${WORK}/file/tools, which is a file, not a folder")
foreach(name built-file built-folder building-file building-folder forged
        stamp-folder elsewhere)
    list(APPEND cases "${name}|${WORK}/no-archives|refused|SNIPSEC_DOS_TOOLS names ${WORK}/${name}/tools, ${unstamped}")
endforeach()
foreach(name work stamped-work)
    list(APPEND cases "${name}|${WORK}/no-archives|refused|would empty ${WORK}/${name}/tools.work, the work folder")
endforeach()
foreach(name missing empty stamped built)
    list(APPEND cases "${name}|${WORK}/no-archives|taken|${needs}")
endforeach()
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 from)
    list(GET case 2 outcome)
    list(GET case 3 said)
    snapshot(before ${WORK}/${name})
    configure_dos(${name} ${WORK}/${name}/tools ${from})
    snapshot(after ${WORK}/${name})
    if(status EQUAL 0)
        fail(${name} "the configure succeeded")
    endif()
    string(FIND "${output}" "${said}" at)
    if(at EQUAL -1)
        fail(${name} "the output does not say: ${said}")
    endif()
    string(FIND "${output}" "nothing has been changed" at)
    if(outcome STREQUAL "refused" AND at EQUAL -1)
        fail(${name} "the message does not say that nothing was changed")
    elseif(outcome STREQUAL "taken" AND NOT at EQUAL -1)
        fail(${name} "a folder that the build may use was refused")
    endif()
    if(NOT after STREQUAL before)
        fail(${name} "files changed; before:\n${before}after:\n${after}")
    endif()
endforeach()

# A relative XDG_CACHE_HOME is ignored, as XDG's base-directory rules say, and
# the cache is ~/.cache: one followed would put the cache inside the clone,
# or the folder the configure ran in.
set(name relative-cache)
set(relative snipsec-relative-cache)
configure_dos(${name} "" ${WORK}/no-archives XDG_CACHE_HOME=${relative}
    HOME=${WORK}/home)
foreach(inside ${SOURCE} ${WORK}/cwd ${WORK}/${name}-build)
    if(EXISTS ${inside}/${relative})
        fail(${name} "the cache was made in ${inside}/${relative}")
        file(REMOVE_RECURSE ${inside}/${relative})
    endif()
endforeach()
string(FIND "${output}" "${WORK}/home/.cache/snipsec" at)
if(at EQUAL -1)
    fail(${name} "the output does not name the cache ${WORK}/home/.cache/snipsec")
endif()

if(failures)
    message(FATAL_ERROR "${failures} of the DOS tools folder's checks failed.")
endif()
file(REMOVE_RECURSE ${WORK})
