/*
 * Describes the synth's settings as rows of one constant table, with a name, a place on a page or
 * in an effect's view, a range, a row text and a getter and setter. Macros write the rows that
 * repeat between oscillators, envelopes and effects. The lookups search the table by page and row,
 * by effect and row, or by name, and hand back pointers into it. To edit a setting, ParamStepped
 * reads the current value through the getter and works out the next one without storing it;
 * ParamSet then stores a value through the setter under the engine's edit lock. The table is
 * constant, so the Synth passed in is the one thing that changes.
 */
#include "patch/params.h"

#include <cmath>
#include <cstring>

#include "effects/effects.h"
#include "engine/events.h"
#include "engine/filter.h"
#include "engine/wave.h"

// Indexed by the page numbers the rows give in .page: 0 and 1 for the oscillators, 2 the LFO, 3
// the filter, 4 the amplifier, 5 the effects. Moving a name means renumbering that page's rows as
// well.
const char* const pageNames[] = {"OSC1", "OSC2", "LFO", "FLT", "AMP", "FX", "VOICE"};
// The array takes its size from its initialisers, so a page added without a name stops the build
// here instead of reading past the end at run time.
static_assert(sizeof pageNames / sizeof pageNames[0] == allPageCount, "a name per page");

// 0xDF upper half block, 0xDC lower half block (code page 437).
const char* const subOscNames[] = {"None", "\xDF\xDC", "\xDF\xDF\xDC\xDC", "\xDF\xDC\xDC\xDC"};
// This checks the number of labels, not their order: the index is the value stored in subOscMode,
// so swapping two labels would still compile and mislabel both modes.
static_assert(sizeof subOscNames / sizeof subOscNames[0] == subOscModeCount, "a label per mode");
// The same modes in the same order as subOscNames, in plain ASCII words. Mode 1 is drawn with
// block characters on the page, while ParamChoiceText gives "Square 1 Down".
const char* const subOscTexts[] = {"None", "Square 1 Down", "Square 2 Down", "Pulse 2 Down"};
// Both tables are held to the same count, so an index valid for SubOscName is valid for SubOscText
// too.
static_assert(sizeof subOscTexts / sizeof subOscTexts[0] == subOscModeCount, "a text per mode");

