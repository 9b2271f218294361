// The run on Windows: its start, the messages, which a console is given as
// text, the input's open, and the streams, whose positions need the 64-bit
// calls.
#include <windows.h>

#include <cstdarg>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "platform/platform.h"
#include "platform/windows/identity.h"

namespace {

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
