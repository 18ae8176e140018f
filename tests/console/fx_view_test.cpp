#include "console/fx_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/keys.h"
#include "console/pages.h"
#include "console/screen.h"
#include "patch/params.h"
#include "tests/support/patches.h"
#include "tests/support/screen_rows.h"

namespace {

constexpr int echo = 3, i3dl2 = 6;
const int top = pagePosition[fxPage].y, left = pagePosition[fxPage].x;

void Press(uint16_t key, uint32_t state = 0) {
    EXPECT_TRUE(HandleConsoleKey(instrument, key, true, state));
    EXPECT_TRUE(HandleConsoleKey(instrument, key, false, state));
}

// The page's 10 rows with both marker columns, as text; a cell never drawn
// and an erased marker alike as '~' (both show as a space).
std::string Rows() {
    std::string s;
    for (int r = 0; r < 10; r++) {
        std::string row = Text(top + r, left - 1, 20);
        for (int edge : {0, 19})
            if (row[edge] == ' ') row[edge] = '~';
        s += row + "\n";
    }
    return s;
}

// The program's start-up screen, the FX page current with its cursor on
// `row`.
class FxViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpInstrument(48000);
        PagesInit();
        ClearScreen();
        DrawStaticScreen(synth);
        DrawPages(instrument);
        Press(VkF1 + fxPage);
    }
    static void CursorTo(int row) {
        for (int i = 0; i < row; i++) Press(VkDown);
    }
};

TEST_F(FxViewTest, EnterShowsTheEffectUnderTheCursorAndBackspaceGoesBack) {
    std::string page = Rows();
    CursorTo(1 + echo);
    std::string onEcho = Rows();
    Press(VkReturn);
    EXPECT_TRUE(FxViewIsOpen());
    EXPECT_EQ(Rows(),
              "\x10" "F6 Echo        OFF\x11\n"
              "~Wet/Dry Mix: 50.0%~\n"
              "~Feedback:    50.0%~\n"
              "~Delay L:   500.0ms~\n"
              "~Delay R:   500.0ms~\n"
              "~Pan Delay:     OFF~\n"
              "~                  ~\n"
              "~                  ~\n"
              "~                  ~\n"
              "~                  ~\n");
    // The title selected, red for the effect's own switch off, as a page's.
    EXPECT_EQ(Attrs(top, left, 18), AttrRun(15, 0x6E) + AttrRun(3, 0x6C));
    EXPECT_EQ(Attrs(top + 1, left, 18), AttrRun(18, 0x07));

    // Backspace: the page as it was, the cursor on the effect again.
    Press(VkBack);
    EXPECT_FALSE(FxViewIsOpen());
    EXPECT_EQ(Rows(), onEcho);
    EXPECT_NE(onEcho, page);
}

TEST_F(FxViewTest, RowsEditAsThePagesDo) {
    CursorTo(1 + echo);
    Press(VkReturn);
    // Right on the title: the effect's own switch, as on the page.
    Press(VkRight);
    EXPECT_TRUE(synth.fxEnabled[echo]);
    EXPECT_EQ(Text(top, left, 18), "F6 Echo         ON");
    EXPECT_EQ(Attrs(top, left, 18), AttrRun(15, 0x3E) + AttrRun(3, 0x3A));

    const struct {
        uint16_t key;
        uint32_t state;
        int row;           // page row of the cursor after the key
        const char* text;  // that row
    } steps[] = {
        {VkDown, 0, 1, "Wet/Dry Mix: 50.0%"},
        {VkRight, 0, 1, "Wet/Dry Mix: 55.0%"},
        {VkRight, ShiftPressed, 1, "Wet/Dry Mix: 80.0%"},
        {VkLeft, LeftCtrlPressed, 1, "Wet/Dry Mix: 79.0%"},
        {VkLeft, LeftAltPressed, 1, "Wet/Dry Mix: 78.9%"},
        {VkDown, 0, 2, "Feedback:    50.0%"},
        {VkDown, 0, 3, "Delay L:   500.0ms"},
        {VkLeft, 0, 3, "Delay L:   490.0ms"},
        {VkDown, 0, 4, "Delay R:   500.0ms"},
        {VkDown, 0, 5, "Pan Delay:     OFF"},
        {VkRight, 0, 5, "Pan Delay:      ON"},
        {VkDown, 0, 0, "F6 Echo         ON"},  // wraps to the title
        {VkUp, 0, 5, "Pan Delay:      ON"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.text);
        Press(s.key, s.state);
        EXPECT_EQ(FxViewRow(), s.row);
        EXPECT_EQ(Text(top + s.row, left - 1, 20), std::string("\x10") + s.text + "\x11");
        EXPECT_EQ(Attrs(top + s.row, left, 15), s.row == 0 ? AttrRun(15, 0x3E) : AttrRun(15, 0x1E));
    }
    EXPECT_FLOAT_EQ(synth.fxSettings.echo.wetDryMix, 78.9f);
    EXPECT_EQ(synth.fxSettings.echo.leftDelay, 490.0f);
    EXPECT_EQ(synth.fxSettings.echo.panDelay, 1.0f);
    // What the keys set is what the chain plays.
    EXPECT_EQ(instrument.effects.settingsWrites.load(), 6u);
}

