#include "offline/render.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/debug.h"
#include "base/safe_file.h"
#include "console/displays.h"
#include "console/keys.h"
#include "console/patch_keys.h"
#include "console/screen.h"
#include "console/spectrum.h"
#include "console/startup.h"
#include "console/status_line.h"
#include "effects/effects.h"
#include "engine/events.h"
#include "engine/synth.h"
#include "instrument/midi_message.h"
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

// What the render keeps for its screen, as the live program does: the
// patch named on the status line, and the messages.
struct RenderConsole {
    PatchSession patch;
    StatusLine status;
};

// Program Change while the switch is on: the library's patch N, loaded at
// once (offline nothing renders meanwhile) from the library's list as the
// render first found it, scanned again only when the folder changes; what
// it loaded is said at the score's time.
void FollowProgramChange(Instrument& in, RenderConsole& console, uint32_t timeMs) {
    int program = InstrumentTakeProgramChange(in);
    if (program < 0) return;
    PatchProgramChange(console.patch, in, program);
    std::string message = PatchTakeMessage(console.patch);
    if (!message.empty()) PostMessage(console.status, EscapeControls(message), timeMs);
}

void ApplyEvent(Instrument& in, const ScoreEvent& e, RenderConsole& console) {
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
        FollowProgramChange(in, console, ScoreTimeMs(e.time));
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
    // At 0 dB the gain is exactly 1: the samples stay as they were.
    EffectsSetOutput(in.effects, (float)std::pow(10.0, settings.gainDb / 20.0), settings.meter != nullptr);
    auto console = std::make_unique<RenderConsole>();
    if (settings.patch) PatchSessionLoad(console->patch, in, *settings.patch, -1);
    for (const ScoreEvent& k : settings.keys) ApplyEvent(in, k, *console);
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
            ApplyEvent(in, score.events[next++], *console);
        uint32_t frames = (uint32_t)std::min<uint64_t>(settings.block, total - first);
        InstrumentRender(in, buffer.data(), frames);
        latest->Feed(buffer.data(), frames);
        if (!sink(buffer.data(), frames)) {
            DebugSetLogTime(-1);
            return false;
        }
    }
    DebugSetLogTime(-1);
    if (settings.meter) *settings.meter = in.effects.meter;
    // One frame of the live displays, the spectrum from the rendered output.
    // The oscilloscope's first frame runs no catch-up, so the clock value
    // (the render's end in ms) only has to be given.
    std::vector<float> samples(spectrumSamples);
    latest->Unroll(samples.data());
    OutputFeed feed{latest->written > 0 ? samples.data() : nullptr, 0.0f};
    uint32_t endMs = (uint32_t)(total * 1000 / settings.rate);
    DrawLiveDisplays(synth, feed, noteFrequency[12 * synth.keyOctave], endMs);
    // The status line as the live program's frame draws it; no key source
    // and no sound system offline.
    StatusInputs status;
    status.patchShown = console->patch.shown;
    status.patch = console->patch.name;
    status.modified = PatchModified(console->patch, synth);
    status.switches = MidiSwitchesText(settings.switches, true);
    DrawStatusLine(console->status, status);
    DrawMessages(console->status, endMs);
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
        error = "orva render: score '" + EscapeControls(path) + "' is larger than the limit of " +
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

