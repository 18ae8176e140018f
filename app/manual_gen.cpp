// The build's writer of the manual page and the bash completion (see
// app/manual.h):
//
//   orva_manual TEMPLATE PAGE COMPLETION   fills TEMPLATE (app/orva.1.in)
//                                          into PAGE, and writes COMPLETION
//   orva_manual --keys-markdown            prints the README's key table
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "app/manual.h"
#include "app/version.h"

static bool Write(const char* path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (out) return true;
    std::fprintf(stderr, "orva_manual: cannot write '%s'\n", path);
    return false;
}

int main(int argc, char** argv) {
    if (argc == 2 && !std::strcmp(argv[1], "--keys-markdown")) {
        std::fputs(KeysMarkdown().c_str(), stdout);
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: orva_manual TEMPLATE PAGE COMPLETION | --keys-markdown\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "orva_manual: cannot read '%s'\n", argv[1]);
        return 1;
    }
    if (!Write(argv[2], ManualPage(text.str(), orvaVersion, orvaBuildDate))) return 1;
    return Write(argv[3], BashCompletion()) ? 0 : 1;
}
