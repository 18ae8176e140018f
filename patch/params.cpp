#include "patch/params.h"

#include <cmath>
#include <cstring>

#include "effects/effects.h"
#include "engine/events.h"
#include "engine/filter.h"
#include "engine/wave.h"

const char* const pageNames[] = {"OSC1", "OSC2", "LFO", "FLT", "AMP", "FX"};
static_assert(sizeof pageNames / sizeof pageNames[0] == pageCount, "a name per page");

// 0xDF upper half block, 0xDC lower half block (code page 437).
const char* const subOscNames[] = {"None", "\xDF\xDC", "\xDF\xDF\xDC\xDC", "\xDF\xDC\xDC\xDC"};
static_assert(sizeof subOscNames / sizeof subOscNames[0] == subOscModeCount, "a label per mode");
const char* const subOscTexts[] = {"None", "Square 1 Down", "Square 2 Down", "Pulse 2 Down"};
static_assert(sizeof subOscTexts / sizeof subOscTexts[0] == subOscModeCount, "a text per mode");

namespace {

const char* WaveName(int i) { return waveforms[i].name; }
const char* FilterModeName(int i) { return filterModes[i].name; }
const char* SubOscName(int i) { return subOscNames[i]; }
const char* SubOscText(int i) { return subOscTexts[i]; }

}  // namespace

// Getter and setter of a field written as it is (no derived field).
#define ORVA_FIELD(expr)                                             \
    .get = [](const Synth& s) -> float { return (float)s.expr; },    \
    .set = [](Synth& s, float v) { s.expr = v; }
#define ORVA_INDEX(expr)                                             \
    .get = [](const Synth& s) -> float { return (float)s.expr; },    \
    .set = [](Synth& s, float v) { s.expr = (int32_t)v; }
#define ORVA_SWITCH(expr)                                            \
    .get = [](const Synth& s) -> float { return s.expr ? 1.0f : 0.0f; }, \
    .set = [](Synth& s, float v) { s.expr = v != 0.0f; }

#define ORVA_NUMBER(grid_, lo_, hi_, unit_, format_, scale_) \
    .kind = ParamKind::Number, .grid = StepGrid::grid_, .lo = lo_, .hi = hi_, .unit = unit_, \
    .format = format_, .scale = scale_

