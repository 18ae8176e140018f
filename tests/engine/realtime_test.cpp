// The audio thread's path must never wait on the system: RenderStream, the
// nine effects and InstrumentRender (the device callback's work) may not
// allocate, lock a mutex or make a system call. The set-up is what the live
// program does before its stream starts (engine start-up, EffectsInit and
// ChannelSetFx on the main thread, note events posted for the renderer);
// then 16 heavy voices and all nine effects render for three seconds, every
// effect setting moved away from its default and back while they play (the
// edits made between two blocks, as the main thread would, the effects set
// up anew on the audio path), and MIDI played between blocks as the live
// program's JACK client plays it in its process callback. The LV2 plugin's run() is held to the same:
// the built plugin, loaded and instantiated as a host does it, plays the
// same load from MIDI events with blocks that are no multiple of its
// control period, its effect settings' ports moving the same way, its MIDI
// switches' ports moving, and a patch file chosen through its file
// parameter: run() hands the path to a worker thread of the host's, which
// reads the file, and takes the patch back (a long name and description
// with it) between two runs.
//
// - System calls: in a forked child whose thread is then confined by a
//   seccomp filter that allows read, write and exit only (strict mode's
//   set), trapping anything else with the call's number reported.
// - Allocations and mutex locks: counted by wrappers of the malloc family
//   and of pthread_mutex_lock and _trylock that this program interposes; an
//   uncontended lock or an allocation from a free list makes no system call.
//   Sanitizer runtimes interpose the same functions, so the wrappers are
//   compiled out under them and that part is skipped there.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include "devices/audio_out.h"
#include "effects/effects.h"
#include "patch/params.h"
#include "engine/events.h"
#include "engine/synth.h"
#include "instrument/midi_message.h"
#include "patch/patch_file.h"
#include "plugin/ports.h"
#include "tests/support/patches.h"

#include "tests/support/sanitized.h"

