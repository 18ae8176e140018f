// The FX page (page 5): a master switch on the title row and one switch per
// effect on rows 1..9. An effect is on the output stream exactly while the
// master and its own switch are both on. Offered only when the device
// reports effects (deviceInfo.dsver of 8 or more). Main thread only.
#pragma once

#include <cstdint>

#include "audio/effects.h"
#include "console/pages.h"

// Each effect's own switch; off at start.
extern bool fxEnabled[fxCount];
// The master switch; off at start.
extern bool fxMasterEnabled;
// The chain handle of each effect, 0 while it is not on the stream (or the
// chain refused it). Non-zero only while fxMasterEnabled and fxEnabled[i].
extern uint32_t fxHandles[fxCount];

// True when the device offers effects (dsver 8 or more).
bool EffectsAvailable();

// Every switch off and every handle 0, as at start. Leaves the chain alone:
// call it with the chain empty (EffectsInit).
void FxReset();

// Puts effect `index` onto the stream or takes it off; nothing when it is
// already so. A refused effect keeps handle 0 and is tried again next time.
void SetEffect(int index, bool on);

// Right (delta > 0) switches on, Left off; row 0 is the master switch.
void EditFxPage(int page, int row, int delta, uint32_t controlKeyState);
void DrawFxPage(int page, int row, Coord position, RowState state);
