#include "tests/support/folder_entries.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return (bool)out;
}

bool MakeSocket(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    bool ok = fd >= 0 && bind(fd, (sockaddr*)&a, sizeof a) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

}  // namespace

const EntryKind entryKinds[entryKindCount] = {
    {"a regular file", [](const std::string& p, const std::string&, const std::string& t) { return WriteText(p, t); }},
    {"a link to a file outside",
     [](const std::string& p, const std::string& o, const std::string&) {
         return symlink((o + "/bashrc").c_str(), p.c_str()) == 0;
     }},
    {"a dangling link",
     [](const std::string& p, const std::string& o, const std::string&) {
         return symlink((o + "/new-file").c_str(), p.c_str()) == 0;
     }},
    {"a link to a FIFO outside",
     [](const std::string& p, const std::string& o, const std::string&) {
         return symlink((o + "/fifo").c_str(), p.c_str()) == 0;
     }},
    {"a FIFO", [](const std::string& p, const std::string&, const std::string&) { return mkfifo(p.c_str(), 0644) == 0; }},
    {"a socket", [](const std::string& p, const std::string&, const std::string&) { return MakeSocket(p); }},
    // The numbers of /dev/null.
    {"a device",
     [](const std::string& p, const std::string&, const std::string&) {
         return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
     }},
    {"a folder", [](const std::string& p, const std::string&, const std::string&) { return mkdir(p.c_str(), 0755) == 0; }},
};

bool MakeOutside(const std::string& outside) {
    std::string command = "rm -rf '" + outside + "'";
    if (std::system(command.c_str()) != 0 || mkdir(outside.c_str(), 0755) != 0) return false;
    return WriteText(outside + "/bashrc", "precious\n") && mkfifo((outside + "/fifo").c_str(), 0644) == 0;
}

std::string OutsideChanged(const std::string& outside) {
    std::ifstream in(outside + "/bashrc", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text != "precious\n") return "bashrc now holds '" + text.substr(0, 200) + "'";
    struct stat st;
    if (lstat((outside + "/fifo").c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return "the FIFO is gone";
    DIR* d = opendir(outside.c_str());
    if (!d) return "the folder is gone";
    std::string extra;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && name != "bashrc" && name != "fifo") extra += " " + name;
    }
    closedir(d);
    return extra.empty() ? std::string() : "new there:" + extra;
}
