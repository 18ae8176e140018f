// ORVA as an LV2 instrument: one engine instance and one effects chain per
// plugin instance, driven by the host's MIDI events and control ports.
//
// The engine counts its control ticks (every 16 frames) from the first frame
// of each RenderStream call. A host's blocks have any length, and splitting
// a block at every MIDI event would add ticks, so the plugin renders the
// stream in calls of whole control periods, aligned to the stream's start,
// and keeps the rest of a period that runs past the host's block for the
// next run. So the sound does not depend on the host's block length and
// equals `orva render --block 16` of the same events with the same MIDI
// switches (the ports of the pedal, bend range and mod wheel): a MIDI event
// applies at the first control tick at or after its frame (a frame offset
// that is a tick applies exactly), control port changes at the next tick.
//
// run() allocates nothing, takes no lock that can wait and makes no system
// call: the instrument's engine runs unthreaded on the run() thread, which
// alone touches the instance. A patch file (the file parameter, a patch:Set
// of an atom:Path on the MIDI input) is read by the host's worker thread
// (LV2 worker), one at a time, the latest path asked for meanwhile next;
// the patch it read is put on between two runs, or in the run itself where
// the host works synchronously (an export).
//
// The state a host saves is the patch as its patch file text (the player's
// switches stay ports). LV2 never restores while run() runs, so a restore
// sets the instance directly. A port acts when it moves: after a restore
// and after a file loaded, the ports' values as they stand are taken as the
// patch's, so the host's values, restored with a session saved after a
// file was loaded, change nothing of it. An activation starts the stream
// afresh and keeps the patch.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "engine/events.h"
#include "instrument/instrument.h"
#include "instrument/midi_message.h"
#include "patch/library.h"
#include "patch/patch_file.h"
#include "plugin/ports.h"

namespace {

constexpr int controlPeriod = 16;
// The most frames of whole periods one RenderStream call renders: one call
// of several periods sounds as the calls of one period each, and costs less.
constexpr uint32_t runFrames = 1024;
// The longest patch file path taken, its terminating 0 included (Linux's
// PATH_MAX); a host's worker queue holds at least that much.
constexpr size_t pathBytes = 4096;

struct Uris {
    LV2_URID midiEvent = 0, patchKey = 0, string = 0;
    LV2_URID object = 0, blank = 0, urid = 0, path = 0;
    LV2_URID patchSet = 0, patchProperty = 0, patchValue = 0, patchFile = 0;
};

struct OrvaPlugin {
    Instrument instrument;

    const LV2_Atom_Sequence* midiIn = nullptr;
    float* out[2] = {nullptr, nullptr};
    const float* control[paramCount] = {};
    const float* switchPort[switchPortCount] = {};
    uint32_t rate = 48000;  // the host's, Hz
    // The port value last acted on, per parameter: a setter runs only when
    // its port moves (a waveform's setter restarts its phases). NaN: act on
    // whatever the port holds (the player's rows after an activation).
    float applied[paramCount];
    // Set by a restore: the next run takes the ports as they stand.
    bool resync = false;
    // The switches as the engine has them (all off after a start).
    MidiSwitches switches;

    Uris uris;
    const LV2_Worker_Schedule* schedule = nullptr;
    LV2_Log_Logger logger = {};

    // The patch's name and description (and any other text a patch
    // carries), which the state keeps; its values are unused. SaveState
    // may run on another thread while run() does: it holds metaBusy while
    // it reads, and a patch read from a file is put on only while it is
    // not held.
    Patch meta;
    std::atomic<bool> metaBusy{false};

    // The file parameter. `loaded` is the worker's from the schedule to
    // the response, then run()'s until the next schedule.
    bool loading = false;       // a path is with the worker
    bool loadStale = false;     // restored meanwhile: the load is not put on
    bool responseWaits = false; // read, waiting for SaveState to let go
    bool responseOk = false;
    Patch loaded;
    char requestPath[pathBytes] = {};
    char waitingPath[pathBytes] = {};  // asked for while loading; empty: none

