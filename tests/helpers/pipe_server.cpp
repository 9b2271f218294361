// Serves a file's bytes on a named pipe and runs a program on the pipe's
// name, so that the suite can hand the Windows build a pipe as its input.
// Usage: pipe_server name file program start end; the exit status is the
// program's.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

struct served {
	HANDLE pipe;
	std::string bytes;
};

DWORD WINAPI
serve(void *p)
{
	served *s = static_cast<served *>(p);
	// A program that never opens the pipe leaves this waiting until the
	// pipe is closed under it.
	if (ConnectNamedPipe(s->pipe, nullptr) ||
	    GetLastError() == ERROR_PIPE_CONNECTED) {
		DWORD written;
		WriteFile(s->pipe, s->bytes.data(),
		    static_cast<DWORD>(s->bytes.size()), &written, nullptr);
		FlushFileBuffers(s->pipe);
	}
	return 0;
}

} // namespace

int
main(int argc, char *argv[])
{
	if (argc != 6) {
		std::fputs("usage: pipe_server name file program start end\n",
		    stderr);
		return 100;
	}
	std::ifstream f(argv[2], std::ios::binary);
	served s{INVALID_HANDLE_VALUE,
	    std::string(std::istreambuf_iterator<char>(f), {})};
	// The pipe's buffer holds the whole file, so the write ends whether or
	// not the program reads.
	DWORD size = static_cast<DWORD>(s.bytes.size()) + 4096;
	s.pipe = CreateNamedPipeA(argv[1], PIPE_ACCESS_OUTBOUND,
	    PIPE_TYPE_BYTE | PIPE_WAIT, 1, size, size, 0, nullptr);
	if (s.pipe == INVALID_HANDLE_VALUE) {
		std::fprintf(stderr, "pipe_server: cannot make %s\n", argv[1]);
		return 101;
	}
	HANDLE server = CreateThread(nullptr, 0, serve, &s, 0, nullptr);
	std::string command = std::string("\"") + argv[3] + "\" \"" + argv[1] +
	    "\" " + argv[4] + " " + argv[5];
	STARTUPINFOA startup{};
	startup.cb = sizeof startup;
	PROCESS_INFORMATION child;
	if (server == nullptr || !CreateProcessA(nullptr, &command[0], nullptr,
	    nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
		std::fprintf(stderr, "pipe_server: cannot run %s\n", argv[3]);
		return 102;
	}
	WaitForSingleObject(child.hProcess, INFINITE);
	DWORD status = 102;
	GetExitCodeProcess(child.hProcess, &status);
	CancelSynchronousIo(server);
	DisconnectNamedPipe(s.pipe);
	CloseHandle(s.pipe);
	WaitForSingleObject(server, 5000);
	return static_cast<int>(status);
}
