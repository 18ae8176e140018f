// The factory patches: the files of the repository's patches/ folder, built
// into the program (console/CMakeLists.txt makes the table), so they are
// always there, cannot be edited or lost, and need no search of the file
// system; a plugin offers the same table as its presets.
#pragma once

struct FactoryPatch {
    const char* name;      // the file's name without ".orvapatch"
    const char* category;  // its category line's value, or empty
    const char* text;  // the whole file
};

// In name order, ignoring case.
extern const FactoryPatch factoryPatches[];
extern const int factoryPatchCount;
