// What differs between the systems snipsec runs on: opening the input,
// 64-bit positions, the stream calls of the copy loop and the identity of
// a file.  The build compiles the one implementation that fits the target.
#ifndef PLATFORM_H
#define PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Opens the input for binary reading; a directory counts as unopenable,
// since it has no bytes to give.
std::FILE *open_input(const char *name);

// Whether the opened input and the file that name leads to are one file,
// however each was reached.  A name that leads nowhere is another file.
bool is_same_file(std::FILE *in, const char *name);

bool seek_to(std::FILE *f, std::uint64_t offset);
bool seek_to_end(std::FILE *f);
bool tell_position(std::FILE *f, std::uint64_t &offset);

std::size_t read_bytes(unsigned char *p, std::size_t n, std::FILE *f);
std::size_t write_bytes(const unsigned char *p, std::size_t n, std::FILE *f);

#endif
