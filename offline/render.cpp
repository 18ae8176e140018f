#include "offline/render.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/debug.h"
#include "base/safe_file.h"
#include "console/displays.h"
#include "console/keys.h"
#include "console/screen.h"
#include "console/spectrum.h"
#include "console/startup.h"
#include "engine/events.h"
#include "engine/synth.h"
#include "instrument/midi_message.h"
#include "instrument/settings.h"
#include "offline/render_output.h"
#include "offline/smf.h"
#include "patch/library.h"

namespace {

int64_t FrameOf(double seconds, uint32_t rate) { return std::llround(seconds * (double)rate); }

// Key events go through the main loop's key handling as console key events
// do. Escape would end the live loop; offline there is no loop to end, so it
// is not handed on at all.
void TypeKey(Instrument& in, uint16_t virtualKey, bool down, uint32_t controlKeyState) {
    if (virtualKey == VkEscape) return;
    HandleConsoleKey(in, virtualKey, down, controlKeyState);
}

// Program Change while the switch is on: the library's patch N, loaded at
// once (offline nothing renders meanwhile).
void FollowProgramChange(Instrument& in) {
    int program = InstrumentTakeProgramChange(in);
    if (program < 0) return;
    std::vector<LibraryEntry> list = ListLibrary();
    if (program >= (int)list.size()) return;
    Patch patch;
    std::string error;
    if (LoadLibraryEntry(list[(size_t)program], patch, error)) InstrumentApplyPatch(in, patch);
    else DebugPrint((EscapeControls(error) + "\n").c_str());
}

void ApplyEvent(Instrument& in, const ScoreEvent& e) {
    Synth& s = in.synth;
    switch (e.kind) {
    case ScoreEventKind::Key:
        TypeKey(in, e.virtualKey, true, e.controlKeyState);
        TypeKey(in, e.virtualKey, false, e.controlKeyState);
        break;
    case ScoreEventKind::Down: TypeKey(in, e.virtualKey, true, e.controlKeyState); break;
    case ScoreEventKind::Up: TypeKey(in, e.virtualKey, false, e.controlKeyState); break;
    case ScoreEventKind::Note: PostNoteOn(s, e.note, e.velocity); break;
    case ScoreEventKind::Release: PostReleaseNote(s, e.note); break;
    case ScoreEventKind::Midi:
        MidiShortMessage(in, e.message, ScoreTimeMs(e.time));
        FollowProgramChange(in);
        break;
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
// playing.
void RenderStartup(Instrument& in, uint32_t rate) {
    EngineSetThreaded(in.synth, false);
    in.effectsOffered = true;
    InstrumentStart(in, rate);
    // The displays draw only after the last block, on this thread: they draw
    // from the instance's noise generator.
    ConsoleStart(in, false);
}

namespace {

// The latest output, as the device keeps it for the spectrum: the left
// channel of every rendered block, the newest spectrumSamples of it.
struct LatestOutput {
    float ring[spectrumSamples] = {};
    uint64_t written = 0;

    void Feed(const int16_t* samples, uint32_t frames) {
        for (uint32_t i = 0; i < frames; i++) ring[(written + i) % spectrumSamples] = samples[2 * i] / 32768.0f;
        written += frames;
    }
    // Oldest first; the samples before the first block are silence.
    void Unroll(float* out) const {
        for (int i = 0; i < spectrumSamples; i++) out[i] = ring[(written + (uint64_t)i) % spectrumSamples];
    }
};

}  // namespace

bool RenderScore(Instrument& in, const Score& score, const RenderSettings& settings, const RenderSink& sink) {
    Synth& synth = in.synth;
    RenderStartup(in, settings.rate);
    in.channels.store(settings.channels);
    MidiApplySwitches(in, settings.switches);
    std::string switches = MidiSwitchesText(settings.switches, false);
    if (!switches.empty()) DebugPrintf("midi: %s\n", switches.c_str());
    if (settings.patch) InstrumentApplyPatch(in, *settings.patch);
    for (const ScoreEvent& k : settings.keys) ApplyEvent(in, k);
    if (settings.keptPatch) PatchTake(synth, *settings.keptPatch);

    uint64_t total = RenderFrameCount(score, settings);
    std::vector<int16_t> buffer((size_t)settings.block * 2);
    auto latest = std::make_unique<LatestOutput>();
    size_t next = 0;
    for (uint64_t first = 0; first < total; first += settings.block) {
        // The log's bound counts the score's seconds: a render runs many
        // times faster than the music.
        DebugSetLogTime((int64_t)(first * 1000 / settings.rate));
        while (next < score.events.size() && FrameOf(score.events[next].time, settings.rate) <= (int64_t)first)
            ApplyEvent(in, score.events[next++]);
        uint32_t frames = (uint32_t)std::min<uint64_t>(settings.block, total - first);
        InstrumentRender(in, buffer.data(), frames);
        latest->Feed(buffer.data(), frames);
        if (!sink(buffer.data(), frames)) {
            DebugSetLogTime(-1);
            return false;
        }
    }
    DebugSetLogTime(-1);
    // One frame of the live displays, the spectrum from the rendered output.
    // The oscilloscope's first frame runs no catch-up, so the clock value
    // (the render's end in ms) only has to be given.
    std::vector<float> samples(spectrumSamples);
    latest->Unroll(samples.data());
    OutputFeed feed{latest->written > 0 ? samples.data() : nullptr, 0.0f};
    DrawLiveDisplays(synth, feed, noteFrequency[12 * synth.keyOctave], (uint32_t)(total * 1000 / settings.rate));
    return true;
}

bool LoadScore(const std::string& path, Score& score, std::string& error) {
    std::vector<uint8_t> bytes;
    int fd;
    do {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    int err = fd < 0 ? errno : 0;
    bool tooLarge = false;
    if (fd >= 0) {
        // A regular file says its size; anything else (a pipe, /dev/zero)
        // is read up to one byte past the limit.
        struct stat st;
        if (fstat(fd, &st) != 0) {
            err = errno;
        } else if (S_ISDIR(st.st_mode)) {
            err = EISDIR;
        } else if (S_ISREG(st.st_mode)) {
            if ((uint64_t)st.st_size > scoreMaxBytes) tooLarge = true;
            else bytes.reserve((size_t)st.st_size);
        }
        while (!err && !tooLarge) {
            uint8_t chunk[65536];
            size_t room = scoreMaxBytes + 1 - bytes.size();
            ssize_t n = read(fd, chunk, std::min(sizeof chunk, room));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) err = errno;
            if (n <= 0) break;
            bytes.insert(bytes.end(), chunk, chunk + n);
            tooLarge = bytes.size() > scoreMaxBytes;
        }
        close(fd);
    }
    if (err) {
        error = "orva render: cannot read score '" + EscapeControls(path) + "': " + std::strerror(err) + "\n";
        return false;
    }
    if (tooLarge) {
        error = "orva render: score '" + path + "' is larger than the limit of " +
                std::to_string(scoreMaxBytes >> 20) + " MB\n";
        return false;
    }
    ScoreError e;
    bool ok = IsSmf(bytes.data(), bytes.size())
                  ? ReadSmf(bytes.data(), bytes.size(), score, e)
                  : ParseScoreText(std::string_view((const char*)bytes.data(), bytes.size()), score, e);
    // The message may quote the file's own text.
    if (!ok) error = EscapeControls(path + ":" + std::to_string(e.line) + ": " + e.message) + "\n";
    return ok;
}

std::string ProgressUpdate(RenderProgress& progress, uint64_t nowMs, uint64_t done, uint64_t total, uint32_t rate) {
    if (nowMs < progress.startMs + progressDelayMs || nowMs < progress.nextMs) return std::string();
    progress.nextMs = nowMs + progressPeriodMs;
    progress.shown = true;
    char line[96];
    std::snprintf(line, sizeof line, "\rorva render: %.1f s of %.1f s\x1b[K", (double)done / rate,
                  (double)total / rate);
    return line;
}

std::string ProgressErase(RenderProgress& progress) {
    if (!progress.shown) return std::string();
    progress.shown = false;
    return "\r\x1b[K";
}

namespace {

const char* const renderUsage =
    "usage: orva render SCORE -o OUT.wav [--rate HZ] [--block FRAMES] [--seconds S]\n"
    "                   [--keys \"KEY ...\"] [--channels LIST] [--screen SCREEN.txt] [--log FILE]\n"
    "                   [--sustain-pedal] [--bend-range N] [--mod-wheel lfo|off] [--program-change]\n"
    "                   [--patch FILE|NAME] [--save-patch FILE]\n";

// Messages quote the user's arguments and paths: they are shown escaped.
int Fail(const std::string& message) {
    std::fprintf(stderr, "orva render: %s\n", EscapeControls(message).c_str());
    return 2;
}

int FailWithUsage(const std::string& message) {
    std::fprintf(stderr, "orva render: %s\n%s", EscapeControls(message).c_str(), renderUsage);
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

bool RenderSwitchOption(const std::string& arg) {
    std::string name = arg.substr(0, arg.find('='));
    for (const char* s : {"sustain-pedal", "bend-range", "mod-wheel", "program-change"})
        if (name == std::string("--") + s) return true;
    return name == "--no-sustain-pedal" || name == "--no-program-change";
}

uint64_t NowMs() {
    using namespace std::chrono;
    return (uint64_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The display is a courtesy: a terminal that fails it changes nothing.
void ToTerminal(const std::string& text) {
    if (!text.empty()) WriteAll(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

int RenderCommand(int argc, char** argv) {
    std::string scorePath, outPath, screenPath, logPath, patchArg, savePatchPath;
    std::string keysText;
    bool hasKeys = false;
    RenderSettings settings;
    PlayerSettings player;
    std::vector<std::string> settingsErrors;
    LoadSettings(SettingsPath(), player, settingsErrors);
    settings.channels = player.channels;
    for (int i = 0; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(renderUsage, stdout);
            return 0;
        }
        // The keyboard switches; the audio system and MIDI port mean nothing here.
        if (RenderSwitchOption(arg)) {
            std::string error;
            int at = i;
            SettingOption(player, at, argc, argv, error);
            if (!error.empty()) return Fail(error);
            i = at - 1;
            continue;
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
                name != "--screen" && name != "--log" && name != "--channels" && name != "--patch" &&
                name != "--save-patch")
                return FailWithUsage("unknown option '" + arg + "'");
            if (!inlineValue) {
                if (i + 1 >= argc) return Fail("'" + name + "' needs a value");
                value = argv[++i];
            }
            if (name == "-o") {
                outPath = value;
            } else if (name == "--screen") {
                screenPath = value;
            } else if (name == "--log") {
                logPath = value;
            } else if (name == "--patch") {
                patchArg = value;
                if (patchArg.empty()) return Fail("'--patch' needs a value");
            } else if (name == "--save-patch") {
                savePatchPath = value;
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
            } else if (name == "--channels") {
                if (!ParseMidiChannels(value, settings.channels))
                    return Fail("--channels must list MIDI channels 1 to 16 and ranges of them, such as 1-9,11-16, "
                                "not '" + value + "'");
            } else {
                keysText = value;
                hasKeys = true;
            }
            continue;
        }
        if (!scorePath.empty()) return Fail("more than one SCORE: '" + scorePath + "' and '" + arg + "'");
        scorePath = arg;
    }
    settings.switches = player.switches;
    for (const std::string& e : settingsErrors) std::fprintf(stderr, "%s\n", e.c_str());
    if (scorePath.empty()) return FailWithUsage("missing SCORE");
    if (outPath.empty()) return FailWithUsage("missing -o OUT.wav");
    const OutputFormat* format = OutputFormatOf(outPath);
    if (!format) {
        std::string base = outPath.substr(outPath.rfind('/') + 1);
        return Fail("cannot write '" + outPath + "': unknown output format '" + base.substr(base.rfind('.')) +
                    "' (.wav, .flac or .ogg)");
    }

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
            uint32_t state;
            if (!ParseKeyName(word, k.virtualKey, state))
                return Fail("--keys: unknown key '" + std::string(word) + "' (keys: " + scoreKeyNames + ")");
            k.controlKeyState = (uint8_t)state;
            settings.keys.push_back(k);
        }
    }

    // Every output is checked before the score is read or anything made.
    std::vector<OutputFile> outputs;
    auto name = [&](const std::string& path, const char* option, bool append) {
        outputs.emplace_back();
        outputs.back().path = path;
        outputs.back().option = option;
        outputs.back().append = append;
    };
    name(outPath, "-o", false);
    if (!screenPath.empty()) name(screenPath, "--screen", false);
    if (!savePatchPath.empty()) name(savePatchPath, "--save-patch", false);
    if (!logPath.empty()) name(logPath, "--log", true);
    std::string error;
    if (!OutputsCheck(scorePath, outputs, error)) return Fail(error);
    OutputFile& out = outputs[0];
    if (!patchArg.empty()) {
        settings.patch.emplace();
        if (!LoadPatchArgument(patchArg, *settings.patch, error)) {
            std::fprintf(stderr, "orva render: %s\n", EscapeControls(error).c_str());
            return 2;
        }
    }
    // The patch file's name is its file's, without the extension.
    auto keptPatch = std::make_unique<Patch>();
    if (!savePatchPath.empty()) {
        settings.keptPatch = keptPatch.get();
        std::string base = savePatchPath.substr(savePatchPath.rfind('/') + 1);
        size_t n = std::strlen(patchExtension);
        if (base.size() > n && base.compare(base.size() - n, n, patchExtension) == 0) base.resize(base.size() - n);
        keptPatch->name = base.substr(0, patchNameMax);
        if (settings.patch) keptPatch->description = settings.patch->description;
    }

    Score score;
    if (!LoadScore(scorePath, score, error)) {
        std::fputs(error.c_str(), stderr);
        return 2;
    }
    uint64_t total = RenderFrameCount(score, settings);
    if (total > renderMaxFrames)
        return Fail("a render of " + std::to_string(total) + " frames is too long for " + format->name +
                    " (at most " + std::to_string(renderMaxFrames) + ")");

    OutputSignalsCatch();
    FILE* log = nullptr;
    SNDFILE* sound = nullptr;
    auto fail = [&](const std::string& message) {
        if (sound) sf_close(sound);
        if (log) std::fclose(log);
        for (OutputFile& o : outputs) OutputDiscard(o);
        OutputSignalsRestore();
        return Fail(message);
    };
    for (OutputFile& o : outputs)
        if (!OutputOpen(o, error)) return fail(error);
    if (!logPath.empty()) {
        log = fdopen(outputs.back().fd, "a");
        if (!log) return fail("cannot write '" + logPath + "': " + std::strerror(errno));
        outputs.back().fd = -1;
    }

    // WAV goes through libsndfile where it can seek back to fill in its
    // sizes; to a pipe or device it goes with its sizes known beforehand.
    // libsndfile writes FLAC and Ogg Vorbis as streams itself.
    bool streamWav = out.way == OutputWay::Direct && format == &outputFormats[0];
    if (streamWav) {
        std::string header = WavHeader(settings.rate, total);
        if (!WriteAll(out.fd, header.data(), header.size()))
            return fail("cannot write '" + outPath + "': " + std::strerror(errno));
    } else {
        SF_INFO info{};
        info.samplerate = (int)settings.rate;
        info.channels = 2;
        info.format = format->sfFormat;
        sound = sf_open_fd(out.fd, SFM_WRITE, &info, SF_FALSE);
        if (!sound) return fail("cannot write '" + outPath + "': " + sf_strerror(nullptr));
    }

    // Diagnostics (every MIDI message) only to the log: a render is quiet.
    DebugSetSink(log);
    RenderProgress progress;
    bool showProgress = isatty(STDERR_FILENO);
    progress.startMs = NowMs();
    uint64_t done = 0;
    std::string writeError;
    std::vector<int16_t> little;
    auto instrument = std::make_unique<Instrument>();
    bool rendered = RenderScore(*instrument, score, settings, [&](const int16_t* samples, uint32_t frames) {
        done += frames;
        if (showProgress) ToTerminal(ProgressUpdate(progress, NowMs(), done, total, settings.rate));
        if (streamWav) {
            const int16_t* bytes = samples;
            if constexpr (std::endian::native != std::endian::little) {
                little.assign(samples, samples + 2 * (size_t)frames);
                for (int16_t& x : little) x = (int16_t)((uint16_t)x << 8 | (uint16_t)x >> 8);
                bytes = little.data();
            }
            if (WriteAll(out.fd, bytes, (size_t)frames * 4)) return true;
            writeError = std::strerror(errno);
            return false;
        }
        if (sf_writef_short(sound, samples, frames) == (sf_count_t)frames) return true;
        writeError = sf_strerror(sound);
        return false;
    });
    DebugSetSink(nullptr);
    ToTerminal(ProgressErase(progress));
    if (sound) {
        int closed = sf_close(sound);
        sound = nullptr;
        if (closed != 0 && rendered) {
            rendered = false;
            writeError = "closing failed";
        }
    }
    if (!rendered) return fail("cannot write '" + outPath + "': " + writeError);
    int fd = out.fd;
    out.fd = -1;
    if (close(fd) != 0) return fail("cannot write '" + outPath + "': " + std::strerror(errno));

    if (!screenPath.empty()) {
        OutputFile& dump = outputs[1];
        std::string text = ScreenDump();
        bool ok = WriteAll(dump.fd, text.data(), text.size());
        int err = errno;
        fd = dump.fd;
        dump.fd = -1;
        if (close(fd) != 0 && ok) {
            ok = false;
            err = errno;
        }
        if (!ok) return fail("cannot write '" + screenPath + "': " + std::strerror(err));
    }
    if (!savePatchPath.empty()) {
        OutputFile& file = outputs[screenPath.empty() ? 1 : 2];
        std::string text = PatchWrite(*keptPatch);
        bool ok = WriteAll(file.fd, text.data(), text.size());
        int err = errno;
        fd = file.fd;
        file.fd = -1;
        if (close(fd) != 0 && ok) {
            ok = false;
            err = errno;
        }
        if (!ok) return fail("cannot write '" + savePatchPath + "': " + std::strerror(err));
    }
    if (log) {
        bool ok = std::fclose(log) == 0;
        log = nullptr;
        if (!ok) return fail("cannot write '" + logPath + "': " + std::strerror(errno));
    }
    if (!OutputsCommit(outputs, error)) return fail(error);
    OutputSignalsRestore();
    return 0;
}