    // The control period rendered last and how many of its frames the host
    // has been given.
    int16_t period[controlPeriod * 2] = {};
    int periodUsed = controlPeriod;
    // Whole control periods rendered in one call, straight for the host.
    int16_t run[runFrames * 2];
};

// The ports that moved since the last run, set in one edit: a setter runs
// only when its port moves (a waveform's setter restarts its phases), and
// the effects chain follows the switches once.
void FollowControls(OrvaPlugin& p) {
    if (p.resync) {
        for (int i = 0; i < paramCount; i++)
            if (p.control[i] && IsPatchParam(params[i]) && !std::isnan(*p.control[i])) p.applied[i] = *p.control[i];
        p.resync = false;
    }
    int indices[paramCount];
    float values[paramCount];
    int count = 0;
    for (int i = 0; i < paramCount; i++) {
        if (!p.control[i]) continue;
        float value = *p.control[i];
        if (value == p.applied[i]) continue;
        float stored;
        if (!StoredFromPort(params[i], value, stored)) continue;
        p.applied[i] = value;
        // A port moving within one choice's rounding changes nothing: a
        // waveform set again would restart its phases.
        if (stored == params[i].get(p.instrument.synth)) continue;
        indices[count] = i;
        values[count++] = stored;
    }
    if (count > 0) InstrumentSetParams(p.instrument, indices, values, count);
}

// The switches as the ports ask for them; a port not connected, or holding
// no number, stays at its default.
float SwitchValue(const OrvaPlugin& p, int k) {
    const float* port = p.switchPort[k];
    return port && !std::isnan(*port) ? *port : switchPorts[k].defaultValue;
}

void FollowSwitches(OrvaPlugin& p) {
    MidiSwitches want;
    want.sustainPedal = SwitchValue(p, switchSustainPedal) > 0.0f;
    float bend = std::nearbyint(SwitchValue(p, switchBendRange));
    want.bendRange = bend < 1.0f ? 1 : bend > 24.0f ? 24 : (int32_t)bend;
    want.modWheel = std::nearbyint(SwitchValue(p, switchModWheel)) >= 1.0f;
    const MidiSwitches& had = p.switches;
    if (want.sustainPedal == had.sustainPedal && want.bendRange == had.bendRange && want.modWheel == had.modWheel)
        return;
    MidiChangeSwitches(p.instrument, had, want);
    p.switches = want;
}

void RenderPeriod(OrvaPlugin& p) {
    InstrumentRender(p.instrument, p.period, controlPeriod);
    p.periodUsed = 0;
}

// Hands `requestPath` to the worker.
void StartLoad(OrvaPlugin& p) {
    p.loading = true;
    p.loadStale = false;
    uint32_t size = (uint32_t)std::strlen(p.requestPath) + 1;
    // A host that works synchronously has put the patch on before this
    // returns (WorkResponse), and may have started the next.
    if (p.schedule->schedule_work(p.schedule->handle, size, p.requestPath) != LV2_WORKER_SUCCESS) p.loading = false;
}

// A path of the file parameter: loaded next, or after the load under way
// (a path asked for meanwhile replaces one that waits).
void RequestLoad(OrvaPlugin& p, const char* path, uint32_t size) {
    size_t n = strnlen(path, size);
    if (!p.schedule || n == 0 || n >= pathBytes) return;
    char* to = p.loading ? p.waitingPath : p.requestPath;
    std::memcpy(to, path, n);
    to[n] = 0;
    if (!p.loading) StartLoad(p);
}

// The patch the worker read, put on the instrument, then the path that
// waited. The ports stay where they are and act again when they move.
void PutOnLoaded(OrvaPlugin& p) {
    if (!p.responseWaits) return;
    if (p.responseOk && !p.loadStale) {
        if (p.metaBusy.exchange(true, std::memory_order_acquire)) return;  // SaveState reads: next run
        InstrumentApplyPatch(p.instrument, p.loaded);
        // Moves of the texts, which allocate and free nothing.
        std::swap(p.meta, p.loaded);
        p.metaBusy.store(false, std::memory_order_release);
    }
    p.responseWaits = false;
    p.loading = false;
    if (p.waitingPath[0]) {
        std::memcpy(p.requestPath, p.waitingPath, pathBytes);
        p.waitingPath[0] = 0;
        StartLoad(p);
    }
}

// A patch:Set of the file parameter; other messages are not this plugin's.
// An object is read only where it lies within the sequence.
void ApplyPatchMessage(OrvaPlugin& p, const LV2_Atom_Event* ev, const uint8_t* seqEnd) {
    const Uris& u = p.uris;
    if (u.patchSet == 0 || (ev->body.type != u.object && ev->body.type != u.blank)) return;
    if (ev->body.size < sizeof(LV2_Atom_Object_Body) || (const uint8_t*)(ev + 1) + ev->body.size > seqEnd) return;
    const LV2_Atom_Object* obj = (const LV2_Atom_Object*)&ev->body;
    if (obj->body.otype != u.patchSet) return;
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(obj, u.patchProperty, &property, u.patchValue, &value, 0);
    const uint8_t* end = (const uint8_t*)(ev + 1) + ev->body.size;
    auto inside = [&](const LV2_Atom* a) {
        return (const uint8_t*)(a + 1) <= end && (const uint8_t*)(a + 1) + a->size <= end;
    };
    if (!property || !inside(property) || property->type != u.urid || property->size != sizeof(LV2_URID) ||
        ((const LV2_Atom_URID*)property)->body != u.patchFile)
        return;
    if (!value || !inside(value) || value->type != u.path) return;
    RequestLoad(p, (const char*)LV2_ATOM_BODY_CONST(value), value->size);
}

LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
    if (!(rate >= fxLowestRate && rate <= fxHighestRate)) return nullptr;
    LV2_URID_Map* map = nullptr;
    LV2_Log_Log* log = nullptr;
    const LV2_Worker_Schedule* schedule = nullptr;
    for (int i = 0; features && features[i]; i++) {
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0) map = (LV2_URID_Map*)features[i]->data;
        if (std::strcmp(features[i]->URI, LV2_LOG__log) == 0) log = (LV2_Log_Log*)features[i]->data;
        if (std::strcmp(features[i]->URI, LV2_WORKER__schedule) == 0)
            schedule = (const LV2_Worker_Schedule*)features[i]->data;
    }
    if (!map) return nullptr;

    OrvaPlugin* p = new (std::nothrow) OrvaPlugin();
    if (!p) return nullptr;
    Uris& u = p->uris;
    auto mapped = [&](const char* uri) { return map->map(map->handle, uri); };
    u.midiEvent = mapped(LV2_MIDI__MidiEvent);
    u.patchKey = mapped(orvaPatchStateKey);
    u.string = mapped(LV2_ATOM__String);
    u.object = mapped(LV2_ATOM__Object);
    u.blank = mapped(LV2_ATOM__Blank);
    u.urid = mapped(LV2_ATOM__URID);
    u.path = mapped(LV2_ATOM__Path);
    u.patchSet = mapped(LV2_PATCH__Set);
    u.patchProperty = mapped(LV2_PATCH__property);
    u.patchValue = mapped(LV2_PATCH__value);
    u.patchFile = mapped(orvaPatchFileUri);
    // Without the worker (or the URIs a message needs) the file parameter
    // does nothing; everything else plays.
    if (u.object && u.path && u.urid && u.patchSet && u.patchProperty && u.patchValue && u.patchFile)
        p->schedule = schedule;
    else
        u.patchSet = 0;
    lv2_log_logger_init(&p->logger, map, log);
    p->rate = (uint32_t)std::lround(rate);
    p->meta.name = "ORVA";
    InstrumentStart(p->instrument, p->rate);
    EngineSetThreaded(p->instrument.synth, false);
    for (int i = 0; i < paramCount; i++) p->applied[i] = PortFromStored(params[i], params[i].defaultValue);
    return p;
}

