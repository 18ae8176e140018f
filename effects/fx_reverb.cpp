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

// Signs of the input into each line. The outputs are two rows of the
// Hadamard matrix (+-+-+-+- and ++--++--), so left and right are
// uncorrelated.
static const float fdnInputSigns[fdnLineCount] = {1, -1, 1, 1, -1, 1, -1, -1};

// All-pass gain at full diffusion: dense echoes without the metallic ring
// of gains near 1.
constexpr double fdnFullDiffusion = 0.62;
// A one-pole damping filter can only darken a pass so far; its corner is held
// at or above this frequency, the limit a very small HF ratio reaches.
constexpr double fdnDarkestCorner = 1500.0;

// Per pass of a line d samples long, a decay of 60 dB in `decay` seconds
// means a gain of 10^(-3 d / (decay rate)); at `hfRef` the decay takes
// decay x hfRatio, which the damping filter supplies as the remaining
// 10^(-3 d (1 / hfRatio - 1) / (decay rate)).
//
// Output scale: an impulse puts energy N into the lines; with orthogonal
// mixing that energy leaves through the line outputs as N / (davg (1 - r^2))
// over the whole decay, r^2 = 10^(-6 / (decay rate)) per frame, so the
// outputs (each summing N lines of unit weight) carry
//   E = c^2 N decay rate / (6 ln 10 davg)   (1 - r^2 ~ 6 ln 10 / (decay rate)),
// and c = sqrt(6 ln 10 davg / (N decay rate)) makes E = 1 (before damping).
static void FdnSetup(FdnState& fdn, float rate, double decay, double hfRatio, double hfRef, double diffusion) {
    double scale = rate / 48000.0, sum = 0;
    double maxPole = OnePolePoleForCorner(fdnDarkestCorner, rate);
    hfRef = std::min(hfRef, 0.45 * rate);
    uint32_t longest = 1;
    for (int i = 0; i < fdnLineCount; i++) {
        uint32_t d = std::max(1u, (uint32_t)std::lround(fdnLineLengths48k[i] * scale));
        fdn.lineLength[i] = d;
        longest = std::max(longest, d);
        double perPass = -3.0 * d / (decay * rate);
        fdn.lineGain[i] = (float)std::pow(10.0, perPass);
        fdn.dampPole[i] = OnePolePoleForGain(std::pow(10.0, perPass * (1.0 / hfRatio - 1.0)), hfRef, rate, maxPole);
        sum += d;
    }
    for (int j = 0; j < fdnDiffuserCount; j++) {
        uint32_t d = std::max(1u, (uint32_t)std::lround(fdnDiffuserLengths48k[j] * scale));
        fdn.diffuserLength[j] = d;
        DelaySetup(fdn.diffuser[j], fdn.diffuserStore[j], fdnDiffuserCapacity, d);
    }
    fdn.ringMask = std::min(PowerOfTwoAtLeast(longest), fdnRingCapacity) - 1;
    fdn.diffuserGain = (float)(fdnFullDiffusion * diffusion);
    double average = sum / fdnLineCount;
    fdn.outGain = (float)std::sqrt(6.0 * std::log(10.0) * average / (fdnLineCount * decay * rate));
    // DC blocker corner near 10 Hz: DC would otherwise build up in the loops.
    fdn.dcPole = (float)(1.0 - 2.0 * fxPi * 10.0 / rate);
}

static void FdnReset(FdnState& fdn) {
    std::memset(fdn.ring, 0, sizeof fdn.ring[0] * ((size_t)fdn.ringMask + 1));
    fdn.ringWrite = 0;
    for (DelayLine& d : fdn.diffuser) DelayClear(d);
    for (float& m : fdn.damp) m = 0.0f;
    fdn.dcX = fdn.dcY = 0.0f;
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
    float* dData[fdnDiffuserCount];
    uint32_t dMask[fdnDiffuserCount], dWrite[fdnDiffuserCount], dLength[fdnDiffuserCount];
    for (int j = 0; j < fdnDiffuserCount; j++) {
        dData[j] = fdn.diffuser[j].data;
        dMask[j] = fdn.diffuser[j].mask;
        dWrite[j] = fdn.diffuser[j].write;
        dLength[j] = fdn.diffuserLength[j];
    }
    const float g = fdn.diffuserGain, outGain = fdn.outGain, dcPole = fdn.dcPole;
    const float norm = 0.35355339f;  // 1 / sqrt(8)
    float dcX = fdn.dcX, dcY = fdn.dcY;
    for (int n = 0; n < frames; n++) {
        float x = in[n];
        float y = x - dcX + dcPole * dcY;
        dcX = x;
        dcY = y;
        // Schroeder all-pass: w = y + g w[n - D], out = w[n - D] - g w.
        for (int j = 0; j < fdnDiffuserCount; j++) {
            float late = dData[j][(dWrite[j] - dLength[j]) & dMask[j]];
            float w = y + g * late;
            dData[j][dWrite[j]] = w;
            dWrite[j] = (dWrite[j] + 1) & dMask[j];
            y = late - g * w;
        }
        float v[fdnLineCount];
        for (int i = 0; i < fdnLineCount; i++) {
            // Per-pass gain and damping low-pass in one: m = g (1 - p) o + p m.
            float m = gain[i] * ring[(write - length[i]) & mask][i] + pole[i] * damp[i];
            damp[i] = m;
            v[i] = m;
        }
        Hadamard8(v);
        // Rows 1 and 2 of the transform are the two output sums.
        outLeft[n] = outGain * v[1];
        outRight[n] = outGain * v[2];
        float* slot = ring[write];
        for (int i = 0; i < fdnLineCount; i++) slot[i] = norm * v[i] + fdnInputSigns[i] * y;
        write = (write + 1) & mask;
    }
    fdn.ringWrite = write;
    for (int i = 0; i < fdnLineCount; i++) fdn.damp[i] = damp[i];
    for (int j = 0; j < fdnDiffuserCount; j++) fdn.diffuser[j].write = dWrite[j];
    fdn.dcX = dcX;
    fdn.dcY = dcY;
}

