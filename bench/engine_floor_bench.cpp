// The floor under the 16-voice render: a minimal 8-lane AVX2 kernel (built
// without FMA, sums and products in the order the engine writes them) that
// does, per voice-sample, the operations of the heavy patch
// (tests/support/patches.h) on 16 voices in two blocks of 8 lanes: the
// amplifier envelope, two sub-oscillators, a band-limited sawtooth and a
// hard-synced one with their phase wraps, the ladder filter's two passes and
// its mix, the amplifier, and the voices summed in list order; on each
// control tick the LFO, the filter envelope, the cutoff's power of two, the
// exponential and the coefficients. It keeps everything in its own arrays
// and has no dispatch, no voice list, no caches and no call on the sample
// path: what is left is the arithmetic. The powers and exponentials are
// short polynomials here (a floor needs their cost, not their last bits).
//
// BM_EngineFloor16 reports ns_per_voice_sample as the render benchmarks do
// (bench/render_bench.cpp); BM_RenderHeavy16 of the same run over it is how
// close the engine comes. BM_EngineFloor1 is the same kernel on one block
// holding one voice, the floor under BM_RenderHeavy1. The machine may be
// shared: compare within one run, for example
//   taskset -c 2 orva_bench --benchmark_filter='Floor|Heavy16/path:2|Heavy1/'
//       --benchmark_repetitions=12 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__AVX2__)
#include <immintrin.h>

