#include "input/render.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/device.h"
#include "audio/device_info.h"
#include "audio/effects.h"
#include "console/debug.h"
#include "console/displays.h"
#include "console/fx_page.h"
#include "console/pages.h"
#include "console/screen.h"
#include "engine/events.h"
#include "engine/synth.h"
#include "engine/voice.h"
#include "input/keys.h"
#include "input/midi_message.h"
#include "input/smf.h"

namespace {

int64_t FrameOf(double seconds, uint32_t rate) { return std::llround(seconds * (double)rate); }

// Key events go through the main loop's key handling as console key events
// do. Escape would end the live loop; offline there is no loop to end, so it
// is not handed on at all.
void TypeKey(uint16_t virtualKey, bool down, uint32_t controlKeyState) {
    if (virtualKey == VkEscape) return;
    HandleConsoleKey(virtualKey, down, controlKeyState);
}

void ApplyEvent(const ScoreEvent& e) {
    switch (e.kind) {
    case ScoreEventKind::Key:
        TypeKey(e.virtualKey, true, e.controlKeyState);
        TypeKey(e.virtualKey, false, e.controlKeyState);
        break;
    case ScoreEventKind::Down: TypeKey(e.virtualKey, true, e.controlKeyState); break;
    case ScoreEventKind::Up: TypeKey(e.virtualKey, false, e.controlKeyState); break;
    case ScoreEventKind::Note: PostNoteOn(e.note, e.velocity); break;
    case ScoreEventKind::Release: PostReleaseNote(e.note); break;
    case ScoreEventKind::Midi: MidiShortMessage(e.message, e.timeMs); break;
    }
}

}  // namespace

uint64_t RenderFrameCount(const Score& score, const RenderSettings& settings) {
    double length = settings.hasSeconds ? settings.seconds : ScoreLength(score);
    int64_t frames = FrameOf(length, settings.rate);
    return frames > 0 ? (uint64_t)frames : 0;
}

// The live start-up with the device steps replaced: what the device would
// report is the render's rate with effects available, and nothing starts
// playing. The note keys' held flags are cleared for a second render in one
// process (tests); a fresh process starts with them clear anyway.
void RenderStartup(uint32_t rate) {
    EngineSetThreaded(false);
    EngineStartup();
    sampleRate = rate;
    deviceInfo = DeviceInfo{0, 0, 9, rate};
    EffectsInit(rate);
    FxReset();
    // The spectrum ring sees every rendered block, as the device's would.
    SpectrumInit();
    // The displays draw only after the last block, so the shared random
    // generator stays the engine's while it renders on this thread.
    DisplaysInit(false);
    ClearScreen();
    for (bool& held : keyDown) held = false;
    DrawStaticScreen();
    PagesInit();
    DrawPages();
}

bool RenderScore(const Score& score, const RenderSettings& settings, const RenderSink& sink) {
    RenderStartup(settings.rate);
    for (const ScoreEvent& k : settings.keys) ApplyEvent(k);

    uint64_t total = RenderFrameCount(score, settings);
    std::vector<int16_t> buffer((size_t)settings.block * 2);
    size_t next = 0;
    for (uint64_t first = 0; first < total; first += settings.block) {
        // The log's bound counts the score's seconds: a render runs many
        // times faster than the music.
        DebugSetLogTime((int64_t)(first * 1000 / settings.rate));
        while (next < score.events.size() && FrameOf(score.events[next].time, settings.rate) <= (int64_t)first)
            ApplyEvent(score.events[next++]);
        uint32_t frames = (uint32_t)std::min<uint64_t>(settings.block, total - first);
        AudioProcessBlock(buffer.data(), frames);
        if (!sink(buffer.data(), frames)) {
            DebugSetLogTime(-1);
            return false;
        }
    }
    DebugSetLogTime(-1);
    // One frame of the live displays, the spectrum from the rendered output.
    // The oscilloscope's first frame runs no catch-up, so the clock value
    // (the render's end in ms) only has to be given.
    DrawLiveDisplays(deviceInfo, noteFrequency[12 * keyOctave], (uint32_t)(total * 1000 / settings.rate));
    return true;
}

