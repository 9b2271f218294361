// The new file beside foo.wav on DOS: made by DOS under a unique name in
// foo.wav's folder, kept from Ctrl-C, and put in foo.wav's place.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dir.h>
#include <dos.h>
#include <dpmi.h>
#include <fcntl.h>
#include <go32.h>
#include <io.h>
#include <sys/movedata.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/dos/dos.h"

namespace {

// DOS's calls go through INT 21h with the function in AH, and a call that
// fails says so in the carry flag.
constexpr int dos_call = 0x21;
constexpr unsigned char dos_create_unique_file = 0x5a;
constexpr unsigned short carry_flag = 0x0001;

// Creates a file of a new name in the folder of the canonical name given,
// with the given attributes, and leaves its name in the record.  DOS's
// create-unique call names it there, where no name of its can be taken;
// its 8.3 name has room behind the folder's.
bool
create_unique(const char *canonical, int attributes, output_file &out)
{
	const char *slash = std::strrchr(canonical, '\\');
	if (slash == nullptr)
		return false;
	std::size_t folder = static_cast<std::size_t>(slash - canonical) + 1;
	char *unique = out.new_name;
	std::memset(unique, 0, new_name_size);
	std::memcpy(unique, canonical, folder);
	if (new_name_size > __tb_size)
		return false;
	dosmemput(unique, new_name_size, __tb);
	__dpmi_regs r;
	std::memset(&r, 0, sizeof r);
	r.h.ah = dos_create_unique_file;
	r.x.cx = static_cast<unsigned short>(attributes);
	r.x.ds = static_cast<unsigned short>(__tb >> 4);
	r.x.dx = static_cast<unsigned short>(__tb & 0x0f);
	__dpmi_int(dos_call, &r);
	if ((r.x.flags & carry_flag) != 0)
		return false;
	out.new_named = 1;
	dosmemget(__tb, new_name_size, unique);
	unique[new_name_size - 1] = '\0';
	_close(r.x.ax);
	return true;
}

} // namespace

bool
make_new_file(const char *name, output_file &out)
{
	// foo.wav is not touched until the whole segment stands beside it.
	// The new file keeps its hidden and system attributes, given as it is
	// made, since some drives take no attribute set afterwards.
	char canonical[FILENAME_MAX];
	if (!resolve(name, canonical))
		return false;
	int attributes = _chmod(name, 0);
	if (attributes == -1)
		attributes = 0;
	remove_on_signal(out);
	if (!create_unique(canonical, attributes & (FA_HIDDEN | FA_SYSTEM |
	    FA_ARCH), out))
		return false;
	int fd = open(out.new_name, O_WRONLY | O_BINARY);
	out.stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
	if (out.stream == nullptr && fd >= 0)
		close(fd);
	return out.stream != nullptr;
}

bool
copy_rights(output_file &)
{
	return true;
}

// DOS writes a closed file's bytes through to its disk.
bool
sync_new_file(output_file &)
{
	return true;
}

replace_outcome
replace_output(const char *name, output_file &out)
{
	// From foo.wav's removal to the rename, one of the two names holds
	// the whole segment only once both are done, so Ctrl-C is let pass
	// until then; a key pressed since the last write still ends the run
	// before.  foo.wav goes first: DJGPP's _rename would remove it
	// itself, but then at a moment this code could not watch.  Once it is
	// gone the segment is kept, under its new name if the rename fails,
	// since it is then the only copy left of anything.
	stop_if_interrupted();
	std::signal(SIGINT, SIG_IGN);
	interrupt_at("remove");
	bool removed = std::remove(name) == 0;
	interrupt_at("rename");
	bool placed = removed && _rename(out.new_name, name) == 0;
	if (!removed)
		std::remove(out.new_name);
	out.new_named = 0;
	return placed ? replace_done : replace_failed;
}

void
remove_new_file(output_file &out)
{
	std::remove(out.new_name);
	out.new_named = 0;
}
