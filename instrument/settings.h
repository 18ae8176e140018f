// The settings that stay from one run to the next: the file
// $XDG_CONFIG_HOME/orva/orva.conf (~/.config/orva/orva.conf without it),
// read at start-up; the command line (app/options.h) sets them too and wins
// for its run. Nothing is written unless the player asks (--save-settings).
// Main thread, before anything starts.
//
// The file holds `name = value` lines; blank lines and lines starting with
// '#' are skipped, spaces around the name and value are not part of them.
// A line that cannot be used is reported "FILE:LINE: message" and leaves its
// setting at the default.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "instrument/midi_message.h"

struct PlayerSettings {
    std::string audio = "auto";           // audio = one of audioSystemNames
    std::string midiPort;                 // midi-port = a number 0..65535 or a part of a port's name; empty: 0
    uint16_t channels = midiAllChannels;  // channels = 1-9,11-16
    MidiSwitches switches;                // sustain-pedal, bend-range, mod-wheel, program-change
};

// The sound systems the audio setting names, "auto" (the first that plays)
// first.
constexpr int audioSystemCount = 5;
extern const char* const audioSystemNames[audioSystemCount];

// Parses a MIDI port choice (midi-port, --midi-port): a number 0..65535,
// or a part of a port's name (printable, at most 200 bytes).
bool ParseMidiPort(std::string_view text, std::string& port);

// The file's path from the environment; empty when neither XDG_CONFIG_HOME
// (absolute) nor HOME is set.
std::string SettingsPath();

// Sets one setting from its text. False with `error` ("unknown setting
// 'x'", "bend-range must be off or 1 to 24, not 'x'") and the setting left
// alone.
bool SetSetting(PlayerSettings& settings, std::string_view name, std::string_view value, std::string& error);

// Applies a settings file's text line by line; each line that cannot be
// used adds "PATH:LINE: message" to `errors` (its text escaped).
void ParseSettingsText(std::string_view text, const std::string& path, PlayerSettings& settings,
                       std::vector<std::string>& errors);

// Reads the file at `path` into `settings`. A file that does not exist is
// no error and changes nothing; one that cannot be read, or that is no
// regular file (a FIFO is never opened), adds one message. A byte order
// mark before the first line is skipped.
void LoadSettings(const std::string& path, PlayerSettings& settings, std::vector<std::string>& errors);

// The settings by name, in the order a new file lists them.
constexpr int settingCount = 7;
extern const char* const settingNames[settingCount];
// A setting's value as the file says it ("on", "1-9,11-16", "12").
std::string SettingValueText(const PlayerSettings& settings, std::string_view name);

// Every setting as a line of the file, the whole file's text.
std::string SettingsText(const PlayerSettings& settings);

// A file's text with the settings `names` set to their values in
// `settings`: each line that sets one of them says its value now (in its own
// indent and line end); those no line sets are added at the end. Every
// other line (comments, blank lines, other settings, unknown names, lines
// that could not be used) stays as it was, in its place. An empty text is
// a new file: a comment line, then the named settings.
std::string SettingsTextUpdated(std::string_view fileText, const PlayerSettings& settings,
                                const std::vector<std::string>& names);

// --save-settings: the file at `path` (read as LoadSettings reads it;
// missing is empty) rewritten by SettingsTextUpdated with the settings
// `names` the command line gave, its directories made as needed. The text
// goes to a new file beside it that replaces it only when complete, keeping
// the old file's mode and owner (WriteFolderFile), so a failure leaves the
// old file as it was and nothing else behind. A link, FIFO or device of
// that name is never written through: refused, as is a file that cannot be
// read. False with `error`.
bool SaveSettings(const std::string& path, const PlayerSettings& settings, const std::vector<std::string>& names,
                  std::string& error);
