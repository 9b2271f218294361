// The POSIX systems: the file identity is the device and inode pair, and
// off_t is 64-bit everywhere the build sets _FILE_OFFSET_BITS.
#include <sys/file.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#else
#include <sys/mount.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "platform.h"

// Each stream is used by one thread only, so the per-call locking of the
// standard calls is pure cost in the copy loop.  The sanitizers check the
// buffers handed to the standard calls only, so a sanitized build keeps them.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SNIPSEC_CHECKED_CALLS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SNIPSEC_CHECKED_CALLS 1
#endif
#if defined(__GLIBC__) && !defined(SNIPSEC_CHECKED_CALLS)
#define SNIPSEC_UNLOCKED_CALLS 1
#endif

static_assert(sizeof(off_t) == 8, "file positions must be 64-bit");

namespace {

// Another run writing the same foo.wav would mix its bytes with this
// run's, and both would report success.  A file system that cannot lock
// is written as before: the lock keeps out a second writer, while the
// input's safety rests on the identity check alone.
bool
lock_against_writers(int fd)
{
	return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

#if defined(__linux__)
// File systems whose device and inode numbers do not name one file across
// mounts, as their documentation in the kernel's tree says: a stacked one
// shows the file of a lower layer under numbers of its own (overlayfs,
// eCryptfs, aufs); FUSE's numbers are whatever the server makes up; and a
// network file system shows one file of one server under another device
// number on each mount (NFS, SMB, 9p, Ceph, AFS, Coda).
// aufs is kept out of the kernel's tree, so its headers do not name it.
constexpr unsigned long aufs_super_magic = 0x61756673;
constexpr unsigned long untrusted_file_systems[] = {
	OVERLAYFS_SUPER_MAGIC,
	ECRYPTFS_SUPER_MAGIC,
	aufs_super_magic,
	FUSE_SUPER_MAGIC, // virtiofs among them
	NFS_SUPER_MAGIC,
	SMB_SUPER_MAGIC,
	CIFS_SUPER_MAGIC,
	SMB2_SUPER_MAGIC,
	V9FS_MAGIC,
	CEPH_SUPER_MAGIC,
	AFS_SUPER_MAGIC,
	AFS_FS_MAGIC, // kAFS
	CODA_SUPER_MAGIC,
};

bool
file_system_trusted(int fd)
{
	struct statfs fs;
	if (fstatfs(fd, &fs) != 0)
		return false;
	for (unsigned long type : untrusted_file_systems)
		if (static_cast<unsigned long>(fs.f_type) == type)
			return false;
	return true;
}
#else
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
#endif

// The new file that the segment goes to where foo.wav may be the input,
// a second descriptor of it that is synced before the rename, and
// foo.wav's own descriptor, kept open so that its lock holds until the new
// file has taken its place.  A signal that ends the run removes the new
// file first, so that no half-written copy is left beside foo.wav.
char new_name[32];
volatile std::sig_atomic_t new_file_made = 0;
int new_fd = -1;
int held_fd = -1;

// foo.wav as hold_output found it, and the descriptor that writes it where
// it is written in place.
struct stat held_st;
int in_place_fd = -1;

// Every signal whose default action ends the process and that a handler
// can catch, but the two that start_run ignores.
bool
ends_the_run(int sig)
{
	switch (sig) {
	case SIGKILL: case SIGSTOP: case SIGCHLD: case SIGCONT: case SIGTSTP:
	case SIGTTIN: case SIGTTOU: case SIGURG: case SIGWINCH: case SIGPIPE:
	case SIGXFSZ:
#if defined(SIGINFO)
	case SIGINFO:
#endif
		return false;
	default:
		return true;
	}
}

extern "C" void
remove_new_file(int sig)
{
	if (new_file_made)
		unlink(new_name);
	std::signal(sig, SIG_DFL);
	std::raise(sig);
}

sigset_t
ending_set()
{
	sigset_t set;
	sigemptyset(&set);
	for (int sig = 1; sig < NSIG; sig++)
		if (ends_the_run(sig))
			sigaddset(&set, sig);
	return set;
}

void
remove_on_signals()
{
	struct sigaction action;
	std::memset(&action, 0, sizeof action);
	action.sa_handler = remove_new_file;
	action.sa_mask = ending_set();
	for (int sig = 1; sig < NSIG; sig++) {
		struct sigaction old;
		// A signal that the caller ignores stays ignored, and one that
		// the C library keeps for itself refuses both calls.
		if (ends_the_run(sig) && sigaction(sig, nullptr, &old) == 0 &&
		    old.sa_handler != SIG_IGN)
			sigaction(sig, &action, nullptr);
	}
}

#if defined(__linux__)
// Kept in full or not at all: an access ACL's group entries are what the
// mode's group bits only bound, so a new file that took the mode alone
// would give the owning group what the mask allowed.
constexpr char acl_name[] = "system.posix_acl_access";
unsigned char acl_buffer[4096];

// Gives the new file foo.wav's access ACL, or takes away the one the
// folder's default ACL gave it.  False when neither can be done.
bool
copy_acl(int from, int to)
{
	ssize_t n = fgetxattr(from, acl_name, acl_buffer, sizeof acl_buffer);
	if (n >= 0)
		return fsetxattr(to, acl_name, acl_buffer,
		    static_cast<std::size_t>(n), 0) == 0;
	if (errno != ENODATA && errno != ENOTSUP)
		return false;
	return fremovexattr(to, acl_name) == 0 || errno == ENODATA ||
	    errno == ENOTSUP;
}

// A file that is a mount point of its own cannot be renamed over, and one
// that cannot be asked is taken for one; a kernel that cannot be asked at
// all has no way to tell, and the rename's failure is then reported.
bool
mount_point(int fd)
{
	struct statx stx;
	if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &stx) != 0)
		return errno != ENOSYS;
	return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
	    (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}
#else
bool
copy_acl(int, int)
{
	return true;
}

bool
mount_point(int)
{
	return false;
}
#endif

// Gives the new file the rights foo.wav grants, and never one more: where
// the group cannot be kept, the group has none; where the file system
// refuses a mode, the new file keeps the one it was made with, which is
// its owner's alone.
bool
copy_rights(int fd, const struct stat &old)
{
	mode_t mode = old.st_mode & 0777;
	if (fchown(fd, old.st_uid, old.st_gid) != 0 &&
	    fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0)
		mode &= ~static_cast<mode_t>(070);
	if (fchmod(fd, mode) != 0)
		return errno == EPERM;
	if ((mode & 070) != 0 && !copy_acl(held_fd, fd))
		return fchmod(fd, mode & ~static_cast<mode_t>(070)) == 0;
	return true;
}

// Makes a new file beside name, with the rights that name grants, and
// opens a stream on it.  The signals that end a run are held off until it
// is known whether there is a file for them to remove.
std::FILE *
make_new_file(const char *name, const struct stat &old)
{
	int n = std::snprintf(new_name, sizeof new_name, "%s.XXXXXX", name);
	if (n < 0 || static_cast<std::size_t>(n) >= sizeof new_name)
		return nullptr;
	remove_on_signals();
	sigset_t set = ending_set(), old_set;
	sigprocmask(SIG_BLOCK, &set, &old_set);
	int fd = mkostemp(new_name, O_CLOEXEC);
	new_file_made = fd >= 0;
	sigprocmask(SIG_SETMASK, &old_set, nullptr);
	if (fd < 0)
		return nullptr;
	std::FILE *f = nullptr;
	if (copy_rights(fd, old) && (new_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0)) >= 0)
		f = fdopen(fd, "wb");
	if (f == nullptr) {
		close(fd);
		finish_output(name, false, 0);
	}
	return f;
}