// Frames the reverbs work through at a time (their scratch buffers).
constexpr int reverbChunk = 256;

// Early reflections after the 7 ms reflections delay, ms and weights per
// side (scaled to unit energy per side at setup).
static const float i3dl2TapMs[i3dl2TapCount] = {0.0f, 1.3f, 2.9f, 4.4f, 6.2f, 8.5f};
static const float i3dl2TapLeft[i3dl2TapCount] = {1.0f, -0.85f, 0.0f, 0.6f, -0.5f, 0.35f};
static const float i3dl2TapRight[i3dl2TapCount] = {0.0f, 0.9f, -0.8f, -0.55f, 0.45f, -0.3f};

// Levels in millibels: 10^(mB / 2000) as a gain.
static double MilliBels(double mB) { return std::pow(10.0, mB / 2000.0); }

void I3dl2Setup(I3dl2State& state, float rate) {
    const double room = -1000, roomHf = -100, decay = 1.49, hfRatio = 0.83, reflections = -2602,
                 reflectionsDelay = 0.007, reverb = 200, reverbDelay = 0.011, diffusion = 1.0, hfReference = 5000;
    // Density 100 %: the line lengths as tabled.
    FdnSetup(state.fdn, rate, decay, hfRatio, hfReference, diffusion);
    state.roomGain = (float)MilliBels(room);
    state.roomPole = OnePolePoleForGain(MilliBels(roomHf), std::min(hfReference, 0.45 * rate), rate, 0.99);
    state.reverbGain = (float)MilliBels(reverb);
    double el = 0, er = 0;
    for (int k = 0; k < i3dl2TapCount; k++) {
        el += i3dl2TapLeft[k] * i3dl2TapLeft[k];
        er += i3dl2TapRight[k] * i3dl2TapRight[k];
    }
    double level = MilliBels(reflections);
    for (int k = 0; k < i3dl2TapCount; k++) {
        state.tap[k] = std::max(1u, (uint32_t)std::lround((reflectionsDelay + i3dl2TapMs[k] * 0.001) * rate));
        state.tapLeft[k] = (float)(level * i3dl2TapLeft[k] / std::sqrt(el));
        state.tapRight[k] = (float)(level * i3dl2TapRight[k] / std::sqrt(er));
    }
    state.lateTap = std::max(1u, (uint32_t)std::lround((reflectionsDelay + reverbDelay) * rate));
    DelaySetup(state.predelay, state.predelayStore, i3dl2PredelayCapacity, state.lateTap);
    I3dl2Reset(state);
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

void WavesReverbSetup(WavesReverbState& state, float rate) {
    const double inGainDb = 0.0, mixDb = 0.0, time = 1.0, hfRatio = 0.001;
    // The HF ratio is taken at 5 kHz; 0.001 asks for more than a one-pole
    // damping filter gives, so the darkest corner applies.
    FdnSetup(state.fdn, rate, time, hfRatio, 5000.0, 1.0);
    state.inGain = (float)std::pow(10.0, inGainDb / 20.0);
    // The mix is the reverb's level; the direct sound takes the rest of the
    // power, so the overall level stays about constant: 0 dB is all reverb.
    double wet = std::pow(10.0, mixDb / 20.0);
    state.wet = (float)wet;
    state.dry = (float)std::sqrt(std::max(0.0, 1.0 - wet * wet));
    WavesReverbReset(state);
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
