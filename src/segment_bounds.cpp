// The command line's times, and the checks that turn them into a range of
// the input's bytes.
#include "segment_bounds.h"

namespace {

bool
is_space(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
	    c == '\r';
}

} // namespace

std::uint32_t
parse_seconds(const char *text)
{
	const char *p = text;
	while (is_space(*p))
		p++;
	bool negative = *p == '-';
	if (*p == '+' || *p == '-')
		p++;
	// Digits past the signed 32-bit range only clamp, so the magnitude
	// stops growing there and no length of input can overflow it.
	constexpr std::uint64_t past_range = std::uint64_t{1} << 31;
	std::uint64_t magnitude = 0;
	for (; *p >= '0' && *p <= '9'; p++)
		if (magnitude <= past_range)
			magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
	std::int32_t value;
	if (negative)
		value = magnitude >= past_range ? INT32_MIN :
		    -static_cast<std::int32_t>(magnitude);
	else
		value = magnitude >= past_range ? INT32_MAX :
		    static_cast<std::int32_t>(magnitude);
	// A negative time is taken as the unsigned number of seconds it
	// wraps to, and is reported that way.
	return static_cast<std::uint32_t>(value);
}

exit_status
check_segment_bounds(std::uint32_t start_seconds, std::uint32_t end_seconds,
    std::uint32_t byte_rate, const audio_span &span, segment_range &range)
{
	// The last part-second of audio can never be part of a segment.
	std::uint64_t total_seconds = span.length / byte_rate;

	if (start_seconds >= end_seconds)
		return report_bad_interval(start_not_before_end, start_seconds,
		    end_seconds);
	if (start_seconds > total_seconds)
		return report_bad_interval(start_beyond_end_of_file,
		    start_seconds, total_seconds);
	if (end_seconds > total_seconds)
		return report_bad_interval(end_beyond_end_of_file,
		    end_seconds, total_seconds);

	// Both times lie within the audio, so neither product passes the end
	// of the input.  Only an input of 4 GiB or more can hold a segment
	// too long for the header's 32-bit RIFF length.
	std::uint64_t byte_count =
	    std::uint64_t{end_seconds - start_seconds} * byte_rate;
	constexpr std::uint64_t longest = UINT32_MAX -
	    (header_size - chunk_header_size);
	if (byte_count > longest)
		return report_bad_interval(segment_too_long,
		    end_seconds - start_seconds, longest / byte_rate);
	range.first_byte = span.start + std::uint64_t{start_seconds} * byte_rate;
	range.byte_count = static_cast<std::uint32_t>(byte_count);
	return status_ok;
}
