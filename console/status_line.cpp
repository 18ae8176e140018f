#include "console/status_line.h"

#include <algorithm>
#include <vector>

#include "base/debug.h"
#include "base/text.h"
#include "console/pages.h"
#include "console/status.h"

namespace {

// The bottom row's look, as the live program always drew it: dark grey.
constexpr uint8_t bottomAttr = 0x08;
constexpr const char* ellipsis = "...";

std::string Keys(const StatusInputs& in, int) { return in.prompt.empty() && in.keys ? in.keys : ""; }
std::string Sound(const StatusInputs& in, int width) {
    return in.prompt.empty() && in.sound ? StatusFit(std::string(" audio: ") + in.sound, width) : "";
}
std::string Prompt(const StatusInputs& in, int width) { return StatusFit(in.prompt, width); }
// The mark stays when the name is cut: it is what the player looks for.
std::string PatchName(const StatusInputs& in, int width) {
    if (!in.patchShown) return "";
    const std::string label = "Patch: ";
    return label + StatusFit(in.patch, width - (int)label.size() - 1) + (in.modified ? "*" : "");
}
std::string Switches(const StatusInputs& in, int width) {
    return in.switches.empty() ? "" : StatusFit("MIDI: " + in.switches, width);
}
std::string MidiPort(const StatusInputs& in, int width) {
    return in.midiPort.empty() ? "" : StatusFit("MIDI in: " + in.midiPort, width);
}

}  // namespace

// The bottom row's first 56 cells (the voice bullets and the CPU load
// follow); row 9 between the key row and the readouts, and row 11 above
// the pages, which the screen map leaves empty, in the columns of the
// readouts and the pages' text. The prompt shares the bottom row's cells
// with the two fields it replaces while a name is typed.
const StatusField statusFields[statusFieldCount] = {
    {"keys", {0, 49}, 22, bottomAttr, Keys},
    {"sound", {22, 49}, 34, bottomAttr, Sound},
    {"prompt", {0, 49}, 56, bottomAttr, Prompt},
    {"patch", {1, 9}, 47, clearAttr, PatchName},
    {"switches", {50, 9}, 29, clearAttr, Switches},
    {"midi port", {1, 11}, 58, clearAttr, MidiPort},
};

std::string StatusFit(const std::string& text, int width) {
    std::string cells = Utf8ToCp437(text);
    if ((int)cells.size() <= width) return cells;
    if (width <= 3) return cells.substr(0, (size_t)width);
    return cells.substr(0, (size_t)width - 3) + ellipsis;
}

void DrawStatusLine(StatusLine& status, const StatusInputs& inputs) {
    if (status.helpShown) {
        status.shown = inputs;
        return;
    }
    std::string texts[statusFieldCount];
    for (int i = 0; i < statusFieldCount; i++) texts[i] = statusFields[i].text(inputs, statusFields[i].width);
    // Blanks first: a field that gives way shares its cells with another.
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < statusFieldCount; i++) {
            const StatusField& f = statusFields[i];
            bool has = !texts[i].empty();
            if (pass == 0 && !has && status.fieldDrawn[i]) {
                PrintAttr(f.at, clearAttr, "%*s", f.width, "");
                status.fieldDrawn[i] = false;
            }
            if (pass == 1 && has) {
                PrintAttr(f.at, f.attr, "%-*.*s", f.width, f.width, texts[i].c_str());
                status.fieldDrawn[i] = true;
            }
        }
    }
    status.shown = inputs;
}

namespace {

// `text` in lines of at most `width` cells, broken at spaces where it can
// be (a word longer than a line is cut).
std::vector<std::string> Wrap(const std::string& cells, int width) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < cells.size()) {
        while (at < cells.size() && cells[at] == ' ') at++;
        if (at >= cells.size()) break;
        size_t end = at + (size_t)width;
        if (end >= cells.size()) {
            lines.push_back(cells.substr(at));
            break;
        }
        size_t space = cells.rfind(' ', end);
        if (space == std::string::npos || space <= at) space = end;
        lines.push_back(cells.substr(at, space - at));
        at = space;
    }
    return lines;
}

