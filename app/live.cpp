#include "app/live.h"

#include <fcntl.h>
#include <fenv.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>

#include "app/device_keys.h"
#include "base/debug.h"
#include "base/run_within.h"
#include "base/safe_file.h"
#include "console/displays.h"
#include "console/keys.h"
#include "console/patch_keys.h"
#include "console/screen.h"
#include "console/spectrum.h"
#include "console/startup.h"
#include "console/status.h"
#include "console/status_line.h"
#include "console/term_input.h"
#include "console/terminal.h"
#include "devices/audio_out.h"
#include "devices/midi_input.h"
#include "engine/events.h"
#include "engine/synth.h"
#include "instrument/instrument.h"
#include "instrument/midi_message.h"
#include "patch/library.h"

namespace {

constexpr int frameMs = 16;
// While nothing on the screen moves (this many frames in a row changed no
// cell but the CPU load's, whose last digits flicker with the machine: no
// note, a steady trace, the same readouts), frames come every quietFrameMs
// instead: a still screen costs a frame 10 times a second, not 60 (each
// wake-up of a thread costs, on a virtual machine tens of microseconds). Keys
// are still handled the moment they come, and the frame after one comes
// within frameMs of the last. A MIDI note struck then shows on the screen
// up to quietFrameMs late (it sounds at once).
constexpr int quietAfterFrames = 8;
constexpr int quietFrameMs = 100;

bool DebuggerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    return false;
}

// Both standard streams on the same terminal: diagnostics would write over
// the screen.
bool StderrIsTheScreen() {
    if (!isatty(2) || !isatty(1)) return false;
    struct stat a, b;
    return fstat(1, &a) == 0 && fstat(2, &b) == 0 && a.st_rdev == b.st_rdev;
}

// RtAudio and RtMidi print some messages straight to std::cerr, from their
// own threads too (RtAudio 5's JACK back end announces a server shutdown
// there), and on the screen's terminal they would scribble over the cells.
// For the run std::cerr goes to the diagnostics sink instead, a line at a
// time; blank lines are dropped.
class DebugLineBuffer : public std::streambuf {
protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        std::lock_guard<std::mutex> lock(mutex);
        Put((char)c);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard<std::mutex> lock(mutex);
        for (std::streamsize i = 0; i < n; i++) Put(s[i]);
        return n;
    }

private:
    void Put(char c) {
        if (c != '\n') line[length++] = c;
        if (c != '\n' && length < sizeof line - 2) return;
        if (length == 0) return;
        line[length++] = '\n';
        line[length] = 0;
        DebugPrint(line);
        length = 0;
    }

    std::mutex mutex;
    char line[256];
    size_t length = 0;
};

DebugLineBuffer cerrToDebug;

// Points std::cerr at the diagnostics sink for its lifetime.
class CerrToDebug {
public:
    CerrToDebug() : saved(std::cerr.rdbuf(&cerrToDebug)) {}
    ~CerrToDebug() {
        std::cerr.rdbuf(saved);
        std::cerr.clear();
    }
    CerrToDebug(const CerrToDebug&) = delete;
    CerrToDebug& operator=(const CerrToDebug&) = delete;

private:
    std::streambuf* saved;
};


