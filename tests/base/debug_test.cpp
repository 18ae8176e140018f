#include "base/debug.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// Captures the log for the test, on the wall clock unless a test says otherwise.
class DebugTest : public ::testing::Test {
protected:
    void SetUp() override { DebugSetCapture(&log); }
    void TearDown() override {
        DebugSetCapture(nullptr);
        DebugSetLogTime(-1);
    }
    std::string log;
};

}  // namespace

TEST_F(DebugTest, AFloodIsCutToTheBoundAndCounted) {
    DebugSetLogTime(7000);
    for (int i = 0; i < 2000; i++) DebugPrintf("line %d\n", i);
    // Still in that second: nothing more is written.
    EXPECT_EQ(Count(log, "\n"), (size_t)debugLinesPerSecond);
    EXPECT_NE(log.find("line 499\n"), std::string::npos);
    EXPECT_EQ(log.find("line 500\n"), std::string::npos);
    DebugSetLogTime(8000);
    DebugPrint("next second\n");
    EXPECT_EQ(log.substr(log.find("line 499\n") + 9),
              "log: 1500 lines not logged (more than 500 in one second)\nnext second\n");
}

TEST_F(DebugTest, ABurstUpToTheBoundIsWhole) {
    // Exactly the bound within one second, then the next second begun.
    std::string expected;
    for (int i = 0; i < debugLinesPerSecond; i++) {
        DebugSetLogTime(3000 + i);
        std::string line = "   3." + std::to_string(i) + "s #01 Note On:        note=60 velocity=64\n";
        DebugPrint(line.c_str());
        expected += line;
    }
    DebugSetLogTime(4000);
    DebugPrint("last\n");
    DebugSetCapture(nullptr);
    EXPECT_EQ(log, expected + "last\n");
}

// On the wall clock, four threads flooding for half a second: the log holds
// at most the bound for each second begun, and the lines written and those
// counted as not logged add up to what was printed.
TEST_F(DebugTest, AFloodFromThreadsIsBoundedOnTheWallClock) {
    constexpr int threads = 4, perThread = 50000;
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> floods;
    for (int t = 0; t < threads; t++)
        floods.emplace_back([] {
            for (int i = 0; i < perThread; i++) DebugPrint("Note On:        note=60 velocity=64\n");
        });
    for (std::thread& f : floods) f.join();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    DebugSetCapture(nullptr);  // ends the second: its count is written
    size_t written = Count(log, "Note On:");
    EXPECT_LE(written, (size_t)debugLinesPerSecond * (size_t)(seconds + 2));
    unsigned long long unlogged = 0;
    for (size_t at = log.find("log: "); at != std::string::npos; at = log.find("log: ", at + 1)) {
        unsigned long long n = 0;
        ASSERT_EQ(std::sscanf(log.c_str() + at, "log: %llu lines not logged", &n), 1);
        unlogged += n;
    }
    EXPECT_GT(unlogged, 0u);
    EXPECT_EQ(written + unlogged, (unsigned long long)threads * perThread);
}

TEST(EscapeControls, ShowsControlsAndBrokenUtf8AsBytes) {
    struct Case {
        std::string text;
        bool keepLineBreaks;
        std::string shown;
    };
    const Case cases[] = {
        {"plain ascii, a \\ and 'quotes'", false, "plain ascii, a \\ and 'quotes'"},
        {"caf\xc3\xa9 \xe2\x99\xaa \xf0\x9f\x8e\xb9", false, "caf\xc3\xa9 \xe2\x99\xaa \xf0\x9f\x8e\xb9"},
        {"\x1b[2J\x1b]0;title\x07", false, "\\x1b[2J\\x1b]0;title\\x07"},
        {"a\nb\rc\td\x7f", false, "a\\x0ab\\x0dc\\x09d\\x7f"},
        {"a\nb\rc\td\x7f", true, "a\nb\rc\td\\x7f"},
        {std::string("nul\0here", 8), false, "nul\\x00here"},
        // C1 controls (an 8-bit CSI among them) are escaped as their bytes.
        {"\xc2\x9b" "2J \xc2\x85 \xc2\xa0", false, "\\xc2\\x9b2J \\xc2\\x85 \xc2\xa0"},
        // Bytes outside well-formed UTF-8, each on its own.
        {"\x9b" "2J", false, "\\x9b2J"},
        {"\xff\xfe", false, "\\xff\\xfe"},
        {"\xc0\xaf", false, "\\xc0\\xaf"},                  // overlong
        {"\xed\xa0\x80", false, "\\xed\\xa0\\x80"},         // a surrogate
        {"\xf4\x90\x80\x80", false, "\\xf4\\x90\\x80\\x80"}, // past U+10FFFF
        {"end \xe2\x99", false, "end \\xe2\\x99"},          // cut short
        {"\xe2(x", false, "\\xe2(x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(EscapeControls(c.text, c.keepLineBreaks), c.shown);
    }
}

TEST(EscapeControls, DiagnosticsAreEscapedTheSameWay) {
    std::string capture;
    DebugSetCapture(&capture);
    DebugPrint("port \x1b[31mred\xff\n");
    DebugSetCapture(nullptr);
    EXPECT_EQ(capture, "port \\x1b[31mred\\xff\n");
}

