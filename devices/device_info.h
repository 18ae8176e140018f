// What the output device reported, filled by the audio layer when the device
// opens (the offline renderer fills it for its own rate). Read on the main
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
