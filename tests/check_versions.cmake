# Fails unless the newest entries of CHANGELOG.md and of the Debian
# changelog are both VERSION, and every package file name and version that
# the README and the documents under docs/ give is VERSION's:
# cmake -DVERSION=x.y.z -DSOURCE=dir -P this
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
set(lead "(snipsec[-_]|this is )")
set(named_version "${lead}[0-9]+\\.[0-9]+\\.[0-9]+")
foreach(document README.md docs/packaging.md docs/platforms.md)
    file(STRINGS "${SOURCE}/${document}" named REGEX "${named_version}")
    foreach(line IN LISTS named)
        string(REGEX MATCHALL "${named_version}" versions "${line}")
        foreach(version IN LISTS versions)
            string(REGEX REPLACE "^${lead}" "" version "${version}")
            if(NOT version STREQUAL VERSION)
                message(FATAL_ERROR "${document} names version ${version}, "
                    "not ${VERSION}: \"${line}\"")
            endif()
        endforeach()
    endforeach()
endforeach()
message(STATUS "Both changelogs and the documents are at ${VERSION}")
