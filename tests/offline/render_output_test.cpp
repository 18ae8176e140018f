/*
 * Renders a one-second score and checks what reaches the disk, standard output, the log and the
 * messages. In the fixture, Run calls RenderCommand in this process and keeps its standard error
 * in err, while the streaming and signal tests start the program itself, because they need its own
 * descriptors or its death. Outputs are compared with a plain WAV render or read back through
 * libsndfile, and directory listings show whether temporary files or half-made outputs stayed. The
 * progress line is tested apart from rendering, with times given by hand.
 */
#include "offline/render_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/options.h"
#include "offline/render.h"
#include "tests/support/measure.h"

#ifndef ORVA_BINARY
// Used when the build defines no path. The exec calls below do not search PATH, so this plain name
// is looked up in the current directory.
#define ORVA_BINARY "orva"
#endif

namespace {

namespace fs = std::filesystem;

// A held note with a little of everything, rendered in well under a second.
const char* const noteScore = "0 note 57 100\n0.2 midi 90 40 60\n0.6 release 57\n0.7 midi 80 40 00\n1 end\n";

// Each test gets a directory of its own holding only the score, so a test can compare the whole
// listing with what it expects.
class RenderOutputTest : public ::testing::Test {
protected:
    // mkdtemp overwrites the six X characters in place, so dir is taken from name only after the
    // call.
    void SetUp() override {
        std::string name = testing::TempDir() + "orva-out-XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = name;
        score = Write("in.score", noteScore);
    }
    // The owner's rights are put back on the top directory only, since removing its entries needs
    // them. An empty subdirectory without write permission can still be removed, because that
    // depends on its parent.
    void TearDown() override {
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }

    std::string Path(const std::string& name) const { return (dir / name).string(); }
    // The unnamed stream closes at the end of its statement, so the bytes are in the file before
    // the path is returned. A file already there is replaced.
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return Path(name);
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The arguments start with the score, with no program or command name before it. They are
    // taken by value because argv needs writable characters that live until the call ends. Each
    // call replaces err.
    int Run(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        testing::internal::CaptureStderr();
        int status = RenderCommand((int)argv.size(), argv.data());
        err = testing::internal::GetCapturedStderr();
        return status;
    }
    // The WAV render of the score to a regular file, to compare with.
    std::string Reference() {
        EXPECT_EQ(Run({score, "-o", Path("reference.wav")}), 0) << err;
        std::string bytes = Read(Path("reference.wav"));
        // Removed so that later listings hold only what the test itself makes.
        fs::remove(Path("reference.wav"));
        return bytes;
    }
    // Sorted because a directory is listed in no fixed order. Subdirectories are not entered, so
    // tests that need to know what is inside one look there themselves.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
    std::string score;
    std::string err;
};

// Samples of a sound file as libsndfile reads them back.
std::vector<int16_t> Samples(const std::string& path, int& format) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    // With no handle to ask, sf_strerror(nullptr) gives the reason the last open failed.
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!f) return {};
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    format = info.format;
    // A frame is one sample for each of the two channels, so 48000 frames need 96000 values.
    std::vector<int16_t> s((size_t)info.frames * 2);
    EXPECT_EQ(sf_readf_short(f, s.data(), info.frames), info.frames);
    sf_close(f);
    return s;
}

// The samples alternate left and right, so frame i has its left sample at 2 * i. Dividing by 32768
// maps -32768 to -1.0. A range reaching past the end is cut short, not read.
std::vector<float> Left(const std::vector<int16_t>& s, size_t from, size_t to) {
    std::vector<float> x;
    for (size_t i = from; i < to && 2 * i < s.size(); i++) x.push_back(s[2 * i] / 32768.0f);
    return x;
}

