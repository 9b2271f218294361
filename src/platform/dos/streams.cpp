// The streams on DOS: DJGPP's positions stop at 2 GiB, so the handle's
// own unsigned 32-bit ones are used, and every read and write first looks
// for Ctrl-C.
#include <libc/getdinfo.h>

#include <cstdio>
#include <go32.h>
#include <io.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/dos/dos.h"

namespace {

// A character device (CON above all) would have its reads wait for the
// keyboard, and its seeks succeed with nothing to measure; it is refused
// as a pipe is elsewhere, and so is a handle that cannot be told apart
// from one.  DOS itself says which a handle is (INT 21h function 4400h);
// DJGPP's fstat cannot be asked, since it fails for a file of 4 GiB - 1,
// whose size it takes through a signed 32-bit seek.
bool
is_character_device(std::FILE *f)
{
	short info = _get_dev_info(fileno(f));
	return info == -1 || (info & _DEV_CDEV) != 0;
}

// DJGPP 2.05's fseek and ftell take a long, which stops at 2 GiB, and its
// fseeko64 keeps serving the bytes of the buffer it had before the seek.
// DOS itself moves a handle by an unsigned 32-bit offset (INT 21h function
// 42h, which llseek calls), as far as FAT32's largest file.  So positions
// are the handle's, less what the stream holds unread, and a seek moves
// within the buffer where the bytes are there, or else empties it as
// fseek does and moves the handle.
constexpr std::uint64_t farthest = 0xffffffff;

// The flags of DJGPP 2.05's streams that a seek reads or clears, as its
// <libc/file.h> gives them: read-only, at its end, a character pushed back.
constexpr int stream_reads = 000010;
constexpr int stream_at_end = 000100;
constexpr int stream_pushed_back = 010000;

// Where the handle stands: just past the last byte the buffer holds.
bool
handle_at(std::FILE *f, std::uint64_t &at)
{
	offset_t here = llseek(fileno(f), 0, SEEK_CUR);
	if (here < 0)
		return false;
	at = static_cast<std::uint64_t>(here);
	return true;
}

// The bytes the buffer holds, read and unread.
std::uint64_t
buffered(std::FILE *f)
{
	return f->_base == nullptr ? 0 :
	    static_cast<std::uint64_t>(f->_ptr - f->_base) +
	    static_cast<std::uint64_t>(f->_cnt);
}

void
empty_buffer(std::FILE *f)
{
	f->_ptr = f->_base;
	f->_cnt = 0;
	f->_flag &= ~(stream_at_end | stream_pushed_back);
}

} // namespace

// Every DOS read and write passes through the transfer buffer, one DOS
// call for each of its lengths, so a stream buffer of just that length
// fills and empties in one call each; a longer one ends each round with a
// short call, and its first fill reads ahead what the seek to the segment
// then discards.
std::size_t
stream_buffer_length(std::size_t size)
{
	return __tb_size < size ? __tb_size : size;
}

bool
seek_to(std::FILE *f, std::uint64_t offset)
{
	std::uint64_t here;
	if (offset > farthest || is_character_device(f) || !handle_at(f, here))
		return false;
	std::uint64_t held = buffered(f);
	if ((f->_flag & stream_reads) != 0 &&
	    (f->_flag & stream_pushed_back) == 0 &&
	    held <= here && offset >= here - held && offset <= here) {
		f->_ptr = f->_base + (offset - (here - held));
		f->_cnt = static_cast<ssize_t>(here - offset);
		f->_flag &= ~stream_at_end;
		return true;
	}
	empty_buffer(f);
	return llseek(fileno(f), static_cast<offset_t>(offset), SEEK_SET) ==
	    static_cast<offset_t>(offset);
}

bool
seek_to_end(std::FILE *f)
{
	if (is_character_device(f))
		return false;
	empty_buffer(f);
	return llseek(fileno(f), 0, SEEK_END) >= 0;
}

bool
tell_position(std::FILE *f, std::uint64_t &offset)
{
	std::uint64_t here;
	std::uint64_t unread = f->_cnt > 0 ? static_cast<std::uint64_t>(f->_cnt) : 0;
	if (!handle_at(f, here) || unread > here)
		return false;
	offset = here - unread;
	return true;
}

std::size_t
read_bytes(unsigned char *p, std::size_t n, std::FILE *f)
{
	stop_if_interrupted();
	return std::fread(p, 1, n, f);
}

std::size_t
write_bytes(const unsigned char *p, std::size_t n, std::FILE *f)
{
	stop_if_interrupted();
	return std::fwrite(p, 1, n, f);
}
