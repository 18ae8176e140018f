// The default build runs on any x86-64 processor: outside the 8-lane voice
// renderer, which RenderStream calls only on a processor with AVX2, the
// program holds no instruction beyond the x86-64 baseline (SSE2). Read from
// the disassembly of the built program.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

// Mnemonics of SSE3 ... SSE4.2, BMI, and other extensions a compiler emits
// for a newer -march; AVX and later are recognised by their registers or
// the VEX/EVEX "v" forms.
[[maybe_unused]] bool BeyondBaseline(const std::string& mnemonic, const std::string& operands) {
    static const std::set<std::string> names = {
        "roundss", "roundsd", "roundps", "roundpd", "blendps", "blendpd", "blendvps", "blendvpd", "pblendvb",
        "pblendw", "ptest", "pinsrb", "pinsrd", "pinsrq", "pextrb", "pextrd", "pextrq", "insertps",
        "extractps", "pmulld", "pminsd", "pmaxsd", "pminud", "pmaxud", "pminsb", "pmaxsb", "pminuw", "pmaxuw",
        "pshufb", "palignr", "pmaddubsw", "pmulhrsw", "popcnt", "lzcnt", "tzcnt", "andn", "shlx", "shrx",
        "sarx", "bzhi", "pdep", "pext", "rorx", "mulx", "movbe", "lddqu", "haddps", "haddpd", "hsubps",
        "hsubpd", "movddup", "movshdup", "movsldup", "addsubps", "addsubpd", "dpps", "dppd", "mpsadbw",
        "packusdw", "pcmpeqq", "pcmpgtq", "pmuldq", "phminposuw", "crc32b", "crc32w", "crc32l", "crc32q"};
    static const char* families[] = {"pmovsx", "pmovzx", "phadd", "phsub", "pabs", "psign", "pcmpestr",
                                     "pcmpistr", "aes", "sha1", "sha256", "pclmul"};
    if (names.count(mnemonic)) return true;
    for (const char* f : families)
        if (mnemonic.rfind(f, 0) == 0) return true;
    if (operands.find("%ymm") != std::string::npos || operands.find("%zmm") != std::string::npos) return true;
    if (operands.find("%k") != std::string::npos && mnemonic[0] == 'k') return true;
    return mnemonic[0] == 'v' && operands.find("%xmm") != std::string::npos;
}

}  // namespace

TEST(Instructions, NothingBeyondTheBaselineOutsideTheAvx2Renderer) {
#if !defined(__x86_64__) || defined(ORVA_NATIVE_BUILD)
    GTEST_SKIP() << "only for the default x86-64 build";
#else
    FILE* dump = popen("objdump -d --no-show-raw-insn -C '" ORVA_BINARY "'", "r");
    ASSERT_NE(dump, nullptr);
    std::string function;
    std::vector<std::string> outside;
    int inside = 0, lines = 0;
    char line[4096];
    while (fgets(line, sizeof line, dump)) {
        std::string s(line);
        if (s.size() > 1 && s.back() == '\n') s.pop_back();
        size_t open = s.find(" <");
        if (!s.empty() && s[0] != ' ' && open != std::string::npos && s.back() == ':') {
            function = s.substr(open + 2, s.size() - open - 4);
            continue;
        }
        size_t tab = s.find(":\t");
        if (tab == std::string::npos) continue;
        std::string insn = s.substr(tab + 2);
        size_t space = insn.find_first_of(" \t");
        std::string mnemonic = insn.substr(0, space);
        std::string operands = space == std::string::npos ? "" : insn.substr(space);
        if (mnemonic.empty()) continue;
        lines++;
        if (!BeyondBaseline(mnemonic, operands)) continue;
        if (function.find("orva_lanes8") != std::string::npos || function.find("RenderVoicesLanes8") != std::string::npos)
            inside++;
        else if (outside.size() < 10)
            outside.push_back(function + ": " + insn);
    }
    ASSERT_EQ(pclose(dump), 0);
    ASSERT_GT(lines, 10000);
    // The check sees the AVX2 renderer's instructions, and none elsewhere.
    EXPECT_GT(inside, 100);
    for (const std::string& o : outside) ADD_FAILURE() << o;
#endif
}
