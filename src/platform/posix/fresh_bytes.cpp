// The byte comparison on the POSIX systems, which decides where the
// numbers cannot: each file read to its end as the file system tells it
// now, not as a cache last heard it.
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/posix.h"
#include "platform/shared/same_bytes.h"

namespace {

// Reads to the file's end as the file system tells it fresh: a FUSE
// mount's reads stop at the length it last heard, which a file that grows
// meanwhile has passed.  An end that cannot be asked fresh fails as a read
// does.
long
read_fresh(int fd, unsigned char *p, std::size_t n, std::uint64_t at)
{
	std::size_t got = 0;
	for (bool asked = false; got < n;) {
		ssize_t m = pread(fd, p + got, n - got,
		    static_cast<off_t>(at + got));
		struct stat st;
		if (m < 0 || (m == 0 && !asked && !fresh_stat(fd, st)))
			return -1;
		if (m == 0 && asked)
			break;
		asked = asked || m == 0;
		got += static_cast<std::size_t>(m);
	}
	return static_cast<long>(got);
}

unsigned char compared[2][64 * 1024];

} // namespace

bool
fresh_same_bytes(int a, int b, const struct stat &a_st)
{
	drop_cached(a);
	drop_cached(b);
	return same_bytes(a, b, static_cast<std::uint64_t>(a_st.st_size),
	    read_fresh, compared[0], sizeof compared[0]);
}
