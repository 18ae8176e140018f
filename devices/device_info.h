// What the output device reported, filled when the device opens
// (devices/audio_out.h; AudioRate() gives its rate). Read on the main
// thread.
#pragma once

#include <cstdint>

struct DeviceInfo {
    uint32_t latency;  // ms of output latency the device reports
    uint32_t minbuf;   // ms of the smallest useful buffer
    bool effects;      // the effects are offered (false with --no-effects)
    uint32_t freq;     // output rate in Hz, 0 when unknown
};

extern DeviceInfo deviceInfo;
