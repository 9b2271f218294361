// What the Windows files share: a stream's system handle, and the file
// identity, exposed so that the unit tests can compare pairs that no
// single machine can produce.
#ifndef PLATFORM_WINDOWS_IDENTITY_H
#define PLATFORM_WINDOWS_IDENTITY_H

#include <windows.h>

#include <cstdio>

HANDLE handle_of(std::FILE *f);

enum identity_match {
	identity_same,
	identity_different,
	identity_unknown,
};

identity_match compare_identity(const BY_HANDLE_FILE_INFORMATION &a,
    const BY_HANDLE_FILE_INFORMATION &b);

#endif
