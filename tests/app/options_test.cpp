#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

ParseOutcome Parse(Command command, std::vector<std::string> args, CommandLine& line, std::string& error) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return ParseOptions(command, (int)argv.size(), argv.data(), line, error);
}

// The text with every run of white space (a wrapped line's break and
// indent) as one space.
std::string Words(const std::string& text) {
    std::string out;
    for (char c : text) {
        bool space = c == ' ' || c == '\n';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    return out;
}

}  // namespace

// The settings file's values, then the command line's on top: switches on
// and off by their --no- forms, values after '=' or as the next argument.
TEST(Options, CommandLineWinsOverTheSettingsFile) {
    CommandLine line;
    std::vector<std::string> errors;
    ParseSettingsText("sustain-pedal = on\nbend-range = 12\nchannels = 1\nprogram-change = on\n", "f", line.settings,
                      errors);
    std::string error;
    ASSERT_EQ(Parse(Command::Live,
                    {"--no-sustain-pedal", "--bend-range", "7", "--channels=2-3", "--mod-wheel=lfo",
                     "--no-program-change", "--no-effects", "--audio=null", "--midi-port", "3"},
                    line, error),
              ParseOutcome::Ok)
        << error;
    EXPECT_FALSE(line.settings.switches.sustainPedal);
    EXPECT_EQ(line.settings.switches.bendRange, 7);
    EXPECT_EQ(line.settings.channels, 0x0006);
    EXPECT_TRUE(line.settings.switches.modWheel);
    EXPECT_FALSE(line.settings.switches.programChange);
    EXPECT_FALSE(line.live.audio.effects);
    EXPECT_EQ(line.settings.audio, "null");
    EXPECT_EQ(line.settings.midiPort, 3);
}

TEST(Options, EachCommandTakesOnlyItsOwn) {
    struct Case {
        Command command;
        std::vector<std::string> args;
        ParseOutcome outcome;
        std::string error;
    };
    const Case cases[] = {
        {Command::Live, {"-o", "x.wav"}, ParseOutcome::Unknown, "unknown option '-o'"},
        {Command::Live, {"song.mid"}, ParseOutcome::Unknown, "unknown option 'song.mid'"},
        {Command::Render, {"--audio", "jack"}, ParseOutcome::Unknown, "unknown option '--audio'"},
        {Command::Render, {"--no-effects"}, ParseOutcome::Unknown, "unknown option '--no-effects'"},
        {Command::Live, {"--bend-range"}, ParseOutcome::Bad, "'--bend-range' needs a value"},
        {Command::Live, {"--no-effects=1"}, ParseOutcome::Bad, "'--no-effects' takes no value"},
        {Command::Live, {"--no-sustain-pedal=on"}, ParseOutcome::Bad, "'--no-sustain-pedal' takes no value"},
        {Command::Render, {"a.score", "b.score"}, ParseOutcome::Bad, "more than one SCORE: 'a.score' and 'b.score'"},
        {Command::Render, {"--patch="}, ParseOutcome::Bad, "'--patch' needs a value"},
        {Command::Render, {"a.score", "-o", "x.wav", "--sustain-pedal=on", "--seconds=2"}, ParseOutcome::Ok, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        CommandLine line;
        std::string error;
        EXPECT_EQ(Parse(c.command, c.args, line, error), c.outcome);
        EXPECT_EQ(error, c.error);
    }
}

// What the table accepts is what the usage texts say: every option of a
// command is in its usage, with what it takes.
TEST(Options, EveryOptionIsInItsUsage) {
    std::string program = ProgramUsage(), render = UsageText(Command::Render);
    EXPECT_EQ(program.rfind("usage: orva [", 0), 0u);
    EXPECT_EQ(render.rfind("usage: orva render SCORE -o OUT.wav [", 0), 0u);
    for (int i = 0; i < optionCount; i++) {
        const OptionDesc& o = options[i];
        SCOPED_TRACE(o.name);
        std::string item = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
        EXPECT_NE(program.find(item), std::string::npos);
        EXPECT_NE(Words(program).find(o.help), std::string::npos);
        if (o.commands & forRender) {
            EXPECT_NE(render.find(item), std::string::npos);
        }
        if (o.negatable) {
            EXPECT_NE(program.find(std::string("--no-") + (o.name + 2)), std::string::npos);
        }
    }
    for (const std::string& text : {program, render})
        for (size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
        }
}