// Where the numbers cannot tell the two files apart, their bytes can: a
// foo.wav that holds the input's bytes to the last is taken for the input.
// The caller reads them only when the two lengths agree.
unsigned char compared[2][64 * 1024];

bool
same_bytes(int a, int b)
{
	for (off_t at = 0;;) {
		ssize_t n = pread(a, compared[0], sizeof compared[0], at);
		if (n < 0)
			return true;
		if (n == 0)
			return pread(b, compared[1], 1, at) <= 0;
		for (ssize_t got = 0; got < n;) {
			ssize_t m = pread(b, compared[1] + got,
			    static_cast<std::size_t>(n - got), at + got);
			if (m <= 0)
				return m < 0;
			got += m;
		}
		if (std::memcmp(compared[0], compared[1],
		    static_cast<std::size_t>(n)) != 0)
			return false;
		at += n;
	}
}

} // namespace

bool
start_run()
{
	// A FIFO whose reader has gone, a standard output whose reader has
	// gone and a file size limit would otherwise end the process by a
	// signal, with no message and a status that is none of the run's.
	std::signal(SIGPIPE, SIG_IGN);
	std::signal(SIGXFSZ, SIG_IGN);
	// A standard stream that the caller closed would be the next file
	// opened, and a message printed to it would land in the input or in
	// foo.wav.  Each open takes the lowest free descriptor, so the three
	// are filled in order.
	for (int fd = 0; fd <= 2; fd++) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
			continue;
		int null = open("/dev/null", O_RDWR);
		if (null != fd) {
			if (null >= 0)
				close(null);
			return false;
		}
	}
	return true;
}

