// The POSIX systems: the file identity is the device and inode pair, and
// off_t is 64-bit everywhere the build sets _FILE_OFFSET_BITS.
#include <sys/file.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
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

#include "platform/platform.h"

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
// keeps no second writer out, and the input's safety then rests on the
// identity check alone.
bool
lock_against_writers(int fd)
{
	return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

#if defined(__linux__)
// File systems whose documentation in the kernel's tree promises one
// device and inode pair per file, however it is reached: each lives on
// one block device, or in memory, and a bind mount shows it under the
// same numbers.  Any other may show one file under numbers of its own
// (a stacked or FUSE one), under another device on each mount (a network
// one), or one that no documentation promises anything of, and is not
// taken at its numbers.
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

// The attributes as the file system holds them now, not as a cache last
// heard them: a FUSE mount's kernel cache answers fstat with the length of
// another moment, and caps reads of the file at that length.  A kernel
// that cannot be asked fresh is asked as it can: one older than statx
// answers ENOSYS, or EINVAL where the C library stands in for the call,
// since its stand-in cannot force a fresh answer.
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

// Whether the runner may write the file, asked of the file held, or of its
// name where the kernel cannot be asked of a descriptor.
bool
may_write(int fd, const char *name)
{
	if (faccessat(fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0)
		return true;
	if (errno != EINVAL && errno != ENOSYS)
		return false;
	return faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) == 0;
}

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

// The C library keeps two signals for its threads and set*id calls, and
// refuses them to sigaction and sigprocmask alike; yet either, sent to the
// process, ends it.  The kernel's own call holds them off while a new
// file stands beside foo.wav, and lets them pass once it is gone.  Its
// set is 64 bits on every architecture the tool is built for; the mask
// it had before is returned.
using kernel_sigset = std::uint64_t;

kernel_sigset
hold_kept_signals(int how, kernel_sigset kept)
{
	kernel_sigset old = 0;
	syscall(SYS_rt_sigprocmask, how, &kept, &old, sizeof kept);
	return old;
}

kernel_sigset
kept_signal_bit(int sig)
{
	return sig <= 64 ? kernel_sigset{1} << (sig - 1) : 0;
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
mount_point(int)
{
	return false;
}

using kernel_sigset = std::uint64_t;

kernel_sigset
hold_kept_signals(int, kernel_sigset)
{
	return 0;
}

kernel_sigset
kept_signal_bit(int)
{
	return 0;
}
#endif

// The record whose new file a signal that ends the run removes first, so
// that no half-written copy is left beside foo.wav, and the C library's
// kept signals that are held off meanwhile.
output_file *volatile signalled_output = nullptr;
kernel_sigset kept_held = 0;

// Every signal whose default action ends the process, but the two that
// start_run ignores.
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
remove_on_signal(int sig)
{
	output_file *out = signalled_output;
	if (out != nullptr && out->new_named)
		unlink(out->new_name);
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

// Holds off every signal that ends the run, and tells which of them to
// let go again: the ones held off already stay so.  The C library's own
// calls never touch its kept signals, so they stay as remove_on_signals
// left them.
sigset_t
hold_ending_signals()
{
	sigset_t set = ending_set(), old;
	sigprocmask(SIG_BLOCK, &set, &old);
	for (int sig = 1; sig < NSIG; sig++)
		if (sigismember(&old, sig) == 1)
			sigdelset(&set, sig);
	return set;
}

void
let_go(const sigset_t &held)
{
	sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

// Catches every signal that ends the run and that the caller does not
// ignore, and holds off the ones the C library keeps from any handler.
void
remove_on_signals(output_file &out)
{
	signalled_output = &out;
	struct sigaction action;
	std::memset(&action, 0, sizeof action);
	action.sa_handler = remove_on_signal;
	action.sa_mask = ending_set();
	kernel_sigset kept = 0;
	for (int sig = 1; sig < NSIG; sig++) {
		struct sigaction old;
		if (!ends_the_run(sig))
			continue;
		if (sigaction(sig, nullptr, &old) != 0)
			kept |= kept_signal_bit(sig);
		else if (old.sa_handler != SIG_IGN)
			sigaction(sig, &action, nullptr);
	}
	// One that the caller already held off stays held.
	kept_held = kept & ~hold_kept_signals(SIG_BLOCK, kept);
}

// Whether a new file beside foo.wav could take its place and, failing
// that, be removed, as far as the system can tell before anything is
// written: a sticky folder lets only the owner of foo.wav or of the
// folder (or root) replace it, and a folder marked append-only lets
// nothing be renamed or removed.  foo.wav is -1 where there is none.
bool
replaceable(int foo_wav, const struct stat *foo_wav_st)
{
	int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir < 0)
		return true;
	struct stat st;
	bool allowed = fstat(dir, &st) != 0 || (st.st_mode & S_ISVTX) == 0 ||
	    foo_wav_st == nullptr || geteuid() == 0 ||
	    st.st_uid == geteuid() || foo_wav_st->st_uid == geteuid();
	allowed = allowed && flags_allow_replacing(dir) &&
	    (foo_wav < 0 || flags_allow_replacing(foo_wav));
	close(dir);
	return allowed;
}

// A name of its own beside name, made up from the process and the clock
// as mkstemp makes its own, but created with the mode given: a new file
// where no foo.wav was gets the rights a plain create would give it, the
// umask and the folder's default ACL as they apply, which mkstemp's fixed
// owner-only mode would not.
int
create_unique(const char *name, mode_t mode, char *unique)
{
	static const char letters[] =
	    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
	struct timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	std::uint64_t seed = static_cast<std::uint64_t>(getpid()) << 32 ^
	    static_cast<std::uint64_t>(now.tv_sec) ^
	    static_cast<std::uint64_t>(now.tv_nsec);
	for (int attempt = 0; attempt < 100; attempt++) {
		seed = seed * 6364136223846793005u + 1442695040888963407u;
		char suffix[7];
		for (int i = 0; i < 6; i++)
			suffix[i] = letters[(seed >> (16 + 7 * i)) % 62];
		suffix[6] = '\0';
		int n = std::snprintf(unique, new_name_size, "%s.%s", name,
		    suffix);
		if (n < 0 || static_cast<std::size_t>(n) >= new_name_size)
			return -1;
		int fd = open(unique, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
		    mode);
		if (fd >= 0 || errno != EEXIST)
			return fd;
	}
	return -1;
}

// A file system that may answer from a cache is asked to let go of the
// file's pages, so that its bytes are read from where they are kept.
void
drop_cached(int fd)
{
#if defined(POSIX_FADV_DONTNEED)
	if (!file_system_trusted(fd))
		posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
#else
	(void)fd;
#endif
}

// Reads up to n bytes at the offset given, to the file's end as the file
// system tells it fresh: a FUSE mount's reads stop at the length it last
// heard, which a file that grows meanwhile has passed.  An end that cannot
// be asked fresh fails as a read does.
ssize_t
read_fresh(int fd, unsigned char *p, std::size_t n, off_t at)
{
	std::size_t got = 0;
	for (bool asked = false; got < n;) {
		ssize_t m = pread(fd, p + got, n - got,
		    at + static_cast<off_t>(got));
		struct stat st;
		if (m < 0 || (m == 0 && !asked && !fresh_stat(fd, st)))
			return -1;
		if (m == 0 && asked)
			break;
		asked = asked || m == 0;
		got += static_cast<std::size_t>(m);
	}
	return static_cast<ssize_t>(got);
}

// Where the numbers cannot tell the two files apart, their bytes can: a
// foo.wav that holds the input's bytes to the last is taken for the input.
// Neither length decides, since a cache may have made either up; a read
// that fails proves nothing, and takes the file for the input.
unsigned char compared[2][64 * 1024];

bool
same_bytes(int a, int b)
{
	drop_cached(a);
	drop_cached(b);
	for (off_t at = 0;;) {
		ssize_t n = read_fresh(a, compared[0], sizeof compared[0], at);
		ssize_t m = n < 0 ? -1 :
		    read_fresh(b, compared[1], sizeof compared[1], at);
		// b is read after a, so one file that another program appends
		// to meanwhile shows b bytes that a did not yet have; a is asked
		// for them before the two are taken for two files.
		if (m > n && n >= 0) {
			ssize_t more = read_fresh(a, compared[0] + n,
			    static_cast<std::size_t>(m - n), at + n);
			n = more < 0 ? -1 : n + more;
		}
		if (n < 0 || m < 0)
			return true;
		if (n != m || std::memcmp(compared[0], compared[1],
		    static_cast<std::size_t>(n)) != 0)
			return false;
		if (n == 0)
			return true;
		at += n;
	}
}

// Whether the current folder, where foo.wav is made, keeps its numbers.
bool
folder_trusted()
{
	int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	bool trusted = dir >= 0 && file_system_trusted(dir);
	if (dir >= 0)
		close(dir);
	return trusted;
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

output_route
hold_output(std::FILE *in, const char *name, output_file &out)
{
	// foo.wav is first opened for reading alone, so that a stacked file
	// system does not copy a file of its lower layer up only for it to be
	// replaced, and so that its bytes can be read; O_NONBLOCK keeps a FIFO
	// from waiting for a writer.  A foo.wav that cannot be read, or whose
	// lease is still being given up, is opened for writing at once.
	int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	bool readable = fd >= 0, made = false;
	bool missing = !readable && errno == ENOENT;
	if (missing && folder_trusted()) {
		// A name that leads to no file is made here, as fopen
		// would make it, and is then another file than the input.
		// Where the folder's file system is not trusted, a run
		// through another mount of it could take the file just made
		// for its own and write it too, under a lock of its own
		// mount; so nothing is made there, and the new file takes
		// the name once whole.  A dangling link is not followed
		// either: a file made where it points would be one that no
		// run wrote, so the new file replaces the link instead.
		fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
		made = fd >= 0;
		if (!made && errno == EEXIST) {
			fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
			readable = fd >= 0;
		}
		missing = fd < 0 && errno == ENOENT;
	}
	if (missing)
		return replaceable(-1, nullptr) ? output_beside :
		    output_refused;
	if (!readable && (errno == EACCES || errno == EAGAIN ||
	    errno == EWOULDBLOCK))
		fd = open(name, O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return output_refused;
	struct stat in_st, st;
	if (fstat(fileno(in), &in_st) != 0 || fstat(fd, &st) != 0 ||
	    S_ISDIR(st.st_mode)) {
		close(fd);
		return output_refused;
	}
	if (in_st.st_dev == st.st_dev && in_st.st_ino == st.st_ino) {
		close(fd);
		return output_is_input;
	}
	// Different numbers prove two files only where the file systems of
	// both keep them.  Where they may not, nothing that file system says
	// of foo.wav from memory (its length, its pages, its lock) can prove
	// it is not the input either, and what is asked is asked fresh.  The
	// new file then replaces only what writing in place could have
	// written: a file the runner may write, held, and that the new file
	// can take the place of.
	out.held_regular = S_ISREG(st.st_mode);
	if (!made && out.held_regular &&
	    (!file_system_trusted(fileno(in)) || !file_system_trusted(fd))) {
		output_route route = output_beside;
		if (!readable || mount_point(fd) || !lock_against_writers(fd) ||
		    !fresh_stat(fileno(in), in_st) || !fresh_stat(fd, st) ||
		    !may_write(fd, name) || !replaceable(fd, &st))
			route = output_refused;
		else if (same_bytes(fileno(in), fd))
			route = output_is_input;
		if (route != output_beside)
			close(fd);
		else
			out.held_fd = fd;
		return route;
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
			return output_refused;
		if (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) &&
		    !file_system_trusted(fd))) {
			close(fd);
			return output_refused;
		}
		if (in_st.st_dev == st.st_dev && in_st.st_ino == st.st_ino) {
			close(fd);
			return output_is_input;
		}
		out.held_regular = S_ISREG(st.st_mode);
	}
	// A device, FIFO or terminal has nothing to truncate and is not
	// locked, and is written as fopen would leave it.
	if (out.held_regular && !lock_against_writers(fd)) {
		close(fd);
		return output_refused;
	}
	out.held_fd = fd;
	return output_in_place;
}

bool
open_in_place(output_file &out)
{
	// The held descriptor goes to the stream, and a second one stays held,
	// so that the lock holds and the file can be measured once the stream
	// is closed.  The stream comes before the truncation, so that no
	// failure leaves the file emptied and unwritten.
	int kept = fcntl(out.held_fd, F_DUPFD_CLOEXEC, 0);
	if (kept < 0)
		return false;
	int fd = out.held_fd;
	out.held_fd = kept;
	std::FILE *f = fdopen(fd, "wb");
	if (f == nullptr) {
		close(fd);
		return false;
	}
	if (out.held_regular && ftruncate(fd, 0) != 0) {
		std::fclose(f);
		return false;
	}
	out.stream = f;
	return true;
}

bool
make_new_file(const char *name, output_file &out)
{
	// The signals that end a run are held off until it is known whether
	// there is a file for them to remove.  A new file beside a foo.wav
	// starts with its owner's rights alone, and takes foo.wav's next.
	remove_on_signals(out);
	sigset_t held = hold_ending_signals();
	int fd = create_unique(name, out.held_fd >= 0 ? 0600 : 0666,
	    out.new_name);
	out.new_named = fd >= 0;
	let_go(held);
	if (fd < 0)
		return false;
	// A second descriptor is synced and measured once the stream is
	// closed.
	out.new_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
	out.stream = out.new_fd >= 0 ? fdopen(fd, "wb") : nullptr;
	if (out.stream == nullptr)
		close(fd);
	return out.stream != nullptr;
}

bool
copy_rights(output_file &out)
{
	// Never one right more than foo.wav grants: where the group cannot be
	// kept, the group has none; where the file system refuses a mode, the
	// new file keeps the one it was made with, which is its owner's alone.
	struct stat old;
	if (out.held_fd < 0)
		return true;
	if (fstat(out.held_fd, &old) != 0)
		return false;
	mode_t mode = old.st_mode & 0777;
	int fd = fileno(out.stream);
	if (fchown(fd, old.st_uid, old.st_gid) != 0 &&
	    fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0)
		mode &= ~static_cast<mode_t>(070);
	if (fchmod(fd, mode) != 0)
		return errno == EPERM;
	if ((mode & 070) != 0 && !copy_acl(out.held_fd, fd))
		return fchmod(fd, mode & ~static_cast<mode_t>(070)) == 0;
	return true;
}

bool
sync_new_file(output_file &out)
{
	return fsync(out.new_fd) == 0;
}

bool
read_length(const char *, output_file &out, std::uint64_t &length)
{
	struct stat st;
	int fd = out.route == output_beside ? out.new_fd : out.held_fd;
	if (fstat(fd, &st) != 0)
		return false;
	length = static_cast<std::uint64_t>(st.st_size);
	return true;
}

bool
replace_output(const char *name, output_file &out)
{
	// rename replaces name at once: whoever opens it finds either the old
	// file or the whole segment.  No signal comes between it and the
	// record of its outcome.
	sigset_t held = hold_ending_signals();
	bool placed = rename(out.new_name, name) == 0;
	if (!placed)
		unlink(out.new_name);
	out.new_named = 0;
	let_go(held);
	return placed;
}

void
remove_new_file(output_file &out)
{
	sigset_t held = hold_ending_signals();
	unlink(out.new_name);
	out.new_named = 0;
	let_go(held);
}

void
release_output(output_file &out)
{
	if (out.new_fd >= 0)
		close(out.new_fd);
	if (out.held_fd >= 0)
		close(out.held_fd);
	out.new_fd = -1;
	out.held_fd = -1;
	// A kept signal that came meanwhile ends the run now, with no new
	// file left for it to strand.
	if (signalled_output == &out && !out.new_named) {
		signalled_output = nullptr;
		hold_kept_signals(SIG_UNBLOCK, kept_held);
		kept_held = 0;
	}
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
