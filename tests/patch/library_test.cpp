/*
 * Runs the patch library against real files in a temporary data folder and checks what ends up on
 * disk, in the engine and in the rendered samples. The fixture points XDG_DATA_HOME at that folder
 * before a test and puts it back afterwards, so the library's saves and listings stay inside it.
 * Tests reach the library directly, through key presses fed to a patch session, through Program
 * Change events in a score, or through the render command. Helpers above the tests build scores,
 * render them to samples and type names; most checks then compare files, list positions or sample
 * vectors exactly.
 */
#include "patch/library.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/key_codes.h"
#include "base/safe_file.h"
#include "patch/factory_patches.h"
#include "console/patch_keys.h"
#include "app/options.h"
#include "offline/render.h"
#include "offline/score.h"
#include "tests/support/bounded.h"
#include "tests/support/folder_entries.h"

namespace {

namespace fs = std::filesystem;

// A private XDG_DATA_HOME for each test.
class LibraryTest : public ::testing::Test {
protected:
    // mkdtemp rewrites the six X's in place, so it needs the string's own writable buffer; dir
    // takes the finished name after that. The old variable is copied before setenv because the
    // pointer from getenv may not survive a change to the environment.
    void SetUp() override {
        std::string name = testing::TempDir() + "orva-library-XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = name;
        const char* old = getenv("XDG_DATA_HOME");
        hadOld = old != nullptr;
        if (old) oldValue = old;
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
    }
    // The environment belongs to the whole process, so a value left behind would lead later tests
    // into a folder that is gone. A variable that was unset is unset again, not left as an empty
    // string.
    void TearDown() override {
        if (hadOld) setenv("XDG_DATA_HOME", oldValue.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        fs::remove_all(dir);
    }
    // Spells out the path by hand instead of asking the library for it, so the tests also pin down
    // where user patches live under the data folder.
    std::string UserFile(const std::string& name) const { return dir + "/orva/patches/" + name + patchExtension; }
    // Reads the bytes unchanged, so two files compare equal only when identical. A file that
    // cannot be opened reads as an empty string.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string dir, oldValue;
    // Tells a variable that was unset from one that was set but empty; oldValue is empty in both
    // cases.
    bool hadOld = false;
};

// Strikes eight notes at time 0 and releases them together. Times go through std::to_string, which
// writes six decimals, so 2.0 becomes "2.000000 release 48". A parse failure is reported with
// EXPECT because ASSERT can't be used in a function that returns a value.
Score ChordScore(double releaseAt, double end) {
    std::string text;
    for (int n : {48, 52, 55, 59, 60, 64, 67, 71}) text += "0 note " + std::to_string(n) + " 100\n";
    for (int n : {48, 52, 55, 59, 60, 64, 67, 71})
        text += std::to_string(releaseAt) + " release " + std::to_string(n) + "\n";
    text += std::to_string(end) + " end\n";
    Score score;
    ScoreError error;
    EXPECT_TRUE(ParseScoreText(text, score, error)) << error.message;
    return score;
}

std::vector<int16_t> RenderWith(Instrument& instrument, const Score& score, RenderSettings settings) {
    std::vector<int16_t> out;
    RenderScore(instrument, score, settings, [&](const int16_t* s, uint32_t frames) {
        // Frames arrive as interleaved pairs and the first sample of each is kept, so index k of
        // the result is frame k, at k / rate seconds.
        for (uint32_t i = 0; i < frames; i++) out.push_back(s[2 * i]);
        return true;
    });
    return out;
}

TEST_F(LibraryTest, EveryFactoryPatchPlaysAChordAtASensibleLevelAndEnds) {
    ASSERT_GE(factoryPatchCount, 24);
    const uint32_t rate = 24000;
    Score score = ChordScore(2.0, 10.0);
    auto instrument = std::make_unique<Instrument>();
    // Points into the same instrument that renders, so the voices' state can be inspected once
    // each render is over.
    Synth* synth = &instrument->synth;
    for (int i = 0; i < factoryPatchCount; i++) {
        const FactoryPatch& f = factoryPatches[i];
        SCOPED_TRACE(f.name);
        RenderSettings settings;
        settings.rate = rate;
        // The patch is optional in the settings; it has to exist before PatchRead can fill it
        // through the reference below.
        settings.patch.emplace();
        std::string error;
        ASSERT_TRUE(PatchRead(f.text, f.name, *settings.patch, error)) << error;
        EXPECT_EQ(settings.patch->name, f.name);
        EXPECT_FALSE(settings.patch->description.empty());
        std::vector<int16_t> s = RenderWith(*instrument, score, settings);
        // Held: loud enough to be heard, not stuck against full scale.
        double peak = 0;
        size_t clipped = 0;
        // Measures from 50 ms (sample 1200 at 24000) up to the release at 2 s (sample 48000),
        // which leaves the attack's first moments out.
        for (size_t k = rate / 20; k < 2 * rate; k++) {
            peak = std::max(peak, std::fabs(s[k] / 32768.0));
            // Counts samples within about two percent of full scale, since a limited signal need
            // not reach 32767 exactly.
            clipped += std::abs(s[k]) >= 32000;
        }
        EXPECT_GT(peak, 0.05);
        // One percent of the two held seconds: 24000 * 2 / 100 = 480 samples may touch that level,
        // so single peaks pass and a signal pinned there does not.
        EXPECT_LT(clipped, (size_t)rate * 2 / 100);
        // Long after the release (echoes and reverbs included): silence.
        int tail = 0;
        // Starts at 9 s, seven seconds after the release, and runs to the end of the score at 10
        // s. The widening to int keeps the absolute value of -32768 representable.
        for (size_t k = 9 * rate; k < s.size(); k++) tail = std::max(tail, std::abs((int)s[k]));
        // 16 out of 32768 is about -66 dB, which leaves room for rounding and the last of a decay
        // but not for a hanging note.
        EXPECT_LE(tail, 16);
        // A NaN or infinity in an envelope or filter would feed back into later samples, and
        // sixteen-bit output need not reveal it, so the state itself is checked.
        for (int v = 0; v < voiceCount; v++) {
            EXPECT_TRUE(std::isfinite(synth->ampEnvState[v].level));
            for (float y : synth->filterState[v].y) EXPECT_TRUE(std::isfinite(y));
        }
    }
}

TEST_F(LibraryTest, NamesFilesAndTheLibraryOrder) {
    Patch p;
    PatchDefaults(p);
    std::string error;
    ASSERT_TRUE(SaveUserPatch("alpha", p, error)) << error;
    ASSERT_TRUE(SaveUserPatch("Beta", p, error)) << error;
    std::vector<LibraryEntry> list = ListLibrary();
    // User patches follow the factory ones, ordered without regard to case: by byte value "Beta"
    // would come before "alpha".
    ASSERT_EQ(list.size(), (size_t)factoryPatchCount + 2);
    EXPECT_TRUE(list[0].factory);
    EXPECT_EQ(list[(size_t)factoryPatchCount].name, "alpha");
    EXPECT_EQ(list[(size_t)factoryPatchCount + 1].name, "Beta");

    // Starts at a value that is neither a list position nor the -1 reported for a path, so the
    // checks below show that the call wrote it.
    int index = -2;
    Patch q;
    // Names match whatever their case, but the patch comes back with the name as it was saved.
    EXPECT_TRUE(LoadPatchArgument("beta", q, error, &index)) << error;
    EXPECT_EQ(index, factoryPatchCount + 1);
    EXPECT_EQ(q.name, "Beta");
    EXPECT_TRUE(LoadPatchArgument("fat bass", q, error, &index)) << error;
    EXPECT_EQ(q.name, "Fat Bass");
    EXPECT_FALSE(LoadPatchArgument("No Such Patch", q, error));
    EXPECT_NE(error.find("no patch named 'No Such Patch'"), std::string::npos) << error;
    // An argument that is a path loads the file directly. It stands for no place in the list,
    // hence the index of -1 below, even though this file is also in the library.
    EXPECT_TRUE(LoadPatchArgument(UserFile("alpha"), q, error, &index)) << error;
    EXPECT_EQ(index, -1);

    // A factory name is never written; nor a name that is no file name.
    for (const char* bad : {"FAT BASS", "../up", "", ".hidden", "a/b"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SaveUserPatch(bad, p, error));
    }
    EXPECT_EQ(fs::directory_iterator(dir + "/orva/patches") == fs::directory_iterator(), false);
    // Counts regular files rather than looking for the bad names, so a leftover of any refused
    // save would show up too.
    size_t files = 0;
    for (auto& e : fs::directory_iterator(dir + "/orva/patches")) files += e.is_regular_file();
    EXPECT_EQ(files, 2u);

    // A file too large to be a patch, or not one, is refused with its name.
    std::string big = dir + "/big" + patchExtension;
    // The header is valid and the rest is a comment, so size is the one ground for refusing these
    // 10 MiB. The temporary stream closes at the end of the statement, before the file is loaded.
    std::ofstream(big) << "ORVA patch 1\n" << std::string(10 << 20, '#');
    EXPECT_FALSE(LoadPatchFile(big, q, error));
    EXPECT_EQ(error, big + ":1: larger than 65536 bytes: not an ORVA patch");
    EXPECT_FALSE(LoadPatchFile(dir, q, error));
    EXPECT_EQ(error, dir + ": Is a directory");
}

// Types a string's letters, digits and spaces as keys.
void Type(PatchSession& session, Instrument& instrument, const std::string& text) {
    for (char c : text) {
        // A key code names the key, not the character: 'm' and 'M' both send the code of 'M', and
        // only the shift state tells them apart. Digits are their own codes.
        uint16_t vk = c == ' ' ? VkSpace : (uint16_t)(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        uint32_t state = c >= 'A' && c <= 'Z' ? ShiftPressed : 0;
        EXPECT_TRUE(PatchKeyDown(session, instrument, vk, state));
    }
}

TEST_F(LibraryTest, SavingThroughTheKeys) {
    auto instrument = std::make_unique<Instrument>();
    Synth* synth = &instrument->synth;
    EngineStartup(*synth);
    PatchSession session;
    // Function key codes are consecutive, so F9 is F1 plus 8; F8 and F7 are found the same way
    // further down.
    constexpr uint16_t f9 = VkF1 + 8;
    // The prompt while a name is typed, else the name and its mark.
    auto status = [&] {
        std::string prompt = PatchPrompt(session);
        if (!prompt.empty()) return prompt;
        return session.shown ? session.name + (PatchModified(session, *synth) ? "*" : " ") : std::string();
    };
    EXPECT_EQ(status(), "");  // nothing loaded or saved: nothing shown

    // Escape cancels: nothing written, and the program goes on.
    EXPECT_TRUE(PatchKeyDown(session, *instrument, f9, 0));
    Type(session, *instrument, "Mine");
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The same test is used for messages elsewhere.
    EXPECT_EQ(status().rfind("Save as: Mine_", 0), 0u) << status();
    EXPECT_TRUE(PatchKeyDown(session, *instrument, VkEscape, 0));
    EXPECT_FALSE(fs::exists(UserFile("Mine")));
    EXPECT_EQ(session.entry, PatchEntry::None);
    EXPECT_EQ(PatchTakeMessage(session), "Not saved");

    // A factory patch's name is refused and the name stays open.
    PatchKeyDown(session, *instrument, f9, 0);
    Type(session, *instrument, "Pluck");
    PatchKeyDown(session, *instrument, VkReturn, 0);
    EXPECT_EQ(session.entry, PatchEntry::Naming);
    EXPECT_NE(status().find("factory patch"), std::string::npos) << status();
    EXPECT_FALSE(fs::exists(UserFile("Pluck")));

    // Backspace, a new name, Enter: saved and shown.
    for (int i = 0; i < 5; i++) PatchKeyDown(session, *instrument, VkBack, 0);
    Type(session, *instrument, "My Pluck");
    PatchKeyDown(session, *instrument, VkReturn, 0);
    ASSERT_TRUE(fs::exists(UserFile("My Pluck")));
    // Keeps the bytes of the first save, so that later steps can tell a file left alone from one
    // written again.
    std::string first = Read(UserFile("My Pluck"));
    EXPECT_EQ(PatchTakeMessage(session), "Saved 'My Pluck'");
    EXPECT_EQ(PatchTakeMessage(session), "");  // said once
    EXPECT_EQ(status(), "My Pluck ");

    // Changed: marked. Saved again under its name: asked first, kept on Escape.
    synth->filterConfig.cutoff = 2.0f;
    EXPECT_EQ(status(), "My Pluck*");
    PatchKeyDown(session, *instrument, f9, 0);
    // Enter right after F9, with nothing typed: the prompt opens with the current name filled in,
    // and that name is taken.
    PatchKeyDown(session, *instrument, VkReturn, 0);
    EXPECT_EQ(session.entry, PatchEntry::Confirm);
    EXPECT_NE(status().find("exists"), std::string::npos) << status();
    PatchKeyDown(session, *instrument, VkEscape, 0);
    EXPECT_EQ(Read(UserFile("My Pluck")), first);
    // A second Enter overwrites it.
    PatchKeyDown(session, *instrument, f9, 0);
    PatchKeyDown(session, *instrument, VkReturn, 0);
    PatchKeyDown(session, *instrument, VkReturn, 0);
    EXPECT_NE(Read(UserFile("My Pluck")), first);
    EXPECT_EQ(status(), "My Pluck ");

    // Saved over under another case of its name: the file keeps its name
    // and its place, and F8 goes on from there, not back to the first patch.
    std::string error;
    // Gives the library a patch that sorts after "My Pluck", so that stepping forward has
    // somewhere to go that differs from the first patch.
    ASSERT_TRUE(SaveUserPatch("zzz", session.saved, error)) << error;
    PatchKeyDown(session, *instrument, f9, 0);
    // Clears the eight characters of "My Pluck" that the prompt opened with. The first Enter below
    // asks about the existing file, the second agrees.
    for (int i = 0; i < 8; i++) PatchKeyDown(session, *instrument, VkBack, 0);
    Type(session, *instrument, "MY PLUCK");
    PatchKeyDown(session, *instrument, VkReturn, 0);
    PatchKeyDown(session, *instrument, VkReturn, 0);
    // Indices count from 0 with the factory patches first, so this is the place of the first user
    // patch.
    EXPECT_EQ(session.index, factoryPatchCount);
    EXPECT_TRUE(fs::exists(UserFile("My Pluck")));
    PatchKeyDown(session, *instrument, VkF1 + 7, 0);
    EXPECT_EQ(session.name, "zzz");

    // The note keys type while a name is open: they are not handed on.
    PatchKeyDown(session, *instrument, f9, 0);
    EXPECT_TRUE(PatchKeyDown(session, *instrument, 'Z', 0));
    PatchKeyDown(session, *instrument, VkEscape, 0);
    // The result says whether the key was used up. With no name open the session leaves Z alone,
    // and the caller can play it as a note.
    EXPECT_FALSE(PatchKeyDown(session, *instrument, 'Z', 0));
}

TEST_F(LibraryTest, NextAndPreviousWalkTheLibrary) {
    auto instrument = std::make_unique<Instrument>();
    Synth* synth = &instrument->synth;
    EngineStartup(*synth);
    PatchSession session;
    constexpr uint16_t f7 = VkF1 + 6, f8 = VkF1 + 7;
    // The factory patches category by category, each in name order.
    std::vector<LibraryEntry> library = ListLibrary();
    ASSERT_EQ(library.size(), (size_t)factoryPatchCount);
    for (size_t i = 1; i < library.size(); i++) {
        SCOPED_TRACE(library[i].name);
        int before = PatchCategoryRank(library[i - 1].category), now = PatchCategoryRank(library[i].category);
        EXPECT_LE(before, now);
        // Name order is required only between neighbours of one category; two categories may share
        // a rank, and then nothing is asked of their names.
        if (before == now && library[i - 1].category == library[i].category) {
            EXPECT_LT(strcasecmp(library[i - 1].name.c_str(), library[i].name.c_str()), 0);
        }
    }
    EXPECT_EQ(library[0].category, "Bass");
    EXPECT_EQ(library.back().name, "Init");  // of no category: last
    // A session with nothing loaded steps to the first entry on its first F8, so three presses end
    // on entry 2.
    for (size_t i = 0; i < 3; i++) {
        PatchKeyDown(session, *instrument, f8, 0);
        EXPECT_EQ(session.name, library[i].name);
    }
    // Back past the first: the last.
    for (int i = 0; i < 3; i++) PatchKeyDown(session, *instrument, f7, 0);
    EXPECT_EQ(session.name, library.back().name);
    // The engine plays what is named.
    Patch now, named;
    // Takes the sound back out of the engine and compares it with a fresh load of the same name,
    // so a step that changed only the displayed name would fail.
    PatchTake(*synth, now);
    std::string error;
    ASSERT_TRUE(LoadPatchArgument(session.name, named, error));
    EXPECT_TRUE(PatchSameSound(now, named));
}

TEST_F(LibraryTest, ProgramChangeSelectsLibraryPatchOnlyWhenAsked) {
    Score chord = ChordScore(0.5, 0.6);
    Score withProgram;
    ScoreError error;
    // In MIDI, c0 is a Program Change on the first channel and 03 its program, counted from 0. It
    // therefore answers to entry 3 of the list loaded below.
    ASSERT_TRUE(ParseScoreText("0 midi c0 03\n", withProgram, error));
    // The chord goes in after the Program Change although both are at time 0, so the patch is in
    // place before the first note. The end is set by hand because this score's text had none; it
    // matches the chord's 0.6 s, giving renders of equal length.
    withProgram.events.insert(withProgram.events.end(), chord.events.begin(), chord.events.end());
    withProgram.hasEnd = true;
    withProgram.endTime = 0.6;
    auto instrument = std::make_unique<Instrument>();
    RenderSettings plain;
    plain.rate = 24000;
    RenderSettings asked = plain;
    asked.switches.programChange = true;
    RenderSettings third = plain;
    third.patch.emplace();
    std::string e;
    ASSERT_TRUE(LoadLibraryEntry(ListLibrary()[3], *third.patch, e)) << e;
    std::vector<int16_t> selected = RenderWith(*instrument, withProgram, asked);
    EXPECT_EQ(selected, RenderWith(*instrument, chord, third));
    EXPECT_EQ(RenderWith(*instrument, withProgram, plain), RenderWith(*instrument, chord, plain));
    // Guards the comparisons above: if the chosen patch sounded like the default, they would hold
    // even with Program Change ignored.
    EXPECT_NE(selected, RenderWith(*instrument, chord, plain));
}

TEST_F(LibraryTest, RenderSavesThePatchItsKeysMadeAndRendersTheSameFromIt) {
    std::string score = dir + "/chord.score";
    std::ofstream(score) << "0 note 60 100\n0 note 64 100\n0.5 release 60\n0.5 release 64\n0.8 end\n";
    // Takes the arguments by value, so the strings stay alive and writable while argv points into
    // them. The list starts with the score, not with a program name. Anything printed to stderr
    // fails the test even if the status is 0.
    auto run = [&](std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        testing::internal::CaptureStderr();
        int status = RenderCommand((int)argv.size(), argv.data());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "");
        return status;
    };
    std::string a = dir + "/a.wav", b = dir + "/b.wav", saved = dir + "/keys" + patchExtension;
    // Keys that change pages' rows: FLT on, a cutoff; OSC2 on.
    ASSERT_EQ(run({score, "-o", a, "--patch", "Fat Bass", "--keys", "F4 Right Down Down Down Left Left F2 Right",
                   "--save-patch", saved}),
              0);
    ASSERT_EQ(run({score, "-o", b, "--patch", saved}), 0);
    // Both renders must match to the byte, so a setting the keys changed and the saved file lost
    // would show as soon as it is audible.
    EXPECT_EQ(Read(a), Read(b));
    Patch p;
    std::string error;
    ASSERT_TRUE(LoadPatchFile(saved, p, error)) << error;
    // The patch is named after the file it was saved to, less the extension, not after the "Fat
    // Bass" it started from.
    EXPECT_EQ(p.name, "keys");
    Patch fat;
    ASSERT_TRUE(LoadPatchArgument("Fat Bass", fat, error));
    // Without this the equal renders would prove little: the keys must really have moved the sound
    // away from the patch they began with.
    EXPECT_FALSE(PatchSameSound(p, fat));
}

// The operations on a library name that write or read it: each must end
// at once (a FIFO never waits) and write nothing outside the folder.
TEST_F(LibraryTest, NothingOutsideTheFolderChangesAndNothingWaits) {
    const std::string outside = dir + "/outside";
    const std::string folder = dir + "/orva/patches";
    Patch mine;
    PatchDefaults(mine);
    const std::string patchText = PatchWrite(mine);
    auto instrument = std::make_unique<Instrument>();
    EngineStartup(instrument->synth);
    constexpr uint16_t f8 = VkF1 + 7, f9 = VkF1 + 8;

    struct Operation {
        const char* name;
        const char* entry;  // the name it works on
        // Runs it and checks what it left in the folder; `kind` the entry as made.
        void (*run)(Instrument& in, const std::string& path, FolderEntry kind);
    };
    const Operation operations[] = {
        {"save without the question", "Mine",
         [](Instrument& in, const std::string& path, FolderEntry kind) {
             Patch p;
             PatchTake(in.synth, p);
             std::string error;
             // Without a question asked, a save may replace a regular file and nothing else; a
             // refusal has to leave the entry as the kind it was.
             bool saved = SaveUserPatch("Mine", p, error);
             EXPECT_EQ(saved, kind == FolderEntry::Regular) << error;
             if (!saved) {
                 EXPECT_EQ(FolderEntryOf(path), kind);
             }
         }},
        {"F9: asked first, then replaced by a file", "Mine",
         [](Instrument& in, const std::string& path, FolderEntry kind) {
             PatchSession session;
             PatchKeyDown(session, in, f9, 0);
             Type(session, in, "Mine");
             PatchKeyDown(session, in, VkReturn, 0);
             EXPECT_EQ(session.entry, PatchEntry::Confirm);
             PatchKeyDown(session, in, VkReturn, 0);
             Patch back;
             std::string error;
             // Once confirmed, a save puts a regular file in place of whatever had the name. A
             // folder is the exception: it stays, and the message says so.
             if (kind == FolderEntry::Folder) {
                 EXPECT_EQ(session.message.rfind("Not saved: ", 0), 0u) << session.message;
                 EXPECT_EQ(FolderEntryOf(path), FolderEntry::Folder);
             } else {
                 EXPECT_EQ(session.message, "Saved 'Mine'");
                 EXPECT_EQ(FolderEntryOf(path), FolderEntry::Regular);
                 EXPECT_TRUE(LoadPatchFile(path, back, error)) << error;
             }
         }},
        {"last at quit: kept under another name", "last",
         [](Instrument& in, const std::string& path, FolderEntry kind) {
             std::string keptAs, error;
             EXPECT_TRUE(PatchKeepLast(in.synth, keptAs, error)) << error;
             // When "last" is taken by something other than a regular file, the patch moves on to
             // "last-2" instead of being lost or replacing the entry.
             EXPECT_EQ(keptAs, kind == FolderEntry::Regular ? "last" : "last-2");
             if (kind != FolderEntry::Regular) {
                 EXPECT_EQ(FolderEntryOf(path), kind);
             }
             Patch back;
             EXPECT_TRUE(LoadPatchFile(UserPatchPath(keptAs), back, error)) << error;
         }},
        {"F8 and Program Change through the whole library", "Mine",
         [](Instrument& in, const std::string& path, FolderEntry kind) {
             PatchSession session;
             // The size of the refreshed list sets the number of steps, so F8 and Program Change
             // each have a turn for every listed patch while the odd entry sits in the folder.
             int n = (int)LibraryRefresh(session.library).size();
             for (int i = 0; i < n; i++) {
                 PatchKeyDown(session, in, f8, 0);
                 PatchProgramChange(session, in, i);
             }
             EXPECT_EQ(FolderEntryOf(path), kind);
         }},
        {"--patch FILE", "Mine",
         [](Instrument&, const std::string& path, FolderEntry kind) {
             Patch p;
             std::string error;
             bool loaded = LoadPatchArgument(path, p, error);
             EXPECT_EQ(loaded, kind == FolderEntry::Regular) << error;
             if (kind == FolderEntry::Fifo || kind == FolderEntry::Device) {
                 EXPECT_NE(error.find(", not a patch file"), std::string::npos) << error;
             }
         }},
    };
    for (const EntryKind& k : entryKinds) {
        for (const Operation& op : operations) {
            SCOPED_TRACE(std::string(k.name) + ", " + op.name);
            // Each pairing starts from an empty folder and a renewed outside, so what one
            // operation left behind can't affect the next.
            fs::remove_all(folder);
            fs::create_directories(folder);
            ASSERT_TRUE(MakeOutside(outside));
            std::string path = folder + "/" + op.entry + patchExtension;
            if (!k.make(path, outside, patchText)) {
                EXPECT_EQ(std::string(k.name), "a device") << "cannot make " << k.name;
                continue;  // not root: no device node
            }
            // Looked up before the operation runs, since the operation may replace the entry and
            // its checks need to know what was there.
            FolderEntry kind = FolderEntryOf(path);
            EXPECT_TRUE(EndsWithin(2000, [&] { op.run(*instrument, path, kind); }, {path, outside + "/fifo"}))
                << "waited on the entry";
            EXPECT_EQ(OutsideChanged(outside), "");
        }
    }
}

// A patch saved under any name loads again: the names that reach a file
// (a --save-patch file's name, a restored plugin state's, a typed one) are
// cut on a character boundary and cleaned of control bytes.
TEST_F(LibraryTest, ASavedPatchAlwaysLoadsAgain) {
    const std::string e2 = "\xc3\xa9";  // é, two bytes
    std::string longUtf8;
    // Forty times two bytes makes 80. Cut to the limit of 64 bytes, 32 whole characters remain.
    for (int i = 0; i < 40; i++) longUtf8 += e2;
    // Names hold at most 64 bytes. With 63 a's and é, 65 bytes, a cut at 64 would keep half of é,
    // so it falls back to 63. Inner control bytes become spaces, a tab stays, invalid bytes vanish
    // and outer spaces go. The bell literal is in pieces because a hex escape would swallow the d
    // and e after it.
    const struct {
        std::string name;
        std::string reads;  // the name the file gives back
    } cases[] = {
        {"Plain", "Plain"},
        {std::string(63, 'a') + e2, std::string(63, 'a')},  // a cut would split é
        {longUtf8, longUtf8.substr(0, 64)},
        {std::string(70, 'x'), std::string(64, 'x')},
        {"line\nbreak", "line break"},
        {"tab\there\r", "tab\there"},
        {"bell\x07" "del\x7f" "end", "bell del end"},
        {"not utf-8 \xff\xfe end", "not utf-8  end"},
        {"  spaced  ", "spaced"},
        {"= # looks like syntax", "= # looks like syntax"},
    };
    std::string score = dir + "/s.score";
    // A score that ends at once: the command has next to nothing to render but still has to save
    // the patch.
    std::ofstream(score) << "0 end\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        Patch p, back;
        PatchDefaults(p);
        p.name = c.name;
        // The description gets the same awkward bytes plus a line break, since one raw newline
        // there would break up the file's lines and make it unreadable.
        p.description = c.name + "\n" + c.name;
        std::string error;
        ASSERT_TRUE(PatchRead(PatchWrite(p), "w", back, error)) << error;
        EXPECT_EQ(back.name, c.reads);

        // As `orva render --save-patch NAME.orvapatch` names it.
        std::string path = dir + "/" + c.name + patchExtension;
        if (c.name.size() + std::strlen(patchExtension) > 255) continue;  // no such file name
        std::string out = dir + "/o.wav";
        std::vector<std::string> args = {score, "-o", out, "--save-patch", path};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        ASSERT_EQ(RenderCommand((int)argv.size(), argv.data()), 0);
        ASSERT_TRUE(LoadPatchFile(path, back, error)) << error;
        // Here the name comes from the file name, not from p, and has to be cut and cleaned by the
        // same rules.
        EXPECT_EQ(back.name, c.reads);
        unlink(path.c_str());
    }
}

// Program Change picks from the library's list as it stands and reads the
// one file it loads, not the whole folder: with a large library a stream of
// them would hold up the keys and the screen. The folder's opens are
// counted as the kernel reports them.
TEST_F(LibraryTest, ProgramChangeReadsOnlyThePatchItLoads) {
    Patch p;
    PatchDefaults(p);
    std::string error;
    const int userPatches = 40;
    for (int i = 0; i < userPatches; i++) ASSERT_TRUE(SaveUserPatch("user " + std::to_string(i), p, error)) << error;
    std::string text;
    const int changes = 10;
    for (int i = 0; i < changes; i++) {
        char line[64];
        // Programs start at the first user patch and go up in threes: the last is 3 * 9 = 27
        // places in, inside the 40 saved. Ten different files are thus picked, between 0.00 and
        // 0.09 s.
        std::snprintf(line, sizeof line, "%.2f midi c0 %02x\n", 0.01 * i, factoryPatchCount + 3 * i);
        text += line;
    }
    Score score;
    ScoreError e;
    ASSERT_TRUE(ParseScoreText(text + "0.2 end\n", score, e)) << e.message;
    RenderSettings settings;
    settings.rate = 8000;
    settings.switches.programChange = true;

    // Non-blocking, so the read loop below ends when the queue is empty instead of waiting for
    // another event.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch needs the folder to exist and starts after the forty saves, so their opens are not
    // counted.
    ASSERT_GE(inotify_add_watch(watch, (dir + "/orva/patches").c_str(), IN_OPEN), 0);
    auto instrument = std::make_unique<Instrument>();
    RenderWith(*instrument, score, settings);
    int fileOpens = 0;
    alignas(inotify_event) char events[64 * 1024];
    for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;)
        for (char* at = events; at < events + n; at += sizeof(inotify_event) + ((inotify_event*)at)->len)
            fileOpens += !(((inotify_event*)at)->mask & IN_ISDIR);
    close(watch);
    // One open a change. Reading the folder's patches again for even one change would add about
    // forty.
    EXPECT_EQ(fileOpens, changes);
}

// A file's name holds anything but '/': the listing shows it escaped, one
// line a patch.
TEST_F(LibraryTest, TheListingEscapesFileNames) {
    // Nothing has been saved in this test, so the folder is made by hand, and the file is written
    // directly because its name is not one to go through a save.
    fs::create_directories(dir + "/orva/patches");
    Patch p;
    PatchDefaults(p);
    std::ofstream(UserFile("two\nlines\x1b[2J")) << PatchWrite(p);
    std::string listing = LibraryListing();
    size_t lines = 0;
    // Each patch's line begins with a line break and four spaces; moving on by one character keeps
    // a match from being found twice.
    for (size_t at = 0; (at = listing.find("\n    ", at)) != std::string::npos; at++) lines++;
    EXPECT_EQ(lines, (size_t)factoryPatchCount + 1) << listing;  // a line a patch
    // The line break and the escape byte must appear as visible \x0a and \x1b text; printed raw,
    // they would split the line and command the terminal.
    EXPECT_NE(listing.find("two\\x0alines\\x1b[2J"), std::string::npos) << listing;
}

}  // namespace
