#include "effects/fx_reverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Line lengths at 48000 Hz: primes spread 1.135x apart over 23..56 ms, so
// the echoes of different lines rarely coincide (full modal density).
constexpr uint32_t fdnLineLengths48k[fdnLineCount] = {1097, 1249, 1423, 1607, 1823, 2069, 2351, 2671};
// All-pass diffusers at 48000 Hz, 2.4..7 ms, in series ahead of the network.
constexpr uint32_t fdnDiffuserLengths48k[fdnDiffuserCount] = {113, 173, 241, 337};
static_assert(sizeof fdnLineLengths48k / sizeof fdnLineLengths48k[0] == fdnLineCount);
static_assert(sizeof fdnDiffuserLengths48k / sizeof fdnDiffuserLengths48k[0] == fdnDiffuserCount);
// The longest of each (the last) must fit the static rings at the top rate.
static_assert((uint64_t)fdnLineLengths48k[fdnLineCount - 1] * fxMaxRate / 48000 + 1 <= fdnRingCapacity);
static_assert((uint64_t)fdnDiffuserLengths48k[fdnDiffuserCount - 1] * fxMaxRate / 48000 + 1 <= fdnDiffuserCapacity);

// Signs of the input into each line.
static const float fdnInputSigns[fdnLineCount] = {1, -1, 1, 1, -1, 1, -1, -1};

// All-pass gain at full diffusion: dense echoes without the metallic ring
// of gains near 1.
constexpr double fdnFullDiffusion = 0.62;
// A one-pole damping filter can only darken a pass so far; its corner is held
// at or above this frequency, the limit a very small HF ratio reaches.
constexpr double fdnDarkestCorner = 1500.0;
// Density 0 % shortens every line to this share of its length (the lines'
// total length sets the modal density); 100 % is the table.
constexpr double fdnSparsestLines = 0.4;

// The two channels. The network's output m goes through two all-pass paths,
// p and q, whose phases stay 90 degrees apart (p is q's Hilbert transform,
// give or take the error below): left = (p + q) / sqrt 2, right =
// (p - q) / sqrt 2. Both paths keep m's magnitude at every frequency, so
// each channel has m's energy, the two are uncorrelated, neither is louder
// at any frequency, and their mono sum is p / sqrt 2: 3 dB under the stereo
// level for any input, as a diffuse field sums. (Two independent outputs of
// the network, as it had before, are a coin toss at each frequency: a held
// tone could lose 13 dB in mono, or sound from one side.)
//
// Each path is four sections (c - z^-2) / (1 - c z^-2), the first path after
// a one-frame delay. The coefficients minimise the largest departure from
// 90 degrees over 20 Hz .. 20 kHz at 48000 Hz (scripts/quadrature_allpass.py):
// 1.75 degrees, so the channels stay within 0.3 dB of each other. The band
// scales with the rate.
static const float fdnSpreadFirst[fdnSpreadSections] = {0.5836250500f, 0.9070836227f, 0.9776541816f, 0.9976401132f};
static const float fdnSpreadSecond[fdnSpreadSections] = {0.2174572543f, 0.8109885740f, 0.9508531216f, 0.9912384486f};

