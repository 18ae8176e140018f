/*
 * Builds the patch library out of two sources, the table compiled into the program and the files
 * of the user's folder, and loads, saves and prints patches from it. Scan joins both into one
 * list, factory entries first, without opening any user file; ListLibrary then reads each file for
 * its description and category. An entry's position in that list is the number the listing prints
 * and LoadPatchArgument reports, so both start from Scan. Saving goes through SaveUserPatch, which
 * checks the name before it touches the disk. Names are compared ignoring ASCII case nearly
 * everywhere, so two spellings mean one patch.
 */
#include "patch/library.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/debug.h"
#include "base/safe_file.h"
#include "patch/factory_patches.h"

namespace {

// Changes only A to Z, whatever the locale; bytes of UTF-8 sequences pass through unchanged.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

bool NameOrder(const LibraryEntry& a, const LibraryEntry& b) {
    std::string x = Lower(a.name), y = Lower(b.name);
    // Names that differ only in case fall back to a byte comparison, so their order does not
    // depend on the order readdir gave them.
    return x != y ? x < y : a.name < b.name;
}

bool EndsWith(const std::string& s, const char* end) {
    size_t n = std::strlen(end);
    // The size test comes first because the subtraction would wrap for a string shorter than the
    // ending.
    return s.size() >= n && s.compare(s.size() - n, n, end) == 0;
}

// Makes `dir` and its parents, as mkdir -p.
bool MakeDirs(const std::string& dir, std::string& error) {
    // Starts at 1 to pass over a leading '/' and runs to dir.size() so that the last component is
    // made too: "/a/b" gives "/a" at 2, then "/a/b" at 4.
    for (size_t at = 1; at <= dir.size(); at++) {
        if (at < dir.size() && dir[at] != '/') continue;
        std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0755) == 0 || errno == EEXIST) continue;
        error = "cannot make the folder '" + part + "': " + std::strerror(errno);
        return false;
    }
    // EEXIST is also what mkdir reports when a plain file has the name, so the result is checked
    // to be a folder. stat follows links, so a link to a folder passes.
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "cannot make the folder '" + dir + "': " + std::strerror(ENOTDIR);
        return false;
    }
    return true;
}

}  // namespace

// Sort key of a category: its index in patchCategories when known, patchCategoryCount for one not
// in the table, and one more for none at all, which puts patches without a category last.
int PatchCategoryRank(const std::string& category) {
    if (category.empty()) return patchCategoryCount + 1;
    for (int c = 0; c < patchCategoryCount; c++)
        if (Lower(category) == Lower(patchCategories[c])) return c;
    return patchCategoryCount;
}

std::string UserPatchDir() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // The XDG base directory rules ignore a relative XDG_DATA_HOME.
    if (data && data[0] == '/') return std::string(data) + "/orva/patches";
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset. The empty string returned below means there is no folder, and
    // callers test for it before building a path.
    if (home && home[0]) return std::string(home) + "/.local/share/orva/patches";
    return std::string();
}

