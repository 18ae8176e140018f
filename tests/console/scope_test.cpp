#include "console/scope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "console/displays.h"
#include "console/screen.h"
#include "console/spectrum.h"
#include "engine/filter.h"
#include "engine/synth.h"
#include "engine/tables.h"
#include "engine/wave.h"
#include "patch/params.h"
#include "tests/support/patches.h"

namespace {

// One letter per cell: '.' black, 'b' blue fill, 'r' red fill; glyphs
// U (upper half) and L (lower half) in grey on black, V and M on blue, W and
// N on red; '?' anything else.
char CellCode(CharInfo c) {
    const char* codes = c.ch == 0 ? ".b?r" : c.ch == 0xDF ? "UV?W" : c.ch == 0xDC ? "LM?N" : "????";
    if (c.ch != 0 && (c.attr & 0x0F) != 0x07) return '?';
    switch (c.attr & 0xF0) {
    case 0x00: return codes[0];
    case 0x10: return codes[1];
    case 0x40: return codes[3];
    default: return '?';
    }
}

// The trace's half-row of each column (0 = top half of row 0 .. 39), or -1.
std::vector<int> TraceLevels() {
    std::vector<int> levels(scopeColumns, -1);
    for (int x = 0; x < scopeColumns; x++)
        for (int r = 0; r < scopeRows; r++) {
            uint8_t ch = screen.cells[scopeTop + r][x].ch;
            if (ch == 0xDF) levels[x] = 2 * r;
            if (ch == 0xDC) levels[x] = 2 * r + 1;
        }
    return levels;
}

std::string ScopeCells() {
    std::string s;
    for (int r = scopeTop; r < scopeTop + scopeRows; r++)
        s += ScreenChars(Coord{0, (int16_t)r}, 80) + ScreenAttrHex(Coord{0, (int16_t)r}, 80);
    return s;
}

class ScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpEngine(48000);
        ClearScreen();
        ScopeReset();
    }
    static DisplayState Gathered() {
        DisplayState state;
        GatherDisplayState(synth, state);
        return state;
    }
    static bool SameFilter(const FilterState& a, const FilterState& b) {
        return std::memcmp(a.y, b.y, sizeof a.y) == 0;
    }
};

TEST_F(ScopeTest, ColumnGlyphRowsAndFill) {
    const struct {
        float s;
        const char* column;
    } cases[] = {
        {1.0f, "Vbbbbbbbbb.........."},
        {0.01f, ".........L.........."},
        {0.06f, ".........V.........."},  // an upper half next to the centre fills its row
        {0.0f, "..........U........."},
        {-0.5f, "..........rrrrN....."},
        {-1.0f, "..........rrrrrrrrrN"},
        {1.1f, "bbbbbbbbbb.........."},  // beyond the top: fill only
        {-2.0f, "..........rrrrrrrrrr"},
        {std::numeric_limits<float>::quiet_NaN(), "...................."},
        {std::numeric_limits<float>::infinity(), "bbbbbbbbbb.........."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s);
        CharInfo block[scopeRows][scopeColumns] = {};
        ScopeDrawColumn(block, 7, c.s);
        std::string column, neighbours;
        for (int r = 0; r < scopeRows; r++) {
            column += CellCode(block[r][7]);
            neighbours += CellCode(block[r][6]);
            neighbours += CellCode(block[r][8]);
        }
        EXPECT_EQ(column, c.column);
        EXPECT_EQ(neighbours, std::string(40, '.'));
    }
}

