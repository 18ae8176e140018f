// The output's DC blocker: a first-order high-pass near 10 Hz on the voice
// sum, before the output level and the saturator (the patch's
// output.dc_block). A pulse of any width but 50 % carries a mean, and chords
// add it up voice by voice; the blocker takes it away, and with it the
// headroom it ate, and leaves the notes alone: C0 (16 Hz) loses 1.4 dB, C1
// (33 Hz) 0.4 dB.
//
//     y[n] = x[n] - x[n-1] + pole y[n-1],   pole = e^(-2 pi fc / rate)
//
// The zero at DC takes the mean away; the pole sets the corner fc. Runs on
// the thread that renders; levels are fractions of full scale.
#pragma once

#include <cstdint>

// The corner in Hz.
constexpr double dcBlockHz = 10.0;

struct DcBlocker {
    float pole;     // from DcBlockSetup, for `rate`
    uint32_t rate;  // Hz; 0 before the first set-up
    float x1, y1;   // the previous input and output
};

// Empties the state: a blocker that has heard only silence. Leaves the
// pole alone.
void DcBlockReset(DcBlocker& blocker);
// The pole for `rate` Hz (e^x in double, rounded), when the rate changed.
void DcBlockSetup(DcBlocker& blocker, uint32_t rate);
// True when what it still rings out after its input fell silent is below
// 2^-20 of full scale (some 120 dB down, under a 16-bit step even at the
// highest output level): the renderer may take the silent path again.
bool DcBlockSettled(const DcBlocker& blocker);

inline float DcBlockStep(DcBlocker& b, float x) {
    float y = x - b.x1 + b.pole * b.y1;
    b.x1 = x;
    b.y1 = y;
    return y;
}
