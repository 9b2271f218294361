// The byte comparison of two files, for the systems whose numbers or names
// cannot always tell foo.wav from the input: POSIX and DOS.
#ifndef PLATFORM_SAME_BYTES_H
#define PLATFORM_SAME_BYTES_H

#include <cstddef>
#include <cstdint>

// Reads up to n bytes of the file fd at the offset given, fewer only at
// the file's end, and -1 where a read fails.  Each file is read in order,
// every read starting where the one before it ended, so a reader that
// reads on from the descriptor's position serves as well as one that
// reads at the offset.
using read_at = long (*)(int fd, unsigned char *p, std::size_t n,
    std::uint64_t at);

// Whether a and b hold the same bytes to the last, read through the two
// blocks of size bytes each that blocks holds.  A read that fails proves
// nothing, and takes the two for one file.
bool same_bytes(int a, int b, read_at read, unsigned char *blocks,
    std::size_t size);

#endif
