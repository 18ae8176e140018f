#include "app/device_keys.h"

#include <cstdlib>

#include "base/debug.h"
#include "base/text.h"
#include "console/keys.h"

namespace {

constexpr int takeBatch = 64;

// The slot of a note-capable key (A..Z, then 0..9), or -1.
int Slot(uint16_t key) {
    if (key >= 'A' && key <= 'Z') return key - 'A';
    if (key >= '0' && key <= '9') return 26 + key - '0';
    return -1;
}

bool NonEmpty(const char* s) { return s && *s; }

void Reset(DeviceKeys& k) {
    k.source = KeySource::Terminal;
    k.waitForTerminal = false;
    k.active = false;
    k.terminalFocused = true;
    k.engaged = false;
    k.xOpen = false;
    k.x = XKeyboard{};
    k.input = InputKeyboard{};
    k.input.fd = -1;
    k.x.fd = -1;
    for (bool& h : k.held) h = false;
    for (uint32_t& ms : k.lastSeenMs) ms = 0;
    k.checkCount = 0;
}

// Whether the device's keys act now. A change either way releases every
// note key: held through the device, their releases may go elsewhere; held
// through the terminal, the device knows nothing of them.
void Judge(DeviceKeys& k, Instrument& in) {
    bool engaged = k.active && k.terminalFocused;
    if (engaged && k.xOpen && XKeyboardFocus(k.x) == WindowFocus::Elsewhere) engaged = false;
    if (engaged != k.engaged) {
        ReleaseNoteKeys(in);
        k.checkCount = 0;
    }
    k.engaged = engaged;
}

void CloseDevices(DeviceKeys& k) {
    if (k.xOpen) XKeyboardClose(k.x);
    k.xOpen = false;
    InputKeyboardClose(k.input);
}

void GiveUp(DeviceKeys& k, Instrument& in, const char* why) {
    DebugPrintf("keys: %s: the terminal plays the note keys from now on\n", why);
    CloseDevices(k);
    k.source = KeySource::Terminal;
    k.active = false;
    k.waitForTerminal = false;
    Judge(k, in);
}

bool CtrlWithoutAlt(uint32_t state) { return (state & ctrlKeysMask) && !(state & altKeysMask); }

// One key from the device.
void Play(DeviceKeys& k, Instrument& in, const PatchSession& patch, const KeyEvent& e, uint32_t nowMs) {
    int slot = Slot(e.virtualKey);
    if (slot < 0) return;
    k.held[slot] = e.keyDown;
    k.lastSeenMs[slot] = nowMs;
    int kept = 0;
    for (int i = 0; i < k.checkCount; i++)
        if (k.checks[i].key != e.virtualKey) k.checks[kept++] = k.checks[i];
    k.checkCount = kept;
    if (!k.engaged) return;
    if (e.keyDown) {
        if (patch.entry != PatchEntry::None) return;  // the terminal types the name
        // The terminal's Ctrl+C quits and Ctrl+Z suspends: not the notes C and Z too.
        if (CtrlWithoutAlt(e.controlKeyState) && (e.virtualKey == 'C' || e.virtualKey == 'Z')) return;
    }
    HandleConsoleKey(in, e.virtualKey, e.keyDown, e.controlKeyState);
}

// Reads the device until it has nothing more; with `play`, into the key
// handling.
void TakeAll(DeviceKeys& k, Instrument* in, const PatchSession* patch, uint32_t nowMs) {
    KeyEvent events[takeBatch];
    for (;;) {
        int n = 0;
        if (k.source == KeySource::X11) n = XKeyboardTake(k.x, events, takeBatch);
        else if (k.source == KeySource::InputDevice) n = InputKeyboardTake(k.input, events, takeBatch);
        if (n < 0) {
            if (!in) {
                CloseDevices(k);
                k.active = false;
                k.source = KeySource::Terminal;
                return;
            }
            GiveUp(k, *in, k.source == KeySource::X11 ? "the X server's connection broke" : "the input device is gone");
            return;
        }
        if (n == 0) break;
        if (!in) {
            for (int i = 0; i < n; i++) {
                int slot = Slot(events[i].virtualKey);
                if (slot >= 0) k.held[slot] = events[i].keyDown;
            }
            continue;
        }
        for (int i = 0; i < n; i++)
            if (events[i].keyDown) {
                Judge(k, *in);  // the focus as the keys go down
                break;
            }
        for (int i = 0; i < n; i++) Play(k, *in, *patch, events[i], nowMs);
    }
    // The focus-only connection beside an input device: read for its
    // errors; once lost, the focus reports alone decide.
    if (k.source == KeySource::InputDevice && k.xOpen && XKeyboardTake(k.x, events, takeBatch) < 0) {
        XKeyboardClose(k.x);
        k.xOpen = false;
    }
}

}  // namespace

