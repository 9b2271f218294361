// What the DOS files share: a name's canonical form (identity.cpp), and
// the watch for Ctrl-C with the output's guard against it (keys.cpp).
#ifndef PLATFORM_DOS_H
#define PLATFORM_DOS_H

#include "platform/output_file.h"

// The name as DOS resolves it, in a buffer of FILENAME_MAX bytes; false
// where DOS cannot.
bool resolve(const char *name, char *canonical);

// Starts watching the keyboard for Ctrl-C and Ctrl-Break, for the rest of
// the run: each ends the run at the next look for it, quietly, with status
// 255, and however the run ends it leaves neither key for DOS or the shell.
void watch_keys();

// Raises SIGINT where either key was pressed since the last call.
void stop_if_interrupted();

// A test build stops at one step of the replacement, the one named in the
// environment, as Ctrl-C there would; any other build never does.
void interrupt_at(const char *step);

// Has Ctrl-C and Ctrl-Break, which end a run by SIGINT, remove the
// record's new file first, or a foo.wav that the run made and nothing has
// reached yet, and then ends that guard once the record is done with.
void remove_on_signal(output_file &out);
void stop_removing_on_signal(output_file &out);

#endif
