// foo.wav's identity on the POSIX systems, and the file held: whether it
// is the input, how it is written, and its writing in place.  The device
// and inode pair names one file only on a file system that keeps one pair
// per file; elsewhere the bytes decide.
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

// foo.wav as hold_output first opens it.
struct opened_output {
	int fd = -1;
	// Open for reading, so that its bytes can be compared.
	bool readable = false;
	// Made here, and so another file than the input.
	bool made = false;
	// No file stands at the name, and none was made.
	bool missing = false;
	// Where none stands, the name is a link that leads nowhere.
	bool dangling = false;
};

// O_NONBLOCK keeps a FIFO from waiting for a writer.
int
open_to_read(const char *name)
{
	return open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// Whether the current folder, where foo.wav is made, keeps its numbers.
bool
folder_trusted()
{
	int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	bool trusted = dir >= 0 && file_system_trusted(dir);
	if (dir >= 0)
		close(dir);
	return trusted;
}

// foo.wav is first opened for reading alone, so that a stacked file system
// does not copy a file of its lower layer up only for it to be replaced,
// and so that its bytes can be read.  A name that leads to no file is made
// here, as fopen would make it, and is then another file than the input.
// Where the folder's file system is not trusted, a run through another
// mount of it could take the file just made for its own and write it too,
// under a lock of its own mount; so nothing is made there, and the new
// file takes the name once whole.  A dangling link is not followed either:
// a file made where it points would be one that no run wrote, so the new
// file replaces the link instead, the one thing at the name that the run
// has seen; any other name it takes only while the name is free.  A
// foo.wav that cannot be read, or whose lease is still being given up, is
// opened for writing at once.
opened_output
open_output(const char *name)
{
	opened_output f;
	f.fd = open_to_read(name);
	f.readable = f.fd >= 0;
	f.missing = !f.readable && errno == ENOENT;
	if (f.missing && folder_trusted()) {
		f.fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
		f.made = f.fd >= 0;
		if (!f.made && errno == EEXIST) {
			f.fd = open_to_read(name);
			f.readable = f.fd >= 0;
		}
		f.missing = f.fd < 0 && errno == ENOENT;
	}
	if (f.fd < 0 && !f.missing && (errno == EACCES || errno == EAGAIN ||
	    errno == EWOULDBLOCK))
		f.fd = open(name, O_WRONLY | O_CLOEXEC);
	struct stat named;
	f.dangling = f.missing && fstatat(AT_FDCWD, name, &named,
	    AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(named.st_mode);
	return f;
}

// foo.wav, proven another file than the input, is written through a
// descriptor of its own, which is looked at again, since the name may lead
// elsewhere by now.  The reading one is closed first, so that a FIFO's
// writer waits for a reader as fopen's would.  False where the new one
// cannot be had, or its numbers are not to be trusted.
bool
reopen_to_write(const char *name, int &fd, struct stat &st)
{
	close(fd);
	fd = open(name, O_WRONLY | O_CLOEXEC);
	return fd >= 0 && fstat(fd, &st) == 0 &&
	    (!S_ISREG(st.st_mode) || file_system_trusted(fd));
}

// Two names of one file: one pair of numbers, or two nodes of one device,
// which a write through either reaches alike.
bool
one_file(const struct stat &a, const struct stat &b)
{
	if (a.st_dev == b.st_dev && a.st_ino == b.st_ino)
		return true;
	bool devices = (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode)) ||
	    (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode));
	return devices && a.st_rdev == b.st_rdev;
}

// One file, or a loop device and the file it shows, whichever of the two
// descriptors holds the device.
bool
same_file(int a, const struct stat &a_st, int b, const struct stat &b_st)
{
	return one_file(a_st, b_st) ||
	    (S_ISBLK(a_st.st_mode) && loop_device_shows(a, b_st)) ||
	    (S_ISBLK(b_st.st_mode) && loop_device_shows(b, a_st));
}

bool
both_trusted(int a, int b)
{
	return file_system_trusted(a) && file_system_trusted(b);
}

// Another run writing the same foo.wav would mix its bytes with this
// run's, and both would report success.  A file system that cannot lock
// keeps no second writer out, and the input's safety then rests on the
// identity check alone.
bool
lock_against_writers(int fd)
{
	return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

// foo.wav held for reading alone is locked as above; where its file
// system grants the lock only to a writer, on a descriptor open for
// reading and writing that is then the one held, if it is the file first
// opened.  One that cannot be had is refused, as an unwritable one is.
bool
lock_held_file(const char *name, int &fd, const struct stat &st)
{
	if (flock(fd, LOCK_EX | LOCK_NB) == 0)
		return true;
	if (errno == EWOULDBLOCK)
		return false;
	if (errno != EBADF || !locks_only_for_writers(fd))
		return true;
	int both = open(name, O_RDWR | O_NONBLOCK | O_CLOEXEC);
	if (both < 0)
		return false;
	close(fd);
	fd = both;
	struct stat both_st;
	return fstat(fd, &both_st) == 0 && one_file(st, both_st) &&
	    lock_against_writers(fd);
}

// Whether a new file beside foo.wav could take its place and, failing
// that, be removed, as far as the system can tell before anything is
// written: a sticky folder lets only the owner of the name or of the
// folder (or root) replace it, and a folder marked append-only lets
// nothing be renamed or removed.  The name's owner is the owner of what
// the rename replaces, a link where foo.wav is one, not of the file it
// leads to; a name that stands for nothing, or cannot be asked, has none.
// foo.wav is the file held, or -1 where there is none.
bool
new_file_could_replace(const char *name, int foo_wav)
{
	int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir < 0)
		return true;
	struct stat st, named;
	bool another_owns = fstatat(dir, name, &named,
	    AT_SYMLINK_NOFOLLOW) == 0 && named.st_uid != geteuid();
	bool allowed = fstat(dir, &st) != 0 || (st.st_mode & S_ISVTX) == 0 ||
	    !another_owns || geteuid() == 0 || st.st_uid == geteuid();
	allowed = allowed && flags_allow_replacing(dir) &&
	    (foo_wav < 0 || flags_allow_replacing(foo_wav));
	close(dir);
	return allowed;
}