bool LoadScore(const std::string& path, Score& score, std::string& error) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    int err = 0;
    if (f) {
        uint8_t chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
        if (std::ferror(f)) err = errno ? errno : EIO;
        std::fclose(f);
    } else {
        err = errno;
    }
    if (err) {
        error = "orva render: cannot read score '" + path + "': " + std::strerror(err) + "\n";
        return false;
    }
    ScoreError e;
    bool ok = IsSmf(bytes.data(), bytes.size())
                  ? ReadSmf(bytes.data(), bytes.size(), score, e)
                  : ParseScoreText(std::string_view((const char*)bytes.data(), bytes.size()), score, e);
    if (!ok) error = path + ":" + std::to_string(e.line) + ": " + e.message + "\n";
    return ok;
}

namespace {

const char* const renderUsage =
    "usage: orva render SCORE -o OUT.wav [--rate HZ] [--block FRAMES] [--seconds S]\n"
    "                   [--keys \"KEY ...\"] [--screen SCREEN.txt]\n";

int Fail(const std::string& message) {
    std::fprintf(stderr, "orva render: %s\n", message.c_str());
    return 2;
}

int FailWithUsage(const std::string& message) {
    std::fprintf(stderr, "orva render: %s\n%s", message.c_str(), renderUsage);
    return 2;
}

bool ParseWhole(const char* text, uint32_t least, uint32_t most, uint32_t& value) {
    size_t n = std::strlen(text);
    if (n == 0 || n > 9 || std::strspn(text, "0123456789") != n) return false;
    uint32_t v;
    auto r = std::from_chars(text, text + n, v);
    if (r.ec != std::errc() || v < least || v > most) return false;
    value = v;
    return true;
}

// A file written under a temporary name next to its final one, so a reader
// never sees half of it and a failed render leaves nothing behind.
struct PendingFile {
    std::string path;
    std::string temp;
    int fd = -1;
};

bool CreatePending(const std::string& path, PendingFile& file, std::string& error) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) {
        error = "cannot write '" + path + "': Is a directory";
        return false;
    }
    std::string temp = (slash == std::string::npos ? std::string() : dir) + "." + base + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; give it the usual mode for a new file.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    file.path = path;
    file.temp = temp;
    file.fd = fd;
    return true;
}

void DiscardPending(PendingFile& file) {
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    if (!file.temp.empty()) unlink(file.temp.c_str());
    file.temp.clear();
}

bool CommitPending(PendingFile& file, std::string& error) {
    if (rename(file.temp.c_str(), file.path.c_str()) != 0) {
        error = "cannot write '" + file.path + "': " + std::strerror(errno);
        return false;
    }
    file.temp.clear();
    return true;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

}  // namespace

