/*
 * Turns the lines of a small text file into a PlayerSettings and back again. Loading runs from
 * SettingsPath through a guarded read to ParseSettingsText, which hands name and value pairs to
 * SetSetting. Saving reads the same file, lets SettingsTextUpdated replace the lines of the chosen
 * settings, and writes the result. Both directions meet in the names: one listed in settingNames
 * needs a branch in SetSetting and one in SettingValueText, and the text the second gives must be
 * accepted by the first, or a saved file would not load.
 */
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

// The text is copied into `port` after the last check, so a refused value leaves the previous port
// in place.
bool ParseMidiPort(std::string_view text, std::string& port) {
    if (text.empty() || text.size() > 200) return false;
    bool digits = text.find_first_not_of("0123456789") == std::string_view::npos;
    // Digits alone mean a port number. The length is tested before atoi so that a long run of
    // digits cannot overflow an int: 99999 gets through to the 65535 test and fails there, while
    // 000001 is already refused for its six digits.
    if (digits && (text.size() > 5 || std::atoi(std::string(text).c_str()) > 65535)) return false;
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, count as
    // below 0x20 and refuse a name with an accent. Refusing control characters also keeps a line
    // end out of the one-line file format.
    for (char c : text)
        if ((unsigned char)c < 0x20 || c == 0x7f) return false;
    port = std::string(text);
    return true;
}

namespace {

// Returns a view into the caller's text, valid only as long as that text. The carriage return is
// in the set so that files with CRLF line ends parse like others; a blank line gives an empty
// view.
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

// Zero is spelled "off" and the digit 0 is refused. At most two digits reach atoi, so it cannot
// overflow; "07" is taken as 7, "25" fails the range test.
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

// An unset, empty or relative XDG_CONFIG_HOME falls back to HOME. The empty result is a value
// callers test for: LoadSettings then does nothing, SaveSettings fails with a message.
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

// `error` is written only on failure and not cleared on success, so a caller that judges by the
// text, as ParseSettingsText does, must pass in an empty string.
bool SetSetting(PlayerSettings& s, std::string_view name, std::string_view value, std::string& error) {
    bool ok = true;
    if (name == "audio") {
        ok = false;
        for (const char* name : audioSystemNames) ok = ok || value == name;
        if (ok) s.audio = std::string(value);
        if (!ok) error = "audio must be jack, pulse, alsa, null or auto, not " + Quoted(value);
    } else if (name == "midi-port") {
        ok = ParseMidiPort(value, s.midiPort);
        if (!ok) error = "midi-port must be a port number 0 to 65535 or a part of a port's name, not " + Quoted(value);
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

// Lines are applied in order, so when a setting is given twice the later usable line wins. A bad
// line is reported and parsing goes on with the next.
void ParseSettingsText(std::string_view text, const std::string& path, PlayerSettings& settings,
                       std::vector<std::string>& errors) {
    // An editor's byte order mark is not part of the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    int number = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        // The last line may lack a line end; then the whole rest is removed, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Counted before blank lines and comments are skipped, so reported numbers match what an
        // editor shows.
        number++;
        if (line.empty() || line[0] == '#') continue;
        std::string error;
        // The first '=' splits the line, so a value may contain more of them: "midi-port = a=b"
        // gives the port name "a=b".
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) error = "expected 'name = value', not '" + std::string(line) + "'";
        else SetSetting(settings, Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)), error);
        if (!error.empty()) errors.push_back(EscapeControls(path + ":" + std::to_string(number) + ": " + error));
    }
}

namespace {

// The file's text: false with why it cannot be read, `missing` when it is
// not there (no error). Looked at before it is opened, and opened so that
// the open cannot wait: a FIFO would hold up every start until something
// wrote to it.
bool ReadSettingsFile(const std::string& path, std::string& text, bool& missing, std::string& why) {
    missing = false;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        // Only ENOENT counts as missing. Other failures, such as a directory that may not be
        // searched, are errors for both loading and saving.
        missing = errno == ENOENT;
        why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? std::string(std::strerror(EISDIR))
              : S_ISFIFO(st.st_mode) ? std::string("it is a FIFO, not a settings file")
                                     : std::string("it is not a regular file");
        return false;
    }
    int fd;
    do {
        // O_NONBLOCK covers a FIFO put in place after the stat above: opening it for reading then
        // returns at once instead of waiting for a writer.
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    int err = fd < 0 ? errno : 0;
    // Checked again on the open descriptor, since the path may name something else by now than it
    // did at the stat.
    if (!err && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) err = EINVAL;
    // A settings file is a few lines: anything past 64 kB is not one.
    constexpr size_t most = 65536;
    // Ends at end of file, on a read error or once the text passes the limit; exactly 65536 bytes
    // are still accepted. On failure `text` may hold a part of the file, so callers must not use
    // it.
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
    if (err) why = std::strerror(err);
    return err == 0;
}

// The channel list as ranges of the set bits; all 16 for none, which no
// list can say.
std::string ChannelsText(uint16_t set) {
    // Bit c - 1 stands for channel c. For 0xFDFF only bit 9 is clear: the run from 1 stops at 9,
    // channel 10 is skipped and the run from 11 reaches 16, giving "1-9,11-16".
    std::string channels;
    for (int c = 1; c <= 16;) {
        if (!(set >> (c - 1) & 1u)) {
            c++;
            continue;
        }
        int last = c;
        while (last < 16 && (set >> last & 1u)) last++;
        if (!channels.empty()) channels += ",";
        channels += std::to_string(c);
        if (last > c) {
            channels.push_back('-');
            channels += std::to_string(last);
        }
        c = last + 1;
    }
    return channels.empty() ? "1-16" : channels;
}

const char* const header = "# ORVA settings, written by orva --save-settings; name = value\n";

}  // namespace

