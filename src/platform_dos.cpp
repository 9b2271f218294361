// DOS with a DPMI host, built with DJGPP: positions are DOS's own unsigned
// 32-bit ones, and whether two names are one file is what DOS makes of
// each name.
#include <libc/getdinfo.h>
#include <sys/exceptn.h>
#include <sys/farptr.h>
#include <sys/movedata.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <crt0.h>
#include <dir.h>
#include <dos.h>
#include <dpmi.h>
#include <fcntl.h>
#include <go32.h>
#include <io.h>
#include <pc.h>
#include <unistd.h>

#include "platform.h"

// DJGPP's start-up code would expand wildcards in the arguments and read
// an argument that begins with @ as a file of further arguments; the tool
// takes its three arguments exactly as typed, as it does everywhere.
extern "C" char **
__crt0_glob_function(char *)
{
	return nullptr;
}
int _crt0_startup_flags = _CRT0_FLAG_DISALLOW_RESPONSE_FILES;

namespace {

// DOS resolves a name to its one canonical form itself (INT 21h function
// 60h, or 7160h where long names are served): the drive of a relative
// name, SUBST and JOIN, case, "." and "..", and the cut to 8.3 all fall
// away, so two names that resolve alike are one file.  Two that resolve
// apart prove nothing: DOSBox mounts any host folder as a drive, one
// inside another's too, and a network drive may show one file under two
// names.  DJGPP's inodes prove nothing either: it makes one up from a
// name, and on a real DOS kernel, which cannot name an open handle's file,
// a new one at every call.
char input_name[FILENAME_MAX];
bool input_resolved = false;

bool
resolve(const char *name, char *canonical)
{
	return _truename(name, canonical) != nullptr;
}

// The new file that the segment goes to where foo.wav may be the input.
// DOS's create-unique call names it in foo.wav's folder, where no name of
// its can be taken; its 8.3 name has room behind the folder's.
char new_name[FILENAME_MAX + 16];
volatile std::sig_atomic_t new_file_made = 0;
int new_fd = -1;

// foo.wav as hold_output found it: its canonical name, its attributes,
// the descriptor that writes it in place, and whether it is written in
// place as a file, whose length can be read back: a device's cannot.
char held_name[FILENAME_MAX];
int held_attributes = -1;
int in_place_fd = -1;
bool in_place_file = false;

// Ctrl-C and Ctrl-Break end a run by SIGINT; the new file is closed and
// removed first, so that no half-written copy is left beside foo.wav.
extern "C" void
remove_new_file(int sig)
{
	if (new_file_made) {
		if (new_fd >= 0)
			close(new_fd);
		std::remove(new_name);
		new_file_made = 0;
	}
	std::signal(sig, SIG_DFL);
	std::raise(sig);
}

// DOS's calls go through INT 21h with the function in AH, and a call that
// fails says so in the carry flag.
constexpr int dos_call = 0x21;
constexpr unsigned char dos_create_unique_file = 0x5a;
constexpr unsigned short carry_flag = 0x0001;

// Creates a file of a new name in the folder of the canonical name given,
// with the given attributes, and leaves its name in new_name.
bool
create_unique(const char *canonical, int attributes)
{
	const char *slash = std::strrchr(canonical, '\\');
	if (slash == nullptr)
		return false;
	std::size_t folder = static_cast<std::size_t>(slash - canonical) + 1;
	std::memset(new_name, 0, sizeof new_name);
	std::memcpy(new_name, canonical, folder);
	if (sizeof new_name > __tb_size)
		return false;
	dosmemput(new_name, sizeof new_name, __tb);
	__dpmi_regs r;
	std::memset(&r, 0, sizeof r);
	r.h.ah = dos_create_unique_file;
	r.x.cx = static_cast<unsigned short>(attributes);
	r.x.ds = static_cast<unsigned short>(__tb >> 4);
	r.x.dx = static_cast<unsigned short>(__tb & 0x0f);
	__dpmi_int(dos_call, &r);
	if ((r.x.flags & carry_flag) != 0)
		return false;
	new_file_made = 1;
	dosmemget(__tb, sizeof new_name, new_name);
	new_name[sizeof new_name - 1] = '\0';
	_close(r.x.ax);
	return true;
}

// Whether the file of that name is as long as the run wrote it.  DOSBox
// reports a write to a full host disk as done in full, and only the
// file's length as read afterwards is true.
bool
written_whole(const char *name, std::uint64_t length)
{
	int fd = open(name, O_RDONLY | O_BINARY);
	if (fd < 0)
		return false;
	offset_t got = llseek(fd, 0, SEEK_END);
	close(fd);
	return got >= 0 && static_cast<std::uint64_t>(got) == length;
}

// A test build stops at one step of the replacement, the one named in the
// environment, as Ctrl-C there would, since no emulator's keys reach the
// program as SIGINT at a moment of the suite's choosing.
void
interrupt_at(const char *step)
{
#if defined(SNIPSEC_INTERRUPTIBLE)
	const char *chosen = std::getenv("SNIPSEC_INTERRUPT_AT");
	if (chosen != nullptr && std::strcmp(chosen, step) == 0)
		std::raise(SIGINT);
#else
	(void)step;
#endif
}

// A character device (CON above all) would have its reads wait for the
// keyboard, and its seeks succeed with nothing to measure; it is refused
// as a pipe is elsewhere, and so is a handle that cannot be told apart
// from one.  DOS itself says which a handle is (INT 21h function 4400h);
// DJGPP's fstat cannot be asked, since it fails for a file of 4 GiB - 1,
// whose size it takes through a signed 32-bit seek.
bool
is_character_device(std::FILE *f)
{
	short info = _get_dev_info(fileno(f));
	return info == -1 || (info & _DEV_CDEV) != 0;
}

// DJGPP 2.05's fseek and ftell take a long, which stops at 2 GiB, and its
// fseeko64 keeps serving the bytes of the buffer it had before the seek.
// DOS itself moves a handle by an unsigned 32-bit offset (INT 21h function
// 42h, which llseek calls), as far as FAT32's largest file.  So positions
// are the handle's, less what the stream holds unread, and a seek moves
// within the buffer where the bytes are there, or else empties it as
// fseek does and moves the handle.
constexpr std::uint64_t farthest = 0xffffffff;

// The flags of DJGPP 2.05's streams that a seek reads or clears, as its
// <libc/file.h> gives them: read-only, at its end, a character pushed back.
constexpr int stream_reads = 000010;
constexpr int stream_at_end = 000100;
constexpr int stream_pushed_back = 010000;

// Where the handle stands: just past the last byte the buffer holds.
bool
handle_at(std::FILE *f, std::uint64_t &at)
{
	offset_t here = llseek(fileno(f), 0, SEEK_CUR);
	if (here < 0)
		return false;
	at = static_cast<std::uint64_t>(here);
	return true;
}

// The bytes the buffer holds, read and unread.
std::uint64_t
buffered(std::FILE *f)
{
	return f->_base == nullptr ? 0 :
	    static_cast<std::uint64_t>(f->_ptr - f->_base) +
	    static_cast<std::uint64_t>(f->_cnt);
}

void
empty_buffer(std::FILE *f)
{
	f->_ptr = f->_base;
	f->_cnt = 0;
	f->_flag &= ~(stream_at_end | stream_pushed_back);
}

// Ctrl-C and Ctrl-Break as the keyboard gives them.  DJGPP turns Ctrl-C
// into SIGINT by shrinking the program's data segment from the keyboard
// interrupt, so that the program's next access faults; QEMU without KVM
// and DOSBox check no data segment's limit, and there the signal never
// comes.  So the run watches for the key itself, and raises SIGINT at its
// next read or write, as DJGPP would at its next access, on every DOS
// alike.  Ctrl-Break reaches the program through the BIOS, where DJGPP
// counts it once asked to.
constexpr unsigned keyboard_interrupt = 9;
constexpr unsigned keyboard_data_port = 0x60;
constexpr unsigned long bios_shift_flags = 0x417;
constexpr unsigned char ctrl_held = 0x04;
constexpr unsigned char alt_held = 0x08;
constexpr unsigned char c_pressed = 0x2e;
// A page from the handler's start holds all of its few dozen bytes.
constexpr unsigned long handler_length = 4096;
volatile int ctrl_c_pressed = 0;

// Called by DJGPP's wrapper for every keyboard interrupt, before the one
// it chains to reads the key.
void
watch_for_ctrl_c()
{
	unsigned char held = _farpeekb(_dos_ds, bios_shift_flags);
	if (inportb(keyboard_data_port) == c_pressed &&
	    (held & (ctrl_held | alt_held)) == ctrl_held)
		ctrl_c_pressed = 1;
}

void
watch_keys()
{
	__djgpp_set_ctrl_c(0);
	_go32_want_ctrl_break(1);
	_go32_dpmi_seginfo handler;
	std::memset(&handler, 0, sizeof handler);
	handler.pm_offset = reinterpret_cast<unsigned long>(watch_for_ctrl_c);
	handler.pm_selector = _go32_my_cs();
	if (_go32_dpmi_lock_code(reinterpret_cast<void *>(watch_for_ctrl_c),
	    handler_length) == 0 &&
	    _go32_dpmi_lock_data(const_cast<int *>(&ctrl_c_pressed),
	    sizeof ctrl_c_pressed) == 0)
		_go32_dpmi_chain_protected_mode_interrupt_vector(
		    keyboard_interrupt, &handler);
}

void
stop_if_interrupted()
{
	volatile unsigned &breaks = __djgpp_cbrk_count;
	if (ctrl_c_pressed != 0 || breaks != 0) {
		ctrl_c_pressed = 0;
		breaks = 0;
		std::raise(SIGINT);
	}
}

} // namespace