int RenderCommand(int argc, char** argv) {
    std::string scorePath, outPath, screenPath;
    std::string keysText;
    bool hasKeys = false;
    RenderSettings settings;
    for (int i = 0; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(renderUsage, stdout);
            return 0;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            std::string name = arg, value;
            bool inlineValue = false;
            size_t eq = arg.find('=');
            if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                inlineValue = true;
            }
            if (name != "-o" && name != "--rate" && name != "--block" && name != "--seconds" && name != "--keys" &&
                name != "--screen")
                return FailWithUsage("unknown option '" + arg + "'");
            if (!inlineValue) {
                if (i + 1 >= argc) return Fail("'" + name + "' needs a value");
                value = argv[++i];
            }
            if (name == "-o") {
                outPath = value;
            } else if (name == "--screen") {
                screenPath = value;
            } else if (name == "--rate") {
                if (!ParseWhole(value.c_str(), renderRateMin, renderRateMax, settings.rate))
                    return Fail("--rate must be a whole number of Hz from " + std::to_string(renderRateMin) +
                                " to " + std::to_string(renderRateMax) + ", not '" + value + "'");
            } else if (name == "--block") {
                if (!ParseWhole(value.c_str(), 1, renderBlockMax, settings.block))
                    return Fail("--block must be a whole number of frames from 1 to " +
                                std::to_string(renderBlockMax) + ", not '" + value + "'");
            } else if (name == "--seconds") {
                if (!ParseSeconds(value, settings.seconds))
                    return Fail("--seconds must be a decimal number of seconds (such as 2.5, at most 1e9), not '" +
                                value + "'");
                settings.hasSeconds = true;
            } else {
                keysText = value;
                hasKeys = true;
            }
            continue;
        }
        if (!scorePath.empty()) return Fail("more than one SCORE: '" + scorePath + "' and '" + arg + "'");
        scorePath = arg;
    }
    if (scorePath.empty()) return FailWithUsage("missing SCORE");
    if (outPath.empty()) return FailWithUsage("missing -o OUT.wav");

    if (hasKeys) {
        std::string_view rest = keysText;
        while (!rest.empty()) {
            size_t start = rest.find_first_not_of(" \t");
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            size_t end = std::min(rest.find_first_of(" \t"), rest.size());
            std::string_view word = rest.substr(0, end);
            rest.remove_prefix(end);
            ScoreEvent k{};
            k.kind = ScoreEventKind::Key;
            if (!ParseKeyName(word, k.virtualKey, k.controlKeyState))
                return Fail("--keys: unknown key '" + std::string(word) + "'");
            settings.keys.push_back(k);
        }
    }

    Score score;
    std::string error;
    if (!LoadScore(scorePath, score, error)) {
        std::fputs(error.c_str(), stderr);
        return 2;
    }
    uint64_t total = RenderFrameCount(score, settings);
    if (total > renderMaxFrames)
        return Fail("a render of " + std::to_string(total) + " frames is too long for a WAV file (at most " +
                    std::to_string(renderMaxFrames) + ")");

    PendingFile wav, dump;
    if (!CreatePending(outPath, wav, error)) return Fail(error);
    if (!screenPath.empty() && !CreatePending(screenPath, dump, error)) {
        DiscardPending(wav);
        return Fail(error);
    }
    auto fail = [&](const std::string& message) {
        DiscardPending(wav);
        DiscardPending(dump);
        return Fail(message);
    };

    SF_INFO info{};
    info.samplerate = (int)settings.rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sound = sf_open_fd(wav.fd, SFM_WRITE, &info, SF_FALSE);
    if (!sound) return fail("cannot write '" + outPath + "': " + sf_strerror(nullptr));

    // The MIDI log of the score's messages: no screen is shown, so the
    // diagnostics go to standard error.
    DebugSetSink(stderr);
    std::string writeError;
    bool rendered = RenderScore(score, settings, [&](const int16_t* samples, uint32_t frames) {
        if (sf_writef_short(sound, samples, frames) == (sf_count_t)frames) return true;
        writeError = sf_strerror(sound);
        return false;
    });
    DebugSetSink(nullptr);
    if (sf_close(sound) != 0 && rendered) {
        rendered = false;
        writeError = "closing failed";
    }
    if (!rendered) return fail("cannot write '" + outPath + "': " + writeError);
    if (close(wav.fd) != 0) {
        wav.fd = -1;
        return fail("cannot write '" + outPath + "': " + std::strerror(errno));
    }
    wav.fd = -1;

    if (!screenPath.empty()) {
        bool ok = WriteAll(dump.fd, ScreenDump());
        int err = errno;
        if (close(dump.fd) != 0 && ok) {
            ok = false;
            err = errno;
        }
        dump.fd = -1;
        if (!ok) return fail("cannot write '" + screenPath + "': " + std::strerror(err));
    }
    if (!CommitPending(wav, error)) return fail(error);
    if (!screenPath.empty() && !CommitPending(dump, error)) return fail(error);
    return 0;
}
