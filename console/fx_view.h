// The FX page's view of one effect's settings. Enter on the FX page, with
// the cursor on an effect's row, shows that effect's settings in the page's
// place: the title row names the effect and carries its own switch, each
// row below is one of its settings (patch/params.h, the rows whose `effect`
// is that effect), drawn and edited as the other pages' rows are (Up and
// Down choose a row, wrapping; Left and Right change it, the modifiers
// setting the step). Backspace goes back to the page, the cursor on the
// effect again. An effect with more settings than the page has rows (the
// I3DL2 reverb's twelve) scrolls them under the title, a triangle in the
// right marker column saying more lie above or below.
//
// The view is the FX page while it is open: leaving the page for another
// and coming back shows it again. Without Enter the FX page is as ever.
// Main thread only; it draws with the pages' rows (console/page_rows.h),
// and the pages hand it their commands while it is open.
#pragma once

#include <cstdint>

#include "instrument/instrument.h"

// Closed, as at start.
void FxViewInit();
bool FxViewIsOpen();
// The effect shown, or -1.
int FxViewEffect();
// The selected row of the view: 0 the title, 1.. the settings in order.
int FxViewRow();

// Enter on the FX page: opens the view of the effect under the page's
// cursor and draws it; on the title row, or with the view open, nothing.
void FxViewOpen(Instrument& instrument);
// Backspace: closes the view, clearing its markers; true when it was open
// (the caller then draws the FX page); closed, nothing.
bool FxViewClose();

// PageCommand's commands (console/page_rows.h) on the open view.
void FxViewCommand(Instrument& instrument, int command, uint32_t controlKeyState);
