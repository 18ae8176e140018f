#include "base/debug.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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

}  // namespace
