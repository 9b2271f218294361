# dos_program(TARGET) makes a DOS program of an executable target.  The
# linker puts DJGPP's own loader in front of the program, which needs a
# DPMI host installed; CWSDPMI's stub carries one, so the program runs on
# any DOS as it is.  The stub takes the bare COFF image, and goes in with
# no paging file and a larger transfer buffer (see stub, beside this
# file).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(OUTPUT dos-stub.exe
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/stub
        ${SNIPSEC_DOS_STUB} dos-stub.exe
    DEPENDS ${SNIPSEC_DOS_STUB} ${CMAKE_CURRENT_LIST_DIR}/stub VERBATIM)
add_custom_target(dos_stub DEPENDS dos-stub.exe)
function(dos_program target)
    add_dependencies(${target} dos_stub)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
        ${CMAKE_BINARY_DIR}/dos-stub.exe)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} --strip-all -O coff-go32
            $<TARGET_FILE:${target}> ${target}.coff
        COMMAND ${CMAKE_COMMAND} -E cat ${CMAKE_BINARY_DIR}/dos-stub.exe
            ${target}.coff > $<TARGET_FILE:${target}>
        VERBATIM)
endfunction()
