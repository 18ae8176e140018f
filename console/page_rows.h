// The look of the parameter pages and of their rows, shared by the pages
// (console/pages.h) and the FX page's settings view (console/fx_view.h):
// where each page stands, the attributes by role, the title row and the
// row markers, a parameter's row drawn and edited through the parameter
// table, and which page and rows are selected. No navigation here.
//
// Every page row is 18 characters from the row's column X; an on/off flag is
// " ON" or "OFF" in its last three cells. Main thread only; edits go to the
// instrument (instrument/instrument.h), which writes its patch under the
// engine lock and keeps its effects chain with the switches.
#pragma once

#include <cstdint>

#include "base/key_codes.h"
#include "console/screen.h"
#include "engine/synth.h"
#include "instrument/instrument.h"
#include "patch/params.h"

// How a row is drawn; indexes the attribute tables.
enum RowState : int32_t {
    Inactive = 0,  // the page is not current
    Active = 1,    // the page is current, the row is not its selected row
    Selected = 2,  // the selected row of the current page
};
constexpr int rowStateCount = 3;

// PageCommand's commands: 0 draws the page; the others are the virtual-key
// codes of the arrow keys, passed on by the key handling.
constexpr int pageDraw = 0;
constexpr int pageLeft = VkLeft;
constexpr int pageUp = VkUp;
constexpr int pageRight = VkRight;
constexpr int pageDown = VkDown;

constexpr int pageRowWidth = 18;

// By page: the first cell of its row 0, and its rows, the title included
// (OSC1 has no hard-sync row). The VOICE page stands under OSC1, in cells
// the six leave empty (console/pages.h).
extern const Coord pagePosition[];  // allPageCount rows, checked where defined
constexpr int pageRows[allPageCount] = {10, 11, 4, 11, 7, 10, 5};

// Attributes by role.
extern const uint8_t rowAttr[rowStateCount];       // by RowState
extern const uint8_t titleAttr[2][rowStateCount];  // by enabled, then RowState
constexpr uint8_t markerAttr = 0x0E;               // yellow on black
extern const CharInfo markerLeft;                  // right-pointing triangle, left of the row
extern const CharInfo markerRight;                 // left-pointing triangle, right of it
extern const CharInfo blankCell;                   // erases a marker

// The current page 0..6; briefly 7 (no page) inside SelectPage.
extern int32_t currentPage;
// The selected row of each page, kept while other pages are current.
extern int32_t pageRow[allPageCount];
// The VOICE page has been shown (its key was pressed): from then on it is
// drawn with the others.
extern bool playPageShown;

// Draws a title row: "F%d %-15s" with the page's key (page + 1, F10 for the
// VOICE page, its name then in 14 cells) and its name in
// titleAttr[enabled][state], then the flag word at column X + 15: onText
// when enabled (none when null), "OFF" when not.
void DrawPageTitle(int page, Coord position, bool enabled, RowState state, const char* onText);
// The same with another name in the title (at most 15 characters).
void DrawTitleRow(int page, const char* name, Coord position, bool enabled, RowState state, const char* onText);

// Writes the two marker cells of `row`: left at column X - 1, right at X + 18.
void DrawRowMarkers(int page, int row, CharInfo leftCell, CharInfo rightCell);

// The page edit of every page: sets the row's parameter to its stepped
// value (an effect switch also puts its effect on the chain or takes it
// off). A row without a parameter does nothing.
void EditParamRow(Instrument& instrument, int page, int row, int delta, uint32_t controlKeyState);
// The same for a parameter.
void EditParam(Instrument& instrument, const ParamDesc& param, int delta, uint32_t controlKeyState);
// The page draw of every page: the row's text from its parameter, in the
// look of `state`.
void DrawParamRow(const Synth& synth, int page, int row, Coord position, RowState state);
// The text of a parameter's row other than a title, at `position`.
void DrawParam(const Synth& synth, const ParamDesc& param, Coord position, RowState state);
