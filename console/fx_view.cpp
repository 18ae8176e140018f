#include "console/fx_view.h"

#include "console/page_rows.h"
#include "console/screen.h"
#include "patch/params.h"

namespace {

// The open view: its effect (-1 closed), its selected row (0 the title) and
// the first setting shown under the title.
int32_t viewEffect = -1;
int32_t viewRow = 0;
int32_t viewTop = 1;

// The page's rows under its title: the settings shown at a time.
int Shown() { return pageRows[fxPage] - 1; }
int Settings() { return EffectParamCount(viewEffect); }

// The page row (0 .. rows - 1) that shows view row `row`, which is on screen.
int ScreenRow(int row) { return row == 0 ? 0 : row - viewTop + 1; }
bool OnScreen(int row) { return row == 0 || (row >= viewTop && row < viewTop + Shown()); }

const CharInfo moreAbove = {0x1E, markerAttr};  // up-pointing triangle
const CharInfo moreBelow = {0x1F, markerAttr};  // down-pointing triangle

RowState StateOf(int row) {
    if (currentPage != fxPage) return Inactive;
    return row == viewRow ? Selected : Active;
}

// The page row `screenRow` shows: the title, a setting, or nothing past the
// effect's last.
void DrawScreenRow(const Synth& synth, int screenRow) {
    Coord at = Offset(pagePosition[fxPage], 0, screenRow);
    if (screenRow == 0) {
        const ParamDesc& on = EffectSwitch(viewEffect);
        DrawTitleRow(fxPage, EffectName(viewEffect), at, on.get(synth) != 0.0f, StateOf(0), " ON");
        return;
    }
    int row = viewTop + screenRow - 1;
    if (row > Settings()) {
        PrintAttr(at, rowAttr[Inactive], "%*s", pageRowWidth, "");
        return;
    }
    DrawParam(synth, *FindEffectParam(viewEffect, row), at, StateOf(row));
}

// The marker cells of every page row: the cursor's, the triangles where
// more settings lie beyond the first or last row shown, blank elsewhere.
void DrawMarkers() {
    for (int screenRow = 0; screenRow <= Shown(); screenRow++) {
        CharInfo right = blankCell;
        if (screenRow == 1 && viewTop > 1) right = moreAbove;
        if (screenRow == Shown() && viewTop + Shown() - 1 < Settings()) right = moreBelow;
        DrawRowMarkers(fxPage, screenRow, blankCell, right);
    }
    if (currentPage == fxPage) DrawRowMarkers(fxPage, ScreenRow(viewRow), markerLeft, markerRight);
}

void DrawView(const Synth& synth) {
    for (int screenRow = 0; screenRow <= Shown(); screenRow++) DrawScreenRow(synth, screenRow);
    DrawMarkers();
}

// The cursor to `row` (wrapping over the title and the settings), the
// settings scrolled so it shows; redraws what changed.
void MoveTo(const Synth& synth, int row) {
    int last = Settings();
    if (row < 0) row = last;
    if (row > last) row = 0;
    int old = viewRow;
    viewRow = row;
    int top = viewTop;
    if (row >= 1 && row < top) top = row;
    if (row >= top + Shown()) top = row - Shown() + 1;
    if (top != viewTop) {
        viewTop = top;
        DrawView(synth);
        return;
    }
    DrawScreenRow(synth, ScreenRow(old));
    DrawScreenRow(synth, ScreenRow(row));
    DrawMarkers();
}

}  // namespace

void FxViewInit() {
    viewEffect = -1;
    viewRow = 0;
    viewTop = 1;
}

bool FxViewIsOpen() { return viewEffect >= 0; }
int FxViewEffect() { return viewEffect; }
int FxViewRow() { return viewRow; }

void FxViewOpen(Instrument& in) {
    int row = pageRow[fxPage];
    if (FxViewIsOpen() || row < 1 || row > fxCount) return;
    viewEffect = row - 1;
    viewRow = 0;
    viewTop = 1;
    DrawView(in.synth);
}

bool FxViewClose() {
    if (!FxViewIsOpen()) return false;
    for (int screenRow = 0; screenRow <= Shown(); screenRow++) DrawRowMarkers(fxPage, screenRow, blankCell, blankCell);
    viewEffect = -1;
    return true;
}

void FxViewCommand(Instrument& in, int command, uint32_t controlKeyState) {
    const Synth& synth = in.synth;
    switch (command) {
    case pageDraw: DrawView(synth); break;
    case pageUp: MoveTo(synth, viewRow - 1); break;
    case pageDown: MoveTo(synth, viewRow + 1); break;
    case pageLeft:
    case pageRight: {
        int delta = command == pageLeft ? -1 : 1;
        const ParamDesc& p = viewRow == 0 ? EffectSwitch(viewEffect) : *FindEffectParam(viewEffect, viewRow);
        EditParam(in, p, delta, controlKeyState);
        if (OnScreen(viewRow)) DrawScreenRow(synth, ScreenRow(viewRow));
        break;
    }
    default: break;
    }
}
