/*
 * Holds parse_seconds to a table of texts and the unsigned 32-bit value each must give. White
 * space and one sign may come first, digits are read up to the first other character, and a text
 * without a number gives 0 rather than an error. Every row runs as a test of its own, and a
 * failing one is shown through PrintTo.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "snipsec.h"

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
		// Unsigned, since where char is signed a byte such as 0xff would be -1, and b >> 4 would
		// then index before the start of hex.
		unsigned char b = static_cast<unsigned char>(*p);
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

// "-2147483649" is first held at -2147483648 and only then taken as unsigned, which gives
// 2147483648.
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
