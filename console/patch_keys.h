// The live program's patch keys and the patch it plays: F7 and F8 load the
// previous and next patch of the library (patch/library.h), F9 saves, asking
// for a name on the status row. While the name is typed every key-down goes
// to it (no note plays; Escape cancels, Enter saves); key-ups still reach the
// key handling, so a note held when F9 was pressed is released. An existing
// user patch (or anything else of that name in the folder: a link, a FIFO)
// is overwritten only after a second Enter; a factory patch's name is
// refused. The status row shows the patch's name once one was loaded
// or saved, with a mark while the sound differs from it.
//
// Program Change (with --program-change) selects library patch N: the MIDI
// thread only records the number on the instrument; the main thread loads
// it (PatchSelect). Main thread.
#pragma once

#include <cstdint>
#include <string>

#include "instrument/instrument.h"
#include "patch/library.h"
#include "patch/patch_file.h"

enum class PatchEntry : uint8_t { None, Naming, Confirm };

struct PatchSession {
    bool shown = false;     // a patch was loaded or saved: the status row names it
    std::string name;       // of the patch loaded or saved
    Patch saved;            // its sound as loaded or saved, for the mark
    int index = -1;         // its place in the library, or -1
    LibraryList library;    // the library's order, scanned again when its folder changes
    PatchEntry entry = PatchEntry::None;
    std::string typed;      // the name being typed
    std::string message;    // the outcome of the last action, shown until the next key
    bool modified = false;  // refreshed by PatchStatusText
};

// Makes `patch` the one playing (InstrumentApplyPatch) and the session's,
// named.
void PatchSessionLoad(PatchSession& session, Instrument& instrument, const Patch& patch, int libraryIndex);

// Loads library patch `index` (wrapping around), with its outcome in the
// session's message.
void PatchSelect(PatchSession& session, Instrument& instrument, int index);
// A Program Change's patch: library patch `program` when there is one (no
// wrapping), loaded from the library's list as it stands (LibraryRefresh):
// one file read, not the folder. False when there is no such patch.
bool PatchProgramChange(PatchSession& session, Instrument& instrument, int program);

// A key-down for the patch keys. True when it was theirs (F7, F8, F9, and
// every key while a name is typed): the caller hands it on no further.
bool PatchKeyDown(PatchSession& session, Instrument& instrument, uint16_t virtualKey, uint32_t controlKeyState);

// A character of a bracketed paste: typed into the name while one is typed
// (the characters a name may hold; others are left out), else dropped.
void PatchPaste(PatchSession& session, char c);

// What the status row shows: the whole row while a name is typed (`width`
// cells), else the patch's name and mark, at most `nameCells` cells (with
// the mark) right-aligned, or empty when no patch was loaded or saved.
// Refreshes session.modified.
std::string PatchStatusText(PatchSession& session, const Synth& synth, int width, int nameCells);
bool PatchStatusIsWholeRow(const PatchSession& session);

// Keeps the patch playing as the user patch "last" (at quit; SaveLastPatch:
// under another name, `keptAs`, when "last" is no regular file). False with
// the reason.
bool PatchKeepLast(const Synth& synth, std::string& keptAs, std::string& error);
