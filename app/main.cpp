// Program entry: `orva` plays live in the terminal; `orva render ...`
// renders a score offline; `--help`, `--version`, `--list-patches` and
// `--list-midi-ports` answer and leave. The options of each are
// app/options.h's table.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/version.h"
#include "base/debug.h"
#include "devices/midi_input.h"
#include "patch/library.h"

namespace {

// The ports of both MIDI systems, numbered as --midi-port takes them: the
// live program takes JACK's when it plays through JACK, else the ALSA
// sequencer's. Names are the systems' own, escaped.
std::string MidiPortListing() {
    std::string out;
    const struct {
        MidiInputApi api;
        const char* heading;
    } systems[] = {{MidiInputApi::Jack, "MIDI input ports of JACK (when ORVA plays through JACK):"},
                   {MidiInputApi::Alsa, "MIDI input ports of the ALSA sequencer (otherwise):"}};
    for (const auto& system : systems) {
        std::vector<std::string> names;
        std::string error;
        out += std::string(system.heading) + "\n";
        if (!ListMidiPorts(system.api, names, error)) out += "  none: " + EscapeControls(error) + "\n";
        else if (names.empty()) out += "  none\n";
        for (size_t i = 0; i < names.size(); i++) out += "  " + std::to_string(i) + "  " + EscapeControls(names[i]) + "\n";
    }
    return out + "Choose one with --midi-port N, or --midi-port NAME with a part of its name.\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(ProgramUsage().c_str(), stdout);
        return 0;
    }
    if (argc > 1 && !std::strcmp(argv[1], "--version")) {
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    }
    if (argc > 1 && !std::strcmp(argv[1], "render")) return RenderCommand(argc - 2, argv + 2);
    if (argc == 2 && !std::strcmp(argv[1], "--list-midi-ports")) {
        std::fputs(MidiPortListing().c_str(), stdout);
        return 0;
    }
    if (argc == 2 && !std::strcmp(argv[1], "--list-patches")) {
        std::fputs(LibraryListing().c_str(), stdout);
        return 0;
    }
    return LiveCommand(argc - 1, argv + 1);
}
