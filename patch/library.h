// The patch library: the factory patches built into the program
// (patch/factory_patches.h, read-only) and the user's patches, one file
// NAME.orvapatch each in $XDG_DATA_HOME/orva/patches (by default
// ~/.local/share/orva/patches). Its order, which Program Change numbers and
// F7/F8 step through: the factory patches, then the user's, each in name
// order ignoring case. Names compare ignoring the case of ASCII letters; a
// user's file of a factory patch's name is listed but not reached by name.
//
// A user's file is written to a temporary file beside it and renamed over
// it only when complete (base/safe_file.h), so it is never truncated
// or left half written; the folders are made as needed. Main thread.
#pragma once

#include <string>
#include <vector>

#include "patch/patch_file.h"

constexpr const char* patchExtension = ".orvapatch";
// The patch kept at quit.
constexpr const char* lastPatchName = "last";

struct LibraryEntry {
    std::string name;
    bool factory = false;
    std::string path;         // a user's patch: its file
    std::string description;  // or, for a file that cannot be read, why
    bool readable = true;
};

// The user's patch folder, or empty when neither XDG_DATA_HOME (absolute)
// nor HOME is set.
std::string UserPatchDir();

// Every patch of the library, in its order.
std::vector<LibraryEntry> ListLibrary();

// Reads a patch file of at most patchMaxBytes. Errors are "FILE:LINE:
// message" for its contents, "FILE: message" when it cannot be read.
bool LoadPatchFile(const std::string& path, Patch& patch, std::string& error);
// Loads an entry of the library. A patch without a name gets the entry's.
bool LoadLibraryEntry(const LibraryEntry& entry, Patch& patch, std::string& error);
// The --patch argument: a path when it holds a '/' or ends in
// ".orvapatch", else the name of a library patch; `index` (when given) is
// its place in the library, or -1 for a file.
bool LoadPatchArgument(const std::string& fileOrName, Patch& patch, std::string& error, int* index = nullptr);

// A name a user patch may have: 1..40 characters of letters, digits, space,
// '-', '_' and '.', not starting with '.' or a space. False with the reason.
bool ValidPatchName(const std::string& name, std::string& error);
// True when a factory patch has this name.
bool IsFactoryPatchName(const std::string& name);
// True when the user's library has a file of this name.
bool UserPatchExists(const std::string& name);

// Writes `text` to `path` safely (base/safe_file.h): a temporary file
// renamed over the old one, whose mode is kept.
bool WritePatchText(const std::string& path, const std::string& text, std::string& error);
// Saves the patch as the user's patch `name` (its name set to it), making
// the folders. Refuses a factory patch's name and an invalid one.
bool SaveUserPatch(const std::string& name, const Patch& patch, std::string& error);

// `orva --list-patches`: one line a patch, name and description.
std::string LibraryListing();
