/*
 * Turns the arguments of the live program and of the renderer into one CommandLine and writes the
 * usage texts, both from a single table of options. LiveCommand and RenderCommand load the
 * settings file into line.settings, then ParseOptions finds a row for each option and calls its
 * apply, which overwrites what the file set. Options the settings file shares go to line.settings
 * and are copied into the live or render request after parsing; the others go straight into
 * line.live or line.render. Failures come back as a message in `error`, which the commands print
 * before they return an exit status.
 */
#include "app/options.h"

#include <charconv>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "base/debug.h"
#include "devices/audio_out.h"
#include "offline/score.h"
#include "patch/library.h"

namespace {

std::string Quoted(std::string_view value) { return "'" + std::string(value) + "'"; }

// What --save-settings writes: the settings the command line set.
void Given(CommandLine& line, const char* name) {
    // A repeated option enters its name once: `--bend-range 2 --bend-range 5` leaves a single
    // "bend-range" in the list.
    for (const std::string& n : line.settingsGiven)
        if (n == name) return;
    line.settingsGiven.emplace_back(name);
}

// A setting of the settings file, by its name there.
bool Setting(CommandLine& line, const char* name, std::string_view value, std::string& error) {
    // The name is noted after the value is accepted, so a refused value never reaches the list
    // that SaveSettings is given.
    if (!SetSetting(line.settings, name, value, error)) return false;
    Given(line, name);
    return true;
}

// A switch of the settings file: on, off, or the value given after '='.
bool SettingSwitch(CommandLine& line, const char* name, std::string_view value, bool on, std::string& error) {
    // The value is empty for a bare switch, so `on` decides: --sustain-pedal gives "on",
    // --no-sustain-pedal gives "off", and --sustain-pedal=off passes its own "off" through.
    return Setting(line, name, value.empty() ? (on ? "on" : "off") : value, error);
}

// A whole number in decimal digits within least..most, both included; no sign, space or unit.
// `value` is written on success alone, so after a failure the caller's default still stands.
bool ParseWhole(std::string_view text, uint32_t least, uint32_t most, uint32_t& value) {
    // Nine digits at most, 999999999, always fit in 32 bits, so the conversion below cannot
    // overflow.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    uint32_t v;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || v < least || v > most) return false;
    value = v;
    return true;
}

// For options whose value is free text: `--patch=` and `--patch ""` both get past ParseOptions,
// which refuses only a missing argument, and would otherwise look like no --patch at all.
bool NeedsValue(std::string_view value, const char* name, std::string& error) {
    if (!value.empty()) return true;
    error = std::string("'") + name + "' needs a value";
    return false;
}

// A decimal number of dB with an optional sign, within the --gain range.
bool ParseGain(std::string_view text, double& db) {
    // The sign and the unit are taken off before the number is read: "-6dB" becomes "6dB", then
    // "6", is read as 6 and negated to -6. The unit is matched in this spelling only, and a bare
    // "dB" keeps its letters and goes to ParseSeconds as it is.
    std::string_view digits = text;
    bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    if (digits.size() > 2 && digits.substr(digits.size() - 2) == "dB") digits.remove_suffix(2);
    double value;
    if (!ParseSeconds(digits, value)) return false;
    if (negative) value = -value;
    // Written as a negated "within" test so that a NaN, for which both comparisons are false, is
    // refused too.
    if (!(value >= renderGainMin && value <= renderGainMax)) return false;
    db = value;
    return true;
}

// Ends in "not " because the refused value, quoted, is appended to it.
const char* const channelsRule = "must list MIDI channels 1 to 16 and ranges of them, such as 1-9,11-16, not ";

}  // namespace

