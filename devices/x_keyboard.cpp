/*
 * Follows the physical keyboard over an X connection and judges whether the focus is at the
 * terminal's window. Opening connects, checks the window id and, when keys are wanted, selects raw
 * key, layout group and keymap events. Each take drains what has arrived: group and keymap events
 * update how later presses are translated, while raw events pass through two tables indexed by
 * keycode that remember what each held key gave. The focus check uses the same connection but
 * needs only the window. Failures after connecting go through the close function, which also
 * undoes the process-wide handlers.
 */
#include "devices/x_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstdlib>

// Xlib's error handlers are the process's, not a connection's. While a
// connection is open they are ours: a protocol error (a window that went
// away) is recorded here for the call that checks it, where Xlib's default
// would print it and end the program.
static int trappedError = 0;
// Open connections in the process. Only the change from 0 to 1 installs the handlers and only the
// change back to 0 restores them, so with two keyboards open, closing one leaves the other
// covered.
static int openCount = 0;
static XErrorHandler previousErrorHandler = nullptr;
static XIOErrorHandler previousIoErrorHandler = nullptr;

static int RecordError(Display*, XErrorEvent* e) {
    // Only the latest code is kept, so a caller zeroes it before the requests it wants to judge.
    trappedError = e->error_code;
    return 0;
}

// A broken connection: Xlib calls this, then the connection's exit handler
// (below); the default one prints and exits.
static int QuietIoError(Display*) { return 0; }

// Returning from here instead of exiting is what lets the program go on. The display pointer stays
// set, so that XKeyboardClose still gives the handlers back.
static void ConnectionLost(Display*, void* user) {
    XKeyboard& k = *(XKeyboard*)user;
    k.lost = true;
    k.fd = -1;
}

static void TakeHandlers() {
    if (openCount++ > 0) return;
    previousErrorHandler = XSetErrorHandler(RecordError);
    previousIoErrorHandler = XSetIOErrorHandler(QuietIoError);
}

static void GiveBackHandlers() {
    if (--openCount > 0) return;
    XSetErrorHandler(previousErrorHandler);
    XSetIOErrorHandler(previousIoErrorHandler);
}

// Drops the display pointer without closing it, so XKeyboardOpen, which starts with this, must be
// given a keyboard that is not open.
static void Forget(XKeyboard& k) {
    k.display = nullptr;
    k.fd = -1;
    k.keys = false;
    k.lost = false;
    k.xiOpcode = 0;
    k.xkbEventBase = 0;
    k.group = 0;
    k.window = 0;
    k.focusSeen = 0;
    k.focusVerdict = WindowFocus::Unknown;
    for (uint16_t& key : k.heldKey) key = 0;
    for (uint32_t& m : k.heldModifier) m = 0;
}

// For failures once the display is open. Before that XKeyboardClose would return at its null test
// and leave the handlers installed, so XKeyboardOpen undoes them itself.
static bool Fail(XKeyboard& k, std::string& why, std::string reason) {
    why = std::move(reason);
    XKeyboardClose(k);
    return false;
}

// Whether `outer` is `inner` or one of its ancestors below the root.
static bool Contains(Display* d, Window outer, Window inner) {
    Window w = inner;
    // Each step up is a round trip to the server; the bound keeps the walk finite if the tree
    // changes meanwhile.
    for (int depth = 0; w != 0 && depth < 64; depth++) {
        if (w == outer) return true;
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        if (parent == root) return false;
        w = parent;
    }
    return false;
}

static bool WindowExists(Display* d, Window w) {
    trappedError = 0;
    XWindowAttributes attributes;
    Status ok = XGetWindowAttributes(d, w, &attributes);
    // The request waits for its reply, so an error for a vanished window has been recorded by now
    // and no XSync is needed.
    return ok && trappedError == 0;
}

