// The command line's times and the interval they make of the audio.
#ifndef SEGMENT_BOUNDS_H
#define SEGMENT_BOUNDS_H

#include <cstdint>

#include "messages.h"
#include "wave.h"

std::uint32_t parse_seconds(const char *text);
exit_status check_segment_bounds(std::uint32_t start_seconds,
    std::uint32_t end_seconds, std::uint32_t byte_rate,
    const audio_span &span, segment_range &range);

#endif
