// The output stage: a fresh canonical header, then the segment's bytes.
#include <cstring>

#include "wave_output.h"

#include "platform/platform.h"

namespace {

unsigned char output_buffer[stream_buffer_size];

void
build_header(const wave_format &format, std::uint32_t byte_count)
{
	unsigned char *h = work_buffer;
	std::memcpy(h, "RIFF", 4);
	put_le32(h + 4, byte_count + (header_size - chunk_header_size));
	std::memcpy(h + 8, "WAVEfmt ", 8);
	put_le32(h + 16, format_fields_size);
	put_le16(h + 20, pcm_format_tag);
	put_le16(h + 22, format.channels);
	put_le32(h + 24, format.sample_rate);
	put_le32(h + 28, format.byte_rate);
	put_le16(h + 32, format.block_align);
	put_le16(h + 34, format.bits_per_sample);
	std::memcpy(h + 36, "data", 4);
	put_le32(h + 40, byte_count);
}

} // namespace

exit_status
write_segment_file(std::FILE *in, const char *name, const wave_format &format,
    const segment_range &range, output_file &out)
{
	build_header(format, range.byte_count);
	out.length = header_size + std::uint64_t{range.byte_count};

	// The name is checked first, since an input that is the output and
	// cannot be written would otherwise be reported as unopenable; only
	// the check on the opened file is proof against another process.
	out.route = is_same_file(in, name, output_name) ? output_is_input :
	    hold_output(in, name, output_name, out);
	bool opened = false;
	switch (out.route) {
	case output_is_input:
		return report_same_file(name);
	case output_undecided:
	case output_refused:
		break;
	case output_in_place:
		opened = open_in_place(output_name, out);
		break;
	case output_beside:
		opened = make_new_file(output_name, out) && copy_rights(out);
		break;
	}
	if (!opened)
		return report_no_output();
	std::setvbuf(out.stream, reinterpret_cast<char *>(output_buffer),
	    _IOFBF, stream_buffer_length(sizeof output_buffer));

	if (write_bytes(work_buffer, header_size, out.stream) != header_size)
		return report_write_error();
	for (std::uint32_t remaining = range.byte_count; remaining != 0;) {
		std::size_t n = remaining < work_buffer_size ? remaining :
		    work_buffer_size;
		if (read_bytes(work_buffer, n, in) != n)
			return report_read_error(name);
		if (write_bytes(work_buffer, n, out.stream) != n)
			return report_write_error();
		remaining -= static_cast<std::uint32_t>(n);
	}
	return status_ok;
}

exit_status
close_segment_file(std::FILE *in, output_file &out, exit_status status)
{
	// Bytes still in the buffer reach the file only now; a run that
	// cannot write them has not written its output.  Some C libraries
	// report that failure from fflush but not from fclose, so both are
	// asked.  A failure already reported keeps its own message and status.
	bool written = status == status_ok;
	if (out.stream != nullptr) {
		bool flushed = std::fflush(out.stream) == 0;
		written = std::fclose(out.stream) == 0 && flushed && written;
		out.stream = nullptr;
	}
	std::fclose(in);
	// A file holds what the run wrote only if it is as long as that:
	// a write reported as done may never have reached it.  A segment
	// written beside foo.wav replaces it only now, whole and durable, and
	// once the input is closed, since DOS cannot remove an open file.
	bool beside = out.route == output_beside;
	std::uint64_t length = 0;
	if (written && (beside || out.held_regular))
		written = read_length(output_name, out, length) &&
		    length == out.length;
	bool taken = false;
	if (beside && out.new_named) {
		if (written && sync_new_file(out)) {
			replace_outcome r = replace_output(output_name, out);
			written = r == replace_done;
			taken = r == replace_name_taken;
		} else {
			written = false;
			remove_new_file(out);
		}
	}
	release_output(out);
	// A file that took the name meanwhile may be the input, and is left
	// as it is, as any foo.wav that could not be held would be.
	if (taken && status == status_ok)
		status = report_no_output();
	else if (!written && status == status_ok)
		status = report_write_error();
	return status;
}
