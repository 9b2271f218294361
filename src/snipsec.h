// Shared records, statuses and byte helpers of snipsec.
#ifndef SNIPSEC_H
#define SNIPSEC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform.h"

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

// The format fields exactly as the input stores them; nothing checks one
// against another, and all five go unchanged into the output header.
struct wave_format {
	std::uint16_t channels;
	std::uint32_t sample_rate;
	std::uint32_t byte_rate;
	std::uint16_t block_align;
	std::uint16_t bits_per_sample;
};

// Offsets are 64-bit so that a recording larger than 4 GiB, whose RIFF
// sizes are necessarily wrong, can still be cut anywhere.
struct audio_span {
	std::uint64_t start;
	std::uint64_t length;
};

struct segment_range {
	std::uint64_t first_byte;
	std::uint32_t byte_count;
};

constexpr std::size_t copy_block_size = 256;
constexpr std::size_t header_size = 44;

// The WAVE layout's fixed lengths: a chunk's tag and length field, which
// the length does not count; the RIFF header with its form tag, before
// the first chunk; the format fields from the tag to the bits per sample,
// which a format block holds at least; and the one format tag cut.
constexpr std::size_t chunk_header_size = 8;
constexpr std::size_t riff_header_size = 12;
constexpr std::uint32_t format_fields_size = 16;
constexpr std::uint16_t pcm_format_tag = 1;

// Each stream gets a static buffer of this size, so that no stream needs
// dynamic memory and the small blocks reach the system in large reads and
// writes.  Of the sizes from 64 KiB to 1 MiB, the larger ones copied at
// most a few percent faster, within the noise, and cost resident memory.
constexpr std::size_t stream_buffer_size = 256 * 1024;

// The tool's one working buffer: the scan reads its groups into it, the
// output header is built in it, and every copied block passes through it.
extern unsigned char copy_block[copy_block_size];

extern const char output_name[];

std::uint32_t parse_seconds(const char *text);
exit_status check_segment_bounds(std::uint32_t start_seconds,
    std::uint32_t end_seconds, std::uint32_t byte_rate,
    const audio_span &span, segment_range &range);
exit_status scan_wave_input(std::FILE *in, const char *name,
    wave_format &format, audio_span &span);
exit_status write_segment_file(std::FILE *in, const char *name,
    const wave_format &format, const segment_range &range, std::FILE *&out);
// Closes the output and the input, in that order, and puts a segment
// written beside foo.wav in its place or removes it; status is the run's
// so far, and what the run then ends with is returned.
exit_status close_segment_file(std::FILE *in, std::FILE *out,
    const segment_range &range, exit_status status);
int run_snipsec(int argc, char *argv[]);

// Every message the tool prints, each in src/messages.cpp: each prints its
// text and returns the status the run then ends with.  name is the input's
// name as typed.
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

inline std::uint16_t
get_le16(const unsigned char *p)
{
	return static_cast<std::uint16_t>(static_cast<std::uint32_t>(p[0]) |
	    static_cast<std::uint32_t>(p[1]) << 8);
}

inline std::uint32_t
get_le32(const unsigned char *p)
{
	return static_cast<std::uint32_t>(p[0]) |
	    static_cast<std::uint32_t>(p[1]) << 8 |
	    static_cast<std::uint32_t>(p[2]) << 16 |
	    static_cast<std::uint32_t>(p[3]) << 24;
}

inline void
put_le16(unsigned char *p, std::uint16_t v)
{
	p[0] = static_cast<unsigned char>(v & 0xff);
	p[1] = static_cast<unsigned char>(v >> 8);
}

inline void
put_le32(unsigned char *p, std::uint32_t v)
{
	p[0] = static_cast<unsigned char>(v & 0xff);
	p[1] = static_cast<unsigned char>(v >> 8 & 0xff);
	p[2] = static_cast<unsigned char>(v >> 16 & 0xff);
	p[3] = static_cast<unsigned char>(v >> 24);
}

#endif