namespace {

typedef float V __attribute__((vector_size(32)));
typedef int32_t VI __attribute__((vector_size(32)));

constexpr int blockMax = 2;
constexpr int frames = 480;
constexpr float twoPi = 6.2831855f;

inline V Splat(float x) { return V{x, x, x, x, x, x, x, x}; }
inline V Floor(V x) { return (V)_mm256_floor_ps((__m256)x); }
inline V Frac(V x) { return x - Floor(x); }
inline V Abs(V x) { return (V)((VI)x & 0x7fffffff); }
inline V Min(V a, V b) { return a < b ? a : b; }
inline bool Any(VI m) { return _mm256_movemask_ps((__m256)m) != 0; }

inline V PolyBlep(V t, V dt) {
    VI far = Abs(t) >= dt;
    if (!Any(~far)) return V{};
    V u = t / dt;
    V r = u >= 0.0f ? 2.0f * u - (u * u + 1.0f) : 2.0f * u + (u * u + 1.0f);
    return far ? V{} : r;
}
inline V PolyBlepScaled(V t, V dt, V m) {
    VI far = Abs(t) >= dt;
    if (!Any(~far)) return V{};
    V u = t / dt;
    V h = (u * u + 1.0f) / 2.0f;
    V r = u >= 0.0f ? m * (u - h) : m * (u + h);
    return far ? V{} : r;
}
inline V SoftClip(V x) {
    V x2 = x * x;
    V t = x * (x2 + 27.0f) / (9.0f * x2 + 27.0f);
    t = x < -3.0f ? -1.0f : t;
    return x > 3.0f ? 1.0f : t;
}
// 2^x for |x| < 126: the integer part into the exponent, a degree-5
// polynomial for the fraction.
inline V Exp2(V x) {
    V i = Floor(x);
    V f = x - i;
    V p = ((((0.0013333558f * f + 0.0096181291f) * f + 0.0555041087f) * f + 0.2402265070f) * f + 0.6931471806f) * f +
          1.0f;
    VI e = (__builtin_convertvector(i, VI) + 127) << 23;
    return p * (V)e;
}
inline V SubOsc(int32_t mode, VI cycle, V p, V w) {
    V s0 = (cycle & mode) != 0 ? Splat(-1.0f) : Splat(1.0f);
    V prev = ((cycle - 1) & mode) != 0 ? Splat(-1.0f) : Splat(1.0f);
    V next = ((cycle + 1) & mode) != 0 ? Splat(-1.0f) : Splat(1.0f);
    VI low = p < 0.5f;
    V t = low ? p : p - 1.0f;
    V m = low ? s0 - prev : next - s0;
    V v = s0 + PolyBlepScaled(t, w, m);
    return m == 0.0f ? s0 : v;
}

template <int blocks> struct Kernel {
    V phase[2][blocks];
    VI cycle[2][blocks];
    V env[blocks], fenv[blocks];
    VI stage[blocks], fstage[blocks];
    V y[5][blocks];
    V feedback[blocks], gain[blocks], zeroGain[blocks], pole[blocks];
    V note[blocks], level[blocks], depth[blocks];
    float lfoPhase;
    float sums[frames];
};

// One 480-frame buffer of 8 x blocks voices.
template <int blocks> [[gnu::noinline]] void Render(Kernel<blocks>& k) {
    const float dt = 1.0f / 48000.0f, step = 16.0f * dt;
    const float mix[5] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    alignas(32) float out[16][blockMax * 8];
    for (int period = 0; period < frames / 16; period++) {
        // The control tick: the LFO on both oscillators' pitch, the sync
        // ratio, each voice's filter envelope, cutoff and coefficients.
        float lfo = sinf(twoPi * k.lfoPhase);
        k.lfoPhase += 4.0f * step;
        if (k.lfoPhase >= 1.0f) k.lfoPhase -= 1.0f;
        float f1 = (float)std::pow(2.0, (double)(0.02f * lfo));
        float f2 = (float)std::pow(2.0, (double)(0.02f * lfo + 0.583333313f));
        float sync = f2 / f1;
        float sawStart = std::floor(sync) - sync, sawEnd = 1.0f - 2.0f * (sync - std::floor(sync));
        for (int b = 0; b < blocks; b++) {
            VI decay = k.fstage[b] == 2;
            if (Any(decay)) {
                V fl = k.fenv[b];
                V down = fl + (0.3f + 0.7f * -0.0523957f - fl) * 0.666667f * step;
                VI bottom = down <= 0.3f;
                k.fenv[b] = decay ? (bottom ? Splat(0.3f) : down) : fl;
                k.fstage[b] = (decay & bottom) ? 3 : k.fstage[b];
            }
            V octaves = k.fenv[b] * (3.0f + 0.0f * k.depth[b]) + (1.0f + 0.0f * lfo);
            V cutoff = k.note[b] * Exp2(octaves);
            V arg = -3.14159274f * cutoff * dt;
            V e = Exp2(arg * 1.44269504f);
            k.feedback[b] = Splat(4.0f * 1.0f);
            k.pole[b] = 1.0f - (1.0f - e);
            k.gain[b] = (1.0f - e) * 0.769231f;
            k.zeroGain[b] = k.gain[b] * 0.3f;
        }
        for (int i = 0; i < 16; i++) {
            for (int b = 0; b < blocks; b++) {
                // Amplifier envelope: the decay where a lane is in it.
                VI decay = k.stage[b] == 2;
                if (Any(decay)) {
                    V el = k.env[b];
                    V down = el + (0.7f + 0.3f * -0.0523957f - el) * 1.11111f * dt;
                    VI bottom = down <= 0.7f;
                    k.env[b] = decay ? (bottom ? Splat(0.7f) : down) : el;
                    k.stage[b] = (decay & bottom) ? 3 : k.stage[b];
                }
                V x{};
                for (int o = 0; o < 2; o++) {
                    V p = k.phase[o][b];
                    VI c = k.cycle[o][b];
                    V fm = o == 0 ? Splat(f1) : Splat(f2);
                    V w = 1.5f * k.note[b] * dt;
                    x = x + SubOsc(1 + o, c, p, w) * 0.5f;
                    V inc = 1.0f * fm * k.note[b] * dt;
                    V v = 1.0f - 2.0f * Frac(p);
                    V bw = Min(1.5f * inc, Splat(0.5f));
                    V r = Floor(p + 0.5f);
                    if (o == 0) {
                        v = v + PolyBlep(p - r, bw);
                    } else {
                        v = v + PolyBlep(p - sawStart, bw);
                        v = ((0.0f < r) & (r <= sync)) ? v + PolyBlep(p - r, bw) : v;
                        V j = Splat(1.0f - sawEnd);
                        v = v + PolyBlepScaled(p, bw, j) + PolyBlepScaled(p - sync, bw, j);
                    }
                    x = x + (inc > 0.5f ? V{} : v) * 1.0f;
                    float s = o == 0 ? 1.0f : sync;
                    V moved = p + inc;
                    VI wrap = moved >= s;
                    k.phase[o][b] = wrap ? moved - s : moved;
                    k.cycle[o][b] = c - wrap;
                }
                // The ladder: two passes with the input held, then the mix.
                V half = 0.5f * x;
                V fb = k.feedback[b], g = k.gain[b], zg = k.zeroGain[b], pl = k.pole[b];
                V y0 = k.y[0][b], y1 = k.y[1][b], y2 = k.y[2][b], y3 = k.y[3][b], y4 = k.y[4][b];
                for (int pass = 0; pass < 2; pass++) {
                    V t = SoftClip(y4);
                    V u = x - fb * (t - half);
                    V s1 = g * u + zg * y0 + pl * y1;
                    V s2 = g * s1 + zg * y1 + pl * y2;
                    V s3 = g * s2 + zg * y2 + pl * y3;
                    V s4 = g * s3 + zg * y3 + pl * y4;
                    y0 = u, y1 = s1, y2 = s2, y3 = s3, y4 = s4;
                }
                k.y[0][b] = y0, k.y[1][b] = y1, k.y[2][b] = y2, k.y[3][b] = y3, k.y[4][b] = y4;
                V m = mix[0] * y0 + mix[1] * y1 + mix[2] * y2 + mix[3] * y3 + mix[4] * y4;
                V a = m * k.env[b] * k.level[b];
                std::memcpy(&out[i][b * 8], &a, sizeof a);
            }
        }
        // The sums in list order (voice 0 first), eight frames at a time:
        // voice v's eight frames gathered from the period's rows.
        for (int half = 0; half < 2; half++) {
            V sum{};
            for (int v = 0; v < blocks * 8; v++) {
                V col{out[8 * half][v],     out[8 * half + 1][v], out[8 * half + 2][v], out[8 * half + 3][v],
                      out[8 * half + 4][v], out[8 * half + 5][v], out[8 * half + 6][v], out[8 * half + 7][v]};
                sum = sum + col;
            }
            std::memcpy(&k.sums[16 * period + 8 * half], &sum, sizeof sum);
        }
    }
}

template <int blocks> void RunFloor(benchmark::State& state, int voices) {
    static Kernel<blocks> k;
    std::memset(&k, 0, sizeof k);
    for (int b = 0; b < blocks; b++) {
        for (int l = 0; l < 8; l++) {
            int v = b * 8 + l;
            k.note[b][l] = (float)(440.0 * std::pow(2.0, (40 + 2 * v - 69) / 12.0));
            k.phase[1][b][l] = 0.01f * (float)v;
        }
        k.env[b] = Splat(0.7f);
        k.fenv[b] = Splat(0.3f);
        k.stage[b] = k.fstage[b] = VI{} + 3;  // both envelopes at their sustain
        k.level[b] = Splat(1.0f);
    }
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Render(k);
        benchmark::DoNotOptimize(k.sums);
    }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    state.counters["ns_per_voice_sample"] = ns / ((double)frames * voices * (double)state.iterations());
}

void BM_EngineFloor16(benchmark::State& state) { RunFloor<2>(state, 16); }
BENCHMARK(BM_EngineFloor16);

// One voice in one block of lanes, the other seven computed and unused: the
// floor under one voice on the 8-lane renderer (BM_RenderHeavy1).
void BM_EngineFloor1(benchmark::State& state) { RunFloor<1>(state, 1); }
BENCHMARK(BM_EngineFloor1);

}  // namespace
#endif
