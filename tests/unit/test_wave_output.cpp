// The output stage on inputs that end where a case wants them to.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "wave_output.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

class WaveOutput : public testing::Test {
protected:
	// Each case runs in a fresh directory of its own, since the stage
	// writes foo.wav wherever it is run.  The name is random and the
	// directory must be new, as mkdtemp makes it, so that two runs of the
	// suite at once never share one.
	void SetUp() override
	{
		old_cwd = fs::current_path();
		std::random_device random;
		for (int tries = 0; tries < 100 && dir.empty(); tries++) {
			fs::path p = fs::temp_directory_path() /
			    ("snipsec-unit-" + std::to_string(random()));
			std::error_code error;
			if (fs::create_directory(p, error))
				dir = p;
		}
		ASSERT_FALSE(dir.empty()) << "no new temporary directory";
		fs::current_path(dir);
	}

	void TearDown() override
	{
		fs::current_path(old_cwd);
		if (!dir.empty())
			fs::remove_all(dir);
	}

	// Runs the stage on the input bytes, read from a file, and closes its
	// output with the run sequence's own close step.
	void run(const std::string &input, std::uint32_t byte_count,
	    exit_status &status, std::string &printed)
	{
		std::ofstream("mem.wav", std::ios::binary) << input;
		std::FILE *in = std::fopen("mem.wav", "rb");
		ASSERT_NE(in, nullptr);
		output_file out{};
		segment_range range{0, byte_count};
		testing::internal::CaptureStdout();
		status = write_segment_file(in, "mem.wav", format, range, out);
		exit_status written = status;
		status = close_segment_file(in, out, status);
		printed = testing::internal::GetCapturedStdout();
		EXPECT_EQ(status, written) << "the close changed the status";
	}

	static std::string output()
	{
		std::ifstream f("foo.wav", std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(f), {});
	}

	// Every field distinct and with no two bytes alike, so that a field
	// written at the wrong offset or in the wrong order shows.
	wave_format format{0x0201, 0x06050403, 0x0a090807, 0x0c0b, 0x0e0d};
	fs::path dir, old_cwd;
};

std::string
pattern(std::size_t n)
{
	std::string s;
	for (std::size_t i = 0; i < n; i++)
		s += static_cast<char>(i * 7 % 251);
	return s;
}

std::string
expected_header(std::uint32_t byte_count)
{
	std::uint32_t riff = byte_count + 36;
	std::string h = "RIFF";
	for (int i = 0; i < 4; i++)
		h += static_cast<char>(riff >> 8 * i & 0xff);
	h += std::string("WAVEfmt \x10\0\0\0\x01\0", 14);
	h += "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e";
	h += "data";
	for (int i = 0; i < 4; i++)
		h += static_cast<char>(byte_count >> 8 * i & 0xff);
	return h;
}

TEST_F(WaveOutput, CopiesAcrossBlockBoundaries)
{
	for (std::uint32_t n : {0u, 1u, 255u, 256u, 257u, 512u, 513u, 70000u}) {
		exit_status status{};
		std::string printed;
		std::string input = pattern(n + 100);
		ASSERT_NO_FATAL_FAILURE(run(input, n, status, printed));
		EXPECT_EQ(status, status_ok) << n;
		EXPECT_EQ(printed, "");
		EXPECT_EQ(output(), expected_header(n) + input.substr(0, n)) << n;
	}
}

TEST_F(WaveOutput, ShortReadKeepsWhatWasWritten)
{
	// The input ends 44 bytes into the second block.
	exit_status status{};
	std::string printed;
	std::string input = pattern(300);
	ASSERT_NO_FATAL_FAILURE(run(input, 600, status, printed));
	EXPECT_EQ(status, status_read_error);
	EXPECT_EQ(printed, "Error reading .WAV file 'mem.wav'\n");
	EXPECT_EQ(output(), expected_header(600) + input.substr(0, 256));
}

TEST_F(WaveOutput, EmptyInputFailsOnFirstBlock)
{
	exit_status status{};
	std::string printed;
	ASSERT_NO_FATAL_FAILURE(run(std::string(), 1, status, printed));
	EXPECT_EQ(status, status_read_error);
	EXPECT_EQ(printed, "Error reading .WAV file 'mem.wav'\n");
	EXPECT_EQ(output(), expected_header(1));
}

TEST_F(WaveOutput, UncreatableOutputIsReported)
{
	ASSERT_TRUE(fs::create_directory("foo.wav"));
	exit_status status{};
	std::string printed;
	ASSERT_NO_FATAL_FAILURE(run(pattern(10), 5, status, printed));
	EXPECT_EQ(status, status_no_output);
	EXPECT_EQ(printed, "Can't open output file 'foo.wav'\n");
}

TEST_F(WaveOutput, CloseBeforeTheStageLetsGoOfNoDescriptor)
{
	// A run that fails before the output stage passes its record fresh
	// from {} to the close step.  Descriptor 0, the lowest a C library
	// hands out, stands here for a file of the run's own that such a
	// record, read as holding 0, would close.
	std::ofstream("mem.wav", std::ios::binary) << pattern(10);
	std::FILE *in = std::fopen("mem.wav", "rb");
	ASSERT_NE(in, nullptr);
	std::FILE *own = std::fopen("own", "wb");
	ASSERT_NE(own, nullptr);
	int saved = dup(0);
	ASSERT_EQ(dup2(fileno(own), 0), 0);
	output_file out{};
	exit_status status = close_segment_file(in, out, status_not_wave);
	int still = dup(0);
	if (saved >= 0) {
		dup2(saved, 0);
		close(saved);
	} else
		close(0);
	if (still >= 0)
		close(still);
	std::fclose(own);
	EXPECT_EQ(status, status_not_wave);
	EXPECT_GE(still, 0) << "descriptor 0 was closed";
	EXPECT_FALSE(fs::exists("foo.wav"));
}

} // namespace
