// What differs between the systems snipsec runs on: the process's start,
// the messages, opening the input, file positions, the stream calls of
// the copy loop and the identity of a file.  The build compiles the one
// implementation that fits the target.
#ifndef PLATFORM_H
#define PLATFORM_H

#include <csignal>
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

// How foo.wav is written, as its identity decides once.  Another file is
// written in place.  One that may be the input, and a name that leads to
// no file where none may be made yet, are left alone until a new file
// beside them holds the whole segment and takes their place, so that no
// failure there leaves a foo.wav that was not there or one that lost its
// bytes.
enum output_route {
	output_is_input,
	output_refused,
	output_in_place,
	output_beside,
};

// A unique name beside foo.wav: DOS puts an 8.3 name behind the folder's
// canonical one, which may take most of a path's length.
constexpr std::size_t new_name_size = 320;

// The output's whole life.  The identity check fills the route and the
// held file; the stage opens the stream and fills the length it writes;
// the new file's name stands in new_name while new_named is set, which is
// what a signal handler reads to remove it.  A record fresh from {} holds
// no descriptor, so that a run that ends before the output stage lets go
// of none of its own.
struct output_file {
	output_route route;
	// foo.wav's descriptor from the identity check to the end of the run,
	// or -1 where no file was held: the lock against a second run, the
	// rights a new file takes, and in place the file the stream writes.
	int held_fd = -1;
	// Whether foo.wav is a file with bytes to truncate and a length to
	// read back, rather than a device or a FIFO.
	bool held_regular;
	char new_name[new_name_size];
	volatile std::sig_atomic_t new_named;
	int new_fd = -1;
	std::FILE *stream;
	std::uint64_t length;
};

// Tells whether foo.wav is the input, another file, or neither can be
// proven, and holds it: the answer comes from the file opened, since a
// check of the name alone could be answered by another file than the one
// written, and is asked fresh where a cache may have made it up.  A
// missing foo.wav is made only where the file made is then known to be
// another, and no run through another mount could take it for its own;
// a dangling link is never followed.  A file that can be locked is held
// against every other writer that locks it, another run above all, until
// the run ends; one that another run holds is refused, and so is one that
// the new file could not replace or that the runner could not write in
// place.
output_route hold_output(std::FILE *in, const char *name, output_file &out);

// Truncates the held foo.wav and opens the stream on it.
bool open_in_place(output_file &out);

// Makes a new file of a unique name beside name, with the rights a file
// created under name would get, and opens the stream on it.  Until it is
// replaced or removed, a signal that ends the run removes it first.
bool make_new_file(const char *name, output_file &out);

// Gives the new file the rights that the held foo.wav grants, and never
// one more.
bool copy_rights(output_file &out);

// Makes the new file's bytes durable before its name is, so that a power
// cut leaves foo.wav as it was or whole, never empty.
bool sync_new_file(output_file &out);

// The length of the file the stream wrote, asked once the stream is
// closed: some systems report a write as done that never reached it.
bool read_length(const char *name, output_file &out, std::uint64_t &length);

// Puts the new file in name's place, at once where the system can.  False
// when it could not; the new file is then gone, unless name was already
// removed, when it is the only copy left and keeps its own name.
bool replace_output(const char *name, output_file &out);

// Removes the new file.
void remove_new_file(output_file &out);

// Lets go of everything the output still holds.
void release_output(output_file &out);

// Each stream gets a static buffer of this size, so that no stream needs
// dynamic memory and the small blocks reach the system in large reads and
// writes.  A larger one copies no faster than bench/run can tell apart
// from its noise, and costs resident memory.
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
