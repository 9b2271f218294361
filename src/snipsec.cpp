// The run sequence: every stage is called from here,
// in order, and the first failure ends the run.
#include "snipsec.h"

#include "platform/platform.h"
#include "segment_bounds.h"
#include "wave_input.h"
#include "wave_output.h"

namespace {

// Static storage, since the stream keeps using this buffer after the setvbuf call returns.
unsigned char input_buffer[stream_buffer_size];

} // namespace

int
run_snipsec(int argc, char *argv[])
{
	bool ready = start_run();
	if (argc != 4)
		return report_usage();
	const char *name = argv[1];
	std::uint32_t start_seconds = parse_seconds(argv[2]);
	std::uint32_t end_seconds = parse_seconds(argv[3]);

	std::FILE *in = ready ? open_input(name) : nullptr;
	if (in == nullptr)
		return report_no_input(name);
	std::setvbuf(in, reinterpret_cast<char *>(input_buffer), _IOFBF,
	    stream_buffer_length(sizeof input_buffer));

	wave_format format{};
	audio_span span{};
	segment_range range{};
	output_file out{};
	exit_status status = scan_wave_input(in, name, format, span);
	if (status == status_ok)
		status = check_segment_bounds(start_seconds, end_seconds,
		    format.byte_rate, span, range);
	if (status == status_ok && !seek_to(in, range.first_byte))
		status = report_read_error(name);
	if (status == status_ok)
		status = write_segment_file(in, name, format, range, out);
	return close_segment_file(in, out, status);
}