bool DeviceKeysOpen(DeviceKeys& k, const LiveOptions& options, std::string& error) {
    Reset(k);
    const char* display = std::getenv("DISPLAY");
    const char* windowId = std::getenv("WINDOWID");
    bool wayland = NonEmpty(std::getenv("WAYLAND_DISPLAY"));
    std::string why;
    if (!options.keyboardDevice.empty()) {
        std::string path = EscapeControls(options.keyboardDevice);
        if (!InputKeyboardOpen(k.input, options.keyboardDevice.c_str(), why)) {
            error = "cannot read the keyboard device '" + path + "': " + why;
            return false;
        }
        k.source = KeySource::InputDevice;
        k.active = true;
        DebugPrintf("keys: the note keys from the input device '%s'\n", path.c_str());
        // The X focus helps only where the terminal names its window.
        if (NonEmpty(display) && NonEmpty(windowId)) k.xOpen = XKeyboardOpen(k.x, display, windowId, false, true, why);
        return true;
    }
    if (options.keyboard == KeyboardChoice::Terminal) {
        DebugPrint("keys: from the terminal (--keyboard terminal)\n");
        return true;
    }
    // Two places where the X server's keys may not be this terminal's, and
    // no focus report says so: a Wayland session (the X server sees only
    // its own windows' keys), and tmux or screen (which pass on no focus
    // reports unless asked, and may be attached from anywhere). There the
    // terminal's window must be on the display, for the focus to be checked.
    const char* unsure = wayland ? "a Wayland session"
                         : NonEmpty(std::getenv("TMUX")) || NonEmpty(std::getenv("STY")) ? "inside tmux or screen"
                                                                                         : nullptr;
    bool opened = false;
    if (!NonEmpty(display))
        why = wayland ? "a Wayland session without an X display" : "no X display (DISPLAY is not set)";
    else
        opened = XKeyboardOpen(k.x, display, windowId, true, options.keyboard == KeyboardChoice::Auto && unsure, why);
    if (!opened && unsure && NonEmpty(display)) why = std::string(unsure) + ", and " + why;
    if (!opened) {
        if (options.keyboard == KeyboardChoice::X11) {
            error = "--keyboard x11: " + why;
            return false;
        }
        DebugPrintf("keys: from the terminal: %s\n", why.c_str());
        return true;
    }
    k.source = KeySource::X11;
    k.xOpen = true;
    k.waitForTerminal = options.keyboard == KeyboardChoice::Auto;
    k.active = !k.waitForTerminal;
    DebugPrintf("keys: the X server's keyboard on display '%s'%s\n", EscapeControls(display).c_str(),
                k.x.window ? ", focus checked against the terminal's window" : "");
    return true;
}

int DeviceKeysFd(const DeviceKeys& k) {
    if (k.source == KeySource::X11) return k.x.fd;
    if (k.source == KeySource::InputDevice) return k.input.fd;
    return -1;
}

void DeviceKeysTake(DeviceKeys& k, Instrument& instrument, const PatchSession& patch, uint32_t nowMs) {
    if (k.source != KeySource::Terminal) TakeAll(k, &instrument, &patch, nowMs);
}

void DeviceKeysDiscard(DeviceKeys& k, uint32_t nowMs) {
    if (k.source != KeySource::Terminal) TakeAll(k, nullptr, nullptr, nowMs);
}

bool DeviceKeysTakeOver(DeviceKeys& k, Instrument& instrument, const PatchSession& patch, const TermEvent& e,
                        uint32_t nowMs) {
    int slot = Slot(e.virtualKey);
    if (!k.active || slot < 0) return false;
    Judge(k, instrument);
    if (!k.engaged) return false;
    if (!e.keyDown) return true;  // the device gives the releases
    if (patch.entry != PatchEntry::None) return false;
    bool seen = k.held[slot] || nowMs - k.lastSeenMs[slot] < deviceKeySeenMs;
    if (!seen && k.checkCount < deviceKeyChecks)
        k.checks[k.checkCount++] = DeviceKeyCheck{e.virtualKey, e.controlKeyState, nowMs};
    return true;
}

void DeviceKeysTerminalFocus(DeviceKeys& k, Instrument& instrument, bool focused) {
    k.terminalFocused = focused;
    if (k.active) Judge(k, instrument);
}

void DeviceKeysTerminalDetected(DeviceKeys& k, Instrument& instrument, bool kitty) {
    if (!k.waitForTerminal) return;
    k.waitForTerminal = false;
    if (kitty) {
        DebugPrint("keys: the terminal reports releases itself: the X server's keyboard is closed\n");
        CloseDevices(k);
        k.source = KeySource::Terminal;
        return;
    }
    DebugPrint("keys: the terminal reports no releases: the note keys from the X server's keyboard\n");
    k.active = true;
    Judge(k, instrument);
}

void DeviceKeysFrame(DeviceKeys& k, Instrument& instrument, uint32_t nowMs) {
    if (!k.active) return;
    // The focus matters to the keys held (their releases may go to another
    // window) and to those waiting for their check; a key pressed judges it
    // again itself. So with none of them no frame asks the X server.
    bool judge = k.checkCount > 0;
    for (bool held : k.held) judge = judge || held;
    for (bool held : instrument.keyDown) judge = judge || held;
    if (judge) Judge(k, instrument);
    if (k.checkCount == 0 || nowMs - k.checks[0].ms < deviceKeyConfirmMs) return;
    if (k.checkCount > devicePasteKeys) {
        k.checkCount = 0;  // pasted text plays nothing, as in a terminal that sends releases
        return;
    }
    // The terminal's keys reach it from a keyboard the device does not
    // read: they play from here on, the ones held back first.
    DeviceKeyCheck late[deviceKeyChecks];
    int count = k.checkCount;
    for (int i = 0; i < count; i++) late[i] = k.checks[i];
    GiveUp(k, instrument, "the keyboard device did not see a key the terminal sent");
    for (int i = 0; i < count; i++) HandleConsoleKey(instrument, late[i].key, true, late[i].controlKeyState);
}

const char* DeviceKeysStatus(const DeviceKeys& k) {
    if (!k.active) return nullptr;
    return k.source == KeySource::X11 ? "keys: X11" : "keys: input device";
}

void DeviceKeysClose(DeviceKeys& k) {
    CloseDevices(k);
    k.source = KeySource::Terminal;
    k.active = false;
}
