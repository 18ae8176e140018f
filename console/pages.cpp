#include "console/pages.h"

#include "console/fx_view.h"

// The VOICE page's title has no switch: the play modes are always in
// force, so it is drawn as a page that is on, with no flag word.
static void DrawPlayRow(const Synth& synth, int page, int row, Coord position, RowState state) {
    if (row == 0) DrawPageTitle(page, position, true, state, nullptr);
    else DrawParamRow(synth, page, row, position, state);
}

const PageDesc pageTable[] = {
    {EditParamRow, DrawParamRow, pageRows[0]}, {EditParamRow, DrawParamRow, pageRows[1]},
    {EditParamRow, DrawParamRow, pageRows[2]}, {EditParamRow, DrawParamRow, pageRows[3]},
    {EditParamRow, DrawParamRow, pageRows[4]}, {EditParamRow, DrawParamRow, pageRows[5]},
    {EditParamRow, DrawPlayRow, pageRows[6]},
};

static_assert(sizeof pageTable / sizeof pageTable[0] == allPageCount, "a row per page");

void PagesInit() {
    currentPage = 0;
    for (int32_t& r : pageRow) r = 0;
    playPageShown = false;
    FxViewInit();
}

int PagesShown(const Instrument& in) { return InstrumentEffectsAvailable(in) ? pageCount : pageCount - 1; }

static void DrawRow(const Synth& synth, int page, int row, RowState state) {
    pageTable[page].draw(synth, page, row, Offset(pagePosition[page], 0, row), state);
}

void PageCommand(Instrument& in, int command, uint32_t controlKeyState, int page) {
    const Synth& synth = in.synth;
    if (page < 0 || page >= allPageCount) return;
    if (page == fxPage && FxViewIsOpen()) {
        FxViewCommand(in, command, controlKeyState);
        return;
    }
    const PageDesc& desc = pageTable[page];
    int r = pageRow[page];
    switch (command) {
    case pageDraw:
        if (page == currentPage) {
            DrawRowMarkers(page, r, markerLeft, markerRight);
            for (int i = 0; i < desc.rows; i++) DrawRow(synth, page, i, i == r ? Selected : Active);
        } else {
            DrawRowMarkers(page, r, blankCell, blankCell);
            for (int i = 0; i < desc.rows; i++) DrawRow(synth, page, i, Inactive);
        }
        break;
    case pageUp:
    case pageDown:
        DrawRowMarkers(page, r, blankCell, blankCell);
        DrawRow(synth, page, r, Active);
        r += command == pageUp ? -1 : 1;
        if (r < 0) r = desc.rows - 1;
        if (r >= desc.rows) r = 0;
        pageRow[page] = r;
        DrawRow(synth, page, r, Selected);
        DrawRowMarkers(page, r, markerLeft, markerRight);
        break;
    case pageLeft:
    case pageRight:
        desc.edit(in, page, r, command == pageLeft ? -1 : 1, controlKeyState);
        DrawRow(synth, page, r, Selected);
        break;
    default:
        break;
    }
}

void SelectPage(Instrument& in, int page) {
    if (page < 0 || page >= allPageCount) return;
    if (page == playPage && !playPageShown) {
        // Whatever the message area left there goes with it.
        for (int16_t row = playPageBlock.top; row <= playPageBlock.bottom; row++)
            PrintAttr(Coord{playPageBlock.left, row}, clearAttr, "%*s", playPageBlock.right - playPageBlock.left + 1, "");
        playPageShown = true;
    }
    int old = currentPage;
    currentPage = allPageCount;  // matches no page: the old one draws inactive
    PageCommand(in, pageDraw, 0, old);
    currentPage = page;
    PageCommand(in, pageDraw, 0, page);
}

void DrawPages(Instrument& in) {
    for (int page = 0; page < PagesShown(in); page++) PageCommand(in, pageDraw, 0, page);
    if (playPageShown) PageCommand(in, pageDraw, 0, playPage);
}

