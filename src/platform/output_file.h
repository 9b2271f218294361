// The output's record: foo.wav and the file written in its stead, from the
// identity check to the end of the run.  The record is the output's only
// state; the one pointer to it kept elsewhere is the signal handler's, so
// that a signal that ends the run can remove a new file left beside
// foo.wav, or on DOS a foo.wav that the run made and wrote nothing to.
//
// The output stage and the run's close step take it through these calls,
// in this order, each at most once:
//
//	out.route = is_same_file(...) ? output_is_input : hold_output(...);
//	output_in_place: open_in_place;
//	output_beside:   make_new_file, then copy_rights;
//	    the header and the segment go to out.stream, which is then closed;
//	read_length, where the segment was written in full and the route is
//	    output_beside or the file held is a regular one;
//	output_beside with new_named set: sync_new_file and replace_output
//	    where the length is right, or else remove_new_file;
//	release_output, on every path, the route decided or not.
#ifndef PLATFORM_OUTPUT_FILE_H
#define PLATFORM_OUTPUT_FILE_H

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// How foo.wav is written, as its identity decides once.  Another file is
// written in place.  One that may be the input, and a name that leads to
// no file where none may be made yet, are left alone until a new file
// beside them holds the whole segment and takes their place, so that no
// failure there leaves a foo.wav that was not there or one that lost its
// bytes.
enum output_route {
	// Nothing decided yet: the record as the run makes it, and as it stays
	// where the run ends before the output stage.
	output_undecided,
	// foo.wav is the input, and nothing is written.
	output_is_input,
	// foo.wav cannot be held, or could not be written safely; nothing is
	// written.
	output_refused,
	// foo.wav is held, proven another file, and written itself.
	output_in_place,
	// A new file beside foo.wav takes the segment, and then its place.
	output_beside,
};

// A unique name beside foo.wav: DOS puts an 8.3 name behind the folder's
// canonical one, which may take most of a path's length.
constexpr std::size_t new_name_size = 320;

// Every member starts as a run that holds nothing: a record fresh from {}
// closes no descriptor and removes no file.
struct output_file {
	// Filled by the caller from hold_output's answer.
	output_route route = output_undecided;
	// foo.wav's descriptor from the identity check to the end of the run,
	// or -1 where no file is held: the lock against a second run, the
	// rights a new file takes, and in place the file the stream writes.
	int held_fd = -1;
	// Whether the file held is one with bytes to truncate and a length to
	// read back, rather than a device or a FIFO.
	bool held_regular = false;
	// Whether hold_output made the file held, where none stood, so that
	// a run that cannot write it leaves nothing it made.
	bool held_made = false;
	// On the route beside, whether no file stood at foo.wav's name when it
	// was asked, so that the new file takes the name only while none does:
	// a view's cache may have answered for a file made there meanwhile.
	bool name_free = false;
	// The new file's name, which stands on disk while new_named is set;
	// the signal handler reads both to remove it.  On DOS, where made is
	// set, it holds foo.wav's own name instead.
	char new_name[new_name_size] = {};
	volatile std::sig_atomic_t new_named = 0;
	// On DOS, whether this run made foo.wav, which did not exist, to write
	// it in place: a key that ends the run before any byte has reached it
	// removes it again.
	volatile std::sig_atomic_t made = 0;
	// A second descriptor of the new file, synced and measured once the
	// stream is closed, or -1.
	int new_fd = -1;
	// What the segment is written to, opened by open_in_place or
	// make_new_file and closed by the run's close step.
	std::FILE *stream = nullptr;
	// The length that the file written must have: the header and the
	// segment, filled by the output stage.
	std::uint64_t length = 0;
	// The signals that the C library keeps from every handler and that
	// make_new_file held off, for release_output to let go again; 0 where
	// the C library keeps none.
	std::uint64_t kept_held = 0;
};

#endif
