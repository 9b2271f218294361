// Loaded before the C library, this makes fstatfs answer another file
// system's type for every file whose path begins with a given prefix, so
// that a case can show how the tool treats a file system this machine
// cannot mount (NFS, Ceph, AFS, ...).  SNIPSEC_FAKE_FS_TYPE is the type,
// in hexadecimal; SNIPSEC_FAKE_FS_UNDER the prefix, every file if unset.
#include <sys/vfs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace {

bool
faked(int fd)
{
	const char *under = std::getenv("SNIPSEC_FAKE_FS_UNDER");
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
	if (r == 0 && type != nullptr && faked(fd))
		buf->f_type = static_cast<decltype(buf->f_type)>(
		    std::strtoul(type, nullptr, 16));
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
