// The six parameter pages side by side (OSC1, OSC2, LFO, FLT, AMP, FX) and
// the navigation that goes through PageCommand and SelectPage: one current
// page and a remembered selected row per page.
//
// Beside them the VOICE page of the play modes (mode, glide, unison,
// detune), under OSC1 in rows the six leave empty. Until its key (F10, or
// P where the terminal takes F10) first selects it, it is neither drawn nor
// reached, so the screen is the six pages' alone; from then on it is drawn
// with them. Tab and Shift+Tab keep to the six. How the pages and their rows
// look is console/page_rows.h's; what each row shows and edits is its
// parameter's row in patch/params.h. Main thread only.
#pragma once

#include <cstdint>

#include "console/page_rows.h"
#include "instrument/instrument.h"

// Changes the value in `row` of `page`: delta -1 (Left) or +1 (Right); the
// modifier bits of controlKeyState choose the step. On row 0 every page sets
// its switch: on for delta > 0, off otherwise.
typedef void (*PageEditFunc)(Instrument& instrument, int page, int row, int delta, uint32_t controlKeyState);
// Draws `row` of `page` at `position` (the row's first cell) in `state`.
typedef void (*PageDrawFunc)(const Synth& synth, int page, int row, Coord position, RowState state);

struct PageDesc {
    PageEditFunc edit;
    PageDrawFunc draw;
    int rows;  // title row included
};

// Two tables by page, allPageCount rows each (checked where defined); the
// pages' names are the parameter table's (patch/params.h).
extern const PageDesc pageTable[];
extern const Coord pagePosition[];  // first cell of each page's row 0

// The cells the VOICE page takes once shown: its rows and markers, and the
// row and the column beside them, which the message area gives up
// (console/status_line.h). Cleared when the page is first shown.
constexpr Rect playPageBlock = {0, 23, 20, 28};

// currentPage and every pageRow to 0 and the VOICE page not shown, as at
// start.
void PagesInit();

// 6 when effects are available on the instrument, else 5 (the FX page is
// then never drawn or selected).
int PagesShown(const Instrument& instrument);

// pageDraw draws the whole page (active with markers when it is
// currentPage, else inactive); pageUp and pageDown move its selected row
// with wrap-around; pageLeft and pageRight edit the selected row and redraw it. Any
// other command, or a page outside 0..6, does nothing. While the FX page
// shows an effect's settings (console/fx_view.h), its commands go there.
void PageCommand(Instrument& instrument, int command, uint32_t controlKeyState, int page);

// Makes `page` current: redraws the old current page inactive, then the new
// one active. The VOICE page's first selection clears its block first and
// shows it from then on.
void SelectPage(Instrument& instrument, int page);

// Every page shown, page 0 first: PageCommand(pageDraw, 0, p) (start-up's
// first drawing, and again after a patch or the help).
void DrawPages(Instrument& instrument);

