// Patches as text a person can read and edit, and as one edit of an
// instance. A patch is every parameter of the table (patch/params.h) but
// the antialias switch, which belongs to the player, as is the key octave.
//
// The text, UTF-8:
//
//     ORVA patch 1
//     # a comment
//     name = Fat Bass
//     description = Two detuned saws through a closing low-pass
//     category = Bass
//     osc1.wave = Sawtooth
//     osc1.width = 50 %
//     amp.release = 0.25 s
//
// The first line names the format and its version; then blank lines,
// comment lines (# first) and one `name = value` line per parameter, in any
// order. The category files the patch in the library (patch/library.h):
// one of patchCategories or the user's own words. Values are in the units
// the pages show: a choice by its name (any
// case), a switch on or off, a number as the page shows it (percent,
// semitones, seconds, Hz; an effect's settings in DirectX's units: %, ms,
// dB, Hz, mB), optionally followed by that unit. The writer gives each number
// the fewest significant digits that read back to the very same float, so
// writing and reading a patch gives exactly the same state. It writes an
// effect's settings and the play modes (voice.*) only where they differ from
// their defaults.
//
// Reading is strict: an unknown name, a value it cannot read or one out of
// the page's range (or a fraction of a count), a line given twice, another format version, an empty
// file, text that is not UTF-8 (or holds control characters other than tab
// and LF or CR LF line ends) or a text over patchMaxBytes is an error
// "FILE:LINE: message" and the patch is left as it was. A parameter the text
// does not name keeps its start-up default.
//
// No terminal, device or file system here: text in, text out. Main thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "patch/params.h"
#include "engine/synth.h"

constexpr int patchFormatVersion = 1;
// Far beyond any patch (some 3 KB); a larger input is not one.
constexpr size_t patchMaxBytes = 64 * 1024;
// Longest name and description, in bytes.
constexpr size_t patchNameMax = 64;
constexpr size_t patchDescriptionMax = 200;
constexpr size_t patchCategoryMax = 32;

// The factory library's categories, in the library's order (patch/library.h);
// a patch may name one of these (in any case) or a category of its own.
constexpr int patchCategoryCount = 12;
extern const char* const patchCategories[];  // patchCategoryCount rows, checked where defined

struct Patch {
    std::string name;
    std::string description;
    std::string category;  // empty: none
    float values[paramCount];  // by the table's rows, in the stored unit; the player's rows unused
};

// False for the rows that belong to the player (antialias).
bool IsPatchParam(const ParamDesc& param);

// The start-up defaults (EngineStartup), with an empty name.
void PatchDefaults(Patch& patch);
// The instance's patch as it stands; name, description and category are
// left alone.
void PatchTake(const Synth& synth, Patch& patch);
// Sets the instance to the patch in one edit under the engine lock: the
// renderer sees all of it or none of it. Only changed parameters are set,
// so a waveform left as it was does not restart its phase; sounding notes
// keep sounding. The player's rows are left alone.
void PatchApply(Synth& synth, const Patch& patch);
// True when every patch parameter of the two is the same float.
bool PatchSameSound(const Patch& a, const Patch& b);

// A name or description as a patch text can hold it and read it back: a
// control byte (a line end, a bell; the tab stays) becomes a space, a byte
// that is no part of UTF-8 text is dropped, spaces and tabs at the ends are
// trimmed, and the text is cut to at most `most` bytes at a character's
// boundary. A text PatchRead gave is left as it is.
std::string PatchTextClean(std::string_view text, size_t most);

// The patch as text; its name, description and category as PatchTextClean
// gives them, so the text always reads back.
std::string PatchWrite(const Patch& patch);
// Reads a patch from `text`; `file` names it in messages. On failure
// `error` is "FILE:LINE: message" and `patch` is untouched.
bool PatchRead(std::string_view text, const std::string& file, Patch& patch, std::string& error);

// A number row's value as text in the page's unit, the shortest that reads
// back to `value` (without its unit); and the reading of such text. False
// for text that is no plain decimal number; a number beyond the float's
// range reads as an infinity, which is out of every row's range.
std::string ParamNumberText(const ParamDesc& param, float value);
bool ParamNumberRead(const ParamDesc& param, std::string_view text, float& value);
// The unit a number row's text is in: "%", "semitones", "s", "Hz", "ms",
// "dB", "mB", "cents" or "".
const char* ParamTextUnit(const ParamDesc& param);
