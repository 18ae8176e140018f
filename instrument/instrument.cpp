#include "instrument/instrument.h"

#include "engine/events.h"
#include "engine/voice.h"

namespace {

// Puts effect `index` onto the chain or takes it off; nothing when it is
// already so. A refused effect keeps handle 0 and is tried again next time.
void SetEffect(Instrument& in, int index, bool on) {
    uint32_t& handle = in.fxHandles[index];
    if (on) {
        if (handle == 0) handle = ChannelSetFx(in.effects, index);
    } else if (handle != 0) {
        ChannelRemoveFx(in.effects, handle);
        handle = 0;
    }
}

// Every effect on the chain exactly while the master and its own switch
// are on, in effect order: the master switch puts them on in that order.
void FollowEffectSwitches(Instrument& in) {
    if (!InstrumentEffectsAvailable(in)) return;
    const Synth& s = in.synth;
    for (int i = 0; i < fxCount; i++) SetEffect(in, i, s.fxMasterEnabled && s.fxEnabled[i]);
}

bool IsEffectSwitch(const ParamDesc& p) { return p.page == fxPage && p.effect < 0; }
bool IsEffectSetting(const ParamDesc& p) { return p.effect >= 0; }

// The chain runs with the patch's effect settings from its next block on.
void FollowEffectSettings(Instrument& in) { EffectsSetSettings(in.effects, in.synth.fxSettings); }

}  // namespace

void InstrumentStart(Instrument& in, uint32_t rate) {
    EffectsInit(in.effects, rate);
    for (uint32_t& handle : in.fxHandles) handle = 0;
    EngineStartup(in.synth);
    in.synth.sampleRate = rate;
    for (bool& held : in.keyDown) held = false;
    for (bool& held : in.midiHeld) held = false;
    in.programChange.store(-1);
}

bool InstrumentEffectsAvailable(const Instrument& in) { return in.effectsOffered && in.effects.fxReady; }

void InstrumentSetParam(Instrument& in, const ParamDesc& param, float value) {
    ParamSet(param, in.synth, value);
    if (IsEffectSetting(param)) FollowEffectSettings(in);
    if (IsEffectSwitch(param)) FollowEffectSwitches(in);
}

void InstrumentSetParams(Instrument& in, const int* indices, const float* values, int count) {
    bool switches = false, settings = false;
    {
        EngineEditLock lock(in.synth);
        for (int k = 0; k < count; k++) {
            const ParamDesc& p = params[indices[k]];
            p.set(in.synth, values[k]);
            switches = switches || IsEffectSwitch(p);
            settings = settings || IsEffectSetting(p);
        }
    }
    // The settings first: an effect switched on in the same edit starts
    // with them.
    if (settings) FollowEffectSettings(in);
    if (switches) FollowEffectSwitches(in);
}

void InstrumentApplyPatch(Instrument& in, const Patch& patch) {
    PatchApply(in.synth, patch);
    FollowEffectSettings(in);
    FollowEffectSwitches(in);
}

bool InstrumentRender(Instrument& in, int16_t* samples, uint32_t frames) {
    RenderStream(0, samples, frames * 4, &in.synth);
    bool silent = in.synth.renderedSilence;
    // Still silence when the chain let it through untouched.
    return EffectsProcess(in.effects, samples, (int)frames, silent) && silent;
}

int InstrumentTakeProgramChange(Instrument& in) { return in.programChange.exchange(-1); }
