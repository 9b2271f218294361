// Messages through the C library's own standard output, where it shows
// them as they are: the POSIX systems and DOS.
#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"

void
print_message(const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	std::vprintf(format, ap);
	va_end(ap);
}
