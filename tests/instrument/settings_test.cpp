#include "instrument/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/bounded.h"
#include "tests/support/folder_entries.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Settings, GoodAndBadLines) {
    // Each line alone on top of the defaults: what it sets, or its message
    // (and the defaults kept).
    struct Case {
        const char* line;
        const char* error;  // after "f.conf:1: "; nullptr when good
        void (*expect)(PlayerSettings&);
    };
    const Case cases[] = {
        {"audio = jack", nullptr, [](PlayerSettings& s) { s.audio = "jack"; }},
        {"audio=null", nullptr, [](PlayerSettings& s) { s.audio = "null"; }},
        {"audio = auto", nullptr, [](PlayerSettings&) {}},
        {"  midi-port =\t3  ", nullptr, [](PlayerSettings& s) { s.midiPort = "3"; }},
        {"midi-port = Keystation 49", nullptr, [](PlayerSettings& s) { s.midiPort = "Keystation 49"; }},
        {"channels = 1-9,11-16", nullptr, [](PlayerSettings& s) { s.channels = 0xfdff; }},
        {"sustain-pedal = on", nullptr, [](PlayerSettings& s) { s.switches.sustainPedal = true; }},
        {"sustain-pedal = off\r", nullptr, [](PlayerSettings&) {}},
        {"bend-range = 12", nullptr, [](PlayerSettings& s) { s.switches.bendRange = 12; }},
        {"bend-range = 1", nullptr, [](PlayerSettings& s) { s.switches.bendRange = 1; }},
        {"bend-range = off", nullptr, [](PlayerSettings&) {}},
        {"mod-wheel = lfo", nullptr, [](PlayerSettings& s) { s.switches.modWheel = true; }},
        {"program-change = on", nullptr, [](PlayerSettings& s) { s.switches.programChange = true; }},
        {"# a comment = with an equals sign", nullptr, [](PlayerSettings&) {}},
        {"", nullptr, [](PlayerSettings&) {}},
        // An editor's byte order mark before the first line.
        {"\xEF\xBB\xBFsustain-pedal = on", nullptr, [](PlayerSettings& s) { s.switches.sustainPedal = true; }},
        {"audio = oss", "audio must be jack, pulse, alsa, null or auto, not 'oss'", nullptr},
        {"midi-port = 70000", "midi-port must be a port number 0 to 65535 or a part of a port's name, not '70000'",
         nullptr},
        {"channels = 0", "channels must list MIDI channels 1 to 16 and ranges of them, such as 1-9,11-16, not '0'",
         nullptr},
        {"sustain-pedal = yes", "sustain-pedal must be on or off, not 'yes'", nullptr},
        {"bend-range = 25", "bend-range must be off or a number of semitones 1 to 24, not '25'", nullptr},
        {"bend-range = 0", "bend-range must be off or a number of semitones 1 to 24, not '0'", nullptr},
        {"bend-range =", "bend-range must be off or a number of semitones 1 to 24, not ''", nullptr},
        {"mod-wheel = pitch", "mod-wheel must be lfo or off, not 'pitch'", nullptr},
        {"volume = 11", "unknown setting 'volume'", nullptr},
        {"sustain-pedal", "expected 'name = value', not 'sustain-pedal'", nullptr},
        {"audio = \x1b[2J", "audio must be jack, pulse, alsa, null or auto, not '\\x1b[2J'", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        PlayerSettings got, want;
        std::vector<std::string> errors;
        ParseSettingsText(c.line, "f.conf", got, errors);
        if (c.expect) c.expect(want);
        if (c.error) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0], std::string("f.conf:1: ") + c.error);
        } else {
            EXPECT_EQ(errors.size(), 0u);
        }
        EXPECT_EQ(SettingsText(got), SettingsText(want));
    }
}

TEST(Settings, LinesCountFromOneAndABadLineKeepsTheOthers) {
    PlayerSettings s;
    std::vector<std::string> errors;
    ParseSettingsText("# mine\nsustain-pedal = on\nbend-range = 99\nmod-wheel = lfo\n", "/x/orva.conf", s, errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("/x/orva.conf:3: bend-range", 0), 0u) << errors[0];
    EXPECT_TRUE(s.switches.sustainPedal);
    EXPECT_EQ(s.switches.bendRange, 0);
    EXPECT_TRUE(s.switches.modWheel);
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = testing::TempDir() + "orva-settings-XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(SettingsFile, SavedSettingsReadBackTheSame) {
    PlayerSettings s;
    s.audio = "pulse";
    s.midiPort = "2";
    s.channels = 0xfdff;
    s.switches.sustainPedal = true;
    s.switches.bendRange = 24;
    s.switches.modWheel = true;
    std::string path = (dir / "new" / "orva" / "orva.conf").string();
    std::string error;
    ASSERT_TRUE(SaveSettings(path, s, std::vector<std::string>(settingNames, settingNames + settingCount), error))
        << error;
    PlayerSettings back;
    std::vector<std::string> errors;
    LoadSettings(path, back, errors);
    EXPECT_EQ(errors.size(), 0u);
    EXPECT_EQ(SettingsText(back), SettingsText(s));
    EXPECT_EQ(back.channels, 0xfdff);
    // Nothing beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "new" / "orva"), fs::directory_iterator()), 1);
}

