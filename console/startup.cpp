#include "console/startup.h"

#include "console/displays.h"
#include "console/fx_page.h"
#include "console/pages.h"
#include "console/screen.h"
#include "console/keys.h"

void StartInstrument(Synth& synth, bool privateDisplayNoise) {
    EngineStartup(synth);
    FxReset();
    DisplaysInit(privateDisplayNoise);
    // Cleared for a second start in one process (tests); a fresh process
    // starts with them clear anyway.
    for (bool& held : keyDown) held = false;
    ClearScreen();
    DrawStaticScreen(synth);
    PagesInit();
    DrawPages(synth);
}