void
print_message(const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	std::vprintf(format, ap);
	va_end(ap);
}

std::FILE *
open_input(const char *name)
{
	// Without O_NONBLOCK, the open of a FIFO waits for a writer that may
	// never come; opened at once, the FIFO is refused when it cannot be
	// measured, as a pipe is.  Reads must block again, so the flag goes.
	int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	// A file that another process holds a lease on answers EAGAIN, and
	// the open has asked the holder to give the lease up all the same,
	// which takes moments (the kernel breaks it itself after
	// /proc/sys/fs/lease-break-time).  Every attempt stays non-blocking,
	// since the name may lead to a FIFO by the time the lease is gone.
	while (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
		const struct timespec pause = {0, 1000000};
		nanosleep(&pause, nullptr);
		fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	}
	if (fd < 0)
		return nullptr;
	// A directory opens for reading here, so it must be looked at.
	struct stat st;
	int flags;
	std::FILE *in = nullptr;
	if (fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode) &&
	    (flags = fcntl(fd, F_GETFL)) != -1 &&
	    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1)
		in = fdopen(fd, "rb");
	if (in == nullptr)
		close(fd);
	return in;
}

bool
is_same_file(std::FILE *in, const char *name)
{
	struct stat in_st, name_st;
	return fstat(fileno(in), &in_st) == 0 && stat(name, &name_st) == 0 &&
	    in_st.st_dev == name_st.st_dev && in_st.st_ino == name_st.st_ino;
}

