// The run on DOS with a DPMI host, built with DJGPP: its start, and the
// input's open.
#include <libc/getdinfo.h>

#include <cstdio>
#include <crt0.h>
#include <dir.h>
#include <io.h>

#include "platform/platform.h"
#include "platform/dos/dos.h"

// DJGPP's start-up code would expand wildcards in the arguments and read
// an argument that begins with @ as a file of further arguments; the tool
// takes its three arguments exactly as typed, as it does everywhere.
extern "C" char **
__crt0_glob_function(char *)
{
	return nullptr;
}
int _crt0_startup_flags = _CRT0_FLAG_DISALLOW_RESPONSE_FILES;

bool
start_run()
{
	// DOS sends no signal for a refused write, and every program starts
	// with its standard handles open.
	watch_keys();
	return true;
}

std::FILE *
open_input(const char *name)
{
	// No file has an empty name, but DOSBox opens one as a device.  A
	// directory is known by its attributes before anything opens it:
	// DOSBox's image drives open one, and a DJGPP program's next write to
	// standard output is then lost.
	if (*name == '\0')
		return nullptr;
	int attributes = _chmod(name, 0);
	if (attributes != -1 && (attributes & FA_DIREC) != 0)
		return nullptr;
	std::FILE *in = std::fopen(name, "rb");
	// A handle that DOS cannot say is a file or a device would be read
	// without knowing whether its seeks measure anything.
	if (in != nullptr && _get_dev_info(fileno(in)) == -1) {
		std::fclose(in);
		in = nullptr;
	}
	return in;
}
