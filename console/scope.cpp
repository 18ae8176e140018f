#include "console/scope.h"

#include <cmath>
#include <cstring>

#include "engine/filter.h"
#include "engine/wave.h"

ScopeState scopeState;

namespace {

constexpr uint8_t upperHalfBlock = 0xDF;
constexpr uint8_t lowerHalfBlock = 0xDC;
constexpr uint8_t traceAttr = 0x07;
constexpr uint8_t aboveFill = 0x10;  // blue background over the centre
constexpr uint8_t belowFill = 0x40;  // red background under it

const FilterState zeroFilter = {0.0f, 0.0f, 0.0f, 0.0f, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};

// Cycles of oscillator 1 on screen: enough to show a sub-oscillator's
// longer period, or every step of a sequence up to 40.
int32_t ScopeCycles(const OscillatorConfig& osc) {
    if (osc.period == 2147483647) return osc.subOscMode == 0 ? 1 : osc.subOscMode == 1 ? 2 : 4;
    return osc.period < 40 ? osc.period : 40;
}

// The inputs of a frame as words (ScopeInputs). A field added to these
// records may change what the simulation does: it belongs here too, or a
// frame with only that field changed would show the old trace.
static_assert(sizeof(OscillatorConfig) == 80 && sizeof(FilterConfig) == 48 && sizeof(FilterState) == 36,
              "every field of the oscillator's, filter's and filter state's records is in the scope's inputs");

void Put(ScopeInputs& in, uint32_t word) {
    if (in.count < scopeInputWords) in.words[in.count] = word;
    in.count++;
}
void Put(ScopeInputs& in, float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    Put(in, bits);
}
void Put(ScopeInputs& in, int32_t x) { Put(in, (uint32_t)x); }
void Put(ScopeInputs& in, bool x) { Put(in, (uint32_t)x); }
void Put(ScopeInputs& in, WaveFunc f) {
    uint64_t address = (uint64_t)(uintptr_t)f;
    Put(in, (uint32_t)address);
    Put(in, (uint32_t)(address >> 32));
}

void PutOscillator(ScopeInputs& in, const OscillatorConfig& c) {
    Put(in, c.enabled), Put(in, c.wave), Put(in, c.width), Put(in, c.frequency), Put(in, c.amplitude);
    Put(in, c.sync), Put(in, c.syncPeriod), Put(in, c.func), Put(in, c.period), Put(in, c.pitchFactor);
    Put(in, c.baseWidth), Put(in, c.baseFrequency), Put(in, c.baseAmplitude), Put(in, c.widthLfo);
    Put(in, c.frequencyLfo), Put(in, c.amplitudeLfo), Put(in, c.subOscMode), Put(in, c.subOscAmplitude);
}

void PutFilter(ScopeInputs& in, const FilterConfig& f) {
    Put(in, f.enabled), Put(in, f.mode);
    for (float m : f.mix) Put(in, m);
    Put(in, f.resonance), Put(in, f.cutoff), Put(in, f.cutoffLfo), Put(in, f.cutoffEnv), Put(in, f.cutoffVel);
}

void PutFilterState(ScopeInputs& in, const FilterState& f) {
    Put(in, f.feedback), Put(in, f.gain), Put(in, f.zeroGain), Put(in, f.pole);
    for (float y : f.y) Put(in, y);
}

bool SameInputs(const ScopeInputs& a, const ScopeInputs& b) {
    return a.count == b.count && a.count <= scopeInputWords &&
           std::memcmp(a.words, b.words, sizeof(uint32_t) * (size_t)a.count) == 0;
}

}  // namespace

void ScopeReset() {
    scopeState.scopeFilterState = zeroFilter;
    scopeState.scopeLastTime = 0;
    scopeState.scopeVoice = 0;
    scopeState.scopeVoiceActive = false;
    scopeState.started = false;
    scopeState.catchUpSteps = 0;
    scopeState.traceKept = false;
    scopeState.traceInputs = ScopeInputs{{}, 0};
    for (auto& row : scopeState.trace)
        for (CharInfo& cell : row) cell = CharInfo{0x00, 0x00};
    scopeState.traceFilterAfter = zeroFilter;
}

