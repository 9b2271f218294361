// Windows: the C library's stat gives every file the inode 0, so the file
// identity comes from the system, and positions need the 64-bit calls.
#include <windows.h>

#include <cstdarg>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "platform/platform.h"
#include "platform/windows/identity.h"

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

// What a seek does on a pipe is undefined in the C library here, so a pipe
// is refused before any seek, as POSIX systems refuse it.
bool
is_pipe(std::FILE *f)
{
	return GetFileType(handle_of(f)) == FILE_TYPE_PIPE;
}

// A message holds at most the longest name the command line can carry,
// 32767 UTF-16 units of at most three UTF-8 bytes each, beside its text;
// on the console each line end takes a carriage return too.
constexpr int message_size = 3 * 32768 + 256;
char message_text[message_size];
wchar_t message_wide[message_size];
wchar_t message_shown[2 * message_size];

// A console shows bytes in its own output code page, not in the process's
// UTF-8, so it is given the text itself, in one call.  Changing the
// console's code page instead would outlive a run that is killed, and
// change the user's shell.
bool
print_to_console(const char *format, va_list ap)
{
	HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
	DWORD mode;
	if (h == INVALID_HANDLE_VALUE || h == nullptr ||
	    !GetConsoleMode(h, &mode))
		return false;
	int n = vsnprintf(message_text, sizeof message_text, format, ap);
	if (n <= 0 || n >= message_size)
		return false;
	// CP_UTF8 takes the flags 0 and MB_ERR_INVALID_CHARS alone; Wine takes
	// any flags, so no test here can catch a wrong one.
	int wide = MultiByteToWideChar(CP_UTF8, 0, message_text, n,
	    message_wide, message_size);
	if (wide <= 0)
		return false;
	DWORD shown = 0;
	for (int i = 0; i < wide; i++) {
		if (message_wide[i] == L'\n')
			message_shown[shown++] = L'\r';
		message_shown[shown++] = message_wide[i];
	}
	std::fflush(stdout);
	DWORD written;
	WriteConsoleW(h, message_shown, shown, &written, nullptr);
	return true;
}

} // namespace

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
start_run()
{
	// Windows ends no process for a write that the system refuses, and a
	// file opened by the C library never becomes a standard stream.
	return true;
}

void
print_message(const char *format, ...)
{
	va_list ap, again;
	va_start(ap, format);
	va_copy(again, ap);
	if (!print_to_console(format, ap))
		std::vprintf(format, again);
	va_end(again);
	va_end(ap);
}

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

output_route
hold_output(std::FILE *in, const char *name, output_file &out)
{
	// OPEN_ALWAYS creates the file but, unlike fopen's CREATE_ALWAYS,
	// leaves its bytes alone until it is known not to be the input.  No
	// other writer is let in while the handle is open, so that a second
	// run cannot mix its bytes with this run's; readers still are.
	HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
	    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return output_refused;
	BY_HANDLE_FILE_INFORMATION in_info, out_info;
	bool known = identify(handle_of(in), in_info) && identify(h, out_info);
	identity_match match = known ? compare_identity(in_info, out_info) :
	    identity_unknown;
	// A device or pipe has no identity to read and no bytes to truncate,
	// and is written as fopen would leave it.  Where Windows cannot prove
	// a disk file one with the input or another, it is refused rather
	// than replaced: the case needs two volumes that share an index, or a
	// drive that reports no serial, and the refusal loses nothing.
	out.held_regular = GetFileType(h) == FILE_TYPE_DISK;
	if (match == identity_same || (match == identity_unknown &&
	    out.held_regular)) {
		CloseHandle(h);
		return match == identity_same ? output_is_input :
		    output_refused;
	}
	// The descriptor takes over the handle.
	out.held_fd = _open_osfhandle(reinterpret_cast<intptr_t>(h),
	    _O_WRONLY | _O_BINARY);
	if (out.held_fd < 0) {
		CloseHandle(h);
		return output_refused;
	}
	return output_in_place;
}

bool
open_in_place(output_file &out)
{
	// The stream writes a descriptor of its own, so that the held one
	// keeps other writers out and can be measured once the stream is
	// closed.  The stream comes before the truncation, so that no failure
	// leaves the file emptied and unwritten.
	int fd = _dup(out.held_fd);
	if (fd < 0)
		return false;
	std::FILE *f = _fdopen(fd, "wb");
	if (f == nullptr) {
		_close(fd);
		return false;
	}
	if (out.held_regular && !SetEndOfFile(reinterpret_cast<HANDLE>(
	    _get_osfhandle(out.held_fd)))) {
		std::fclose(f);
		return false;
	}
	out.stream = f;
	return true;
}

// Windows writes every foo.wav in place, since its identity answer
// refuses the one that may be the input: the new-file steps are never
// taken, and make no file.
bool
make_new_file(const char *, output_file &)
{
	return false;
}

bool
copy_rights(output_file &)
{
	return false;
}

bool
sync_new_file(output_file &)
{
	return false;
}

bool
replace_output(const char *, output_file &)
{
	return false;
}

void
remove_new_file(output_file &)
{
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

std::size_t
stream_buffer_length(std::size_t size)
{
	return size;
}

bool
seek_to(std::FILE *f, std::uint64_t offset)
{
	return offset <= INT64_MAX && !is_pipe(f) &&
	    _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool
seek_to_end(std::FILE *f)
{
	return !is_pipe(f) && _fseeki64(f, 0, SEEK_END) == 0;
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
