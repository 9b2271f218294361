// The input scan: is this an uncompressed WAVE file, what is its format,
// and where do its samples begin.
#include <cstring>

#include "snipsec.h"

namespace {

constexpr std::uint32_t data_tag = 0x64617461; // "data", first letter high

exit_status
not_wave(const char *name)
{
	std::printf("File '%s' is not an uncompressed .WAV file\n", name);
	return status_not_wave;
}

} // namespace

exit_status
report_read_error(const char *name)
{
	std::printf("Error reading .WAV file '%s'\n", name);
	return status_read_error;
}

exit_status
scan_wave_input(std::FILE *in, const char *name, wave_format &format,
    audio_span &span)
{
	// A pipe has no length to measure, and the amount of audio is taken
	// from the length, so such an input can only be refused.
	std::uint64_t input_length;
	if (!seek_to_end(in) || !tell_position(in, input_length) ||
	    !seek_to(in, 0))
		return report_read_error(name);

	if (read_bytes(copy_block, 12, in) != 12 ||
	    std::memcmp(copy_block, "RIFF", 4) != 0 ||
	    std::memcmp(copy_block + 8, "WAVE", 4) != 0)
		return not_wave(name);

	// The format tag is searched for rather than reached by following
	// chunk lengths, and only at multiples of 4 bytes: where writers put
	// it, straight after the header or behind chunks of such lengths.  A
	// tag anywhere else is never compared, and the search runs off the end.
	for (;;) {
		if (read_bytes(copy_block, 4, in) != 4)
			return report_read_error(name);
		if (std::memcmp(copy_block, "fmt ", 4) == 0)
			break;
	}

	if (read_bytes(copy_block, 20, in) != 20)
		return report_read_error(name);
	std::uint32_t block_length = get_le32(copy_block);
	if (get_le16(copy_block + 4) != 1)
		return not_wave(name);
	format.channels = get_le16(copy_block + 6);
	format.sample_rate = get_le32(copy_block + 8);
	format.byte_rate = get_le32(copy_block + 12);
	format.block_align = get_le16(copy_block + 16);
	format.bits_per_sample = get_le16(copy_block + 18);
	// The byte rate is the tool's only unit of time; without it no
	// interval can be measured.
	if (format.byte_rate == 0)
		return not_wave(name);

	// A length below 16 asks for a wrapped, enormous skip, and one past the
	// end can never be met; both end in the read error that skipping byte
	// by byte would reach, but without reading the file to find out.
	std::uint64_t here;
	if (!tell_position(in, here))
		return report_read_error(name);
	if (block_length < 16 || block_length - 16 > input_length - here ||
	    !seek_to(in, here + (block_length - 16)))
		return report_read_error(name);

	// The earliest "data" counts wherever it stands.  Comparing the last
	// four bytes read after every byte finds it right behind a partial
	// match such as "ddata" or "dadata", and the empty window cannot match
	// because the tag holds no zero byte.
	std::uint32_t window = 0;
	for (;;) {
		int c = std::getc(in);
		if (c == EOF)
			return report_read_error(name);
		window = window << 8 | static_cast<std::uint32_t>(c);
		if (window == data_tag)
			break;
	}

	if (read_bytes(copy_block, 4, in) != 4)
		return report_read_error(name);
	std::uint64_t start;
	if (!tell_position(in, start) || start > input_length)
		return report_read_error(name);
	span.start = start;
	span.length = input_length - start;
	return status_ok;
}
