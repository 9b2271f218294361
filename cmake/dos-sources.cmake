# Packs the files of the source tree that git tracks, as they stand, into
# the zip OUT, so that the DOS package carries the exact sources of its
# program: cmake -DSOURCE=dir -DOUT=file -P dos-sources.cmake
# Every member is dated at SOURCE_DATE_EPOCH, and the members stand in
# git's order, so that one tree always makes the same bytes.
set(snipsec_tree ${SOURCE})
include(${CMAKE_CURRENT_LIST_DIR}/source-date.cmake)
string(TIMESTAMP mtime "%Y-%m-%d %H:%M:%S UTC" UTC)
execute_process(
    COMMAND git -c safe.directory=${SOURCE} -C ${SOURCE} ls-files
    OUTPUT_VARIABLE files OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed)
if(failed OR files STREQUAL "")
    message(FATAL_ERROR "${SOURCE} is no git checkout: the DOS package "
        "needs the list of its sources.")
endif()
string(REPLACE "\n" ";" files "${files}")
file(REMOVE "${OUT}")
file(ARCHIVE_CREATE OUTPUT "${OUT}" PATHS ${files} FORMAT zip MTIME "${mtime}")
