// DOS with a DPMI host, built with DJGPP: positions are signed 32-bit, and
// the file identity is what DJGPP's stat makes of a file's full name.
#include <sys/stat.h>

#include <climits>
#include <cstdarg>
#include <crt0.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform.h"

// DJGPP's start-up code would expand wildcards in the arguments and read
// an argument that begins with @ as a file of further arguments; the tool
// takes its three arguments exactly as typed, as it does everywhere.
extern "C" char **
__crt0_glob_function(char *)
{
	return nullptr;
}
int _crt0_startup_flags = _CRT0_FLAG_DISALLOW_RESPONSE_FILES;

namespace {

enum identity_match {
	identity_same,
	identity_different,
	identity_unknown,
};

// DJGPP makes up a file's inode from its full name, resolved as DOS
// resolves it (case, ".", "..", the drive of a relative name and the 8.3
// form all fall away), but without its drive; the device is the drive.  So
// different inodes are different files and one inode on one drive is one
// file.  One inode on two drives may be two files that share a path, or
// one folder reached by two drive letters (SUBST, or two mounts of one
// host folder under DOSBox), which nothing here can tell apart.
identity_match
compare_identity(const struct stat &a, const struct stat &b)
{
	if (a.st_ino != b.st_ino)
		return identity_different;
	return a.st_dev == b.st_dev ? identity_same : identity_unknown;
}

// A character device (CON above all) would have its reads wait for the
// keyboard, and its seeks succeed with nothing to measure; it is refused
// as a pipe is elsewhere.
bool
seekable(std::FILE *f)
{
	struct stat st;
	return fstat(fileno(f), &st) == 0 && !S_ISCHR(st.st_mode);
}

} // namespace

bool
start_run()
{
	// DOS sends no signal for a refused write, and every program starts
	// with its standard handles open.
	return true;
}

void
print_message(const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	std::vprintf(format, ap);
	va_end(ap);
}

std::FILE *
open_input(const char *name)
{
	// No file has an empty name, but DOSBox opens one as a device.
	if (*name == '\0')
		return nullptr;
	std::FILE *in = std::fopen(name, "rb");
	struct stat st;
	if (in != nullptr && (fstat(fileno(in), &st) != 0 ||
	    S_ISDIR(st.st_mode))) {
		std::fclose(in);
		in = nullptr;
	}
	return in;
}

bool
is_same_file(std::FILE *in, const char *name)
{
	struct stat in_st, name_st;
	return fstat(fileno(in), &in_st) == 0 && stat(name, &name_st) == 0 &&
	    compare_identity(in_st, name_st) == identity_same;
}

output_outcome
open_output(std::FILE *in, const char *name, std::FILE *&out)
{
	// Opened without O_TRUNC, so that its bytes stay until it is known
	// not to be the input.  DOS has no second process to keep out.
	int fd = open(name, O_WRONLY | O_CREAT | O_BINARY, 0666);
	if (fd < 0)
		return output_unopenable;
	struct stat in_st, out_st;
	identity_match match = fstat(fileno(in), &in_st) == 0 &&
	    fstat(fd, &out_st) == 0 ? compare_identity(in_st, out_st) :
	    identity_unknown;
	if (match == identity_same) {
		close(fd);
		return output_is_input;
	}
	// The stream comes before the truncation, so that no failure leaves
	// the file emptied and unwritten.
	std::FILE *f = match == identity_different ? fdopen(fd, "wb") : nullptr;
	if (f == nullptr) {
		close(fd);
		return output_unopenable;
	}
	if (ftruncate(fd, 0) != 0) {
		std::fclose(f);
		return output_unopenable;
	}
	out = f;
	return output_opened;
}

// DJGPP 2.05's fseeko64 keeps serving the bytes of the buffer it had
// before the seek, so a read after it returns bytes from the old place;
// fseek and ftell are right, with positions of type long.  An input of
// 2 GiB or more cannot be measured with them, and is refused as one whose
// length cannot be read.
bool
seek_to(std::FILE *f, std::uint64_t offset)
{
	return offset <= LONG_MAX && seekable(f) &&
	    std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0;
}

bool
seek_to_end(std::FILE *f)
{
	return seekable(f) && std::fseek(f, 0, SEEK_END) == 0;
}

bool
tell_position(std::FILE *f, std::uint64_t &offset)
{
	long here = std::ftell(f);
	if (here < 0)
		return false;
	offset = static_cast<std::uint64_t>(here);
	return true;
}

std::size_t
read_bytes(unsigned char *p, std::size_t n, std::FILE *f)
{
	return std::fread(p, 1, n, f);
}

std::size_t
write_bytes(const unsigned char *p, std::size_t n, std::FILE *f)
{
	return std::fwrite(p, 1, n, f);
}
