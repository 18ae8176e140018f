#include "base/safe_file.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// Temporary files a stopping signal removes. The handler can only read
// memory that is already there, so the names live in fixed slots; one
// render has at most an output and a screen file.
constexpr int pendingSlots = 4;
char pendingNames[pendingSlots][PATH_MAX];
volatile sig_atomic_t pendingUsed[pendingSlots];

const int stoppingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE};
constexpr int stoppingCount = (int)(sizeof stoppingSignals / sizeof stoppingSignals[0]);
struct sigaction savedActions[stoppingCount];
bool caught[stoppingCount];

void RemovePendingAndStop(int sig) {
    for (int i = 0; i < pendingSlots; i++)
        if (pendingUsed[i]) unlink(pendingNames[i]);
    // The signal is blocked while its handler runs: raised again with the
    // default action, it ends the process as soon as this returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Holds the stopping signals off for its lifetime.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : stoppingSignals) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &saved);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t saved;
};

// Call with the signals held.
bool AddPending(const std::string& name) {
    if (name.size() >= PATH_MAX) return false;
    for (int i = 0; i < pendingSlots; i++) {
        if (pendingUsed[i]) continue;
        std::memcpy(pendingNames[i], name.c_str(), name.size() + 1);
        pendingUsed[i] = 1;
        return true;
    }
    return false;
}

