// The note keys from a keyboard device, for terminals that report no key
// releases: the X server's keyboard (devices/x_keyboard.h) or a Linux input
// device (devices/input_keyboard.h) plays the letters and digits, press and
// release, into the key handling (console/keys.h), so chords sound and a
// note ends when its key goes up. The terminal's bytes for those keys are
// read and dropped, so no key acts twice. The terminal keeps every other
// key with its auto-repeat (the device gives none), Escape, Ctrl+C and
// Ctrl+Z their meaning, and while a patch name is typed it types the name.
//
// The device's keys act only while the terminal has the focus: by its
// focus reports (CSI I and CSI O; until the first, it is taken to have it),
// and by the X focus against the terminal's window where WINDOWID names
// one. A change either way releases every note key. A letter or digit that
// the terminal sends and the device never saw means the device is not this
// terminal's keyboard (a terminal on another display, a remote session):
// the device is given up, the key plays from the terminal, and so do all
// after it.
//
// What is used, and why not the X server, goes to the log; no key does.
// Main thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/live.h"
#include "console/patch_keys.h"
#include "console/term_input.h"
#include "devices/input_keyboard.h"
#include "devices/x_keyboard.h"
#include "instrument/instrument.h"

enum class KeySource : uint8_t { Terminal, X11, InputDevice };

// A letter or digit the terminal sent while the device plays: the device
// must report it within deviceKeyConfirmMs.
struct DeviceKeyCheck {
    uint16_t key;
    uint32_t controlKeyState;
    uint32_t ms;  // when the terminal sent it
};

constexpr int deviceKeyChecks = 8;
// The terminal's bytes trail the X server's raw event by the terminal's own
// handling, a few milliseconds; a device that never saw the key would not
// see it later.
constexpr uint32_t deviceKeyConfirmMs = 100;
// A terminal key counts as seen when the device held it, or had it go down
// or up, this recently (auto-repeat keeps coming after the release).
constexpr uint32_t deviceKeySeenMs = 300;
// More unconfirmed keys than this at once are pasted text, not typing.
constexpr int devicePasteKeys = 4;

struct DeviceKeys {
    KeySource source;
    bool waitForTerminal;  // auto: the device plays once the terminal showed it reports no releases
    bool active;           // the device plays the note keys
    bool terminalFocused;  // by the terminal's last focus report
    bool engaged;          // active and focused, as last judged
    bool xOpen;            // `x` is open: the keys (X11), or the focus only (an input device)
    XKeyboard x;
    InputKeyboard input;
    bool held[termHeldKeys];          // by the device: A..Z, then 0..9
    uint32_t lastSeenMs[termHeldKeys];  // the latest press or release of each
    DeviceKeyCheck checks[deviceKeyChecks];
    int checkCount;
};

// Opens what `options` ask for (--keyboard-device, --keyboard), else in
// auto the X keyboard when DISPLAY names a display that takes the
// connection (under Wayland, tmux or screen only with the terminal's
// window on that display), logging
// what is used or why not. False, with the message, only when a keyboard
// asked for by an option cannot be had.
bool DeviceKeysOpen(DeviceKeys& k, const LiveOptions& options, std::string& error);

// The descriptor to wait on with the terminal, -1 for none.
int DeviceKeysFd(const DeviceKeys& k);

// Plays what the device has sent, without waiting. Call before every wait:
// an X round trip (a focus check) may have queued events that the
// descriptor no longer shows.
void DeviceKeysTake(DeviceKeys& k, Instrument& instrument, const PatchSession& patch, uint32_t nowMs);

// Reads and drops what the device sent meanwhile (after a suspension: the
// keys typed into the shell).
void DeviceKeysDiscard(DeviceKeys& k, uint32_t nowMs);

// True when the device plays this terminal key event, which is then
// dropped.
bool DeviceKeysTakeOver(DeviceKeys& k, Instrument& instrument, const PatchSession& patch, const TermEvent& e,
                        uint32_t nowMs);

// The terminal's focus report; its answer to the start-up queries (kitty:
// it reports releases itself).
void DeviceKeysTerminalFocus(DeviceKeys& k, Instrument& instrument, bool focused);
void DeviceKeysTerminalDetected(DeviceKeys& k, Instrument& instrument, bool kitty);

// Once a frame: the focus judged again while a note key is held or waits
// for its check, the terminal's keys checked.
void DeviceKeysFrame(DeviceKeys& k, Instrument& instrument, uint32_t nowMs);

// The status row's key field while a device plays ("keys: X11"), or null.
const char* DeviceKeysStatus(const DeviceKeys& k);

void DeviceKeysClose(DeviceKeys& k);
