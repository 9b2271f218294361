// The command line's times and the interval checks, on their own.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>

#include "segment_bounds.h"

namespace {

// One call of check_segment_bounds and what it must do: the arguments, the status, the exact text
// on standard output and, where the call succeeds, the range. Rows that expect a refusal leave the
// last two fields at 0, as these are compared only under status_ok.
struct bounds_case {
	const char *what;
	std::uint32_t start_seconds, end_seconds, byte_rate;
	std::uint64_t span_start, span_length;
	exit_status status;
	std::string message;
	std::uint64_t first_byte = 0;
	std::uint32_t byte_count = 0;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// bounds_case; without it a failure would show the row as raw bytes.
void
PrintTo(const bounds_case &c, std::ostream *os)
{
	*os << c.what;
}

class SegmentBounds : public testing::TestWithParam<bounds_case> {};

TEST_P(SegmentBounds, AcceptsOrReportsExactly)
{
	const bounds_case &c = GetParam();
	audio_span span{c.span_start, c.span_length};
	// Filled with values that no accepted row expects, so that a call which returns status_ok
	// without setting the range fails the comparison below.
	segment_range range{0xdead, 0xbeef};

	testing::internal::CaptureStdout();
	exit_status status = check_segment_bounds(c.start_seconds,
	    c.end_seconds, c.byte_rate, span, range);
	// The capture ends before the first EXPECT, since gtest reports failures on standard output
	// too and the report would otherwise land in the captured text.
	std::string printed = testing::internal::GetCapturedStdout();

	EXPECT_EQ(status, c.status);
	EXPECT_EQ(printed, c.message);
	if (c.status == status_ok) {
		EXPECT_EQ(range.first_byte, c.first_byte);
		EXPECT_EQ(range.byte_count, c.byte_count);
	}
}

// Typed as 64 bits, because 8 * GiB is 2^33 and would overflow a 32-bit int.
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

// Whole seconds of audio are span_length / byte_rate, so 10900 / 1000 gives 10. An accepted range
// starts at span_start + start * byte_rate and holds (end - start) * byte_rate bytes: 1 to 3 at
// 8000 gives 8044 and 16000. The count may reach 0xffffffff - 36 = 4294967259, as the RIFF size
// field holds it plus 36 in 32 bits; at 192000 bytes a second that allows 22369 seconds
// (4294848000 bytes) but not 22370 (4295040000).
INSTANTIATE_TEST_SUITE_P(Table, SegmentBounds, testing::Values(
    bounds_case{"canonical whole second", 1, 3, 8000, 44, 80000,
	status_ok, "", 44 + 8000, 16000},
    // 10.9 seconds of audio hold 10 whole ones; the end bound is inclusive.
    bounds_case{"end equals total", 0, 10, 1000, 44, 10900,
	status_ok, "", 44, 10000},
    bounds_case{"start equals total is left to the end test", 10, 11,
	1000, 44, 10900, status_bad_interval,
	"End time (11 seconds) beyond end of file (10 seconds)\n"},
    bounds_case{"equal times", 5, 5, 1000, 44, 10900, status_bad_interval,
	"Start time (5 seconds) greater than or equal to end time "
	"(5 seconds)\n"},
    bounds_case{"wrapped negative start", 4294967295u, 5, 1000, 44, 10900,
	status_bad_interval,
	"Start time (4294967295 seconds) greater than or equal to end time "
	"(5 seconds)\n"},
    bounds_case{"end beyond", 3, 11, 1000, 44, 10900, status_bad_interval,
	"End time (11 seconds) beyond end of file (10 seconds)\n"},
    // The start test comes first even when both times are beyond.
    bounds_case{"both beyond", 12, 15, 1000, 44, 10900, status_bad_interval,
	"Start time (12 seconds) beyond end of file (10 seconds)\n"},
    bounds_case{"under a second of audio", 0, 1, 1000, 44, 999,
	status_bad_interval,
	"End time (1 seconds) beyond end of file (0 seconds)\n"},
    bounds_case{"order of tests: equality before range", 20, 20, 1000, 44,
	999, status_bad_interval,
	"Start time (20 seconds) greater than or equal to end time "
	"(20 seconds)\n"},
    // Values that would wrap in 32-bit arithmetic.
    bounds_case{"largest times on a large file", 1, 2, 2000000000u, 44,
	4000000000u, status_ok, "", 2000000044u, 2000000000u},
    bounds_case{"start beyond 4 GiB", 22400, 22401, 192000, 44,
	std::uint64_t{192000} * 23000, status_ok, "",
	44 + std::uint64_t{192000} * 22400, 192000},
    bounds_case{"segment too long for the header", 0, 22370, 192000, 44,
	std::uint64_t{192000} * 23000, status_bad_interval,
	"Segment (22370 seconds) too long for a .WAV file "
	"(at most 22369 seconds)\n"},
    bounds_case{"longest segment that fits", 0, 22369, 192000, 44,
	std::uint64_t{192000} * 23000, status_ok, "", 44,
	std::uint32_t{192000} * 22369},
    bounds_case{"byte count exactly at the limit", 0, 1,
	0xffffffffu - 36, 44, 8 * GiB, status_ok, "", 44,
	0xffffffffu - 36},
    bounds_case{"byte count one past the limit", 0, 1, 0xffffffffu - 35,
	44, 8 * GiB, status_bad_interval,
	"Segment (1 seconds) too long for a .WAV file (at most 0 seconds)\n"},
    // A byte rate of 1 on a huge file gives more seconds than 32 bits hold.
    bounds_case{"total beyond 32 bits", 4294967294u, 4294967295u, 1, 44,
	8 * GiB, status_ok, "", 44 + std::uint64_t{4294967294u}, 1}),
    [](const testing::TestParamInfo<bounds_case> &info) {
	    // gtest takes only letters, digits and underscores in a test name and refuses duplicates,
	    // so two what texts must still differ once their other characters have become underscores;
	    // "equal times" runs as equal_times.
	    std::string name;
	    for (const char *p = info.param.what; *p != '\0'; p++)
		    name += std::isalnum(static_cast<unsigned char>(*p)) ?
			*p : '_';
	    return name;
    });

} // namespace

namespace {

struct conversion {
	const char *text;
	std::uint32_t seconds;
};

void
PrintTo(const conversion &c, std::ostream *os)
{
	static const char hex[] = "0123456789abcdef";
	*os << '"';
	for (const char *p = c.text; *p != '\0'; p++) {
		unsigned char b = static_cast<unsigned char>(*p);
		// Bytes outside printable ASCII go out as hex, so the row that begins with a tab and a
		// newline shows them as \x09\x0a instead of breaking up the report.
		if (b >= 0x20 && b < 0x7f)
			*os << *p;
		else
			*os << "\\x" << hex[b >> 4] << hex[b & 15];
	}
	*os << '"';
}

class ParseSeconds : public testing::TestWithParam<conversion> {};

TEST_P(ParseSeconds, ConvertsAsSigned32BitThenUnsigned)
{
	EXPECT_EQ(parse_seconds(GetParam().text), GetParam().seconds);
}

// A leading 0 does not mean octal: "010" is 10, while "0x10" stops at the x and gives 0. A
// negative entry is not refused here: "-1" becomes 4294967295, the start time that the interval
// table above expects to be reported as past its end time.
INSTANTIATE_TEST_SUITE_P(Table, ParseSeconds, testing::Values(
    conversion{"0", 0}, conversion{"17", 17}, conversion{"+5", 5},
    conversion{"", 0}, conversion{"abc", 0}, conversion{"+", 0},
    conversion{"-", 0}, conversion{"-0", 0}, conversion{"+-5", 0},
    conversion{"- 5", 0},
    // Leading white space of all six kinds; anything after the digits.
    conversion{" 7", 7}, conversion{"\t\n\v\f\r 7", 7}, conversion{"10x", 10},
    conversion{"1e3", 1}, conversion{"12 34", 12}, conversion{"3.9", 3},
    // Decimal only.
    conversion{"0x10", 0}, conversion{"010", 10}, conversion{"0010", 10},
    // Negative entries wrap to 2^32 minus their magnitude.
    conversion{"-1", 4294967295u}, conversion{" -5x", 4294967291u},
    // Clamping happens in the signed 32-bit range, before the wrap.
    conversion{"2147483647", 2147483647u},
    conversion{"2147483648", 2147483647u},
    conversion{"4294967295", 2147483647u},
    conversion{"99999999999999999999999999999999", 2147483647u},
    conversion{"-2147483647", 2147483649u},
    conversion{"-2147483648", 2147483648u},
    conversion{"-2147483649", 2147483648u},
    conversion{"-99999999999999999999999999999999", 2147483648u},
    conversion{"00000000000000000000000000000042", 42}));

} // namespace
