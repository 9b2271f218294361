// Runs a program on a console of its own and prints, in UTF-8, the lines
// that the console then shows, so that the suite can see what a user at a
// console would read.  Usage: console_run program args...; the exit status
// is the program's.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// A console's screen is only readable from inside it, so the helper starts
// itself again on a console of its own, which writes to the caller's
// standard output what it reads there.
const wchar_t inside_flag[] = L"--inside";
// The program's command line reaches the copy inside through the
// environment rather than its own command line, which would then need room
// for this program's name and flag too: the program gets the longest
// command line that Windows carries, as when it runs on its own.
const wchar_t command_variable[] = L"CONSOLE_RUN_COMMAND";
wchar_t passed_command[32768];

std::wstring
quoted(const wchar_t *arg)
{
	return std::wstring(L"\"") + arg + L"\"";
}

bool
write_all(HANDLE h, const std::string &bytes)
{
	DWORD written;
	return WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()),
	    &written, nullptr) && written == bytes.size();
}

// Runs command with its standard output and error on out, and returns its
// exit status.
int
run(const std::wstring &command, HANDLE out, DWORD flags)
{
	STARTUPINFOW startup{};
	startup.cb = sizeof startup;
	startup.dwFlags = STARTF_USESTDHANDLES;
	startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
	startup.hStdOutput = out;
	startup.hStdError = out;
	std::wstring line = command;
	PROCESS_INFORMATION child;
	if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, flags,
	    nullptr, nullptr, &startup, &child))
		return 102;
	WaitForSingleObject(child.hProcess, INFINITE);
	DWORD status = 102;
	GetExitCodeProcess(child.hProcess, &status);
	CloseHandle(child.hThread);
	CloseHandle(child.hProcess);
	return static_cast<int>(status);
}

std::string
utf8(const wchar_t *text, int n)
{
	int size = WideCharToMultiByte(CP_UTF8, 0, text, n, nullptr, 0, nullptr,
	    nullptr);
	std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
	if (size > 0)
		WideCharToMultiByte(CP_UTF8, 0, text, n, &bytes[0], size, nullptr,
		    nullptr);
	return bytes;
}

// Runs the program with its standard handles on this console, then copies
// the screen's lines, up to the cursor's, to the caller's standard output.
int
inside()
{
	SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
	HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
	    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0,
	    nullptr);
	HANDLE caller = GetStdHandle(STD_OUTPUT_HANDLE);
	if (console == INVALID_HANDLE_VALUE)
		return 103;
	// Room for the longest message a command line can bring about, so
	// that none of it scrolls off before it is read back.
	if (!SetConsoleScreenBufferSize(console, COORD{200, 1000}))
		return 106;
	DWORD length = GetEnvironmentVariableW(command_variable, passed_command,
	    sizeof passed_command / sizeof passed_command[0]);
	if (length == 0 || length >= sizeof passed_command / sizeof passed_command[0])
		return 107;
	SetEnvironmentVariableW(command_variable, nullptr);
	int status = run(passed_command, console, 0);
	CONSOLE_SCREEN_BUFFER_INFO screen;
	if (!GetConsoleScreenBufferInfo(console, &screen))
		return 104;
	std::wstring row(static_cast<std::size_t>(screen.dwSize.X), L' ');
	for (SHORT y = 0; y <= screen.dwCursorPosition.Y; y++) {
		DWORD n = 0;
		ReadConsoleOutputCharacterW(console, &row[0], screen.dwSize.X,
		    COORD{0, y}, &n);
		while (n > 0 && row[n - 1] == L' ')
			n--;
		if (!write_all(caller, utf8(row.data(), static_cast<int>(n)) + "\n"))
			return 105;
	}
	return status;
}

} // namespace

int
main()
{
	int argc;
	wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
	if (argv == nullptr || argc < 2) {
		std::fputws(L"usage: console_run program args...\n", stderr);
		return 100;
	}
	if (std::wcscmp(argv[1], inside_flag) == 0)
		return inside();
	// The copy inside gets a console with no window, and writes to this
	// program's standard output, handed down as its own.
	HANDLE out;
	if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE),
	    GetCurrentProcess(), &out, 0, TRUE, DUPLICATE_SAME_ACCESS))
		return 101;
	wchar_t self[MAX_PATH];
	GetModuleFileNameW(nullptr, self, MAX_PATH);
	std::wstring program;
	for (int i = 1; i < argc; i++)
		program += (i > 1 ? L" " : L"") + quoted(argv[i]);
	if (!SetEnvironmentVariableW(command_variable, program.c_str()))
		return 102;
	return run(quoted(self) + L" " + inside_flag, out, CREATE_NO_WINDOW);
}
