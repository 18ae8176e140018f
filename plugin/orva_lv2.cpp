// ORVA as an LV2 instrument: one engine instance and one effects chain per
// plugin instance, driven by the host's MIDI events and control ports.
//
// The engine counts its control ticks (every 16 frames) from the first frame
// of each RenderStream call. A host's blocks have any length, and splitting
// a block at every MIDI event would add ticks, so the plugin renders the
// stream in calls of whole control periods, aligned to the stream's start,
// and keeps the rest of a period that runs past the host's block for the
// next run. So the sound does not depend on the host's block length and
// equals `orva render --block 16` of the same events: a MIDI event applies
// at the first control tick at or after its frame (a frame offset that is a
// tick applies exactly), control port changes at the next tick.
//
// run() allocates nothing, takes no lock that can wait and makes no system
// call: the instrument's engine runs unthreaded on the run() thread, which
// alone touches the instance.
//
// The state a host saves is the patch as its patch file text (the player's
// antialias switch stays a port). LV2 never restores while run() runs, so a
// restore sets the instance directly; the ports then stand for the restored
// patch, and a host that restores their saved values with it changes
// nothing more.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "engine/events.h"
#include "instrument/instrument.h"
#include "instrument/midi_message.h"
#include "patch/patch_file.h"
#include "plugin/ports.h"

namespace {

constexpr int controlPeriod = 16;
// The most frames of whole periods one RenderStream call renders: one call
// of several periods sounds as the calls of one period each, and costs less.
constexpr uint32_t runFrames = 1024;

struct OrvaPlugin {
    Instrument instrument;

    const LV2_Atom_Sequence* midiIn = nullptr;
    float* out[2] = {nullptr, nullptr};
    const float* control[paramCount] = {};
    uint32_t rate = 48000;  // the host's, Hz
    // The port value last acted on, per parameter: a setter runs only when
    // its port moves (a waveform's setter restarts its phases).
    float applied[paramCount];

    LV2_URID midiEventType = 0;
    LV2_URID patchKey = 0, stringType = 0;
    std::string patchName = "ORVA";  // of the patch restored last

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

void RenderPeriod(OrvaPlugin& p) {
    InstrumentRender(p.instrument, p.period, controlPeriod);
    p.periodUsed = 0;
}

LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
    if (!(rate >= fxLowestRate && rate <= fxHighestRate)) return nullptr;
    const LV2_URID_Map* map = nullptr;
    for (int i = 0; features && features[i]; i++)
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0) map = (const LV2_URID_Map*)features[i]->data;
    if (!map) return nullptr;

    OrvaPlugin* p = new (std::nothrow) OrvaPlugin();
    if (!p) return nullptr;
    p->midiEventType = map->map(map->handle, LV2_MIDI__MidiEvent);
    p->patchKey = map->map(map->handle, orvaPatchStateKey);
    p->stringType = map->map(map->handle, LV2_ATOM__String);
    p->rate = (uint32_t)std::lround(rate);
    EngineSetThreaded(p->instrument.synth, false);
    return p;
}

// The start-up of the engine and the effects, the stream's first control
// period next. On every activation, as LV2 asks: after a deactivation
// nothing of the earlier stream (voices, effect tails) sounds on, and the
// next run sets every port again that is not at its default.
void Activate(LV2_Handle instance) {
    OrvaPlugin& p = *(OrvaPlugin*)instance;
    InstrumentStart(p.instrument, p.rate);
    // The ports' defaults are the start-up patch: a host that leaves them
    // there changes nothing.
    for (int i = 0; i < paramCount; i++) p.applied[i] = PortFromStored(params[i], params[i].defaultValue);
    p.periodUsed = controlPeriod;
}

void ConnectPort(LV2_Handle instance, uint32_t port, void* data) {
    OrvaPlugin& p = *(OrvaPlugin*)instance;
    if (port == portMidiIn)
        p.midiIn = (const LV2_Atom_Sequence*)data;
    else if (port == portLeftOut || port == portRightOut)
        p.out[port - portLeftOut] = (float*)data;
    else if (port >= portFirstParam && port < portCount)
        p.control[port - portFirstParam] = (const float*)data;
}

void ApplyMidi(OrvaPlugin& p, const LV2_Atom_Event* ev) {
    if (ev->body.type != p.midiEventType || ev->body.size == 0) return;
    const uint8_t* bytes = (const uint8_t*)(ev + 1);
    MidiPlay(p.instrument, MidiPackMessage(bytes, ev->body.size));
}

void Run(LV2_Handle instance, uint32_t frames) {
    OrvaPlugin& p = *(OrvaPlugin*)instance;
    FollowControls(p);

    const LV2_Atom_Sequence* seq = p.midiIn;
    const LV2_Atom_Event* ev = nullptr;
    auto atEnd = [&] { return !seq || lv2_atom_sequence_is_end(&seq->body, seq->atom.size, ev); };
    if (seq) ev = lv2_atom_sequence_begin(&seq->body);

    uint32_t done = 0;
    while (done < frames) {
        if (p.periodUsed == controlPeriod) {
            // A new control period starts at frame `done`: every event up to
            // it goes first.
            for (; !atEnd() && ev->time.frames <= (int64_t)done; ev = lv2_atom_sequence_next(ev)) ApplyMidi(p, ev);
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
    for (; !atEnd(); ev = lv2_atom_sequence_next(ev)) ApplyMidi(p, ev);
}

void Cleanup(LV2_Handle instance) { delete (OrvaPlugin*)instance; }

LV2_State_Status SaveState(LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                           const LV2_Feature* const*) {
    OrvaPlugin& p = *(OrvaPlugin*)instance;
    Patch patch;
    patch.name = p.patchName;
    PatchTake(p.instrument.synth, patch);
    std::string text = PatchWrite(patch);
    return store(handle, p.patchKey, text.c_str(), text.size() + 1, p.stringType,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

// A text that is no patch changes nothing.
LV2_State_Status RestoreState(LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                              uint32_t, const LV2_Feature* const*) {
    OrvaPlugin& p = *(OrvaPlugin*)instance;
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const char* text = (const char*)retrieve(handle, p.patchKey, &size, &type, &flags);
    if (!text) return LV2_STATE_SUCCESS;
    if (type != p.stringType) return LV2_STATE_ERR_BAD_TYPE;
    Patch patch;
    std::string error;
    if (!PatchRead(std::string_view(text, strnlen(text, size)), "LV2 state", patch, error))
        return LV2_STATE_ERR_UNKNOWN;
    InstrumentApplyPatch(p.instrument, patch);
    for (int i = 0; i < paramCount; i++)
        if (IsPatchParam(params[i])) p.applied[i] = PortFromStored(params[i], params[i].get(p.instrument.synth));
    p.patchName = patch.name;
    return LV2_STATE_SUCCESS;
}

const LV2_State_Interface stateInterface = {SaveState, RestoreState};

const void* ExtensionData(const char* uri) {
    return std::strcmp(uri, LV2_STATE__interface) == 0 ? &stateInterface : nullptr;
}

const LV2_Descriptor descriptor = {
    orvaPluginUri, Instantiate, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) { return index == 0 ? &descriptor : nullptr; }