bool
start_run()
{
	// DOS sends no signal for a refused write, and every program starts
	// with its standard handles open.
	watch_keys();
	return true;
}

void
print_message(const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	std::vprintf(format, ap);
	va_end(ap);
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
	// DOS runs one program at a time, so the name leads to the file just
	// opened until this run renames or removes something.
	input_resolved = in != nullptr && resolve(name, input_name);
	return in;
}

bool
is_same_file(std::FILE *, const char *name)
{
	char canonical[FILENAME_MAX];
	return input_resolved && resolve(name, canonical) &&
	    std::strcmp(canonical, input_name) == 0;
}

output_identity
hold_output(std::FILE *, const char *name)
{
	if (!input_resolved || !resolve(name, held_name))
		return output_unopenable;
	if (std::strcmp(held_name, input_name) == 0)
		return output_is_input;
	// A file that does not exist yet cannot be the input, and is made
	// and written in place; DOS has no second process to keep out.  A
	// read-only file is refused even where the drive would let it be
	// written, as DOSBox's image drives do.
	held_attributes = _chmod(name, 0);
	if (held_attributes != -1 &&
	    (held_attributes & (FA_RDONLY | FA_DIREC)) != 0)
		return output_unopenable;
	int fd = open(name, O_WRONLY | O_CREAT | O_BINARY, 0666);
	if (fd < 0)
		return output_unopenable;
	// Only an empty file is another: one with bytes may be the input
	// under another name, and one whose attributes could not be read may
	// still hold the input's bytes.
	if (filelength(fd) == 0) {
		struct stat st;
		in_place_file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
		in_place_fd = fd;
		return output_is_other;
	}
	close(fd);
	return output_unknown;
}

