#include "patch/params.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "console/pages.h"
#include "console/screen.h"
#include "engine/filter.h"
#include "engine/wave.h"
#include "tests/support/patches.h"

namespace {

class ParamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpEngine(48000);
        PagesInit();
        instrument.effectsOffered = true;
        ClearScreen();
    }
    // The row as drawn, up to 19 cells (the one row that outgrows 18); an
    // effect's setting as its view draws it.
    static std::string Drawn(const ParamDesc& p) {
        Coord at = Offset(pagePosition[p.page], 0, p.row);
        ClearScreen();
        if (p.effect >= 0) DrawParam(synth, p, at, Active);
        else DrawParamRow(synth, p.page, p.row, at, Active);
        std::string text = ScreenChars(at, 19);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    }
    // Decimals of the row's format (".Nf").
    static int Decimals(const char* format) {
        const char* dot = std::strchr(format, '.');
        return dot ? std::atoi(dot + 1) : 0;
    }
};

// Every row of every page is one parameter, and every name is a stable,
// unique, lower-case key; every row of an effect's view is one of its
// settings, named after the effect.
TEST_F(ParamsTest, EveryPageRowHasOneNamedParameter) {
    std::set<std::string> names;
    int onPages = 0, settings = 0;
    for (int i = 0; i < paramCount; i++) {
        const ParamDesc& p = params[i];
        SCOPED_TRACE(p.name);
        EXPECT_TRUE(names.insert(p.name).second) << "a second row named so";
        for (const char* c = p.name; *c; c++)
            EXPECT_TRUE(std::islower((unsigned char)*c) || std::isdigit((unsigned char)*c) || *c == '.' || *c == '_');
        if (p.effect >= 0) {
            settings++;
            ASSERT_LT(p.effect, fxCount);
            EXPECT_EQ(p.page, fxPage);
            EXPECT_FALSE(p.title);
            EXPECT_GE(p.row, 1);
            EXPECT_LE(p.row, EffectParamCount(p.effect));
            EXPECT_EQ(FindEffectParam(p.effect, p.row), &p);
            EXPECT_EQ(FindParam(p.name), &p);
            std::string prefix = std::string(EffectSwitch(p.effect).name) + ".";
            EXPECT_EQ(std::string(p.name).substr(0, prefix.size()), prefix);
            continue;
        }
        if (p.page < 0) continue;
        onPages++;
        ASSERT_LT(p.page, allPageCount);
        EXPECT_GE(p.row, 0);
        EXPECT_LT(p.row, pageTable[p.page].rows);
        EXPECT_EQ(FindPageParam(p.page, p.row), &p);
        EXPECT_EQ(FindParam(p.name), &p);
        EXPECT_EQ(p.title, p.row == 0);
    }
    int rows = 0;
    for (int page = 0; page < allPageCount; page++) rows += pageTable[page].rows;
    EXPECT_EQ(onPages, rows - 1) << "the VOICE page's title is no switch";
    EXPECT_EQ(settings, fxSettingCount) << "a row per field of FxSettings";
}

