#include "instrument/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/debug.h"
#include "base/safe_file.h"

const char* const audioSystemNames[audioSystemCount] = {"auto", "jack", "pulse", "alsa", "null"};

bool ParseMidiPort(std::string_view text, int& port) {
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > 65535) return false;
    port = value;
    return true;
}

namespace {

std::string_view Trim(std::string_view s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string_view::npos) return {};
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

bool ParseSwitch(std::string_view value, bool& on) {
    if (value == "on") on = true;
    else if (value == "off") on = false;
    else return false;
    return true;
}

bool ParseBendRange(std::string_view value, int32_t& range) {
    if (value == "off") {
        range = 0;
        return true;
    }
    if (value.empty() || value.size() > 2 || value.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    int r = std::atoi(std::string(value).c_str());
    if (r < 1 || r > 24) return false;
    range = r;
    return true;
}

std::string Quoted(std::string_view value) {
    std::string q(1, '\'');
    q.append(value);
    q.push_back('\'');
    return q;
}

}  // namespace

std::string SettingsPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // The XDG base directory rules ignore a relative path here.
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !home[0]) return std::string();
        base = std::string(home) + "/.config";
    }
    return base + "/orva/orva.conf";
}

bool SetSetting(PlayerSettings& s, std::string_view name, std::string_view value, std::string& error) {
    bool ok = true;
    if (name == "audio") {
        ok = false;
        for (const char* name : audioSystemNames) ok = ok || value == name;
        if (ok) s.audio = std::string(value);
        if (!ok) error = "audio must be jack, pulse, alsa, null or auto, not " + Quoted(value);
    } else if (name == "midi-port") {
        ok = ParseMidiPort(value, s.midiPort);
        if (!ok) error = "midi-port must be a port number 0 to 65535, not " + Quoted(value);
    } else if (name == "channels") {
        ok = ParseMidiChannels(value, s.channels);
        if (!ok) error = "channels must list MIDI channels 1 to 16 and ranges of them, such as 1-9,11-16, not " +
                         Quoted(value);
    } else if (name == "sustain-pedal") {
        ok = ParseSwitch(value, s.switches.sustainPedal);
        if (!ok) error = "sustain-pedal must be on or off, not " + Quoted(value);
    } else if (name == "bend-range") {
        ok = ParseBendRange(value, s.switches.bendRange);
        if (!ok) error = "bend-range must be off or a number of semitones 1 to 24, not " + Quoted(value);
    } else if (name == "mod-wheel") {
        if (value == "lfo") s.switches.modWheel = true;
        else if (value == "off") s.switches.modWheel = false;
        else ok = false;
        if (!ok) error = "mod-wheel must be lfo or off, not " + Quoted(value);
    } else if (name == "program-change") {
        ok = ParseSwitch(value, s.switches.programChange);
        if (!ok) error = "program-change must be on or off, not " + Quoted(value);
    } else {
        ok = false;
        error = "unknown setting " + Quoted(name);
    }
    return ok;
}

void ParseSettingsText(std::string_view text, const std::string& path, PlayerSettings& settings,
                       std::vector<std::string>& errors) {
    // An editor's byte order mark is not part of the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    int number = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        number++;
        if (line.empty() || line[0] == '#') continue;
        std::string error;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) error = "expected 'name = value', not '" + std::string(line) + "'";
        else SetSetting(settings, Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)), error);
        if (!error.empty()) errors.push_back(EscapeControls(path + ":" + std::to_string(number) + ": " + error));
    }
}

void LoadSettings(const std::string& path, PlayerSettings& settings, std::vector<std::string>& errors) {
    if (path.empty()) return;
    auto fail = [&](const std::string& why) {
        errors.push_back(EscapeControls("orva: cannot read settings '" + path + "': " + why) + " (using the defaults)");
    };
    // Looked at before it is opened, and opened so that the open cannot
    // wait: a FIFO would hold up every start until something wrote to it.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) fail(std::strerror(errno));
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        fail(S_ISDIR(st.st_mode) ? std::string(std::strerror(EISDIR))
             : S_ISFIFO(st.st_mode) ? std::string("it is a FIFO, not a settings file")
                                    : std::string("it is not a regular file"));
        return;
    }
    int fd;
    do {
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    std::string text;
    int err = fd < 0 ? errno : 0;
    if (!err && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) err = EINVAL;
    // A settings file is a few lines: anything past 64 kB is not one.
    constexpr size_t most = 65536;
    while (!err) {
        char chunk[4096];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        text.append(chunk, (size_t)n);
        if (text.size() > most) err = EFBIG;
    }
    if (fd >= 0) close(fd);
    if (err) {
        fail(std::strerror(err));
        return;
    }
    ParseSettingsText(text, path, settings, errors);
}

std::string SettingsText(const PlayerSettings& s) {
    std::string text = "# ORVA settings, written by orva --save-settings; name = value\n";
    auto line = [&](const char* name, const std::string& value) { text += std::string(name) + " = " + value + "\n"; };
    line("audio", s.audio);
    line("midi-port", std::to_string(s.midiPort));
    // The channel list as ranges of the set bits.
    std::string channels;
    for (int c = 1; c <= 16;) {
        if (!(s.channels >> (c - 1) & 1u)) {
            c++;
            continue;
        }
        int last = c;
        while (last < 16 && (s.channels >> last & 1u)) last++;
        if (!channels.empty()) channels += ",";
        channels += std::to_string(c);
        if (last > c) {
            channels.push_back('-');
            channels += std::to_string(last);
        }
        c = last + 1;
    }
    // No channel at all cannot be written as a list; all 16 is the default.
    line("channels", channels.empty() ? "1-16" : channels);
    line("sustain-pedal", s.switches.sustainPedal ? "on" : "off");
    line("bend-range", s.switches.bendRange ? std::to_string(s.switches.bendRange) : "off");
    line("mod-wheel", s.switches.modWheel ? "lfo" : "off");
    line("program-change", s.switches.programChange ? "on" : "off");
    return text;
}

namespace {

// mkdir -p for the directories above `path`, new ones private to the user
// as the XDG base directory rules ask.
bool MakeParents(const std::string& path, std::string& error) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string dir = path.substr(0, slash);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot make '" + dir + "': " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace

bool SaveSettings(const std::string& path, const PlayerSettings& settings, std::string& error) {
    if (path.empty()) {
        error = "no place for the settings file (neither XDG_CONFIG_HOME nor HOME is set)";
        return false;
    }
    if (!MakeParents(path, error)) return false;
    return WriteFolderFile(path, SettingsText(settings), false, error);
}