namespace {

constexpr uint32_t rate = 48000;
constexpr uint32_t blockFrames = 480;
constexpr int renderBlocks = 300;  // 3 s

// Counting is on only while the checked path runs, on this thread.
[[maybe_unused]] thread_local bool counting = false;
[[maybe_unused]] std::atomic<int> allocations{0};
[[maybe_unused]] std::atomic<int> mutexLocks{0};

// Notes of two detuned voices each that glide: the note calls take and
// steal voices in pairs, and every voice's pitch moves by a power a tick.
void SetPlayModes(Synth& s) {
    s.unisonVoices = 2;
    s.unisonDetune = 20.0f;
    SetGlideTime(s, 0.05f);
}

// The live program's state when its stream starts, with the heaviest load:
// both oscillators, sub-oscillators, sync, filter and envelopes on 16 voices,
// the play modes, all nine effects fading in. The note events wait for the
// renderer, as they do with a device running.
void SetUpHeavyStream() {
    SetUpEngine(rate);
    SetHeavyPatch();
    SetPlayModes(synth);
    EffectsInit(instrument.effects, rate);
    for (int t = 0; t < fxCount; t++) ChannelSetFx(instrument.effects, t);
    EngineSetThreaded(synth, true);
    for (int v = 0; v < voiceCount; v++) PostNoteOn(synth, 36 + 3 * v, 40 + 5 * v);
    PostOscPhaseReset(synth, 1);
    PostLfoPhaseReset(synth);
}

// Every 20 blocks each effect setting goes to another value of its range
// and, 20 blocks later, back to its default; the last blocks play at the
// defaults.
constexpr int settingBlocks = 20;
float MovedSetting(const ParamDesc& p, int block) {
    if ((block / settingBlocks) % 2 == 0 || block >= renderBlocks - settingBlocks) return p.defaultValue;
    switch (p.kind) {
    case ParamKind::Switch: return p.defaultValue != 0.0f ? 0.0f : 1.0f;
    case ParamKind::Choice: return (float)(((int)p.defaultValue + 1) % p.choiceCount);
    case ParamKind::Number: break;
    }
    return p.lo + 0.37f * (p.hi - p.lo);
}

// MIDI as the live program's JACK client plays it on the audio thread,
// between the parts of a period: the engine's lock taken only when free,
// then notes, the pitch wheel, controllers and, once, a lost link.
void PlayMidiOnTheAudioThread(int block) {
    if (!EngineTryEditLock(synth)) return;
    uint32_t note = 40u + (uint32_t)(block % 24);
    MidiPlay(instrument, 0x00640090u | note << 8);
    MidiPlay(instrument, 0x00000080u | (note - 1) << 8);
    MidiPlay(instrument, 0x000000e0u | (uint32_t)(block % 128) << 16);
    MidiPlay(instrument, 0x004001b0u);  // modulation
    MidiPlay(instrument, 0x007f40b0u);  // sustain pedal (a plain controller while its switch is off)
    if (block == renderBlocks - 40) MidiLinkLost(instrument);
    EngineEditUnlock(synth);
}

// Renders as the device callback does (the instrument: engine and chain),
// with MIDI played between blocks as the JACK client plays it; a few voices
// are released half way (posted between two calls, as the main thread
// would) so the release stage, voices ending and the effects' tails run
// too.
void RenderHeavyStream(int16_t* buffer) {
    for (int b = 0; b < renderBlocks; b++) {
        if (b % 10 == 5) PlayMidiOnTheAudioThread(b);
        if (b == renderBlocks / 2)
            for (int v = 0; v < voiceCount; v += 2) PostReleaseNote(synth, 36 + 3 * v);
        if (b % settingBlocks == 0)
            for (int i = 0; i < paramCount; i++)
                if (params[i].effect >= 0) InstrumentSetParam(instrument, params[i], MovedSetting(params[i], b));
        InstrumentRender(instrument, buffer, blockFrames);
    }
}

[[maybe_unused]] void TearDownHeavyStream() {
    EngineSetThreaded(synth, false);
    EffectsInit(instrument.effects, rate);
}

// The plugin as a host runs it. Everything is set up before the checked
// path: the library loaded, the instance made, the ports connected.
constexpr uint32_t pluginBlock = 479;
constexpr int fileBlock = 10;  // the block whose run asks for the patch file
// The patch the file holds: its texts longer than a string keeps inline.
constexpr const char* filePatchName = "The heavy patch, read by the host's worker";
struct PluginStream {
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    const LV2_Worker_Interface* worker = nullptr;
    float controls[paramCount];
    float switches[switchPortCount];
    float left[pluginBlock], right[pluginBlock];
    alignas(8) uint8_t atoms[8192];
    alignas(8) uint8_t patchSet[1024];  // the event of the file parameter
    std::string path;

