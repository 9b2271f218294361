// The byte comparison: a few blocks spread over the two files, and then
// the two files block by block, to the end of both.
#include <cstring>

#include "platform/shared/same_bytes.h"

namespace {

// What one block of each file at the same offset shows.
enum block_answer { block_failed, block_differs, block_same };

block_answer
compare_block(int a, int b, read_at read, unsigned char *blocks,
    std::size_t size, std::uint64_t at, long &n)
{
	unsigned char *in_a = blocks, *in_b = blocks + size;
	n = read(a, in_a, size, at);
	long m = n < 0 ? -1 : read(b, in_b, size, at);
	// b is read after a, so one file that another program appends to
	// meanwhile shows b bytes that a did not yet have; a is asked for
	// them before the two are taken for two files.
	if (m > n && n >= 0) {
		long more = read(a, in_a + n, static_cast<std::size_t>(m - n),
		    at + static_cast<std::uint64_t>(n));
		n = more < 0 ? -1 : n + more;
	}
	if (n < 0 || m < 0)
		return block_failed;
	if (n != m || std::memcmp(in_a, in_b, static_cast<std::size_t>(n)) != 0)
		return block_differs;
	return block_same;
}

} // namespace

bool
same_bytes(int a, int b, std::uint64_t length, read_at read,
    unsigned char *blocks, std::size_t size)
{
	// A foo.wav of the input's length that is another file most often
	// differs near one end or the other, and is then told apart in a few
	// reads where a full pass would read both files whole.  The last block
	// reaches a byte past a's end, so that a longer b shows there too.  A
	// block found alike proves nothing by itself, so the full pass follows.
	long n;
	if (length > size) {
		std::uint64_t last = length + 1 - size;
		const std::uint64_t spread[] = { last, 0, last / 2 };
		for (std::uint64_t at : spread) {
			block_answer answer = compare_block(a, b, read, blocks,
			    size, at, n);
			if (answer != block_same)
				return answer == block_failed;
		}
	}
	for (std::uint64_t at = 0;; at += static_cast<std::uint64_t>(n)) {
		block_answer answer = compare_block(a, b, read, blocks, size,
		    at, n);
		if (answer != block_same)
			return answer == block_failed;
		if (n == 0)
			return true;
	}
}
