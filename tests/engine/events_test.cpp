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
    for (int v = 0; v < voiceCount; v++) n += ampEnvState[v].stage != Off;
    return n;
}

float RateOf(float t) { return (float)(1.0 / (double)std::max(t, 9.99999975e-05f)); }

}  // namespace

TEST(Events, WithoutARendererThreadEventsApplyAtOnce) {
    SetUpEngine(48000);
    PostNoteOn(60, 100);
    EXPECT_EQ(voiceNote[0], 60);
    EXPECT_EQ(ampEnvState[0].stage, Sustain);
    PostReleaseNote(60);
    EXPECT_EQ(ampEnvState[0].stage, Off);
}

TEST(Events, ThreadedEventsWaitForTheNextRender) {
    SetUpEngine(48000);
    EngineSetThreaded(true);
    PostNoteOn(60, 100);
    EXPECT_EQ(ampEnvState[0].stage, Off);
    int16_t buffer[64];
    RenderStream(0, buffer, sizeof buffer, nullptr);
    EXPECT_EQ(ampEnvState[0].stage, Sustain);
    EngineView view;
    EngineGetView(view);
    EXPECT_EQ(view.ampEnvState[0].stage, Sustain);
    EXPECT_EQ(view.voiceNote[0], 60);
    PostReleaseNote(60);
    EngineSetThreaded(false);  // stopping applies what is left
    EXPECT_EQ(ampEnvState[0].stage, Off);
}

TEST(EngineThreads, NotesFromTwoThreadsAgainstARenderingThread) {
    SetUpEngine(48000);
    ampEnvelope.enabled = true;
    SetEnvelopeTimes(ampEnvelope, 0.001f, 0.01f, 0.8f, 0.002f);
    EngineSetThreaded(true);
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        int16_t buffer[480 * 2];
        while (!done.load()) RenderStream(0, buffer, sizeof buffer, nullptr);
    });
    auto player = [](int base) {
        for (int i = 0; i < 3000; i++) {
            int note = base + i % 20;
            PostNoteOn(note, 64 + i % 64);
            if (i % 7 == 0) std::this_thread::yield();
            PostReleaseNote(note);
        }
        PostReleaseAllVoices();
    };
    std::thread keyboard(player, 30), midi(player, 70);
    keyboard.join();
    midi.join();
    // Every note was released: after the release time nothing sounds.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    done = true;
    renderer.join();
    EngineSetThreaded(false);
    int16_t buffer[480 * 2];
    RenderStream(0, buffer, sizeof buffer, nullptr);
    RenderStream(0, buffer, sizeof buffer, nullptr);
    EXPECT_EQ(ActiveCount(), 0);
    EXPECT_EQ(DroppedEngineEvents(), 0u);
}

TEST(EngineThreads, MultiFieldEditsReachTheRendererWhole) {
    SetUpEngine(48000);
    EngineSetThreaded(true);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, copies{0};
    std::thread renderer([&] {
        while (!done.load()) {
            const RenderPatch& patch = EngineBeginRender();
            const OscillatorConfig& o = patch.oscConfig[1];
            const FilterConfig& f = patch.filterConfig;
            const EnvelopeConfig& e = patch.ampEnvelope;
            bool whole = o.func == waveFuncs[o.wave] && o.period == wavePeriods[o.wave] &&
                         o.pitchFactor == wavePitchFactors[o.wave] &&
                         std::memcmp(f.mix, filterModeMix[f.mode], sizeof f.mix) == 0 &&
                         e.attackRate == RateOf(e.attack) && f.enabled == patch.filterEnvelope.enabled;
            if (!whole) torn++;
            copies++;
        }
    });
    for (int i = 0; i < 20000; i++) {
        EngineEditLock lock;
        WaveSelect(oscConfig[1], i % waveCount);
        PostOscPhaseReset(1);
        filterConfig.mode = (i * 7) % filterModeCount;
        std::memcpy(filterConfig.mix, filterModeMix[filterConfig.mode], sizeof filterConfig.mix);
        ampEnvelope.attack = (float)(i % 100) * 0.01f;
        ampEnvelope.attackRate = RateOf(ampEnvelope.attack);
        filterConfig.enabled = filterEnvelope.enabled = (i & 1) != 0;
    }
    while (copies.load() < 100) std::this_thread::yield();
    done = true;
    renderer.join();
    EngineSetThreaded(false);
    EXPECT_EQ(torn.load(), 0);
}

TEST(Events, AStalledRendererDropsTheOverflowAndKeepsTheRest) {
    SetUpEngine(48000);
    EngineSetThreaded(true);
    uint32_t before = DroppedEngineEvents();
    // Nothing renders: the queue fills, the first event past it waits a
    // little for the renderer, the others are dropped at once.
    for (int i = 0; i < 8192 + 100; i++) PostNoteOn(i % 2 ? 60 : 61, 64);
    EXPECT_EQ(DroppedEngineEvents() - before, 100u);
    int16_t buffer[64];
    RenderStream(0, buffer, sizeof buffer, nullptr);
    EXPECT_EQ(ampEnvState[0].stage, Sustain);
    EngineSetThreaded(false);
}

TEST(Events, PhaseResetGoesWithTheWaveformChange) {
    SetUpEngine(48000);
    NoteOn(60, 64);
    int16_t buffer[480 * 2];
    RenderStream(0, buffer, sizeof buffer, nullptr);
    ASSERT_NE(oscPhase[0][0].phase, 0.0f);
    {
        EngineEditLock lock;
        WaveSelect(oscConfig[0], 6);
        PostOscPhaseReset(0);
    }
    EXPECT_EQ(oscPhase[0][0].phase, 0.0f);
    EXPECT_EQ(oscPhase[0][0].cycle, 0);
}
