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
    int midiPort = 0;                     // midi-port = 0..65535
    uint16_t channels = midiAllChannels;  // channels = 1-9,11-16
    MidiSwitches switches;                // sustain-pedal, bend-range, mod-wheel, program-change
};

// The sound systems the audio setting names, "auto" (the first that plays)
// first.
constexpr int audioSystemCount = 5;
extern const char* const audioSystemNames[audioSystemCount];

// Parses a MIDI port number 0..65535 (midi-port, --midi-port).
bool ParseMidiPort(std::string_view text, int& port);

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

// Every setting as a line of the file, the whole file's text.
std::string SettingsText(const PlayerSettings& settings);

// Writes SettingsText to `path`, making its directories: the text goes to a
// new file beside it that replaces it only when complete, keeping the old
// file's mode and owner (WriteFolderFile), so a failure leaves the old file
// as it was and nothing else behind. A link, FIFO or device of that name is
// never written through: refused. False with `error`.
bool SaveSettings(const std::string& path, const PlayerSettings& settings, std::string& error);
