// What each system supplies to the stages, in three groups: the run and
// its streams, foo.wav's identity and the file held, and the new file
// written beside foo.wav.  Each system's folder beside this file holds its
// answers, and the build compiles the one folder that fits the target.
#ifndef PLATFORM_H
#define PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/output_file.h"

// The run and its streams.

// Readies the process for a run.  A write that the system refuses must
// fail as a call, so that the run reports it and ends with its own status,
// rather than end the process unreported; no file the run opens may be one
// of the standard streams; and where Ctrl-C reaches the program only
// through a watch of its own (DOS), the watch starts.  False when a
// standard stream cannot be had: the run must then open nothing.
bool start_run();

// Prints one message on standard output, formatted as printf does.  A
// message that cannot be printed leaves the run's status as it is.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void print_message(const char *format, ...);

// Opens the input for binary reading, or returns null; a directory counts
// as unopenable, since it has no bytes to give.  The open waits for no
// writer of a FIFO; where another process holds a lease on the file
// (POSIX), it waits until the holder has given the lease up.
std::FILE *open_input(const char *name);

// Each stream gets a static buffer of this size, so that no stream needs
// dynamic memory and the small blocks reach the system in large reads and
// writes.  A larger one copies no faster than bench/run can tell apart
// from its noise, and costs resident memory.
constexpr std::size_t stream_buffer_size = 256 * 1024;

// How much of a stream buffer of the given size to use: the system's
// best size for one read or write, where it has one and it is smaller.
std::size_t stream_buffer_length(std::size_t size);

// A stream that cannot be measured (a pipe, a FIFO, a character device)
// fails every seek.
bool seek_to(std::FILE *f, std::uint64_t offset);
bool seek_to_end(std::FILE *f);
bool tell_position(std::FILE *f, std::uint64_t &offset);

std::size_t read_bytes(unsigned char *p, std::size_t n, std::FILE *f);
std::size_t write_bytes(const unsigned char *p, std::size_t n, std::FILE *f);

// foo.wav's identity and the file held.  in is the opened input and
// in_name the name it was opened by, which DOS, where a handle cannot name
// its file, compares instead.

// Whether the input and the file that name leads to are proven one file:
// by their numbers (POSIX, Windows), whatever name led to each, or by the
// canonical forms of both names (DOS).  A name that leads nowhere is
// another file, and so is one that cannot be proven the input; holding
// foo.wav then decides.  Nothing is made, held or changed.
bool is_same_file(std::FILE *in, const char *in_name, const char *name);

// Tells whether foo.wav is the input, another file, or neither can be
// proven, and returns how it is to be written, never output_undecided; the
// caller records that in out.route.  The answer comes from the file
// opened, since a check of the name alone could be answered by another
// file than the one written, and is asked fresh where a cache may have
// made it up.
//
// In place the file is held in out.held_fd, with held_regular filled; on
// the route beside, POSIX holds a foo.wav that stands there the same way,
// and DOS holds none.  Every other descriptor it opened is closed.  Until
// the run ends, a file held is kept from every other writer that locks it
// (POSIX, a regular file) or opens it to write (Windows), another run
// above all; DOS has no second run to keep out.  One that another run
// holds is refused, and so is one that the new file could not replace or
// that the runner could not write in place.
//
// A missing foo.wav is made here, and then written in place, where the
// file made is then known to be another than the input and no run through
// another mount could take it for its own: on DOS and Windows always, on
// POSIX only where the folder's file system is trusted, and never through
// a link that leads nowhere, which POSIX replaces and Windows refuses.
// Whatever the answer, foo.wav's bytes are as they were, and held_made
// tells whether this call made it; a refusal leaves a foo.wav that it made
// only on POSIX, where another run holds it by then, for that run to
// write, or where the system cannot say what it is.
output_route hold_output(std::FILE *in, const char *in_name, const char *name,
    output_file &out);

// Opens out.stream on the held foo.wav and truncates it where it is a
// regular file, in that order, so that no failure leaves it emptied and
// unwritten: false leaves foo.wav's bytes as they were, and no stream, and
// takes a foo.wav that hold_output made away again, while name still
// leads to it (POSIX, Windows).  DOS, which writes in place only a file
// with no bytes, hands the held descriptor to the stream, and held_fd is
// then -1.
bool open_in_place(const char *name, output_file &out);

// The length of the file the stream wrote, the new file on the route
// beside and foo.wav otherwise, asked once the stream is closed: some
// systems report a write as done that never reached the file.
bool read_length(const char *name, output_file &out, std::uint64_t &length);

// Lets go of everything the output still holds: the descriptors, and the
// guard that make_new_file set against signals, so that a signal held off
// meanwhile takes its course.  It removes no file.
void release_output(output_file &out);

// The new file, on the route beside.  Windows never takes that route: its
// make_new_file makes nothing and returns false, and the other steps are
// never called there.

// Makes a new file of a unique name beside name, with the rights a file
// created under name would get, and opens out.stream on it.  From the
// moment it has a name, new_name holds it and new_named is set, and until
// it is replaced or removed a signal that ends the run removes it first.
// False leaves no stream; a file already made stays under new_name, with
// new_named set, for the caller to remove.
bool make_new_file(const char *name, output_file &out);

// Gives the new file the rights that the held foo.wav grants, and never
// one more; with no foo.wav held it keeps the rights it was made with.
// False leaves the file as it is, for the caller to remove.
bool copy_rights(output_file &out);

// Makes the new file's bytes durable before its name is, so that a power
// cut leaves foo.wav as it was or whole, never empty.
bool sync_new_file(output_file &out);

// What became of the new file that was to take foo.wav's place.
enum replace_outcome {
	// It is foo.wav now.
	replace_done,
	// Where name_free is set, a file stands at the name by now, never
	// compared with the input: it is left as it is, and the new file is
	// gone.
	replace_name_taken,
	// It could not take the name, and is gone, unless name was already
	// removed: it is then the only copy left and keeps its own name.
	replace_failed,
};

// Puts the new file in name's place, at once where the system can, and
// clears new_named.
replace_outcome replace_output(const char *name, output_file &out);

// Removes the new file and clears new_named.
void remove_new_file(output_file &out);

#endif