static inline float SpreadStep(SpreadSection& s, float c, float x) {
    float y = c * (x + s.y2) - s.x2;
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

static uint32_t Scaled(uint32_t length48k, double scale) {
    return std::max(1u, (uint32_t)std::lround(length48k * scale));
}

// The rings for the lines at full density and the diffusers at `rate`.
static void FdnInit(FdnState& fdn, float rate) {
    double scale = rate / 48000.0;
    fdn.rate = rate;
    uint32_t longest = Scaled(fdnLineLengths48k[fdnLineCount - 1], scale);
    fdn.ringMask = std::min(PowerOfTwoAtLeast(longest), fdnRingCapacity) - 1;
    for (int i = 0; i < fdnLineCount; i++) fdn.lineLength[i] = Scaled(fdnLineLengths48k[i], scale);
    for (int j = 0; j < fdnDiffuserCount; j++) {
        fdn.diffuserLength[j] = Scaled(fdnDiffuserLengths48k[j], scale);
        DelaySetup(fdn.diffuser[j], fdn.diffuserStore[j], fdnDiffuserCapacity, fdn.diffuserLength[j]);
    }
    // DC blocker corner near 10 Hz: DC would otherwise build up in the loops.
    fdn.dcPole = (float)(1.0 - 2.0 * fxPi * 10.0 / rate);
}

// Per pass of a line d samples long, a decay of 60 dB in `decay` seconds
// means a gain of 10^(-3 d / (decay rate)); at `hfRef` the decay takes
// decay x hfRatio, which the damping filter supplies as the remaining
// 10^(-3 d (1 / hfRatio - 1) / (decay rate)). An HF ratio above 1 asks a
// low-pass for a boost: the HF then decays as the LF.
//
// Output scale: an impulse puts energy N into the lines; with orthogonal
// mixing that energy leaves through the line outputs as N / (davg (1 - r^2))
// over the whole decay, r^2 = 10^(-6 / (decay rate)) per frame, so the
// outputs (each summing N lines of unit weight) carry
//   E = c^2 N decay rate / (6 ln 10 davg)   (1 - r^2 ~ 6 ln 10 / (decay rate)),
// and c = sqrt(6 ln 10 davg / (N decay rate)) makes E = 1 (before damping).
// For decays not much longer than a line the approximation overstates
// 1 - r^2, so a very short reverb fades out rather than growing loud.
static void FdnConfigure(FdnState& fdn, double decay, double hfRatio, double hfRef, double diffusion,
                         double density) {
    const double rate = fdn.rate;
    double scale = rate / 48000.0 * (fdnSparsestLines + (1.0 - fdnSparsestLines) * std::clamp(density, 0.0, 1.0));
    double maxPole = OnePolePoleForCorner(fdnDarkestCorner, rate), sum = 0;
    hfRef = std::min(hfRef, 0.45 * rate);
    for (int i = 0; i < fdnLineCount; i++) {
        uint32_t d = std::min(Scaled(fdnLineLengths48k[i], scale), fdn.ringMask + 1);
        fdn.lineLength[i] = d;
        double perPass = -3.0 * d / (decay * rate);
        fdn.lineGain[i] = (float)std::pow(10.0, perPass);
        fdn.dampPole[i] = OnePolePoleForGain(std::pow(10.0, perPass * (1.0 / hfRatio - 1.0)), hfRef, rate, maxPole);
        sum += d;
    }
    fdn.diffuserGain = (float)(fdnFullDiffusion * diffusion);
    double average = sum / fdnLineCount;
    fdn.outGain = (float)std::sqrt(6.0 * std::log(10.0) * average / (fdnLineCount * decay * rate));
}

static void FdnReset(FdnState& fdn) {
    std::memset(fdn.ring, 0, sizeof fdn.ring[0] * ((size_t)fdn.ringMask + 1));
    fdn.ringWrite = 0;
    for (DelayLine& d : fdn.diffuser) DelayClear(d);
    for (int j = 0; j < fdnSpreadSections; j++) fdn.spreadFirst[j] = fdn.spreadSecond[j] = SpreadSection{0, 0, 0, 0};
    fdn.spreadDelay = 0.0f;
    for (float& m : fdn.damp) m = 0.0f;
    fdn.dcX = fdn.dcY = 0.0f;
}

// Every memory of the network is zero: the lines and the diffusers over the
// part of their rings in use, the spreader, the damping filters, the DC
// blocker.
static bool FdnQuiet(const FdnState& fdn) {
    if (fdn.spreadDelay != 0.0f || fdn.dcX != 0.0f || fdn.dcY != 0.0f) return false;
    if (!AllZero(fdn.damp, fdnLineCount)) return false;
    for (int j = 0; j < fdnSpreadSections; j++) {
        const SpreadSection* sections[2] = {&fdn.spreadFirst[j], &fdn.spreadSecond[j]};
        for (const SpreadSection* m : sections)
            if (m->x1 != 0.0f || m->x2 != 0.0f || m->y1 != 0.0f || m->y2 != 0.0f) return false;
    }
    for (const DelayLine& d : fdn.diffuser)
        if (!DelayQuiet(d)) return false;
    return AllZero(&fdn.ring[0][0], ((size_t)fdn.ringMask + 1) * fdnLineCount);
}

// The longest line: by then every line has sent out its first echo of an
// input. (Handing over at the first echo, 23 ms, left the sound 20 dB down
// for 20 ms until the others came; at the last the level stays within 3 dB
// of the reverb's own.)
static uint32_t FdnEveryEcho(const FdnState& fdn) {
    uint32_t last = 1;
    for (uint32_t d : fdn.lineLength) last = std::max(last, d);
    return last;
}

// In-place 8-point Walsh-Hadamard transform, unscaled: v'[k] = sum over i of
// (-1)^popcount(k & i) v[i]. Times 1 / sqrt(8) it is orthogonal, every line
// feeding every other with equal weight.
static inline void Hadamard8(float* v) {
    float a0 = v[0] + v[1], a1 = v[0] - v[1], a2 = v[2] + v[3], a3 = v[2] - v[3];
    float a4 = v[4] + v[5], a5 = v[4] - v[5], a6 = v[6] + v[7], a7 = v[6] - v[7];
    float b0 = a0 + a2, b1 = a1 + a3, b2 = a0 - a2, b3 = a1 - a3;
    float b4 = a4 + a6, b5 = a5 + a7, b6 = a4 - a6, b7 = a5 - a7;
    v[0] = b0 + b4, v[1] = b1 + b5, v[2] = b2 + b6, v[3] = b3 + b7;
    v[4] = b0 - b4, v[5] = b1 - b5, v[6] = b2 - b6, v[7] = b3 - b7;
}

// Schroeder all-pass over a ring: w = y + g w[n - D], out = w[n - D] - g w.
struct AllPassLocal {
    float* data;
    uint32_t mask, write, length;
};

static inline float AllPassStep(AllPassLocal& a, float g, float y) {
    float late = a.data[(a.write - a.length) & a.mask];
    float w = y + g * late;
    a.data[a.write] = w;
    a.write = (a.write + 1) & a.mask;
    return late - g * w;
}

// Mono input to the network's stereo output (before its level). The state
// is copied to locals for the loop: stores into the rings could otherwise
// alias it and force reloads every frame.
static void FdnProcess(FdnState& fdn, const float* in, float* outLeft, float* outRight, int frames) {
    float (*ring)[fdnLineCount] = fdn.ring;
    const uint32_t mask = fdn.ringMask;
    uint32_t write = fdn.ringWrite;
    uint32_t length[fdnLineCount];
    float gain[fdnLineCount], pole[fdnLineCount], damp[fdnLineCount];
    for (int i = 0; i < fdnLineCount; i++) {
        length[i] = fdn.lineLength[i];
        gain[i] = fdn.lineGain[i] * (1.0f - fdn.dampPole[i]);
        pole[i] = fdn.dampPole[i];
        damp[i] = fdn.damp[i];
    }
    AllPassLocal diffuser[fdnDiffuserCount];
    for (int j = 0; j < fdnDiffuserCount; j++)
        diffuser[j] = {fdn.diffuser[j].data, fdn.diffuser[j].mask, fdn.diffuser[j].write, fdn.diffuserLength[j]};
    SpreadSection first[fdnSpreadSections], second[fdnSpreadSections];
    for (int j = 0; j < fdnSpreadSections; j++) {
        first[j] = fdn.spreadFirst[j];
        second[j] = fdn.spreadSecond[j];
    }
    float delayed = fdn.spreadDelay;
    const float g = fdn.diffuserGain, dcPole = fdn.dcPole;
    const float level = fdn.outGain * 0.70710678f;  // 1 / sqrt 2
    const float norm = 0.35355339f;  // 1 / sqrt(8)
    float dcX = fdn.dcX, dcY = fdn.dcY;
    for (int n = 0; n < frames; n++) {
        float x = in[n];
        float y = x - dcX + dcPole * dcY;
        dcX = x;
        dcY = y;
        for (AllPassLocal& d : diffuser) y = AllPassStep(d, g, y);
        float v[fdnLineCount];
        for (int i = 0; i < fdnLineCount; i++) {
            // Per-pass gain and damping low-pass in one: m = g (1 - p) o + p m.
            float m = gain[i] * ring[(write - length[i]) & mask][i] + pole[i] * damp[i];
            damp[i] = m;
            v[i] = m;
        }
        Hadamard8(v);
        // Row 1 of the transform is the network's output.
        float p = delayed, q = v[1];
        delayed = v[1];
        for (int j = 0; j < fdnSpreadSections; j++) {
            p = SpreadStep(first[j], fdnSpreadFirst[j], p);
            q = SpreadStep(second[j], fdnSpreadSecond[j], q);
        }
        outLeft[n] = level * (p + q);
        outRight[n] = level * (p - q);
        float* slot = ring[write];
        for (int i = 0; i < fdnLineCount; i++) slot[i] = norm * v[i] + fdnInputSigns[i] * y;
        write = (write + 1) & mask;
    }
    fdn.ringWrite = write;
    for (int i = 0; i < fdnLineCount; i++) fdn.damp[i] = damp[i];
    for (int j = 0; j < fdnDiffuserCount; j++) fdn.diffuser[j].write = diffuser[j].write;
    for (int j = 0; j < fdnSpreadSections; j++) {
        fdn.spreadFirst[j] = first[j];
        fdn.spreadSecond[j] = second[j];
    }
    fdn.spreadDelay = delayed;
    fdn.dcX = dcX;
    fdn.dcY = dcY;
}

// Frames the reverbs work through at a time (their scratch buffers).
constexpr int reverbChunk = 256;

// Early reflections after the reflections delay, ms and weights per side
// (scaled to unit energy per side at setup).
static const float i3dl2TapMs[i3dl2TapCount] = {0.0f, 1.3f, 2.9f, 4.4f, 6.2f, 8.5f};
static const float i3dl2TapLeft[i3dl2TapCount] = {1.0f, -0.85f, 0.0f, 0.6f, -0.5f, 0.35f};
static const float i3dl2TapRight[i3dl2TapCount] = {0.0f, 0.9f, -0.8f, -0.55f, 0.45f, -0.3f};

// Levels in millibels: 10^(mB / 2000) as a gain.
static double MilliBels(double mB) { return std::pow(10.0, mB / 2000.0); }

void I3dl2Init(I3dl2State& state, float rate) {
    FdnInit(state.fdn, rate);
    uint32_t longest = (uint32_t)std::lround(0.41 * rate) + 1;
    DelaySetup(state.predelay, state.predelayStore, i3dl2PredelayCapacity, longest);
    state.roomMem = 0.0f;
}

// The room rolloff scales the room by the source's distance, which a stream
// on the listener does not have: it changes nothing here.
void I3dl2Configure(I3dl2State& state, const I3dl2Settings& s) {
    const double rate = state.fdn.rate;
    const double room = FxDecimal(s.room), roomHf = FxDecimal(s.roomHf), decay = FxDecimal(s.decayTime),
                 hfRatio = FxDecimal(s.decayHfRatio), reflections = FxDecimal(s.reflections),
                 reflectionsDelay = FxDecimal(s.reflectionsDelay), reverb = FxDecimal(s.reverb),
                 reverbDelay = FxDecimal(s.reverbDelay), diffusion = FxDecimal(s.diffusion) / 100.0,
                 density = FxDecimal(s.density) / 100.0, hfReference = FxDecimal(s.hfReference);
    FdnConfigure(state.fdn, decay, hfRatio, hfReference, diffusion, density);
    state.roomGain = (float)MilliBels(room);
    state.roomPole = OnePolePoleForGain(MilliBels(roomHf), std::min(hfReference, 0.45 * rate), rate, 0.99);
    state.reverbGain = (float)MilliBels(reverb);
    double el = 0, er = 0;
    for (int k = 0; k < i3dl2TapCount; k++) {
        el += i3dl2TapLeft[k] * i3dl2TapLeft[k];
        er += i3dl2TapRight[k] * i3dl2TapRight[k];
    }
    double level = MilliBels(reflections);
    const uint32_t most = state.predelay.mask + 1;
    for (int k = 0; k < i3dl2TapCount; k++) {
        state.tap[k] = std::clamp((uint32_t)std::lround((reflectionsDelay + i3dl2TapMs[k] * 0.001) * rate), 1u, most);
        state.tapLeft[k] = (float)(level * i3dl2TapLeft[k] / std::sqrt(el));
        state.tapRight[k] = (float)(level * i3dl2TapRight[k] / std::sqrt(er));
    }
    state.lateTap = std::clamp((uint32_t)std::lround((reflectionsDelay + reverbDelay) * rate), 1u, most);
}

void I3dl2Reset(I3dl2State& state) {
    FdnReset(state.fdn);
    DelayClear(state.predelay);
    state.roomMem = 0.0f;
}

// out = direct + room (reflections early + reverb late), the room path fed
// with the mono sum. The late reverb enters the network 18 ms after the
// direct sound; the network's shortest line adds 23 ms before its first
// echo comes out, the diffusers' smear already on it.
void I3dl2Process(I3dl2State& state, float* left, float* right, int frames) {
    const float room = state.roomGain, pole = state.roomPole, late = state.reverbGain;
    float lateIn[reverbChunk], earlyLeft[reverbChunk], earlyRight[reverbChunk];
    float lateLeft[reverbChunk], lateRight[reverbChunk];
    for (int done = 0; done < frames; done += reverbChunk) {
        int n = std::min(reverbChunk, frames - done);
        float* xl = left + done;
        float* xr = right + done;
        float mem = state.roomMem;
        for (int i = 0; i < n; i++) {
            mem = (1.0f - pole) * (room * 0.5f * (xl[i] + xr[i])) + pole * mem;
            DelayPush(state.predelay, mem);
            float el = 0.0f, er = 0.0f;
            for (int k = 0; k < i3dl2TapCount; k++) {
                float t = DelayTap(state.predelay, state.tap[k]);
                el += state.tapLeft[k] * t;
                er += state.tapRight[k] * t;
            }
            earlyLeft[i] = el;
            earlyRight[i] = er;
            lateIn[i] = DelayTap(state.predelay, state.lateTap);
        }
        state.roomMem = mem;
        FdnProcess(state.fdn, lateIn, lateLeft, lateRight, n);
        for (int i = 0; i < n; i++) {
            xl[i] += earlyLeft[i] + late * lateLeft[i];
            xr[i] += earlyRight[i] + late * lateRight[i];
        }
    }
}

bool I3dl2Quiet(const I3dl2State& state) {
    return state.roomMem == 0.0f && DelayQuiet(state.predelay) && FdnQuiet(state.fdn);
}

void WavesReverbInit(WavesReverbState& state, float rate) {
    FdnInit(state.fdn, rate);
    state.inGain = 1.0f;
    state.wet = 1.0f;
    state.dry = 0.0f;
}

void WavesReverbConfigure(WavesReverbState& state, const WavesReverbSettings& s) {
    const double inGainDb = FxDecimal(s.inGain), mixDb = FxDecimal(s.mix), time = FxDecimal(s.time) / 1000.0,
                 hfRatio = FxDecimal(s.hfRatio);
    // The HF ratio is taken at 5 kHz; a small one asks for more than a
    // one-pole damping filter gives, so the darkest corner applies.
    FdnConfigure(state.fdn, time, hfRatio, 5000.0, 1.0, 1.0);
    state.inGain = (float)std::pow(10.0, inGainDb / 20.0);
    // The mix is the reverb's level; the direct sound takes the rest of the
    // power, so the overall level stays about constant: 0 dB is all reverb.
    double wet = std::pow(10.0, mixDb / 20.0);
    state.wet = (float)wet;
    state.dry = (float)std::sqrt(std::max(0.0, 1.0 - wet * wet));
}

void WavesReverbReset(WavesReverbState& state) { FdnReset(state.fdn); }

void WavesReverbProcess(WavesReverbState& state, float* left, float* right, int frames) {
    const float in = state.inGain * 0.5f, wet = state.wet, dry = state.dry;
    float mono[reverbChunk], wetLeft[reverbChunk], wetRight[reverbChunk];
    for (int done = 0; done < frames; done += reverbChunk) {
        int n = std::min(reverbChunk, frames - done);
        float* xl = left + done;
        float* xr = right + done;
        for (int i = 0; i < n; i++) mono[i] = in * (xl[i] + xr[i]);
        FdnProcess(state.fdn, mono, wetLeft, wetRight, n);
        for (int i = 0; i < n; i++) {
            xl[i] = dry * xl[i] + wet * wetLeft[i];
            xr[i] = dry * xr[i] + wet * wetRight[i];
        }
    }
}

bool WavesReverbQuiet(const WavesReverbState& state) { return FdnQuiet(state.fdn); }

void WavesReverbDelivery(const WavesReverbState& state, uint32_t& frames, float& direct) {
    frames = FdnEveryEcho(state.fdn);
    direct = state.dry;
}
