#include "console/osc_pages.h"

#include "console/step.h"
#include "engine/events.h"
#include "engine/synth.h"
#include "engine/wave.h"

// 0xDF upper half block, 0xDC lower half block (code page 437).
const char* const subOscNames[subOscModeCount] = {"None", "\xDF\xDC", "\xDF\xDF\xDC\xDC",
                                                  "\xDF\xDC\xDC\xDC"};

void EditOscPage(int page, int row, int delta, uint32_t keys) {
    OscillatorConfig& osc = oscConfig[page];
    EngineEditLock lock;
    switch (row) {
    case 0: osc.enabled = delta > 0; break;
    case 1:
        // Every voice restarts this oscillator at the start of the new wave;
        // the reset travels with the selection so the renderer sees both.
        WaveSelect(osc, (osc.wave + waveCount + delta) % waveCount);
        PostOscPhaseReset(page);
        break;
    case 2: StepFraction(osc.baseWidth, delta, keys, 0.0f, 1.0f); break;
    case 3: StepPitch(osc.baseFrequency, delta, keys, -5.0f, 5.0f); break;
    case 4: StepFraction(osc.baseAmplitude, delta, keys, -10.0f, 10.0f); break;
    case 5: StepFraction(osc.widthLfo, delta, keys, -10.0f, 10.0f); break;
    case 6: StepPitch(osc.frequencyLfo, delta, keys, -5.0f, 5.0f); break;
    case 7: StepFraction(osc.amplitudeLfo, delta, keys, -10.0f, 10.0f); break;
    case 8: osc.subOscMode = (osc.subOscMode + subOscModeCount + delta) % subOscModeCount; break;
    case 9: StepFraction(osc.subOscAmplitude, delta, keys, -10.0f, 10.0f); break;
    case 10:
        // Unsynced the phase wraps at 1 again at once; synced, the renderer
        // overwrites the period on its next control tick.
        osc.syncPeriod = 1.0f;
        osc.sync = delta > 0;
        break;
    default: break;
    }
}

void DrawOscPage(int page, int row, Coord at, RowState state) {
    const OscillatorConfig& osc = oscConfig[page];
    uint8_t attr = rowAttr[state];
    switch (row) {
    case 0: DrawPageTitle(page, at, osc.enabled, state, nullptr); break;
    case 1: PrintAttr(at, attr, "%-18s", waveNames[osc.wave]); break;
    case 2: PrintAttr(at, attr, "Width:     % 6.1f%%", (double)osc.baseWidth * 100.0); break;
    case 3: PrintAttr(at, attr, "Frequency: %+7.2f", (double)osc.baseFrequency * 12.0); break;
    case 4: PrintAttr(at, attr, "Amplitude:% 7.1f%%", (double)osc.baseAmplitude * 100.0); break;
    // At the range ends (+-1000.0 %) this row is 19 characters long.
    case 5: PrintAttr(at, attr, "Width LFO: %+6.1f%%", (double)osc.widthLfo * 100.0); break;
    case 6: PrintAttr(at, attr, "Freq LFO:  %+7.2f", (double)osc.frequencyLfo * 12.0); break;
    case 7: PrintAttr(at, attr, "Ampl LFO: %+7.1f%%", (double)osc.amplitudeLfo * 100.0); break;
    case 8: PrintAttr(at, attr, "Sub Osc:%10s", subOscNames[osc.subOscMode]); break;
    case 9: PrintAttr(at, attr, "Sub Ampl: % 7.1f%%", (double)osc.subOscAmplitude * 100.0); break;
    case 10:
        PrintAttr(at, attr, "Hard Sync:     ");
        PrintAttr(Offset(at, 15, 0), DeriveAttr(attr, osc.sync ? onColour : offColour), "%s",
                  osc.sync ? " ON" : "OFF");
        break;
    default: break;
    }
}