// Oscillator 1's record decides how many cycles the 80 columns show. The
// sawtooth falls through each cycle, so n cycles jump back up n - 1 times;
// a sequence shows one table entry per cycle.
TEST_F(ScopeTest, CyclesShownBySubModeAndSequence) {
    const struct {
        const char* what;
        int wave;
        int subOscMode;
        int cycles;
    } cases[] = {
        {"sawtooth", 2, 0, 1},         {"sub one octave down", 2, 1, 2}, {"sub two octaves down", 2, 2, 4},
        {"sub 25% pulse", 2, 3, 4},    {"Poly4: 15 steps", 6, 0, 15},    {"Period-93: at most 40", 8, 0, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopeReset();
        DisplayState state = Gathered();  // voice 0, note 0, never played
        WaveSelect(state.oscConfig[0], c.wave);
        state.oscConfig[0].subOscMode = c.subOscMode;
        state.oscConfig[0].subOscAmplitude = 0.0f;  // the count alone, not the sub's sound
        DrawScope(state, 48000, 1000, SynthWaveContext(synth));
        std::vector<int> level = TraceLevels();
        if (c.wave == 2) {
            int jumps = 0;
            for (int x = 1; x < scopeColumns; x++) {
                ASSERT_GE(level[x], 0);
                jumps += level[x] < level[x - 1] - 20;
            }
            EXPECT_EQ(jumps, c.cycles - 1);
            if (c.cycles == 1) {
                // Full height: the first column at the top, the last at the bottom.
                EXPECT_EQ(level[0], 0);
                EXPECT_EQ(level[79], 39);
            }
        } else {
            const uint8_t* table = c.wave == 6 ? poly4Table : period93Table;
            for (int x = 0; x < scopeColumns; x++) {
                int entry = (int)std::floor((x + 0.5) * c.cycles / 80.0);
                EXPECT_EQ(level[x], table[entry] ? 0 : 39) << "column " << x << ", entry " << entry;
            }
        }
    }
}

TEST_F(ScopeTest, DisabledOscillatorAddsNothingNotEvenItsSub) {
    DisplayState state = Gathered();
    DrawScope(state, 48000, 1000, SynthWaveContext(synth));
    std::string alone = ScopeCells();
    state.oscConfig[1].enabled = false;
    state.oscConfig[1].subOscMode = 1;
    state.oscConfig[1].subOscAmplitude = 1.0f;
    DrawScope(state, 48000, 1000, SynthWaveContext(synth));
    EXPECT_EQ(ScopeCells(), alone);
    state.oscConfig[1].enabled = true;
    DrawScope(state, 48000, 1000, SynthWaveContext(synth));
    EXPECT_NE(ScopeCells(), alone);
}

// The private filter starts afresh when another voice is observed or the
// observed voice starts a new note, and carries on otherwise: the frame
// after a reset equals a first frame.
TEST_F(ScopeTest, PrivateFilterResets) {
    synth.filterConfig.enabled = true;
    synth.filterConfig.resonance = 0.5f;
    const struct {
        const char* what;
        int priorVoice;
        bool priorActive;
        int voice;
        bool active;
        bool reset;
    } cases[] = {
        {"another voice", 0, true, 1, true, true},
        {"the voice starts a new note", 2, false, 2, true, true},
        {"the note carries on", 2, true, 2, true, false},
        {"the note ends", 2, true, 2, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DisplayState now = Gathered();
        now.view.lastVoice = c.voice;
        now.view.voiceNote[c.voice] = 60;
        now.view.ampEnvState[c.voice].stage = c.active ? Sustain : Off;
        ScopeReset();
        DrawScope(now, 48000, 1000, SynthWaveContext(synth));
        FilterState first = scopeState.scopeFilterState;
        std::string firstCells = ScopeCells();

        DisplayState prior = Gathered();
        prior.view.lastVoice = c.priorVoice;
        prior.view.voiceNote[c.priorVoice] = 40;
        prior.view.ampEnvState[c.priorVoice].stage = c.priorActive ? Sustain : Off;
        ScopeReset();
        DrawScope(prior, 48000, 1000, SynthWaveContext(synth));
        DrawScope(prior, 48000, 1000, SynthWaveContext(synth));
        DrawScope(now, 48000, 1000, SynthWaveContext(synth));  // no time has passed: no catch-up
        EXPECT_EQ(SameFilter(scopeState.scopeFilterState, first), c.reset);
        EXPECT_EQ(ScopeCells() == firstCells, c.reset);
    }
}

TEST_F(ScopeTest, CatchUpCountsWholeDisplaysUpToTheLimit) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float hz;
        uint32_t ms;
        int32_t displays;
    } cases[] = {
        {261.625f, 16, 3},         // 4.19 cycles, one of them on screen
        {1000.0f, 17, 16},
        {7000.0f, 17, 118},        // under the limit: as without it
        {7600.0f, 17, scopeCatchUpLimit},
        {261.625f, 0, 0},
        {50.0f, 16, 0},            // less than two cycles
        {261.625f, 60000, scopeCatchUpLimit},       // a minute's pause
        {15804.3f * 32.0f, 16, scopeCatchUpLimit},  // five octaves above the highest note
        {261.625f, 0xFFFFFFF0u, scopeCatchUpLimit},  // a clock that went back
        {nan, 16, 0},
        {std::numeric_limits<float>::infinity(), 16, scopeCatchUpLimit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz, " << c.ms << " ms");
        EXPECT_EQ(ScopeCatchUpDisplays(c.hz, c.ms), c.displays);
    }
}

// With the filter on the frame runs the filter on by the time since the
// last frame: a normal frame runs exactly the whole displays elapsed, a
// minute's pause no more than the limit, and still draws from the start
// phase (the same picture as a pause of exactly the limit).
TEST_F(ScopeTest, CatchUpIsBoundedAndUnchangedForNormalFrames) {
    synth.filterConfig.enabled = true;
    synth.filterConfig.resonance = 0.8f;
    DisplayState state = Gathered();
    state.view.voiceNote[0] = 60;  // 261.63 Hz
    state.view.ampEnvState[0].stage = Sustain;

    DrawScope(state, 48000, 1000, SynthWaveContext(synth));
    EXPECT_EQ(scopeState.catchUpSteps, 0);  // the first frame has nothing to catch up
    DrawScope(state, 48000, 1016, SynthWaveContext(synth));
    EXPECT_EQ(scopeState.catchUpSteps, 3 * scopeColumns);

    DrawScope(state, 48000, 1016 + 60000, SynthWaveContext(synth));
    EXPECT_EQ(scopeState.catchUpSteps, scopeCatchUpLimit * scopeColumns);
    std::string afterMinute = ScopeCells();
    FilterState filterAfterMinute = scopeState.scopeFilterState;

    ScopeReset();
    DrawScope(state, 48000, 1000, SynthWaveContext(synth));
    DrawScope(state, 48000, 1016, SynthWaveContext(synth));
    // limit + 1.5 cycles of 261.63 Hz: exactly the limit's displays.
    const uint32_t limitMs = (uint32_t)((scopeCatchUpLimit + 1.5) * 1000.0 / 261.625);
    DrawScope(state, 48000, 1016 + limitMs, SynthWaveContext(synth));
    EXPECT_EQ(scopeState.catchUpSteps, scopeCatchUpLimit * scopeColumns);
    EXPECT_EQ(ScopeCells(), afterMinute);
    EXPECT_TRUE(SameFilter(scopeState.scopeFilterState, filterAfterMinute));

    // The highest note five octaves up is bounded the same way.
    state.view.voiceNote[0] = 131;
    state.oscConfig[0].baseFrequency = 5.0f;
    DrawScope(state, 48000, 1016 + limitMs + 16, SynthWaveContext(synth));
    EXPECT_EQ(scopeState.catchUpSteps, scopeCatchUpLimit * scopeColumns);
}

}  // namespace