void DropPending(const std::string& name) {
    for (int i = 0; i < pendingSlots; i++)
        if (pendingUsed[i] && name == pendingNames[i]) pendingUsed[i] = 0;
}

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool OnProc(const std::string& path) {
    struct statfs fs;
    return statfs(DirectoryOf(path).c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

std::string CannotWrite(const OutputFile& file, const std::string& why) {
    return "cannot write '" + file.path + "': " + why;
}

// The last part's symlinks followed: where the file is, or will be, made.
// A descriptor link of /proc names no path (pipe:[123]), so the walk stops
// at it and `viaProc` says so.
bool FollowLinks(const std::string& path, std::string& target, bool& viaProc, int& err) {
    target = path;
    viaProc = false;
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        if (OnProc(target)) {
            viaProc = true;
            return true;
        }
        char link[PATH_MAX];
        ssize_t n = readlink(target.c_str(), link, sizeof link);
        if (n < 0 || n >= (ssize_t)sizeof link) {
            err = n < 0 ? errno : ENAMETOOLONG;
            return false;
        }
        std::string next(link, (size_t)n);
        size_t slash = target.rfind('/');
        if (next[0] != '/' && slash != std::string::npos) next = target.substr(0, slash + 1) + next;
        target = next;
    }
    err = ELOOP;
    return false;
}

// The descriptor a link names when it is one of this process's own
// (/dev/stdout is /proc/self/fd/1), else -1.
int OwnDescriptor(const std::string& link) {
    struct stat dir, own;
    if (stat(DirectoryOf(link).c_str(), &dir) != 0 || stat("/proc/self/fd", &own) != 0) return -1;
    if (dir.st_dev != own.st_dev || dir.st_ino != own.st_ino) return -1;
    std::string base = BaseOf(link);
    if (base.empty() || base.size() > 9 || base.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::atoi(base.c_str());
}

// The name a file not yet made will have: its directory's real path and
// its own name, so that two spellings of one new file compare equal.
std::string NewFileName(const std::string& target) {
    char* dir = realpath(DirectoryOf(target).c_str(), nullptr);
    std::string name = dir ? std::string(dir) + "/" + BaseOf(target) : target;
    std::free(dir);
    return name;
}

bool SameFile(const OutputFile& a, const OutputFile& b) {
    if (a.exists != b.exists) return false;
    if (a.exists) return a.dev == b.dev && a.ino == b.ino;
    return NewFileName(a.target) == NewFileName(b.target);
}

bool CheckOne(OutputFile& file, std::string& error) {
    bool viaProc;
    int err = 0;
    if (file.path.empty()) {
        error = CannotWrite(file, std::strerror(ENOENT));
        return false;
    }
    if (!FollowLinks(file.path, file.target, viaProc, err)) {
        error = CannotWrite(file, std::strerror(err));
        return false;
    }
    struct stat st;
    if (stat(file.target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = CannotWrite(file, std::strerror(EISDIR));
            return false;
        }
        file.exists = true;
        file.dev = st.st_dev;
        file.ino = st.st_ino;
        file.mode = st.st_mode & 07777;
        file.uid = st.st_uid;
        file.gid = st.st_gid;
        file.regular = S_ISREG(st.st_mode);
        if (file.append) file.way = OutputWay::Append;
        else file.way = S_ISREG(st.st_mode) && !viaProc ? OutputWay::Replace : OutputWay::Direct;
        if (viaProc) file.descriptor = OwnDescriptor(file.target);
        if (file.way == OutputWay::Direct || file.way == OutputWay::Append) return true;
    } else if (errno != ENOENT) {
        error = CannotWrite(file, std::strerror(errno));
        return false;
    } else {
        file.exists = false;
        file.way = file.append ? OutputWay::Append : OutputWay::Replace;
        // A name ending in a slash asks for a directory.
        if (file.target.back() == '/') {
            error = CannotWrite(file, std::strerror(EISDIR));
            return false;
        }
    }
    // A file made or replaced: its directory must be there and writable.
    std::string dir = DirectoryOf(file.target);
    struct stat ds;
    if (stat(dir.c_str(), &ds) != 0) {
        error = CannotWrite(file, std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(ds.st_mode)) {
        error = CannotWrite(file, std::strerror(ENOTDIR));
        return false;
    }
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        error = CannotWrite(file, std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

bool OutputsCheck(const std::string& input, std::vector<OutputFile>& outputs, std::string& error) {
    struct stat in;
    bool inputKnown = stat(input.c_str(), &in) == 0;
    for (size_t i = 0; i < outputs.size(); i++) {
        OutputFile& file = outputs[i];
        if (!CheckOne(file, error)) return false;
        if (inputKnown && file.exists && file.dev == in.st_dev && file.ino == in.st_ino) {
            error = CannotWrite(file, std::string("it is the score being read ('") + input + "')");
            return false;
        }
        for (size_t j = 0; j < i; j++) {
            if (!SameFile(file, outputs[j])) continue;
            error = CannotWrite(file, std::string("it is the same file as ") + outputs[j].option + " '" +
                                          outputs[j].path + "'");
            return false;
        }
    }
    return true;
}

bool OutputOpen(OutputFile& file, std::string& error) {
    if (file.way == OutputWay::Direct || file.way == OutputWay::Append) {
        int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
        if (file.way == OutputWay::Append) flags |= O_APPEND | O_CREAT;
        // A regular file reached through another process's descriptor is
        // written from its start, as any program opening it would.
        else if (file.regular) flags |= O_TRUNC;
        int fd;
        if (file.descriptor >= 0) {
            // Written as the shell set it up: appending after >>, a socket
            // that cannot be opened again.
            fd = fcntl(file.descriptor, F_DUPFD_CLOEXEC, 0);
        } else {
            do {
                fd = open(file.target.c_str(), flags, 0666);
            } while (fd < 0 && errno == EINTR);
        }
        if (fd < 0) {
            error = CannotWrite(file, std::strerror(errno));
            return false;
        }
        file.fd = fd;
        return true;
    }

    // Short, so that a name as long as the system allows still has room.
    std::string dir = DirectoryOf(file.target);
    std::string temp = (dir == "/" ? dir : dir + "/") + ".orva-XXXXXX";
    SignalsHeld held;
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = CannotWrite(file, std::strerror(errno));
        return false;
    }
    if (!AddPending(temp)) {
        close(fd);
        unlink(temp.c_str());
        error = CannotWrite(file, std::strerror(ENAMETOOLONG));
        return false;
    }
    file.temp = temp;
    file.fd = fd;
    mode_t mode;
    if (file.exists) {
        // Owner first: a change of owner clears the set-id bits. Only root
        // may give a file away; anyone else keeps their own.
        int owned = fchown(fd, file.uid, file.gid);
        (void)owned;
        mode = file.mode;
    } else {
        // mkstemp makes the file private; give it the usual mode for a new file.
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    return true;
}

bool OutputsCommit(std::vector<OutputFile>& outputs, std::string& error) {
    SignalsHeld held;
    for (OutputFile& file : outputs) {
        if (file.temp.empty()) continue;
        if (rename(file.temp.c_str(), file.target.c_str()) != 0) {
            error = CannotWrite(file, std::strerror(errno));
            return false;
        }
        DropPending(file.temp);
        file.temp.clear();
    }
    return true;
}

void OutputDiscard(OutputFile& file) {
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    if (file.temp.empty()) return;
    SignalsHeld held;
    unlink(file.temp.c_str());
    DropPending(file.temp);
    file.temp.clear();
}

void OutputSignalsCatch() {
    struct sigaction action {};
    action.sa_handler = RemovePendingAndStop;
    sigemptyset(&action.sa_mask);
    for (int sig : stoppingSignals) sigaddset(&action.sa_mask, sig);
    for (int i = 0; i < stoppingCount; i++) {
        caught[i] = false;
        if (sigaction(stoppingSignals[i], nullptr, &savedActions[i]) != 0) continue;
        // An ignored signal stays ignored (nohup, a shell's background job).
        if (savedActions[i].sa_handler == SIG_IGN) continue;
        caught[i] = sigaction(stoppingSignals[i], &action, nullptr) == 0;
    }
}

void OutputSignalsRestore() {
    for (int i = 0; i < stoppingCount; i++)
        if (caught[i]) sigaction(stoppingSignals[i], &savedActions[i], nullptr);
    for (bool& c : caught) c = false;
}

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = (const char*)data;
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        size -= (size_t)n;
    }
    return true;
}

FolderEntry FolderEntryOf(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return FolderEntry::None;
    if (S_ISREG(st.st_mode)) return FolderEntry::Regular;
    if (S_ISLNK(st.st_mode)) return FolderEntry::Link;
    if (S_ISFIFO(st.st_mode)) return FolderEntry::Fifo;
    if (S_ISSOCK(st.st_mode)) return FolderEntry::Socket;
    if (S_ISDIR(st.st_mode)) return FolderEntry::Folder;
    return FolderEntry::Device;
}

const char* FolderEntryText(FolderEntry entry) {
    switch (entry) {
    case FolderEntry::Link: return "a symbolic link";
    case FolderEntry::Fifo: return "a FIFO";
    case FolderEntry::Device: return "a device";
    case FolderEntry::Socket: return "a socket";
    case FolderEntry::Folder: return "a folder";
    default: return "";
    }
}

bool WriteFolderFile(const std::string& path, const std::string& text, bool replaceOther, std::string& error) {
    auto fail = [&](const std::string& why) {
        error = "cannot write '" + path + "': " + why;
        return false;
    };
    struct stat old;
    bool exists = lstat(path.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return fail(std::strerror(errno));
    FolderEntry entry = FolderEntryOf(path);
    if (entry == FolderEntry::Folder) return fail("it is a folder");
    if (exists && entry != FolderEntry::Regular && !replaceOther)
        return fail(std::string("it is ") + FolderEntryText(entry) + ", not a regular file, and is never written "
                    "through");
    std::string dir = DirectoryOf(path);
    std::string temp = (dir == "/" ? dir : dir + "/") + ".orva-XXXXXX";
    SignalsHeld held;
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    if (!AddPending(temp)) {
        close(fd);
        unlink(temp.c_str());
        return fail(std::strerror(ENAMETOOLONG));
    }
    mode_t mode;
    if (exists && entry == FolderEntry::Regular) {
        // Owner first: a change of owner clears the set-id bits. Only root
        // may give a file away; anyone else keeps their own.
        int owned = fchown(fd, old.st_uid, old.st_gid);
        (void)owned;
        mode = old.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text.data(), text.size()) && fsync(fd) == 0;
    int err = errno;
    if (close(fd) != 0 && ok) ok = false, err = errno;
    // rename replaces the name itself: a link's target is never touched.
    if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false, err = errno;
    if (!ok) unlink(temp.c_str());
    DropPending(temp);
    return ok || fail(std::strerror(err));
}
