#include "engine/dc_block.h"

#include <cmath>

void DcBlockReset(DcBlocker& b) {
    b.x1 = 0.0f;
    b.y1 = 0.0f;
}

void DcBlockSetup(DcBlocker& b, uint32_t rate) {
    if (b.rate == rate) return;
    b.rate = rate;
    b.pole = (float)std::exp(-2.0 * M_PI * dcBlockHz / (double)(rate > 0 ? rate : 1));
}

bool DcBlockSettled(const DcBlocker& b) { return b.x1 == 0.0f && std::fabs(b.y1) < 0x1p-20f; }
