// The X server's keyboard, for terminals that report no key releases: the
// XInput 2 raw key events of every master keyboard (libXi), which carry the
// press and the release of each key wherever the focus is, turned into key
// events through the keyboard layout (XKB: the key's symbol in the active
// group, so the key labelled Z plays Z on any layout). And the X focus,
// checked against the terminal's own window (WINDOWID), since raw events
// come whichever window has the focus.
//
// Only the note-capable keys are handed on, letters A..Z and digits 0..9,
// with the modifiers held (both Shift keys, Ctrl and Alt, left and right):
// raw events carry no auto-repeat, which the page and level keys need, so
// those stay with the terminal. Nothing typed is logged or kept beyond the
// table of keys held.
//
// Main thread only: XKeyboardTake reads the connection without waiting, so
// the caller waits on `fd` together with the terminal. Xlib's error
// handlers are set for the process while a connection is open: an error
// is recorded rather than ending the program, and a broken connection
// makes XKeyboardTake return -1 (the program plays on with the terminal).
#pragma once

#include <cstdint>
#include <string>

#include "base/key_codes.h"

struct _XDisplay;

// Where the X focus is, as against the terminal's window.
enum class WindowFocus : uint8_t {
    Unknown,    // no terminal window known
    Ours,       // the terminal's window, a window inside it or the frame around it
    Elsewhere,  // another window, or none
};

constexpr int xKeycodes = 256;  // X keycodes are 8..255

struct XKeyboard {
    _XDisplay* display;
    int fd;            // the connection, to wait on; -1 when closed or lost
    bool keys;         // raw key events are selected (false: the focus only)
    bool lost;         // the connection broke: nothing more is read
    int xiOpcode;      // the XInput extension's major opcode, naming its events
    int xkbEventBase;  // XKB's event code
    int group;         // the active layout group, 0..3
    unsigned long window;          // the terminal's window (WINDOWID), 0 when unknown
    unsigned long focusSeen;       // the focus window last judged
    WindowFocus focusVerdict;      // what it was judged
    uint16_t heldKey[xKeycodes];       // key code given at each held key's press, 0 for none
    uint32_t heldModifier[xKeycodes];  // modifier flag of each held modifier key, 0 for none
};

// Opens the display `displayName` (the DISPLAY variable's value). With
// `keys`, selects the raw key events; `windowId` is the WINDOWID variable's
// value (null or empty: none), a decimal or 0x window number on that
// display. With `needWindow`, fails unless the window is there. False with
// the reason, leaving `k` closed: no DISPLAY, the display refuses the
// connection, no XInput 2 or XKB, the selection refused.
bool XKeyboardOpen(XKeyboard& k, const char* displayName, const char* windowId, bool keys, bool needWindow,
                   std::string& why);

// The key events received since the last call, in order, without waiting:
// writes at most `max` into `events` and returns how many (call again while
// it returns `max`), or -1 once the connection is lost.
int XKeyboardTake(XKeyboard& k, KeyEvent* events, int max);

// Where the focus is now (a round trip to the server; judged again only
// when the focus window changed).
WindowFocus XKeyboardFocus(XKeyboard& k);

// Closes the connection (a lost one is only forgotten); safe when closed.
void XKeyboardClose(XKeyboard& k);
