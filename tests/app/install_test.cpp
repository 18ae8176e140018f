// The build installed as a user installs it (scripts/install into a prefix,
// scripts/uninstall) and packaged as Debian installs it (CPack's DEB).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "app/version.h"
#include "tests/support/jack_server.h"
#include "tests/support/measure.h"
#include "tests/support/sanitized.h"
#include "tests/support/wav.h"

namespace fs = std::filesystem;

namespace {

// Runs the install, uninstall and packaging commands through the shell and checks their exit
// status, their text and what they leave on disk. The two paths compiled in here name the source
// tree, which holds the scripts, and the build tree, which must already be built. Each test works
// in temporary folders of its own, so the tests share no files but those two trees. For the prefix
// tests, a Tree snapshot taken before the scripts run is compared with one taken afterwards, which
// shows leftovers and losses alike.
const std::string sourceDir = ORVA_SOURCE_DIR;
const std::string buildDir = ORVA_BUILD_DIR;

// Makes one shell word of any text: inside single quotes only the quote itself is special, so it
// closes the string, adds an escaped quote and reopens it. For example, it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Owns a fresh folder and deletes it with its contents at the end of the test. The path is empty
// when the folder could not be made, so tests assert on it before building paths from it.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp overwrites the six X's in place, so the string itself ends up holding the real
        // name.
        path = testing::TempDir() + "orva-install-XXXXXX";
        if (!mkdtemp(path.data())) path.clear();
    }
    ~TempDir() {
        // With an error code remove_all reports failure instead of throwing, which in a destructor
        // would end the whole test program.
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

// Every path under `root`, folders marked with a trailing '/', and each
// file's size.
std::set<std::string> Tree(const std::string& root) {
    std::set<std::string> tree;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        // Cutting off the root leaves names that start with a slash: the file written by the first
        // test becomes "/bin/other 18", its size being 18 bytes.
        std::string name = e.path().string().substr(root.size());
        tree.insert(e.is_directory() ? name + "/" : name + " " + std::to_string(fs::file_size(e.path())));
    }
    return tree;
}

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// next command runs.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

