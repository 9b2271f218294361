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

#include "platform/platform.h"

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

// The record whose new file Ctrl-C and Ctrl-Break, which end a run by
// SIGINT, close and remove first, so that no half-written copy is left
// beside foo.wav.  DOS cannot remove an open file.
output_file *volatile signalled_output = nullptr;

extern "C" void
remove_on_signal(int sig)
{
	output_file *out = signalled_output;
	if (out != nullptr && out->new_named) {
		if (out->stream != nullptr)
			close(fileno(out->stream));
		std::remove(out->new_name);
		out->new_named = 0;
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

// Where two names resolve apart, the bytes tell: a foo.wav that holds the
// input's bytes to the last is taken for the input, as it may be the
// input under another drive.  DOSBox's host folders answer lengths and
// bytes as they are.  A read that fails proves nothing, and takes the
// file for the input.
unsigned char compared[2][16 * 1024];

bool
read_whole(int fd, unsigned char *p, int n, int &got)
{
	for (got = 0; got < n;) {
		int m = read(fd, p + got, static_cast<unsigned>(n - got));
		if (m < 0)
			return false;
		if (m == 0)
			break;
		got += m;
	}
	return true;
}

bool
same_bytes(const char *a, const char *b)
{
	int fa = open(a, O_RDONLY | O_BINARY);
	int fb = open(b, O_RDONLY | O_BINARY);
	bool same = true;
	for (bool more = fa >= 0 && fb >= 0; more;) {
		int na, nb;
		if (!read_whole(fa, compared[0], sizeof compared[0], na) ||
		    !read_whole(fb, compared[1], sizeof compared[1], nb))
			break;
		same = na == nb && std::memcmp(compared[0], compared[1],
		    static_cast<std::size_t>(na)) == 0;
		more = same && na != 0;
	}
	if (fa >= 0)
		close(fa);
	if (fb >= 0)
		close(fb);
	return same;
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

output_route
hold_output(std::FILE *, const char *name, output_file &out)
{
	char canonical[FILENAME_MAX];
	if (!input_resolved || !resolve(name, canonical))
		return output_refused;
	if (std::strcmp(canonical, input_name) == 0)
		return output_is_input;
	// A read-only file is refused even where the drive would let it be
	// written, as DOSBox's image drives do; a directory opens on some.
	int attributes = _chmod(name, 0);
	if (attributes != -1 && (attributes & (FA_RDONLY | FA_DIREC)) != 0)
		return output_refused;
	// A file that does not exist yet cannot be the input, and is made and
	// written in place, and so is an empty one; DOS has no second process
	// to keep out.  One with bytes may be the input under another name.
	int fd = open(name, O_WRONLY | O_CREAT | O_BINARY, 0666);
	if (fd < 0)
		return output_refused;
	if (filelength(fd) != 0) {
		close(fd);
		return same_bytes(input_name, name) ? output_is_input :
		    output_beside;
	}
	out.held_fd = fd;
	struct stat st;
	out.held_regular = fstat(out.held_fd, &st) == 0 && S_ISREG(st.st_mode);
	return output_in_place;
}

bool
open_in_place(output_file &out)
{
	// The stream takes the handle over: no lock needs it kept.
	out.stream = fdopen(out.held_fd, "wb");
	if (out.stream == nullptr)
		close(out.held_fd);
	out.held_fd = -1;
	return out.stream != nullptr;
}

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
	signalled_output = &out;
	std::signal(SIGINT, remove_on_signal);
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

bool
read_length(const char *name, output_file &out, std::uint64_t &length)
{
	// Asked of the file by its name, anew: DOSBox reports a write to a
	// full host disk as done in full, and only the length read afterwards
	// is true.
	bool beside = out.route == output_beside;
	if (beside)
		interrupt_at("check");
	int fd = open(beside ? out.new_name : name, O_RDONLY | O_BINARY);
	if (fd < 0)
		return false;
	offset_t got = llseek(fd, 0, SEEK_END);
	close(fd);
	if (got < 0)
		return false;
	length = static_cast<std::uint64_t>(got);
	return true;
}

bool
replace_output(const char *name, output_file &out)
{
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
	bool placed = removed && _rename(out.new_name, name) == 0;
	if (!removed)
		std::remove(out.new_name);
	out.new_named = 0;
	return placed;
}

void
remove_new_file(output_file &out)
{
	std::remove(out.new_name);
	out.new_named = 0;
}

void
release_output(output_file &out)
{
	if (out.held_fd >= 0)
		close(out.held_fd);
	out.held_fd = -1;
	if (signalled_output == &out) {
		signalled_output = nullptr;
		std::signal(SIGINT, SIG_DFL);
	}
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
