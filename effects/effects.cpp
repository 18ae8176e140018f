// The effects chain. The main thread posts what it wants on the chain, one
// atomic word per effect type (the handle of its current add, 0 for off),
// and the settings, one atomic word per setting; the audio thread reads
// them at the top of every EffectsProcess and owns everything else: it sets
// up an effect whose settings changed, clears an effect's state when an add
// begins, runs the effects in the order of their handles (handles grow with
// every add), crossfades each from the dry signal and back, and drops it
// from the chain once faded out. A remove and re-add between two calls
// fades the old instance out first, so the new one starts clean.
#include "effects/effects.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "effects/fx_delay.h"
#include "effects/fx_dynamics.h"
#include "effects/fx_reverb.h"
#include "engine/fpenv.h"

static_assert(fxHighestRate <= fxMaxRate, "the effects' buffers are sized for fxMaxRate");

const char* const fxNames[fxCount] = {"Chorus",  "Compressor",  "Distortion", "Echo",  "Flanger",
                                      "Gargle",  "I3DL2Reverb", "ParamEQ",    "Reverb"};

// What the chain needs of one effect type: prepare for a rate, take its
// settings (the record at `settings` bytes into FxSettings, `floats` long),
// empty the state, process a float stereo block in place, say how soon its
// output carries the input (the frames before its delayed output arrives, 0
// for at once, and the share of the input it passes at once), say whether
// its memory is silent (quiet), and move on by some frames of silence what
// runs on regardless (idle; null where nothing does).
struct FxKind {
    void (*init)(EffectsChain& c, float rate);
    size_t settings;
    int floats;
    void (*configure)(EffectsChain& c);
    void (*reset)(EffectsChain& c);
    void (*process)(EffectsChain& c, float* left, float* right, int frames);
    void (*delivery)(const EffectsChain& c, uint32_t& frames, float& direct);
    bool (*quiet)(const EffectsChain& c);
    void (*idle)(EffectsChain& c, int frames);
};

// The effects whose output is their input's at once.
static void AtOnce(const EffectsChain&, uint32_t& frames, float& direct) {
    frames = 0;
    direct = 1.0f;
}

#define ORVA_SETTINGS(field) offsetof(FxSettings, field), (int)(sizeof(FxSettings::field) / sizeof(float))

