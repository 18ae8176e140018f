#include "console/patch_pages.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "console/step.h"
#include "engine/events.h"
#include "engine/filter.h"
#include "engine/synth.h"
#include "engine/wave.h"

// The rate that goes with an envelope time; the division in double. The
// floor 0.0001 s keeps a time of 0 at 10000 per second instead of infinite.
static float RateOf(float time) {
    return (float)(1.0 / (double)std::max(time, 9.99999975e-05f));
}

static void StepAttack(EnvelopeConfig& env, int delta, uint32_t keys) {
    StepTime(env.attack, delta, keys);
    env.attackRate = RateOf(env.attack);
}

static void StepDecay(EnvelopeConfig& env, int delta, uint32_t keys) {
    StepTime(env.decay, delta, keys);
    env.decayRate = RateOf(env.decay);
}

static void StepRelease(EnvelopeConfig& env, int delta, uint32_t keys) {
    StepTime(env.release, delta, keys);
    env.releaseRate = RateOf(env.release);
}

// Formats of the envelope rows the FLT and AMP pages share.
static void DrawAttack(Coord at, uint8_t attr, const EnvelopeConfig& env) {
    PrintAttr(at, attr, "Attack:   %7.3fs", (double)env.attack);
}
static void DrawDecay(Coord at, uint8_t attr, const EnvelopeConfig& env) {
    PrintAttr(at, attr, "Decay:    %7.3fs", (double)env.decay);
}
static void DrawSustain(Coord at, uint8_t attr, const EnvelopeConfig& env) {
    PrintAttr(at, attr, "Sustain:    %5.1f%%", (double)env.sustain * 100.0);
}
static void DrawRelease(Coord at, uint8_t attr, const EnvelopeConfig& env) {
    PrintAttr(at, attr, "Release:  %7.3fs", (double)env.release);
}

void EditLfoPage(int, int row, int delta, uint32_t keys) {
    EngineEditLock lock;
    switch (row) {
    case 0: lfoConfig.enabled = delta > 0; break;
    case 1:
        WaveSelect(lfoConfig, (lfoConfig.wave + waveCount + delta) % waveCount);
        PostLfoPhaseReset();
        break;
    // The LFO has no base value and is not modulated: the live width is
    // the setting.
    case 2: StepFraction(lfoConfig.width, delta, keys, 0.0f, 1.0f); break;
    case 3:
        // The exponent steps in cents of the LFO rate; the page shows Hz.
        StepPitch(lfoFrequencyLog2, delta, keys, -8.0f, 14.0f);
        lfoConfig.frequency = (float)std::pow(2.0, (double)lfoFrequencyLog2);
        break;
    default: break;
    }
}

void DrawLfoPage(int page, int row, Coord at, RowState state) {
    uint8_t attr = rowAttr[state];
    switch (row) {
    case 0: DrawPageTitle(page, at, lfoConfig.enabled, state, " ON"); break;
    case 1: PrintAttr(at, attr, "%-18s", waveNames[lfoConfig.wave]); break;
    case 2: PrintAttr(at, attr, "Width:     % 6.1f%%", (double)lfoConfig.width * 100.0); break;
    case 3: PrintAttr(at, attr, "Freq: %10.3fHz", (double)lfoConfig.frequency); break;
    default: break;
    }
}

void EditFilterPage(int, int row, int delta, uint32_t keys) {
    EngineEditLock lock;
    switch (row) {
    case 0:
        filterConfig.enabled = delta > 0;
        filterEnvelope.enabled = delta > 0;
        break;
    case 1:
        filterConfig.mode = (filterConfig.mode + filterModeCount + delta) % filterModeCount;
        std::memcpy(filterConfig.mix, filterModeMix[filterConfig.mode], sizeof filterConfig.mix);
        break;
    case 2: StepFraction(filterConfig.resonance, delta, keys, 0.0f, 4.0f); break;
    case 3: StepPitch(filterConfig.cutoff, delta, keys, -10.0f, 10.0f); break;
    case 4: StepPitch(filterConfig.cutoffLfo, delta, keys, -10.0f, 10.0f); break;
    case 5: StepPitch(filterConfig.cutoffEnv, delta, keys, -10.0f, 10.0f); break;
    case 6: StepPitch(filterConfig.cutoffVel, delta, keys, -10.0f, 10.0f); break;
    case 7: StepAttack(filterEnvelope, delta, keys); break;
    case 8: StepDecay(filterEnvelope, delta, keys); break;
    case 9: StepFraction(filterEnvelope.sustain, delta, keys, 0.0f, 1.0f); break;
    case 10: StepRelease(filterEnvelope, delta, keys); break;
    default: break;
    }
}

void DrawFilterPage(int page, int row, Coord at, RowState state) {
    uint8_t attr = rowAttr[state];
    const FilterConfig& f = filterConfig;
    // The cutoff rows put a space, not a plus, before positive values.
    switch (row) {
    case 0: DrawPageTitle(page, at, f.enabled, state, " ON"); break;
    case 1: PrintAttr(at, attr, "%-18s", filterModeNames[f.mode]); break;
    case 2: PrintAttr(at, attr, "Resonance: % 7.3f", (double)f.resonance); break;
    case 3: PrintAttr(at, attr, "Cutoff:    % 7.2f", (double)f.cutoff * 12.0); break;
    case 4: PrintAttr(at, attr, "Cutoff LFO:% 7.2f", (double)f.cutoffLfo * 12.0); break;
    case 5: PrintAttr(at, attr, "Cutoff ENV:% 7.2f", (double)f.cutoffEnv * 12.0); break;
    case 6: PrintAttr(at, attr, "Cutoff VEL:% 7.2f", (double)f.cutoffVel * 12.0); break;
    case 7: DrawAttack(at, attr, filterEnvelope); break;
    case 8: DrawDecay(at, attr, filterEnvelope); break;
    case 9: DrawSustain(at, attr, filterEnvelope); break;
    case 10: DrawRelease(at, attr, filterEnvelope); break;
    default: break;
    }
}

void EditAmpPage(int, int row, int delta, uint32_t keys) {
    EngineEditLock lock;
    switch (row) {
    case 0: ampEnvelope.enabled = delta > 0; break;
    case 1: StepFraction(ampLevelEnv, delta, keys, 0.0f, 1.0f); break;
    case 2: StepFraction(ampLevelVel, delta, keys, 0.0f, 1.0f); break;
    case 3: StepAttack(ampEnvelope, delta, keys); break;
    case 4: StepDecay(ampEnvelope, delta, keys); break;
    case 5: StepFraction(ampEnvelope.sustain, delta, keys, 0.0f, 1.0f); break;
    case 6: StepRelease(ampEnvelope, delta, keys); break;
    default: break;
    }
}

void DrawAmpPage(int page, int row, Coord at, RowState state) {
    uint8_t attr = rowAttr[state];
    switch (row) {
    case 0: DrawPageTitle(page, at, ampEnvelope.enabled, state, " ON"); break;
    case 1: PrintAttr(at, attr, "Level ENV:  %5.1f%%", (double)ampLevelEnv * 100.0); break;
    case 2: PrintAttr(at, attr, "Level VEL:  %5.1f%%", (double)ampLevelVel * 100.0); break;
    case 3: DrawAttack(at, attr, ampEnvelope); break;
    case 4: DrawDecay(at, attr, ampEnvelope); break;
    case 5: DrawSustain(at, attr, ampEnvelope); break;
    case 6: DrawRelease(at, attr, ampEnvelope); break;
    default: break;
    }
}
