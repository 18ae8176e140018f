#include "console/pages.h"

#include <gtest/gtest.h>

#include <string>

#include "devices/device_info.h"
#include "effects/effects.h"
#include "console/pages.h"
#include "patch/params.h"
#include "console/screen.h"
#include "tests/support/patches.h"
#include "tests/support/screen_rows.h"

namespace {

constexpr int chorus = 0, echo = 3, reverb = 8;

class FxPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpInstrument(48000);
        PagesInit();
        ClearScreen();
    }
    static void Edit(int row, int delta) { EditParamRow(instrument, fxPage, row, delta, 0); }
};

TEST_F(FxPageTest, EffectJoinsTheStreamOnlyWithTheMaster) {
    Edit(1 + echo, 1);
    EXPECT_TRUE(synth.fxEnabled[echo]);
    EXPECT_EQ(instrument.fxHandles[echo], 0u);
    Coord at = Offset(pagePosition[fxPage], 0, 1 + echo);
    DrawParamRow(synth, fxPage, 1 + echo, at, Active);
    EXPECT_EQ(ScreenChars(at, 18), "Echo            ON");

    Edit(0, 1);
    EXPECT_TRUE(synth.fxMasterEnabled);
    EXPECT_NE(instrument.fxHandles[echo], 0u);
    for (int i = 0; i < fxCount; i++)
        if (i != echo) {
            EXPECT_EQ(instrument.fxHandles[i], 0u) << i;
        }
}

TEST_F(FxPageTest, MasterRemovesAllAndRestoresTheSwitchedOnes) {
    Edit(0, 1);
    Edit(1 + chorus, 1);
    Edit(1 + reverb, 1);
    uint32_t chorusHandle = instrument.fxHandles[chorus];
    EXPECT_NE(chorusHandle, 0u);
    EXPECT_NE(instrument.fxHandles[reverb], 0u);

    // Right on a row already on the stream adds no second copy.
    Edit(1 + chorus, 1);
    EXPECT_EQ(instrument.fxHandles[chorus], chorusHandle);

    Edit(0, -1);
    for (int i = 0; i < fxCount; i++) EXPECT_EQ(instrument.fxHandles[i], 0u) << i;
    EXPECT_TRUE(synth.fxEnabled[chorus]);
    EXPECT_TRUE(synth.fxEnabled[reverb]);

    // Both come back; had the removal not reached the chain, it would
    // refuse them now.
    Edit(0, 1);
    EXPECT_NE(instrument.fxHandles[chorus], 0u);
    EXPECT_NE(instrument.fxHandles[reverb], 0u);

    // Left on a row that is off changes nothing.
    Edit(1 + echo, -1);
    EXPECT_EQ(instrument.fxHandles[echo], 0u);
    EXPECT_NE(instrument.fxHandles[chorus], 0u);
}

TEST_F(FxPageTest, RefusedEffectIsTriedAgain) {
    uint32_t squatter = ChannelSetFx(instrument.effects, echo);  // the chain takes an effect once
    ASSERT_NE(squatter, 0u);
    Edit(0, 1);
    Edit(1 + echo, 1);
    EXPECT_EQ(instrument.fxHandles[echo], 0u);
    Coord at = Offset(pagePosition[fxPage], 0, 1 + echo);
    DrawParamRow(synth, fxPage, 1 + echo, at, Active);
    EXPECT_EQ(ScreenChars(at, 18), "Echo            ON");

    ChannelRemoveFx(instrument.effects, squatter);
    Edit(1 + echo, 1);
    EXPECT_NE(instrument.fxHandles[echo], 0u);
}

TEST_F(FxPageTest, RowFlagsColourOnTheRowBackground) {
    synth.fxEnabled[echo] = true;
    const struct {
        int row;
        RowState state;
        const char* text;
        std::string attrs;
    } cases[] = {
        {1 + echo, Inactive, "Echo            ON", AttrRun(15, 0x07) + AttrRun(3, 0x02)},
        {1 + echo, Selected, "Echo            ON", AttrRun(15, 0x1E) + AttrRun(3, 0x1A)},
        {1 + reverb, Active, "Reverb         OFF", AttrRun(15, 0x07) + AttrRun(3, 0x04)},
        {1 + reverb, Selected, "Reverb         OFF", AttrRun(15, 0x1E) + AttrRun(3, 0x1C)},
        {1 + 6, Active, "I3DL2Reverb    OFF", AttrRun(15, 0x07) + AttrRun(3, 0x04)},
        {0, Selected, "F6 FX          OFF", AttrRun(15, 0x6E) + AttrRun(3, 0x6C)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Coord at = Offset(pagePosition[fxPage], 0, c.row);
        DrawParamRow(synth, fxPage, c.row, at, c.state);
        EXPECT_EQ(ScreenChars(at, 18), c.text);
        EXPECT_EQ(ScreenAttrHex(at, 18), c.attrs);
    }
}

}  // namespace