// The start-up of the engine and the effects, the stream's first control
// period next. On every activation, as LV2 asks: after a deactivation
// nothing of the earlier stream (voices, effect tails) sounds on. The patch
// stays (the state's, a file's, the ports'); the player's rows and switches
// are set again from their ports.
void Activate(LV2_Handle instance) {
    OrvaPlugin& p = *(OrvaPlugin*)instance;
    Patch patch;
    PatchTake(p.instrument.synth, patch);
    InstrumentStart(p.instrument, p.rate);
    EngineSetThreaded(p.instrument.synth, false);
    InstrumentApplyPatch(p.instrument, patch);
    for (int i = 0; i < paramCount; i++)
        if (!IsPatchParam(params[i])) p.applied[i] = NAN;
    p.switches = MidiSwitches();
    p.periodUsed = controlPeriod;
}

void ConnectPort(LV2_Handle instance, uint32_t port, void* data) {
    OrvaPlugin& p = *(OrvaPlugin*)instance;
    if (port == portMidiIn)
        p.midiIn = (const LV2_Atom_Sequence*)data;
    else if (port == portLeftOut || port == portRightOut)
        p.out[port - portLeftOut] = (float*)data;
    else if (port >= portFirstSwitch && port < portFirstSwitch + switchPortCount)
        p.switchPort[port - portFirstSwitch] = (const float*)data;
    else if (port >= portFirstParam && port < portCount)
        p.control[port - portFirstParam] = (const float*)data;
}

