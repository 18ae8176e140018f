#include "app/manual.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "console/key_help.h"
#include "tests/support/jack_server.h"

namespace {

const std::string manDir = ORVA_MANUAL_DIR;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The built page as man shows it, wide enough that no line of help wraps,
// without hyphenation or justification, in plain ASCII.
std::string ShownPage(std::string* warnings = nullptr) {
    std::string out;
    RunCommand("MANWIDTH=250 man --nh --nj -E ascii -l " + manDir + "/orva.1 2>/dev/null", &out);
    if (warnings) RunCommand("man --warnings -E UTF-8 -l -Tutf8 -Z " + manDir + "/orva.1 2>&1 >/dev/null", warnings);
    return out;
}

// The part of the shown page from the heading to the next one (a line
// that starts in the first column).
std::string Section(const std::string& page, const std::string& heading) {
    size_t at = page.find("\n" + heading + "\n");
    if (at == std::string::npos) return std::string();
    size_t end = at + heading.size() + 2;
    while (end < page.size() && (page[end] == ' ' || page[end] == '\n')) end = page.find('\n', end) + 1;
    return page.substr(at + 1, end - at - 1);
}

std::string WithoutBackticks(std::string text) {
    std::erase(text, '`');
    return text;
}

// The run of lines of `text` from the one that is `first` up to the first
// line that is `last` (excluded).
std::string Between(const std::string& text, const std::string& first, const std::string& last) {
    size_t at = text.find("\n" + first + "\n");
    if (at == std::string::npos) return std::string();
    at++;
    size_t end = last.empty() ? std::string::npos : text.find("\n" + last, at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

}  // namespace

// What the options table holds is what the manual says: each option with
// its value and its help under OPTIONS, its "--no-" form beside it, and in
// the synopsis of every command that takes it.
TEST(Manual, EveryOptionIsInTheManual) {
    std::string warnings;
    std::string page = ShownPage(&warnings);
    ASSERT_FALSE(page.empty()) << "man could not show " << manDir << "/orva.1";
    EXPECT_EQ(warnings, "");
    for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEYS", "FILES", "ENVIRONMENT",
                                "EXIT STATUS", "EXAMPLES"})
        EXPECT_NE(page.find(std::string("\n") + heading + "\n"), std::string::npos) << heading;
    std::string synopsis = Section(page, "SYNOPSIS"), section = Section(page, "OPTIONS");
    ASSERT_FALSE(section.empty());
    size_t renderAt = synopsis.find("orva render SCORE -o OUT.wav");
    ASSERT_NE(renderAt, std::string::npos) << synopsis;
    std::string liveSynopsis = synopsis.substr(0, renderAt), renderSynopsis = synopsis.substr(renderAt);
    for (int i = 0; i < optionCount; i++) {
        const OptionDesc& o = options[i];
        SCOPED_TRACE(o.name);
        std::string item = std::string(o.name) + (o.value ? std::string(" ") + o.value : "");
        std::string tag = "\n       " + item;
        if (o.negatable) tag += std::string(", --no-") + (o.name + 2);
        // A tag shorter than the indent has its text on its own line.
        EXPECT_TRUE(section.find(tag + "\n") != std::string::npos || section.find(tag + " ") != std::string::npos);
        EXPECT_NE(section.find(WithoutBackticks(o.help) + ".\n"), std::string::npos);
        if (o.commands & forLive) {
            EXPECT_NE(liveSynopsis.find("[" + item + "]"), std::string::npos);
        }
        if (o.commands & forRender) {
            EXPECT_NE(renderSynopsis.find(o.required ? " " + item + " " : "[" + item + "]"), std::string::npos);
        }
        if (o.commands & forProgram) {
            EXPECT_NE(renderSynopsis.find(" " + item), std::string::npos);
        }
    }
}

