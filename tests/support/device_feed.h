// The test instrument on the audio device, as the live program wires it:
// the device renders the instrument and the displays are fed from the
// device. Header only: a test that includes it links the devices and the
// console.
#pragma once

#include "console/displays.h"
#include "console/spectrum.h"
#include "devices/audio_out.h"
#include "instrument/instrument.h"
#include "tests/support/patches.h"

// The test instrument (tests/support/patches.h) as the stream's source.
inline AudioSource TestInstrumentSource() {
    return AudioSource{[](void*, int16_t* samples, uint32_t frames) { return InstrumentRender(instrument, samples, frames); },
                       nullptr, &synth};
}

// One frame of the live displays, fed from the device.
inline void DrawLiveDisplaysFromDevice(Synth& s) {
    static float latest[audioLatestCount];
    bool fed = AudioLatestOutput(latest);
    DrawLiveDisplays(s, OutputFeed{fed ? latest : nullptr, AudioCpuLoad()});
}

// The device's latest output through the spectrum's FFT: false before any.
inline bool DeviceSpectrum(float* fft) {
    static float latest[audioLatestCount];
    bool fed = AudioLatestOutput(latest);
    SpectrumOf(latest, fft);
    return fed;
}
