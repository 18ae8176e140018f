#include "console/keys.h"

#include "console/fx_view.h"
#include "console/pages.h"
#include "console/screen.h"
#include "console/status.h"
#include "engine/events.h"
#include "engine/synth.h"
#include "patch/params.h"

const char keyMap[noteKeyCount + 1] = "ZSXDCVGBHNJMQ2W3ER5T6Y7U";

// Computer-keyboard notes are struck at velocity 64, unity gain.
constexpr int keyVelocity = 64;
constexpr float outputLevelStep = 0.0625f;
constexpr int voiceBullet = 0x07;


static int KeyNote(const Synth& s, int index) { return 12 * s.keyOctave + 12 + index; }

// Held keys move with the octave: every old note is released first, in key
// order, then every new one starts, in key order. keyOctave is read only by
// the main thread's key handling and displays, so it needs no lock.
static void ChangeKeyOctave(Instrument& in, int d) {
    Synth& s = in.synth;
    for (int i = 0; i < noteKeyCount; i++)
        if (in.keyDown[i]) PostReleaseNote(s, KeyNote(s, i));
    s.keyOctave += d;
    for (int i = 0; i < noteKeyCount; i++)
        if (in.keyDown[i]) PostNoteOn(s, KeyNote(s, i), keyVelocity);
    DrawKeyOctave(s);
}

static void StepOutputLevel(Instrument& in, float step) {
    // Below 0 inverts the output; the row's range bounds it both ways, as it
    // bounds a patch's level.
    const ParamDesc& level = *FindParam("output.level");
    float v = level.get(in.synth) + step;
    InstrumentSetParam(in, level, v < level.lo ? level.lo : v > level.hi ? level.hi : v);
    DrawOutputLevel(in.synth);
}

// The global keys, first match acting. Returns false for Escape.
static bool HandleGlobalKey(Instrument& in, uint16_t key, uint32_t controlKeyState) {
    Synth& s = in.synth;
    int lastPage = PagesShown(in) - 1;
    switch (key) {
    case VkEscape: return false;
    case VkOemMinus:
    case VkSubtract: StepOutputLevel(in, -outputLevelStep); break;
    case VkOemPlus:
    case VkAdd: StepOutputLevel(in, outputLevelStep); break;
    case VkOem4:
        if (s.keyOctave >= 1) ChangeKeyOctave(in, -1);
        break;
    case VkOem6:
        if (s.keyOctave <= 7) ChangeKeyOctave(in, 1);
        break;
    case VkF12: {
        const ParamDesc& antialias = *FindParam("antialias");
        InstrumentSetParam(in, antialias, antialias.get(s) != 0.0f ? 0.0f : 1.0f);
        DrawAntialias(s);
        break;
    }
    case VkF1:
    case VkF1 + 1:
    case VkF1 + 2:
    case VkF1 + 3:
    case VkF1 + 4: SelectPage(in, key - VkF1); break;
    case VkF1 + 5:
        if (InstrumentEffectsAvailable(in)) SelectPage(in, fxPage);
        break;
    // The VOICE page: F10, or P where the terminal keeps F10 for itself
    // (GNOME Terminal's menu); F11 is full screen in many terminals.
    case playPageKey:
    case playPageLetter: SelectPage(in, playPage); break;
    case VkTab: {
        // Tab keeps to the six pages: from the VOICE page on to the first,
        // back to the last.
        int page = currentPage;
        if (controlKeyState & ShiftPressed) {
            page = page <= 0 || page > lastPage ? lastPage : page - 1;
        } else {
            page = page >= lastPage ? 0 : page + 1;
        }
        SelectPage(in, page);
        break;
    }
    case VkLeft:
    case VkUp:
    case VkRight:
    case VkDown: PageCommand(in, key, controlKeyState, currentPage); break;
    // The FX page's view of the effect under the cursor, and back.
    case VkReturn:
        if (currentPage == fxPage) FxViewOpen(in);
        break;
    case VkBack:
        if (currentPage == fxPage && FxViewClose()) PageCommand(in, pageDraw, 0, fxPage);
        break;
    default: break;
    }
    return true;
}

bool HandleConsoleKey(Instrument& in, uint16_t virtualKey, bool down, uint32_t controlKeyState) {
    if (down && !HandleGlobalKey(in, virtualKey, controlKeyState)) return false;
    Synth& s = in.synth;
    bool* keyDown = in.keyDown;
    // Modifiers do not change the note: Shift+Z plays like Z, Ctrl+C like C.
    for (int i = 0; i < noteKeyCount; i++) {
        if ((uint8_t)keyMap[i] != virtualKey) continue;
        // An auto-repeated key-down of a held key, or the release of a key
        // never seen down, changes nothing.
        if (keyDown[i] == down) return true;
        keyDown[i] = down;
        // Released by note number: if the key's voice has since been stolen
        // by a newer note, that note keeps sounding.
        if (down) {
            PostNoteOn(s, KeyNote(s, i), keyVelocity);
        } else {
            PostReleaseNote(s, KeyNote(s, i));
        }
        return true;
    }
    return true;
}

void ReleaseNoteKeys(Instrument& in) {
    for (int i = 0; i < noteKeyCount; i++)
        if (in.keyDown[i]) HandleConsoleKey(in, (uint8_t)keyMap[i], false, 0);
}

void DrawStaticScreen(const Synth& s) {
    ScreenWriteChars(screen, Coord{12, 8}, (const uint8_t*)keyMap, noteKeyCount);
    ScreenFillAttr(screen, Coord{12, 8}, clearAttr, noteKeyCount);
    ScreenFillChar(screen, Coord{57, 49}, voiceBullet, voiceCount);
    DrawOutputLevel(s);
    DrawKeyOctave(s);
    DrawAntialias(s);
}
