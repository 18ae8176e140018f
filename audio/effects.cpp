// Placeholder chain: accepts effects and passes the sound through unchanged
// until the effect DSP lands.
#include "audio/effects.h"

const char* const fxNames[fxCount] = {"Chorus",  "Compressor",  "Distortion", "Echo",  "Flanger",
                                      "Gargle",  "I3DL2Reverb", "ParamEQ",    "Reverb"};

static bool onChain[fxCount];

void EffectsInit(uint32_t) {
    for (bool& on : onChain) on = false;
}

uint32_t ChannelSetFx(int type) {
    if (type < 0 || type >= fxCount || onChain[type]) return 0;
    onChain[type] = true;
    return (uint32_t)type + 1;
}

void ChannelRemoveFx(uint32_t handle) {
    if (handle >= 1 && handle <= fxCount) onChain[handle - 1] = false;
}

bool EffectsActive() { return false; }

void EffectsProcess(int16_t*, int) {}
