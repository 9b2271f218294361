// The POSIX systems: the file identity is the device and inode pair, and
// off_t is 64-bit everywhere the build sets _FILE_OFFSET_BITS.
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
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
hold(int fd)
{
	return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

} // namespace

void
start_run()
{
	// A FIFO whose reader has gone, a standard output whose reader has
	// gone and a file size limit would otherwise end the process by a
	// signal, with no message and a status that is none of the run's.
	std::signal(SIGPIPE, SIG_IGN);
	std::signal(SIGXFSZ, SIG_IGN);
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
	// A file that another process holds a lease on answers EAGAIN rather
	// than wait for the lease to be given up, which takes moments.  A
	// FIFO never answers so, so the ordinary open cannot wait for one.
	if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
		fd = open(name, O_RDONLY | O_CLOEXEC);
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

output_outcome
open_output(std::FILE *in, const char *name, std::FILE *&out)
{
	// The mode is the one fopen passes, so the umask applies as before.
	int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
	if (fd < 0)
		return output_unopenable;
	struct stat in_st, out_st;
	bool known = fstat(fileno(in), &in_st) == 0 && fstat(fd, &out_st) == 0;
	if (known && in_st.st_dev == out_st.st_dev &&
	    in_st.st_ino == out_st.st_ino) {
		close(fd);
		return output_is_input;
	}
	// The stream comes before the truncation, so that no failure leaves
	// the file emptied and unwritten.  A device, FIFO or terminal has
	// nothing to truncate and is not locked, and is written as fopen
	// would leave it.
	std::FILE *f = known ? fdopen(fd, "wb") : nullptr;
	if (f == nullptr) {
		close(fd);
		return output_unopenable;
	}
	if (S_ISREG(out_st.st_mode) && (!hold(fd) || ftruncate(fd, 0) != 0)) {
		std::fclose(f);
		return output_unopenable;
	}
	out = f;
	return output_opened;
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
