#include "engine/fx_settings.h"

// The defaults of the DirectX 8 documentation of each structure.
void InitFxSettings(FxSettings& s) {
    s.chorus = ModDelaySettings{50.0f, 10.0f, 25.0f, 1.1f, 1.0f, 16.0f, 3.0f};
    s.compressor = CompressorSettings{0.0f, 10.0f, 200.0f, -20.0f, 3.0f, 4.0f};
    s.distortion = DistortionSettings{-18.0f, 15.0f, 2400.0f, 2400.0f, 8000.0f};
    s.echo = EchoSettings{50.0f, 50.0f, 500.0f, 500.0f, 0.0f};
    s.flanger = ModDelaySettings{50.0f, 100.0f, -50.0f, 0.25f, 1.0f, 2.0f, 2.0f};
    s.gargle = GargleSettings{20.0f, 0.0f};
    s.i3dl2 = I3dl2Settings{-1000.0f, -100.0f, 0.0f, 1.49f, 0.83f, -2602.0f, 0.007f, 200.0f, 0.011f,
                            100.0f, 100.0f, 5000.0f};
    s.paramEq = ParamEqSettings{8000.0f, 12.0f, 0.0f};
    s.reverb = WavesReverbSettings{0.0f, 0.0f, 1000.0f, 0.001f};
}
