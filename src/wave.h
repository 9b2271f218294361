// The WAVE layout as the tool reads and writes it: the records a scan
// fills, the layout's fixed lengths, and the little-endian field helpers.
#ifndef WAVE_H
#define WAVE_H

#include <cstddef>
#include <cstdint>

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

constexpr std::size_t header_size = 44;

// The WAVE layout's fixed lengths: a chunk's length field, and its tag and
// that field together, which the length does not count; the RIFF header
// with its form tag, before the first chunk; the format fields from the
// tag to the bits per sample, which a format block holds at least; and the
// one format tag cut.
constexpr std::size_t length_field_size = 4;
constexpr std::size_t chunk_header_size = 8;
constexpr std::size_t riff_header_size = 12;
constexpr std::uint32_t format_fields_size = 16;
constexpr std::uint16_t pcm_format_tag = 1;

// The tool's one working buffer: the scan reads its groups into it, the
// output header is built in it, and every copied block passes through it.
// Its size is the scan's group, which the copy's blocks keep.
constexpr std::size_t work_buffer_size = 256;
extern unsigned char work_buffer[work_buffer_size];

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