// The displays redraw a frame from what they kept only when the frame would
// look the same: through silence, a held note, its release, the silence
// after it and patch changes made while silent, every frame's whole screen
// is the one drawn afresh (with nothing kept). Patches: the start-up
// sawtooth; with an amplifier envelope (only the trace's scale moves); a
// slow resonant filter (only its state moves); the heavy patch (filter,
// LFO on pitch, envelopes); white noise. The output feeds the spectrum as
// the device feeds it.
TEST(Displays, KeptFramesAreTheFramesDrawnAfresh) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, float>> params;
        bool heavy;
    };
    const Case cases[] = {
        {"start-up", {}, false},
        {"enveloped", {{"amp.enabled", 1}, {"amp.attack", 0.08f}, {"amp.decay", 0.1f}, {"amp.sustain", 0.5f},
                       {"amp.release", 0.3f}}, false},
        {"resonant", {{"filter.enabled", 1}, {"filter.resonance", 3.8f}, {"filter.cutoff", -3.0f}}, false},
        {"heavy", {}, true},
        {"noise", {{"osc1.wave", 4}}, false},
    };
    static float latest[spectrumSamples];
    static int16_t block[480 * 2];
    auto run = [](const Case& c, bool afresh, bool* keptWhileIdle) {
        SetUpInstrument(48000);
        if (c.heavy) SetHeavyPatch();
        for (const auto& [name, value] : c.params) {
            const ParamDesc* p = FindParam(name);
            EXPECT_NE(p, nullptr) << name;
            if (p) InstrumentSetParam(instrument, *p, value);
        }
        std::memset(latest, 0, sizeof latest);
        int written = 0;
        ClearScreen();
        DisplaysInit(true);
        std::vector<Screen> shots;
        uint32_t now = 1000;
        auto frames = [&](int count) {
            for (int i = 0; i < count; i++) {
                for (int b = 0; b < 2; b++) {
                    InstrumentRender(instrument, block, 480);
                    for (int k = 0; k < 480; k++) latest[(written + k) % spectrumSamples] = block[2 * k] / 32768.0f;
                    written += 480;
                }
                if (afresh) scopeState.traceKept = false;
                DrawLiveDisplays(synth, OutputFeed{latest, 0.0f}, noteFrequency[48], now);
                now += i % 3 == 0 ? 16 : 17;
                shots.push_back(screen);
            }
        };
        frames(6);  // silence
        PostNoteOn(synth, 60, 100);
        frames(12);  // held
        PostReleaseNote(synth, 60);
        frames(12);  // released
        frames(40);  // silent again
        if (keptWhileIdle) *keptWhileIdle = scopeState.traceKept;
        InstrumentSetParam(instrument, *FindParam("osc1.width"), 0.25f);
        frames(4);
        InstrumentSetParam(instrument, *FindParam("filter.enabled"), 1.0f);
        frames(8);
        InstrumentSetParam(instrument, *FindParam("filter.enabled"), 0.0f);
        frames(4);
        return shots;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool kept = false;
        std::vector<Screen> drawn = run(c, false, &kept);
        std::vector<Screen> afresh = run(c, true, nullptr);
        ASSERT_EQ(drawn.size(), afresh.size());
        for (size_t f = 0; f < drawn.size(); f++)
            ASSERT_EQ(std::memcmp(&drawn[f], &afresh[f], sizeof(Screen)), 0) << "frame " << f;
        // A steady trace is kept; noise never is.
        if (std::string(c.name) == "start-up") {
            EXPECT_TRUE(kept);
        }
        if (std::string(c.name) == "noise") {
            EXPECT_FALSE(kept);
        }
    }
}
