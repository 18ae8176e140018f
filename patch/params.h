// Every parameter of the patch, described once: its stable name (for files
// and hosts), where it sits on the pages, its kind, how the keys step it, how
// its row reads, its start-up value, whether it belongs to the patch or to
// the player, and the engine setter that writes it. The parameter pages draw
// and edit through this table alone; patch files, the plugin's ports, tests
// and the soak read it too.
//
// A value travels as a float in the stored unit: a choice as its index, a
// switch as 0 or 1, a number as stored (octaves, fractions, seconds...; an
// effect's settings in DirectX's own units, engine/fx_settings.h).
// Main thread only; setters run under the engine lock (engine/events.h).
#pragma once

#include <cstdint>

#include "engine/synth.h"
#include "patch/step.h"

// The pages a parameter sits on, in order: OSC1, OSC2, LFO, FLT, AMP, FX
// (the six that F1..F6 and Tab reach), then VOICE, the play modes' page,
// which its own key shows beside them (console/pages.h).
constexpr int pageCount = 6;
constexpr int fxPage = 5;  // offered only when effects are available
constexpr int playPage = 6;
constexpr int allPageCount = 7;  // the six and the VOICE page
extern const char* const pageNames[];  // allPageCount rows, checked where defined

enum class ParamKind : uint8_t {
    Choice,  // an index 0..choiceCount - 1, stepped with wrap-around
    Number,  // stepped on its grid, clamped to lo..hi
    Switch,  // Right on, Left off
};

struct ParamDesc {
    const char* name = nullptr;  // lower case, dotted: "osc1.wave", "filter.cutoff", "fx.chorus"
    int page = -1;               // 0..6, or -1: no page row (a global key edits it)
    int row = -1;                // on its page; 0 is the page's title and switch
    ParamKind kind = ParamKind::Number;
    // Choice: the count and the name of each choice.
    int choiceCount = 0;
    const char* (*choiceName)(int index) = nullptr;
    // Its name in text (patch files, hosts) where the row shows a picture;
    // null: the shown name.
    const char* (*choiceText)(int index) = nullptr;
    // Number: the step grid (its step sizes by modifier, patch/step.h) and
    // the range the steps reach (the output level's keys step it within its
    // range too), which bounds every value a patch, a port or a key gives.
    StepGrid grid = StepGrid::None;
    float lo = 0.0f, hi = 0.0f;
    const char* unit = "";  // of the stored value: "octaves", "fraction", "gain", "seconds", ...
    // The row's text: a printf format of the shown value (a double: the
    // stored value, or `shown` when given, times scale) or of the choice's
    // name. A switch below the title shows its label in 15 cells and the
    // flag " ON" or "OFF" in the last three; a title row is DrawPageTitle's,
    // with onText.
    const char* format = nullptr;
    double scale = 1.0;
    const char* label = nullptr;   // switch rows below the title
    bool title = false;            // row 0: the page's switch
    const char* onText = nullptr;  // title rows: the flag when on (none on the oscillator pages)
    float (*get)(const Synth& synth) = nullptr;
    void (*set)(Synth& synth, float value) = nullptr;
    float (*shown)(const Synth& synth) = nullptr;  // the value a number row shows, when not get
    // The shown value is 2^value (a rate stored as its exponent), exactly so
    // in text: the file's value is 2^value in double, read back by log2.
    bool shownIsPow2 = false;
    // The stored value at start-up (EngineStartup), which a patch file that
    // leaves the row out keeps.
    float defaultValue = 0.0f;
    // The player's, not the patch's (the antialias switch): patches neither
    // store nor change it.
    bool player = false;
    // One of an effect's own settings (Synth::fxSettings): its effect, 0..8,
    // else -1. Such a row sits on the FX page (page is fxPage) but not among
    // its rows: `row` is its row in that effect's view of the page
    // (console/fx_view.h), 1 on, below the view's title.
    int effect = -1;
    // Number: the step sizes where they are none of the page grids' (grid
    // is then None).
    const StepSizes* steps = nullptr;
    // The unit of the shown value in text (patch files, hosts) where the
    // scale and unit do not give it: "%", "ms", "dB", "Hz", "mB", "semitones",
    // "cents".
    const char* shownUnit = nullptr;
    // Patch text names it only where it differs from its default, as it
    // does an effect's settings: a row added later leaves the text of every
    // patch that does not use it as it was.
    bool writtenWhenSet = false;
    // Number: whole numbers only (a count); the setter rounds a fraction.
    bool whole = false;
};

constexpr int paramCount = 111;
extern const ParamDesc params[];  // paramCount rows, checked where defined

// The row of `page` and `row` (a page's own, not an effect's setting), or null.
const ParamDesc* FindPageParam(int page, int row);
// Row `row` (1 on) of effect `effect`'s settings, or null.
const ParamDesc* FindEffectParam(int effect, int row);
// How many settings effect `effect` has.
int EffectParamCount(int effect);
// The FX page's switch of effect `effect`.
const ParamDesc& EffectSwitch(int effect);
// The effect's name, as the FX page shows it ("Echo", "I3DL2Reverb").
const char* EffectName(int effect);
// The parameter of this name, or null.
const ParamDesc* FindParam(const char* name);

// Labels of the sub-oscillator modes, right-aligned in 10 cells: "None", then
// pictures in half blocks of one square cycle, a slower square, a narrow
// pulse.
constexpr int subOscModeCount = 4;
extern const char* const subOscNames[];  // subOscModeCount rows, checked where defined
// The same modes in words, for text.
extern const char* const subOscTexts[];  // subOscModeCount rows, checked where defined

// The name of a choice in text: choiceText when given, else choiceName.
const char* ParamChoiceText(const ParamDesc& param, int index);

// The value one Left (delta -1) or Right (+1) press with these modifier bits
// gives: a switch delta > 0, a choice the next or previous with
// wrap-around, a number stepped on its grid and clamped.
float ParamStepped(const ParamDesc& param, const Synth& synth, int delta, uint32_t controlKeyState);

// Sets the parameter under the engine lock.
void ParamSet(const ParamDesc& param, Synth& synth, float value);