bool XKeyboardOpen(XKeyboard& k, const char* displayName, const char* windowId, bool keys, bool needWindow,
                   std::string& why) {
    Forget(k);
    if (!displayName || !*displayName) {
        why = "no X display (DISPLAY is not set)";
        return false;
    }
    TakeHandlers();
    k.display = XOpenDisplay(displayName);
    if (!k.display) {
        GiveBackHandlers();
        why = "the X display does not accept a connection";
        return false;
    }
    Display* d = k.display;
    // Xlib keeps the address of `k`, so the struct must stay where it is while the connection is
    // open.
    XSetIOErrorExitHandler(d, ConnectionLost, &k);
    k.fd = ConnectionNumber(d);
    if (windowId && *windowId) {
        char* end = nullptr;
        unsigned long id = std::strtoul(windowId, &end, 0);
        // The whole string must be a number: "0x1c00007" gives 29360135, while "12ab" stops at the
        // 'a' and is ignored.
        if (end && *end == 0 && id != 0 && WindowExists(d, id)) k.window = id;
    }
    if (needWindow && !k.window)
        return Fail(k, why, "the terminal names no window on the X display (WINDOWID)");
    if (!keys) return true;

    int event, error;
    if (!XQueryExtension(d, "XInputExtension", &k.xiOpcode, &event, &error))
        return Fail(k, why, "the X server has no XInput extension");
    int major = 2, minor = 2;
    if (XIQueryVersion(d, &major, &minor) != Success || major < 2)
        return Fail(k, why, "the X server's XInput is older than 2.0");
    int xkbOpcode, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    if (!XkbQueryExtension(d, &xkbOpcode, &k.xkbEventBase, &error, &xkbMajor, &xkbMinor))
        return Fail(k, why, "the X server has no XKEYBOARD extension");

    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    XIEventMask selection = {XIAllMasterDevices, (int)sizeof mask, mask};
    // The selections below get no reply; a refusal shows up only once XSync has waited for the
    // server. Its False keeps events that have already arrived in the queue.
    trappedError = 0;
    XISelectEvents(d, DefaultRootWindow(d), &selection, 1);
    XkbSelectEventDetails(d, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
    XkbSelectEvents(d, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    XkbStateRec state;
    // Read after selecting the group events, so a change in between still arrives as an event.
    if (XkbGetState(d, XkbUseCoreKbd, &state) == Success) k.group = state.group;
    XSync(d, False);
    if (trappedError != 0 || k.lost) return Fail(k, why, "the X server refuses raw key events");
    k.keys = true;
    return true;
}

// The modifier flag of a modifier key's symbol, 0 for any other.
static uint32_t ModifierOf(KeySym sym) {
    switch (sym) {
    case XK_Shift_L:
    case XK_Shift_R: return ShiftPressed;
    case XK_Control_L: return LeftCtrlPressed;
    case XK_Control_R: return RightCtrlPressed;
    case XK_Alt_L:
    case XK_Meta_L: return LeftAltPressed;
    case XK_Alt_R:
    case XK_Meta_R: return RightAltPressed;
    default: return 0;
    }
}

// The note-capable key a symbol names, 0 for none.
static uint16_t NoteKeyOf(KeySym sym) {
    // Latin-1 symbols have their ASCII values, so 'c' becomes 'C', and capitals and digits below
    // need only the cast.
    if (sym >= XK_a && sym <= XK_z) return (uint16_t)('A' + (sym - XK_a));
    if (sym >= XK_A && sym <= XK_Z) return (uint16_t)sym;
    if (sym >= XK_0 && sym <= XK_9) return (uint16_t)sym;
    return 0;
}

static uint32_t ModifiersHeld(const XKeyboard& k) {
    uint32_t state = 0;
    // Flags are kept per key because both Shift keys share one: letting go of one leaves
    // ShiftPressed set while the other is down.
    for (uint32_t m : k.heldModifier) state |= m;
    return state;
}

// A raw press or release of `keycode`.
static bool RawKey(XKeyboard& k, int keycode, bool down, KeyEvent& out) {
    if (keycode < 0 || keycode >= xKeycodes) return false;
    if (!down) {
        k.heldModifier[keycode] = 0;
        uint16_t key = k.heldKey[keycode];
        k.heldKey[keycode] = 0;
        // A key that gave no press event, such as one already down at opening, gives no release
        // either.
        if (key == 0) return false;
        out = KeyEvent{key, false, ModifiersHeld(k)};
        return true;
    }
    // The symbol without Shift in the active group. A layout whose digits
    // need Shift (AZERTY) has them one level up.
    KeySym plain = XkbKeycodeToKeysym(k.display, (KeyCode)keycode, k.group, 0);
    uint32_t modifier = ModifierOf(plain);
    if (modifier) {
        // Modifiers produce no event of their own; they show in the state of the note keys'
        // events.
        k.heldModifier[keycode] = modifier;
        return false;
    }
    uint16_t key = NoteKeyOf(plain);
    if (key == 0) {
        // On AZERTY the first digit key has '&' at level 0, which names no note, and '1' at level
        // 1, so it plays '1'.
        KeySym shifted = XkbKeycodeToKeysym(k.display, (KeyCode)keycode, k.group, 1);
        if (shifted >= XK_0 && shifted <= XK_9) key = (uint16_t)shifted;
    }
    if (key == 0) return false;
    // The release gives back the key of the press, whatever the layout
    // does meanwhile.
    k.heldKey[keycode] = key;
    out = KeyEvent{key, true, ModifiersHeld(k)};
    return true;
}

int XKeyboardTake(XKeyboard& k, KeyEvent* events, int max) {
    if (!k.display) return 0;
    int n = 0;
    // Looking for events can itself discover a broken connection, hence the second test of `lost`
    // before XNextEvent.
    while (!k.lost && n < max && XEventsQueued(k.display, QueuedAfterReading) > 0 && !k.lost) {
        XEvent ev;
        XNextEvent(k.display, &ev);
        XGenericEventCookie& cookie = ev.xcookie;
        if (cookie.type == GenericEvent && cookie.extension == k.xiOpcode) {
            if (!XGetEventData(k.display, &cookie)) continue;
            if (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawKeyRelease) {
                const XIRawEvent& raw = *(const XIRawEvent*)cookie.data;
                // The slot is used up only when the key yields an event; otherwise the next one
                // writes to it.
                if (RawKey(k, raw.detail, cookie.evtype == XI_RawKeyPress, events[n])) n++;
            }
            XFreeEventData(k.display, &cookie);
        } else if (k.keys && ev.type == k.xkbEventBase) {
            XkbEvent& xkb = *(XkbEvent*)&ev;
            if (xkb.any.xkb_type == XkbStateNotify) k.group = xkb.state.group;
            // Xlib caches the keymap; without the refresh, later presses would be translated by
            // the old layout.
            if (xkb.any.xkb_type == XkbMapNotify) XkbRefreshKeyboardMapping(&xkb.map);
        } else if (ev.type == MappingNotify) {
            XRefreshKeyboardMapping(&ev.xmapping);
        }
    }
    // A loss outweighs events already written in this call, and keys still held get no release
    // from here.
    return k.lost ? -1 : n;
}

WindowFocus XKeyboardFocus(XKeyboard& k) {
    if (!k.display || k.lost || !k.window) return WindowFocus::Unknown;
    Display* d = k.display;
    Window focus = None;
    int revert;
    XGetInputFocus(d, &focus, &revert);
    if (focus == PointerRoot) {
        // The focus follows the pointer: the top-level window under it.
        Window root, child = None;
        int rootX, rootY, x, y;
        unsigned buttons;
        XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rootX, &rootY, &x, &y, &buttons);
        focus = child;
    }
    // The queries above may have met the loss, leaving no answer to trust.
    if (k.lost) return WindowFocus::Unknown;
    if (focus == None) return WindowFocus::Elsewhere;
    if (focus == k.focusSeen) return k.focusVerdict;
    trappedError = 0;
    // Both directions count: the focus may be on a frame around the terminal's window or on a
    // child inside it. A window that vanishes during the walk ends it as not contained.
    bool ours = Contains(d, focus, k.window) || Contains(d, k.window, focus);
    k.focusSeen = focus;
    k.focusVerdict = ours ? WindowFocus::Ours : WindowFocus::Elsewhere;
    return k.focusVerdict;
}

void XKeyboardClose(XKeyboard& k) {
    if (!k.display) return;
    // A lost connection is left as it is: closing it would talk to it.
    if (!k.lost) XCloseDisplay(k.display);
    // After XCloseDisplay, whose last exchange with the server can still raise errors. Forget then
    // clears the pointer, so a second close cannot lower the count again.
    GiveBackHandlers();
    Forget(k);
}
