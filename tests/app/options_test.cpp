#include "app/options.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/jack_server.h"
#include "tests/support/live_pty.h"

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
    EXPECT_EQ(line.settings.midiPort, "3");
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

// A FIFO where a file is read at start (the settings file, a --patch) has
// nobody writing to it: the program says so and goes on, or stops with the
// message, at once instead of waiting for ever.
TEST(Options, AFifoForASettingsFileOrAPatchNeverHoldsUpAStart) {
    std::string dir = "/tmp/orva-options-fifo-" + std::to_string(getpid());
    ASSERT_EQ(RunCommand("rm -rf '" + dir + "' && mkdir -p '" + dir + "/config/orva' && mkfifo '" + dir +
                         "/config/orva/orva.conf' '" + dir + "/fifo.orvapatch' && echo '0 end' >'" + dir + "/s.txt'"),
              0);
    const std::string orva = std::string("cd '") + dir + "' && XDG_CONFIG_HOME='" + dir + "/config' timeout 10 '" +
                             LIVE_ORVA_BINARY + "' ";
    const struct {
        const char* args;
        int status;
        const char* says;
    } cases[] = {
        {"render --help", 0, "usage: orva render"},
        {"render s.txt -o out.wav", 0, "it is a FIFO, not a settings file"},
        {"render s.txt -o out.wav --patch ./fifo.orvapatch", 2, "fifo.orvapatch: a FIFO, not a patch file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::string output;
        auto start = std::chrono::steady_clock::now();
        int status = RunCommand(orva + c.args + " 2>&1", &output);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(status, c.status) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
    }
    RunCommand("rm -rf '" + dir + "'");
}
