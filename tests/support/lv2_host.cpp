#include "tests/support/lv2_host.h"

#include <lilv/lilv.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdarg>
#include <cstdio>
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

const char* UnmapUri(LV2_URID_Unmap_Handle, LV2_URID urid) {
    std::lock_guard<std::mutex> lock(uridMutex);
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}
LV2_URID_Unmap uridUnmap = {nullptr, UnmapUri};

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

int Lv2Instance::LogLine(void* handle, uint32_t, const char* format, va_list args) {
    char line[1024];
    int n = std::vsnprintf(line, sizeof line, format, args);
    ((Lv2Instance*)handle)->logLines.push_back(line);
    return n;
}

int Lv2Instance::LogPrintf(void* handle, uint32_t type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = LogLine(handle, type, format, args);
    va_end(args);
    return n;
}

std::string Lv2BundleDir() { return ORVA_LV2_BUNDLE; }

Lv2Instance::Lv2Instance(double rate, uint32_t maxBlock)
    : defaults(portCount), minimums(portCount), maximums(portCount), left(maxBlock), right(maxBlock),
      atoms(4096) {
    const LilvPlugin* plugin = Plugin();
    if (!plugin || lilv_plugin_get_num_ports(plugin) != portCount) return;
    lilv_plugin_get_port_ranges_float(plugin, minimums.data(), maximums.data(), defaults.data());
    for (int i = 0; i < paramCount; i++) controls[i] = defaults[portFirstParam + i];
    for (int k = 0; k < switchPortCount; k++) switches[k] = defaults[portFirstSwitch + k];
    schedule.handle = this;
    schedule.schedule_work = [](LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data) {
        ((Lv2Instance*)handle)->workQueue.emplace_back((const char*)data, size);
        return LV2_WORKER_SUCCESS;
    };
    log.handle = this;
    log.vprintf = LogLine;
    log.printf = LogPrintf;
    scheduleFeature = {LV2_WORKER__schedule, &schedule};
    logFeature = {LV2_LOG__log, &log};
    instanceFeatures[0] = &mapFeature;
    instanceFeatures[1] = &scheduleFeature;
    instanceFeatures[2] = &logFeature;
    instanceFeatures[3] = nullptr;
    LilvInstance* inst = lilv_plugin_instantiate(plugin, rate, instanceFeatures);
    if (!inst) return;
    instance = (LilvInstanceImpl*)inst;
    lilv_instance_connect_port(inst, portMidiIn, atoms.data());
    lilv_instance_connect_port(inst, portLeftOut, left.data());
    lilv_instance_connect_port(inst, portRightOut, right.data());
    for (int k = 0; k < switchPortCount; k++) lilv_instance_connect_port(inst, portFirstSwitch + k, &switches[k]);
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

void Lv2Instance::SetPort(const char* symbol, const void* data, uint32_t size, uint32_t type) {
    float value;
    if (type == MapUri(nullptr, LV2_ATOM__Float) && size == sizeof(float))
        value = *(const float*)data;
    else if (type == MapUri(nullptr, LV2_ATOM__Double) && size == sizeof(double))
        value = (float)*(const double*)data;
    else if (type == MapUri(nullptr, LV2_ATOM__Int) && size == sizeof(int32_t))
        value = (float)*(const int32_t*)data;
    else
        return;
    char name[64];
    for (int i = 0; i < paramCount; i++) {
        PortSymbol(params[i], name, sizeof name);
        if (std::strcmp(name, symbol) == 0) controls[i] = value;
    }
    for (int k = 0; k < switchPortCount; k++)
        if (std::strcmp(switchPorts[k].symbol, symbol) == 0) switches[k] = value;
}

std::string Lv2Instance::SaveState() {
    auto getValue = [](const char* symbol, void* user, uint32_t* size, uint32_t* type) -> const void* {
        Lv2Instance& self = *(Lv2Instance*)user;
        char name[64];
        for (int i = 0; i < paramCount; i++) {
            PortSymbol(params[i], name, sizeof name);
            if (std::strcmp(name, symbol) != 0) continue;
            *size = sizeof(float);
            *type = MapUri(nullptr, LV2_ATOM__Float);
            return &self.controls[i];
        }
        for (int k = 0; k < switchPortCount; k++) {
            if (std::strcmp(switchPorts[k].symbol, symbol) != 0) continue;
            *size = sizeof(float);
            *type = MapUri(nullptr, LV2_ATOM__Float);
            return &self.switches[k];
        }
        *size = 0;
        *type = 0;
        return nullptr;
    };
    LilvState* state = lilv_state_new_from_instance(Plugin(), (LilvInstance*)instance, &uridMap, nullptr, nullptr,
                                                    nullptr, nullptr, getValue, this, 0, features);
    if (!state) return "";
    char* text = lilv_state_to_string(World(), &uridMap, &uridUnmap, state, "urn:orva:test-state", nullptr);
    std::string out = text ? text : "";
    lilv_free(text);
    lilv_state_free(state);
    return out;
}


bool Lv2Instance::RestoreState(const std::string& turtle) {
    LilvState* state = lilv_state_new_from_string(World(), &uridMap, turtle.c_str());
    if (!state) return false;
    lilv_state_restore(state, (LilvInstance*)instance, [](const char* symbol, void* user, const void* value,
                                                           uint32_t size, uint32_t type) {
        ((Lv2Instance*)user)->SetPort(symbol, value, size, type);
    }, this, 0, features);
    lilv_state_free(state);
    return true;
}

std::vector<std::string> Lv2Instance::PresetLabels() {
    std::vector<std::string> labels;
    LilvWorld* w = World();
    LilvNode* presetClass = lilv_new_uri(w, LV2_PRESETS__Preset);
    LilvNode* label = lilv_new_uri(w, LILV_NS_RDFS "label");
    LilvNodes* presets = lilv_plugin_get_related(Plugin(), presetClass);
    LILV_FOREACH(nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        lilv_world_load_resource(w, preset);
        LilvNodes* names = lilv_world_find_nodes(w, preset, label, nullptr);
        if (names) labels.push_back(lilv_node_as_string(lilv_nodes_get_first(names)));
        lilv_nodes_free(names);
    }
    lilv_nodes_free(presets);
    lilv_node_free(label);
    lilv_node_free(presetClass);
    return labels;
}

bool Lv2Instance::LoadPreset(const std::string& wanted) {
    LilvWorld* w = World();
    LilvNode* presetClass = lilv_new_uri(w, LV2_PRESETS__Preset);
    LilvNode* label = lilv_new_uri(w, LILV_NS_RDFS "label");
    LilvNodes* presets = lilv_plugin_get_related(Plugin(), presetClass);
    bool found = false;
    LILV_FOREACH(nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        lilv_world_load_resource(w, preset);
        LilvNodes* names = lilv_world_find_nodes(w, preset, label, nullptr);
        bool match = names && wanted == lilv_node_as_string(lilv_nodes_get_first(names));
        lilv_nodes_free(names);
        if (!match) continue;
        LilvState* state = lilv_state_new_from_world(w, &uridMap, preset);
        if (!state) break;
        lilv_state_restore(state, (LilvInstance*)instance, [](const char* symbol, void* user, const void* value,
                                                               uint32_t size, uint32_t type) {
            ((Lv2Instance*)user)->SetPort(symbol, value, size, type);
        }, this, 0, features);
        lilv_state_free(state);
        found = true;
        break;
    }
    lilv_nodes_free(presets);
    lilv_node_free(label);
    lilv_node_free(presetClass);
    return found;
}

std::vector<Lv2Preset> Lv2Instance::BundlePresets(const std::string& dir) {
    std::vector<Lv2Preset> out;
    LilvWorld* w = lilv_world_new();
    LilvNode* bundle = lilv_new_file_uri(w, nullptr, (dir + "/").c_str());
    lilv_world_load_bundle(w, bundle);
    LilvNode* presetClass = lilv_new_uri(w, LV2_PRESETS__Preset);
    LilvNode* type = lilv_new_uri(w, LILV_NS_RDF "type");
    LilvNode* label = lilv_new_uri(w, LILV_NS_RDFS "label");
    LilvNodes* presets = lilv_world_find_nodes(w, nullptr, type, presetClass);
    LILV_FOREACH(nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        lilv_world_load_resource(w, preset);
        Lv2Preset p;
        p.uri = lilv_node_as_uri(preset);
        LilvNodes* names = lilv_world_find_nodes(w, preset, label, nullptr);
        if (names) p.label = lilv_node_as_string(lilv_nodes_get_first(names));
        lilv_nodes_free(names);
        if (LilvState* state = lilv_state_new_from_world(w, &uridMap, preset)) {
            char* text = lilv_state_to_string(w, &uridMap, &uridUnmap, state, p.uri.c_str(), nullptr);
            if (text) p.state = text;
            lilv_free(text);
            lilv_state_free(state);
        }
        out.push_back(p);
    }
    lilv_nodes_free(presets);
    lilv_node_free(label);
    lilv_node_free(type);
    lilv_node_free(presetClass);
    lilv_node_free(bundle);
    lilv_world_free(w);
    return out;
}

void Lv2Instance::SetPatchFile(const std::string& path) { patchFile = path; }

void Lv2Instance::Work() {
    LilvInstance* inst = (LilvInstance*)instance;
    auto* worker = (const LV2_Worker_Interface*)lilv_instance_get_extension_data(inst, LV2_WORKER__interface);
    if (!worker) return;
    while (!workQueue.empty()) {
        std::vector<std::string> requests;
        requests.swap(workQueue);
        for (const std::string& r : requests)
            worker->work(lilv_instance_get_handle(inst),
                         [](LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
                             ((Lv2Instance*)handle)->responses.emplace_back((const char*)data, size);
                             return LV2_WORKER_SUCCESS;
                         },
                         this, (uint32_t)r.size(), r.data());
        std::vector<std::string> answers;
        answers.swap(responses);
        for (const std::string& a : answers)
            worker->work_response(lilv_instance_get_handle(inst), (uint32_t)a.size(), a.data());
    }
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
    if (!patchFile.empty()) {
        // After the MIDI events, at frame 0: a sequence is in time order.
        std::vector<uint8_t> object(1024 + patchFile.size());
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &uridMap);
        lv2_atom_forge_set_buffer(&forge, object.data(), object.size());
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_object(&forge, &frame, 0, MapUri(nullptr, LV2_PATCH__Set));
        lv2_atom_forge_key(&forge, MapUri(nullptr, LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, MapUri(nullptr, orvaPatchFileUri));
        lv2_atom_forge_key(&forge, MapUri(nullptr, LV2_PATCH__value));
        lv2_atom_forge_path(&forge, patchFile.c_str(), (uint32_t)patchFile.size() + 1);
        lv2_atom_forge_pop(&forge, &frame);
        const LV2_Atom* body = (const LV2_Atom*)object.data();
        std::vector<uint8_t> event(sizeof(LV2_Atom_Event) + body->size);
        LV2_Atom_Event* ev = (LV2_Atom_Event*)event.data();
        ev->time.frames = events.empty() ? 0 : events.back().frame;
        std::memcpy(&ev->body, body, sizeof(LV2_Atom) + body->size);
        lv2_atom_sequence_append_event(seq, capacity, ev);
        patchFile.clear();
    }
    lilv_instance_run(inst, frames);
    Work();
}