    // The host's worker: one request and one response at a time, handed
    // over by flags alone, as a real-time safe queue does.
    std::atomic<bool> requested{false}, answered{false}, streamDone{false}, workerEnded{false};
    uint8_t request[4096], response[64];
    uint32_t requestSize = 0, responseSize = 0;
};
PluginStream pluginStream;

const char* const mappedUris[] = {LV2_ATOM__Sequence, LV2_MIDI__MidiEvent, LV2_ATOM__Object, LV2_ATOM__Blank,
                                  LV2_ATOM__URID, LV2_ATOM__Path, LV2_ATOM__String, LV2_PATCH__Set,
                                  LV2_PATCH__property, LV2_PATCH__value, orvaPatchFileUri, orvaPatchStateKey};
LV2_URID MapUri(LV2_URID_Map_Handle, const char* uri) {
    for (size_t i = 0; i < sizeof mappedUris / sizeof mappedUris[0]; i++)
        if (std::strcmp(uri, mappedUris[i]) == 0) return (LV2_URID)(i + 1);
    return 0;
}

LV2_Worker_Status ScheduleWork(LV2_Worker_Schedule_Handle, uint32_t size, const void* data) {
    PluginStream& p = pluginStream;
    if (p.requested.load(std::memory_order_acquire) || size > sizeof p.request) return LV2_WORKER_ERR_NO_SPACE;
    std::memcpy(p.request, data, size);
    p.requestSize = size;
    p.requested.store(true, std::memory_order_release);
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Respond(LV2_Worker_Respond_Handle, uint32_t size, const void* data) {
    PluginStream& p = pluginStream;
    if (size > sizeof p.response) return LV2_WORKER_ERR_NO_SPACE;
    std::memcpy(p.response, data, size);
    p.responseSize = size;
    p.answered.store(true, std::memory_order_release);
    return LV2_WORKER_SUCCESS;
}

// The worker thread, free to wait and read files; it ends with the stream.
void HostWorker() {
    PluginStream& p = pluginStream;
    while (!p.streamDone.load(std::memory_order_acquire)) {
        if (!p.requested.load(std::memory_order_acquire)) {
            usleep(200);
            continue;
        }
        p.worker->work(p.handle, Respond, nullptr, p.requestSize, p.request);
        unlink(p.path.c_str());
        p.requested.store(false, std::memory_order_release);
    }
    p.workerEnded.store(true, std::memory_order_release);
}

// The file parameter's patch:Set, made before the checked path.
void MakePatchSet() {
    PluginStream& p = pluginStream;
    static LV2_URID_Map map = {nullptr, MapUri};
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &map);
    LV2_Atom_Event* ev = (LV2_Atom_Event*)p.patchSet;
    ev->time.frames = 5;
    lv2_atom_forge_set_buffer(&forge, (uint8_t*)&ev->body, sizeof p.patchSet - sizeof ev->time);
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_object(&forge, &frame, 0, MapUri(nullptr, LV2_PATCH__Set));
    lv2_atom_forge_key(&forge, MapUri(nullptr, LV2_PATCH__property));
    lv2_atom_forge_urid(&forge, MapUri(nullptr, orvaPatchFileUri));
    lv2_atom_forge_key(&forge, MapUri(nullptr, LV2_PATCH__value));
    lv2_atom_forge_path(&forge, p.path.c_str(), (uint32_t)p.path.size() + 1);
    lv2_atom_forge_pop(&forge, &frame);
}

// The heavy patch and all nine effects through the control ports (the
// switches on, the settings at their defaults).
bool SetUpPluginStream() {
    PluginStream& p = pluginStream;
    void* library = dlopen(ORVA_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    auto entry = (const LV2_Descriptor* (*)(uint32_t))dlsym(library, "lv2_descriptor");
    if (!entry || !(p.descriptor = entry(0))) return false;
    static LV2_URID_Map map = {nullptr, MapUri};
    static LV2_Feature mapFeature = {LV2_URID__map, &map};
    static LV2_Worker_Schedule schedule = {nullptr, ScheduleWork};
    static LV2_Feature scheduleFeature = {LV2_WORKER__schedule, &schedule};
    static const LV2_Feature* features[] = {&mapFeature, &scheduleFeature, nullptr};
    p.handle = p.descriptor->instantiate(p.descriptor, rate, ORVA_LV2_BUNDLE, features);
    if (!p.handle) return false;
    p.worker = (const LV2_Worker_Interface*)p.descriptor->extension_data(LV2_WORKER__interface);
    if (!p.worker) return false;
    static Synth heavy;
    SetUpEngine(heavy, rate);
    SetHeavyPatch(heavy);
    SetPlayModes(heavy);
    for (int i = 0; i < paramCount; i++) {
        p.controls[i] = PortFromStored(params[i], params[i].get(heavy));
        if (std::strncmp(params[i].name, "fx.", 3) == 0 && params[i].effect < 0) p.controls[i] = 1.0f;
        p.descriptor->connect_port(p.handle, portFirstParam + i, &p.controls[i]);
    }
    for (int k = 0; k < switchPortCount; k++) {
        p.switches[k] = switchPorts[k].defaultValue;
        p.descriptor->connect_port(p.handle, portFirstSwitch + k, &p.switches[k]);
    }
    // The file holds the heavy patch with every effect on.
    Patch patch;
    PatchTake(heavy, patch);
    for (int i = 0; i < paramCount; i++)
        if (std::strncmp(params[i].name, "fx.", 3) == 0 && params[i].effect < 0) patch.values[i] = 1.0f;
    patch.name = filePatchName;
    patch.description = std::string(150, 'd');
    p.path = "/tmp/orva-realtime-test-" + std::to_string(getpid()) + ".orvapatch";
    std::string text = PatchWrite(patch);
    FILE* f = std::fopen(p.path.c_str(), "w");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) return false;
    MakePatchSet();
    p.streamDone = false;
    p.workerEnded = false;
    // Left to end by itself: in the forked child the process ends with
    // its last thread.
    std::thread(HostWorker).detach();
    p.descriptor->connect_port(p.handle, portMidiIn, p.atoms);
    p.descriptor->connect_port(p.handle, portLeftOut, p.left);
    p.descriptor->connect_port(p.handle, portRightOut, p.right);
    if (p.descriptor->activate) p.descriptor->activate(p.handle);
    return true;
}

// 16 notes struck in the first block, half of them released half way, the
// sustain pedal down and up; the effect settings' ports moving as in
// RenderHeavyStream, the switches' ports moving; the patch file asked for
// in block fileBlock, the stream going on until its patch is on.
void RenderPluginStream() {
    PluginStream& p = pluginStream;
    bool patchOn = false;
    for (int b = 0; b < renderBlocks || (!patchOn && b < 20 * renderBlocks); b++) {
        if (b % settingBlocks == 0 && b < renderBlocks)
            for (int i = 0; i < paramCount; i++)
                if (params[i].effect >= 0) p.controls[i] = PortFromStored(params[i], MovedSetting(params[i], b));
        if (b == 3 * settingBlocks) p.switches[switchBendRange] = 12.0f;
        if (b == 4 * settingBlocks) p.switches[switchModWheel] = 1.0f;
        if (b == 6 * settingBlocks) p.switches[switchSustainPedal] = 0.0f;
        LV2_Atom_Sequence* seq = (LV2_Atom_Sequence*)p.atoms;
        seq->atom.type = MapUri(nullptr, LV2_ATOM__Sequence);
        seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
        seq->body.unit = 0;
        seq->body.pad = 0;
        if (b == fileBlock) lv2_atom_sequence_append_event(seq, sizeof p.atoms - sizeof(LV2_Atom), (LV2_Atom_Event*)p.patchSet);
        if (b == 2 * settingBlocks || b == 5 * settingBlocks) {
            struct {
                LV2_Atom_Event head;
                uint8_t data[8];
            } ev = {};
            ev.head.time.frames = 100;
            ev.head.body.type = MapUri(nullptr, LV2_MIDI__MidiEvent);
            ev.head.body.size = 3;
            ev.data[0] = 0xB0;
            ev.data[1] = 64;
            ev.data[2] = b == 2 * settingBlocks ? 127 : 0;
            lv2_atom_sequence_append_event(seq, sizeof p.atoms - sizeof(LV2_Atom), &ev.head);
        }
        for (int v = 0; v < voiceCount && (b == 0 || b == renderBlocks / 2); v++) {
            if (b != 0 && v % 2 != 0) continue;
            struct {
                LV2_Atom_Event head;
                uint8_t data[8];
            } ev = {};
            ev.head.time.frames = 3 * v;
            ev.head.body.type = MapUri(nullptr, LV2_MIDI__MidiEvent);
            ev.head.body.size = 3;
            ev.data[0] = b == 0 ? 0x90 : 0x80;
            ev.data[1] = (uint8_t)(36 + 3 * v);
            ev.data[2] = (uint8_t)(40 + 5 * v);
            lv2_atom_sequence_append_event(seq, sizeof p.atoms - sizeof(LV2_Atom), &ev.head);
        }
        p.descriptor->run(p.handle, pluginBlock);
        if (p.answered.load(std::memory_order_acquire)) {
            p.worker->work_response(p.handle, p.responseSize, p.response);
            p.answered.store(false, std::memory_order_relaxed);
            patchOn = true;
        }
    }
    p.streamDone.store(true, std::memory_order_release);
}

// The worker thread ended and the file removed; the patch the plugin's
// state holds then.
std::string EndPluginStream() {
    PluginStream& p = pluginStream;
    while (!p.workerEnded.load(std::memory_order_acquire)) usleep(1000);
    unlink(p.path.c_str());
    auto* state = (const LV2_State_Interface*)p.descriptor->extension_data(LV2_STATE__interface);
    static std::string saved;
    saved.clear();
    state->save(p.handle, [](LV2_State_Handle, uint32_t, const void* value, size_t size, uint32_t, uint32_t) {
        saved.assign((const char*)value, strnlen((const char*)value, size));
        return LV2_STATE_SUCCESS;
    }, nullptr, 0, nullptr);
    return saved;
}

#if defined(__x86_64__)
constexpr uint32_t auditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t auditArch = AUDIT_ARCH_AARCH64;
#endif

int resultFd = -1;

// A trapped system call: its number goes to the parent, then this thread
// leaves by the one way still open.
void OnSigsys(int, siginfo_t* info, void*) {
    char report[1 + sizeof(int)] = {'s'};
    int nr = info->si_syscall;
    std::memcpy(report + 1, &nr, sizeof nr);
    if (write(resultFd, report, sizeof report) < 0) {
    }
    syscall(SYS_exit, 2);
}

// Confines this thread to read, write and exit. False when the kernel or a
// container refuses seccomp.
bool ConfineThread() {
    struct sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, auditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_read, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    };
    struct sock_fprog filter = {(unsigned short)(sizeof program / sizeof program[0]), program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

// The forked child: set-up unconfined, the render confined. Reports 'k'
// when done, 'u' when seccomp is unavailable, 'p' when the plugin does not
// load, 's' + number on a system call.
[[noreturn]] void ConfinedChild(int fd, bool plugin) {
    resultFd = fd;
    static int16_t buffer[blockFrames * 2];
    if (!plugin) {
        SetUpHeavyStream();
    } else if (!SetUpPluginStream()) {
        if (write(fd, "p", 1) < 0) {
        }
        _exit(0);
    }
    struct sigaction action = {};
    action.sa_sigaction = OnSigsys;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSYS, &action, nullptr);
    if (!ConfineThread()) {
        if (write(fd, "u", 1) < 0) {
        }
        _exit(0);
    }
    if (plugin)
        RenderPluginStream();
    else
        RenderHeavyStream(buffer);
    if (write(fd, "k", 1) < 0) {
    }
    syscall(SYS_exit, 0);  // exit_group is not allowed
    __builtin_unreachable();
}

}  // namespace

