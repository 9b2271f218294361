// The guard against the signals that end a run while a new file stands
// beside foo.wav: each removes the file first, so that no half-written
// copy is left behind.
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "platform/posix/posix.h"

namespace {

// The record whose new file a signal that ends the run removes: the one
// state the handler reads, and the only one kept outside the record.
output_file *volatile signalled_output = nullptr;

// Every signal whose default action ends the process, but the two that
// start_run ignores.
bool
ends_the_run(int sig)
{
	switch (sig) {
	case SIGKILL: case SIGSTOP: case SIGCHLD: case SIGCONT: case SIGTSTP:
	case SIGTTIN: case SIGTTOU: case SIGURG: case SIGWINCH: case SIGPIPE:
	case SIGXFSZ:
#if defined(SIGINFO)
	case SIGINFO:
#endif
		return false;
	default:
		return true;
	}
}

extern "C" void
remove_on_signal(int sig)
{
	output_file *out = signalled_output;
	if (out != nullptr && out->new_named)
		unlink(out->new_name);
	std::signal(sig, SIG_DFL);
	std::raise(sig);
}

sigset_t
ending_set()
{
	sigset_t set;
	sigemptyset(&set);
	for (int sig = 1; sig < NSIG; sig++)
		if (ends_the_run(sig))
			sigaddset(&set, sig);
	return set;
}

} // namespace

void
remove_on_signals(output_file &out)
{
	signalled_output = &out;
	struct sigaction action;
	std::memset(&action, 0, sizeof action);
	action.sa_handler = remove_on_signal;
	action.sa_mask = ending_set();
	std::uint64_t kept = 0;
	for (int sig = 1; sig < NSIG; sig++) {
		struct sigaction old;
		if (!ends_the_run(sig))
			continue;
		if (sigaction(sig, nullptr, &old) != 0)
			kept |= kept_signal_bit(sig);
		else if (old.sa_handler != SIG_IGN)
			sigaction(sig, &action, nullptr);
	}
	// One that the caller already held off stays held.
	out.kept_held = kept & ~hold_kept_signals(SIG_BLOCK, kept);
}

void
stop_removing_on_signals(output_file &out)
{
	// A kept signal that came meanwhile ends the run now, with no new
	// file left for it to strand.
	if (signalled_output == &out && !out.new_named) {
		signalled_output = nullptr;
		hold_kept_signals(SIG_UNBLOCK, out.kept_held);
		out.kept_held = 0;
	}
}

// The C library's own calls never touch its kept signals, so they stay as
// remove_on_signals left them.
sigset_t
hold_ending_signals()
{
	sigset_t set = ending_set(), old;
	sigprocmask(SIG_BLOCK, &set, &old);
	for (int sig = 1; sig < NSIG; sig++)
		if (sigismember(&old, sig) == 1)
			sigdelset(&set, sig);
	return set;
}

void
let_go(const sigset_t &held)
{
	sigprocmask(SIG_UNBLOCK, &held, nullptr);
}
