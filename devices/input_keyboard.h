// A Linux input device as the keyboard (--keyboard-device /dev/input/eventN),
// for the Linux console and Wayland sessions, where no X server sees the
// keys: the evdev records (struct input_event) of its key events, press,
// auto-repeat and release, turned into key events. The device is read, not
// grabbed, so the terminal still gets every key too.
//
// Only the note-capable keys are handed on, letters A..Z and digits 0..9,
// with the modifiers held (Shift, Ctrl and Alt, left and right), as the X
// keyboard does (devices/x_keyboard.h). An input device knows no layout:
// keys are named by their place on the US layout, where Linux names them.
// Nothing typed is logged or kept beyond the table of keys held.
//
// Main thread only; the caller waits on `fd` together with the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/key_codes.h"

constexpr int inputKeycodes = 256;  // the keyboard's codes; higher ones are buttons
constexpr size_t inputRecordBytes = 24;  // sizeof(struct input_event) on 64-bit Linux

struct InputKeyboard {
    int fd;  // the device, non-blocking; -1 when closed or gone
    // A record split across reads (a FIFO may split one).
    uint8_t partial[inputRecordBytes];
    size_t partialLength;
    uint32_t heldModifier[inputKeycodes];  // modifier flag of each held modifier key, 0 for none
};

// Opens `path` for reading. False with the reason (the system's, such as
// a permission refused) and `k` closed.
bool InputKeyboardOpen(InputKeyboard& k, const char* path, std::string& why);

// The key events read since the last call, without waiting: at most `max`
// (call again while it returns `max`), or -1 once the device is gone (its
// end, or a read error).
int InputKeyboardTake(InputKeyboard& k, KeyEvent* events, int max);

void InputKeyboardClose(InputKeyboard& k);
