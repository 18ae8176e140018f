// What the player must see besides the pages, in cells the screen map
// leaves free, drawn the same by the live program and `orva render
// --screen`: the status line, the message area and the help overlay. Main
// thread only.
//
// The status line is a table of fields (statusFields), each at cells of its
// own: no field ever overlaps another, and a text longer than its field is
// cut with "...". A field with nothing to say draws nothing, so with no
// patch loaded, no switch on and no port chosen the screen is exactly as it
// was before these fields (the key source and the sound system on the
// bottom row, as the live program always showed them; nothing offline).
// While a patch's name is typed (F9) its prompt takes the bottom row's
// fields.
//
// The message area (rows 24..28 under the oscillator pages, columns 1..38)
// shows each notice or error, wrapped, for messageShowMs, several at once
// when they fit and one after another when not (PostMessage); every
// message also goes to the log, and the help overlay shows the last
// messagesKept in full. Once the VOICE page is shown under OSC1
// (console/pages.h), the area moves beside it, rows 23..28, columns
// 21..38, and the two never share a cell.
//
// The help overlay, on the key the pages do not use ('?', or '/'), lists
// every key over rows 9..28 until the next key.
#pragma once

#include <cstdint>
#include <string>

#include "console/screen.h"
#include "instrument/instrument.h"

// What the fields show, set by the program that draws them: a null or empty
// text is a field with nothing to say.
struct StatusInputs {
    const char* keys = nullptr;   // "keys: press+release" (the live program's key source)
    const char* sound = nullptr;  // "JACK", "SOUND STOPPED: retrying" (the live program's)
    std::string prompt;           // a name being typed: the bottom row's fields give way
    bool patchShown = false;      // a patch was loaded or saved
    std::string patch;            // its name (UTF-8)
    bool modified = false;        // the sound differs from it: "*"
    std::string switches;         // the keyboard switches, brief ("pedal bend 12 mod pc")
    std::string midiPort;         // the MIDI input port the player chose, when open
};

// One field: its first cell and width, its attribute, and its cells from
// the inputs, at most `width` of them (empty: nothing to say).
struct StatusField {
    const char* name;
    Coord at;
    int width;
    uint8_t attr;
    std::string (*text)(const StatusInputs& inputs, int width);
};
constexpr int statusFieldCount = 6;
extern const StatusField statusFields[statusFieldCount];

constexpr int messagesKept = 8;
constexpr uint32_t messageShowMs = 5000;
constexpr Rect messageArea = {1, 24, 38, 28};
constexpr Rect messageAreaBesidePlayPage = {21, 23, 38, 28};
// The area as it stands: beside the VOICE page once that is shown.
Rect MessageArea();
constexpr uint8_t messageAttr = 0x0E;  // yellow on black
// The rows the help overlay covers.
constexpr int helpTop = 9;
constexpr int helpBottom = 28;
constexpr uint8_t helpAttr = 0x1F;  // white on blue

// A message and when it is shown: from its posting, or, when the area is
// full of others still due, from when there is room for it.
struct StatusMessage {
    std::string text;
    uint32_t fromMs = 0;
    int lines = 0;  // in the message area
    int id = 0;     // its number among all posted
};

// The console's record of all three: what was drawn where, the messages,
// whether the help is up.
struct StatusLine {
    StatusInputs shown;                   // as last drawn
    bool fieldDrawn[statusFieldCount] = {};
    StatusMessage messages[messagesKept];  // the newest last
    int messageCount = 0;
    int posted = 0;                        // messages ever posted
    // The messages the area shows, by id (none at first); drawnCount -1
    // once something else drew over it.
    int drawn[messagesKept] = {};
    int drawnCount = 0;
    bool drawnBeside = false;  // drawn in the area beside the VOICE page
    bool helpShown = false;
};

// A UTF-8 text as at most `width` screen cells (code page 437), cut with
// "..." when it is longer.
std::string StatusFit(const std::string& text, int width);

// Draws every field whose text changed since the last call (and blanks one
// that has nothing to say any more). Nothing while the help is up.
void DrawStatusLine(StatusLine& status, const StatusInputs& inputs);

// A notice or an error for the player: logged (DebugPrint, escaped) and
// shown in the message area for messageShowMs: from nowMs, or once there
// is room beside the others due (those that come together at start-up are
// then shown in turn), but never later than one showing's time from now.
void PostMessage(StatusLine& status, const std::string& text, uint32_t nowMs);
// Draws the messages that are due, again only when that changes (one came,
// one's time is over); clears the area when none is. Nothing while the
// help is up.
void DrawMessages(StatusLine& status, uint32_t nowMs);
// Milliseconds from `nowMs` until the message area next changes by itself
// (a message comes due or its time is over); -1 when nothing is pending.
int MessagesNextChangeMs(const StatusLine& status, uint32_t nowMs);

// Puts the help over the pages (drawn now, and again by each DrawHelp, so
// the live displays never write through it).
void ShowHelp(StatusLine& status);
void DrawHelp(const StatusLine& status);
// Takes the help away: the rows it covered are drawn again (readouts,
// pages, fields, message).
void HideHelp(StatusLine& status, Instrument& instrument, uint32_t nowMs);
