#include "tests/support/patches.h"

#include <algorithm>
#include <cstring>

#include "engine/events.h"
#include "engine/filter.h"
#include "engine/synth.h"
#include "engine/tables.h"
#include "engine/wave.h"

void SetUpEngine(uint32_t rate) {
    static bool tablesBuilt = false;
    EngineSetThreaded(false);
    InitSynthState();
    if (!tablesBuilt) {
        BuildPolyTables();
        FillNoiseTable();
        tablesBuilt = true;
    } else {
        // Continue the generator exactly as after a real fill.
        for (int i = 0; i < noiseTableLength; i++) Random();
    }
    InitNoteFrequency();
    oscConfig[0].enabled = true;
    pitchWheel = 0;
    pitchBend = 1.0f;
    sampleRate = rate;
}

static float RateOf(float t) { return (float)(1.0 / (double)std::max(t, 9.99999975e-05f)); }

void SetEnvelopeTimes(EnvelopeConfig& env, float attack, float decay, float sustain, float release) {
    env.attack = attack;
    env.attackRate = RateOf(attack);
    env.decay = decay;
    env.decayRate = RateOf(decay);
    env.sustain = sustain;
    env.release = release;
    env.releaseRate = RateOf(release);
}

void SetHeavyPatch() {
    for (int o = 0; o < 2; o++) {
        oscConfig[o].enabled = true;
        WaveSelect(oscConfig[o], 2);
        oscConfig[o].subOscMode = 1 + o;
        oscConfig[o].subOscAmplitude = 0.5f;
        oscConfig[o].frequencyLfo = 0.02f;
    }
    oscConfig[1].baseFrequency = 7.0f / 12.0f;
    oscConfig[1].syncPeriod = 1.0f;
    oscConfig[1].sync = true;
    filterConfig.enabled = true;
    filterEnvelope.enabled = true;
    filterConfig.mode = 4;
    std::memcpy(filterConfig.mix, filterModeMix[4], sizeof filterConfig.mix);
    filterConfig.resonance = 1.0f;
    filterConfig.cutoff = 1.0f;
    filterConfig.cutoffEnv = 3.0f;
    SetEnvelopeTimes(filterEnvelope, 0.01f, 0.5f, 0.3f, 0.4f);
    ampEnvelope.enabled = true;
    SetEnvelopeTimes(ampEnvelope, 0.005f, 0.3f, 0.7f, 0.3f);
    lfoConfig.enabled = true;
    lfoFrequencyLog2 = 2.0f;
    lfoConfig.frequency = 4.0f;
}
