// Loaded before the C library, this makes fstatfs answer another file
// system's type for every file whose path begins with a given prefix, so
// that a case can show how the tool treats a file system this machine
// cannot mount (NFS, Ceph, AFS, ...).  SNIPSEC_FAKE_FS_TYPE is the type,
// in hexadecimal; SNIPSEC_FAKE_FS_UNDER the prefix, every file if unset.
// Where SNIPSEC_FAKE_SHORT_UNDER is set, fstat tells every regular file
// whose path begins with it one byte shorter than it is, as a file system
// that reported a write done that never reached the file.
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace {

// Whether the file open on fd lies under the path that the variable
// names, or that is unset.
bool
under(int fd, const char *variable)
{
	const char *under = std::getenv(variable);
	if (under == nullptr)
		return true;
	char link[64], target[4096];
	std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
	ssize_t n = readlink(link, target, sizeof target - 1);
	if (n < 0)
		return false;
	target[n] = '\0';
	return std::strncmp(target, under, std::strlen(under)) == 0;
}

template <typename Buffer>
int
answer(const char *real_name, int fd, Buffer *buf)
{
	using call = int (*)(int, Buffer *);
	call real = reinterpret_cast<call>(dlsym(RTLD_NEXT, real_name));
	if (real == nullptr)
		return -1;
	int r = real(fd, buf);
	const char *type = std::getenv("SNIPSEC_FAKE_FS_TYPE");
	if (r == 0 && type != nullptr && under(fd, "SNIPSEC_FAKE_FS_UNDER"))
		buf->f_type = static_cast<decltype(buf->f_type)>(
		    std::strtoul(type, nullptr, 16));
	return r;
}

template <typename Stat>
int
measure(const char *real_name, int fd, Stat *st)
{
	using call = int (*)(int, Stat *);
	call real = reinterpret_cast<call>(dlsym(RTLD_NEXT, real_name));
	if (real == nullptr)
		return -1;
	int r = real(fd, st);
	if (r == 0 && std::getenv("SNIPSEC_FAKE_SHORT_UNDER") != nullptr &&
	    S_ISREG(st->st_mode) && st->st_size > 0 &&
	    under(fd, "SNIPSEC_FAKE_SHORT_UNDER"))
		st->st_size--;
	return r;
}

} // namespace

extern "C" int
fstatfs(int fd, struct statfs *buf)
{
	return answer("fstatfs", fd, buf);
}

extern "C" int
fstatfs64(int fd, struct statfs64 *buf)
{
	return answer("fstatfs64", fd, buf);
}

extern "C" int
fstat(int fd, struct stat *st)
{
	return measure("fstat", fd, st);
}

extern "C" int
fstat64(int fd, struct stat64 *st)
{
	return measure("fstat64", fd, st);
}