// The columns are name, value placeholder (null for a switch), commands, help, whether a --no-
// form exists, and apply, then optionally whether it is required and a list of choices. The order
// here is the order in the usage, the manual page and the completion. The forProgram rows have no
// apply: main answers them itself, and they must stay out of reach of ParseOptions, which calls
// apply without a test. A value made of lowercase words, such as "lfo|off", also becomes the
// completion's choices.
const OptionDesc options[] = {
    {"--help", nullptr, forProgram, "this help, and `orva render --help` the renderer's", false, nullptr},
    {"--version", nullptr, forProgram, "the version, the build and the render paths this processor runs", false,
     nullptr},
    {"--list-patches", nullptr, forProgram, "list the library: factory patches by category, then yours", false,
     nullptr},
    {"--list-midi-ports", nullptr, forProgram, "list the MIDI input ports that --midi-port chooses from", false,
     nullptr},

    {"-o", "OUT.wav", forRender, "the sound file: .wav (16-bit), .flac or .ogg (Vorbis) by its extension", false,
     [](CommandLine& l, std::string_view v, bool, std::string&) {
         // The `true` that ends this row only drops the brackets in the synopses; ParseOptions
         // does not enforce it. RenderCommand checks for a missing output name after parsing.
         l.render.out = std::string(v);
         return true;
     },
     true},
    {"--rate", "HZ", forRender, "the output rate, 8000 to 192000 Hz (default 48000)", false,
     [](CommandLine& l, std::string_view v, bool, std::string& error) {
         // The message takes its bounds from the constants, but the help text spells the numbers
         // out, so a changed limit has to be changed in both.
         if (ParseWhole(v, renderRateMin, renderRateMax, l.render.settings.rate)) return true;
         error = "--rate must be a whole number of Hz from " + std::to_string(renderRateMin) + " to " +
                 std::to_string(renderRateMax) + ", not " + Quoted(v);
         return false;
     }},
    {"--block", "FRAMES", forRender, "frames per engine call, 1 to 65536 (default 480)", false,
     [](CommandLine& l, std::string_view v, bool, std::string& error) {
         if (ParseWhole(v, 1, renderBlockMax, l.render.settings.block)) return true;
         error = "--block must be a whole number of frames from 1 to " + std::to_string(renderBlockMax) + ", not " +
                 Quoted(v);
         return false;
     }},
    {"--seconds", "S", forRender, "the render's length (default: the score's end, or its last event + 2 s)", false,
     [](CommandLine& l, std::string_view v, bool, std::string& error) {
         if (ParseSeconds(v, l.render.settings.seconds)) {
             // Marks a length that was asked for, as opposed to the default the help describes.
             l.render.settings.hasSeconds = true;
             return true;
         }
         error = "--seconds must be a decimal number of seconds (such as 2.5, at most 1e9), not " + Quoted(v);
         return false;
     }},
    {"--gain", "DB", forRender,
     "the output's gain after the effects, -60 to +60 dB (default 0); a render that clipped says which would fit",
     false,
     [](CommandLine& l, std::string_view v, bool, std::string& error) {
         if (ParseGain(v, l.render.settings.gainDb)) return true;
         error = "--gain must be a decimal number of dB from -60 to +60, such as -6 or -1.5, not " + Quoted(v);
         return false;
     }},
    {"--keys", "\"KEY ...\"", forRender, "type these keys first, such as \"F4 Right Down shift+Right\"", false,
     [](CommandLine& l, std::string_view v, bool, std::string&) {
         l.render.keys = std::string(v);
         return true;
     }},
    {"--screen", "SCREEN.txt", forRender, "write the screen at the end: 50 lines of text, then their colours",
     false,
     [](CommandLine& l, std::string_view v, bool, std::string&) {
         l.render.screen = std::string(v);
         return true;
     }},
    {"--save-patch", "FILE", forRender, "write the patch as it stands after the keys", false,
     [](CommandLine& l, std::string_view v, bool, std::string&) {
         l.render.savePatch = std::string(v);
         return true;
     }},

    {"--audio", "API", forLive, "jack, pulse, alsa or null (default: the first that plays)", false,
     [](CommandLine& l, std::string_view v, bool, std::string& error) {
         std::string why;
         // SetSetting's own message is dropped for one that quotes the value given.
         if (Setting(l, "audio", v, why)) return true;
         error = "unknown audio system " + Quoted(v);
         return false;
     },
     false, audioSystemNames, audioSystemCount},
    {"--midi-port", "N|NAME", forLive,
     "open MIDI input port N, or the first whose name holds NAME (any case), besides the virtual port \"ORVA\"",
     false,
     [](CommandLine& l, std::string_view v, bool, std::string& error) {
         // Parsed straight into the settings instead of through Setting, so Given has to be called
         // by hand for --save-settings to include it. midiPortAsked is set here and not for a port
         // from the settings file: only a port named on the command line stops the start when it
         // is not there.
         if (ParseMidiPort(v, l.settings.midiPort)) {
             l.live.midiPortAsked = true;
             Given(l, "midi-port");
             return true;
         }
         error = "bad MIDI port " + Quoted(v) + " (a number, or a part of a port's name: orva --list-midi-ports)";
         return false;
     }},
    {"--channels", "LIST", forBoth, "play only these MIDI channels, such as 1-9,11-16 (default: all)", false,
     [](CommandLine& l, std::string_view v, bool, std::string& error) {
         if (ParseMidiChannels(v, l.settings.channels)) {
             Given(l, "channels");
             return true;
         }
         error = std::string("--channels ") + channelsRule + Quoted(v);
         return false;
     }},
    {"--log", "FILE", forBoth, "write diagnostics (devices, every MIDI message) to FILE", false,
     [](CommandLine& l, std::string_view v, bool, std::string&) {
         // The row serves both commands and apply is not told which one is running, so both
         // requests get the name and the command reads its own.
         l.live.logFile = l.render.log = std::string(v);
         return true;
     }},
    {"--no-effects", nullptr, forLive, "no effects page (five pages)", false,
     [](CommandLine& l, std::string_view, bool, std::string&) {
         // Not a setting of the settings file: Given is not called, so --save-settings does not
         // keep it.
         l.live.audio.effects = false;
         return true;
     }},
    {"--sustain-pedal", nullptr, forBoth, "CC 64 holds notes (--no-sustain-pedal: off)", true,
     [](CommandLine& l, std::string_view v, bool on, std::string& error) {
         return SettingSwitch(l, "sustain-pedal", v, on, error);
     }},
    {"--bend-range", "N", forBoth, "pitch wheel range 1..24 semitones, RPN 0 too (default off: 2)", false,
     [](CommandLine& l, std::string_view v, bool, std::string& error) { return Setting(l, "bend-range", v, error); }},
    {"--mod-wheel", "lfo|off", forBoth, "CC 1 scales the LFO depths (default off)", false,
     [](CommandLine& l, std::string_view v, bool, std::string& error) { return Setting(l, "mod-wheel", v, error); }},
    {"--program-change", nullptr, forBoth,
     "MIDI Program Change N loads library patch N, as --list-patches numbers them (--no-program-change: off)", true,
     [](CommandLine& l, std::string_view v, bool on, std::string& error) {
         return SettingSwitch(l, "program-change", v, on, error);
     }},
    {"--patch", "FILE|NAME", forBoth,
     "start from a patch: a file (a name with a '/' or ending in .orvapatch) or a library patch", false,
     [](CommandLine& l, std::string_view v, bool, std::string& error) {
         if (!NeedsValue(v, "--patch", error)) return false;
         l.live.patch = l.render.patch = std::string(v);
         return true;
     }},
    {"--keyboard", "x11|terminal", forLive,
     "where note keys' releases come from: the X server, or the terminal (default: X when the terminal reports "
     "none)",
     false,
     [](CommandLine& l, std::string_view v, bool, std::string& error) {
         // Auto has no word of its own; it is what remains when the option is left out.
         if (v == "x11") l.live.keyboard = KeyboardChoice::X11;
         else if (v == "terminal") l.live.keyboard = KeyboardChoice::Terminal;
         else {
             error = "--keyboard must be x11 or terminal, not " + Quoted(v);
             return false;
         }
         return true;
     }},
    {"--keyboard-device", "/dev/input/eventN", forLive,
     "read the note keys from this Linux input device (the console, Wayland)", false,
     [](CommandLine& l, std::string_view v, bool, std::string& error) {
         if (!NeedsValue(v, "--keyboard-device", error)) return false;
         l.live.keyboardDevice = std::string(v);
         return true;
     }},
    {"--save-settings", nullptr, forLive,
     "write the settings these options give into the settings file (its other lines stay as they are)", false,
     [](CommandLine& l, std::string_view, bool, std::string&) {
         // Only a flag: LiveCommand writes the file once all arguments are parsed, so options to
         // the right of --save-settings are saved as well.
         l.saveSettings = true;
         return true;
     }},
};
// For loops in other files, such as manual.cpp's, that go over the table by index.
const int optionCount = (int)(sizeof options / sizeof options[0]);