uint32_t NowMs() {
    using namespace std::chrono;
    return (uint32_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct LoopState {
    TermInput input;
    std::string switches;  // MidiSwitchesText, brief
    bool kittySeen = false;
    bool soundStopReported = false;
    bool quitByKey = false;  // Escape or Ctrl+C: its release may still be on the way
    PatchSession patch;
    DeviceKeys keys;  // the note keys from the X server or an input device
    StatusLine status;
    std::string midiPort;  // the port the player chose, once open
};

static_assert(audioLatestCount == spectrumSamples, "the device keeps what the spectrum takes");

// True when `now` shows what `before` showed, the CPU load's cells aside.
bool StillScreen(const Screen& now, const Screen& before) {
    const size_t rowBytes = sizeof now.cells[0];
    const int row = cpuLoadAt.y;
    if (std::memcmp(now.cells, before.cells, rowBytes * (size_t)row) != 0) return false;
    if (std::memcmp(now.cells[row], before.cells[row], sizeof(CharInfo) * (size_t)cpuLoadAt.x) != 0) return false;
    const int after = cpuLoadAt.x + cpuLoadCells;
    if (std::memcmp(now.cells[row] + after, before.cells[row] + after, sizeof(CharInfo) * (size_t)(screenColumns - after)) != 0)
        return false;
    return std::memcmp(now.cells[row + 1], before.cells[row + 1], rowBytes * (size_t)(screenRows - row - 1)) == 0;
}

// The device's and the MIDI input's calls into the instrument.
bool RenderInstrument(void* user, int16_t* samples, uint32_t frames) {
    return InstrumentRender(*(Instrument*)user, samples, frames);
}
void PlayMidi(void* user, uint32_t msg, uint32_t timeMs) { MidiShortMessage(*(Instrument*)user, msg, timeMs); }
void LoseMidi(void* user) { MidiLinkLost(*(Instrument*)user); }
// JACK's MIDI, in the audio client's process callback: played between the
// parts of a period, the engine taken only when it is free.
bool PlayMidiNow(void* user, const MidiNowEvent* events, int count) {
    Instrument& instrument = *(Instrument*)user;
    if (!EngineTryEditLock(instrument.synth)) return false;
    for (int i = 0; i < count; i++) {
        if (events[i].message == MimLinkLost) MidiLinkLost(instrument);
        else MidiPlay(instrument, events[i].param1);
    }
    EngineEditUnlock(instrument.synth);
    return true;
}
void LogMidi(void* user, uint32_t msg, uint32_t timeMs) { MidiLogMessage(*(Instrument*)user, msg, timeMs); }

// One frame of the live displays, fed from the device.
void DrawDisplays(Instrument& instrument) {
    static float latest[audioLatestCount];
    bool fed = AudioLatestOutput(latest);
    DrawLiveDisplays(instrument.synth, OutputFeed{fed ? latest : nullptr, AudioCpuLoad()});
}

// The status line and the messages of this frame; the help over them.
void DrawStatus(LoopState& st, const Synth& synth) {
    std::string message = PatchTakeMessage(st.patch);
    if (!message.empty()) PostMessage(st.status, message, NowMs());
    StatusInputs in;
    const char* keys = DeviceKeysStatus(st.keys);
    in.keys = keys ? keys : st.kittySeen ? "keys: press+release" : "keys: legacy (repeat)";
    in.sound = !AudioStreamStopped() ? AudioApiName() : AudioReconnecting() ? "SOUND STOPPED: retrying" : "SOUND STOPPED";
    in.prompt = PatchPrompt(st.patch);
    in.patchShown = st.patch.shown;
    in.patch = st.patch.name;
    in.modified = PatchModified(st.patch, synth);
    in.switches = st.switches;
    in.midiPort = st.midiPort;
    DrawStatusLine(st.status, in);
    DrawMessages(st.status, NowMs());
    DrawHelp(st.status);
}

// The terminal's conventions, which a terminal program keeps even though
// raw mode delivers these as keys: Ctrl+C quits like Escape, Ctrl+Z
// suspends. (The classic console played the notes C and Z for them; the
// offline renderer still does.)
bool IsCtrlKey(const TermEvent& e, uint16_t key) {
    return e.keyDown && e.virtualKey == key && (e.controlKeyState & (LeftCtrlPressed | RightCtrlPressed)) &&
           !(e.controlKeyState & (LeftAltPressed | RightAltPressed));
}

// Feeds one batch of terminal bytes (or, with count 0, only the timeouts)
// through the decoder into the key handling. Returns false on Escape or
// Ctrl+C: the rest of this frame's events are dropped, as the console loop
// drops them.
bool HandleInput(Instrument& instrument, LoopState& st, const uint8_t* bytes, int count) {
    static TermEvent events[4096 + termPollEventsMax];
    uint32_t now = NowMs();
    int n = count > 0 ? TermInputFeed(st.input, bytes, count, now, events) : 0;
    n += TermInputPoll(st.input, now, events + n);
    for (int i = 0; i < n; i++) {
        const TermEvent& e = events[i];
        switch (e.kind) {
        case TermEventKind::Key:
            if (IsCtrlKey(e, 'C')) {
                st.quitByKey = true;
                return false;
            }
            if (IsCtrlKey(e, 'Z')) {
                TerminalSuspend();  // back here once continued
                DeviceKeysDiscard(st.keys, NowMs());  // what was typed into the shell
                break;
            }
            // The help stays until a key: that key only takes it away.
            if (e.keyDown && st.status.helpShown) {
                HideHelp(st.status, instrument, now);
                break;
            }
            if (DeviceKeysTakeOver(st.keys, instrument, st.patch, e, now)) break;
            if (e.keyDown && PatchKeyDown(st.patch, instrument, e.virtualKey, e.controlKeyState)) break;
            if (e.keyDown && e.virtualKey == VkOem2) {
                ShowHelp(st.status);
                break;
            }
            if (!HandleConsoleKey(instrument, e.virtualKey, e.keyDown, e.controlKeyState)) {
                st.quitByKey = true;
                return false;
            }
            break;
        case TermEventKind::FocusOut:
            // The release of a held key would go to another window.
            ReleaseNoteKeys(instrument);
            DeviceKeysTerminalFocus(st.keys, instrument, false);
            break;
        case TermEventKind::FocusIn: DeviceKeysTerminalFocus(st.keys, instrument, true); break;
        case TermEventKind::KittyDetected:
            st.kittySeen = true;
            DeviceKeysTerminalDetected(st.keys, instrument, true);
            break;
        case TermEventKind::LegacyDetected: DeviceKeysTerminalDetected(st.keys, instrument, false); break;
        case TermEventKind::Paste:
            // Pasted text types a patch's name; it never plays.
            PatchPaste(st.patch, (char)e.virtualKey);
            break;
        default: break;
        }
    }
    return true;
}

// Milliseconds from now until `deadline`, rounded up; 0 once it has passed.
int MsUntil(std::chrono::steady_clock::time_point deadline) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    return (int)std::chrono::ceil<std::chrono::milliseconds>(left).count();
}

// Until the frame's deadline, waits for terminal input and hands every
// batch to the key handling the moment it arrives, so that a key sounds
// with the next audio period rather than the next frame; the decoder's
// timeouts (a lone ESC, a legacy key whose repeats stopped) are applied
// when they fall due. Past the deadline, what is pending is still taken
// before the frame is drawn, as the console loop drained its events.
// Returns false when the program is to end: Escape or Ctrl+C, a quit
// signal, the terminal gone. Anything that wakes the wait early (keys, the
// keyboard device, a decoder timeout) brings the deadline forward to
// `soonest` where it lies beyond.
bool TakeInputUntil(Instrument& instrument, LoopState& st, std::chrono::steady_clock::time_point& deadline,
                    std::chrono::steady_clock::time_point soonest) {
    static uint8_t bytes[4096];
    for (;;) {
        DeviceKeysTake(st.keys, instrument, st.patch, NowMs());
        int waitMs = MsUntil(deadline);
        int decoderMs = TermInputNextTimeout(st.input, NowMs());
        if (decoderMs >= 0 && decoderMs < waitMs) waitMs = decoderMs;
        // A quit signal ends the wait early (poll returns on EINTR), and
        // so do the keyboard device's keys.
        int n = TerminalRead(bytes, sizeof bytes, waitMs, DeviceKeysFd(st.keys));
        if (n < 0) return false;  // the terminal is gone: nothing can be played or shown
        if (!HandleInput(instrument, st, bytes, n)) return false;
        if (TerminalQuitRequested()) return false;
        bool woken = n > 0 || MsUntil(deadline) > 0;
        if (woken && deadline > soonest) deadline = soonest;
        if (n == 0 && MsUntil(deadline) == 0) return true;
    }
}

// The test hook ORVA_EVENT_LOG=FILE: one line per note event as it is
// posted, "MONOTONIC_NS KIND VALUE" (KIND n note-on, r release, o note-off),
// so a test can time a key from the byte written to the note posted.
int eventLogFd = -1;

void LogNoteEvent(NoteEventKind kind, int value) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[64];
    char k = kind == NoteEventKind::NoteOn ? 'n' : kind == NoteEventKind::ReleaseNote ? 'r' : 'o';
    int length = std::snprintf(line, sizeof line, "%lld %c %d\n",
                               (long long)now.tv_sec * 1000000000LL + now.tv_nsec, k, value);
    if (length > 0 && write(eventLogFd, line, (size_t)length) < 0) {
        // A test hook: a lost line shows in the test.
    }
}

