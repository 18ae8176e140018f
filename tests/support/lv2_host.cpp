#include "tests/support/lv2_host.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <mutex>

namespace {

// URIDs for every instance of the process.
std::mutex uridMutex;
std::vector<std::string> uris;

LV2_URID MapUri(LV2_URID_Map_Handle, const char* uri) {
    std::lock_guard<std::mutex> lock(uridMutex);
    for (size_t i = 0; i < uris.size(); i++)
        if (uris[i] == uri) return (LV2_URID)(i + 1);
    uris.push_back(uri);
    return (LV2_URID)uris.size();
}

LV2_URID_Map uridMap = {nullptr, MapUri};
LV2_Feature mapFeature = {LV2_URID__map, &uridMap};
const LV2_Feature* features[] = {&mapFeature, nullptr};

// The world holds the bundle only; built once, kept for the process.
LilvWorld* World() {
    static LilvWorld* world = [] {
        LilvWorld* w = lilv_world_new();
        LilvNode* bundle = lilv_new_file_uri(w, nullptr, (Lv2BundleDir() + "/").c_str());
        lilv_world_load_bundle(w, bundle);
        lilv_node_free(bundle);
        return w;
    }();
    return world;
}

const LilvPlugin* Plugin() {
    LilvWorld* w = World();
    LilvNode* uri = lilv_new_uri(w, orvaPluginUri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w), uri);
    lilv_node_free(uri);
    return plugin;
}

}  // namespace

std::string Lv2BundleDir() { return ORVA_LV2_BUNDLE; }

Lv2Instance::Lv2Instance(double rate, uint32_t maxBlock)
    : defaults(portCount), minimums(portCount), maximums(portCount), left(maxBlock), right(maxBlock),
      atoms(4096) {
    const LilvPlugin* plugin = Plugin();
    if (!plugin || lilv_plugin_get_num_ports(plugin) != portCount) return;
    lilv_plugin_get_port_ranges_float(plugin, minimums.data(), maximums.data(), defaults.data());
    for (int i = 0; i < paramCount; i++) controls[i] = defaults[portFirstParam + i];
    LilvInstance* inst = lilv_plugin_instantiate(plugin, rate, features);
    if (!inst) return;
    instance = (LilvInstanceImpl*)inst;
    lilv_instance_connect_port(inst, portMidiIn, atoms.data());
    lilv_instance_connect_port(inst, portLeftOut, left.data());
    lilv_instance_connect_port(inst, portRightOut, right.data());
    for (int i = 0; i < paramCount; i++) lilv_instance_connect_port(inst, portFirstParam + i, &controls[i]);
    lilv_instance_activate(inst);
}

Lv2Instance::~Lv2Instance() {
    if (!instance) return;
    LilvInstance* inst = (LilvInstance*)instance;
    lilv_instance_deactivate(inst);
    lilv_instance_free(inst);
}

void Lv2Instance::PortRangeOf(uint32_t port, float& def, float& lo, float& hi) const {
    def = defaults[port];
    lo = minimums[port];
    hi = maximums[port];
}

void Lv2Instance::Reactivate() {
    lilv_instance_deactivate((LilvInstance*)instance);
    lilv_instance_activate((LilvInstance*)instance);
}

void Lv2Instance::Run(uint32_t frames, const std::vector<Lv2Midi>& events) {
    LilvInstance* inst = (LilvInstance*)instance;
    LV2_Atom_Sequence* seq = (LV2_Atom_Sequence*)atoms.data();
    uint32_t capacity = (uint32_t)(atoms.size() * sizeof atoms[0]);
    seq->atom.type = MapUri(nullptr, LV2_ATOM__Sequence);
    seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
    seq->body.unit = 0;
    seq->body.pad = 0;
    LV2_URID midiType = MapUri(nullptr, LV2_MIDI__MidiEvent);
    for (const Lv2Midi& m : events) {
        struct {
            LV2_Atom_Event head;
            uint8_t data[8];
        } ev = {};
        ev.head.time.frames = m.frame;
        ev.head.body.type = midiType;
        ev.head.body.size = m.size;
        std::memcpy(ev.data, m.bytes, m.size);
        lv2_atom_sequence_append_event(seq, capacity, &ev.head);
    }
    lilv_instance_run(inst, frames);
}