int32_t ScopeCatchUpDisplays(float cycleHz, uint32_t elapsedMs) {
    float n = std::floor(cycleHz * (float)elapsedMs * 0.001f - 1.0f);
    // Compared as a float first: a long gap, a wrapped clock or a NaN must
    // not reach the integer conversion.
    if (!(n > 0.0f)) return 0;
    if (n >= (float)scopeCatchUpLimit) return scopeCatchUpLimit;
    return (int32_t)n;
}

float ScopeVoiceStep(OscillatorConfig configs[2], WavePhase phases[2], const float a[2], const float b[2],
                     const FilterConfig& filter, const WaveContext& context) {
    float sum = 0.0f;
    for (int o = 0; o < 2; o++) {
        OscillatorConfig& c = configs[o];
        if (!c.enabled) continue;
        if (c.sync) c.syncPeriod = c.frequency / configs[0].frequency;
        // Unlike the render loop, a zero sub-oscillator amplitude is not
        // skipped: it adds nothing either way.
        if (c.subOscMode != 0) sum += SubOscillator(c, phases[o], 1.0f, b[o]) * c.subOscAmplitude;
        // Called directly, not through WaveStep: the pitch factor does not
        // enter, so a sequence shows one table entry per cycle.
        sum += c.func(c, phases[o], b[o], context) * c.amplitude;
        WaveAdvance(phases[o], c, a[o]);
    }
    if (filter.enabled) return FilterProcess(scopeState.scopeFilterState, filter, sum);
    return sum;
}

void ScopeDrawColumn(CharInfo (&block)[scopeRows][scopeColumns], int x, float s) {
    if (std::isnan(s) || x < 0 || x >= scopeColumns) return;
    // 40 half rows, -19.5 x s counted from the centre; clamped only far
    // outside the block so the integer conversion stays defined.
    float kf = std::floor(-19.5f * s);
    if (kf < -1000.0f) kf = -1000.0f;
    if (kf > 1000.0f) kf = 1000.0f;
    int k = (int)kf;
    int pair = k >= 0 ? k / 2 : -((1 - k) / 2);  // floor(k / 2)
    int row = pair + 10;
    int half = k - 2 * pair;                     // 0 upper, 1 lower
    uint8_t glyph = half ? lowerHalfBlock : upperHalfBlock;
    if (s > 0.0f) {
        int first = 0;
        if (row >= 0) {
            block[row][x].ch = glyph;
            block[row][x].attr = traceAttr;
            first = row + half;
        }
        for (int r = first; r <= 9; r++) block[r][x].attr |= aboveFill;
    } else {
        int last = scopeRows - 1;
        if (row <= scopeRows - 1) {
            block[row][x].ch = glyph;
            block[row][x].attr = traceAttr;
            last = row + half - 1;
        }
        for (int r = 10; r <= last; r++) block[r][x].attr |= belowFill;
    }
}

