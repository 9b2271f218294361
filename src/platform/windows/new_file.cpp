// The new file beside foo.wav, which Windows never makes.
#include "platform/platform.h"

// Windows writes every foo.wav in place, since its identity answer
// refuses the one that may be the input: hold_output never routes beside,
// so these steps make no file and are never taken.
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

replace_outcome
replace_output(const char *, output_file &)
{
	return replace_failed;
}

void
remove_new_file(output_file &)
{
}
