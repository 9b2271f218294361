# Fails unless the newest entries of CHANGELOG.md and of the Debian
# changelog are both VERSION: cmake -DVERSION=x.y.z -DSOURCE=dir -P this
file(STRINGS "${SOURCE}/CHANGELOG.md" headings REGEX "^## ")
list(GET headings 0 newest)
if(NOT newest MATCHES "^## ${VERSION} \\([0-9]+-[0-9]+-[0-9]+\\)$")
    message(FATAL_ERROR "CHANGELOG.md's newest entry is \"${newest}\", "
        "not ${VERSION} with its date")
endif()
file(STRINGS "${SOURCE}/packaging/debian/changelog" first LIMIT_COUNT 1)
if(NOT first MATCHES "^snipsec \\(${VERSION}\\) ")
    message(FATAL_ERROR "The Debian changelog's newest entry is \"${first}\", "
        "not ${VERSION}")
endif()
message(STATUS "Both changelogs end at ${VERSION}")