static const FxKind fxKinds[] = {
    {[](EffectsChain& c, float rate) { ModDelayInit(c.chorus, rate, chorusLongestMs); }, ORVA_SETTINGS(chorus),
     [](EffectsChain& c) { ModDelayConfigure(c.chorus, c.settings.chorus); },
     [](EffectsChain& c) { ModDelayReset(c.chorus); },
     [](EffectsChain& c, float* l, float* r, int n) { ModDelayProcess(c.chorus, l, r, n); },
     [](const EffectsChain& c, uint32_t& f, float& d) { ModDelayDelivery(c.chorus, f, d); },
     [](const EffectsChain& c) { return ModDelayQuiet(c.chorus); },
     [](EffectsChain& c, int n) { ModDelayIdle(c.chorus, n); }},
    {[](EffectsChain& c, float rate) { CompressorInit(c.compressor, rate); }, ORVA_SETTINGS(compressor),
     [](EffectsChain& c) { CompressorConfigure(c.compressor, c.settings.compressor); },
     [](EffectsChain& c) { CompressorReset(c.compressor); },
     [](EffectsChain& c, float* l, float* r, int n) { CompressorProcess(c.compressor, l, r, n); }, AtOnce,
     [](const EffectsChain& c) { return CompressorQuiet(c.compressor); },
     [](EffectsChain& c, int n) { CompressorIdle(c.compressor, n); }},
    {[](EffectsChain& c, float rate) { DistortionInit(c.distortion, rate); }, ORVA_SETTINGS(distortion),
     [](EffectsChain& c) { DistortionConfigure(c.distortion, c.settings.distortion); },
     [](EffectsChain& c) { DistortionReset(c.distortion); },
     [](EffectsChain& c, float* l, float* r, int n) { DistortionProcess(c.distortion, l, r, n); }, AtOnce,
     [](const EffectsChain& c) { return DistortionQuiet(c.distortion); }, nullptr},
    {[](EffectsChain& c, float rate) { EchoInit(c.echo, rate); }, ORVA_SETTINGS(echo),
     [](EffectsChain& c) { EchoConfigure(c.echo, c.settings.echo); }, [](EffectsChain& c) { EchoReset(c.echo); },
     [](EffectsChain& c, float* l, float* r, int n) { EchoProcess(c.echo, l, r, n); },
     [](const EffectsChain& c, uint32_t& f, float& d) { EchoDelivery(c.echo, f, d); },
     [](const EffectsChain& c) { return EchoQuiet(c.echo); }, nullptr},
    {[](EffectsChain& c, float rate) { ModDelayInit(c.flanger, rate, flangerLongestMs); }, ORVA_SETTINGS(flanger),
     [](EffectsChain& c) { ModDelayConfigure(c.flanger, c.settings.flanger); },
     [](EffectsChain& c) { ModDelayReset(c.flanger); },
     [](EffectsChain& c, float* l, float* r, int n) { ModDelayProcess(c.flanger, l, r, n); },
     [](const EffectsChain& c, uint32_t& f, float& d) { ModDelayDelivery(c.flanger, f, d); },
     [](const EffectsChain& c) { return ModDelayQuiet(c.flanger); },
     [](EffectsChain& c, int n) { ModDelayIdle(c.flanger, n); }},
    {[](EffectsChain& c, float rate) { GargleInit(c.gargle, rate); }, ORVA_SETTINGS(gargle),
     [](EffectsChain& c) { GargleConfigure(c.gargle, c.settings.gargle); },
     [](EffectsChain& c) { GargleReset(c.gargle); },
     [](EffectsChain& c, float* l, float* r, int n) { GargleProcess(c.gargle, l, r, n); }, AtOnce,
     [](const EffectsChain&) { return true; }, [](EffectsChain& c, int n) { GargleIdle(c.gargle, n); }},
    // The direct sound passes at unity.
    {[](EffectsChain& c, float rate) { I3dl2Init(c.i3dl2, rate); }, ORVA_SETTINGS(i3dl2),
     [](EffectsChain& c) { I3dl2Configure(c.i3dl2, c.settings.i3dl2); },
     [](EffectsChain& c) { I3dl2Reset(c.i3dl2); },
     [](EffectsChain& c, float* l, float* r, int n) { I3dl2Process(c.i3dl2, l, r, n); }, AtOnce,
     [](const EffectsChain& c) { return I3dl2Quiet(c.i3dl2); }, nullptr},
    {[](EffectsChain& c, float rate) { ParamEqInit(c.paramEq, rate); }, ORVA_SETTINGS(paramEq),
     [](EffectsChain& c) { ParamEqConfigure(c.paramEq, c.settings.paramEq); },
     [](EffectsChain& c) { ParamEqReset(c.paramEq); },
     [](EffectsChain& c, float* l, float* r, int n) { ParamEqProcess(c.paramEq, l, r, n); }, AtOnce,
     [](const EffectsChain& c) { return ParamEqQuiet(c.paramEq); }, nullptr},
    {[](EffectsChain& c, float rate) { WavesReverbInit(c.reverb, rate); }, ORVA_SETTINGS(reverb),
     [](EffectsChain& c) { WavesReverbConfigure(c.reverb, c.settings.reverb); },
     [](EffectsChain& c) { WavesReverbReset(c.reverb); },
     [](EffectsChain& c, float* l, float* r, int n) { WavesReverbProcess(c.reverb, l, r, n); },
     [](const EffectsChain& c, uint32_t& f, float& d) { WavesReverbDelivery(c.reverb, f, d); },
     [](const EffectsChain& c) { return WavesReverbQuiet(c.reverb); }, nullptr},
};
static_assert(sizeof fxKinds / sizeof fxKinds[0] == fxCount);

#undef ORVA_SETTINGS

