# The manual, what each system installs and the packages cpack makes of
# it; the data they are made from lie beside this file.
set(SNIPSEC_MAINTAINER "snipsec developers <maintainers@snipsec.example>"
    CACHE STRING "Maintainer named in the Debian package")

# The manual page and the DOS package's description are dated as the
# changelog's newest entry, the release they describe.
file(STRINGS CHANGELOG.md newest REGEX "^## " LIMIT_COUNT 1)
string(REGEX REPLACE "^.*\\(([0-9-]+)\\)$" "\\1" SNIPSEC_RELEASE_DATE "${newest}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS CHANGELOG.md)
configure_file(man/snipsec.1.in snipsec.1 @ONLY)
set(manual ${CMAKE_CURRENT_BINARY_DIR}/snipsec.1)

# Windows and DOS have no man, so they get the manual as plain text beside
# the program; DOS reads text with CR LF.  A Unix system gets the manual
# page, compressed as Debian ships it.  Every install gets the README,
# the changelog and the licence, but the .deb, which carries Debian's own
# copyright and changelog files instead, as Debian asks of a package.
# The README says how to build and install from a clone on Linux, so the
# Windows zip has a readme of its own instead, which says how to unpack
# and run what the zip holds, with Windows' CR LF.
if(WIN32 OR CMAKE_SYSTEM_NAME STREQUAL "DOS")
    find_program(GROFF groff REQUIRED)
    add_custom_command(OUTPUT snipsec.txt
        COMMAND ${GROFF} -man -Tascii -P-cbou ${manual} > snipsec.txt
        DEPENDS ${manual} VERBATIM)
    add_custom_target(manual ALL DEPENDS snipsec.txt)
endif()
if(WIN32)
    configure_file(packaging/windows/README.txt.in windows-readme.txt @ONLY)
    add_custom_command(OUTPUT windows/README.txt
        COMMAND ${CMAKE_COMMAND} -DIN=windows-readme.txt -DOUT=windows/README.txt
            -P ${CMAKE_CURRENT_LIST_DIR}/crlf.cmake
        DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/windows-readme.txt
            ${CMAKE_CURRENT_LIST_DIR}/crlf.cmake VERBATIM)
    add_custom_target(windows_readme ALL DEPENDS windows/README.txt)
    install(TARGETS snipsec RUNTIME DESTINATION .)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/windows/README.txt LICENSE
        CHANGELOG.md ${CMAKE_CURRENT_BINARY_DIR}/snipsec.txt DESTINATION .)
elseif(CMAKE_SYSTEM_NAME STREQUAL "DOS")
    set(dos_texts)
    foreach(text snipsec.txt:SNIPSEC.TXT ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE:LICENSE
            ${CMAKE_CURRENT_SOURCE_DIR}/packaging/dos/notices.txt:NOTICES.TXT)
        string(REPLACE ":" ";" text ${text})
        list(GET text 0 from)
        list(GET text 1 to)
        add_custom_command(OUTPUT dos/${to}
            COMMAND ${CMAKE_COMMAND} -DIN=${from} -DOUT=dos/${to}
                -P ${CMAKE_CURRENT_LIST_DIR}/crlf.cmake
            DEPENDS ${from} ${CMAKE_CURRENT_LIST_DIR}/crlf.cmake VERBATIM)
        list(APPEND dos_texts ${CMAKE_CURRENT_BINARY_DIR}/dos/${to})
    endforeach()
    # The package is laid out as FreeDOS's package manager takes one: its
    # description in APPINFO, the program in BIN, the texts in DOC and the
    # exact sources in SOURCE, each under the package's name, which the C
    # library's licence asks that users can get.
    set(SNIPSEC_PRIMARY_SITE "none published yet" CACHE STRING
        "Where the DOS package is published, as its description names it")
    configure_file(packaging/dos/snipsec.lsm.in snipsec.lsm @ONLY)
    add_custom_command(OUTPUT dos/SNIPSEC.LSM
        COMMAND ${CMAKE_COMMAND} -DIN=snipsec.lsm -DOUT=dos/SNIPSEC.LSM
            -P ${CMAKE_CURRENT_LIST_DIR}/crlf.cmake
        DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/snipsec.lsm
            ${CMAKE_CURRENT_LIST_DIR}/crlf.cmake VERBATIM)
    execute_process(
        COMMAND git -c safe.directory=${CMAKE_CURRENT_SOURCE_DIR}
            -C ${CMAKE_CURRENT_SOURCE_DIR} ls-files
        OUTPUT_VARIABLE tracked OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "\n" ";" tracked "${tracked}")
    list(FILTER tracked EXCLUDE REGEX "^$")
    add_custom_command(OUTPUT dos/SOURCES.ZIP
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/dos/pack-sources
            ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/dos/SOURCES.ZIP
        DEPENDS ${tracked} ${CMAKE_CURRENT_LIST_DIR}/dos/pack-sources VERBATIM)
    add_custom_target(dos_texts ALL DEPENDS ${dos_texts}
        dos/SNIPSEC.LSM dos/SOURCES.ZIP)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dos/SNIPSEC.LSM DESTINATION APPINFO)
    install(PROGRAMS $<TARGET_FILE:snipsec> DESTINATION BIN RENAME SNIPSEC.EXE)
    install(FILES ${dos_texts} DESTINATION DOC/SNIPSEC)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dos/SOURCES.ZIP
        DESTINATION SOURCE/SNIPSEC)
