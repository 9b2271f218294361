# Read by cpack as it runs.  Every time that the packages record (file
# times, archive member times) is SOURCE_DATE_EPOCH.
set(snipsec_tree ${CPACK_SNIPSEC_SOURCE_DIR})
include(${CPACK_SNIPSEC_SOURCE_DIR}/cmake/source-date.cmake)