bool
replaces_unknown_output()
{
	return true;
}

bool
open_in_place(std::FILE *&out)
{
	out = fdopen(in_place_fd, "wb");
	if (out == nullptr)
		close(in_place_fd);
	in_place_fd = -1;
	return out != nullptr;
}

bool
open_beside(const char *name, std::FILE *&out)
{
	// foo.wav is not touched until the whole segment stands beside it.
	// The new file keeps its hidden and system attributes.
	std::signal(SIGINT, remove_new_file);
	int attributes = held_attributes == -1 ? 0 : held_attributes;
	if (!create_unique(held_name, attributes & (FA_HIDDEN | FA_SYSTEM |
	    FA_ARCH)))
		return false;
	new_fd = open(new_name, O_WRONLY | O_BINARY);
	out = new_fd >= 0 ? fdopen(new_fd, "wb") : nullptr;
	if (out == nullptr) {
		if (new_fd >= 0)
			close(new_fd);
		new_fd = -1;
		finish_output(name, false, 0);
		return false;
	}
	return true;
}

bool
finish_output(const char *name, bool keep, std::uint64_t length)
{
	if (!new_file_made)
		return !keep || !in_place_file || written_whole(name, length);
	new_fd = -1;
	interrupt_at("check");
	if (!keep || !written_whole(new_name, length)) {
		std::remove(new_name);
		new_file_made = 0;
		return !keep;
	}
	// From foo.wav's removal to the rename, one of the two names holds
	// the whole segment only once both are done, so Ctrl-C is let pass
	// until then.  foo.wav goes first: DJGPP's _rename would remove it
	// itself, but then at a moment this code could not watch.  Once it is
	// gone the segment is kept, under its new name if the rename fails,
	// since it is then the only copy left of anything.
	std::signal(SIGINT, SIG_IGN);
	interrupt_at("remove");
	bool removed = std::remove(name) == 0;
	interrupt_at("rename");
	bool placed = removed && _rename(new_name, name) == 0;
	if (!removed)
		std::remove(new_name);
	new_file_made = 0;
	std::signal(SIGINT, SIG_DFL);
	return placed;
}