void OpenEventLog(Synth& synth) {
    const char* path = std::getenv("ORVA_EVENT_LOG");
    if (!path || !*path) return;
    eventLogFd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (eventLogFd >= 0) EngineObserveNoteEvents(synth, LogNoteEvent);
}

void CloseEventLog(Synth& synth) {
    if (eventLogFd < 0) return;
    EngineObserveNoteEvents(synth, nullptr);
    close(eventLogFd);
    eventLogFd = -1;
}

// MIDI input through JACK has its port on the audio's client and goes down
// with the server: while the audio reconnects, the MIDI input is closed
// first (on a thread of its own, as a server that hangs never answers; the
// notes it held are let go) and opened again on the new client once the
// sound is back.
struct MidiLink {
    MidiOptions options;
    bool chosen = false;  // the player chose the port: the screen names it
    bool asked = false;   // on the command line: it must be there
    int devices = 0;
    bool open = false;
    MidiOpened opened;   // what the last open did
    std::shared_ptr<std::atomic<bool>> closing;  // set when the close has finished
};

// Opens the MIDI input; what did not open is said on the screen.
void MidiLinkOpen(MidiLink& midi, LoopState& st) {
    midi.options.api = MidiApiForAudio(AudioApiName());
    midi.devices = OpenMidiInput(midi.options, &midi.opened);
    midi.open = true;
    st.midiPort = midi.chosen ? midi.opened.port : std::string();
    for (const std::string& e : midi.opened.errors) PostMessage(st.status, "MIDI: " + e, NowMs());
}

