// The output stage: foo.wav's header and segment, and its completion.
#ifndef WAVE_OUTPUT_H
#define WAVE_OUTPUT_H

#include <cstdio>

#include "messages.h"
#include "platform/output_file.h"
#include "wave.h"

// The record out starts empty, {}, and lives until the run ends.
exit_status write_segment_file(std::FILE *in, const char *name,
    const wave_format &format, const segment_range &range, output_file &out);
// Closes the output and the input, in that order, and puts a segment
// written beside foo.wav in its place or removes it; status is the run's
// so far, and what the run then ends with is returned.
exit_status close_segment_file(std::FILE *in, output_file &out,
    exit_status status);

#endif