TEST_F(FxViewTest, TwelveSettingsScrollUnderTheTitle) {
    CursorTo(1 + i3dl2);
    Press(VkReturn);
    EXPECT_EQ(Text(top, left, 18), "F6 I3DL2Reverb OFF");
    EXPECT_EQ(Text(top + 1, left, 18), "Room:      -1000mB");
    EXPECT_EQ(Text(top + 9, left, 19), "Rev Delay:  0.011s\x1F") << "more below";
    // Down to the last setting: the rows scroll, the title stays.
    for (int i = 0; i < 12; i++) Press(VkDown);
    EXPECT_EQ(FxViewRow(), 12);
    EXPECT_EQ(Text(top, left, 18), "F6 I3DL2Reverb OFF");
    EXPECT_EQ(Text(top + 1, left, 19), "Decay:      1.490s\x1E") << "more above";
    EXPECT_EQ(Text(top + 9, left - 1, 20), "\x10HF Ref:     5000Hz\x11");
    // Up past the title wraps to the last again; Down from it to the title
    // and on to the first setting scrolls back.
    Press(VkDown);
    EXPECT_EQ(FxViewRow(), 0);
    Press(VkDown);
    EXPECT_EQ(FxViewRow(), 1);
    EXPECT_EQ(Text(top + 1, left - 1, 20), "\x10Room:      -1000mB\x11");
    EXPECT_EQ(Text(top + 9, left, 19), "Rev Delay:  0.011s\x1F");
}

// Every setting's row is exactly the page's 18 cells at the ends of its
// range and at its default: nothing runs into the marker column.
TEST_F(FxViewTest, EverySettingFillsItsRowExactly) {
    for (int i = 0; i < paramCount; i++) {
        const ParamDesc& p = params[i];
        if (p.effect < 0) continue;
        SCOPED_TRACE(p.name);
        std::vector<float> values = {p.defaultValue};
        if (p.kind == ParamKind::Number) values.insert(values.end(), {p.lo, p.hi});
        if (p.kind == ParamKind::Choice)
            for (int c = 0; c < p.choiceCount; c++) values.push_back((float)c);
        for (float v : values) {
            ParamSet(p, synth, v);
            ClearScreen();
            Coord at = {(int16_t)left, (int16_t)top};
            DrawParam(synth, p, at, Selected);
            EXPECT_EQ(Attrs(top, left, 19).substr(0, 36).find("07"), std::string::npos) << v << ": short";
            EXPECT_EQ(Attrs(top, left + 18, 1), "07") << v << ": long";
        }
    }
}

TEST_F(FxViewTest, TheViewStaysThePagesFaceWhileAnotherPageIsCurrent) {
    CursorTo(1 + echo);
    Press(VkReturn);
    Press(VkF1);
    // Drawn inactive: no markers, grey rows, the title dimmed.
    EXPECT_EQ(Text(top, left - 1, 20), "~F6 Echo        OFF~");
    EXPECT_EQ(Attrs(top, left, 18), AttrRun(15, 0x47) + AttrRun(3, 0x40));
    EXPECT_EQ(Text(top + 1, left - 1, 20), "~Wet/Dry Mix: 50.0%~");
    // Enter and Backspace act on the FX page only.
    Press(VkBack);
    EXPECT_TRUE(FxViewIsOpen());
    Press(VkF1 + fxPage);
    EXPECT_EQ(Text(top, left - 1, 20), "\x10" "F6 Echo        OFF\x11");
    Press(VkBack);
    EXPECT_FALSE(FxViewIsOpen());
    // Enter on the title row opens nothing.
    for (int i = 0; i < 1 + echo; i++) Press(VkUp);
    Press(VkReturn);
    EXPECT_FALSE(FxViewIsOpen());
}

}  // namespace
