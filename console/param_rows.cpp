// The parameter pages' rows, edited and drawn through the parameter table.
// They live apart from the table (console/params.cpp) so that the table links
// without the screen: the LV2 plugin uses it alone.
#include "patch/params.h"

#include "engine/events.h"

void EditParamRow(Synth& s, int page, int row, int delta, uint32_t keys) {
    const ParamDesc* p = FindPageParam(page, row);
    if (!p) return;
    EngineEditLock lock(s);
    p->set(s, ParamStepped(*p, s, delta, keys));
}

void DrawParamRow(const Synth& s, int page, int row, Coord at, RowState state) {
    const ParamDesc* p = FindPageParam(page, row);
    if (!p) return;
    if (p->title) {
        DrawPageTitle(page, at, p->get(s) != 0.0f, state, p->onText);
        return;
    }
    uint8_t attr = rowAttr[state];
    switch (p->kind) {
    case ParamKind::Choice: PrintAttr(at, attr, p->format, p->choiceName((int)p->get(s))); break;
    case ParamKind::Number:
        PrintAttr(at, attr, p->format, (double)(p->shown ? p->shown(s) : p->get(s)) * p->scale);
        break;
    case ParamKind::Switch: {
        bool on = p->get(s) != 0.0f;
        PrintAttr(at, attr, "%-15s", p->label);
        PrintAttr(Offset(at, 15, 0), DeriveAttr(attr, on ? onColour : offColour), "%s", on ? " ON" : "OFF");
        break;
    }
    }
}
