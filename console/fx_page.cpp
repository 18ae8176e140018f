#include "console/fx_page.h"

#include "devices/device_info.h"
#include "patch/params.h"

uint32_t fxHandles[fxCount];

bool EffectsAvailable() { return deviceInfo.effects; }

void FxReset() {
    for (int i = 0; i < fxCount; i++) fxHandles[i] = 0;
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

void FollowEffectSwitches(const Synth& s) {
    if (!EffectsAvailable()) return;
    for (int i = 0; i < fxCount; i++) SetEffect(i, s.fxMasterEnabled && s.fxEnabled[i]);
}

void EditFxPage(Synth& s, int page, int row, int delta, uint32_t keys) {
    EditParamRow(s, page, row, delta, keys);
    if (row == 0) {
        // The own switches keep their values; the master gates them all,
        // in index order.
        for (int i = 0; i < fxCount; i++) SetEffect(i, s.fxMasterEnabled && s.fxEnabled[i]);
    } else if (row >= 1 && row <= fxCount) {
        SetEffect(row - 1, s.fxMasterEnabled && s.fxEnabled[row - 1]);
    }
}
