#include "engine/events.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "engine/voice.h"

namespace {

enum EventKind : uint8_t { NoteOnEvent, ReleaseNoteEvent, NoteOffEvent, ReleaseAllEvent,
                           OscPhaseResetEvent, LfoPhaseResetEvent };

struct EngineEvent {
    EventKind kind;
    uint8_t a;
    uint8_t b;
};

// A burst of thousands of MIDI messages within one 10 ms period fits.
constexpr int pendingCapacity = 8192;
EngineEvent pending[pendingCapacity];
int pendingCount = 0;

std::atomic<bool> lockFlag{false};
thread_local int lockDepth = 0;
std::atomic<bool> threaded{false};
std::atomic<uint32_t> dropped{0};
// Renderer calls that took the pending events, and the count at the last
// drop: once the renderer is known to be stalled, later events are dropped
// at once instead of each waiting for it again.
uint32_t drains = 0;
uint32_t drainsAtDrop = UINT32_MAX;

EngineView publishedView;
RenderPatch renderPatch;
bool renderPatchTaken = false;

void CopyView(EngineView& view) {
    std::memcpy(view.ampEnvState, ampEnvState, sizeof view.ampEnvState);
    std::memcpy(view.filterEnvState, filterEnvState, sizeof view.filterEnvState);
    std::memcpy(view.voiceNote, voiceNote, sizeof view.voiceNote);
    std::memcpy(view.voiceVelocity, voiceVelocity, sizeof view.voiceVelocity);
    view.lastVoice = lastVoice;
    view.lfoPhase = lfoPhase;
}

void LockEngine() {
    if (lockDepth++ > 0) return;
    while (lockFlag.exchange(true, std::memory_order_acquire)) {
        // Held by the renderer for a copy or by another editor: both are
        // short, so spin a little before yielding.
        for (int i = 0; i < 64 && lockFlag.load(std::memory_order_relaxed); i++) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (lockFlag.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
}

void UnlockEngine() {
    if (--lockDepth > 0) return;
    lockFlag.store(false, std::memory_order_release);
}

bool TryLockEngine() { return !lockFlag.exchange(true, std::memory_order_acquire); }

void ApplyEvent(const EngineEvent& e) {
    switch (e.kind) {
    case NoteOnEvent: NoteOn(e.a, e.b); break;
    case ReleaseNoteEvent: ReleaseNote(e.a); break;
    case NoteOffEvent: NoteOff(e.a); break;
    case ReleaseAllEvent: ReleaseAllVoices(); break;
    case OscPhaseResetEvent:
        for (int v = 0; v < voiceCount; v++) oscPhase[v][e.a] = WavePhase{0.0f, 0};
        break;
    case LfoPhaseResetEvent: lfoPhase = WavePhase{0.0f, 0}; break;
    }
}

void ApplyPending() {
    for (int i = 0; i < pendingCount; i++) ApplyEvent(pending[i]);
    pendingCount = 0;
    drains++;
}

void Post(EngineEvent e) {
    for (int attempt = 0;; attempt++) {
        {
            EngineEditLock lock;
            if (!threaded.load(std::memory_order_relaxed)) {
                ApplyPending();
                ApplyEvent(e);
                return;
            }
            if (pendingCount < pendingCapacity) {
                pending[pendingCount++] = e;
                return;
            }
            // Full: the renderer has not run for a while. Wait for it a
            // little (never while this thread holds an outer edit lock).
            if (lockDepth > 1 || attempt >= 100 || drains == drainsAtDrop) {
                drainsAtDrop = drains;
                dropped.fetch_add(1, std::memory_order_relaxed);
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

EngineEditLock::EngineEditLock() { LockEngine(); }
EngineEditLock::~EngineEditLock() { UnlockEngine(); }

void EngineSetThreaded(bool on) {
    EngineEditLock lock;
    if (!on) ApplyPending();
    CopyRenderPatch(renderPatch);
    renderPatchTaken = true;
    CopyView(publishedView);
    threaded.store(on, std::memory_order_relaxed);
}

void EngineGetView(EngineView& view) {
    EngineEditLock lock;
    if (threaded.load(std::memory_order_relaxed)) view = publishedView;
    else CopyView(view);
}

static std::atomic<NoteEventObserver> noteObserver{nullptr};

static void Observe(NoteEventKind kind, int value) {
    NoteEventObserver observer = noteObserver.load(std::memory_order_relaxed);
    if (observer) observer(kind, value);
}

void PostNoteOn(int note, int velocity) {
    if (note < 0 || note >= noteCount) return;
    Observe(NoteEventKind::NoteOn, note);
    Post({NoteOnEvent, (uint8_t)note, (uint8_t)(velocity & 0x7f)});
}
void PostReleaseNote(int note) {
    if (note < 0 || note >= noteCount) return;
    Observe(NoteEventKind::ReleaseNote, note);
    Post({ReleaseNoteEvent, (uint8_t)note, 0});
}
void PostNoteOff(int voice) {
    if (voice < 0 || voice >= voiceCount) return;
    Observe(NoteEventKind::NoteOff, voice);
    Post({NoteOffEvent, (uint8_t)voice, 0});
}
void EngineObserveNoteEvents(NoteEventObserver observer) { noteObserver.store(observer); }
void PostReleaseAllVoices() { Post({ReleaseAllEvent, 0, 0}); }
void PostOscPhaseReset(int osc) { Post({OscPhaseResetEvent, (uint8_t)(osc & 1), 0}); }
void PostLfoPhaseReset() { Post({LfoPhaseResetEvent, 0, 0}); }

uint32_t DroppedEngineEvents() { return dropped.load(std::memory_order_relaxed); }

void CopyRenderPatch(RenderPatch& patch) {
    patch.outputLevel = outputLevel;
    patch.ampLevelEnv = ampLevelEnv;
    patch.ampLevelVel = ampLevelVel;
    patch.pitchBend = pitchBend;
    patch.ampEnvelope = ampEnvelope;
    patch.filterEnvelope = filterEnvelope;
    patch.filterConfig = filterConfig;
    patch.lfoConfig = lfoConfig;
    patch.oscConfig[0] = oscConfig[0];
    patch.oscConfig[1] = oscConfig[1];
}

RenderPatch& EngineBeginRender() {
    if (lockDepth > 0) {
        // This thread renders while it holds an edit lock: nothing else can
        // be editing.
        ApplyPending();
        CopyRenderPatch(renderPatch);
        renderPatchTaken = true;
        return renderPatch;
    }
    if (TryLockEngine()) {
        ApplyPending();
        CopyRenderPatch(renderPatch);
        renderPatchTaken = true;
        lockFlag.store(false, std::memory_order_release);
    }
    return renderPatch;
}

void EngineEndRender(const RenderPatch& patch) {
    if (!TryLockEngine()) return;
    for (int o = 0; o < 2; o++) {
        oscConfig[o].width = patch.oscConfig[o].width;
        oscConfig[o].frequency = patch.oscConfig[o].frequency;
        oscConfig[o].amplitude = patch.oscConfig[o].amplitude;
    }
    // A sync switched off meanwhile has reset syncPeriod to 1: keep that.
    if (oscConfig[1].sync && patch.oscConfig[1].sync)
        oscConfig[1].syncPeriod = patch.oscConfig[1].syncPeriod;
    CopyView(publishedView);
    lockFlag.store(false, std::memory_order_release);
}