// Each format holds the samples the WAV holds: FLAC exactly, Vorbis (lossy)
// with the same level and pitch while the note sounds.
TEST_F(RenderOutputTest, EachFormatRoundTrips) {
    ASSERT_EQ(Run({score, "-o", Path("a.wav")}), 0) << err;
    int format;
    std::vector<int16_t> wav = Samples(Path("a.wav"), format);
    EXPECT_EQ(format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The score ends at 1 s, which is 48000 frames of two samples, with no tail added after the
    // end.
    ASSERT_EQ(wav.size(), 48000u * 2);

    // The capitals check that the extension is matched without regard to case.
    ASSERT_EQ(Run({score, "-o", Path("a.FLAC")}), 0) << err;
    std::vector<int16_t> flac = Samples(Path("a.FLAC"), format);
    EXPECT_EQ(format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    EXPECT_TRUE(flac == wav);

    ASSERT_EQ(Run({score, "-o", Path("a.ogg")}), 0) << err;
    std::vector<int16_t> ogg = Samples(Path("a.ogg"), format);
    EXPECT_EQ(format, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    ASSERT_EQ(ogg.size(), wav.size());
    // 0.25 s to 0.55 s: notes 57 and 64 both held.
    std::vector<float> w = Left(wav, 12000, 26400), o = Left(ogg, 12000, 26400);
    // A silent WAV would make the level ratio below meaningless, so the note must be heard first.
    // The 0.5 dB allowed is about 6 percent in amplitude.
    EXPECT_GT(Rms(w), 0.01);
    EXPECT_NEAR(20 * std::log10(Rms(o) / Rms(w)), 0.0, 0.5);
    // The WAV's own strongest frequency is the reference, so the test need not know which of the
    // two held notes is louder.
    double f = PeakHz(w, 48000, 100, 1000);
    EXPECT_NEAR(Cents(PeakHz(o, 48000, 100, 1000), f), 0.0, 5.0);
    // After the last release: silence stays (nearly) silent.
    EXPECT_LT(Peak(Left(ogg, 40000, 48000)), 0.01);
}

TEST_F(RenderOutputTest, UnknownExtensionFailsBeforeAnyWork) {
    // This score does not exist either, so a message about the extension shows that it is checked
    // before the score is opened.
    EXPECT_EQ(Run({Path("none.score"), "-o", Path("a.mp3")}), 2);
    EXPECT_EQ(err, "orva render: cannot write '" + Path("a.mp3") +
                       "': unknown output format '.mp3' (.wav, .flac or .ogg)\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"in.score"});
}

// Where each kind of output path goes: refused before anything is written
// (status 2, the directory as it was), or written with what was there kept.
TEST_F(RenderOutputTest, OutputPaths) {
    std::string reference = Reference();
    // 254 characters in all, one below the usual limit of 255 bytes for a name. A temporary name
    // made by adding a few characters to this one would not fit.
    std::string longName = std::string(250, 'n') + ".wav";
    struct Case {
        const char* what;
        std::function<std::string()> prepare;  // returns why the row cannot run, or ""
        std::vector<std::string> args;  // after the score
        std::string message;            // empty: success
        std::function<void()> check;
    };
    const Case cases[] = {
        {"the output is a second name of the score",
         [&] {
             // A hard link shares no path with the score, only the same file underneath, so
             // comparing names would not find the clash.
             fs::create_hard_link(score, Path("in.wav"));
             return "";
         },
         {"-o", Path("in.wav")}, "'" + Path("in.wav") + "': it is the score being read",
         [&] { EXPECT_EQ(Read(score), noteScore); }},
        {"the output is a link to the score",
         [&] {
             fs::create_symlink("in.score", Path("link.wav"));
             return "";
         },
         {"-o", Path("link.wav")}, "it is the score being read", [&] { EXPECT_EQ(Read(score), noteScore); }},
        {"the log is the score", nullptr, {"-o", Path("a.wav"), "--log", score}, "it is the score being read",
         [&] { EXPECT_EQ(Read(score), noteScore); }},
        {"-o and --screen name one new file", nullptr, {"-o", Path("a.wav"), "--screen", dir.string() + "/./a.wav"},
         "it is the same file as -o '" + Path("a.wav") + "'", nullptr},
        {"the log is the output",
         [&] {
             Write("a.wav", "mine");
             return "";
         },
         {"-o", Path("a.wav"), "--log", Path("a.wav")}, "it is the same file as -o",
         [&] { EXPECT_EQ(Read(Path("a.wav")), "mine"); }},
        {"a directory",
         [&] {
             fs::create_directory(Path("d.wav"));
             return "";
         },
         {"-o", Path("d.wav")}, "'" + Path("d.wav") + "': Is a directory",
         [&] { EXPECT_TRUE(fs::is_empty(Path("d.wav"))); }},
        {"a directory as --screen",
         [&] {
             fs::create_directory(Path("d"));
             return "";
         },
         {"-o", Path("a.wav"), "--screen", Path("d")}, "'" + Path("d") + "': Is a directory", nullptr},
        {"a missing directory", nullptr, {"-o", Path("none/a.wav")},
         "'" + Path("none/a.wav") + "': No such file or directory", nullptr},
        {"a link into a missing directory",
         [&] {
             fs::create_symlink("none/a.wav", Path("dangling.wav"));
             return "";
         },
         {"-o", Path("dangling.wav")}, "No such file or directory", nullptr},
        {"a link to a private file",
         [&] {
             Write("real.wav", "old");
             fs::permissions(Path("real.wav"), fs::perms::owner_read | fs::perms::owner_write,
                             fs::perm_options::replace);
             fs::create_symlink("real.wav", Path("link.wav"));
             return "";
         },
         {"-o", Path("link.wav")}, "",
         [&] {
             // The link itself must survive and its target get the new bytes. Renaming a finished
             // file over the link would leave the target old.
             EXPECT_TRUE(fs::is_symlink(Path("link.wav")));
             EXPECT_EQ(Read(Path("real.wav")), reference);
             EXPECT_EQ(fs::status(Path("real.wav")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
         }},
        {"a private file keeps its mode",
         [&] {
             Write("a.wav", "old");
             chmod(Path("a.wav").c_str(), 0600);
             return "";
         },
         {"-o", Path("a.wav")}, "",
         [&] {
             struct stat st;
             ASSERT_EQ(stat(Path("a.wav").c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0600u);
             EXPECT_EQ(Read(Path("a.wav")), reference);
         }},
        {"a name of 254 characters", nullptr, {"-o", Path(longName)}, "",
         [&] { EXPECT_EQ(Read(Path(longName)), reference); }},
        {"a FIFO is written, not replaced",
         [&] { return mkfifo(Path("fifo.wav").c_str(), 0644) == 0 ? "" : std::strerror(errno); },
         {"-o", Path("fifo.wav")}, "", [&] { EXPECT_TRUE(fs::is_fifo(Path("fifo.wav"))); }},
        {"a device node is written, not replaced",
         [&] {
             // Needs root (or CAP_MKNOD); the row is left out without it.
             return mknod(Path("null.wav").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? "" : std::strerror(errno);
         },
         {"-o", Path("null.wav"), "--screen", "/dev/null"}, "",
         [&] { EXPECT_TRUE(fs::is_character_file(Path("null.wav"))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts with the score alone. remove_all deletes a link and not its target, so
        // the rows that link to the score do not lose it.
        for (auto& e : fs::directory_iterator(dir))
            if (e.path() != score) fs::remove_all(e.path());
        std::string cannot = c.prepare ? c.prepare() : "";
        if (!cannot.empty()) {
            std::printf("left out: %s (%s)\n", c.what, cannot.c_str());
            continue;
        }
        // Listed after prepare, so that what the row set up counts as already there when a refusal
        // must change nothing.
        std::vector<std::string> before = Names();

        // A FIFO needs its reader: it gets the WAV exactly as a file would.
        std::string piped;
        std::thread reader;
        // The reader starts before Run because opening one end of a FIFO normally waits for the
        // other. Its Read ends only when the writer closes, so the join below comes after Run.
        if (fs::is_fifo(Path("fifo.wav")))
            reader = std::thread([&] { piped = Read(Path("fifo.wav")); });
        std::vector<std::string> args = {score};
        args.insert(args.end(), c.args.begin(), c.args.end());
        int status = Run(args);
        if (reader.joinable()) {
            reader.join();
            EXPECT_EQ(piped, reference);
        }

        if (c.message.empty()) {
            EXPECT_EQ(status, 0) << err;
            EXPECT_EQ(err, "");
            // rfind with position 0 tests only the start of the name, here the prefix of the
            // temporary files.
            for (const std::string& name : Names()) EXPECT_NE(name.rfind(".orva-", 0), 0u) << name;
        } else {
            EXPECT_EQ(status, 2);
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
            EXPECT_EQ(err.rfind("orva render: cannot write '", 0), 0u) << err;
            EXPECT_EQ(Names(), before);
        }
        if (c.check) c.check();
    }
}

TEST_F(RenderOutputTest, UnwritableDirectoryIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    fs::create_directory(Path("ro"));
    // Mode 0500 lets the owner list and enter the directory but not create a file in it.
    chmod(Path("ro").c_str(), 0500);
    EXPECT_EQ(Run({score, "-o", Path("ro/a.wav")}), 2);
    EXPECT_EQ(err, "orva render: cannot write '" + Path("ro/a.wav") + "': Permission denied\n");
    EXPECT_TRUE(fs::is_empty(Path("ro")));
}

// Runs the program with its standard output into a pipe; returns the wait
// status and what it wrote there.
int RunProgram(std::vector<std::string> args, std::string& out) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and buffered output that the
        // child copied from the test program.
        _exit(127);
    }
    // While the parent holds a write end, its read loop would never see the end of the data. The
    // loop must also come before waitpid: the reference is over 192000 bytes, more than a pipe
    // usually holds, so an unread child would block.
    close(pipeFds[1]);
    char buffer[65536];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, (size_t)n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST_F(RenderOutputTest, StreamsToStandardOutput) {
    std::string reference = Reference();
    std::string out;
    int status = RunProgram({ORVA_BINARY, "render", score, "-o", "/dev/stdout"}, out);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(out == reference) << out.size() << " bytes";
    EXPECT_EQ(Names(), std::vector<std::string>{"in.score"});
}

// A long render stopped by each of the stopping signals ends as that signal
// ends a program and leaves no temporary file behind.
TEST_F(RenderOutputTest, StoppedRenderLeavesNothing) {
    Write("old.wav", "the user's");
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(strsignal(sig));
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            // At 48000 frames of 4 bytes a second, 20000 s comes to 3.84 GB of samples, so the
            // render should still be running when the signal arrives.
            execl(ORVA_BINARY, ORVA_BINARY, "render", score.c_str(), "-o", Path("old.wav").c_str(), "--seconds",
                  "20000", "--screen", Path("screen.txt").c_str(), (char*)nullptr);
            _exit(127);
        }
        // Mid-render: the temporary output has samples in it.
        bool writing = false;
        // Polls every 10 ms for about 10 s at most, so a child that never starts writing fails the
        // test instead of hanging it.
        for (int i = 0; i < 1000 && !writing; i++) {
            for (auto& e : fs::directory_iterator(dir))
            {
                std::error_code ec;
                // A file may vanish between the listing and the size query. file_size then returns
                // the largest possible value, which passes the size test, so ec has to be checked
                // after it.
                writing |= e.path().filename().string().rfind(".orva-", 0) == 0 && fs::file_size(e.path(), ec) > 65536 &&
                           !ec;
            }
            if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(writing);
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        // The child must die of the signal itself; catching it and exiting with an error code does
        // not count.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        // The file for --screen must be absent too, and old.wav must still hold its earlier bytes,
        // as the output is not replaced until a render completes.
        EXPECT_EQ(Names(), (std::vector<std::string>{"in.score", "old.wav"}));
        EXPECT_EQ(Read(Path("old.wav")), "the user's");
    }
}

// A render is quiet: nothing on standard error unless it fails; every MIDI
// message goes to --log only, appended to what the log held.
TEST_F(RenderOutputTest, DiagnosticsGoOnlyToTheLog) {
    ASSERT_EQ(Run({score, "-o", Path("a.wav")}), 0);
    EXPECT_EQ(err, "");
    Write("log.txt", "earlier\n");
    ASSERT_EQ(Run({score, "-o", Path("a.wav"), "--log", Path("log.txt")}), 0);
    EXPECT_EQ(err, "");
    std::string log = Read(Path("log.txt"));
    EXPECT_EQ(log.rfind("earlier\n", 0), 0u);
    EXPECT_NE(log.find("Note On"), std::string::npos) << log;
    EXPECT_NE(log.find("Note Off"), std::string::npos) << log;
}

TEST(RenderProgress, OneLineAfterASecondErasedAtTheEnd) {
    RenderProgress p;
    p.startMs = 5000;
    const uint64_t total = 480000;  // 10 s at 48 kHz
    // 999 ms after the start nothing is shown; at 1000 ms the line appears, with 120000 / 48000 =
    // 2.5 s done.
    EXPECT_EQ(ProgressUpdate(p, 5999, 100000, total, 48000), "");
    EXPECT_EQ(ProgressErase(p), "");  // a quick render leaves no trace
    EXPECT_EQ(ProgressUpdate(p, 6000, 120000, total, 48000), "\rorva render: 2.5 s of 10.0 s\x1b[K");
    EXPECT_EQ(ProgressUpdate(p, 6099, 125000, total, 48000), "");  // at most every 100 ms
    // Exactly 100 ms after the last line shown, not after the last call, which printed nothing.
    EXPECT_EQ(ProgressUpdate(p, 6100, 480000, total, 48000), "\rorva render: 10.0 s of 10.0 s\x1b[K");
    // The carriage return goes to the start of the line and the escape sequence clears the rest.
    // Erasing also forgets the line, so a second call has nothing to clear.
    EXPECT_EQ(ProgressErase(p), "\r\x1b[K");
    EXPECT_EQ(ProgressErase(p), "");
}

}  // namespace
