// GoogleTest can stream its results to a network peer, and in a static
// link that pulls in glibc's resolver, with the linker's warning that it
// needs shared libraries at run time.  These tests never stream, so the
// one name lookup is answered here, as failed, and the resolver stays out.
#include <netdb.h>

extern "C" int
__wrap_getaddrinfo(const char *, const char *, const struct addrinfo *,
    struct addrinfo **)
{
	return EAI_FAIL;
}
