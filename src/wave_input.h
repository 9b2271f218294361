// The input stage: the scan for the format fields and the audio's span.
#ifndef WAVE_INPUT_H
#define WAVE_INPUT_H

#include <cstdio>

#include "messages.h"
#include "wave.h"

exit_status scan_wave_input(std::FILE *in, const char *name,
    wave_format &format, audio_span &span);

#endif