void LoadSettings(const std::string& path, PlayerSettings& settings, std::vector<std::string>& errors) {
    if (path.empty()) return;
    std::string text, why;
    bool missing;
    if (!ReadSettingsFile(path, text, missing, why)) {
        // A missing file is the normal first start and stays silent.
        if (!missing)
            errors.push_back(EscapeControls("orva: cannot read settings '" + path + "': " + why) +
                             " (using the defaults)");
        return;
    }
    ParseSettingsText(text, path, settings, errors);
}

const char* const settingNames[settingCount] = {"audio",         "midi-port",  "channels", "sustain-pedal",
                                                "bend-range",    "mod-wheel",  "program-change"};

std::string SettingValueText(const PlayerSettings& s, std::string_view name) {
    if (name == "audio") return s.audio;
    // An empty port is written as 0 because ParseMidiPort refuses empty text; likewise a bend
    // range of 0 below becomes "off".
    if (name == "midi-port") return s.midiPort.empty() ? "0" : s.midiPort;
    if (name == "channels") return ChannelsText(s.channels);
    if (name == "sustain-pedal") return s.switches.sustainPedal ? "on" : "off";
    if (name == "bend-range") return s.switches.bendRange ? std::to_string(s.switches.bendRange) : "off";
    if (name == "mod-wheel") return s.switches.modWheel ? "lfo" : "off";
    if (name == "program-change") return s.switches.programChange ? "on" : "off";
    return std::string();
}

std::string SettingsText(const PlayerSettings& s) {
    std::string text = header;
    for (const char* name : settingNames) text += std::string(name) + " = " + SettingValueText(s, name) + "\n";
    return text;
}

// Works on whole lines with their line ends, so untouched ones are copied byte for byte. With the
// range at 12, "  bend-range=2\r\n" becomes "  bend-range = 12\r\n". A setting given on several
// lines is rewritten on all of them, so no older value can win on the next load.
std::string SettingsTextUpdated(std::string_view file, const PlayerSettings& s, const std::vector<std::string>& names) {
    auto given = [&](std::string_view name) {
        for (const std::string& n : names)
            if (n == name) return true;
        return false;
    };
    std::vector<std::string> written;
    std::string out = file.empty() ? std::string(header) : std::string();
    while (!file.empty()) {
        size_t end = file.find('\n');
        std::string_view line = file.substr(0, end == std::string_view::npos ? file.size() : end + 1);
        file.remove_prefix(line.size());
        std::string_view body = line;
        // The name as ParseSettingsText reads it (the first line's byte
        // order mark aside, which stays).
        if (out.empty() && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
        std::string_view trimmed = Trim(body);
        size_t eq = trimmed.find('=');
        std::string_view name = eq == std::string_view::npos || trimmed.empty() || trimmed[0] == '#'
                                    ? std::string_view()
                                    : Trim(trimmed.substr(0, eq));
        if (name.empty() || !given(name)) {
            out.append(line);
            continue;
        }
        // The line's own indent and line end are kept.
        std::string_view ending = line.substr(line.find_last_not_of("\r\n") + 1);
        // Copies the three bytes of a byte order mark if one was stripped from this line,
        // otherwise nothing.
        out.append(line.substr(0, line.size() - body.size()));
        out.append(body.substr(0, body.find_first_not_of(" \t")));
        out += std::string(name) + " = " + SettingValueText(s, name);
        out.append(ending.empty() ? std::string_view("\n") : ending);
        written.emplace_back(name);
    }
    // Without this, a setting added below would be glued to an unterminated last line.
    if (!out.empty() && out.back() != '\n') out += '\n';
    // Added lines follow the order of settingNames, not that of `names`.
    for (const char* name : settingNames) {
        if (!given(name)) continue;
        bool done = false;
        for (const std::string& w : written) done = done || w == name;
        if (!done) out += std::string(name) + " = " + SettingValueText(s, name) + "\n";
    }
    return out;
}

namespace {

// mkdir -p for the directories above `path`, new ones private to the user
// as the XDG base directory rules ask.
bool MakeParents(const std::string& path, std::string& error) {
    // The search starts at 1 to pass over the root slash, and the part after the last slash, the
    // file itself, is not made. Existing directories answer EEXIST and keep their mode.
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

bool SaveSettings(const std::string& path, const PlayerSettings& settings, const std::vector<std::string>& names,
                  std::string& error) {
    if (path.empty()) {
        error = "no place for the settings file (neither XDG_CONFIG_HOME nor HOME is set)";
        return false;
    }
    std::string text, why;
    bool missing;
    // A file that exists but cannot be read stops the save here. Going on with empty text would
    // replace the player's other settings and comments with a new file.
    if (!ReadSettingsFile(path, text, missing, why) && !missing) {
        error = "cannot write '" + path + "': " + why;
        return false;
    }
    if (!MakeParents(path, error)) return false;
    return WriteFolderFile(path, SettingsTextUpdated(text, settings, names), false, error);
}
