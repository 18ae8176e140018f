// The LV2 instrument: the bundle validates and describes the parameter
// table, and two instances side by side, at different rates and with host
// blocks of any length, each play exactly what `orva render --block 16`
// renders for the same events.
#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "patch/factory_patches.h"
#include "patch/patch_file.h"
#include "engine/synth.h"
#include "offline/render.h"
#include "offline/score.h"
#include "plugin/ports.h"
#include "tests/support/lv2_host.h"
#include "tests/support/measure.h"

namespace {

std::string RunCommand(const std::string& command, int& status) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    status = pclose(p);
    return out;
}

// A control port set from the time given, as the host sets it before the
// run that starts at that frame; the score types the same edit.
struct PortChange {
    double time;
    const char* param;
    float value;  // port units; NaN: the port's default plus one
};

struct Case {
    const char* what;
    uint32_t rate;
    std::vector<uint32_t> blocks;  // host block lengths, repeated
    const char* score;
    std::vector<PortChange> changes;
};

int ParamIndex(const char* name) { return (int)(FindParam(name) - params); }

uint8_t MessageSize(uint32_t message) {
    uint32_t kind = (message >> 4) & 0xfu;
    return kind == 0xc || kind == 0xd ? 2 : 3;
}

// Feeds one instance block by block; Step runs one block.
struct Driver {
    const Case& c;
    Lv2Instance plugin;
    Score score;
    uint64_t total = 0, pos = 0;
    size_t nextEvent = 0, nextChange = 0, block = 0;
    std::vector<float> left, right;

    Driver(const Case& c_, uint32_t maxBlock) : c(c_), plugin((double)c_.rate, maxBlock) {
        ScoreError error;
        EXPECT_TRUE(ParseScoreText(c.score, score, error)) << error.line << ": " << error.message;
        RenderSettings settings;
        settings.rate = c.rate;
        total = RenderFrameCount(score, settings);
    }

    uint64_t FrameAt(double time) const { return (uint64_t)std::llround(time * (double)c.rate); }

    bool Step() {
        if (pos >= total) return false;
        for (; nextChange < c.changes.size() && FrameAt(c.changes[nextChange].time) <= pos; nextChange++) {
            const PortChange& change = c.changes[nextChange];
            float& port = plugin.Control(ParamIndex(change.param));
            port = std::isnan(change.value) ? port + 1.0f : change.value;
        }
        uint64_t n = std::min<uint64_t>(c.blocks[block++ % c.blocks.size()], total - pos);
        if (nextChange < c.changes.size()) n = std::min(n, FrameAt(c.changes[nextChange].time) - pos);
        std::vector<Lv2Midi> events;
        for (; nextEvent < score.events.size(); nextEvent++) {
            const ScoreEvent& e = score.events[nextEvent];
            if (e.kind != ScoreEventKind::Midi) continue;
            uint64_t frame = FrameAt(e.time);
            if (frame >= pos + n) break;
            Lv2Midi m = {(uint32_t)(std::max(frame, pos) - pos),
                         {(uint8_t)e.message, (uint8_t)(e.message >> 8), (uint8_t)(e.message >> 16)},
                         MessageSize(e.message)};
            events.push_back(m);
        }
        plugin.Run((uint32_t)n, events);
        left.insert(left.end(), plugin.Left(), plugin.Left() + n);
        right.insert(right.end(), plugin.Right(), plugin.Right() + n);
        pos += n;
        return true;
    }
};

std::vector<int16_t> Rendered(const Case& c, const Patch* patch = nullptr) {
    Score score;
    ScoreError error;
    EXPECT_TRUE(ParseScoreText(c.score, score, error));
    RenderSettings settings;
    settings.rate = c.rate;
    settings.block = 16;
    if (patch) settings.patch = *patch;
    std::vector<int16_t> samples;
    static Instrument instrument;
    RenderScore(instrument, score, settings, [&](const int16_t* s, uint32_t frames) {
        samples.insert(samples.end(), s, s + 2 * frames);
        return true;
    });
    return samples;
}

}  // namespace

