// Program entry: `orva` plays live in the terminal; `orva render ...`
// renders a score offline; `--help` and `--version` answer and leave.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "devices/audio_out.h"
#include "base/debug.h"
#include "patch/library.h"
#include "app/live.h"
#include "devices/midi_input.h"
#include "instrument/midi_message.h"
#include "offline/render.h"
#include "instrument/settings.h"

static const char* const usage =
    "usage: orva [--audio API] [--midi-port N] [--channels LIST] [--log FILE] [--no-effects]\n"
    "            [--sustain-pedal] [--bend-range N] [--mod-wheel lfo|off] [--program-change]\n"
    "            [--save-settings] [--patch FILE|NAME]\n"
    "       orva render SCORE -o OUT.wav [--rate HZ] [--block FRAMES] [--seconds S]\n"
    "                   [--keys \"KEY ...\"] [--channels LIST] [--screen SCREEN.txt] [--log FILE]\n"
    "                   [--sustain-pedal] [--bend-range N] [--mod-wheel lfo|off] [--program-change]\n"
    "                   [--patch FILE|NAME] [--save-patch FILE]\n"
    "       orva --list-patches | --help | --version\n"
    "\n"
    "  --audio API     jack, pulse, alsa or null (default: the first that plays)\n"
    "  --midi-port N   open MIDI input port N besides the virtual port \"ORVA\"\n"
    "  --channels LIST play only these MIDI channels, such as 1-9,11-16 (default all 16)\n"
    "  --log FILE      write diagnostics (devices, every MIDI message) to FILE\n"
    "  --no-effects    no effects page (five pages)\n"
    "  --sustain-pedal CC 64 holds notes (--no-sustain-pedal: off)\n"
    "  --bend-range N  pitch wheel range 1..24 semitones, RPN 0 sets it too (off: 2)\n"
    "  --mod-wheel lfo CC 1 scales the LFO depths (default off)\n"
    "  --program-change  MIDI Program Change N loads library patch N (numbered by --list-patches)\n"
    "  --save-settings write this run's settings to the settings file\n"
    "  settings file   $XDG_CONFIG_HOME/orva/orva.conf (~/.config/orva/orva.conf),\n"
    "                  name = value lines: audio, midi-port, channels, sustain-pedal,\n"
    "                  bend-range, mod-wheel, program-change; options win\n"
    "  --patch P       start from patch P: a file (a name with a '/' or ending in .orvapatch)\n"
    "                  or a patch of the library by name\n"
    "  --list-patches  list the library: factory patches, then yours\n"
    "  render          OUT.wav, OUT.flac or OUT.ogg (Vorbis) by its extension\n";

// `arg` comes from the command line: it is shown escaped.
static int UsageError(const char* format, const char* arg) {
    std::fprintf(stderr, "orva: ");
    std::fprintf(stderr, format, EscapeControls(arg).c_str());
    std::fprintf(stderr, "\n%s", usage);
    return 2;
}

int main(int argc, char** argv) {
    if (argc > 1 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc > 1 && !std::strcmp(argv[1], "--version")) {
        std::puts("orva 0.1.0");
        return 0;
    }
    if (argc > 1 && !std::strcmp(argv[1], "render")) return RenderCommand(argc - 2, argv + 2);
    if (argc == 2 && !std::strcmp(argv[1], "--list-patches")) {
        std::fputs(EscapeControls(LibraryListing(), true).c_str(), stdout);
        return 0;
    }

    // The settings file first: the options of the command line win.
    PlayerSettings settings;
    std::vector<std::string> settingsErrors;
    std::string settingsPath = SettingsPath();
    LoadSettings(settingsPath, settings, settingsErrors);
    for (const std::string& e : settingsErrors) std::fprintf(stderr, "%s\n", e.c_str());

    LiveOptions options;
    bool save = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)name;
            return argv[++i];
        };
        if (arg == "--audio") {
            const char* v = value("--audio");
            if (!v) return UsageError("'%s' needs a value", "--audio");
            std::string error;
            if (!SetSetting(settings, "audio", v, error)) return UsageError("unknown audio system '%s'", v);
        } else if (arg == "--midi-port") {
            const char* v = value("--midi-port");
            if (!v) return UsageError("'%s' needs a value", "--midi-port");
            if (!ParseMidiPort(v, settings.midiPort)) return UsageError("bad MIDI port '%s'", v);
        } else if (arg == "--channels") {
            const char* v = value("--channels");
            if (!v) return UsageError("'%s' needs a value", "--channels");
            if (!ParseMidiChannels(v, settings.channels))
                return UsageError("--channels must list MIDI channels 1 to 16 and ranges of them, such as "
                                  "1-9,11-16, not '%s'", v);
        } else if (arg == "--log") {
            const char* v = value("--log");
            if (!v) return UsageError("'%s' needs a value", "--log");
            options.logFile = v;
        } else if (arg == "--no-effects") {
            options.audio.effects = false;
        } else if (arg == "--save-settings") {
            save = true;
        } else if (arg == "--patch") {
            const char* v = value("--patch");
            if (!v || !*v) return UsageError("'%s' needs a value", "--patch");
            options.patch = v;
        } else {
            std::string error;
            int at = i;
            if (!SettingOption(settings, at, argc, argv, error)) return UsageError("unknown option '%s'", arg.c_str());
            if (!error.empty()) return UsageError("%s", error.c_str());
            i = at - 1;
        }
    }
    if (save) {
        std::string error;
        if (!SaveSettings(settingsPath, settings, error)) {
            std::fprintf(stderr, "orva: %s\n", EscapeControls(error).c_str());
            return 1;
        }
        std::fprintf(stderr, "orva: settings written to '%s'\n", EscapeControls(settingsPath).c_str());
    }
    ParseAudioApi(settings.audio, options.audio.api);
    options.midiPort = settings.midiPort;
    options.channels = settings.channels;
    options.switches = settings.switches;
    options.settingsErrors = std::move(settingsErrors);
    return RunLive(options);
}