// Installed into a prefix, the program runs from there (its version, a
// render at the right pitch), man finds its page there, the LV2 hosts'
// library finds the plugin there; uninstalled, the prefix is as it was,
// what was there before included.
TEST(Install, InstalledIntoAPrefixRunsAndUninstallsWithoutTrace) {
    TempDir prefix, work;
    ASSERT_FALSE(prefix.path.empty());
    ASSERT_FALSE(work.path.empty());
    // These folders exist before the install, and share/man is empty, so an uninstall that clears
    // away empty folders it did not make fails the last comparison.
    fs::create_directories(prefix.path + "/bin");
    fs::create_directories(prefix.path + "/share/man");
    WriteFile(prefix.path + "/bin/other", "another program's\n");
    std::set<std::string> before = Tree(prefix.path);

    std::string out;
    ASSERT_EQ(RunCommand(Quote(sourceDir + "/scripts/install") + " --build " + Quote(buildDir) + " " +
                             Quote(prefix.path) + " 2>&1",
                         &out),
              0)
        << out;
    std::string orva = prefix.path + "/bin/orva";
    EXPECT_NE(out.find(orva + "\n"), std::string::npos) << out;

    out.clear();
    ASSERT_EQ(RunCommand(Quote(orva) + " --version", &out), 0);
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the text.
    EXPECT_EQ(out.rfind(std::string("orva ") + orvaVersion + "\nbuild: ", 0), 0u) << out;
    EXPECT_NE(out.find("\nrender paths: scalar, 4 lanes"), std::string::npos) << out;

    // Key 69 is the A at 440 Hz, held for one second; the end at 1.5 s gives 1.5 * 48000 = 72000
    // frames.
    WriteFile(work.path + "/a.score", "0 note 69 100\n1 release 69\n1.5 end\n");
    std::string wav = work.path + "/a.wav";
    ASSERT_EQ(RunCommand(Quote(orva) + " render " + Quote(work.path + "/a.score") + " -o " + Quote(wav)), 0);
    int rate = 0;
    std::vector<float> left = ReadWavLeft(wav, &rate);
    ASSERT_EQ(rate, 48000);
    ASSERT_EQ(left.size(), 72000u);
    // Frames 4800 to 43200 are 0.1 s to 0.9 s, clear of the note's onset and its release. Five
    // cents at 440 Hz is about 1.3 Hz either way.
    std::vector<float> held(left.begin() + 4800, left.begin() + 43200);
    EXPECT_NEAR(Cents(PeakHz(held, rate, 300.0, 600.0), 440.0), 0.0, 5.0);

    std::string manPage = prefix.path + "/share/man/man1/orva.1.gz";
    out.clear();
    // The fixed width and ASCII output keep the layout independent of the caller's terminal and
    // locale, as the text below is matched with its indentation.
    EXPECT_EQ(RunCommand("MANWIDTH=80 man -E ascii -l " + Quote(manPage) + " 2>&1", &out), 0);
    EXPECT_NE(out.find("\nSYNOPSIS\n       orva [--audio API]"), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(RunCommand("man --manpath=" + Quote(prefix.path + "/share/man") + " -w orva", &out), 0);
    EXPECT_EQ(out, manPage + "\n");
    out.clear();
    // LV2_PATH replaces the default search folders, so plugins installed elsewhere on the machine
    // stay out of the list and it can be compared whole.
    EXPECT_EQ(RunCommand("LV2_PATH=" + Quote(prefix.path + "/lib/lv2") + " lv2ls", &out), 0);
    EXPECT_EQ(out, "urn:orva:synth\n");
    out.clear();
    // The prefix goes in without Quote because it already stands inside bash -c's single quotes,
    // which Quote's own would close.
    EXPECT_EQ(RunCommand("bash -c 'source " + prefix.path + "/share/bash-completion/completions/orva && complete -p orva'",
                         &out),
              0);
    EXPECT_EQ(out, "complete -o filenames -F _orva orva\n");

    out.clear();
    ASSERT_EQ(RunCommand(Quote(sourceDir + "/scripts/uninstall") + " " + Quote(prefix.path) + " 2>&1", &out), 0)
        << out;
    EXPECT_EQ(Tree(prefix.path), before);
}

// A file in the way that ORVA did not install stays as it is, and nothing
// is installed.
TEST(Install, AFileThatIsNotOrvasIsLeftAloneAndNothingInstalled) {
    TempDir prefix;
    ASSERT_FALSE(prefix.path.empty());
    fs::create_directories(prefix.path + "/bin");
    WriteFile(prefix.path + "/bin/orva", "#!/bin/sh\necho another orva\n");
    std::set<std::string> before = Tree(prefix.path);
    std::string out;
    // Exactly 1 is expected, not just any failure, so a script that breaks off with another status
    // does not pass as a refusal.
    EXPECT_EQ(RunCommand(Quote(sourceDir + "/scripts/install") + " --build " + Quote(buildDir) + " " +
                             Quote(prefix.path) + " 2>&1",
                         &out),
              1);
    EXPECT_NE(out.find("not ORVA's; nothing installed:\n  " + prefix.path + "/bin/orva\n"), std::string::npos) << out;
    EXPECT_EQ(Tree(prefix.path), before);
    out.clear();
    // Uninstalling must refuse as well: the file at the program's path is still the foreign one.
    EXPECT_EQ(RunCommand(Quote(sourceDir + "/scripts/uninstall") + " " + Quote(prefix.path) + " 2>&1", &out), 1);
    EXPECT_EQ(Tree(prefix.path), before);
}

// The Debian package: named orva_VERSION_ARCH.deb, its dependencies found
// in the binaries, the program, page, plugin and documents in Debian's
// places, and nothing lintian calls an error.
TEST(Install, DebianPackageHoldsTheProgramAndItsDependencies) {
#if defined(ORVA_SANITIZED)
    GTEST_SKIP() << "a sanitizer build is not packaged";
#endif
    TempDir work;
    ASSERT_FALSE(work.path.empty());
    std::string out;
    // -B puts the package and cpack's working files in the temporary folder, not in the build
    // tree.
    ASSERT_EQ(RunCommand("cpack -G DEB --config " + Quote(buildDir + "/CPackConfig.cmake") + " -B " +
                             Quote(work.path) + " 2>&1",
                         &out),
              0)
        << out;
    std::string arch;
    ASSERT_EQ(RunCommand("dpkg --print-architecture", &arch), 0);
    // Cuts the output at its line end, so "amd64\n" becomes "amd64" and fits into the file name.
    arch.resize(arch.find('\n'));
    std::string deb = work.path + "/orva_" + orvaVersion + "_" + arch + ".deb";
    ASSERT_TRUE(fs::exists(deb)) << out;

    std::string depends;
    ASSERT_EQ(RunCommand("dpkg-deb -f " + Quote(deb) + " Depends", &depends), 0);
    // The space after each name stands before the version bound, as in "libc6 (>= ...", and keeps
    // a longer package name from matching.
    for (const char* library : {"libc6 ", "libstdc++6 ", "libjack-jackd2-0 ", "librtaudio6 ", "librtmidi6 ",
                                "libsndfile1 ", "libfftw3-single3 "})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;

    std::string contents;
    // The sixth column of the listing is the path. The pipeline's status is awk's, so a failing
    // dpkg-deb shows up as missing paths below.
    ASSERT_EQ(RunCommand("dpkg-deb -c " + Quote(deb) + " | awk '{ print $6 }'", &contents), 0);
    // Each path is matched with a newline on both sides, so only a whole line counts; the newline
    // put before the contents lets the first line match too.
    for (const char* path :
         {"./usr/bin/orva", "./usr/lib/lv2/orva.lv2/orva.so", "./usr/lib/lv2/orva.lv2/manifest.ttl",
          "./usr/lib/lv2/orva.lv2/orva.ttl", "./usr/lib/lv2/orva.lv2/presets.ttl", "./usr/share/man/man1/orva.1.gz",
          "./usr/share/doc/orva/copyright", "./usr/share/doc/orva/changelog.gz", "./usr/share/doc/orva/README.md",
          "./usr/share/bash-completion/completions/orva"})
        EXPECT_NE(("\n" + contents).find(std::string("\n") + path + "\n"), std::string::npos) << path;

    std::string report;
    // The exit status is left aside, and the report's text decides. The second check below keeps a
    // machine without lintian from passing merely because no error line was printed.
    RunCommand("lintian " + Quote(deb) + " 2>&1", &report);
    EXPECT_EQ(report.find("E: "), std::string::npos) << report;
    EXPECT_EQ(report.find("lintian: not found"), std::string::npos) << report;
}