TEST(Lv2Bundle, Validates) {
    std::string dir = Lv2BundleDir();
    int status = 0;
    std::string out = RunCommand("lv2_validate " + dir + "/manifest.ttl " + dir + "/orva.ttl " + dir + "/presets.ttl", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Found 0 errors"), std::string::npos) << out;
}

TEST(Lv2Bundle, PortsAreTheParameterTable) {
    LilvWorld* world = lilv_world_new();
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, (Lv2BundleDir() + "/").c_str());
    lilv_world_load_bundle(world, bundle);
    LilvNode* uri = lilv_new_uri(world, orvaPluginUri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    ASSERT_NE(plugin, nullptr);
    EXPECT_TRUE(lilv_plugin_verify(plugin));
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), portCount);

    static Synth synth;
    EngineStartup(synth);
    Lv2Instance host(48000.0, 64);
    ASSERT_TRUE(host.Ok());
    for (int i = 0; i < paramCount; i++) {
        const ParamDesc& p = params[i];
        SCOPED_TRACE(p.name);
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, portFirstParam + i);
        char symbol[64];
        PortSymbol(p, symbol, sizeof symbol);
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), symbol);
        float def, lo, hi, wantLo, wantHi;
        host.PortRangeOf(portFirstParam + i, def, lo, hi);
        PortRange(p, wantLo, wantHi);
        EXPECT_EQ(def, PortFromStored(p, p.get(synth)));
        EXPECT_EQ(lo, wantLo);
        EXPECT_EQ(hi, wantHi);
        LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
        EXPECT_EQ(points ? (int)lilv_scale_points_size(points) : 0, p.kind == ParamKind::Choice ? p.choiceCount : 0);
        lilv_scale_points_free(points);
    }
    lilv_node_free(uri);
    lilv_node_free(bundle);
    lilv_world_free(world);
}

TEST(Lv2Plugin, RateOutsideTheEnginesRangeIsRefused) {
    for (double rate : {7999.0, 192001.0}) {
        SCOPED_TRACE(rate);
        Lv2Instance host(rate, 64);
        EXPECT_FALSE(host.Ok());
    }
}

// After a deactivation nothing of the earlier stream sounds on: the same
// notes give the same samples again, the echo's tail and the voices of the
// first pass gone, the ports' patch kept.
TEST(Lv2Plugin, ReactivationStartsAfresh) {
    Lv2Instance plugin(48000.0, 500);
    ASSERT_TRUE(plugin.Ok());
    plugin.Control(ParamIndex("fx.enabled")) = 1.0f;
    plugin.Control(ParamIndex("fx.echo")) = 1.0f;
    plugin.Control(ParamIndex("filter.enabled")) = 1.0f;
    std::vector<float> passes[2];
    for (std::vector<float>& pass : passes) {
        for (int b = 0; b < 60; b++) {
            std::vector<Lv2Midi> events;
            if (b == 0) events = {{7, {0x90, 60, 100}, 3}, {300, {0x90, 67, 90}, 3}};
            plugin.Run(500, events);
            pass.insert(pass.end(), plugin.Left(), plugin.Left() + 500);
        }
        plugin.Reactivate();
    }
    EXPECT_GT(Peak(passes[0]), 0.01);
    EXPECT_TRUE(passes[0] == passes[1]);
}

// Notes at frames on and off the control grid, a chord, the pitch wheel, All
// Notes Off and Reset All Controllers; port edits at the start and during
// the notes; one instance with an effect on and one without, so a shared
// effect would be heard in both.
TEST(Lv2Plugin, EqualsTheRendererAtAnyRateAndBlockLengthOnTwoThreads) {
    const Case cases[] = {
        {"44.1 kHz, blocks of 333 frames, filter and oscillator 2 on, its waveform changed while notes sound",
         44100,
         {333},
         "0 key F4\n0 key Right\n0 key F2\n0 key Right\n"
         "0 midi 90 3C 64\n0.0131 midi 90 43 50\n0.25 midi E0 00 50\n"
         "0.5 key Down\n0.5 key Right\n"
         "0.7 midi 80 3C 00\n0.8 midi 90 48 7F\n0.9 midi B0 7B 00\n1.0 midi B0 79 00\n1.3 end\n",
         {{0, "filter.enabled", 1.0f}, {0, "osc2.enabled", 1.0f}, {0.5, "osc2.wave", NAN}}},
        {"96 kHz, blocks of 1 to 4096 frames, the echo on",
         96000,
         {1, 15, 1000, 4096, 7, 64, 2},
         "0 key F6\n0 key Right\n0 key Down\n0 key Down\n0 key Down\n0 key Down\n0 key Right\n"
         "0.001 midi 90 30 40\n0.001 midi 90 34 40\n0.001 midi 90 37 40\n0.2 midi E0 7F 7F\n"
         "0.4 midi 90 30 00\n0.41 midi 80 34 00\n0.6 midi B0 7B 00\n1.2 end\n",
         {{0, "fx.enabled", 1.0f}, {0, "fx.echo", 1.0f}}},
    };
    // Both instances live at once, each run by a thread of its own, as a
    // host with parallel processing runs them.
    std::vector<Driver*> drivers;
    for (const Case& c : cases) drivers.push_back(new Driver(c, 4096));
    for (Driver* d : drivers) ASSERT_TRUE(d->plugin.Ok());
    std::vector<std::thread> threads;
    for (Driver* d : drivers) threads.emplace_back([d] {
        while (d->Step()) {
        }
    });
    for (std::thread& t : threads) t.join();
    for (Driver* d : drivers) {
        SCOPED_TRACE(d->c.what);
        std::vector<int16_t> expected = Rendered(d->c);
        ASSERT_EQ(expected.size(), 2 * d->left.size());
        size_t mismatches = 0, first = SIZE_MAX;
        bool sound = false;
        for (size_t i = 0; i < d->left.size(); i++) {
            if (expected[2 * i] != 0) sound = true;
            if (d->left[i] != (float)expected[2 * i] / 32768.0f || d->right[i] != (float)expected[2 * i + 1] / 32768.0f) {
                if (first == SIZE_MAX) first = i;
                mismatches++;
            }
        }
        EXPECT_TRUE(sound) << "the render is silent: the score plays nothing";
        EXPECT_EQ(mismatches, 0u) << "first at frame " << first << ": plugin " << d->left[first] * 32768.0f
                                  << ", renderer " << expected[2 * first];
    }
    for (Driver* d : drivers) delete d;
}

