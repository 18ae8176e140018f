// The command line: one table of every option of both commands (the live
// program and `orva render`), which parses them and writes both usage texts
// and the help, so what is accepted and what is documented cannot differ.
//
// An option with a value takes it as the next argument or, for a long
// option, after '=' (--rate=44100). A switch with a "--no-" form
// (--sustain-pedal, --no-sustain-pedal) turns its setting on or off. The
// player's settings file is read first; the command line wins for its run.
// Main thread, before anything starts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/live.h"
#include "instrument/settings.h"
#include "offline/render.h"

enum class Command : uint8_t { Live, Render };

// Which commands an option belongs to: a bit per Command, and the
// program's own questions (--help, --version, --list-patches), which stand
// alone after `orva`.
constexpr uint8_t forLive = 1u << (int)Command::Live;
constexpr uint8_t forRender = 1u << (int)Command::Render;
constexpr uint8_t forBoth = forLive | forRender;
constexpr uint8_t forProgram = 4;

// Everything the options of one command line set.
struct CommandLine {
    PlayerSettings settings;  // the settings file's, then the options'
    std::vector<std::string> settingsGiven;  // the settings the options set, by name, each once
    LiveOptions live;
    bool saveSettings = false;  // --save-settings
    RenderRequest render;
    bool help = false;  // `orva render --help`
};

struct OptionDesc {
    const char* name;   // "--audio", "-o"
    const char* value;  // what it takes, as the usage names it ("API"); null for a switch
    uint8_t commands;   // forLive, forRender, forBoth or forProgram
    const char* help;   // one line of help
    bool negatable;     // a switch that also has its "--no-" form
    // Sets what the option says: its value, or `on` for a switch (false for
    // its --no- form). False with the message.
    bool (*apply)(CommandLine& line, std::string_view value, bool on, std::string& error);
    bool required = false;  // shown unbracketed in the synopsis: the command needs it
    // The words the value may be, where `value` names their kind ("API")
    // rather than listing them ("lfo|off"): for the completion.
    const char* const* choices = nullptr;
    int choiceCount = 0;
};
extern const OptionDesc options[];
extern const int optionCount;

enum class ParseOutcome : uint8_t { Ok, Unknown, Bad };

// Parses the arguments of `command` (for render, those after "render") into
// `line` on top of what it holds. Unknown: an argument that is no option of
// the command ("unknown option 'x'"); Bad: a missing or bad value, or a
// second SCORE. The message quotes the arguments as given (the caller
// escapes it).
ParseOutcome ParseOptions(Command command, int argc, char** argv, CommandLine& line, std::string& error);

// The usage of one command, or of the whole program: the synopsis and a
// line per option, from the table.
std::string UsageText(Command command);
std::string ProgramUsage();

// `orva ...` without a command word: parses, saves the settings when asked
// and runs the live program. Returns the exit status.
int LiveCommand(int argc, char** argv);
// `orva render ...` with the arguments after "render". The settings file's
// channels and switches apply, its audio system and MIDI port do not; its
// complaints go to standard error and the render goes on. Returns the exit
// status: 0, or 2 with a message on standard error and no output file.
int RenderCommand(int argc, char** argv);