void ApplyEvent(OrvaPlugin& p, const LV2_Atom_Event* ev, const uint8_t* seqEnd) {
    if (ev->body.type == p.uris.midiEvent) {
        if (ev->body.size == 0) return;
        const uint8_t* bytes = (const uint8_t*)(ev + 1);
        MidiPlay(p.instrument, MidiPackMessage(bytes, ev->body.size));
        return;
    }
    ApplyPatchMessage(p, ev, seqEnd);
}

void Run(LV2_Handle instance, uint32_t frames) {
    OrvaPlugin& p = *(OrvaPlugin*)instance;
    PutOnLoaded(p);
    FollowSwitches(p);
    FollowControls(p);

    const LV2_Atom_Sequence* seq = p.midiIn;
    const LV2_Atom_Event* ev = nullptr;
    auto atEnd = [&] { return !seq || lv2_atom_sequence_is_end(&seq->body, seq->atom.size, ev); };
    const uint8_t* seqEnd = seq ? (const uint8_t*)&seq->body + seq->atom.size : nullptr;
    if (seq) ev = lv2_atom_sequence_begin(&seq->body);

    uint32_t done = 0;
    while (done < frames) {
        if (p.periodUsed == controlPeriod) {
            // A new control period starts at frame `done`: every event up to
            // it goes first.
            for (; !atEnd() && ev->time.frames <= (int64_t)done; ev = lv2_atom_sequence_next(ev)) ApplyEvent(p, ev, seqEnd);
            // Whole periods up to the one the next event starts, within the
            // block, in one call.
            uint32_t n = (frames - done) / controlPeriod * controlPeriod;
            if (!atEnd()) {
                uint32_t toEvent = (uint32_t)(ev->time.frames - (int64_t)done);
                toEvent = (toEvent + controlPeriod - 1) / controlPeriod * controlPeriod;
                if (toEvent < n) n = toEvent;
            }
            if (n > runFrames) n = runFrames;
            if (n > 0) {
                InstrumentRender(p.instrument, p.run, n);
                for (uint32_t i = 0; i < n; i++) {
                    if (p.out[0]) p.out[0][done + i] = (float)p.run[2 * i] * (1.0f / 32768.0f);
                    if (p.out[1]) p.out[1][done + i] = (float)p.run[2 * i + 1] * (1.0f / 32768.0f);
                }
                done += n;
                continue;
            }
            RenderPeriod(p);
        }
        uint32_t n = (uint32_t)(controlPeriod - p.periodUsed);
        if (n > frames - done) n = frames - done;
        const int16_t* s = p.period + 2 * p.periodUsed;
        for (uint32_t i = 0; i < n; i++) {
            if (p.out[0]) p.out[0][done + i] = (float)s[2 * i] * (1.0f / 32768.0f);
            if (p.out[1]) p.out[1][done + i] = (float)s[2 * i + 1] * (1.0f / 32768.0f);
        }
        p.periodUsed += (int)n;
        done += n;
    }
    // The rest belong to the period that starts next, at or after their
    // frames; nothing renders before it.
    for (; !atEnd(); ev = lv2_atom_sequence_next(ev)) ApplyEvent(p, ev, seqEnd);
}

