// Program entry. The live program (screen, keyboard, audio device, MIDI) and
// the offline renderer are still being built; until they are, this entry
// says so plainly instead of pretending to play.
#include <cstdio>
#include <cstring>

#include "engine/synth.h"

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
    EngineStartup();
    std::fputs("orva: the sound engine is built and starts; the live program (terminal screen,\n"
               "keyboard, audio output, MIDI) and `orva render` are not built yet, so there is\n"
               "nothing to play. Run the tests to hear from the engine.\n",
               stderr);
    return 1;
}