// Frames converted and processed at a time.
constexpr int fxChunk = 256;
// Silent calls between two rounds of quiet checks (about 0.16 s at 480
// frames and 48000 Hz): a check reads an effect's whole memory, the echo's
// 768 KB at that rate.
constexpr uint32_t quietCheckCalls = 16;

// The settings as floats, by their position in FxSettings.
static float* SettingsFloats(FxSettings& s) { return reinterpret_cast<float*>(&s); }

static void StoreSettings(EffectsChain& c, const FxSettings& s) {
    const float* from = reinterpret_cast<const float*>(&s);
    for (int i = 0; i < fxSettingCount; i++) {
        uint32_t bits;
        std::memcpy(&bits, &from[i], sizeof bits);
        c.settingsWanted[i].store(bits, std::memory_order_relaxed);
    }
}

void EffectsInit(EffectsChain& c, uint32_t rate) {
    c.fxReady = rate >= fxLowestRate && rate <= fxHighestRate;
    InitFxSettings(c.settings);
    StoreSettings(c, c.settings);
    c.settingsSeen = 0;
    c.settingsWrites.store(0, std::memory_order_relaxed);
    for (int t = 0; t < fxCount; t++) {
        c.fxRequest[t].store(0, std::memory_order_relaxed);
        c.fxRuns[t] = FxRun{0, 0.0f, 0.0f, 1.0f, 0, false};
        if (!c.fxReady) continue;
        fxKinds[t].init(c, (float)rate);
        fxKinds[t].configure(c);
        fxKinds[t].reset(c);
    }
    c.fadeStep = c.fxReady ? 1.0f / (fxFadeSeconds * (float)rate) : 1.0f;
    c.quietCheckCountdown = 0;
    EffectsSetOutput(c, 1.0f, false);
    c.fxRunningMask.store(0, std::memory_order_release);
}

void EffectsSetOutput(EffectsChain& c, float gain, bool metered) {
    c.outputGain = gain;
    c.outputMetered = metered;
    c.meter = OutputMeter{0.0f, 0};
}

void EffectsSetSettings(EffectsChain& c, const FxSettings& s) {
    StoreSettings(c, s);
    c.settingsWrites.fetch_add(1, std::memory_order_release);
}

// At the top of EffectsProcess: the settings written since the last look,
// and each effect whose own record changed set up anew.
static void FollowSettings(EffectsChain& c) {
    uint32_t writes = c.settingsWrites.load(std::memory_order_acquire);
    if (writes == c.settingsSeen || !c.fxReady) return;
    c.settingsSeen = writes;
    FxSettings wanted;
    float* to = SettingsFloats(wanted);
    for (int i = 0; i < fxSettingCount; i++) {
        uint32_t bits = c.settingsWanted[i].load(std::memory_order_relaxed);
        std::memcpy(&to[i], &bits, sizeof bits);
    }
    for (int t = 0; t < fxCount; t++) {
        const FxKind& kind = fxKinds[t];
        char* running = reinterpret_cast<char*>(&c.settings) + kind.settings;
        const char* asked = reinterpret_cast<const char*>(&wanted) + kind.settings;
        size_t bytes = sizeof(float) * (size_t)kind.floats;
        if (std::memcmp(running, asked, bytes) == 0) continue;
        std::memcpy(running, asked, bytes);
        kind.configure(c);
        // A new make-up gain moves the compressor off its rest.
        c.fxRuns[t].quiet = false;
    }
}

uint32_t ChannelSetFx(EffectsChain& c, int type) {
    if (!c.fxReady || type < 0 || type >= fxCount) return 0;
    if (c.fxRequest[type].load(std::memory_order_relaxed) != 0) return 0;
    uint32_t handle = c.nextHandle++;
    if (c.nextHandle == 0) c.nextHandle = 1;
    c.fxRequest[type].store(handle, std::memory_order_release);
    return handle;
}

void ChannelRemoveFx(EffectsChain& c, uint32_t handle) {
    if (handle == 0) return;
    for (std::atomic<uint32_t>& request : c.fxRequest)
        if (request.load(std::memory_order_relaxed) == handle) request.store(0, std::memory_order_release);
}

