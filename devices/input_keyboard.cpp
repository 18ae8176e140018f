/*
 * Turns the evdev byte stream of an input device into note key events that carry the modifiers
 * held. InputKeyboardOpen must run first, since it resets the state; InputKeyboardTake then reads
 * records, and Record either updates heldModifier or fills one event. The bytes of an unfinished
 * record and the held modifiers stay in the InputKeyboard between calls. At end of file or a read
 * error the descriptor is closed and that state cleared, so later calls return 0.
 */
#include "devices/input_keyboard.h"

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

static_assert(sizeof(input_event) == inputRecordBytes, "the record size read from the device");

// Letters and digits by their Linux key codes, which name the keys of the
// US layout.
struct NoteKeyCode {
    uint16_t code;
    char key;
};
static const NoteKeyCode noteKeyCodes[] = {
    {KEY_A, 'A'}, {KEY_B, 'B'}, {KEY_C, 'C'}, {KEY_D, 'D'}, {KEY_E, 'E'}, {KEY_F, 'F'}, {KEY_G, 'G'},
    {KEY_H, 'H'}, {KEY_I, 'I'}, {KEY_J, 'J'}, {KEY_K, 'K'}, {KEY_L, 'L'}, {KEY_M, 'M'}, {KEY_N, 'N'},
    {KEY_O, 'O'}, {KEY_P, 'P'}, {KEY_Q, 'Q'}, {KEY_R, 'R'}, {KEY_S, 'S'}, {KEY_T, 'T'}, {KEY_U, 'U'},
    {KEY_V, 'V'}, {KEY_W, 'W'}, {KEY_X, 'X'}, {KEY_Y, 'Y'}, {KEY_Z, 'Z'}, {KEY_0, '0'}, {KEY_1, '1'},
    {KEY_2, '2'}, {KEY_3, '3'}, {KEY_4, '4'}, {KEY_5, '5'}, {KEY_6, '6'}, {KEY_7, '7'}, {KEY_8, '8'},
    {KEY_9, '9'},
};
static_assert(std::size(noteKeyCodes) == 36, "every letter and digit");

static uint16_t NoteKeyOf(uint16_t code) {
    for (const NoteKeyCode& k : noteKeyCodes)
        if (k.code == code) return (uint16_t)k.key;
    return 0;
}

static uint32_t ModifierOf(uint16_t code) {
    switch (code) {
    case KEY_LEFTSHIFT:
    case KEY_RIGHTSHIFT: return ShiftPressed;
    case KEY_LEFTCTRL: return LeftCtrlPressed;
    case KEY_RIGHTCTRL: return RightCtrlPressed;
    case KEY_LEFTALT: return LeftAltPressed;
    case KEY_RIGHTALT: return RightAltPressed;
    default: return 0;
    }
}

// Only resets the fields: an open descriptor has to be closed before this, or its number is lost.
static void Forget(InputKeyboard& k) {
    k.fd = -1;
    for (uint8_t& b : k.partial) b = 0;
    k.partialLength = 0;
    for (uint32_t& m : k.heldModifier) m = 0;
}

bool InputKeyboardOpen(InputKeyboard& k, const char* path, std::string& why) {
    Forget(k);
    k.fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (k.fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

// One record: a key event for a letter or digit, or a modifier's change.
static bool Record(InputKeyboard& k, const input_event& record, KeyEvent& out) {
    // The code check also keeps the index into heldModifier below in range.
    if (record.type != EV_KEY || record.code >= inputKeycodes) return false;
    bool down = record.value != 0;  // 1 press, 2 auto-repeat, 0 release
    uint32_t modifier = ModifierOf(record.code);
    if (modifier) {
        k.heldModifier[record.code] = down ? modifier : 0;
        return false;
    }
    uint16_t key = NoteKeyOf(record.code);
    if (key == 0) return false;
    uint32_t state = 0;
    // Each modifier key has its own slot, so releasing one Shift while the other is held leaves
    // ShiftPressed set.
    for (uint32_t m : k.heldModifier) state |= m;
    out = KeyEvent{key, down, state};
    return true;
}

int InputKeyboardTake(InputKeyboard& k, KeyEvent* events, int max) {
    if (k.fd < 0) return 0;
    int n = 0;
    // No more records are read than could each give an event.
    while (n < max) {
        uint8_t bytes[64 * inputRecordBytes];
        // Room for at least one record, while partialLength is less than one, so read is never
        // asked for 0 bytes, whose result of 0 would pass for the end of the device.
        size_t room = (size_t)(max - n) * inputRecordBytes;
        if (room > sizeof bytes) room = sizeof bytes;
        std::memcpy(bytes, k.partial, k.partialLength);
        ssize_t got = read(k.fd, bytes + k.partialLength, room - k.partialLength);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (got <= 0) {
            close(k.fd);
            Forget(k);
            return -1;
        }
        size_t length = k.partialLength + (size_t)got;
        // With 10 bytes kept and 50 read, length is 60: 48 bytes make two whole records and 12
        // wait for the next read.
        size_t whole = length - length % inputRecordBytes;
        for (size_t at = 0; at < whole; at += inputRecordBytes) {
            input_event record;
            std::memcpy(&record, bytes + at, sizeof record);
            // A record that gives no event leaves n alone, so the next one reuses the slot.
            if (Record(k, record, events[n])) n++;
        }
        k.partialLength = length - whole;
        std::memcpy(k.partial, bytes + whole, k.partialLength);
    }
    return n;
}

void InputKeyboardClose(InputKeyboard& k) {
    if (k.fd >= 0) close(k.fd);
    Forget(k);
}
