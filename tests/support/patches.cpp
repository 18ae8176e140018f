#include "tests/support/patches.h"

#include "engine/events.h"
#include "engine/synth.h"
#include "engine/wave.h"

Instrument instrument;
Synth& synth = instrument.synth;

void SetUpEngine(Synth& s, uint32_t rate) {
    EngineSetThreaded(s, false);
    // Tests share one instance: a stall counted by one test must not count
    // against (or make drop at once) the events of the next.
    s.events.dropped = 0;
    s.events.drains = 0;
    s.events.drainsAtDrop = UINT32_MAX;
    EngineStartup(s);
    s.sampleRate = rate;
}

void SetUpInstrument(uint32_t rate) {
    SetUpEngine(synth, rate);
    EffectsInit(instrument.effects, rate);
    instrument.effectsOffered = true;
    for (uint32_t& handle : instrument.fxHandles) handle = 0;
    for (bool& held : instrument.keyDown) held = false;
    for (bool& held : instrument.midiHeld) held = false;
    instrument.channels = midiAllChannels;
    instrument.programChangeOn = false;
    instrument.programChange = -1;
}

void SetEnvelopeTimes(EnvelopeConfig& env, float attack, float decay, float sustain, float release) {
    SetEnvelopeAttack(env, attack);
    SetEnvelopeDecay(env, decay);
    env.sustain = sustain;
    SetEnvelopeRelease(env, release);
}

void SetHeavyPatch(Synth& s) {
    for (int o = 0; o < 2; o++) {
        s.oscConfig[o].enabled = true;
        WaveSelect(s.oscConfig[o], 2);
        s.oscConfig[o].subOscMode = 1 + o;
        s.oscConfig[o].subOscAmplitude = 0.5f;
        s.oscConfig[o].frequencyLfo = 0.02f;
    }
    s.oscConfig[1].baseFrequency = 7.0f / 12.0f;
    SetOscSync(s, 1, true);
    SetFilterEnabled(s, true);
    SetFilterMode(s, 4);
    s.filterConfig.resonance = 1.0f;
    s.filterConfig.cutoff = 1.0f;
    s.filterConfig.cutoffEnv = 3.0f;
    SetEnvelopeTimes(s.filterEnvelope, 0.01f, 0.5f, 0.3f, 0.4f);
    s.ampEnvelope.enabled = true;
    SetEnvelopeTimes(s.ampEnvelope, 0.005f, 0.3f, 0.7f, 0.3f);
    s.lfoConfig.enabled = true;
    SetLfoFrequencyLog2(s, 2.0f);
}