#ifndef ORVA_SANITIZED
// The wrappers: everything forwards to glibc's own allocator and mutex.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

static void CountAllocation() {
    if (counting) allocations.fetch_add(1, std::memory_order_relaxed);
}

void* malloc(size_t size) noexcept {
    CountAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
    CountAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) noexcept {
    CountAllocation();
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) noexcept {
    CountAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
    CountAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    CountAllocation();
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p) noexcept {
    if (p) CountAllocation();
    __libc_free(p);
}

typedef int (*MutexFunc)(pthread_mutex_t*);
static MutexFunc realLock, realTrylock;

int pthread_mutex_lock(pthread_mutex_t* m) noexcept {
    if (!realLock) realLock = (MutexFunc)dlsym(RTLD_NEXT, "pthread_mutex_lock");
    if (counting) mutexLocks.fetch_add(1, std::memory_order_relaxed);
    return realLock(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) noexcept {
    if (!realTrylock) realTrylock = (MutexFunc)dlsym(RTLD_NEXT, "pthread_mutex_trylock");
    if (counting) mutexLocks.fetch_add(1, std::memory_order_relaxed);
    return realTrylock(m);
}
}
#endif

namespace {

void ExpectNoSystemCalls(bool plugin) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        ConfinedChild(fds[1], plugin);
    }
    close(fds[1]);
    char report[1 + sizeof(int)] = {};
    size_t got = 0;
    for (;;) {
        pollfd pfd = {fds[0], POLLIN, 0};
        if (poll(&pfd, 1, 60000) <= 0) break;
        ssize_t n = read(fds[0], report + got, sizeof report - got);
        if (n <= 0) break;
        got += (size_t)n;
        if (report[0] != 's' || got == sizeof report) break;
    }
    close(fds[0]);
    // The confined thread ends with exit, not exit_group: a thread that
    // ThreadSanitizer's runtime started in the child keeps it alive, so
    // there only the report counts.
