// The effects chain. The main thread posts what it wants on the chain, one
// atomic word per effect type (the handle of its current add, 0 for off);
// the audio thread reads the nine words at the top of every EffectsProcess
// and owns everything else: it clears an effect's state when an add begins,
// runs the effects in the order of their handles (handles grow with every
// add), crossfades each from the dry signal and back, and drops it from the
// chain once faded out. A remove and re-add between two calls fades the old
// instance out first, so the new one starts clean.
#include "audio/effects.h"

#include <algorithm>
#include <atomic>

#include "audio/fx_delay.h"
#include "audio/fx_dynamics.h"
#include "audio/fx_reverb.h"
#include "engine/fpenv.h"

static_assert(fxHighestRate <= fxMaxRate, "the effects' buffers are sized for fxMaxRate");

const char* const fxNames[fxCount] = {"Chorus",  "Compressor",  "Distortion", "Echo",  "Flanger",
                                      "Gargle",  "I3DL2Reverb", "ParamEQ",    "Reverb"};

static ModDelayState chorus, flanger;
static CompressorState compressor;
static DistortionState distortion;
static EchoState echo;
static GargleState gargle;
static I3dl2State i3dl2;
static ParamEqState paramEq;
static WavesReverbState reverb;

// What the chain needs of one effect type: prepare for a rate, empty the
// state, process a float stereo block in place.
struct FxKind {
    void (*setup)(float rate);
    void (*reset)();
    void (*process)(float* left, float* right, int frames);
};

static const FxKind fxKinds[] = {
    {[](float rate) { ChorusSetup(chorus, rate); }, [] { ModDelayReset(chorus); },
     [](float* l, float* r, int n) { ModDelayProcess(chorus, l, r, n); }},
    {[](float rate) { CompressorSetup(compressor, rate); }, [] { CompressorReset(compressor); },
     [](float* l, float* r, int n) { CompressorProcess(compressor, l, r, n); }},
    {[](float rate) { DistortionSetup(distortion, rate); }, [] { DistortionReset(distortion); },
     [](float* l, float* r, int n) { DistortionProcess(distortion, l, r, n); }},
    {[](float rate) { EchoSetup(echo, rate); }, [] { EchoReset(echo); },
     [](float* l, float* r, int n) { EchoProcess(echo, l, r, n); }},
    {[](float rate) { FlangerSetup(flanger, rate); }, [] { ModDelayReset(flanger); },
     [](float* l, float* r, int n) { ModDelayProcess(flanger, l, r, n); }},
    {[](float rate) { GargleSetup(gargle, rate); }, [] { GargleReset(gargle); },
     [](float* l, float* r, int n) { GargleProcess(gargle, l, r, n); }},
    {[](float rate) { I3dl2Setup(i3dl2, rate); }, [] { I3dl2Reset(i3dl2); },
     [](float* l, float* r, int n) { I3dl2Process(i3dl2, l, r, n); }},
    {[](float rate) { ParamEqSetup(paramEq, rate); }, [] { ParamEqReset(paramEq); },
     [](float* l, float* r, int n) { ParamEqProcess(paramEq, l, r, n); }},
    {[](float rate) { WavesReverbSetup(reverb, rate); }, [] { WavesReverbReset(reverb); },
     [](float* l, float* r, int n) { WavesReverbProcess(reverb, l, r, n); }},
};
static_assert(sizeof fxKinds / sizeof fxKinds[0] == fxCount);

// Shared between the threads.
static std::atomic<uint32_t> fxRequest[fxCount];  // main thread writes: the handle wanted, 0 = off
static std::atomic<uint32_t> fxRunningMask;       // audio thread writes: bit per type on the chain

// Main thread only.
static uint32_t nextHandle = 1;
static bool fxReady;  // EffectsInit ran at a usable rate

// Audio thread only (EffectsInit writes them with nothing rendering).
// Fading in, the effect's input rises (in: 0 -> 1) and the dry signal gives
// way as it does; fading out, the effect's whole output gives way to the dry
// signal (out: 1 -> 0). Together: y = (1 - in out) x + out effect(in x), which
// passes an effect that changes nothing unchanged at every step, and stays
// continuous when a fade-in turns into a fade-out half way.
struct FxRun {
    uint32_t handle;  // the add being run, 0 = not on the chain
    float in, out;    // fade weights, see above
};
static FxRun fxRuns[fxCount];
static float fadeStep;  // weight change per frame

// Frames converted and processed at a time.
constexpr int fxChunk = 256;