// True when the MIDI input is out of the way of a reconnection.
bool MidiLinkReadyForReconnect(MidiLink& midi) {
    if (!midi.open || midi.options.api != MidiInputApi::Jack) return true;
    if (!midi.closing) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        int devices = midi.devices;
        std::thread([done, devices] {
            CloseMidiInput(devices);
            done->store(true);
        }).detach();
        midi.closing = done;
    }
    if (!midi.closing->load()) return false;
    midi.closing.reset();
    midi.open = false;
    return true;
}

// Keeps the sound (and MIDI with it) coming back after the JACK server went
// away and returned.
void KeepConnected(LoopState& st, MidiLink& midi) {
    if (!AudioReconnecting() || !MidiLinkReadyForReconnect(midi)) return;
    if (!AudioReconnect()) return;
    st.soundStopReported = false;
    if (midi.options.api == MidiInputApi::Jack) MidiLinkOpen(midi, st);
}

}  // namespace

namespace {

// The diagnostics sink of the run: --log FILE, else standard error when it
// is not the screen's terminal. False when the log cannot be opened.
bool OpenDiagnostics(const LiveOptions& options, FILE*& log) {
    log = nullptr;
    if (!options.logFile.empty()) {
        log = std::fopen(options.logFile.c_str(), "a");
        if (!log) {
            std::fprintf(stderr, "orva: cannot open log file '%s': %s\n", EscapeControls(options.logFile).c_str(),
                         std::strerror(errno));
            return false;
        }
        DebugSetSink(log);
    } else if (!StderrIsTheScreen()) {
        DebugSetSink(stderr);
    }
    return true;
}

// What is checked before the terminal is touched: a terminal to play in,
// the --patch, and the audio library's version. Under a debugger, dividing
// by zero and invalid operations trap on this thread, so the debugger stops
// where they happen.
bool CheckStart(const LiveOptions& options, Patch& startPatch, int& startIndex) {
    if (!isatty(0) || !isatty(1)) {
        std::fprintf(stderr, "orva: the live program needs a terminal on standard input and output "
                             "(to render without one: orva render SCORE -o OUT.wav)\n");
        return false;
    }
    if (!options.patch.empty()) {
        std::string error;
        if (!LoadPatchArgument(options.patch, startPatch, error, &startIndex)) {
            std::fprintf(stderr, "orva: %s\n", EscapeControls(error).c_str());
            return false;
        }
    }
    if (DebuggerAttached()) {
        feclearexcept(FE_ALL_EXCEPT);
        feenableexcept(FE_DIVBYZERO | FE_INVALID);
    }
    // A library of another major version is refused: the start failed.
    return CheckAudioVersion();
}

// The instrument on its way: the first screen (with the settings file's
// complaints), the start patch, playback, the MIDI routing and input. The
// renderer owns the instance's noise generator from here on; the displays'
// noise draws from a generator of their own.
void StartPlaying(Instrument& instrument, const LiveOptions& options, LoopState& st, MidiLink& midi,
                  const Patch* startPatch, int startIndex) {
    instrument.effectsOffered = options.audio.effects;
    InstrumentStart(instrument, AudioRate());
    ConsoleStart(instrument, true);
    for (const std::string& e : options.settingsErrors) PostMessage(st.status, e, NowMs());
    if (startPatch) PatchSessionLoad(st.patch, instrument, *startPatch, startIndex);
    StartAudio();
    instrument.channels.store(options.channels);
    MidiApplySwitches(instrument, options.switches);
    std::string switches = MidiSwitchesText(options.switches, false);
    if (!switches.empty()) DebugPrintf("midi: %s\n", switches.c_str());
    midi.options.port = options.midiPort;
    midi.chosen = options.midiPortChosen || options.midiPortAsked;
    midi.asked = options.midiPortAsked;
    midi.options.player = MidiPlayer{PlayMidi, LoseMidi, PlayMidiNow, LogMidi, &instrument};
    MidiLinkOpen(midi, st);
    OpenEventLog(instrument.synth);
    st.switches = MidiSwitchesText(options.switches, true);
    TermInputReset(st.input);
}

// The main loop: keys the moment they come, a frame every frameMs (or
// quietFrameMs while nothing moves), until Escape, Ctrl+C, a quit signal or
// the terminal going away.
void Play(Instrument& instrument, LoopState& st, MidiLink& midi) {
    bool running = true;
    auto lastFrame = std::chrono::steady_clock::now();
    auto nextFrame = lastFrame;
    int stillFrames = 0;
    static Screen shown;  // the last frame's screen
    while (running) {
        running = TakeInputUntil(instrument, st, nextFrame, lastFrame + std::chrono::milliseconds(frameMs));
        lastFrame = std::chrono::steady_clock::now();
        if (TerminalQuitRequested()) running = false;
        if (TerminalTakeResumed()) ReleaseNoteKeys(instrument);
        MidiInputPoll();
        DeviceKeysFrame(st.keys, instrument, NowMs());
        int program = InstrumentTakeProgramChange(instrument);
        if (program >= 0) PatchProgramChange(st.patch, instrument, program);
        DrawDisplays(instrument);
        DrawStatus(st, instrument.synth);
        if (AudioStreamStopped() && !st.soundStopReported) {
            DebugPrint("audio: the sound stopped (the audio server went away)\n");
            st.soundStopReported = true;
        }
        KeepConnected(st, midi);
        TerminalPresent(screen);
        stillFrames = StillScreen(screen, shown) ? stillFrames + 1 : 0;
        shown = screen;
        int waitMs = stillFrames >= quietAfterFrames ? quietFrameMs : frameMs;
        // A message due to come or go is a change: its frame is not put off.
        int messageMs = MessagesNextChangeMs(st.status, NowMs());
        if (messageMs >= 0) waitMs = std::min(waitMs, std::max(messageMs, frameMs));
        nextFrame += std::chrono::milliseconds(waitMs);
        auto now = std::chrono::steady_clock::now();
        if (nextFrame < now) nextFrame = now;  // after a stop, no catch-up burst
    }
}

// With MIDI through JACK the close talks to the server, and a server that
// hangs (stopped, deadlocked) never answers: the player could not leave.
// The close gets a time limit; false when it ran out (or a close for a
// reconnection hangs).
bool CloseMidi(MidiLink& midi) {
    int midiDevices = midi.devices;
    bool closed = !midi.open || RunWithin([midiDevices] { CloseMidiInput(midiDevices); }, closeLimit);
    if (midi.closing && !midi.closing->load()) closed = false;
    return closed;
}

}  // namespace

