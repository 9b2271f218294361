// macOS's answers, which the build gives every POSIX system but Linux: a
// local file system by its mount flags, and none of Linux's fresh
// attributes, file flags, ACLs as extended attributes or kept signals.
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/posix.h"

// Only a local file system's numbers are taken as they come; macFUSE
// mounts count as local, so they are named.
bool
file_system_trusted(int fd)
{
	struct statfs fs;
	return fstatfs(fd, &fs) == 0 && (fs.f_flags & MNT_LOCAL) != 0 &&
	    std::strncmp(fs.f_fstypename, "macfuse", 7) != 0 &&
	    std::strncmp(fs.f_fstypename, "osxfuse", 7) != 0;
}

bool
fresh_stat(int fd, struct stat &st)
{
	return fstat(fd, &st) == 0;
}

bool
flags_allow_replacing(int)
{
	return true;
}

bool
may_write(int, const char *name)
{
	return faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) == 0;
}

bool
copy_acl(int, int)
{
	return true;
}

bool
clear_acl(int)
{
	return true;
}

// A file system that keeps no such promise answers ENOTSUP to the flag.
int
rename_exclusive(const char *from, const char *to)
{
	return renamex_np(from, to, RENAME_EXCL);
}

bool
mount_point(int)
{
	return false;
}

// No file system of macOS is known here to refuse the lock to a reader;
// where one does, the lock counts as one that it cannot take.
bool
locks_only_for_writers(int)
{
	return false;
}

// A disk image is attached by a driver that no call of this build asks
// which file it shows.
bool
loop_device_shows(int, const struct stat &)
{
	return false;
}

// macOS has no call that drops a file's cached pages.
void
drop_cached(int)
{
}

std::uint64_t
hold_kept_signals(int, std::uint64_t)
{
	return 0;
}

std::uint64_t
kept_signal_bit(int)
{
	return 0;
}
