#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/events.h"
#include "engine/filter.h"
#include "engine/synth.h"
#include "engine/voice.h"
#include "engine/wave.h"
#include "tests/support/patches.h"

namespace {

int ActiveCount() {
    int n = 0;
    for (int v = 0; v < voiceCount; v++) n += synth.ampEnvState[v].stage != Off;
    return n;
}

float RateOf(float t) { return (float)(1.0 / (double)std::max(t, 9.99999975e-05f)); }

}  // namespace

TEST(Events, WithoutARendererThreadEventsApplyAtOnce) {
    SetUpEngine(48000);
    PostNoteOn(synth, 60, 100);
    EXPECT_EQ(synth.voiceNote[0], 60);
    EXPECT_EQ(synth.ampEnvState[0].stage, Sustain);
    PostReleaseNote(synth, 60);
    EXPECT_EQ(synth.ampEnvState[0].stage, Off);
}

TEST(Events, ThreadedEventsWaitForTheNextRender) {
    SetUpEngine(48000);
    EngineSetThreaded(synth, true);
    PostNoteOn(synth, 60, 100);
    EXPECT_EQ(synth.ampEnvState[0].stage, Off);
    int16_t buffer[64];
    RenderStream(0, buffer, sizeof buffer, &synth);
    EXPECT_EQ(synth.ampEnvState[0].stage, Sustain);
    EngineView view;
    EngineGetView(synth, view);
    EXPECT_EQ(view.ampEnvState[0].stage, Sustain);
    EXPECT_EQ(view.voiceNote[0], 60);
    PostReleaseNote(synth, 60);
    EngineSetThreaded(synth, false);  // stopping applies what is left
    EXPECT_EQ(synth.ampEnvState[0].stage, Off);
}

TEST(EngineThreads, NotesFromTwoThreadsAgainstARenderingThread) {
    SetUpEngine(48000);
    synth.ampEnvelope.enabled = true;
    SetEnvelopeTimes(synth.ampEnvelope, 0.001f, 0.01f, 0.8f, 0.002f);
    EngineSetThreaded(synth, true);
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        int16_t buffer[480 * 2];
        while (!done.load()) RenderStream(0, buffer, sizeof buffer, &synth);
    });
    auto player = [](int base) {
        for (int i = 0; i < 3000; i++) {
            int note = base + i % 20;
            PostNoteOn(synth, note, 64 + i % 64);
            if (i % 7 == 0) std::this_thread::yield();
            PostReleaseNote(synth, note);
        }
        PostReleaseAllVoices(synth);
    };
    std::thread keyboard(player, 30), midi(player, 70);
    keyboard.join();
    midi.join();
    // Every note was released: after the release time nothing sounds.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    done = true;
    renderer.join();
    EngineSetThreaded(synth, false);
    int16_t buffer[480 * 2];
    RenderStream(0, buffer, sizeof buffer, &synth);
    RenderStream(0, buffer, sizeof buffer, &synth);
    EXPECT_EQ(ActiveCount(), 0);
    EXPECT_EQ(DroppedEngineEvents(synth), 0u);
}

TEST(EngineThreads, MultiFieldEditsReachTheRendererWhole) {
    SetUpEngine(48000);
    EngineSetThreaded(synth, true);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, copies{0};
    std::thread renderer([&] {
        while (!done.load()) {
            const RenderPatch& patch = EngineBeginRender(synth);
            const OscillatorConfig& o = patch.oscConfig[1];
            const FilterConfig& f = patch.filterConfig;
            const EnvelopeConfig& e = patch.ampEnvelope;
            bool whole = o.func == waveforms[o.wave].func && o.period == waveforms[o.wave].period &&
                         o.pitchFactor == waveforms[o.wave].pitchFactor &&
                         std::memcmp(f.mix, filterModes[f.mode].mix, sizeof f.mix) == 0 &&
                         e.attackRate == RateOf(e.attack) && f.enabled == patch.filterEnvelope.enabled;
            if (!whole) torn++;
            copies++;
        }
    });
    for (int i = 0; i < 20000; i++) {
        EngineEditLock lock(synth);
        WaveSelect(synth.oscConfig[1], i % waveCount);
        PostOscPhaseReset(synth, 1);
        synth.filterConfig.mode = (i * 7) % filterModeCount;
        std::memcpy(synth.filterConfig.mix, filterModes[synth.filterConfig.mode].mix, sizeof synth.filterConfig.mix);
        synth.ampEnvelope.attack = (float)(i % 100) * 0.01f;
        synth.ampEnvelope.attackRate = RateOf(synth.ampEnvelope.attack);
        synth.filterConfig.enabled = synth.filterEnvelope.enabled = (i & 1) != 0;
    }
    while (copies.load() < 100) std::this_thread::yield();
    done = true;
    renderer.join();
    EngineSetThreaded(synth, false);
    EXPECT_EQ(torn.load(), 0);
}

TEST(Events, AStalledRendererDropsTheOverflowAndKeepsTheRest) {
    SetUpEngine(48000);
    EngineSetThreaded(synth, true);
    uint32_t before = DroppedEngineEvents(synth);
    // Nothing renders: the queue fills, the first event past it waits a
    // little for the renderer, the others are dropped at once.
    for (int i = 0; i < 8192 + 100; i++) PostNoteOn(synth, i % 2 ? 60 : 61, 64);
    EXPECT_EQ(DroppedEngineEvents(synth) - before, 100u);
    int16_t buffer[64];
    RenderStream(0, buffer, sizeof buffer, &synth);
    EXPECT_EQ(synth.ampEnvState[0].stage, Sustain);
    EngineSetThreaded(synth, false);
}

TEST(Events, PhaseResetGoesWithTheWaveformChange) {
    SetUpEngine(48000);
    NoteOn(synth, 60, 64);
    int16_t buffer[480 * 2];
    RenderStream(0, buffer, sizeof buffer, &synth);
    ASSERT_NE(synth.oscPhase[0][0].phase, 0.0f);
    {
        EngineEditLock lock(synth);
        WaveSelect(synth.oscConfig[0], 6);
        PostOscPhaseReset(synth, 0);
    }
    EXPECT_EQ(synth.oscPhase[0][0].phase, 0.0f);
    EXPECT_EQ(synth.oscPhase[0][0].cycle, 0);
}