// Every DOS read and write passes through the transfer buffer, one DOS
// call for each of its lengths, so a stream buffer of just that length
// fills and empties in one call each; a longer one ends each round with a
// short call, and its first fill reads ahead what the seek to the segment
// then discards.
std::size_t
stream_buffer_length(std::size_t size)
{
	return __tb_size < size ? __tb_size : size;
}

bool
seek_to(std::FILE *f, std::uint64_t offset)
{
	std::uint64_t here;
	if (offset > farthest || is_character_device(f) || !handle_at(f, here))
		return false;
	std::uint64_t held = buffered(f);
	if ((f->_flag & stream_reads) != 0 &&
	    (f->_flag & stream_pushed_back) == 0 &&
	    held <= here && offset >= here - held && offset <= here) {
		f->_ptr = f->_base + (offset - (here - held));
		f->_cnt = static_cast<ssize_t>(here - offset);
		f->_flag &= ~stream_at_end;
		return true;
	}
	empty_buffer(f);
	return llseek(fileno(f), static_cast<offset_t>(offset), SEEK_SET) ==
	    static_cast<offset_t>(offset);
}

bool
seek_to_end(std::FILE *f)
{
	if (is_character_device(f))
		return false;
	empty_buffer(f);
	return llseek(fileno(f), 0, SEEK_END) >= 0;
}

bool
tell_position(std::FILE *f, std::uint64_t &offset)
{
	std::uint64_t here;
	std::uint64_t unread = f->_cnt > 0 ? static_cast<std::uint64_t>(f->_cnt) : 0;
	if (!handle_at(f, here) || unread > here)
		return false;
	offset = here - unread;
	return true;
}

std::size_t
read_bytes(unsigned char *p, std::size_t n, std::FILE *f)
{
	stop_if_interrupted();
	return std::fread(p, 1, n, f);
}

std::size_t
write_bytes(const unsigned char *p, std::size_t n, std::FILE *f)
{
	stop_if_interrupted();
	return std::fwrite(p, 1, n, f);
}
