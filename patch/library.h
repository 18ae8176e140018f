// The patch library: the factory patches built into the program
// (patch/factory_patches.h, read-only) and the user's patches, one file
// NAME.orvapatch each in $XDG_DATA_HOME/orva/patches (by default
// ~/.local/share/orva/patches). Its order, which Program Change numbers and
// F7/F8 step through: the factory patches by category (patchCategories in
// their order, then categories of other words by name, then patches of
// none), each category in name order; then the user's in name order, as
// the folder lists them without reading a file. Names and categories
// compare ignoring the case of ASCII letters; a user's file of a factory
// patch's name is listed but not reached by name. Only regular files (and
// links to them) are listed.
//
// A user's file is written to a temporary file beside it and renamed over
// it only when complete (base/safe_file.h), so it is never truncated
// or left half written, and nothing is ever written through a name of the
// folder; the folders are made as needed. Main thread.
#pragma once

#include <sys/types.h>
#include <time.h>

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
    std::string description;  // or, for a file that cannot be read, why (ListLibrary only)
    std::string category;     // a factory patch's; a user's only from ListLibrary
    bool readable = true;
};

// The library's order as last scanned, for Program Change and F7/F8: the
// user's folder is scanned again only when it changed (a patch saved, added,
// renamed or removed), so a stream of Program Changes reads one file each.
// A scan reads no file; only the folder's entries. Main thread.
struct LibraryList {
    std::vector<LibraryEntry> entries;
    bool scanned = false;
    std::string dir;            // the user's folder it was scanned from
    bool folderThere = false;
    dev_t dev = 0;              // the folder's identity and modification time then
    ino_t ino = 0;
    timespec changed = {};
    // The folder changed within a tick of the file system's clock before
    // the scan, so a change in the same tick would not show: scan again.
    bool racy = false;
};

// A category's place in the library's order: 0 .. patchCategoryCount - 1
// for patchCategories (any case), patchCategoryCount for other words,
// patchCategoryCount + 1 for none.
int PatchCategoryRank(const std::string& category);

// The user's patch folder, or empty when neither XDG_DATA_HOME (absolute)
// nor HOME is set.
std::string UserPatchDir();

// Every patch of the library, in its order, each user file read for its
// description (--list-patches).
std::vector<LibraryEntry> ListLibrary();
// The list, scanned again first when the folder changed since.
const std::vector<LibraryEntry>& LibraryRefresh(LibraryList& list);

// Reads a patch file of at most patchMaxBytes. Only a regular file (or a
// link to one) is opened, and never so that the open could wait: a FIFO or
// device is refused with what it is. Errors are "FILE:LINE: message" for
// its contents, "FILE: message" when it cannot be read.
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
// The path of the user's patch `name`: the entry of the folder that has
// this name in any case, whatever it is (a file, a link, a FIFO...), else
// the path a new file gets. Empty without a folder.
std::string UserPatchPath(const std::string& name);
// True when the user's folder has an entry of this name, of any kind: a
// save asks before it replaces it.
bool UserPatchExists(const std::string& name);

// Saves the patch as the user's patch `name` (its name set to it), making
// the folders. Refuses a factory patch's name and an invalid one. The file
// is written whole beside the old one and renamed over it
// (WriteFolderFile): a link, FIFO or device of that name is never written
// through, and replaced by the file only with `replaceOther` (the player
// said yes to overwriting it). `path`, when given, is the file written.
bool SaveUserPatch(const std::string& name, const Patch& patch, std::string& error, bool replaceOther = false,
                   std::string* path = nullptr);
// Keeps the patch playing at quit as "last", without a question: an entry
// of that name that is no regular file is left alone and the patch kept
// under the first free name "last-2", "last-3"..., which `keptAs` gives.
bool SaveLastPatch(const Patch& patch, std::string& keptAs, std::string& error);

// `orva --list-patches`: one line a patch, its number, name and
// description; the factory patches under a heading per category, the
// user's with their category after the name. What comes from file names
// and files is escaped for a terminal.
std::string LibraryListing();