output_identity
hold_output(std::FILE *in, const char *name)
{
	// foo.wav is first opened for reading alone, so that a stacked file
	// system does not copy a file of its lower layer up only for it to be
	// replaced, and so that its bytes can be read.  The mode is the one
	// fopen passes, so that the umask applies as before; O_NONBLOCK keeps
	// a FIFO from waiting for a writer.  A foo.wav that cannot be read, or
	// whose lease is still being given up, is opened for writing at once.
	int fd = open(name, O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
	bool readable = fd >= 0;
	if (!readable && (errno == EACCES || errno == EAGAIN ||
	    errno == EWOULDBLOCK))
		fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
	if (fd < 0)
		return output_unopenable;
	struct stat in_st;
	if (fstat(fileno(in), &in_st) != 0 || fstat(fd, &held_st) != 0 ||
	    S_ISDIR(held_st.st_mode)) {
		close(fd);
		return output_unopenable;
	}
	if (in_st.st_dev == held_st.st_dev && in_st.st_ino == held_st.st_ino) {
		close(fd);
		return output_is_input;
	}
	// Different numbers prove two files only where the file systems of
	// both keep them.  Where they may not, nothing that file system says
	// of foo.wav (its length, its lock) can prove it is not the input
	// either.
	if (S_ISREG(held_st.st_mode) &&
	    (!file_system_trusted(fileno(in)) || !file_system_trusted(fd))) {
		// A foo.wav that cannot be read cannot be told from the input
		// by its bytes, and one that is a mount point cannot be
		// replaced.
		if (!readable || mount_point(fd) || !lock_against_writers(fd)) {
			close(fd);
			return output_unopenable;
		}
		if (in_st.st_size == held_st.st_size &&
		    same_bytes(fileno(in), fd)) {
			close(fd);
			return output_is_input;
		}
		held_fd = fd;
		return output_unknown;
	}
	if (readable) {
		// foo.wav is proven another file than the input, and is written
		// in place; the descriptor that writes it is looked at again,
		// since the name may lead elsewhere by now.  The reading one is
		// closed first, so that a FIFO's writer waits for a reader as
		// fopen's would.
		close(fd);
		fd = open(name, O_WRONLY | O_CLOEXEC);
		if (fd < 0)
			return output_unopenable;
		if (fstat(fd, &held_st) != 0 || (S_ISREG(held_st.st_mode) &&
		    !file_system_trusted(fd))) {
			close(fd);
			return output_unopenable;
		}
		if (in_st.st_dev == held_st.st_dev &&
		    in_st.st_ino == held_st.st_ino) {
			close(fd);
			return output_is_input;
		}
	}
	// A device, FIFO or terminal has nothing to truncate and is not
	// locked, and is written as fopen would leave it.
	if (S_ISREG(held_st.st_mode) && !lock_against_writers(fd)) {
		close(fd);
		return output_unopenable;
	}
	in_place_fd = fd;
	return output_is_other;
}

bool
replaces_unknown_output()
{
	return true;
}

bool
open_in_place(std::FILE *&out)
{
	int fd = in_place_fd;
	in_place_fd = -1;
	// The stream comes before the truncation, so that no failure leaves
	// the file emptied and unwritten.
	std::FILE *f = fdopen(fd, "wb");
	if (f == nullptr) {
		close(fd);
		return false;
	}
	if (S_ISREG(held_st.st_mode) && ftruncate(fd, 0) != 0) {
		std::fclose(f);
		return false;
	}
	out = f;
	return true;
}

bool
open_beside(const char *name, std::FILE *&out)
{
	out = make_new_file(name, held_st);
	return out != nullptr;
}

bool
finish_output(const char *name, bool keep, std::uint64_t length)
{
	bool placed = true;
	if (new_file_made) {
		// The bytes reach the disk before the name does, so that a power
		// cut leaves foo.wav as it was or whole, never empty.  rename then
		// replaces name at once: whoever opens it finds either the old
		// file or the whole segment.
		struct stat st;
		bool synced = keep && fsync(new_fd) == 0 &&
		    fstat(new_fd, &st) == 0 &&
		    static_cast<std::uint64_t>(st.st_size) == length;
		sigset_t set = ending_set(), old_set;
		sigprocmask(SIG_BLOCK, &set, &old_set);
		placed = synced && rename(new_name, name) == 0;
		if (!placed)
			unlink(new_name);
		new_file_made = 0;
		sigprocmask(SIG_SETMASK, &old_set, nullptr);
	}
	if (new_fd >= 0) {
		close(new_fd);
		new_fd = -1;
	}
	if (held_fd >= 0) {
		close(held_fd);
		held_fd = -1;
	}
	return placed || !keep;
}

std::size_t
stream_buffer_length(std::size_t size)
{
	return size;
}

bool
seek_to(std::FILE *f, std::uint64_t offset)
{
	return offset <= INT64_MAX &&
	    fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool
seek_to_end(std::FILE *f)
{
	return fseeko(f, 0, SEEK_END) == 0;
}

bool
tell_position(std::FILE *f, std::uint64_t &offset)
{
	off_t here = ftello(f);
	if (here < 0)
		return false;
	offset = static_cast<std::uint64_t>(here);
	return true;
}

std::size_t
read_bytes(unsigned char *p, std::size_t n, std::FILE *f)
{
#if defined(SNIPSEC_UNLOCKED_CALLS)
	return fread_unlocked(p, 1, n, f);
#else
	return std::fread(p, 1, n, f);
#endif
}

std::size_t
write_bytes(const unsigned char *p, std::size_t n, std::FILE *f)
{
#if defined(SNIPSEC_UNLOCKED_CALLS)
	return fwrite_unlocked(p, 1, n, f);
#else
	return std::fwrite(p, 1, n, f);
#endif
}
