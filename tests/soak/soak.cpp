// orva_soak: an hour of playing, rendered offline as `orva render` renders
// (RenderStartup, then InstrumentRender per 480-frame block at 48000 Hz),
// with a score generated block by block from a seeded generator: notes,
// computer-keyboard note keys, page keys with every modifier (every
// waveform and filter mode stepped through), octave changes, the effects
// switched on and off on the FX page, and MIDI messages, garbage words
// among them.
//
// Checked at every block: nothing that feeds the output (filter taps and
// coefficients, envelope levels, oscillator phases, the live oscillator
// values, the pitch bend) is NaN or infinite, envelope levels stay within
// 0..1 and filter taps within tapLimit. Every checkEverySeconds the
// amplifier release is set to at most a second on the AMP page, All Notes
// Off is sent and 10 s are rendered without events: every voice must then be
// off, and from settleSeconds on the output must be quiet (no full-scale
// sample; in the last second only effect tails below quietPeak), so a state
// stuck at full scale shows however it got there. While playing, full scale
// itself is no fault: 16 sustained voices with DC in their waveforms (a
// hard-synced sine, a filter mode that passes DC) sit at the rail for
// seconds. At the end: the coverage, the render speed and a hash of the
// output (the same seed gives the same hash). Exit status 1 on any
// violation, 2 on bad arguments.
//
//   orva_soak [--seconds S] [--seed N]
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "effects/effects.h"
#include "base/debug.h"
#include "console/pages.h"
#include "patch/params.h"
#include "engine/events.h"
#include "engine/filter.h"
#include "engine/synth.h"
#include "engine/wave.h"
#include "console/keys.h"
#include "instrument/midi_message.h"
#include "offline/render.h"