void ClearRows(int top, int bottom, int left, int right) {
    for (int row = top; row <= bottom; row++)
        PrintAttr(Coord{(int16_t)left, (int16_t)row}, clearAttr, "%*s", right - left + 1, "");
}

}  // namespace

namespace {

int Width(Rect r) { return r.right - r.left + 1; }
int Height(Rect r) { return r.bottom - r.top + 1; }

bool Due(const StatusMessage& m, uint32_t nowMs) { return nowMs - m.fromMs < messageShowMs; }

// Lines of the messages due at `t` (before message `upTo`).
int LinesDue(const StatusLine& status, int upTo, uint32_t t) {
    int lines = 0;
    for (int i = 0; i < upTo; i++)
        if ((int32_t)(t - status.messages[i].fromMs) >= 0 && Due(status.messages[i], t)) lines += status.messages[i].lines;
    return lines;
}

}  // namespace

Rect MessageArea() { return playPageShown ? messageAreaBesidePlayPage : messageArea; }

void PostMessage(StatusLine& status, const std::string& text, uint32_t nowMs) {
    const int messageRows = Height(MessageArea());
    DebugPrint((text + "\n").c_str());
    if (status.messageCount == messagesKept) {
        for (int i = 1; i < messagesKept; i++) status.messages[i - 1] = status.messages[i];
        status.messageCount--;
    }
    StatusMessage& m = status.messages[status.messageCount];
    m.text = text;
    m.lines = std::min((int)Wrap(Utf8ToCp437(text), Width(MessageArea())).size(), messageRows);
    m.id = status.posted++;
    // The first moment the area has room: now, or when one due goes.
    m.fromMs = nowMs;
    for (int tries = 0; tries <= status.messageCount; tries++) {
        if (LinesDue(status, status.messageCount, m.fromMs) + m.lines <= messageRows) break;
        uint32_t next = 0;
        bool found = false;
        for (int i = 0; i < status.messageCount; i++) {
            const StatusMessage& o = status.messages[i];
            uint32_t end = o.fromMs + messageShowMs;
            if ((int32_t)(end - m.fromMs) > 0 && (!found || (int32_t)(end - next) < 0)) next = end, found = true;
        }
        if (!found || next - nowMs > messageShowMs) {
            // No later than one showing from now: it shows now, and older
            // ones give way.
            m.fromMs = nowMs;
            break;
        }
        m.fromMs = next;
    }
    status.messageCount++;
}

int MessagesNextChangeMs(const StatusLine& status, uint32_t nowMs) {
    int soonest = -1;
    for (int i = 0; i < status.messageCount; i++) {
        const StatusMessage& m = status.messages[i];
        for (uint32_t at : {m.fromMs, m.fromMs + messageShowMs}) {
            int32_t ms = (int32_t)(at - nowMs);
            if (ms >= 0 && (soonest < 0 || ms < soonest)) soonest = ms;
        }
    }
    return soonest;
}

void DrawMessages(StatusLine& status, uint32_t nowMs) {
    if (status.helpShown) return;
    const Rect area = MessageArea();
    const int messageWidth = Width(area), messageRows = Height(area);
    // Moved beside the VOICE page: the page's first drawing cleared what
    // the old area showed on its side; this side is drawn afresh.
    if (status.drawnBeside != playPageShown) status.drawnCount = -1;
    status.drawnBeside = playPageShown;
    int due[messagesKept], count = 0;
    for (int i = 0; i < status.messageCount; i++) {
        const StatusMessage& m = status.messages[i];
        if ((int32_t)(nowMs - m.fromMs) >= 0 && Due(m, nowMs)) due[count++] = i;
    }
    bool same = count == status.drawnCount;
    for (int k = 0; same && k < count; k++) same = status.messages[due[k]].id == status.drawn[k];
    if (same) return;
    status.drawnCount = count;
    for (int k = 0; k < count; k++) status.drawn[k] = status.messages[due[k]].id;
    ClearRows(area.top, area.bottom, area.left, area.right);
    // Oldest first, newest last; older ones give way when they do not all fit.
    std::vector<std::string> lines;
    for (int k = count - 1; k >= 0; k--) {
        std::vector<std::string> own = Wrap(Utf8ToCp437(status.messages[due[k]].text), messageWidth);
        if (!lines.empty() && lines.size() + own.size() > (size_t)messageRows) break;
        lines.insert(lines.begin(), own.begin(), own.end());
    }
    if ((int)lines.size() > messageRows) {
        // The rest is in the help's list of messages: "?" shows it.
        const std::string more = std::string(" ") + ellipsis + " (?)";
        lines.resize((size_t)messageRows);
        lines.back() = lines.back().substr(0, (size_t)messageWidth - more.size()) + more;
    }
    for (size_t i = 0; i < lines.size(); i++)
        PrintAttr(Coord{area.left, (int16_t)(area.top + i)}, messageAttr, "%s", lines[i].c_str());
}

