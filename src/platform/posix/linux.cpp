// Linux's answers: the file system's type by its magic number, statx for
// fresh attributes and mount points, the file flags, ACLs as extended
// attributes, and glibc's kept signals.
#include <sys/stat.h>

#include <linux/fs.h>
#include <linux/loop.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/posix.h"

namespace {

// File systems whose documentation in the kernel's tree promises one
// device and inode pair per file, however it is reached: each lives on
// one block device, or in memory, and a bind mount shows it under the
// same numbers.  Any other may show one file under numbers of its own
// (a stacked or FUSE one), under another device on each mount (a network
// one), or one that no documentation promises anything of.
constexpr unsigned long jfs_super_magic = 0x3153464a;
constexpr unsigned long trusted_file_systems[] = {
	EXT4_SUPER_MAGIC, // ext2 and ext3 among them
	XFS_SUPER_MAGIC,
	BTRFS_SUPER_MAGIC,
	F2FS_SUPER_MAGIC,
	REISERFS_SUPER_MAGIC,
	jfs_super_magic,
	TMPFS_MAGIC,
	RAMFS_MAGIC,
};

// Kept in full or not at all: an access ACL's group entries are what the
// mode's group bits only bound, so a new file that took the mode alone
// would give the owning group what the mask allowed.
constexpr char acl_name[] = "system.posix_acl_access";
unsigned char acl_buffer[4096];

} // namespace

bool
file_system_trusted(int fd)
{
	struct statfs fs;
	if (fstatfs(fd, &fs) != 0)
		return false;
	for (unsigned long type : trusted_file_systems)
		if (static_cast<unsigned long>(fs.f_type) == type)
			return true;
	return false;
}

// A FUSE mount's kernel cache answers fstat with the length of another
// moment, and caps reads of the file at that length.  A kernel that cannot
// be asked fresh is asked as it can: one older than statx answers ENOSYS,
// or EINVAL where the C library stands in for the call, since its
// stand-in cannot force a fresh answer.
bool
fresh_stat(int fd, struct stat &st)
{
	struct statx stx;
	if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC,
	    STATX_BASIC_STATS, &stx) != 0)
		return (errno == ENOSYS || errno == EINVAL) &&
		    fstat(fd, &st) == 0;
	if (fstat(fd, &st) != 0)
		return false;
	st.st_mode = stx.stx_mode;
	st.st_uid = stx.stx_uid;
	st.st_gid = stx.stx_gid;
	st.st_size = static_cast<off_t>(stx.stx_size);
	return true;
}

// A folder or file marked append-only or immutable lets no name in it be
// replaced or removed, so a new file made there would stay.
bool
flags_allow_replacing(int fd)
{
	int flags = 0;
	return ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 ||
	    (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
}

bool
may_write(int fd, const char *name)
{
	if (faccessat(fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0)
		return true;
	if (errno != EINVAL && errno != ENOSYS)
		return false;
	return faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) == 0;
}

// That a file has no ACL is taken only from a file system that asks where
// the file is kept: FUSE's kernel answers ENODATA for a server that it may
// not ask, and a file system that is not trusted may answer ENOTSUP of
// one that keeps an ACL where it cannot reach it.
bool
no_acl_said_truly(int fd, int error)
{
	struct statfs fs;
	if (error == ENOTSUP)
		return file_system_trusted(fd);
	return error == ENODATA && fstatfs(fd, &fs) == 0 &&
	    static_cast<unsigned long>(fs.f_type) != FUSE_SUPER_MAGIC;
}

bool
copy_acl(int from, int to)
{
	ssize_t n = fgetxattr(from, acl_name, acl_buffer, sizeof acl_buffer);
	if (n >= 0)
		return fsetxattr(to, acl_name, acl_buffer,
		    static_cast<std::size_t>(n), 0) == 0;
	return no_acl_said_truly(from, errno) && clear_acl(to);
}

bool
clear_acl(int fd)
{
	if (fgetxattr(fd, acl_name, nullptr, 0) < 0 &&
	    (errno == ENODATA || errno == ENOTSUP))
		return true;
	return fremovexattr(fd, acl_name) == 0 || errno == ENODATA ||
	    errno == ENOTSUP;
}

// A file system that keeps no such promise answers EINVAL to the flag.
int
rename_exclusive(const char *from, const char *to)
{
	return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// One that cannot be asked is taken for a mount point; a kernel that
// cannot be asked at all has no way to tell, and the rename's failure is
// then reported.
bool
mount_point(int fd)
{
	struct statx stx;
	if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &stx) != 0)
		return errno != ENOSYS;
	return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
	    (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// NFS takes flock as a lock on the whole file, which it grants for
// writing only to a writer (EBADF otherwise).  It stacks on no other file
// system, so a file opened for writing there is copied nowhere.
bool
locks_only_for_writers(int fd)
{
	struct statfs fs;
	return fstatfs(fd, &fs) == 0 &&
	    static_cast<unsigned long>(fs.f_type) == NFS_SUPER_MAGIC;
}

// A loop device names the file it shows by that file's device and inode
// numbers, as stat gives them.
bool
loop_device_shows(int fd, const struct stat &st)
{
	struct loop_info64 info;
	return ioctl(fd, LOOP_GET_STATUS64, &info) == 0 &&
	    info.lo_device == static_cast<std::uint64_t>(st.st_dev) &&
	    info.lo_inode == static_cast<std::uint64_t>(st.st_ino);
}

void
drop_cached(int fd)
{
	if (!file_system_trusted(fd))
		posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

// glibc keeps two signals for its threads and set*id calls, and refuses
// them to sigaction and sigprocmask alike; yet either, sent to the
// process, ends it.  The kernel's own call holds them off while a new
// file stands beside foo.wav, and lets them pass once it is gone.  Its set
// is 64 bits on every architecture the tool is built for.
std::uint64_t
hold_kept_signals(int how, std::uint64_t kept)
{
	std::uint64_t old = 0;
	syscall(SYS_rt_sigprocmask, how, &kept, &old, sizeof kept);
	return old;
}

std::uint64_t
kept_signal_bit(int sig)
{
	return sig <= 64 ? std::uint64_t{1} << (sig - 1) : 0;
}