// A foo.wav that this run made and cannot write goes again, as long as
// the name still leads to the file held: the run leaves nothing it made.
void
unmake(const char *name, const output_file &out)
{
	struct stat held, named;
	if (out.held_made && fstat(out.held_fd, &held) == 0 &&
	    fstatat(AT_FDCWD, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
	    held.st_dev == named.st_dev && held.st_ino == named.st_ino)
		unlink(name);
}

} // namespace

bool
is_same_file(std::FILE *in, const char *, const char *name)
{
	struct stat in_st, name_st;
	return fstat(fileno(in), &in_st) == 0 && stat(name, &name_st) == 0 &&
	    one_file(in_st, name_st);
}

// Different numbers prove two files only where the file systems of both
// keep them.  Where they may not, nothing that file system says of foo.wav
// from memory (its length, its pages, its lock) can prove it is not the
// input either, and what is asked is asked fresh.  The new file then
// replaces only what writing in place could have written: a file the
// runner may write, held, and that the new file can take the place of.
// A device, FIFO or terminal has nothing to truncate and is not locked,
// and is written as fopen would leave it.
output_route
hold_output(std::FILE *in, const char *, const char *name, output_file &out)
{
	opened_output f = open_output(name);
	int in_fd = fileno(in);
	struct stat in_st {}, st {};
	output_route route;
	if (f.missing)
		route = new_file_could_replace(name, -1) ? output_beside :
		    output_refused;
	else if (f.fd < 0 || fstat(in_fd, &in_st) != 0 ||
	    fstat(f.fd, &st) != 0 || S_ISDIR(st.st_mode))
		route = output_refused;
	else if (same_file(in_fd, in_st, f.fd, st))
		route = output_is_input;
	else if (!f.made && S_ISREG(st.st_mode) && !both_trusted(in_fd, f.fd)) {
		if (!f.readable || mount_point(f.fd) ||
		    !lock_held_file(name, f.fd, st) || !fresh_stat(in_fd, in_st) ||
		    !fresh_stat(f.fd, st) || !may_write(f.fd, name) ||
		    !new_file_could_replace(name, f.fd))
			route = output_refused;
		else if (fresh_same_bytes(in_fd, f.fd, in_st))
			route = output_is_input;
		else
			route = output_beside;
	} else if (f.readable && !reopen_to_write(name, f.fd, st))
		route = output_refused;
	else if (same_file(in_fd, in_st, f.fd, st))
		route = output_is_input;
	else if (S_ISREG(st.st_mode) && !lock_against_writers(f.fd))
		route = output_refused;
	else
		route = output_in_place;

	if (route == output_in_place || route == output_beside) {
		out.held_fd = f.fd;
		out.held_regular = f.fd >= 0 && S_ISREG(st.st_mode);
		out.name_free = f.missing && !f.dangling;
		out.held_made = f.made;
	} else if (f.fd >= 0)
		close(f.fd);
	return route;
}

bool
open_in_place(const char *name, output_file &out)
{
	// The held descriptor goes to the stream, and a second one stays held,
	// so that the lock holds and the file can be measured once the stream
	// is closed.
	int kept = fcntl(out.held_fd, F_DUPFD_CLOEXEC, 0);
	int fd = out.held_fd;
	std::FILE *f = nullptr;
	if (kept >= 0) {
		out.held_fd = kept;
		f = fdopen(fd, "wb");
		if (f == nullptr)
			close(fd);
	}
	if (f != nullptr && out.held_regular && ftruncate(fd, 0) != 0) {
		std::fclose(f);
		f = nullptr;
	}
	if (f == nullptr)
		unmake(name, out);
	out.stream = f;
	return f != nullptr;
}

bool
read_length(const char *, output_file &out, std::uint64_t &length)
{
	struct stat st;
	int fd = out.route == output_beside ? out.new_fd : out.held_fd;
	if (fstat(fd, &st) != 0)
		return false;
	length = static_cast<std::uint64_t>(st.st_size);
	return true;
}

void
release_output(output_file &out)
{
	if (out.new_fd >= 0)
		close(out.new_fd);
	if (out.held_fd >= 0)
		close(out.held_fd);
	out.new_fd = -1;
	out.held_fd = -1;
	stop_removing_on_signals(out);
}