// The rows of an oscillator page: `o` the oscillator, also its page, `on`
// its switch at start-up. The percentages are the stored fraction x 100, the
// semitones the stored octaves x 12. Both start as a full-level sawtooth of
// width 50 % with nothing modulated.
#define ORVA_OSC_ROWS(o, prefix, on)                                                                          \
    {.name = prefix ".enabled", .page = o, .row = 0, .kind = ParamKind::Switch, .title = true,           \
     ORVA_SWITCH(oscConfig[o].enabled), .defaultValue = on},                                                                 \
    {.name = prefix ".wave", .page = o, .row = 1, .kind = ParamKind::Choice, .choiceCount = waveCount,    \
     .choiceName = WaveName, .format = "%-18s",                                                           \
     .get = [](const Synth& s) -> float { return (float)s.oscConfig[o].wave; },                         \
     .set = [](Synth& s, float v) { SetOscWave(s, o, (int32_t)v); }, .defaultValue = 2.0f},                                    \
    {.name = prefix ".width", .page = o, .row = 2,                                                       \
     ORVA_NUMBER(Fraction, 0.0f, 1.0f, "fraction", "Width:     % 6.1f%%", 100.0),                        \
     ORVA_FIELD(oscConfig[o].baseWidth), .defaultValue = 0.5f},                                                                \
    {.name = prefix ".frequency", .page = o, .row = 3,                                                   \
     ORVA_NUMBER(Pitch, -5.0f, 5.0f, "octaves", "Frequency: %+7.2f", 12.0),                              \
     ORVA_FIELD(oscConfig[o].baseFrequency)},                                                            \
    {.name = prefix ".amplitude", .page = o, .row = 4,                                                   \
     ORVA_NUMBER(Fraction, -10.0f, 10.0f, "gain", "Amplitude:% 7.1f%%", 100.0),                          \
     ORVA_FIELD(oscConfig[o].baseAmplitude), .defaultValue = 1.0f},                                                            \
    /* At the range ends (+-1000.0 %) this row is 19 characters long. */                                 \
    {.name = prefix ".width.lfo", .page = o, .row = 5,                                                   \
     ORVA_NUMBER(Fraction, -10.0f, 10.0f, "fraction per LFO unit", "Width LFO: %+6.1f%%", 100.0),        \
     ORVA_FIELD(oscConfig[o].widthLfo)},                                                                 \
    {.name = prefix ".frequency.lfo", .page = o, .row = 6,                                               \
     ORVA_NUMBER(Pitch, -5.0f, 5.0f, "octaves per LFO unit", "Freq LFO:  %+7.2f", 12.0),                 \
     ORVA_FIELD(oscConfig[o].frequencyLfo)},                                                             \
    {.name = prefix ".amplitude.lfo", .page = o, .row = 7,                                               \
     ORVA_NUMBER(Fraction, -10.0f, 10.0f, "gain per LFO unit", "Ampl LFO: %+7.1f%%", 100.0),             \
     ORVA_FIELD(oscConfig[o].amplitudeLfo)},                                                             \
    {.name = prefix ".sub.mode", .page = o, .row = 8, .kind = ParamKind::Choice,                         \
     .choiceCount = subOscModeCount, .choiceName = SubOscName, .choiceText = SubOscText,                 \
     .format = "Sub Osc:%10s",                                                                           \
     ORVA_INDEX(oscConfig[o].subOscMode)},                                                               \
    {.name = prefix ".sub.amplitude", .page = o, .row = 9,                                               \
     ORVA_NUMBER(Fraction, -10.0f, 10.0f, "gain", "Sub Ampl: % 7.1f%%", 100.0),                          \
     ORVA_FIELD(oscConfig[o].subOscAmplitude)}

// The envelope rows the FLT and AMP pages share: times with their rates;
// both start with no attack, a decay of 1 s and a release of 0.1 s.
#define ORVA_ENVELOPE_ROWS(prefix, page_, first, env, sustain_)                                                    \
    {.name = prefix ".attack", .page = page_, .row = first,                                              \
     ORVA_NUMBER(Time, 0.0f, 10.0f, "seconds", "Attack:   %7.3fs", 1.0),                                 \
     .get = [](const Synth& s) { return s.env.attack; },                                                 \
     .set = [](Synth& s, float v) { SetEnvelopeAttack(s.env, v); }},                                      \
    {.name = prefix ".decay", .page = page_, .row = first + 1,                                           \
     ORVA_NUMBER(Time, 0.0f, 10.0f, "seconds", "Decay:    %7.3fs", 1.0),                                 \
     .get = [](const Synth& s) { return s.env.decay; },                                                  \
     .set = [](Synth& s, float v) { SetEnvelopeDecay(s.env, v); }, .defaultValue = 1.0f},                                       \
    {.name = prefix ".sustain", .page = page_, .row = first + 2,                                         \
     ORVA_NUMBER(Fraction, 0.0f, 1.0f, "fraction", "Sustain:    %5.1f%%", 100.0),                        \
     ORVA_FIELD(env.sustain), .defaultValue = sustain_},                                                                           \
    {.name = prefix ".release", .page = page_, .row = first + 3,                                         \
     ORVA_NUMBER(Time, 0.0f, 10.0f, "seconds", "Release:  %7.3fs", 1.0),                                 \
     .get = [](const Synth& s) { return s.env.release; },                                                \
     .set = [](Synth& s, float v) { SetEnvelopeRelease(s.env, v); }, .defaultValue = 0.1f}

// An effect's own switch on the FX page.
#define ORVA_FX_ROW(i, name_)                                                                            \
    {.name = "fx." name_, .page = 5, .row = i + 1, .kind = ParamKind::Switch, .label = fxNames[i],       \
     ORVA_SWITCH(fxEnabled[i])}

