#include "console/status.h"

#include <cmath>

#include "console/pages.h"
#include "console/screen.h"
#include "engine/synth.h"
#include "engine/wave.h"

// The readout texts keep the attributes already in their cells (grey on
// black from the cleared screen); only the labels and the flag are coloured.
void DrawOutputLevel(const Synth& s) {
    PrintAttr(Coord{1, 10}, lowerKeyAttr, "-");
    PrintAttr(Coord{3, 10}, raiseKeyAttr, "+");
    PrintAt(Coord{5, 10}, "Output: %5.1f%%", (double)s.outputLevel * 100.0);
}

void DrawKeyOctave(const Synth& s) {
    PrintAttr(Coord{21, 10}, lowerKeyAttr, "[");
    PrintAttr(Coord{23, 10}, raiseKeyAttr, "]");
    PrintAt(Coord{25, 10}, "Key Octave: %d", (int)s.keyOctave);
}

void DrawAntialias(const Synth& s) {
    bool on = s.antialias;
    PrintAt(Coord{41, 10}, "F12 Antialias:");
    PrintAttr(Coord{56, 10}, DeriveAttr(clearAttr, on ? onColour : offColour), "%s",
              on ? " ON" : "OFF");
}

const uint8_t envStageAttr[envStageCount] = {0x07, 0xA0, 0xC0, 0x70, 0x80};
static_assert(Off == 0 && Attack == 1 && Decay == 2 && Sustain == 3 && Release == 4,
              "envStageAttr is indexed by EnvelopeStage");

void DrawKeyboard(const EngineView& view, int32_t keyOctave) {
    uint8_t noteAttrs[noteCount];
    uint8_t voiceAttrs[voiceCount];
    for (uint8_t& a : noteAttrs) a = clearAttr;
    for (uint8_t& a : voiceAttrs) a = clearAttr;
    for (int v = 0; v < voiceCount; v++) {
        EnvelopeStage s = view.ampEnvState[v].stage;
        if (s == Off || s < 0 || s >= envStageCount) continue;
        voiceAttrs[v] = envStageAttr[s];
        if (view.voiceNote[v] < noteCount) noteAttrs[view.voiceNote[v]] = envStageAttr[s];
    }
    int first = 12 * keyOctave;
    if (first >= 0 && first < noteCount) {
        int count = noteCount - first < screenColumns ? noteCount - first : screenColumns;
        ScreenWriteAttrs(screen, Coord{0, 8}, noteAttrs + first, count);
    }
    ScreenWriteAttrs(screen, Coord{57, 49}, voiceAttrs, voiceCount);
}

// The bar's two halves; the marker is drawn in the cell's own light grey.
constexpr int lfoBarCells = 18;
static const CharInfo lfoBarLeft = {0x00, 0x47};
static const CharInfo lfoBarRight = {0x00, 0x27};
constexpr uint8_t leftHalfBlock = 0xDD;
constexpr uint8_t rightHalfBlock = 0xDE;

void DrawLfoIndicator(const WaveConfig& lfoConfig, WavePhase lfoPhase, const WaveContext& context) {
    float v = WaveStep(lfoPhase, lfoConfig, 1.0f, 0.0f, context);
    // 36 half-cell positions over -1..+1; the clamp also takes NaN to 0.
    float x = (v + 1.0f) * 18.0f;
    int p = 0;
    if (x >= 35.0f) p = 35;
    else if (x > 0.0f) p = (int)std::floor(x);
    CharInfo bar[lfoBarCells];
    for (int i = 0; i < lfoBarCells; i++) bar[i] = i < lfoBarCells / 2 ? lfoBarLeft : lfoBarRight;
    bar[p / 2].ch = (p & 1) ? rightHalfBlock : leftHalfBlock;
    ScreenWriteBlock(screen, bar, Coord{lfoBarCells, 1}, Coord{0, 0}, Rect{41, 16, 58, 16});
}

void DrawFrequency(int osc, const DisplayState& state) {
    if (osc < 0 || osc > 1) return;
    int v = state.view.lastVoice & (voiceCount - 1);
    int note = state.view.voiceNote[v] < noteCount ? state.view.voiceNote[v] : 0;
    // The waveform's pitch factor is not applied: this is the note's pitch.
    double f = (double)noteFrequency[note] * (double)state.pitchBend * (double)state.oscConfig[osc].frequency;
    RowState rowState = currentPage != osc ? Inactive : pageRow[osc] == 0 ? Selected : Active;
    uint8_t base = titleAttr[1][rowState] & 0xF8;
    Coord at = pagePosition[osc];
    if (f >= 20000.0) {
        PrintAttr(Offset(at, 8, 0), base + onColour, "%7.2f", f * (double)0.001f);
        PrintAttr(Offset(at, 15, 0), base + unitColour, "kHz");
    } else {
        PrintAttr(Offset(at, 8, 0), base + onColour, "%8.2f", f);
        PrintAttr(Offset(at, 16, 0), base + unitColour, "Hz");
    }
}

void DrawCpuLoad(float percent) { PrintAt(cpuLoadAt, "%6.2f%%", (double)percent); }