else()
    add_custom_command(OUTPUT snipsec.1.gz
        COMMAND gzip -9nc ${manual} > snipsec.1.gz
        DEPENDS ${manual} VERBATIM)
    add_custom_command(OUTPUT changelog.gz
        COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/changelog > changelog.gz
        DEPENDS packaging/debian/changelog VERBATIM)
    add_custom_target(manual ALL DEPENDS snipsec.1.gz changelog.gz)
    # Debian's copyright format holds the licence's paragraphs indented,
    # with a dot for each empty line; they are taken from LICENSE so that
    # the two cannot drift apart.
    file(READ LICENSE SNIPSEC_LICENSE_TEXT)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)
    string(REGEX REPLACE "^.*Copyright [^\n]*\n\n" "" SNIPSEC_LICENSE_TEXT
        "${SNIPSEC_LICENSE_TEXT}")
    string(STRIP "${SNIPSEC_LICENSE_TEXT}" SNIPSEC_LICENSE_TEXT)
    string(REPLACE "\n\n" "\n.\n" SNIPSEC_LICENSE_TEXT "${SNIPSEC_LICENSE_TEXT}")
    string(REPLACE "\n" "\n " SNIPSEC_LICENSE_TEXT " ${SNIPSEC_LICENSE_TEXT}")
    configure_file(packaging/debian/copyright.in copyright @ONLY)
    install(TARGETS snipsec RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT tool)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/snipsec.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
    install(FILES README.md CHANGELOG.md LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright
        ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
endif()

# cpack makes a .deb of a Linux build and a .zip of the Windows and DOS
# builds.
set(CPACK_PACKAGE_NAME snipsec)
set(CPACK_PACKAGE_VENDOR "snipsec developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "cut a time segment out of an uncompressed WAVE file")
set(CPACK_PACKAGE_DESCRIPTION
    "snipsec writes whole seconds of a PCM WAVE file behind a fresh 44-byte
header to foo.wav.  It checks its input first, refuses anything it cannot
cut exactly, and tells why in one message and an exit status.")
set(CPACK_STRIP_FILES ON)
# Read when cpack runs: it dates every file after the last commit.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-options.cmake)
set(CPACK_SNIPSEC_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME snipsec-${PROJECT_VERSION}-windows-x86_64)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
elseif(CMAKE_SYSTEM_NAME STREQUAL "DOS")
    # Its folders lie at the top, as in FreeDOS's own packages, since a
    # folder named after the version would be beyond DOS's 8.3 names.  The
    # program is stripped already, and a strip now would put DJGPP's own
    # loader back in front.
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME snipsec-${PROJECT_VERSION}-dos)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
    set(CPACK_STRIP_FILES OFF)
else()
    set(CPACK_GENERATOR DEB)
    # One package of the program, its manual and Debian's own files.
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL tool debian)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SNIPSEC_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_SECTION sound)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The architecture is the compiler's target, not the machine's that
    # builds; dpkg-architecture names it as Debian does.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
        OUTPUT_VARIABLE target_triplet OUTPUT_STRIP_TRAILING_WHITESPACE)
    find_program(DPKG_ARCHITECTURE dpkg-architecture)
    if(DPKG_ARCHITECTURE)
        # It names clang's x86_64-pc-linux-gnu as amd64 too, with a warning.
        execute_process(COMMAND ${DPKG_ARCHITECTURE} -t ${target_triplet} -qDEB_HOST_ARCH
            OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
            OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
endif()
include(CPack)
