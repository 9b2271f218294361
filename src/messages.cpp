// The output's name and every message the tool prints, each with the
// status it ends the run with.
#include "messages.h"

#include "platform/platform.h"

const char output_name[] = "foo.wav";

namespace {

// The messages give their figures as %lu, so each is passed as unsigned
// long; where long has 32 bits (Windows, DOS, 32-bit Linux), a count of
// seconds past 2^32 - 1, which only an input of 4 GiB or more at a byte
// rate of 1 holds, shows its low 32 bits.
unsigned long
as_unsigned_long(std::uint64_t n)
{
	return static_cast<unsigned long>(n);
}

} // namespace

exit_status
report_usage()
{
	print_message("%s",
	    "Extracts segment from uncompressed .WAV file\n"
	    "Usage: SNIPSEC file start end\n"
	    "'start' and 'end' are in seconds\n");
	return status_usage;
}

exit_status
report_no_input(const char *name)
{
	print_message("Can't open input file '%s'\n", name);
	return status_no_input;
}

exit_status
report_not_wave(const char *name)
{
	print_message("File '%s' is not an uncompressed .WAV file\n", name);
	return status_not_wave;
}

exit_status
report_read_error(const char *name)
{
	print_message("Error reading .WAV file '%s'\n", name);
	return status_read_error;
}

exit_status
report_bad_interval(interval_fault fault, std::uint64_t a, std::uint64_t b)
{
	// In the order of interval_fault; each takes the fault's two figures.
	static const char *const texts[] = {
		"Start time (%lu seconds) greater than or equal to end time "
		    "(%lu seconds)\n",
		"Start time (%lu seconds) beyond end of file (%lu seconds)\n",
		"End time (%lu seconds) beyond end of file (%lu seconds)\n",
		"Segment (%lu seconds) too long for a .WAV file "
		    "(at most %lu seconds)\n",
	};
	print_message(texts[fault], as_unsigned_long(a), as_unsigned_long(b));
	return status_bad_interval;
}

exit_status
report_same_file(const char *name)
{
	print_message("Input file '%s' is the output file '%s'\n", name,
	    output_name);
	return status_no_output;
}

exit_status
report_no_output()
{
	print_message("Can't open output file '%s'\n", output_name);
	return status_no_output;
}

exit_status
report_write_error()
{
	print_message("Error writing output file '%s'\n", output_name);
	return status_write_error;
}
