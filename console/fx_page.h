// The FX page (page 5): a master switch on the title row and one switch per
// effect on rows 1..9, the patch's fxMasterEnabled and fxEnabled. An effect
// is on the output stream exactly while the master and its own switch are
// both on. Offered only when the device reports effects. Main thread only.
#pragma once

#include <cstdint>

#include "effects/effects.h"
#include "console/pages.h"

// The chain handle of each effect, 0 while it is not on the stream (or the
// chain refused it). Non-zero only while the switches put it there. The
// handles belong to the output stream's chain, not to the patch.
extern uint32_t fxHandles[fxCount];

// True when the device offers effects.
bool EffectsAvailable();

// Every handle 0, as at start. Leaves the chain alone: call it with the chain
// empty (EffectsInit).
void FxReset();

// Puts effect `index` onto the stream or takes it off; nothing when it is
// already so. A refused effect keeps handle 0 and is tried again next time.
void SetEffect(int index, bool on);

// Puts every effect on the stream or takes it off as the master and its own
// switch say, in index order: after a patch is applied whole. Nothing when
// the device offers no effects.
void FollowEffectSwitches(const Synth& synth);

// Row 0 sets the master switch and puts every effect on or off in index
// order; rows 1..9 set one effect's switch and put it on or off.
void EditFxPage(Synth& synth, int page, int row, int delta, uint32_t controlKeyState);
