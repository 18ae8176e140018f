// The LV2 instrument: the bundle validates and describes the parameter
// table, and two instances side by side, at different rates and with host
// blocks of any length, each play exactly what `orva render --block 16`
// renders for the same events.
#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "patch/factory_patches.h"
#include "patch/library.h"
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
    const char* param;  // a row of the table, or a MIDI switch's port symbol
    float value;        // port units; NaN: the port's default plus one
};

// The MIDI switches' ports as a case sets them from the start, and the
// renderer's switches that are the same.
struct SwitchPorts {
    float pedal = 1.0f, bendRange = 2.0f, modWheel = 0.0f;
    MidiSwitches Switches() const {
        MidiSwitches s;
        s.sustainPedal = pedal > 0.0f;
        s.bendRange = (int32_t)bendRange;
        s.modWheel = modWheel >= 1.0f;
        return s;
    }
};

struct Case {
    const char* what;
    uint32_t rate;
    std::vector<uint32_t> blocks;  // host block lengths, repeated
    const char* score;
    std::vector<PortChange> changes;
    SwitchPorts switches = {};
};

int ParamIndex(const char* name) { return (int)(FindParam(name) - params); }

int SwitchIndex(const char* symbol) {
    for (int k = 0; k < switchPortCount; k++)
        if (std::strcmp(switchPorts[k].symbol, symbol) == 0) return k;
    return -1;
}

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
        plugin.Switch(switchSustainPedal) = c.switches.pedal;
        plugin.Switch(switchBendRange) = c.switches.bendRange;
        plugin.Switch(switchModWheel) = c.switches.modWheel;
    }

    uint64_t FrameAt(double time) const { return (uint64_t)std::llround(time * (double)c.rate); }

    bool Step() {
        if (pos >= total) return false;
        for (; nextChange < c.changes.size() && FrameAt(c.changes[nextChange].time) <= pos; nextChange++) {
            const PortChange& change = c.changes[nextChange];
            int k = SwitchIndex(change.param);
            float& port = k >= 0 ? plugin.Switch(k) : plugin.Control(ParamIndex(change.param));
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
    settings.switches = c.switches.Switches();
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
        EXPECT_EQ(def, PortFromStored(p, p.defaultValue));
        EXPECT_EQ(p.defaultValue, p.get(synth));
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
// effect would be heard in both; the MIDI switches' ports against the
// renderer's switches.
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
        // The switches as `orva render --sustain-pedal --bend-range 7
        // --mod-wheel lfo` has them: a note the pedal holds, the wheel at
        // 7 then (RPN 0) 12 semitones, the mod wheel bringing in the LFO's
        // vibrato, the pedal let go with a note of its own sounding.
        {"48 kHz, blocks of 100 frames, the pedal, bend range 7 and RPN 0, the mod wheel on the LFO",
         48000,
         {100},
         "0 key F3\n0 key Right\n0 key F1\n0 key Down\n0 key Down\n0 key Down\n0 key Down\n0 key Down\n"
         "0 key Down\n0 key Right\n0 key Right\n0 key Right\n"
         "0 midi 90 3C 64\n0.1 midi B0 40 7F\n0.2 midi 80 3C 00\n0.3 midi E0 7F 7F\n0.4 midi B0 01 40\n"
         "0.5 midi B0 65 00\n0.5 midi B0 64 00\n0.5 midi B0 06 0C\n0.6 midi 90 43 50\n0.7 midi B0 40 00\n"
         "0.9 midi 80 43 00\n1.1 end\n",
         {{0, "lfo.enabled", 1.0f}, {0, "osc1.frequency.lfo", 3.0f}},
         {1.0f, 7.0f, 1.0f}},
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

namespace {

// Plays a case through the plugin, `before` run on the instance first.
template <typename Before>
Driver* Played(const Case& c, Before before) {
    Driver* d = new Driver(c, 4096);
    EXPECT_TRUE(d->plugin.Ok());
    before(d->plugin);
    while (d->Step()) {
    }
    return d;
}

size_t Mismatches(const Driver& d, const std::vector<int16_t>& expected) {
    EXPECT_EQ(expected.size(), 2 * d.left.size());
    if (expected.size() != 2 * d.left.size()) return SIZE_MAX;
    size_t mismatches = 0;
    for (size_t i = 0; i < d.left.size(); i++)
        if (d.left[i] != (float)expected[2 * i] / 32768.0f || d.right[i] != (float)expected[2 * i + 1] / 32768.0f)
            mismatches++;
    return mismatches;
}

double RmsBetween(const Driver& d, double from, double to) {
    return Rms(d.left, (size_t)(from * d.c.rate), (size_t)(to * d.c.rate));
}

// A folder of its own under /tmp, removed with what is in it.
struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/orva-lv2-test-XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~TempDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
};

bool WriteText(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// A patch unlike the start-up one in every part a note shows: both
// oscillators with sync, the filter swept by its envelope, the echo.
Patch TestPatch(const char* name) {
    Patch patch;
    PatchDefaults(patch);
    patch.name = name;
    patch.description = "a lead the tests load from a file";
    auto set = [&](const char* param, float value) { patch.values[ParamIndex(param)] = value; };
    set("osc2.enabled", 1.0f);
    set("osc2.sync", 1.0f);
    set("osc2.frequency", 0.75f);
    set("osc1.wave", 4.0f);
    set("filter.enabled", 1.0f);
    set("filter.cutoff.env", 2.5f);
    set("filter.resonance", 1.5f);
    set("fx.enabled", 1.0f);
    set("fx.echo", 1.0f);
    return patch;
}

const char* const chordScore = "0 midi 90 3C 64\n0 midi 90 40 50\n0.3 midi 80 3C 00\n0.4 midi 80 40 00\n0.8 end\n";

}  // namespace

// Name, maker, version and class as hosts show them; no licence, as the
// project has chosen none; every control port in a group of its page.
TEST(Lv2Bundle, DescribesThePluginAndGroupsItsPorts) {
    LilvWorld* world = lilv_world_new();
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, (Lv2BundleDir() + "/").c_str());
    lilv_world_load_bundle(world, bundle);
    LilvNode* uri = lilv_new_uri(world, orvaPluginUri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    ASSERT_NE(plugin, nullptr);
    auto value = [&](const char* predicate) {
        LilvNode* p = lilv_new_uri(world, predicate);
        LilvNodes* values = lilv_plugin_get_value(plugin, p);
        std::string text = values ? lilv_node_as_string(lilv_nodes_get_first(values)) : "";
        lilv_nodes_free(values);
        lilv_node_free(p);
        return text;
    };
    LilvNode* name = lilv_plugin_get_name(plugin);
    EXPECT_STREQ(lilv_node_as_string(name), "ORVA");
    lilv_node_free(name);
    LilvNode* author = lilv_plugin_get_author_name(plugin);
    ASSERT_NE(author, nullptr);
    EXPECT_STREQ(lilv_node_as_string(author), "The authors of ORVA");
    lilv_node_free(author);
    EXPECT_EQ(value(LILV_NS_LV2 "minorVersion"), std::to_string(ORVA_VERSION_MINOR));
    EXPECT_EQ(value(LILV_NS_LV2 "microVersion"), std::to_string(ORVA_VERSION_MICRO));
    EXPECT_EQ(value(LILV_NS_DOAP "license"), "");
    // The switches as a DAW user expects them: the pedal on, the wheel's
    // usual 2 semitones, the mod wheel off (the patches' LFO depths).
    Lv2Instance host(48000.0, 64);
    const float wanted[switchPortCount][3] = {{1, 0, 1}, {2, 1, 24}, {0, 0, 1}};
    for (int k = 0; k < switchPortCount; k++) {
        float def, lo, hi;
        host.PortRangeOf(portFirstSwitch + k, def, lo, hi);
        EXPECT_EQ(def, wanted[k][0]) << switchPorts[k].symbol;
        EXPECT_EQ(lo, wanted[k][1]) << switchPorts[k].symbol;
        EXPECT_EQ(hi, wanted[k][2]) << switchPorts[k].symbol;
    }
    LilvNode* type = lilv_new_uri(world, LILV_NS_RDF "type");
    LilvNode* instrument = lilv_new_uri(world, LILV_NS_LV2 "InstrumentPlugin");
    LilvNodes* types = lilv_plugin_get_value(plugin, type);
    EXPECT_TRUE(types && lilv_nodes_contains(types, instrument));
    lilv_nodes_free(types);
    lilv_node_free(instrument);
    lilv_node_free(type);

    LilvNode* groupKey = lilv_new_uri(world, "http://lv2plug.in/ns/ext/port-groups#group");
    LilvNode* nameKey = lilv_new_uri(world, LILV_NS_LV2 "name");
    LilvNode* logarithmic = lilv_new_uri(world, "http://lv2plug.in/ns/ext/port-props#logarithmic");
    for (uint32_t i = portFirstSwitch; i < portCount; i++) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        SCOPED_TRACE(lilv_node_as_string(lilv_port_get_symbol(plugin, port)));
        LilvNodes* groups = lilv_port_get_value(plugin, port, groupKey);
        ASSERT_NE(groups, nullptr);
        LilvNodes* groupName = lilv_world_find_nodes(world, lilv_nodes_get_first(groups), nameKey, nullptr);
        EXPECT_NE(groupName, nullptr);
        if (i >= portFirstParam) {
            const ParamDesc& p = params[i - portFirstParam];
            std::string want = p.page >= 0 ? "#group_" + std::string(pageNames[p.page]) : "";
            for (char& c : want) c = (char)std::tolower((unsigned char)c);
            EXPECT_NE(std::string(lilv_node_as_uri(lilv_nodes_get_first(groups))).find(want), std::string::npos);
            // LV2 takes a logarithmic range only above 0.
            if (lilv_port_has_property(plugin, port, logarithmic)) {
                EXPECT_GT(p.lo, 0.0f);
            }
        }
        lilv_nodes_free(groupName);
        lilv_nodes_free(groups);
    }
    lilv_node_free(logarithmic);
    lilv_node_free(nameKey);
    lilv_node_free(groupKey);
    lilv_node_free(uri);
    lilv_node_free(bundle);
    lilv_world_free(world);
}

// Presets that hosts which type URIs (jalv's console) take as they are:
// plain ASCII, nothing escaped, each its own; the labels keep the names.
TEST(Lv2Bundle, PresetUrisArePlainAndLabelsAreTheNames) {
    std::vector<Lv2Preset> presets = Lv2Instance::BundlePresets(Lv2BundleDir());
    ASSERT_EQ((int)presets.size(), factoryPatchCount);
    std::set<std::string> uris, labels;
    for (const Lv2Preset& p : presets) {
        SCOPED_TRACE(p.uri);
        EXPECT_EQ(p.uri.find(orvaFactoryPresetPrefix), 0u);
        for (char c : p.uri) EXPECT_TRUE(c > ' ' && c < 127 && c != '%');
        uris.insert(p.uri);
        labels.insert(p.label);
    }
    EXPECT_EQ(uris.size(), presets.size());
    for (int k = 0; k < factoryPatchCount; k++) EXPECT_EQ(labels.count(factoryPatches[k].name), 1u);
}

// The pedal holds a released note until it goes up; with its port off the
// note ends at its release; the port switched off while the pedal is down
// lets the held note go, so nothing stays stuck.
TEST(Lv2Plugin, SustainPedalHoldsReleasedNotesUntilItGoesUp) {
    const char* score = "0 midi 90 45 64\n0.1 midi B0 40 7F\n0.3 midi 80 45 00\n0.8 midi B0 40 00\n1.2 end\n";
    const struct {
        const char* what;
        std::vector<PortChange> changes;
        float pedalPort;
        bool heldAt05, heldAt1;  // sounding at 0.45..0.6 s and at 1.0..1.2 s
    } cases[] = {
        {"pedal port on", {}, 1.0f, true, false},
        {"pedal port off", {}, 0.0f, false, false},
        {"pedal port switched off while the pedal is down", {{0.4, "sustain_pedal", 0.0f}}, 1.0f, false, false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        Case c = {t.what, 48000, {256}, score, t.changes};
        c.switches.pedal = t.pedalPort;
        Driver* d = Played(c, [](Lv2Instance&) {});
        EXPECT_GT(RmsBetween(*d, 0.05, 0.25), 0.01) << "the note is not heard";
        if (t.heldAt05)
            EXPECT_GT(RmsBetween(*d, 0.45, 0.6), 0.01);
        else
            EXPECT_LT(RmsBetween(*d, 0.45, 0.6), 1e-4);
        EXPECT_LT(RmsBetween(*d, 1.0, 1.2), 1e-4);
        delete d;
    }
}

// The wheel all the way up bends by the bend range port's semitones, or by
// what RPN 0 sets after it.
TEST(Lv2Plugin, BendRangePortSetsTheWheelsRange) {
    const struct {
        float port;
        const char* rpn;  // RPN 0 data entry before the note, or ""
        double cents;
    } cases[] = {
        {12.0f, "", 1200.0},
        {2.0f, "", 200.0},
        {24.0f, "", 2400.0},
        {2.0f, "0 midi B0 65 00\n0 midi B0 64 00\n0 midi B0 06 0C\n", 1200.0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(std::to_string(t.port) + (t.rpn[0] ? " then RPN 0 at 12" : ""));
        std::string score = std::string(t.rpn) + "0 midi E0 7F 7F\n0 midi 90 45 64\n1 end\n";
        Case c = {"bend", 48000, {480}, score.c_str(), {{0, "osc1.wave", 0.0f}}};
        c.switches.bendRange = t.port;
        Driver* d = Played(c, [](Lv2Instance&) {});
        std::vector<float> note(d->left.begin() + 9600, d->left.end());
        // The wheel's top is 8191 of 8192 steps.
        double want = t.cents * 8191.0 / 8192.0;
        EXPECT_NEAR(Cents(PeakHz(note, 48000, 300, 2000), 440.0), want, 3.0);
        delete d;
    }
}

// A patch file chosen through the file parameter plays as `orva render
// --patch FILE`, after a reactivation too, and the session saved then
// restores it though the host's ports, which never follow a file, stand
// for the preset before it; a path that is no patch tells the host's log
// why and changes nothing.
TEST(Lv2Plugin, PatchFileParameterPlaysThePatchAsTheRendererDoes) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string good = dir.path + "/Test Lead.orvapatch";
    ASSERT_TRUE(WriteText(good, PatchWrite(TestPatch("Test Lead"))));
    std::string broken = dir.path + "/broken.orvapatch";
    ASSERT_TRUE(WriteText(broken, "osc1.wave = NoSuchWave\n"));
    Patch patch;
    std::string error;
    ASSERT_TRUE(LoadPatchFile(good, patch, error)) << error;
    Case c = {"file", 48000, {333}, chordScore, {}};
    auto load = [](const std::string& path) {
        return [path](Lv2Instance& plugin) {
            plugin.SetPatchFile(path);
            plugin.Run(64, {});
            plugin.Reactivate();
        };
    };

    // A factory preset first, so the host's ports stand for another patch
    // than the file's.
    Driver* d = Played(c, [&](Lv2Instance& plugin) {
        ASSERT_TRUE(plugin.LoadPreset("Sync Lead"));
        load(good)(plugin);
    });
    EXPECT_EQ(Mismatches(*d, Rendered(c, &patch)), 0u);
    EXPECT_TRUE(d->plugin.LogLines().empty());
    std::string saved = d->plugin.SaveState();
    EXPECT_NE(saved.find("Test Lead"), std::string::npos) << saved;
    delete d;

    d = Played(c, [&](Lv2Instance& plugin) { ASSERT_TRUE(plugin.RestoreState(saved)); });
    EXPECT_EQ(Mismatches(*d, Rendered(c, &patch)), 0u) << "the restored session lost the file's patch";
    delete d;

    for (const std::string& bad : {broken, dir.path + "/missing.orvapatch", dir.path}) {
        SCOPED_TRACE(bad);
        d = Played(c, load(bad));
        EXPECT_EQ(Mismatches(*d, Rendered(c)), 0u);
        ASSERT_EQ(d->plugin.LogLines().size(), 1u);
        EXPECT_NE(d->plugin.LogLines()[0].find(bad), std::string::npos) << d->plugin.LogLines()[0];
        delete d;
    }
}

// The user's library as a bundle of presets (scripts/install-lv2 writes
// it): every readable patch by its name, at a URI of plain characters
// even where two names make the same slug, and each plays as the renderer
// plays its file.
TEST(Lv2Bundle, UserLibraryBecomesPresetsThatPlayTheirPatches) {
    TempDir data, out;
    ASSERT_FALSE(data.path.empty());
    ASSERT_FALSE(out.path.empty());
    std::string folder = data.path + "/orva/patches";
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    const char* const names[] = {"Test Lead", "test_lead", "My Pad 2.0"};
    for (const char* name : names) ASSERT_TRUE(WriteText(folder + "/" + name + ".orvapatch", PatchWrite(TestPatch(name))));
    ASSERT_TRUE(WriteText(folder + "/unreadable.orvapatch", "no patch\n"));
    int status = 0;
    std::string said = RunCommand("XDG_DATA_HOME='" + data.path + "' " ORVA_LV2_TTL " --user-presets '" + out.path + "'", status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_NE(said.find("unreadable"), std::string::npos) << said;

    std::vector<Lv2Preset> presets = Lv2Instance::BundlePresets(out.path);
    ASSERT_EQ(presets.size(), 3u);
    std::set<std::string> uris;
    for (const Lv2Preset& p : presets) {
        SCOPED_TRACE(p.label);
        EXPECT_EQ(p.uri.find(orvaUserPresetPrefix), 0u);
        for (char c : p.uri) EXPECT_TRUE(c > ' ' && c < 127 && c != '%');
        uris.insert(p.uri);
        Patch patch;
        std::string error;
        ASSERT_TRUE(LoadPatchFile(folder + "/" + p.label + ".orvapatch", patch, error)) << error;
        Case c = {"user preset", 48000, {480}, chordScore, {}};
        Driver* d = Played(c, [&](Lv2Instance& plugin) { ASSERT_TRUE(plugin.RestoreState(p.state)); });
        EXPECT_EQ(Mismatches(*d, Rendered(c, &patch)), 0u);
        delete d;
    }
    EXPECT_EQ(uris.size(), 3u);
}