bool EffectsActive(const EffectsChain& c) {
    for (const std::atomic<uint32_t>& request : c.fxRequest)
        if (request.load(std::memory_order_relaxed) != 0) return true;
    return c.fxRunningMask.load(std::memory_order_acquire) != 0;
}

// One chunk through the chain: `order` lists the running types by handle,
// `wanted` says for each whether it is to stay (else it fades out). Fading
// the input in makes a delay line that starts empty fill smoothly, so a
// tone's first echo swells in instead of starting with a step.
static void RunChain(EffectsChain& c, float* left, float* right, int frames, const int* order, int count, const bool* wanted) {
    float dryLeft[fxChunk], dryRight[fxChunk], wetShare[fxChunk], dryShare[fxChunk];
    for (int k = 0; k < count; k++) {
        int t = order[k];
        FxRun& run = c.fxRuns[t];
        if (wanted[t] && run.in == 1.0f && run.give == 1.0f) {
            fxKinds[t].process(c, left, right, frames);
            continue;
        }
        if (!wanted[t] && run.out == 0.0f) continue;  // faded out, leaving the chain
        float in = run.in, out = run.out, give = run.give;
        uint32_t hold = run.hold;
        for (int i = 0; i < frames; i++) {
            if (wanted[t]) {
                in = std::min(in + c.fadeStep, 1.0f);
                if (hold > 0)
                    hold--;
                else
                    give = std::min(give + c.fadeStep, 1.0f);
            } else {
                out = std::max(out - c.fadeStep, 0.0f);
            }
            wetShare[i] = out;
            dryShare[i] = 1.0f - std::min(in, give) * out;
            dryLeft[i] = left[i];
            dryRight[i] = right[i];
            left[i] *= in;
            right[i] *= in;
        }
        run.in = in;
        run.out = out;
        run.give = give;
        run.hold = hold;
        fxKinds[t].process(c, left, right, frames);
        for (int i = 0; i < frames; i++) {
            left[i] = dryShare[i] * dryLeft[i] + wetShare[i] * left[i];
            right[i] = dryShare[i] * dryRight[i] + wetShare[i] * right[i];
        }
    }
}

// Saturate, then round to nearest (ties to even): adding and taking away
// 1.5 x 2^23 leaves the float rounded to an integer by the addition itself,
// exact for |v| < 2^22, without a call into libm (the compiler may not fold
// it away: no fast-math). A NaN fails the first test and becomes the lower
// rail.
static int16_t ToSample(float x) {
    float v = x * 32768.0f;
    if (!(v > -32768.0f)) v = -32768.0f;
    if (v > 32767.0f) v = 32767.0f;
    const float magic = 12582912.0f;
    return (int16_t)(int)((v + magic) - magic);
}

// With silence coming in: true when every effect on the chain (`order`,
// `count` of them) is steady and quiet, so silence comes out and nothing
// but what runs on regardless changes. The effects not yet found quiet are
// checked every quietCheckCalls calls.
static bool ChainResting(EffectsChain& c, const int* order, int count, const bool* wanted) {
    bool quiet = true;
    for (int k = 0; k < count; k++) {
        const FxRun& run = c.fxRuns[order[k]];
        if (!wanted[order[k]] || run.in != 1.0f || run.give != 1.0f) return false;  // fading
        quiet = quiet && run.quiet;
    }
    if (quiet) return true;
    if (c.quietCheckCountdown > 0) {
        c.quietCheckCountdown--;
        return false;
    }
    c.quietCheckCountdown = quietCheckCalls - 1;
    quiet = true;
    // A check may run a frame of an effect's arithmetic: as processing runs it.
    uint64_t fpSaved = FlushDenormalsBegin();
    for (int k = 0; k < count; k++) {
        FxRun& run = c.fxRuns[order[k]];
        if (!run.quiet) run.quiet = fxKinds[order[k]].quiet(c);
        quiet = quiet && run.quiet;
    }
    FlushDenormalsEnd(fpSaved);
    return quiet;
}