namespace {

// ParamDesc takes its choice names as a function, which lets tables of different element types
// (structs with a name, plain strings) serve the same field. None of these functions checks its
// index: it must lie in 0 .. choiceCount - 1 of the row that uses it.
const char* WaveName(int i) { return waveforms[i].name; }
const char* FilterModeName(int i) { return filterModes[i].name; }
const char* SubOscName(int i) { return subOscNames[i]; }
const char* SubOscText(int i) { return subOscTexts[i]; }
const char* VoiceModeName(int i) { return voiceModeNames[i]; }

// The effects' choices: the LFO waveforms of chorus and flanger, the phase
// between their two LFOs (0xF8 is the degree sign on the page), the
// gargle's wave shapes.
const char* const lfoWaveNames[] = {"Triangle", "Sine"};
// The position is the stored value: the chorus's default of 3 is 90 degrees, the flanger's 2 is 0
// degrees. A hex escape swallows all hex digits that follow it, so a digit or a letter A to F
// directly after \xF8 would become part of the escape.
const char* const phaseNames[] = {"-180\xF8", "-90\xF8", "0\xF8", "90\xF8", "180\xF8"};
// Kept in step with phaseNames entry for entry, without the code page byte. The waveform and
// gargle rows pass no such second table, because their names are plain ASCII already.
const char* const phaseTexts[] = {"-180", "-90", "0", "90", "180"};
// The gargle row stores the position in this table, so its default of 0 is the triangle.
// Reordering the names would change what an already stored value means.
const char* const gargleShapeNames[] = {"Triangle", "Square"};
const char* LfoWaveName(int i) { return lfoWaveNames[i]; }
const char* PhaseName(int i) { return phaseNames[i]; }
const char* PhaseText(int i) { return phaseTexts[i]; }
const char* GargleShapeName(int i) { return gargleShapeNames[i]; }

// Steps of the effects' settings, as {units per whole, unit, Alt, Ctrl,
// Shift, none}: each row's grid fine enough for its range, its plain step a
// few dozen presses across it.
const StepSizes percentSteps = {10.0f, 0.1f, 1, 10, 250, 50};         // 0.1, 1, 25, 5 %
// Counted in tenths of a decibel: Shift is 60 units, 6 dB, and a plain press 10 units, 1 dB. The
// equaliser's gain, -15 to 15 dB, is crossed in 30 plain presses, the compressor's, -60 to 60 dB,
// in 120.
const StepSizes decibelSteps = {10.0f, 0.1f, 1, 5, 60, 10};           // 0.1, 0.5, 6, 1 dB
// Whole millibels, a hundredth of a decibel each, so a plain press of 100 is 1 dB, the same as in
// decibelSteps.
const StepSizes millibelSteps = {1.0f, 1.0f, 1, 10, 1000, 100};       // 1, 10, 1000, 100 mB
// Whole hertz, for ranges that reach into the thousands: the distortion's 100 to 8000 Hz takes 79
// plain presses, or about 8 with Shift.
const StepSizes hertzSteps = {1.0f, 1.0f, 1, 10, 1000, 100};          // 1, 10, 1000, 100 Hz
// Hundredths, because tenths could not hold the flanger's default rate of 0.25 Hz. The 0 to 10 Hz
// range is 100 plain presses or 10 with Shift.
const StepSizes lfoHertzSteps = {100.0f, 0.01f, 1, 5, 100, 10};       // 0.01, 0.05, 1, 0.1 Hz
// Whole hertz like hertzSteps, but with a plain press of 10 instead of 100: the gargle starts at
// 20 Hz in a range of 1 to 1000 Hz, where steps of 100 would be too coarse at the low end.
const StepSizes gargleHertzSteps = {1.0f, 1.0f, 1, 5, 100, 10};       // 1, 5, 100, 10 Hz
// For delays of a few milliseconds: a plain press of 0.5 ms crosses the chorus's 0 to 20 ms in 40
// presses and the flanger's 0 to 4 ms in 8.
const StepSizes shortMsSteps = {100.0f, 0.01f, 1, 10, 200, 50};       // 0.01, 0.1, 2, 0.5 ms
// For times up to seconds that are stored in milliseconds. An echo delay of up to 2000 ms takes
// about 200 plain presses of 10 ms, or about 20 with Shift.
const StepSizes longMsSteps = {10.0f, 0.1f, 1, 10, 1000, 100};        // 0.1, 1, 100, 10 ms
// The setting is stored in seconds and stepped in milliseconds: 1000 units make a whole, so a
// plain press of 100 units adds 0.1 s. The literal is the float nearest to 0.001.
const StepSizes secondsSteps = {1000.0f, 0.00100000005f, 1, 10, 1000, 100};  // 1, 10, 1000, 100 ms
// The same millisecond grid as secondsSteps with smaller strides. The reverb delay spans just 0 to
// 0.1 s, which a plain press of secondsSteps would cross at once; here it takes 10.
const StepSizes delaySecondsSteps = {1000.0f, 0.00100000005f, 1, 2, 50, 10};  // 1, 2, 50, 10 ms
// For the compressor's ratio of 1 to 100: 99 plain presses from end to end, about 10 with Shift.
const StepSizes ratioSteps = {10.0f, 0.1f, 1, 5, 100, 10};            // 0.1, 0.5, 10, 1
// Thousandths, since the reverb's HF ratio runs from 0.001 to 0.999 and a coarser grid could not
// hold its ends. A plain press of 50 units is 0.05, so the decay's HF ratio, 0.1 to 2, is crossed
// in 38.
const StepSizes fineRatioSteps = {1000.0f, 0.00100000005f, 1, 10, 200, 50};  // 0.001, 0.01, 0.2, 0.05
// Shift is 120 tenths, 12 semitones, so it moves the bandwidth by a whole octave.
const StepSizes semitoneSteps = {10.0f, 0.1f, 1, 5, 120, 10};         // 0.1, 0.5, 12, 1 semitones
// A voice cannot be divided, so Alt, Ctrl and a plain press are all one voice. Shift's 7 goes from
// a single voice straight to 8.
const StepSizes voiceSteps = {1.0f, 1.0f, 1, 1, 7, 1};                // 1, 1, 7, 1 voices
// A plain press is 50 tenths, 5 cents, so the detune's 0 to 100 cents takes 20 presses, or 4 with
// Shift.
const StepSizes centSteps = {10.0f, 0.1f, 1, 10, 250, 50};            // 0.1, 1, 25, 5 cents

constexpr float open = std::numeric_limits<float>::infinity();

}  // namespace