#ifdef ORVA_SANITIZED
    const bool needExit = false;
#else
    const bool needExit = true;
#endif
    int status = 0;
    bool exited = false;
    for (int i = 0; i < (needExit ? 500 : 100) && !exited; i++) {
        exited = waitpid(pid, &status, WNOHANG) == pid;
        if (!exited) usleep(10000);
    }
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    if (got == 1 && report[0] == 'u') GTEST_SKIP() << "seccomp is not available here";
    ASSERT_FALSE(got == 1 && report[0] == 'p') << "the plugin " ORVA_LV2_BINARY " did not load or instantiate";
    if (got == sizeof report && report[0] == 's') {
        int nr;
        std::memcpy(&nr, report + 1, sizeof nr);
        FAIL() << "the audio path made system call " << nr << " (see <asm/unistd.h>)";
    }
    ASSERT_EQ(got, 1u) << "the child reported nothing";
    EXPECT_EQ(report[0], 'k');
    if (needExit) {
        EXPECT_TRUE(exited && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "child status " << status << (exited ? "" : " (still running after its report)");
    }
}

}  // namespace

TEST(RealtimeAudioPath, RendersWithoutSystemCalls) { ExpectNoSystemCalls(false); }

TEST(RealtimeAudioPath, PluginRunsWithoutSystemCalls) { ExpectNoSystemCalls(true); }