void EffectsInit(uint32_t rate) {
    fxReady = rate >= fxLowestRate && rate <= fxHighestRate;
    for (int t = 0; t < fxCount; t++) {
        fxRequest[t].store(0, std::memory_order_relaxed);
        fxRuns[t] = FxRun{0, 0.0f, 0.0f};
        if (fxReady) fxKinds[t].setup((float)rate);
    }
    fadeStep = fxReady ? 1.0f / (fxFadeSeconds * (float)rate) : 1.0f;
    fxRunningMask.store(0, std::memory_order_release);
}

uint32_t ChannelSetFx(int type) {
    if (!fxReady || type < 0 || type >= fxCount) return 0;
    if (fxRequest[type].load(std::memory_order_relaxed) != 0) return 0;
    uint32_t handle = nextHandle++;
    if (nextHandle == 0) nextHandle = 1;
    fxRequest[type].store(handle, std::memory_order_release);
    return handle;
}

void ChannelRemoveFx(uint32_t handle) {
    if (handle == 0) return;
    for (std::atomic<uint32_t>& request : fxRequest)
        if (request.load(std::memory_order_relaxed) == handle) request.store(0, std::memory_order_release);
}

bool EffectsActive() {
    for (const std::atomic<uint32_t>& request : fxRequest)
        if (request.load(std::memory_order_relaxed) != 0) return true;
    return fxRunningMask.load(std::memory_order_acquire) != 0;
}

// One chunk through the chain: `order` lists the running types by handle,
// `wanted` says for each whether it is to stay (else it fades out). Fading
// the input in makes a delay line that starts empty fill smoothly, so a
// tone's first echo swells in instead of starting with a step.
static void RunChain(float* left, float* right, int frames, const int* order, int count, const bool* wanted) {
    float dryLeft[fxChunk], dryRight[fxChunk], wetShare[fxChunk], dryShare[fxChunk];
    for (int k = 0; k < count; k++) {
        int t = order[k];
        FxRun& run = fxRuns[t];
        if (wanted[t] && run.in == 1.0f) {
            fxKinds[t].process(left, right, frames);
            continue;
        }
        if (!wanted[t] && run.out == 0.0f) continue;  // faded out, leaving the chain
        float in = run.in, out = run.out;
        for (int i = 0; i < frames; i++) {
            if (wanted[t])
                in = std::min(in + fadeStep, 1.0f);
            else
                out = std::max(out - fadeStep, 0.0f);
            wetShare[i] = out;
            dryShare[i] = 1.0f - in * out;
            dryLeft[i] = left[i];
            dryRight[i] = right[i];
            left[i] *= in;
            right[i] *= in;
        }
        run.in = in;
        run.out = out;
        fxKinds[t].process(left, right, frames);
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

void EffectsProcess(int16_t* samples, int frames) {
    if (samples == nullptr || frames <= 0) return;
    int order[fxCount], count = 0;
    bool wanted[fxCount];
    uint32_t mask = 0;
    for (int t = 0; t < fxCount; t++) {
        uint32_t request = fxRequest[t].load(std::memory_order_acquire);
        FxRun& run = fxRuns[t];
        if (run.handle == 0 && request != 0) {
            fxKinds[t].reset();
            run = FxRun{request, 0.0f, 1.0f};
        }
        wanted[t] = run.handle != 0 && request == run.handle;
        if (run.handle != 0) {
            order[count++] = t;
            mask |= 1u << t;
        }
    }
    if (count == 0) {
        if (fxRunningMask.load(std::memory_order_relaxed) != 0) fxRunningMask.store(0, std::memory_order_release);
        return;
    }
    // Insertion sort by handle, the order of adding.
    for (int k = 1; k < count; k++)
        for (int j = k; j > 0 && fxRuns[order[j]].handle < fxRuns[order[j - 1]].handle; j--)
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
        RunChain(left, right, n, order, count, wanted);
        for (int i = 0; i < n; i++) {
            s[2 * i] = ToSample(left[i]);
            s[2 * i + 1] = ToSample(right[i]);
        }
        done += n;
    }
    FlushDenormalsEnd(fpSaved);

    // Faded out: off the chain. A pending re-add starts on the next call.
    for (int k = 0; k < count; k++) {
        FxRun& run = fxRuns[order[k]];
        if (!wanted[order[k]] && run.out == 0.0f) {
            run.handle = 0;
            mask &= ~(1u << order[k]);
        }
    }
    fxRunningMask.store(mask, std::memory_order_release);
}