// Every kind of entry at the settings file's name, read at a start and
// written by --save-settings: nothing waits (a FIFO is never opened), the
// file outside a link is never written, a regular file keeps its mode and
// owner, and what cannot be used says so.
TEST_F(SettingsFile, EveryKindOfEntryIsReadAndWrittenSafely) {
    const std::string outside = (dir / "outside").string();
    const std::string path = (dir / "orva.conf").string();
    PlayerSettings wanted;
    wanted.switches.modWheel = true;
    for (const EntryKind& k : entryKinds) {
        SCOPED_TRACE(k.name);
        fs::remove_all(path);
        ASSERT_TRUE(MakeOutside(outside));
        if (!k.make(path, outside, "sustain-pedal = on\n")) {
            EXPECT_EQ(std::string(k.name), "a device") << "cannot make " << k.name;
            continue;  // not root: no device node
        }
        bool regular = std::string(k.name) == "a regular file";
        bool linkToFile = std::string(k.name) == "a link to a file outside";
        // Not the file's owner, nor its usual mode (as root, another user's).
        bool root = geteuid() == 0;
        if (regular) {
            chmod(path.c_str(), 0604);
            if (root) {
                EXPECT_EQ(lchown(path.c_str(), 4321, 4321), 0);
            }
        }
        PlayerSettings loaded;
        std::vector<std::string> errors;
        EXPECT_TRUE(EndsWithin(2000, [&] { LoadSettings(path, loaded, errors); }, {path, outside + "/fifo"}));
        // A link to a file is read as the file (a link the player made:
        // here its line is no setting); a dangling one is no file, as one
        // not there; anything else is refused.
        EXPECT_EQ(errors.size(), regular || std::string(k.name) == "a dangling link" ? 0u : 1u)
            << (errors.empty() ? "" : errors[0]);
        if (linkToFile && !errors.empty()) {
            EXPECT_NE(errors[0].find("not 'precious'"), std::string::npos) << errors[0];
        }
        if (std::string(k.name).find("FIFO") != std::string::npos) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find("it is a FIFO, not a settings file"), std::string::npos) << errors[0];
        }
        EXPECT_EQ(loaded.switches.sustainPedal, regular);

        std::string error;
        bool saved = false;
        EXPECT_TRUE(
            EndsWithin(2000, [&] { saved = SaveSettings(path, wanted, {"mod-wheel"}, error); }, {path, outside + "/fifo"}));
        EXPECT_EQ(saved, regular) << error;
        if (regular) {
            EXPECT_EQ(Read(path), "sustain-pedal = on\nmod-wheel = lfo\n");
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0604u);
            if (root) {
                EXPECT_EQ(st.st_uid, 4321u);
            }
        } else if (!saved) {
            EXPECT_NE(error.find("cannot write '" + path + "'"), std::string::npos) << error;
        }
        // Linked or not, nothing outside changes, and nothing is left beside.
        EXPECT_EQ(OutsideChanged(outside), "");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    }
}

// --save-settings changes what the command line gave and nothing else: the
// player's comments, unknown and bad lines, order, indents and line ends
// stay; a setting the file lacks is added at its end; a new file holds only
// what was given.
TEST(Settings, SavingKeepsTheFilesOwnLines) {
    PlayerSettings s;
    s.switches.bendRange = 12;
    s.channels = 0x0001;
    s.switches.sustainPedal = true;  // not given: not written
    const struct {
        const char* file;
        const char* saved;
    } cases[] = {
        {"# my keyboard\r\n  bend-range = 2\r\nvolume = 11\nmod-wheel = pitch\n\n# end",
         "# my keyboard\r\n  bend-range = 12\r\nvolume = 11\nmod-wheel = pitch\n\n# end\nchannels = 1\n"},
        {"\xEF\xBB\xBF" "bend-range=off\nbend-range = 3\nchannels = 2\n",
         "\xEF\xBB\xBF" "bend-range = 12\nbend-range = 12\nchannels = 1\n"},
        {"", "# ORVA settings, written by orva --save-settings; name = value\nchannels = 1\nbend-range = 12\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(SettingsTextUpdated(c.file, s, {"bend-range", "channels"}), c.saved);
    }
}

TEST_F(SettingsFile, AFailedSaveLeavesEverythingAsItWas) {
    // The directory for the file is taken by a file of the user's; a
    // directory where the file should be.
    fs::path blocker = dir / "orva";
    std::ofstream(blocker) << "mine\n";
    std::string error;
    EXPECT_FALSE(SaveSettings((blocker / "orva.conf").string(), PlayerSettings{}, {"audio"}, error));
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
    EXPECT_EQ(Read(blocker), "mine\n");
    fs::create_directories(dir / "d" / "orva.conf");
    EXPECT_FALSE(SaveSettings((dir / "d" / "orva.conf").string(), PlayerSettings{}, {"audio"}, error));
    EXPECT_TRUE(fs::is_directory(dir / "d" / "orva.conf"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "d"), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST_F(SettingsFile, AMissingFileIsNoErrorAndAnUnreadableOneIsOne) {
    PlayerSettings s;
    std::vector<std::string> errors;
    LoadSettings((dir / "none.conf").string(), s, errors);
    EXPECT_EQ(errors.size(), 0u);
    LoadSettings(dir.string(), s, errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("cannot read settings"), std::string::npos) << errors[0];
    EXPECT_EQ(SettingsText(s), SettingsText(PlayerSettings{}));
}

TEST(Settings, PathFollowsTheBaseDirectorySpecification) {
    std::string savedConfig = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    bool hadConfig = getenv("XDG_CONFIG_HOME") != nullptr;
    std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", "/home/p", 1);
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(SettingsPath(), "/cfg/orva/orva.conf");
    setenv("XDG_CONFIG_HOME", "relative", 1);  // ignored, as the XDG base directory rules say
    EXPECT_EQ(SettingsPath(), "/home/p/.config/orva/orva.conf");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(SettingsPath(), "/home/p/.config/orva/orva.conf");
    setenv("HOME", savedHome.c_str(), 1);
    if (hadConfig) setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
}

}  // namespace
