/*
 * Checks the patch text format in both directions: what the writer produces, what the reader
 * accepts or refuses, and what a patch does to a running engine. The main path sets a parameter in
 * one synth, takes a patch from it, writes that as text, reads the text back and applies it to a
 * second synth, which must then match bit for bit. The parameter table drives the round trip and
 * the default checks, so a new row is covered without a new test. Other tests feed in hand-written
 * text, good and bad, and compare values or error messages.
 */
#include "patch/patch_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/events.h"
#include "engine/synth.h"
#include "tests/support/patches.h"

namespace {

// Compares bits, not values: 0.0 and -0.0 differ here although == calls them equal, and a NaN
// matches the same NaN.
bool Same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every field a patch decides, derived ones included, the same float.
void ExpectSameSound(const Synth& a, const Synth& b) {
    // The rates are compared beside the times they belong to, so a load that set a time and left
    // its rate stale would fail.
    auto env = [](const EnvelopeConfig& x, const EnvelopeConfig& y) {
        EXPECT_EQ(x.enabled, y.enabled);
        for (auto [p, q] : {std::pair{x.attack, y.attack}, {x.attackRate, y.attackRate}, {x.decay, y.decay},
                            {x.decayRate, y.decayRate}, {x.sustain, y.sustain}, {x.release, y.release},
                            {x.releaseRate, y.releaseRate}})
            EXPECT_TRUE(Same(p, q)) << p << " " << q;
    };
    env(a.ampEnvelope, b.ampEnvelope);
    env(a.filterEnvelope, b.filterEnvelope);
    // Includes the function and the periods, which have to follow from the wave and pitch settings
    // on both sides.
    auto wave = [](const WaveConfig& x, const WaveConfig& y) {
        EXPECT_EQ(x.enabled, y.enabled);
        EXPECT_EQ(x.wave, y.wave);
        EXPECT_EQ(x.func, y.func);
        EXPECT_EQ(x.period, y.period);
        EXPECT_TRUE(Same(x.pitchFactor, y.pitchFactor));
        EXPECT_EQ(x.sync, y.sync);
        EXPECT_TRUE(Same(x.syncPeriod, y.syncPeriod));
    };
    wave(a.lfoConfig, b.lfoConfig);
    EXPECT_TRUE(Same(a.lfoConfig.frequency, b.lfoConfig.frequency));
    EXPECT_TRUE(Same(a.lfoConfig.width, b.lfoConfig.width));
    for (int o = 0; o < 2; o++) wave(a.oscConfig[o], b.oscConfig[o]);
    EXPECT_EQ(a.filterConfig.enabled, b.filterConfig.enabled);
    EXPECT_EQ(std::memcmp(a.filterConfig.mix, b.filterConfig.mix, sizeof a.filterConfig.mix), 0);
    for (int i = 0; i < paramCount; i++) {
        // Rows that belong to the player are skipped: a patch doesn't carry them, so the two
        // synths may differ there.
        if (IsPatchParam(params[i])) {
            EXPECT_TRUE(Same(params[i].get(a), params[i].get(b))) << params[i].name;
        }
    }
}

// Values that catch a lossy writer: the range ends and their neighbours,
// thirds, tenths, a tiny magnitude, negative zero.
std::vector<float> AwkwardValues(const ParamDesc& p) {
    float lo = std::isfinite(p.lo) ? p.lo : -1000.0f, hi = std::isfinite(p.hi) ? p.hi : 1000.0f;
    std::vector<float> v = {lo, hi, std::nextafter(lo, hi), std::nextafter(hi, lo), 1.0f / 3.0f, 0.1f, 0.7f,
                            2.0f / 3.0f * hi, 1e-7f, 3e-38f, -0.0f, std::nextafter(0.0f, 1.0f)};
    std::vector<float> in;
    // The list is the same for all ranges, so what falls outside this one is dropped. For 0 to 1,
    // negative zero stays, since it compares equal to 0.
    for (float x : v)
        if (x >= lo && x <= hi) in.push_back(x);
    return in;
}

// The table's start-up column is what the engine's start-up sets, row by
// row, so a patch file that leaves a row out sounds as a fresh start does.
TEST(PatchFile, DefaultsAreTheStartUpSound) {
    auto s = std::make_unique<Synth>();
    EngineStartup(*s);
    Patch d;
    PatchDefaults(d);
    for (int i = 0; i < paramCount; i++) {
        SCOPED_TRACE(params[i].name);
        // Player rows are held to the table as well; only the patch's own copy of the value is
        // limited to patch rows.
        float now = params[i].get(*s);
        EXPECT_EQ(std::memcmp(&now, &params[i].defaultValue, sizeof now), 0) << now << " " << params[i].defaultValue;
        if (IsPatchParam(params[i])) {
            EXPECT_EQ(std::memcmp(&d.values[i], &now, sizeof now), 0);
        }
    }
    EXPECT_FALSE(IsPatchParam(*FindParam("antialias")));
    EXPECT_TRUE(IsPatchParam(*FindParam("output.level")));
}

TEST(PatchFile, EveryParameterRoundTripsExactly) {
    auto a = std::make_unique<Synth>(), b = std::make_unique<Synth>();
    for (const ParamDesc* p = params; p < params + paramCount; p++) {
        if (!IsPatchParam(*p)) continue;
        std::vector<float> values;
        // Switches try 0 and 1, choices each index below choiceCount; these are few enough to test
        // in full, while numbers need picked values.
        if (p->kind == ParamKind::Number) values = AwkwardValues(*p);
        else
            for (int c = 0; c < (p->kind == ParamKind::Switch ? 2 : p->choiceCount); c++) values.push_back((float)c);
        for (float v : values) {
            SCOPED_TRACE(std::string(p->name) + " = " + std::to_string(v));
            // Both engines are set up afresh for each value and at one rate, so nothing carries
            // over from the last parameter and derived fields can agree exactly.
            SetUpEngine(*a, 48000);
            SetUpEngine(*b, 48000);
            // Goes into the first synth only; the second can learn of it through the text alone.
            p->set(*a, v);
            Patch written;
            PatchTake(*a, written);
            written.name = "Round Trip";
            written.category = "Words of My Own";
            std::string text = PatchWrite(written), error;
            Patch read;
            ASSERT_TRUE(PatchRead(text, "rt.orvapatch", read, error)) << error << "\n" << text;
            EXPECT_EQ(read.name, "Round Trip");
            EXPECT_EQ(read.category, "Words of My Own");
            PatchApply(*b, read);
            ExpectSameSound(*a, *b);
            // Written again, the same text.
            EXPECT_EQ(PatchWrite(read), text);
        }
    }
}

// A patch that plays one voice a note, as every patch did, says nothing of
// the play modes, so its text is as it always was; one that sets them
// names them under their page.
TEST(PatchFile, PlayModesAreWrittenOnlyWhereSet) {
    Patch p;
    PatchDefaults(p);
    EXPECT_EQ(PatchWrite(p).find("voice."), std::string::npos);
    // FindParam returns a pointer into the params table, so subtracting the table's start gives
    // the row number, which is also the index into values.
    p.values[FindParam("voice.mode") - params] = (float)VoiceMode::Mono;
    p.values[FindParam("voice.unison") - params] = 3.0f;
    std::string text = PatchWrite(p);
    // The match spans the heading and both rows, so it fixes their order and that nothing stands
    // between them. It also shows 3.0 written as a plain 3.
    EXPECT_NE(text.find("\n# VOICE\nvoice.mode = Mono\nvoice.unison = 3\n"), std::string::npos) << text;
}

// The sample mixes line endings, indents, spacing and letter case, and gives some numbers with a
// unit and some without. Each must still come out as the exact stored value.
TEST(PatchFile, ReadsWhatAPersonWrites) {
    Patch p;
    std::string error;
    ASSERT_TRUE(PatchRead("ORVA patch 1\r\n# hand-made\n  name = My Bass  \n\nosc1.wave = sawtooth\nosc1.width = 25%\n"
                          "amp.release=0.5\nfilter.mode = band 1 + low 1\nosc2.sub.mode = square 2 down\n"
                          "lfo.frequency = 4 Hz\nfx.echo = ON\nvoice.mode = legato\nvoice.glide = 0.25 s\n"
                          "voice.unison = 4\nvoice.detune = 12.5 cents\n",
                          "my.orvapatch", p, error))
        << error;
    Patch d;
    PatchDefaults(d);
    auto value = [&](const char* name) { return p.values[FindParam(name) - params]; };
    EXPECT_EQ(p.name, "My Bass");
    // Choices are stored as their index from 0, found without regard to case: Sine is 0, Pulse 1
    // and sawtooth 2.
    EXPECT_EQ(value("osc1.wave"), 2.0f);
    // Percentages are stored as fractions, so 25% is 0.25.
    EXPECT_EQ(value("osc1.width"), 0.25f);
    EXPECT_EQ(value("amp.release"), 0.5f);
    EXPECT_EQ(value("filter.mode"), 10.0f);
    EXPECT_EQ(value("osc2.sub.mode"), 2.0f);
    // The stored number is not the figure in hertz: 4 Hz is kept as 2.
    EXPECT_EQ(value("lfo.frequency"), 2.0f);
    EXPECT_EQ(value("fx.echo"), 1.0f);
    EXPECT_EQ(value("voice.mode"), (float)VoiceMode::Legato);
    EXPECT_EQ(value("voice.glide"), 0.25f);
    EXPECT_EQ(value("voice.unison"), 4.0f);
    EXPECT_EQ(value("voice.detune"), 12.5f);
    // What the text leaves out keeps its default.
    EXPECT_EQ(value("output.level"), d.values[FindParam("output.level") - params]);
    EXPECT_EQ(value("osc1.enabled"), 1.0f);
}

TEST(PatchFile, BadTextIsAnErrorAtItsLineAndChangesNothing) {
    const std::string head = "ORVA patch 1\nname = Bad\n";
    struct Case {
        std::string text;
        const char* message;  // the start of the error
    };
    const Case cases[] = {
        {head + "osc3.wave = Sine\n", "f.orvapatch:3: unknown parameter 'osc3.wave'"},
        {head + "osc1.width = 150 %\n", "f.orvapatch:3: osc1.width: 150 % is out of range (0 % to 100 %)"},
        {head + "amp.attack = -1 s\n", "f.orvapatch:3: amp.attack: -1 s is out of range"},
        {head + "lfo.frequency = 0 Hz\n", "f.orvapatch:3: lfo.frequency: '0 Hz' is not a number"},
        {head + "osc1.width = 1,5\n", "f.orvapatch:3: osc1.width: '1,5' is not a number"},
        {head + "osc1.width = nan\n", "f.orvapatch:3: osc1.width: 'nan' is not a number"},
        // Numbers past the float's range and the output level are ranges like any other.
        {head + "output.level = 1e999\n", "f.orvapatch:3: output.level: 1e999 is out of range (-400 % to 400 %)"},
        {head + "output.level = 1e30 %\n", "f.orvapatch:3: output.level: 1e30 % is out of range (-400 % to 400 %)"},
        {head + "output.level = -401 %\n", "f.orvapatch:3: output.level: -401 % is out of range"},
        {head + "osc1.width = 1e308\n", "f.orvapatch:3: osc1.width: 1e308 is out of range (0 % to 100 %)"},
        {head + "lfo.frequency = 1e999 Hz\n", "f.orvapatch:3: lfo.frequency: 1e999 Hz is out of range"},
        {head + "amp.attack = 1 ms\n", "f.orvapatch:3: amp.attack: '1 ms' is not a number of s"},
        {head + "osc1.wave = Saw\n", "f.orvapatch:3: osc1.wave: unknown choice 'Saw' (one of: Sine, Pulse,"},
        {head + "fx.echo = yes\n", "f.orvapatch:3: fx.echo: 'yes' is not on or off"},
        {head + "voice.unison = 2.5\n", "f.orvapatch:3: voice.unison: 2.5 is not a whole number"},
        {head + "voice.unison = 9\n", "f.orvapatch:3: voice.unison: 9 is out of range (1 to 8)"},
        {head + "voice.mode = Solo\n", "f.orvapatch:3: voice.mode: unknown choice 'Solo' (one of: Poly, Mono, Legato)"},
        {head + "osc1.wave = Sine\n\nosc1.wave = Pulse\n", "f.orvapatch:5: osc1.wave given twice (first on line 3)"},
        {head + "name = Again\n", "f.orvapatch:3: name given twice (first on line 2)"},
        {head + "category = Bass\ncategory = Lead\n", "f.orvapatch:4: category given twice (first on line 3)"},
        {head + "category = " + std::string(33, 'x') + "\n", "f.orvapatch:3: category longer than 32 bytes"},
        {head + "output.dc_block = maybe\n", "f.orvapatch:3: output.dc_block: 'maybe' is not on or off"},
        {head + "antialias = off\n", "f.orvapatch:3: 'antialias' belongs to the player"},
        {head + "osc1.wave\n", "f.orvapatch:3: expected 'name = value'"},
        {"ORVA patch 2\nname = Later\n", "f.orvapatch:1: a patch of format version '2': this ORVA reads version 1"},
        {"name = No Header\n", "f.orvapatch:1: not an ORVA patch"},
        {"", "f.orvapatch:1: an empty file"},
        {std::string("ORVA patch 1\nname = \0\x01\x02", 23), "f.orvapatch:2: not a text file"},
        {head + "description = caf\xe9\n", "f.orvapatch:3: not UTF-8 text"},
        {head + "description = a\r\r\n", "f.orvapatch:3: not a text file (control byte 13)"},
        {head + std::string(10 << 20, '#'), "f.orvapatch:1: larger than 65536 bytes"},
    };
    for (const Case& c : cases) {
        // Shortened because one case is 10 MiB long and would flood the failure output.
        SCOPED_TRACE(c.text.substr(0, 60));
        Patch p;
        PatchDefaults(p);
        // Most cases carry a valid "name = Bad" before the faulty line, so a reader that filled
        // the patch as it went would leave that name here in place of "Before".
        p.name = "Before";
        p.values[0] = 0.0f;
        Patch before = p;
        std::string error;
        EXPECT_FALSE(PatchRead(c.text, "f.orvapatch", p, error));
        // Compares just the start, so a long list of choices or a range need not be repeated in
        // the table.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        EXPECT_EQ(p.name, before.name);
        EXPECT_TRUE(PatchSameSound(p, before));
    }
}

TEST(PatchFile, ApplyLeavesThePlayersSettingsAndSoundingNotes) {
    auto s = std::make_unique<Synth>();
    SetUpEngine(*s, 48000);
    s->antialias = false;
    s->keyOctave = 2;
    // The default patch has this envelope off, so finding it off afterwards shows that the patch's
    // rows were applied.
    s->ampEnvelope.enabled = true;
    // Struck before the patch goes in, so a load that reset the voices would close its gate and
    // fail the last check.
    PostNoteOn(*s, 60, 100);
    Patch p;
    PatchDefaults(p);
    p.values[FindParam("filter.cutoff") - params] = 1.0f;
    PatchApply(*s, p);
    EXPECT_FALSE(s->antialias);
    EXPECT_EQ(s->keyOctave, 2);
    EXPECT_EQ(s->filterConfig.cutoff, 1.0f);
    EXPECT_FALSE(s->ampEnvelope.enabled);
    // The note struck before the load still sounds.
    EXPECT_TRUE(s->ampEnvState[s->lastVoice].gate);
}

}  // namespace
