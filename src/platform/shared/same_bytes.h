// The byte comparison of two files, for the systems whose numbers or names
// cannot always tell foo.wav from the input: POSIX and DOS.
#ifndef PLATFORM_SAME_BYTES_H
#define PLATFORM_SAME_BYTES_H

#include <cstddef>
#include <cstdint>

// Reads up to n bytes of the file fd at the offset given, fewer only at
// the file's end, and -1 where a read fails.  The offsets of one file's
// reads do not follow in order: a few blocks are read before the rest.
using read_at = long (*)(int fd, unsigned char *p, std::size_t n,
    std::uint64_t at);

// Whether a and b hold the same bytes to the last, read through the two
// blocks of size bytes each that blocks holds.  A read that fails proves
// nothing, and takes the two for one file.  length is where a was last
// seen to end: it places the first reads and decides nothing, as a cache
// may have made it up.
bool same_bytes(int a, int b, std::uint64_t length, read_at read,
    unsigned char *blocks, std::size_t size);

#endif
