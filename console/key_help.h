// What every key of the live program does, in words: one row per key or
// group of keys, in groups. The manual page's KEYS section and the README's
// key table are written from these rows, so a key added here is documented
// in both; they are help text only (keys.cpp and patch_keys.cpp act on the
// keys). Key names are as the player reads them on the keycaps.
#pragma once

#include <cstdint>

enum class KeyGroup : uint8_t { Notes, Pages, Patches, Program };
constexpr int keyGroupCount = 4;
extern const char* const keyGroupNames[keyGroupCount];  // by KeyGroup: "Notes"...

struct KeyHelp {
    KeyGroup group;
    const char* keys;    // "F1 F2 F3 F4 F5 F6", "Shift+Tab"
    const char* action;  // a sentence without its full stop; `...` quotes a name
};

// Grouped: the rows of a group follow each other, the groups in KeyGroup
// order (checked by the tests).
extern const KeyHelp keyHelps[];
extern const int keyHelpCount;