namespace {

// The user's files of the folder, in name order, without reading them: the
// entries that are regular files or links to one.
std::vector<LibraryEntry> ScanUserFolder(const std::string& dir) {
    std::vector<LibraryEntry> user;
    DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
    // A folder that does not exist yet is an ordinary case and gives an empty list, not an error.
    if (!d) return user;
    while (dirent* f = readdir(d)) {
        std::string file = f->d_name;
        if (file[0] == '.' || !EndsWith(file, patchExtension)) continue;
        LibraryEntry e;
        e.name = file.substr(0, file.size() - std::strlen(patchExtension));
        e.path = dir + "/" + file;
        if (f->d_type != DT_REG) {
            // A link is listed when it names a regular file; nothing else is.
            struct stat st;
            // Some file systems report DT_UNKNOWN for every entry, so those are looked up with
            // stat as links are. stat follows the link, and a dangling one fails here and is left
            // out.
            if ((f->d_type != DT_LNK && f->d_type != DT_UNKNOWN) || stat(e.path.c_str(), &st) != 0 ||
                !S_ISREG(st.st_mode))
                continue;
        }
        user.push_back(e);
    }
    closedir(d);
    std::sort(user.begin(), user.end(), NameOrder);
    return user;
}

// Category by category, each in name order.
bool CategoryOrder(const LibraryEntry& a, const LibraryEntry& b) {
    int x = PatchCategoryRank(a.category), y = PatchCategoryRank(b.category);
    if (x != y) return x < y;
    // Categories outside the table all share one rank; comparing their names keeps each group
    // together, which the headings of LibraryListing depend on.
    std::string p = Lower(a.category), q = Lower(b.category);
    if (p != q) return p < q;
    return NameOrder(a, b);
}

std::vector<LibraryEntry> Scan() {
    std::vector<LibraryEntry> list;
    for (int i = 0; i < factoryPatchCount; i++) {
        LibraryEntry e;
        e.name = factoryPatches[i].name;
        e.factory = true;
        e.category = factoryPatches[i].category;
        list.push_back(e);
    }
    // Sorted before the user's files are appended, so only factory entries are grouped by
    // category. User entries have no category yet at this point and stay in name order.
    std::sort(list.begin(), list.end(), CategoryOrder);
    std::vector<LibraryEntry> user = ScanUserFolder(UserPatchDir());
    list.insert(list.end(), user.begin(), user.end());
    return list;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Far beyond the tick of any file system's clock (a jiffy; a second on some).
constexpr int64_t racyNs = 2000000000;

}  // namespace

std::vector<LibraryEntry> ListLibrary() {
    std::vector<LibraryEntry> list = Scan();
    for (LibraryEntry& e : list) {
        Patch p;
        std::string error;
        if (e.factory) {
            for (int i = 0; i < factoryPatchCount; i++)
                if (e.name == factoryPatches[i].name && PatchRead(factoryPatches[i].text, e.name, p, error))
                    e.description = p.description;
            continue;
        }
        // A file that fails to load stays in the list, marked unreadable and with the error as its
        // description, so the numbering still matches Scan.
        e.readable = LoadPatchFile(e.path, p, error);
        e.description = e.readable ? p.description : error;
        e.category = p.category;
    }
    return list;
}

// Returns the cached list while the folder's device, inode and modification time stay the same. A
// folder's time changes when entries are added, removed or renamed, not when a file's contents are
// edited; that suffices because Scan takes only names. The reference points into `list`, and a
// later call may replace its contents.
const std::vector<LibraryEntry>& LibraryRefresh(LibraryList& list) {
    std::string dir = UserPatchDir();
    struct stat st;
    // The stat is taken before Scan runs, so a change made during the scan leaves a newer time
    // than the one stored and the next call scans again. `st` holds valid data only when `there`
    // is true.
    bool there = !dir.empty() && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    bool same = list.scanned && !list.racy && dir == list.dir && there == list.folderThere &&
                (!there || (st.st_dev == list.dev && st.st_ino == list.ino && SameTime(st.st_mtim, list.changed)));
    if (same) return list.entries;
    list.entries = Scan();
    list.scanned = true;
    list.dir = dir;
    list.folderThere = there;
    list.racy = false;
    if (there) {
        list.dev = st.st_dev;
        list.ino = st.st_ino;
        list.changed = st.st_mtim;
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        int64_t since = (int64_t)(now.tv_sec - st.st_mtim.tv_sec) * 1000000000 + (now.tv_nsec - st.st_mtim.tv_nsec);
        // A second change within the same clock tick would leave the folder's time as it was, so a
        // scan made too soon after a change is not relied on. Changed at 10.0 s and scanned at
        // 10.5 s, 0.5e9 is below 2e9 and the next call scans again; a scan at 12.5 s is kept. A
        // time in the future gives a negative difference and counts as racy too.
        list.racy = since < racyNs;
    }
    return list.entries;
}

namespace {

// What a name is when it is not a regular file, for messages.
const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

bool LoadPatchFile(const std::string& path, Patch& patch, std::string& error) {
    auto fail = [&](const std::string& why) {
        error = path + ": " + why;
        return false;
    };
    // Looked at before it is opened: opening a FIFO waits for a writer, and
    // a device may act on being opened.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return fail(std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(std::string(KindOf(st.st_mode)) + ", not a patch file");
    int fd;
    do {
        // O_NONBLOCK keeps the open from waiting if a FIFO has taken the name since the stat, and
        // O_NOCTTY keeps a terminal from becoming the controlling one.
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(std::strerror(errno));
    // And again once open, should the name have been replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Saved first because close may change errno. A mode that is still regular on the next
        // lines means fstat itself failed, so the system's error is reported instead of the kind
        // of file.
        int err = errno;
        close(fd);
        return fail(S_ISREG(st.st_mode) ? std::strerror(err) : std::string(KindOf(st.st_mode)) + ", not a patch file");
    }
    // Read up to one byte past the limit, which tells a text too large to
    // be a patch (a file may grow while it is read).
    uint64_t want = std::min<uint64_t>((uint64_t)st.st_size, patchMaxBytes);
    std::string text;
    // The spare byte also lets the loop meet the end of the file: 1000 bytes get room for 1001,
    // one read returns 1000 and the next returns 0.
    text.resize((size_t)want + 1);
    size_t got = 0;
    // read may return less than asked for, so it is repeated until the buffer is full or the file
    // ends.
    while (got < text.size()) {
        ssize_t n = read(fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            close(fd);
            return fail(std::strerror(err));
        }
        if (n == 0) break;
        got += (size_t)n;
    }
    close(fd);
    text.resize(got);
    return PatchRead(text, path, patch, error);
}

bool LoadLibraryEntry(const LibraryEntry& e, Patch& patch, std::string& error) {
    // Filled apart from `patch`, so the caller's patch stays as it was when loading fails.
    Patch p;
    if (e.factory) {
        const FactoryPatch* f = nullptr;
        for (int i = 0; i < factoryPatchCount; i++)
            if (e.name == factoryPatches[i].name) f = &factoryPatches[i];
        if (!f || !PatchRead(f->text, e.name + patchExtension, p, error)) {
            if (!f) error = e.name + ": no such factory patch";
            return false;
        }
    } else if (!LoadPatchFile(e.path, p, error)) {
        return false;
    }
    // A patch whose text gives no name takes the name it is listed under.
    if (p.name.empty()) p.name = PatchTextClean(e.name, patchNameMax);
    patch = p;
    return true;
}

bool LoadPatchArgument(const std::string& arg, Patch& patch, std::string& error, int* index) {
    if (index) *index = -1;
    // A '/' or the extension makes the argument a path; anything else is looked up as a library
    // name. A file in the current folder without the extension therefore needs "./" before it.
    if (arg.find('/') != std::string::npos || EndsWith(arg, patchExtension)) {
        Patch p;
        if (!LoadPatchFile(arg, p, error)) return false;
        if (p.name.empty()) {
            // Without a '/', rfind gives npos, and npos + 1 wraps to 0, which keeps the whole
            // argument.
            std::string base = arg.substr(arg.rfind('/') + 1);
            if (EndsWith(base, patchExtension)) base.resize(base.size() - std::strlen(patchExtension));
            p.name = PatchTextClean(base, patchNameMax);
        }
        patch = p;
        return true;
    }
    std::vector<LibraryEntry> list = Scan();
    for (size_t i = 0; i < list.size(); i++) {
        // The first match decides, and factory entries come first, so a factory patch wins over a
        // user file of the same name. `index` is set before loading and keeps its value even if
        // the load fails.
        if (Lower(list[i].name) != Lower(arg)) continue;
        if (index) *index = (int)i;
        return LoadLibraryEntry(list[i], patch, error);
    }
    error = "no patch named '" + arg + "' in the library (orva --list-patches lists it; a file's name holds a '/' "
            "or ends in " + patchExtension + ")";
    return false;
}

// The name becomes a file name in the user's folder. The allowed characters leave out '/', so it
// cannot point into another folder, and a leading '.' is refused because ScanUserFolder skips such
// files.
bool ValidPatchName(const std::string& name, std::string& error) {
    if (name.empty()) {
        error = "a name is needed";
        return false;
    }
    // Counts bytes, which equals characters for the names accepted, since the loop below admits
    // only ASCII.
    if (name.size() > 40) {
        error = "a name has at most 40 characters";
        return false;
    }
    if (name[0] == '.' || name[0] == ' ' || name.back() == ' ') {
        error = "a name cannot start with '.' or a space, nor end with a space";
        return false;
    }
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                  c == '-' || c == '_' || c == '.';
        if (!ok) {
            error = "a name holds only letters, digits, spaces, '-', '_' and '.'";
            return false;
        }
    }
    return true;
}

bool IsFactoryPatchName(const std::string& name) {
    for (int i = 0; i < factoryPatchCount; i++)
        if (Lower(factoryPatches[i].name) == Lower(name)) return true;
    return false;
}

// Gives the path to use for a name whether or not a file is there. With "Bass" on disk, asking for
// "bass" returns the path of the existing file, so a save goes to it instead of adding a second
// one. An empty result means there is no folder.
std::string UserPatchPath(const std::string& name) {
    std::string dir = UserPatchDir();
    if (dir.empty()) return dir;
    std::string path = dir + "/" + name + patchExtension;
    DIR* d = opendir(dir.c_str());
    if (!d) return path;
    // A file of another case of the name is the same patch.
    std::string want = Lower(name + patchExtension);
    while (dirent* f = readdir(d))
        if (Lower(f->d_name) == want) {
            path = dir + "/" + f->d_name;
            break;
        }
    closedir(d);
    return path;
}

bool UserPatchExists(const std::string& name) {
    // Any kind of entry under the name counts as existing, not only a regular file.
    std::string path = UserPatchPath(name);
    return !path.empty() && FolderEntryOf(path) != FolderEntry::None;
}

bool SaveUserPatch(const std::string& name, const Patch& patch, std::string& error, bool replaceOther,
                   std::string* savedPath) {
    if (!ValidPatchName(name, error)) return false;
    // Tested ignoring case, as the lookup in LoadPatchArgument does; a user patch with such a name
    // would be hidden behind the factory one.
    if (IsFactoryPatchName(name)) {
        error = "'" + name + "' is a factory patch, which is never overwritten";
        return false;
    }
    std::string dir = UserPatchDir();
    if (dir.empty()) {
        error = "no folder for patches (neither XDG_DATA_HOME nor HOME is set)";
        return false;
    }
    if (!MakeDirs(dir, error)) return false;
    // May differ in case from `name` when such a file exists already, which is why the path is
    // handed back through `savedPath`.
    std::string path = UserPatchPath(name);
    Patch p = patch;
    p.name = name;
    if (!WriteFolderFile(path, PatchWrite(p), replaceOther, error)) return false;
    if (savedPath) *savedPath = path;
    return true;
}

bool SaveLastPatch(const Patch& patch, std::string& keptAs, std::string& error) {
    keptAs = lastPatchName;
    std::string dir = UserPatchDir();
    FolderEntry entry = dir.empty() ? FolderEntry::None : FolderEntryOf(UserPatchPath(lastPatchName));
    // With no folder the entry counts as None, and SaveUserPatch then reports the missing folder.
    if (entry == FolderEntry::None || entry == FolderEntry::Regular) return SaveUserPatch(keptAs, patch, error);
    // Something other than a regular file holds the usual name, so "-2" to "-99" are tried in
    // turn. Only a name with no entry at all is taken: if "-2" exists, even as a regular file,
    // "-3" is next.
    for (int n = 2; n < 100; n++) {
        std::string name = std::string(lastPatchName) + "-" + std::to_string(n);
        if (FolderEntryOf(UserPatchPath(name)) != FolderEntry::None) continue;
        keptAs = name;
        return SaveUserPatch(name, patch, error);
    }
    error = std::string("'") + lastPatchName + patchExtension + "' is " + FolderEntryText(entry) +
            " and every other name for it is taken";
    return false;
}

std::string LibraryListing() {
    std::string out;
    std::vector<LibraryEntry> list = ListLibrary();
    size_t width = 0;
    // Measured on the escaped names, the ones printed; a width taken from the raw names could be
    // smaller, and the padding below would wrap.
    for (const LibraryEntry& e : list) width = std::max(width, EscapeControls(e.name).size());
    std::string heading;
    bool user = false;
    for (size_t i = 0; i < list.size(); i++) {
        const LibraryEntry& e = list[i];
        if (i == 0 && e.factory) out += "Factory patches:\n";
        std::string name = EscapeControls(e.name), category = EscapeControls(e.category);
        if (e.factory) {
            // A heading where the category changes, in the spelling of its
            // first patch.
            int rank = PatchCategoryRank(e.category);
            // Known categories are shown in the table's spelling, others in the patch's own, and
            // patches with none come under "Others".
            std::string shown = rank < patchCategoryCount ? patchCategories[rank]
                                : rank == patchCategoryCount ? category
                                                             : std::string("Others");
            if (i == 0 || Lower(shown) != Lower(heading)) out += "  " + shown + ":\n";
            heading = shown;
        } else if (!user) {
            out += "User patches (" + EscapeControls(UserPatchDir()) + "):\n";
            user = true;
        }
        std::string number = std::to_string(i);
        // Pads the number to four columns but leaves at least one space: "7" gets three, "1234"
        // gets one.
        number.resize(std::max<size_t>(number.size() + 1, 4), ' ');
        out += "    " + number + name + std::string(width - name.size() + 2, ' ') +
               (e.factory || category.empty() ? "" : "[" + category + "] ") + (e.readable ? "" : "(unreadable) ") +
               EscapeControls(e.description) + "\n";
    }
    return out;
}
