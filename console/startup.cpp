#include "console/startup.h"

#include "console/displays.h"
#include "console/keys.h"
#include "console/pages.h"
#include "console/screen.h"
#include "console/status.h"

void ConsoleStart(Instrument& instrument, bool privateDisplayNoise) {
    DisplaysInit(privateDisplayNoise);
    ClearScreen();
    DrawStaticScreen(instrument.synth);
    PagesInit();
    DrawPages(instrument);
}

void ConsoleRedrawPatch(Instrument& instrument) {
    DrawPages(instrument);
    DrawOutputLevel(instrument.synth);
}
