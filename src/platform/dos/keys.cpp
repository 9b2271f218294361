// Ctrl-C and Ctrl-Break on DOS: the run's own watch for them, since not
// every DOS lets DJGPP turn them into SIGINT, and the guard that removes a
// new file left beside foo.wav when they end the run.
#include <sys/exceptn.h>
#include <sys/farptr.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dpmi.h>
#include <go32.h>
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

constexpr int interrupted_status = 255;

// The record whose new file Ctrl-C and Ctrl-Break, which end a run by
// SIGINT, close and remove first, so that no half-written copy is left
// beside foo.wav.  DOS cannot remove an open file.
output_file *volatile signalled_output = nullptr;

void
remove_unfinished(output_file &out)
{
	if (out.new_named) {
		if (out.stream != nullptr)
			close(fileno(out.stream));
		std::remove(out.new_name);
		out.new_named = 0;
	}
}

// DJGPP's own end for SIGINT prints its crash report, every register and
// a traceback, where the tool prints nothing; the run ends with the same
// status, quietly.
extern "C" void
end_interrupted_run(int)
{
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
