// The live program's patch keys and the patch it plays: F7 and F8 load the
// previous and next patch of the library (patch/library.h: the factory
// patches category by category, then the user's), F9 saves, asking for a
// name on the status row; a sound made from a loaded patch keeps its
// category. While the name is typed every key-down goes
// to it (no note plays; Escape cancels, Enter saves); key-ups still reach the
// key handling, so a note held when F9 was pressed is released. An existing
// user patch (or anything else of that name in the folder: a link, a FIFO)
// is overwritten only after a second Enter; a factory patch's name is
// refused. The status line shows the patch's name once one was loaded or
// saved, with a mark while the sound differs from it (console/status_line.h).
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
    std::string message;    // the outcome of the last action (PatchTakeMessage)
    bool modified = false;  // refreshed by PatchModified
};

// Makes `patch` the one playing (InstrumentApplyPatch) and the session's,
// named, and draws every page and the output level again
// (ConsoleRedrawPatch): the screen shows what plays.
void PatchSessionLoad(PatchSession& session, Instrument& instrument, const Patch& patch, int libraryIndex);

// Loads library patch `index` (wrapping around); a failure's reason in the
// session's message. False when nothing was loaded.
bool PatchSelect(PatchSession& session, Instrument& instrument, int index);
// A Program Change's patch: library patch `program` when there is one (no
// wrapping), loaded from the library's list as it stands (LibraryRefresh):
// one file read, not the folder. The message says what it loaded by name,
// or why it loaded nothing. False when nothing was loaded.
bool PatchProgramChange(PatchSession& session, Instrument& instrument, int program);

// A key-down for the patch keys. True when it was theirs (F7, F8, F9, and
// every key while a name is typed): the caller hands it on no further.
bool PatchKeyDown(PatchSession& session, Instrument& instrument, uint16_t virtualKey, uint32_t controlKeyState);

// A character of a bracketed paste: typed into the name while one is typed
// (the characters a name may hold; others are left out), else dropped.
void PatchPaste(PatchSession& session, char c);

// The prompt while a name is typed (with a refusal's reason), else empty.
std::string PatchPrompt(const PatchSession& session);
// True when a patch was loaded or saved and the sound now differs from it
// (the mark). Refreshes session.modified.
bool PatchModified(PatchSession& session, const Synth& synth);
// The outcome of the last action for the player (saved, not saved, cannot
// load, a Program Change's patch), once: empty while a name is typed, whose
// prompt shows it.
std::string PatchTakeMessage(PatchSession& session);

// Keeps the patch playing as the user patch "last" (at quit; SaveLastPatch:
// under another name, `keptAs`, when "last" is no regular file). False with
// the reason.
bool PatchKeepLast(const Synth& synth, std::string& keptAs, std::string& error);
