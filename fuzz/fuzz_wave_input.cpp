// Runs the scan, the interval check and the output stage on arbitrary bytes
// and checks what they claim against a plain reading of the same bytes.
//
// The first four bytes are the start and end seconds (two little-endian
// 16-bit values); the rest is the input file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "segment_bounds.h"
#include "wave_input.h"
#include "wave_output.h"

namespace {

constexpr std::size_t times_size = 4;
unsigned char output_copy[header_size + (1 << 20)];
char scratch[] = "/dev/shm/snipsec-fuzz-XXXXXX";
char scratch_fallback[] = "/tmp/snipsec-fuzz-XXXXXX";
const char *scratch_dir;
const char input_name[] = "input.wav";

void
remove_scratch()
{
	unlink(input_name);
	unlink(output_name);
	if (chdir("/") == 0)
		rmdir(scratch_dir);
}

[[noreturn]] void
fail(const char *what)
{
	std::fprintf(stderr, "fuzz_wave_input: %s\n", what);
	std::abort();
}

void
require(bool ok, const char *what)
{
	if (!ok)
		fail(what);
}

// The input as the tool is meant to read it, written as directly as
// possible on the whole buffer: the first "fmt " at a multiple of 4 bytes,
// the first "data" after the format block, and the audio up to the end.
// Yields the status the scan must give.
exit_status
reference_scan(const unsigned char *p, std::size_t n, wave_format &format,
    audio_span &span)
{
	if (n < 12 || std::memcmp(p, "RIFF", 4) != 0 ||
	    std::memcmp(p + 8, "WAVE", 4) != 0)
		return status_not_wave;
	std::size_t tag = 12;
	while (tag + 4 <= n && std::memcmp(p + tag, "fmt ", 4) != 0)
		tag += 4;
	if (tag + 4 + 20 > n)
		return status_read_error;
	if (get_le16(p + tag + 8) != 1 || get_le32(p + tag + 16) == 0)
		return status_not_wave;
	std::uint64_t length = get_le32(p + tag + 4);
	if (length < 16 || tag + 8 + length > n)
		return status_read_error;
	format.channels = get_le16(p + tag + 10);
	format.sample_rate = get_le32(p + tag + 12);
	format.byte_rate = get_le32(p + tag + 16);
	format.block_align = get_le16(p + tag + 20);
	format.bits_per_sample = get_le16(p + tag + 22);
	std::size_t from = tag + 8 + static_cast<std::size_t>(length);
	const void *found = memmem(p + from, n - from, "data", 4);
	if (found == nullptr)
		return status_read_error;
	std::size_t start = static_cast<std::size_t>(
	    static_cast<const unsigned char *>(found) - p) + 8;
	if (start > n)
		return status_read_error;
	span.start = start;
	span.length = n - start;
	return status_ok;
}

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
	// Each run writes foo.wav; keep it in memory where possible and out
	// of the way of everything else.
	scratch_dir = mkdtemp(scratch);
	if (scratch_dir == nullptr)
		scratch_dir = mkdtemp(scratch_fallback);
	require(scratch_dir != nullptr && chdir(scratch_dir) == 0,
	    "no scratch directory");
	std::atexit(remove_scratch);
	require(std::freopen("/dev/null", "w", stdout) != nullptr,
	    "cannot discard messages");
	return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
	if (size < times_size || size - times_size > sizeof output_copy - header_size)
		return 0;
	std::uint32_t start_seconds = get_le16(bytes);
	std::uint32_t end_seconds = get_le16(bytes + 2);
	const unsigned char *file = bytes + times_size;
	std::size_t file_size = size - times_size;

	// The input is a real file, as for the tool: the output stage refuses
	// an input whose identity it cannot read, as a memory stream's.
	std::FILE *put = std::fopen(input_name, "wb");
	require(put != nullptr &&
	    std::fwrite(file, 1, file_size, put) == file_size &&
	    std::fclose(put) == 0, "cannot write the input file");
	std::FILE *in = std::fopen(input_name, "rb");
	require(in != nullptr, "cannot open the input file");
	wave_format format{};
	audio_span span{};
	segment_range range{};
	output_file out{};
	exit_status status = scan_wave_input(in, "fuzz.wav", format, span);

	wave_format want_format{};
	audio_span want_span{};
	require(status == reference_scan(file, file_size, want_format,
	    want_span), "scan status differs from a plain reading");
	if (status == status_ok) {
		require(format.channels == want_format.channels &&
		    format.sample_rate == want_format.sample_rate &&
		    format.byte_rate == want_format.byte_rate &&
		    format.block_align == want_format.block_align &&
		    format.bits_per_sample == want_format.bits_per_sample,
		    "format fields differ from the input's");
		require(span.start == want_span.start &&
		    span.length == want_span.length, "audio span is wrong");
		std::uint64_t position;
		require(tell_position(in, position) && position == span.start,
		    "the scan left the stream away from the first sample");
	}

	if (status == status_ok)
		status = check_segment_bounds(start_seconds, end_seconds,
		    format.byte_rate, span, range);
	if (status == status_ok) {
		require(seek_to(in, range.first_byte),
		    "seek inside the input failed");
		status = write_segment_file(in, "fuzz.wav", format, range, out);
	}
	// The run's own close, which puts a segment written beside foo.wav
	// in its place, as on an overlay.
	status = close_segment_file(in, out, status);

	require(status == status_ok || status == status_not_wave ||
	    status == status_read_error || status == status_bad_interval,
	    "unexpected status");
	if (status != status_ok)
		return 0;

	// The segment, checked against the bytes it came from.
	std::uint64_t total = span.length / format.byte_rate;
	require(start_seconds < end_seconds && end_seconds <= total,
	    "interval accepted outside the audio");
	require(range.first_byte ==
	    span.start + std::uint64_t{start_seconds} * format.byte_rate &&
	    range.byte_count ==
	    std::uint64_t{end_seconds - start_seconds} * format.byte_rate,
	    "segment range is wrong");
	std::FILE *written = std::fopen(output_name, "rb");
	require(written != nullptr, "no output");
	std::size_t got = std::fread(output_copy, 1, sizeof output_copy, written);
	std::fclose(written);
	require(got == header_size + range.byte_count, "output length");
	const unsigned char *h = output_copy;
	require(std::memcmp(h, "RIFF", 4) == 0 &&
	    get_le32(h + 4) == range.byte_count + 36 &&
	    std::memcmp(h + 8, "WAVEfmt ", 8) == 0 && get_le32(h + 16) == 16 &&
	    get_le16(h + 20) == 1 && get_le16(h + 22) == format.channels &&
	    get_le32(h + 24) == format.sample_rate &&
	    get_le32(h + 28) == format.byte_rate &&
	    get_le16(h + 32) == format.block_align &&
	    get_le16(h + 34) == format.bits_per_sample &&
	    std::memcmp(h + 36, "data", 4) == 0 &&
	    get_le32(h + 40) == range.byte_count, "output header");
	require(std::memcmp(h + header_size, file + range.first_byte,
	    range.byte_count) == 0, "output samples differ from the input");
	return 0;
}