// Getter and setter of a field written as it is (no derived field).
#define ORVA_FIELD(expr)                                             \
    .get = [](const Synth& s) -> float { return (float)s.expr; },    \
    .set = [](Synth& s, float v) { s.expr = v; }
// For a field that holds a choice's index. The cast drops any fraction (2.7 is stored as 2), which
// loses nothing for the whole numbers ParamStepped returns for a choice. The range is not checked
// here, so the value must already be below the row's choiceCount.
#define ORVA_INDEX(expr)                                             \
    .get = [](const Synth& s) -> float { return (float)s.expr; },    \
    .set = [](Synth& s, float v) { s.expr = (int32_t)v; }
// Any value but zero switches on, and the getter gives back exactly 1 or 0: setting 0.25 reads
// back as 1.
#define ORVA_SWITCH(expr)                                            \
    .get = [](const Synth& s) -> float { return s.expr ? 1.0f : 0.0f; }, \
    .set = [](Synth& s, float v) { s.expr = v != 0.0f; }

// The value is stored in `unit_` and shown times `scale_`: a width of 0.5 with scale 100 shows as
// 50.0%, a frequency of 1 octave with scale 12 as +12.00. It sets no .steps, so ParamStepped steps
// such a row on `grid_`. C++ wants designated initialisers in the order of the members, so the
// getter and setter come after this macro in a row.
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

// An effect's setting: effect `e`, row `row_` of its view, the field of
// Synth::fxSettings, its steps, range, units, row text and default.
#define ORVA_FX_NUMBER(e, row_, name_, field, steps_, lo_, hi_, unit_, shownUnit_, format_, default_)         \
    {.name = "fx." name_, .page = fxPage, .row = row_, .kind = ParamKind::Number, .lo = lo_, .hi = hi_,       \
     .unit = unit_, .format = format_, ORVA_FIELD(fxSettings.field), .defaultValue = default_, .effect = e,   \
     .steps = &steps_, .shownUnit = shownUnit_}
// `texts` may be nullptr, and ParamChoiceText then falls back to `names`. The index is assigned to
// the field as it comes, through ORVA_FIELD, and ParamStepped casts it back to int when it steps.
// `default_` is an index too: a waveform default of 1 is the sine.
#define ORVA_FX_CHOICE(e, row_, name_, field, count, names, texts, format_, default_)                         \
    {.name = "fx." name_, .page = fxPage, .row = row_, .kind = ParamKind::Choice, .choiceCount = count,       \
     .choiceName = names, .choiceText = texts, .format = format_, ORVA_FIELD(fxSettings.field),              \
     .defaultValue = default_, .effect = e}

// Chorus and flanger share DSFXChorus's shape (DSFXFlanger); they differ in
// the delay's range and in the defaults.
#define ORVA_FX_MOD_DELAY_ROWS(e, fx, field, longest, depth_, feedback_, frequency_, delay_, phase_)            \
    ORVA_FX_NUMBER(e, 1, fx ".mix", field.wetDryMix, percentSteps, 0.0f, 100.0f, "percent", "%",              \
                   "Wet/Dry Mix:%5.1f%%", 50.0f),                                                             \
    ORVA_FX_NUMBER(e, 2, fx ".depth", field.depth, percentSteps, 0.0f, 100.0f, "percent", "%",                \
                   "Depth:      %5.1f%%", depth_),                                                            \
    ORVA_FX_NUMBER(e, 3, fx ".feedback", field.feedback, percentSteps, -99.0f, 99.0f, "percent", "%",         \
                   "Feedback:   %+5.1f%%", feedback_),                                                        \
    ORVA_FX_NUMBER(e, 4, fx ".frequency", field.frequency, lfoHertzSteps, 0.0f, 10.0f, "hertz", "Hz",         \
                   "Frequency:%6.2fHz", frequency_),                                                          \
    ORVA_FX_CHOICE(e, 5, fx ".waveform", field.waveform, 2, LfoWaveName, nullptr, "Waveform:%9s", 1.0f),     \
    ORVA_FX_NUMBER(e, 6, fx ".delay", field.delay, shortMsSteps, 0.0f, longest, "milliseconds", "ms",         \
                   "Delay:    %6.2fms", delay_),                                                              \
    ORVA_FX_CHOICE(e, 7, fx ".phase", field.phase, 5, PhaseName, PhaseText, "Phase:%12s", phase_)

