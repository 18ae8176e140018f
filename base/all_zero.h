// Whether a run of float samples is all zeros: silence in a buffer, a delay
// line or an output feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// True when every one of `count` values is zero (either sign). The magnitude
// bits ORed together: no branch in the loop, so it runs as wide as the
// processor allows. Reads them all.
inline bool AllZero(const float* values, size_t count) {
    uint32_t any = 0;
    for (size_t i = 0; i < count; i++) {
        uint32_t bits;
        std::memcpy(&bits, &values[i], sizeof bits);
        any |= bits & 0x7fffffffu;
    }
    return any == 0;
}
