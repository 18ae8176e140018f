#include "engine/events.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "engine/voice.h"

namespace {

void CopyView(const Synth& s, EngineView& view) {
    std::memcpy(view.ampEnvState, s.ampEnvState, sizeof view.ampEnvState);
    std::memcpy(view.filterEnvState, s.filterEnvState, sizeof view.filterEnvState);
    std::memcpy(view.voiceNote, s.voiceNote, sizeof view.voiceNote);
    std::memcpy(view.voiceVelocity, s.voiceVelocity, sizeof view.voiceVelocity);
    view.lastVoice = s.lastVoice;
    view.lfoPhase = s.lfoPhase;
}

// True when the calling thread holds the edit lock of this instance. Only the
// holder ever stores its own id, so a thread sees its id only while it holds.
bool HeldHere(const EngineEvents& e) {
    return e.lockOwner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void LockEngine(EngineEvents& e) {
    if (HeldHere(e)) {
        e.lockDepth++;
        return;
    }
    while (e.lockFlag.exchange(true, std::memory_order_acquire)) {
        // Held by the renderer for a copy or by another editor: both are
        // short, so spin a little before yielding.
        for (int i = 0; i < 64 && e.lockFlag.load(std::memory_order_relaxed); i++) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (e.lockFlag.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
    e.lockOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    e.lockDepth = 1;
}

void UnlockEngine(EngineEvents& e) {
    if (--e.lockDepth > 0) return;
    e.lockOwner.store(std::thread::id(), std::memory_order_relaxed);
    e.lockFlag.store(false, std::memory_order_release);
}

bool TryLockEngine(EngineEvents& e) { return !e.lockFlag.exchange(true, std::memory_order_acquire); }

void ApplyEvent(Synth& s, const EngineEvent& e) {
    switch (e.kind) {
    case NoteOnEvent: NoteOn(s, e.a, e.b); break;
    case ReleaseNoteEvent: ReleaseNote(s, e.a); break;
    case NoteOffEvent: NoteOff(s, e.a); break;
    case ReleaseAllEvent: ReleaseAllVoices(s); break;
    case OscPhaseResetEvent:
        for (int v = 0; v < voiceCount; v++) s.oscPhase[v][e.a] = WavePhase{0.0f, 0};
        break;
    case LfoPhaseResetEvent: s.lfoPhase = WavePhase{0.0f, 0}; break;
    case SustainEvent: SetSustain(s, e.a != 0); break;
    case AllSoundOffEvent: AllSoundOff(s); break;
    }
}

void ApplyPending(Synth& s) {
    EngineEvents& q = s.events;
    for (int i = 0; i < q.pendingCount; i++) ApplyEvent(s, q.pending[i]);
    q.pendingCount = 0;
    q.drains++;
}

void Post(Synth& s, EngineEvent e) {
    EngineEvents& q = s.events;
    for (int attempt = 0;; attempt++) {
        {
            EngineEditLock lock(s);
            if (!q.threaded.load(std::memory_order_relaxed)) {
                ApplyPending(s);
                ApplyEvent(s, e);
                return;
            }
            if (q.pendingCount < pendingCapacity) {
                q.pending[q.pendingCount++] = e;
                return;
            }
            // Full: the renderer has not run for a while. Wait for it a
            // little (never while this thread holds an outer edit lock).
            if (q.lockDepth > 1 || attempt >= 100 || q.drains == q.drainsAtDrop) {
                q.drainsAtDrop = q.drains;
                q.dropped.fetch_add(1, std::memory_order_relaxed);
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

EngineEditLock::EngineEditLock(Synth& s) : synth(s) { LockEngine(synth.events); }
EngineEditLock::~EngineEditLock() { UnlockEngine(synth.events); }

bool EngineTryEditLock(Synth& s) {
    EngineEvents& e = s.events;
    if (!TryLockEngine(e)) return false;
    e.lockOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    e.lockDepth = 1;
    return true;
}

void EngineEditUnlock(Synth& s) { UnlockEngine(s.events); }

void EngineSetThreaded(Synth& s, bool on) {
    EngineEditLock lock(s);
    if (!on) ApplyPending(s);
    CopyRenderPatch(s, s.events.renderPatch);
    s.events.renderPatchTaken = true;
    CopyView(s, s.events.publishedView);
    s.events.threaded.store(on, std::memory_order_relaxed);
}

void EngineGetView(Synth& s, EngineView& view) {
    EngineEditLock lock(s);
    if (s.events.threaded.load(std::memory_order_relaxed)) view = s.events.publishedView;
    else CopyView(s, view);
}

static void Observe(Synth& s, NoteEventKind kind, int value) {
    NoteEventObserver observer = s.events.noteObserver.load(std::memory_order_relaxed);
    if (observer) observer(kind, value);
}

void PostNoteOn(Synth& s, int note, int velocity) {
    if (note < 0 || note >= noteCount) return;
    Observe(s, NoteEventKind::NoteOn, note);
    Post(s, {NoteOnEvent, (uint8_t)note, (uint8_t)(velocity & 0x7f)});
}
void PostReleaseNote(Synth& s, int note) {
    if (note < 0 || note >= noteCount) return;
    Observe(s, NoteEventKind::ReleaseNote, note);
    Post(s, {ReleaseNoteEvent, (uint8_t)note, 0});
}
void PostNoteOff(Synth& s, int voice) {
    if (voice < 0 || voice >= voiceCount) return;
    Observe(s, NoteEventKind::NoteOff, voice);
    Post(s, {NoteOffEvent, (uint8_t)voice, 0});
}
void EngineObserveNoteEvents(Synth& s, NoteEventObserver observer) { s.events.noteObserver.store(observer); }
void PostReleaseAllVoices(Synth& s) { Post(s, {ReleaseAllEvent, 0, 0}); }
void PostSustain(Synth& s, bool down) { Post(s, {SustainEvent, (uint8_t)down, 0}); }
void PostAllSoundOff(Synth& s) { Post(s, {AllSoundOffEvent, 0, 0}); }
void PostOscPhaseReset(Synth& s, int osc) { Post(s, {OscPhaseResetEvent, (uint8_t)(osc & 1), 0}); }
void PostLfoPhaseReset(Synth& s) { Post(s, {LfoPhaseResetEvent, 0, 0}); }

uint32_t DroppedEngineEvents(const Synth& s) { return s.events.dropped.load(std::memory_order_relaxed); }

void CopyRenderPatch(const Synth& s, RenderPatch& patch) {
    patch.outputLevel = s.outputLevel;
    patch.ampLevelEnv = s.ampLevelEnv;
    patch.ampLevelVel = s.ampLevelVel;
    patch.pitchBend = s.pitchBend;
    patch.antialias = s.antialias;
    patch.ampEnvelope = s.ampEnvelope;
    patch.filterEnvelope = s.filterEnvelope;
    patch.filterConfig = s.filterConfig;
    patch.lfoConfig = s.lfoConfig;
    patch.oscConfig[0] = s.oscConfig[0];
    patch.oscConfig[1] = s.oscConfig[1];
    patch.dcBlock = s.dcBlock;
    patch.glideRate = s.glideRate;
    patch.unisonDetune = s.unisonDetune;
    if (s.modWheelOn) {
        // The mod wheel scales the LFO's four depths in this copy only; the
        // patch keeps its own.
        float m = s.modWheel;
        for (OscillatorConfig& osc : patch.oscConfig) {
            osc.widthLfo *= m;
            osc.frequencyLfo *= m;
            osc.amplitudeLfo *= m;
        }
        patch.filterConfig.cutoffLfo *= m;
    }
}

RenderPatch& EngineBeginRender(Synth& s) {
    EngineEvents& q = s.events;
    if (HeldHere(q)) {
        // This thread renders while it holds an edit lock: nothing else can
        // be editing.
        ApplyPending(s);
        CopyRenderPatch(s, q.renderPatch);
        q.renderPatchTaken = true;
        return q.renderPatch;
    }
    if (TryLockEngine(q)) {
        ApplyPending(s);
        CopyRenderPatch(s, q.renderPatch);
        q.renderPatchTaken = true;
        q.lockFlag.store(false, std::memory_order_release);
    }
    return q.renderPatch;
}

void EngineEndRender(Synth& s, const RenderPatch& patch) {
    EngineEvents& q = s.events;
    // Held by this very thread (an edit lock around the render) the lock is
    // not free either: nothing is written back.
    if (HeldHere(q) || !TryLockEngine(q)) return;
    for (int o = 0; o < 2; o++) {
        s.oscConfig[o].width = patch.oscConfig[o].width;
        s.oscConfig[o].frequency = patch.oscConfig[o].frequency;
        s.oscConfig[o].amplitude = patch.oscConfig[o].amplitude;
    }
    // A sync switched off meanwhile has reset syncPeriod to 1: keep that.
    if (s.oscConfig[1].sync && patch.oscConfig[1].sync)
        s.oscConfig[1].syncPeriod = patch.oscConfig[1].syncPeriod;
    CopyView(s, q.publishedView);
    q.lockFlag.store(false, std::memory_order_release);
}
