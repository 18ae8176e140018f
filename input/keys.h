// The main loop's key handling, free of any platform: one console key event
// (virtual-key code, key-down flag, control-key state) at a time, from the
// terminal decoder of the live program or from the offline renderer's score.
// Runs on the main thread; notes go to the engine through engine/events.h.
#pragma once

#include <cstdint>

#include "engine/synth.h"

// Virtual-key codes (the values of the classic console key events). Letters
// and digits are their upper-case ASCII codes.
constexpr uint16_t VkTab = 0x09;
constexpr uint16_t VkEscape = 0x1B;
constexpr uint16_t VkSpace = 0x20;
constexpr uint16_t VkLeft = 0x25;
constexpr uint16_t VkUp = 0x26;
constexpr uint16_t VkRight = 0x27;
constexpr uint16_t VkDown = 0x28;
constexpr uint16_t VkAdd = 0x6B;
constexpr uint16_t VkSubtract = 0x6D;
constexpr uint16_t VkF1 = 0x70;  // F1..F12 are 0x70..0x7B
constexpr uint16_t VkF12 = 0x7B;
constexpr uint16_t VkOemPlus = 0xBB;
constexpr uint16_t VkOemMinus = 0xBD;
constexpr uint16_t VkOem4 = 0xDB;  // left bracket
constexpr uint16_t VkOem6 = 0xDD;  // right bracket

// Control-key state flags.
constexpr uint32_t RightAltPressed = 0x0001;
constexpr uint32_t LeftAltPressed = 0x0002;
constexpr uint32_t RightCtrlPressed = 0x0004;
constexpr uint32_t LeftCtrlPressed = 0x0008;
constexpr uint32_t ShiftPressed = 0x0010;

// Handles one key event: the global keys (on key-down), then the note keys.
// Returns false for an Escape key-down (the caller stops reading events for
// this frame and ends the program), true otherwise.
bool HandleConsoleKey(Synth& synth, uint16_t virtualKey, bool keyDown, uint32_t controlKeyState);

// The 24 note keys in key-index order, laid out like two octaves of a piano
// keyboard: the lower row Z S X D C V G B H N J M, the upper row
// Q 2 W 3 E R 5 T 6 Y 7 U. Key index i plays note 12 x keyOctave + 12 + i
// (12..131 over the octaves 0..8, synth.keyOctave). Also drawn as the key letters of row 8.
constexpr int noteKeyCount = 24;
extern const char keyMap[noteKeyCount + 1];
// True while the program considers key index i held.
extern bool keyDown[noteKeyCount];

// Key-up events for every held note key: for a lost keyboard focus, whose
// releases go to another window.
void ReleaseNoteKeys(Synth& synth);

// Start-up's fixed screen items: the key letters in row 8 from column 12
// (grey on black), the 16 voice bullets in row 49 from column 57 (characters
// only), and the output level, key octave and antialias readouts. Draws onto
// the screen as it is; clear it first.
void DrawStaticScreen(const Synth& synth);