void Cleanup(LV2_Handle instance) { delete (OrvaPlugin*)instance; }

// The worker: reads the patch file into `loaded`. A patch without a name
// takes the file's ("Bass.orvapatch": "Bass"). A file that is no patch
// goes to the host's log with its line and reason, and changes nothing.
LV2_Worker_Status Work(LV2_Handle instance, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                       uint32_t size, const void* data) {
    OrvaPlugin& p = *(OrvaPlugin*)instance;
    std::string path((const char*)data, strnlen((const char*)data, size));
    std::string error;
    uint8_t ok = LoadPatchFile(path, p.loaded, error) ? 1 : 0;
    if (ok && p.loaded.name.empty()) {
        std::string name = path.substr(path.rfind('/') + 1);
        size_t ext = std::strlen(patchExtension);
        if (name.size() > ext && name.compare(name.size() - ext, ext, patchExtension) == 0)
            name.erase(name.size() - ext);
        p.loaded.name = PatchTextClean(name, patchNameMax);
    }
    if (!ok) lv2_log_error(&p.logger, "ORVA: %s\n", error.c_str());
    return respond(handle, 1, &ok);
}

LV2_Worker_Status WorkResponse(LV2_Handle instance, uint32_t size, const void* data) {
    OrvaPlugin& p = *(OrvaPlugin*)instance;
    p.responseOk = size >= 1 && *(const uint8_t*)data == 1;
    p.responseWaits = true;
    PutOnLoaded(p);
    return LV2_WORKER_SUCCESS;
}

LV2_State_Status SaveState(LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                           const LV2_Feature* const*) {
    OrvaPlugin& p = *(OrvaPlugin*)instance;
    Patch patch;
    while (p.metaBusy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    patch = p.meta;
    PatchTake(p.instrument.synth, patch);
    p.metaBusy.store(false, std::memory_order_release);
    std::string text = PatchWrite(patch);
    return store(handle, p.uris.patchKey, text.c_str(), text.size() + 1, p.uris.string,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

// A text that is no patch changes nothing. A file still loading is not
// put on after it, nor the one waiting: the restore is newer.
LV2_State_Status RestoreState(LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                              uint32_t, const LV2_Feature* const*) {
    OrvaPlugin& p = *(OrvaPlugin*)instance;
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const char* text = (const char*)retrieve(handle, p.uris.patchKey, &size, &type, &flags);
    if (!text) return LV2_STATE_SUCCESS;
    if (type != p.uris.string) return LV2_STATE_ERR_BAD_TYPE;
    Patch patch;
    std::string error;
    if (!PatchRead(std::string_view(text, strnlen(text, size)), "LV2 state", patch, error))
        return LV2_STATE_ERR_UNKNOWN;
    InstrumentApplyPatch(p.instrument, patch);
    while (p.metaBusy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    p.meta = patch;
    p.metaBusy.store(false, std::memory_order_release);
    p.resync = true;
    p.loadStale = p.loading;
    p.waitingPath[0] = 0;
    return LV2_STATE_SUCCESS;
}

const LV2_State_Interface stateInterface = {SaveState, RestoreState};
const LV2_Worker_Interface workerInterface = {Work, WorkResponse, nullptr};

const void* ExtensionData(const char* uri) {
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &stateInterface;
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &workerInterface;
    return nullptr;
}

const LV2_Descriptor descriptor = {
    orvaPluginUri, Instantiate, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) { return index == 0 ? &descriptor : nullptr; }
