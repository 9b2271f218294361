// The run on the POSIX systems: its start, the input's open, and the
// streams, whose positions are 64-bit off_t everywhere the build sets
// _FILE_OFFSET_BITS.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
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