namespace {

// The row of `name` for the command, and whether it was named by its
// "--no-" form.
const OptionDesc* FindOption(std::string_view name, uint8_t command, bool& negated) {
    for (const OptionDesc& o : options) {
        // An option of the other command counts as unknown: `orva --rate 48000` finds no row.
        if (!(o.commands & command)) continue;
        negated = false;
        if (name == o.name) return &o;
        // Compares what follows "--no-" with the row's name without its "--": "--no-sustain-pedal"
        // and "--sustain-pedal" both leave "sustain-pedal". A negatable row's name must therefore
        // start with "--". "--no-effects" is a row's full name and matches above, so it is not
        // counted as negated.
        if (o.negatable && name.substr(0, 5) == "--no-" && name.substr(5) == std::string_view(o.name).substr(2)) {
            negated = true;
            return &o;
        }
    }
    return nullptr;
}

}  // namespace

// Takes the arguments after the command word, left to right, so of a repeated option the later
// value usually stands. Unknown means no row has the name; Bad means a known option or the SCORE
// was wrong. On either, `line` may be half filled and should not be used.
ParseOutcome ParseOptions(Command command, int argc, char** argv, CommandLine& line, std::string& error) {
    // FindOption tests this bit against each row's commands, so the order of Command's values must
    // agree with the forLive and forRender masks.
    uint8_t bit = (uint8_t)(1u << (int)command);
    for (int i = 0; i < argc; i++) {
        std::string_view arg = argv[i];
        // Ends the parse at once: arguments after --help are not looked at, but a mistake before
        // it is still reported.
        if (command == Command::Render && (arg == "--help" || arg == "-h")) {
            line.help = true;
            return ParseOutcome::Ok;
        }
        // Anything that does not start with '-', and a lone "-", is the SCORE. The live program
        // has no such operand, so there a stray word goes on to FindOption and is reported as an
        // unknown option.
        if (command == Command::Render && !(arg.size() > 1 && arg[0] == '-')) {
            RenderRequest& r = line.render;
            if (!r.score.empty()) {
                error = "more than one SCORE: " + Quoted(r.score) + " and " + Quoted(arg);
                return ParseOutcome::Bad;
            }
            r.score = std::string(arg);
            continue;
        }
        std::string_view name = arg, value;
        bool inlineValue = false;
        size_t eq = arg.find('=');
        // Splits at the first '=', so `--log=a=b` names the file "a=b". Single-dash options have
        // no such form: "-o=x" is looked up whole and is unknown.
        if (arg.substr(0, 2) == "--" && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        bool negated = false;
        const OptionDesc* o = FindOption(name, bit, negated);
        if (!o) {
            error = "unknown option " + Quoted(arg);
            return ParseOutcome::Unknown;
        }
        if (!o->value) {
            // A switch: a value after '=' only where the setting takes one.
            if (inlineValue && (negated || !o->negatable)) {
                // Refuses `--no-effects=1` and `--no-sustain-pedal=on`, while `--sustain-pedal=on`
                // passes.
                error = "'" + std::string(name) + "' takes no value";
                return ParseOutcome::Bad;
            }
        } else if (!inlineValue) {
            if (i + 1 >= argc) {
                error = "'" + std::string(name) + "' needs a value";
                return ParseOutcome::Bad;
            }
            // The next argument is taken whatever it starts with, which lets `--gain -6` work; it
            // also means that in `--log --help` the file is named "--help".
            value = argv[++i];
        }
        if (!o->apply(line, value, !negated, error)) return ParseOutcome::Bad;
    }
    return ParseOutcome::Ok;
}

namespace {

constexpr size_t usageWidth = 80;

// "[--rate HZ]" items after `head`, wrapped under its first item.
std::string Synopsis(const char* head, const char* fixed, uint8_t command) {
    std::string out = head, row;
    // Continuation lines start under the first item, so the width of `head` sets the indent: 12
    // columns for "usage: orva ".
    size_t indent = out.size();
    std::vector<std::string> items;
    if (fixed) items.push_back(fixed);
    for (const OptionDesc& o : options) {
        if (!(o.commands & command)) continue;
        std::string item = std::string(o.name) + (o.value ? std::string(" ") + o.value : "");
        items.push_back(o.required ? item : "[" + item + "]");
    }
    size_t at = indent;
    for (size_t k = 0; k < items.size(); k++) {
        // The 1 is the space before the item: at column 70 the 12 characters of "[--log FILE]"
        // would end at 83, past 80, and go to a new line. The first item always stays beside the
        // head, and an item is never split.
        if (k > 0 && at + 1 + items[k].size() > usageWidth) {
            out += "\n" + std::string(indent, ' ');
            at = indent;
        } else if (k > 0) {
            out += ' ';
            at++;
        }
        out += items[k];
        at += items[k].size();
    }
    return out + "\n";
}

// A line per option of the commands in `of` and none of `besides`: name and
// value, then its help, wrapped at the usage's width.
std::string OptionLines(uint8_t of, uint8_t besides = 0) {
    // Where the help text starts. Widths are counted in bytes, so names and help have to be ASCII
    // to line up.
    constexpr size_t column = 20;
    std::string out;
    for (const OptionDesc& o : options) {
        if (!(o.commands & of) || (o.commands & besides)) continue;
        std::string line = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
        // A name cell that fills the column leaves no gap and puts its help on the next line: "
        // --midi-port N|NAME" is exactly 20 characters, while "  --block FRAMES" is 16 and is
        // padded.
        if (line.size() < column) line.resize(column, ' ');
        else line += "\n" + std::string(column, ' ');
        std::string_view help = o.help;
        while (!help.empty()) {
            size_t room = usageWidth - column;
            // The search starts at index `room` itself, since a space there means that 60
            // characters fit exactly before it.
            size_t cut = help.size() <= room ? help.size() : help.rfind(' ', room);
            // A stretch with no space to break at is cut at the full width, so each pass takes
            // something off and the loop ends.
            if (cut == std::string_view::npos || cut == 0) cut = std::min(help.size(), room);
            line += std::string(help.substr(0, cut)) + "\n";
            help.remove_prefix(cut);
            while (!help.empty() && help[0] == ' ') help.remove_prefix(1);
            // Indents only when more text follows, so the next option starts at the line's
            // beginning.
            if (!help.empty()) line += std::string(column, ' ');
        }
        out += line;
    }
    return out;
}

const char* const liveHead = "usage: orva ";
// Seven spaces, the width of "usage: ", put this "orva" under the one above.
const char* const renderHead = "       orva render ";

}  // namespace

// The renderer's text lists what render takes, shared options included. The program's text lists
// those shared options once, with the live ones, and then render's own. The line of --list-patches
// and its neighbours, the SCORE line and the settings' names are typed by hand and do not follow
// the table.
std::string UsageText(Command command) {
    if (command == Command::Render)
        return Synopsis("usage: orva render ", "SCORE", forRender) + "\n" + OptionLines(forRender) +
               "  SCORE             a score text or a Standard MIDI File\n";
    return Synopsis(liveHead, nullptr, forLive) + Synopsis(renderHead, "SCORE", forRender) +
           "       orva --list-patches | --list-midi-ports | --help | --version\n\n" + OptionLines(forLive | forProgram) +
           "\n`orva render` also takes:\n" + OptionLines(forRender, forLive) +
           "\nThe settings file $XDG_CONFIG_HOME/orva/orva.conf (~/.config/orva/orva.conf)\n"
           "holds name = value lines: audio, midi-port, channels, sustain-pedal,\n"
           "bend-range, mod-wheel, program-change. The options win.\n";
}

std::string ProgramUsage() { return UsageText(Command::Live); }

namespace {

// `arg` comes from the command line: the message is shown escaped.
int LiveUsageError(const std::string& message) {
    std::fprintf(stderr, "orva: %s\n%s", EscapeControls(message).c_str(), ProgramUsage().c_str());
    return 2;
}

// With `usage` false the message stands alone. RenderCommand asks for the usage after an unknown
// option or a missing SCORE or -o, but not after a bad value, whose message already says what is
// accepted.
int RenderError(const std::string& message, bool usage) {
    std::fprintf(stderr, "orva render: %s\n%s", EscapeControls(message).c_str(),
                 usage ? UsageText(Command::Render).c_str() : "");
    return 2;
}

}  // namespace

// Returns 2 for a bad command line, 1 when the settings cannot be written, and otherwise what
// RunLive returns.
int LiveCommand(int argc, char** argv) {
    // The settings file first: the options of the command line win.
    // Its complaints are shown once, on the screen and in the log.
    CommandLine line;
    std::vector<std::string> settingsErrors;
    std::string settingsPath = SettingsPath();
    LoadSettings(settingsPath, line.settings, settingsErrors);
    std::string error;
    if (ParseOptions(Command::Live, argc, argv, line, error) != ParseOutcome::Ok) return LiveUsageError(error);
    if (line.saveSettings) {
        // Passes the names the command line set, not all that was loaded, so values that came from
        // the file are not counted as given. After a successful save the program goes on to play.
        if (!SaveSettings(settingsPath, line.settings, line.settingsGiven, error)) {
            std::fprintf(stderr, "orva: %s\n", EscapeControls(error).c_str());
            return 1;
        }
        std::fprintf(stderr, "orva: settings written to '%s'\n", EscapeControls(settingsPath).c_str());
    }
    LiveOptions& live = line.live;
    ParseAudioApi(line.settings.audio, live.audio.api);
    live.midiPort = line.settings.midiPort.empty() ? "0" : line.settings.midiPort;
    // Asked of the settings, not of live.midiPort: after the line above, a chosen "0" and the
    // default "0" look the same.
    live.midiPortChosen = !line.settings.midiPort.empty();
    live.channels = line.settings.channels;
    live.switches = line.settings.switches;
    live.settingsErrors = std::move(settingsErrors);
    return RunLive(live);
}

int RenderCommand(int argc, char** argv) {
    CommandLine line;
    std::vector<std::string> settingsErrors;
    LoadSettings(SettingsPath(), line.settings, settingsErrors);
    std::string error;
    ParseOutcome parsed = ParseOptions(Command::Render, argc, argv, line, error);
    if (parsed != ParseOutcome::Ok) return RenderError(error, parsed == ParseOutcome::Unknown);
    // Comes before the checks for SCORE and -o, so `orva render --help` answers without them.
    if (line.help) {
        std::fputs(UsageText(Command::Render).c_str(), stdout);
        return 0;
    }
    // Complaints about the settings file are only printed; the render goes ahead with the settings
    // as they were loaded.
    for (const std::string& e : settingsErrors) std::fprintf(stderr, "%s\n", e.c_str());
    RenderRequest& request = line.render;
    if (request.score.empty()) return RenderError("missing SCORE", true);
    if (request.out.empty()) return RenderError("missing -o OUT.wav", true);
    // Channels and switches may come from the settings file or from the options, both of which end
    // in line.settings, so they are copied after parsing. Thus the file's values also shape an
    // offline render.
    request.settings.channels = line.settings.channels;
    request.settings.switches = line.settings.switches;
    return RenderRequested(request);
}