TEST(RealtimeAudioPath, RendersWithoutAllocatingOrLocking) {
#ifdef ORVA_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime interposes malloc and the mutexes itself; counting is left to the "
                    "optimised build";
#else
    static int16_t buffer[blockFrames * 2];
    SetUpHeavyStream();
    // The wrappers see allocations and locks at all: a check of the check.
    std::mutex mutex;
    counting = true;
    void* volatile p = std::malloc(16);
    std::free(p);
    mutex.lock();
    mutex.unlock();
    counting = false;
    ASSERT_EQ(allocations.exchange(0), 2);
    ASSERT_EQ(mutexLocks.exchange(0), 1);

    counting = true;
    RenderHeavyStream(buffer);
    counting = false;
    EXPECT_EQ(allocations.load(), 0) << "allocations or frees on the audio path";
    EXPECT_EQ(mutexLocks.load(), 0) << "mutex locks on the audio path";
    EXPECT_GT(instrument.effects.settingsSeen, 0u) << "the chain took the settings it was given";
    TearDownHeavyStream();
#endif
}

TEST(RealtimeAudioPath, PluginRunsWithoutAllocatingOrLocking) {
#ifdef ORVA_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime interposes malloc and the mutexes itself; counting is left to the "
                    "optimised build";
#else
    ASSERT_TRUE(SetUpPluginStream()) << "the plugin " ORVA_LV2_BINARY " did not load or instantiate";
    allocations.store(0);
    mutexLocks.store(0);
    counting = true;
    RenderPluginStream();
    counting = false;
    EXPECT_EQ(allocations.load(), 0) << "allocations or frees in the plugin's run";
    EXPECT_EQ(mutexLocks.load(), 0) << "mutex locks in the plugin's run";
    // The check of the check: the plugin played the notes and took the
    // file's patch.
    float peak = 0.0f;
    for (float x : pluginStream.left) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.0f);
    EXPECT_NE(EndPluginStream().find(filePatchName), std::string::npos) << "the patch file was not loaded";
    pluginStream.descriptor->cleanup(pluginStream.handle);
#endif
}
