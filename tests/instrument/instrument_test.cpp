#include "instrument/instrument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "effects/effects.h"
#include "engine/events.h"
#include "patch/params.h"
#include "patch/patch_file.h"
#include "tests/support/patches.h"

namespace {

constexpr uint32_t rate = 48000;
constexpr int block = 480;
constexpr int blocks = 90;  // 0.9 s: a note of 0.4 s and its tail

// Where a setting alone changes nothing, the others of its effect that let
// it act: the EQ's centre and width act on a band that is boosted, the
// echo's pan delay crosses echoes that differ (the engine's output is the
// same on both sides).
struct Context {
    const char* name;
    float value;
};
const Context contexts[] = {{"fx.parameq.gain", 6.0f}, {"fx.echo.delay.right", 300.0f}};

void Set(const char* name, float value) { InstrumentSetParam(instrument, *FindParam(name), value); }

// A fresh instrument with effect `effect` alone on, its context, then each
// of `settings` in turn; one note played through it.
std::vector<int16_t> Play(int effect, std::initializer_list<std::pair<const ParamDesc*, float>> settings) {
    SetUpInstrument(rate);
    InstrumentSetParam(instrument, *FindParam("fx.enabled"), 1.0f);
    InstrumentSetParam(instrument, EffectSwitch(effect), 1.0f);
    for (const Context& c : contexts)
        if (FindParam(c.name)->effect == effect) Set(c.name, c.value);
    for (const auto& [p, v] : settings) InstrumentSetParam(instrument, *p, v);
    std::vector<int16_t> out((size_t)blocks * block * 2);
    PostNoteOn(synth, 57, 110);
    for (int b = 0; b < blocks; b++) {
        if (b == 40) PostReleaseNote(synth, 57);
        InstrumentRender(instrument, out.data() + (size_t)b * block * 2, block);
    }
    return out;
}

// The row's value as Play starts: its context's, else its default.
float Baseline(const ParamDesc& p) {
    for (const Context& c : contexts)
        if (FindParam(c.name) == &p) return c.value;
    return p.defaultValue;
}

// Another value of the row's: a coarse step from the baseline (down from
// the top of its range), the next choice, the switch turned over.
float OtherValue(const ParamDesc& p) {
    Synth& s = synth;
    InitSynthState(s);
    p.set(s, Baseline(p));
    float v = ParamStepped(p, s, +1, ShiftPressed);
    if (p.kind == ParamKind::Number && v == Baseline(p)) v = ParamStepped(p, s, -1, ShiftPressed);
    if (p.kind == ParamKind::Switch) v = Baseline(p) != 0.0f ? 0.0f : 1.0f;
    return v;
}

// Every setting of every effect: set away from its default the effect
// sounds different; set there and back (through the chain's settings path)
// it sounds exactly as it does at its defaults; and a patch holding it reads
// back to the same value.
TEST(InstrumentEffectSettings, EachChangesTheSoundItsDefaultNothingAndItRoundTrips) {
    std::vector<std::vector<int16_t>> atDefaults;
    for (int e = 0; e < fxCount; e++) atDefaults.push_back(Play(e, {}));
    for (int i = 0; i < paramCount; i++) {
        const ParamDesc& p = params[i];
        if (p.effect < 0) continue;
        SCOPED_TRACE(p.name);
        float other = OtherValue(p);
        ASSERT_NE(other, Baseline(p));
        // A stream on the listener has no distance for the room to roll off
        // with (effects/fx_reverb.h).
        bool actsHere = std::strcmp(p.name, "fx.i3dl2reverb.room.rolloff") != 0;
        EXPECT_EQ(Play(p.effect, {{&p, other}}) != atDefaults[p.effect], actsHere) << "set to " << other;
        EXPECT_EQ(Play(p.effect, {{&p, other}, {&p, Baseline(p)}}), atDefaults[p.effect]) << "and back";

        Patch patch;
        PatchDefaults(patch);
        patch.values[i] = other;
        std::string text = PatchWrite(patch), error;
        EXPECT_NE(text.find(std::string(p.name) + " = "), std::string::npos) << text;
        Patch read;
        ASSERT_TRUE(PatchRead(text, "test", read, error)) << error;
        EXPECT_TRUE(PatchSameSound(read, patch));
        // At its default the row is left out, and still read as the default.
        patch.values[i] = p.defaultValue;
        EXPECT_EQ(PatchWrite(patch).find(std::string(p.name) + " = "), std::string::npos);
    }
}

// All nine at once with every setting at the bottom of its range, then at
// the top (feedback 99 %, gains of +60 dB, 20 s of reverb...): loud, maybe,
// and ringing on, but never a NaN, which the chain's rounding would pin to
// the lower rail.
TEST(InstrumentEffectSettings, AllNineStayFiniteAtTheEndsOfTheirRanges) {
    for (bool top : {false, true}) {
        SCOPED_TRACE(top ? "top" : "bottom");
        SetUpInstrument(rate);
        for (int i = 0; i < paramCount; i++) {
            const ParamDesc& p = params[i];
            if (p.effect < 0) continue;
            float v = p.kind == ParamKind::Number ? (top ? p.hi : p.lo)
                      : p.kind == ParamKind::Choice ? (top ? (float)(p.choiceCount - 1) : 0.0f)
                                                    : (top ? 1.0f : 0.0f);
            InstrumentSetParam(instrument, p, v);
        }
        InstrumentSetParam(instrument, *FindParam("fx.enabled"), 1.0f);
        for (int e = 0; e < fxCount; e++) InstrumentSetParam(instrument, EffectSwitch(e), 1.0f);
        for (int n : {48, 55, 60, 64}) PostNoteOn(synth, n, 127);
        int16_t out[2 * block];
        int pinned = 0, longest = 0;
        for (int b = 0; b < 300; b++) {
            if (b == 50)
                for (int n : {48, 55, 60, 64}) PostReleaseNote(synth, n);
            InstrumentRender(instrument, out, block);
            for (int i = 0; i < block; i++) {
                pinned = out[2 * i] == -32768 && out[2 * i + 1] == -32768 ? pinned + 1 : 0;
                longest = std::max(longest, pinned);
            }
        }
        EXPECT_LT(longest, block);
    }
}

// A patch brings its effect settings to the chain, and a later patch that
// leaves them out takes them back to the defaults.
TEST(InstrumentEffectSettings, PatchesCarryThemToTheChain) {
    SetUpInstrument(rate);
    Patch patch;
    std::string error;
    ASSERT_TRUE(PatchRead("ORVA patch 1\nname = Wide\nfx.echo.delay.left = 250 ms\nfx.reverb.mix = -10 dB\n", "p",
                          patch, error))
        << error;
    InstrumentApplyPatch(instrument, patch);
    int16_t silence[2 * block] = {};
    InstrumentRender(instrument, silence, block);
    EXPECT_EQ(instrument.effects.settings.echo.leftDelay, 250.0f);
    EXPECT_EQ(instrument.effects.settings.reverb.mix, -10.0f);
    EXPECT_EQ(instrument.effects.echo.delay[0], rate / 4);

    PatchDefaults(patch);
    InstrumentApplyPatch(instrument, patch);
    InstrumentRender(instrument, silence, block);
    FxSettings defaults;
    InitFxSettings(defaults);
    EXPECT_EQ(std::memcmp(&instrument.effects.settings, &defaults, sizeof defaults), 0);
}

}  // namespace