int RunLive(const LiveOptions& options) {
    FILE* log;
    if (!OpenDiagnostics(options, log)) return 1;
    Patch startPatch;
    int startIndex = -1;
    if (!CheckStart(options, startPatch, startIndex)) return 1;

    // The one instrument of the run. It lives as long as the process: a
    // device or MIDI thread left behind in a server that does not answer
    // (below) may still hold it.
    static Instrument instrument;
    LoopState st;
    std::string keysError;
    if (!DeviceKeysOpen(st.keys, options, keysError)) {
        std::fprintf(stderr, "orva: %s\n", keysError.c_str());
        return 1;
    }

    TerminalEnter(0, 1, ">>> ORVA VIRTUAL ANALOG SYNTHESIZER");
    ClearScreen();
    auto libraryMessages = std::make_unique<CerrToDebug>();
    if (!OpenAudio(options.audio, AudioSource{RenderInstrument, &instrument, &instrument.synth})) {
        libraryMessages.reset();
        TerminalLeave();
        DeviceKeysClose(st.keys);
        std::fputs(AudioFailure().c_str(), stderr);
        return 1;
    }
    MidiLink midi;
    StartPlaying(instrument, options, st, midi, options.patch.empty() ? nullptr : &startPatch, startIndex);
    // A port the command line asked for that is not there: the start failed.
    bool portMissing = midi.asked && midi.opened.noSuchPort;
    if (!portMissing) Play(instrument, st, midi);

    bool midiClosed = CloseMidi(midi);
    std::string keepError, keptAs;
    bool kept = portMissing || PatchKeepLast(instrument.synth, keptAs, keepError);
    ClearScreen();
    TerminalPresent(screen);
    CloseAudio();
    // Every library thread has ended, or is stuck in a hung server.
    libraryMessages.reset();
    if (st.quitByKey) TerminalLeaveAfterKey();
    else TerminalLeave();
    CloseEventLog(instrument.synth);
    DeviceKeysClose(st.keys);
    if (!midiClosed) DebugPrint("midi: the MIDI input did not close (the audio server does not answer)\n");
    if (!kept) std::fprintf(stderr, "orva: the patch playing was not kept as '%s': %s\n", lastPatchName,
                            EscapeControls(keepError).c_str());
    if (portMissing) {
        std::string why = "there is no MIDI input port " + options.midiPort + " (none is listed)";
        for (const std::string& e : midi.opened.errors)
            if (e.rfind("there is no MIDI input port", 0) == 0) why = e;
        std::fprintf(stderr, "orva: %s; orva --list-midi-ports lists them\n", EscapeControls(why).c_str());
    }
    if (kept && !portMissing && keptAs != lastPatchName)
        std::fprintf(stderr, "orva: '%s%s' in the library is %s, which is never written through: the patch playing "
                             "was kept as '%s'\n",
                     lastPatchName, patchExtension,
                     FolderEntryText(FolderEntryOf(UserPatchPath(lastPatchName))), keptAs.c_str());
    if (log) {
        DebugSetSink(nullptr);
        std::fclose(log);
    }
    if (!midiClosed) {
        // A thread is still inside the MIDI library, and the library's
        // exit-time cleanup would wait for the server again: end here, the
        // terminal restored, without running the destructors.
        std::fflush(nullptr);
        _exit(kept && !portMissing ? 0 : 1);
    }
    return kept && !portMissing ? 0 : 1;
}