// Save, change every parameter, restore: the state saved again is the same,
// the patch text and every port.
TEST(Lv2Plugin, StateRestoresThePatchAfterEveryParameterChanged) {
    Lv2Instance plugin(48000.0, 256);
    ASSERT_TRUE(plugin.Ok());
    ASSERT_TRUE(plugin.LoadPreset("Sync Lead"));
    plugin.Control(ParamIndex("fx.enabled")) = 1.0f;
    plugin.Control(ParamIndex("fx.echo")) = 1.0f;
    plugin.Run(256, {{0, {0x90, 60, 100}, 3}});
    std::string saved = plugin.SaveState();
    ASSERT_NE(saved.find("urn:orva:synth#patch"), std::string::npos) << saved;
    ASSERT_NE(saved.find("osc2.sync = on"), std::string::npos) << saved;

    for (int i = 0; i < paramCount; i++) {
        float def, lo, hi;
        plugin.PortRangeOf(portFirstParam + i, def, lo, hi);
        plugin.Control(i) = plugin.Control(i) != hi ? hi : lo;
    }
    plugin.Run(256, {});
    plugin.Run(256, {});
    EXPECT_NE(plugin.SaveState(), saved);
    ASSERT_TRUE(plugin.RestoreState(saved));
    plugin.Run(256, {});
    EXPECT_EQ(plugin.SaveState(), saved);

    // A state (a shared session) asking for a blasting level is refused and
    // changes nothing, as such a patch file is.
    size_t at = saved.find("output.level = ");
    ASSERT_NE(at, std::string::npos) << saved;
    std::string loud = saved;
    loud.replace(at, saved.find(" %", at) - at, "output.level = 1e30");
    ASSERT_NE(loud, saved);
    plugin.RestoreState(loud);
    plugin.Run(256, {});
    EXPECT_EQ(plugin.SaveState(), saved);
}

// Every factory patch is a preset of the bundle, and loaded as a host loads
// it the plugin plays exactly what `orva render --patch NAME` renders.
TEST(Lv2Plugin, EveryFactoryPresetPlaysAsTheRendererPlaysItsPatch) {
    std::vector<std::string> labels = Lv2Instance::PresetLabels();
    EXPECT_EQ((int)labels.size(), factoryPatchCount);
    const char* score = "0 midi 90 3C 64\n0 midi 90 40 50\n0 midi 90 43 50\n0.5 midi 80 3C 00\n0.5 midi 80 40 00\n"
                        "0.5 midi 80 43 00\n0.8 end\n";
    for (int k = 0; k < factoryPatchCount; k++) {
        const FactoryPatch& f = factoryPatches[k];
        SCOPED_TRACE(f.name);
        Patch patch;
        std::string error;
        ASSERT_TRUE(PatchRead(f.text, f.name, patch, error)) << error;
        Case c = {f.name, 48000, {480}, score, {}};
        Driver d(c, 480);
        ASSERT_TRUE(d.plugin.Ok());
        ASSERT_TRUE(d.plugin.LoadPreset(patch.name));
        while (d.Step()) {
        }
        std::vector<int16_t> expected = Rendered(c, &patch);
        ASSERT_EQ(expected.size(), 2 * d.left.size());
        size_t mismatches = 0;
        for (size_t i = 0; i < d.left.size(); i++)
            if (d.left[i] != (float)expected[2 * i] / 32768.0f || d.right[i] != (float)expected[2 * i + 1] / 32768.0f)
                mismatches++;
        EXPECT_EQ(mismatches, 0u);
    }
}