// Names must be unique, because FindParam stops at the first match; so must the page and row of
// page rows and the effect and row of effect rows. Each oscillator macro makes 10 rows, which puts
// osc2.sync at index 20: a row slipped in before it would shift it and all that follow. Rows whose
// setter calls a function instead of assigning a field, such as osc1.wave or filter.attack, must
// keep that call, since the function is there to do more than store the number.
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

    // The effects' own settings, each effect's in the order of its DirectX
    // structure, with DirectX's ranges and defaults (engine/fx_settings.h):
    // rows of the effect's view of the FX page. Last in the table, so the
    // rows before keep their places (the plugin's port indices).
    ORVA_FX_MOD_DELAY_ROWS(0, "chorus", chorus, 20.0f, 10.0f, 25.0f, 1.1f, 16.0f, 3.0f),

    ORVA_FX_NUMBER(1, 1, "compressor.gain", compressor.gain, decibelSteps, -60.0f, 60.0f, "decibels", "dB",
                   "Gain:      %+5.1fdB", 0.0f),
    ORVA_FX_NUMBER(1, 2, "compressor.attack", compressor.attack, longMsSteps, 0.01f, 500.0f, "milliseconds", "ms",
                   "Attack:  %7.2fms", 10.0f),
    ORVA_FX_NUMBER(1, 3, "compressor.release", compressor.release, longMsSteps, 50.0f, 3000.0f, "milliseconds",
                   "ms", "Release:  %6.1fms", 200.0f),
    ORVA_FX_NUMBER(1, 4, "compressor.threshold", compressor.threshold, decibelSteps, -60.0f, 0.0f, "decibels",
                   "dB", "Threshold: %5.1fdB", -20.0f),
    ORVA_FX_NUMBER(1, 5, "compressor.ratio", compressor.ratio, ratioSteps, 1.0f, 100.0f, "ratio", nullptr,
                   "Ratio:     %5.1f:1", 3.0f),
    ORVA_FX_NUMBER(1, 6, "compressor.predelay", compressor.predelay, shortMsSteps, 0.0f, 4.0f, "milliseconds",
                   "ms", "Predelay:  %5.2fms", 4.0f),

    ORVA_FX_NUMBER(2, 1, "distortion.gain", distortion.gain, decibelSteps, -60.0f, 0.0f, "decibels", "dB",
                   "Gain:      %+5.1fdB", -18.0f),
    ORVA_FX_NUMBER(2, 2, "distortion.edge", distortion.edge, percentSteps, 0.0f, 100.0f, "percent", "%",
                   "Edge:       %5.1f%%", 15.0f),
    ORVA_FX_NUMBER(2, 3, "distortion.posteq.centre", distortion.postEqCentre, hertzSteps, 100.0f, 8000.0f,
                   "hertz", "Hz", "EQ Centre: %5.0fHz", 2400.0f),
    ORVA_FX_NUMBER(2, 4, "distortion.posteq.bandwidth", distortion.postEqBandwidth, hertzSteps, 100.0f, 8000.0f,
                   "hertz", "Hz", "EQ Width:  %5.0fHz", 2400.0f),
    ORVA_FX_NUMBER(2, 5, "distortion.prelowpass", distortion.preLowPassCutoff, hertzSteps, 100.0f, 8000.0f,
                   "hertz", "Hz", "Low-Pass:  %5.0fHz", 8000.0f),

    ORVA_FX_NUMBER(3, 1, "echo.mix", echo.wetDryMix, percentSteps, 0.0f, 100.0f, "percent", "%",
                   "Wet/Dry Mix:%5.1f%%", 50.0f),
    ORVA_FX_NUMBER(3, 2, "echo.feedback", echo.feedback, percentSteps, 0.0f, 100.0f, "percent", "%",
                   "Feedback:   %5.1f%%", 50.0f),
    ORVA_FX_NUMBER(3, 3, "echo.delay.left", echo.leftDelay, longMsSteps, 1.0f, 2000.0f, "milliseconds", "ms",
                   "Delay L: %7.1fms", 500.0f),
    ORVA_FX_NUMBER(3, 4, "echo.delay.right", echo.rightDelay, longMsSteps, 1.0f, 2000.0f, "milliseconds", "ms",
                   "Delay R: %7.1fms", 500.0f),
    {.name = "fx.echo.pandelay", .page = fxPage, .row = 5, .kind = ParamKind::Switch, .label = "Pan Delay:",
     ORVA_FIELD(fxSettings.echo.panDelay), .effect = 3},

    ORVA_FX_MOD_DELAY_ROWS(4, "flanger", flanger, 4.0f, 100.0f, -50.0f, 0.25f, 2.0f, 2.0f),

    ORVA_FX_NUMBER(5, 1, "gargle.rate", gargle.rate, gargleHertzSteps, 1.0f, 1000.0f, "hertz", "Hz",
                   "Rate:      %5.0fHz", 20.0f),
    ORVA_FX_CHOICE(5, 2, "gargle.shape", gargle.waveShape, 2, GargleShapeName, nullptr, "Shape:%12s", 0.0f),

    ORVA_FX_NUMBER(6, 1, "i3dl2reverb.room", i3dl2.room, millibelSteps, -10000.0f, 0.0f, "millibels", "mB",
                   "Room:     %6.0fmB", -1000.0f),
    ORVA_FX_NUMBER(6, 2, "i3dl2reverb.room.hf", i3dl2.roomHf, millibelSteps, -10000.0f, 0.0f, "millibels", "mB",
                   "Room HF:  %6.0fmB", -100.0f),
    ORVA_FX_NUMBER(6, 3, "i3dl2reverb.room.rolloff", i3dl2.roomRolloff, fineRatioSteps, 0.0f, 10.0f, "", nullptr,
                   "Rolloff:    %6.3f", 0.0f),
    ORVA_FX_NUMBER(6, 4, "i3dl2reverb.decay", i3dl2.decayTime, secondsSteps, 0.1f, 20.0f, "seconds", nullptr,
                   "Decay:     %6.3fs", 1.49f),
    ORVA_FX_NUMBER(6, 5, "i3dl2reverb.decay.hfratio", i3dl2.decayHfRatio, fineRatioSteps, 0.1f, 2.0f, "ratio",
                   nullptr, "Decay HF:    %5.3f", 0.83f),
    ORVA_FX_NUMBER(6, 6, "i3dl2reverb.reflections", i3dl2.reflections, millibelSteps, -10000.0f, 1000.0f,
                   "millibels", "mB", "Reflect:  %6.0fmB", -2602.0f),
    ORVA_FX_NUMBER(6, 7, "i3dl2reverb.reflections.delay", i3dl2.reflectionsDelay, delaySecondsSteps, 0.0f, 0.3f,
                   "seconds", nullptr, "Refl Delay: %5.3fs", 0.007f),
    ORVA_FX_NUMBER(6, 8, "i3dl2reverb.reverb", i3dl2.reverb, millibelSteps, -10000.0f, 2000.0f, "millibels", "mB",
                   "Reverb:   %6.0fmB", 200.0f),
    ORVA_FX_NUMBER(6, 9, "i3dl2reverb.reverb.delay", i3dl2.reverbDelay, delaySecondsSteps, 0.0f, 0.1f, "seconds",
                   nullptr, "Rev Delay:  %5.3fs", 0.011f),
    ORVA_FX_NUMBER(6, 10, "i3dl2reverb.diffusion", i3dl2.diffusion, percentSteps, 0.0f, 100.0f, "percent", "%",
                   "Diffusion:  %5.1f%%", 100.0f),
    ORVA_FX_NUMBER(6, 11, "i3dl2reverb.density", i3dl2.density, percentSteps, 0.0f, 100.0f, "percent", "%",
                   "Density:    %5.1f%%", 100.0f),
    ORVA_FX_NUMBER(6, 12, "i3dl2reverb.hfreference", i3dl2.hfReference, hertzSteps, 20.0f, 20000.0f, "hertz",
                   "Hz", "HF Ref:    %5.0fHz", 5000.0f),

    ORVA_FX_NUMBER(7, 1, "parameq.centre", paramEq.centre, hertzSteps, 80.0f, 16000.0f, "hertz", "Hz",
                   "Centre:    %5.0fHz", 8000.0f),
    ORVA_FX_NUMBER(7, 2, "parameq.bandwidth", paramEq.bandwidth, semitoneSteps, 1.0f, 36.0f, "semitones",
                   "semitones", "Bandwidth: %4.1f st", 12.0f),
    ORVA_FX_NUMBER(7, 3, "parameq.gain", paramEq.gain, decibelSteps, -15.0f, 15.0f, "decibels", "dB",
                   "Gain:      %+5.1fdB", 0.0f),

    ORVA_FX_NUMBER(8, 1, "reverb.ingain", reverb.inGain, decibelSteps, -96.0f, 0.0f, "decibels", "dB",
                   "In Gain:   %5.1fdB", 0.0f),
    ORVA_FX_NUMBER(8, 2, "reverb.mix", reverb.mix, decibelSteps, -96.0f, 0.0f, "decibels", "dB",
                   "Mix:       %5.1fdB", 0.0f),
    ORVA_FX_NUMBER(8, 3, "reverb.time", reverb.time, longMsSteps, 0.001f, 3000.0f, "milliseconds", "ms",
                   "Time:    %7.1fms", 1000.0f),
    ORVA_FX_NUMBER(8, 4, "reverb.hfratio", reverb.hfRatio, fineRatioSteps, 0.001f, 0.999f, "ratio", nullptr,
                   "HF Ratio:    %5.3f", 0.001f),

    // Rows added since, after the effects' so the rows before keep their
    // places. The DC blocker on the voice sum (engine/dc_block.h): patches
    // set it, no page shows it.
    {.name = "output.dc_block", .page = -1, .row = -1, .kind = ParamKind::Switch, .label = "DC Block:",
     ORVA_SWITCH(dcBlock), .writtenWhenSet = true},
    // The play modes (engine/play_modes.h) on the VOICE page, below its
    // title (which has no switch); last, so the rows before keep their places
    // (the plugin's port indices). The glide is the time of an octave's
    // slide; the unison count a whole number of voices.
    {.name = "voice.mode", .page = playPage, .row = 1, .kind = ParamKind::Choice, .choiceCount = voiceModeCount,
     .choiceName = VoiceModeName, .format = "Mode:%13s",
     .get = [](const Synth& s) -> float { return (float)(int32_t)s.voiceMode; },
     .set = [](Synth& s, float v) { s.voiceMode = (VoiceMode)(int32_t)v; }},
    {.name = "voice.glide", .page = playPage, .row = 2,
     ORVA_NUMBER(Time, 0.0f, 10.0f, "seconds", "Glide:    %7.3fs", 1.0),
     .get = [](const Synth& s) { return s.glideTime; },
     .set = [](Synth& s, float v) { SetGlideTime(s, v); }},
    {.name = "voice.unison", .page = playPage, .row = 3, .kind = ParamKind::Number, .lo = 1.0f, .hi = (float)unisonMax,
     .unit = "voices", .format = "Unison:%11.0f",
     .get = [](const Synth& s) -> float { return (float)s.unisonVoices; },
     .set = [](Synth& s, float v) { s.unisonVoices = (int32_t)std::lround(v); }, .defaultValue = 1.0f,
     .steps = &voiceSteps, .whole = true},
    {.name = "voice.detune", .page = playPage, .row = 4, .kind = ParamKind::Number, .lo = 0.0f, .hi = 100.0f,
     .unit = "cents", .format = "Detune:%5.1f cents", ORVA_FIELD(unisonDetune), .steps = &centSteps,
     .shownUnit = "cents"},
};
// Adding a row means raising paramCount as well. This catches a wrong total, not a row put in the
// wrong place or a name used twice.
static_assert(sizeof params / sizeof params[0] == paramCount, "paramCount rows");
// This compares the two constants, not the rows. A new effect needs its own ORVA_FX_ROW in the
// table too, or EffectSwitch would have no row to return.
static_assert(fxCount == fxSwitchCount, "one FX switch per effect");

