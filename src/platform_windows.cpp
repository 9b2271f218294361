// Windows: the C library's stat gives every file the inode 0, so the file
// identity comes from the system, and positions need the 64-bit calls.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "platform.h"

namespace {

HANDLE
handle_of(std::FILE *f)
{
	return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
}

// The volume and the file's index on it name one file, whatever name, case,
// hard link or symbolic link led to it.
bool
identify(HANDLE h, BY_HANDLE_FILE_INFORMATION &info)
{
	return h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
}

enum identity_match {
	identity_same,
	identity_different,
	identity_unknown,
};

// Different file indexes are different files, whatever the volumes say.
// A volume serial of 0 is no volume's proof: Wine looks the serial up by
// the file's name and reads 0 while that name is missing, and some network
// and virtual drives report 0 for every file.  So equal indexes beside a
// serial of 0 may be one file or two, and cannot be told apart.
identity_match
compare_identity(const BY_HANDLE_FILE_INFORMATION &a,
    const BY_HANDLE_FILE_INFORMATION &b)
{
	if (a.nFileIndexHigh != b.nFileIndexHigh ||
	    a.nFileIndexLow != b.nFileIndexLow)
		return identity_different;
	if (a.dwVolumeSerialNumber == 0 || b.dwVolumeSerialNumber == 0)
		return identity_unknown;
	return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber ?
	    identity_same : identity_different;
}

// What a seek does on a pipe is undefined in the C library here, so a pipe
// is refused before any seek, as POSIX systems refuse it.
bool
seekable(std::FILE *f)
{
	return GetFileType(handle_of(f)) != FILE_TYPE_PIPE;
}

} // namespace

std::FILE *
open_input(const char *name)
{
	std::FILE *in = std::fopen(name, "rb");
	struct _stat64 st;
	if (in != nullptr && (_fstat64(_fileno(in), &st) != 0 ||
	    (st.st_mode & _S_IFMT) == _S_IFDIR)) {
		std::fclose(in);
		in = nullptr;
	}
	return in;
}

bool
is_same_file(std::FILE *in, const char *name)
{
	BY_HANDLE_FILE_INFORMATION in_info, name_info;
	if (!identify(handle_of(in), in_info))
		return false;
	// No access asked for: the file is opened for its attributes only, and
	// the sharing flags let it be opened whoever else holds it.  Backup
	// semantics let a directory open too, so that it is told apart.
	HANDLE h = CreateFileA(name, 0,
	    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
	    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	bool known = identify(h, name_info);
	if (h != INVALID_HANDLE_VALUE)
		CloseHandle(h);
	return known && compare_identity(in_info, name_info) == identity_same;
}

output_outcome
open_output(std::FILE *in, const char *name, std::FILE *&out)
{
	// The sharing is what fopen grants; OPEN_ALWAYS creates the file but,
	// unlike fopen's CREATE_ALWAYS, leaves its bytes alone until it is
	// known not to be the input.
	HANDLE h = CreateFileA(name, GENERIC_WRITE,
	    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
	    FILE_ATTRIBUTE_NORMAL, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return output_unopenable;
	BY_HANDLE_FILE_INFORMATION in_info, out_info;
	bool known = identify(handle_of(in), in_info) && identify(h, out_info);
	identity_match match = known ? compare_identity(in_info, out_info) :
	    identity_unknown;
	if (match == identity_same) {
		CloseHandle(h);
		return output_is_input;
	}
	// A device or pipe has no identity to read and no bytes to truncate,
	// and is written as fopen would leave it.
	bool disk = GetFileType(h) == FILE_TYPE_DISK;
	if (match == identity_unknown && disk) {
		CloseHandle(h);
		return output_unopenable;
	}
	// The descriptor takes over the handle, and the stream the descriptor.
	// The stream comes before the truncation, so that no failure leaves
	// the file emptied and unwritten.
	int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h),
	    _O_WRONLY | _O_BINARY);
	if (fd < 0) {
		CloseHandle(h);
		return output_unopenable;
	}
	std::FILE *f = _fdopen(fd, "wb");
	if (f == nullptr) {
		_close(fd);
		return output_unopenable;
	}
	if (disk && !SetEndOfFile(h)) {
		std::fclose(f);
		return output_unopenable;
	}
	out = f;
	return output_opened;
}

bool
seek_to(std::FILE *f, std::uint64_t offset)
{
	return offset <= INT64_MAX && seekable(f) &&
	    _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool
seek_to_end(std::FILE *f)
{
	return seekable(f) && _fseeki64(f, 0, SEEK_END) == 0;
}

bool
tell_position(std::FILE *f, std::uint64_t &offset)
{
	__int64 here = _ftelli64(f);
	if (here < 0)
		return false;
	offset = static_cast<std::uint64_t>(here);
	return true;
}

// The system's msvcrt.dll, which this build links against, has no
// unlocked stream calls, so these take the lock on every call.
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
