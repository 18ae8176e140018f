// Program entry: `orva render ...` renders a score offline; `--help` and
// `--version` answer and leave. The live program (screen, keyboard, audio
// device, MIDI) is still being built; until it is, running without a
// subcommand says so plainly instead of pretending to play.
#include <cstdio>
#include <cstring>

#include "engine/synth.h"
#include "input/render.h"

static const char* const usage =
    "usage: orva [--audio API] [--midi-port N] [--log FILE] [--no-effects]\n"
    "       orva render SCORE -o OUT.wav [--rate HZ] [--block FRAMES] [--seconds S]\n"
    "                   [--keys \"KEY ...\"] [--screen SCREEN.txt]\n"
    "       orva --help | --version\n";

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
    EngineStartup();
    std::fputs("orva: the sound engine is built and starts; the live program (terminal screen,\n"
               "keyboard, audio output, MIDI) is not built yet, so there is nothing to play\n"
               "live. `orva render SCORE -o OUT.wav` renders a score offline (orva --help).\n",
               stderr);
    return 1;
}
