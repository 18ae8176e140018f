#include "patch/library.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "patch/factory_patches.h"
#include "base/safe_file.h"

namespace {

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

bool NameOrder(const LibraryEntry& a, const LibraryEntry& b) {
    std::string x = Lower(a.name), y = Lower(b.name);
    return x != y ? x < y : a.name < b.name;
}

bool EndsWith(const std::string& s, const char* end) {
    size_t n = std::strlen(end);
    return s.size() >= n && s.compare(s.size() - n, n, end) == 0;
}

// Makes `dir` and its parents, as mkdir -p.
bool MakeDirs(const std::string& dir, std::string& error) {
    for (size_t at = 1; at <= dir.size(); at++) {
        if (at < dir.size() && dir[at] != '/') continue;
        std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0755) == 0 || errno == EEXIST) continue;
        error = "cannot make the folder '" + part + "': " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "cannot make the folder '" + dir + "': " + std::strerror(ENOTDIR);
        return false;
    }
    return true;
}

}  // namespace

std::string UserPatchDir() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // The XDG base directory rules ignore a relative XDG_DATA_HOME.
    if (data && data[0] == '/') return std::string(data) + "/orva/patches";
    const char* home = std::getenv("HOME");
    if (home && home[0]) return std::string(home) + "/.local/share/orva/patches";
    return std::string();
}

std::vector<LibraryEntry> ListLibrary() {
    std::vector<LibraryEntry> list;
    for (int i = 0; i < factoryPatchCount; i++) {
        LibraryEntry e;
        e.name = factoryPatches[i].name;
        e.factory = true;
        Patch p;
        std::string error;
        if (PatchRead(factoryPatches[i].text, e.name, p, error)) e.description = p.description;
        list.push_back(e);
    }
    std::string dir = UserPatchDir();
    DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
    if (!d) return list;
    std::vector<LibraryEntry> user;
    while (dirent* f = readdir(d)) {
        std::string file = f->d_name;
        if (file[0] == '.' || !EndsWith(file, patchExtension)) continue;
        LibraryEntry e;
        e.name = file.substr(0, file.size() - std::strlen(patchExtension));
        e.path = dir + "/" + file;
        struct stat st;
        if (stat(e.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        Patch p;
        std::string error;
        e.readable = LoadPatchFile(e.path, p, error);
        e.description = e.readable ? p.description : error;
        user.push_back(e);
    }
    closedir(d);
    std::sort(user.begin(), user.end(), NameOrder);
    list.insert(list.end(), user.begin(), user.end());
    return list;
}

bool LoadPatchFile(const std::string& path, Patch& patch, std::string& error) {
    int fd;
    do {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // A regular file says its size; anything else (a pipe) is read up to
    // one byte past the limit, which tells a text too large to be a patch.
    struct stat st;
    int err = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (err) {
        close(fd);
        error = path + ": " + std::strerror(err);
        return false;
    }
    uint64_t want = S_ISREG(st.st_mode) ? std::min<uint64_t>((uint64_t)st.st_size, patchMaxBytes) : patchMaxBytes;
    std::string text;
    text.resize((size_t)want + 1);
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = read(fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        got += (size_t)n;
    }
    close(fd);
    text.resize(got);
    return PatchRead(text, path, patch, error);
}

bool LoadLibraryEntry(const LibraryEntry& e, Patch& patch, std::string& error) {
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
    if (p.name.empty()) p.name = e.name;
    patch = p;
    return true;
}

bool LoadPatchArgument(const std::string& arg, Patch& patch, std::string& error, int* index) {
    if (index) *index = -1;
    if (arg.find('/') != std::string::npos || EndsWith(arg, patchExtension)) {
        Patch p;
        if (!LoadPatchFile(arg, p, error)) return false;
        if (p.name.empty()) {
            std::string base = arg.substr(arg.rfind('/') + 1);
            p.name = EndsWith(base, patchExtension) ? base.substr(0, base.size() - std::strlen(patchExtension)) : base;
        }
        patch = p;
        return true;
    }
    std::vector<LibraryEntry> list = ListLibrary();
    for (size_t i = 0; i < list.size(); i++) {
        if (Lower(list[i].name) != Lower(arg)) continue;
        if (index) *index = (int)i;
        return LoadLibraryEntry(list[i], patch, error);
    }
    error = "no patch named '" + arg + "' in the library (orva --list-patches lists it; a file's name holds a '/' "
            "or ends in " + patchExtension + ")";
    return false;
}

bool ValidPatchName(const std::string& name, std::string& error) {
    if (name.empty()) {
        error = "a name is needed";
        return false;
    }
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

bool UserPatchExists(const std::string& name) {
    for (const LibraryEntry& e : ListLibrary())
        if (!e.factory && Lower(e.name) == Lower(name)) return true;
    return false;
}

bool WritePatchText(const std::string& path, const std::string& text, std::string& error) {
    std::vector<OutputFile> outputs(1);
    outputs[0].path = path;
    outputs[0].option = "--save-patch";
    if (!OutputsCheck(std::string(), outputs, error) || !OutputOpen(outputs[0], error)) return false;
    OutputFile& out = outputs[0];
    bool ok = WriteAll(out.fd, text.data(), text.size());
    int err = errno;
    // On disk before it replaces the old file.
    if (ok && out.way == OutputWay::Replace && fsync(out.fd) != 0) ok = false, err = errno;
    if (close(out.fd) != 0 && ok) ok = false, err = errno;
    out.fd = -1;
    if (!ok) {
        OutputDiscard(out);
        error = "cannot write '" + path + "': " + std::strerror(err);
        return false;
    }
    if (!OutputsCommit(outputs, error)) {
        OutputDiscard(out);
        return false;
    }
    return true;
}

bool SaveUserPatch(const std::string& name, const Patch& patch, std::string& error) {
    if (!ValidPatchName(name, error)) return false;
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
    // A file of another case of the name is the same patch: overwritten.
    std::string path = dir + "/" + name + patchExtension;
    for (const LibraryEntry& e : ListLibrary())
        if (!e.factory && Lower(e.name) == Lower(name)) path = e.path;
    Patch p = patch;
    p.name = name;
    return WritePatchText(path, PatchWrite(p), error);
}

std::string LibraryListing() {
    std::string out;
    std::vector<LibraryEntry> list = ListLibrary();
    size_t width = 0;
    for (const LibraryEntry& e : list) width = std::max(width, e.name.size());
    bool user = false;
    for (size_t i = 0; i < list.size(); i++) {
        const LibraryEntry& e = list[i];
        if (i == 0 && e.factory) out += "Factory patches:\n";
        if (!e.factory && !user) {
            out += "User patches (" + UserPatchDir() + "):\n";
            user = true;
        }
        out += "  " + std::to_string(i) + (i < 10 ? "   " : i < 100 ? "  " : " ") + e.name +
               std::string(width - e.name.size() + 2, ' ') + (e.readable ? "" : "(unreadable) ") + e.description +
               "\n";
    }
    return out;
}
