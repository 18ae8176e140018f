// Program entry: `orva` plays live in the terminal; `orva render ...`
// renders a score offline; `--help` and `--version` answer and leave.
#include <cstdio>
#include <cstring>
#include <string>

#include "audio/device.h"
#include "base/debug.h"
#include "input/library.h"
#include "input/live.h"
#include "input/midi_input.h"
#include "input/midi_message.h"
#include "input/render.h"

static const char* const usage =
    "usage: orva [--audio API] [--midi-port N] [--channels LIST] [--log FILE] [--no-effects]\n"
    "            [--patch FILE|NAME] [--program-change]\n"
    "       orva render SCORE -o OUT.wav [--rate HZ] [--block FRAMES] [--seconds S]\n"
    "                   [--keys \"KEY ...\"] [--channels LIST] [--screen SCREEN.txt] [--log FILE]\n"
    "                   [--patch FILE|NAME] [--save-patch FILE] [--program-change]\n"
    "       orva --list-patches | --help | --version\n"
    "\n"
    "  --audio API     jack, pulse, alsa or null (default: the first that plays)\n"
    "  --midi-port N   open MIDI input port N besides the virtual port \"ORVA\"\n"
    "  --channels LIST play only these MIDI channels, such as 1-9,11-16 (default all 16)\n"
    "  --log FILE      write diagnostics (devices, every MIDI message) to FILE\n"
    "  --no-effects    no effects page (five pages)\n"
    "  --patch P       start from patch P: a file (a name with a '/' or ending in .orvapatch)\n"
    "                  or a patch of the library by name\n"
    "  --program-change  MIDI Program Change N loads library patch N (numbered by --list-patches)\n"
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

    LiveOptions options;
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
            if (!ParseAudioApi(v, options.audio.api)) return UsageError("unknown audio system '%s'", v);
        } else if (arg == "--midi-port") {
            const char* v = value("--midi-port");
            if (!v) return UsageError("'%s' needs a value", "--midi-port");
            if (!ParseMidiPort(v, options.midiPort)) return UsageError("bad MIDI port '%s'", v);
        } else if (arg == "--channels") {
            const char* v = value("--channels");
            if (!v) return UsageError("'%s' needs a value", "--channels");
            if (!ParseMidiChannels(v, options.channels))
                return UsageError("--channels must list MIDI channels 1 to 16 and ranges of them, such as "
                                  "1-9,11-16, not '%s'", v);
        } else if (arg == "--log") {
            const char* v = value("--log");
            if (!v) return UsageError("'%s' needs a value", "--log");
            options.logFile = v;
        } else if (arg == "--no-effects") {
            options.audio.effects = false;
        } else if (arg == "--patch") {
            const char* v = value("--patch");
            if (!v || !*v) return UsageError("'%s' needs a value", "--patch");
            options.patch = v;
        } else if (arg == "--program-change") {
            options.programChange = true;
        } else {
            return UsageError("unknown option '%s'", arg.c_str());
        }
    }
    return RunLive(options);
}