void DrawScope(const DisplayState& state, uint32_t rate, uint32_t nowMs, const WaveContext& context) {
    const EngineView& view = state.view;
    int v = view.lastVoice & (voiceCount - 1);
    CharInfo block[scopeRows][scopeColumns];
    for (auto& row : block)
        for (CharInfo& cell : row) cell = CharInfo{0x00, 0x00};

    // The LFO's present value, its phase copied and not moved.
    WavePhase lfoPhase = view.lfoPhase;
    float lfo = WaveStep(lfoPhase, state.lfoConfig, 1.0f, 0.0f, context);

    float columnStep = (float)ScopeCycles(state.oscConfig[0]) * 0.0125f;
    int note = view.voiceNote[v] < noteCount ? view.voiceNote[v] : 0;
    float f = noteFrequency[note] * state.pitchBend;
    float vel = (float)view.voiceVelocity[v] * 0.015625f;
    float inc = f / (float)rate;

    // Working copies: a[o] is the phase advance per column, b[o] the
    // increment per audio sample the waveforms band-limit with; each column
    // samples the wave at its centre.
    OscillatorConfig c[2] = {state.oscConfig[0], state.oscConfig[1]};
    WavePhase p[2];
    float a[2], b[2];
    WaveModulate(c[0], lfo);
    WaveModulate(c[1], lfo);
    for (int o = 0; o < 2; o++) {
        float r = c[o].frequency / c[0].frequency;
        a[o] = r * columnStep;
        b[o] = r * (c[0].frequency * inc);
        p[o] = WavePhase{a[o] * 0.5f, 0};
    }

    ScopeState& s = scopeState;
    if (!s.started) {
        s.scopeFilterState = zeroFilter;
        s.scopeLastTime = nowMs;
        s.started = true;
    }
    uint32_t elapsed = nowMs - s.scopeLastTime;  // wraps with the clock
    s.scopeLastTime = nowMs;
    if (v != s.scopeVoice) {
        s.scopeFilterState = zeroFilter;
        s.scopeVoice = v;
    }
    bool active = view.ampEnvState[v].stage != Off;
    if (active != s.scopeVoiceActive) {
        if (!s.scopeVoiceActive) s.scopeFilterState = zeroFilter;  // a new note
        s.scopeVoiceActive = active;
    }

    s.catchUpSteps = 0;
    const FilterConfig& fc = state.filterConfig;
    float cutoff = 0.0f;
    int32_t steps = 0;
    if (fc.enabled) {
        // The render loop's cutoff with the envelope level read, not stepped;
        // relative to the note, with the column as the time step.
        float octaves = view.filterEnvState[v].level * (fc.cutoffEnv + fc.cutoffVel * vel) +
                        (fc.cutoff + fc.cutoffLfo * lfo);
        cutoff = (float)std::pow(2.0, (double)octaves);
        FilterSetup(s.scopeFilterState, cutoff, fc.resonance, columnStep);
        steps = ScopeCatchUpDisplays(c[0].frequency * f, elapsed) * scopeColumns;
    }
    float scale = state.ampEnvelope.enabled ? view.ampEnvState[v].level : 1.0f;
    const Rect area{0, scopeTop, 79, scopeTop + scopeRows - 1};

    ScopeInputs in;
    in.count = 0;
    for (int o = 0; o < 2; o++) {
        PutOscillator(in, c[o]);
        Put(in, a[o]), Put(in, b[o]);
    }
    PutFilter(in, fc);
    Put(in, cutoff), Put(in, columnStep), Put(in, scale), Put(in, steps), Put(in, context.antialias);
    PutFilterState(in, s.scopeFilterState);
    if (s.traceKept && SameInputs(in, s.traceInputs)) {
        s.scopeFilterState = s.traceFilterAfter;
        s.catchUpSteps = steps > 0 ? steps : 0;
        ScreenWriteBlock(screen, &s.trace[0][0], Coord{scopeColumns, scopeRows}, Coord{0, 0}, area);
        return;
    }
    uint32_t randomBefore = context.randomState ? *context.randomState : 0;

    if (fc.enabled) {
        if (steps > 0) {
            // Rewind by whole displays, then run forward: the oscillators come
            // back to the starting phase while the filter has run on.
            for (int o = 0; o < 2; o++) {
                if (!c[o].enabled) continue;
                if (c[o].sync) c[o].syncPeriod = c[o].frequency / c[0].frequency;
                WaveAdvance(p[o], c[o], -(float)steps * a[o]);
            }
            for (int32_t i = 0; i < steps; i++) ScopeVoiceStep(c, p, a, b, fc, context);
            s.catchUpSteps = steps;
        }
    }

    for (int x = 0; x < scopeColumns; x++) ScopeDrawColumn(block, x, ScopeVoiceStep(c, p, a, b, fc, context) * scale);
    ScreenWriteBlock(screen, &block[0][0], Coord{scopeColumns, scopeRows}, Coord{0, 0}, area);

    s.traceKept = in.count <= scopeInputWords && (!context.randomState || *context.randomState == randomBefore);
    s.traceInputs = in;
    std::memcpy(s.trace, block, sizeof block);
    s.traceFilterAfter = s.scopeFilterState;
}
