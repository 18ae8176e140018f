// What can sit at a name of a folder ORVA keeps its files in (the patch
// library, the settings folder): the player's own file, or something
// planted there (a shared archive unpacked into it, a dotfile manager's
// link). Each kind is made at a path, with `outside` a folder beside that
// nothing may touch: MakeOutside fills it, OutsideChanged says what a test
// did to it. Test thread only.
#pragma once

#include <string>

struct EntryKind {
    const char* name;
    // Makes the entry at `path`; a regular file gets `text`. False when
    // this machine does not allow it (a device node needs root).
    bool (*make)(const std::string& path, const std::string& outside, const std::string& text);
};
constexpr int entryKindCount = 8;
// A regular file, a link to a file outside, a dangling link (to a name
// outside), a link to a FIFO outside, a FIFO, a socket, a device, a folder.
extern const EntryKind entryKinds[entryKindCount];

// `outside` made afresh: a file "bashrc" holding "precious\n" and a FIFO
// "fifo". False when it cannot be made.
bool MakeOutside(const std::string& outside);
// Empty while `outside` is as MakeOutside left it, else what changed.
std::string OutsideChanged(const std::string& outside);
