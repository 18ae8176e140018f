// The output effects' settings as the patch holds them: one record per
// effect, each field one parameter of that effect's DirectX 8 parameter set
// (DSFXChorus, DSFXCompressor, ... DSFXWavesReverb) in the units, ranges and
// start-up values DirectX documents. The engine keeps them with the rest of
// the patch (Synth::fxSettings) and never reads them; effects/ gives them
// their sound. Every field is a float, so a record travels as floats
// (effects/effects.h); a choice is its index, a switch 0 or 1.
#pragma once

// Chorus and flanger (DSFXChorus, DSFXFlanger).
struct ModDelaySettings {
    float wetDryMix;  // percent of the output that is the delayed signal, 0..100
    float depth;      // percent of the delay the LFO swings, 0..100
    float feedback;   // percent of the delayed signal fed back, -99..99
    float frequency;  // LFO rate in Hz, 0..10
    float waveform;   // 0 triangle, 1 sine
    float delay;      // ms, chorus 0..20, flanger 0..4
    float phase;      // right LFO ahead of the left: 0 -180, 1 -90, 2 0, 3 90, 4 180 degrees
};

// DSFXCompressor.
struct CompressorSettings {
    float gain;       // dB after compression, -60..60
    float attack;     // ms, 0.01..500
    float release;    // ms, 50..3000
    float threshold;  // dB, -60..0
    float ratio;      // 1..100 (n : 1)
    float predelay;   // ms from the threshold to the attack, 0..4
};

// DSFXDistortion.
struct DistortionSettings {
    float gain;              // dB after distortion, -60..0
    float edge;              // percent of distortion intensity, 0..100
    float postEqCentre;      // Hz of the band of added harmonics, 100..8000
    float postEqBandwidth;   // Hz, 100..8000
    float preLowPassCutoff;  // Hz, 100..8000
};

// DSFXEcho.
struct EchoSettings {
    float wetDryMix;   // percent, 0..100
    float feedback;    // percent, 0..100
    float leftDelay;   // ms, 1..2000
    float rightDelay;  // ms, 1..2000
    float panDelay;    // 1: each echo swaps sides (ping-pong), 0 not
};

// DSFXGargle.
struct GargleSettings {
    float rate;       // Hz, 1..1000
    float waveShape;  // 0 triangle, 1 square
};

// DSFXI3DL2Reverb.
struct I3dl2Settings {
    float room;              // mB, the room effect's level, -10000..0
    float roomHf;            // mB at the HF reference, -10000..0
    float roomRolloff;       // 0..10, the room's fall with distance
    float decayTime;         // s, 0.1..20
    float decayHfRatio;      // HF decay time over LF decay time, 0.1..2
    float reflections;       // mB relative to the room, -10000..1000
    float reflectionsDelay;  // s after the direct sound, 0..0.3
    float reverb;            // mB relative to the room, -10000..2000
    float reverbDelay;       // s after the first reflection, 0..0.1
    float diffusion;         // percent echo density, 0..100
    float density;           // percent modal density, 0..100
    float hfReference;       // Hz, 20..20000
};

// DSFXParamEq.
struct ParamEqSettings {
    float centre;     // Hz, 80..16000
    float bandwidth;  // semitones, 1..36
    float gain;       // dB, -15..15
};

// DSFXWavesReverb.
struct WavesReverbSettings {
    float inGain;     // dB, -96..0
    float mix;        // dB, -96..0: 0 all reverb, lower drier
    float time;       // ms, 0.001..3000
    float hfRatio;    // HF reverb time over the reverb time, 0.001..0.999
};

// In the order of the effect indices (effects/effects.h).
struct FxSettings {
    ModDelaySettings chorus;
    CompressorSettings compressor;
    DistortionSettings distortion;
    EchoSettings echo;
    ModDelaySettings flanger;
    GargleSettings gargle;
    I3dl2Settings i3dl2;
    ParamEqSettings paramEq;
    WavesReverbSettings reverb;
};
constexpr int fxSettingCount = (int)(sizeof(FxSettings) / sizeof(float));
static_assert(sizeof(FxSettings) == fxSettingCount * sizeof(float), "floats only, no padding");

// Every field to its DirectX default.
void InitFxSettings(FxSettings& settings);