namespace {

// Every key, in the screen's 80 columns.
const char* const helpLines[] = {
    " ORVA keys                                                      any key: back ",
    "",
    " Z S X D C V G B H N J M  Q 2 W 3 E R 5 T 6 Y 7 U   notes: two octaves of keys",
    " [  ]     key octave down, up         -  =   output level down, up (keypad - +)",
    " F1..F6   OSC1 OSC2 LFO FLT AMP FX    Tab, Shift+Tab   next, previous page",
    " F10, P   VOICE: play mode, glide, unison voices and detune, under OSC1",
    " Up Down  the page's row (the title row switches the page on and off)",
    " Left Right  the row's value; Alt finest, Ctrl fine, Shift coarse",
    " Enter    on FX: the settings of the effect under the cursor; Backspace: back",
    " F7  F8   previous, next patch        F9   save the patch (Enter saves, Esc not)",
    " F12      antialias off, on           ?    this help",
    " Escape, Ctrl+C   quit                Ctrl+Z   suspend (fg brings ORVA back)",
    "",
    " Last messages, newest first:",
};
constexpr int helpLineCount = (int)(sizeof helpLines / sizeof helpLines[0]);

}  // namespace

void ShowHelp(StatusLine& status) {
    status.helpShown = true;
    DrawHelp(status);
}

void DrawHelp(const StatusLine& status) {
    if (!status.helpShown) return;
    for (int row = helpTop; row <= helpBottom; row++)
        PrintAttr(Coord{0, (int16_t)row}, helpAttr, "%*s", screenColumns, "");
    int row = helpTop;
    for (int i = 0; i < helpLineCount && row <= helpBottom; i++, row++)
        PrintAttr(Coord{0, (int16_t)row}, helpAttr, "%.80s", helpLines[i]);
    if (status.messageCount == 0) {
        PrintAttr(Coord{3, (int16_t)(row - 1)}, helpAttr, "%s", "Last messages: none");
        return;
    }
    for (int m = status.messageCount - 1; m >= 0 && row <= helpBottom; m--)
        for (const std::string& line : Wrap(Utf8ToCp437(status.messages[m].text), screenColumns - 4)) {
            if (row > helpBottom) break;
            PrintAttr(Coord{3, (int16_t)row++}, helpAttr, "%s", line.c_str());
        }
}

void HideHelp(StatusLine& status, Instrument& instrument, uint32_t nowMs) {
    if (!status.helpShown) return;
    status.helpShown = false;
    ClearRows(helpTop, helpBottom, 0, screenColumns - 1);
    DrawOutputLevel(instrument.synth);
    DrawKeyOctave(instrument.synth);
    DrawAntialias(instrument.synth);
    DrawPages(instrument);
    for (int i = 0; i < statusFieldCount; i++)
        if (statusFields[i].at.y >= helpTop && statusFields[i].at.y <= helpBottom) status.fieldDrawn[i] = false;
    StatusInputs inputs = status.shown;
    DrawStatusLine(status, inputs);
    status.drawnCount = -1;
    DrawMessages(status, nowMs);
}
