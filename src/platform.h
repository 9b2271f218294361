// What differs between the systems snipsec runs on: the process's start,
// the messages, opening the input, file positions, the stream calls of
// the copy loop and the identity of a file.  The build compiles the one
// implementation that fits the target.
#ifndef PLATFORM_H
#define PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Readies the process for a run.  A write that the system refuses must
// fail as a call, so that the run reports it and ends with its own status,
// rather than end the process unreported; and no file the run opens may
// be one of the standard streams.  False when the second cannot be had:
// the run must then open nothing.
bool start_run();

// Prints one message on standard output, formatted as printf does.  A
// message that cannot be printed leaves the run's status as it is.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void print_message(const char *format, ...);

// Opens the input for binary reading; a directory counts as unopenable,
// since it has no bytes to give.  The open itself never waits, not even
// for the writer of a FIFO.
std::FILE *open_input(const char *name);

// Whether the opened input and the file that name leads to are one file,
// however each was reached.  A name that leads nowhere is another file.
bool is_same_file(std::FILE *in, const char *name);

// What a system can tell of foo.wav once it holds it.
enum output_identity {
	output_is_input,
	output_is_other,
	output_unknown,
	output_unopenable,
};

// Opens name, creating it but leaving its bytes alone, and tells whether
// the file just opened is the input, another file, or neither can be
// proven (the system's answer may be made up, or may differ across
// mounts); a check of the name alone could be answered by another file
// than the one written.  A file that can be locked is held against every
// other writer that locks it, another run above all, until the run ends;
// one that another run holds is unopenable, and so is one whose identity
// cannot be read.  POSIX systems take a file with the input's bytes for
// the input; DOS takes a missing or empty file for another.
output_identity hold_output(std::FILE *in, const char *name);

// Whether an unknown foo.wav is written beside and replaced, or refused.
bool replaces_unknown_output();

// Truncates the held foo.wav and opens a stream on it.
bool open_in_place(std::FILE *&out);

// Makes a new file beside name, with the rights that name grants, and
// opens a stream on it; finish_output puts it in name's place, so the
// input is read to its end before anything replaces it.
bool open_beside(const char *name, std::FILE *&out);

// Ends the output once its stream and the input are closed.  A segment
// written to a new file is put in name's place when keep is true and the
// file holds the length bytes written, and removed otherwise, so that a
// failed run leaves name as it was.  False when the new file could not be
// put in name's place, or the file written holds fewer bytes than were
// written; a file replaced is then as it was, and the new file is gone.
bool finish_output(const char *name, bool keep, std::uint64_t length);

// Each stream gets a static buffer of this size, so that no stream needs
// dynamic memory and the small blocks reach the system in large reads and
// writes.  Of the sizes from 64 KiB to 1 MiB, the larger ones copied at
// most a few percent faster, within the noise, and cost resident memory.
constexpr std::size_t stream_buffer_size = 256 * 1024;

// How much of a stream buffer of the given size to use: the system's
// best size for one read or write, where it has one and it is smaller.
std::size_t stream_buffer_length(std::size_t size);

bool seek_to(std::FILE *f, std::uint64_t offset);
bool seek_to_end(std::FILE *f);
bool tell_position(std::FILE *f, std::uint64_t &offset);

std::size_t read_bytes(unsigned char *p, std::size_t n, std::FILE *f);
std::size_t write_bytes(const unsigned char *p, std::size_t n, std::FILE *f);

#endif
