# The stamps by which the DOS compiler's build knows the folders it may
# empty: the compiler's own and its work folder beside it.  A name proves
# nothing, since a user may have a file or folder of any name; a stamp is
# taken as the build's only when it reads back, word for word, what the
# build writes: what the folder is, the folder itself, the stamp's format,
# how far the build got and the sources it was built from.

set(snipsec_dos_stamp snipsec-dos-compiler.txt)

# Sets OUT to the stamp's text for FOLDER, of KIND "compiler" or "work", in
# STATE "building" or "built", with SOURCES as snipsec_dos_sources gives them.
function(snipsec_dos_stamp_text out kind folder state sources)
    if(kind STREQUAL "compiler")
        string(CONCAT what "snipsec's DOS compiler is built in this folder by "
            "the project's configure, which may empty it and build it again.")
    else()
        string(CONCAT what "snipsec's DOS compiler build works in this folder, "
            "and the project's configure empties it before a build and after.")
    endif()
    string(CONCAT text "${what}" "\nstamp format: 1\nfolder: ${folder}\n"
        "state: ${state}\nsources:\n${sources}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Writes the stamp whole or not at all, so that a configure cut off while
# writing leaves the one before in place.
function(snipsec_dos_stamp_write kind folder state sources)
    snipsec_dos_stamp_text(text ${kind} ${folder} ${state} "${sources}")
    file(WRITE ${folder}/${snipsec_dos_stamp}.new "${text}")
    file(RENAME ${folder}/${snipsec_dos_stamp}.new ${folder}/${snipsec_dos_stamp})
endfunction()

# Sets OUT_STATE to the state that FOLDER's stamp of KIND records, or to ""
# where FOLDER carries no stamp that a build wrote for it, and OUT_SOURCES
# to the sources that it names.
function(snipsec_dos_stamp_read out_state out_sources kind folder)
    set(state "")
    set(sources "")
    set(path ${folder}/${snipsec_dos_stamp})
    if(IS_DIRECTORY ${folder} AND EXISTS ${path} AND NOT IS_DIRECTORY ${path}
            AND NOT IS_SYMLINK ${path})
        # A stamp is a few hundred bytes; a larger file is not one.
        file(READ ${path} text LIMIT 4096)
        foreach(written building built)
            snipsec_dos_stamp_text(head ${kind} ${folder} ${written} "")
            string(LENGTH "${head}" length)
            string(SUBSTRING "${text}" 0 ${length} begins)
            if(begins STREQUAL head)
                set(state ${written})
                string(SUBSTRING "${text}" ${length} -1 sources)
            endif()
        endforeach()
    endif()
    set(${out_state} "${state}" PARENT_SCOPE)
    set(${out_sources} "${sources}" PARENT_SCOPE)
endfunction()

# Sets OUT to TRUE where FOLDER is a folder with nothing in it.
function(snipsec_dos_empty out folder)
    set(empty FALSE)
    if(IS_DIRECTORY ${folder})
        file(GLOB held LIST_DIRECTORIES true ${folder}/*)
        if(NOT held)
            set(empty TRUE)
        endif()
    endif()
    set(${out} ${empty} PARENT_SCOPE)
endfunction()