const ParamDesc* FindPageParam(int page, int row) {
    // The loop takes the rows by reference, so the address returned is that of the table's row and
    // stays valid while the program runs. A copy in the loop would leave the caller with a
    // dangling pointer.
    for (const ParamDesc& p : params)
        if (p.page == page && p.row == row && page >= 0 && p.effect < 0) return &p;
    // Null is an ordinary answer: the VOICE page has no row 0, for one, since its title has no
    // switch.
    return nullptr;
}

// Matches the effect, not the page, so (3, 5) gives fx.echo.pandelay. Page rows carry a negative
// effect, and without the test for effect >= 0 a call with that same number and row 0 would return
// osc1.enabled. The settings start at row 1, so row 0 of a view gives null.
const ParamDesc* FindEffectParam(int effect, int row) {
    for (const ParamDesc& p : params)
        if (p.effect == effect && p.row == row && effect >= 0) return &p;
    return nullptr;
}

// Gives 7 for the chorus, 12 for the I3DL2 reverb and 0 for a negative number. An effect's rows
// are numbered from 1 without a gap, so the count is also its last row and FindEffectParam finds a
// setting for 1 .. count; a new row has to continue that numbering.
int EffectParamCount(int effect) {
    int n = 0;
    // Both comparisons bind tighter than &&, and the result is added as 1 or 0.
    for (const ParamDesc& p : params) n += p.effect == effect && effect >= 0;
    return n;
}

