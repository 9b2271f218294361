// Ctrl-C and Ctrl-Break on DOS: the run's own watch for them, since not
// every DOS lets DJGPP turn them into SIGINT, the guard that removes what
// the run made when they end it, and the end of the run's part in them.
#include <sys/exceptn.h>
#include <sys/farptr.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dpmi.h>
#include <go32.h>
#include <io.h>
#include <pc.h>
#include <unistd.h>

#include "platform/dos/dos.h"

namespace {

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

// A pending break is one of two things that the BIOS keeps: the key in
// its buffer, which is where DOS looks for Ctrl-C, and for Ctrl-Break a
// flag, where FreeDOS looks too.  Its tick count tells the time.
constexpr unsigned keyboard_bios = 0x16;
constexpr unsigned char key_waiting = 0x01;
constexpr unsigned char key_taken = 0x00;
constexpr unsigned short zero_flag = 0x0040;
// The buffer holds 15 keys; a few more allow for keys typed meanwhile.
constexpr int keys_held = 32;
constexpr unsigned long bios_break_flag = 0x471;
constexpr unsigned char break_seen = 0x80;
constexpr unsigned long bios_ticks = 0x46c;
// About a second: longer than anyone holds Ctrl to press C or Break.
constexpr unsigned long ctrl_wait_ticks = 18;
constexpr int interrupted_status = 255;

bool
ctrl_down()
{
	return (_farpeekb(_dos_ds, bios_shift_flags) & ctrl_held) != 0;
}

// The BIOS's keyboard service, function AH; its flags, where the zero
// flag of the look at the buffer says that no key waits.
unsigned short
keyboard_call(unsigned char function)
{
	__dpmi_regs r;
	std::memset(&r, 0, sizeof r);
	r.h.ah = function;
	__dpmi_int(keyboard_bios, &r);
	return r.x.flags;
}

// Takes back a break that the run saw, as DOS does when it acts on one:
// the keys waiting go, and the BIOS's Ctrl-Break flag is cleared.  The
// key has had its effect, ending the run or let pass from the delete to
// the rename; left in the BIOS, FreeDOS would echo it at the run's next
// DOS call, and where BREAK is off, as MS-DOS starts, it would outlast
// the run, for the shell to read as a Ctrl-C of its own.  A key whose
// Ctrl is down as the run ends is waited for: its C or Break would come
// after the run, in the moment before FreeCOM takes Ctrl-C back from the
// program it ran, and DOS, told by FreeCOM's stand-in handler to end that
// program, would end FreeCOM itself, which halts the machine.  A key
// begun later than this is past the run's reach.  Keys typed ahead stay
// where no break came.
extern "C" void
settle_keys()
{
	unsigned long start = _farpeekl(_dos_ds, bios_ticks);
	while (ctrl_down() &&
	    _farpeekl(_dos_ds, bios_ticks) - start < ctrl_wait_ticks)
		continue;
	volatile unsigned &breaks = __djgpp_cbrk_count;
	unsigned char flag = _farpeekb(_dos_ds, bios_break_flag);
	if (ctrl_c_pressed == 0 && breaks == 0 && (flag & break_seen) == 0)
		return;
	for (int i = 0; i < keys_held &&
	    (keyboard_call(key_waiting) & zero_flag) == 0; i++)
		keyboard_call(key_taken);
	_farpokeb(_dos_ds, bios_break_flag,
	    _farpeekb(_dos_ds, bios_break_flag) & ~break_seen);
	ctrl_c_pressed = 0;
	breaks = 0;
}

// The record whose file Ctrl-C and Ctrl-Break, which end a run by SIGINT,
// close and remove first: a new file, so that no half-written copy is
// left beside foo.wav, or a foo.wav that the run made and nothing has
// reached yet, so that none is left where there was none.  DOS cannot
// remove an open file.
output_file *volatile signalled_output = nullptr;

void
remove_unfinished(output_file &out)
{
	int fd = out.stream != nullptr ? fileno(out.stream) : out.held_fd;
	if (out.new_named || (out.made && (fd < 0 || filelength(fd) == 0))) {
		if (fd >= 0)
			close(fd);
		std::remove(out.new_name);
		out.new_named = 0;
		out.made = 0;
	}
}

// DJGPP's own end for SIGINT prints its crash report, every register and
// a traceback, where the tool prints nothing; the run ends with the same
// status, quietly.  The key is taken back before the DOS calls that
// remove a file, which would find it and echo it.
extern "C" void
end_interrupted_run(int)
{
	settle_keys();
	output_file *out = signalled_output;
	if (out != nullptr)
		remove_unfinished(*out);
	std::_Exit(interrupted_status);
}

} // namespace

void
watch_keys()
{
	__djgpp_set_ctrl_c(0);
	_go32_want_ctrl_break(1);
	std::signal(SIGINT, end_interrupted_run);
	std::atexit(settle_keys);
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

// The key stays noted until the handler takes it back.
void
stop_if_interrupted()
{
	if (ctrl_c_pressed != 0 || __djgpp_cbrk_count != 0)
		std::raise(SIGINT);
}

// No emulator's keys reach the program as SIGINT at a moment of the
// suite's choosing.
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

void
remove_on_signal(output_file &out)
{
	signalled_output = &out;
}

// The replacement may have let Ctrl-C pass; from here on it ends the run
// again.
void
stop_removing_on_signal(output_file &out)
{
	if (signalled_output == &out) {
		signalled_output = nullptr;
		std::signal(SIGINT, end_interrupted_run);
	}
}