std::string ClipReport(const OutputMeter& meter, double gainDb) {
    if (meter.clipped == 0) return std::string();
    double peakDb = 20.0 * std::log10((double)meter.peak);
    // Below full scale: the largest gain whose peak stays under 32767/32768.
    double fit = gainDb + 20.0 * std::log10(32767.0 / 32768.0) - peakDb;
    double suggested = std::floor(fit * 10.0 - 1e-9) / 10.0;
    char line[160];
    if (std::isfinite(suggested))
        std::snprintf(line, sizeof line, "orva render: %llu samples clipped, peak %+.1f dBFS; --gain %.1f would fit\n",
                      (unsigned long long)meter.clipped, peakDb, suggested);
    else
        std::snprintf(line, sizeof line, "orva render: %llu samples clipped\n", (unsigned long long)meter.clipped);
    return line;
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

// Messages quote the user's arguments and paths: they are shown escaped.
int Fail(const std::string& message) {
    std::fprintf(stderr, "orva render: %s\n", EscapeControls(message).c_str());
    return 2;
}

uint64_t NowMs() {
    using namespace std::chrono;
    return (uint64_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The display is a courtesy: a terminal that fails it changes nothing.
void ToTerminal(const std::string& text) {
    if (!text.empty()) WriteAll(STDERR_FILENO, text.data(), text.size());
}

// --keys as key events, typed before the first block.
bool ParseKeys(const std::string& text, std::vector<ScoreEvent>& keys, std::string& error) {
    std::string_view rest = text;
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
        if (!ParseKeyName(word, k.virtualKey, state)) {
            error = "--keys: unknown key '" + std::string(word) + "' (keys: " + scoreKeyNames + ")";
            return false;
        }
        k.controlKeyState = (uint8_t)state;
        keys.push_back(k);
    }
    return true;
}

// One render's files and what it keeps for them while it runs.
struct RenderRun {
    const RenderRequest& request;
    RenderSettings settings;
    const OutputFormat* format = nullptr;
    std::vector<OutputFile> outputs;  // -o first, then --screen, --save-patch, --log as given
    Patch keptPatch;
    OutputMeter meter{0.0f, 0};
    Score score;
    uint64_t total = 0;
    FILE* log = nullptr;
    SNDFILE* sound = nullptr;
    bool streamWav = false;

    explicit RenderRun(const RenderRequest& r) : request(r), settings(r.settings) { settings.meter = &meter; }
    OutputFile& Out() { return outputs[0]; }
    OutputFile& Named(const char* option) {
        for (OutputFile& o : outputs)
            if (std::strcmp(o.option, option) == 0) return o;
        return outputs[0];
    }
};

// The sound file's format by its name's extension.
bool ChooseFormat(RenderRun& r, std::string& error) {
    const std::string& outPath = r.request.out;
    r.format = OutputFormatOf(outPath);
    if (r.format) return true;
    std::string base = outPath.substr(outPath.rfind('/') + 1);
    error = "cannot write '" + outPath + "': unknown output format '" + base.substr(base.rfind('.')) +
            "' (.wav, .flac or .ogg)";
    return false;
}

// Every output is checked before the score is read or anything made.
bool CheckOutputs(RenderRun& r, std::string& error) {
    auto name = [&](const std::string& path, const char* option, bool append) {
        if (path.empty()) return;
        r.outputs.emplace_back();
        r.outputs.back().path = path;
        r.outputs.back().option = option;
        r.outputs.back().append = append;
    };
    name(r.request.out, "-o", false);
    name(r.request.screen, "--screen", false);
    name(r.request.savePatch, "--save-patch", false);
    name(r.request.log, "--log", true);
    return OutputsCheck(r.request.score, r.outputs, error);
}

// The --patch to start from, and the name the --save-patch file will give
// its patch: the file's own, without the extension.
bool LoadPatches(RenderRun& r, std::string& error) {
    if (!r.request.patch.empty()) {
        r.settings.patch.emplace();
        if (!LoadPatchArgument(r.request.patch, *r.settings.patch, error)) return false;
    }
    if (!r.request.savePatch.empty()) {
        r.settings.keptPatch = &r.keptPatch;
        const std::string& path = r.request.savePatch;
        std::string base = path.substr(path.rfind('/') + 1);
        size_t n = std::strlen(patchExtension);
        if (base.size() > n && base.compare(base.size() - n, n, patchExtension) == 0) base.resize(base.size() - n);
        // What a file's name can hold, a patch's name cannot (a line end, a
        // cut inside a character): its name is cleaned as the text holds it.
        r.keptPatch.name = PatchTextClean(base, patchNameMax);
        if (r.settings.patch) {
            r.keptPatch.description = r.settings.patch->description;
            r.keptPatch.category = r.settings.patch->category;
        }
    }
    return true;
}

// The score, and the render's length within what the format can hold.
// `error` is the whole message when the score is at fault.
bool LoadInput(RenderRun& r, std::string& error, bool& whole) {
    whole = true;
    if (!LoadScore(r.request.score, r.score, error)) return false;
    whole = false;
    r.total = RenderFrameCount(r.score, r.settings);
    if (r.total <= renderMaxFrames) return true;
    error = "a render of " + std::to_string(r.total) + " frames is too long for " + r.format->name + " (at most " +
            std::to_string(renderMaxFrames) + ")";
    return false;
}

// Closes what is open and removes every temporary file.
void Discard(RenderRun& r) {
    if (r.sound) sf_close(r.sound);
    r.sound = nullptr;
    if (r.log) std::fclose(r.log);
    r.log = nullptr;
    for (OutputFile& o : r.outputs) OutputDiscard(o);
}

// Opens every output; the sound file gets its header. WAV goes through
// libsndfile where it can seek back to fill in its sizes; to a pipe or
// device it goes with its sizes known beforehand. libsndfile writes FLAC
// and Ogg Vorbis as streams itself.
bool OpenOutputs(RenderRun& r, std::string& error) {
    for (OutputFile& o : r.outputs)
        if (!OutputOpen(o, error)) return false;
    if (!r.request.log.empty()) {
        OutputFile& file = r.Named("--log");
        r.log = fdopen(file.fd, "a");
        if (!r.log) {
            error = "cannot write '" + r.request.log + "': " + std::strerror(errno);
            return false;
        }
        file.fd = -1;
    }
    OutputFile& out = r.Out();
    r.streamWav = out.way == OutputWay::Direct && r.format == &outputFormats[0];
    if (r.streamWav) {
        std::string header = WavHeader(r.settings.rate, r.total);
        if (WriteAll(out.fd, header.data(), header.size())) return true;
        error = "cannot write '" + r.request.out + "': " + std::strerror(errno);
        return false;
    }
    SF_INFO info{};
    info.samplerate = (int)r.settings.rate;
    info.channels = 2;
    info.format = r.format->sfFormat;
    r.sound = sf_open_fd(out.fd, SFM_WRITE, &info, SF_FALSE);
    if (r.sound) return true;
    error = "cannot write '" + r.request.out + "': " + sf_strerror(nullptr);
    return false;
}

// The blocks into the sound file, with the progress shown on a terminal.
// Diagnostics (every MIDI message) only to the log: a render is quiet.
bool RenderSound(RenderRun& r, std::string& error) {
    DebugSetSink(r.log);
    RenderProgress progress;
    bool showProgress = isatty(STDERR_FILENO);
    progress.startMs = NowMs();
    uint64_t done = 0;
    std::string writeError;
    std::vector<int16_t> little;
    OutputFile& out = r.Out();
    auto instrument = std::make_unique<Instrument>();
    bool rendered = RenderScore(*instrument, r.score, r.settings, [&](const int16_t* samples, uint32_t frames) {
        done += frames;
        if (showProgress) ToTerminal(ProgressUpdate(progress, NowMs(), done, r.total, r.settings.rate));
        if (r.streamWav) {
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
        if (sf_writef_short(r.sound, samples, frames) == (sf_count_t)frames) return true;
        writeError = sf_strerror(r.sound);
        return false;
    });
    DebugSetSink(nullptr);
    ToTerminal(ProgressErase(progress));
    if (r.sound) {
        int closed = sf_close(r.sound);
        r.sound = nullptr;
        if (closed != 0 && rendered) {
            rendered = false;
            writeError = "closing failed";
        }
    }
    if (rendered) {
        int fd = out.fd;
        out.fd = -1;
        if (close(fd) == 0) return true;
        writeError = std::strerror(errno);
    }
    error = "cannot write '" + r.request.out + "': " + writeError;
    return false;
}

// Writes `text` whole to an opened output and closes it.
bool WriteText(OutputFile& file, const std::string& text, std::string& error) {
    bool ok = WriteAll(file.fd, text.data(), text.size());
    int err = errno;
    int fd = file.fd;
    file.fd = -1;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) error = "cannot write '" + file.path + "': " + std::strerror(err);
    return ok;
}

// The screen and the kept patch after the sound, then the log closed.
bool WriteExtras(RenderRun& r, std::string& error) {
    if (!r.request.screen.empty() && !WriteText(r.Named("--screen"), ScreenDump(), error)) return false;
    if (!r.request.savePatch.empty() && !WriteText(r.Named("--save-patch"), PatchWrite(r.keptPatch), error))
        return false;
    if (r.log) {
        bool ok = std::fclose(r.log) == 0;
        r.log = nullptr;
        if (!ok) {
            error = "cannot write '" + r.request.log + "': " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace

int RenderRequested(const RenderRequest& request) {
    RenderRun r(request);
    std::string error;
    if (!ChooseFormat(r, error)) return Fail(error);
    if (!ParseKeys(request.keys, r.settings.keys, error)) return Fail(error);
    if (!CheckOutputs(r, error)) return Fail(error);
    if (!LoadPatches(r, error)) {
        std::fprintf(stderr, "orva render: %s\n", EscapeControls(error).c_str());
        return 2;
    }
    bool whole;
    if (!LoadInput(r, error, whole)) {
        if (!whole) return Fail(error);
        std::fputs(error.c_str(), stderr);
        return 2;
    }
    // From here on temporary files exist: a stopping signal removes them.
    OutputSignalsCatch();
    bool ok = OpenOutputs(r, error) && RenderSound(r, error) && WriteExtras(r, error) &&
              OutputsCommit(r.outputs, error);
    if (!ok) Discard(r);
    OutputSignalsRestore();
    if (!ok) return Fail(error);
    std::fputs(ClipReport(r.meter, r.settings.gainDb).c_str(), stderr);
    return 0;
}