// Each row set through its setter, read back through its getter and its
// row's text, and stepped at the ends of its range.
TEST_F(ParamsTest, EveryRowRoundTripsThroughSetterDisplayAndSteps) {
    for (int i = 0; i < paramCount; i++) {
        const ParamDesc& p = params[i];
        SCOPED_TRACE(p.name);
        SetUpEngine(48000);
        switch (p.kind) {
        case ParamKind::Switch:
            for (float v : {1.0f, 0.0f}) {
                ParamSet(p, synth, v);
                EXPECT_EQ(p.get(synth), v);
                if (p.page >= 0) {
                    std::string text = Drawn(p);
                    // A title shows "OFF" when off and its on-text when on
                    // (none on the oscillator pages); other rows their flag.
                    const char* flag = v != 0.0f ? (p.title ? p.onText : " ON") : "OFF";
                    if (flag) EXPECT_EQ(text.substr(15, 3), flag);
                    else EXPECT_EQ(text.find("OFF"), std::string::npos) << text;
                }
                EXPECT_EQ(ParamStepped(p, synth, +1, 0), 1.0f);
                EXPECT_EQ(ParamStepped(p, synth, -1, 0), 0.0f);
            }
            break;
        case ParamKind::Choice:
            ASSERT_GT(p.choiceCount, 1);
            for (int c = 0; c < p.choiceCount; c++) {
                ParamSet(p, synth, (float)c);
                EXPECT_EQ(p.get(synth), (float)c);
                EXPECT_NE(Drawn(p).find(p.choiceName(c)), std::string::npos) << c;
            }
            // Stepping wraps at both ends.
            EXPECT_EQ(ParamStepped(p, synth, +1, 0), 0.0f);
            ParamSet(p, synth, 0.0f);
            EXPECT_EQ(ParamStepped(p, synth, -1, 0), (float)(p.choiceCount - 1));
            break;
        case ParamKind::Number: {
            if (p.page < 0) {
                // The keys step it by a fixed amount, within bounds that
                // are whole steps away from 0.
                EXPECT_TRUE(std::isfinite(p.lo) && std::isfinite(p.hi));
                EXPECT_EQ(std::fmod(p.hi, 0.0625f), 0.0f);
                EXPECT_EQ(p.lo, -p.hi);
                ParamSet(p, synth, -2.5f);
                EXPECT_EQ(p.get(synth), -2.5f);
                break;
            }
            ASSERT_LT(p.lo, p.hi);
            float middle = (p.lo + p.hi) * 0.5f;
            for (float v : {p.lo, p.hi, p.whole ? std::round(middle) : middle}) {
                SCOPED_TRACE(v);
                ParamSet(p, synth, v);
                double shown = (double)(p.shown ? p.shown(synth) : p.get(synth)) * p.scale;
                EXPECT_EQ(p.get(synth), v);
                std::string text = Drawn(p);
                size_t colon = text.find(':');
                ASSERT_NE(colon, std::string::npos) << text;
                double read = std::strtod(text.c_str() + colon + 1, nullptr);
                EXPECT_NEAR(read, shown, 0.5 * std::pow(10.0, -Decimals(p.format)) + 1e-9) << text;
            }
            // At each end a step outwards stays there, with any modifier.
            for (uint32_t keys : {0u, 0x0002u, 0x0008u, 0x0010u}) {
                ParamSet(p, synth, p.hi);
                EXPECT_EQ(ParamStepped(p, synth, +1, keys), p.hi);
                EXPECT_LT(ParamStepped(p, synth, -1, keys), p.hi);
                ParamSet(p, synth, p.lo);
                EXPECT_EQ(ParamStepped(p, synth, -1, keys), p.lo);
                EXPECT_GT(ParamStepped(p, synth, +1, keys), p.lo);
            }
            break;
        }
        }
    }
}

// The setters keep the derived fields in step: what a row sets is what the
// renderer would read.
TEST_F(ParamsTest, SettersKeepDerivedFieldsInStep) {
    ParamSet(*FindParam("osc2.wave"), synth, 7.0f);
    EXPECT_EQ(synth.oscConfig[1].func, waveforms[7].func);
    EXPECT_EQ(synth.oscConfig[1].period, waveforms[7].period);
    EXPECT_EQ(synth.oscConfig[1].pitchFactor, waveforms[7].pitchFactor);
    ParamSet(*FindParam("filter.mode"), synth, 13.0f);
    EXPECT_EQ(std::memcmp(synth.filterConfig.mix, filterModes[13].mix, sizeof synth.filterConfig.mix), 0);
    ParamSet(*FindParam("filter.enabled"), synth, 1.0f);
    EXPECT_TRUE(synth.filterEnvelope.enabled);
    ParamSet(*FindParam("amp.decay"), synth, 0.0f);
    EXPECT_EQ(synth.ampEnvelope.decayRate, 10000.0f);
    ParamSet(*FindParam("filter.release"), synth, 2.0f);
    EXPECT_EQ(synth.filterEnvelope.releaseRate, 0.5f);
    ParamSet(*FindParam("lfo.frequency"), synth, -8.0f);
    EXPECT_EQ(synth.lfoConfig.frequency, 0.00390625f);
    synth.oscConfig[1].syncPeriod = 1.7f;
    ParamSet(*FindParam("osc2.sync"), synth, 0.0f);
    EXPECT_EQ(synth.oscConfig[1].syncPeriod, 1.0f);
}

}  // namespace
