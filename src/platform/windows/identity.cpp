// foo.wav's identity on Windows, which the system gives, and the file held
// and written in place.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "platform/platform.h"
#include "platform/windows/identity.h"

namespace {

// The volume and the file's index on it name one file, whatever name, case,
// hard link or symbolic link led to it.
bool
identify(HANDLE h, BY_HANDLE_FILE_INFORMATION &info)
{
	return h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
}

// foo.wav as it stands is opened, and its bytes are left alone until it is
// known not to be the input.  Only where no file stands is one made, and
// as a file of its own: the link itself is opened, so that a link that
// leads nowhere is refused rather than followed, which would make a file
// where it points that no run wrote.  A file that took the name between
// the two opens is opened as it stands.  No other writer is let in while
// the handle is open, so that a second run cannot mix its bytes with this
// run's; readers still are.  The handle made may delete its file.
HANDLE
open_output(const char *name, bool &made)
{
	made = false;
	for (int attempt = 0; attempt < 2; attempt++) {
		HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ,
		    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
		if (h != INVALID_HANDLE_VALUE ||
		    GetLastError() != ERROR_FILE_NOT_FOUND)
			return h;
		h = CreateFileA(name, GENERIC_WRITE | DELETE, FILE_SHARE_READ,
		    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL |
		    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
		made = h != INVALID_HANDLE_VALUE;
		if (made || GetLastError() != ERROR_FILE_EXISTS)
			return h;
	}
	return INVALID_HANDLE_VALUE;
}

// A foo.wav that this run made goes once its last handle is closed, so
// that a run that cannot write it leaves nothing it made.
void
unmake(HANDLE h, bool made)
{
	FILE_DISPOSITION_INFO gone = {TRUE};
	if (made)
		SetFileInformationByHandle(h, FileDispositionInfo, &gone,
		    sizeof gone);
}

} // namespace

HANDLE
handle_of(std::FILE *f)
{
	return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
}

// Different file indexes are different files, whatever the volumes say.
// Equal indexes prove one file only where both handles report one known
// serial.  Wine looks a serial up by the file's name: one file reached by
// names under two drives shows two serials, and a name that no drive holds
// shows 0, as some network and virtual drives do for every file.  And two
// files on two volumes can share an index, as the first files of two fresh
// disks do.  Nothing else that a handle reports can tell these cases
// apart: another program writing the one file between the two reports
// changes its size and write time, and under Wine its creation time too,
// and the one file would pass for two.
identity_match
compare_identity(const BY_HANDLE_FILE_INFORMATION &a,
    const BY_HANDLE_FILE_INFORMATION &b)
{
	if (a.nFileIndexHigh != b.nFileIndexHigh ||
	    a.nFileIndexLow != b.nFileIndexLow)
		return identity_different;
	if (a.dwVolumeSerialNumber != 0 &&
	    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber)
		return identity_same;
	return identity_unknown;
}

bool
is_same_file(std::FILE *in, const char *, const char *name)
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

// A device or pipe has no identity to read and no bytes to truncate, and
// is written as fopen would leave it.  Where Windows cannot prove a disk
// file one with the input or another, it is refused rather than replaced:
// the case needs two volumes that share an index, or a drive that reports
// no serial, and the refusal loses nothing.
output_route
hold_output(std::FILE *in, const char *, const char *name, output_file &out)
{
	bool made;
	HANDLE h = open_output(name, made);
	if (h == INVALID_HANDLE_VALUE)
		return output_refused;
	BY_HANDLE_FILE_INFORMATION in_info, out_info;
	bool known = identify(handle_of(in), in_info) && identify(h, out_info);
	identity_match match = known ? compare_identity(in_info, out_info) :
	    identity_unknown;
	bool disk = GetFileType(h) == FILE_TYPE_DISK;
	int fd = -1;
	output_route route;
	if (match == identity_same)
		route = output_is_input;
	else if (match == identity_unknown && disk)
		route = output_refused;
	// The descriptor takes over the handle.
	else if ((fd = _open_osfhandle(reinterpret_cast<intptr_t>(h),
	    _O_WRONLY | _O_BINARY)) < 0)
		route = output_refused;
	else
		route = output_in_place;

	if (route == output_in_place) {
		out.held_fd = fd;
		out.held_regular = disk;
		out.held_made = made;
	} else {
		unmake(h, made);
		CloseHandle(h);
	}
	return route;
}

bool
open_in_place(const char *, output_file &out)
{
	// The stream writes a descriptor of its own, so that the held one
	// keeps other writers out and can be measured once the stream is
	// closed.  The stream comes before the truncation, so that no failure
	// leaves the file emptied and unwritten.
	HANDLE held = reinterpret_cast<HANDLE>(_get_osfhandle(out.held_fd));
	int fd = _dup(out.held_fd);
	std::FILE *f = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
	if (f == nullptr && fd >= 0)
		_close(fd);
	if (f != nullptr && out.held_regular && !SetEndOfFile(held)) {
		std::fclose(f);
		f = nullptr;
	}
	if (f == nullptr)
		unmake(held, out.held_made);
	out.stream = f;
	return f != nullptr;
}

bool
read_length(const char *, output_file &out, std::uint64_t &length)
{
	__int64 n = _filelengthi64(out.held_fd);
	if (n < 0)
		return false;
	length = static_cast<std::uint64_t>(n);
	return true;
}

void
release_output(output_file &out)
{
	if (out.held_fd >= 0)
		_close(out.held_fd);
	out.held_fd = -1;
}
