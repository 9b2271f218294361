// foo.wav's identity on DOS, and the file held: whether two names are one
// file is what DOS makes of each name, and where they resolve apart the
// bytes decide.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dir.h>
#include <fcntl.h>
#include <io.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/dos/dos.h"
#include "platform/shared/same_bytes.h"

namespace {

// Each file is opened anew, and read from where each read is asked, since
// the comparison takes a few blocks before the rest.  Ctrl-C ends the run
// at each read as at the copy's: two files of FAT32's largest take
// minutes to compare.
long
read_on(int fd, unsigned char *p, std::size_t n, std::uint64_t at)
{
	if (llseek(fd, static_cast<offset_t>(at), SEEK_SET) < 0)
		return -1;
	std::size_t got = 0;
	while (got < n) {
		stop_if_interrupted();
		int m = read(fd, p + got, static_cast<unsigned>(n - got));
		if (m < 0)
			return -1;
		if (m == 0)
			break;
		got += static_cast<std::size_t>(m);
	}
	return static_cast<long>(got);
}

// Where two names resolve apart, the bytes tell: a foo.wav that holds the
// input's bytes to the last is taken for the input, as it may be the
// input under another drive.  DOSBox's host folders answer lengths and
// bytes as they are.  A file that cannot be opened proves nothing either.
unsigned char compared[2][16 * 1024];

bool
same_bytes_named(const char *a, const char *b)
{
	int fa = open(a, O_RDONLY | O_BINARY);
	int fb = open(b, O_RDONLY | O_BINARY);
	offset_t length = fa < 0 ? -1 : llseek(fa, 0, SEEK_END);
	bool same = length < 0 || fb < 0 ||
	    same_bytes(fa, fb, static_cast<std::uint64_t>(length), read_on,
	    compared[0], sizeof compared[0]);
	if (fa >= 0)
		close(fa);
	if (fb >= 0)
		close(fb);
	return same;
}

// Opens foo.wav to write, or makes it where there is none, but only once
// Ctrl-C has had its look: a key pressed before then ends the run with
// nothing made.  A foo.wav made here is the record's until a byte reaches
// it, and a key that ends the run before then removes it.
int
open_or_make(const char *name, const char *canonical, output_file &out)
{
	int fd = open(name, O_WRONLY | O_BINARY);
	if (fd >= 0 || errno != ENOENT)
		return fd;
	stop_if_interrupted();
	fd = open(name, O_WRONLY | O_CREAT | O_BINARY, 0666);
	if (fd >= 0) {
		std::strncpy(out.new_name, canonical, new_name_size - 1);
		out.made = 1;
		remove_on_signal(out);
	}
	return fd;
}

// A read-only file is refused even where the drive would let it be
// written, as DOSBox's image drives do; a directory opens on some.
bool
may_write(const char *name)
{
	int attributes = _chmod(name, 0);
	return attributes == -1 || (attributes & (FA_RDONLY | FA_DIREC)) == 0;
}

} // namespace

// DOS resolves a name to its one canonical form itself (INT 21h function
// 60h, or 7160h where long names are served): the drive of a relative
// name, SUBST and JOIN, case, "." and "..", and the cut to 8.3 all fall
// away, so two names that resolve alike are one file.  Two that resolve
// apart prove nothing: DOSBox mounts any host folder as a drive, one
// inside another's too, and a network drive may show one file under two
// names.  DJGPP's inodes prove nothing either: it makes one up from a
// name, and on a real DOS kernel, which cannot name an open handle's file,
// a new one at every call.  DOS runs one program at a time, so the input's
// name leads to the file opened until this run renames or removes
// something.
bool
resolve(const char *name, char *canonical)
{
	return _truename(name, canonical) != nullptr;
}

bool
is_same_file(std::FILE *, const char *in_name, const char *name)
{
	char input[FILENAME_MAX], canonical[FILENAME_MAX];
	return resolve(in_name, input) && resolve(name, canonical) &&
	    std::strcmp(canonical, input) == 0;
}

// A file that does not exist yet cannot be the input, and is made and
// written in place, and so is an empty one; DOS has no second process to
// keep out.  One with bytes may be the input under another name: its
// handle is let go, and the two are compared by name.
output_route
hold_output(std::FILE *, const char *in_name, const char *name,
    output_file &out)
{
	char input[FILENAME_MAX], canonical[FILENAME_MAX];
	int fd = -1;
	output_route route;
	if (!resolve(in_name, input) || !resolve(name, canonical))
		route = output_refused;
	else if (std::strcmp(canonical, input) == 0)
		route = output_is_input;
	else if (!may_write(name))
		route = output_refused;
	else if ((fd = open_or_make(name, canonical, out)) < 0)
		route = output_refused;
	else if (filelength(fd) == 0)
		route = output_in_place;
	else
		route = output_undecided;

	if (route == output_in_place) {
		out.held_fd = fd;
		struct stat st;
		out.held_regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
	} else if (fd >= 0)
		close(fd);
	if (route == output_undecided)
		route = same_bytes_named(input, name) ? output_is_input :
		    output_beside;
	return route;
}

bool
open_in_place(const char *, output_file &out)
{
	// The stream takes the handle over: no lock needs it kept.
	out.stream = fdopen(out.held_fd, "wb");
	if (out.stream == nullptr)
		close(out.held_fd);
	out.held_fd = -1;
	return out.stream != nullptr;
}

bool
read_length(const char *name, output_file &out, std::uint64_t &length)
{
	// Asked of the file by its name, anew: DOSBox reports a write to a
	// full host disk as done in full, and only the length read afterwards
	// is true.
	bool beside = out.route == output_beside;
	if (beside)
		interrupt_at("check");
	int fd = open(beside ? out.new_name : name, O_RDONLY | O_BINARY);
	if (fd < 0)
		return false;
	offset_t got = llseek(fd, 0, SEEK_END);
	close(fd);
	if (got < 0)
		return false;
	length = static_cast<std::uint64_t>(got);
	return true;
}

void
release_output(output_file &out)
{
	if (out.held_fd >= 0)
		close(out.held_fd);
	out.held_fd = -1;
	stop_removing_on_signal(out);
}
