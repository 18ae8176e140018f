// Program entry: `orva` plays live in the terminal; `orva render ...`
// renders a score offline; `--help`, `--version` and `--list-patches`
// answer and leave. The options of each are app/options.h's table.
#include <cstdio>
#include <cstring>

#include "app/options.h"
#include "app/version.h"
#include "base/debug.h"
#include "patch/library.h"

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
    if (argc == 2 && !std::strcmp(argv[1], "--list-patches")) {
        std::fputs(EscapeControls(LibraryListing(), true).c_str(), stdout);
        return 0;
    }
    return LiveCommand(argc - 1, argv + 1);
}
