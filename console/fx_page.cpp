#include "console/fx_page.h"

#include "audio/device_info.h"

bool fxEnabled[fxCount];
bool fxMasterEnabled;
uint32_t fxHandles[fxCount];

// DirectSound 8 brought the stock effects; the audio layer reports 9, or 7
// without effects.
bool EffectsAvailable() { return deviceInfo.dsver >= 8; }

void FxReset() {
    fxMasterEnabled = false;
    for (int i = 0; i < fxCount; i++) {
        fxEnabled[i] = false;
        fxHandles[i] = 0;
    }
}

void SetEffect(int index, bool on) {
    if (index < 0 || index >= fxCount) return;
    if (on) {
        if (fxHandles[index] == 0) fxHandles[index] = ChannelSetFx(index);
    } else if (fxHandles[index] != 0) {
        ChannelRemoveFx(fxHandles[index]);
        fxHandles[index] = 0;
    }
}

void EditFxPage(int, int row, int delta, uint32_t) {
    if (row == 0) {
        // The own switches keep their values; the master gates them all,
        // in index order.
        fxMasterEnabled = delta > 0;
        for (int i = 0; i < fxCount; i++) SetEffect(i, fxMasterEnabled && fxEnabled[i]);
    } else if (row >= 1 && row <= fxCount) {
        fxEnabled[row - 1] = delta > 0;
        SetEffect(row - 1, fxMasterEnabled && fxEnabled[row - 1]);
    }
}

void DrawFxPage(int page, int row, Coord at, RowState state) {
    if (row == 0) {
        DrawPageTitle(page, at, fxMasterEnabled, state, " ON");
        return;
    }
    if (row < 1 || row > fxCount) return;
    // The flag shows the effect's own switch, not whether it is on the stream.
    uint8_t attr = rowAttr[state];
    bool on = fxEnabled[row - 1];
    PrintAttr(at, attr, "%-15s", fxNames[row - 1]);
    PrintAttr(Offset(at, 15, 0), DeriveAttr(attr, on ? onColour : offColour), "%s",
              on ? " ON" : "OFF");
}