const ParamDesc params[] = {
    ORVA_OSC_ROWS(0, "osc1", 1.0f),
    ORVA_OSC_ROWS(1, "osc2", 0.0f),
    {.name = "osc2.sync", .page = 1, .row = 10, .kind = ParamKind::Switch, .label = "Hard Sync:",
     .get = [](const Synth& s) -> float { return s.oscConfig[1].sync ? 1.0f : 0.0f; },
     .set = [](Synth& s, float v) { SetOscSync(s, 1, v != 0.0f); }},

    {.name = "lfo.enabled", .page = 2, .row = 0, .kind = ParamKind::Switch, .title = true, .onText = " ON",
     ORVA_SWITCH(lfoConfig.enabled)},
    {.name = "lfo.wave", .page = 2, .row = 1, .kind = ParamKind::Choice, .choiceCount = waveCount,
     .choiceName = WaveName, .format = "%-18s",
     .get = [](const Synth& s) -> float { return (float)s.lfoConfig.wave; },
     .set = [](Synth& s, float v) { SetLfoWave(s, (int32_t)v); }},
    // The LFO has no base value and is not modulated: the live width is the
    // setting.
    {.name = "lfo.width", .page = 2, .row = 2,
     ORVA_NUMBER(Fraction, 0.0f, 1.0f, "fraction", "Width:     % 6.1f%%", 100.0), ORVA_FIELD(lfoConfig.width), .defaultValue = 0.5f},
    // Stepped in cents of the rate, shown in Hz: 2^-8 .. 2^14 Hz.
    {.name = "lfo.frequency", .page = 2, .row = 3,
     ORVA_NUMBER(Pitch, -8.0f, 14.0f, "octaves above 1 Hz", "Freq: %10.3fHz", 1.0),
     .get = [](const Synth& s) { return s.lfoFrequencyLog2; },
     .set = [](Synth& s, float v) { SetLfoFrequencyLog2(s, v); },
     .shown = [](const Synth& s) { return s.lfoConfig.frequency; }, .shownIsPow2 = true},

    // The title's switch turns the filter and its envelope on or off
    // together; the title shows the filter's.
    {.name = "filter.enabled", .page = 3, .row = 0, .kind = ParamKind::Switch, .title = true, .onText = " ON",
     .get = [](const Synth& s) -> float { return s.filterConfig.enabled ? 1.0f : 0.0f; },
     .set = [](Synth& s, float v) { SetFilterEnabled(s, v != 0.0f); }},
    {.name = "filter.mode", .page = 3, .row = 1, .kind = ParamKind::Choice, .choiceCount = filterModeCount,
     .choiceName = FilterModeName, .format = "%-18s",
     .get = [](const Synth& s) -> float { return (float)s.filterConfig.mode; },
     .set = [](Synth& s, float v) { SetFilterMode(s, (int32_t)v); }, .defaultValue = 4.0f},
    {.name = "filter.resonance", .page = 3, .row = 2,
     ORVA_NUMBER(Fraction, 0.0f, 4.0f, "", "Resonance: % 7.3f", 1.0), ORVA_FIELD(filterConfig.resonance)},
    // The cutoff rows put a space, not a plus, before positive values.
    {.name = "filter.cutoff", .page = 3, .row = 3,
     ORVA_NUMBER(Pitch, -10.0f, 10.0f, "octaves", "Cutoff:    % 7.2f", 12.0), ORVA_FIELD(filterConfig.cutoff)},
    {.name = "filter.cutoff.lfo", .page = 3, .row = 4,
     ORVA_NUMBER(Pitch, -10.0f, 10.0f, "octaves per LFO unit", "Cutoff LFO:% 7.2f", 12.0),
     ORVA_FIELD(filterConfig.cutoffLfo)},
    {.name = "filter.cutoff.env", .page = 3, .row = 5,
     ORVA_NUMBER(Pitch, -10.0f, 10.0f, "octaves", "Cutoff ENV:% 7.2f", 12.0), ORVA_FIELD(filterConfig.cutoffEnv)},
    {.name = "filter.cutoff.vel", .page = 3, .row = 6,
     ORVA_NUMBER(Pitch, -10.0f, 10.0f, "octaves", "Cutoff VEL:% 7.2f", 12.0), ORVA_FIELD(filterConfig.cutoffVel)},
    ORVA_ENVELOPE_ROWS("filter", 3, 7, filterEnvelope, 0.0f),

    {.name = "amp.enabled", .page = 4, .row = 0, .kind = ParamKind::Switch, .title = true, .onText = " ON",
     ORVA_SWITCH(ampEnvelope.enabled)},
    {.name = "amp.level.env", .page = 4, .row = 1,
     ORVA_NUMBER(Fraction, 0.0f, 1.0f, "fraction", "Level ENV:  %5.1f%%", 100.0), ORVA_FIELD(ampLevelEnv)},
    {.name = "amp.level.vel", .page = 4, .row = 2,
     ORVA_NUMBER(Fraction, 0.0f, 1.0f, "fraction", "Level VEL:  %5.1f%%", 100.0), ORVA_FIELD(ampLevelVel), .defaultValue = 1.0f},
    ORVA_ENVELOPE_ROWS("amp", 4, 3, ampEnvelope, 1.0f),

    {.name = "fx.enabled", .page = 5, .row = 0, .kind = ParamKind::Switch, .title = true, .onText = " ON",
     ORVA_SWITCH(fxMasterEnabled)},
    ORVA_FX_ROW(0, "chorus"),
    ORVA_FX_ROW(1, "compressor"),
    ORVA_FX_ROW(2, "distortion"),
    ORVA_FX_ROW(3, "echo"),
    ORVA_FX_ROW(4, "flanger"),
    ORVA_FX_ROW(5, "gargle"),
    ORVA_FX_ROW(6, "i3dl2reverb"),
    ORVA_FX_ROW(7, "parameq"),
    ORVA_FX_ROW(8, "reverb"),

    // Edited by global keys, not on a page: +-0.0625 a press (below 0 the
    // output is inverted) within -400 %..400 %, the plugin port's range,
    // 64 presses from 0 either way: far into the saturator already, and a
    // shared patch cannot ask for more. And F12.
    {.name = "output.level", .page = -1, .row = -1,
     ORVA_NUMBER(None, -4.0f, 4.0f, "gain", "Output: %5.1f%%", 100.0), ORVA_FIELD(outputLevel), .defaultValue = 0.25f},
    {.name = "antialias", .page = -1, .row = -1, .kind = ParamKind::Switch, .label = "F12 Antialias:",
     ORVA_SWITCH(antialias), .defaultValue = 1.0f, .player = true},
};
static_assert(sizeof params / sizeof params[0] == paramCount, "paramCount rows");
static_assert(fxCount == fxSwitchCount, "one FX switch per effect");

const ParamDesc* FindPageParam(int page, int row) {
    for (const ParamDesc& p : params)
        if (p.page == page && p.row == row && page >= 0) return &p;
    return nullptr;
}

const char* ParamChoiceText(const ParamDesc& p, int index) {
    return p.choiceText ? p.choiceText(index) : p.choiceName(index);
}

const ParamDesc* FindParam(const char* name) {
    for (const ParamDesc& p : params)
        if (std::strcmp(p.name, name) == 0) return &p;
    return nullptr;
}

float ParamStepped(const ParamDesc& p, const Synth& s, int delta, uint32_t keys) {
    switch (p.kind) {
    case ParamKind::Switch: return delta > 0 ? 1.0f : 0.0f;
    case ParamKind::Choice: {
        int n = p.choiceCount;
        return (float)(((int)p.get(s) + n + delta) % n);
    }
    case ParamKind::Number: {
        float v = p.get(s);
        StepOnGrid(p.grid, v, delta, keys, p.lo, p.hi);
        return v;
    }
    }
    return p.get(s);
}

void ParamSet(const ParamDesc& p, Synth& s, float value) {
    EngineEditLock lock(s);
    p.set(s, value);
}
