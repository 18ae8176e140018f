#include "console/pages.h"

#include "console/fx_view.h"
#include "engine/events.h"

const PageDesc pageTable[] = {
    {EditParamRow, DrawParamRow, 10},  // OSC1 has no hard-sync row
    {EditParamRow, DrawParamRow, 11},
    {EditParamRow, DrawParamRow, 4},
    {EditParamRow, DrawParamRow, 11},
    {EditParamRow, DrawParamRow, 7},
    {EditParamRow, DrawParamRow, 10},
};

const Coord pagePosition[] = {{1, 12}, {21, 12}, {41, 12}, {41, 18}, {61, 10}, {61, 18}};
static_assert(sizeof pageTable / sizeof pageTable[0] == pageCount, "a row per page");
static_assert(sizeof pagePosition / sizeof pagePosition[0] == pageCount, "a position per page");

// Light grey on black; a selected row yellow on blue.
const uint8_t rowAttr[rowStateCount] = {0x07, 0x07, 0x1E};
// A switched-off page's title on red, a switched-on one on blue; white on the
// current page; a selected title row yellow on brown (off) or on cyan (on).
const uint8_t titleAttr[2][rowStateCount] = {{0x47, 0x4F, 0x6E}, {0x17, 0x1F, 0x3E}};

const CharInfo markerLeft = {0x10, markerAttr};
const CharInfo markerRight = {0x11, markerAttr};
const CharInfo blankCell = {0x00, clearAttr};

int32_t currentPage;
int32_t pageRow[pageCount];

void PagesInit() {
    currentPage = 0;
    for (int32_t& r : pageRow) r = 0;
    FxViewInit();
}

int PagesShown(const Instrument& in) { return InstrumentEffectsAvailable(in) ? pageCount : pageCount - 1; }

void DrawPageTitle(int page, Coord position, bool enabled, RowState state, const char* onText) {
    DrawTitleRow(page, pageNames[page], position, enabled, state, onText);
}

void DrawTitleRow(int page, const char* name, Coord position, bool enabled, RowState state, const char* onText) {
    uint8_t attr = titleAttr[enabled ? 1 : 0][state];
    PrintAttr(position, attr, "F%d %-15s", page + 1, name);
    const char* flag = enabled ? onText : "OFF";
    if (!flag) return;
    // Off on a page that is not current is dimmed to black on red.
    uint8_t colour = enabled ? onColour : state == Inactive ? dimColour : offColour;
    PrintAttr(Offset(position, 15, 0), DeriveAttr(attr, colour), "%s", flag);
}

void DrawRowMarkers(int page, int row, CharInfo leftCell, CharInfo rightCell) {
    Coord at = Offset(pagePosition[page], 0, row);
    Coord one = {1, 1};
    Coord origin = {0, 0};
    Coord left = Offset(at, -1, 0);
    Coord right = Offset(at, pageRowWidth, 0);
    ScreenWriteBlock(screen, &leftCell, one, origin, Rect{left.x, left.y, left.x, left.y});
    ScreenWriteBlock(screen, &rightCell, one, origin, Rect{right.x, right.y, right.x, right.y});
}

static void DrawRow(const Synth& synth, int page, int row, RowState state) {
    pageTable[page].draw(synth, page, row, Offset(pagePosition[page], 0, row), state);
}

void PageCommand(Instrument& in, int command, uint32_t controlKeyState, int page) {
    const Synth& synth = in.synth;
    if (page < 0 || page >= pageCount) return;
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
    if (page < 0 || page >= pageCount) return;
    int old = currentPage;
    currentPage = pageCount;  // matches no page: the old one draws inactive
    PageCommand(in, pageDraw, 0, old);
    currentPage = page;
    PageCommand(in, pageDraw, 0, page);
}

void DrawPages(Instrument& in) {
    for (int page = 0; page < PagesShown(in); page++) PageCommand(in, pageDraw, 0, page);
}

void EditParamRow(Instrument& in, int page, int row, int delta, uint32_t keys) {
    const ParamDesc* p = FindPageParam(page, row);
    if (p) EditParam(in, *p, delta, keys);
}

void EditParam(Instrument& in, const ParamDesc& p, int delta, uint32_t keys) {
    EngineEditLock lock(in.synth);
    InstrumentSetParam(in, p, ParamStepped(p, in.synth, delta, keys));
}

void DrawParamRow(const Synth& s, int page, int row, Coord at, RowState state) {
    const ParamDesc* p = FindPageParam(page, row);
    if (!p) return;
    if (p->title) {
        DrawPageTitle(page, at, p->get(s) != 0.0f, state, p->onText);
        return;
    }
    DrawParam(s, *p, at, state);
}

void DrawParam(const Synth& s, const ParamDesc& p, Coord at, RowState state) {
    uint8_t attr = rowAttr[state];
    switch (p.kind) {
    case ParamKind::Choice: PrintAttr(at, attr, p.format, p.choiceName((int)p.get(s))); break;
    case ParamKind::Number:
        PrintAttr(at, attr, p.format, (double)(p.shown ? p.shown(s) : p.get(s)) * p.scale);
        break;
    case ParamKind::Switch: {
        bool on = p.get(s) != 0.0f;
        PrintAttr(at, attr, "%-15s", p.label);
        PrintAttr(Offset(at, 15, 0), DeriveAttr(attr, on ? onColour : offColour), "%s", on ? " ON" : "OFF");
        break;
    }
    }
}