// The gain, then the meter: a sample at or past full scale is one that
// ToSample holds at its rail (from 32767 up, from -32768 down).
static void OutputStage(EffectsChain& c, float* left, float* right, int frames) {
    float gain = c.outputGain;
    float peak = c.meter.peak;
    uint64_t clipped = c.meter.clipped;
    for (float* channel : {left, right}) {
        for (int i = 0; i < frames; i++) {
            float x = channel[i] * gain;
            channel[i] = x;
            float v = x * 32768.0f;
            peak = std::max(peak, std::fabs(x));
            clipped += v >= 32767.0f || v <= -32768.0f;
        }
    }
    if (c.outputMetered) {
        c.meter.peak = peak;
        c.meter.clipped = clipped;
    }
}

bool EffectsProcess(EffectsChain& c, int16_t* samples, int frames, bool silent) {
    if (samples == nullptr || frames <= 0) return true;
    FollowSettings(c);
    int order[fxCount], count = 0;
    bool wanted[fxCount];
    uint32_t mask = 0;
    for (int t = 0; t < fxCount; t++) {
        uint32_t request = c.fxRequest[t].load(std::memory_order_acquire);
        FxRun& run = c.fxRuns[t];
        if (run.handle == 0 && request != 0) {
            fxKinds[t].reset(c);
            uint32_t late;
            float direct;
            fxKinds[t].delivery(c, late, direct);
            float give = late > 0 ? std::min(2.0f * direct, 1.0f) : 1.0f;
            run = FxRun{request, 0.0f, 1.0f, give, give < 1.0f ? late : 0, false};
        }
        wanted[t] = run.handle != 0 && request == run.handle;
        if (run.handle != 0) {
            order[count++] = t;
            mask |= 1u << t;
        }
    }
    bool stage = c.outputGain != 1.0f || c.outputMetered;
    if (count == 0) {
        if (c.fxRunningMask.load(std::memory_order_relaxed) != 0) c.fxRunningMask.store(0, std::memory_order_release);
        if (!stage) return true;
    }
    if (silent && ChainResting(c, order, count, wanted)) {
        // Under the same floating-point mode as processing: an LFO moves
        // as it would there, denormals flushed.
        uint64_t fpSaved = FlushDenormalsBegin();
        for (int k = 0; k < count; k++)
            if (fxKinds[order[k]].idle) fxKinds[order[k]].idle(c, frames);
        FlushDenormalsEnd(fpSaved);
        c.fxRunningMask.store(mask, std::memory_order_release);
        return true;
    }
    // Whatever goes through now may leave something in a memory.
    for (int k = 0; k < count; k++) c.fxRuns[order[k]].quiet = false;
    // Insertion sort by handle, the order of adding.
    for (int k = 1; k < count; k++)
        for (int j = k; j > 0 && c.fxRuns[order[j]].handle < c.fxRuns[order[j - 1]].handle; j--)
            std::swap(order[j], order[j - 1]);

    uint64_t fpSaved = FlushDenormalsBegin();
    float left[fxChunk], right[fxChunk];
    for (int done = 0; done < frames;) {
        int n = std::min(fxChunk, frames - done);
        int16_t* s = samples + (size_t)done * 2;
        for (int i = 0; i < n; i++) {
            left[i] = (float)s[2 * i] * (1.0f / 32768.0f);
            right[i] = (float)s[2 * i + 1] * (1.0f / 32768.0f);
        }
        RunChain(c, left, right, n, order, count, wanted);
        if (stage) OutputStage(c, left, right, n);
        for (int i = 0; i < n; i++) {
            s[2 * i] = ToSample(left[i]);
            s[2 * i + 1] = ToSample(right[i]);
        }
        done += n;
    }
    FlushDenormalsEnd(fpSaved);

    // Faded out: off the chain. A pending re-add starts on the next call.
    for (int k = 0; k < count; k++) {
        FxRun& run = c.fxRuns[order[k]];
        if (!wanted[order[k]] && run.out == 0.0f) {
            run.handle = 0;
            mask &= ~(1u << order[k]);
        }
    }
    c.fxRunningMask.store(mask, std::memory_order_release);
    return false;
}
