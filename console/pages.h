// The six parameter pages side by side (OSC1, OSC2, LFO, FLT, AMP, FX) and
// the navigation that goes through PageCommand and SelectPage: one current
// page, a remembered selected row per page, the row markers, the title row
// every page shares and the attributes that show all of it.
//
// Every page row is 18 characters from the row's column X; an on/off flag is
// " ON" or "OFF" in its last three cells. What each row shows and edits is
// its parameter's row in patch/params.h. Main thread only; edits go to the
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

// PageCommand's commands: 0 draws the page; the others are the virtual-key
// codes of the arrow keys, passed on by the key handling.
constexpr int pageDraw = 0;
constexpr int pageLeft = VkLeft;
constexpr int pageUp = VkUp;
constexpr int pageRight = VkRight;
constexpr int pageDown = VkDown;

constexpr int pageRowWidth = 18;

// Two tables by page, pageCount rows each (checked where defined); the
// pages' names are the parameter table's (patch/params.h).
extern const PageDesc pageTable[];
extern const Coord pagePosition[];  // first cell of each page's row 0

// Attributes by role.
extern const uint8_t rowAttr[rowStateCount];       // by RowState
extern const uint8_t titleAttr[2][rowStateCount];  // by enabled, then RowState
constexpr uint8_t markerAttr = 0x0E;               // yellow on black
extern const CharInfo markerLeft;                  // right-pointing triangle, left of the row
extern const CharInfo markerRight;                 // left-pointing triangle, right of it
extern const CharInfo blankCell;                   // erases a marker

// The current page 0..5; briefly 6 (no page) inside SelectPage.
extern int32_t currentPage;
// The selected row of each page, kept while other pages are current.
extern int32_t pageRow[pageCount];

// currentPage and every pageRow to 0, as at start.
void PagesInit();

// 6 when effects are available on the instrument, else 5 (the FX page is
// then never drawn or selected).
int PagesShown(const Instrument& instrument);

// Draws a title row: "F%d %-15s" with page + 1 and its name in
// titleAttr[enabled][state], then the flag word at column X + 15: onText
// when enabled (none when null), "OFF" when not.
void DrawPageTitle(int page, Coord position, bool enabled, RowState state, const char* onText);
// The same with another name in the title (at most 15 characters).
void DrawTitleRow(int page, const char* name, Coord position, bool enabled, RowState state, const char* onText);

// Writes the two marker cells of `row`: left at column X - 1, right at X + 18.
void DrawRowMarkers(int page, int row, CharInfo leftCell, CharInfo rightCell);

// pageDraw draws the whole page (active with markers when it is
// currentPage, else inactive); pageUp and pageDown move its selected row
// with wrap-around; pageLeft and pageRight edit the selected row and redraw it. Any
// other command, or a page outside 0..5, does nothing. While the FX page
// shows an effect's settings (console/fx_view.h), its commands go there.
void PageCommand(Instrument& instrument, int command, uint32_t controlKeyState, int page);

// Makes `page` current: redraws the old current page inactive, then the new
// one active.
void SelectPage(Instrument& instrument, int page);

// Start-up's first drawing of the pages: PageCommand(pageDraw, 0, p) for every page
// shown, page 0 first.
void DrawPages(Instrument& instrument);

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
