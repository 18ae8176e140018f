// Writing a user's files so that nothing they had is lost: the checks every
// output path passes before anything is written, and the ways an output is
// written.
//
// A regular file (or a symlink to one, or a name not yet taken) is written
// to a short-named temporary file in its directory and renamed over it only
// when complete, with the old file's mode (and, where allowed, owner). A
// device, FIFO or socket, or a file reached through a descriptor link of
// /proc, is written where it is and never replaced; one of this process's
// own descriptors (/dev/stdout) is written through that descriptor. A log is
// opened for appending. While temporary files exist, SIGTERM, SIGINT, SIGHUP
// and SIGPIPE remove them before the process ends by the signal.
//
// Main thread only; the signal handler reads only the fixed list of
// temporary names kept here.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class OutputWay : uint8_t { Replace, Direct, Append };

struct OutputFile {
    std::string path;        // as given
    const char* option;      // what named it, for messages: "-o"
    bool append = false;     // a log: appended to, never replaced
    // Filled by OutputsCheck:
    std::string target;      // the path with the symlinks of its last part followed
    OutputWay way = OutputWay::Replace;
    bool exists = false;     // target exists
    bool regular = false;    // target exists and is a regular file
    int descriptor = -1;     // Direct through a link of /proc/self/fd: that descriptor
    dev_t dev = 0;           // exists: the file's identity
    ino_t ino = 0;
    mode_t mode = 0;         // Replace over an existing file: kept by the new one
    uid_t uid = 0;
    gid_t gid = 0;
    // Filled by OutputOpen:
    std::string temp;        // Replace: the temporary file while it exists
    int fd = -1;             // open for writing
};

// Follows and classifies each output and refuses, before anything is
// written: a directory, a path whose directory does not exist or cannot be
// written, an output that is the input or that an earlier output also
// names. Files are compared as files: by device and inode after links, a
// name not yet taken by its directory's real path. `input` that cannot be
// looked at is left to its reader. On failure `error` is the message.
bool OutputsCheck(const std::string& input, std::vector<OutputFile>& outputs, std::string& error);

// Opens a checked output: creates the temporary file (Replace; it is then
// removed by a stopping signal), opens the file itself (Direct; a FIFO waits
// for its reader here) or opens it for appending (Append). Sets `fd`.
bool OutputOpen(OutputFile& file, std::string& error);

// Renames every temporary file over its target, the stopping signals held
// off until the last rename. The descriptors must be closed already.
bool OutputsCommit(std::vector<OutputFile>& outputs, std::string& error);

// Closes an output and removes its temporary file; a Direct or Append
// output is left as written.
void OutputDiscard(OutputFile& file);

// Catches SIGTERM, SIGINT, SIGHUP and SIGPIPE (those not ignored) so that
// they remove the temporary files and then end the process as they would
// have (status 128 + N); OutputSignalsRestore puts back what was there.
void OutputSignalsCatch();
void OutputSignalsRestore();

// Writes all of `size` bytes, retrying after interruptions; false with errno.
bool WriteAll(int fd, const void* data, size_t size);

// What a name of a folder ORVA keeps its own files in (the patch library,
// the settings folder) holds, the name itself looked at (lstat: a link is a
// link, not what it names).
enum class FolderEntry : uint8_t { None, Regular, Link, Fifo, Device, Socket, Folder };
FolderEntry FolderEntryOf(const std::string& path);
// "a symbolic link", "a FIFO", ...: for messages. Empty for None and Regular.
const char* FolderEntryText(FolderEntry entry);

// Writes `text` as the regular file `path` of one of ORVA's folders, which
// must exist: to a temporary file beside it, renamed over the name only when
// complete and on disk. A regular file there keeps its mode and (where
// allowed) its owner; a new one gets the usual mode for a new file. Nothing
// is ever written through the name: a symbolic link, FIFO, device or socket
// there is refused, or, with `replaceOther` (the player said yes to
// overwriting it), replaced by the new regular file, whatever it named left
// alone; a folder is always refused. No open blocks. False with `error`,
// everything left as it was.
bool WriteFolderFile(const std::string& path, const std::string& text, bool replaceOther, std::string& error);