namespace {

constexpr uint32_t rate = 48000;
constexpr uint32_t blockFrames = 480;
constexpr int blocksPerSecond = (int)(rate / blockFrames);
constexpr double defaultSeconds = 3600.0;
constexpr uint32_t defaultSeed = 0x0c7a5eedu;

constexpr int checkEverySeconds = 60;
constexpr int quietSeconds = 10;
constexpr float maxCheckRelease = 1.0f;  // seconds
// A release of a second ends within 3 s (engine/envelope.h); by then only
// the effects' tails remain, which fall by 6 dB per echo repeat (500 ms) or
// faster.
constexpr int settleSeconds = 5;
constexpr int quietPeak = 328;  // 1 % of full scale, in the quiet window's last second
// The ladder's taps are bounded by its saturating feedback: with the gains
// the generator allows they stay near 10 (14.7 at most in an hour of the
// default seed).
constexpr float tapLimit = 1e4f;

// The parameters the generator keeps within +-limit (one step past it at
// most); every other page row is free to roam its whole range. Long
// releases would keep all 16 voices busy all the time: the render would
// slow down and stealing would be all there is.
const struct {
    const char* name;
    float limit;
} boundedParams[] = {
    {"osc1.frequency", 3.0f}, {"osc1.amplitude", 2.0f}, {"osc1.frequency.lfo", 1.0f},
    {"osc1.amplitude.lfo", 2.0f}, {"osc1.sub.amplitude", 2.0f},
    {"osc2.frequency", 3.0f}, {"osc2.amplitude", 2.0f}, {"osc2.frequency.lfo", 1.0f},
    {"osc2.amplitude.lfo", 2.0f}, {"osc2.sub.amplitude", 2.0f},
    {"amp.release", 4.0f},
};
// The selection rows the sweep steps through, and the switch it keeps on so
// that the steps are heard (the first oscillator and the LFO come and go
// with the other edits).
const struct {
    const char* name;
    const char* keepOn;
} sweptParams[] = {
    {"osc1.wave", nullptr}, {"osc2.wave", "osc2.enabled"}, {"lfo.wave", nullptr}, {"filter.mode", "filter.enabled"},
};

struct Stats {
    uint64_t blocks = 0;
    uint64_t keyEvents = 0, notes = 0, midiMessages = 0, garbage = 0, allNotesOff = 0;
    uint64_t voiceChecks = 0;
    uint64_t violations = 0;
    uint64_t maxActiveVoices = 0;
    uint64_t voiceBlocks = 0;  // sum over blocks of the voices sounding
    int loudestTail = 0;       // largest peak in a quiet window's last second
    float largestTap = 0.0f;   // largest filter tap magnitude seen
    bool waveSeen[3][waveCount] = {};  // osc 1, osc 2, LFO: rendered with a voice sounding
    bool modeSeen[filterModeCount] = {};
    bool fxSeen[fxCount] = {};
    uint64_t hash = 1469598103934665603ull;  // FNV-1a over the output bytes
};

// The instrument played.
Instrument instrument;
Synth& synth = instrument.synth;
Stats stats;
std::mt19937 rng;

// Uniform integers and floats from the generator with no library
// distribution in between, whose results differ between libraries.
uint32_t Below(uint32_t n) { return (uint32_t)(rng() % n); }
bool Chance(double p) { return (double)rng() < p * 4294967296.0; }

// The patch and the voices, for a violation's report.
void PrintState() {
    std::printf("    output level %g, antialias %d, pitch bend %g, key octave %d\n", (double)synth.outputLevel,
                (int)synth.antialias, (double)synth.pitchBend, synth.keyOctave);
    for (int o = 0; o < 2; o++) {
        const OscillatorConfig& c = synth.oscConfig[o];
        std::printf("    osc%d %s %s width %g freq %g amp %g lfo(w %g f %g a %g) sub %d x %g sync %d"
                    " | live w %g f %g a %g period %g\n",
                    o + 1, c.enabled ? "on" : "off", waveforms[c.wave].name, (double)c.baseWidth, (double)c.baseFrequency,
                    (double)c.baseAmplitude, (double)c.widthLfo, (double)c.frequencyLfo, (double)c.amplitudeLfo,
                    c.subOscMode, (double)c.subOscAmplitude, (int)c.sync, (double)c.width, (double)c.frequency,
                    (double)c.amplitude, (double)c.syncPeriod);
    }
    std::printf("    lfo %s %s width %g %g Hz\n", synth.lfoConfig.enabled ? "on" : "off", waveforms[synth.lfoConfig.wave].name,
                (double)synth.lfoConfig.width, (double)synth.lfoConfig.frequency);
    const FilterConfig& f = synth.filterConfig;
    std::printf("    filter %s mode %d res %g cutoff %g lfo %g env %g vel %g | env %s a %g d %g s %g r %g\n",
                f.enabled ? "on" : "off", f.mode, (double)f.resonance, (double)f.cutoff, (double)f.cutoffLfo,
                (double)f.cutoffEnv, (double)f.cutoffVel, synth.filterEnvelope.enabled ? "on" : "off",
                (double)synth.filterEnvelope.attack, (double)synth.filterEnvelope.decay, (double)synth.filterEnvelope.sustain,
                (double)synth.filterEnvelope.release);
    std::printf("    amp env %s a %g d %g s %g r %g, level env %g vel %g\n", synth.ampEnvelope.enabled ? "on" : "off",
                (double)synth.ampEnvelope.attack, (double)synth.ampEnvelope.decay, (double)synth.ampEnvelope.sustain,
                (double)synth.ampEnvelope.release, (double)synth.ampLevelEnv, (double)synth.ampLevelVel);
    std::printf("    effects:");
    for (int t = 0; t < fxCount; t++)
        if (instrument.fxHandles[t]) std::printf(" %s", fxNames[t]);
    std::printf("\n    voices:");
    for (int v = 0; v < voiceCount; v++)
        if (synth.ampEnvState[v].stage != Off)
            std::printf(" %d:n%d v%d st%d l%.3g y4=%.3g", v, synth.voiceNote[v], synth.voiceVelocity[v], (int)synth.ampEnvState[v].stage,
                        (double)synth.ampEnvState[v].level, (double)synth.filterState[v].y[4]);
    std::printf("\n");
}

void Violation(const char* format, double second, const char* detail) {
    stats.violations++;
    if (stats.violations <= 20) {
        std::printf("VIOLATION at %.2f s: ", second);
        std::printf(format, detail);
        std::printf("\n");
        if (stats.violations <= 3) PrintState();
    }
}

// ---- Key events, as the renderer types them ------------------------------

void Key(uint16_t vk, uint32_t modifiers = 0) {
    HandleConsoleKey(instrument, vk, true, modifiers);
    HandleConsoleKey(instrument, vk, false, modifiers);
    stats.keyEvents += 2;
}

// Every combination of modifier bits a terminal or the score can give.
uint32_t RandomModifiers() {
    static const uint32_t sets[] = {0,
                                    0,
                                    0,
                                    ShiftPressed,
                                    LeftCtrlPressed,
                                    RightCtrlPressed,
                                    LeftAltPressed,
                                    RightAltPressed,
                                    ShiftPressed | LeftCtrlPressed,
                                    ShiftPressed | LeftAltPressed,
                                    LeftCtrlPressed | LeftAltPressed,
                                    ShiftPressed | LeftCtrlPressed | RightAltPressed};
    return sets[Below(sizeof sets / sizeof sets[0])];
}

void SelectPageByKey(int page) {
    if (currentPage != page) Key(page == playPage ? playPageKey : (uint16_t)(VkF1 + page));
}

void GoToRow(int page, int row) {
    if (page < 0) return;
    SelectPageByKey(page);
    if (currentPage != page) return;  // the FX page without effects
    int rows = pageTable[page].rows;
    // The shorter way round; rows wrap.
    int down = (row - pageRow[page] + rows) % rows;
    uint16_t key = down <= rows / 2 ? VkDown : VkUp;
    while (pageRow[page] != row) Key(key);
}

void GoToParam(const char* name) {
    const ParamDesc* p = FindParam(name);
    GoToRow(p->page, p->row);
}

// The limit of a bounded parameter's row, or 0.
float RowLimit(int page, int row) {
    const ParamDesc* p = FindPageParam(page, row);
    for (const auto& b : boundedParams)
        if (p && FindParam(b.name) == p) return b.limit;
    return 0.0f;
}

// One edit on the current page's selected row: Left or Right with random
// modifiers, turned back towards zero where a bound applies.
void EditCurrentRow() {
    int page = currentPage;
    int row = pageRow[page];
    uint16_t key = Chance(0.5) ? VkRight : VkLeft;
    if (float limit = RowLimit(page, row)) {
        float value = FindPageParam(page, row)->get(synth);
        if (value >= limit) key = VkLeft;
        if (value <= -limit) key = VkRight;
    }
    // A page switched off stays off for a while at most: mostly on.
    if (row == 0 && page != fxPage && Chance(0.7)) key = VkRight;
    Key(key, RandomModifiers());
}

void RandomPageKey() {
    uint32_t r = Below(100);
    if (r < 12) {
        uint32_t page = Below((uint32_t)pageCount + 1);  // F1..F6, and F10: the VOICE page
        Key(page < (uint32_t)pageCount ? (uint16_t)(VkF1 + page) : playPageKey);
    } else if (r < 16) {
        Key(VkTab, Chance(0.5) ? ShiftPressed : 0);
    } else if (r < 40) {
        Key(Chance(0.5) ? VkUp : VkDown, RandomModifiers());
    } else if (r < 90) {
        EditCurrentRow();
    } else if (r < 95) {
        Key(Chance(0.5) ? VkOem4 : VkOem6);  // octave down or up
    } else if (r < 99) {
        // Output level, kept where the output neither vanishes nor clips
        // all the time.
        bool up = synth.outputLevel < 0.25f ? true : synth.outputLevel > 1.5f ? false : Chance(0.5);
        Key(up ? (Chance(0.5) ? VkOemPlus : VkAdd) : (Chance(0.5) ? VkOemMinus : VkSubtract));
    } else {
        Key(VkF12);  // antialias
    }
}

// Steps one of the selection rows on by one: waveforms of OSC1, OSC2 and
// the LFO, the filter mode. Over the run each goes round many times.
void SweepStep(uint64_t step) {
    const auto& swept = sweptParams[step % (sizeof sweptParams / sizeof sweptParams[0])];
    GoToParam(swept.name);
    Key(VkRight, RandomModifiers());
    if (swept.keepOn) {
        GoToParam(swept.keepOn);
        Key(VkRight);
    }
}

void FxPageKey() {
    SelectPageByKey(fxPage);
    int row = (int)Below((uint32_t)pageTable[fxPage].rows);
    GoToRow(fxPage, row);
    // The master mostly on, so the effect switches act.
    bool on = row == 0 ? Chance(0.8) : Chance(0.5);
    Key(on ? VkRight : VkLeft, RandomModifiers());
}

// ---- Notes and MIDI ------------------------------------------------------

// A note key pressed, or a held one released: mostly releases while keys are
// held, so a few at a time are down.
void NoteKey() {
    int held[noteKeyCount];
    int count = 0;
    for (int i = 0; i < noteKeyCount; i++)
        if (instrument.keyDown[i]) held[count++] = i;
    int i = count > 0 && Chance(0.6) ? held[Below((uint32_t)count)] : (int)Below(noteKeyCount);
    HandleConsoleKey(instrument, (uint8_t)keyMap[i], !instrument.keyDown[i], Chance(0.2) ? ShiftPressed : 0);
    stats.keyEvents++;
}

uint32_t Message(uint32_t status, uint32_t d1, uint32_t d2) { return status | d1 << 8 | d2 << 16; }

// Notes started and not yet released, by any path.
std::vector<int> sounding;

// Takes a random note off the sounding list; -1 when it is empty.
int TakeSounding() {
    if (sounding.empty()) return -1;
    size_t i = Below((uint32_t)sounding.size());
    int note = sounding[i];
    sounding[i] = sounding.back();
    sounding.pop_back();
    return note;
}

void RandomMidi(uint32_t timeMs) {
    uint32_t channel = Below(16);
    uint32_t msg;
    uint32_t r = Below(100);
    int note;
    if (r < 30) {
        note = (int)Below(128);
        uint32_t velocity = Below(128);
        msg = Message(0x90 | channel, (uint32_t)note, velocity);
        if (velocity > 0) sounding.push_back(note);
    } else if (r < 60) {
        // A note-off, or a note-on at velocity 0, mostly for a sounding note.
        note = Chance(0.8) ? TakeSounding() : -1;
        if (note < 0) note = (int)Below(128);
        msg = Chance(0.7) ? Message(0x80 | channel, (uint32_t)note, Below(128))
                          : Message(0x90 | channel, (uint32_t)note, 0);
    } else if (r < 72) {
        msg = Message(0xE0 | channel, Below(128), Below(128));  // pitch wheel
    } else if (r < 82) {
        msg = Message(0xB0 | channel, Below(128), Below(128));  // controllers, 120..127 among them
    } else if (r < 88) {
        static const uint32_t kinds[] = {0xA0, 0xC0, 0xD0};  // key pressure, program, channel pressure
        msg = Message(kinds[Below(3)] | channel, Below(128), Below(128));
    } else if (r < 92) {
        msg = Message(0xF0 + Below(16), Below(256), Below(256));  // system
    } else {
        // Garbage: any word, data bytes with the top bit set, status below 0x80.
        msg = (uint32_t)rng();
        stats.garbage++;
    }
    MidiShortMessage(instrument, msg, timeMs);
    stats.midiMessages++;
}

void AllNotesOff(uint32_t timeMs) {
    MidiShortMessage(instrument, Message(0xB0 | Below(16), 123, 0), timeMs);
    stats.midiMessages++;
    stats.allNotesOff++;
}

// ---- Checks --------------------------------------------------------------

bool Finite(float x) { return std::isfinite(x); }

bool Level(float x) { return x >= 0.0f && x <= 1.0f; }  // false for NaN too

// The first value feeding the output that is not finite or out of its
// range, by name, or null.
const char* BadState() {
    static char name[64];
    for (int v = 0; v < voiceCount; v++) {
        const FilterState& f = synth.filterState[v];
        bool filterOk = Finite(f.feedback) && Finite(f.gain) && Finite(f.zeroGain) && Finite(f.pole);
        for (float y : f.y) {
            float magnitude = std::fabs(y);
            filterOk = filterOk && magnitude <= tapLimit;
            if (magnitude > stats.largestTap && magnitude <= tapLimit) stats.largestTap = magnitude;
        }
        const char* what = !filterOk ? "filterState (not finite, or a tap beyond 1e4)"
                           : !Level(synth.ampEnvState[v].level) ? "ampEnvState.level (outside 0..1)"
                           : !Level(synth.filterEnvState[v].level) ? "filterEnvState.level (outside 0..1)"
                           : !Finite(synth.oscPhase[v][0].phase) || !Finite(synth.oscPhase[v][1].phase) ? "oscPhase (not finite)"
                                                                                           : nullptr;
        if (what) {
            std::snprintf(name, sizeof name, "%s of voice %d", what, v);
            return name;
        }
    }
    if (!Finite(synth.lfoPhase.phase)) return "lfoPhase (not finite)";
    if (!Finite(synth.pitchBend)) return "pitchBend (not finite)";
    for (const OscillatorConfig& o : synth.oscConfig)
        if (!Finite(o.width) || !Finite(o.frequency) || !Finite(o.amplitude) || !Finite(o.syncPeriod))
            return "oscConfig live values (not finite)";
    return nullptr;
}

int ActiveVoices() {
    int n = 0;
    for (const EnvelopeState& e : synth.ampEnvState) n += e.stage != Off;
    return n;
}

// The current run of one full-scale value on a channel.
struct FullScaleRun {
    int16_t value = 0;
    uint64_t frames = 0;
};
FullScaleRun fullScale[2];
uint64_t longestFullScaleFrames = 0;
int blockPeak = 0;           // of the latest block, both channels
bool blockFullScale = false;  // the latest block has a full-scale sample
bool stateReported = false;   // a bad state is reported once, not every block after

void CheckBlock(const int16_t* samples, uint32_t frames, double second) {
    stats.blocks++;
    blockPeak = 0;
    blockFullScale = false;
    for (uint32_t i = 0; i < 2 * frames; i++) {
        int16_t s = samples[i];
        // FNV-1a over 16-bit words.
        stats.hash = (stats.hash ^ (uint16_t)s) * 1099511628211ull;
        int magnitude = s < 0 ? -s : s;
        if (magnitude > blockPeak) blockPeak = magnitude;
        FullScaleRun& run = fullScale[i & 1];
        if (s != 32767 && s != -32768) {
            run.frames = 0;
            continue;
        }
        blockFullScale = true;
        run.frames = s == run.value ? run.frames + 1 : 1;
        run.value = s;
        if (run.frames > longestFullScaleFrames) longestFullScaleFrames = run.frames;
    }
    const char* bad = BadState();
    if (bad && !stateReported) Violation("%s", second, bad);
    stateReported = bad != nullptr;

    int active = ActiveVoices();
    stats.voiceBlocks += (uint64_t)active;
    if ((uint64_t)active > stats.maxActiveVoices) stats.maxActiveVoices = (uint64_t)active;
    if (active > 0) {
        if (synth.oscConfig[0].enabled) stats.waveSeen[0][synth.oscConfig[0].wave] = true;
        if (synth.oscConfig[1].enabled) stats.waveSeen[1][synth.oscConfig[1].wave] = true;
        if (synth.lfoConfig.enabled) stats.waveSeen[2][synth.lfoConfig.wave] = true;
        if (synth.filterConfig.enabled) stats.modeSeen[synth.filterConfig.mode] = true;
    }
    for (int t = 0; t < fxCount; t++)
        if (instrument.fxHandles[t] != 0) stats.fxSeen[t] = true;
}

int16_t buffer[blockFrames * 2];
uint64_t blockIndex = 0;

double Now() { return (double)blockIndex / blocksPerSecond; }

void RenderBlock() {
    InstrumentRender(instrument, buffer, blockFrames);
    CheckBlock(buffer, blockFrames, Now());
    blockIndex++;
}

// The release at most a second, through the AMP page: Shift+Left takes a
// second off, Left 100 ms, Ctrl+Left 10 ms.
void ShortenRelease() {
    GoToParam("amp.release");
    while (FindParam("amp.release")->get(synth) > maxCheckRelease) Key(VkLeft, ShiftPressed);
    uint32_t steps = Below(8);
    for (uint32_t i = 0; i < steps; i++) Key(VkLeft, Chance(0.5) ? 0 : LeftCtrlPressed);
}

void VoiceCheck() {
    ShortenRelease();
    AllNotesOff((uint32_t)(Now() * 1000.0));
    // Now and then the player switches the amplifier envelope off while the
    // notes fade: a voice then follows its gate, and a released one is off.
    bool switchOff = Chance(1.0 / 3.0);
    if (switchOff) {
        GoToParam("amp.enabled");
        Key(VkLeft);
    }
    float release = synth.ampEnvelope.release;
    int tailPeak = 0;
    bool fullScaleReported = false;
    for (int b = 0; b < quietSeconds * blocksPerSecond; b++) {
        RenderBlock();
        if (b < settleSeconds * blocksPerSecond) continue;
        if (blockFullScale && !fullScaleReported) {
            fullScaleReported = true;
            Violation("%s", Now(), "full scale after All Notes Off, with nothing left sounding");
        }
        if (b >= (quietSeconds - 1) * blocksPerSecond && blockPeak > tailPeak) tailPeak = blockPeak;
    }
    if (tailPeak > stats.loudestTail) stats.loudestTail = tailPeak;
    if (tailPeak > quietPeak && !fullScaleReported) {
        char detail[80];
        std::snprintf(detail, sizeof detail, "a peak of %d in the last second of the quiet window", tailPeak);
        Violation("%s", Now(), detail);
    }
    stats.voiceChecks++;
    int active = ActiveVoices();
    if (active > 0) {
        char detail[160];
        int v = 0;
        while (synth.ampEnvState[v].stage == Off) v++;
        std::snprintf(detail, sizeof detail,
                      "%d voices (voice %d in stage %d at level %g; release %.3f s, envelope %s)", active, v,
                      (int)synth.ampEnvState[v].stage, (double)synth.ampEnvState[v].level, (double)release,
                      synth.ampEnvelope.enabled ? "on" : "off");
        Violation("%s still sounding 10 s after All Notes Off", Now(), detail);
    }
    if (switchOff) {
        GoToParam("amp.enabled");
        Key(VkRight);
    }
}

// One block's worth of generated events, at the rates per second noted.
void GenerateEvents() {
    uint32_t timeMs = (uint32_t)(Now() * 1000.0);
    if (Chance(3.0 / blocksPerSecond)) {  // note-on, 3/s
        int note = (int)Below(noteCount);
        PostNoteOn(synth, note, (int)Below(128));
        sounding.push_back(note);
        stats.notes++;
    }
    if (Chance(4.0 / blocksPerSecond)) {  // a release, more often: a few notes at a time
        int note = TakeSounding();
        if (note >= 0) PostReleaseNote(synth, note);
    }
    if (Chance(3.0 / blocksPerSecond)) NoteKey();
    if (Chance(5.0 / blocksPerSecond)) RandomMidi(timeMs);
    if (Chance(6.0 / blocksPerSecond)) RandomPageKey();
    if (Chance(0.5 / blocksPerSecond)) FxPageKey();
    if (Chance(0.05 / blocksPerSecond)) AllNotesOff(timeMs);
}

bool ParseArgs(int argc, char** argv, double& seconds, uint32_t& seed) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) {
            char* end;
            seconds = std::strtod(argv[++i], &end);
            if (*end || !(seconds > 0.0) || seconds > 1e6) return false;
        } else if (a == "--seed" && i + 1 < argc) {
            char* end;
            seed = (uint32_t)std::strtoul(argv[++i], &end, 0);
            if (*end) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Shorter runs than this are for trying things out; they need not cover
// everything (the sweep alone takes 200 s through the filter modes).
constexpr double coverageSeconds = 600.0;

void PrintCoverage(const char* name, const bool* seen, int count, bool required) {
    int n = 0;
    for (int i = 0; i < count; i++) n += seen[i];
    std::printf("  %-22s %d of %d\n", name, n, count);
    if (n < count && required) {
        stats.violations++;
        std::printf("VIOLATION: not all %s were heard\n", name);
    }
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = defaultSeconds;
    uint32_t seed = defaultSeed;
    if (!ParseArgs(argc, argv, seconds, seed)) {
        std::fprintf(stderr, "usage: orva_soak [--seconds S] [--seed N]\n");
        return 2;
    }
    // The MIDI handler logs every message; the log goes nowhere.
    DebugSetSink(nullptr);
    rng.seed(seed);
    RenderStartup(instrument, rate);

    uint64_t totalBlocks = (uint64_t)std::llround(seconds * blocksPerSecond);
    uint64_t sweepEvery = 2 * blocksPerSecond;
    uint64_t sweeps = 0;
    auto start = std::chrono::steady_clock::now();
    while (blockIndex < totalBlocks) {
        if (blockIndex > 0 && blockIndex % ((uint64_t)checkEverySeconds * blocksPerSecond) == 0) {
            VoiceCheck();
            sounding.clear();
            continue;
        }
        GenerateEvents();
        if (blockIndex % sweepEvery == 0) SweepStep(sweeps++);
        RenderBlock();
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double audio = (double)stats.blocks / blocksPerSecond;

    std::printf("orva_soak: %.0f s of audio (seed 0x%08x) in %.1f s: %.1f audio seconds per wall second\n", audio,
                seed, wall, audio / wall);
    std::printf("  events: %llu key, %llu notes, %llu MIDI (%llu garbage, %llu All Notes Off)\n",
                (unsigned long long)stats.keyEvents, (unsigned long long)stats.notes,
                (unsigned long long)stats.midiMessages, (unsigned long long)stats.garbage,
                (unsigned long long)stats.allNotesOff);
    std::printf("  voices sounding: %.1f on average, %llu at most; longest full-scale run %.3f s\n",
                stats.blocks ? (double)stats.voiceBlocks / (double)stats.blocks : 0.0,
                (unsigned long long)stats.maxActiveVoices, (double)longestFullScaleFrames / rate);
    std::printf("  quiet checks: %llu; largest peak in a quiet window's last second: %d; largest filter tap: %.3g\n",
                (unsigned long long)stats.voiceChecks, stats.loudestTail, (double)stats.largestTap);
    bool required = seconds >= coverageSeconds;
    std::printf("  heard with voices sounding%s:\n", required ? "" : " (not required in a short run)");
    PrintCoverage("OSC1 waveforms", stats.waveSeen[0], waveCount, required);
    PrintCoverage("OSC2 waveforms", stats.waveSeen[1], waveCount, required);
    PrintCoverage("LFO waveforms", stats.waveSeen[2], waveCount, required);
    PrintCoverage("filter modes", stats.modeSeen, filterModeCount, required);
    PrintCoverage("effects on the stream", stats.fxSeen, fxCount, required);
    std::printf("  output hash: %016llx\n", (unsigned long long)stats.hash);
    std::printf("orva_soak: %s (%llu violations)\n", stats.violations ? "FAILED" : "passed",
                (unsigned long long)stats.violations);
    return stats.violations ? 1 : 0;
}