// Every key of the table is under KEYS, in its group, and the README's key
// section is the table as KeysMarkdown writes it (`orva_manual
// --keys-markdown` prints it for pasting).
TEST(Manual, KeysAreTheSameInTheManualAndTheReadme) {
    int group = 0;
    for (int i = 0; i < keyHelpCount; i++) {
        SCOPED_TRACE(keyHelps[i].keys);
        EXPECT_GE((int)keyHelps[i].group, group) << "the rows of a group follow each other";
        group = (int)keyHelps[i].group;
        // A '|' would end a cell of the README's table.
        EXPECT_EQ(std::string(keyHelps[i].keys).find('|'), std::string::npos);
        EXPECT_EQ(std::string(keyHelps[i].action).find('|'), std::string::npos);
    }
    std::string keys = Section(ShownPage(), "KEYS");
    ASSERT_FALSE(keys.empty());
    for (int g = 0; g < keyGroupCount; g++) {
        SCOPED_TRACE(keyGroupNames[g]);
        std::string next = g + 1 < keyGroupCount ? std::string("   ") + keyGroupNames[g + 1] : std::string();
        std::string groupText = Between(keys, std::string("   ") + keyGroupNames[g], next);
        EXPECT_FALSE(groupText.empty());
        for (int i = 0; i < keyHelpCount; i++) {
            const KeyHelp& k = keyHelps[i];
            if ((int)k.group != g) continue;
            SCOPED_TRACE(k.keys);
            EXPECT_NE(groupText.find(std::string("       ") + k.keys), std::string::npos);
            EXPECT_NE(groupText.find(WithoutBackticks(k.action) + ".\n"), std::string::npos);
        }
    }
    std::string readme = ReadFile(std::string(ORVA_SOURCE_DIR) + "/README.md");
    size_t at = readme.find("\n## Keys\n");
    ASSERT_NE(at, std::string::npos);
    std::string section = readme.substr(at, readme.find("\n## ", at + 1) - at);
    EXPECT_NE(section.find("\n\n" + KeysMarkdown()), std::string::npos)
        << "the README's section \"## Keys\" should hold these tables:\n" << KeysMarkdown();
}

// The completion offers each command's options, the choices of a value
// and file names for a file, as bash completes with it.
TEST(Manual, BashCompletionOffersWhatTheTableHolds) {
    auto complete = [&](const std::vector<std::string>& words) {
        std::string command = "cd " + manDir +
                              " && bash -c 'source ./orva.bash-completion; COMP_WORDS=(\"$@\"); "
                              "COMP_CWORD=$(($# - 1)); _orva; printf \"%s\\n\" \"${COMPREPLY[@]}\"' bash";
        for (const std::string& w : words) command += " '" + w + "'";
        std::string out;
        RunCommand(command, &out);
        return "\n" + out;
    };
    std::string live = complete({"orva", "-"}), render = complete({"orva", "render", "-"});
    for (int i = 0; i < optionCount; i++) {
        const OptionDesc& o = options[i];
        SCOPED_TRACE(o.name);
        std::string name = std::string("\n") + o.name + "\n";
        EXPECT_EQ(live.find(name) != std::string::npos, (o.commands & (forLive | forProgram)) != 0);
        EXPECT_EQ(render.find(name) != std::string::npos, (o.commands & forRender) != 0);
        if (o.negatable) {
            EXPECT_NE(live.find(std::string("\n--no-") + (o.name + 2) + "\n"), std::string::npos);
        }
    }
    EXPECT_EQ(complete({"orva", "--audio", ""}), "\nauto\njack\npulse\nalsa\nnull\n");
    EXPECT_EQ(complete({"orva", "render", "x.mid", "--mod-wheel", "l"}), "\nlfo\n");
    EXPECT_EQ(complete({"orva", "render", "x.mid", "-o", "orva.bash-c"}), "\norva.bash-completion\n");
    EXPECT_EQ(complete({"orva", "render", "orva.bash-c"}), "\norva.bash-completion\n");
    EXPECT_EQ(complete({"orva", "r"}), "\nrender\n");
    EXPECT_EQ(complete({"orva", "--rate", ""}), "\n\n");
}
