// The key events every layer speaks: virtual-key codes (the values of the
// classic console key events; letters and digits are their upper-case ASCII
// codes) and the modifier flags of a key event's control-key state. The
// terminal decoder, the keyboard devices and the score produce them, the
// main loop's key handling and the pages read them.
#pragma once

#include <cstdint>

// The keys the main loop uses.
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

// Keys the synthesizer ignores but a terminal sends.
constexpr uint16_t VkBack = 0x08;
constexpr uint16_t VkReturn = 0x0D;
constexpr uint16_t VkPrior = 0x21;
constexpr uint16_t VkNext = 0x22;
constexpr uint16_t VkEnd = 0x23;
constexpr uint16_t VkHome = 0x24;
constexpr uint16_t VkInsert = 0x2D;
constexpr uint16_t VkDelete = 0x2E;
constexpr uint16_t VkNumpad0 = 0x60;  // VkNumpad0..9 are 0x60..0x69
constexpr uint16_t VkMultiply = 0x6A;
constexpr uint16_t VkDecimal = 0x6E;
constexpr uint16_t VkDivide = 0x6F;
constexpr uint16_t VkOem1 = 0xBA;      // ; :
constexpr uint16_t VkOemComma = 0xBC;
constexpr uint16_t VkOemPeriod = 0xBE;
constexpr uint16_t VkOem2 = 0xBF;      // / ?
constexpr uint16_t VkOem3 = 0xC0;      // ` ~
constexpr uint16_t VkOem5 = 0xDC;      // backslash |
constexpr uint16_t VkOem7 = 0xDE;      // ' "

// Control-key state flags; every other bit (lock keys, the enhanced-key bit)
// is ignored.
constexpr uint32_t RightAltPressed = 0x0001;
constexpr uint32_t LeftAltPressed = 0x0002;
constexpr uint32_t RightCtrlPressed = 0x0004;
constexpr uint32_t LeftCtrlPressed = 0x0008;
constexpr uint32_t ShiftPressed = 0x0010;
// Either Alt key, either Ctrl key.
constexpr uint32_t altKeysMask = RightAltPressed | LeftAltPressed;
constexpr uint32_t ctrlKeysMask = RightCtrlPressed | LeftCtrlPressed;
constexpr uint32_t shiftKeyMask = ShiftPressed;

// One key event as a keyboard device hands it on: press (or auto-repeat)
// and release of one key, with the modifiers held at that moment.
struct KeyEvent {
    uint16_t virtualKey;
    bool keyDown;
    uint32_t controlKeyState;
};
