# Read by cpack as it runs.  Every time that the packages record (file
# times, archive member times) is SOURCE_DATE_EPOCH, which is the last
# commit's time unless the caller gives one, as Debian's reproducible builds
# set it: the same commit then makes the same bytes, wherever and whenever
# it is packaged.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(
        COMMAND git -c safe.directory=${CPACK_SNIPSEC_SOURCE_DIR}
            -C ${CPACK_SNIPSEC_SOURCE_DIR} log -1 --format=%ct
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE failed ERROR_QUIET)
    if(failed OR epoch STREQUAL "")
        message(FATAL_ERROR "No commit to date the packages after: "
            "set SOURCE_DATE_EPOCH to the time they should carry.")
    endif()
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()

