#include "tests/support/patch_levels.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "offline/render.h"
#include "offline/score.h"
#include "tests/support/loudness.h"
#include "tests/support/measure.h"

const char* const levelTestScore =
    "# A held C4\n"
    "0     note 60 100\n"
    "2     release 60\n"
    "# A C major triad\n"
    "2.5   note 60 100\n"
    "2.5   note 64 100\n"
    "2.5   note 67 100\n"
    "4.5   release 60\n"
    "4.5   release 64\n"
    "4.5   release 67\n"
    "# A phrase of eighths at 120 BPM\n"
    "5.00  note 60 100\n"
    "5.20  release 60\n"
    "5.25  note 62 100\n"
    "5.45  release 62\n"
    "5.50  note 64 100\n"
    "5.70  release 64\n"
    "5.75  note 67 100\n"
    "5.95  release 67\n"
    "6.00  note 69 100\n"
    "6.20  release 69\n"
    "6.25  note 67 100\n"
    "6.45  release 67\n"
    "6.50  note 64 100\n"
    "6.70  release 64\n"
    "6.75  note 60 100\n"
    "6.95  release 60\n"
    "16.95 end\n";

namespace {

// The stretches where notes are held, in seconds: after the attack of the
// C4 and of the triad, up to their releases.
struct Stretch {
    double from, to;
};
const Stretch heldStretches[] = {{0.5, 2.0}, {3.0, 4.5}};

std::vector<double> SpectrumEnvelope(const std::vector<float>& x, double rate) {
    std::vector<double> cells;
    size_t stretch = (size_t)(0.5 * rate);
    size_t n = 1;
    while (n * 2 <= stretch) n *= 2;
    double loudest = -1e300;
    for (int s = 0; s < envelopeStretches; s++) {
        std::vector<double> power = PowerSpectrum(x, (size_t)s * stretch, n);
        for (int b = 0; b < envelopeBands; b++) {
            double centre = 31.5 * std::pow(2.0, b / 3.0);
            double lo = centre * std::pow(2.0, -1.0 / 6.0), hi = centre * std::pow(2.0, 1.0 / 6.0);
            double sum = 1e-20;
            for (size_t k = (size_t)std::ceil(lo * n / rate); k < power.size() && (double)k * rate / n < hi; k++)
                sum += power[k];
            double db = 10.0 * std::log10(sum);
            cells.push_back(db);
            loudest = std::max(loudest, db);
        }
    }
    for (double& c : cells) c = std::max(c - loudest, envelopeFloorDb);
    return cells;
}

}  // namespace

PatchLevels MeasurePatch(const Patch& patch, uint32_t rate) {
    Score score;
    ScoreError error;
    ParseScoreText(levelTestScore, score, error);
    RenderSettings settings;
    settings.rate = rate;
    settings.patch = patch;
    std::vector<float> left, right;
    auto instrument = std::make_unique<Instrument>();
    RenderScore(*instrument, score, settings, [&](const int16_t* s, uint32_t frames) {
        for (uint32_t i = 0; i < frames; i++) {
            left.push_back(s[2 * i] / 32768.0f);
            right.push_back(s[2 * i + 1] / 32768.0f);
        }
        return true;
    });
    PatchLevels m;
    size_t test = (size_t)std::lround(levelTestSeconds * rate);
    std::vector<float> l(left.begin(), left.begin() + (long)test), r(right.begin(), right.begin() + (long)test);
    m.loudness = IntegratedLoudness(l, r, rate);
    m.truePeak = Decibels(std::max(TruePeak(l), TruePeak(r)));
    for (const Stretch& s : heldStretches) {
        size_t from = (size_t)(s.from * rate), to = (size_t)(s.to * rate);
        m.heldDc = std::max({m.heldDc, std::fabs(Mean(left, from, to)), std::fabs(Mean(right, from, to))});
    }
    size_t end = left.size();
    size_t last = end - (size_t)(0.5 * rate);
    m.endPeak = std::max(Peak(left, last, end), Peak(right, last, end));
    m.voicesEnded = true;
    for (const EnvelopeState& e : instrument->synth.ampEnvState) m.voicesEnded = m.voicesEnded && e.stage == Off;
    m.envelope = SpectrumEnvelope(l, rate);
    return m;
}

double EnvelopeDistance(const PatchLevels& a, const PatchLevels& b) {
    double sum = 0;
    size_t n = std::min(a.envelope.size(), b.envelope.size());
    for (size_t i = 0; i < n; i++) sum += (a.envelope[i] - b.envelope[i]) * (a.envelope[i] - b.envelope[i]);
    return n ? std::sqrt(sum / (double)n) : 0.0;
}
