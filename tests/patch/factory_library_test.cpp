// The factory library as a player meets it: every patch at an even level
// with its category, no DC, nothing left sounding, no two alike; and the
// meter that says so (tests/support/loudness.h) against the standard.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/synth.h"
#include "patch/factory_patches.h"
#include "patch/library.h"
#include "tests/support/loudness.h"
#include "tests/support/patch_levels.h"

namespace {

constexpr double rate = 48000;

std::vector<float> Sine(double hz, double dbfs, double seconds, double phase = 0.0) {
    std::vector<float> x((size_t)(seconds * rate));
    double a = std::pow(10.0, dbfs / 20.0);
    for (size_t i = 0; i < x.size(); i++) x[i] = (float)(a * std::sin(2.0 * M_PI * hz * (double)i / rate + phase));
    return x;
}

std::vector<float> Joined(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> x;
    for (const std::vector<float>& p : parts) x.insert(x.end(), p.begin(), p.end());
    return x;
}

// The standard's 48 kHz coefficients (BS.1770-4, tables 1 and 2).
TEST(Loudness, TheWeightingIsTheStandardsAt48k) {
    KWeighting k = KWeightingFor(48000);
    const double shelf[] = {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                            0.73248077421585};
    const double highPass[] = {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
    for (int i = 0; i < 5; i++) {
        EXPECT_NEAR(k.shelf[i], shelf[i], 1e-9) << i;
        EXPECT_NEAR(k.highPass[i], highPass[i], 1e-9) << i;
    }
}

// Cases of EBU Tech 3341: a 1 kHz tone in both channels reads its level in
// LUFS; the gates leave out silence, and a quieter tone 13 LU under a long
// one.
TEST(Loudness, TonesAndGatesReadAsTheStandardSays) {
    const struct {
        const char* name;
        std::vector<float> signal;
        double lufs;
    } cases[] = {
        {"-23 dBFS", Sine(1000, -23, 10), -23.0},
        {"-33 dBFS", Sine(1000, -33, 10), -33.0},
        {"-23 between -36", Joined({Sine(1000, -36, 10), Sine(1000, -23, 60), Sine(1000, -36, 10)}), -23.0},
        {"-23 between silence", Joined({Sine(1000, -200, 2), Sine(1000, -23, 20), Sine(1000, -200, 2)}), -23.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(IntegratedLoudness(c.signal, c.signal, rate), c.lufs, 0.1);
    }
    std::vector<float> silence(48000, 0.0f);
    EXPECT_TRUE(std::isinf(IntegratedLoudness(silence, silence, rate)));
}

// A tone at a quarter of the rate sampled 45 degrees off its crests: every
// sample is at 0.707 of its peak, which only the interpolation finds.
TEST(Loudness, TruePeakFindsThePeakBetweenSamples) {
    std::vector<float> x = Sine(12000, -6, 1, M_PI / 4);
    double samplePeak = 0;
    for (float v : x) samplePeak = std::max(samplePeak, (double)std::fabs(v));
    EXPECT_NEAR(Decibels(samplePeak), -9.0, 0.1);
    EXPECT_NEAR(Decibels(TruePeak(x)), -6.0, 0.2);
    EXPECT_NEAR(Decibels(TruePeak(Sine(997, -1, 1))), -1.0, 0.05);
}

const double targetLufs = -18.0;
const double categorySpread = 2.0;   // LU about the category's median
const double categoryOffset = 3.0;   // LU of the median from the target
const double truePeakLimit = -1.0;   // dBTP
const double dcLimit = 0.001;        // of full scale, held
const double endLimit = 16.0 / 32768.0;
// Below this the two envelopes are one sound: one patch with a touch more
// or less vibrato, or a reverb off, measures 0.6 to 1.3 dB from itself.
const double sameSoundDb = 3.0;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct Measured {
    Patch patch;
    PatchLevels levels;
};

// Init is the start-up sound, kept as every render of before plays it: no
// category, and none of the bounds, which it was never made to.
TEST(FactoryLibrary, EveryPatchIsEvenInItsCategoryWithoutDcAndEndsAndNoTwoAreAlike) {
    std::vector<Measured> library;
    std::map<std::string, std::vector<double>> byCategory;
    for (int i = 0; i < factoryPatchCount; i++) {
        const FactoryPatch& f = factoryPatches[i];
        SCOPED_TRACE(f.name);
        Measured m;
        std::string error;
        ASSERT_TRUE(PatchRead(f.text, f.name, m.patch, error)) << error;
        EXPECT_EQ(m.patch.category, f.category) << "the table's category is the patch's";
        if (m.patch.name == "Init") {
            Synth start;
            EngineStartup(start);
            Patch startUp;
            PatchTake(start, startUp);
            EXPECT_TRUE(PatchSameSound(m.patch, startUp));
            EXPECT_EQ(m.patch.category, "");
            continue;
        }
        EXPECT_LT(PatchCategoryRank(m.patch.category), patchCategoryCount) << m.patch.category;
        m.levels = MeasurePatch(m.patch, (uint32_t)rate);
        EXPECT_LT(m.levels.truePeak, truePeakLimit);
        EXPECT_LT(m.levels.heldDc, dcLimit);
        EXPECT_TRUE(m.levels.voicesEnded) << "a voice still sounds 10 s after the last release";
        EXPECT_LE(m.levels.endPeak, endLimit);
        byCategory[m.patch.category].push_back(m.levels.loudness);
        library.push_back(m);
    }
    EXPECT_GE(library.size(), 64u);
    EXPECT_EQ(byCategory.size(), (size_t)patchCategoryCount);
    for (auto& [category, levels] : byCategory) {
        SCOPED_TRACE(category);
        EXPECT_GE(levels.size(), 3u);
        EXPECT_NEAR(Median(levels), targetLufs, categoryOffset);
    }
    for (size_t i = 0; i < library.size(); i++) {
        const Measured& m = library[i];
        SCOPED_TRACE(m.patch.name);
        EXPECT_NEAR(m.levels.loudness, Median(byCategory[m.patch.category]), categorySpread);
        for (size_t j = i + 1; j < library.size(); j++)
            EXPECT_GT(EnvelopeDistance(m.levels, library[j].levels), sameSoundDb) << "sounds as " << library[j].patch.name;
    }
}

// The distance tells a sound from its own twin at another level, and from
// the same recipe with its envelope changed.
TEST(FactoryLibrary, TheSpectrumEnvelopeTellsTwinsFromOthers) {
    Patch pluck, quieter, longer;
    std::string error;
    ASSERT_TRUE(LoadPatchArgument("Pluck", pluck, error)) << error;
    quieter = longer = pluck;
    const ParamDesc* level = FindParam("output.level");
    const ParamDesc* decay = FindParam("amp.decay");
    quieter.values[level - params] = pluck.values[level - params] * 0.8f;
    longer.values[decay - params] = 2.0f;
    PatchLevels a = MeasurePatch(pluck, 24000), b = MeasurePatch(quieter, 24000), c = MeasurePatch(longer, 24000);
    EXPECT_LT(EnvelopeDistance(a, b), 1.0);
    EXPECT_GT(EnvelopeDistance(a, c), sameSoundDb);
}

// A private XDG_DATA_HOME with the user's patches of the test.
class Listing : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = testing::TempDir() + "orva-listing-XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = name;
        const char* old = getenv("XDG_DATA_HOME");
        if (old) oldValue = old, hadOld = true;
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
    }
    void TearDown() override {
        if (hadOld) setenv("XDG_DATA_HOME", oldValue.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(dir);
    }
    std::string dir, oldValue;
    bool hadOld = false;
};

// Each factory patch under its category's heading, the headings in the
// library's order, the numbers those F7/F8 and Program Change use; a user's
// patch with its category beside its name.
TEST_F(Listing, FactoryPatchesUnderTheirCategoriesAndTheUsersWithTheirs) {
    Patch mine;
    PatchDefaults(mine);
    mine.category = "Drones";
    std::string error;
    ASSERT_TRUE(SaveUserPatch("my drone", mine, error)) << error;
    std::vector<LibraryEntry> library = ListLibrary();
    std::string listing = LibraryListing();
    std::vector<std::string> headings;
    std::string heading;
    size_t entry = 0;
    for (size_t at = 0, end; (end = listing.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = listing.substr(at, end - at);
        if (line.rfind("    ", 0) == 0) {
            ASSERT_LT(entry, library.size());
            const LibraryEntry& e = library[entry];
            SCOPED_TRACE(line);
            EXPECT_EQ(line.rfind("    " + std::to_string(entry) + " ", 0), 0u);
            EXPECT_NE(line.find(" " + e.name + " "), std::string::npos);
            if (e.factory) EXPECT_EQ(heading, e.category.empty() ? "Others" : e.category);
            else EXPECT_NE(line.find("[Drones] "), std::string::npos);
            entry++;
        } else if (line.rfind("  ", 0) == 0 && line.back() == ':') {
            heading = line.substr(2, line.size() - 3);
            headings.push_back(heading);
        }
    }
    EXPECT_EQ(entry, library.size());
    std::vector<std::string> expected(patchCategories, patchCategories + patchCategoryCount);
    expected.push_back("Others");
    EXPECT_EQ(headings, expected);
    EXPECT_NE(listing.find("User patches ("), std::string::npos);
}

}  // namespace
