// The byte comparison: the two files block by block, to the end of both.
#include <cstring>

#include "platform/shared/same_bytes.h"

bool
same_bytes(int a, int b, read_at read, unsigned char *blocks,
    std::size_t size)
{
	unsigned char *in_a = blocks, *in_b = blocks + size;
	for (std::uint64_t at = 0;;) {
		long n = read(a, in_a, size, at);
		long m = n < 0 ? -1 : read(b, in_b, size, at);
		// b is read after a, so one file that another program appends
		// to meanwhile shows b bytes that a did not yet have; a is asked
		// for them before the two are taken for two files.
		if (m > n && n >= 0) {
			long more = read(a, in_a + n, static_cast<std::size_t>(m - n),
			    at + static_cast<std::uint64_t>(n));
			n = more < 0 ? -1 : n + more;
		}
		if (n < 0 || m < 0)
			return true;
		if (n != m || std::memcmp(in_a, in_b,
		    static_cast<std::size_t>(n)) != 0)
			return false;
		if (n == 0)
			return true;
		at += static_cast<std::uint64_t>(n);
	}
}
