// The file identity of the Windows build, exposed so that the unit tests
// can compare pairs that no single machine can produce.
#ifndef PLATFORM_WINDOWS_IDENTITY_H
#define PLATFORM_WINDOWS_IDENTITY_H

#include <windows.h>

enum identity_match {
	identity_same,
	identity_different,
	identity_unknown,
};

identity_match compare_identity(const BY_HANDLE_FILE_INFORMATION &a,
    const BY_HANDLE_FILE_INFORMATION &b);

#endif
