#include "console/page_rows.h"

#include "engine/events.h"

const Coord pagePosition[] = {{1, 12}, {21, 12}, {41, 12}, {41, 18}, {61, 10}, {61, 18}, {1, 23}};
static_assert(sizeof pagePosition / sizeof pagePosition[0] == allPageCount, "a position per page");

// Light grey on black; a selected row yellow on blue.
const uint8_t rowAttr[rowStateCount] = {0x07, 0x07, 0x1E};
// A switched-off page's title on red, a switched-on one on blue; white on the
// current page; a selected title row yellow on brown (off) or on cyan (on).
const uint8_t titleAttr[2][rowStateCount] = {{0x47, 0x4F, 0x6E}, {0x17, 0x1F, 0x3E}};

const CharInfo markerLeft = {0x10, markerAttr};
const CharInfo markerRight = {0x11, markerAttr};
const CharInfo blankCell = {0x00, clearAttr};

int32_t currentPage;
int32_t pageRow[allPageCount];
bool playPageShown;

void DrawPageTitle(int page, Coord position, bool enabled, RowState state, const char* onText) {
    DrawTitleRow(page, pageNames[page], position, enabled, state, onText);
}

void DrawTitleRow(int page, const char* name, Coord position, bool enabled, RowState state, const char* onText) {
    uint8_t attr = titleAttr[enabled ? 1 : 0][state];
    int key = page == playPage ? 10 : page + 1;
    PrintAttr(position, attr, "F%d %-*s", key, key >= 10 ? 14 : 15, name);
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
