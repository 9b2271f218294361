// The input scan: is this an uncompressed WAVE file, what is its format,
// and where do its samples begin.
#include <cstring>

#include "wave_input.h"

#include "platform/platform.h"

// Defined once here, not inline in wave.h: DJGPP's COFF objects give an
// inline variable a section of its own that has contents, and the linker
// then stores the DOS program's whole uninitialised-data section, stream
// buffers and all, in the file as zeros.
unsigned char work_buffer[work_buffer_size];

namespace {

// Where the first 4-byte group holding the tag starts, among the groups
// that start at multiples of step bytes; n where none does.  The first
// loop compares whole groups and never stops early, so that the compiler
// can vectorize it and its time does not depend on what the bytes are;
// only a block that holds the tag is searched again for its place.
std::size_t
find_tag(const unsigned char *p, std::size_t n, const char *tag,
    std::size_t step)
{
	std::uint32_t want, group;
	std::memcpy(&want, tag, 4);
	unsigned found = 0;
	// Each pass takes the groups that start at one remainder mod 4, which
	// lie side by side.  Unrolled, the loop makes one branch for four of
	// its vector compares, so that its speed does not depend on where the
	// linker puts it: a rolled loop runs slower wherever it straddles a
	// 64-byte line.
	for (std::size_t r = 0; r < 4; r += step)
#pragma GCC unroll 4
		for (std::size_t i = r; i + 4 <= n; i += 4) {
			std::memcpy(&group, p + i, 4);
			found |= group == want;
		}
	if (found == 0)
		return n;
	std::size_t i = 0;
	while (std::memcmp(p + i, tag, 4) != 0)
		i += step;
	return i;
}

// The format tag is searched for rather than reached by following chunk
// lengths, and only at multiples of 4 bytes: where writers put it, straight
// after the header or behind chunks of such lengths.  A tag anywhere else is
// never compared, and the search runs off the end.  Reading whole blocks
// keeps the stream calls out of the per-group loop; the stream stands at
// from, a multiple of 4, so every block's groups are the file's.  The
// stream is left just past the tag, at the offset yielded in end.
bool
find_format_tag(std::FILE *in, std::uint64_t from, std::uint64_t &end)
{
	for (std::uint64_t offset = from;; offset += work_buffer_size) {
		std::size_t got = read_bytes(work_buffer, work_buffer_size, in);
		std::size_t i = find_tag(work_buffer, got, "fmt ", 4);
		if (i < got) {
			end = offset + i + 4;
			return seek_to(in, end);
		}
		if (got < work_buffer_size)
			return false;
	}
}

// The earliest "data" counts wherever it stands, right behind a partial
// match such as "ddata" or "dadata" too.  The stream stands at from and is
// left just past the tag.  The last 3 bytes of each block are carried to
// the front of the next, so that a tag split between two reads is seen.
bool
find_data_tag(std::FILE *in, std::uint64_t from)
{
	constexpr std::size_t carried = 3;
	std::size_t kept = 0;
	for (std::uint64_t offset = from;;
	    offset += work_buffer_size - carried) {
		std::size_t wanted = work_buffer_size - kept;
		std::size_t got = read_bytes(work_buffer + kept, wanted, in);
		std::size_t n = kept + got;
		std::size_t i = find_tag(work_buffer, n, "data", 1);
		if (i < n)
			return seek_to(in, offset + i + 4);
		if (got < wanted)
			return false;
		std::memmove(work_buffer, work_buffer + n - carried, carried);
		kept = carried;
	}
}

} // namespace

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

	// A file too short for the header is not a WAVE file, but a read that
	// failed says nothing about what the file is.  One measured too short
	// is not read at all: a file of the kernel's such as /proc/kmsg
	// measures 0 and blocks a read until it has something to give.
	if (input_length < riff_header_size)
		return report_not_wave(name);
	if (read_bytes(work_buffer, riff_header_size, in) != riff_header_size)
		return std::ferror(in) ? report_read_error(name) :
		    report_not_wave(name);
	if (std::memcmp(work_buffer, "RIFF", 4) != 0 ||
	    std::memcmp(work_buffer + 8, "WAVE", 4) != 0)
		return report_not_wave(name);

	std::uint64_t tag_end;
	if (!find_format_tag(in, riff_header_size, tag_end))
		return report_read_error(name);

	// The block's length field, then its fields.
	constexpr std::size_t block_start = length_field_size +
	    format_fields_size;
	if (read_bytes(work_buffer, block_start, in) != block_start)
		return report_read_error(name);
	std::uint32_t block_length = get_le32(work_buffer);
	if (get_le16(work_buffer + 4) != pcm_format_tag)
		return report_not_wave(name);
	format.channels = get_le16(work_buffer + 6);
	format.sample_rate = get_le32(work_buffer + 8);
	format.byte_rate = get_le32(work_buffer + 12);
	format.block_align = get_le16(work_buffer + 16);
	format.bits_per_sample = get_le16(work_buffer + 18);
	// The byte rate is the tool's only unit of time; without it no
	// interval can be measured.
	if (format.byte_rate == 0)
		return report_not_wave(name);

	// A length below 16 asks for a wrapped, enormous skip, and one past the
	// end can never be met; both end in the read error that skipping byte
	// by byte would reach, but without reading the file to find out.
	std::uint64_t block_end = tag_end + block_start;
	if (block_length < format_fields_size ||
	    block_length - format_fields_size > input_length - block_end)
		return report_read_error(name);
	std::uint64_t skipped = block_end + (block_length - format_fields_size);
	if (!seek_to(in, skipped) || !find_data_tag(in, skipped))
		return report_read_error(name);

	if (read_bytes(work_buffer, length_field_size, in) != length_field_size)
		return report_read_error(name);
	std::uint64_t start;
	if (!tell_position(in, start) || start > input_length)
		return report_read_error(name);
	span.start = start;
	span.length = input_length - start;
	return status_ok;
}
