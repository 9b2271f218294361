// The run's statuses and every message the tool prints, each in
// src/messages.cpp: each prints its text and returns the status the run
// then ends with.  name is the input's name as typed.
#ifndef MESSAGES_H
#define MESSAGES_H

#include <cstdint>

enum exit_status {
	status_ok = 0,
	status_usage = 1,
	status_no_input = 2,
	status_not_wave = 3,
	status_read_error = 4,
	status_bad_interval = 5,
	status_no_output = 6,
	status_write_error = 7,
};

extern const char output_name[];

exit_status report_usage();
exit_status report_no_input(const char *name);
exit_status report_not_wave(const char *name);
exit_status report_read_error(const char *name);
// The interval's four faults, each with its two figures: the start and the
// end; the start and the whole seconds of audio; the end and those; the
// segment's seconds and the most a header can describe.
enum interval_fault {
	start_not_before_end,
	start_beyond_end_of_file,
	end_beyond_end_of_file,
	segment_too_long,
};
exit_status report_bad_interval(interval_fault fault, std::uint64_t a,
    std::uint64_t b);
exit_status report_same_file(const char *name);
exit_status report_no_output();
exit_status report_write_error();

#endif
