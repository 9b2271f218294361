// The new file beside foo.wav on the POSIX systems: a unique name made
// with the right mode, foo.wav's owner, mode and ACL, the sync, and the
// rename that puts it in foo.wav's place or its removal.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

constexpr char name_letters[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// A name of its own beside name, made up from the process and the clock
// as mkstemp makes its own, but created with the mode given: a new file
// where no foo.wav was gets the rights a plain create would give it, the
// umask and the folder's default ACL as they apply, which mkstemp's fixed
// owner-only mode would not.
int
create_unique(const char *name, mode_t mode, char *unique)
{
	struct timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	std::uint64_t seed = static_cast<std::uint64_t>(getpid()) << 32 ^
	    static_cast<std::uint64_t>(now.tv_sec) ^
	    static_cast<std::uint64_t>(now.tv_nsec);
	for (int attempt = 0; attempt < 100; attempt++) {
		seed = seed * 6364136223846793005u + 1442695040888963407u;
		char suffix[7];
		for (int i = 0; i < 6; i++)
			suffix[i] = name_letters[(seed >> (16 + 7 * i)) % 62];
		suffix[6] = '\0';
		int n = std::snprintf(unique, new_name_size, "%s.%s", name,
		    suffix);
		if (n < 0 || static_cast<std::size_t>(n) >= new_name_size)
			return -1;
		int fd = open(unique, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
		    mode);
		if (fd >= 0 || errno != EEXIST)
			return fd;
	}
	return -1;
}

// Errors by which a call says that the file system cannot do what it asks.
bool
cannot_do(int error)
{
	return error == EINVAL || error == ENOSYS || error == ENOTSUP ||
	    error == EOPNOTSUPP || error == EPERM || error == EXDEV ||
	    error == EMLINK;
}

// Where the run saw no file at the name, the new file takes it only while
// none stands there: by the rename that says so, where the file system
// can; by a link where it cannot, the new file's own name then going; and
// by a plain rename where it has neither.
replace_outcome
take_free_name(const char *from, const char *name)
{
	if (rename_exclusive(from, name) == 0)
		return replace_done;
	if (errno != EEXIST && cannot_do(errno)) {
		if (linkat(AT_FDCWD, from, AT_FDCWD, name, 0) == 0) {
			unlink(from);
			return replace_done;
		}
		if (errno != EEXIST && cannot_do(errno))
			return rename(from, name) == 0 ? replace_done :
			    replace_failed;
	}
	return errno == EEXIST ? replace_name_taken : replace_failed;
}

} // namespace

bool
make_new_file(const char *name, output_file &out)
{
	// The signals that end a run are held off until it is known whether
	// there is a file for them to remove.  A new file beside a foo.wav
	// starts with its owner's rights alone, and takes foo.wav's next.
	remove_on_signals(out);
	sigset_t held = hold_ending_signals();
	int fd = create_unique(name, out.held_fd >= 0 ? 0600 : 0666,
	    out.new_name);
	out.new_named = fd >= 0;
	let_go(held);
	if (fd < 0)
		return false;
	// A second descriptor is synced and measured once the stream is
	// closed.
	out.new_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
	out.stream = out.new_fd >= 0 ? fdopen(fd, "wb") : nullptr;
	if (out.stream == nullptr)
		close(fd);
	return out.stream != nullptr;
}

bool
copy_rights(output_file &out)
{
	// Never one right more than foo.wav grants, in any entry of its ACL,
	// even one that its mask holds back now: where the group cannot be
	// kept, or the ACL cannot be copied or told absent, the new file has
	// no ACL and the group none of the mode's rights, and one whose own
	// ACL cannot be taken away is not used.  The mode comes last: it sets
	// the copied ACL's mask to the one it had.  Where the file system
	// refuses a mode, the new file keeps the one it was made with, which
	// is its owner's alone.
	struct stat old;
	if (out.held_fd < 0)
		return true;
	if (fstat(out.held_fd, &old) != 0)
		return false;
	mode_t mode = old.st_mode & 0777;
	int fd = fileno(out.stream);
	bool group_kept = fchown(fd, old.st_uid, old.st_gid) == 0 ||
	    fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
	if (!group_kept || !copy_acl(out.held_fd, fd)) {
		if (!clear_acl(fd))
			return false;
		mode &= ~static_cast<mode_t>(070);
	}
	return fchmod(fd, mode) == 0 || errno == EPERM;
}

bool
sync_new_file(output_file &out)
{
	return fsync(out.new_fd) == 0;
}

replace_outcome
replace_output(const char *name, output_file &out)
{
	// rename replaces name at once: whoever opens it finds either the old
	// file or the whole segment.  No signal comes between it and the
	// record of its outcome.
	sigset_t held = hold_ending_signals();
	replace_outcome placed = replace_failed;
	if (out.name_free)
		placed = take_free_name(out.new_name, name);
	else if (rename(out.new_name, name) == 0)
		placed = replace_done;
	if (placed != replace_done)
		unlink(out.new_name);
	out.new_named = 0;
	let_go(held);
	return placed;
}

void
remove_new_file(output_file &out)
{
	sigset_t held = hold_ending_signals();
	unlink(out.new_name);
	out.new_named = 0;
	let_go(held);
}

