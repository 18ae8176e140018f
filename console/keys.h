// The main loop's key handling, free of any platform: one console key event
// (virtual-key code, key-down flag, control-key state) at a time, from the
// terminal decoder of the live program or from the offline renderer's score.
// Runs on the main thread; notes go to the instrument's engine through
// engine/events.h, edits to the instrument (instrument/instrument.h).
#pragma once

#include <cstdint>

#include "base/key_codes.h"
#include "engine/synth.h"
#include "instrument/instrument.h"

// Handles one key event: the global keys (on key-down), then the note keys.
// Beyond the keys of old, Enter on the FX page opens the view of the effect
// under the cursor and Backspace goes back (console/fx_view.h), and F10 or P
// selects the VOICE page (console/pages.h).
// Returns false for an Escape key-down (the caller stops reading events for
// this frame and ends the program), true otherwise.
bool HandleConsoleKey(Instrument& instrument, uint16_t virtualKey, bool keyDown, uint32_t controlKeyState);
constexpr uint16_t playPageKey = VkF1 + 9;  // F10
constexpr uint16_t playPageLetter = 'P';

// The 24 note keys in key-index order, laid out like two octaves of a piano
// keyboard: the lower row Z S X D C V G B H N J M, the upper row
// Q 2 W 3 E R 5 T 6 Y 7 U. Key index i plays note 12 x keyOctave + 12 + i
// (12..131 over the octaves 0..8, synth.keyOctave). Also drawn as the key
// letters of row 8. The instrument keeps which are held (Instrument::keyDown).
extern const char keyMap[noteKeyCount + 1];

// Key-up events for every held note key: for a lost keyboard focus, whose
// releases go to another window.
void ReleaseNoteKeys(Instrument& instrument);

// Start-up's fixed screen items: the key letters in row 8 from column 12
// (grey on black), the 16 voice bullets in row 49 from column 57 (characters
// only), and the output level, key octave and antialias readouts. Draws onto
// the screen as it is; clear it first.
void DrawStaticScreen(const Synth& synth);