// Row 0 of the FX page is the master switch, hence the + 1: effect 3 is row 4, fx.echo. The result
// is dereferenced without a test, so the effect must be one that has a switch row, 0 to 8; -1
// would give the master switch.
const ParamDesc& EffectSwitch(int effect) { return *FindPageParam(fxPage, effect + 1); }

// The same table labels the switch rows, so a view's name and its switch agree. The index is not
// checked.
const char* EffectName(int effect) { return fxNames[effect]; }

// For rows of kind Choice: other kinds have no choiceName to call. The index must be below
// choiceCount, since the name functions read their tables unchecked.
const char* ParamChoiceText(const ParamDesc& p, int index) {
    return p.choiceText ? p.choiceText(index) : p.choiceName(index);
}

// Compares whole names with case, so "fx.chorus" does not find fx.chorus.mix and "OSC1.wave" finds
// nothing. `name` must not be null. An unknown name gives null, which the caller has to test
// before using the row.
const ParamDesc* FindParam(const char* name) {
    for (const ParamDesc& p : params)
        if (std::strcmp(p.name, name) == 0) return &p;
    return nullptr;
}

// Works out the value `delta` steps away and leaves the synth as it is; ParamSet does the storing.
// `keys`, the modifiers that pick a step size, matters for numbers alone: switches and choices
// ignore it.
float ParamStepped(const ParamDesc& p, const Synth& s, int delta, uint32_t keys) {
    switch (p.kind) {
    // The direction decides, not the present state: up is on and down is off, so pressing the same
    // way again changes nothing. A delta of 0 counts as off.
    case ParamKind::Switch: return delta > 0 ? 1.0f : 0.0f;
    case ParamKind::Choice: {
        int n = p.choiceCount;
        // Wraps round at both ends. Adding n first keeps the sum from going negative, as % in C++
        // keeps the sign of its left side: with 5 choices, one down from 0 is (0 + 5 - 1) % 5 = 4,
        // and one up from 4 is 10 % 5 = 0. This holds for a delta down to -n.
        return (float)(((int)p.get(s) + n + delta) % n);
    }
    case ParamKind::Number: {
        // A local copy, which the step functions below change in place, so the setting itself is
        // untouched until ParamSet.
        float v = p.get(s);
        // A row's own step sizes come before its grid: the effects' numbers, the unison count and
        // the detune have them, the other number rows use the grid. Both ways are given the row's
        // lo and hi.
        if (p.steps) StepWithSizes(*p.steps, v, delta, keys, p.lo, p.hi);
        else StepOnGrid(p.grid, v, delta, keys, p.lo, p.hi);
        return v;
    }
    }
    // Reached only for a kind outside the three cases. It returns the present value, so storing
    // the result would leave the setting as it was.
    return p.get(s);
}

// Stores the value as given, with no clamping to lo and hi, so it must be in the row's range
// already, as a number or as an index.
void ParamSet(const ParamDesc& p, Synth& s, float value) {
    // Must be a named object: an unnamed one would be destroyed at the end of its own statement,
    // before the setter runs. Held until the function returns, it covers setters that change
    // several things together, such as filter.enabled, which switches the filter and its envelope.
    EngineEditLock lock(s);
    p.set(s, value);
}
